// The model's FIFO as the motion processor fills it: ticks from the dividers, output selection by
// the control and rate words, packet layout, values from the world, the packet interrupt and
// batch threshold, capacity, scripted events and the stall fault.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "imu9_chip.h"
#include "imu9_packet.h"

namespace {

using imu9sim::Imu9Chip;
using imu9sim::Packet;

class Imu9GeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A loaded program, started, awake, processor and FIFO on.
        const uint8_t bank = 0, at = 144, byte = 0xA5;
        ASSERT_EQ(chip.write(126, &bank, 1), 0);
        ASSERT_EQ(chip.write(124, &at, 1), 0);
        ASSERT_EQ(chip.write(125, &byte, 1), 0);
        chip.setReg(336, 0x10);
        chip.setReg(337, 0x00);
        chip.setReg(3, 0xC0);
        chip.setReg(6, 0x01);
        chip.setReg(7, 0x40);     // accelerometer and gyroscope on
        chip.setReg(256, 21);     // 1125 / 22 Hz
        chip.setReg(273, 21);
        chip.setReg(276, 0x02);   // accelerometer code 1
        chip.setReg(257, 0x06);   // gyroscope code 3
        ASSERT_TRUE(chip.processorRunning());
        chip.setGenerator(true);
    }
    // Status register 24 as the host reads it (read to clear).
    uint8_t status() {
        uint8_t v = 0;
        EXPECT_EQ(chip.read(24, &v, 1), 0);
        return v;
    }
    // Everything the FIFO holds now, as the host reads it.
    std::vector<uint8_t> drain() {
        uint8_t c[2] = {};
        EXPECT_EQ(chip.read(112, c, 2), 0);
        std::vector<uint8_t> out(static_cast<size_t>(c[0] << 8 | c[1]));
        if (!out.empty()) {
            EXPECT_EQ(chip.read(114, out.data(), static_cast<uint32_t>(out.size())), 0);
        }
        return out;
    }
    static std::vector<uint8_t> times(const Packet& p, int n) {
        std::vector<uint8_t> out;
        for (int i = 0; i < n; ++i) {
            const auto b = p.bytes();
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }

    Imu9Chip chip;
};

TEST_F(Imu9GeneratorTest, AccelerometerTicksFromItsDividerWithItsAccuracy) {
    chip.setWord16(64, 0x8008);
    chip.setWord16(66, 0x4000);
    chip.world().gravity = {0.5, 0, -1};
    chip.world().accelAccuracy = 2;
    chip.advance(100000);  // ticks at 19.6, 39.1, 58.7, 78.2 and 97.8 ms
    Packet p;
    p.accel = std::array<int16_t, 3>{4096, 0, -8192};
    p.accelAccuracy = 2;
    EXPECT_EQ(drain(), times(p, 5));
    EXPECT_EQ(status() & 0x01, 0x01);
    EXPECT_EQ(chip.state().packetsQueued, 5u);
}

TEST_F(Imu9GeneratorTest, RateWordTakesEveryNthTick) {
    chip.setWord16(64, 0x8000);
    chip.setWord16(190, 1);  // every second tick
    chip.advance(100000);
    Packet p;
    p.accel = std::array<int16_t, 3>{0, 0, 8192};
    EXPECT_EQ(drain(), times(p, 2));
}

TEST_F(Imu9GeneratorTest, SwitchedOffGroupOrStoppedProcessorMakeNothing) {
    chip.setWord16(64, 0x8000);
    chip.setReg(7, 0x78);  // accelerometer off
    chip.advance(100000);
    EXPECT_TRUE(drain().empty());
    chip.setReg(7, 0x40);
    chip.setReg(3, 0x40);  // processor stopped
    chip.advance(100000);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(status(), 0);
}

TEST_F(Imu9GeneratorTest, GameRotationVectorAloneHasNoHeader2) {
    chip.setWord16(64, 0x0808);
    chip.setWord16(66, 0);
    const double h = 30.0 * M_PI / 360.0;
    chip.world().orientation = {-std::cos(h), 0, 0, -std::sin(h)};  // w < 0 reported negated
    chip.advance(20000);
    const auto bytes = drain();
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[1], 0x00) << "header 0x0800 only: no header2 is due";
    const int32_t z = static_cast<int32_t>(bytes[10] << 24 | bytes[11] << 16 | bytes[12] << 8 | bytes[13]);
    EXPECT_NEAR(z / 1073741824.0, std::sin(h), 1e-9);
}

TEST_F(Imu9GeneratorTest, GyroscopeWithBiasAtItsFullScale) {
    chip.setWord16(64, 0x4048);
    chip.setWord16(66, 0x2000);
    chip.world().rate = {1000, -500, 0};
    chip.world().gyroBias = {31.25, 0, 0};
    chip.world().gyroAccuracy = 1;
    chip.advance(20000);
    Packet p;
    // Code 3: 2000 dps full scale, 16.384 LSB per dps; the bias in 32nds of an LSB.
    p.gyro = std::array<int16_t, 6>{16896, -8192, 0, 16384, 0, 0};
    p.gyroAccuracy = 1;
    EXPECT_EQ(drain(), p.bytes()) << "header 0x4008: bit 0x0040 of the control word is not echoed";
}

TEST_F(Imu9GeneratorTest, BatchModeHoldsTheInterruptUntilTheThreshold) {
    chip.setWord16(64, 0x8000);
    chip.setWord16(66, 0x0100);
    chip.setWord32(316, 3);
    chip.advance(40000);  // two packets
    EXPECT_EQ(status() & 0x01, 0);
    chip.advance(20000);  // the third
    EXPECT_EQ(status() & 0x01, 0x01);
    EXPECT_EQ(drain().size(), 30u);
}

TEST_F(Imu9GeneratorTest, FullFifoDropsNewBytes) {
    chip.setWord16(64, 0x8000);
    chip.setFifoCapacity(25);
    chip.advance(60000);  // three packets of 10 bytes
    EXPECT_EQ(drain().size(), 25u);
    EXPECT_EQ(chip.state().packetsDropped, 1u);
}

// The parts of the packets queued whole, and of those the host read out whole: what a run's losses
// are counted against. A packet cut by the full FIFO, or dropped by a reset before the host read
// all of it, was never read.
TEST_F(Imu9GeneratorTest, PartsCountWhenQueuedWholeAndWhenReadOutWhole) {
    Packet accel;
    accel.accel = std::array<int16_t, 3>{{0, 0, 1}};  // 10 bytes
    Packet both = accel;
    both.gyro = std::array<int16_t, 6>{};  // 22 bytes
    Packet quat;
    quat.quat6 = std::array<int32_t, 3>{};  // 16 bytes
    chip.setFifoCapacity(10 + 22 + 16 + 5);
    for (const Packet& p : {accel, both, quat, accel}) chip.pushPacket(p);  // the last one is cut
    const auto counts = [](const uint32_t (&parts)[3]) { return std::vector<uint32_t>(parts, parts + 3); };
    EXPECT_EQ(counts(chip.state().partsQueued), (std::vector<uint32_t>{2, 1, 1}));
    uint8_t bytes[22] = {};
    const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> reads = {
        {15, {1, 0, 0}}, {16, {1, 0, 0}}, {1, {2, 1, 0}}, {4, {2, 1, 0}}};
    for (const auto& [n, read] : reads) {
        ASSERT_EQ(chip.read(114, bytes, n), 0);
        EXPECT_EQ(counts(chip.state().partsRead), read) << "after " << n << " bytes more";
    }
    const uint8_t reset = 0x01;
    ASSERT_EQ(chip.write(104, &reset, 1), 0);
    chip.pushPacket(accel);
    ASSERT_EQ(chip.read(114, bytes, 10), 0);
    EXPECT_EQ(counts(chip.state().partsRead), (std::vector<uint32_t>{3, 1, 0})) << "the quaternion went with the reset";
    EXPECT_EQ(counts(chip.state().partsQueued), (std::vector<uint32_t>{3, 1, 1}));
}

TEST_F(Imu9GeneratorTest, ScriptedEventsReachStatusWordsAndPackets) {
    chip.setWord16(64, 0x8018);
    chip.setWord16(66, 0x0480);
    chip.script({10000, imu9sim::ScriptedEvent::Steps, 3});
    chip.script({10000, imu9sim::ScriptedEvent::Activity, 0x1001});
    chip.script({10000, imu9sim::ScriptedEvent::PickUp, 1});
    chip.script({10000, imu9sim::ScriptedEvent::Smd, 0});
    chip.script({10000, imu9sim::ScriptedEvent::B2s, 0});
    chip.advance(20000);
    EXPECT_EQ(status(), 0x01 | 0x02 | 0x04 | 0x20);
    EXPECT_EQ(chip.word32(864), 3u);
    Packet p;
    p.accel = std::array<int16_t, 3>{0, 0, 8192};
    p.stepCount = 3u;
    p.pickup = 1;
    p.activity = imu9sim::ActivityPart{0x1001, 0};
    EXPECT_EQ(drain(), p.bytes());
}

TEST_F(Imu9GeneratorTest, StalledProcessorLeavesHalfAPacket) {
    chip.setWord16(64, 0x8000);
    chip.stallAt(30000);
    chip.advance(100000);
    EXPECT_EQ(drain().size(), 10u + 5u);
    chip.advance(100000);
    EXPECT_TRUE(drain().empty());
}

TEST_F(Imu9GeneratorTest, ScriptModeCountFaults) {
    chip.setGenerator(false);
    chip.pushFifo(std::vector<uint8_t>(30, 1));
    chip.splitNextCountRead(7);
    uint8_t c[2] = {};
    ASSERT_EQ(chip.read(112, c, 2), 0);
    EXPECT_EQ(c[1], 7);
    ASSERT_EQ(chip.read(112, c, 2), 0);
    EXPECT_EQ(c[1], 30);
    chip.setCountExcess(5);
    ASSERT_EQ(chip.read(112, c, 2), 0);
    EXPECT_EQ(c[1], 35);
    chip.setFifoResetIgnored(true);
    const uint8_t reset = 0x1F;
    ASSERT_EQ(chip.write(104, &reset, 1), 0);
    EXPECT_EQ(chip.fifoSize(), 30u);
    chip.setFifoResetIgnored(false);
    ASSERT_EQ(chip.write(104, &reset, 1), 0);
    EXPECT_EQ(chip.fifoSize(), 0u);
}

}  // namespace
