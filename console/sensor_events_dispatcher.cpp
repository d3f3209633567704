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

void SensorEventsDispatcher::onSensorEvent(const SensorEvent& e) {
    Lock lock(mutex_);

    // Leaves the walk also when a listener throws; the outermost walk closes the holes.
    struct Walk {
        SensorEventsDispatcher& d;
        explicit Walk(SensorEventsDispatcher& dispatcher) : d(dispatcher) { ++d.walkDepth_; }
        ~Walk() {
            if (--d.walkDepth_ == 0 && d.hasHoles_) {
                d.compact();
            }
        }
    } walk(*this);

    // Listeners appended during this walk lie beyond its end and first see the next event.
    const std::size_t end = listeners_.size();
    for (std::size_t i = 0; i < end; ++i) {
        SensorEventsListener* l = listeners_[i];
        if (l != nullptr) {
            l->onSensorEvent(e);
        }
    }
}
