#include "app/async_sensor_events_listener.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>

#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/Semaphore.h>
#include <Poco/ThreadPool.h>

#include "device/qel_msg.h"

namespace {

// The semaphore counts the queued events plus, for a moment, the one wake-up that stopping the
// delivery thread adds. Its maximum leaves room for that wake-up, so that stopping never signals
// a full semaphore (which would throw).
int semaphoreMaximum(int capacity) {
    return capacity < INT_MAX ? capacity + 1 : INT_MAX;
}

}  // namespace

// The delivery thread is a runnable on POCO's default thread pool with a completion event of its
// own. (Poco::Activity marks itself not running before it signals its completion, so its wait()
// may return while the pool thread still touches the activity, which the owner is then free to
// destroy.)
struct AsyncSensorEventsListener::Impl : public Poco::Runnable {
    explicit Impl(int queueCapacity)
        : capacity(queueCapacity < 0 ? 0 : static_cast<std::size_t>(queueCapacity)),
          available(0, semaphoreMaximum(queueCapacity < 0 ? 0 : queueCapacity)) {}

    void run() override;
    void deliveryLoop();
    void deliver(const SensorEvent& event);
    void startDelivery();
    void stopDelivery();

    const std::size_t capacity;
    // Read by the delivery thread without the queue mutex: changed only while it is stopped.
    SensorEventsListener* target = nullptr;
    ProbeListener* probe = nullptr;  // guarded by queueMutex
    std::deque<SensorEvent> queue;   // guarded by queueMutex; oldest first
    Poco::Semaphore available;
    // Recursive, so that a probe may call back into the listener on the producer's thread.
    std::recursive_mutex queueMutex;

    // Delivery thread control. running is used by the controlling thread only.
    bool running = false;
    std::atomic<bool> stopRequested{false};
    Poco::Event finished{Poco::Event::EVENT_MANUALRESET};  // set as the thread's last action
};

void AsyncSensorEventsListener::Impl::run() {
    try {
        deliveryLoop();
    } catch (const std::exception& error) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Sensor event delivery ended: %s", error.what());
    }
    finished.set();
}

void AsyncSensorEventsListener::Impl::deliveryLoop() {
    for (;;) {
        available.wait();
        if (stopRequested.load()) {
            return;
        }
        SensorEvent event;
        {
            std::lock_guard<std::recursive_mutex> lock(queueMutex);
            if (queue.empty()) {
                continue;
            }
            if (probe != nullptr) {
                probe->onEventPopped(static_cast<int>(queue.size()));
            }
            event = queue.front();
            queue.pop_front();
        }
        deliver(event);
    }
}

// A failing listener must not end the delivery thread: every later event would then be queued
// and dropped without a word.
void AsyncSensorEventsListener::Impl::deliver(const SensorEvent& event) {
    try {
        target->onSensorEvent(event);
    } catch (const std::exception& error) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Sensor event listener error: %s", error.what());
    } catch (...) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Sensor event listener error: unknown exception");
    }
}

void AsyncSensorEventsListener::Impl::startDelivery() {
    if (running) {
        return;
    }
    stopRequested.store(false);
    finished.reset();
    Poco::ThreadPool::defaultPool().start(*this);
    running = true;
}

// Marks the loop as stopped, wakes it once and waits until it has returned.
void AsyncSensorEventsListener::Impl::stopDelivery() {
    if (!running) {
        return;
    }
    stopRequested.store(true);
    available.set();
    finished.wait();
    running = false;
}

AsyncSensorEventsListener::AsyncSensorEventsListener(int capacity) : impl_(new Impl(capacity)) {}

AsyncSensorEventsListener::~AsyncSensorEventsListener() {
    impl_->stopDelivery();
}

void AsyncSensorEventsListener::onSensorEvent(const SensorEvent& e) {
    std::lock_guard<std::recursive_mutex> lock(impl_->queueMutex);
    if (impl_->probe != nullptr) {
        impl_->probe->onEventPushed(static_cast<int>(impl_->queue.size()));
    }
    if (impl_->queue.size() < impl_->capacity) {
        impl_->queue.push_back(e);
        impl_->available.set();
    }
}

void AsyncSensorEventsListener::setListener(SensorEventsListener* target) {
    const bool wasRunning = impl_->running;
    impl_->stopDelivery();
    impl_->target = target;
    if (wasRunning && target != nullptr) {
        impl_->startDelivery();
    }
}

void AsyncSensorEventsListener::start() {
    if (impl_->target != nullptr) {
        impl_->startDelivery();
    }
}

void AsyncSensorEventsListener::setProbeListener(ProbeListener* p) {
    std::lock_guard<std::recursive_mutex> lock(impl_->queueMutex);
    impl_->probe = p;
}
