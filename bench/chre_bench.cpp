// The CHRE hub streaming accelerometer, gyroscope and magnetometer at 200 Hz each, polled through
// the device client the way the poller does, over the simulated Total Phase library with the hub
// model. Each streaming run prints one line: its figure, its floor and their ratio, and the samples
// lost (the hub's samples sent against those that reached the listener); a loss fails the program.
//  - Bus calls (batch shifts and GPIO calls, from the library's call log) per sample delivered,
//    against the wire minimum: the protocol carries at most 15 samples of one sensor in one
//    READ_EVENT, so the samples each sensor sent need at least ceil(samples / 15) requests, each
//    of 7 calls (wake set, select, the request's write, one read as large as the reply, which the
//    Cheetah's transfer allows, deselect, and the two wake updates). Beside it the driver's own
//    rule: 7 calls for every request it made, 8 when the reply did not fit its 272-byte read.
//    Polling more often than the hub fills its events shows as a ratio above 1.
//  - Host CPU per sample with the call log off, the link's waits skipped or spent, against the CPU
//    the hub model alone spends answering full READ_EVENT requests fed straight into it (no
//    library, no link, no client): the least any driver's process spends per sample here. The
//    polls run back to back, the hub seeing them 20 ms apart (the cost of waking from a sleep is
//    the wake floor's business, and on a shared host it would swamp the driver's own), and
//    slices of the floor run between them, so that each round has a floor of its own.
//  - How long each poll holds the device lock (median, p99, max), beside.
//
// QEL_CHRE_BENCH_ROUNDS sets the rounds of each run (default 5), QEL_CHRE_BENCH_MS their length
// (default 2000).
#include <algorithm>
#include "support/build_paths.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "adapters/totalphase/hub_bus.h"
#include "adapters/totalphase/totalphase_binding.h"
#include "bench_floor.h"
#include "device/sensor_events_listener.h"
#include "sim/chre/chre_hub.h"
#include "targets/chre/device_client_chre.h"
#include "targets/chre/nanohub_link.h"
#include "tpsim.h"

namespace {

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int v = text != nullptr ? std::atoi(text) : 0;
    return v > 0 ? v : fallback;
}
int rounds() { return envInt("QEL_CHRE_BENCH_ROUNDS", 5); }
int roundMs() { return envInt("QEL_CHRE_BENCH_MS", 2000); }

constexpr uint32_t kReadEvent = 0x1090;
constexpr uint32_t kWriteConfig = 0x1091;
constexpr long kSamplesPerEvent = 15;  // the most one READ_EVENT carries
constexpr long kCallsPerRequest = 7;

struct Count : SensorEventsListener {
    long samples = 0;
    void onSensorEvent(const SensorEvent&) override { ++samples; }
};

uint64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The link's clock for the CPU runs: the monotonic clock plus the time skipped. The gaps between
// polls are always skipped (the hub, which takes its time from the requests, still sees them),
// so that the CPU measured is that of the polls themselves and not of waking up after a sleep,
// whose cost on a shared machine moves by half from one round to the next. The link's own waits
// are skipped too, or spent as the link spends them (a sleep from 1 ms, a spin below).
struct SkipClock {
    static uint64_t now(void*) { return monotonicNs() + skipped; }
    static void wait(void*, uint64_t us) {
        if (!spinWaits) {
            skipped += us * 1000;
        } else if (us >= 1000) {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        } else {
            const uint64_t until = monotonicNs() + us * 1000;
            while (monotonicNs() < until) {
            }
        }
    }
    static inline uint64_t skipped = 0;
    static inline bool spinWaits = false;
};

// One round of streaming through the client.
struct Round {
    long samples = 0;     // reached the listener
    long sent = 0;        // the hub put in its events
    long reads = 0;       // READ_EVENT requests
    long full = 0;        // of them, needing a further transfer
    long calls = 0;       // batch shifts and GPIO calls (call log on)
    long shifts = 0;
    long gpio = 0;
    long driverRule = 0;  // calls the driver's own rule allows for its requests
    long wireMinimum = 0; // calls the protocol's limit allows for the samples sent
    qelbench::Series sliceUsPerSample;  // hot polls: process CPU per sample of each slice
    std::vector<double> holdUs;
    long losses() const { return std::labs(sent - samples); }
};

// callLog: the library logs every call (needed for the call counts, costly in CPU).
// hotPolls: the gaps between polls are skipped (see SkipClock), and the link's waits too when
// skipWaits is set (to see the CPU of the code itself); without hotPolls the link keeps its own
// clock. The round is then cut in slices of kSlicePolls polls, each with its own CPU per
// sample; between two slices the hub's records are counted and cleared (a round of polls back to
// back makes many) and `between` runs (a slice of the floor), outside the slices' CPU.
constexpr long kSlicePolls = 500;
Round streamRound(int pollGapMs, int ms, bool skipWaits, bool callLog, bool hotPolls = false,
                  const std::function<void()>& between = {}) {
    static nanohub_clock skip{SkipClock::now, SkipClock::wait, nullptr};
    SkipClock::spinWaits = !skipWaits;
    nanohub_set_clock(hotPolls ? &skip : nullptr);
    tpsim::setCallLogEnabled(callLog);
    tpsim::reset();
    tpsim::addDevice(tpsim::Kind::Cheetah, 0, 1);
    tpsim::addDevice(tpsim::Kind::Aardvark, 0, 2);
    auto hub = std::make_shared<chresim::ChreHub>();
    tpsim::attachSpiChip(0, hub);
    DeviceClientChre client(cheetahSpiLink(), aardvarkGpioLines());
    Count count;
    client.setEventsListener(&count);
    client.setup();
    for (int sensor : {1, 4, 2}) {
        client.setSensorPeriod(sensor, 5000);
        client.startSensor(sensor);
    }
    Round r;
    std::map<uint8_t, long> perSensor;
    // Moves the hub's records so far into the round's counts and clears them.
    auto tally = [&] {
        for (const auto& q : hub->requests()) {
            if (q.command != kReadEvent) continue;
            ++r.reads;
            r.driverRule += q.replyBytes > NANOHUB_ACK_READ_SIZE ? kCallsPerRequest + 1 : kCallsPerRequest;
            if (q.shifts.size() > 2) ++r.full;  // the write, the read, and more
        }
        for (const chresim::HubSample& s : hub->samplesSent()) ++perSensor[s.chreType];
        hub->clearRecords();
    };
    auto poll = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        client.poll();
        r.holdUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        if (pollGapMs > 0 && hotPolls) {
            SkipClock::skipped += static_cast<uint64_t>(pollGapMs) * 1000000ull;
        } else if (pollGapMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pollGapMs));
        }
    };
    hub->clearRecords();
    tpsim::clearCallLog();
    count.samples = 0;
    long polled = 0;
    double sliceCpu0 = qelbench::processCpuSeconds();
    long sliceSamples0 = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        poll();
        if (hotPolls && ++polled % kSlicePolls == 0) {
            const double c0 = qelbench::processCpuSeconds();
            if (count.samples > sliceSamples0) {
                r.sliceUsPerSample.add((c0 - sliceCpu0) * 1e6 / static_cast<double>(count.samples - sliceSamples0));
            }
            tally();
            if (between) between();
            sliceCpu0 = qelbench::processCpuSeconds();
            sliceSamples0 = count.samples;
        }
    }
    r.samples = count.samples;
    for (const std::string& c : tpsim::callLog()) {
        if (c.rfind("c_ch_spi_batch_shift(", 0) == 0) ++r.shifts;
        if (c.rfind("c_aa_gpio_set(", 0) == 0) ++r.gpio;
    }
    r.calls = r.shifts + r.gpio;
    tally();
    for (const auto& [type, n] : perSensor) {
        r.sent += n;
        r.wireMinimum += kCallsPerRequest * ((n + kSamplesPerEvent - 1) / kSamplesPerEvent);
    }
    std::sort(r.holdUs.begin(), r.holdUs.end());
    client.cleanup();
    return r;
}

// The floor of the CPU per sample: a hub model of its own, its three sensors enabled at 200 Hz,
// answers `requests` READ_EVENT requests whose host times lie 25 ms apart, so that every event is
// full (15 samples of one sensor). The requests are built beforehand; what is timed is the
// model's work alone: selection, the request's 269 bytes, a read as large as the reply.
struct FloorSlice {
    double cpu = 0;      // thread CPU seconds
    double samples = 0;  // the samples the model sent meanwhile
};
FloorSlice modelFloor(int requests) {
    chresim::ChreHub hub;
    hub.setReset(true);
    uint32_t seq = 1;
    std::vector<uint8_t> tx(NANOHUB_FRAME_SIZE, 0xFF), rx(NANOHUB_SPI_BUFFER_SIZE);
    const std::vector<uint8_t> fill(NANOHUB_SPI_BUFFER_SIZE, 0xFF);
    auto exchange = [&](const std::vector<uint8_t>& packet) {
        std::fill(tx.begin(), tx.end(), 0xFF);
        std::copy(packet.begin(), packet.end(), tx.begin());
        hub.setWake(true);
        hub.spiSelect(true);
        hub.spiShift(tx.data(), rx.data(), static_cast<uint32_t>(tx.size()));
        hub.spiShift(fill.data(), rx.data(), static_cast<uint32_t>(fill.size()));
        hub.spiSelect(false);
        hub.setWake(false);
    };
    auto le = [](std::vector<uint8_t>& v, uint64_t x, int n) {
        for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    uint64_t hostNs = 1000000000ull;
    for (uint8_t type : {1, 6, 8}) {
        std::vector<uint8_t> config;
        le(config, 0x300, 4);
        le(config, 0, 8);               // latency
        le(config, 200u * 1024u, 4);    // 200 Hz in Q10
        config.push_back(type);
        config.push_back(1);            // enable
        exchange(chresim::hubPacket(seq++, kWriteConfig, config));
    }
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < requests; ++i) {
        hostNs += 25000000ull;  // a third of 15 periods of 5 ms: each sensor's turn finds 15 samples
        std::vector<uint8_t> time;
        le(time, hostNs, 8);
        packets.push_back(chresim::hubPacket(seq++, kReadEvent, time));
    }
    // The first turn of each sensor starts its timeline; what is timed starts after it.
    for (int i = 0; i < 3; ++i) exchange(packets[static_cast<size_t>(i)]);
    hub.clearRecords();
    const double c0 = qelbench::threadCpuSeconds();
    for (size_t i = 3; i < packets.size(); ++i) exchange(packets[i]);
    const double cpu = qelbench::threadCpuSeconds() - c0;
    const size_t samples = hub.samplesSent().size();
    if (!hub.violations().empty() || samples < static_cast<size_t>(requests - 3) * (kSamplesPerEvent - 1)) {
        qelbench::fail("chre model floor", hub.violations().empty() ? "events not full" : hub.violations().front());
        return {};
    }
    return {cpu, static_cast<double>(samples)};
}

// Bus calls per sample, rounds of the same load; the wire minimum computed from each round.
void callRun(const char* name, int pollGapMs) {
    qelbench::Series figure, floor, rule;
    long losses = 0;
    Round last;
    for (int i = 0; i < rounds(); ++i) {
        last = streamRound(pollGapMs, roundMs(), false, true);
        const double samples = static_cast<double>(std::max(last.samples, 1L));
        figure.add(static_cast<double>(last.calls) / samples);
        floor.add(static_cast<double>(last.wireMinimum) / samples);
        rule.add(static_cast<double>(last.driverRule) / samples);
        losses += last.losses();
    }
    qelbench::report(std::string("chre calls per sample, ") + name, "calls", figure, floor,
                     static_cast<double>(losses));
    std::printf("  driver's rule %.3f calls per sample (ratio %.3f); last round: %ld samples in %ld event reads "
                "(%.1f per read), %ld needed a further transfer, %.3f shifts + %.3f GPIO per sample\n",
                rule.median(), figure.median() / rule.median(), last.samples, last.reads,
                static_cast<double>(last.samples) / static_cast<double>(std::max(last.reads, 1L)), last.full,
                static_cast<double>(last.shifts) / static_cast<double>(std::max(last.samples, 1L)),
                static_cast<double>(last.gpio) / static_cast<double>(std::max(last.samples, 1L)));
}

// Host CPU per sample, the model's floor measured in slices between the polls of each round. A
// round's figure and floor are the medians of its slices: on a shared host a slice now and then
// is charged for time the host gave to another guest (the process's CPU clock does not know),
// and the median leaves such a slice out. A first round, not counted, warms the process up (the
// first round of a run cost a third more).
void cpuRun(const char* name, int pollGapMs, bool skipWaits) {
    qelbench::Series figure, floor;
    long losses = 0;
    std::vector<double> hold;
    streamRound(pollGapMs, roundMs() / 2, skipWaits, false, true);
    for (int i = 0; i < rounds(); ++i) {
        qelbench::Series slices;
        bool floorFailed = false;
        const Round r = streamRound(pollGapMs, roundMs(), skipWaits, false, true, [&] {
            const FloorSlice s = modelFloor(100);
            if (s.samples > 0) {
                slices.add(s.cpu * 1e6 / s.samples);
            } else {
                floorFailed = true;
            }
        });
        if (floorFailed || slices.empty() || r.sliceUsPerSample.empty()) {
            if (!floorFailed) qelbench::fail(std::string("chre CPU per sample, ") + name, "a round too short to slice");
            return;
        }
        floor.add(slices.median());
        figure.add(r.sliceUsPerSample.median());
        losses += r.losses();
        hold.insert(hold.end(), r.holdUs.begin(), r.holdUs.end());
    }
    std::sort(hold.begin(), hold.end());
    qelbench::report(std::string("chre CPU per sample, ") + name, "us", figure, floor, static_cast<double>(losses));
    if (!hold.empty()) {
        std::printf("  lock held per poll: median %.0f us, p99 %.0f us, max %.0f us (%zu polls)\n",
                    hold[hold.size() / 2], hold[hold.size() * 99 / 100], hold.back(), hold.size());
    }
}

// A 64 KiB nanoapp uploaded through the client's "nappload" key, with the link's real waits.
// Reports chunk requests per chunk (one when the hub accepts every chunk) and batch shifts per
// request against the fewest a request can take (select, one 269-byte write, one 272-byte read
// holding the acknowledge, the 512-byte message read when the answer is not in it, deselect).
void runUpload(const char* name, const std::string& knobs) {
    nanohub_set_clock(nullptr);
    tpsim::setCallLogEnabled(true);
    tpsim::reset();
    tpsim::addDevice(tpsim::Kind::Cheetah, 0, 1);
    tpsim::addDevice(tpsim::Kind::Aardvark, 0, 2);
    auto hub = std::make_shared<chresim::ChreHub>();
    std::istringstream words(knobs);
    for (std::string w; words >> w;) hub->applyWord(w);
    tpsim::attachSpiChip(0, hub);
    DeviceClientChre client(cheetahSpiLink(), aardvarkGpioLines());
    client.setup();
    const uint32_t size = 64 * 1024;
    const std::vector<uint8_t> image = chresim::nanoappImage(0x42, 1, size);
    char path[] = "/tmp/qel-nanoapp-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) {
        std::printf("%s: cannot write the image file\n", name);
        return;
    }
    close(fd);
    hub->clearRecords();
    tpsim::clearCallLog();
    const auto t0 = std::chrono::steady_clock::now();
    client.setSensorConfig(1, "nappload", path);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    unlink(path);
    long shifts = 0;
    for (const std::string& c : tpsim::callLog()) {
        if (c.rfind("c_ch_spi_batch_shift(", 0) == 0) ++shifts;
    }
    long requests = 0, chunkRequests = 0, fewest = 0;
    for (const auto& r : hub->requests()) {
        ++requests;
        if (r.command == 0x1041) ++chunkRequests;
        fewest += r.replyBytes > 272 ? 5 : 4;
    }
    const long chunks = (size + 247) / 248;
    std::printf("%s: %u bytes, %ld chunks, %ld chunk requests (%.3f per chunk), %ld requests in all\n", name, size,
                chunks, chunkRequests, static_cast<double>(chunkRequests) / static_cast<double>(chunks), requests);
    std::printf("  batch shifts per request: %.3f; minimum %.3f; ratio %.3fx\n",
                static_cast<double>(shifts) / static_cast<double>(requests),
                static_cast<double>(fewest) / static_cast<double>(requests),
                static_cast<double>(shifts) / static_cast<double>(fewest));
    std::printf("  wall time of the upload: %.3f s (the 800 ms hub reset and the 500 ms final wait included), "
                "apps on the hub: %zu\n",
                wall, hub->apps().size());
    client.cleanup();
}

}  // namespace

int main() {
    totalphase::setLibraryDirectory(QEL_TPSIM_LIB_DIR);
    callRun("polls 20 ms apart", 20);
    callRun("polls 60 ms apart (full events)", 60);
    callRun("polls back to back", 0);
    cpuRun("polls 20 ms apart, waits skipped", 20, true);
    cpuRun("polls 20 ms apart, busy waits spinning", 20, false);
    runUpload("nanoapp upload, hub accepts every chunk", "");
    runUpload("nanoapp upload, message after a gap of fill", "gap=300");
    return qelbench::exitStatus();
}
