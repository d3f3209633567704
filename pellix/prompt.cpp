/*
 * Puts the firmware gate in front of the console's command runner: runPrompt asks for firmware
 * information first, then reads lines, and each goes through executeCommandLine, which reaches the
 * console's runner only once the printer holds a non-zero firmware type. That type is stored when
 * a firmware information event is printed.
 */
#include "pellix/prompt.h"

#include <Poco/Exception.h>

#include <cstdio>
#include <iostream>

#include "console/command_line.h"
#include "console/event_data_printer.h"
#include "pellix/printer.h"

namespace pellix {

void executeCommandLine(const std::string& line, CommandSet& set, bool forced,
                        const EventDataPrinter& printer) {
    // The nested call is forced, so it skips this check and cannot recurse.
    if (!forced && printer.getFirmwareType() == 0) {
        executeCommandLine("get_fw_info", set, true, printer);
        std::fputs("Waiting for firmware...\n", stderr);
        std::fflush(stderr);
        return;
    }
    ::executeCommandLine(line, set);
}

void runPrompt(const bool* quit, CommandSet& set, const EventDataPrinter& printer) {
    runPrompt(quit, set, printer, std::cin);
}

void runPrompt(const bool* quit, CommandSet& set, const EventDataPrinter& printer, std::istream& in) {
    // The flag is read before each line, so a quit command ends the loop right after its own line.
    if (!quit) throw Poco::NullPointerException("runPrompt needs a quit flag");
    executeCommandLine("get_fw_info", set, true, printer);
    std::string line;
    while (!*quit) {
        std::fputs(kPrompt, stderr);
        std::fflush(stderr);
        if (!readCommandLineChunk(in, line)) break;
        // Dropping the newline lets "quit" compare equal and pass the gate.
        if (line.back() == '\n') line.pop_back();
        executeCommandLine(line, set, line == "quit", printer);
    }
}

}  // namespace pellix
