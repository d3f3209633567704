// Full scale, bias, power mode, gyroscope scale word and mounting against the chip model.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "imu9_fixture.h"

namespace {

using imu9test::Imu9Fixture;

// The config type used for the three-axis bias.
constexpr int kBias = 3;

class Imu9ConfigTest : public Imu9Fixture {
protected:
    // Each test here starts from a finished set-up, because setUp() runs after the fixture's own
    // SetUp.
    void SetUp() override {
        Imu9Fixture::SetUp();
        setUp();
    }
    int setConfig(int sensor, int type, const void* value, uint16_t length) {
        return call(&DeviceRoutines::set_sensor_config, sensor, type, value, length);
    }
    // The range is passed as a 4-byte int32.
    int setFsr(int sensor, int32_t range) { return setConfig(sensor, DEVICE_CONFIG_FSR, &range, sizeof range); }
    int setBias(int sensor, int32_t x, int32_t y, int32_t z) {
        const int32_t v[3] = {x, y, z};
        return setConfig(sensor, kBias, v, sizeof v);
    }
    std::vector<int32_t> getBias(int sensor) {
        int32_t v[3] = {};
        // Reading the bias returns the byte count, 12 for three int32 values.
        EXPECT_EQ(call(&DeviceRoutines::get_sensor_config, sensor, kBias, static_cast<void*>(v), uint16_t{12}), 12);
        return {v[0], v[1], v[2]};
    }
    // Shows whether any transfer since the last clear was a write, so a refusal can be shown to
    // have changed nothing.
    bool anyWrite() const {
        for (const auto& t : chip.log()) {
            if (t.write) return true;
        }
        return false;
    }
};

struct FsrCase {
    int sensor;
    int32_t range;
    uint16_t configReg;
    uint8_t configValue;
    uint16_t config2Reg;
    uint8_t config2Value;
};

class Imu9FsrTest : public Imu9ConfigTest, public ::testing::WithParamInterface<FsrCase> {};

TEST_P(Imu9FsrTest, RangeSetsConfigurationRegistersAndScaleWords) {
    const FsrCase& c = GetParam();
    // Presetting the second register to 0xFF shows which bits the range clears. 0xFC clears the
    // accelerometer's low two bits, 0xF8 clears the gyroscope's low three, and the rest are kept.
    chip.setReg(c.config2Reg, 0xFF);
    ASSERT_EQ(setFsr(c.sensor, c.range), 0);
    // With 276 = 0x40 | code << 1, 2, 8 and 16 g give codes 0, 2 and 3. With 257 = 0x80 | code <<
    // 1 | 1, 250, 500 and 1000 dps give codes 0, 1 and 2.
    EXPECT_EQ(chip.reg(c.configReg), c.configValue);
    EXPECT_EQ(chip.reg(c.config2Reg), c.config2Value);
    uint8_t out[2] = {};
    const int n = call(&DeviceRoutines::get_sensor_config, c.sensor, int{DEVICE_CONFIG_FSR}, static_cast<void*>(out),
                       uint16_t{2});
    // Only sensor 1 reads back one byte. Every other case, 4 and 33 here, reads back a 16-bit
    // value.
    if (c.sensor == 1) {
        ASSERT_EQ(n, 1);
        EXPECT_EQ(out[0], c.range);
    } else {
        ASSERT_EQ(n, 2);
        uint16_t dps = 0;
        std::memcpy(&dps, out, 2);
        EXPECT_EQ(dps, c.range);
    }
}

// After the set-up 276 = 0x40 | 1 << 1 and 257 = 0x80 | 3 << 1 | 1.
INSTANTIATE_TEST_SUITE_P(Ranges, Imu9FsrTest,
                         ::testing::Values(FsrCase{1, 2, 276, 0x40, 277, 0xFC}, FsrCase{1, 8, 276, 0x44, 277, 0xFC},
                                           FsrCase{1, 16, 276, 0x46, 277, 0xFC},
                                           FsrCase{4, 250, 257, 0x81, 258, 0xF8},
                                           FsrCase{4, 500, 257, 0x83, 258, 0xF8},
                                           FsrCase{33, 1000, 257, 0x85, 258, 0xF8}));

// The word at 480 goes from 0x4000000 at 4 g to 0x10000000 at 16 g, while the word at 1268 halves
// as the range doubles. Their product stays 2^44, for example 2^27 x 2^17 at 8 g.
TEST_F(Imu9ConfigTest, AccelerometerScaleWordsFollowTheRange) {
    ASSERT_EQ(setFsr(1, 8), 0);
    EXPECT_EQ(chip.word32(480), 0x8000000u);
    EXPECT_EQ(chip.word32(1268), 0x20000u);
    // Sensor 32 changes the same accelerometer range as sensor 1.
    ASSERT_EQ(setFsr(32, 16), 0);
    EXPECT_EQ(chip.word32(480), 0x10000000u);
    EXPECT_EQ(chip.word32(1268), 0x10000u);
}

TEST_F(Imu9ConfigTest, RangeOutsideTheListIsRefusedWithoutWriting) {
    chip.clearLog();
    // 3 g and 300 dps are not in the lists, so both are refused before any write.
    EXPECT_EQ(setFsr(1, 3), QEL_ERROR_UNSPECIFIED);
    EXPECT_EQ(setFsr(4, 300), QEL_ERROR_UNSPECIFIED);
    EXPECT_FALSE(anyWrite());
    const int32_t shortValue = 8;
    // Two bytes are too short for the int32 range. This fails as invalid arguments, unlike an
    // unlisted value.
    EXPECT_EQ(setConfig(1, DEVICE_CONFIG_FSR, &shortValue, 2), QEL_ERROR_INVALID_ARGUMENTS);
    uint8_t none[2] = {};
    // For the magnetometer the call returns 0 bytes.
    EXPECT_EQ(call(&DeviceRoutines::get_sensor_config, 2, int{DEVICE_CONFIG_FSR}, static_cast<void*>(none), uint16_t{2}),
              0)
        << "the magnetometer has no full scale";
}

TEST_F(Imu9ConfigTest, GyroscopeBiasScalesWithTheRangeAndKeepsItsValue) {
    // At 2000 dps a bias of 65536 becomes the word 524288, eight times the value.
    ASSERT_EQ(setBias(4, 65536, -65536, 0), 0);
    EXPECT_EQ(chip.word32(2228), 524288u);
    EXPECT_EQ(static_cast<int32_t>(chip.word32(2232)), -524288);
    EXPECT_EQ(getBias(4), (std::vector<int32_t>{65536, -65536, 0}));
    // At 250 dps the word becomes 4194304, 64 times the value, so it is rescaled by 2000 / 250 =
    // 8. The read-back still returns the bias as given.
    ASSERT_EQ(setFsr(4, 250), 0);
    EXPECT_EQ(chip.word32(2228), 4194304u);
    EXPECT_EQ(getBias(4), (std::vector<int32_t>{65536, -65536, 0}));
}

TEST_F(Imu9ConfigTest, AccelerometerAndCompassBiasWords) {
    // Accelerometer bias words are 512 times the value: -32768 becomes -16777216, which is
    // 0xFF000000, and 1 becomes 512.
    ASSERT_EQ(setBias(1, -32768, 1, 0), 0);
    EXPECT_EQ(chip.word32(1764), 0xFF000000u);
    EXPECT_EQ(chip.word32(1768), 512u);
    EXPECT_EQ(getBias(1), (std::vector<int32_t>{-32768, 1, 0}));
    // Compass bias words hold the value itself, and 70000, past 16 bits, is written whole.
    ASSERT_EQ(setBias(14, 7, -7, 70000), 0);
    EXPECT_EQ(static_cast<int32_t>(chip.word32(2024)), -7);
    EXPECT_EQ(chip.word32(2028), 70000u);
}

TEST_F(Imu9ConfigTest, BiasThatDoesNotFitOrIsShortIsRefused) {
    chip.clearLog();
    // INT32_MAX x 512 and INT32_MIN x 8 do not fit in 32 bits, so both are refused.
    EXPECT_EQ(setBias(1, std::numeric_limits<int32_t>::max(), 0, 0), QEL_ERROR_INVALID_ARGUMENTS);
    EXPECT_EQ(setBias(4, std::numeric_limits<int32_t>::min(), 0, 0), QEL_ERROR_INVALID_ARGUMENTS);
    const int32_t one = 5;
    EXPECT_EQ(setConfig(1, kBias, &one, sizeof one), QEL_ERROR_INVALID_ARGUMENTS);
    EXPECT_EQ(setBias(15, 1, 2, 3), QEL_ERROR_UNSPECIFIED) << "no bias words for the game rotation vector";
    EXPECT_FALSE(anyWrite());
}

TEST_F(Imu9ConfigTest, PowerModeSwitchesTheLowPowerConfiguration) {
    const uint8_t lowNoise = 1, lowPower = 0;
    // Low noise writes 0x40 to register 5 and clears lp_mode. Low power writes 0x70, so the two
    // modes differ in bits 0x30.
    ASSERT_EQ(setConfig(1, DEVICE_CONFIG_POWER_MODE, &lowNoise, 1), 0);
    EXPECT_EQ(chip.reg(5), 0x40);
    EXPECT_EQ(state()->lp_mode, 0);
    ASSERT_EQ(setConfig(1, DEVICE_CONFIG_POWER_MODE, &lowPower, 1), 0);
    EXPECT_EQ(chip.reg(5), 0x70);
    uint8_t mode = 0xAA;
    EXPECT_EQ(call(&DeviceRoutines::get_sensor_config, 1, int{DEVICE_CONFIG_POWER_MODE}, static_cast<void*>(&mode),
                   uint16_t{1}),
              1);
    EXPECT_EQ(mode, 0);
    // A zero length is refused, and the mounting matrix cannot be set through the sensor-config
    // call.
    EXPECT_EQ(setConfig(1, DEVICE_CONFIG_POWER_MODE, &lowNoise, 0), QEL_ERROR_INVALID_ARGUMENTS);
    EXPECT_EQ(setConfig(1, DEVICE_CONFIG_MOUNTING_MATRIX, &lowNoise, 1), QEL_ERROR_UNSPECIFIED);
}

// A trim byte, divider and code, with the expected 32-bit gyroscope scale word at memory 304.
struct ScaleCase {
    uint8_t trim;
    uint8_t divider;
    uint8_t code;
    uint32_t word;
};

class Imu9GyroScaleTest : public Imu9ConfigTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(Imu9GyroScaleTest, ScaleWordFromDividerCodeAndTrim) {
    const ScaleCase& c = GetParam();
    chip.setTrim(c.trim);
    state()->timebase_trim = 0;
    ASSERT_EQ(qel_imu9_set_gyro_scale(state(), c.divider, c.code), 0);
    EXPECT_EQ(chip.word32(304), c.word);
}

// The divider-255 case expects the word 0x7FFFFFFF, the largest int32 value.
INSTANTIATE_TEST_SUITE_P(Words, Imu9GyroScaleTest,
                         ::testing::Values(ScaleCase{0, 19, 3, 333161424u},    // t = 1270
                                           ScaleCase{0x85, 19, 3, 334478268u}, // t = 1265
                                           ScaleCase{0x05, 19, 1, 82963727u},  // t = 1275
                                           ScaleCase{0, 255, 3, 0x7FFFFFFFu}));

TEST_F(Imu9ConfigTest, GyroscopeScaleWordIsWrittenAgainAfterEverySetUp) {
    ASSERT_EQ(chip.word32(304), 333161424u) << "2000 dps, divider 19";
    chip.clearLog();
    ASSERT_EQ(qel_imu9_set_gyro_scale(state(), 19, 3), 0);
    EXPECT_TRUE(transfersOf(125, true).empty()) << "an unchanged word is not rewritten";
    ASSERT_EQ(call(&DeviceRoutines::cleanup), 0);
    // The new set-up loads the image over the word and then writes it again, so the default comes
    // back.
    ASSERT_EQ(call(&DeviceRoutines::setup), 0);
    EXPECT_EQ(chip.word32(304), 333161424u) << "the image load overwrote it; the set-up writes it again";
}

// The 24 rotations that map axes onto axes, as unit quaternions (w, x, y, z).
std::vector<std::array<double, 4>> axisRotations() {
    // h = sqrt(0.5) is the cosine and sine of 45 degrees, half of a 90-degree turn.
    const double h = std::sqrt(0.5);
    // The identity and the 180-degree turns about x, y and z.
    std::vector<std::array<double, 4>> q = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int axis = 0; axis < 3; ++axis) {
        for (double sign : {1.0, -1.0}) {
            // Plus or minus 90 degrees about one axis, giving 6 quaternions.
            std::array<double, 4> r = {h, 0, 0, 0};
            r[1 + axis] = sign * h;
            q.push_back(r);
        }
    }
    for (int a = 0; a < 3; ++a) {
        for (int b = a + 1; b < 3; ++b) {
            for (double sign : {1.0, -1.0}) {
                // 180 degrees about the diagonal between two axes, with either sign: 3 pairs x 2 =
                // 6.
                std::array<double, 4> r = {0, 0, 0, 0};
                r[1 + a] = h;
                r[1 + b] = sign * h;
                q.push_back(r);
            }
        }
    }
    // Plus or minus 120 degrees about the body diagonals, covering all eight sign choices with w =
    // 0.5, for 4 + 6 + 6 + 8 = 24 in all.
    for (double x : {0.5, -0.5}) {
        for (double y : {0.5, -0.5}) {
            for (double z : {0.5, -0.5}) q.push_back({0.5, x, y, z});
        }
    }
    return q;
}

TEST_F(Imu9ConfigTest, MountingQuaternionOfEveryAxisRotation) {
    const auto rotations = axisRotations();
    ASSERT_EQ(rotations.size(), 24u);
    for (const auto& q : rotations) {
        const double w = q[0], x = q[1], y = q[2], z = q[3];
        // The matrix that rotates a vector the way q does: v' = q v q*.
        const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                             2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                             2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
        float f[9];
        // Rounding makes each entry exactly -1, 0 or 1, since these rotations map axes onto axes.
        for (int i = 0; i < 9; ++i) f[i] = static_cast<float>(std::round(m[i]));
        SCOPED_TRACE(::testing::Message() << "q = " << w << " " << x << " " << y << " " << z);
        ASSERT_EQ(call(&DeviceRoutines::set_mounting_matrix, 1, static_cast<const float*>(f)), 0);
        double got[4];
        // mount_quat is in Q30, so ldexp by -30 turns it back into a real number.
        for (int i = 0; i < 4; ++i) got[i] = std::ldexp(state()->mount_quat[i], -30);
        // q and -q are the same rotation, so the result is flipped to the sign whose dot product
        // with q is positive before comparing.
        const double sign = (got[0] * w + got[1] * x + got[2] * y + got[3] * z) < 0 ? -1.0 : 1.0;
        // A tolerance of 2^-22 is about 2.4e-7.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(sign * got[i], q[i], std::ldexp(1.0, -22)) << "component " << i;
        // Each element is also written to memory from 3328 as its value times 2^30.
        for (int i = 0; i < 9; ++i) EXPECT_EQ(static_cast<int32_t>(chip.word32(3328 + 4 * i)), static_cast<int32_t>(f[i] * 1073741824.0f));
    }
}

TEST_F(Imu9ConfigTest, FractionalElementIsWrittenButNotPartOfTheQuaternion) {
    const float m[9] = {0.7f, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(call(&DeviceRoutines::set_mounting_matrix, 4, m), 0);
    // 0.7f x 2^30 gives 751619264, which is written to memory. The integer mount keeps 0 in that
    // place and 1 in the middle.
    EXPECT_EQ(chip.word32(3328), 751619264u);
    EXPECT_EQ(state()->mount[0], 0);
    EXPECT_EQ(state()->mount[4], 1);
}

TEST_F(Imu9ConfigTest, MountingMatrixRefusals) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float withNan[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    withNan[4] = std::numeric_limits<float>::quiet_NaN();
    chip.clearLog();
    // Sensor 15 has no mounting and sensor 5 is refused as an argument. A NaN in any element fails
    // too. None of these causes a transfer.
    EXPECT_EQ(call(&DeviceRoutines::set_mounting_matrix, 15, identity), QEL_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(call(&DeviceRoutines::set_mounting_matrix, 5, identity), QEL_ERROR_INVALID_ARGUMENTS);
    EXPECT_EQ(call(&DeviceRoutines::set_mounting_matrix, 1, static_cast<const float*>(withNan)),
              QEL_ERROR_INVALID_ARGUMENTS);
    EXPECT_TRUE(chip.log().empty());
    // The compass axes rebuild the compass matrices: C = axes x diag(s), K = mount^T x C.
    EXPECT_EQ(call(&DeviceRoutines::set_mounting_matrix, 2, identity), 0);
    EXPECT_EQ(state()->compass_c[8], 161061273);
    EXPECT_EQ(chip.word32(368), 161061273u);
    EXPECT_EQ(chip.word32(400), 161061273u);
    EXPECT_EQ(chip.word32(372), 0u);
}

}  // namespace
