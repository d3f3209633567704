#include "console/async_sensor_events_listener.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

#include "console/sensor_events_dispatcher.h"
#include "device/qel_msg.h"


// The delivery thread is a runnable on POCO's default thread pool with a completion event of its
// own. (Poco::Activity marks itself not running before it signals its completion, so its wait()
// may return while the pool thread still touches the activity, which the owner is then free to
// destroy.)
struct AsyncSensorEventsListener::Impl : public Poco::Runnable {
    // Events the delivery thread takes off the queue at once; a stop waits for at most these.
    static constexpr std::size_t kMaxBatch = 256;

    explicit Impl(int queueCapacity)
        : capacity(queueCapacity < 0 ? 0 : static_cast<std::size_t>(queueCapacity)) {}

    void run() override;
    void deliveryLoop();
    void deliver(const SensorEvent& event);
    // Hands batch[from..) to the dispatcher in one call; returns the index to go on from.
    std::size_t deliverToDispatcher(std::size_t from);
    void startDelivery();
    void stopDelivery();
    // Queue operations, under queueMutex. push is false (nothing stored) when the queue is full.
    bool push(const SensorEvent& event);
    SensorEvent popOldest();

    const std::size_t capacity;
    // Read by the delivery thread without the queue mutex: changed only while it is stopped.
    SensorEventsListener* target = nullptr;
    // target when it is a dispatcher, which then takes each batch in one call
    SensorEventsDispatcher* dispatcher = nullptr;
    ProbeListener* probe = nullptr;  // changed under both probeMutex and queueMutex
    // Whether probe is set, so that the delivery thread takes probeMutex only when there is a
    // probe to call (it checks probe again under the mutex).
    std::atomic<bool> probeSet{false};
    // Held while the delivery thread calls the probe, so that a probe withdrawn by
    // setProbeListener is not called any more once that returns.
    std::mutex probeMutex;
    // The queue (guarded by queueMutex): a ring of queued events, the oldest at ringHead. The ring
    // grows, up to the capacity, only when it is full, so a steady flow allocates nothing.
    std::vector<SensorEvent> ring;
    std::size_t ringHead = 0;
    std::size_t queued = 0;
    // Recursive, so that a probe may call back into the listener on the producer's thread.
    std::recursive_mutex queueMutex;
    // Wakes the delivery thread; the producer signals it only while the thread waits, and inside
    // a poll only at its end, so a busy pipeline makes no system call per event.
    std::condition_variable_any available;
    bool consumerWaiting = false;  // guarded by queueMutex
    int openPolls = 0;             // polls begun and not ended (guarded by queueMutex)
    // Events taken off the queue at once by the delivery thread, with the queue size before
    // each one's removal (delivery thread only).
    std::vector<SensorEvent> batch;
    std::vector<int> batchSizes;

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

// Takes up to kMaxBatch queued events off the queue in one go, then hands them over one by one,
// so that the producer meets the queue mutex once per batch rather than once per event.
void AsyncSensorEventsListener::Impl::deliveryLoop() {
    for (;;) {
        batch.clear();
        batchSizes.clear();
        {
            std::unique_lock<std::recursive_mutex> lock(queueMutex);
            while (queued == 0 && !stopRequested.load()) {
                consumerWaiting = true;
                available.wait(lock);
                consumerWaiting = false;
            }
            if (stopRequested.load()) {
                return;
            }
            while (queued > 0 && batch.size() < kMaxBatch) {
                batchSizes.push_back(static_cast<int>(queued));
                batch.push_back(popOldest());
            }
        }
        // A batch is delivered whole (a stop waits for it): an event taken off the queue is
        // never lost by a restart of the thread.
        for (std::size_t i = 0; i < batch.size();) {
            const bool withProbe = probeSet.load(std::memory_order_acquire);
            if (!withProbe && dispatcher != nullptr) {
                // No probe line goes between the events: the dispatcher takes them all at once.
                i = deliverToDispatcher(i);
                continue;
            }
            if (withProbe) {
                // Outside the queue mutex, which the producer takes while it holds the device
                // lock: the probe writes its lines here.
                std::lock_guard<std::mutex> lock(probeMutex);
                if (probe != nullptr) {
                    probe->onEventPopped(batchSizes[i]);
                }
            }
            deliver(batch[i]);
            ++i;
        }
    }
}

bool AsyncSensorEventsListener::Impl::push(const SensorEvent& event) {
    if (queued >= capacity) {
        return false;
    }
    if (queued == ring.size()) {
        // Full ring below the capacity: move the events, oldest first, into a larger one.
        std::vector<SensorEvent> larger(std::min(capacity, std::max<std::size_t>(16, 2 * ring.size())));
        for (std::size_t i = 0; i < queued; ++i) {
            larger[i] = ring[(ringHead + i) % ring.size()];
        }
        ring.swap(larger);
        ringHead = 0;
    }
    ring[(ringHead + queued) % ring.size()] = event;
    ++queued;
    return true;
}

SensorEvent AsyncSensorEventsListener::Impl::popOldest() {
    const SensorEvent event = ring[ringHead];
    ringHead = (ringHead + 1) % ring.size();
    --queued;
    return event;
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

std::size_t AsyncSensorEventsListener::Impl::deliverToDispatcher(std::size_t from) {
    std::size_t delivered = 0;
    try {
        dispatcher->onSensorEvents(&batch[from], batch.size() - from, delivered);
        return batch.size();
    } catch (const std::exception& error) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Sensor event listener error: %s", error.what());
    } catch (...) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Sensor event listener error: unknown exception");
    }
    // The event whose delivery failed is not handed over again; the next ones are.
    return from + delivered + 1;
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
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex);
        stopRequested.store(true);
    }
    available.notify_all();
    finished.wait();
    running = false;
}

AsyncSensorEventsListener::AsyncSensorEventsListener(int capacity) : impl_(new Impl(capacity)) {}

AsyncSensorEventsListener::~AsyncSensorEventsListener() {
    impl_->stopDelivery();
}

// The signal is given after the queue mutex is released, so that the woken thread does not at
// once wait for the mutex the producer still holds.
void AsyncSensorEventsListener::onSensorEvent(const SensorEvent& e) {
    std::unique_lock<std::recursive_mutex> lock(impl_->queueMutex);
    if (impl_->probe != nullptr) {
        impl_->probe->onEventPushed(static_cast<int>(impl_->queued));
    }
    const bool wake = impl_->push(e) && impl_->consumerWaiting && impl_->openPolls == 0;
    lock.unlock();
    if (wake) {
        impl_->available.notify_one();
    }
}

void AsyncSensorEventsListener::onPollBegin() {
    std::lock_guard<std::recursive_mutex> lock(impl_->queueMutex);
    ++impl_->openPolls;
}

void AsyncSensorEventsListener::onPollEnd() {
    std::unique_lock<std::recursive_mutex> lock(impl_->queueMutex);
    if (impl_->openPolls > 0) {
        --impl_->openPolls;
    }
    const bool wake = impl_->openPolls == 0 && impl_->queued > 0 && impl_->consumerWaiting;
    lock.unlock();
    if (wake) {
        impl_->available.notify_one();
    }
}

void AsyncSensorEventsListener::setListener(SensorEventsListener* target) {
    const bool wasRunning = impl_->running;
    impl_->stopDelivery();
    impl_->target = target;
    impl_->dispatcher = dynamic_cast<SensorEventsDispatcher*>(target);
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
    std::lock_guard<std::mutex> probeLock(impl_->probeMutex);
    std::lock_guard<std::recursive_mutex> lock(impl_->queueMutex);
    impl_->probe = p;
    impl_->probeSet.store(p != nullptr, std::memory_order_release);
}
