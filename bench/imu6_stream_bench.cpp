// The 6-axis data path through the real quorix: accel, gyro and temperature at a 1 ms chip
// period over the simulated Aardvark for a record-count build (qmt45254) and a byte-count build
// (qmt45258), display off, the library's call log off; and qmt45235 with accel, gyro and its
// auxiliary compass at 10 ms, whose part rides in the same record (no transfer of its own). The
// chip model counts its transactions and the time spent inside its bus calls, and writes the
// totals at exit; events are counted from the "probe buffer" lines, or, in the runs without probe
// lines, as the records read times the events each record gives.
//
// Counters: streaming transactions (status, count and FIFO reads) per delivered record, against
// the driver's floor (status, count and one read per record per poll) and the adapter's floor
// (status, count and the poll's FIFO bytes in one read of at most 4096 bytes); the model's
// records and overflows; the CPU time of the quorix process per event (cpu_us_per_event), the
// part of it spent inside the chip model's bus calls (model_us_per_event) and inside the simulated
// library's entries, model included (sim_us_per_event), and the rest (quorix_us_per_event);
// context switches of the process per event and per poll; and, measured just before each run, the
// CPU time two idle threads spend sleeping and waking once per poll as the poller and the
// delivery thread do (floor_us_per_poll, and per event at the run's events per poll).
#include <benchmark/benchmark.h>
#include "support/build_paths.h"

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/quorix_run.h"
#include "support/run_binary.h"

namespace {

// 60 s, or the milliseconds in QEL_IMU6_BENCH_MS (shorter runs while profiling).
int runMs() {
    const char* text = std::getenv("QEL_IMU6_BENCH_MS");
    const int ms = text != nullptr ? std::atoi(text) : 0;
    return ms > 0 ? ms : 60000;
}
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

// The calling thread's CPU time, as the scheduler counts it.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::map<std::string, double> readTotals(const std::string& path) {
    std::map<std::string, double> totals;
    std::istringstream in(qeltest::readFile(path));
    std::string key;
    double value = 0;
    while (in >> key >> value) totals[key] = value;
    return totals;
}

// The operating system's part of the pipeline's design, measured just before a streaming run: per
// poll the poller sleeps once (a timed wait of 4 ms, as the data poller's whole-millisecond pause
// at a 5 ms period) and wakes the delivery thread once, which then waits again. Two threads do
// only that, with the same kinds of wait, for a sixth of the run's length; the CPU time of both
// per cycle, in microseconds.
double sleepWakeFloorUsPerCycle() {
    std::recursive_mutex queueMutex;
    std::condition_variable_any available;
    bool queued = false, stop = false;
    double consumerCpu = 0, producerCpu = 0;
    long cycles = 0;
    std::thread consumer([&] {
        std::unique_lock<std::recursive_mutex> lock(queueMutex);
        for (;;) {
            available.wait(lock, [&] { return queued || stop; });
            if (!queued) break;
            queued = false;
        }
        consumerCpu = threadCpuSeconds();
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(runMs() / 6);
    std::thread producer([&] {
        std::mutex pauseMutex;
        std::condition_variable pause;
        std::unique_lock<std::mutex> sleepLock(pauseMutex);
        while (std::chrono::steady_clock::now() < end) {
            pause.wait_for(sleepLock, std::chrono::milliseconds(4));
            {
                std::lock_guard<std::recursive_mutex> lock(queueMutex);
                queued = true;
            }
            available.notify_one();
            ++cycles;
        }
        producerCpu = threadCpuSeconds();
    });
    producer.join();
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex);
        stop = true;
    }
    available.notify_one();
    consumer.join();
    return cycles > 0 ? (consumerCpu + producerCpu) * 1e6 / static_cast<double>(cycles) : 0;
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
    for (auto _ : state) {
        const double floorUsPerPoll = sleepWakeFloorUsPerCycle();
        const ChildUsage before = usageOfChildren();
        const qeltest::RunResult r = qeltest::runBinary(qeltest::binPath("quorix"), args, options);
        const ChildUsage after = usageOfChildren();
        const double cpu = after.cpuSeconds - before.cpuSeconds;
        const double switches = after.contextSwitches - before.contextSwitches;
        if (r.exitCode != 0) {
            state.SkipWithError(("quorix failed: " + r.err).c_str());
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
        const double streaming = t["status_reads"] + t["count_reads"] + t["fifo_reads"];
        const double bytesPerPoll = polls > 0 ? t["fifo_bytes"] / polls : 0;
        double readsPerPoll = 1;
        while (readsPerPoll * kAardvarkMaxRead < bytesPerPoll) ++readsPerPoll;
        state.counters["events"] = events;
        state.counters["model_records"] = t["records"];
        state.counters["records_read"] = records;
        state.counters["overflows"] = t["overflows"];
        state.counters["underflows"] = t["underflows"];
        state.counters["tx_per_record"] = records > 0 ? streaming / records : 0;
        state.counters["part_floor_per_record"] = records > 0 ? (t["status_reads"] + polls + records) / records : 0;
        state.counters["adapter_floor_per_record"] =
            records > 0 ? (t["status_reads"] + polls + polls * readsPerPoll) / records : 0;
        const double modelUs = t["model_us"];
        const double simUs = readTotals(dir.file("stats"))["entry_us"];
        state.counters["cpu_us_per_event"] = events > 0 ? cpu * 1e6 / events : 0;
        state.counters["model_us_per_event"] = events > 0 ? modelUs / events : 0;
        state.counters["sim_us_per_event"] = events > 0 ? simUs / events : 0;
        state.counters["quorix_us_per_event"] = events > 0 ? (cpu * 1e6 - simUs) / events : 0;
        state.counters["switches_per_event"] = events > 0 ? switches / events : 0;
        state.counters["switches_per_poll"] = polls > 0 ? switches / polls : 0;
        state.counters["events_per_poll"] = polls > 0 ? events / polls : 0;
        state.counters["floor_us_per_poll"] = floorUsPerPoll;
        state.counters["floor_us_per_event"] = events > 0 && polls > 0 ? floorUsPerPoll * polls / events : 0;
        state.counters["max_poll_gap_ms"] = t["max_status_gap_us"] / 1000;
    }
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
BENCHMARK_MAIN();
