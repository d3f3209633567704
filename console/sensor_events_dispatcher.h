#pragma once
// Fan-out stage of the event pipeline: hands every event to each registered listener, in
// registration order.
#include <cstddef>
#include <vector>

#include "device/sensor_events_listener.h"

class SensorEventsDispatcher : public SensorEventsListener {
public:
    SensorEventsDispatcher();
    ~SensorEventsDispatcher() override;

    SensorEventsDispatcher(const SensorEventsDispatcher&) = delete;
    SensorEventsDispatcher& operator=(const SensorEventsDispatcher&) = delete;

    // Appends l unless it is already registered (or null). Waits while an event is being
    // delivered by another thread.
    void addListener(SensorEventsListener* l);
    // Removes l (nothing when absent). Waits while an event is being delivered by another thread.
    void removeListener(SensorEventsListener* l);

    // Calls every listener with e, in registration order, holding the dispatcher's mutex.
    // A listener may add or remove listeners from inside its own onSensorEvent: one added then
    // first sees the next event, one removed and not yet called does not see this one. An
    // exception from a listener ends this delivery and leaves the call; the mutex is released.
    void onSensorEvent(const SensorEvent& e) override;

private:
    class Lock;
    void compact();

    void* mutex_;  // recursive: listeners run under it and may call back into the dispatcher
    // Registered listeners; an entry removed during a delivery becomes null until the outermost
    // delivery has finished, so that the positions of a walk in progress stay valid.
    std::vector<SensorEventsListener*> listeners_;
    int walkDepth_;
    bool hasHoles_;
};
