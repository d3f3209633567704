#pragma once
// pellix's sensor commands: each one a custom command of the firmware (CustomCommandId), sent to
// the commands' device; and "ids".
#include <cstdint>
#include <string>

#include "console/command.h"

class EventDataPrinter;

namespace pellix {

// A number as these commands read it: leading blanks and one sign skipped, ',' separating
// thousands, the digits before the first other character (0 when none). False when those digits
// do not fit 32 bits unsigned.
bool parseUnsignedArg(const std::string& word, uint32_t& value);
// The sensor (parseSensorArg, -1 when absent or unknown) and period (0 when absent) of "en";
// false when the period does not fit 32 bits.
bool parseSensorPeriodArgs(const std::string& args, int& sensor, uint32_t& periodMs);

// "ids": the short names but "all", with their values and type names.
QEL_COMMAND_CLASS(CommandSensorIds);

// "en": sensor [period], custom command 4. It refuses all but the raw accelerometer and gyroscope while printer holds the firmware type
// that takes only those.
class CommandSensorEnable : public Command {
public:
    explicit CommandSensorEnable(const EventDataPrinter& printer);
    bool execute(const std::string& args) override;

private:
    const EventDataPrinter& printer_;
};

// "dis": custom command 5, for each type in turn with "all".
QEL_COMMAND_CLASS(CommandSensorDisable);
// "odr": the firmware's period, custom command 6.
QEL_COMMAND_CLASS(CommandSensorOdr);
// "get_fw_info": custom command 8.
QEL_COMMAND_CLASS(CommandGetFWInfo);
// "pwr_mode": 1..6, custom command 7.
QEL_COMMAND_CLASS(CommandSensorSetPowerMode);

}  // namespace pellix
