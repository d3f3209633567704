/*
 * Runs the console's read-and-execute loop, by default on standard input. It prompts on standard
 * error and stops when the shared quit flag is set or input ends.
 */
#include "console/prompt.h"

#include "console/command_line.h"
#include "console/command_set.h"

#include <Poco/Exception.h>

#include <cstdio>
#include <iostream>
#include <string>

void runPrompt(const bool* quit, CommandSet& set) {
    runPrompt(quit, set, std::cin);
}

void runPrompt(const bool* quit, CommandSet& set, std::istream& in) {
    if (!quit) throw Poco::NullPointerException("runPrompt needs a quit flag");
    std::string line;
    while (!*quit) {
        std::fputs("quorix> ", stderr);
        std::fflush(stderr);
        if (!readCommandLineChunk(in, line)) break;
        // A chunk may keep its newline, which is stripped before the command line runs.
        if (line.back() == '\n') line.pop_back();
        executeCommandLine(line, set);
    }
}
