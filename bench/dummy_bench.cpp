// quorix's event path on the dummy device, without any consumer of the events: the device
// client, the data poller (5 ms), the event queue (4096) and its delivery thread, the dispatcher,
// as one run builds them. Four sensors stream at a given period; each run measures rounds of
// QEL_DUMMY_BENCH_MS (default 1000) ms, QEL_DUMMY_BENCH_ROUNDS of them (default 5), and prints one
// line: the CPU time of the process per second of streaming, in percent of one core, against the
// floor measured in the same windows (a bare thread waking every 5 ms, as the poller must at
// least), and the events lost (refused by the full queue, skipped by the device, or in a failed
// poll; a loss fails the program). Counters:
//   cpu_pct      CPU time of the process per second of streaming (the floor's thread left out)
//   floor_pct    the wake floor's CPU per second
//   events_per_s events that reached the dispatcher, per second
//   drops        events the full queue refused
//   skipped      samples missing at the dispatcher: steps in a sensor's timestamps larger than
//                its period (samples the device skipped because the host fell behind, and the
//                events the queue refused)
//   poll_errors  polls that failed (none expected)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_floor.h"
#include "console/async_sensor_events_listener.h"
#include "console/console_session.h"
#include "console/device_poller.h"
#include "console/sensor_events_dispatcher.h"
#include "quorix/quorix_program.h"
#include "targets/dummy/device_client_dummy.h"
#include "device/sensor_types.h"

namespace {

// Counts the events, and the samples missing between two data events of one sensor: the dummy
// device's timestamps advance by exactly one period, so a larger step is samples the device
// skipped because the host fell behind (called on the delivery thread only).
class CountingListener : public SensorEventsListener {
public:
    explicit CountingListener(uint64_t periodUs) : periodUs_(periodUs) {}
    void onSensorEvent(const SensorEvent& e) override {
        count.fetch_add(1, std::memory_order_relaxed);
        if (e.status != SENSOR_EVENT_DATA) return;
        uint64_t& last = last_[e.sensor & 0xFF];
        if (last != 0 && e.timestamp > last + periodUs_) {
            skipped.fetch_add((e.timestamp - last) / periodUs_ - 1, std::memory_order_relaxed);
        }
        last = e.timestamp;
    }
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> skipped{0};

private:
    uint64_t periodUs_;
    uint64_t last_[256] = {};
};

class DropProbe : public AsyncSensorEventsListener::ProbeListener {
public:
    void onEventPushed(int queueSize) override {
        if (queueSize >= ConsoleSession::kEventQueueCapacity) ++drops;
    }
    void onEventPopped(int) override {}
    uint64_t drops = 0;  // written under the queue's mutex, read after the run
};

class ErrorCounter : public DeviceErrorHandler {
public:
    void onError(DeviceClient*, const std::exception&) override { ++errors; }
    std::atomic<int> errors{0};
};

const int kSensors[] = {SENSOR_ACCELEROMETER, SENSOR_GYROSCOPE, SENSOR_MAGNETOMETER,
                        SENSOR_GAME_ROTATION_VECTOR};

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int v = text != nullptr ? std::atoi(text) : 0;
    return v > 0 ? v : fallback;
}

constexpr std::chrono::milliseconds kPollPeriod{5};  // the data poller's period

// range(0): sample period in microseconds of each of the four sensors.
void BM_DummyStreaming(benchmark::State& state) {
    const uint32_t periodUs = static_cast<uint32_t>(state.range(0));
    const auto window = std::chrono::milliseconds(envInt("QEL_DUMMY_BENCH_MS", 1000));
    const int rounds = envInt("QEL_DUMMY_BENCH_ROUNDS", 5);
    const std::string name = "dummy CPU at " + std::to_string(periodUs) + " us per sample";
    qelbench::Series cpuPct, floorPct, rate;
    double drops = 0, pollErrors = 0, skipped = 0;
    for (auto _ : state) {
        CountingListener counter(periodUs);
        DropProbe probe;
        ErrorCounter errors;
        double wallSum = 0;
        {
            ConsoleSession run(kQuorixProgram, "", TargetSpec(), [](const TargetSpec&) {
                return std::unique_ptr<DeviceClient>(new DeviceClientDummy(nullptr));
            });
            run.dispatcher().addListener(&counter);
            run.eventQueue().setProbeListener(&probe);
            run.setUp(nullptr, &errors, [](DeviceClient&) {});
            for (int s : kSensors) {
                run.client().setSensorPeriod(s, periodUs);
                run.client().startSensor(s);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past the start events
            const uint64_t skipped0 = counter.skipped.load();
            for (int round = 0; round < rounds; ++round) {
                // The wake floor is sampled in the same window; its own CPU is left out of the
                // process's.
                qelbench::WakeFloorSampler floor(kPollPeriod);
                const uint64_t events0 = counter.count.load();
                const double cpu0 = qelbench::processCpuSeconds();
                const auto wall0 = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(window);
                const double cpu1 = qelbench::processCpuSeconds();
                const auto wall1 = std::chrono::steady_clock::now();
                const uint64_t events1 = counter.count.load();
                const double floorUs = floor.stop();
                const double wall = std::chrono::duration<double>(wall1 - wall0).count();
                wallSum += wall;
                cpuPct.add(100.0 * (cpu1 - cpu0 - floor.cpuSeconds()) / wall);
                // The poller wakes at least once per period: the floor in percent of one core.
                floorPct.add(floorUs * 1e-4 * (1000.0 / static_cast<double>(kPollPeriod.count())));
                rate.add(static_cast<double>(events1 - events0) / wall);
            }
            run.stopPolling();
            run.eventQueue().setProbeListener(nullptr);
            run.dispatcher().removeListener(&counter);
            drops = static_cast<double>(probe.drops);
            skipped = static_cast<double>(counter.skipped.load() - skipped0);
            pollErrors = errors.errors.load();
        }
        state.SetIterationTime(wallSum);
    }
    state.counters["cpu_pct"] = cpuPct.median();
    state.counters["floor_pct"] = floorPct.median();
    state.counters["events_per_s"] = rate.median();
    state.counters["drops"] = drops;
    state.counters["poll_errors"] = pollErrors;
    state.counters["skipped"] = skipped;
    // A refused event is lost, a sample the device skipped because the host fell behind too; a
    // failed poll may have lost its samples. A refused event also leaves a step in its sensor's
    // timestamps, so the steps count both (the refusals alone when the last events were refused).
    qelbench::report(name, "% of a core", cpuPct, floorPct, std::max(drops, skipped) + pollErrors);
    std::printf("  %.0f events/s [%.0f..%.0f] of %.0f produced\n", rate.median(), rate.min(), rate.max(),
                4e6 / static_cast<double>(periodUs));
}

// 1 ms (4,000 events/s), 100 us (40,000), 40 us (100,000), 20 us (200,000), 10 us (400,000),
// 5 us (800,000), 2 us (2,000,000).
BENCHMARK(BM_DummyStreaming)
    ->Arg(1000)->Arg(100)->Arg(40)->Arg(20)->Arg(10)->Arg(5)->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

QEL_BENCH_MAIN();
