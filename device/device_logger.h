#pragma once
// What a device may write its firmware's trace output to (the sensor-hub devices): a character
// sink the program provides, and the trace level chosen by the target option "loglevel".
#include <string>

class DeviceLogger {
public:
    virtual ~DeviceLogger() = default;
    virtual void putc(char c) = 0;
};

// The trace level given by the first character of a "loglevel" value: 1/E/e 1, 2/W/w 2,
// 3/N/n 3, 4/I/i 4, 5/V/v 5, 6/D/d 6, 7/8/A/a/T/t 7; empty or anything else 0.
int parseLogLevelLetter(const std::string& value);
