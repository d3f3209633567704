#pragma once
// "quit": ends the prompt loop, and with it the program.
#include "console/command.h"

class CommandQuit : public Command {
public:
    // Clears the flag; execute() sets it.
    explicit CommandQuit(bool* quitFlag);
    bool execute(const std::string& args) override;

private:
    bool* quitFlag_;  // watched by the prompt loop and the application
};
