// The one FIFO drain and delivery path, run for every build through its stream row: the same
// packets land on each build's own sensors with its own full scales, and the drain's bounds hold
// for each.
#include <cstring>
#include <ostream>
#include <string>

#include "device/sensor_types.h"
#include "imu9_fixture.h"
#include "sim/imu9/imu9_packet.h"

namespace {

using imu9sim::Imu9Chip;
using imu9sim::Packet;
using imu9test::floatAt;
using imu9test::Imu9Fixture;
using imu9test::int32At;

struct BuildCase {
    const char* name;
    const DeviceImu9Build* build;
    Imu9Chip::Build chip;
    float accelFullScale;  // g at full-scale code 0
    float gyroFullScale;   // dps at code 0
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class DeliveryTest : public Imu9Fixture, public ::testing::WithParamInterface<BuildCase> {
protected:
    void SetUp() override {
        Imu9Fixture::SetUp();
        chip.setBuild(GetParam().chip);
        init(SERIF_TYPE_I2C, *GetParam().build);
        setUp();
        resetsBefore = chip.state().fifoResets;
    }
    void enable(int sensor) { ASSERT_EQ(call(&DeviceRoutines::enable_sensor, sensor, 1), 0) << sensor; }
    void noSkips() { std::memset(state()->skip, 0, sizeof state()->skip); }
    std::vector<SensorEvent> ofType(int type) const {
        std::vector<SensorEvent> out;
        for (const auto& e : events) {
            if (e.sensor == static_cast<uint32_t>(type)) out.push_back(e);
        }
        return out;
    }
    uint32_t resetsBefore = 0;
};

// One packet with the accelerometer, gyroscope and 6-axis quaternion parts reaches the six
// outputs every build has, scaled by the build's full scale at the code the set-up chose.
TEST_P(DeliveryTest, OnePacketReachesEachOutputOfTheBuildAtItsFullScale) {
    const int sensors[] = {SENSOR_ACCELEROMETER, SENSOR_RAW_ACCELEROMETER, SENSOR_GYROSCOPE, SENSOR_RAW_GYROSCOPE,
                           SENSOR_UNCAL_GYROSCOPE, SENSOR_GAME_ROTATION_VECTOR};
    for (int sensor : sensors) enable(sensor);
    noSkips();
    Packet p;
    p.accel = std::array<int16_t, 3>{{0, 0, 8192}};
    p.gyro = std::array<int16_t, 6>{{16384, 0, 0, 0, 0, 0}};
    p.quat6 = std::array<int32_t, 3>{{0, 0, 0}};
    chip.pushPacket(p);
    events.clear();
    ASSERT_EQ(call(&DeviceRoutines::poll), 0);

    const uint64_t now = kEpochUs + chip.now();
    for (int sensor : sensors) {
        SCOPED_TRACE(sensor);
        const auto got = ofType(sensor);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].timestamp, now) << "one sample, stamped at the poll";
    }
    EXPECT_EQ(events.size(), 6u);
    const float g = GetParam().accelFullScale * static_cast<float>(1 << state()->accel_fsr);
    const float dps = GetParam().gyroFullScale * static_cast<float>(1 << state()->gyro_fsr);
    EXPECT_FLOAT_EQ(floatAt(ofType(SENSOR_ACCELEROMETER)[0], 2), g / 4) << "8192 of 32768";
    EXPECT_EQ(int32At(ofType(SENSOR_RAW_ACCELEROMETER)[0], 2), 8192);
    EXPECT_EQ(int32At(ofType(SENSOR_RAW_GYROSCOPE)[0], 0), 16384);
    EXPECT_FLOAT_EQ(floatAt(ofType(SENSOR_GYROSCOPE)[0], 0), dps / 2);
    EXPECT_FLOAT_EQ(floatAt(ofType(SENSOR_UNCAL_GYROSCOPE)[0], 0), dps / 2);
    const SensorEvent grv = ofType(SENSOR_GAME_ROTATION_VECTOR)[0];
    EXPECT_FLOAT_EQ(floatAt(grv, 0) * floatAt(grv, 0) + floatAt(grv, 1) * floatAt(grv, 1) +
                        floatAt(grv, 2) * floatAt(grv, 2) + floatAt(grv, 3) * floatAt(grv, 3),
                    1.0f)
        << "a unit quaternion";
}

// A chip that brings the rest of a cut packet a byte at a time: every read brings bytes, so none
// counts towards a stall however many it takes, and the packet comes out whole, with no reset.
TEST_P(DeliveryTest, ReadsThatBringBytesAreNeverAStall) {
    enable(SENSOR_ACCELEROMETER);
    noSkips();
    std::vector<uint8_t> stream;
    for (int i = 0; i < 2; ++i) {
        Packet p;
        p.accel = std::array<int16_t, 3>{{0, 0, static_cast<int16_t>(i)}};
        const std::vector<uint8_t> b = p.bytes();
        stream.insert(stream.end(), b.begin(), b.end());
    }
    const size_t packet = stream.size() / 2;
    size_t sent = packet + 1;  // the second packet's first byte
    chip.pushFifo(std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<long>(sent)));
    chip.setStatus(0x01, 0x00);
    int reads = 0;
    chip.setBeforeCountRead([&] {
        if (reads++ == 0 || sent == stream.size()) return;
        chip.pushFifo(std::vector<uint8_t>(stream.begin() + static_cast<long>(sent), stream.begin() + static_cast<long>(sent + 1)));
        ++sent;
    });
    events.clear();
    ASSERT_EQ(call(&DeviceRoutines::poll), 0);
    chip.setBeforeCountRead(nullptr);

    EXPECT_GT(reads, 1 + QEL_IMU9_STALL_READS) << "more reads of the rest than a stall takes";
    EXPECT_EQ(chip.state().fifoResets, resetsBefore);
    for (const auto& m : messages()) EXPECT_EQ(m.find("stalled"), std::string::npos) << m;
    const auto accel = ofType(SENSOR_ACCELEROMETER);
    ASSERT_EQ(accel.size(), 2u);
    const float step = GetParam().accelFullScale * static_cast<float>(1 << state()->accel_fsr) / 32768;
    EXPECT_FLOAT_EQ(floatAt(accel[1], 2), step);
}

// A partial packet that no read completes is dropped after four reads that bring nothing, with
// the FIFO reset, on every build.
TEST_P(DeliveryTest, PartialPacketThatNeverCompletesIsDroppedWithAReset) {
    enable(SENSOR_ACCELEROMETER);
    noSkips();
    Packet p;
    p.accel = std::array<int16_t, 3>{{0, 0, 8192}};
    const std::vector<uint8_t> whole = p.bytes();
    chip.pushFifo(std::vector<uint8_t>(whole.begin(), whole.begin() + 5));
    chip.setStatus(0x01, 0x00);
    events.clear();
    ASSERT_EQ(call(&DeviceRoutines::poll), 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(chip.state().fifoResets, resetsBefore + 1);
    EXPECT_TRUE(hasMessage("2 FIFO stalled in the middle of a packet: 5 bytes dropped")) << joinedMessages();
    chip.pushPacket(p);
    ASSERT_EQ(call(&DeviceRoutines::poll), 0);
    EXPECT_EQ(ofType(SENSOR_ACCELEROMETER).size(), 1u) << "the next packet starts clean";
}

INSTANTIATE_TEST_SUITE_P(Builds, DeliveryTest,
                         ::testing::Values(BuildCase{"qmt45279", &DeviceImu9_qmt45279, Imu9Chip::Build::Qmt45279, 2, 250},
                                           BuildCase{"qmt45273", &DeviceImu9_qmt45273, Imu9Chip::Build::Qmt45273, 4, 500}),
                         [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

}  // namespace
