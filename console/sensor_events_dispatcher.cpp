#include "console/sensor_events_dispatcher.h"

#include <algorithm>
#include <stdexcept>

#include "platform/os.h"
#include "platform/os_mutex_guard.h"

// Holds the dispatcher's mutex for one scope.
class SensorEventsDispatcher::Lock : public OsMutexGuard {
public:
    explicit Lock(void* mutex) : OsMutexGuard(mutex, "Cannot lock the sensor events dispatcher") {}
};

SensorEventsDispatcher::SensorEventsDispatcher() : mutex_(nullptr), walkDepth_(0), hasHoles_(false) {
    if (os_mutex_create(&mutex_) != 0 || mutex_ == nullptr) {
        throw std::runtime_error("Cannot create mutex");
    }
}

SensorEventsDispatcher::~SensorEventsDispatcher() {
    os_mutex_destroy(mutex_);
}

void SensorEventsDispatcher::addListener(SensorEventsListener* l) {
    if (l == nullptr) {
        return;
    }
    Lock lock(mutex_);
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) {
        listeners_.push_back(l);
    }
}

void SensorEventsDispatcher::removeListener(SensorEventsListener* l) {
    if (l == nullptr) {
        return;
    }
    Lock lock(mutex_);
    if (walkDepth_ > 0) {
        // A delivery on this thread is walking the list: leave a hole instead of shifting it.
        for (SensorEventsListener*& entry : listeners_) {
            if (entry == l) {
                entry = nullptr;
                hasHoles_ = true;
            }
        }
    } else {
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
    }
}

void SensorEventsDispatcher::compact() {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), nullptr), listeners_.end());
    hasHoles_ = false;
}

// Leaves the walk also when a listener throws; the outermost walk closes the holes.
class SensorEventsDispatcher::Walk {
public:
    explicit Walk(SensorEventsDispatcher& d) : d_(d) { ++d_.walkDepth_; }
    ~Walk() {
        if (--d_.walkDepth_ == 0 && d_.hasHoles_) d_.compact();
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

private:
    SensorEventsDispatcher& d_;
};

// Listeners appended during this walk lie beyond its end and first see the next event.
void SensorEventsDispatcher::walkListeners(const SensorEvent& e) {
    const std::size_t end = listeners_.size();
    for (std::size_t i = 0; i < end; ++i) {
        SensorEventsListener* l = listeners_[i];
        if (l != nullptr) {
            l->onSensorEvent(e);
        }
    }
}

void SensorEventsDispatcher::onSensorEvent(const SensorEvent& e) {
    Lock lock(mutex_);
    Walk walk(*this);
    walkListeners(e);
}

void SensorEventsDispatcher::onSensorEvents(const SensorEvent* events, std::size_t count,
                                            std::atomic<uint64_t>& begun) {
    Lock lock(mutex_);
    Walk walk(*this);
    // Relaxed: this call is the counter's only writer while it runs.
    uint64_t next = begun.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) {
        // Between two events no walk of this call is in progress: the holes left by the last
        // one can be closed, unless an outer delivery on this thread is still walking.
        if (hasHoles_ && walkDepth_ == 1) compact();
        // Release: what the caller did with the event before the call (the queue copied it out
        // of its slot) is done for whoever reads the count.
        begun.store(++next, std::memory_order_release);
        walkListeners(events[i]);
    }
}
