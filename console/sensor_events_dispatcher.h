#pragma once
// Fan-out stage of the event pipeline: hands every event to each registered listener, in
// registration order.
#include <atomic>
#include <cstddef>
#include <cstdint>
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
    // Hands events[0..count) over in order, each to every listener, as onSensorEvent does, but
    // holding the mutex once for all of them. A listener added during the call first sees the
    // event after the one being delivered; one removed is not called again. begun counts the
    // events whose delivery has begun: the call advances it by one (a release store) right before
    // each event goes to the listeners, so that another thread can follow how far the batch has
    // gone (the event queue, where an event counts as queued until then); the call is its only
    // writer while it runs. On return it has been advanced by count; when a listener throws, the
    // exception leaves the call with begun just past the event whose delivery it ended.
    void onSensorEvents(const SensorEvent* events, std::size_t count, std::atomic<uint64_t>& begun);

private:
    class Lock;
    class Walk;
    void compact();
    // Hands e to every listener; the caller holds the mutex and is inside a walk.
    void walkListeners(const SensorEvent& e);

    void* mutex_;  // recursive: listeners run under it and may call back into the dispatcher
    // Registered listeners; an entry removed during a delivery becomes null until the outermost
    // delivery has finished, so that the positions of a walk in progress stay valid.
    std::vector<SensorEventsListener*> listeners_;
    int walkDepth_;
    bool hasHoles_;
};
