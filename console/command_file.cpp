/*
 * Reads command files into command lines. The path form refuses a missing path, a directory or a
 * file that will not open, then hands a stream to the stream form. The stream form gathers chunks
 * in a local list and appends them only once the whole input fits the byte limit.
 */
#include "console/command_file.h"

#include "console/command_line.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/String.h>

#include <fstream>

bool readCommandFile(std::istream& in, std::vector<std::string>& commands, std::size_t maxBytes) {
    std::vector<std::string> read;
    std::size_t total = 0;
    std::string line;
    while (readCommandLineChunk(in, line)) {
        total += line.size();
        // Counted before trimming, so blanks, line ends and skipped comment lines all use up the
        // limit.
        if (total > maxBytes) return false;
        Poco::trimInPlace(line);
        if (line.empty() || line[0] == '#') continue;
        read.push_back(line);
    }
    commands.insert(commands.end(), read.begin(), read.end());
    return true;
}

CommandFileRead readCommandFile(const std::string& path, std::vector<std::string>& commands) {
    try {
        Poco::File file(path);
        if (path.empty() || !file.exists() || file.isDirectory()) return CommandFileRead::Inaccessible;
    } catch (const Poco::Exception&) {
        return CommandFileRead::Inaccessible;  // cannot be looked at
    }
    std::ifstream in(path);
    if (!in) return CommandFileRead::Inaccessible;
    return readCommandFile(in, commands) ? CommandFileRead::Read : CommandFileRead::TooLarge;
}
