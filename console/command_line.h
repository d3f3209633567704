#pragma once
// Turning a command line into commands: one line may hold several commands separated by ";", each
// made of a keyword and its arguments separated by blanks or tabs.
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

class CommandSet;

// Longest line read at once from the prompt or a command file, line end included; a longer line
// arrives in pieces of this length, each handled as a line of its own.
constexpr std::size_t kMaxCommandLineLength = 1023;

// Splits a text at blanks and tabs into tokens (trimmed, empty ones dropped).
std::vector<std::string> splitWords(const std::string& text);

// Joins tokens from index `first` on with single blanks.
std::string joinWords(const std::vector<std::string>& words, std::size_t first);

// Splits one command into its keyword and its arguments joined by single blanks. Returns false,
// with both outputs emptied, when the line holds no token.
bool splitCommandLine(const std::string& line, std::string& name, std::string& args);

// Runs each ";"-separated command of the line in order and reports on standard error an unknown
// command, wrong arguments or an exception; a failing command never stops the rest of the line.
void executeCommandLine(const std::string& line, CommandSet& set);

// Reads the next line, or the next kMaxCommandLineLength characters of a longer one, line end
// included when it was reached. Returns false at the end of input with nothing read.
bool readCommandLineChunk(std::istream& in, std::string& chunk);
