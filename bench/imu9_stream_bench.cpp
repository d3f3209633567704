// The 9-axis sample stream through the real quorix over the simulated Aardvark, display off,
// events counted by the "buffer" probe (one line per event). Three loads: the game rotation
// vector, accelerometer and gyroscope at 5 ms streamed; batch mode (1000 ms) with the
// accelerometer alone at 20 ms (a batch of about 700 bytes, within the 1024-byte buffer); and
// batch mode with the three outputs at 5 ms (a batch larger than the buffer). Two more loads:
// qmt45273 with accelerometer, gyroscope and game rotation vector at 2 ms, and qmt45279 with the
// compass outputs (magnetometer, uncalibrated magnetometer, rotation vector, geomagnetic rotation
// vector at 20 ms) beside the 5 ms load. Then the self test's wall time against its waits, and the
// driver's poll path alone on the in-process model.
//
// Each load runs in rounds (QEL_IMU9_BENCH_ROUNDS, default 5, of QEL_IMU9_BENCH_SECONDS, default
// 12): a run of the same commands with no time to stream (start-up, image load, set-up, clean-up),
// then the run itself while a thread of this program samples the machine's wake floor (the CPU
// time a bare thread spends sleeping to the next 5 ms and waking, which any poller pays once per
// poll). Two lines per load, each
// with the median and range over the rounds, the floor, the ratio and the packets lost (the chip's
// packets cut or dropped because its FIFO was full, and FIFO resets after the set-up's own; a loss
// fails the program):
//  - CPU time of the stream alone (the run less the run with no stream) per poll, against the
//    wake floor; per event beside;
//  - bus transfers per event from the first poll to the last (the model's own counters, the
//    library's per-call log off) against the wire minimum: one status read (registers 24-25) and
//    one count read per poll, and the FIFO bytes in reads of the adapter's largest read (4096
//    bytes), at least one for every poll whose count was not zero. Beside it the driver's floor:
//    the two status reads, one count read per fill, the FIFO bytes in reads of at most 16 bytes,
//    and in batch mode the low-power exit and re-entry around each count and piece read.
// Counters beside: CPU of the whole run per event split into the simulated library with its chip
// model (the library's own totals, "stats" line) and quorix's own rest, in batch mode the wall
// time spent in the 1 ms low-power waits. The model's FIFO holds 65535 bytes here, so that a batch
// of three outputs fits in the chip.
#include <benchmark/benchmark.h>
#include "support/build_paths.h"
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_floor.h"
#include "platform/os.h"
#include "sim/imu9/imu9_chip.h"
#include "support/run_binary.h"
#include "targets/imu9/device_imu9.h"

namespace {

int envInt(const char* name, int fallback) {
    const char* s = std::getenv(name);
    const int v = s != nullptr ? std::atoi(s) : 0;
    return v > 0 ? v : fallback;
}
int seconds() { return envInt("QEL_IMU9_BENCH_SECONDS", 12); }
int rounds() { return envInt("QEL_IMU9_BENCH_ROUNDS", 5); }
constexpr std::chrono::milliseconds kPollPeriod{5};  // the data poller's period

double childCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

size_t countLines(const std::string& text, const std::string& suffix) {
    size_t n = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end - start >= suffix.size() && text.compare(end - suffix.size(), suffix.size(), suffix) == 0) ++n;
        start = end + 1;
    }
    return n;
}

// The chip's FIFO is made large enough for a whole batch (the count register's 65535 bytes): what
// is measured is whether the driver loses anything, not the chip.
constexpr int fifoCapacity = 65535;

// The simulated library's totals at exit ("stats" line): entry calls, bus transfers and the
// time spent inside the entries (the library and the chip model, within quorix's CPU time).
struct SimTotals {
    double calls = 0, transfers = 0, entryUs = 0;
};

bool readSimTotals(const std::string& path, SimTotals& t) {
    std::ifstream in(path);
    std::string key;
    double value = 0;
    int seen = 0;
    while (in >> key >> value) {
        if (key == "calls") t.calls = value, ++seen;
        if (key == "transfers") t.transfers = value, ++seen;
        if (key == "entry_us") t.entryUs = value, ++seen;
    }
    return seen == 3;
}

// One quorix run: its CPU time (user + system), its output, the simulated library's totals.
struct Run {
    bool ok = false;
    std::string error;
    double cpu = 0;
    std::string out;
    SimTotals sim;
};

Run runQuorix(qeltest::TempDir& dir, const std::string& build, std::vector<std::string> args, int sleepMs) {
    qeltest::RunOptions options;
    options.env["LD_LIBRARY_PATH"] = QEL_TPSIM_LIB_DIR;
    options.env["QEL_TPSIM_CONFIG"] = dir.file("sim.conf");
    options.workDir = dir.path();
    options.timeout = std::chrono::milliseconds(sleepMs + 30000);
    args.insert(args.end(), {"-c", "sleep " + std::to_string(sleepMs), "-c", "quit"});
    Run run;
    const double cpu0 = childCpuSeconds();
    const qeltest::RunResult r = qeltest::runBinary(qeltest::binPath("quorix"), args, options);
    run.cpu = childCpuSeconds() - cpu0;
    run.out = r.out;
    if (r.exitCode != 0) {
        run.error = "quorix (" + build + ") failed: " + r.err;
    } else if (!readSimTotals(dir.file("stats.txt"), run.sim)) {
        run.error = "no totals from the simulated library";
    } else {
        run.ok = true;
    }
    return run;
}

void stream(benchmark::State& state, const std::vector<std::string>& setup, bool batch,
            const std::string& build = "qmt45279", const std::string& world = "orientation=0.8660254,0,0.5,0") {
    qeltest::TempDir dir;
    std::string image(2048, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 7);
    qeltest::writeFile(dir.file("image.bin"), image);
    qeltest::writeFile(dir.file("sim.conf"), "log off\nstats " + dir.file("stats.txt") + "\naardvark 0 1\nchip aardvark 0 0x6b imu9 " +
                                                 build + " dump=" + dir.file("chip.bin") + " " + world + " capacity=" +
                                                 std::to_string(fifoCapacity) + "\n");
    std::vector<std::string> args = {"-t", build, "-a", "aardvarki2c", "--zpu3=" + dir.file("image.bin"),
                                     "-c", "disp off", "-c", "probe on buffer"};
    for (const auto& c : setup) {
        args.push_back("-c");
        args.push_back(c);
    }
    std::string name = "imu9 " + build;
    for (const auto& c : setup) name += ", " + c;
    qelbench::Series perPoll, floorPerPoll, perEvent, floorPerEvent, txPerEvent, adapterPerEvent, driverPerEvent;
    double losses = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds(); ++round) {
            // The same commands with no time between enable and quit (start-up, image load, set-up
            // and clean-up, subtracted to give the cost of the stream itself), then the round, with
            // the wake floor sampled while it runs.
            const Run base = runQuorix(dir, build, args, 0);
            qelbench::WakeFloorSampler floor(kPollPeriod);
            const Run run = runQuorix(dir, build, args, seconds() * 1000);
            const double floorUs = floor.stop();
            if (!base.ok || !run.ok) {
                state.SkipWithError((base.ok ? run.error : base.error).c_str());
                qelbench::fail(name, base.ok ? run.error : base.error);
                return;
            }
            imu9sim::Imu9State s;
            std::string error;
            if (!imu9sim::readStateFile(dir.file("chip.bin"), s, error)) {
                state.SkipWithError(error.c_str());
                qelbench::fail(name, error);
                return;
            }
            const double events = static_cast<double>(countLines(run.out, " ++"));
            const double polls = s.statusReads;
            if (events <= 0 || polls <= 0) {
                state.SkipWithError("no events streamed");
                qelbench::fail(name, "no events streamed");
                return;
            }
            // From the first poll to the last: the polls' transfers and the few of the commands.
            const auto& w = s.atLastPoll;
            const double transfers = static_cast<double>(w.transfers - s.transfersAtFirstStatus);
            const double lp = batch ? 2.0 * (w.countReads + w.fifoReads) : 0.0;
            const double driverFloor = 2.0 * w.statusReads + w.countReads + w.fifoReads + lp;
            // Every poll that found bytes needs a read, and no read moves more than 4096 bytes.
            const double adapterFloor =
                static_cast<double>(w.statusReads) + w.countReads +
                std::max(static_cast<double>(w.countsNonZero), std::ceil(static_cast<double>(w.fifoBytesRead) / 4096.0));
            const double simUs = run.sim.entryUs;
            const double steadyCpuUs = (run.cpu - base.cpu) * 1e6;
            const double steadySimUs = run.sim.entryUs - base.sim.entryUs;
            // Packets the chip cut or dropped because its FIFO was full, and FIFO resets after the
            // set-up's own (each throws away what the FIFO held), are losses.
            losses += s.packetsDropped + (s.fifoResets > 1 ? s.fifoResets - 1.0 : 0.0);
            perPoll.add(steadyCpuUs / polls);
            floorPerPoll.add(floorUs);
            perEvent.add(steadyCpuUs / events);
            floorPerEvent.add(floorUs * polls / events);
            txPerEvent.add(transfers / events);
            adapterPerEvent.add(adapterFloor / events);
            driverPerEvent.add(driverFloor / events);
            state.counters["events"] = events;
            // CPU of the whole run per event, split into the simulated library with its chip model
            // and the rest: quorix's own; then of the stream alone.
            state.counters["cpu_us_per_event"] = run.cpu * 1e6 / events;
            state.counters["sim_us_per_event"] = simUs / events;
            state.counters["own_us_per_event"] = (run.cpu * 1e6 - simUs) / events;
            state.counters["stream_sim_us_per_event"] = steadySimUs / events;
            state.counters["stream_own_us_per_event"] = (steadyCpuUs - steadySimUs) / events;
            state.counters["startup_cpu_ms"] = base.cpu * 1e3;
            state.counters["sim_transfers"] = run.sim.transfers;
            state.counters["packets"] = s.packetsQueued;
            state.counters["fifo_bytes"] = s.fifoBytesRead;
            state.counters["lp_wait_s"] = s.lpExits * 1e-3;
            state.counters["polls"] = polls;
            state.counters["count_reads"] = w.countReads;
            state.counters["fifo_reads"] = w.fifoReads;
        }
    }
    state.counters["packets_lost"] = losses;
    state.counters["stream_cpu_us_per_poll"] = perPoll.median();
    state.counters["floor_us_per_poll"] = floorPerPoll.median();
    state.counters["stream_cpu_us_per_event"] = perEvent.median();
    state.counters["transfers_per_event"] = txPerEvent.median();
    state.counters["ratio_driver_floor"] = txPerEvent.median() / driverPerEvent.median();
    state.counters["ratio_adapter_floor"] = txPerEvent.median() / adapterPerEvent.median();
    qelbench::report(name + ": stream CPU per poll", "us", perPoll, floorPerPoll, losses);
    std::printf("  per event: %.2f us against %.3f us of wake floor\n", perEvent.median(), floorPerEvent.median());
    qelbench::report(name + ": transfers per event", "transfers", txPerEvent, adapterPerEvent, losses);
    std::printf("  driver's floor %.3f per event (ratio %.3f)\n", driverPerEvent.median(),
                txPerEvent.median() / driverPerEvent.median());
}

void BM_Imu9Stream5ms(benchmark::State& state) { stream(state, {"en 15 5", "en 1 5", "en 4 5"}, false); }
void BM_Imu9BatchAccel20ms(benchmark::State& state) { stream(state, {"en 1 20", "batch 1 1000"}, true); }
void BM_Imu9BatchThree5ms(benchmark::State& state) {
    stream(state, {"en 15 5", "en 1 5", "en 4 5", "batch 4 1000"}, true);
}

// qmt45273 at its fastest: accelerometer, gyroscope and game rotation vector at 2 ms.
void BM_Qmt45273Stream2ms(benchmark::State& state) {
    stream(state, {"en 1 2", "en 4 2", "en 15 2"}, false, "qmt45273");
}
// qmt45279 with the compass outputs (the I2C master fetching the compass) beside the 5 ms load.
void BM_Imu9CompassStream(benchmark::State& state) {
    stream(state, {"en 15 5", "en 1 5", "en 4 5", "en 2 20", "en 14 20", "en 11 20", "en 20 20"}, false, "qmt45279",
           "orientation=0.8660254,0,0.5,0 field=30,-20,45");
}

// The driver's poll path alone: the device object on the in-process chip model, polled from one
// thread every 5 ms of the model's virtual clock (no adapter, no simulated library, no poller or
// listener threads), with a listener that only counts. CPU time of the polling thread per event
// and per poll: what the routine layer and the model cost, against the whole quorix figure.
imu9sim::Imu9Chip* g_pollChip = nullptr;
uint64_t pollClock() { return g_pollChip != nullptr ? 1000000000000ull + g_pollChip->now() : 0; }
void pollSleep(uint32_t ms) {
    if (g_pollChip != nullptr) g_pollChip->advance(static_cast<uint64_t>(ms) * 1000);
}
void countEvent(const SensorEvent* /*event*/, void* context) { ++*static_cast<uint64_t*>(context); }

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void pollPath(benchmark::State& state, const DeviceImu9Build& build, const std::vector<std::pair<int, uint32_t>>& sensors,
              int batchSensor) {
    imu9sim::Imu9Chip chip;
    if (&build == &DeviceImu9_qmt45273) chip.setBuild(imu9sim::Imu9Chip::Build::Qmt45273);
    chip.setLogEnabled(false);
    chip.setFifoCapacity(fifoCapacity);
    chip.world().orientation = {0.8660254, 0, 0.5, 0};
    g_pollChip = &chip;
    const os_sleep_hook_t previousSleep = os_set_sleep_hook(pollSleep);
    const os_time_hook_t previousTime = os_set_time_hook(pollClock);
    const SerifHal serif = imu9sim::serifFor(chip, SERIF_TYPE_I2C, 16, 16);
    std::vector<uint8_t> image(2048, 0x5A);
    uint64_t events = 0;
    const DeviceListener listener{countEvent, &events};
    DeviceImu9 device{};
    DeviceImu9_init(&device, &build, &serif, &listener, image.data(), static_cast<uint32_t>(image.size()));
    const DeviceRoutines* vt = device.header.vt;
    bool ok = vt->setup(&device) == 0;
    chip.setGenerator(true);
    for (const auto& [sensor, periodMs] : sensors) {
        ok = ok && vt->set_sensor_period(&device, sensor, periodMs * 1000) == 0 && vt->enable_sensor(&device, sensor, 1) == 0;
    }
    if (batchSensor >= 0) ok = ok && vt->set_sensor_timeout(&device, batchSensor, 1000) == 0;
    const int polls = seconds() * 200;
    for (auto _ : state) {
        if (!ok) {
            state.SkipWithError("set-up failed");
            break;
        }
        events = 0;
        const uint32_t transfers0 = chip.state().transfers;
        const uint32_t lost0 = chip.state().packetsDropped;
        const double cpu0 = threadCpuSeconds();
        for (int i = 0; i < polls; ++i) {
            chip.advance(5000);
            vt->poll(&device);
        }
        const double cpu = threadCpuSeconds() - cpu0;
        state.counters["events"] = static_cast<double>(events);
        state.counters["polls"] = polls;
        state.counters["transfers_per_event"] = (chip.state().transfers - transfers0) / static_cast<double>(events);
        state.counters["cpu_us_per_event"] = cpu * 1e6 / static_cast<double>(events);
        state.counters["cpu_us_per_poll"] = cpu * 1e6 / polls;
        state.counters["packets_lost"] = chip.state().packetsDropped - lost0;
    }
    vt->cleanup(&device);
    os_set_sleep_hook(previousSleep);
    os_set_time_hook(previousTime);
    g_pollChip = nullptr;
}

void BM_Imu9PollPath5ms(benchmark::State& state) {
    pollPath(state, DeviceImu9_qmt45279, {{15, 5}, {1, 5}, {4, 5}}, -1);
}
void BM_Imu9PollPathBatchAccel20ms(benchmark::State& state) {
    pollPath(state, DeviceImu9_qmt45279, {{1, 20}}, 1);
}
void BM_Qmt45273PollPath2ms(benchmark::State& state) {
    pollPath(state, DeviceImu9_qmt45273, {{1, 2}, {4, 2}, {15, 2}}, -1);
}

// The self test: the sum of its waits, from the routine layer on the in-process model with a
// clock that only adds them up, against the wall time "selftest 1" adds to a quorix run (the time
// the device lock is held and the prompt waits).
uint64_t g_waitedMs = 0;
imu9sim::Imu9Chip* g_chip = nullptr;
void countSleep(uint32_t ms) {
    g_waitedMs += ms;
    if (g_chip != nullptr) g_chip->advance(static_cast<uint64_t>(ms) * 1000);
}

double selfTestWaitsSeconds() {
    imu9sim::Imu9Chip chip;
    g_chip = &chip;
    const os_sleep_hook_t previous = os_set_sleep_hook(countSleep);
    const SerifHal serif = imu9sim::serifFor(chip, SERIF_TYPE_I2C);
    std::vector<uint8_t> image(2048, 0x5A);
    DeviceImu9 device{};
    DeviceImu9_init(&device, &DeviceImu9_qmt45279, &serif, nullptr, image.data(), static_cast<uint32_t>(image.size()));
    device.header.vt->setup(&device);
    g_waitedMs = 0;
    const int rc = device.header.vt->self_test(&device, 1);
    const uint64_t waited = g_waitedMs;
    device.header.vt->cleanup(&device);
    os_set_sleep_hook(previous);
    g_chip = nullptr;
    return rc == 0 ? static_cast<double>(waited) / 1000.0 : -1.0;
}

void BM_Imu9SelfTest(benchmark::State& state) {
    qeltest::TempDir dir;
    std::string image(2048, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 7);
    qeltest::writeFile(dir.file("image.bin"), image);
    qeltest::writeFile(dir.file("sim.conf"), "log off\naardvark 0 1\nchip aardvark 0 0x6b imu9 qmt45279\n");
    qeltest::RunOptions options;
    options.env["LD_LIBRARY_PATH"] = QEL_TPSIM_LIB_DIR;
    options.env["QEL_TPSIM_CONFIG"] = dir.file("sim.conf");
    options.workDir = dir.path();
    options.timeout = std::chrono::milliseconds(60000);
    auto timedRun = [&](const std::vector<std::string>& commands, std::string& out) {
        std::vector<std::string> args = {"-t", "qmt45279", "-a", "aardvarki2c", "--zpu3=" + dir.file("image.bin")};
        for (const auto& c : commands) args.insert(args.end(), {"-c", c});
        args.insert(args.end(), {"-c", "quit"});
        const auto t0 = std::chrono::steady_clock::now();
        const qeltest::RunResult r = qeltest::runBinary(qeltest::binPath("quorix"), args, options);
        out = r.out;
        return r.exitCode == 0 ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : -1.0;
    };
    for (auto _ : state) {
        const double waits = selfTestWaitsSeconds();
        std::string out;
        const double base = timedRun({}, out);
        const double withTest = timedRun({"selftest 1"}, out);
        if (waits < 0 || base < 0 || withTest < 0 || out.find("SELF TEST SENSOR_ACCELEROMETER (1) OK") == std::string::npos) {
            state.SkipWithError("self test run failed");
            return;
        }
        state.counters["waits_s"] = waits;
        state.counters["lock_hold_s"] = withTest - base;
        state.counters["overhead_s"] = withTest - base - waits;
    }
}

}  // namespace

BENCHMARK(BM_Imu9PollPath5ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Imu9PollPathBatchAccel20ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Qmt45273PollPath2ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Qmt45273Stream2ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Imu9CompassStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Imu9SelfTest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Imu9Stream5ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Imu9BatchAccel20ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Imu9BatchThree5ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
QEL_BENCH_MAIN();
