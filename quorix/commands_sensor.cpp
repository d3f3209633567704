/*
 * Sensor-level console commands: most read a sensor id first through readSensorCommand, act
 * through commandDevice(), and print any answer inside a ConsoleText scope. Commands that set or
 * start something go through forEachSensor, which applies the action to each sensor the id stands
 * for. pollingperiod and watchdogpollper share a base that starts, retimes or stops a DevicePoller
 * given at construction. getdata prints the event values through an EventDataPrinter that may be
 * absent.
 */
#include "quorix/commands_sensor.h"

#include "console/command_line.h"
#include "console/event_output.h"
#include "console/device_poller.h"
#include "console/event_data_printer.h"
#include "console/sensor_args.h"
#include "quorix/sensor_names.h"
#include "device/device_client.h"
#include "device/sensor_types.h"

#include <Poco/Exception.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Values args[first..first+count) as floats; false when one cannot be read.
bool readFloats(const std::vector<std::string>& words, std::size_t first, std::size_t count,
                float* out) {
    // Reads exactly count words starting at first; the caller must check that they exist, and
    // words after them are ignored.
    for (std::size_t i = 0; i < count; ++i) {
        if (!parseFloatArg(words[first + i], out[i])) return false;
    }
    return true;
}

}  // namespace

// ---- ids -------------------------------------------------------------------------------------

CommandSensorIds::CommandSensorIds()
    : Command("ids", "display sensor ids",
              "Display ids and short name for sensors to use in commands") {}

bool CommandSensorIds::execute(const std::string&) {
    ConsoleText text;
    // The base rows, skipping "all" and "wall": every other row is a wake-up form.
    for (std::size_t i = 2; i < kSensorShortNameCount; i += 2) {
        const SensorShortName& row = sensorShortNames[i];
        // The number is shown both in decimal and hexadecimal; the short name comes from the table
        // row and the long name from the sensor type.
        std::printf(" %2d [0x%02x] %s - %s\n", static_cast<int>(row.value), row.value, row.name,
                    qel_sensor_type_name(row.value));
    }
    std::printf("For wake-up variant, add 'w' prefix to short name.\n"
                "eg: 'wacc' for wake-up acclerometer.\n");
    return true;
}

// ---- ping ------------------------------------------------------------------------------------

CommandSensorPing::CommandSensorPing()
    : Command("ping", "ping sensor to check if it supported by the device",
              "Ping a sensor to check whether the device supports it.\n"
              "With no argument, all sensors are pinged and only those answering OK are listed.\n"
              "With 'all', all sensors are listed with OK/KO.\n"
              "Synopsys: ping [sensor_id|all]") {}

bool CommandSensorPing::execute(const std::string& args) {
    StdoutFlush flush;
    DeviceClient& device = commandDevice();
    const std::vector<std::string> words = splitWords(args);
    // No word gives -1, which skips the single-sensor branch and takes the full scan below.
    const int sensor = words.empty() ? -1 : parseSensorArg(words[0]);

    // A single named sensor is pinged once and always printed, with OK or KO.
    if (sensor != -1 && !isAllSensors(sensor)) {
        const bool ok = device.pingSensor(sensor);
        ConsoleText text;
        std::printf("Ping %s - %s (id: %d)\n", ok ? "OK" : "KO", qel_sensor_name(sensor), sensor);
        return true;
    }

    // Only the literal word "all" also lists the sensors that fail. No word, or another spelling
    // that gives the all-sensors id, lists only those that answer.
    const bool listAll = !words.empty() && words[0] == "all";
    bool any = false;
    // Every type from 1 to QEL_SENSOR_TYPE_COUNT - 1 is pinged one after another; type 0 is never
    // pinged.
    for (int type = 1; type < static_cast<int>(QEL_SENSOR_TYPE_COUNT); ++type) {
        const bool ok = device.pingSensor(type);
        ConsoleText text;
        if (ok) {
            std::printf("Ping OK - %s (id: %d)\n", qel_sensor_name(type), type);
            any = true;
        } else if (listAll) {
            std::printf("Ping KO - %s (id: %d)\n", qel_sensor_name(type), type);
        }
    }
    // Printed whenever no sensor answered OK, in the "all" form too, after its KO lines.
    if (!any) {
        ConsoleText text;
        std::printf("No sensor available.\n");
    }
    return true;
}

// ---- en / dis / odr / batch / flush ------------------------------------------------------------

CommandSensorEnable::CommandSensorEnable()
    : Command("en", "start a sensor",
              "Start a sensor. When given, period and timeout also configure the sensor's period\n"
              "and batch timeout.\n"
              "Synopsys: enable sensor_id [period_ms] [timeout_ms]\n"
              "          enable sensor_id [1/odr_hz] [timeout_ms]\n"
              "          enable sensor_name [period_ms] [timeout_ms]\n"
              "          enable sensor_name [1/odr_hz] [timeout_ms]") {}

bool CommandSensorEnable::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    if (!readSensorCommand(args, 1, words, sensor)) return false;

    uint32_t periodUs = 0;
    uint32_t timeoutMs = 0;
    // Each optional word reads as Ok, Wrong or Absent; Absent leaves that setting of the sensor
    // unchanged. The period is taken in microseconds, from a millisecond count or from the
    // 1/odr_hz form.
    const ArgRead period =
        words.size() > 1 ? parsePeriodArg(words[1], periodUs) : ArgRead::Absent;
    const ArgRead timeout =
        words.size() > 2 ? parseTimeoutArg(words[2], timeoutMs) : ArgRead::Absent;
    // A malformed optional word refuses the whole command before any device call, so no sensor is
    // left half configured.
    if (period == ArgRead::Wrong || timeout == ArgRead::Wrong) return false;

    DeviceClient& device = commandDevice();
    // For each sensor the id stands for: period first, then timeout, then start, so that the
    // sensor starts with the new settings.
    forEachSensor(device, sensor, [&](int each) {
        if (period == ArgRead::Ok) device.setSensorPeriod(each, periodUs);
        if (timeout == ArgRead::Ok) device.setSensorTimeout(each, timeoutMs);
        device.startSensor(each);
    });
    return true;
}

CommandSensorDisable::CommandSensorDisable()
    : Command("dis", "stop a sensor", "Synopsys: disable sensor_id") {}

bool CommandSensorDisable::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    if (!readSensorCommand(args, 1, words, sensor)) return false;
    DeviceClient& device = commandDevice();
    // An all-sensors id stops each sensor it stands for, one call apiece.
    forEachSensor(device, sensor, [&](int each) { device.stopSensor(each); });
    return true;
}

CommandSensorOdr::CommandSensorOdr()
    : Command("odr", "change sensor output data rate",
              "Synopsys: odr sensor_id period_ms\n"
              "          odr sensor_id 1/odr_hz") {}

bool CommandSensorOdr::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    uint32_t periodUs = 0;
    // Here the period is required: only Ok passes, so a missing word refuses just as a malformed
    // one does.
    if (!readSensorCommand(args, 2, words, sensor) ||
        parsePeriodArg(words[1], periodUs) != ArgRead::Ok) {
        return false;
    }
    DeviceClient& device = commandDevice();
    forEachSensor(device, sensor, [&](int each) { device.setSensorPeriod(each, periodUs); });
    return true;
}

CommandSensorBatch::CommandSensorBatch()
    : Command("batch", "change sensor batch timeout", "Synopsys: batch sensor_id timeout_ms") {}

bool CommandSensorBatch::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    uint32_t timeoutMs = 0;
    // The timeout is required in the same way; on success it goes to each sensor the id stands
    // for.
    if (!readSensorCommand(args, 2, words, sensor) ||
        parseTimeoutArg(words[1], timeoutMs) != ArgRead::Ok) {
        return false;
    }
    DeviceClient& device = commandDevice();
    forEachSensor(device, sensor, [&](int each) { device.setSensorTimeout(each, timeoutMs); });
    return true;
}

CommandSensorFlush::CommandSensorFlush()
    : Command("flush", "flush sensor FIFO", "Synopsys: flush sensor_id") {}

bool CommandSensorFlush::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    if (!readSensorCommand(args, 1, words, sensor)) return false;
    DeviceClient& device = commandDevice();
    forEachSensor(device, sensor, [&](int each) { device.flushSensor(each); });
    return true;
}

// ---- getdata -----------------------------------------------------------------------------------

CommandSensorGetData::CommandSensorGetData(EventDataPrinter* printer)
    : Command("getdata", "poll for last sensor data manually", "Synopsys: getdata sensor_id"),
      printer_(printer) {}

bool CommandSensorGetData::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    if (!readSensorCommand(args, 1, words, sensor)) return false;
    // Zero-initialised, so fields the device leaves unset print as zeros.
    SensorEvent event{};
    commandDevice().getSensorData(sensor, event);
    ConsoleText text;
    // The printed type and number come from the returned event, not from the id typed; the
    // timestamp goes through unsigned long long so that %10llu fits it on any platform.
    std::printf("GET DATA %s (%d) t: %10llu data: ", qel_sensor_type_name(event.sensor),
                static_cast<int>(event.sensor), static_cast<unsigned long long>(event.timestamp));
    // Straight to standard output, not through the event output of the display.
    if (printer_ != nullptr) printer_->print(event, stdout);
    std::printf("\n");
    return true;
}

// ---- power -------------------------------------------------------------------------------------

CommandPower::CommandPower()
    : Command("power", "set device power (or running) state",
              "Synopsys: power run|on\n"
              "          power suspend|off") {}

bool CommandPower::execute(const std::string& args) {
    StdoutFlush flush;
    const std::vector<std::string> words = splitWords(args);
    // No word is refused. run or on gives true, suspend or off gives false, and any other word is
    // refused without a device call.
    if (words.empty()) return false;
    bool run = false;
    if (words[0] == "run" || words[0] == "on") {
        run = true;
    } else if (words[0] != "suspend" && words[0] != "off") {
        return false;
    }
    // A single call switches the whole device, not one sensor.
    commandDevice().setRunningState(run);
    return true;
}

// ---- setbias / getbias / setmatrix -------------------------------------------------------------

CommandSensorSetBias::CommandSensorSetBias()
    : Command("setbias", "set bias for sensor",
              "Synopsys: setbias sensor_id [bx by bz]\n"
              "Bias [0, 0, 0] is set when no values are given.") {}

bool CommandSensorSetBias::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    if (!readSensorCommand(args, 1, words, sensor)) return false;
    // The zero bias sent when no values follow the sensor id.
    float bias[3] = {0.0f, 0.0f, 0.0f};
    // Fewer than four words sends the zero bias: "setbias acc 1 2" ignores the 1 and the 2 and
    // sets 0 0 0. Words after the fourth are ignored.
    if (words.size() >= 4 && !readFloats(words, 1, 3, bias)) return false;
    commandDevice().setSensorBias(sensor, bias);
    return true;
}

CommandSensorGetBias::CommandSensorGetBias()
    : Command("getbias", "get bias for sensor", "Synopsys: getbias sensor_id") {}

bool CommandSensorGetBias::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    if (!readSensorCommand(args, 1, words, sensor)) return false;
    float bias[3] = {0.0f, 0.0f, 0.0f};
    // Starts from zeros, so a bias the device leaves unset prints as 0.000000.
    commandDevice().getSensorBias(sensor, bias);
    ConsoleText text;
    std::printf("GET BIAS %s (%d) bias: %f %f %f\n", qel_sensor_name(sensor), sensor, bias[0], bias[1],
                bias[2]);
    return true;
}

CommandSensorSetMatrix::CommandSensorSetMatrix()
    : Command("setmatrix", "set mounting matrix for sensor",
              "Synopsys: setmatrix sensor_id [a b c d e f g h i]\n"
              "The identity matrix is set when no matrix is given.") {}

bool CommandSensorSetMatrix::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    if (!readSensorCommand(args, 1, words, sensor)) return false;
    // Row-major identity, sent whenever fewer than ten words were given; nine numbers replace it
    // and words past the tenth are ignored.
    float matrix[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    if (words.size() >= 10 && !readFloats(words, 1, 9, matrix)) return false;
    commandDevice().setMountingMatrix(sensor, matrix);
    return true;
}

// ---- getversion / selftest ---------------------------------------------------------------------

CommandGetVersion::CommandGetVersion()
    : Command("getversion", "retrieve device firmware version", "") {}

bool CommandGetVersion::execute(const std::string&) {
    StdoutFlush flush;
    // Zeroed, so version fields the device does not fill print as 0 and the suffix prints as
    // nothing.
    FwVersion version{};
    commandDevice().getFwInfo(version);
    ConsoleText text;
    // The suffix is printed up to its end even when the device left no terminating zero.
    std::printf("FW VERSION: %d.%d.%d%.*s CRC: 0x%x\n", version.major, version.minor,
                version.patch, static_cast<int>(sizeof version.suffix), version.suffix,
                version.crc);
    return true;
}

CommandSelfTest::CommandSelfTest()
    : Command("selftest", "perform MEMS self test for device", "Synopsys: selftest sensor_id") {}

bool CommandSelfTest::execute(const std::string& args) {
    StdoutFlush flush;
    std::vector<std::string> words;
    int sensor = -1;
    if (!readSensorCommand(args, 1, words, sensor)) return false;
    // Runs the sensor's self test once; a failure prints KO and still counts as a finished
    // command.
    const bool passed = commandDevice().runSelfTest(sensor);
    ConsoleText text;
    std::printf("SELF TEST %s (%d) %s\n", qel_sensor_name(sensor), sensor, passed ? "OK" : "KO");
    return true;
}

// ---- pollingperiod / watchdogpollper -----------------------------------------------------------

CommandPollerPeriod::CommandPollerPeriod(const std::string& name, const std::string& shortHelp,
                                         const std::string& longHelp, DevicePoller* poller)
    : Command(name, shortHelp, longHelp), poller_(poller) {
    // A null poller is refused at construction, so execute uses poller_ without checking it.
    if (poller_ == nullptr) throw Poco::NullPointerException(name + " needs a poller");
}

// Shared by both poller commands; only the first word counts and any further words are ignored.
bool CommandPollerPeriod::execute(const std::string& args) {
    StdoutFlush flush;
    const std::vector<std::string> words = splitWords(args);
    int periodMs = 0;
    if (words.empty() || !parseDecimalInt(words[0], periodMs)) return false;
    // Any negative period stops the poller, not only -1. Otherwise the period is set before start,
    // so the next pass already uses it; 0 is passed on as a period of zero.
    if (periodMs < 0) {
        poller_->stop();
    } else {
        poller_->setPeriod(periodMs);
        poller_->start();
    }
    return true;
}

// The polling of events: only the name and help text differ from the watchdog command.
CommandPollingPeriod::CommandPollingPeriod(DevicePoller* dataPoller)
    : CommandPollerPeriod("pollingperiod",
                          "configure period at which the device will be polled for events",
                          "Synopsys: pollingperiod period_ms\n"
                          "A period of -1 stops polling, 0 polls without sleep.",
                          dataPoller) {}

// The watchdog's poller gets the same -1 / 0 / period handling through the shared base.
CommandWatchdogPollPeriod::CommandWatchdogPollPeriod(DevicePoller* watchdogPoller)
    : CommandPollerPeriod("watchdogpollper",
                          "configure the period with which the device will be polled\n"
                          "\tin order to check that the firmware is running properly",
                          "Synopsys: watchdogpollingperiod period_ms\n"
                          "A period of -1 stops polling, 0 polls without sleep.",
                          watchdogPoller) {}

// ---- sleep -------------------------------------------------------------------------------------

CommandSleep::CommandSleep()
    : Command("sleep", "pause the main thread for some time",
              "Pause the main thread for the number of ms.\n"
              "Helps when commands come from a file, a pipe or the command option.\n"
              "Synopsys: sleep ms") {}

bool CommandSleep::execute(const std::string& args) {
    StdoutFlush flush;
    int ms = 0;
    // The whole text is one number; a negative wait is refused.
    if (!parseDecimalInt(args, ms) || ms < 0) return false;
    // Sleeps through the standard library, not os_sleep_ms, so a hook set with os_set_sleep_hook
    // does not shorten this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
}
