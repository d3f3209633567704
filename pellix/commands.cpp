/*
 * Implements the pellix console commands that list, start and stop sensors, set the output period
 * and power mode, and request firmware information. Each command splits its argument string into
 * words, checks it, and on success sends one custom command to commandDevice() with a payload of
 * little-endian 32-bit words. A command that rejects its arguments returns false and sends
 * nothing. CommandSensorEnable also reads the firmware type from the EventDataPrinter it was built
 * with, so that printer must outlive the command.
 */
#include "pellix/commands.h"

#include <cstdio>
#include <vector>

#include "console/command_line.h"
#include "console/event_data_printer.h"
#include "console/event_output.h"
#include "console/sensor_args.h"
#include "device/device_client.h"
#include "pellix/sensor_names.h"

namespace pellix {

namespace {

// The firmware that takes only the raw accelerometer and gyroscope.
constexpr int kRawOnlyFirmware = 45295;

// Least significant byte first, matching both payloads built here.
void putU32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

void sendU32(int id, uint32_t value) {
    uint8_t payload[4];
    putU32(payload, value);
    commandDevice().customCommand(id, sizeof payload, payload);
}

// The one number of odr and pwr_mode: exactly one piece that reads as a number.
bool readSingleNumber(const std::string& args, uint32_t& value) {
    // Zero words or more than one word are rejected.
    const std::vector<std::string> words = splitWords(args);
    return words.size() == 1 && parseUnsignedArg(words[0], value);
}

const char* const kPowerModeHelp =
    "Set the power mode. Disable all the sensors before setting this configuration.\n\n"
    "Synopsys: pwr_mode power_mode\n\npower_mode: \n\n"
    "  1 - Acc Low Power Mode. Assumes only accel will be turned on.\n\n"
    "  2 - Acc Low Noise Mode. Assumes only accel will be turned on.\n\n"
    "  3 - Gyr Low Power Mode. Assumes only gyro will be turned on.\n\n"
    "  4 - Gyr Low Noise Mode. Assumes only gyro will be turned on.\n\n"
    "  5 - 6-axis Low Power Mode. Assumes both gyro and accel will be turned on.\n"
    "      Sets gyro in LP and accel in LN mode.\n\n"
    "  6 - 6-axis Low Noise Mode. Assumes both gyro and accel will be turned on.\n"
    "      Sets gyro in LN and accel in LN mode.\n\n";

}  // namespace

// The parser is lenient: leading blanks are skipped, one sign character is skipped and ignored
// ("-5" reads as 5), and commas are dropped ("1,000" reads as 1000). Parsing stops at the first
// other character and still succeeds, so "12ms" gives 12 and "" gives 0. Only a value above
// UINT32_MAX fails, and then value is left untouched.
bool parseUnsignedArg(const std::string& word, uint32_t& value) {
    std::size_t i = 0;
    while (i < word.size() && (word[i] == ' ' || word[i] == '\t')) ++i;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
    uint64_t v = 0;
    for (; i < word.size(); ++i) {
        const char c = word[i];
        if (c == ',') continue;
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

bool parseSensorPeriodArgs(const std::string& args, int& sensor, uint32_t& periodMs) {
    const std::vector<std::string> words = splitWords(args);
    // With no words the sensor is -1, which callers reject; a missing period stays 0, and words
    // after the second are ignored.
    sensor = words.empty() ? -1 : parseSensorArg(words[0]);
    periodMs = 0;
    return words.size() < 2 || parseUnsignedArg(words[1], periodMs);
}

CommandSensorIds::CommandSensorIds()
    : Command("ids", "display sensor ids",
              "Display ids and short name for sensors to use in commands\n") {}

bool CommandSensorIds::execute(const std::string&) {
    {
        ConsoleText text;
        // Index 0 of kShortNames is skipped; each row prints its value in decimal and hex and its
        // name right-aligned in 5 columns.
        for (std::size_t i = 1; i < sizeof kShortNames / sizeof kShortNames[0]; ++i) {
            const SensorShortName& row = kShortNames[i];
            std::printf(" %2d [0x%02x] %*s - %s\n", static_cast<int>(row.value), row.value, 5, row.name,
                        qel_sensor_type_name(row.value));
        }
    }
    // The inner block ends the ConsoleText object before stdout is flushed.
    std::fflush(stdout);
    return true;
}

CommandSensorEnable::CommandSensorEnable(const EventDataPrinter& printer)
    : Command("en", "start a sensor",
              "Start a sensor designated by its short name or its id.\n"
              "If 'period' is given, this command will also configure the sensor period.\n"
              "Synopsys: enable sensor_id [period_ms]\n"
              "          enable sensor_name [period_ms]\n"),
      printer_(printer) {}

bool CommandSensorEnable::execute(const std::string& args) {
    int sensor;
    uint32_t period;
    if (!parseSensorPeriodArgs(args, sensor, period) || sensor == -1) return false;
    // On that firmware only the raw accelerometer and raw gyroscope may be started.
    if (printer_.getFirmwareType() == kRawOnlyFirmware && sensor != static_cast<int>(SENSOR_RAW_ACCELEROMETER) &&
        sensor != static_cast<int>(SENSOR_RAW_GYROSCOPE)) {
        return false;
    }
    // The payload is the sensor id followed by the period, with the period 0 when omitted.
    uint8_t payload[8];
    putU32(payload, static_cast<uint32_t>(sensor));
    putU32(payload + 4, period);
    commandDevice().customCommand(CUSTOM_CMD_SENSOR_ENABLE, sizeof payload, payload);
    return true;
}

CommandSensorDisable::CommandSensorDisable()
    : Command("dis", "stop a sensor",
              "Stop a sensor designated by its short name or its id.\n"
              "Synopsys: disable sensor_id\n") {}

bool CommandSensorDisable::execute(const std::string& args) {
    const std::vector<std::string> words = splitWords(args);
    if (words.empty()) return false;
    const int sensor = parseSensorArg(words[0]);
    if (sensor == -1) return false;
    const uint32_t value = static_cast<uint32_t>(sensor);
    // The all-sensors type expands into one disable for each type from 1 to kSensorTypeCount - 1,
    // each keeping the wakeup flag of the argument.
    if ((value & QEL_SENSOR_TYPE_MASK) == kAllSensorsType) {
        const uint32_t wake = value & QEL_SENSOR_WAKEUP_FLAG;
        for (uint32_t type = 1; type < kSensorTypeCount; ++type) {
            sendU32(CUSTOM_CMD_SENSOR_DISABLE, type | wake);
        }
        return true;
    }
    sendU32(CUSTOM_CMD_SENSOR_DISABLE, value);
    return true;
}

CommandSensorOdr::CommandSensorOdr()
    : Command("odr", "change sensor output data rate",
              "Configure the requested period for reporting event for a sensor\n"
              "Synopsys: odr period_ms\n") {}

bool CommandSensorOdr::execute(const std::string& args) {
    uint32_t period;
    if (!readSingleNumber(args, period)) return false;
    // Only the period is sent; no sensor is named.
    sendU32(CUSTOM_CMD_SET_ODR, period);
    return true;
}

CommandGetFWInfo::CommandGetFWInfo()
    : Command("get_fw_info", "request information from the firmware",
              "Request information from the firmware.\nSynopsis: get_fw_info\n") {}

bool CommandGetFWInfo::execute(const std::string& args) {
    if (!splitWords(args).empty()) return false;
    // Any argument is rejected; the payload is a zero word.
    sendU32(CUSTOM_CMD_GET_FW_INFO, 0);
    return true;
}

CommandSensorSetPowerMode::CommandSensorSetPowerMode()
    : Command("pwr_mode", "change sensor power mode", kPowerModeHelp) {}

bool CommandSensorSetPowerMode::execute(const std::string& args) {
    uint32_t mode;
    // Only modes 1 to 6 from the help text are accepted.
    if (!readSingleNumber(args, mode) || mode < 1 || mode > 6) return false;
    sendU32(CUSTOM_CMD_SET_POWER_MODE, mode);
    return true;
}

}  // namespace pellix
