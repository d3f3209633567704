#pragma once
// pellix's prompt and its firmware gate: until the firmware has reported a non-zero type, every
// line but "quit" is dropped and the information request sent again.
#include <iosfwd>
#include <string>

class CommandSet;
class EventDataPrinter;

namespace pellix {

// Runs a line of ";"-separated commands as the console does. When forced is false and the
// firmware type of printer is 0, runs "get_fw_info" (forced) instead, writes "Waiting for
// firmware..." on standard error and drops the line.
void executeCommandLine(const std::string& line, CommandSet& set, bool forced,
                        const EventDataPrinter& printer);

// Sends "get_fw_info", then until *quit: writes "pellix> " on standard error, reads a line and
// runs it (forced only when it is exactly "quit"). The end of input ends the loop.
void runPrompt(const bool* quit, CommandSet& set, const EventDataPrinter& printer);
void runPrompt(const bool* quit, CommandSet& set, const EventDataPrinter& printer, std::istream& in);

}  // namespace pellix
