#pragma once
// Character sink for a device's firmware trace output (the sensor-hub devices), and the trace
// level chosen by the target option "loglevel".
#include <cstdio>
#include <string>

class DeviceLogger {
public:
    virtual ~DeviceLogger() = default;
    virtual void putc(char c) = 0;
};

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

// The trace level given by the first character of a "loglevel" value: 1/E/e 1, 2/W/w 2,
// 3/N/n 3, 4/I/i 4, 5/V/v 5, 6/D/d 6, 7/8/A/a/T/t 7; empty or anything else 0.
int parseLogLevelLetter(const std::string& value);
