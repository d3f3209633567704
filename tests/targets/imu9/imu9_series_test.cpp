// Every output's series through what can break it between two long polls, on every build: a FIFO
// piece that fails in the middle of a backlog (the packets read before it still come out, in
// order), and an output switched off and on, or to another period, between the polls (its times
// never go back or repeat).
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "device/sensor_types.h"
#include "imu9_fixture.h"
#include "sim/imu9/imu9_packet.h"

namespace imu9_series_test {
namespace {

using imu9sim::Imu9Chip;
using imu9sim::Packet;
using imu9test::floatAt;
using imu9test::Imu9Fixture;

constexpr int kAcc = SENSOR_ACCELEROMETER;
constexpr int kGyr = SENSOR_GYROSCOPE;
constexpr int kGrv = SENSOR_GAME_ROTATION_VECTOR;
constexpr uint32_t kPiece = 16;  // the most bytes one FIFO read takes

// A packet whose parts carry its number: the accelerometer's z, the gyroscope's x and the 6-axis
// quaternion's x are each that many of their own unit, so an event says which packet it came from.
Packet numbered(int number, bool gyro, bool quat) {
    Packet p;
    p.accel = std::array<int16_t, 3>{{0, 0, static_cast<int16_t>(number)}};
    if (gyro) p.gyro = std::array<int16_t, 6>{{static_cast<int16_t>(number), 0, 0, 0, 0, 0}};
    if (quat) p.quat6 = std::array<int32_t, 3>{{number << 10, 0, 0}};
    return p;
}

// The value of an event that grows with the packet's number.
float numberedValue(const SensorEvent& e) {
    switch (e.sensor) {
    case kAcc: return floatAt(e, 2);
    case kGyr: return floatAt(e, 0);
    default: return floatAt(e, 1);  // x of w, x, y, z
    }
}

class SeriesFixture : public Imu9Fixture {
protected:
    void start(const DeviceImu9Build& build, Imu9Chip::Build chipBuild) {
        chip.setBuild(chipBuild);
        init(SERIF_TYPE_I2C, build);
        setUp();
        chip.setFifoCapacity(16384);
    }
    void period(int sensor, uint32_t ms) {
        ASSERT_EQ(call(&DeviceRoutines::set_sensor_period, sensor, ms * 1000), 0) << sensor;
    }
    void enable(int sensor, uint8_t on = 1) { ASSERT_EQ(call(&DeviceRoutines::enable_sensor, sensor, on), 0) << sensor; }
    uint64_t now() const { return kEpochUs + chip.now(); }
    // One poll; the events it gave, by sensor.
    std::map<uint32_t, std::vector<SensorEvent>> poll() {
        events.clear();
        EXPECT_EQ(call(&DeviceRoutines::poll), 0);
        std::map<uint32_t, std::vector<SensorEvent>> bySensor;
        for (const auto& e : events) bySensor[e.sensor].push_back(e);
        return bySensor;
    }
};

// ---- a FIFO piece that fails in a long backlog ----

struct FailureCase {
    const char* name;
    const DeviceImu9Build* build;
    Imu9Chip::Build chip;
    double at;  // where the failed piece lies, as a share of the backlog's pieces
    bool cut;   // the first count read ends 3 bytes short: the piece that fails is the one of the
                // read that completes the last packet (at is not used)
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailedPieceTest : public SeriesFixture, public ::testing::WithParamInterface<FailureCase> {};

// A second of packets waits in the FIFO: the accelerometer in every packet, the gyroscope in every
// fourth, the quaternion in every second. One of the 16-byte pieces that read it fails: every
// packet read whole before it comes out, in order, dated between the last poll and now; the packet
// it cut and what the FIFO still held are dropped with a FIFO reset, and the next poll goes on.
TEST_P(FailedPieceTest, PacketsReadBeforeItAreDeliveredInOrder) {
    const FailureCase& c = GetParam();
    start(*c.build, c.chip);
    const std::map<int, uint32_t> periods = {{kAcc, 5}, {kGyr, 20}, {kGrv, 10}};
    for (const auto& [sensor, ms] : periods) {
        period(sensor, ms);
        enable(sensor);
    }
    std::memset(state()->skip, 0, sizeof state()->skip);
    // A first poll dates each output's last sample and gives the value of number 1.
    chip.pushPacket(numbered(1, true, true));
    auto first = poll();
    std::map<int, float> unit;
    std::map<int, uint64_t> last;
    for (const auto& [sensor, ms] : periods) {
        ASSERT_EQ(first[sensor].size(), 1u) << sensor;
        unit[sensor] = numberedValue(first[sensor][0]);
        last[sensor] = first[sensor][0].timestamp;
    }

    chip.advance(1000000);
    constexpr int kPackets = 200;
    std::vector<Packet> backlog;
    uint32_t bytes = 0;
    for (int i = 0; i < kPackets; ++i) {
        backlog.push_back(numbered(2 + i, i % 4 == 0, i % 2 == 0));
        bytes += static_cast<uint32_t>(backlog.back().bytes().size());
        chip.pushPacket(backlog.back());
    }
    const uint32_t pieces = (bytes + kPiece - 1) / kPiece;
    uint32_t failed = 0;  // of the FIFO port's reads from now, 1 = the first
    if (c.cut) {
        chip.splitNextCountRead(static_cast<uint16_t>(bytes - 3));
        failed = (bytes - 3 + kPiece - 1) / kPiece + 1;
    } else {
        failed = static_cast<uint32_t>(c.at * pieces);
        ASSERT_GT(failed, 1u);
        ASSERT_LT(failed, pieces);
    }
    chip.failAccess(0, 114, failed);
    const uint32_t read = c.cut ? bytes - 3 : (failed - 1) * kPiece;
    // The packets read whole before the failure, numbered.
    std::map<int, std::vector<int>> expected;
    uint32_t end = 0;
    for (int i = 0; i < kPackets; ++i) {
        end += static_cast<uint32_t>(backlog[i].bytes().size());
        if (end > read) break;
        expected[kAcc].push_back(2 + i);
        if (backlog[i].gyro) expected[kGyr].push_back(2 + i);
        if (backlog[i].quat6) expected[kGrv].push_back(2 + i);
    }
    ASSERT_LT(expected[kAcc].size(), static_cast<size_t>(kPackets)) << "the failure cut a packet";
    const uint32_t resets = chip.state().fifoResets;
    const uint64_t pollTime = now();
    auto got = poll();

    EXPECT_EQ(chip.state().fifoResets, resets + 1);
    EXPECT_EQ(chip.fifoSize(), 0u) << "what the FIFO still held went with the reset";
    for (const auto& [sensor, ms] : periods) {
        SCOPED_TRACE(sensor);
        std::vector<int> numbers;
        for (const auto& e : got[sensor]) numbers.push_back(static_cast<int>(std::lround(numberedValue(e) / unit[sensor])));
        EXPECT_EQ(numbers, expected[sensor]);
        uint64_t previous = last[sensor];
        for (const auto& e : got[sensor]) {
            EXPECT_GT(e.timestamp, previous);
            previous = e.timestamp;
        }
        EXPECT_LE(previous, pollTime);
        last[sensor] = previous;
    }

    // The next poll goes on from there.
    chip.advance(100000);
    for (int i = 0; i < 4; ++i) chip.pushPacket(numbered(300 + i, true, true));
    auto next = poll();
    for (const auto& [sensor, ms] : periods) {
        SCOPED_TRACE(sensor);
        ASSERT_EQ(next[sensor].size(), 4u);
        uint64_t previous = last[sensor];
        for (size_t i = 0; i < next[sensor].size(); ++i) {
            EXPECT_EQ(std::lround(numberedValue(next[sensor][i]) / unit[sensor]), 300 + static_cast<long>(i));
            EXPECT_GT(next[sensor][i].timestamp, previous);
            previous = next[sensor][i].timestamp;
        }
        EXPECT_LE(previous, now());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, FailedPieceTest,
    ::testing::Values(FailureCase{"Qmt45279Late", &DeviceImu9_qmt45279, Imu9Chip::Build::Qmt45279, 0.9, false},
                      FailureCase{"Qmt45279Middle", &DeviceImu9_qmt45279, Imu9Chip::Build::Qmt45279, 0.5, false},
                      FailureCase{"Qmt45379Late", &DeviceImu9_qmt45379, Imu9Chip::Build::Qmt45379, 0.9, false},
                      FailureCase{"Qmt45273Late", &DeviceImu9_qmt45273, Imu9Chip::Build::Qmt45273, 0.9, false},
                      FailureCase{"Qmt45273Middle", &DeviceImu9_qmt45273, Imu9Chip::Build::Qmt45273, 0.5, false},
                      FailureCase{"Qmt45279CompletingACutPacket", &DeviceImu9_qmt45279, Imu9Chip::Build::Qmt45279, 0,
                                  true},
                      FailureCase{"Qmt45273CompletingACutPacket", &DeviceImu9_qmt45273, Imu9Chip::Build::Qmt45273, 0,
                                  true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- an output switched between two long polls ----

struct SwitchCase {
    const char* name;
    const DeviceImu9Build* build;
    Imu9Chip::Build chip;
    bool off;            // the gyroscope is disabled and enabled again
    uint32_t periodMs;   // its period from then on (20: unchanged)
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchBetweenPollsTest : public SeriesFixture, public ::testing::WithParamInterface<SwitchCase> {
protected:
    // ms of packets at 5 ms, the gyroscope in every third: the chip's own rates run faster than
    // the nominal periods (20 ms asked, 17.8 ms on its 1125 Hz base), here 15 ms.
    void stream(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 5) {
            chip.advance(5000);
            chip.pushPacket(numbered(1, packets_++ % 3 == 0, false));
        }
    }

private:
    int packets_ = 0;
};

// The accelerometer streams at 5 ms and the gyroscope at 20 ms, polled once a second. Half-way
// between two polls the gyroscope is switched: the FIFO then holds its packets from before the
// switch and after it, and its first samples after an enable are dated back from now. Every
// output's times strictly increase over the polls, and none lies after its poll.
TEST_P(SwitchBetweenPollsTest, EveryOutputsTimesStrictlyIncrease) {
    const SwitchCase& c = GetParam();
    start(*c.build, c.chip);
    period(kAcc, 5);
    period(kGyr, 20);
    enable(kAcc);
    enable(kGyr);
    std::memset(state()->skip, 0, sizeof state()->skip);
    std::map<uint32_t, std::vector<uint64_t>> times;
    auto pollInto = [&] {
        const uint64_t pollTime = now();
        for (const auto& [sensor, got] : poll()) {
            for (const auto& e : got) {
                EXPECT_LE(e.timestamp, pollTime) << sensor;
                times[sensor].push_back(e.timestamp);
            }
        }
    };
    stream(1000);
    pollInto();
    stream(500);
    if (c.off) enable(kGyr, 0);
    if (c.periodMs != 20) period(kGyr, c.periodMs);
    if (c.off) enable(kGyr);
    stream(500);
    pollInto();
    stream(1000);
    pollInto();

    for (int sensor : {kAcc, kGyr}) {
        SCOPED_TRACE(sensor);
        const std::vector<uint64_t>& t = times[sensor];
        ASSERT_GE(t.size(), 100u);
        size_t notIncreasing = 0;
        for (size_t i = 1; i < t.size(); ++i) notIncreasing += t[i] <= t[i - 1] ? 1 : 0;
        EXPECT_EQ(notIncreasing, 0u) << "of " << t.size() << " times";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, SwitchBetweenPollsTest,
    ::testing::Values(SwitchCase{"Qmt45279OffAndOn", &DeviceImu9_qmt45279, Imu9Chip::Build::Qmt45279, true, 20},
                      SwitchCase{"Qmt45279OffAndOnAtALongerPeriod", &DeviceImu9_qmt45279, Imu9Chip::Build::Qmt45279,
                                 true, 40},
                      SwitchCase{"Qmt45279PeriodChange", &DeviceImu9_qmt45279, Imu9Chip::Build::Qmt45279, false, 40},
                      SwitchCase{"Qmt45379OffAndOn", &DeviceImu9_qmt45379, Imu9Chip::Build::Qmt45379, true, 20},
                      SwitchCase{"Qmt45273OffAndOn", &DeviceImu9_qmt45273, Imu9Chip::Build::Qmt45273, true, 20},
                      SwitchCase{"Qmt45273OffAndOnAtALongerPeriod", &DeviceImu9_qmt45273, Imu9Chip::Build::Qmt45273,
                                 true, 40},
                      SwitchCase{"Qmt45273PeriodChange", &DeviceImu9_qmt45273, Imu9Chip::Build::Qmt45273, false, 40}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace imu9_series_test
