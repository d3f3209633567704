#include "console/async_sensor_events_listener.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

#include "console/sensor_events_dispatcher.h"
#include "device/qel_msg.h"
#include "platform/process_barrier.h"


// The delivery thread is a runnable on POCO's default thread pool with a completion event of its
// own. (Poco::Activity marks itself not running before it signals its completion, so its wait()
// may return while the pool thread still touches the activity, which the owner is then free to
// destroy.)
//
// The queue is a bounded multi-producer ring with a sequence number per slot: a producer claims
// the next position with one compare-and-swap, writes its slot and publishes it with a store of
// the slot's sequence number; the delivery thread copies published slots out in position order,
// a batch at a time, and advances its tail as the delivery of each event begins: that hands the
// slot back and ends the event's time in the queue, so that the bound and the probe's sizes count
// the events of a batch not yet handed over as queued. No lock is shared between the producers
// and the delivery thread while events flow; the delivery thread's sleep (only when the ring is
// empty) is the one place where they meet.
//
// While a single thread pushes (a console with one device: its poller), that thread owns the
// claim and takes its positions with plain stores, without the compare-and-swap, whose cost is
// that of a full fence: it waits for the stores of the previous event to reach a line the delivery
// thread last read. The first thread that pushes becomes the owner; the first other thread that
// pushes takes the claim back for good, and from then on every producer claims with the
// compare-and-swap. The owner's push has no fence at all, so the places where its stores must be
// seen before a load of the other side's (the take-back, the delivery thread's last look before
// it sleeps, and the end of a poll of another thread, which may be the one to wake it) are ordered
// from the other side with a process-wide memory barrier (membarrier): a system call there, at
// most once per sleep. Where the kernel offers no such barrier, no thread ever owns the claim.

namespace {

// A number of the calling thread's own, never 0 to 2 and never used by another thread.
inline uint64_t threadToken() {
    static std::atomic<uint64_t> next{3};
    thread_local uint64_t token = 0;
    if (token == 0) token = next.fetch_add(1, std::memory_order_relaxed);
    return token;
}

}  // namespace

struct AsyncSensorEventsListener::Impl : public Poco::Runnable {
    // Events the delivery thread takes off the queue at once; a stop waits for at most these.
    static constexpr std::size_t kMaxBatch = 256;
    // A sleep shorter than this (a sustained stream outside polls) makes the delivery thread
    // watch the queue for up to kWatch before its next sleep. A console polling its devices
    // every millisecond or slower never watches: its thread sleeps from one poll to the next.
    static constexpr std::chrono::microseconds kShortSleep{100};
    static constexpr std::chrono::microseconds kWatch{50};
    // How far ahead of its position a producer asks for the lines of the slot it will write.
    static constexpr uint64_t kPrefetch = 8;

    // Slot of position n (n % capacity): it is the producer's that claimed n once tail has passed
    // n - capacity (the delivery thread has copied out the event before), and the event in it is
    // published once sequence == n + 1. One slot per pair of cache lines, so that a producer
    // filling the next slot does not take the line of the slot being read.
    struct alignas(64) Slot {
        std::atomic<uint64_t> sequence{0};
        SensorEvent event;
    };

    explicit Impl(int queueCapacity)
        : capacity(queueCapacity < 0 ? 0 : static_cast<std::size_t>(queueCapacity)),
          // A queue of capacity 0 drops every event; its one slot is never published.
          slotCount(std::max<std::size_t>(capacity, 1)),
          mask((slotCount & (slotCount - 1)) == 0 ? slotCount - 1 : 0),
          slots(new Slot[slotCount]) {}

    Slot& slot(uint64_t position) {
        return slots[mask != 0 ? position & mask : position % slotCount];
    }
    bool published(uint64_t position) {
        return slot(position).sequence.load(std::memory_order_acquire) == position + 1;
    }

    void run() override;
    void deliveryLoop();
    // Returns when an event is queued (true) or a stop is asked for (false).
    bool waitForEvents();
    void deliver(const SensorEvent& event);
    // Hands batch[from..) (positions first + from on) to the dispatcher in one call, which
    // advances tail as each delivery begins; returns the index to go on from.
    std::size_t deliverToDispatcher(uint64_t first, std::size_t from);
    // Queues a copy of event unless the queue holds capacity events: false (dropped) then. The
    // owner's push is this function alone, inlined into the producer's call: every store it
    // saves (a call, a register kept on the stack) leaves room for one more store of an event
    // on its way to a line the delivery thread has read, and those transfers overlap.
    __attribute__((always_inline)) bool push(const SensorEvent& event) {
        const uint64_t owner = claimOwner.load(std::memory_order_relaxed);
        // Only the owner ever finds its own token there, and only the owner writes ownerPushing.
        if (owner == kShared || owner != threadToken()) return pushShared(event);
        atTestStep(TestStep::ownerFoundItOwns);
        ownerPushing.store(true, std::memory_order_relaxed);
        // The thread taking the claim back stores claimOwner, passes the process-wide barrier and
        // then reads ownerPushing: either it sees this push under way and waits for its end, or
        // the load below sees the claim taken back.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (claimOwner.load(std::memory_order_relaxed) != owner) {
            ownerPushing.store(false, std::memory_order_release);
            return pushShared(event);
        }
        const uint64_t position = claimed.load(std::memory_order_relaxed);
        const bool room = position < freeBelow.load(std::memory_order_acquire) || roomAt(position);
        if (room) {
            atTestStep(TestStep::ownerClaiming);
            claimed.store(position + 1, std::memory_order_relaxed);
            fill(position, event);
        }
        ownerPushing.store(false, std::memory_order_release);
        // The caller's look at sleeping comes after the stores above (the delivery thread's
        // barrier orders its own side).
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return room;
    }
    // The push of a thread that does not own the claim: settles who does first.
    __attribute__((noinline)) bool pushShared(const SensorEvent& event);
    // Calls the test hook of the steps when one is set: on the owner's path a look at a word that
    // stays in its cache and a branch not taken.
    __attribute__((always_inline)) static void atTestStep(TestStep step) {
        if (__builtin_expect(stepHookForTests.load(std::memory_order_relaxed) != nullptr, 0)) {
            callStepHook(step);
        }
    }
    __attribute__((noinline, cold)) static void callStepHook(TestStep step);
    // Whether position may be claimed, from the delivery thread's tail: false when the queue holds
    // capacity events.
    __attribute__((noinline)) bool roomAt(uint64_t position);
    // Writes the event into the slot of a claimed position and publishes it.
    __attribute__((always_inline)) void fill(uint64_t position, const SensorEvent& event) {
        Slot& s = slot(position);
        // The next slots' lines were last read by the delivery thread: ask for them now, so that
        // their transfer overlaps with this push instead of holding up a later one.
        Slot& ahead = slot(position + kPrefetch);
        __builtin_prefetch(&ahead, 1);
        __builtin_prefetch(reinterpret_cast<const char*>(&ahead) + 64, 1);
        s.event = event;
        s.sequence.store(position + 1, std::memory_order_release);
    }
    // A thread that does not own the claim: takes it when nobody has yet, takes it back from its
    // owner when there is one, and returns once every producer claims with the compare-and-swap
    // or the caller owns the claim.
    void settleClaim(uint64_t token);
    // A push while a probe is set.
    __attribute__((noinline)) void pushWithProbe(const SensorEvent& e);
    // A queue size as the probe is given it: never negative, never above capacity (the queue
    // never holds more; two reads a while apart could add up to more).
    int probeSize(std::size_t queued) const { return static_cast<int>(std::min(queued, capacity)); }
    // After a push: wakes the delivery thread when it sleeps (or is about to) and no poll is open.
    void wakeIfAsleep();
    void wakeDelivery();
    void startDelivery();
    void stopDelivery();
    // Events queued: claimed and whose delivery has not begun (exact while no other thread claims,
    // as under queueMutex with a probe set; on the delivery thread, before the oldest one's pop).
    // tail is read first, in a statement of its own, with acquire: the delivery thread advanced it
    // past positions it had seen published, whose claims therefore happened before this read, so
    // the read of claimed after it finds at least that much and the size never wraps below 0.
    // Read the other way round, a push and the start of its delivery between the two reads would
    // make it wrap. claimedOrder is the order of the read of claimed: the end of a poll needs more
    // than acquire (see onPollEnd).
    std::size_t queuedEvents(std::memory_order claimedOrder = std::memory_order_acquire) const {
        const uint64_t taken = tail.load(std::memory_order_acquire);
        atTestStep(TestStep::sizeBetweenReads);
        const uint64_t queued = claimed.load(claimedOrder);
        return static_cast<std::size_t>(queued - taken);
    }

    const std::size_t capacity;
    const std::size_t slotCount;
    const uint64_t mask;  // slotCount - 1 when that is a power of two, else 0
    const std::unique_ptr<Slot[]> slots;
    // Read by the delivery thread without a lock: changed only while it is stopped.
    SensorEventsListener* target = nullptr;
    // target when it is a dispatcher, which then takes each batch in one call
    SensorEventsDispatcher* dispatcher = nullptr;

    // Positions handed out to producers so far (each push that is not dropped takes one).
    alignas(64) std::atomic<uint64_t> claimed{0};
    // Who claims positions: kNobody yet, then the token of the owning thread (which stores claimed
    // without a compare-and-swap), then kTakingBack while the first other producer waits for the
    // owner's push under way, then kShared for good (every producer uses the compare-and-swap).
    static constexpr uint64_t kNobody = 0;
    static constexpr uint64_t kTakingBack = 1;
    static constexpr uint64_t kShared = 2;
    std::atomic<uint64_t> claimOwner{processBarrierAvailable() ? kNobody : kShared};
    // Set by the owner for the length of each push (owner only); read by the thread taking the
    // claim back, after the process-wide barrier.
    std::atomic<bool> ownerPushing{false};
    // A tail + capacity that a producer has read: positions below it are free to claim, without a
    // look at the delivery thread's line. A producer that reaches it reads tail again (the queue
    // is full when that does not move it); stored with release, so that a producer that claims
    // below it also sees that the delivery thread is done with the slots below it.
    std::atomic<uint64_t> freeBelow{0};
    // Positions whose delivery has begun (written by the delivery thread only, one event at a
    // time, with release: it has copied each slot out before, so the slot is free for the
    // producer that claims its position next turn). The event at tail - 1 may still be in its
    // listener's hands; those from tail on are queued, also those of the batch copied out and not
    // yet handed over.
    alignas(64) std::atomic<uint64_t> tail{0};

    // Read by every push, written rarely: a line of its own.
    // Set by the delivery thread before it looks at the queue a last time and sleeps; a
    // producer that finds it set after its push (and no poll open) clears it and wakes the
    // thread. Both sides order their store before their load (the delivery thread with a
    // sequentially consistent store and, while a thread owns the claim, the process-wide barrier;
    // a producer with its compare-and-swap, the owner by that barrier), so either the thread sees
    // the claimed position or the producer sees the sleeper: no wake-up is lost, one sleep costs at
    // most one wake-up, and a busy pipeline makes no system call.
    alignas(64) std::atomic<bool> sleeping{false};
    // Polls begun and not ended. While one is open, a push does not wake the delivery thread:
    // the poll's end does, once.
    std::atomic<int> openPolls{0};
    // Whether probe is set: a push then goes through queueMutex, and the delivery thread takes
    // probeMutex to call it (it checks probe again under the mutex).
    std::atomic<bool> probeSet{false};

    ProbeListener* probe = nullptr;  // changed under both probeMutex and queueMutex
    // Serialises the producers while a probe is set, so that each push sees the queue size it
    // gives the probe. Recursive, so that a probe may call back into the listener on the
    // producer's thread. The delivery thread never takes it.
    alignas(64) std::recursive_mutex queueMutex;
    // Held while the delivery thread calls the probe, so that a probe withdrawn by
    // setProbeListener is not called any more once that returns.
    std::mutex probeMutex;

    alignas(64) std::mutex sleepMutex;
    std::condition_variable available;
    // How long the delivery thread last slept (delivery thread only). A short sleep means events
    // come faster than a sleep and a wake-up take: the thread then watches the queue for a while
    // before it sleeps again.
    std::chrono::steady_clock::duration lastSleep = std::chrono::steady_clock::duration::max();
    // Events copied out of the ring at once by the delivery thread (delivery thread only); they
    // stay queued until their delivery begins.
    std::vector<SensorEvent> batch;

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
    if (published(taken)) return true;
    if (lastSleep < kShortSleep) {
        const Clock::time_point until = Clock::now() + kWatch;
        for (unsigned n = 1;; ++n) {
            if (published(taken)) return !stopRequested.load();
            // An open poll wakes the thread at its end: no need to watch it.
            if (openPolls.load(std::memory_order_relaxed) != 0) break;
            if (stopRequested.load(std::memory_order_relaxed)) return false;
            std::this_thread::yield();
            if (n % 16 == 0 && Clock::now() >= until) break;
        }
    }
    const Clock::time_point asleep = Clock::now();
    for (;;) {
        sleeping.store(true);
        // An owner's push has no fence: the barrier makes its claim seen here, or this store seen
        // by its look at sleeping after the push.
        const uint64_t owner = claimOwner.load();
        if (owner != kNobody && owner != kShared) processBarrier();
        // A position claimed but not yet published is an event on its way: no sleep for it.
        if (stopRequested.load() || claimed.load() != taken) break;
        if (void (*hook)() = sleepHookForTests.load(std::memory_order_relaxed)) hook();
        // A producer that found the sleep announced cleared sleeping before it passes through
        // sleepMutex to signal (a stop set stopRequested before it does). Passed before this
        // lock, its store is seen below and the thread does not wait (the loop's look finds its
        // event); passed after it, the signal comes once the thread waits. The mutex is held for
        // these two looks only, so that the producer that wakes the thread never waits for the
        // barrier above or the hook.
        std::unique_lock<std::mutex> lock(sleepMutex);
        if (!sleeping.load(std::memory_order_relaxed) || stopRequested.load(std::memory_order_relaxed)) continue;
        available.wait(lock);
    }
    sleeping.store(false, std::memory_order_relaxed);
    lastSleep = Clock::now() - asleep;
    return !stopRequested.load();
}

void AsyncSensorEventsListener::Impl::wakeIfAsleep() {
    if (sleeping.load() && openPolls.load() == 0 && sleeping.exchange(false)) {
        wakeDelivery();
    }
}

void AsyncSensorEventsListener::Impl::wakeDelivery() {
    // Taking the mutex makes sure the thread is in its wait (or has not yet made its looks under
    // the mutex, and then does not wait) before it is signalled.
    { std::lock_guard<std::mutex> lock(sleepMutex); }
    available.notify_one();
}

// Copies up to kMaxBatch published events out of the queue in one go, then hands them over in
// order, each leaving the queue (tail) as its delivery begins.
void AsyncSensorEventsListener::Impl::deliveryLoop() {
    for (;;) {
        if (!waitForEvents()) {
            return;
        }
        batch.clear();
        // This thread's own store: the batch before has been handed over whole.
        const uint64_t first = tail.load(std::memory_order_relaxed);
        while (batch.size() < kMaxBatch && published(first + batch.size())) {
            batch.push_back(slot(first + batch.size()).event);
        }
        if (batch.empty()) {
            // A producer has claimed the next position and is still writing its slot.
            std::this_thread::yield();
            continue;
        }
        // A batch is delivered whole (a stop waits for it): an event copied out of the queue is
        // never lost by a restart of the thread.
        for (std::size_t i = 0; i < batch.size();) {
            const bool withProbe = probeSet.load(std::memory_order_acquire);
            if (!withProbe && dispatcher != nullptr) {
                // No probe line goes between the events: the dispatcher takes them all at once.
                i = deliverToDispatcher(first, i);
                continue;
            }
            if (withProbe) {
                // The probe writes its lines here, on the delivery thread: the size before this
                // event leaves the queue (at least 1: its own claim is seen, see queuedEvents).
                std::lock_guard<std::mutex> lock(probeMutex);
                if (probe != nullptr) probe->onEventPopped(probeSize(queuedEvents()));
            }
            // Release: the slot was copied out before (see tail).
            tail.store(first + i + 1, std::memory_order_release);
            deliver(batch[i]);
            ++i;
        }
    }
}

bool AsyncSensorEventsListener::Impl::roomAt(uint64_t position) {
    if (position < freeBelow.load(std::memory_order_acquire)) return true;
    // Acquire: the delivery thread has copied out the slots below tail before it stored it.
    const uint64_t limit = tail.load(std::memory_order_acquire) + capacity;
    freeBelow.store(limit, std::memory_order_release);
    // Otherwise capacity events are queued (those of the delivery thread's batch that it has not
    // yet handed over count too).
    return position < limit;
}

void AsyncSensorEventsListener::Impl::settleClaim(uint64_t token) {
    uint64_t owner = claimOwner.load();
    if (owner == kShared || owner == token) return;
    if (owner == kNobody) {
        // The first producer owns the claim (a full fence: the delivery thread that read
        // kNobody before its last look has its sleep seen by this thread's next look at sleeping).
        if (claimOwner.compare_exchange_strong(owner, token) || owner == token || owner == kShared) return;
    }
    if (owner != kTakingBack && claimOwner.compare_exchange_strong(owner, kTakingBack)) {
        processBarrier();
        while (ownerPushing.load(std::memory_order_acquire)) {
            atTestStep(TestStep::takerWaitsForOwner);
            std::this_thread::yield();
        }
        // The owner's last push happened before this: its claim is seen by whoever sees kShared.
        claimOwner.store(kShared);
        return;
    }
    while (claimOwner.load() == kTakingBack) std::this_thread::yield();
}

bool AsyncSensorEventsListener::Impl::pushShared(const SensorEvent& event) {
    if (claimOwner.load() != kShared) {
        const uint64_t token = threadToken();
        settleClaim(token);
        if (claimOwner.load() == token) return push(event);
    }
    uint64_t position = claimed.load(std::memory_order_relaxed);
    for (;;) {
        if (!roomAt(position)) return false;
        // Sequentially consistent: the delivery thread's last look before it sleeps reads
        // claimed, and wakeIfAsleep's read of sleeping must come after this.
        if (claimed.compare_exchange_weak(position, position + 1)) break;
    }
    fill(position, event);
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

std::size_t AsyncSensorEventsListener::Impl::deliverToDispatcher(uint64_t first, std::size_t from) {
    try {
        dispatcher->onSensorEvents(&batch[from], batch.size() - from, tail);
        return batch.size();
    } catch (const std::exception& error) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Sensor event listener error: %s", error.what());
    } catch (...) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Sensor event listener error: unknown exception");
    }
    // tail is past the event whose delivery failed: it is not handed over again; the next ones are.
    // A failure before the first one's delivery began (the dispatcher's own lock) skips that one.
    const std::size_t begun = static_cast<std::size_t>(tail.load(std::memory_order_relaxed) - first);
    if (begun > from) return begun;
    tail.store(first + from + 1, std::memory_order_release);
    return from + 1;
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

std::atomic<void (*)()> AsyncSensorEventsListener::sleepHookForTests{nullptr};
std::atomic<void (*)(AsyncSensorEventsListener::TestStep)> AsyncSensorEventsListener::stepHookForTests{
    nullptr};

void AsyncSensorEventsListener::Impl::callStepHook(TestStep step) {
    if (void (*hook)(TestStep) = stepHookForTests.load(std::memory_order_relaxed)) hook(step);
}

AsyncSensorEventsListener::AsyncSensorEventsListener(int capacity) : impl_(new Impl(capacity)) {}

AsyncSensorEventsListener::~AsyncSensorEventsListener() {
    impl_->stopDelivery();
}

// With a probe set, the producers take turns under queueMutex, so that the size the probe is given
// is the queue's at the read of tail (no other producer claims meanwhile), and the drop follows
// it: capacity drops the event, a smaller size leaves the decision to push(). (push() alone would
// read tail again, and a delivery begun between the two reads would let in an event the probe
// was told the full size for.) push() refuses after a smaller size only when a producer that found
// no probe just before it was set has filled the queue meanwhile, without the lock.
void AsyncSensorEventsListener::Impl::pushWithProbe(const SensorEvent& e) {
    std::unique_lock<std::recursive_mutex> lock(queueMutex);
    const int size = probe != nullptr ? probeSize(queuedEvents()) : 0;
    if (probe != nullptr) probe->onEventPushed(size);
    const bool pushed = static_cast<std::size_t>(size) < capacity && push(e);
    lock.unlock();
    if (pushed) wakeIfAsleep();
}

// Without a probe a push takes no lock.
void AsyncSensorEventsListener::onSensorEvent(const SensorEvent& e) {
    Impl& q = *impl_;
    if (q.probeSet.load(std::memory_order_acquire)) {
        q.pushWithProbe(e);
        return;
    }
    // The look at sleeping is inlined too; the wake-up is not.
    if (q.push(e) && q.sleeping.load()) q.wakeIfAsleep();
}

void AsyncSensorEventsListener::onPollBegin() {
    impl_->openPolls.fetch_add(1);
}

// Only the outermost end wakes the delivery thread, when it sleeps and events are queued.
void AsyncSensorEventsListener::onPollEnd() {
    Impl& q = *impl_;
    int open = q.openPolls.load();
    while (open > 0 && !q.openPolls.compare_exchange_weak(open, open - 1)) {
    }
    if (open > 1) return;
    // The owner of the claim may have pushed outside a poll, found this one open and left the
    // wake-up to it: the barrier makes its claim seen here, or this poll's end seen by its look at
    // the open polls. The queued events are read before the sleeper, so that a sleep that missed
    // them is seen.
    const uint64_t owner = q.claimOwner.load();
    if (owner == Impl::kTakingBack || (owner > Impl::kShared && owner != threadToken())) processBarrier();
    // Any other producer outside a poll claims with its compare-and-swap and then reads openPolls,
    // both sequentially consistent, where this thread has lowered openPolls and then reads claimed:
    // a store then a load on two variables on either side. Only when this read is sequentially
    // consistent too must one of the two loads see the other side's store (an acquire read may
    // see the claim missing while the producer sees the poll still open, and neither would wake
    // the thread). On x86 the read costs what an acquire read does; it is on this path alone, once
    // a poll, never on a push's.
    if (q.queuedEvents(std::memory_order_seq_cst) > 0 && q.sleeping.load() && q.sleeping.exchange(false)) {
        q.wakeDelivery();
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
