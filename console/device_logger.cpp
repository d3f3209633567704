/*
 * Writes device log characters either to a file opened for appending, flushing at each line feed,
 * or, for an empty path or "stdout", to standard output. For standard output the characters are
 * gathered into lines, and each line is written while a ConsoleText object exists.
 */
#include "console/device_logger.h"

#include "console/event_output.h"

#include <stdexcept>

FileDeviceLogger::FileDeviceLogger(const std::string& path) : file_(stdout) {
    if (path.empty() || path == "stdout") {
        return;
    }
    file_ = std::fopen(path.c_str(), "a");
    if (file_ == nullptr) {
        throw std::runtime_error("Cannot open '" + path + "' for logging device messages");
    }
}

FileDeviceLogger::~FileDeviceLogger() {
    if (file_ != stdout) {
        std::fclose(file_);
    } else if (!line_.empty()) {
        // A partial line still buffered for standard output is written before the logger goes
        // away.
        writeLine();
    }
}

void FileDeviceLogger::putc(char c) {
    if (file_ == stdout) {
        line_ += c;
        // A line is also written once it reaches kMaxLine, so a device that never sends a line
        // feed cannot grow the buffer without bound.
        if (c == '\n' || line_.size() >= kMaxLine) writeLine();
        return;
    }
    std::fputc(static_cast<unsigned char>(c), file_);
    if (c == '\n') {
        std::fflush(file_);
    }
}

void FileDeviceLogger::writeLine() {
    ConsoleText text;
    std::fwrite(line_.data(), 1, line_.size(), stdout);
    line_.clear();
}
