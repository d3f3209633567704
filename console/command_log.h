#pragma once
// "log": writes every sensor event as one text line to a file. The command is a listener of the
// dispatcher only while a file is open.
#include <cstdio>
#include <string>

#include "console/command.h"
#include "device/sensor_events_listener.h"

class EventDataPrinter;
class SensorEventsDispatcher;

class CommandLogToFile : public Command, public SensorEventsListener {
public:
    // printer: the payload text of each line (left out when null); not owned.
    CommandLogToFile(SensorEventsDispatcher* dispatcher, EventDataPrinter* printer);
    // Leaves the dispatcher and closes the file when logging.
    ~CommandLogToFile() override;

    // "on|start [name]" or "off|stop"; the name may be quoted with ' or " (and then hold blanks).
    // False when the text has another form.
    bool execute(const std::string& args) override;

    // Writes the event's line and flushes the file; on the delivery thread.
    void onSensorEvent(const SensorEvent& event) override;

    // Writes one log line: "%c %s 0x%08x %d %10llu " (status letter, sensor name, sensor value,
    // status, timestamp), the payload text and a line end.
    void writeLine(FILE* out, const SensorEvent& event);

    // The file name used without a name: "./log_" with the current UTC date and time and ".txt".
    static std::string defaultFileName();

    bool isLogging() const { return file_ != nullptr; }

private:
    void stop();

    SensorEventsDispatcher* dispatcher_;
    EventDataPrinter* printer_;
    // Set and cleared by the main thread only while the command is not registered; the delivery
    // thread uses it only while registered.
    FILE* file_ = nullptr;
};
