// The text-protocol hub streaming four sensors at 200 Hz (accelerometer, gyroscope, magnetometer,
// rotation vector) from HubSim's text firmware on SPI, behind a SerifHal with the adapter's
// maximum read size, polled every 5 ms of simulated time as the data poller does, in 5 rounds of
// 2000 polls. Reports host time per record and prints one line per maximum read size: bus
// transactions per record against the wire minimum, with the records lost.
//  - Wire minimum, from the protocol's limits: per poll the count read, the FIFO's bytes in reads
//    of the adapter's largest read (the stream needs no whole packets), and, when the chip's
//    LP_EN bit is set, the write that clears it and the one that sets it again (nothing may touch
//    the FIFO while it is set).
//  - Beside it the driver's rule as the poll states it: the LP_EN bracket (a read and the doubled
//    write of register 6, off and on again), the FIFO-select write when the selection changes,
//    the count read, and the same data reads. A driver that makes more transfers than it needs
//    shows as a ratio above 1 against the wire minimum.
//  - Losses: the 33-byte records in the bytes the driver read off the FIFO window (text lines,
//    0xFE ... 0xFF, skipped) against the records it delivered, plus the rule violations the model
//    saw (an overflow among them).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_floor.h"
#include "platform/os.h"
#include "sim/shub/hub_chip.h"
#include "sim/shub/hub_serif.h"
#include "targets/shub/device_quessel_ksd.h"

namespace {

uint64_t g_us = 1000000;
constexpr uint8_t kFifoData = 120;  // the FIFO window
constexpr uint8_t kPowerReg = 6;
constexpr uint8_t kLpEn = 0x04;
constexpr size_t kRecord = 33;
constexpr int kRounds = 5;
constexpr int kPollsPerRound = 2000;

void onEvent(const SensorEvent*, void* context) { ++*static_cast<uint64_t*>(context); }

// Records in the stream the host read: text lines run from 0xFE to 0xFF, anything else starts a
// 33-byte record. `carry` keeps a line or record cut by the end of the last read.
class RecordCounter {
public:
    uint64_t add(const std::vector<uint8_t>& bytes) {
        uint64_t records = 0;
        for (uint8_t b : bytes) {
            if (inLine_) {
                inLine_ = b != 0xFF;
            } else if (inRecord_ > 0) {
                if (++inRecord_ == kRecord) inRecord_ = 0;
            } else if (b == 0xFE) {
                inLine_ = true;
            } else {
                inRecord_ = 1;
                ++records;
            }
        }
        return records;
    }

private:
    bool inLine_ = false;
    size_t inRecord_ = 0;
};

void BM_TextHubPoll(benchmark::State& state) {
    const uint32_t maxRead = static_cast<uint32_t>(state.range(0));
    const std::string name = "quessel transfers per record, largest read " + std::to_string(maxRead);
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
        qelbench::fail(name, "text hub set-up failed");
        os_set_sleep_hook(previous);
        return;
    }
    for (int sensor : {1, 4, 2, 11}) {
        device_call(&d.device, &DeviceRoutines::set_sensor_period, sensor, 5000u);
        device_call(&d.device, &DeviceRoutines::enable_sensor, sensor, uint8_t{1});
    }
    device_call(&d.device, &DeviceRoutines::poll);
    chip.clearLog();
    const size_t violations0 = chip.violations().size();
    RecordCounter counter;
    qelbench::Series figure, wireFloor, rule;
    uint64_t roundRecords = 0, wire = 0, driverRule = 0, losses = 0;
    int polls = 0;
    uint8_t selected = d.hub.drv.select->fifo;
    records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g_us += 5000;
        chip.update();
        const uint64_t bytes = chip.fifoBytes(1);
        const uint64_t data = (bytes + maxRead - 1) / maxRead;
        driverRule += 6 + (selected != 1 ? 1 : 0) + 1 + data;
        selected = 1;
        wire += 1 + data + ((chip.reg(0, kPowerReg) & kLpEn) != 0 ? 2 : 0);
        state.ResumeTiming();
        device_call(&d.device, &DeviceRoutines::poll);
        state.PauseTiming();
        if (++polls % kPollsPerRound == 0) {
            uint64_t read = 0;
            for (const hubsim::BusEntry& e : chip.busLog()) {
                if (!e.write && e.reg == kFifoData) read += counter.add(e.bytes);
            }
            const uint64_t delivered = records - roundRecords;
            const double n = static_cast<double>(delivered);
            figure.add(static_cast<double>(chip.busLog().size()) / n);
            wireFloor.add(static_cast<double>(wire) / n);
            rule.add(static_cast<double>(driverRule) / n);
            losses += read > delivered ? read - delivered : delivered - read;
            roundRecords = records;
            wire = driverRule = 0;
            chip.clearLog();
        }
        state.ResumeTiming();
    }
    losses += chip.violations().size() - violations0;
    state.counters["records"] = static_cast<double>(records);
    state.counters["ns_per_record"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["transfers_per_record"] = figure.median();
    state.counters["wire_min_per_record"] = wireFloor.median();
    state.counters["rule_per_record"] = rule.median();
    state.counters["losses"] = static_cast<double>(losses);
    qelbench::report(name, "transfers", figure, wireFloor, static_cast<double>(losses));
    std::printf("  driver's rule %.3f transfers per record (ratio %.3f)\n", rule.median(),
                figure.median() / rule.median());
    os_set_sleep_hook(previous);
}

// The Cheetah's largest read, the Aardvark's, and a small one that splits every poll's data.
BENCHMARK(BM_TextHubPoll)->Arg(65536)->Arg(4096)->Arg(64)->Iterations(kRounds * kPollsPerRound);

}  // namespace

QEL_BENCH_MAIN();
