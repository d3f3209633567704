#pragma once
// "help": the list of commands, or the long help of one command.
#include "console/command.h"

class CommandSet;

class CommandHelp : public Command {
public:
    explicit CommandHelp(CommandSet* set);
    bool execute(const std::string& args) override;

private:
    CommandSet* set_;  // not owned
};
