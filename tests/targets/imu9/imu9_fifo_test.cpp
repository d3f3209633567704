// The FIFO path of the 9-axis driver against the chip model in script mode: packet lengths,
// framing, resets, partial and stalled packets, timestamps, and every output's conversion, with
// the virtual clock and the events the device hands to its listener.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "device/sensor_types.h"
#include "imu9_fixture.h"
#include "sim/imu9/imu9_packet.h"

namespace {

using imu9sim::Packet;
using imu9sim::QuatPart;
using imu9test::floatAt;
using imu9test::Imu9Fixture;
using imu9test::int32At;

// 2^30: a q30 word of 1073741824 means 1.0 and 536870912 means 0.5.
constexpr double kPacketQ30 = 1073741824.0;  // 1.0 in a packet's q30 words
// Rounds to the nearest code rather than truncating, so values such as sqrt(0.5) land within the
// tolerances below.
int32_t packetQ30(double v) { return static_cast<int32_t>(std::llround(v * kPacketQ30)); }

// accuracy defaults to 3 and is always set, so these packets carry the accuracy part: 14 bytes
// instead of the 10 of accel alone.
Packet accelPacket(int16_t x, int16_t y, int16_t z, uint16_t accuracy = 3) {
    Packet p;
    p.accel = std::array<int16_t, 3>{x, y, z};
    p.accelAccuracy = accuracy;
    return p;
}

// x goes on the first rate word and bias on the fourth; the other four are zero. The gyro accuracy
// part is always present.
Packet gyroPacket(int16_t x, int16_t bias = 0, uint16_t accuracy = 3) {
    Packet p;
    p.gyro = std::array<int16_t, 6>{x, 0, 0, bias, 0, 0};
    p.gyroAccuracy = accuracy;
    return p;
}

class Imu9FifoTest : public Imu9Fixture {
protected:
    // setUp programs the chip, which resets the FIFO once itself. That count is recorded so
    // fifoResets() reports only the test's own resets.
    void SetUp() override {
        Imu9Fixture::SetUp();
        setUp();
        resetsBefore = chip.state().fifoResets;
    }
    // FIFO resets since the set-up (which resets the FIFO once itself).
    uint32_t fifoResets() const { return chip.state().fifoResets - resetsBefore; }
    void enable(int sensor) { ASSERT_EQ(call(&DeviceRoutines::enable_sensor, sensor, 1), 0) << sensor; }
    // The routine takes microseconds, so 20 ms becomes 20000.
    void period(int sensor, uint32_t ms) {
        ASSERT_EQ(call(&DeviceRoutines::set_sensor_period, sensor, ms * 1000), 0) << sensor;
    }
    // Zero skip counters; otherwise the first sample after enabling is dropped, as the timestamp
    // and skip tests show.
    void noSkips() { std::memset(state()->skip, 0, sizeof state()->skip); }
    // One poll; the events it gave. pollNow is the driver's clock when it started.
    std::vector<SensorEvent> poll() {
        events.clear();
        chip.clearLog();
        pollNow = kEpochUs + chip.now();
        EXPECT_EQ(call(&DeviceRoutines::poll), 0);
        return events;
    }
    std::vector<SensorEvent> ofType(const std::vector<SensorEvent>& all, int type) const {
        std::vector<SensorEvent> out;
        for (const auto& e : all) {
            if (e.sensor == static_cast<uint32_t>(type)) out.push_back(e);
        }
        return out;
    }
    void push(const Packet& p) { chip.pushPacket(p); }
    // pushFifo alone raises no status and the poll reads nothing (see NoStatusNoFifoTraffic).
    // setStatus(0x01, 0x00) makes these bytes visible.
    void pushRaw(const std::vector<uint8_t>& bytes) {
        chip.pushFifo(bytes);
        chip.setStatus(0x01, 0x00);
    }
    // Transfers of the FIFO reset, in order: register 3 and register 104 writes.
    std::vector<std::pair<uint16_t, uint8_t>> resetWrites() const {
        std::vector<std::pair<uint16_t, uint8_t>> out;
        for (const auto& t : chip.log()) {
            if (t.write && !t.failed && (t.id() == 3 || t.id() == 104)) out.push_back({t.id(), t.bytes.at(0)});
        }
        return out;
    }
    // Reads of id 112; these tests count them as FIFO count reads.
    int countReads() const { return static_cast<int>(transfersOf(112, false).size()); }

    uint64_t pollNow = 0;
    uint32_t resetsBefore = 0;
};

// ---- packet lengths ----

struct SizeCase {
    // Suffix of the test name.
    const char* name;
    // Sets the parts of a default packet.
    std::function<void(Packet&)> fill;
    // Expected total length in bytes.
    uint32_t size;
};

// No fixture: qel_imu9_fifo_packet_size and qel_imu9_fifo_bad_framing are called directly, with no
// device.
class Imu9PacketSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Imu9PacketSizeTest, LengthFromTheHeaderWordsMatchesTheBytes) {
    Packet p;
    GetParam().fill(p);
    const std::vector<uint8_t> bytes = p.bytes();
    ASSERT_EQ(bytes.size(), GetParam().size);
    uint16_t header = 0;
    uint16_t header2 = 0;
    // The size comes from the header words alone, read from the packet's start. The words are also
    // returned for the framing check.
    EXPECT_EQ(qel_imu9_fifo_packet_size(nullptr, &header, bytes.data(), &header2), GetParam().size);
    EXPECT_EQ(header, p.header());
    EXPECT_EQ(header2, p.header2());
    // Every packet the model builds must pass the framing check.
    EXPECT_EQ(qel_imu9_fifo_bad_framing(header, header2), 0);
}

// A packet is a 2-byte header, a second header word when an accuracy, pick-up or activity part is
// present, the parts, then 2 final bytes. Accel with accuracy is 2 + 2 + 6 + 2 + 2 = 14. Echo0040
// adds no bytes, and Everything sums to 108.
INSTANTIATE_TEST_SUITE_P(
    Parts, Imu9PacketSizeTest,
    ::testing::Values(
        SizeCase{"AccelWithAccuracy", [](Packet& p) { p = accelPacket(0, 0, 8192); }, 14},
        SizeCase{"Accel", [](Packet& p) { p.accel = std::array<int16_t, 3>{}; }, 2 + 6 + 2},
        SizeCase{"Gyro", [](Packet& p) { p.gyro = std::array<int16_t, 6>{}; }, 2 + 12 + 2},
        SizeCase{"Compass", [](Packet& p) { p.compass = std::array<int16_t, 3>{}; }, 2 + 6 + 2},
        SizeCase{"Part1000", [](Packet& p) { p.part1000 = true; }, 2 + 8 + 2},
        SizeCase{"Quat6", [](Packet& p) { p.quat6 = std::array<int32_t, 3>{}; }, 2 + 12 + 2},
        SizeCase{"Quat9", [](Packet& p) { p.quat9 = QuatPart{}; }, 2 + 14 + 2},
        SizeCase{"StepCount", [](Packet& p) { p.stepCount = 1u; }, 2 + 4 + 2},
        SizeCase{"Geomag", [](Packet& p) { p.geomag = QuatPart{}; }, 2 + 14 + 2},
        SizeCase{"CompassCalib", [](Packet& p) { p.compassCalib = std::array<int32_t, 3>{}; }, 2 + 12 + 2},
        SizeCase{"GyroAccuracy", [](Packet& p) { p.gyroAccuracy = 1; }, 2 + 2 + 2 + 2},
        SizeCase{"CompassAccuracy", [](Packet& p) { p.compassAccuracy = 1; }, 2 + 2 + 2 + 2},
        SizeCase{"PickUp", [](Packet& p) { p.pickup = 1; }, 2 + 2 + 2 + 2},
        SizeCase{"Activity", [](Packet& p) { p.activity = imu9sim::ActivityPart{0x0100, 0}; }, 2 + 2 + 6 + 2},
        SizeCase{"Part0200", [](Packet& p) { p.part0200 = true; p.accel = std::array<int16_t, 3>{}; }, 2 + 6 + 6 + 2},
        SizeCase{"Echo0040", [](Packet& p) { p.echo0040 = true; p.accel = std::array<int16_t, 3>{}; }, 2 + 6 + 2},
        SizeCase{"Everything",
                 [](Packet& p) {
                     // Every part at once, so the sum checks that the parts' lengths add up within
                     // one packet.
                     p.accel = std::array<int16_t, 3>{};
                     p.gyro = std::array<int16_t, 6>{};
                     p.compass = std::array<int16_t, 3>{};
                     p.part1000 = true;
                     p.quat6 = std::array<int32_t, 3>{};
                     p.quat9 = QuatPart{};
                     // Setting a field, even to 0, puts its part in the packet: the step count's 4
                     // bytes and each 2-byte accuracy are in the sum.
                     p.stepCount = 0u;
                     p.geomag = QuatPart{};
                     p.compassCalib = std::array<int32_t, 3>{};
                     p.accelAccuracy = p.gyroAccuracy = p.compassAccuracy = p.pickup = 0;
                     p.activity = imu9sim::ActivityPart{};
                 },
                 4 + 6 + 12 + 6 + 8 + 12 + 14 + 4 + 14 + 12 + 2 + 2 + 2 + 2 + 6 + 2}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// ---- framing ----

struct FramingCase {
    // Suffix of the test name.
    const char* name;
    // First header word of the broken packet.
    uint16_t header;
    // Second header word of the broken packet.
    uint16_t header2;
};

class Imu9FramingTest : public Imu9FifoTest, public ::testing::WithParamInterface<FramingCase> {};

// A packet with a rejected header follows a good one. The whole buffer is dropped, the FIFO reset
// and the sensor's timestamps restarted, and the stream resumes on the next poll.
TEST_P(Imu9FramingTest, BrokenHeaderResetsTheFifoAndDropsTheBuffer) {
    enable(1);
    noSkips();
    // A stale last timestamp, so its restart at pollNow is visible.
    state()->last_ts[0] = 5;
    std::vector<uint8_t> bytes = accelPacket(0, 0, 8192).bytes();
    const std::vector<uint8_t> bad = imu9sim::rawPacket(GetParam().header, GetParam().header2);
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    pushRaw(bytes);
    EXPECT_TRUE(poll().empty()) << "the whole buffer is dropped, the good packet before it included";
    EXPECT_EQ(chip.fifoSize(), 0u);
    EXPECT_EQ(state()->last_ts[0], pollNow);
    // Expected reset: user_ctrl with its top two bits cleared, id 104 written 0x1F then 0x1E, then
    // user_ctrl restored.
    const uint8_t ctl = state()->user_ctrl;
    const std::vector<std::pair<uint16_t, uint8_t>> want = {
        {3, static_cast<uint8_t>(ctl & 0x3F)}, {104, 0x1F}, {104, 0x1E}, {3, ctl}};
    EXPECT_EQ(resetWrites(), want);
    // Both top bits are set, so the first write really changes them and the last puts them back.
    EXPECT_EQ(ctl & 0xC0, 0xC0);
    EXPECT_EQ(countReads(), 2) << "the fill's count read and the reset's";
    // The stream goes on.
    push(accelPacket(0, 0, 8192));
    EXPECT_EQ(ofType(poll(), SENSOR_ACCELEROMETER).size(), 1u);
}

// Each row breaks one rule of the header words; its name gives the bit involved.
INSTANTIATE_TEST_SUITE_P(Rejects, Imu9FramingTest,
                         ::testing::Values(FramingCase{"Header0080", 0x8080, 0}, FramingCase{"Header0004", 0x8004, 0},
                                           FramingCase{"Header0002", 0x8002, 0}, FramingCase{"Header0001", 0x8001, 0},
                                           FramingCase{"HeaderZero", 0x0000, 0},
                                           FramingCase{"Header2Zero", 0x8008, 0x0000},
                                           FramingCase{"Header2Bit8000", 0x8008, 0x8000},
                                           FramingCase{"Header2Bit0800", 0x8008, 0x4800},
                                           FramingCase{"Header2Bit0200", 0x8008, 0x0200},
                                           FramingCase{"Header2Bit0100", 0x8008, 0x0100},
                                           FramingCase{"Header2Bit0001", 0x8008, 0x4001}),
                         [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// ---- partial, stalled, oversized and failed reads ----

class Imu9SplitTest : public Imu9FifoTest, public ::testing::WithParamInterface<int> {};

// The first count read shows only part of the two packets queued: the packet it cuts is completed
// within the poll, and a packet it does not reach into waits for the next poll, in order.
TEST_P(Imu9SplitTest, PartOfAPacketIsCompletedWithinThePoll) {
    enable(1);
    noSkips();
    push(accelPacket(0, 0, 8192));
    push(accelPacket(0, 0, 4096));
    // Bytes the first count read reports. 1 to 3 is less than a header; 21 is the first 14-byte
    // packet plus 7 bytes of the second.
    const int shown = GetParam();
    chip.splitNextCountRead(static_cast<uint16_t>(shown));
    auto accel = ofType(poll(), SENSOR_ACCELEROMETER);
    // Both packets are 14 bytes. A count above 14 cuts into the second, which the poll completes;
    // a count of 14 or less leaves the second for the next poll.
    const size_t reached = shown > 14 ? 2 : 1;
    ASSERT_EQ(accel.size(), reached);
    // Raises the status again so the next poll reads what was left.
    chip.setStatus(0x01, 0x00);
    const auto next = ofType(poll(), SENSOR_ACCELEROMETER);
    accel.insert(accel.end(), next.begin(), next.end());
    ASSERT_EQ(accel.size(), 2u);
    // 8192 of 32768 at a 4 g full scale is 1.0 g and 4096 is 0.5 g. The values prove the two
    // packets kept their order.
    EXPECT_FLOAT_EQ(floatAt(accel[0], 2), 1.0f);
    EXPECT_FLOAT_EQ(floatAt(accel[1], 2), 0.5f);
    // A cut packet is not a framing error, so there is no reset.
    EXPECT_EQ(fifoResets(), 0u);
}

// 1 to 3 bytes: not even the header words; 21 bytes: one and a half packets.
INSTANTIATE_TEST_SUITE_P(Counts, Imu9SplitTest, ::testing::Values(1, 2, 3, 21));

// Only 7 bytes of a 14-byte packet ever arrive. After QEL_IMU9_STALL_READS count reads that bring
// nothing, the bytes are dropped, the FIFO reset and the timestamps restarted.
TEST_F(Imu9FifoTest, StalledPacketIsDroppedAfterFourEmptyCountReads) {
    enable(1);
    noSkips();
    const std::vector<uint8_t> whole = accelPacket(0, 0, 8192).bytes();
    pushRaw(std::vector<uint8_t>(whole.begin(), whole.begin() + 7));
    EXPECT_TRUE(poll().empty());
    // With the four stall reads named in the message: 1 + 4 + 1 = 6 count reads.
    EXPECT_EQ(countReads(), 1 + QEL_IMU9_STALL_READS + 1) << "the first read, four empty ones, the reset's";
    EXPECT_EQ(fifoResets(), 1u);
    EXPECT_EQ(state()->last_ts[0], pollNow);
    EXPECT_TRUE(hasMessage("2 FIFO stalled in the middle of a packet: 7 bytes dropped")) << joinedMessages();
    // The next packet starts clean.
    push(accelPacket(0, 0, 8192));
    EXPECT_EQ(ofType(poll(), SENSOR_ACCELEROMETER).size(), 1u);
}

// 150 × 14 = 2100 bytes are read in one poll with no reset. z = i gives i/8192 g, so the values
// prove each packet arrived, in order.
TEST_F(Imu9FifoTest, BacklogOfTwoKilobytesIsReadWholeAndLosesNothing) {
    enable(1);
    noSkips();
    for (int i = 0; i < 150; ++i) push(accelPacket(0, 0, static_cast<int16_t>(i)));  // 2100 bytes
    const auto accel = ofType(poll(), SENSOR_ACCELEROMETER);
    ASSERT_EQ(accel.size(), 150u);
    for (size_t i = 0; i < accel.size(); ++i) {
        EXPECT_FLOAT_EQ(floatAt(accel[i], 2), static_cast<float>(i) / 8192) << i;
        if (i > 0) {
            EXPECT_GE(accel[i].timestamp, accel[i - 1].timestamp) << i;
        }
    }
    EXPECT_EQ(fifoResets(), 0u);
    // Data reads of id 114 carry at most 16 bytes each, so 2100 bytes take at least 132 of them.
    for (const auto& t : transfersOf(114, false)) EXPECT_LE(t.bytes.size(), 16u);
}

// A FIFO that grows faster than the driver reads. The poll must stop after the backlog its first
// count showed and the packet that count cut.
TEST_F(Imu9FifoTest, FifoThatKeepsFillingCannotHoldThePoll) {
    enable(1);
    noSkips();
    // Room for every arrival, so none is lost to overflow.
    chip.setFifoCapacity(65535);
    for (int i = 0; i < 100; ++i) push(accelPacket(0, 0, 8192));  // 1400 bytes queued
    int reads = 0;
    // Runs before each count read, the first included, adding 100 packets each time.
    chip.setBeforeCountRead([&] {
        ++reads;  // more than a buffer's worth comes in before every count read
        for (int i = 0; i < 100; ++i) chip.pushPacket(accelPacket(0, 0, 8192));
    });
    // The first count read shows 100 packets and a half.
    chip.splitNextCountRead(1400 + 7);
    const auto first = ofType(poll(), SENSOR_ACCELEROMETER);
    chip.setBeforeCountRead(nullptr);
    // The backlog at the first count read, then only the rest of the packet it cut: what came in
    // after that count waits for the next poll.
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(first.size(), 101u);
    // 300 queued and 101 delivered leaves 199 × 14 bytes.
    EXPECT_EQ(chip.fifoSize(), 199u * 14) << "the poll stopped at a packet boundary";
    chip.setStatus(0x01, 0);
    const auto second = ofType(poll(), SENSOR_ACCELEROMETER);
    // The second poll, with no hook, delivers the 199: 101 + 199 = 300 = 100 + 100 × 2.
    EXPECT_EQ(first.size() + second.size(), 100u + 100u * static_cast<size_t>(reads));
    EXPECT_EQ(fifoResets(), 0u);
}

// failRegister(0, 114) fails every data read. The poll delivers nothing, empties the FIFO with one
// reset and restarts the timestamps; after clearFaults the next packet comes through.
TEST_F(Imu9FifoTest, FailedPieceResetsTheFifoAndRestartsTheTimestamps) {
    enable(1);
    noSkips();
    state()->last_ts[0] = 5;
    for (int i = 0; i < 3; ++i) push(accelPacket(0, 0, 8192));
    chip.failRegister(0, 114);
    EXPECT_TRUE(poll().empty());
    chip.clearFaults();
    EXPECT_EQ(chip.fifoSize(), 0u);
    EXPECT_EQ(fifoResets(), 1u);
    EXPECT_EQ(state()->last_ts[0], pollNow);
    push(accelPacket(0, 0, 8192));
    EXPECT_EQ(ofType(poll(), SENSOR_ACCELEROMETER).size(), 1u);
}

// Header 0 forces a reset while id 104 writes fail. The top bits of id 3 and of user_ctrl must
// still be restored, and the failure logged.
TEST_F(Imu9FifoTest, FailedResetStepStillRestartsProcessorAndFifo) {
    enable(1);
    pushRaw(imu9sim::rawPacket(0));
    chip.failRegister(0, 104);
    poll();
    chip.clearFaults();
    EXPECT_EQ(chip.reg(3) & 0xC0, 0xC0);
    EXPECT_EQ(state()->user_ctrl & 0xC0, 0xC0);
    EXPECT_TRUE(hasMessage("1 FIFO reset failed (error -3)")) << joinedMessages();
}

// The chip ignores resets, and 2000 zero bytes read as header 0. With 1024 shown the rest stays
// queued; the model counts six reset attempts and id 3's top bits end set.
TEST_F(Imu9FifoTest, FifoThatWillNotResetIsTriedSixTimes) {
    enable(1);
    chip.setFifoResetIgnored(true);
    pushRaw(std::vector<uint8_t>(2000, 0));  // header 0
    chip.splitNextCountRead(1024);            // the rest stays in the FIFO
    poll();
    EXPECT_EQ(fifoResets(), 6u);
    EXPECT_EQ(chip.reg(3) & 0xC0, 0xC0);
}

// The count claims 6 more bytes than the FIFO holds. They read as zeros, parse as header 0, and
// drop the buffer with a reset.
TEST_F(Imu9FifoTest, CountAboveTheDataIsAFramingErrorNotAnOverread) {
    enable(1);
    noSkips();
    push(accelPacket(0, 0, 8192));
    chip.setCountExcess(6);
    const auto all = poll();
    EXPECT_TRUE(all.empty()) << "the six zero bytes read as header 0";
    EXPECT_GE(fifoResets(), 1u);
}

// ---- timestamps ----

TEST_F(Imu9FifoTest, TimestampsSpreadBetweenPolls) {
    // Sensors 1 and 4 run at 20 ms; five packets carry both parts, and the skip counters stay on.
    period(1, 20);
    period(4, 20);
    enable(1);
    enable(4);
    for (int i = 0; i < 5; ++i) {
        Packet p = accelPacket(0, 0, 8192);
        p.gyro = std::array<int16_t, 6>{};
        push(p);
    }
    auto all = poll();
    auto accel = ofType(all, SENSOR_ACCELEROMETER);
    ASSERT_EQ(accel.size(), 4u) << "the first sample after enabling is dropped";
    // With no earlier sample the last lies at pollNow and the rest step back at the period:
    // pollNow − 60000, −40000, −20000, 0.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(accel[i].timestamp, pollNow - 60000 + 20000 * i) << i;
    ASSERT_EQ(ofType(all, SENSOR_GYROSCOPE).size(), 4u);

    // 100 ms later, four gyro samples are spread from the last gyro stamp to now: 100000 / 4 =
    // 25000 µs, from pollNow − 75000 to pollNow.
    chip.advance(100000);
    for (int i = 0; i < 4; ++i) push(gyroPacket(100));
    const auto gyro = ofType(poll(), SENSOR_GYROSCOPE);
    ASSERT_EQ(gyro.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gyro[i].timestamp, pollNow - 75000 + 25000 * i) << i;
}

// The period goes from 5 ms to 200 ms between polls. Only 10 ms pass, so four samples dated back
// at 200 ms would land before the first batch. They must still follow it and end at pollNow.
TEST_F(Imu9FifoTest, PeriodChangeBetweenPollsNeverStampsBackwards) {
    period(1, 5);
    enable(1);
    noSkips();
    for (int i = 0; i < 4; ++i) push(accelPacket(0, 0, 8192));
    const auto first = ofType(poll(), SENSOR_ACCELEROMETER);
    ASSERT_EQ(first.size(), 4u);
    period(1, 200);
    // The period is stored in microseconds.
    EXPECT_EQ(state()->period_us[0], 200000u);
    chip.advance(10000);
    for (int i = 0; i < 4; ++i) push(accelPacket(0, 0, 8192));
    const auto second = ofType(poll(), SENSOR_ACCELEROMETER);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_GT(second[0].timestamp, first.back().timestamp);
    EXPECT_EQ(second.back().timestamp, pollNow);
}

// compass_present lets these sensors be set. period_us holds the period in force, not the one
// asked.
TEST_F(Imu9FifoTest, PeriodInForceIsTheClampedOne) {
    state()->compass_present = 1;
    period(11, 300);
    EXPECT_EQ(state()->period_us[DeviceImu9_sensor_index(11)], 20000u) << "300 ms asked, 20 ms clamped";
    period(18, 100);
    EXPECT_EQ(state()->period_us[DeviceImu9_sensor_index(18)], 18000u) << "the step detector is forced";
}

// last_ts is an hour ahead of the driver's clock, so the span since the last sample is negative.
// The three samples are dated back from now at 20 ms: pollNow − 40000, −20000, 0.
TEST_F(Imu9FifoTest, ClockSteppedBackBackDatesFromNow) {
    period(1, 20);
    enable(1);
    noSkips();
    push(accelPacket(0, 0, 8192));
    poll();
    // Far enough on that the span dated back lies after the sample delivered.
    chip.advance(100000);
    state()->last_ts[0] = kEpochUs + chip.now() + 3600000000ull;  // an hour ahead: the clock went back
    for (int i = 0; i < 3; ++i) push(accelPacket(0, 0, 8192));
    const auto accel = ofType(poll(), SENSOR_ACCELEROMETER);
    ASSERT_EQ(accel.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(accel[i].timestamp, pollNow - 40000 + 20000 * i) << i;
}

// ---- a backlog of many packets ----

// A second of samples waits in a 16 KiB FIFO. The poll reads all of it before it dates any, so
// every output's samples are spaced by one step from its last sample up to now, whichever
// packets carry them and wherever they lie in the backlog; packets that come in after the first
// count read wait for the next poll.
struct BacklogSensor {
    // Output to enable and check.
    int sensor;
    // Its period in ms, used for set_sensor_period and the first-samples spacing.
    uint32_t periodMs;
};

struct BacklogCase {
    const char* name;
    imu9sim::Imu9Chip::Build chipBuild;
    const DeviceImu9Build* build;
    std::vector<BacklogSensor> sensors;     // each checked
    std::function<Packet(int)> packet;      // the i-th packet of the stream; packet 0 carries every sensor
    std::function<bool(int, int)> carries;  // packet i carries the sensor
    bool cut = false;                       // the first count read ends inside the backlog's last packet
    int arrivals = 0;                       // packets that come in before every later count read
    bool firstSamples = false;              // no poll before: the backlog is dated back at the periods
};

// 225 packets over the one second the test advances: one every 4444.4 µs on average.
constexpr int kBacklogPackets = 225;

// z = i makes each packet's value distinct.
Packet backlogAccelWithAccuracy(int i) { return accelPacket(0, 0, static_cast<int16_t>(i)); }
Packet backlogAccelOnly(int) {
    Packet p;
    p.accel = std::array<int16_t, 3>{0, 0, 4096};
    return p;
}
Packet backlogGameRotation(int) {
    Packet p;
    p.quat6 = std::array<int32_t, 3>{0, 0, 0};
    return p;
}
// The accelerometer in every packet, the game rotation vector where quat says: packets of two
// sizes, in an order of their own.
Packet backlogAccelAndQuat(bool quat) {
    Packet p = backlogAccelOnly(0);
    if (quat) p.quat6 = std::array<int32_t, 3>{0, 0, 0};
    return p;
}
bool backlogAlways(int, int) { return true; }
// 56 of backlog packets 1 to 225 carry the quaternion: 4, 8, …, 224.
bool quatEveryFourth(int i) { return i % 4 == 0; }
// Five backlog packets: 40, 80, …, 200.
bool quatEveryFortieth(int i) { return i % 40 == 0; }
// Packets 113 to 225. i == 0 keeps packet 0, used for the first poll and as the arrival packet,
// carrying every sensor.
bool quatInTheSecondHalf(int i) { return i == 0 || i > kBacklogPackets / 2; }
// Instantiated once per predicate, so a row's packet and carries functions agree on which packets
// hold the quaternion.
template <bool (*Quat)(int)>
Packet backlogMixed(int i) { return backlogAccelAndQuat(Quat(i)); }
template <bool (*Quat)(int)>
bool backlogMixedCarries(int i, int sensor) { return sensor != SENSOR_GAME_ROTATION_VECTOR || Quat(i); }

// Shows the case's name in test output.
void PrintTo(const BacklogCase& c, std::ostream* os) { *os << c.name; }

class Imu9BacklogTest : public Imu9Fixture, public ::testing::WithParamInterface<BacklogCase> {
protected:
    std::vector<uint64_t> stampsOf(int sensor) const {
        std::vector<uint64_t> out;
        for (const auto& e : events) {
            if (e.sensor == static_cast<uint32_t>(sensor)) out.push_back(e.timestamp);
        }
        return out;
    }
};

TEST_P(Imu9BacklogTest, EverySampleKeepsOneSpacingUpToNow) {
    const BacklogCase& c = GetParam();
    chip.setBuild(c.chipBuild);
    init(SERIF_TYPE_I2C, *c.build);
    setUp();
    // 16 KiB, room for the whole backlog.
    chip.setFifoCapacity(16384);
    for (const BacklogSensor& s : c.sensors) {
        ASSERT_EQ(call(&DeviceRoutines::set_sensor_period, s.sensor, s.periodMs * 1000), 0) << s.sensor;
        ASSERT_EQ(call(&DeviceRoutines::enable_sensor, s.sensor, 1), 0) << s.sensor;
    }
    std::memset(state()->skip, 0, sizeof state()->skip);
    std::vector<uint64_t> last;
    if (!c.firstSamples) {
        // A first poll dates each sensor's last sample.
        chip.pushPacket(c.packet(0));
        ASSERT_EQ(call(&DeviceRoutines::poll), 0);
        for (const BacklogSensor& s : c.sensors) {
            const auto stamps = stampsOf(s.sensor);
            ASSERT_EQ(stamps.size(), 1u) << s.sensor;
            last.push_back(stamps[0]);
        }
    }

    // One second of virtual time between the last dated sample and the backlog's poll.
    chip.advance(1000000);
    size_t backlogBytes = 0;
    for (int i = 1; i <= kBacklogPackets; ++i) {
        chip.pushPacket(c.packet(i));
        // Summed per packet, because mixed rows have packets of two sizes.
        backlogBytes += c.packet(i).bytes().size();
    }
    // The first count read stops 3 bytes short of the end, inside the last packet, so the poll
    // needs one more count read.
    if (c.cut) chip.splitNextCountRead(static_cast<uint16_t>(backlogBytes - 3));
    const size_t arrivalBytes = c.packet(0).bytes().size();
    const uint32_t resets = chip.state().fifoResets;
    int countReads = 0;
    // The first count read sees only the backlog. c.arrivals copies of packet 0 are pushed before
    // each later count read.
    chip.setBeforeCountRead([&] {
        if (countReads++ == 0) return;
        for (int i = 0; i < c.arrivals; ++i) chip.pushPacket(c.packet(0));
    });
    events.clear();
    // Taken before the poll; no timestamp may pass it.
    const uint64_t now = kEpochUs + chip.now();
    ASSERT_EQ(call(&DeviceRoutines::poll), 0);
    chip.setBeforeCountRead(nullptr);

    EXPECT_EQ(countReads, c.cut ? 2 : 1) << "the backlog in one read, then only the rest of the packet it cut";
    EXPECT_EQ(chip.state().fifoResets, resets);
    // Qmt45279WhileTheChipFills: 1 × 10 × 14 = 140 bytes left in the chip.
    EXPECT_EQ(chip.fifoSize(), static_cast<size_t>(countReads - 1) * c.arrivals * arrivalBytes)
        << "the arrivals after the first count read stay in the chip";
    for (size_t s = 0; s < c.sensors.size(); ++s) {
        const int sensor = c.sensors[s].sensor;
        SCOPED_TRACE(sensor);
        size_t expected = 0;
        // Only the backlog's packets, 1 to 225.
        for (int i = 1; i <= kBacklogPackets; ++i) expected += c.carries(i, sensor) ? 1 : 0;
        const auto stamps = stampsOf(sensor);
        ASSERT_EQ(stamps.size(), expected);
        // No earlier sample, so the test puts one expected periods before now: 225 × 5 ms =
        // 1125000 µs for a 5 ms output. The step is then exactly the period.
        if (c.firstSamples) last.push_back(now - expected * c.sensors[s].periodMs * 1000);
        // One step, up to the microsecond the division rounds off.
        const double step = static_cast<double>(now - last[s]) / static_cast<double>(expected);
        uint64_t previous = last[s];
        for (size_t k = 0; k < stamps.size(); ++k) {
            ASSERT_GT(stamps[k], previous) << "sample " << k;
            EXPECT_NEAR(static_cast<double>(stamps[k] - previous), step, 1.0) << "sample " << k;
            previous = stamps[k];
        }
        EXPECT_LE(stamps.back(), now);
        // Each step loses under 1 µs to rounding, so after expected steps the last lies less than
        // expected µs before now.
        EXPECT_LT(now - stamps.back(), expected) << "the last within the step's rounding of now";
    }
}

using BacklogChip = imu9sim::Imu9Chip::Build;
// Short names for the rows below.
constexpr int kAcc = SENSOR_ACCELEROMETER;
constexpr int kGrv = SENSOR_GAME_ROTATION_VECTOR;

// Rows cover single outputs, two outputs at two rates, a slow output every 40th packet, one that
// starts mid-backlog, a chip that fills during the cut (cut true, 10 arrivals), and first samples
// with no earlier poll.
INSTANTIATE_TEST_SUITE_P(
    Builds, Imu9BacklogTest,
    ::testing::Values(
        // 14-byte packets.
        BacklogCase{"Qmt45279Accelerometer", BacklogChip::Qmt45279, &DeviceImu9_qmt45279, {{kAcc, 5}},
                    backlogAccelWithAccuracy, backlogAlways},
        BacklogCase{"Qmt45379Accelerometer", BacklogChip::Qmt45379, &DeviceImu9_qmt45379, {{kAcc, 5}},
                    backlogAccelWithAccuracy, backlogAlways},
        // 16-byte packets.
        BacklogCase{"Qmt45279GameRotationVector", BacklogChip::Qmt45279, &DeviceImu9_qmt45279, {{kGrv, 5}},
                    backlogGameRotation, backlogAlways},
        BacklogCase{"Qmt45273Accelerometer", BacklogChip::Qmt45273, &DeviceImu9_qmt45273, {{kAcc, 5}},
                    backlogAccelOnly, backlogAlways},
        BacklogCase{"Qmt45273GameRotationVector", BacklogChip::Qmt45273, &DeviceImu9_qmt45273, {{kGrv, 5}},
                    backlogGameRotation, backlogAlways},
        // Two outputs at two rates: packets of two sizes.
        BacklogCase{"Qmt45279TwoRates", BacklogChip::Qmt45279, &DeviceImu9_qmt45279, {{kAcc, 5}, {kGrv, 20}},
                    backlogMixed<quatEveryFourth>, backlogMixedCarries<quatEveryFourth>},
        // A slow output in every 40th packet beside a 5 ms one.
        BacklogCase{"Qmt45279SlowOutputEveryFortiethPacket", BacklogChip::Qmt45279, &DeviceImu9_qmt45279,
                    {{kAcc, 5}, {kGrv, 20}}, backlogMixed<quatEveryFortieth>, backlogMixedCarries<quatEveryFortieth>},
        BacklogCase{"Qmt45273SlowOutputEveryFortiethPacket", BacklogChip::Qmt45273, &DeviceImu9_qmt45273,
                    {{kAcc, 5}, {kGrv, 20}}, backlogMixed<quatEveryFortieth>, backlogMixedCarries<quatEveryFortieth>},
        // An output whose packets only begin in the second half of the backlog.
        BacklogCase{"Qmt45279OutputOnlyInTheSecondHalf", BacklogChip::Qmt45279, &DeviceImu9_qmt45279,
                    {{kAcc, 5}, {kGrv, 5}}, backlogMixed<quatInTheSecondHalf>,
                    backlogMixedCarries<quatInTheSecondHalf>},
        BacklogCase{"Qmt45273OutputOnlyInTheSecondHalf", BacklogChip::Qmt45273, &DeviceImu9_qmt45273,
                    {{kAcc, 5}, {kGrv, 5}}, backlogMixed<quatInTheSecondHalf>,
                    backlogMixedCarries<quatInTheSecondHalf>},
        // The processor keeps filling the FIFO while the poll completes the packet the first count
        // read cut.
        BacklogCase{"Qmt45279WhileTheChipFills", BacklogChip::Qmt45279, &DeviceImu9_qmt45279, {{kAcc, 5}},
                    backlogAccelWithAccuracy, backlogAlways, true, 10},
        BacklogCase{"Qmt45273WhileTheChipFills", BacklogChip::Qmt45273, &DeviceImu9_qmt45273, {{kAcc, 5}},
                    backlogAccelOnly, backlogAlways, true, 10},
        BacklogCase{"Qmt45279TwoRatesWhileTheChipFills", BacklogChip::Qmt45279, &DeviceImu9_qmt45279,
                    {{kAcc, 5}, {kGrv, 20}}, backlogMixed<quatEveryFourth>, backlogMixedCarries<quatEveryFourth>, true,
                    10},
        // The first poll after enabling finds the backlog: all of it is dated back from now, each
        // output at its own period.
        BacklogCase{"Qmt45279FirstSamples", BacklogChip::Qmt45279, &DeviceImu9_qmt45279, {{kAcc, 5}},
                    backlogAccelWithAccuracy, backlogAlways, false, 0, true},
        BacklogCase{"Qmt45273FirstSamples", BacklogChip::Qmt45273, &DeviceImu9_qmt45273, {{kGrv, 5}},
                    backlogGameRotation, backlogAlways, false, 0, true},
        BacklogCase{"Qmt45279TwoOutputsInTheFirstPoll", BacklogChip::Qmt45279, &DeviceImu9_qmt45279,
                    {{kAcc, 5}, {kGrv, 20}}, backlogMixed<quatEveryFourth>, backlogMixedCarries<quatEveryFourth>,
                    false, 0, true},
        BacklogCase{"Qmt45273TwoOutputsInTheFirstPoll", BacklogChip::Qmt45273, &DeviceImu9_qmt45273,
                    {{kAcc, 5}, {kGrv, 20}}, backlogMixed<quatEveryFourth>, backlogMixedCarries<quatEveryFourth>,
                    false, 0, true}),
    [](const ::testing::TestParamInfo<BacklogCase>& info) { return std::string(info.param.name); });

// ---- conversions ----

struct Expected {
    // Sensor type the event must have.
    int type;
    // Expected values, in payload order.
    std::vector<double> values;
    // True reads the values as int32s, false as floats.
    bool ints;
    int accuracy;           // byte at offset 24, -1: none checked
    double floatAccuracy;   // float at offset 16 when not NaN
    // Allowed difference for each value.
    double tolerance;
};

struct ConversionCase {
    const char* name;
    // Sensors enabled before the packets are pushed.
    std::vector<int> sensors;
    // Packets pushed in this order.
    std::vector<Packet> packets;
    // Events expected, in delivery order.
    std::vector<Expected> events;
    // Status byte set after the packets; 0 leaves the status the packets raised.
    uint8_t status24 = 0;
};

// NaN marks no float accuracy to check, tested with isnan.
constexpr double kNone = NAN;

// w is not in the packet; the expected outputs imply w = sqrt(1 − x² − y² − z²). For example x =
// 0.5 gives w = sqrt(0.75).
Packet quat6Packet(double x, double y, double z) {
    Packet p;
    p.quat6 = std::array<int32_t, 3>{packetQ30(x), packetQ30(y), packetQ30(z)};
    return p;
}

// The rows show the accuracy scaled by 1/8192: 8192 becomes 1.0 and 4096 becomes 0.5.
Packet quat9Packet(double x, double y, double z, int16_t accuracy) {
    Packet p;
    p.quat9 = QuatPart{{packetQ30(x), packetQ30(y), packetQ30(z)}, accuracy};
    return p;
}

// Euler angles of a unit quaternion in degrees, as the driver defines them.
std::vector<double> euler(double w, double x, double y, double z) {
    // Rotation-matrix entries of the unit quaternion (w, x, y, z).
    const double r00 = 2 * (w * w + x * x) - 1, r10 = 2 * (x * y + w * z), r20 = 2 * (x * z - w * y);
    const double r21 = 2 * (y * z + w * x), r22 = 2 * (w * w + z * z) - 1;
    // Near (0, 0) atan2's answer is rounding noise, so 0 is returned.
    auto atan2z = [](double a, double b) { return std::fabs(a) < 1e-6 && std::fabs(b) < 1e-6 ? 0.0 : std::atan2(a, b); };
    // Brings azimuth into [0, 360).
    double azimuth = atan2z(-r10, r00) * 180 / M_PI;
    if (azimuth < 0) azimuth += 360;
    // max(0, …) keeps a |r20| rounded just above 1 from taking the square root of a negative. The
    // third angle is the roll the ±90 test checks.
    return {azimuth, atan2z(-r21, r22) * 180 / M_PI, std::atan2(r20, std::sqrt(std::max(0.0, 1 - r20 * r20))) * 180 / M_PI};
}

class Imu9ConversionTest : public Imu9FifoTest, public ::testing::WithParamInterface<ConversionCase> {};

// Enables the sensors, pushes the packets, polls once, and compares each event in order with its
// Expected.
TEST_P(Imu9ConversionTest, PacketsBecomeTheseEvents) {
    const ConversionCase& c = GetParam();
    state()->compass_present = 1;  // lets the 9-axis outputs be enabled
    for (int sensor : c.sensors) enable(sensor);
    noSkips();
    for (const Packet& p : c.packets) push(p);
    if (c.status24 != 0) chip.setStatus(c.status24, 0);
    const auto got = poll();
    // Checks the count first, so an extra or missing event fails cleanly before the values are
    // compared.
    ASSERT_EQ(got.size(), c.events.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Expected& want = c.events[i];
        SCOPED_TRACE(testing::Message() << "event " << i << " type " << want.type);
        EXPECT_EQ(got[i].sensor, static_cast<uint32_t>(want.type));
        for (size_t k = 0; k < want.values.size(); ++k) {
            const double v = want.ints ? int32At(got[i], static_cast<int>(k)) : floatAt(got[i], static_cast<int>(k));
            EXPECT_NEAR(v, want.values[k], want.tolerance) << "value " << k;
        }
        if (want.accuracy >= 0) {
            // Byte 24 of the payload holds the integer accuracy.
            EXPECT_EQ(got[i].data[24], want.accuracy);
        }
        if (!std::isnan(want.floatAccuracy)) {
            // The fifth float, bytes 16 to 19, holds the float accuracy.
            EXPECT_FLOAT_EQ(floatAt(got[i], 4), static_cast<float>(want.floatAccuracy));
        }
    }
}

// cos 45° = sin 45°.
const double kS45 = std::sqrt(0.5);

// Gyro 16384 of 32768 at 2000 dps gives 1000. A bias word of 16384 gives 31.25, one 32nd of that
// scale, so the calibrated rate is 1000 − 31.25 = 968.75. Gyro accuracy lags by one packet.
// Quaternions are w first. Linear acceleration is accel minus gravity: (0, 0.5, 1) − (0, 0, 1).
INSTANTIATE_TEST_SUITE_P(
    Outputs, Imu9ConversionTest,
    ::testing::Values(
        ConversionCase{"GyroscopeCode3",
                       {SENSOR_RAW_GYROSCOPE, SENSOR_GYROSCOPE, SENSOR_UNCAL_GYROSCOPE},
                       {gyroPacket(16384, 0, 0)},
                       {{SENSOR_RAW_GYROSCOPE, {16384, 0, 0}, true, 0, kNone, 0},
                        {SENSOR_GYROSCOPE, {1000, 0, 0}, false, 0, kNone, 1e-3},
                        {SENSOR_UNCAL_GYROSCOPE, {1000, 0, 0, 0, 0, 0}, false, 0, kNone, 1e-3}}},
        ConversionCase{"GyroscopeBias",
                       {SENSOR_GYROSCOPE, SENSOR_UNCAL_GYROSCOPE},
                       {gyroPacket(16384, 16384, 0)},
                       {{SENSOR_GYROSCOPE, {968.75, 0, 0}, false, 0, kNone, 1e-3},
                        {SENSOR_UNCAL_GYROSCOPE, {1000, 0, 0, 31.25, 0, 0}, false, 0, kNone, 1e-3}}},
        ConversionCase{"GyroscopeAccuracyLagsOnePacket",
                       {SENSOR_GYROSCOPE},
                       {gyroPacket(0, 0, 1), gyroPacket(0, 0, 1), gyroPacket(0, 0, 1)},
                       {{SENSOR_GYROSCOPE, {0, 0, 0}, false, 0, kNone, 0},
                        {SENSOR_GYROSCOPE, {0, 0, 0}, false, 1, kNone, 0},
                        {SENSOR_GYROSCOPE, {0, 0, 0}, false, 1, kNone, 0}}},
        ConversionCase{"AccelerometerCode1",
                       {SENSOR_ACCELEROMETER, SENSOR_RAW_ACCELEROMETER},
                       {accelPacket(0, -4096, 8192, 2)},
                       {{SENSOR_RAW_ACCELEROMETER, {0, -4096, 8192}, true, 0, kNone, 0},
                        {SENSOR_ACCELEROMETER, {0, -0.5, 1.0}, false, 2, kNone, 1e-6}}},
        ConversionCase{"GameRotationVector",
                       {SENSOR_GAME_ROTATION_VECTOR},
                       {quat6Packet(0, 0, kS45)},
                       {{SENSOR_GAME_ROTATION_VECTOR, {kS45, 0, 0, kS45}, false, -1, kNone, 1e-6}}},
        ConversionCase{"GravityAndLinearAcceleration",
                       {SENSOR_ACCELEROMETER, SENSOR_GRAVITY, SENSOR_LINEAR_ACCELERATION},
                       {[] {
                           // Three zero quaternion words: the identity, so gravity lies straight
                           // along z.
                           Packet p = accelPacket(0, 4096, 8192, 2);
                           p.quat6 = std::array<int32_t, 3>{0, 0, 0};
                           return p;
                       }()},
                       {{SENSOR_ACCELEROMETER, {0, 0.5, 1.0}, false, 2, kNone, 1e-6},
                        {SENSOR_GRAVITY, {0, 0, 1.0}, false, 2, kNone, 1e-6},
                        {SENSOR_LINEAR_ACCELERATION, {0, 0.5, 0}, false, 2, kNone, 1e-6}}},
        ConversionCase{"GravityTilted",
                       {SENSOR_GRAVITY},
                       {quat6Packet(std::sin(M_PI / 12), 0, 0)},  // 30° about x
                       {{SENSOR_GRAVITY, {0, 0.5, std::sqrt(0.75)}, false, -1, kNone, 1e-4}}},
        ConversionCase{"RotationVectorWithAccuracy",
                       {SENSOR_ROTATION_VECTOR},
                       {quat9Packet(0.5, 0.5, 0.5, 8192)},
                       {{SENSOR_ROTATION_VECTOR, {0.5, 0.5, 0.5, 0.5}, false, -1, 1.0, 1e-6}}},
        ConversionCase{"GeomagneticRotationVector",
                       {SENSOR_GEOMAG_ROTATION_VECTOR},
                       {[] {
                           // y = sin 45°, so w = cos 45°: a 90° turn about y, expected as (w, x,
                           // y, z) = (kS45, 0, kS45, 0).
                           Packet p;
                           p.geomag = QuatPart{{0, packetQ30(kS45), 0}, 4096};
                           return p;
                       }()},
                       {{SENSOR_GEOMAG_ROTATION_VECTOR, {kS45, 0, kS45, 0}, false, -1, 0.5, 1e-6}}},
        ConversionCase{"Orientation",
                       {SENSOR_ORIENTATION},
                       {quat9Packet(0.1, 0.2, 0.3, 0)},
                       {{SENSOR_ORIENTATION, euler(std::sqrt(0.86), 0.1, 0.2, 0.3), false, -1, kNone, 0.03}}},
        ConversionCase{"ActivityWithTilt",
                       {SENSOR_BAC, SENSOR_TILT_DETECTOR},
                       {[] {
                           Packet p;
                           p.activity = imu9sim::ActivityPart{0x1001, 0};
                           return p;
                       }()},
                       {{SENSOR_BAC, {-1}, true, -1, kNone, 0},
                        {SENSOR_BAC, {5}, true, -1, kNone, 0},
                        {SENSOR_TILT_DETECTOR, {1}, true, -1, kNone, 0}}},
        ConversionCase{"ActivityWithoutTilt",
                       {SENSOR_BAC},
                       {[] {
                           Packet p;
                           p.activity = imu9sim::ActivityPart{0x2402, 0};
                           return p;
                       }()},
                       {{SENSOR_BAC, {-2}, true, -1, kNone, 0},
                        {SENSOR_BAC, {3}, true, -1, kNone, 0},
                        {SENSOR_BAC, {6}, true, -1, kNone, 0}}},
        // The one-shot events carry int32 1, whatever word or value the driver hands over.
        ConversionCase{"PickUpEvenWhenOff",
                       {},
                       {[] {
                           // A pick-up word with no sensor enabled still gives its event.
                           Packet p;
                           p.pickup = 0x0102;
                           return p;
                       }()},
                       {{SENSOR_PICK_UP_GESTURE, {1}, true, -1, kNone, 0}}},
        ConversionCase{"StatusEventsEvenWhenOff",
                       {},
                       {},
                       {{SENSOR_SMD, {1}, true, -1, kNone, 0},
                        {SENSOR_STEP_DETECTOR, {1}, true, -1, kNone, 0},
                        {SENSOR_B2S, {1}, true, -1, kNone, 0}},
                       0x02 | 0x04 | 0x20}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

// At roll ±90° azimuth and pitch have no meaning, and both their arctangents get (nearly) (0, 0):
// the roll is right and the others are angles, whatever the rounding made of them.
TEST_F(Imu9FifoTest, OrientationAtRollPlusMinus90) {
    state()->compass_present = 1;
    enable(SENSOR_ORIENTATION);
    noSkips();
    const double kS45 = std::sqrt(0.5);
    // Both signs of a 90° turn about y.
    for (double y : {-kS45, kS45}) {
        SCOPED_TRACE(y);
        push(quat9Packet(0, y, 0, 0));
        const auto o = ofType(poll(), SENSOR_ORIENTATION);
        ASSERT_EQ(o.size(), 1u);
        // In this convention y < 0 gives roll +90 and y > 0 gives roll −90.
        EXPECT_NEAR(floatAt(o[0], 2), y < 0 ? 90 : -90, 0.03);
        // Whatever rounding gives, azimuth stays within 0 to 360 and the second angle within ±180.
        EXPECT_GE(floatAt(o[0], 0), 0.0f);
        EXPECT_LE(floatAt(o[0], 0), 360.0f);
        EXPECT_LE(std::fabs(floatAt(o[0], 1)), 180.01f);
    }
}

// Without noSkips the first sample after enabling is dropped. Re-enabled together with linear
// acceleration, skip[0] is 1, yet the sample is delivered and the counter reaches 0.
TEST_F(Imu9FifoTest, AccelerometerSkipWithAndWithoutLinearAcceleration) {
    enable(SENSOR_ACCELEROMETER);
    push(accelPacket(0, 0, 8192));
    EXPECT_TRUE(ofType(poll(), SENSOR_ACCELEROMETER).empty()) << "dropped by the skip counter";
    ASSERT_EQ(call(&DeviceRoutines::enable_sensor, SENSOR_ACCELEROMETER, 0), 0);
    enable(SENSOR_ACCELEROMETER);
    enable(SENSOR_LINEAR_ACCELERATION);
    ASSERT_EQ(state()->skip[0], 1);
    push(accelPacket(0, 0, 8192));
    const auto accel = ofType(poll(), SENSOR_ACCELEROMETER);
    ASSERT_EQ(accel.size(), 1u) << "delivered while the skip counter counts down";
    EXPECT_EQ(state()->skip[0], 0);
    EXPECT_FLOAT_EQ(floatAt(accel[0], 2), 1.0f);
}

TEST_F(Imu9FifoTest, MountingTurnsRawAccelerometerAxes) {
    // Applied row-major as out = M × in, so (8192, 0, 0) becomes (0, −8192, 0).
    const float m[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    ASSERT_EQ(call(&DeviceRoutines::set_mounting_matrix, SENSOR_ACCELEROMETER, m), 0);
    enable(SENSOR_RAW_ACCELEROMETER);
    noSkips();
    push(accelPacket(8192, 0, 0));
    const auto raw = ofType(poll(), SENSOR_RAW_ACCELEROMETER);
    ASSERT_EQ(raw.size(), 1u);
    // ±1 allows for float rounding of the product.
    EXPECT_NEAR(int32At(raw[0], 0), 0, 1);
    EXPECT_NEAR(int32At(raw[0], 1), -8192, 1);
    EXPECT_NEAR(int32At(raw[0], 2), 0, 1);
}

TEST_F(Imu9FifoTest, RotationVectorsTakeTheMountingConjugateAndPositiveW) {
    const float m[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};  // 180° about x
    // The matrix is set on the accelerometer, yet it also turns the game rotation vector.
    ASSERT_EQ(call(&DeviceRoutines::set_mounting_matrix, SENSOR_ACCELEROMETER, m), 0);
    enable(SENSOR_GAME_ROTATION_VECTOR);
    noSkips();
    push(quat6Packet(0.5, 0, 0));  // 60° about x
    const auto grv = ofType(poll(), SENSOR_GAME_ROTATION_VECTOR);
    ASSERT_EQ(grv.size(), 1u);
    // q ⊗ conj(mount) with mount as stored (the conjugate of 180° about x, (0, -1, 0, 0)):
    // (w, x) = (sqrt(0.75), 0.5) ⊗ (0, 1) = (-0.5, sqrt(0.75)); w < 0, so all four negated.
    EXPECT_NEAR(floatAt(grv[0], 0), 0.5, 1e-6);
    EXPECT_NEAR(floatAt(grv[0], 1), -std::sqrt(0.75), 1e-6);
    EXPECT_NEAR(floatAt(grv[0], 2), 0, 1e-6);
    EXPECT_NEAR(floatAt(grv[0], 3), 0, 1e-6);
}

TEST_F(Imu9FifoTest, StepCountOnlyWhenItChanges) {
    // 40 at enabling is the base, so the later 43 is reported as 3 steps.
    chip.setStepCount(40);
    enable(SENSOR_STEP_COUNTER);
    chip.setStepCount(43);
    Packet p;
    p.stepCount = 43u;
    push(p);
    const auto first = ofType(poll(), SENSOR_STEP_COUNTER);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(int32At(first[0], 0), 3);
    // The second int is 0.
    EXPECT_EQ(int32At(first[0], 1), 0);
    push(p);
    // The same count again gives no event.
    EXPECT_TRUE(ofType(poll(), SENSOR_STEP_COUNTER).empty()) << "unchanged count";
}

// Bytes queued with no status raised: the poll reads neither the count nor the data.
TEST_F(Imu9FifoTest, NoStatusNoFifoTraffic) {
    enable(SENSOR_ACCELEROMETER);
    chip.pushFifo(accelPacket(0, 0, 8192).bytes());  // queued without the packet interrupt
    EXPECT_TRUE(poll().empty());
    EXPECT_EQ(countReads(), 0);
}

}  // namespace
