// quorix's event path on the dummy device, without any consumer of the events: the device
// client, the data poller (5 ms), the event queue (4096) and its delivery thread, the dispatcher,
// as one run builds them. Four sensors stream for a while at a given period; reported per run:
//   cpu_pct      CPU time of the process per second of streaming, in percent of one core
//   events_per_s events that reached the dispatcher, per second
//   drops        events the full queue refused
//   poll_errors  polls that failed (none expected)
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "console/async_sensor_events_listener.h"
#include "console/console_session.h"
#include "console/device_poller.h"
#include "console/sensor_events_dispatcher.h"
#include "quorix/quorix_program.h"
#include "targets/dummy/device_client_dummy.h"
#include "device/sensor_types.h"

namespace {

class CountingListener : public SensorEventsListener {
public:
    void onSensorEvent(const SensorEvent&) override { count.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<uint64_t> count{0};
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

// range(0): sample period in microseconds of each of the four sensors.
void BM_DummyStreaming(benchmark::State& state) {
    const uint32_t periodUs = static_cast<uint32_t>(state.range(0));
    const auto streaming = std::chrono::seconds(2);
    double cpuPct = 0, eventsPerS = 0, drops = 0, pollErrors = 0;
    for (auto _ : state) {
        CountingListener counter;
        DropProbe probe;
        ErrorCounter errors;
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
            const uint64_t events0 = counter.count.load();
            const std::clock_t cpu0 = std::clock();
            const auto wall0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(streaming);
            const std::clock_t cpu1 = std::clock();
            const auto wall1 = std::chrono::steady_clock::now();
            const uint64_t events1 = counter.count.load();
            run.stopPolling();
            run.eventQueue().setProbeListener(nullptr);
            run.dispatcher().removeListener(&counter);

            const double wall = std::chrono::duration<double>(wall1 - wall0).count();
            state.SetIterationTime(wall);
            cpuPct = 100.0 * (static_cast<double>(cpu1 - cpu0) / CLOCKS_PER_SEC) / wall;
            eventsPerS = static_cast<double>(events1 - events0) / wall;
            drops = static_cast<double>(probe.drops);
            pollErrors = errors.errors.load();
        }
    }
    state.counters["cpu_pct"] = cpuPct;
    state.counters["events_per_s"] = eventsPerS;
    state.counters["drops"] = drops;
    state.counters["poll_errors"] = pollErrors;
}

// 1 ms (4,000 events/s), 100 us (40,000), 40 us (100,000), 20 us (200,000), 10 us (400,000),
// 5 us (800,000), 2 us (2,000,000).
BENCHMARK(BM_DummyStreaming)
    ->Arg(1000)->Arg(100)->Arg(40)->Arg(20)->Arg(10)->Arg(5)->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
