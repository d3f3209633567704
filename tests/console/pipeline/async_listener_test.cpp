// AsyncSensorEventsListener: the bounded queue, its probe, order, re-targeting and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "console/async_sensor_events_listener.h"
#include "console/sensor_events_dispatcher.h"
#include "pipeline_support.h"
#include "platform/process_barrier.h"
#include "support/wait_until.h"

using namespace pipelinetest;

namespace {

constexpr int kCapacity = 4096;

// Records the queue sizes the probe is given.
class RecordingProbe : public AsyncSensorEventsListener::ProbeListener {
public:
    void onEventPushed(int queueSize) override {
        std::lock_guard<std::mutex> lock(m_);
        pushed.push_back(queueSize);
    }
    void onEventPopped(int queueSize) override {
        std::lock_guard<std::mutex> lock(m_);
        popped.push_back(queueSize);
    }
    std::vector<int> pushedSizes() {
        std::lock_guard<std::mutex> lock(m_);
        return pushed;
    }
    std::vector<int> poppedSizes() {
        std::lock_guard<std::mutex> lock(m_);
        return popped;
    }

private:
    std::mutex m_;
    std::vector<int> pushed;
    std::vector<int> popped;
};

std::vector<uint64_t> range(uint64_t from, uint64_t to) {
    std::vector<uint64_t> v(to - from);
    std::iota(v.begin(), v.end(), from);
    return v;
}

void push(AsyncSensorEventsListener& async, uint64_t from, uint64_t to) {
    for (uint64_t n = from; n < to; ++n) {
        async.onSensorEvent(numberedEvent(n));
    }
}

// Starts delivery to a target held at its closed gate and waits until event 0 is in the target's
// hands; the events pushed next stay queued until the gate opens.
::testing::AssertionResult startHeld(AsyncSensorEventsListener& async, RecordingListener& target,
                                     Gate& gate) {
    gate.close();
    target.gate = &gate;
    async.setListener(&target);
    async.start();
    push(async, 0, 1);
    if (!gate.waitArrivals(1)) {
        return ::testing::AssertionFailure() << "event 0 never reached the target";
    }
    return ::testing::AssertionSuccess();
}

// Opens the gate a little later, so that the call the test makes next runs while the consumer is
// still held.
std::thread openLater(Gate& gate) {
    return std::thread([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.open();
    });
}

TEST(AsyncSensorEventsListenerTest, WithoutTargetStartDoesNothingAndTheQueueIsBounded) {
    RecordingProbe probe;
    RecordingListener target;
    {
        AsyncSensorEventsListener async(kCapacity);
        async.setProbeListener(&probe);
        async.start();  // no target: nothing runs
        push(async, 0, kCapacity + 4);

        const std::vector<int> sizes = probe.pushedSizes();
        ASSERT_EQ(sizes.size(), static_cast<std::size_t>(kCapacity + 4)) << "the probe sees every push";
        for (int i = 0; i < kCapacity; ++i) {
            ASSERT_EQ(sizes[i], i);
        }
        for (int i = kCapacity; i < kCapacity + 4; ++i) {
            EXPECT_EQ(sizes[i], kCapacity) << "dropped push " << i;
        }

        async.setListener(&target);  // not running: only stored
        EXPECT_EQ(target.count(), 0u);
        async.start();
        ASSERT_TRUE(target.waitCount(kCapacity));
        async.setListener(nullptr);  // stops delivery before the checks
    }
    EXPECT_EQ(target.numbers(), range(0, kCapacity)) << "the first 4096 in order; later ones dropped";
    EXPECT_EQ(target.corrupted(), 0);
    const std::vector<int> popped = probe.poppedSizes();
    ASSERT_EQ(popped.size(), static_cast<std::size_t>(kCapacity));
    EXPECT_EQ(popped.front(), kCapacity);
    EXPECT_EQ(popped.back(), 1);
}

// Consumer held inside the target on the first event of a batch (the events pushed before the
// delivery thread started, taken off the ring at once, one of them or more): the queue holds
// capacity events besides the one in the target's hands, the rest of the batch among them, and
// drops the next ones. The probe's sizes count alike before a push (capacity for each dropped one)
// and before a pop, and what was queued arrives in order once the consumer is let go.
TEST(AsyncSensorEventsListenerTest, HeldConsumerQueuesUpToCapacityThenDrops) {
    struct Case {
        int capacity;
        uint64_t before;  // events pushed before the delivery thread starts
    };
    for (const Case c : {Case{kCapacity, 1}, Case{kCapacity, 300}, Case{7, 5}}) {
        SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << ", " << c.before
                                          << " event(s) before the start");
        const uint64_t cap = static_cast<uint64_t>(c.capacity);
        const uint64_t total = 1 + cap + 10;
        RecordingProbe probe;
        RecordingListener target;
        Gate gate(false);
        target.gate = &gate;
        AsyncSensorEventsListener async(c.capacity);
        async.setProbeListener(&probe);
        async.setListener(&target);
        push(async, 0, c.before);
        async.start();
        ASSERT_TRUE(gate.waitArrivals(1));  // event 0 in the target's hands
        push(async, c.before, total);

        // Before event n is pushed, events 0 to n - 1 have been, and event 0 is being delivered
        // once the thread has started.
        std::vector<int> pushedSizes;
        for (uint64_t n = 0; n < total; ++n) {
            pushedSizes.push_back(static_cast<int>(n < c.before ? n : std::min(n - 1, cap)));
        }
        EXPECT_EQ(probe.pushedSizes(), pushedSizes);

        gate.open();
        ASSERT_TRUE(target.waitCount(1 + cap));
        async.setListener(nullptr);
        EXPECT_EQ(target.numbers(), range(0, 1 + cap));
        // Event 0 left a queue of the events pushed before the start; event k, once the consumer
        // was let go, left events k to capacity.
        std::vector<int> poppedSizes{static_cast<int>(c.before)};
        for (uint64_t k = 1; k <= cap; ++k) poppedSizes.push_back(static_cast<int>(cap + 1 - k));
        EXPECT_EQ(probe.poppedSizes(), poppedSizes);
    }
}

// The queue keeps arrival order whatever its capacity, also when it has to grow while its oldest
// event does not sit at its start and when it fills again after having been drained.
TEST(AsyncSensorEventsListenerTest, QueueKeepsOrderWhileGrowingAndWrappingAround) {
    for (const int capacity : {1, 5, 100}) {
        SCOPED_TRACE(capacity);
        const uint64_t cap = static_cast<uint64_t>(capacity);
        RecordingListener target;
        Gate gate;
        AsyncSensorEventsListener async(capacity);
        ASSERT_TRUE(startHeld(async, target, gate));
        push(async, 1, 1 + cap + 3);  // 3 dropped
        gate.open();
        ASSERT_TRUE(target.waitCount(1 + cap));

        async.setListener(nullptr);  // stopped: the next round waits in the queue
        push(async, 100, 100 + cap + 2);  // 2 dropped
        async.setListener(&target);
        async.start();
        ASSERT_TRUE(target.waitCount(1 + 2 * cap));
        async.setListener(nullptr);

        std::vector<uint64_t> expected = range(0, 1 + cap);
        const std::vector<uint64_t> second = range(100, 100 + cap);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(target.numbers(), expected);
    }
}

// Re-targeting with a full queue and a held consumer must neither throw nor lose or repeat an
// event: what the first target did not get, the second gets, in order.
TEST(AsyncSensorEventsListenerTest, SetListenerWithFullQueueNeitherThrowsNorLosesEvents) {
    RecordingListener first;
    RecordingListener second;
    Gate gate;
    AsyncSensorEventsListener async(kCapacity);
    ASSERT_TRUE(startHeld(async, first, gate));
    push(async, 1, 1 + kCapacity + 5);  // full, 5 dropped

    std::thread opener = openLater(gate);  // setListener signals the stop first
    EXPECT_NO_THROW(async.setListener(&second));
    opener.join();
    const std::size_t total = 1 + kCapacity;
    ASSERT_TRUE(second.waitCount(total - first.count()));
    async.setListener(nullptr);

    std::vector<uint64_t> all = first.numbers();
    const std::vector<uint64_t> rest = second.numbers();
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, range(0, total));
}

TEST(AsyncSensorEventsListenerTest, DestroyingWithFullQueueAndHeldConsumerDoesNotThrow) {
    RecordingListener target;
    Gate gate;
    auto async = std::make_unique<AsyncSensorEventsListener>(kCapacity);
    ASSERT_TRUE(startHeld(*async, target, gate));
    push(*async, 1, 1 + kCapacity + 5);

    std::thread opener = openLater(gate);
    async.reset();  // an exception here would end the test program
    opener.join();
    EXPECT_GE(target.count(), 1u);
    EXPECT_LE(target.count(), static_cast<std::size_t>(1 + kCapacity));
}

TEST(AsyncSensorEventsListenerTest, DestroyingWithQueuedEventsDoesNotDeliverThem) {
    RecordingListener target;
    {
        AsyncSensorEventsListener async(16);
        async.setListener(&target);
        push(async, 0, 10);
    }
    {
        AsyncSensorEventsListener async(16);
        async.setListener(&target);
        async.start();
        async.setListener(nullptr);  // stopped
        async.setListener(&target);  // stored only: it was not running
        push(async, 0, 10);
    }
    EXPECT_EQ(target.count(), 0u);
}

TEST(AsyncSensorEventsListenerTest, SetListenerWhileRunningSwitchesTargetWithoutLoss) {
    RecordingListener first;
    RecordingListener second;
    AsyncSensorEventsListener async(kCapacity);
    async.setListener(&first);
    async.start();
    push(async, 0, 100);
    ASSERT_TRUE(first.waitCount(100));

    async.setListener(&second);  // restarts with the new target
    push(async, 100, 200);
    ASSERT_TRUE(second.waitCount(100));

    async.setListener(nullptr);  // stops; events wait in the queue
    push(async, 200, 300);
    async.setListener(&first);   // not running: stored only
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(first.count(), 100u) << "nothing delivered before start";
    async.start();
    ASSERT_TRUE(first.waitCount(200));
    async.setListener(nullptr);

    std::vector<uint64_t> expectedFirst = range(0, 100);
    const std::vector<uint64_t> later = range(200, 300);
    expectedFirst.insert(expectedFirst.end(), later.begin(), later.end());
    EXPECT_EQ(first.numbers(), expectedFirst);
    EXPECT_EQ(second.numbers(), range(100, 200));
}

TEST(AsyncSensorEventsListenerTest, StartTwiceRunsOneDeliveryThread) {
    std::mutex m;
    std::vector<std::thread::id> threads;
    RecordingListener target;
    target.action = [&](const SensorEvent&) {
        std::lock_guard<std::mutex> lock(m);
        if (std::find(threads.begin(), threads.end(), std::this_thread::get_id()) == threads.end()) {
            threads.push_back(std::this_thread::get_id());
        }
    };
    AsyncSensorEventsListener async(kCapacity);
    async.setListener(&target);
    async.start();
    async.start();
    push(async, 0, 500);
    ASSERT_TRUE(target.waitCount(500));
    async.setListener(nullptr);
    EXPECT_EQ(target.numbers(), range(0, 500));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(threads.size(), 1u);
}

// A listener that fails does not end delivery: the failure is logged at level 1.
// Directly, and through a dispatcher (which takes a batch in one call): the failing event's
// delivery ends, the next events are delivered.
TEST(AsyncSensorEventsListenerTest, ThrowingTargetIsLoggedAndDeliveryGoesOn) {
    for (const bool viaDispatcher : {false, true}) {
        SCOPED_TRACE(viaDispatcher ? "through a dispatcher" : "direct");
        MessageRecorder messages;
        RecordingListener target;
        RecordingListener behind;  // after target in the dispatcher
        target.action = [](const SensorEvent& e) {
            if (e.timestamp == 2) {
                throw std::runtime_error("display failed");
            }
            if (e.timestamp == 4) {
                throw 42;
            }
        };
        SensorEventsDispatcher dispatcher;
        dispatcher.addListener(&target);
        dispatcher.addListener(&behind);
        AsyncSensorEventsListener async(kCapacity);
        async.setListener(viaDispatcher ? static_cast<SensorEventsListener*>(&dispatcher) : &target);
        async.start();
        push(async, 0, 8);
        ASSERT_TRUE(target.waitCount(8));
        if (viaDispatcher) {
            ASSERT_TRUE(behind.waitCount(6));
        }
        async.setListener(nullptr);
        EXPECT_EQ(target.numbers(), range(0, 8));
        if (viaDispatcher) {
            EXPECT_EQ(behind.numbers(), (std::vector<uint64_t>{0, 1, 3, 5, 6, 7}));
        }
        EXPECT_EQ(messages.snapshot(),
                  (std::vector<std::string>{"1:Sensor event listener error: display failed",
                                            "1:Sensor event listener error: unknown exception"}));
    }
}

// Producer thread -> asynchronous listener -> dispatcher -> two listeners. Drops may happen when
// the producer outruns the consumer, but what arrives keeps the production order, every listener
// sees the same events, and arrivals plus drops account for every push.
TEST(AsyncSensorEventsListenerTest, OrderIsKeptEndToEnd) {
    constexpr uint64_t kEvents = 20000;
    class DropCounter : public AsyncSensorEventsListener::ProbeListener {
    public:
        void onEventPushed(int queueSize) override { dropped += (queueSize >= kCapacity); }
        void onEventPopped(int) override {}
        uint64_t dropped = 0;  // producer thread only
    } drops;
    RecordingListener a;
    RecordingListener b;
    SensorEventsDispatcher dispatcher;
    dispatcher.addListener(&a);
    dispatcher.addListener(&b);
    AsyncSensorEventsListener async(kCapacity);
    async.setListener(&dispatcher);
    async.setProbeListener(&drops);
    async.start();

    std::thread producer([&] { push(async, 0, kEvents); });
    producer.join();
    ASSERT_TRUE(b.waitCount(kEvents - drops.dropped));
    async.setListener(nullptr);

    const std::vector<uint64_t> got = a.numbers();
    EXPECT_EQ(got.size(), kEvents - drops.dropped);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()) &&
                std::adjacent_find(got.begin(), got.end()) == got.end())
        << "events arrive in production order, each once";
    EXPECT_EQ(b.numbers(), got);
    EXPECT_EQ(a.corrupted() + b.corrupted(), 0);
}

TEST(AsyncSensorEventsListenerTest, ProbeRemovedWithNull) {
    RecordingProbe probe;
    AsyncSensorEventsListener async(4);
    async.setProbeListener(&probe);
    push(async, 0, 2);
    async.setProbeListener(nullptr);
    push(async, 2, 6);
    EXPECT_EQ(probe.pushedSizes(), (std::vector<int>{0, 1}));
}

// A probe withdrawn while events flow through a dispatcher is never called once
// setProbeListener(nullptr) has returned, and the events go on in order.
TEST(AsyncSensorEventsListenerTest, ProbeWithdrawnWhileEventsFlowIsNotCalledAfterwards) {
    class CheckedProbe : public AsyncSensorEventsListener::ProbeListener {
    public:
        void onEventPushed(int) override { check(); }
        void onEventPopped(int) override {
            check();
            popped.fetch_add(1);
        }
        void check() {
            if (withdrawn.load()) lateCalls.fetch_add(1);
        }
        std::atomic<bool> withdrawn{false};
        std::atomic<int> lateCalls{0};
        std::atomic<int> popped{0};
    };
    constexpr uint64_t kEvents = 20000;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        CheckedProbe probe;
        RecordingListener a;
        SensorEventsDispatcher dispatcher;
        dispatcher.addListener(&a);
        AsyncSensorEventsListener async(kCapacity);
        async.setListener(&dispatcher);
        async.setProbeListener(&probe);
        async.start();
        std::thread producer([&] {
            for (uint64_t n = 0; n < kEvents; ++n) {
                async.onSensorEvent(numberedEvent(n));
            }
        });
        // Withdraw once the delivery thread has been seen calling the probe.
        EXPECT_TRUE(qeltest::waitUntil([&] { return probe.popped.load() > round * 50; },
                                       std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit)));
        async.setProbeListener(nullptr);
        probe.withdrawn.store(true);
        producer.join();
        ASSERT_GT(probe.popped.load(), 0);
        // Delivery goes on without the probe.
        const std::size_t before = a.count();
        async.onSensorEvent(numberedEvent(kEvents));
        EXPECT_TRUE(a.waitCount(before + 1));
        async.setListener(nullptr);
        EXPECT_EQ(probe.lateCalls.load(), 0);
        const std::vector<uint64_t> got = a.numbers();
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()) &&
                    std::adjacent_find(got.begin(), got.end()) == got.end());
        EXPECT_EQ(a.corrupted(), 0);
    }
}

// Busy-waits for us microseconds (a sleep of the test thread would be far longer than asked).
void pause(std::chrono::microseconds us) {
    const auto until = std::chrono::steady_clock::now() + us;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Producers pushing at once, each keeping fewer events on their way than its share of the queue
// (so nothing may be dropped), while another thread sets and removes a probe again and again: a
// producer that found no probe just before it was set pushes without the queue mutex beside one
// that holds it, and the delivery thread may start delivering that event between any two steps of
// the other. Every size the probe is given lies between 0 and capacity, every push is delivered
// or counted as a drop (a size of capacity), and none is dropped.
TEST(AsyncSensorEventsListenerTest, ProbeSetAndRemovedWhileProducersPushLosesNothing) {
    class CheckingProbe : public AsyncSensorEventsListener::ProbeListener {
    public:
        explicit CheckingProbe(int capacity) : capacity_(capacity) {}
        void onEventPushed(int queueSize) override {
            outOfRange += (queueSize < 0 || queueSize > capacity_);
            dropped += (queueSize == capacity_);
        }
        void onEventPopped(int queueSize) override { outOfRange += (queueSize < 1 || queueSize > capacity_); }
        std::atomic<uint64_t> outOfRange{0};
        std::atomic<uint64_t> dropped{0};

    private:
        const int capacity_;
    };
    constexpr uint64_t kProducers = 4;
    constexpr uint64_t kPerProducer = 5000;
    constexpr int kSmall = 8;  // a delivery thread that keeps close behind the producers
    constexpr uint64_t kInFlight = kSmall / kProducers;
    CheckingProbe probe(kSmall);
    std::atomic<uint64_t> delivered[kProducers + 1] = {};
    RecordingListener target;
    target.action = [&](const SensorEvent& e) { delivered[e.timestamp / kPerProducer].fetch_add(1); };
    AsyncSensorEventsListener async(kSmall);
    async.setListener(&target);
    async.start();
    std::atomic<uint64_t> producing{kProducers};
    std::atomic<bool> toggling{false};
    std::atomic<bool> stalled{false};
    std::vector<std::thread> producers;
    for (uint64_t id = 0; id < kProducers; ++id) {
        producers.emplace_back([&, id] {
            while (!toggling.load()) std::this_thread::yield();
            for (uint64_t i = 0; i < kPerProducer && !stalled; ++i) {
                // Stalled: nothing of this producer's delivered for kWaitLimit.
                const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
                while (i - delivered[id].load() >= kInFlight && !stalled) {
                    if (std::chrono::steady_clock::now() > limit) stalled = true;
                    std::this_thread::yield();
                }
                async.onSensorEvent(numberedEvent(id * kPerProducer + i));
            }
            producing.fetch_sub(1);
        });
    }
    // Set for a while (the producers take turns under the queue mutex), removed for a moment (they
    // push without it, and some are still doing so when it is set again).
    do {
        async.setProbeListener(&probe);
        toggling = true;
        for (int i = 0; i < 4; ++i) std::this_thread::yield();
        async.setProbeListener(nullptr);
        std::this_thread::yield();
    } while (producing.load() != 0);
    for (std::thread& t : producers) t.join();
    ASSERT_FALSE(stalled) << "events were lost or stayed queued beyond the flow control";
    // The producers' last events may still fill the queue (each keeps up to kInFlight on their
    // way, kSmall in all), and a full queue drops the closing event, as it must: it goes in once
    // fewer than kSmall of them are neither delivered nor counted as dropped.
    const uint64_t last = kProducers * kPerProducer;
    const auto onTheirWay = [&] {
        uint64_t done = probe.dropped.load();
        for (uint64_t id = 0; id < kProducers; ++id) done += delivered[id].load();
        return last - done;
    };
    ASSERT_TRUE(qeltest::waitUntil([&] { return onTheirWay() < static_cast<uint64_t>(kSmall); },
                                   std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit)))
        << onTheirWay() << " of the producers' events neither delivered nor counted as dropped";
    // Delivered in order: once this one has arrived, every event that got in has.
    async.onSensorEvent(numberedEvent(last));
    ASSERT_TRUE(qeltest::waitUntil([&] { return delivered[kProducers].load() == 1; },
                                   std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit)));
    async.setListener(nullptr);

    EXPECT_EQ(probe.outOfRange.load(), 0u) << "sizes below 0 or above capacity";
    EXPECT_EQ(target.count() - 1 + probe.dropped.load(), last) << "delivered + counted drops == pushed";
    EXPECT_EQ(probe.dropped.load(), 0u) << "the queue, never full, was said to be";
    EXPECT_EQ(target.corrupted(), 0);
}

// One event at a time, each pushed only once the one before has been delivered, at pauses that
// keep the delivery thread watching the queue, let its watch run out, or put it to sleep, alone
// or inside a poll: every event arrives, none waits for a later one to wake the thread.
TEST(AsyncSensorEventsListenerTest, EachEventWakesTheDeliveryThreadWhateverTheRhythm) {
    const std::chrono::microseconds pauses[] = {std::chrono::microseconds(0), std::chrono::microseconds(20),
                                                std::chrono::microseconds(80), std::chrono::microseconds(150),
                                                std::chrono::microseconds(400)};
    RecordingListener target;
    AsyncSensorEventsListener async(kCapacity);
    async.setListener(&target);
    async.start();
    constexpr uint64_t kEvents = 3000;
    for (uint64_t n = 0; n < kEvents; ++n) {
        const bool inPoll = n % 3 == 2;
        if (inPoll) async.onPollBegin();
        async.onSensorEvent(numberedEvent(n));
        if (inPoll) async.onPollEnd();
        ASSERT_TRUE(target.waitCount(n + 1)) << "event " << n << (inPoll ? " (in a poll)" : "")
                                             << " was never delivered";
        pause(pauses[(n / 3) % 5]);
    }
    async.setListener(nullptr);
    EXPECT_EQ(target.numbers(), range(0, kEvents));
}

// Producers that push at once without a probe (no lock between them) into a queue whose consumer
// is held: exactly capacity events get in, and since the queue stays full from the first refusal
// on, what each producer got in is a prefix of what it pushed, with no hole and no event twice.
TEST(AsyncSensorEventsListenerTest, ProducersWithoutProbeFillTheQueueToItsBoundExactly) {
    constexpr uint64_t kProducers = 4;
    constexpr uint64_t kPerProducer = 3000;
    for (const int capacity : {1, 7, kCapacity}) {
        SCOPED_TRACE(capacity);
        const uint64_t cap = static_cast<uint64_t>(capacity);
        RecordingListener target;
        Gate gate;
        AsyncSensorEventsListener async(capacity);
        ASSERT_TRUE(startHeld(async, target, gate));
        std::vector<std::thread> producers;
        for (uint64_t id = 0; id < kProducers; ++id) {
            producers.emplace_back([&, id] {
                const uint64_t base = 1 + id * kPerProducer;
                push(async, base, base + kPerProducer);
            });
        }
        for (std::thread& t : producers) t.join();
        gate.open();
        ASSERT_TRUE(target.waitCount(1 + cap));
        // A queue that took more than its bound delivers the surplus before this one.
        constexpr uint64_t kLast = 1 + kProducers * kPerProducer;
        push(async, kLast, kLast + 1);
        ASSERT_TRUE(target.waitCount(2 + cap));
        async.setListener(nullptr);

        const std::vector<uint64_t> got = target.numbers();
        ASSERT_EQ(got.size(), 2 + cap);
        EXPECT_EQ(got.front(), 0u);
        EXPECT_EQ(got.back(), kLast);
        uint64_t total = 0;
        for (uint64_t id = 0; id < kProducers; ++id) {
            SCOPED_TRACE(id);
            const uint64_t base = 1 + id * kPerProducer;
            std::vector<uint64_t> mine;
            std::copy_if(got.begin() + 1, got.end() - 1, std::back_inserter(mine),
                         [&](uint64_t n) { return n >= base && n < base + kPerProducer; });
            EXPECT_EQ(mine, range(base, base + mine.size()));
            total += mine.size();
        }
        EXPECT_EQ(total, cap);
        EXPECT_EQ(target.corrupted(), 0);
    }
}

// Producers without a probe, each keeping fewer events on their way than its share of the queue
// (so nothing may be dropped), through a dispatcher as the console wires it: every event arrives
// once, intact, each producer's in its order, across many turns of the ring.
TEST(AsyncSensorEventsListenerTest, ProducersWithoutProbeThatKeepWithinTheBoundLoseNothing) {
    constexpr uint64_t kProducers = 4;
    constexpr uint64_t kPerProducer = 20000;
    constexpr uint64_t kInFlight = kCapacity / kProducers;
    std::atomic<uint64_t> delivered[kProducers] = {};
    RecordingListener target;
    target.action = [&](const SensorEvent& e) { delivered[e.timestamp / kPerProducer].fetch_add(1); };
    SensorEventsDispatcher dispatcher;
    dispatcher.addListener(&target);
    AsyncSensorEventsListener async(kCapacity);
    async.setListener(&dispatcher);
    async.start();
    std::atomic<bool> stalled{false};
    std::vector<std::thread> producers;
    for (uint64_t id = 0; id < kProducers; ++id) {
        producers.emplace_back([&, id] {
            const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
            for (uint64_t i = 0; i < kPerProducer && !stalled; ++i) {
                while (i - delivered[id].load() >= kInFlight) {
                    if (std::chrono::steady_clock::now() > limit) {
                        stalled = true;
                        return;
                    }
                    std::this_thread::yield();
                }
                async.onSensorEvent(numberedEvent(id * kPerProducer + i));
            }
        });
    }
    for (std::thread& t : producers) t.join();
    ASSERT_FALSE(stalled) << "events were lost or stayed queued";
    ASSERT_TRUE(target.waitCount(kProducers * kPerProducer));
    async.setListener(nullptr);

    const std::vector<uint64_t> got = target.numbers();
    EXPECT_EQ(got.size(), kProducers * kPerProducer);
    for (uint64_t id = 0; id < kProducers; ++id) {
        SCOPED_TRACE(id);
        std::vector<uint64_t> mine;
        std::copy_if(got.begin(), got.end(), std::back_inserter(mine),
                     [&](uint64_t n) { return n / kPerProducer == id; });
        EXPECT_EQ(mine, range(id * kPerProducer, (id + 1) * kPerProducer));
    }
    EXPECT_EQ(target.corrupted(), 0);
}

// The first thread that pushes into a queue owns its claim and pushes without a compare-and-swap;
// a second producer that comes while the owner pushes back to back takes the claim back. Wherever
// in the owner's stream it comes, with the consumer keeping up every event arrives once, intact,
// each producer's in its order; with the consumer held, exactly capacity events get in, each
// producer's a prefix of what it pushed. A push of the owner running on after the claim was taken
// back would claim a position twice (an event lost or delivered twice, a slot written by two) or
// take more than capacity.
TEST(AsyncSensorEventsListenerTest, ASecondProducerTakesTheClaimBackWhileTheOwnerPushes) {
    constexpr uint64_t kPerProducer = 6000;
    constexpr uint64_t kInFlight = kCapacity / 2;
    for (const bool held : {false, true}) {
        for (const uint64_t joinAfter : {2, 300, 3000}) {
            for (int turn = 0; turn < 8; ++turn) {
                SCOPED_TRACE(::testing::Message() << (held ? "consumer held" : "consumer keeping up")
                                                  << ", second producer after " << joinAfter
                                                  << " events, turn " << turn);
                std::atomic<uint64_t> delivered[2] = {};
                std::atomic<uint64_t> ownerPushed{0};
                std::atomic<bool> stalled{false};
                RecordingListener target;
                target.action = [&](const SensorEvent& e) { delivered[e.timestamp / kPerProducer].fetch_add(1); };
                Gate gate;
                if (held) {
                    gate.close();
                    target.gate = &gate;
                }
                AsyncSensorEventsListener async(kCapacity);
                async.setListener(&target);
                async.start();
                const auto produce = [&](uint64_t id) {
                    const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
                    for (uint64_t i = 0; i < kPerProducer && !stalled; ++i) {
                        while (!held && i - delivered[id].load() >= kInFlight) {
                            if (std::chrono::steady_clock::now() > limit) {
                                stalled = true;
                                return;
                            }
                            std::this_thread::yield();
                        }
                        async.onSensorEvent(numberedEvent(id * kPerProducer + i));
                        // With the consumer held, the first event is in its hands before the rest
                        // fill the queue.
                        if (held && id == 0 && i == 0 && !gate.waitArrivals(1)) stalled = true;
                        if (id == 0) ownerPushed.store(i + 1);
                    }
                };
                std::thread owner(produce, 0);
                std::thread second([&] {
                    while (ownerPushed.load() < joinAfter && !stalled) std::this_thread::yield();
                    produce(1);
                });
                owner.join();
                second.join();
                ASSERT_FALSE(stalled) << "events were lost or stayed queued";
                const uint64_t expected = held ? 1 + kCapacity : 2 * kPerProducer;
                if (held) gate.open();
                ASSERT_TRUE(target.waitCount(expected));
                async.setListener(nullptr);

                const std::vector<uint64_t> got = target.numbers();
                EXPECT_EQ(got.size(), expected);
                for (uint64_t id = 0; id < 2; ++id) {
                    SCOPED_TRACE(id);
                    std::vector<uint64_t> mine;
                    std::copy_if(got.begin(), got.end(), std::back_inserter(mine),
                                 [&](uint64_t n) { return n / kPerProducer == id; });
                    const uint64_t base = id * kPerProducer;
                    if (held) {
                        EXPECT_EQ(mine, range(base, base + mine.size()));
                    } else {
                        EXPECT_EQ(mine, range(base, base + kPerProducer));
                    }
                }
                EXPECT_EQ(target.corrupted(), 0);
            }
        }
    }
}

// ---- Threads held at the queue's steps (its step hook) -------------------------------------

namespace steps {
using Step = AsyncSensorEventsListener::TestStep;
unsigned bit(Step step) { return 1u << static_cast<unsigned>(step); }
std::atomic<unsigned> armed{0};     // steps at which the next thread to come is held (once each)
std::atomic<unsigned> held{0};      // steps at which a thread is held now
std::atomic<unsigned> released{0};  // steps whose held thread may go on
std::atomic<int> takerWaits{0};     // looks of a thread taking the claim back at a push under way
void atStep(Step step) {
    if (step == Step::takerWaitsForOwner) {
        takerWaits.fetch_add(1);
        return;
    }
    if ((armed.fetch_and(~bit(step)) & bit(step)) == 0) return;
    held.fetch_or(bit(step));
    qeltest::waitUntil([step] { return (released.load() & bit(step)) != 0; },
                       std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit));
    released.fetch_and(~bit(step));
    held.fetch_and(~bit(step));
}
}  // namespace steps

// A thread of its own that pushes the events it is given, one call at a time: the first thread
// that pushes into a queue owns its claim.
class PushingThread {
public:
    explicit PushingThread(AsyncSensorEventsListener& async) : async_(async), thread_([this] { run(); }) {}
    ~PushingThread() {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Starts the push of event n on the thread and returns.
    void start(uint64_t n) {
        std::lock_guard<std::mutex> lock(m_);
        next_ = n;
        pending_ = true;
        cv_.notify_all();
    }
    // Whether the push started last has returned.
    bool returned() {
        std::lock_guard<std::mutex> lock(m_);
        return !pending_;
    }
    bool waitReturned() {
        return qeltest::waitUntil([this] { return returned(); },
                                  std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit));
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return pending_ || quit_; });
            if (quit_) return;
            const uint64_t n = next_;
            lock.unlock();
            async_.onSensorEvent(numberedEvent(n));
            lock.lock();
            pending_ = false;
        }
    }

    AsyncSensorEventsListener& async_;
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t next_ = 0;
    bool pending_ = false;
    bool quit_ = false;
    std::thread thread_;  // last: starts once the rest is set up
};

// A queue delivering to a target that keeps up, its claim owned by a thread of the fixture's
// (its event 1 delivered), with the step hook installed; the test thread is another producer.
class OwnedClaimTest : public ::testing::Test {
protected:
    using Step = steps::Step;
    void SetUp() override {
        if (!processBarrierAvailable()) GTEST_SKIP() << "no process-wide barrier here: no thread owns the claim";
        steps::armed = 0;
        steps::released = 0;
        steps::takerWaits = 0;
        AsyncSensorEventsListener::stepHookForTests = &steps::atStep;
        async.setListener(&target);
        async.start();
        owner.start(1);
        ASSERT_TRUE(owner.waitReturned());
        ASSERT_TRUE(target.waitCount(1));
    }
    void TearDown() override {
        AsyncSensorEventsListener::stepHookForTests = nullptr;
        steps::armed = 0;
        steps::released = ~0u;  // a thread still held goes on
        owner.waitReturned();
    }
    // Holds the next thread that reaches step there.
    static void holdNextAt(Step step) { steps::armed.fetch_or(steps::bit(step)); }
    static void dontHoldAt(Step step) { steps::armed.fetch_and(~steps::bit(step)); }
    static bool isHeldAt(Step step) { return (steps::held.load() & steps::bit(step)) != 0; }
    static bool waitHeldAt(Step step) {
        return qeltest::waitUntil([step] { return isHeldAt(step); },
                                  std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit));
    }
    // Lets the thread held at step go on.
    static void release(Step step) { steps::released.fetch_or(steps::bit(step)); }
    // Pushes event n from the test thread and waits until it has arrived: whatever got in before
    // it has arrived too.
    ::testing::AssertionResult pushLastAndWait(uint64_t n) {
        async.onSensorEvent(numberedEvent(n));
        if (!qeltest::waitUntil([&] { const auto got = target.numbers(); return !got.empty() && got.back() == n; },
                                std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit))) {
            return ::testing::AssertionFailure() << "event " << n << " never arrived";
        }
        return ::testing::AssertionSuccess();
    }

    RecordingListener target;
    AsyncSensorEventsListener async{kCapacity};
    PushingThread owner{async};
};

// The owner has found that it owns the claim, and has not yet announced its push, when the test
// thread takes the claim back (at once: no push is under way) and pushes: once it goes on, the
// owner must look at the claim again and push with the compare-and-swap. An owner that claimed on
// without that look would store its position beside the compare-and-swap of the next push (held
// before its claim, it lets one in), and both would claim the same position.
TEST_F(OwnedClaimTest, TheOwnerLooksAtTheClaimAgainAfterAnnouncingItsPush) {
    holdNextAt(Step::ownerFoundItOwns);
    owner.start(2);
    ASSERT_TRUE(waitHeldAt(Step::ownerFoundItOwns));
    async.onSensorEvent(numberedEvent(3));
    holdNextAt(Step::ownerClaiming);
    release(Step::ownerFoundItOwns);
    // Either the owner's push goes the shared way and returns, or it is held before its claim.
    ASSERT_TRUE(qeltest::waitUntil([&] { return owner.returned() || isHeldAt(Step::ownerClaiming); },
                                   std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit)));
    const bool claimedAsOwner = !owner.returned();
    async.onSensorEvent(numberedEvent(4));
    dontHoldAt(Step::ownerClaiming);
    release(Step::ownerClaiming);
    ASSERT_TRUE(owner.waitReturned());
    ASSERT_TRUE(pushLastAndWait(5));
    EXPECT_FALSE(claimedAsOwner) << "the owner claimed without the compare-and-swap after the take-back";
    EXPECT_EQ(target.numbers(), (std::vector<uint64_t>{1, 3, 2, 4, 5}));
    EXPECT_EQ(target.corrupted(), 0);
}

// The owner has announced its push, seen that it still owns the claim and read the position it
// claims when a second producer comes to push: taking the claim back waits until that push is
// over, then claims the next position. A take-back that did not wait would claim the same
// position with the compare-and-swap, and one of the two events would be lost.
TEST_F(OwnedClaimTest, TakingTheClaimBackWaitsForTheOwnersPushUnderWay) {
    holdNextAt(Step::ownerClaiming);
    owner.start(2);
    ASSERT_TRUE(waitHeldAt(Step::ownerClaiming));
    std::atomic<bool> secondReturned{false};
    std::thread second([&] {
        async.onSensorEvent(numberedEvent(3));
        secondReturned = true;
    });
    // Either it waits for the owner's push (as it must) or it has pushed without waiting.
    const bool lookedOrReturned =
        qeltest::waitUntil([&] { return steps::takerWaits.load() > 0 || secondReturned.load(); },
                           std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit));
    const bool returnedWhileOwnerPushed = secondReturned.load();
    release(Step::ownerClaiming);
    second.join();
    ASSERT_TRUE(owner.waitReturned());
    ASSERT_TRUE(pushLastAndWait(4));
    EXPECT_TRUE(lookedOrReturned);
    EXPECT_FALSE(returnedWhileOwnerPushed) << "the take-back did not wait for the owner's push under way";
    EXPECT_EQ(target.numbers(), range(1, 5));
    EXPECT_EQ(target.corrupted(), 0);
}

// A producer that found no probe (the owner, held before its push) pushes while another, which
// found the probe set, is between the two reads of the size it gives the probe; the delivery of
// the first one's event begins meanwhile. The size counts that event or not, but never wraps
// below 0, and the second event, which finds the queue far from full, gets in.
TEST_F(OwnedClaimTest, ASizeReadBesideAPushWithoutTheProbeNeverWraps) {
    RecordingProbe probe;
    PushingThread probed(async);
    holdNextAt(Step::ownerFoundItOwns);
    owner.start(2);
    ASSERT_TRUE(waitHeldAt(Step::ownerFoundItOwns));
    async.setProbeListener(&probe);
    holdNextAt(Step::sizeBetweenReads);
    probed.start(3);
    ASSERT_TRUE(waitHeldAt(Step::sizeBetweenReads));
    release(Step::ownerFoundItOwns);
    ASSERT_TRUE(owner.waitReturned());
    ASSERT_TRUE(target.waitCount(2)) << "event 2's delivery never began";
    release(Step::sizeBetweenReads);
    ASSERT_TRUE(probed.waitReturned());
    async.setProbeListener(nullptr);
    ASSERT_TRUE(pushLastAndWait(4));
    EXPECT_EQ(probe.pushedSizes(), (std::vector<int>{1})) << "event 2, claimed after the read of how far the delivery had gone";
    EXPECT_EQ(target.numbers(), range(1, 5));
}

// Lost wake-ups: each producer pushes one event, waits until that event has been delivered, and
// pushes the next after a pause that takes every whole number of microseconds up to 160 in turn,
// across the delivery thread's way to its sleep (delivering, watching the queue, giving up its
// watch, sleeping), alone and with other producers doing the same, outside polls and as one-event
// polls, and a lone producer outside polls while another thread opens and ends empty polls (the
// wake-up is then left to a poll's end). An event whose wake-up is lost stays queued, as nothing
// else is pushed until it arrives: the wait for it fails.
TEST(AsyncSensorEventsListenerTest, NoWakeUpIsLostOnTheDeliveryThreadsWayToSleep) {
    struct Case {
        uint64_t producers;
        bool inPolls;
        bool emptyPolls;
    };
    constexpr uint64_t kPerProducer = 1000;
    for (const Case c : {Case{1, false, false}, Case{1, true, false}, Case{3, false, false}, Case{3, true, false},
                         Case{1, false, true}}) {
        SCOPED_TRACE(::testing::Message() << c.producers << " producer(s)" << (c.inPolls ? ", in polls" : "")
                                          << (c.emptyPolls ? ", empty polls beside" : ""));
        std::atomic<uint64_t> delivered[3] = {};
        RecordingListener target;
        target.action = [&](const SensorEvent& e) { delivered[e.timestamp / kPerProducer].fetch_add(1); };
        AsyncSensorEventsListener async(kCapacity);
        async.setListener(&target);
        async.start();
        std::atomic<int64_t> lostAt{-1};
        std::vector<std::thread> producers;
        for (uint64_t id = 0; id < c.producers; ++id) {
            producers.emplace_back([&, id] {
                for (uint64_t i = 0; i < kPerProducer && lostAt.load() < 0; ++i) {
                    const uint64_t n = id * kPerProducer + i;
                    if (c.inPolls) async.onPollBegin();
                    async.onSensorEvent(numberedEvent(n));
                    if (c.inPolls) async.onPollEnd();
                    const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
                    while (delivered[id].load() <= i) {
                        if (std::chrono::steady_clock::now() > limit) {
                            lostAt = static_cast<int64_t>(n);
                            return;
                        }
                        std::this_thread::yield();
                    }
                    pause(std::chrono::microseconds((i * 7 + id * 31) % 160));
                }
            });
        }
        std::atomic<bool> producing{true};
        std::thread poller;
        if (c.emptyPolls) {
            poller = std::thread([&] {
                for (uint64_t i = 0; producing.load(); ++i) {
                    async.onPollBegin();
                    pause(std::chrono::microseconds(i % 13));
                    async.onPollEnd();
                    pause(std::chrono::microseconds(i % 7));
                }
            });
        }
        for (std::thread& t : producers) t.join();
        producing = false;
        if (poller.joinable()) poller.join();
        EXPECT_EQ(lostAt.load(), -1) << "event " << lostAt.load() << " was never delivered";
        async.setListener(nullptr);
        EXPECT_EQ(target.count(), c.producers * kPerProducer);
    }
}

// The delivery thread held at the last step before its wait (it has announced its sleep and
// found the queue empty) while an event is queued, round after round, outside a poll and as a
// one-event poll: the producer (or the poll's end) must still wake it. A lost wake-up leaves the
// event queued for good, as nothing else is pushed until it arrives: the wait for it fails.
namespace sleephold {
std::atomic<uint64_t> arrivals{0};  // calls of the hook
std::atomic<uint64_t> go{0};        // the round whose push is under way
// Holds the delivery thread until the test has begun the push of this round, then a while
// longer, so that the push happens while the thread is on its way into its wait.
void hold() {
    const uint64_t round = arrivals.fetch_add(1) + 1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (go.load() < round && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}
// The hook for the life of a test case (also one that fails half-way).
struct Installed {
    Installed() { AsyncSensorEventsListener::sleepHookForTests = &hold; }
    ~Installed() { AsyncSensorEventsListener::sleepHookForTests = nullptr; }
};
}  // namespace sleephold

TEST(AsyncSensorEventsListenerTest, AnEventQueuedAsTheDeliveryThreadGoesToSleepWakesIt) {
    for (const bool inPoll : {false, true}) {
        SCOPED_TRACE(inPoll ? "in a poll" : "outside polls");
        sleephold::arrivals = 0;
        sleephold::go = 0;
        sleephold::Installed hook;
        RecordingListener target;
        AsyncSensorEventsListener async(kCapacity);
        async.setListener(&target);
        async.start();
        constexpr uint64_t kRounds = 30;
        for (uint64_t round = 1; round <= kRounds; ++round) {
            ASSERT_TRUE(qeltest::waitUntil([&] { return sleephold::arrivals.load() >= round; },
                                           std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit)))
                << "the delivery thread did not go to sleep before round " << round;
            sleephold::go = round;
            if (inPoll) async.onPollBegin();
            async.onSensorEvent(numberedEvent(round));
            if (inPoll) async.onPollEnd();
            ASSERT_TRUE(target.waitCount(round)) << "the wake-up of round " << round << " was lost";
        }
        async.setListener(nullptr);
        EXPECT_EQ(target.numbers(), range(1, kRounds + 1));
    }
}

// A producer that wakes the sleeping delivery thread does not wait for what that thread does on
// its way into its wait (its barrier, here the sleep hook holding it): the push returns while the
// thread is held there, and the event is delivered once it goes on.
TEST(AsyncSensorEventsListenerTest, AProducerWakingTheDeliveryThreadDoesNotWaitForItsWayToSleep) {
    RecordingListener target;
    AsyncSensorEventsListener async(kCapacity);
    DeliverySleepHold asleep(target, 0);
    async.setListener(&target);
    async.start();
    ASSERT_TRUE(asleep.waitHeldAt(0));
    std::atomic<bool> returned{false};
    std::thread producer([&] {
        async.onSensorEvent(numberedEvent(1));
        returned = true;
    });
    const bool returnedWhileHeld = qeltest::waitUntil(
        [&] { return returned.load(); }, std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit));
    asleep.release();
    producer.join();
    EXPECT_TRUE(returnedWhileHeld) << "the push waited for the delivery thread";
    EXPECT_TRUE(target.waitCount(1)) << "the wake-up was lost";
    async.setListener(nullptr);
    EXPECT_EQ(target.numbers(), range(1, 2));
}

// Three producers at once, each with its own rhythm (back to back, polls of a few events, single
// events with pauses around the delivery thread's watch): every event is delivered or counted as
// dropped, each producer's events in its order, and the last ones do not wait for a later push.
TEST(AsyncSensorEventsListenerTest, ProducersWithDifferentRhythmsLoseNothing) {
    class DropCounter : public AsyncSensorEventsListener::ProbeListener {
    public:
        void onEventPushed(int queueSize) override { dropped += (queueSize >= kCapacity); }  // under the queue mutex
        void onEventPopped(int) override {}
        uint64_t dropped = 0;
    } drops;
    constexpr uint64_t kPerProducer = 6000;
    constexpr uint64_t kProducers = 3;
    RecordingListener target;
    AsyncSensorEventsListener async(kCapacity);
    async.setListener(&target);
    async.setProbeListener(&drops);
    async.start();
    const auto produce = [&](uint64_t id) {
        for (uint64_t i = 0; i < kPerProducer;) {
            const uint64_t number = id * kPerProducer;
            if (id == 0) {
                async.onSensorEvent(numberedEvent(number + i++));
            } else if (id == 1) {
                async.onPollBegin();
                for (uint64_t k = 0; k < 1 + i % 5 && i < kPerProducer; ++k) {
                    async.onSensorEvent(numberedEvent(number + i++));
                }
                async.onPollEnd();
                pause(std::chrono::microseconds(30 * (i % 7)));
            } else {
                async.onSensorEvent(numberedEvent(number + i++));
                pause(std::chrono::microseconds(25 * (i % 9)));
            }
        }
    };
    std::vector<std::thread> producers;
    for (uint64_t id = 0; id < kProducers; ++id) producers.emplace_back(produce, id);
    for (std::thread& t : producers) t.join();
    ASSERT_TRUE(target.waitCount(kProducers * kPerProducer - drops.dropped));
    async.setListener(nullptr);

    const std::vector<uint64_t> got = target.numbers();
    EXPECT_EQ(got.size(), kProducers * kPerProducer - drops.dropped);
    for (uint64_t id = 0; id < kProducers; ++id) {
        SCOPED_TRACE(id);
        std::vector<uint64_t> mine;
        std::copy_if(got.begin(), got.end(), std::back_inserter(mine),
                     [&](uint64_t n) { return n / kPerProducer == id; });
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()) &&
                    std::adjacent_find(mine.begin(), mine.end()) == mine.end())
            << "each producer's events arrive in its order, each once";
    }
    EXPECT_EQ(target.corrupted(), 0);
}

}  // namespace
