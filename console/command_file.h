#pragma once
// Command files (option "xfile"): one command line per text line, read before the run starts.
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

// Most a command file may hold, in bytes: room for a thousand lines of the longest length a
// command line may have (1023 characters, line end included) and for tens of thousands of
// ordinary ones. The file is read whole before the run starts, so a source that never ends (a
// device such as /dev/zero, a pipe that keeps writing) is refused once it passes this instead of
// filling memory.
constexpr std::size_t kMaxCommandFileBytes = 1024 * 1024;

enum class CommandFileRead {
    Read,          // every line appended
    Inaccessible,  // nothing there, a directory, or not open for reading
    TooLarge,      // more than kMaxCommandFileBytes
};

// Appends the command lines of the stream to `commands`: every line (a line longer than
// kMaxCommandLineLength characters, line end included, counts as several lines) is trimmed; empty
// lines and lines starting with "#" are skipped. Returns false, leaving `commands` untouched, once
// the stream has given more than maxBytes bytes; nothing after that is read.
bool readCommandFile(std::istream& in, std::vector<std::string>& commands,
                     std::size_t maxBytes = kMaxCommandFileBytes);

// The same for the file at `path` (a regular file, or a pipe such as /dev/stdin, read line by line
// as its lines come). On any outcome but Read, `commands` is left untouched.
CommandFileRead readCommandFile(const std::string& path, std::vector<std::string>& commands);

