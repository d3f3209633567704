// Sensor-hub flash load and watchdog, in-process against HubSim behind a SerifHal with the
// Aardvark's (4096) and the Cheetah's (65536) largest transfers.
//
// BM_HubFlashLoad: a 64 KiB image into a flash that differs, without force, with verify (compare,
// erase, program, compare again). Reports the memory-window data transfers against the least the
// rules allow: ceil(65536 / maximum write) staging writes and ceil(65536 / maximum read) reads
// for each of the two compares; the register and DMA steps around them (DMA block and completion
// included) are reported apart (fixed_transfers), and the host time of the whole load.
//
// BM_HubWatchdog: the watchdog check of a hub that answers at once: bus transactions per request
// (the LP_EN bracket, the request, the status reads) and host CPU per check.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/os.h"
#include "sim/shub/hub_chip.h"
#include "sim/shub/hub_serif.h"
#include "targets/shub/device_qmt15xxx.h"

namespace {

uint64_t g_us = 1000000;

uint32_t ceilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

void BM_HubFlashLoad(benchmark::State& state) {
    const uint32_t maxSize = static_cast<uint32_t>(state.range(0));
    os_sleep_hook_t previous = os_set_sleep_hook([](uint32_t ms) { g_us += ms * 1000ull; });
    std::vector<uint8_t> image(65536);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    std::vector<uint8_t> buffer(65536);
    double dataTransfers = 0, fixedTransfers = 0, loads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        hubsim::HubChip chip(hubsim::Knobs(), [] { return g_us; });
        hubsim::HubSerif serif(chip, maxSize, maxSize);
        const qel_qmt15xxx_serif s = qel_qmt15xxx_serif_from_hal(serif.hal());
        qel_qmt15xxx_state st{};
        qel_qmt15xxx_init(&st, &s, QEL_QMT15XXX_VARIANT_QMT15205, buffer.data(), 65536, 5, nullptr, nullptr);
        state.ResumeTiming();
        if (qel_qmt15xxx_load_flash(&st, image.data(), 65536, 1, 0) != 0 || chip.flash() != image) {
            state.SkipWithError("flash load failed");
            break;
        }
        state.PauseTiming();
        for (const auto& e : chip.busLog()) {
            // Image bytes move in bursts; the DMA block writes and its completion read are short.
            const bool window = e.reg == 116 && e.bankByte == 0 && e.bytes.size() > 8;
            (window ? dataTransfers : fixedTransfers) += 1;
        }
        loads += 1;
        state.ResumeTiming();
    }
    const double minimum = ceilDiv(65536, maxSize) + 2.0 * ceilDiv(65536, maxSize);
    state.counters["data_transfers"] = dataTransfers / loads;
    state.counters["minimum_data_transfers"] = minimum;
    state.counters["ratio"] = dataTransfers / loads / minimum;
    state.counters["fixed_transfers"] = fixedTransfers / loads;
    os_set_sleep_hook(previous);
}

void BM_HubWatchdog(benchmark::State& state) {
    os_sleep_hook_t previous = os_set_sleep_hook([](uint32_t ms) { g_us += ms * 1000ull; });
    hubsim::HubChip chip(hubsim::Knobs(), [] { return g_us; });
    hubsim::HubSerif serif(chip, 4096, 4096);
    std::vector<uint8_t> buffer(65536);
    const DeviceListener listener{nullptr, nullptr};
    DeviceQmt15xxx d{};
    DeviceQmt15xxx_init(&d, &kDeviceQmt15205, &serif.hal(), &listener, buffer.data(), 65536, 0);
    if (device_call(&d.device, &DeviceRoutines::setup) != 0) {
        state.SkipWithError("hub set-up failed");
        os_set_sleep_hook(previous);
        return;
    }
    chip.clearLog();
    double checks = 0;
    for (auto _ : state) {
        if (DeviceQmt15xxx_check_watchdog(&d) != 0) {
            state.SkipWithError("watchdog not answered");
            break;
        }
        checks += 1;
        if (chip.busLog().size() > 100000) {
            state.PauseTiming();
            state.counters["transactions_per_check"] = static_cast<double>(chip.busLog().size()) / checks;
            chip.clearLog();
            checks = 0;
            state.ResumeTiming();
        }
    }
    if (checks > 0) state.counters["transactions_per_check"] = static_cast<double>(chip.busLog().size()) / checks;
    os_set_sleep_hook(previous);
}

BENCHMARK(BM_HubFlashLoad)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubWatchdog);

}  // namespace

BENCHMARK_MAIN();
