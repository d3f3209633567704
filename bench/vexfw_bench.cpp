// The common firmware's event path.
//  - BM_VexDecodeEvents: host CPU per event of transport, codec and conversion, in-process, over a
//    stream of sensor-data frames of four sensor types.
//  - BM_VexPtyStream: four sensors at 1 kHz from the firmware model through a pseudo-terminal,
//    polled every 5 ms by the real client: read calls per event against the minimum (one read a
//    poll that finds bytes waiting, as rxSize holds them all), write calls per command, and events
//    lost (every sample carries a counter).
//  - BM_VexDirectPortStream: the same through the qmt45x79 wrapper's own port (SerialImpl at
//    2000000 baud): read calls per poll (the minimum is one), host CPU per event of the polling
//    thread, and events lost.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "adapters/uart/uart_streams.h"
#include "adapters/uart/uart_transport.h"
#include "sim/vexfw/vexfw_board.h"
#include "targets/vexfw/device_client_vexfw.h"
#include "targets/vexfw/device_vexfw.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes frameOf(const Bytes& packet) {
    Bytes f{0x55, 0xAA, static_cast<uint8_t>(packet.size()), static_cast<uint8_t>(packet.size() >> 8)};
    f.insert(f.end(), packet.begin(), packet.end());
    return f;
}

struct Stream {
    Bytes bytes;
    size_t pos = 0;
};

int readStream(uint8_t* buffer, uint32_t size, void* cookie) {
    auto* s = static_cast<Stream*>(cookie);
    const size_t n = std::min<size_t>(size, s->bytes.size() - s->pos);
    std::memcpy(buffer, s->bytes.data() + s->pos, n);
    s->pos += n;
    return static_cast<int>(n);
}

int writeNothing(const uint8_t*, uint32_t length, void*) {
    return static_cast<int>(length);
}

void countEvent(const SensorEvent*, void* context) {
    ++*static_cast<uint64_t*>(context);
}

void BM_VexDecodeEvents(benchmark::State& state) {
    Stream stream;
    const Bytes packets[4] = {
        {0x83, 0x30, 0x00, 1, 1, 2, 3, 4, 0x00, 0x08, 0x10, 0x00, 0xF0, 0xFF, 3},
        {0x83, 0x30, 0x00, 4, 1, 2, 3, 4, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 3},
        {0x83, 0x30, 0x00, 2, 1, 2, 3, 4, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 2},
        {0x83, 0x30, 0x00, 11, 1, 2, 3, 4, 0x00, 0x40, 0, 0, 0, 0, 0, 0, 0x80, 0, 3}};
    constexpr int kEvents = 4000;
    for (int i = 0; i < kEvents; ++i) {
        const Bytes f = frameOf(packets[i % 4]);
        stream.bytes.insert(stream.bytes.end(), f.begin(), f.end());
    }
    uint8_t rx[131072];
    uint8_t tx[1024];
    uint64_t events = 0;
    ksd_serial_if serial{readStream, rx, sizeof rx, writeNothing, tx, sizeof tx};
    DeviceListener listener{countEvent, &events};
    auto device = std::make_unique<VexFwDevice>();
    for (auto _ : state) {
        stream.pos = 0;
        DeviceCommonKsd_init(device.get(), &listener, &serial, &stream);
        while (stream.pos < stream.bytes.size()) {
            device_call(&device->header, &DeviceRoutines::poll);
        }
    }
    if (events != static_cast<uint64_t>(kEvents) * state.iterations()) {
        state.SkipWithError("events lost in the decoder");
    }
    state.SetItemsProcessed(static_cast<int64_t>(events));
}
BENCHMARK(BM_VexDecodeEvents)->Unit(benchmark::kMicrosecond);

// A port that counts the calls of the one it wraps.
class CountingPort : public UartHostAdapter {
public:
    explicit CountingPort(const std::string& path) : inner_(path) {}
    void open() override { inner_.open(); }
    void close() override { inner_.close(); }
    int read(uint8_t* buf, int n) override {
        ++reads;
        const int got = inner_.read(buf, n);
        if (got > 0) ++readsWithBytes;
        return got;
    }
    int write(const uint8_t* buf, int n) override {
        ++writes;
        return inner_.write(buf, n);
    }
    void setBaudRate(int baud) override { inner_.setBaudRate(baud); }
    void setFlowControl(int mode) override { inner_.setFlowControl(mode); }
    uint64_t reads = 0;
    uint64_t readsWithBytes = 0;
    uint64_t writes = 0;

private:
    WinUartAdapter inner_;
};

// Counts events per sensor and the gaps in each sensor's sample counter (x, counted by the model
// in units of the sample's Q format: accelQ for sensors 1 and 10, 4 for the others here).
class EventCheck : public SensorEventsListener {
public:
    explicit EventCheck(float accelScale = 2048.0f) : accelScale_(accelScale) {}
    void onSensorEvent(const SensorEvent& e) override {
        ++events;
        float x;
        std::memcpy(&x, e.data, sizeof x);
        auto& last = lastCount_[e.sensor];
        const int count = static_cast<int>(std::lround(x * (e.sensor == 1 || e.sensor == 10 ? accelScale_ : 16.0f)));
        if (last.second && count != ((last.first + 1) & 0xFF)) ++gaps;
        last = {count, true};
    }
    uint64_t events = 0;
    uint64_t gaps = 0;

private:
    float accelScale_;
    std::map<uint32_t, std::pair<int, bool>> lastCount_;
};

void BM_VexPtyStream(benchmark::State& state) {
    for (auto _ : state) {
        qelsim::VexFwBoard board;
        auto owned = std::make_unique<CountingPort>(board.port());
        CountingPort* port = owned.get();
        DeviceClientCommonKsd client(std::make_unique<UartAdapterStream>(std::move(owned), board.port()));
        EventCheck check;
        client.setEventsListener(&check);
        client.setup();
        const int sensors[4] = {1, 2, 4, 10};
        const uint64_t writesBefore = port->writes;
        int commands = 0;
        for (int s : sensors) {
            client.setSensorPeriod(s, 1000);
            client.startSensor(s);
            commands += 2;
        }
        const uint64_t commandWrites = port->writes - writesBefore;
        const uint64_t readsBefore = port->reads;
        const uint64_t withBytesBefore = port->readsWithBytes;
        const uint64_t eventsBefore = check.events;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
            client.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const uint64_t events = check.events - eventsBefore;
        const uint64_t reads = port->reads - readsBefore;
        const uint64_t minimum = port->readsWithBytes - withBytesBefore;
        for (int s : sensors) client.stopSensor(s);
        client.cleanup();
        uint64_t sent = 0;
        board.withModel([&](qelsim::VexFwModel& m) { sent = m.asyncFramesSent(); });
        state.counters["events_per_s"] = static_cast<double>(events) / 2.0;
        state.counters["reads_per_event"] = static_cast<double>(reads) / std::max<uint64_t>(events, 1);
        state.counters["reads_vs_minimum"] = static_cast<double>(reads) / std::max<uint64_t>(minimum, 1);
        state.counters["writes_per_command"] = static_cast<double>(commandWrites) / commands;
        state.counters["sequence_gaps"] = static_cast<double>(check.gaps);
        state.counters["model_frames"] = static_cast<double>(sent);
        state.counters["events_total"] = static_cast<double>(check.events);
    }
}
BENCHMARK(BM_VexPtyStream)->Iterations(1)->Unit(benchmark::kMillisecond);

// The qmt45x79 wrapper client with a count of its device's serial reads.
class CountingDirectClient : public DeviceClientKsdWrapQmt45x79 {
public:
    explicit CountingDirectClient(const std::string& port)
        : DeviceClientKsdWrapQmt45x79(makeDirectPort(port, DeviceClientKsdWrapQmt45x79::kPortName)) {
        inner_ = device_.serialRead;
        device_.serialRead = &CountingDirectClient::countedRead;
    }
    static int countedRead(uint8_t* buffer, uint32_t size, void* cookie) {
        auto* self = static_cast<CountingDirectClient*>(cookie);
        ++self->reads;
        return self->inner_(buffer, size, cookie);
    }
    uint64_t reads = 0;

private:
    int (*inner_)(uint8_t*, uint32_t, void*) = nullptr;
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_VexDirectPortStream(benchmark::State& state) {
    for (auto _ : state) {
        qelsim::VexFwBoard board(qelsim::VexFwModel::knobsFor(qelsim::VexFwPersonality::Qmt45x79));
        CountingDirectClient client(board.port());
        EventCheck check(8192.0f);  // accelQ 13 at 4 g
        client.setEventsListener(&check);
        client.setup();
        const int sensors[4] = {1, 2, 4, 10};
        for (int s : sensors) {
            client.setSensorPeriod(s, 1000);
            client.startSensor(s);
        }
        const uint64_t readsBefore = client.reads;
        const uint64_t eventsBefore = check.events;
        uint64_t polls = 0;
        double cpu = 0;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
            const double before = threadCpuSeconds();
            client.poll();
            cpu += threadCpuSeconds() - before;
            ++polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const uint64_t events = check.events - eventsBefore;
        const uint64_t reads = client.reads - readsBefore;
        for (int s : sensors) client.stopSensor(s);
        client.cleanup();
        uint64_t sent = 0;
        board.withModel([&](qelsim::VexFwModel& m) { sent = m.asyncFramesSent(); });
        state.counters["events_per_s"] = static_cast<double>(events) / 2.0;
        state.counters["reads_per_poll"] = static_cast<double>(reads) / std::max<uint64_t>(polls, 1);
        state.counters["reads_per_event"] = static_cast<double>(reads) / std::max<uint64_t>(events, 1);
        state.counters["cpu_us_per_event"] = cpu * 1e6 / std::max<uint64_t>(events, 1);
        state.counters["sequence_gaps"] = static_cast<double>(check.gaps);
        state.counters["model_frames"] = static_cast<double>(sent);
        state.counters["events_total"] = static_cast<double>(check.events);
    }
}
BENCHMARK(BM_VexDirectPortStream)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
