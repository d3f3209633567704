#pragma once
// "probe": timing lines of the data poller (the "poll" probe) and queue-level lines of the
// asynchronous event listener (the "buffer" probe), written to the event output. No line is
// written while the device lock is held: the lines of events coming in (on the producer's
// thread, under the device lock) wait in memory, in the order they came, until the poller's
// thread (after its poll) or the delivery thread (for each event it takes) writes them, or until
// anything else is written to the event output (an EVENT line, a command's answer), which writes
// them first, so that every line keeps its place.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "console/async_sensor_events_listener.h"
#include "console/command.h"
#include "console/device_poller.h"
#include "console/event_output.h"

class CommandProbe : public Command,
                     public DevicePoller::ProbeListener,
                     public AsyncSensorEventsListener::ProbeListener,
                     private EventOutput::Backlog {
public:
    // The lines go to output (dropped when it is null), which must outlive the command.
    CommandProbe(DevicePoller* poller, AsyncSensorEventsListener* asyncListener, EventOutput* output);
    // Stops being the probe of both and the event output's backlog, so that no thread calls the
    // command once it is gone; writes the lines still waiting.
    ~CommandProbe() override;

    // "[on|off] [poll] [buffer]": no type means both. False without any word; an unknown type
    // throws std::invalid_argument and changes nothing.
    bool execute(const std::string& args) override;

    // "polling: %6llu us / sleeping: %6llu us"
    void onPoll(uint64_t pollingUs, uint64_t sleepingUs) override;
    // "buffer: %6i ++" with the queue size before the push.
    void onEventPushed(int queueSize) override;
    // "buffer: %6i --" with the queue size before the pop.
    void onEventPopped(int queueSize) override;

private:
    // Adds a line to the lines waiting to be written.
    template <typename... Args>
    void queueLine(const char* format, Args... args);
    // Writes the waiting lines, in order, to the event output (drops them when there is none).
    void writePending();
    // The backlog: the waiting lines to file, with the event output's lock held (which also
    // keeps one writer at a time, so lines keep their order).
    void writeTo(FILE* file) override;

    DevicePoller* poller_;
    AsyncSensorEventsListener* asyncListener_;
    EventOutput* output_;      // whose backlog this is (null: none)
    std::mutex pendingMutex_;  // guards pending_ and droppedLines_
    std::string pending_;
    uint64_t droppedLines_ = 0;
    std::string writing_;  // lines being written; under the event output's lock
};
