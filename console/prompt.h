#pragma once
// The interactive prompt loop of the console.
#include <iosfwd>

class CommandSet;

// Until *quit becomes true: writes "quorix> " on standard error, reads one line (at most
// kMaxCommandLineLength characters) from standard input and runs it with executeCommandLine.
// The end of input ends the loop. The flag is tested before each prompt, so a "quit" anywhere in a
// line ends the loop after the rest of that line has run.
void runPrompt(const bool* quit, CommandSet& set);

// The same loop reading its lines from `in`.
void runPrompt(const bool* quit, CommandSet& set, std::istream& in);
