// pellix streaming two sensors at 1 kHz each from the firmware model through a pseudo-terminal,
// with disp writing to a file: events per second, events lost (the model's count against the
// file's EVENT lines) and the CPU time of the pellix process per event (user + system, from the
// child's resource usage).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <Poco/Pipe.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/vexfw/vexfw_board.h"

namespace {

double childCpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec * 1e-6;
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

void BM_PellixStreamToFile(benchmark::State& state) {
    for (auto _ : state) {
        qelsim::VexFwBoard board(qelsim::VexFwModel::knobsFor(qelsim::VexFwPersonality::Pellix));
        Poco::TemporaryFile file;
        Poco::Pipe in;
        const double cpuBefore = childCpuSeconds();
        Poco::ProcessHandle child = Poco::Process::launch(
            QEL_PELLIX_PATH, {"-a", "dummy", "-t", "ksdwrapper,port=" + board.port()}, "", &in, nullptr, nullptr);
        // Set-up, then the firmware's type: the information request on the wire, its answer printed.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        size_t requests = 0;
        while (requests == 0 && std::chrono::steady_clock::now() < limit) {
            board.withModel([&](qelsim::VexFwModel& m) { requests = m.customCommands().size(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        say(in, "disp > " + file.path());
        say(in, "en 1 1; en 4 1");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        say(in, "dis 1; dis 4");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last events drain
        in.close(Poco::Pipe::CLOSE_WRITE);
        child.wait();
        const double cpu = childCpuSeconds() - cpuBefore;
        uint64_t sent = 0;
        board.withModel([&](qelsim::VexFwModel& m) { sent = m.asyncFramesSent(); });
        const uint64_t printed = eventLines(file.path());
        state.counters["events_per_s"] = static_cast<double>(printed) / 3.0;
        state.counters["events_sent"] = static_cast<double>(sent);
        state.counters["events_lost"] = static_cast<double>(sent > printed ? sent - printed : 0);
        state.counters["cpu_us_per_event"] = cpu * 1e6 / static_cast<double>(printed ? printed : 1);
        // Share of one core at 2000 events/s.
        state.counters["cpu_percent_at_2000_per_s"] = cpu * 100.0 * 2000.0 / static_cast<double>(printed ? printed : 1);
    }
}
BENCHMARK(BM_PellixStreamToFile)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
