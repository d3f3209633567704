/*
 * Stores a command's three texts and gives the base class its virtual destructor.
 */
#include "console/command.h"

Command::Command(const std::string& name_, const std::string& shortHelp_,
                 const std::string& longHelp_)
    : name(name_), shortHelp(shortHelp_), longHelp(longHelp_) {}

Command::~Command() = default;
