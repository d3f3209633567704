// The motion processor's fusion steps: kelbrin's start, plausibility window and gains, and
// tarnel's levelling from the world direction of the gyro.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cmodels/motion/orientation/kelbrin.h"
#include "cmodels/motion/orientation/tarnel.h"
#include "reference.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace kelbrin_test {

using namespace qelref;

const int32_t* words(const void* p) { return static_cast<const int32_t*>(p); }

class Kelbrin : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&setup, 0, sizeof setup);
        memset(&state, 0x5A, sizeof state);
        kelbrin_init(&state, &setup);
    }
    void setAccel(int32_t x, int32_t y, int32_t z)
    {
        const int32_t a[3] = {x, y, z};
        memcpy(setup.accel, a, sizeof a);
    }
    Zpu3SensorSetup setup;
    KelbrinState state;
};

TEST_F(Kelbrin, InitSetsGainsTestAndFirstStep)
{
    const int32_t* w = words(&state);
    EXPECT_EQ(w[0], 0x40000000);
    for (int i : {1, 2, 3, 6, 7, 8, 9, 10, 11, 12}) EXPECT_EQ(w[i], 0) << i;
    EXPECT_EQ(w[4], 0x3E03300);
    EXPECT_EQ(w[5], 0x40000000);
    EXPECT_EQ(w[13], 1);
    EXPECT_EQ(state.first_step, 1);
    EXPECT_EQ(state.setup, &setup);
}

TEST_F(Kelbrin, FirstStepStartsFromTheTiltOfTheAcceleration)
{
    const Quat truth = axisAngle({1, 0, 0}, 30 * M_PI / 180);
    const Mat3 r = rotationItoB(truth);
    setAccel(static_cast<int32_t>(r[2] * 0x2000000), static_cast<int32_t>(r[5] * 0x2000000),
             static_cast<int32_t>(r[8] * 0x2000000));
    kelbrin(&state);
    EXPECT_EQ(state.first_step, 0);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(fromQ30(state.q[k]), truth[k], 1e-6) << k;
}

// The plausibility window on |a|^2 >> 30 (1 g = 0x2000000): [849347, 1268777] corrects with the
// small gain, outside it the step ends after the gyro; word 6 then holds the horizontal sum.
TEST_F(Kelbrin, PlausibilityWindowEdges)
{
    struct Case {
        int64_t squared;  // wanted (a_z^2) >> 30
        bool corrects;
    };
    const Case cases[] = {{849346, false}, {849347, true}, {1048576, true}, {1268777, true}, {1268778, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.squared);
        SetUp();
        const int32_t az = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(c.squared) * kQ30)));
        setAccel(0, 0, az);
        kelbrin(&state);
        EXPECT_EQ(state.accel_world_sq, c.squared);
        EXPECT_EQ(state.gain, c.corrects ? 0x3E03300 : 0);
    }
}

// A tilted acceleration after a level start: the gyro always turns q, the correction only when
// the acceleration is plausible or the test is off.
TEST_F(Kelbrin, GyroAlwaysCorrectionByWindowAndTest)
{
    struct Case {
        const char* name;
        double magnitude;  // g
        int32_t test;
        int32_t gain;      // expected word 6; 0 = no correction
    };
    const Case cases[] = {{"1.3 g skips", 1.3, 1, 0},
                          {"0.95 g corrects", 0.95, 1, 0x3E03300},
                          {"test off, 1.3 g, full gain", 1.3, 0, 0x40000000},
                          {"test off, 0.95 g, full gain", 0.95, 0, 0x40000000}};
    const double tilt = 20 * M_PI / 180;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        setAccel(0, 0, 0x2000000);
        kelbrin(&state);  // level start
        state.plausibility_test = c.test;
        const int32_t g[3] = {0, 0, 1 << 20};
        memcpy(setup.gyro_increment, g, sizeof g);
        setAccel(0, static_cast<int32_t>(std::sin(tilt) * c.magnitude * 0x2000000),
                 static_cast<int32_t>(std::cos(tilt) * c.magnitude * 0x2000000));
        KelbrinState gyroOnly = state;
        gyroOnly.plausibility_test = 1;
        Zpu3SensorSetup noAccel = setup;
        memset(noAccel.accel, 0, sizeof noAccel.accel);
        gyroOnly.setup = &noAccel;
        kelbrin(&gyroOnly);
        kelbrin(&state);
        EXPECT_NE(gyroOnly.q[3], 0);  // the gyro turned q about z
        if (c.gain == 0) {
            EXPECT_EQ(state.gain, (int32_t)((((int64_t)state.accel_world[0] * state.accel_world[0]) +
                                             ((int64_t)state.accel_world[1] * state.accel_world[1])) >> 30));
            for (int k = 0; k < 4; ++k) EXPECT_EQ(state.q[k], gyroOnly.q[k]);
        } else {
            EXPECT_EQ(state.gain, c.gain);
            EXPECT_EQ(state.correction[0], (int32_t)(((int64_t)c.gain * state.accel_world[1]) >> 30));
            EXPECT_EQ(state.correction[1], (int32_t)((-(int64_t)c.gain * state.accel_world[0]) >> 30));
            EXPECT_NE(state.q[1], gyroOnly.q[1]);  // levelled about x, towards the measured tilt
            EXPECT_GT(state.q[1], gyroOnly.q[1]);
        }
    }
}

class Tarnel : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&state, 0, sizeof state);
        memset(&out, 0x5A, sizeof out);
        tarnel_init(&out, &state);
    }
    TarnelState state;
    TarnelOutput out;
};

TEST_F(Tarnel, InitSetsGainAndWAndClearsTheOutputButKeepsTheVectorPart)
{
    for (int i = 0; i < 7; ++i) EXPECT_EQ(words(&out)[i], 0);
    EXPECT_EQ(words(&state)[24], 0);
    EXPECT_EQ(words(&state)[25], 0x40000000);
    EXPECT_EQ(words(&state)[26], 0x40000000);
    // The caller clears the record: init leaves x, y, z.
    state.q[1] = 7;
    tarnel_init(&out, &state);
    EXPECT_EQ(state.q[1], 7);
}

TEST_F(Tarnel, GyroAlongTheWorldVerticalLeavesQuaternionAndReturnsTheVertical)
{
    const Quat q = axisAngle({1, 2, 0}, 0.7);
    int32_t qq[4];
    toQ30(q, qq);
    memcpy(state.q, qq, sizeof qq);
    // The world vertical in the body frame, scaled to a gyro vector.
    const Mat3 r = rotationItoB(q);
    const double g = 0.01;
    for (int i = 0; i < 3; ++i) state.gyro[i] = toQ30(r[3 * i + 2] * g);
    const int32_t vertical = tarnel(&out, &state);
    EXPECT_NEAR(fromQ30(vertical), g, 1e-8);
    EXPECT_EQ(state.vertical, vertical);
    EXPECT_LE(std::abs(out.correction[0]), 2);
    EXPECT_LE(std::abs(out.correction[1]), 2);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(state.q[k], qq[k], 4) << k;
}

TEST_F(Tarnel, TurnsTheGyroVectorTowardsTheWorldVertical)
{
    // Level q, gyro tilted towards +y: the correction turns the body so that the world gyro
    // direction comes nearer the vertical, and repeated steps bring it there.
    const double tilt = 10 * M_PI / 180;
    state.gyro[1] = toQ30(0.05 * std::sin(tilt));
    state.gyro[2] = toQ30(0.05 * std::cos(tilt));
    double horizontal = 1;
    for (int i = 0; i < 2000; ++i) {
        tarnel(&out, &state);
        horizontal = std::hypot(fromQ30(out.gyro_world[0]), fromQ30(out.gyro_world[1])) / 0.05;
    }
    EXPECT_LT(horizontal, 1e-4);
    EXPECT_NEAR(fromQ30(state.vertical), 0.05, 1e-5);
}

}  // namespace kelbrin_test
}  // namespace
