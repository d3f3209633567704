#pragma once
// "datainj": sets the file and the record descriptor of a data injection and runs it.
#include <string>

#include "console/command.h"

class DataInjPoller;

class CommandDataInjection : public Command {
public:
    explicit CommandDataInjection(DataInjPoller* poller);

    // "filepath=path", "filedescriptor=descriptor" or "start". start returns once the whole run
    // has ended; a run that ends with an error throws it.
    bool execute(const std::string& args) override;

private:
    DataInjPoller* poller_;
};
