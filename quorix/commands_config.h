#pragma once
// Raw access to a device from the console: configuration settings by key or as raw bytes, chip
// registers behind a sensor, and the sensor hub's flash.
#include "console/command.h"

#include <cstddef>

// "setconfig": sensor key=value [word ...], or sensor byte [byte ...] (hexadecimal, key "CUSTOM").
class CommandSetConfig : public Command {
public:
    CommandSetConfig();
    bool execute(const std::string& args) override;
};

// "getconfig": sensor key prints the text of a setting; sensor alone prints the "CUSTOM" bytes.
class CommandGetConfig : public Command {
public:
    CommandGetConfig();
    bool execute(const std::string& args) override;
};

// "writememsreg": sensor register byte [byte ...], all hexadecimal.
class CommandWriteMemsReg : public Command {
public:
    CommandWriteMemsReg();
    bool execute(const std::string& args) override;
};

// "readmemsreg": sensor register [length]; register hexadecimal, length decimal (1 to 256).
class CommandReadMemsReg : public Command {
public:
    // Largest number of bytes read at once; a longer length is cut to it.
    static constexpr std::size_t kMaxLength = 256;

    CommandReadMemsReg();
    bool execute(const std::string& args) override;
};

// "dumpflash": [file] dumps the flash into a file (by default one named after the current UTC
// time); compare file and details file compare it with a file.
class CommandDumpFlash : public Command {
public:
    // Size of the flash image.
    static constexpr std::size_t kFlashSize = 65536;

    CommandDumpFlash();
    bool execute(const std::string& args) override;

    // "./flash_<UTC %Y-%m-%d-%H-%M-%S>.bin" for the current time.
    static std::string defaultFileName();
};
