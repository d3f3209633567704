// Throughput of the sensor event pipeline: one producer thread pushes events through
// AsyncSensorEventsListener(4096) and SensorEventsDispatcher to three counting listeners.
//
// Every event carries its number; the listeners count what arrives, so a lost event is seen
// whatever the queue reports (an event that does not arrive within a second of the last one's
// push is lost). Counters of every run:
//   events_per_second  events that reached the listeners, per second of wall time
//   lost               events pushed that never arrived (a loss in a sustained or paced run
//                      makes the program exit with status 1)
//   out_of_order       events a listener saw out of production order or twice (must be 0; a
//                      fault like a loss)
// and of the sustained runs, against the same machine's floor measured in the same run,
// interleaved round by round with the pipeline's own rounds so that both see the same load:
//   floor_events_per_second  a single-producer single-consumer ring of the same capacity moving
//                            the same records with the same flow control (told by the ring's
//                            own tail) to the same three counting listeners, drained in batches
//                            by a consumer thread that lives as long as the run and watches the
//                            ring while a round is on (yielding between two looks, as the
//                            delivery thread does), on the same two processors as the pipeline
//                            (see Placement); each round runs it three times, the consumer
//                            taking each record as soon as it is in (floor_by_slot), taking only
//                            whole bursts the producer published at their end (floor_by_burst),
//                            and taking only whole batches (floor_by_batch), and the fastest of
//                            the three counts
//   ratio_to_floor           events_per_second / floor_events_per_second (goal: at least 0.5)
//   round_ratio_median       the median, over the rounds, of each pipeline round's rate against
//                            the floor round right after it (the floor moves from round to round
//                            with where the threads land; a ratio taken round by round follows it)
// After the table, one line per reported run gives the figure, its floor and the ratio, the
// losses and the machine's load (the 1-minute load average when the run was reported). A
// sustained run faster than its floor is marked, and makes the program exit with status 1 too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <Poco/ThreadPool.h>

#include "console/async_sensor_events_listener.h"
#include "console/console_session.h"
#include "console/sensor_events_dispatcher.h"

namespace {

constexpr uint64_t kCapacity = ConsoleSession::kEventQueueCapacity;  // as the console builds it
// An event still missing this long after the last push (with nothing arriving meanwhile) is lost.
constexpr std::chrono::seconds kLossWait{1};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Set by any sustained or paced run that lost an event or saw one out of order: the exit status.
std::atomic<bool> faultSeen{false};
// Set by a sustained run faster than its floor: that floor is not one, and the exit status says so.
std::atomic<bool> floorBeaten{false};

// Counts the events it receives; events are numbered from 1 in their timestamps.
class CountingListener : public SensorEventsListener {
public:
    void onSensorEvent(const SensorEvent& e) override {
        const uint64_t last = last_.load(std::memory_order_relaxed);
        if (e.timestamp <= last) {
            ++outOfOrder_;
        } else {
            last_.store(e.timestamp, std::memory_order_release);
        }
        count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    uint64_t count() const { return count_.load(std::memory_order_acquire); }
    // The highest number received: every event up to it has arrived or is lost.
    uint64_t last() const { return last_.load(std::memory_order_acquire); }
    uint64_t outOfOrder() const { return outOfOrder_; }  // read once delivery has stopped

private:
    std::atomic<uint64_t> count_{0};
    std::atomic<uint64_t> last_{0};
    uint64_t outOfOrder_ = 0;
};

// Reads read() again, with a yield between two reads, until done(value) holds (true) or the value
// has not moved for `quiet` (false). seen holds the last value read, on entry too.
template <typename Read, typename Done>
bool awaitProgress(Read read, Done done, uint64_t& seen, Clock::duration quiet) {
    Clock::time_point progress = Clock::now();
    while (!done(seen)) {
        std::this_thread::yield();
        const uint64_t now = read();
        if (now != seen) {
            seen = now;
            progress = Clock::now();
        } else if (Clock::now() - progress > quiet) {
            return false;
        }
    }
    return true;
}

// Waits until listener has received `total` events in all, or until nothing has arrived for
// `quiet`. True when all have arrived.
bool awaitAll(const CountingListener& listener, uint64_t total,
              Clock::duration quiet = kLossWait) {
    uint64_t seen = listener.count();
    return awaitProgress([&] { return listener.count(); }, [&](uint64_t n) { return n >= total; }, seen, quiet);
}

// Waits until at most `room` of the pushed events are neither received nor lost, or until nothing
// has arrived for kLossWait (a pipeline that lost the events it waits for). True when there is room.
// seen is the caller's copy of listener.last(), read again only when it leaves no room (the
// producer does not take the listener's line from the consumer at every push).
bool awaitRoom(const CountingListener& listener, uint64_t pushed, uint64_t room, uint64_t& seen) {
    if (pushed - seen <= room) return true;
    seen = listener.last();
    return awaitProgress([&] { return listener.last(); }, [&](uint64_t last) { return pushed - last <= room; },
                         seen, kLossWait);
}

// Counts the pushes the full queue refuses, as the probe command's buffer probe sees them (with
// the size before the push); runs on the producer's thread.
class DropProbe : public AsyncSensorEventsListener::ProbeListener {
public:
    void onEventPushed(int queueSize) override { refused += (queueSize >= static_cast<int>(kCapacity)); }
    void onEventPopped(int) override {}
    uint64_t refused = 0;
};

// The pipeline as the console wires it, with three command listeners, optionally with a probe
// on the queue (as the probe command's buffer probe; the console has none unless asked).
class Pipeline {
public:
    explicit Pipeline(bool withProbe) : async_(static_cast<int>(kCapacity)), withProbe_(withProbe) {
        for (CountingListener& l : listeners_) {
            dispatcher_.addListener(&l);
        }
        async_.setListener(&dispatcher_);
        if (withProbe) async_.setProbeListener(&probe_);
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
    const CountingListener& receiver() const { return listeners_[2]; }
    // Stops delivery (so that the listeners' state can be read) and reports the counters.
    void report(benchmark::State& state, bool lossIsFault) {
        async_.setListener(nullptr);
        uint64_t outOfOrder = 0;
        for (const CountingListener& l : listeners_) {
            outOfOrder += l.outOfOrder();
        }
        const uint64_t delivered = receiver().count();
        const uint64_t lost = pushed_ - std::min(pushed_, delivered);
        state.SetItemsProcessed(static_cast<int64_t>(delivered));
        state.counters["events_per_second"] =
            benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
        state.counters["pushed"] = static_cast<double>(pushed_);
        state.counters["lost"] = static_cast<double>(lost);
        state.counters["out_of_order"] = static_cast<double>(outOfOrder);
        if (withProbe_) state.counters["refused_by_probe"] = static_cast<double>(probe_.refused);
        if ((lossIsFault && lost != 0) || outOfOrder != 0) faultSeen = true;
    }

private:
    CountingListener listeners_[3];
    SensorEventsDispatcher dispatcher_;
    DropProbe probe_;
    AsyncSensorEventsListener async_;
    const bool withProbe_;
    SensorEvent event_;
    uint64_t pushed_ = 0;
};

// The floor of the same machine: a single-producer single-consumer ring of the same capacity
// moving the same records from one thread to another and handing each to the same three
// counting listeners, nothing else (no dispatcher, no lock, no wake-up, no call: the push is
// inlined into the producer's loop). Each slot says itself whether its record is published, so
// that the consumer never waits on a line the producer writes at every push; the producer reads
// the consumer's tail only when its copy of it says the ring is full, and the consumer takes
// every published record at once (up to its batch).
// How the floor's consumer takes the records of a round:
//   bySlot   each record as soon as it is in;
//   byBurst  only whole bursts, which the producer publishes at their end (each line of records is
//            then written before it is read, as when the pipeline's delivery thread sleeps through
//            a burst);
//   byBatch  only whole batches of as many records as it takes at once (and what is left when the
//            round ends), so that it keeps away from the lines the producer is writing also when
//            the producer pushes one record at a time.
enum class Take { bySlot, byBurst, byBatch };

class FloorRing {
public:
    bool push(const SensorEvent& e) {
        if (head_ - tailSeen_ == kCapacity) {
            tailSeen_ = tail_.load(std::memory_order_acquire);
            if (head_ - tailSeen_ == kCapacity) return false;
        }
        Slot& slot = slots_[head_ % kCapacity];
        // The lines of the slots ahead were last read by the consumer: ask for them early, as the
        // pipeline's producers do.
        const Slot& ahead = slots_[(head_ + 8) % kCapacity];
        __builtin_prefetch(&ahead, 1);
        __builtin_prefetch(reinterpret_cast<const char*>(&ahead) + 64, 1);
        slot.event = e;
        slot.sequence.store(head_ + 1, std::memory_order_release);
        ++head_;
        return true;
    }
    // Whether n more records fit. Reads the consumer's tail only when the copy of it says they
    // do not: the producer does not take the consumer's line at every push.
    bool hasRoom(uint64_t n) {
        if (head_ - tailSeen_ + n <= kCapacity) return true;
        tailSeen_ = tail_.load(std::memory_order_acquire);
        return head_ - tailSeen_ + n <= kCapacity;
    }
    // Records the consumer has taken off so far.
    uint64_t taken() const { return tail_.load(std::memory_order_acquire); }
    // Makes every record pushed so far visible at once to a consumer that takes whole bursts or
    // whole batches (the end of a burst, or of a round).
    void publish() { published_.store(head_, std::memory_order_release); }
    // Copies up to max events into out, as take says; returns how many.
    std::size_t pop(SensorEvent* out, std::size_t max, Take take) {
        std::size_t n = 0;
        if (take == Take::bySlot) {
            for (; n < max; ++n) {
                const Slot& slot = slots_[(next_ + n) % kCapacity];
                if (slot.sequence.load(std::memory_order_acquire) != next_ + n + 1) break;
                out[n] = slot.event;
            }
        } else {
            // A whole batch is in once its last slot is (one producer writes the slots in order).
            const Slot& last = slots_[(next_ + max - 1) % kCapacity];
            if (take == Take::byBatch && last.sequence.load(std::memory_order_acquire) == next_ + max) {
                n = max;
            } else {
                // Behind next_ after rounds taken slot by slot, until the first publish.
                const uint64_t published = published_.load(std::memory_order_acquire);
                n = published > next_ ? static_cast<std::size_t>(std::min<uint64_t>(published - next_, max)) : 0;
            }
            for (std::size_t i = 0; i < n; ++i) out[i] = slots_[(next_ + i) % kCapacity].event;
        }
        if (n != 0) {
            next_ += n;
            tail_.store(next_, std::memory_order_release);
        }
        return n;
    }

private:
    struct alignas(64) Slot {
        std::atomic<uint64_t> sequence{0};  // n + 1 once the record of position n is in
        SensorEvent event;
    };
    Slot slots_[kCapacity];
    alignas(64) uint64_t head_ = 0;       // producer only
    uint64_t tailSeen_ = 0;               // producer only
    alignas(64) std::atomic<uint64_t> tail_{0};
    alignas(64) std::atomic<uint64_t> published_{0};
    alignas(64) uint64_t next_ = 0;       // consumer only
};

// Where the two sides run. The rate of a ring between two threads depends mostly on which two
// processors they run on (how far apart their caches are), which moves from run to run when the
// scheduler chooses: the producer and the consumer are kept on two fixed processors, the same for
// the pipeline and its floor, so that a round and the floor round after it are measured alike.
// They are the first two this process may run on (`taskset -c P,C` chooses them). With a single
// processor allowed nothing is pinned.
struct Placement {
    int producer = -1;
    int consumer = -1;
};
Placement placement;

void runOn(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Chooses the placement and puts the calling (producer) thread on its processor. POCO's default
// thread pool, which runs the pipeline's delivery thread, is created first from the consumer's
// processor, so that its threads start there.
void place() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (placement.producer < 0) {
            placement.producer = cpu;
        } else {
            placement.consumer = cpu;
            break;
        }
    }
    if (placement.consumer < 0) {
        placement.producer = -1;
        return;
    }
    runOn(placement.consumer);
    Poco::ThreadPool::defaultPool();
    runOn(placement.producer);
}

// The floor's consumer thread, started once per run, on the consumer's processor. Between rounds
// it sleeps (so that it takes no CPU from the pipeline's rounds); during a round it drains the
// ring in batches, watching it while it is empty.
class Floor {
public:
    Floor() : consumer_([this] { consume(); }) {}
    ~Floor() {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        consumer_.join();
    }

    // One round of count events, pushed in bursts of burst only when the ring has room for the
    // burst. Seconds from the first push to the last arrival (the consumer's wake-up at the round's
    // start is not counted); lost counts events the ring refused or that never arrived.
    // take: how the consumer takes the records (see Take).
    double round(uint64_t burst, uint64_t count, uint64_t& lost, Take take) {
        uint64_t round;
        {
            std::lock_guard<std::mutex> lock(m_);
            active_ = true;
            take_ = take;
            round = ++round_;
        }
        cv_.notify_all();
        while (awake_.load(std::memory_order_acquire) != round) std::this_thread::yield();
        SensorEvent event;
        std::memset(&event, 0, sizeof event);
        event.sensor = 1;
        const uint64_t end = pushed_ + count;
        const uint64_t before = receiver_.count();
        const Clock::time_point start = Clock::now();
        while (pushed_ < end) {
            // The same flow control as the pipeline's, told by the ring's own tail, which moves
            // once per batch, rather than by the listener, which moves at every record.
            if (!ring_->hasRoom(burst)) {
                uint64_t seen = ring_->taken();
                if (!awaitProgress([&] { return ring_->taken(); }, [&](uint64_t) { return ring_->hasRoom(burst); },
                                   seen, kLossWait)) {
                    break;
                }
            }
            for (uint64_t i = 0; i < burst && pushed_ < end; ++i) {
                event.timestamp = ++pushed_;
                ring_->push(event);  // a refusal shows as an event that never arrives
            }
            if (take == Take::byBurst) ring_->publish();
        }
        ring_->publish();
        pushed_ = end;
        awaitAll(receiver_, before + count);
        const double seconds = secondsSince(start);
        {
            std::lock_guard<std::mutex> lock(m_);
            active_ = false;
        }
        ended_.store(round, std::memory_order_release);
        const uint64_t arrived = receiver_.count() - before;
        lost += count - std::min(count, arrived);
        return seconds;
    }
    uint64_t outOfOrder() {
        std::lock_guard<std::mutex> lock(m_);  // the consumer is between rounds
        return counters_[0].outOfOrder() + counters_[1].outOfOrder() + counters_[2].outOfOrder();
    }

private:
    void consume() {
        runOn(placement.consumer);
        std::vector<SensorEvent> batch(256);  // as many as the pipeline's delivery thread takes
        std::unique_lock<std::mutex> lock(m_);
        uint64_t round = 0;
        for (;;) {
            cv_.wait(lock, [&] { return (active_ && round_ != round) || quit_; });
            if (quit_) return;
            round = round_;
            const Take take = take_;
            lock.unlock();
            awake_.store(round, std::memory_order_release);
            unsigned idle = 0;
            for (;;) {
                const std::size_t n = ring_->pop(batch.data(), batch.size(), take);
                if (n != 0) {
                    for (std::size_t i = 0; i < n; ++i) {
                        for (SensorEventsListener* l : listeners_) l->onSensorEvent(batch[i]);
                    }
                    idle = 0;
                    continue;
                }
                // An empty ring: look again after a yield, as the pipeline's delivery thread
                // does while it watches the queue (a consumer that spins on the slot the
                // producer is about to write takes its line at every turn).
                std::this_thread::yield();
                if (++idle % 64 != 0) continue;
                if (ended_.load(std::memory_order_acquire) == round) {
                    lock.lock();
                    break;
                }
            }
        }
    }

    std::unique_ptr<FloorRing> ring_{new FloorRing};
    // The same three counting listeners as the pipeline's, called directly (no dispatcher). They
    // are written at every event by the consumer: lines of their own, away from the producer's.
    alignas(64) CountingListener counters_[3];
    SensorEventsListener* const listeners_[3] = {&counters_[0], &counters_[1], &counters_[2]};
    CountingListener& receiver_ = counters_[2];
    alignas(64) uint64_t pushed_ = 0;  // producer only
    std::mutex m_;
    std::condition_variable cv_;
    bool active_ = false;  // under m_
    bool quit_ = false;    // under m_
    Take take_ = Take::bySlot;  // under m_: how the round being run takes its records
    uint64_t round_ = 0;   // under m_: the round being run or last run
    std::atomic<uint64_t> awake_{0};  // the round the consumer has seen begin
    std::atomic<uint64_t> ended_{0};  // the last round the producer has ended
    std::thread consumer_;
};

// Keeping-up consumer, as fast as it can go: the producer pushes bursts of state.range(0)
// events (a poll emptying a device FIFO) and starts a burst only when the queue has room for it,
// so nothing may be lost. Each iteration carries 100000 events and ends when all have arrived;
// then the same number goes through the floor ring (not counted in the benchmark's own time).
// The second argument (1) puts a queue probe in, as the probe command's buffer probe.
void BM_PipelineSustained(benchmark::State& state) {
    constexpr uint64_t kRound = 100000;
    const uint64_t burst = static_cast<uint64_t>(state.range(0));
    Pipeline p(state.range(1) != 0);
    Floor floor;
    double pipelineSeconds = 0;
    double floorSeconds = 0;
    uint64_t floorEvents = 0;
    uint64_t floorLost = 0;
    double bySlotSeconds = 0;
    double byBurstSeconds = 0;
    double byBatchSeconds = 0;
    std::vector<double> roundRatios;
    for (auto _ : state) {
        const uint64_t before = p.receiver().count();
        uint64_t seen = p.receiver().last();
        const Clock::time_point start = Clock::now();
        const uint64_t end = p.pushed() + kRound;
        while (p.pushed() < end) {
            if (!awaitRoom(p.receiver(), p.pushed(), kCapacity - burst, seen)) break;
            for (uint64_t i = 0; i < burst && p.pushed() < end; ++i) {
                p.push();
            }
        }
        while (p.pushed() < end) p.push();  // a stalled pipeline: the rest counts as lost
        awaitAll(p.receiver(), before + kRound);
        const double roundSeconds = secondsSince(start);
        pipelineSeconds += roundSeconds;
        state.PauseTiming();
        // The floor is the fastest of the ring's ways of taking records in this round.
        const double bySlot = floor.round(burst, kRound, floorLost, Take::bySlot);
        const double byBurst = floor.round(burst, kRound, floorLost, Take::byBurst);
        const double byBatch = floor.round(burst, kRound, floorLost, Take::byBatch);
        const double floorRound = std::min({bySlot, byBurst, byBatch});
        floorSeconds += floorRound;
        floorEvents += kRound;
        bySlotSeconds += bySlot;
        byBurstSeconds += byBurst;
        byBatchSeconds += byBatch;
        roundRatios.push_back(floorRound / roundSeconds);
        state.ResumeTiming();
    }
    p.report(state, true);
    const double rate = static_cast<double>(p.receiver().count()) / pipelineSeconds;
    // Lost floor events fail the run; the rates count the events as pushed.
    const double floorRate = static_cast<double>(floorEvents) / floorSeconds;
    state.counters["events_per_second"] = rate;
    state.counters["floor_events_per_second"] = floorRate;
    state.counters["floor_by_slot"] = static_cast<double>(floorEvents) / bySlotSeconds;
    state.counters["floor_by_burst"] = static_cast<double>(floorEvents) / byBurstSeconds;
    state.counters["floor_by_batch"] = static_cast<double>(floorEvents) / byBatchSeconds;
    state.counters["floor_lost"] = static_cast<double>(floorLost);
    state.counters["ratio_to_floor"] = rate / floorRate;
    if (floorLost != 0 || floor.outOfOrder() != 0) faultSeen = true;
    if (rate > floorRate) floorBeaten = true;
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
// that a stall of the producer itself does not turn into one huge burst. A loss shows that the
// consumer does not keep up with that rate. Each iteration is 100 ms of production.
void BM_PipelinePaced(benchmark::State& state) {
    const auto slot = std::chrono::milliseconds(1);
    const uint64_t perSlot = static_cast<uint64_t>(state.range(0)) / 1000;
    Pipeline p(false);
    for (auto _ : state) {
        const uint64_t before = p.receiver().count();
        const uint64_t first = p.pushed();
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
        awaitAll(p.receiver(), before + (p.pushed() - first));
    }
    p.report(state, true);
}
BENCHMARK(BM_PipelinePaced)->Arg(1000000)->Arg(1500000)->Arg(2000000)->UseRealTime()->Unit(benchmark::kMillisecond);

// No flow control: the producer pushes as fast as it can. Shows the cost of the device side
// alone (pushes per second of the pushing itself); the full queue refuses events when the producer outruns the consumer, as it should, so
// what did not arrive is reported as lost but is no fault here.
void BM_PipelineFlatOut(benchmark::State& state) {
    Pipeline p(false);
    double pushSeconds = 0;
    for (auto _ : state) {
        const uint64_t before = p.receiver().count();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < 100000; ++i) {
            p.push();
        }
        pushSeconds += secondsSince(start);
        // The queue drops what it cannot hold: a short quiet time tells the end.
        awaitAll(p.receiver(), before + 100000, std::chrono::milliseconds(20));
    }
    state.counters["pushes_per_second"] = static_cast<double>(p.pushed()) / pushSeconds;
    p.report(state, false);
}
BENCHMARK(BM_PipelineFlatOut)->UseRealTime()->Unit(benchmark::kMillisecond);

double loadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

// The console table, then one summary line per run: figure, floor, ratio, losses, load.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            lines_.push_back(summary(run));
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const std::string& line : lines_) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

private:
    static double counter(const Run& run, const char* name) {
        const auto it = run.counters.find(name);
        return it == run.counters.end() ? -1 : it->second.value;
    }
    static std::string summary(const Run& run) {
        char text[512];
        const double rate = counter(run, "events_per_second") / 1e6;
        const double floorRate = counter(run, "floor_events_per_second");
        const double load = loadAverage();
        if (floorRate >= 0) {
            std::snprintf(text, sizeof text,
                          "%s: %.2f M events/s, floor %.2f M events/s (by slot %.2f, by burst %.2f, by batch %.2f), "
                          "ratio %.3f (round median %.3f), lost %.0f, floor lost %.0f, out of order %.0f, "
                          "load %.2f",
                          run.benchmark_name().c_str(), rate, floorRate / 1e6, counter(run, "floor_by_slot") / 1e6,
                          counter(run, "floor_by_burst") / 1e6, counter(run, "floor_by_batch") / 1e6,
                          counter(run, "ratio_to_floor"),
                          counter(run, "round_ratio_median"),
                          counter(run, "lost"), counter(run, "floor_lost"),
                          counter(run, "out_of_order"), load);
            if (counter(run, "ratio_to_floor") > 1) {
                std::strncat(text, "  ABOVE ITS FLOOR", sizeof text - std::strlen(text) - 1);
            }
        } else if (counter(run, "pushes_per_second") >= 0) {
            std::snprintf(text, sizeof text,
                          "%s: %.2f M pushes/s, %.2f M events/s delivered, refused %.0f (no flow "
                          "control), out of order %.0f, load %.2f",
                          run.benchmark_name().c_str(), counter(run, "pushes_per_second") / 1e6,
                          rate, counter(run, "lost"), counter(run, "out_of_order"), load);
        } else {
            std::snprintf(text, sizeof text,
                          "%s: %.0f events pushed, lost %.0f, out of order %.0f, load %.2f",
                          run.benchmark_name().c_str(), counter(run, "pushed"),
                          counter(run, "lost"), counter(run, "out_of_order"), load);
        }
        return text;
    }

    std::vector<std::string> lines_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    place();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (faultSeen) {
        std::fprintf(stderr, "bench_pipeline: events were lost or arrived out of order\n");
    }
    if (floorBeaten) {
        std::fprintf(stderr, "bench_pipeline: the pipeline ran faster than its floor, which is then no floor\n");
    }
    return faultSeen || floorBeaten ? 1 : 0;
}
