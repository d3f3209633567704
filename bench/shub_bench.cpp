// Sensor-hub driver path in-process against HubSim behind a SerifHal: four hub sensors at 1 kHz
// (accelerometer, magnetometer, gyroscope, rotation vector), polled every 10 ms of simulated
// time, in 5 rounds of 1000 polls. Reports host time per event and prints one line per maximum
// read size: bus transactions per sample against the wire minimum, with the samples lost.
//  - Wire minimum, from the protocol's limits: per poll the count read, the FIFO's bytes in reads
//    of the largest whole number of 14-byte packets the adapter's largest read holds, and, when
//    the chip's LP_EN bit is set, the write that clears it and the one that sets it again
//    (nothing may touch the FIFO while it is set). The status reads, the FIFO selection and the
//    watermark writes are the driver's own rules: a driver that makes more transfers than it
//    needs shows as a ratio above 1.
//  - Beside it the driver's rule as the poll states it: the LP_EN bracket (a read and the
//    doubled write of register 6, twice), the status reads, the count read, the watermark
//    writes when the count reaches the watermark, and the same data reads.
//  - Losses: the data frames the driver read off the bus (the first packets of data frames in
//    the bytes of the FIFO window) against the events it delivered, plus the frames the chip
//    dropped because its FIFO was full.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_floor.h"
#include "platform/os.h"
#include "sim/shub/hub_chip.h"
#include "sim/shub/hub_serif.h"
#include "targets/shub/device_qmt15xxx.h"

namespace {

uint64_t g_us = 1000000;
constexpr uint32_t kPacket = 14;
constexpr uint8_t kFifoData = 120;  // the FIFO window
constexpr uint8_t kPowerReg = 6;
constexpr uint8_t kLpEn = 0x04;
constexpr int kRounds = 5;
constexpr int kPollsPerRound = 1000;

void onEvent(const SensorEvent*, void* context) { ++*static_cast<uint64_t*>(context); }

// Data frames in the bytes the host read through the FIFO window: packets {0xEF, sensor, ...,
// 0xBE}; a frame's first packet has bits 0-2 of byte 2 clear (later ones count 1, 2, ...), and
// bit 6 of byte 1 marks an answer.
uint64_t dataFramesRead(const hubsim::HubChip& chip) {
    std::vector<uint8_t> bytes;
    for (const hubsim::BusEntry& e : chip.busLog()) {
        if (!e.write && e.reg == kFifoData) bytes.insert(bytes.end(), e.bytes.begin(), e.bytes.end());
    }
    uint64_t frames = 0;
    for (size_t i = 0; i + kPacket <= bytes.size(); i += kPacket) {
        const uint8_t* p = bytes.data() + i;
        if (p[0] == 0xEF && p[13] == 0xBE && (p[1] & 0x40) == 0 && (p[2] & 7) == 0) ++frames;
    }
    return frames;
}

uint64_t overflows(const hubsim::HubChip& chip) {
    uint64_t n = 0;
    for (const std::string& v : chip.violations()) n += v.find("overflow") != std::string::npos;
    return n;
}

void BM_HubPoll(benchmark::State& state) {
    const uint32_t maxRead = static_cast<uint32_t>(state.range(0));
    const std::string name = "shub transfers per sample, largest read " + std::to_string(maxRead);
    os_sleep_hook_t previous = os_set_sleep_hook([](uint32_t ms) { g_us += ms * 1000ull; });
    hubsim::HubChip chip(hubsim::Knobs(), [] { return g_us; });
    hubsim::HubSerif serif(chip, maxRead, maxRead);
    std::vector<uint8_t> buffer(65536);
    uint64_t events = 0;
    const DeviceListener listener{onEvent, &events};
    DeviceQmt15xxx d{};
    DeviceQmt15xxx_init(&d, &kDeviceQmt15205, &serif.hal(), &listener, buffer.data(), 65536, 0);
    if (device_call(&d.device, &DeviceRoutines::setup) != 0) {
        state.SkipWithError("hub set-up failed");
        qelbench::fail(name, "hub set-up failed");
        os_set_sleep_hook(previous);
        return;
    }
    for (int sensor : {1, 2, 4, 11}) {
        device_call(&d.device, &DeviceRoutines::set_sensor_period, sensor, 1000u);
        device_call(&d.device, &DeviceRoutines::enable_sensor, sensor, uint8_t{1});
    }
    device_call(&d.device, &DeviceRoutines::poll);
    chip.clearLog();
    const uint64_t overflows0 = overflows(chip);
    const uint32_t chunk = maxRead / kPacket * kPacket;
    qelbench::Series figure, wireFloor, rule;
    uint64_t roundEvents = 0, wire = 0, driverRule = 0, transfers = 0, allEvents = 0, losses = 0;
    int polls = 0;
    events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g_us += 10000;
        chip.update();
        const uint64_t bytes = chip.fifoBytes(1);
        const uint64_t data = (bytes + chunk - 1) / chunk;
        const uint64_t lpBracket = d.drv.no_lp ? 3 : 6;  // switching LP_EN on is skipped with no_lp
        driverRule += lpBracket + 2 + 1 + data + (bytes >= d.drv.fifos[1].wm ? 2 : 0);
        wire += 1 + data + ((chip.reg(0, kPowerReg) & kLpEn) != 0 ? 2 : 0);
        state.ResumeTiming();
        device_call(&d.device, &DeviceRoutines::poll);
        state.PauseTiming();
        if (++polls % kPollsPerRound == 0) {
            const double n = static_cast<double>(events - roundEvents);
            const double t = static_cast<double>(chip.busLog().size());
            figure.add(t / n);
            wireFloor.add(static_cast<double>(wire) / n);
            rule.add(static_cast<double>(driverRule) / n);
            const uint64_t frames = dataFramesRead(chip);
            const uint64_t delivered = events - roundEvents;
            losses += frames > delivered ? frames - delivered : delivered - frames;
            transfers += chip.busLog().size();
            allEvents += delivered;
            roundEvents = events;
            wire = driverRule = 0;
            chip.clearLog();
        }
        state.ResumeTiming();
    }
    losses += overflows(chip) - overflows0;
    state.counters["events"] = static_cast<double>(events);
    state.counters["ns_per_event"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["transfers_per_sample"] = figure.median();
    state.counters["wire_min_per_sample"] = wireFloor.median();
    state.counters["rule_per_sample"] = rule.median();
    state.counters["losses"] = static_cast<double>(losses);
    qelbench::report(name, "transfers", figure, wireFloor, static_cast<double>(losses));
    std::printf("  driver's rule %.3f transfers per sample (ratio %.3f)\n", rule.median(),
                figure.median() / rule.median());
    os_set_sleep_hook(previous);
}

// The largest read of the Aardvark, of the Cheetah, and a small one that splits every poll's data.
BENCHMARK(BM_HubPoll)->Arg(4096)->Arg(65536)->Arg(64)->Iterations(kRounds * kPollsPerRound);

}  // namespace

QEL_BENCH_MAIN();
