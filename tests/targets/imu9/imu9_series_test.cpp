// Every output's series through what can break it between two long polls, on every build: a FIFO
// piece that fails in the middle of a backlog (the packets read before it still come out, in
// order, dated at the chip's own times for them), and an output switched off and on, or to
// another period, between the polls (its times never go back or repeat, and its first ones after
// an enable lie near the chip's times whatever happened while it was off).
#include <array>
#include <cmath>
#include <cstdlib>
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

// ---- the dates of a failed poll's packets, against the chip's own times ----

// The chip writes its packets at its own pace: the accelerometer every 4.444 ms (5 ms asked, on
// its 1125 Hz base), the quaternion in every second packet, the gyroscope in every fourth. The
// fixture notes when the chip made each numbered packet and how far each delivered sample's date
// lies from that time, per sensor.
class PacedFixture : public SeriesFixture {
protected:
    static constexpr uint64_t kPaceUs = 4444;
    static constexpr uint64_t kPollUs = 1000000;

    // The outputs on at their periods, skip counters cleared; one packet of every part at once,
    // polled, dates each output's first sample at its chip time and gives each its unit.
    void startPaced(const DeviceImu9Build& build, Imu9Chip::Build chipBuild) {
        start(build, chipBuild);
        chip.setFifoCapacity(0xFFFF);
        for (const auto& [sensor, ms] : kPeriods) {
            period(sensor, ms);
            enable(sensor);
        }
        std::memset(state()->skip, 0, sizeof state()->skip);
        nextAt_ = chip.now();
        stream(0);
        for (const auto& [sensor, got] : checkedPoll()) unit_[sensor] = numberedValue(got.at(0));
    }
    // us of packets at the chip's pace, on its own clock: the time a poll took (its sleeps advance
    // the clock) does not shift them. The gyroscope's part only while withGyro.
    void stream(uint64_t us, bool withGyro = true) {
        const uint64_t end = chip.now() + us;
        for (; nextAt_ <= end; nextAt_ += pace_) {
            if (nextAt_ > chip.now()) chip.advance(nextAt_ - chip.now());
            push(withGyro);
        }
    }
    // One poll; every sample's distance from the chip's time of its packet is noted.
    std::map<uint32_t, std::vector<SensorEvent>> checkedPoll() {
        auto got = poll();
        for (const auto& [sensor, events] : got) {
            for (const auto& e : events) {
                if (unit_.count(sensor) == 0) continue;  // the first poll: no unit yet, dated at its time
                const long number = std::lround(numberedValue(e) / unit_[sensor]);
                EXPECT_EQ(timeOf_.count(number), 1u) << sensor << " number " << number;
                if (timeOf_.count(number) == 0) continue;
                const int64_t off = static_cast<int64_t>(e.timestamp) - static_cast<int64_t>(timeOf_[number]);
                if (std::llabs(off) > std::llabs(worst_[sensor])) worst_[sensor] = off;
            }
        }
        bytes_ = 0;
        return got;
    }
    // The 16-byte pieces of the backlog.
    uint32_t pieces() const { return (bytes_ + kPiece - 1) / kPiece; }
    // The largest distance of a date from its chip time seen since the last call, per sensor.
    std::map<uint32_t, int64_t> takeWorst() {
        std::map<uint32_t, int64_t> w;
        w.swap(worst_);
        return w;
    }

    const std::map<int, uint32_t> kPeriods = {{kAcc, 5}, {kGyr, 20}, {kGrv, 10}};
    uint64_t pace_ = kPaceUs;  // between two packets
    // The chip's own spacing of each output's samples.
    const std::map<uint32_t, int64_t> kSpacing = {{kAcc, kPaceUs}, {kGyr, 4 * kPaceUs}, {kGrv, 2 * kPaceUs}};

private:
    void push(bool withGyro) {
        const Packet p = numbered(next_, withGyro && next_ % 4 == 1, next_ % 2 == 1);
        timeOf_[next_++] = kEpochUs + nextAt_;
        bytes_ += static_cast<uint32_t>(p.bytes().size());
        chip.pushPacket(p);
    }

    int next_ = 1;
    uint64_t nextAt_ = 0;  // chip time of packet next_
    uint32_t bytes_ = 0;   // pushed since the last poll
    std::map<long, uint64_t> timeOf_;
    std::map<uint32_t, float> unit_;
    std::map<uint32_t, int64_t> worst_;
};

struct BuildCase {
    const char* name;
    const DeviceImu9Build* build;
    Imu9Chip::Build chip;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

const BuildCase kBuilds[] = {{"Qmt45279", &DeviceImu9_qmt45279, Imu9Chip::Build::Qmt45279},
                             {"Qmt45379", &DeviceImu9_qmt45379, Imu9Chip::Build::Qmt45379},
                             {"Qmt45273", &DeviceImu9_qmt45273, Imu9Chip::Build::Qmt45273}};

std::string buildName(const ::testing::TestParamInfo<BuildCase>& info) { return info.param.name; }

struct PacedFailureCase {
    BuildCase build;
    uint64_t pollUs;
    double at;  // where the failed piece lies, as a share of the backlog's pieces; 0: the second piece
};

std::string pacedName(const PacedFailureCase& c) {
    const std::string where = c.at == 0 ? "Early" : c.at < 0.7 ? "Middle" : "Late";
    return std::string(c.build.name) + "At" + std::to_string(c.pollUs / 1000000) + "sPolls" + where;
}

void PrintTo(const PacedFailureCase& c, std::ostream* os) { *os << pacedName(c); }

class FailedPieceDatesTest : public PacedFixture, public ::testing::WithParamInterface<PacedFailureCase> {};

// Polls a second or five apart; in the third, one of the backlog's pieces fails: early (after the
// first 16 bytes), in the middle or late. The packets read before it are the oldest of the
// backlog: each output's samples among them lie within its own spacing of the chip's time for
// them, as in the polls without a failure, and so do the next polls' after the FIFO reset.
TEST_P(FailedPieceDatesTest, KeptPacketsLieAtTheChipsTimes) {
    const PacedFailureCase& c = GetParam();
    startPaced(*c.build.build, c.build.chip);
    for (int i = 0; i < 2; ++i) {
        stream(c.pollUs);
        checkedPoll();
    }
    const auto steady = takeWorst();

    stream(c.pollUs);
    const uint32_t failed = c.at == 0 ? 2 : static_cast<uint32_t>(c.at * pieces());
    ASSERT_GT(failed, 1u);
    ASSERT_LT(failed, pieces());
    chip.failAccess(0, 114, failed);
    const uint32_t resets = chip.state().fifoResets;
    const auto got = checkedPoll();
    ASSERT_EQ(chip.state().fifoResets, resets + 1) << "the piece failed";
    ASSERT_FALSE(got.empty()) << "packets read before the failure";
    const auto failedPoll = takeWorst();

    for (int i = 0; i < 2; ++i) {
        stream(c.pollUs);
        checkedPoll();
    }
    const auto after = takeWorst();

    for (const auto& [sensor, spacing] : kSpacing) {
        SCOPED_TRACE(sensor);
        EXPECT_LE(std::llabs(steady.at(sensor)), spacing) << "us from the chip's time, polls without a failure";
        if (failedPoll.count(sensor) != 0) {
            EXPECT_LE(std::llabs(failedPoll.at(sensor)), spacing) << "us from the chip's time, the failed poll";
        }
        EXPECT_LE(std::llabs(after.at(sensor)), spacing) << "us from the chip's time, the polls after it";
    }
    EXPECT_EQ(failedPoll.count(kAcc), 1u);
}

std::vector<PacedFailureCase> pacedFailureCases() {
    std::vector<PacedFailureCase> cases;
    for (const BuildCase& b : kBuilds) {
        for (uint64_t pollUs : {1000000ull, 5000000ull}) {
            for (double at : {0.0, 0.5, 0.9}) cases.push_back({b, pollUs, at});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Builds, FailedPieceDatesTest, ::testing::ValuesIn(pacedFailureCases()),
                         [](const ::testing::TestParamInfo<PacedFailureCase>& info) { return pacedName(info.param); });

class FasterChipTest : public PacedFixture, public ::testing::WithParamInterface<BuildCase> {};

// The accelerometer runs at 20 ms, then at 5 ms from just after a poll: the next poll's backlog
// fails late, and its packets read before the failure are more than the step of the polls before
// fits between the last sample and the poll. They are spread up to the poll instead: none lies
// after it, and every output's times still increase.
TEST_P(FasterChipTest, KeptPacketsNeverLieAfterThePoll) {
    const BuildCase& c = GetParam();
    startPaced(*c.build, c.chip);
    period(kAcc, 20);
    pace_ = 4 * kPaceUs;
    stream(kPollUs);
    const auto before = checkedPoll();
    period(kAcc, 5);
    pace_ = kPaceUs;
    stream(kPollUs);
    chip.failAccess(0, 114, static_cast<uint32_t>(0.9 * pieces()));
    const uint64_t pollTime = now();
    const auto got = checkedPoll();
    for (const auto& [sensor, events] : got) {
        SCOPED_TRACE(sensor);
        ASSERT_FALSE(events.empty());
        uint64_t previous = before.at(sensor).back().timestamp;
        for (const auto& e : events) {
            EXPECT_GT(e.timestamp, previous);
            previous = e.timestamp;
        }
        EXPECT_LE(previous, pollTime);
    }
    EXPECT_EQ(got.count(kAcc), 1u);
}

INSTANTIATE_TEST_SUITE_P(Builds, FasterChipTest, ::testing::ValuesIn(kBuilds), buildName);

// ---- the first dates after an enable ----

class EnableAfterFailureTest : public PacedFixture, public ::testing::WithParamInterface<BuildCase> {};

// Polled a second apart, the gyroscope is off while a FIFO piece fails (the failure restarts the
// periodic outputs' times from that poll), and is enabled again five seconds later. Its first
// samples are dated back from the next poll at its 20 ms period: within that back-dating error
// (about 2.2 ms a sample against the chip's 17.8 ms, half a second of them here) of the chip's
// times, after the last sample it delivered, not spread from the failure on.
TEST_P(EnableAfterFailureTest, FirstSamplesLieAtTheChipsTimes) {
    const BuildCase& c = GetParam();
    startPaced(*c.build, c.chip);
    stream(kPollUs);
    const auto before = checkedPoll();
    ASSERT_FALSE(before.at(kGyr).empty());
    const uint64_t lastDelivered = before.at(kGyr).back().timestamp;
    stream(kPollUs / 2);
    enable(kGyr, 0);
    stream(kPollUs / 2, false);
    chip.failAccess(0, 114, 2);
    const uint32_t resets = chip.state().fifoResets;
    checkedPoll();
    ASSERT_EQ(chip.state().fifoResets, resets + 1) << "the piece failed";
    for (int i = 0; i < 5; ++i) {
        stream(kPollUs, false);
        checkedPoll();
    }
    stream(kPollUs / 2, false);
    enable(kGyr);
    takeWorst();
    stream(kPollUs / 2);
    const auto got = checkedPoll();
    ASSERT_GE(got.at(kGyr).size(), 20u);
    EXPECT_GT(got.at(kGyr).front().timestamp, lastDelivered);
    EXPECT_LE(std::llabs(takeWorst().at(kGyr)), 100000) << "us from the chip's time";
}

INSTANTIATE_TEST_SUITE_P(Builds, EnableAfterFailureTest, ::testing::ValuesIn(kBuilds), buildName);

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
