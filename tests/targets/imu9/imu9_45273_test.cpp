// The qmt45273 build against the chip model's qmt45273 variant: ping, periods, rates, full
// scale, mounting, framing, wake-on-motion, timestamps and the self test.
#include <array>
#include <cstring>

#include "imu9_fixture.h"
#include "sim/imu9/imu9_packet.h"

namespace {

using imu9test::floatAt;
using imu9test::Imu9Fixture;
using imu9test::int32At;

class Qmt45273Test : public Imu9Fixture {
protected:
    void SetUp() override {
        Imu9Fixture::SetUp();
        // The chip model's variant is chosen before init so that set-up runs against the qmt45273
        // registers.
        chip.setBuild(imu9sim::Imu9Chip::Build::Qmt45273);
        init(SERIF_TYPE_I2C, DeviceImu9_qmt45273);
        setUp();
    }
    int enable(int sensor, uint8_t on = 1) { return call(&DeviceRoutines::enable_sensor, sensor, on); }
    // Periods are given here in milliseconds and passed to the driver in microseconds.
    int period(int sensor, uint32_t ms) { return call(&DeviceRoutines::set_sensor_period, sensor, ms * 1000); }
    int setConfig(int sensor, int type, const void* value, uint16_t length) {
        return call(&DeviceRoutines::set_sensor_config, sensor, type, value, length);
    }
    // The accelerometer divider is the 16-bit value in registers 272 (high byte) and 273 (low
    // byte).
    uint16_t accelDivider() const { return static_cast<uint16_t>(chip.reg(272) << 8 | chip.reg(273)); }
    std::vector<SensorEvent> eventsOf(uint32_t sensor) const {
        std::vector<SensorEvent> out;
        for (const auto& e : events) {
            if (e.sensor == sensor) out.push_back(e);
        }
        return out;
    }
    // Chip time offset by kEpochUs, on the same scale as event timestamps.
    uint64_t now() const { return kEpochUs + chip.now(); }
    void armWom(uint8_t threshold) {
        // Configuration type 10 carries a one-byte threshold and is accepted only for sensor 57.
        // Arming sets it before enabling the sensor.
        ASSERT_EQ(setConfig(57, 10, &threshold, 1), 0);
        ASSERT_EQ(enable(57), 0);
    }
};

TEST_F(Qmt45273Test, PingListAndSetUpDifferences) {
    for (int sensor = 0; sensor < 70; ++sensor) {
        // Seven offered sensors. Every other number up to 69 is refused with invalid-arguments.
        const bool offered = sensor == 1 || sensor == 4 || sensor == 15 || sensor == 16 || sensor == 32 ||
                             sensor == 33 || sensor == 57;
        EXPECT_EQ(call(&DeviceRoutines::ping_sensor, sensor), offered ? 0 : QEL_ERROR_INVALID_ARGUMENTS) << sensor;
    }
    EXPECT_EQ(chip.reg(256), 18);
    EXPECT_EQ(accelDivider(), 18);
    // Words 776 and 778 keep the image's bytes.
    EXPECT_EQ(chip.word16(776), static_cast<uint16_t>(image[776 - 144] << 8 | image[777 - 144]));
    EXPECT_EQ(state()->compass_state, 0);
    EXPECT_EQ(chip.masterCycles(), 0u) << "no compass set-up";
    EXPECT_EQ(DeviceQmt45273.set_sensor_timeout, nullptr) << "no batch mode";
    // With the routine slot empty, the call is answered with not-implemented.
    EXPECT_EQ(call(&DeviceRoutines::set_sensor_timeout, 1, 100u), QEL_ERROR_NOT_IMPLEMENTED);
}

TEST_F(Qmt45273Test, PeriodsAreClampedAndWakeOnMotionRunsAtFifty) {
    const struct {
        int sensor;
        uint32_t ms;
        int code;
        uint16_t stored;
    } cases[] = {{1, 1, 1, 2}, {1, 100, 1, 50}, {4, 2, 2, 2}, {15, 30, 3, 30}, {57, 5, 7, 50}, {32, 51, 5, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sensor);
        ASSERT_EQ(period(c.sensor, c.ms), 0);
        EXPECT_EQ(state()->own_period[c.code], c.stored);
    }
    // Sensor 2 is not offered, so both its period and its enable are refused.
    EXPECT_EQ(period(2, 20), QEL_ERROR_INVALID_ARGUMENTS);
    EXPECT_EQ(enable(2), QEL_ERROR_INVALID_ARGUMENTS);
}

TEST_F(Qmt45273Test, DividersAreTheBaseItself) {
    ASSERT_EQ(period(15, 10), 0);
    ASSERT_EQ(enable(15), 0);
    // A 10 ms game rotation vector gives divider 11, also written to register 256. The 20 ms
    // accelerometer later gives 22.
    EXPECT_EQ(accelDivider(), 0x000B);
    EXPECT_EQ(chip.reg(256), 11);
    EXPECT_EQ(chip.word16(172), 0);
    EXPECT_EQ(chip.word16(64), 0x0808);
    EXPECT_EQ(chip.word16(66), 0);
    EXPECT_EQ(chip.word16(138), 3);
    EXPECT_EQ(chip.word16(78), 0x0100);
    EXPECT_EQ(chip.word32(268), 0x2000000u);
    EXPECT_EQ(chip.reg(7), 0x40);
    ASSERT_EQ(enable(15, 0), 0);
    ASSERT_EQ(period(1, 20), 0);
    ASSERT_EQ(enable(1), 0);
    EXPECT_EQ(accelDivider(), 22);
    EXPECT_EQ(chip.word16(190), 0);
    EXPECT_EQ(chip.word16(66), 0x4000);
}

TEST_F(Qmt45273Test, FullScaleRangesOfTheBuild) {
    const int32_t g30 = 30;
    // Type 5 sets full scale. A 30 value for the accelerometer is stored as accel_fsr code 3 and
    // written to words 480 and 1268 and to bits 1-2 of register 276.
    ASSERT_EQ(setConfig(1, 5, &g30, 4), 0);
    EXPECT_EQ(state()->accel_fsr, 3);
    EXPECT_EQ(chip.word32(480), 0x20000000u);
    EXPECT_EQ(chip.word32(1268), 0x8000u);
    EXPECT_EQ((chip.reg(276) >> 1) & 3, 3);
    uint8_t out[4] = {};
    // Reading it through sensor 32 returns a one-byte answer, 30. The gyro read through sensor 4
    // returns two bytes holding 4000.
    EXPECT_EQ(call(&DeviceRoutines::get_sensor_config, 32, 5, static_cast<void*>(out), uint16_t{4}), 1);
    EXPECT_EQ(out[0], 30);
    const int32_t dps = 4000;
    ASSERT_EQ(setConfig(16, 5, &dps, 4), 0);
    EXPECT_EQ(call(&DeviceRoutines::get_sensor_config, 4, 5, static_cast<void*>(out), uint16_t{4}), 2);
    uint16_t range = 0;
    std::memcpy(&range, out, 2);
    EXPECT_EQ(range, 4000);
    const int32_t g2 = 2;
    // Ranges outside the build's list, full scale on sensor 15, type 3 and a threshold outside
    // sensor 57 are all refused.
    EXPECT_EQ(setConfig(1, 5, &g2, 4), QEL_ERROR_UNSPECIFIED);
    EXPECT_EQ(setConfig(15, 5, &g30, 4), QEL_ERROR_UNSPECIFIED);
    EXPECT_EQ(setConfig(1, 3, &g30, 4), QEL_ERROR_UNSPECIFIED) << "no bias type";
    const uint8_t threshold = 9;
    EXPECT_EQ(setConfig(1, 10, &threshold, 1), QEL_ERROR_UNSPECIFIED) << "threshold only for 57";
}

TEST_F(Qmt45273Test, MountingMatrixMustBeAProperRotation) {
    const struct {
        const char* name;
        std::array<float, 9> m;
        int rc;
    } cases[] = {
        {"reflection", {{1, 0, 0, 0, 1, 0, 0, 0, -1}}, QEL_ERROR_INVALID_ARGUMENTS},
        {"45 degrees", {{0.7071f, -0.7071f, 0, 0.7071f, 0.7071f, 0, 0, 0, 1}}, QEL_ERROR_INVALID_ARGUMENTS},
        {"scaled", {{2, 0, 0, 0, 1, 0, 0, 0, 1}}, QEL_ERROR_INVALID_ARGUMENTS},
        {"quarter turn", {{0, 1, 0, -1, 0, 0, 0, 0, 1}}, 0},
    };
    // Reflection, non-integer entries and scaling are refused. The quarter turn is accepted, and
    // no case writes anything to the chip.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chip.clearLog();
        EXPECT_EQ(call(&DeviceRoutines::set_mounting_matrix, 1, c.m.data()), c.rc);
        EXPECT_TRUE(chip.log().empty()) << "nothing is written to the processor";
    }
    // The accepted quarter turn is kept as integer entries in row order: entry 1 is 1 and entry 3
    // is -1.
    EXPECT_EQ(state()->mount[1], 1);
    EXPECT_EQ(state()->mount[3], -1);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Sensor 2 takes no matrix, even the identity.
    EXPECT_EQ(call(&DeviceRoutines::set_mounting_matrix, 2, identity), QEL_ERROR_INVALID_ARGUMENTS);
}

TEST(Qmt45273Framing, HeaderMasks) {
    const struct {
        uint16_t header;
        uint16_t header2;
        bool valid;
    } cases[] = {{0xC848, 0x2000, true}, {0x8000, 0, true},      {0x0800, 0, true},  {0x0000, 0, false},
                 {0x0400, 0, false},     {0x2000, 0, false},     {0x0010, 0, false}, {0x8008, 0x0000, false},
                 {0x8008, 0x4000, false}, {0x4008, 0x2000, true}, {0x4048, 0x2000, true}};
    for (const auto& c : cases) {
        // Each header pair is judged by the build's masks. For example, 0x8008 is valid only with
        // header2 0x2000, not with 0 or 0x4000.
        EXPECT_EQ(qel_imu9_45273_frame_valid(c.header, c.header2) != 0, c.valid) << std::hex << c.header << " " << c.header2;
    }
    // Header 0xC848 with header2 0x2000 totals 38 bytes: 2 + 2 + 6 + 12 + 12 + 2 + 2.
    EXPECT_EQ(qel_imu9_45273_packet_size(0xC848, 0x2000), 2u + 2 + 6 + 12 + 12 + 2 + 2);
}

TEST_F(Qmt45273Test, FramingErrorResetsTheFifoAndDeliversNothing) {
    ASSERT_EQ(enable(1), 0);
    chip.pushFifo(imu9sim::rawPacket(0x8000));
    chip.pushFifo(imu9sim::rawPacket(0x8400));  // a 9-axis quaternion: not this build's
    chip.setStatus(0x01, 0x00);
    const uint32_t resets = chip.state().fifoResets;
    // One bad header discards the whole FIFO, including the valid packet ahead of it.
    EXPECT_EQ(call(&DeviceRoutines::poll), 0);
    EXPECT_TRUE(events.empty());
    EXPECT_GT(chip.state().fifoResets, resets);
    EXPECT_EQ(chip.fifoSize(), 0u);
}

TEST_F(Qmt45273Test, WakeOnMotionSwallowsTheFirstEventAndSeesItWithFifoData) {
    armWom(0x40);
    // Arming sets bit 3 of register 16 and writes 0x03 to register 274 and the threshold to
    // register 275.
    EXPECT_EQ(chip.reg(16) & 0x08, 0x08);
    EXPECT_EQ(chip.reg(274), 0x03);
    EXPECT_EQ(chip.reg(275), 0x40);
    EXPECT_EQ(chip.reg(7) & 0x38, 0) << "the accelerometer runs for wake-on-motion alone";
    chip.motion(0x80);
    EXPECT_EQ(call(&DeviceRoutines::poll), 0);
    EXPECT_TRUE(events.empty()) << "the first event after set-up is swallowed";
    chip.motion(0x40);
    EXPECT_EQ(call(&DeviceRoutines::poll), 0);
    EXPECT_TRUE(events.empty()) << "not above the threshold";
    // Motion must exceed the threshold strictly: 0x40 equals it and is ignored, 0x41 produces an
    // event with value 1.
    chip.motion(0x41);
    EXPECT_EQ(call(&DeviceRoutines::poll), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sensor, 57u);
    EXPECT_EQ(int32At(events[0], 0), 1);
    EXPECT_EQ(events[0].timestamp, now());

    // With the accelerometer streaming, an event in the same status read as FIFO data.
    ASSERT_EQ(enable(1), 0);
    events.clear();
    imu9sim::Packet packet;
    // 4096 counts on z is 1.0 g at the 8 g range.
    packet.accel = std::array<int16_t, 3>{{0, 0, 4096}};
    chip.pushPacket(packet);
    chip.pushPacket(packet);
    chip.motion(0xFF);
    EXPECT_EQ(call(&DeviceRoutines::poll), 0);
    EXPECT_EQ(eventsOf(57).size(), 1u);
    ASSERT_EQ(eventsOf(1).size(), 1u) << "the first accelerometer sample is skipped";
    EXPECT_FLOAT_EQ(floatAt(eventsOf(1)[0], 2), 1.0f) << "8 g: 4096 counts per g";

    // Off: nothing more.
    ASSERT_EQ(enable(57, 0), 0);
    // Switching off writes 0xFC to register 274 and clears bit 3 of register 16.
    EXPECT_EQ(chip.reg(274), 0xFC);
    EXPECT_EQ(chip.reg(16) & 0x08, 0);
    events.clear();
    chip.motion(0xFF);
    EXPECT_EQ(call(&DeviceRoutines::poll), 0);
    EXPECT_TRUE(eventsOf(57).empty());
}

TEST_F(Qmt45273Test, TimestampsAreBackDatedThenUniformAndNeverGoBack) {
    ASSERT_EQ(period(15, 20), 0);
    ASSERT_EQ(enable(15), 0);
    imu9sim::Packet packet;
    packet.quat6 = std::array<int32_t, 3>{{0, 0, 0}};
    // After one second, five packets yield four events. The last is stamped now and the others are
    // back-dated by 20 ms each.
    chip.advance(1000000);
    for (int i = 0; i < 5; ++i) chip.pushPacket(packet);
    const uint64_t first = now();
    ASSERT_EQ(call(&DeviceRoutines::poll), 0);
    std::vector<uint64_t> stamps;
    for (const auto& e : eventsOf(15)) stamps.push_back(e.timestamp);
    EXPECT_EQ(stamps, (std::vector<uint64_t>{first - 60000, first - 40000, first - 20000, first}));

    chip.advance(100000);
    for (int i = 0; i < 4; ++i) chip.pushPacket(packet);
    events.clear();
    ASSERT_EQ(call(&DeviceRoutines::poll), 0);
    stamps.clear();
    for (const auto& e : eventsOf(15)) stamps.push_back(e.timestamp);
    // Four packets spread over the 100 ms since the last poll are stamped 25 ms apart, ending at
    // now.
    EXPECT_EQ(stamps, (std::vector<uint64_t>{first + 25000, first + 50000, first + 75000, first + 100000}));

    // Off and on again 10 ms later: back-dating five packets would reach before the last stamp.
    ASSERT_EQ(enable(15, 0), 0);
    ASSERT_EQ(enable(15), 0);
    chip.advance(10000);
    // Of six packets, five events arrive after re-enabling. Five back-dated 20 ms steps from now
    // would land before the previous stamp, so the stamps are held at or after it.
    for (int i = 0; i < 6; ++i) chip.pushPacket(packet);
    events.clear();
    ASSERT_EQ(call(&DeviceRoutines::poll), 0);
    ASSERT_EQ(eventsOf(15).size(), 5u);
    uint64_t previous = first + 100000;
    for (const auto& e : eventsOf(15)) {
        EXPECT_GE(e.timestamp, previous);
        previous = e.timestamp;
    }
    // The last stamp lies within 5 µs of now.
    EXPECT_LE(now() - previous, 5u) << "the last within the step's rounding of now";
}

TEST_F(Qmt45273Test, SelfTestPassesWithOneOfItsTwoSensors) {
    const struct {
        const char* name;
        int sensor;
        std::array<uint8_t, 3> gyroCodes;
        std::array<uint8_t, 3> accelCodes;
        int rc;
    } cases[] = {
        {"both", 1, {{1, 1, 1}}, {{1, 1, 1}}, 0},
        {"accelerometer only", 4, {{0, 1, 1}}, {{1, 1, 1}}, 0},
        {"neither", 32, {{0, 1, 1}}, {{1, 0, 1}}, QEL_ERROR_UNSPECIFIED},
        {"game rotation vector", 15, {{1, 1, 1}}, {{1, 1, 1}}, QEL_ERROR_INVALID_ARGUMENTS},
        {"wake-on-motion", 57, {{1, 1, 1}}, {{1, 1, 1}}, QEL_ERROR_INVALID_ARGUMENTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The factory codes are set before the driver is cleaned up and set up again, so each case
        // starts fresh with its own codes.
        chip.setFactoryCodes(c.gyroCodes, c.accelCodes);
        // Code 1 of this build expects 1310: deltas of 1310 pass both rules.
        chip.setSelfTestDelta({{1310, 1310, 1310}}, {{1310, 1310, 1310}});
        call(&DeviceRoutines::cleanup);
        init(SERIF_TYPE_I2C, DeviceImu9_qmt45273);
        setUp();
        EXPECT_EQ(call(&DeviceRoutines::self_test, c.sensor), c.rc);
    }
}

}  // namespace
