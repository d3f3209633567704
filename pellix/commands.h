#pragma once
// pellix's sensor commands: each one a custom command of the firmware (CustomCommandId), sent to
// the commands' device; and "ids".
#include <cstdint>
#include <string>

#include "console/command.h"

namespace pellix {

// A number as these commands read it: leading blanks and one sign skipped, ',' separating
// thousands, the digits before the first other character (0 when none). False when those digits
// do not fit 32 bits unsigned.
bool parseUnsignedArg(const std::string& word, uint32_t& value);
// The sensor (parseSensorArg, -1 when absent or unknown) and period (0 when absent) of "en";
// false when the period does not fit 32 bits.
bool parseSensorPeriodArgs(const std::string& args, int& sensor, uint32_t& periodMs);

class CommandSensorIds : public Command {
public:
    CommandSensorIds();
    bool execute(const std::string& args) override;
};

class CommandSensorEnable : public Command {
public:
    CommandSensorEnable();
    bool execute(const std::string& args) override;
};

class CommandSensorDisable : public Command {
public:
    CommandSensorDisable();
    bool execute(const std::string& args) override;
};

class CommandSensorOdr : public Command {
public:
    CommandSensorOdr();
    bool execute(const std::string& args) override;
};

class CommandGetFWInfo : public Command {
public:
    CommandGetFWInfo();
    bool execute(const std::string& args) override;
};

class CommandSensorSetPowerMode : public Command {
public:
    CommandSensorSetPowerMode();
    bool execute(const std::string& args) override;
};

}  // namespace pellix
