#pragma once
// The console commands that drive sensors one at a time, switch the device between run and
// suspend, read its firmware version, run self tests, set the polling periods and pause the
// command stream. They act on the current device; a device error leaves the command as an
// exception, and execute() returns false only for wrong arguments.
#include "console/command.h"

class DevicePoller;
class EventDataPrinter;

// "ids": the short names with their sensor values and type names.
QEL_COMMAND_CLASS(CommandSensorIds);

// "ping": one sensor, or every type 1..69 ("all" also lists those that do not answer).
QEL_COMMAND_CLASS(CommandSensorPing);

// "en": sensor [period] [timeout] - period and timeout when given, then start.
QEL_COMMAND_CLASS(CommandSensorEnable);

// "dis": stops a sensor.
QEL_COMMAND_CLASS(CommandSensorDisable);

// "odr": sets the period of a sensor.
QEL_COMMAND_CLASS(CommandSensorOdr);

// "batch": sets the batch timeout of a sensor.
QEL_COMMAND_CLASS(CommandSensorBatch);

// "flush": flushes the FIFO of a sensor.
QEL_COMMAND_CLASS(CommandSensorFlush);

// "getdata": reads the last sample of a sensor and prints it.
class CommandSensorGetData : public Command {
public:
    // printer: the payload text (none printed when null).
    explicit CommandSensorGetData(EventDataPrinter* printer);
    bool execute(const std::string& args) override;

private:
    EventDataPrinter* printer_;  // not owned
};

// "power": run|on or suspend|off.
QEL_COMMAND_CLASS(CommandPower);

// "setbias": sensor [bx by bz]; 0, 0, 0 with fewer than three values.
QEL_COMMAND_CLASS(CommandSensorSetBias);

// "getbias": prints the bias of a sensor.
QEL_COMMAND_CLASS(CommandSensorGetBias);

// "setmatrix": sensor [a b c d e f g h i]; the identity with fewer than nine values.
QEL_COMMAND_CLASS(CommandSensorSetMatrix);

// "getversion": prints the firmware version.
QEL_COMMAND_CLASS(CommandGetVersion);

// "selftest": runs the self test of a sensor and prints OK or KO.
QEL_COMMAND_CLASS(CommandSelfTest);

// Sets the period of a poller in milliseconds: a negative value stops it, any other sets the
// period and starts it (a running poller restarts with the new period).
class CommandPollerPeriod : public Command {
public:
    CommandPollerPeriod(const std::string& name, const std::string& shortHelp,
                        const std::string& longHelp, DevicePoller* poller);
    bool execute(const std::string& args) override;

private:
    DevicePoller* poller_;  // not owned
};

// "pollingperiod": the period of the data poller.
class CommandPollingPeriod : public CommandPollerPeriod {
public:
    explicit CommandPollingPeriod(DevicePoller* dataPoller);
};

// "watchdogpollper": the period of the watchdog poller.
class CommandWatchdogPollPeriod : public CommandPollerPeriod {
public:
    explicit CommandWatchdogPollPeriod(DevicePoller* watchdogPoller);
};

// "sleep": pauses the calling thread for a number of milliseconds (not negative).
QEL_COMMAND_CLASS(CommandSleep);
