#pragma once
// "decode": sets the payload descriptor by which the events of a sensor type are printed, or
// with no descriptor brings the type's built-in format back.
#include "console/command.h"

class EventDataPrinter;

class CommandDecode : public Command {
public:
    // printer: whose descriptors the command sets (null: every use is refused with an exception).
    explicit CommandDecode(EventDataPrinter* printer);
    // "sensor [token ...]": false for a missing or unknown sensor or a descriptor that does not
    // parse (the type keeps its previous format then).
    bool execute(const std::string& args) override;

private:
    EventDataPrinter* printer_;  // not owned
};
