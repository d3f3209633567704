// Sensor-hub driver path in-process against HubSim behind a SerifHal: four hub sensors at 1 kHz
// (accelerometer, magnetometer, gyroscope, rotation vector), polled every 10 ms of simulated
// time. Reports host time per event and bus transactions per sample against the least the poll
// rules allow for the adapter's maximum read size: the LP_EN bracket (a read and the doubled
// write of register 6, twice), the status reads, the count read, the watermark writes when the
// count reaches the watermark, and ceil(bytes / largest multiple of 14 not above the maximum
// read size) data reads.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/os.h"
#include "sim/shub/hub_chip.h"
#include "sim/shub/hub_serif.h"
#include "targets/shub/device_qmt15xxx.h"

namespace {

uint64_t g_us = 1000000;

void onEvent(const SensorEvent*, void* context) { ++*static_cast<uint64_t*>(context); }

void BM_HubPoll(benchmark::State& state) {
    const uint32_t maxRead = static_cast<uint32_t>(state.range(0));
    os_sleep_hook_t previous = os_set_sleep_hook([](uint32_t ms) { g_us += ms * 1000ull; });
    hubsim::HubChip chip(hubsim::Knobs(), [] { return g_us; });
    hubsim::HubSerif serif(chip, maxRead, maxRead);
    std::vector<uint8_t> buffer(65536);
    uint64_t events = 0;
    const DeviceListener listener{onEvent, &events};
    DeviceQmt15xxx d{};
    DeviceQmt15xxx_init_qmt15205(&d, &serif.hal(), &listener, buffer.data(), 65536, 0);
    if (device_call(&d.device, &DeviceRoutines::setup) != 0) {
        state.SkipWithError("hub set-up failed");
        os_set_sleep_hook(previous);
        return;
    }
    for (int sensor : {1, 2, 4, 11}) {
        device_call(&d.device, &DeviceRoutines::set_sensor_period, sensor, 1000u);
        device_call(&d.device, &DeviceRoutines::enable_sensor, sensor, uint8_t{1});
    }
    device_call(&d.device, &DeviceRoutines::poll);
    chip.clearLog();
    events = 0;
    uint64_t minimum = 0;
    const uint32_t chunk = maxRead / 14 * 14;
    for (auto _ : state) {
        state.PauseTiming();
        g_us += 10000;
        chip.update();
        const uint64_t bytes = chip.fifoBytes(1);
        const uint64_t lpBracket = d.drv.no_lp ? 3 : 6;  // switching LP_EN on is skipped with no_lp
        minimum += lpBracket + 2 + 1 + (bytes + chunk - 1) / chunk + (bytes >= d.drv.fifos[1].wm ? 2 : 0);
        state.ResumeTiming();
        device_call(&d.device, &DeviceRoutines::poll);
    }
    const double transfers = static_cast<double>(chip.busLog().size());
    state.counters["events"] = static_cast<double>(events);
    state.counters["ns_per_event"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["transfers_per_sample"] = transfers / static_cast<double>(events);
    state.counters["minimum_per_sample"] = static_cast<double>(minimum) / static_cast<double>(events);
    state.counters["ratio"] = transfers / static_cast<double>(minimum);
    os_set_sleep_hook(previous);
}

// The largest read of the Aardvark and of the Cheetah.
BENCHMARK(BM_HubPoll)->Arg(4096)->Arg(65536)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
