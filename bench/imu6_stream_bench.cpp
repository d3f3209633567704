// The 6-axis data path through the real quorix: accel, gyro and temperature at a 1 ms chip
// period over the simulated Aardvark for a record-count build (qmt45254) and a byte-count build
// (qmt45258), display off, the library's call log off; and qmt45235 with accel, gyro and its
// auxiliary compass at 10 ms, whose part rides in the same record (no transfer of its own). The
// chip model counts its transactions and the time spent inside its bus calls, and writes the
// totals at exit; events are counted from the "probe buffer" lines, or, in the runs without probe
// lines, as the records read times the events each record gives.
//
// Each load runs in rounds, each round a fresh quorix while a thread of this program samples the
// machine's wake floor: the CPU time a bare thread spends sleeping to the next 5 ms and waking,
// which any poller pays once per poll. Two lines per load, each with the median and range over the rounds, the floor,
// the ratio and the records lost (the model's FIFO overflows; a loss fails the program):
//  - the CPU time of the quorix process per event against the wake floor times the polls, per
//    event (and the same per poll);
//  - streaming transactions (status, count and FIFO reads) per record read against the wire
//    minimum (per poll at most one status read, the count read, and the poll's FIFO bytes in
//    reads of at most 4096 bytes, the Aardvark's largest), with the driver's own floor beside
//    (status, count and one read per record).
// Counters beside: the model's records and overflows, the part of the CPU spent inside the chip
// model's bus calls (model_us_per_event) and inside the simulated library's entries, model
// included (sim_us_per_event), the rest (quorix_us_per_event), context switches per event and per
// poll, events per poll, and the longest gap between polls.
#include <benchmark/benchmark.h>
#include "support/build_paths.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_floor.h"
#include "support/quorix_run.h"
#include "support/run_binary.h"

namespace {

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int v = text != nullptr ? std::atoi(text) : 0;
    return v > 0 ? v : fallback;
}
// Each load runs QEL_IMU6_BENCH_ROUNDS rounds (default 5) of QEL_IMU6_BENCH_MS milliseconds of
// streaming (default 12000), the wake floor sampled while each runs.
int rounds() { return envInt("QEL_IMU6_BENCH_ROUNDS", 5); }
int runMs() { return envInt("QEL_IMU6_BENCH_MS", 12000); }
constexpr std::chrono::milliseconds kPollPeriod{5};  // the data poller's period
constexpr double kAardvarkMaxRead = 4096;

struct ChildUsage {
    double cpuSeconds;
    double contextSwitches;  // voluntary and involuntary
};

ChildUsage usageOfChildren() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return ChildUsage{static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                          static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
                      static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
}

std::map<std::string, double> readTotals(const std::string& path) {
    std::map<std::string, double> totals;
    std::istringstream in(qeltest::readFile(path));
    std::string key;
    double value = 0;
    while (in >> key >> value) totals[key] = value;
    return totals;
}

// quorix on the target with the model words, the sensors enabled by the commands. With
// eventsPerRecord 0 the events are counted from the probe lines; otherwise no probe is switched on
// and each record read counts for that many events.
void stream(benchmark::State& state, const std::string& target, const std::string& chip,
            const std::vector<std::string>& enables, double eventsPerRecord = 0) {
    qeltest::TempDir dir;
    qeltest::writeFile(dir.file("sim.conf"), "log off\nstats " + dir.file("stats") +
                                                 "\naardvark 0 1\nchip aardvark 0 0x6b imu6 " + chip +
                                                 " totals=" + dir.file("totals") + "\n");
    qeltest::RunOptions options;
    options.env["LD_LIBRARY_PATH"] = QEL_TPSIM_LIB_DIR;
    options.env["QEL_TPSIM_CONFIG"] = dir.file("sim.conf");
    options.workDir = dir.path();
    options.timeout = std::chrono::milliseconds(runMs() + 30000);
    std::vector<std::string> args = {"-t", target, "-a", "aardvarki2c", "-c", "disp off"};
    if (eventsPerRecord == 0) {
        args.push_back("-c");
        args.push_back("probe on buffer");
    }
    for (const std::string& e : enables) {
        args.push_back("-c");
        args.push_back(e);
    }
    for (const std::string& c : {"sleep " + std::to_string(runMs()), std::string("quit")}) {
        args.push_back("-c");
        args.push_back(c);
    }
    const std::string name = "imu6 " + target.substr(0, target.find(',')) + (eventsPerRecord > 0 ? " no probe" : "") +
                             (enables.back().find("rmag") != std::string::npos ? " with compass" : "");
    qelbench::Series cpuPerEvent, floorPerEvent, txPerRecord, adapterFloor, partFloor, cpuPerPoll, floorPerPoll;
    double losses = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds(); ++round) {
            // The floor is sampled while the round runs: both see the machine as it is now.
            qelbench::WakeFloorSampler floor(kPollPeriod);
            const ChildUsage before = usageOfChildren();
            const qeltest::RunResult r = qeltest::runBinary(qeltest::binPath("quorix"), args, options);
            const ChildUsage after = usageOfChildren();
            const double floorUsPerPoll = floor.stop();
            const double cpu = after.cpuSeconds - before.cpuSeconds;
            const double switches = after.contextSwitches - before.contextSwitches;
            if (r.exitCode != 0) {
                state.SkipWithError(("quorix failed: " + r.err).c_str());
                qelbench::fail(name, "quorix failed: " + r.err);
                return;
            }
            std::map<std::string, double> t = readTotals(dir.file("totals"));
            double events = eventsPerRecord * t["fifo_reads"];
            if (eventsPerRecord == 0) {
                for (const std::string& line : qeltest::splitLines(r.out)) {
                    events += line.find(" ++") != std::string::npos;
                }
            }
            const double polls = t["count_reads"];
            const double records = t["fifo_reads"];
            if (events <= 0 || polls <= 0 || records <= 0) {
                state.SkipWithError("no events streamed");
                qelbench::fail(name, "no events streamed");
                return;
            }
            const double streaming = t["status_reads"] + t["count_reads"] + t["fifo_reads"];
            const double bytesPerPoll = t["fifo_bytes"] / polls;
            double readsPerPoll = 1;
            while (readsPerPoll * kAardvarkMaxRead < bytesPerPoll) ++readsPerPoll;
            // A record the model dropped because its FIFO was full is a record lost.
            losses += t["overflows"];
            cpuPerEvent.add(cpu * 1e6 / events);
            floorPerEvent.add(floorUsPerPoll * polls / events);
            cpuPerPoll.add(cpu * 1e6 / polls);
            floorPerPoll.add(floorUsPerPoll);
            txPerRecord.add(streaming / records);
            partFloor.add((t["status_reads"] + polls + records) / records);
            // The wire minimum: per poll at most one status read, the count read, and the poll's bytes
            // in reads of the adapter's largest read.
            const double statusFloor = std::min(t["status_reads"], polls);
            adapterFloor.add((statusFloor + polls + polls * readsPerPoll) / records);
            state.counters["events"] = events;
            state.counters["model_records"] = t["records"];
            state.counters["records_read"] = records;
            state.counters["overflows"] = losses;
            state.counters["underflows"] = t["underflows"];
            const double modelUs = t["model_us"];
            const double simUs = readTotals(dir.file("stats"))["entry_us"];
            state.counters["model_us_per_event"] = modelUs / events;
            state.counters["sim_us_per_event"] = simUs / events;
            state.counters["quorix_us_per_event"] = (cpu * 1e6 - simUs) / events;
            state.counters["switches_per_event"] = switches / events;
            state.counters["switches_per_poll"] = switches / polls;
            state.counters["events_per_poll"] = events / polls;
            state.counters["max_poll_gap_ms"] = t["max_status_gap_us"] / 1000;
        }
    }
    state.counters["cpu_us_per_event"] = cpuPerEvent.median();
    state.counters["floor_us_per_event"] = floorPerEvent.median();
    state.counters["floor_us_per_poll"] = floorPerPoll.median();
    state.counters["tx_per_record"] = txPerRecord.median();
    state.counters["part_floor_per_record"] = partFloor.median();
    state.counters["adapter_floor_per_record"] = adapterFloor.median();
    qelbench::report(name + " CPU per event", "us", cpuPerEvent, floorPerEvent, losses);
    std::printf("  per poll: %.1f us against the wake floor %.2f us [%.2f..%.2f]\n", cpuPerPoll.median(),
                floorPerPoll.median(), floorPerPoll.min(), floorPerPoll.max());
    qelbench::report(name + " transactions per record", "tx", txPerRecord, adapterFloor, losses);
    std::printf("  driver's floor %.3f per record (ratio %.3f)\n", partFloor.median(),
                txPerRecord.median() / partFloor.median());
}

const std::vector<std::string> kAccelGyroTemp = {"en racc 1", "en rgyr 1", "en rtemp"};

void BM_Imu6StreamQmt45254(benchmark::State& state) { stream(state, "qmt45254", "qmt45254", kAccelGyroTemp); }
void BM_Imu6StreamQmt45258(benchmark::State& state) { stream(state, "qmt45258", "qmt45258", kAccelGyroTemp); }
// Without probe lines: every record gives an accel, a gyro and a temperature event.
void BM_Imu6StreamQmt45254NoProbe(benchmark::State& state) {
    stream(state, "qmt45254", "qmt45254", kAccelGyroTemp, 3);
}
void BM_Imu6StreamQmt45258NoProbe(benchmark::State& state) {
    stream(state, "qmt45258", "qmt45258", kAccelGyroTemp, 3);
}
void BM_Imu6StreamQmt45235Compass(benchmark::State& state) {
    stream(state, "qmt45235,auxcompass=ak09911,auxcompassaddr=0c", "qmt45235 compass=ak09911 compassaddr=0x0c",
           {"en racc 1", "en rgyr 1", "en rmag 10"});
}

}  // namespace

BENCHMARK(BM_Imu6StreamQmt45254)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Imu6StreamQmt45258)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Imu6StreamQmt45254NoProbe)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Imu6StreamQmt45258NoProbe)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Imu6StreamQmt45235Compass)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
QEL_BENCH_MAIN();
