#pragma once
// "disp": the console's live view of the event stream. Every event becomes one EVENT line on the
// event output unless its sensor is hidden; optionally with the host time and, for samples, a
// STATS line on the sensor's timestamp intervals. The lines can go to a file or to an existing
// named pipe instead of standard output.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "console/command.h"
#include "platform/named_pipe.h"
#include "device/sensor_events_listener.h"
#include "device/sensor_types.h"

class EventDataPrinter;
class EventOutput;
class EventText;
class SensorEventsDispatcher;

// Interval statistics of one sensor's timestamps, in microseconds.
struct TimestampStats {
    uint64_t count = 0;        // timestamps seen
    int64_t last = 0;          // last interval
    double sum = 0;            // sum of intervals
    double sumSquares = 0;     // sum of squared intervals
    int64_t min = 0;           // smallest interval
    int64_t max = 0;           // largest interval
    uint64_t previous = 0;     // previous timestamp
};

// What a program changes in the EVENT line: the text in place of the EVENT header, and what
// follows the line. Called on the delivery thread with the event output held.
class DisplayLineHooks {
public:
    virtual ~DisplayLineHooks() = default;
    // Writes the program's own header for the event and returns true, or returns false for the
    // EVENT header.
    virtual bool writeHeader(FILE* out, const SensorEvent& event) = 0;
    // After the event's line (and STATS line) has been written to out.
    virtual void afterLine(FILE* out, const SensorEvent& event) = 0;
};

class CommandDisplay : public Command, public SensorEventsListener {
public:
    // Registers with the dispatcher at once: events display from the start. The lines go to
    // output, their payload text comes from printer; with no output nothing is displayed and a
    // redirection is refused, with no printer the payload is left out. output and printer (not
    // owned, may be null) must outlive the command; the command keeps hooks (may be null) until
    // it has left the dispatcher.
    CommandDisplay(SensorEventsDispatcher* dispatcher, EventOutput* output, EventDataPrinter* printer,
                   std::unique_ptr<DisplayLineHooks> hooks = nullptr);
    // Puts the event output back on standard output, leaves the dispatcher and closes the
    // redirected file or pipe.
    ~CommandDisplay() override;

    bool execute(const std::string& args) override;
    void onSensorEvent(const SensorEvent& event) override;

    // Writes the event's EVENT line (and STATS line) to the event output, hidden or not.
    void printEvent(const SensorEvent& event);

    // Adds a timestamp to a slot: from the second timestamp on, the interval to the previous one
    // feeds last, sum, sum of squares, min and max.
    static void updateStats(TimestampStats& slot, uint64_t timestamp);
    // Mean interval: sum / (count - 1) when count > 1, else last.
    static double statsMean(const TimestampStats& slot);
    // Standard deviation of the intervals: 0 when count < 2.
    static double statsStdDev(const TimestampStats& slot);

    // Host time of the " wt:" field: microseconds since 1582-10-15 00:00 UTC.
    static uint64_t hostTimeUs();

private:
    // printEvent, or nothing when unlessHidden and the sensor is hidden.
    void print(const SensorEvent& event, bool unlessHidden);
    void resetStats();
    bool redirect(const std::string& form, const std::string& name);
    // Appends the STATS line of a slot's current values.
    static void addStats(EventText& text, const TimestampStats& slot);

    SensorEventsDispatcher* dispatcher_;
    EventOutput* output_;
    EventDataPrinter* printer_;
    const std::unique_ptr<DisplayLineHooks> hooks_;
    NamedPipe pipe_;
    FILE* file_ = nullptr;  // the redirected output (file or stream over the pipe); main thread only

    // Shared with the delivery thread; taken after the event output's lock, never before it.
    std::mutex stateMutex_;
    std::set<uint32_t> hidden_;  // full sensor values (wake-up bit included) not printed
    bool statsOn_ = false;
    bool hostTimeOn_ = false;
    TimestampStats stats_[2][QEL_SENSOR_TYPE_COUNT];  // [wake-up][type]
};
