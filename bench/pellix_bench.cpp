// pellix streaming two sensors at 1 kHz each from the firmware model through a pseudo-terminal,
// with disp writing to a file, in rounds (QEL_PELLIX_BENCH_ROUNDS, default 5, of
// QEL_PELLIX_BENCH_MS, default 3000) with the machine's wake floor sampled alongside. One line:
// pellix's CPU per event against the floor (a bare thread's CPU per wake at 5 ms, times the wakes
// pellix's poller needs at least in the window, per event), and the events lost (a loss fails
// the program). Counters:
//  - events per second and events lost (the model's count against the file's EVENT lines);
//  - CPU of the pellix process (all its threads, from /proc/<pid>/task/*/schedstat) while it
//    streams, as microseconds per event and as a share of one core at 2000 events/s; the same
//    while it idles at the prompt (the 5-ms poll alone), and over the whole run from the child's
//    resource usage (start-up, set-up and shut-down included); and what streaming adds to the
//    idle cost, per event (the part that grows with the event rate);
//  - serial read calls, counted by the port layer (QEL_COMPORT_READ_STATS) since a
//    pseudo-terminal keeps no call log: calls per event delivered against the minimum (per
//    drain, ceil(bytes waiting / the read size)), the reads that found the port empty, and the
//    calls per 5 ms of open port.
#include <benchmark/benchmark.h>
#include "support/build_paths.h"

#include <sys/resource.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/Pipe.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench_floor.h"
#include "sim/vexfw/vexfw_board.h"

namespace {

using Clock = std::chrono::steady_clock;

double childCpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec * 1e-6;
}

// Run time of every thread of the process so far, in seconds.
double processCpuSeconds(int pid) {
    uint64_t ns = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (Poco::DirectoryIterator it(tasks), end; it != end; ++it) {
        std::ifstream in(it->path() + "/schedstat");
        uint64_t run = 0;
        if (in >> run) ns += run;
    }
    return static_cast<double>(ns) * 1e-9;
}

uint64_t eventLines(const std::string& path) {
    std::ifstream in(path);
    uint64_t n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("EVENT D", 0) == 0) ++n;
    }
    return n;
}

void say(Poco::Pipe& in, const std::string& line) {
    const std::string text = line + "\n";
    in.writeBytes(text.data(), static_cast<int>(text.size()));
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct ReadStats {
    uint64_t calls = 0, empty = 0, failed = 0, bytes = 0, minimum = 0, openMs = 0;
};

// Sums the port layer's lines for the port (one per open of it).
ReadStats readStats(const std::string& file, const std::string& port) {
    ReadStats total;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        char path[256] = {0};
        unsigned long long c, e, f, b, m, ms;
        if (std::sscanf(line.c_str(), "comport_read %255s calls=%llu empty=%llu failed=%llu bytes=%llu minimum=%llu "
                                      "open_ms=%llu",
                        path, &c, &e, &f, &b, &m, &ms) != 7 ||
            port != path) {
            continue;
        }
        total.calls += c;
        total.empty += e;
        total.failed += f;
        total.bytes += b;
        total.minimum += m;
        total.openMs += ms;
    }
    return total;
}

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int v = text != nullptr ? std::atoi(text) : 0;
    return v > 0 ? v : fallback;
}
int rounds() { return envInt("QEL_PELLIX_BENCH_ROUNDS", 5); }
std::chrono::milliseconds roundLength() { return std::chrono::milliseconds(envInt("QEL_PELLIX_BENCH_MS", 3000)); }
constexpr std::chrono::milliseconds kPollPeriod{5};  // pellix's data poller

void BM_PellixStreamToFile(benchmark::State& state) {
    qelbench::Series cpuPerEvent, floorPerEvent;
    double lost = 0;
    for (auto _ : state) {
        qelsim::VexFwBoard board(qelsim::VexFwModel::knobsFor(qelsim::VexFwPersonality::Pellix));
        Poco::TemporaryFile file;
        Poco::TemporaryFile statsFile;
        Poco::Pipe in;
        Poco::Process::Env env{{"QEL_COMPORT_READ_STATS", statsFile.path()}};
        const double cpuBefore = childCpuSeconds();
        Poco::ProcessHandle child =
            Poco::Process::launch(QEL_PELLIX_PATH, {"-a", "dummy", "-t", "ksdwrapper,port=" + board.port()}, &in,
                                  nullptr, nullptr, env);
        const int pid = child.id();
        // Set-up, then the firmware's type: the information request on the wire, its answer printed.
        waitFor(
            [&] {
                size_t requests = 0;
                board.withModel([&](qelsim::VexFwModel& m) { requests = m.customCommands().size(); });
                return requests > 0;
            },
            std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        // At the prompt with nothing streaming: the poll alone.
        const double idleStart = processCpuSeconds(pid);
        const auto idleT0 = Clock::now();
        std::this_thread::sleep_for(roundLength());
        const double idleCpu = processCpuSeconds(pid) - idleStart;
        const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleT0).count();

        say(in, "disp > " + file.path());
        say(in, "en 1 1; en 4 1");
        waitFor([&] { return eventLines(file.path()) > 0; }, std::chrono::seconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        // Streaming, in rounds: CPU against the events that reached the file in the same window,
        // with the wake floor sampled alongside.
        double streamCpu = 0, streamSeconds = 0;
        uint64_t streamEvents = 0;
        for (int round = 0; round < rounds(); ++round) {
            qelbench::WakeFloorSampler floor(kPollPeriod);
            const uint64_t linesStart = eventLines(file.path());
            const double cpuStart = processCpuSeconds(pid);
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(roundLength());
            const double cpu = processCpuSeconds(pid) - cpuStart;
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            const uint64_t events = eventLines(file.path()) - linesStart;
            const double floorUs = floor.stop();
            // pellix's poller wakes at least once per 5 ms.
            const double wakes = seconds * 1000.0 / static_cast<double>(kPollPeriod.count());
            cpuPerEvent.add(cpu * 1e6 / static_cast<double>(events ? events : 1));
            floorPerEvent.add(floorUs * wakes / static_cast<double>(events ? events : 1));
            streamCpu += cpu;
            streamSeconds += seconds;
            streamEvents += events;
        }

        say(in, "dis 1; dis 4");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last events drain
        in.close(Poco::Pipe::CLOSE_WRITE);
        child.wait();
        const double wholeCpu = childCpuSeconds() - cpuBefore;

        uint64_t sent = 0;
        board.withModel([&](qelsim::VexFwModel& m) { sent = m.asyncFramesSent(); });
        const uint64_t printed = eventLines(file.path());
        const double perEvent = 1.0 / static_cast<double>(printed ? printed : 1);
        state.counters["events_per_s"] = static_cast<double>(streamEvents) / streamSeconds;
        state.counters["events_sent"] = static_cast<double>(sent);
        lost = static_cast<double>(sent > printed ? sent - printed : 0) +
               static_cast<double>(printed > sent ? printed - sent : 0);
        state.counters["events_lost"] = lost;

        const double streamUsPerEvent = streamCpu * 1e6 / static_cast<double>(streamEvents ? streamEvents : 1);
        state.counters["cpu_us_per_event"] = streamUsPerEvent;
        state.counters["cpu_percent_streaming"] = streamCpu * 100.0 / streamSeconds;
        state.counters["cpu_percent_at_2000_per_s"] = streamUsPerEvent * 2000.0 * 1e-4;
        state.counters["cpu_percent_idle"] = idleCpu * 100.0 / idleSeconds;
        // What the events add to the poll's own cost, per event: the part that grows with the rate.
        state.counters["cpu_us_per_event_above_idle"] =
            (streamCpu - idleCpu * streamSeconds / idleSeconds) * 1e6 /
            static_cast<double>(streamEvents ? streamEvents : 1);
        state.counters["cpu_us_per_event_whole_run"] = wholeCpu * 1e6 * perEvent;

        const ReadStats reads = readStats(statsFile.path(), board.port());
        const uint64_t withData = reads.calls - reads.empty - reads.failed;
        state.counters["read_calls"] = static_cast<double>(reads.calls);
        state.counters["read_calls_empty"] = static_cast<double>(reads.empty);
        state.counters["read_calls_min"] = static_cast<double>(reads.minimum);
        state.counters["reads_per_event"] = static_cast<double>(reads.calls) * perEvent;
        state.counters["min_reads_per_event"] = static_cast<double>(reads.minimum) * perEvent;
        // Target: at most 1.1 (reads that fetched bytes against the fewest that could have).
        state.counters["data_reads_over_min"] =
            static_cast<double>(withData) / static_cast<double>(reads.minimum ? reads.minimum : 1);
        // Target: at most one read a poll (period 5 ms) finds the port empty.
        state.counters["reads_per_5ms"] =
            static_cast<double>(reads.calls) * 5.0 / static_cast<double>(reads.openMs ? reads.openMs : 1);
    }
    qelbench::report("pellix CPU per event, disp to a file", "us", cpuPerEvent, floorPerEvent, lost);
}
BENCHMARK(BM_PellixStreamToFile)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

QEL_BENCH_MAIN();
