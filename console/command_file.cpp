#include "console/command_file.h"

#include "console/command_line.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/String.h>

#include <fstream>

void readCommandFile(std::istream& in, std::vector<std::string>& commands) {
    std::string line;
    while (readCommandLineChunk(in, line)) {
        Poco::trimInPlace(line);
        if (line.empty() || line[0] == '#') continue;
        commands.push_back(line);
    }
}

bool readCommandFile(const std::string& path, std::vector<std::string>& commands) {
    try {
        Poco::File file(path);
        if (path.empty() || !file.exists() || file.isDirectory()) return false;
    } catch (const Poco::Exception&) {
        return false;  // cannot be looked at
    }
    std::ifstream in(path);
    if (!in) return false;
    readCommandFile(in, commands);
    return true;
}
