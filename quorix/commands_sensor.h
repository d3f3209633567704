#pragma once
// The console commands that drive sensors one at a time, switch the device between run and
// suspend, read its firmware version, run self tests, set the polling periods and pause the
// command stream. They act on the current device; a device error leaves the command as an
// exception, and execute() returns false only for wrong arguments.
#include "console/command.h"

class DevicePoller;

// "ids": the short names with their sensor values and type names.
class CommandSensorIds : public Command {
public:
    CommandSensorIds();
    bool execute(const std::string& args) override;
};

// "ping": one sensor, or every type 1..69 ("all" also lists those that do not answer).
class CommandSensorPing : public Command {
public:
    CommandSensorPing();
    bool execute(const std::string& args) override;
};

// "en": sensor [period] [timeout] - period and timeout when given, then start.
class CommandSensorEnable : public Command {
public:
    CommandSensorEnable();
    bool execute(const std::string& args) override;
};

// "dis": stops a sensor.
class CommandSensorDisable : public Command {
public:
    CommandSensorDisable();
    bool execute(const std::string& args) override;
};

// "odr": sets the period of a sensor.
class CommandSensorOdr : public Command {
public:
    CommandSensorOdr();
    bool execute(const std::string& args) override;
};

// "batch": sets the batch timeout of a sensor.
class CommandSensorBatch : public Command {
public:
    CommandSensorBatch();
    bool execute(const std::string& args) override;
};

// "flush": flushes the FIFO of a sensor.
class CommandSensorFlush : public Command {
public:
    CommandSensorFlush();
    bool execute(const std::string& args) override;
};

// "getdata": reads the last sample of a sensor and prints it.
class CommandSensorGetData : public Command {
public:
    CommandSensorGetData();
    bool execute(const std::string& args) override;
};

// "power": run|on or suspend|off.
class CommandPower : public Command {
public:
    CommandPower();
    bool execute(const std::string& args) override;
};

// "setbias": sensor [bx by bz]; 0, 0, 0 with fewer than three values.
class CommandSensorSetBias : public Command {
public:
    CommandSensorSetBias();
    bool execute(const std::string& args) override;
};

// "getbias": prints the bias of a sensor.
class CommandSensorGetBias : public Command {
public:
    CommandSensorGetBias();
    bool execute(const std::string& args) override;
};

// "setmatrix": sensor [a b c d e f g h i]; the identity with fewer than nine values.
class CommandSensorSetMatrix : public Command {
public:
    CommandSensorSetMatrix();
    bool execute(const std::string& args) override;
};

// "getversion": prints the firmware version.
class CommandGetVersion : public Command {
public:
    CommandGetVersion();
    bool execute(const std::string& args) override;
};

// "selftest": runs the self test of a sensor and prints OK or KO.
class CommandSelfTest : public Command {
public:
    CommandSelfTest();
    bool execute(const std::string& args) override;
};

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
class CommandSleep : public Command {
public:
    CommandSleep();
    bool execute(const std::string& args) override;
};
