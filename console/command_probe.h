#pragma once
// "probe": timing lines of the data poller (the "poll" probe) and queue-level lines of the
// asynchronous event listener (the "buffer" probe), written to the event output.
#include <cstdint>
#include <string>

#include "console/async_sensor_events_listener.h"
#include "console/command.h"
#include "console/device_poller.h"

class CommandProbe : public Command,
                     public DevicePoller::ProbeListener,
                     public AsyncSensorEventsListener::ProbeListener {
public:
    CommandProbe(DevicePoller* poller, AsyncSensorEventsListener* asyncListener);
    // Stops being the probe of both, so that no thread calls the command once it is gone.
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
    DevicePoller* poller_;
    AsyncSensorEventsListener* asyncListener_;
};
