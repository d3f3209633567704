/*
 * Answers "quit" by setting a caller-owned flag, ignoring any arguments; the constructor clears
 * the flag first.
 */
#include "console/command_quit.h"

#include <Poco/Exception.h>

CommandQuit::CommandQuit(bool* quitFlag)
    : Command("quit", "exit main loop and exit the program",
              "Exit main loop and exit the program by carefuly cleaning eveything."),
      quitFlag_(quitFlag) {
    if (!quitFlag_) throw Poco::NullPointerException("quit needs a quit flag");
    *quitFlag_ = false;
}

bool CommandQuit::execute(const std::string&) {
    *quitFlag_ = true;
    return true;
}
