#include "console/async_sensor_events_listener.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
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
    // A sleep shorter than this (a sustained stream outside polls) makes the delivery thread
    // watch the queue for up to kWatch before its next sleep. A console polling its devices
    // every millisecond or slower never watches: its thread sleeps from one poll to the next.
    static constexpr std::chrono::microseconds kShortSleep{100};
    static constexpr std::chrono::microseconds kWatch{50};

    explicit Impl(int queueCapacity)
        : capacity(queueCapacity < 0 ? 0 : static_cast<std::size_t>(queueCapacity)),
          ring(capacity) {}

    void run() override;
    void deliveryLoop();
    // Returns when events are queued (true) or a stop is asked for (false).
    bool waitForEvents();
    void deliver(const SensorEvent& event);
    // Hands batch[from..) to the dispatcher in one call; returns the index to go on from.
    std::size_t deliverToDispatcher(std::size_t from);
    // Under queueMutex: whether the delivery thread sleeps (or is about to) and no poll is open;
    // when so, the caller is the one to wake it (wakeDelivery, after releasing queueMutex).
    bool takeSleeper();
    void wakeDelivery();
    void startDelivery();
    void stopDelivery();
    // Under queueMutex, with queued as queuedEvents() gave it (the delivery thread may have taken
    // events since: the drop follows the size the probe was given). False (nothing stored) when
    // the queue is full.
    bool push(const SensorEvent& event, std::size_t queued);
    std::size_t queuedEvents() const {
        return static_cast<std::size_t>(head.load(std::memory_order_acquire) -
                                        tail.load(std::memory_order_acquire));
    }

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
    // The queue: a ring of capacity slots. head counts the events ever queued and is advanced by
    // the producers under queueMutex; tail counts the events ever taken off and is advanced by
    // the delivery thread alone, which takes events without the mutex. Slot n % capacity is the
    // producers' while n >= tail, the delivery thread's while n < head.
    std::vector<SensorEvent> ring;
    // What the producers write and the delivery thread watches, what the delivery thread writes
    // and the producers read, and the producers' own lock lie on cache lines of their own: a
    // store of one side must not take from the other side a line it is about to use.
    alignas(64) std::atomic<uint64_t> head{0};
    // Polls begun and not ended: changed under queueMutex, read by the delivery thread without
    // it (beside head: the delivery thread looks at both at once).
    std::atomic<int> openPolls{0};
    alignas(64) std::atomic<uint64_t> tail{0};
    // Serialises the producers (several pollers may feed one queue). Recursive, so that a probe
    // may call back into the listener on the producer's thread.
    alignas(64) std::recursive_mutex queueMutex;
    // Set by the delivery thread before it passes through queueMutex and looks at the queue a
    // last time before it sleeps. A producer that finds it set in its push (and no poll open)
    // clears it and wakes the thread: the mutex orders the two, so either the thread sees the
    // event or the producer sees the sleeper. A busy pipeline makes no system call per event,
    // and one sleep costs at most one wake-up, however many events come in before the thread
    // runs again. Cleared by the producers under queueMutex.
    std::atomic<bool> sleeping{false};
    alignas(64) std::mutex sleepMutex;
    std::condition_variable available;
    // How long the delivery thread last slept (delivery thread only). A short sleep means events
    // come faster than a sleep and a wake-up take: the thread then watches the queue for a while
    // before it sleeps again.
    alignas(64) std::chrono::steady_clock::duration lastSleep =
        std::chrono::steady_clock::duration::max();
    // Events taken off the queue at once by the delivery thread, and the queue size before the
    // first one's removal: batch[i] left a queue of batchQueued - i (delivery thread only).
    std::vector<SensorEvent> batch;
    uint64_t batchQueued = 0;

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

bool AsyncSensorEventsListener::Impl::waitForEvents() {
    using Clock = std::chrono::steady_clock;
    const uint64_t taken = tail.load(std::memory_order_relaxed);
    if (stopRequested.load()) return false;
    if (head.load(std::memory_order_acquire) != taken) return true;
    // Set when the watch below ends on an open poll: the thread then sleeps until the poll's
    // end has woken it, as it would have done without watching.
    bool pollOpen = false;
    if (lastSleep < kShortSleep) {
        const Clock::time_point until = Clock::now() + kWatch;
        for (unsigned n = 1;; ++n) {
            // The poll is looked at after the queue: an event of a poll is queued after the
            // poll began, so an event seen here with no poll open is not a poll's.
            const bool queued = head.load(std::memory_order_acquire) != taken;
            if (openPolls.load(std::memory_order_acquire) != 0) {
                pollOpen = true;
                break;
            }
            if (queued) return !stopRequested.load();
            if (stopRequested.load(std::memory_order_relaxed)) return false;
            std::this_thread::yield();
            if (n % 16 == 0 && Clock::now() >= until) break;
        }
    }
    std::unique_lock<std::mutex> lock(sleepMutex);
    const Clock::time_point asleep = Clock::now();
    for (;;) {
        sleeping.store(true, std::memory_order_relaxed);
        { std::lock_guard<std::recursive_mutex> order(queueMutex); }
        if (stopRequested.load() ||
            (head.load() != taken && !(pollOpen && openPolls.load() != 0))) {
            break;
        }
        available.wait(lock);
    }
    sleeping.store(false, std::memory_order_relaxed);
    lastSleep = Clock::now() - asleep;
    return !stopRequested.load();
}

bool AsyncSensorEventsListener::Impl::takeSleeper() {
    if (openPolls.load(std::memory_order_relaxed) != 0 ||
        !sleeping.load(std::memory_order_relaxed)) {
        return false;
    }
    sleeping.store(false, std::memory_order_relaxed);
    return true;
}

void AsyncSensorEventsListener::Impl::wakeDelivery() {
    // Taking the mutex makes sure the thread is in its wait (or has not yet looked at the queue)
    // before it is signalled.
    { std::lock_guard<std::mutex> lock(sleepMutex); }
    available.notify_one();
}

// Takes up to kMaxBatch queued events off the queue in one go, without the queue mutex, then
// hands them over in order.
void AsyncSensorEventsListener::Impl::deliveryLoop() {
    for (;;) {
        if (!waitForEvents()) {
            return;
        }
        batch.clear();
        const uint64_t first = tail.load(std::memory_order_relaxed);
        batchQueued = head.load(std::memory_order_acquire) - first;
        const uint64_t count = std::min<uint64_t>(batchQueued, kMaxBatch);
        for (uint64_t i = 0; i < count; ++i) {
            batch.push_back(ring[(first + i) % capacity]);
        }
        // The slots are the producers' again.
        tail.store(first + count, std::memory_order_release);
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
                    probe->onEventPopped(static_cast<int>(batchQueued - i));
                }
            }
            deliver(batch[i]);
            ++i;
        }
    }
}

bool AsyncSensorEventsListener::Impl::push(const SensorEvent& event, std::size_t queued) {
    if (queued >= capacity) {
        return false;
    }
    const uint64_t next = head.load(std::memory_order_relaxed);
    ring[next % capacity] = event;
    head.store(next + 1, std::memory_order_release);
    return true;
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
    lastSleep = std::chrono::steady_clock::duration::max();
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
    { std::lock_guard<std::mutex> lock(sleepMutex); }
    available.notify_all();
    finished.wait();
    running = false;
}

AsyncSensorEventsListener::AsyncSensorEventsListener(int capacity) : impl_(new Impl(capacity)) {}

AsyncSensorEventsListener::~AsyncSensorEventsListener() {
    impl_->stopDelivery();
}

// The delivery thread is woken after the queue mutex is released: the other producers are not
// held up by the wake-up.
void AsyncSensorEventsListener::onSensorEvent(const SensorEvent& e) {
    std::unique_lock<std::recursive_mutex> lock(impl_->queueMutex);
    const std::size_t queued = impl_->queuedEvents();
    if (impl_->probe != nullptr) {
        impl_->probe->onEventPushed(static_cast<int>(queued));
    }
    const bool wake = impl_->push(e, queued) && impl_->takeSleeper();
    lock.unlock();
    if (wake) {
        impl_->wakeDelivery();
    }
}

void AsyncSensorEventsListener::onPollBegin() {
    std::lock_guard<std::recursive_mutex> lock(impl_->queueMutex);
    impl_->openPolls.fetch_add(1);
}

void AsyncSensorEventsListener::onPollEnd() {
    std::unique_lock<std::recursive_mutex> lock(impl_->queueMutex);
    if (impl_->openPolls.load() > 0) {
        impl_->openPolls.fetch_sub(1);
    }
    const bool wake = impl_->queuedEvents() > 0 && impl_->takeSleeper();
    lock.unlock();
    if (wake) {
        impl_->wakeDelivery();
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
