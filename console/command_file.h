#pragma once
// Command files (option "xfile"): one command line per text line, read before the run starts.
#include <iosfwd>
#include <string>
#include <vector>

// Appends the command lines of the stream to `commands`: every line (a line longer than
// kMaxCommandLineLength characters, line end included, counts as several lines) is trimmed; empty
// lines and lines starting with "#" are skipped.
void readCommandFile(std::istream& in, std::vector<std::string>& commands);

// The same for the file at `path` (a regular file, or a pipe such as /dev/stdin). Returns false,
// leaving `commands` untouched, when nothing exists there, it is a directory or it cannot be
// opened for reading.
bool readCommandFile(const std::string& path, std::vector<std::string>& commands);
