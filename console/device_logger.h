#pragma once
// The console's device logger: where a device's firmware trace output goes (the interface and
// the "loglevel" letters are the device contract's, device/device_logger.h).
#include <cstdio>
#include <string>

#include "device/device_logger.h"

// Writes to standard output or appends to a file. On standard output each line is written whole,
// between two event lines.
class FileDeviceLogger : public DeviceLogger {
public:
    // "" or "stdout": standard output. Any other path is opened for appending (created when
    // missing); throws std::runtime_error "Cannot open '<path>' for logging device messages"
    // when that fails.
    explicit FileDeviceLogger(const std::string& path);
    // Closes the file unless it is standard output.
    ~FileDeviceLogger() override;

    FileDeviceLogger(const FileDeviceLogger&) = delete;
    FileDeviceLogger& operator=(const FileDeviceLogger&) = delete;

    // Writes c; flushes after each line end.
    void putc(char c) override;

private:
    // A trace line longer than this is written in pieces of this length.
    static constexpr std::size_t kMaxLine = 1024;
    void writeLine();

    std::FILE* file_;
    std::string line_;  // the line being collected for standard output
};
