// The outside routines layer: quaternion product and rotations, dot product, the half-angle
// sine/cosine, tilt from acceleration, float quaternions and the highest-bit normaliser.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cmath>
#include <random>

#include "cmodels/outside/qeln_outside.h"
#include "cmodels/utils/dolvar.h"
#include "math/amblin.h"
#include "reference.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace outside_test {

using namespace qelref;

// Fixture giving each quaternion test its own Mersenne Twister with a fixed seed, so every run
// draws the same random quaternions and vectors and a failure can be reproduced.
class OutsideQuaternion : public ::testing::Test {
protected:
    std::mt19937 rng{20240501};
};

// Compares the Q30 product of 500 random unit quaternion pairs with the reference Hamilton product
// in double, then repeats the call with the output array being the first operand and requires the
// very same words, so in-place use is part of what is checked.
TEST_F(OutsideQuaternion, ProductMatchesHamiltonProductAndMayOverwriteItsFirstOperand)
{
    for (int i = 0; i < 500; ++i) {
        const Quat a = randomUnitQuat(rng), b = randomUnitQuat(rng);
        int32_t qa[4], qb[4], out[4];
        toQ30(a, qa);
        toQ30(b, qb);
        qeln_math_quat_mult_fxp(qa, qb, out);
        const Quat ref = mult(a, b);
        // The tolerance of 4 counts is 4·2^-30, about 3.7e-9, on each component of the four-term
        // sums.
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(out[k], ref[k] * kQ30, 4.0) << "component " << k;
        qeln_math_quat_mult_fxp(qa, qb, qa);  // out == a
        for (int k = 0; k < 4; ++k) ASSERT_EQ(qa[k], out[k]);
    }
}

// For a unit quaternion the inverse is the conjugate: the inverse must keep the scalar part and
// negate exactly the vector part, and q times its inverse must land within a few counts of the Q30
// identity (0x40000000, 0, 0, 0).
TEST_F(OutsideQuaternion, ProductWithTheConjugateIsTheIdentity)
{
    for (int i = 0; i < 500; ++i) {
        int32_t q[4], inv[4], out[4];
        toQ30(randomUnitQuat(rng), q);
        qeln_math_quat_invert_fxp(q, inv);
        EXPECT_EQ(inv[0], q[0]);
        for (int k = 1; k < 4; ++k) EXPECT_EQ(inv[k], -q[k]);
        qeln_math_quat_mult_fxp(q, inv, out);
        EXPECT_NEAR(out[0], 0x40000000, 4);
        for (int k = 1; k < 4; ++k) EXPECT_NEAR(out[k], 0, 2);
    }
}

// Checks the inertial-to-body rotation four ways on 300 random pairs: against the reference matrix
// in double, against the maths module's matrix-and-multiply path, against the gravity routine for
// the vertical, and through a body-to-inertial round trip.
TEST_F(OutsideQuaternion, RotationsFollowTheInertialToBodyMatrix)
{
    const int32_t ez[3] = {0, 0, 0x40000000};
    for (int i = 0; i < 300; ++i) {
        const Quat qd = randomUnitQuat(rng);
        const Vec3 vd = randomUnitVec(rng);
        int32_t q[4], v[3], body[3], back[3], gravity[3], viaMatrix[3], R[9];
        toQ30(qd, q);
        toQ30(vd, v);

        qeln_math_quat_rotate_ItoB_fxp(q, v, body);
        const Vec3 ref = matVec(rotationItoB(qd), vd);
        // Allows 16 counts here against the 4 of a single product, since a rotation involves more
        // rounded steps than one product.
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(body[k], ref[k] * kQ30, 16.0);

        // The same matrix as the maths module's R_ItoB.
        qel_quaternion_to_rotation_R_ItoB(q, R);
        // Multiplying by the maths module's R_ItoB must agree with the quaternion rotation within
        // 3 counts, which ties the two modules to one matrix convention.
        MatrixVectorMult_fxp(R, v, viaMatrix);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(body[k], viaMatrix[k], 3);

        // Rotating the inertial vertical gives exactly the gravity of q.
        qeln_math_quat_rotate_ItoB_fxp(q, ez, body);
        // ez is the Q30 unit vertical (0, 0, 1), so the gravity routine has to match the rotation
        // of ez word for word, not only within a tolerance.
        qeln_quat_to_gravity_fxp(q, gravity);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(body[k], gravity[k]);

        // Body to inertial undoes inertial to body.
        qeln_math_quat_rotate_ItoB_fxp(q, v, body);
        // Rotating back must restore v within 16 counts, the rounding of both directions together.
        qeln_math_quat_rotate_BtoI_fxp(q, body, back);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(back[k], v[k], 16);
    }
}

// Each expected value equals the exact sum of the three products divided by 2^30, floored and
// reduced to 32 bits; for example the third case gives 3·2^30·2^28 / 2^30 = 3·2^28 = 0x30000000,
// and the last gives 2^33, which is 0 in 32 bits.
TEST(OutsideScalarProduct, IsTheQ30DotProduct)
{
    struct Case {
        int32_t a[3], b[3], expected;
    };
    const Case cases[] = {
        {{0x40000000, 0, 0}, {0x40000000, 0, 0}, 0x40000000},
        {{0x20000000, 0x20000000, 0}, {0x40000000, -0x40000000, 0x7FFFFFFF}, 0},
        {{0x40000000, 0x40000000, 0x40000000}, {0x10000000, 0x10000000, 0x10000000}, 0x30000000},
        {{-1, 0, 0}, {1, 0, 0}, -1},  // arithmetic shift: floor
        {{INT_MIN, INT_MIN, 0}, {INT_MIN, INT_MIN, 0}, 0},  // 2^63 >> 30 wraps in 32 bits
    };
    for (const Case& c : cases) EXPECT_EQ(qeln_math_scalar_product_fxp(c.a, c.b), c.expected);
}

TEST(OutsideTrig, SineAndCosineTakeTheirArgumentInUnitsOfTwoRadians)
{
    // Within the contract |t| <= 0x2000000: 1e-8 absolute.
    for (int32_t t = -0x2000000; t <= 0x2000000; t += 0x1000) {
        // t is Q30 in units of two radians, so the contract bound 0x2000000 = 2^25 is 2^-5·2 =
        // 1/16 radian, and the step 0x1000 gives 2^14 + 1 = 16385 samples.
        const double angle = 2.0 * fromQ30(t);
        ASSERT_NEAR(fromQ30(qeln_math_sin_q30_fxp(t)), std::sin(angle), 1e-8) << t;
        ASSERT_NEAR(fromQ30(qeln_math_cos_q30_fxp(t)), std::cos(angle), 1e-8) << t;
    }
}

TEST(OutsideTrig, LargerArgumentsAreReducedWithoutLosingTheValue)
{
    // Arguments beyond the contract bound, up to INT_MAX and INT_MIN (about ±4 radians), must
    // still be reduced to the right value, but with the looser tolerance 2e-6.
    const int32_t args[] = {0x2000001, 0x10000000, 0x40000000, -0x30000000, INT_MAX, INT_MIN};
    for (int32_t t : args) {
        const double angle = 2.0 * fromQ30(t);
        EXPECT_NEAR(fromQ30(qeln_math_sin_q30_fxp(t)), std::sin(angle), 2e-6) << t;
        EXPECT_NEAR(fromQ30(qeln_math_cos_q30_fxp(t)), std::cos(angle), 2e-6) << t;
    }
}

// Random directions are scaled to 1 g = 0x2000000 counts, turned into a tilt quaternion in float,
// and checked three ways: the z component is zero, the quaternion's gravity points along the
// direction, and the fixed-point Q30 builder gives the same quaternion.
TEST(OutsideTilt, QuaternionFromAccelerationHasTheMeasuredGravity)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        const Vec3 dir = randomUnitVec(rng);
        // Skips directions within 1e-3 of the vertical; the next test checks the vertical and zero
        // vectors exactly.
        if (std::hypot(dir[0], dir[1]) < 1e-3) continue;
        const double g = 0x2000000;  // 1 g
        const int32_t acc[3] = {static_cast<int32_t>(dir[0] * g), static_cast<int32_t>(dir[1] * g),
                                static_cast<int32_t>(dir[2] * g)};
        int32_t q[4], gravity[3], fixed[4];
        qeln_math_quat_from_accel_flt(acc, q);
        EXPECT_EQ(q[3], 0);  // no heading
        qeln_quat_to_gravity_fxp(q, gravity);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(fromQ30(gravity[k]), dir[k], 2e-6);
        // The same construction as the maths module's fixed-point tilt quaternion.
        const int32_t accQ30[3] = {acc[0] * 32, acc[1] * 32, acc[2] * 32};
        // The factor 32 maps 1 g (2^25) to 0x40000000, Q30 one, and the input is at most 2^25 in
        // size, so the product stays within int32.
        qel_compute_quat_from_accel_q30(accQ30, fixed);
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(fromQ30(q[k]), fromQ30(fixed[k]), 1e-4);
    }
}

// Exact cases: the zero vector and straight up give the identity, and any vector pointing straight
// down, even -5 counts, gives the half turn about x, (0, 1, 0, 0) in Q30.
TEST(OutsideTilt, VerticalAndZeroVectorsGiveTheIdentityOrTheHalfTurn)
{
    struct Case {
        int32_t acc[3];
        int32_t q[4];
    };
    const Case cases[] = {
        {{0, 0, 0}, {0x40000000, 0, 0, 0}},          // no direction
        {{0, 0, 0x2000000}, {0x40000000, 0, 0, 0}},  // level
        {{0, 0, -5}, {0, 0x40000000, 0, 0}},         // upside down: the half turn about x
        {{0, 0, -0x2000000}, {0, 0x40000000, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.acc[2]);
        // The non-zero preset shows any component the routine leaves unwritten.
        int32_t q[4] = {1, 2, 3, 4};
        qeln_math_quat_from_accel_flt(c.acc, q);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(q[k], c.q[k]) << k;
        // The quaternion's gravity points the way the acceleration does.
        int32_t gravity[3];
        qeln_quat_to_gravity_fxp(q, gravity);
        // The zero vector has no direction to compare; for the half turn the gravity z component
        // must come out negative like the input.
        if (c.acc[2] != 0) {
            EXPECT_EQ(gravity[2] > 0, c.acc[2] > 0);
        }
    }
}

// The float product of 100 random pairs must match the double reference within 1e-6, near
// single-precision resolution, and q times its float conjugate must give (1, 0, 0, 0) within the
// same bound.
TEST(OutsideFloatQuaternion, ProductAndConjugateMatchTheReference)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 100; ++i) {
        const Quat a = randomUnitQuat(rng), b = randomUnitQuat(rng);
        const float fa[4] = {float(a[0]), float(a[1]), float(a[2]), float(a[3])};
        const float fb[4] = {float(b[0]), float(b[1]), float(b[2]), float(b[3])};
        float out[4], inv[4];
        qeln_quat_mult_flt(fa, fb, out);
        const Quat ref = mult(a, b);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], ref[k], 1e-6);
        qeln_quat_invert_flt(fa, inv);
        qeln_quat_mult_flt(fa, inv, out);
        EXPECT_NEAR(out[0], 1.0f, 1e-6);
        for (int k = 1; k < 4; ++k) EXPECT_NEAR(out[k], 0.0f, 1e-6);
    }
}

TEST(OutsideHighestBit, ShiftsPositiveValuesUntilBit30IsTheTopBit)
{
    struct Case {
        int32_t in, shifted, shifts;
    };
    // The routine doubles a positive value in place until bit 30 is its top bit and returns the
    // number of doublings; for example 3 doubled 29 times is 3·2^29 = 0x60000000, and zero and
    // negative values come back unchanged with a count of 0.
    const Case cases[] = {
        {1, 0x40000000, 30},
        {0x7FFFFFFF, 0x7FFFFFFF, 0},
        {744261117, 1488522234, 1},
        {0x40000000, 0x40000000, 0},
        {3, (int32_t)0x60000000, 29},
        {0, 0, 0},     // nothing to normalise
        {-8, -8, 0},
    };
    for (const Case& c : cases) {
        int32_t x = c.in;
        EXPECT_EQ(qeln_get_highest_bit_position(&x), c.shifts) << c.in;
        EXPECT_EQ(x, c.shifted) << c.in;
    }
    // Every positive value lands within one doubling of the window [744261118, 1488522236].
    for (int64_t v = 1; v <= INT_MAX; v = v * 3 + 1) {
        // v follows 1, 4, 13, 40 and so on (v → 3v + 1) in int64, about 20 values spread over the
        // whole positive int32 range; x == v << n shows that only left shifts happen and no bit is
        // lost.
        int32_t x = static_cast<int32_t>(v);
        const int32_t n = qeln_get_highest_bit_position(&x);
        EXPECT_GE(x, 744261118 / 2);
        EXPECT_LE(static_cast<int64_t>(x), 2LL * 1488522236);
        EXPECT_EQ(static_cast<int64_t>(x), v << n);
    }
}

// The record is filled with 0x5A bytes, so any field the reset leaves unwritten keeps that
// pattern; the mask must survive, every quaternion must start at the Q30 identity, and both
// accuracy fields must take the same fixed constant.
TEST(OutsideOrientationRecord, ResetKeepsTheMaskAndStartsEveryQuaternionAtTheIdentity)
{
    InterfaceOrientation rec;
    memset(&rec, 0x5A, sizeof rec);
    rec.mask = 5;
    EXPECT_EQ(InterfaceOrientation_Reset(&rec), 0);
    EXPECT_EQ(rec.mask, 5);
    for (const int32_t* q : {rec.delta, rec.acc_mag, rec.six_axis, rec.nine_axis}) {
        EXPECT_EQ(q[0], 0x40000000);
        EXPECT_EQ(q[1], 0);
        EXPECT_EQ(q[2], 0);
        EXPECT_EQ(q[3], 0);
    }
    EXPECT_EQ(rec.acc_mag_accuracy, 421657428);
    EXPECT_EQ(rec.nine_axis_accuracy, 421657428);
}

// After init on a 0x5A-filled record, word 21 holds the last argument, word 0 the first, and words
// 2 to 7 and 14 to 16 are cleared; the setup call then copies each acceleration unchanged into two
// places and writes each rate multiplied by gyro_scale.
TEST(OutsideSensorSetup, CopiesTheAccelerationAndScalesTheGyroByWord21)
{
    Zpu3SensorSetup rec;
    memset(&rec, 0x5A, sizeof rec);
    zpu3_sensor_setup_init(&rec, 0x88, 11, 0x88, 0x999999A, 0x3E80000, 1);
    // The record is read as an int32 array, so this test depends on the struct's word layout.
    const int32_t* words = reinterpret_cast<const int32_t*>(&rec);
    EXPECT_EQ(words[21], 1);
    EXPECT_EQ(words[0], 0x88);
    for (int w : {2, 3, 4, 5, 6, 7, 14, 15, 16}) EXPECT_EQ(words[w], 0) << w;
    // 0x20000000 is one half in Q30, so 0x40000000 becomes 0x20000000, -3 becomes -1.5 floored to
    // -2, and INT32_MAX becomes 0x3FFFFFFF; INT32_MIN in the acceleration shows the copy does no
    // arithmetic.
    rec.gyro_scale = 0x20000000;  // one half
    const int32_t acc[3] = {0x2000000, -0x3000000, INT32_MIN};
    const int32_t rate[3] = {0x40000000, -3, INT32_MAX};
    zpu3_setup_sensors(&rec, acc, rate, Zpu3Extra{0, 0}, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(words[2 + i], acc[i]);
        EXPECT_EQ(words[5 + i], acc[i]);
    }
    EXPECT_EQ(words[14], 0x20000000);
    EXPECT_EQ(words[15], -2);  // arithmetic shift of -1.5
    EXPECT_EQ(words[16], 0x3FFFFFFF);
}

}  // namespace outside_test
}  // namespace
