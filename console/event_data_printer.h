#pragma once
// Text of a sensor event's payload: a built-in format per sensor type, or a payload descriptor
// the user set for the type with "decode". One printer per run, handed to the event display, the
// event log, decode and getdata. It writes the payload only: the caller writes what comes before
// and after it, line end included.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "console/data_descriptor.h"
#include "console/event_text.h"
#include "device/sensor_event.h"

// Names of activity codes (the sign, which marks the end of an activity, is ignored) and of sleep
// states; "UNKNOWN" for any other code.
const char* activityName(int32_t code);          // 1 IN_VEHICLE .. 6 STILL
const char* activityNameExtended(int32_t code);  // 1 WALKING .. 7 STILL_STAND
const char* sleepStateName(int32_t code);        // 0 NOT DEFINE .. 3 DEEP

class EventDataPrinter {
public:
    EventDataPrinter();
    virtual ~EventDataPrinter();

    EventDataPrinter(const EventDataPrinter&) = delete;
    EventDataPrinter& operator=(const EventDataPrinter&) = delete;

    // The type the firmware last reported (0 until then). Written by a program's appendDefault
    // on the delivery thread under the printer's lock, read on any thread without it.
    int getFirmwareType() const { return firmwareType.load(std::memory_order_relaxed); }

    // Writes the payload text of the event: by the descriptor of its type (the wake-up bit
    // ignored), each value as "%lf " (nothing when the descriptor yields no value), else by the
    // type's built-in format.
    void print(const SensorEvent& event, FILE* out);
    // The same text, appended to text.
    void append(const SensorEvent& event, EventText& text);

    // Sets the descriptor of a sensor type (the wake-up bit ignored). An empty text removes it,
    // which brings the built-in format back. Returns false for sensor -1 or a text that does not
    // parse; either way the type's previous descriptor (or its built-in format) stays.
    bool setDescriptor(int sensor, const std::string& text);

    // Appends the built-in format of the event's type; called with the printer's lock held.
    virtual void appendDefault(const SensorEvent& event, EventText& text);

    // Formats the built-in payload text into buf (always terminated); returns its length.
    // A buffer of kDefaultTextSize bytes holds every built-in format.
    static constexpr std::size_t kDefaultTextSize = 1024;
    static std::size_t formatDefault(const SensorEvent& event, char* buf, std::size_t size);

protected:
    std::atomic<int32_t> firmwareType{0};

private:
    // append() with the lock held.
    void appendLocked(const SensorEvent& event, EventText& text);

    std::mutex mutex_;                          // guards descriptors_, values_ and printed_
    std::map<int, DataDescriptor> descriptors_;  // by sensor type
    std::vector<DecodedValue> values_;          // decode scratch
    EventText printed_;                         // print()'s text
};
