// The text-protocol hub streaming four sensors at 200 Hz (accelerometer, gyroscope, magnetometer,
// rotation vector) from HubSim's text firmware on SPI, behind a SerifHal with the adapter's
// maximum read size, polled every 5 ms of simulated time as the data poller does. Reports bus
// transactions per record delivered against the least the poll allows: the LP_EN bracket (a read
// and the doubled write of register 6, off and on again), the FIFO-select write when the
// selection changes, the count read, and ceil(bytes / maximum read size) data reads; and host
// time per record.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/os.h"
#include "sim/shub/hub_chip.h"
#include "sim/shub/hub_serif.h"
#include "targets/shub/device_quessel_ksd.h"

namespace {

uint64_t g_us = 1000000;

void onEvent(const SensorEvent*, void* context) { ++*static_cast<uint64_t*>(context); }

void BM_TextHubPoll(benchmark::State& state) {
    const uint32_t maxRead = static_cast<uint32_t>(state.range(0));
    os_sleep_hook_t previous = os_set_sleep_hook([](uint32_t ms) { g_us += ms * 1000ull; });
    hubsim::Knobs knobs;
    knobs.spi = true;
    knobs.textFirmware = true;
    hubsim::HubChip chip(knobs, [] { return g_us; });
    hubsim::HubSerif serif(chip, maxRead, maxRead);
    std::vector<uint8_t> buffer(65536);
    uint64_t records = 0;
    const DeviceListener listener{onEvent, &records};
    DeviceQuesselKsd d{};
    DeviceQuesselKsd_init(&d, &serif.hal(), &listener, buffer.data(), 65536, 0);
    if (device_call(&d.device, &DeviceRoutines::setup) != 0) {
        state.SkipWithError("text hub set-up failed");
        os_set_sleep_hook(previous);
        return;
    }
    for (int sensor : {1, 4, 2, 11}) {
        device_call(&d.device, &DeviceRoutines::set_sensor_period, sensor, 5000u);
        device_call(&d.device, &DeviceRoutines::enable_sensor, sensor, uint8_t{1});
    }
    device_call(&d.device, &DeviceRoutines::poll);
    chip.clearLog();
    records = 0;
    uint64_t minimum = 0;
    uint8_t selected = d.hub.drv.select->fifo;
    for (auto _ : state) {
        state.PauseTiming();
        g_us += 5000;
        chip.update();
        const uint64_t bytes = chip.fifoBytes(1);
        const uint64_t lpBracket = 6;
        minimum += lpBracket + (selected != 1 ? 1 : 0) + 1 + (bytes + maxRead - 1) / maxRead;
        selected = 1;
        state.ResumeTiming();
        device_call(&d.device, &DeviceRoutines::poll);
    }
    const double transfers = static_cast<double>(chip.busLog().size());
    state.counters["records"] = static_cast<double>(records);
    state.counters["ns_per_record"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["transfers_per_record"] = transfers / static_cast<double>(records);
    state.counters["minimum_per_record"] = static_cast<double>(minimum) / static_cast<double>(records);
    state.counters["ratio"] = transfers / static_cast<double>(minimum);
    state.counters["violations"] = static_cast<double>(chip.violations().size());
    os_set_sleep_hook(previous);
}

// The Cheetah's largest read, the Aardvark's, and a small one that splits every poll's data.
BENCHMARK(BM_TextHubPoll)->Arg(65536)->Arg(4096)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
