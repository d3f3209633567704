// The common firmware's event path.
//  - BM_VexDecodeEvents: host CPU per event of transport, codec and conversion, in-process, over a
//    stream of sensor-data frames of four sensor types.
//  - BM_VexPtyStream: four sensors at 1 kHz from the firmware model through a pseudo-terminal,
//    polled every 5 ms by the real client on this thread, in rounds (QEL_VEXFW_BENCH_ROUNDS,
//    default 5, of QEL_VEXFW_BENCH_MS, default 3000) with the machine's wake floor sampled
//    alongside. One line each: the polling thread's CPU per poll (sleep and wake included) against
//    the CPU a bare thread spends per wake at the same period; read calls against the minimum (one
//    read a poll that finds bytes waiting, as rxSize holds them all). Write calls per command
//    beside.
//  - BM_VexDirectPortStream: the same through the qmt45x79 wrapper's own port (SerialImpl at
//    2000000 baud): the polling thread's CPU per poll against the wake floor, and read calls per
//    poll against the minimum of one.
// Every line carries the events lost: after the sensors stop, the client is polled until the line
// is quiet, and the frames the model sent that never became events, and the gaps in each sensor's
// sample counter, are losses (a loss fails the program).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "adapters/uart/uart_streams.h"
#include "adapters/uart/uart_transport.h"
#include "bench_floor.h"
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

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int v = text != nullptr ? std::atoi(text) : 0;
    return v > 0 ? v : fallback;
}
int rounds() { return envInt("QEL_VEXFW_BENCH_ROUNDS", 5); }
std::chrono::milliseconds roundLength() { return std::chrono::milliseconds(envInt("QEL_VEXFW_BENCH_MS", 3000)); }
constexpr std::chrono::milliseconds kPollPeriod{5};
const int kSensors[4] = {1, 2, 4, 10};

// One round of polling every 5 ms the way the data poller does, on this thread, with the wake
// floor sampled alongside: the thread's CPU per poll (its sleeps and wakes included) and the
// floor's per wake.
struct PollRound {
    uint64_t polls = 0;
    double cpuUsPerPoll = 0;
    double floorUsPerWake = 0;
};

template <typename Client>
PollRound pollRound(Client& client, std::chrono::milliseconds length) {
    PollRound r;
    qelbench::WakeFloorSampler floor(kPollPeriod);
    const double c0 = qelbench::threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (std::chrono::steady_clock::now() - start < length) {
        client.poll();
        ++r.polls;
        next += kPollPeriod;
        std::this_thread::sleep_until(next);
    }
    r.cpuUsPerPoll = (qelbench::threadCpuSeconds() - c0) * 1e6 / static_cast<double>(std::max<uint64_t>(r.polls, 1));
    r.floorUsPerWake = floor.stop();
    return r;
}

// After the sensors stopped: polls until three polls in a row bring no event (at most a second),
// so that every frame the model sent is either delivered or lost.
template <typename Client>
void drain(Client& client, const EventCheck& check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int quiet = 0;
    while (quiet < 3 && std::chrono::steady_clock::now() < deadline) {
        const uint64_t before = check.events;
        client.poll();
        quiet = check.events == before ? quiet + 1 : 0;
        std::this_thread::sleep_for(kPollPeriod);
    }
}

// Sensor frames the model sent that never became events, and gaps in the sample counters.
double lostEvents(qelsim::VexFwBoard& board, const EventCheck& check) {
    uint64_t sent = 0;
    board.withModel([&](qelsim::VexFwModel& m) { sent = m.asyncFramesSent(); });
    return static_cast<double>(sent > check.events ? sent - check.events : 0) + static_cast<double>(check.gaps);
}

void BM_VexPtyStream(benchmark::State& state) {
    const std::string name = "vexfw pty stream";
    qelbench::Series cpu, floor, readsVsMinimum;
    double losses = 0;
    for (auto _ : state) {
        qelsim::VexFwBoard board;
        auto owned = std::make_unique<CountingPort>(board.port());
        CountingPort* port = owned.get();
        DeviceClientCommonKsd client(std::make_unique<UartAdapterStream>(std::move(owned), board.port()));
        EventCheck check;
        client.setEventsListener(&check);
        client.setup();
        const uint64_t writesBefore = port->writes;
        int commands = 0;
        for (int s : kSensors) {
            client.setSensorPeriod(s, 1000);
            client.startSensor(s);
            commands += 2;
        }
        const uint64_t commandWrites = port->writes - writesBefore;
        uint64_t events = 0, reads = 0;
        double seconds = 0;
        for (int round = 0; round < rounds(); ++round) {
            const uint64_t readsBefore = port->reads;
            const uint64_t withBytesBefore = port->readsWithBytes;
            const uint64_t eventsBefore = check.events;
            const PollRound r = pollRound(client, roundLength());
            const uint64_t roundEvents = check.events - eventsBefore;
            const uint64_t roundReads = port->reads - readsBefore;
            // The fewest reads: one a poll that finds bytes waiting, as rxSize holds them all.
            const uint64_t minimum = port->readsWithBytes - withBytesBefore;
            cpu.add(r.cpuUsPerPoll);
            floor.add(r.floorUsPerWake);
            readsVsMinimum.add(static_cast<double>(roundReads) / static_cast<double>(std::max<uint64_t>(minimum, 1)));
            events += roundEvents;
            reads += roundReads;
            seconds += static_cast<double>(roundLength().count()) / 1000.0;
        }
        for (int s : kSensors) client.stopSensor(s);
        drain(client, check);
        client.cleanup();
        losses = lostEvents(board, check);
        uint64_t sent = 0;
        board.withModel([&](qelsim::VexFwModel& m) { sent = m.asyncFramesSent(); });
        state.counters["events_per_s"] = static_cast<double>(events) / seconds;
        state.counters["reads_per_event"] = static_cast<double>(reads) / static_cast<double>(std::max<uint64_t>(events, 1));
        state.counters["reads_vs_minimum"] = readsVsMinimum.median();
        state.counters["writes_per_command"] = static_cast<double>(commandWrites) / commands;
        state.counters["sequence_gaps"] = static_cast<double>(check.gaps);
        state.counters["model_frames"] = static_cast<double>(sent);
        state.counters["events_total"] = static_cast<double>(check.events);
        state.counters["events_lost"] = losses;
    }
    qelbench::report(name + ", poll thread CPU per poll", "us", cpu, floor, losses);
    qelbench::Series one;
    one.add(1.0);
    qelbench::report(name + ", read calls against the fewest", "x", readsVsMinimum, one, losses);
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

void BM_VexDirectPortStream(benchmark::State& state) {
    const std::string name = "vexfw direct port stream";
    qelbench::Series cpu, floor, readsPerPoll;
    double losses = 0;
    for (auto _ : state) {
        qelsim::VexFwBoard board(qelsim::VexFwModel::knobsFor(qelsim::VexFwPersonality::Qmt45x79));
        CountingDirectClient client(board.port());
        EventCheck check(8192.0f);  // accelQ 13 at 4 g
        client.setEventsListener(&check);
        client.setup();
        for (int s : kSensors) {
            client.setSensorPeriod(s, 1000);
            client.startSensor(s);
        }
        uint64_t events = 0, reads = 0, polls = 0;
        double cpuUs = 0, seconds = 0;
        for (int round = 0; round < rounds(); ++round) {
            const uint64_t readsBefore = client.reads;
            const uint64_t eventsBefore = check.events;
            const PollRound r = pollRound(client, roundLength());
            cpu.add(r.cpuUsPerPoll);
            floor.add(r.floorUsPerWake);
            // The fewest is one read a poll.
            readsPerPoll.add(static_cast<double>(client.reads - readsBefore) /
                             static_cast<double>(std::max<uint64_t>(r.polls, 1)));
            events += check.events - eventsBefore;
            reads += client.reads - readsBefore;
            polls += r.polls;
            cpuUs += r.cpuUsPerPoll * static_cast<double>(r.polls);
            seconds += static_cast<double>(roundLength().count()) / 1000.0;
        }
        for (int s : kSensors) client.stopSensor(s);
        drain(client, check);
        client.cleanup();
        losses = lostEvents(board, check);
        uint64_t sent = 0;
        board.withModel([&](qelsim::VexFwModel& m) { sent = m.asyncFramesSent(); });
        state.counters["events_per_s"] = static_cast<double>(events) / seconds;
        state.counters["reads_per_poll"] = readsPerPoll.median();
        state.counters["reads_per_event"] = static_cast<double>(reads) / static_cast<double>(std::max<uint64_t>(events, 1));
        state.counters["cpu_us_per_event"] = cpuUs / static_cast<double>(std::max<uint64_t>(events, 1));
        state.counters["cpu_us_per_poll"] = cpu.median();
        state.counters["sequence_gaps"] = static_cast<double>(check.gaps);
        state.counters["model_frames"] = static_cast<double>(sent);
        state.counters["events_total"] = static_cast<double>(check.events);
        state.counters["events_lost"] = losses;
    }
    qelbench::report(name + ", poll thread CPU per poll", "us", cpu, floor, losses);
    qelbench::Series one;
    one.add(1.0);
    qelbench::report(name + ", read calls per poll", "reads", readsPerPoll, one, losses);
}
BENCHMARK(BM_VexDirectPortStream)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

QEL_BENCH_MAIN();
