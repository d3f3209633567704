#pragma once
// What every benchmark here shares: a series of per-round figures (median and range), the
// machine's wake floor measured in the same run, one summary line per figure (figure, floor,
// ratio, losses), and the exit status a run ends with (non-zero when a loss was seen or a figure
// came out below its own floor, which means the floor is not one).
//
// A floor is what nothing the code under test could do would beat on this machine at this moment:
// a measured floor is taken during each round of the figure it bounds, so that both see the same
// load; a computed one (a wire minimum) from the same round's own counts.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace qelbench {

inline double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One figure over the rounds of a run.
class Series {
public:
    void add(double v) { values_.push_back(v); }
    bool empty() const { return values_.empty(); }
    size_t size() const { return values_.size(); }
    double at(size_t i) const { return values_[i]; }
    double median() const {
        if (values_.empty()) return 0;
        std::vector<double> v = values_;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double min() const { return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end()); }
    double max() const { return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end()); }
    // (max - min) / median: the spread of the rounds.
    double spread() const {
        const double m = median();
        return m != 0 ? (max() - min()) / m : 0;
    }

private:
    std::vector<double> values_;
};

inline bool& failedFlag() {
    static bool failed = false;
    return failed;
}
// The exit status of the benchmark program: 1 once a loss or a figure below its floor was reported.
inline int exitStatus() { return failedFlag() ? 1 : 0; }

// The machine's floor for a thread that polls with a period, measured while a round runs so that
// it sees the load the round sees: a bare thread that sleeps to the next multiple of the period
// and wakes again, doing nothing else, from construction to stop(). Any poller pays at least this
// once per poll. Its wakes lie half a period after those of a poller started at the same moment,
// so that the two never contend for one timer expiry. stop() returns the CPU time per wake
// (microseconds) of the cheaper slices: the wakes are taken in slices of kSlice and the tenth
// percentile of the slices' means is the floor, so that a slice another process preempted or
// a migration to another core made dearer does not raise it above what a wake costs.
// cpuSeconds() is the thread's whole CPU time, for a figure that counts this process's CPU and
// must leave the sampler's own out.
class WakeFloorSampler {
public:
    static constexpr int kSlice = 10;

    explicit WakeFloorSampler(std::chrono::microseconds period)
        : thread_([this, period] {
              const double c0 = threadCpuSeconds();
              auto next = std::chrono::steady_clock::now() + period / 2;
              double sliceStart = c0;
              int inSlice = 0;
              while (!stop_.load(std::memory_order_relaxed)) {
                  std::this_thread::sleep_until(next);
                  next += period;
                  ++wakes_;
                  if (++inSlice == kSlice) {
                      const double now = threadCpuSeconds();
                      slices_.push_back((now - sliceStart) * 1e6 / kSlice);
                      sliceStart = now;
                      inSlice = 0;
                  }
              }
              cpu_ = threadCpuSeconds() - c0;
          }) {}
    ~WakeFloorSampler() { stop(); }
    double stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        if (slices_.empty()) return wakes_ > 0 ? cpu_ * 1e6 / static_cast<double>(wakes_) : 0;
        std::vector<double> v = slices_;
        std::sort(v.begin(), v.end());
        return v[v.size() / 10];
    }
    double cpuSeconds() const { return cpu_; }
    long wakes() const { return wakes_; }

private:
    std::atomic<bool> stop_{false};
    long wakes_ = 0;
    double cpu_ = 0;
    std::vector<double> slices_;
    std::thread thread_;
};

// Prints one summary line: the figure's median and range over its rounds, the floor's median and
// range, their ratio (figure / floor for a cost: at least 1 when the floor is one), the spread
// of the figure, and the losses. When the floor was measured round by round beside the figure
// (as many floor values as figure values, in the same order), the line also gives the ratio of
// each round to its own floor, its range and its spread: the machine's speed moves from round
// to round on a shared host, and a floor measured in the same round moves with it, so the
// round-by-round ratio is what a run can repeat. A loss, a figure below the floor or a round
// below its own floor fails the run.
// lowerIsBetter false: the figure is a rate and the floor a ceiling (ratio floor / figure).
inline void report(const std::string& name, const std::string& unit, const Series& figure, const Series& floor,
                   double losses, bool lowerIsBetter = true) {
    const double f = figure.median();
    const double b = floor.median();
    auto ratioOf = [lowerIsBetter](double fig, double flo) {
        return lowerIsBetter ? (flo > 0 ? fig / flo : 0) : (fig > 0 ? flo / fig : 0);
    };
    const double ratio = ratioOf(f, b);
    Series rounds;
    if (figure.size() > 1 && figure.size() == floor.size()) {
        for (size_t i = 0; i < figure.size(); ++i) rounds.add(ratioOf(figure.at(i), floor.at(i)));
    }
    const bool beaten = ratio < 1.0;
    const bool roundBeaten = !rounds.empty() && rounds.min() < 1.0;
    const bool lost = losses > 0;
    std::string byRound;
    if (!rounds.empty()) {
        char text[128];
        std::snprintf(text, sizeof text, ", round by round %.3f [%.3f..%.3f] with a ratio spread of %.1f%%", rounds.median(),
                      rounds.min(), rounds.max(), rounds.spread() * 100);
        byRound = text;
    }
    std::printf("%s: %.4g %s [%.4g..%.4g], floor %.4g %s [%.4g..%.4g], ratio %.3f%s, spread %.1f%%, losses %.0f, "
                "%zu rounds%s%s%s\n",
                name.c_str(), f, unit.c_str(), figure.min(), figure.max(), b, unit.c_str(), floor.min(), floor.max(),
                ratio, byRound.c_str(), figure.spread() * 100, losses, figure.size(),
                beaten ? "  FIGURE BELOW ITS FLOOR" : "", !beaten && roundBeaten ? "  A ROUND BELOW ITS FLOOR" : "",
                lost ? "  LOSS" : "");
    std::fflush(stdout);
    if (beaten || roundBeaten || lost) failedFlag() = true;
}

// A run that stopped before it could measure (set-up failed, a child exited badly).
inline void fail(const std::string& name, const std::string& why) {
    std::printf("%s: FAILED: %s\n", name.c_str(), why.c_str());
    std::fflush(stdout);
    failedFlag() = true;
}

}  // namespace qelbench

// main() of a Google Benchmark program whose exit status carries the losses and beaten floors.
#define QEL_BENCH_MAIN()                                                   \
    int main(int argc, char** argv) {                                      \
        benchmark::Initialize(&argc, argv);                                \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;  \
        benchmark::RunSpecifiedBenchmarks();                               \
        benchmark::Shutdown();                                             \
        return qelbench::exitStatus();                                     \
    }
