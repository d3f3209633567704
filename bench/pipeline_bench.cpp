// Throughput of the sensor event pipeline: one producer thread pushes events through
// AsyncSensorEventsListener(4096) and SensorEventsDispatcher to three counting listeners.
//
// Counters of every run:
//   events_per_second  events that reached the listeners, per second of wall time
//   dropped            events the full queue refused
//   out_of_order       events a listener saw out of production order (must be 0)
// and of the sustained runs, against the same machine's floor measured in the same run,
// interleaved with the pipeline's own rounds so that both see the same load:
//   floor_events_per_second  a single-producer single-consumer ring of the same capacity
//                            moving the same records with the same flow control
//   ratio_to_floor           events_per_second / floor_events_per_second (goal: at least 0.5)
//   round_ratio_median       the median, over the rounds, of each pipeline round's rate against
//                            the floor round right after it. The floor of this machine can move
//                            by a factor of ten from one round to the next (where the two threads
//                            land); a ratio taken round by round follows it, the whole run's
//                            ratio does not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "console/async_sensor_events_listener.h"
#include "console/console_session.h"
#include "console/sensor_events_dispatcher.h"

namespace {

constexpr int kCapacity = ConsoleSession::kEventQueueCapacity;  // as the console builds it

class CountingListener : public SensorEventsListener {
public:
    void onSensorEvent(const SensorEvent& e) override {
        if (e.timestamp <= last_ && count_.load(std::memory_order_relaxed) != 0) {
            ++outOfOrder_;
        }
        last_ = e.timestamp;
        count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    uint64_t count() const { return count_.load(std::memory_order_acquire); }
    uint64_t outOfOrder() const { return outOfOrder_; }  // read once delivery has stopped

private:
    std::atomic<uint64_t> count_{0};
    uint64_t last_ = 0;
    uint64_t outOfOrder_ = 0;
};

// Counts the pushes the full queue refuses; runs on the producer's thread.
class DropProbe : public AsyncSensorEventsListener::ProbeListener {
public:
    void onEventPushed(int queueSize) override { dropped += (queueSize >= kCapacity); }
    void onEventPopped(int) override {}
    uint64_t dropped = 0;
};

// The pipeline as the console wires it, with three command listeners. Drops are counted by a
// probe on the queue (as the probe command's buffer probe is called), which the console does not
// have unless the user asks for it: a run whose flow control rules drops out goes without it.
class Pipeline {
public:
    explicit Pipeline(bool countDrops = true) : async_(kCapacity) {
        for (CountingListener& l : listeners_) {
            dispatcher_.addListener(&l);
        }
        async_.setListener(&dispatcher_);
        if (countDrops) async_.setProbeListener(&drops_);
        std::memset(&event_, 0, sizeof event_);
        event_.sensor = 1;
        async_.start();
    }
    ~Pipeline() { async_.setListener(nullptr); }

    void push() {
        event_.timestamp = ++pushed_;
        async_.onSensorEvent(event_);
    }
    uint64_t pushed() const { return pushed_; }
    uint64_t dropped() const { return drops_.dropped; }
    uint64_t delivered() const { return listeners_[2].count(); }
    // Waits until every event pushed so far has been delivered or dropped.
    void drain() const {
        while (delivered() + dropped() < pushed_) {
            std::this_thread::yield();
        }
    }
    void report(benchmark::State& state) {
        async_.setListener(nullptr);  // stop delivery before reading the listeners' state
        uint64_t outOfOrder = 0;
        for (const CountingListener& l : listeners_) {
            outOfOrder += l.outOfOrder();
        }
        state.SetItemsProcessed(static_cast<int64_t>(delivered()));
        state.counters["events_per_second"] =
            benchmark::Counter(static_cast<double>(delivered()), benchmark::Counter::kIsRate);
        state.counters["dropped"] = static_cast<double>(dropped());
        state.counters["out_of_order"] = static_cast<double>(outOfOrder);
    }

private:
    CountingListener listeners_[3];
    SensorEventsDispatcher dispatcher_;
    DropProbe drops_;
    AsyncSensorEventsListener async_;
    SensorEvent event_;
    uint64_t pushed_ = 0;
};

// The floor of the same machine: a single-producer single-consumer ring of the same capacity
// moving the same records from one thread to another, nothing else.
class SpscRing {
public:
    bool push(const SensorEvent& e) {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == kCapacity) return false;
        slots_[head % kCapacity] = e;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    bool pop(SensorEvent& e) {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) return false;
        e = slots_[tail % kCapacity];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    uint64_t size() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    }

private:
    SensorEvent slots_[kCapacity];
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One round of the floor: count events through the ring, pushed in bursts of burst only when
// the ring has room for the burst, to a consumer thread that spins on the ring. Seconds from the
// first push to the last delivery (the consumer thread's start and end are not counted).
double floorRoundSeconds(SpscRing& ring, uint64_t burst, uint64_t count) {
    CountingListener consumer;
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::thread delivery([&] {
        started = true;
        SensorEvent e;
        while (!stop.load(std::memory_order_relaxed)) {
            if (ring.pop(e)) {
                consumer.onSensorEvent(e);
            } else {
                std::this_thread::yield();
            }
        }
    });
    while (!started) std::this_thread::yield();
    SensorEvent event;
    std::memset(&event, 0, sizeof event);
    event.sensor = 1;
    uint64_t pushed = 0;
    const Clock::time_point start = Clock::now();
    while (pushed < count) {
        while (ring.size() > kCapacity - burst) std::this_thread::yield();
        for (uint64_t i = 0; i < burst && pushed < count; ++i) {
            event.timestamp = ++pushed;
            ring.push(event);
        }
    }
    while (consumer.count() < count) std::this_thread::yield();
    const double seconds = secondsSince(start);
    stop = true;
    delivery.join();
    return seconds;
}

// Keeping-up consumer, as fast as it can go: the producer pushes bursts of state.range(0)
// events (a poll emptying a device FIFO) and starts a burst only when the queue has room for
// it. Each iteration carries 100000 events and ends when all have been delivered; then the
// same number goes through the floor ring (not counted in the benchmark's own time). As the queue
// always has room for the next burst, nothing is dropped and the run has no probe, as the
// console has none; the second argument (1) puts the drop-counting probe back in.
void BM_PipelineSustained(benchmark::State& state) {
    constexpr uint64_t kRound = 100000;
    const uint64_t burst = static_cast<uint64_t>(state.range(0));
    Pipeline p(state.range(1) != 0);
    std::unique_ptr<SpscRing> ring(new SpscRing);
    double pipelineSeconds = 0;
    double floorSeconds = 0;
    uint64_t floorEvents = 0;
    std::vector<double> roundRatios;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const uint64_t end = p.pushed() + kRound;
        while (p.pushed() < end) {
            while (p.pushed() - p.delivered() - p.dropped() > kCapacity - burst) {
                std::this_thread::yield();
            }
            for (uint64_t i = 0; i < burst && p.pushed() < end; ++i) {
                p.push();
            }
        }
        p.drain();
        const double roundSeconds = secondsSince(start);
        pipelineSeconds += roundSeconds;
        state.PauseTiming();
        const double floorRound = floorRoundSeconds(*ring, burst, kRound);
        floorSeconds += floorRound;
        floorEvents += kRound;
        roundRatios.push_back(floorRound / roundSeconds);
        state.ResumeTiming();
    }
    p.report(state);
    const double rate = static_cast<double>(p.delivered()) / pipelineSeconds;
    const double floor = static_cast<double>(floorEvents) / floorSeconds;
    state.counters["events_per_second"] = rate;
    state.counters["floor_events_per_second"] = floor;
    state.counters["ratio_to_floor"] = rate / floor;
    if (!roundRatios.empty()) {
        std::nth_element(roundRatios.begin(), roundRatios.begin() + roundRatios.size() / 2,
                         roundRatios.end());
        state.counters["round_ratio_median"] = roundRatios[roundRatios.size() / 2];
    }
}
BENCHMARK(BM_PipelineSustained)
    ->ArgsProduct({{1, 64, 1024}, {0, 1}})
    ->ArgNames({"burst", "probe"})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// Open loop at a fixed rate (state.range(0) events per second), paced like a poller: every
// millisecond a burst of rate / 1000 events (a device FIFO read), whatever the consumer does.
// A producer that wakes up a little late makes up the missed slot at once; one delayed by more
// than two slots (a descheduled thread) picks the schedule up from now, as a poller does, so
// that a stall of the producer itself does not turn into one huge burst. Drops show whether
// the consumer keeps up. Each iteration is 100 ms of production.
void BM_PipelinePaced(benchmark::State& state) {
    const auto slot = std::chrono::milliseconds(1);
    const uint64_t perSlot = static_cast<uint64_t>(state.range(0)) / 1000;
    Pipeline p;
    for (auto _ : state) {
        const Clock::time_point end = Clock::now() + 100 * slot;
        Clock::time_point next = Clock::now();
        while (next < end) {
            for (uint64_t i = 0; i < perSlot; ++i) {
                p.push();
            }
            next += slot;
            const Clock::time_point now = Clock::now();
            if (now > next + 2 * slot) {
                next = now;
            }
            std::this_thread::sleep_until(next);
        }
        p.drain();
    }
    p.report(state);
}
BENCHMARK(BM_PipelinePaced)->Arg(1000000)->Arg(1500000)->Arg(2000000)->UseRealTime()->Unit(benchmark::kMillisecond);

// No flow control: the producer pushes as fast as it can. Shows the cost of the device side
// alone; drops are expected when the producer outruns the consumer.
void BM_PipelineFlatOut(benchmark::State& state) {
    Pipeline p;
    for (auto _ : state) {
        for (int i = 0; i < 100000; ++i) {
            p.push();
        }
        p.drain();
    }
    state.counters["pushes_per_second"] =
        benchmark::Counter(static_cast<double>(p.pushed()), benchmark::Counter::kIsRate);
    p.report(state);
}
BENCHMARK(BM_PipelineFlatOut)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
