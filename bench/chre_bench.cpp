// The CHRE hub streaming accelerometer, gyroscope and magnetometer at 200 Hz each, polled through
// the device client the way the poller does, over the simulated Total Phase library with the hub
// model. Reports, from the library's call log, batch shifts and GPIO calls per sample delivered
// against the fewest one READ_EVENT request can take (wake set, select, one 269-byte write, one
// 272-byte read that holds the answer, deselect, the wake updates after the attempt and at release:
// 4 shifts and 3 GPIO calls) divided by the samples of its event; host CPU per sample (which here
// includes the simulated library and hub); and how long each poll holds the device lock.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "adapters/totalphase/hub_bus.h"
#include "adapters/totalphase/totalphase_binding.h"
#include "device/sensor_events_listener.h"
#include "sim/chre/chre_hub.h"
#include "targets/chre/device_client_chre.h"
#include "targets/chre/nanohub_link.h"
#include "tpsim.h"

namespace {

struct Count : SensorEventsListener {
    long samples = 0;
    void onSensorEvent(const SensorEvent&) override { ++samples; }
};

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct SkipClock {
    static uint64_t now(void*) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec) + skipped;
    }
    static void wait(void*, uint64_t us) { skipped += us * 1000; }
    static inline uint64_t skipped = 0;
};

// skipWaits: the link's busy waits take no time (to see the CPU of the code itself); callLog: the
// library logs every call (needed for the call counts, costly in CPU).
void run(const char* name, int pollGapMs, int seconds, bool skipWaits, bool callLog) {
    static nanohub_clock skip{SkipClock::now, SkipClock::wait, nullptr};
    nanohub_set_clock(skipWaits ? &skip : nullptr);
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
    hub->clearRecords();
    tpsim::clearCallLog();
    count.samples = 0;
    std::vector<double> holdUs;
    const double cpu0 = cpuSeconds();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const auto t0 = std::chrono::steady_clock::now();
        client.poll();
        holdUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        if (pollGapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pollGapMs));
    }
    const double cpu = cpuSeconds() - cpu0;
    long shifts = 0, gpio = 0;
    for (const std::string& c : tpsim::callLog()) {
        if (c.rfind("c_ch_spi_batch_shift(", 0) == 0) ++shifts;
        if (c.rfind("c_aa_gpio_set(", 0) == 0) ++gpio;
    }
    // The fewest calls: 7 per READ_EVENT request, one shift more when the reply does not fit the
    // 272-byte read.
    long reads = 0, full = 0, fewest = 0;
    for (const auto& r : hub->requests()) {
        if (r.command != 0x1090) continue;
        ++reads;
        fewest += r.replyBytes > 272 ? 8 : 7;
        if (r.shifts.size() > 2) ++full;  // the write, the read, and more
    }
    std::sort(holdUs.begin(), holdUs.end());
    const double samples = static_cast<double>(count.samples);
    const double minimum = static_cast<double>(fewest) / samples;
    const double actual = static_cast<double>(shifts + gpio) / samples;
    std::printf("%s: %ld samples in %ld event reads (%.1f samples/read), %ld reads needed a further transfer\n",
                name, count.samples, reads, samples / static_cast<double>(reads), full);
    if (callLog) std::printf("  per sample: %.3f batch shifts + %.3f GPIO calls = %.3f; minimum %.3f; ratio %.3fx\n",
                static_cast<double>(shifts) / samples, static_cast<double>(gpio) / samples, actual, minimum,
                actual / minimum);
    std::printf("  CPU per sample: %.2f us (process, simulated library and hub included%s%s)\n",
                cpu * 1e6 / samples, skipWaits ? ", waits skipped" : ", busy waits spinning",
                callLog ? ", call log on" : "");
    std::printf("  lock held per poll: median %.0f us, p99 %.0f us, max %.0f us (%zu polls)\n",
                holdUs[holdUs.size() / 2], holdUs[holdUs.size() * 99 / 100], holdUs.back(), holdUs.size());
    client.cleanup();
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
    run("polls 20 ms apart", 20, 3, false, true);
    run("polls 60 ms apart (full events)", 60, 3, false, true);
    run("polls back to back", 0, 2, false, true);
    run("polls 20 ms apart, no call log", 20, 3, false, false);
    run("polls 20 ms apart, no call log, waits skipped", 20, 3, true, false);
    runUpload("nanoapp upload, hub accepts every chunk", "");
    runUpload("nanoapp upload, message after a gap of fill", "gap=300");
    return 0;
}
