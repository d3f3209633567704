// Orientation maths of the viewer commands.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "console/viewer_orientation.h"

namespace {

// Scales q in place to unit length by dividing each component by the Euclidean norm. The second
// test applies it to the reference quaternion.
void normalise(float q[4]) {
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; ++i) q[i] /= n;
}

// Hamilton product in double, for reference values.
void multiply(const double a[4], const double b[4], double out[4]) {
    // The components follow the (w, x, y, z) order used throughout the file. Working in double
    // keeps the reference values' own rounding well below the 1e-5 tolerance the float results are
    // held to.
    out[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    out[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    out[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    out[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

// relativeQuaternion(q, q, r) must give exactly (1, 0, 0, 0) even though q is random and not unit
// length, with components in [-2, 2). The fixed seed 7 makes the 2000 cases the same on every run.
TEST(RelativeQuaternion, OfAQuaternionToItselfIsExactlyTheIdentity) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (int i = 0; i < 2000; ++i) {
        const float q[4] = {value(random), value(random), value(random), value(random)};
        float r[4];
        relativeQuaternion(q, q, r);
        // This is exact equality, not ASSERT_NEAR, so any rounding left in the scalar part fails
        // the test.
        ASSERT_EQ(r[0], 1.0f) << i;
        // Exact zeros, and positive ones: a viewer line then reads "1 0 0 0 ".
        for (int k = 1; k < 4; ++k) {
            ASSERT_EQ(r[k], 0.0f) << i;
            // -0.0f compares equal to 0.0f, so the ASSERT_EQ above alone would let a negative zero
            // through; only signbit tells them apart.
            ASSERT_FALSE(std::signbit(r[k])) << i;
        }
    }
}

// The expected value is conj(ref) * q, scaled to unit length. ref is normalised, so its conjugate
// is its inverse, while q keeps its random length in [-1, 1).
TEST(RelativeQuaternion, IsConjugateOfReferenceTimesQuaternionNormalised) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int i = 0; i < 500; ++i) {
        const float q[4] = {value(random), value(random), value(random), value(random)};
        float ref[4] = {value(random), value(random), value(random), value(random)};
        normalise(ref);
        // This is the conjugate of ref: the scalar part is kept and the vector part negated.
        double a[4] = {ref[0], -ref[1], -ref[2], -ref[3]};
        double b[4] = {q[0], q[1], q[2], q[3]};
        double expected[4];
        multiply(a, b, expected);
        // n is the length of the unnormalised product. Dividing by it below gives the unit-length
        // result that relativeQuaternion is expected to return.
        const double n = std::sqrt(expected[0] * expected[0] + expected[1] * expected[1] +
                                   expected[2] * expected[2] + expected[3] * expected[3]);
        float r[4];
        relativeQuaternion(q, ref, r);
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(r[k], expected[k] / n, 1e-5) << i << " " << k;
    }
}

// A zero quaternion must come back as four zeros rather than NaN from dividing by a zero length.
// With the identity as reference, q is only rescaled to unit length.
TEST(RelativeQuaternion, ZeroStaysZeroAndIdentityReferenceNormalisesOnly) {
    const float zero[4] = {0, 0, 0, 0};
    const float identity[4] = {1, 0, 0, 0};
    float r[4];
    relativeQuaternion(zero, identity, r);
    for (float v : r) EXPECT_EQ(v, 0.0f);

    // Its length is sqrt(9 + 16) = 5, so the result is (0, 0, 3/5, 4/5) = (0, 0, 0.6, 0.8).
    const float q[4] = {0.0f, 0.0f, 3.0f, 4.0f};
    relativeQuaternion(q, identity, r);
    EXPECT_FLOAT_EQ(r[0], 0.0f);
    EXPECT_FLOAT_EQ(r[1], 0.0f);
    EXPECT_FLOAT_EQ(r[2], 0.6f);
    EXPECT_FLOAT_EQ(r[3], 0.8f);
}

// The matrix is row-major: m[3] is row 1, column 0. For a rotation about z, the column (0, 1, 0)
// is the image of the x axis. c = sqrt(0.5) is both cos 45° and sin 45°, giving a 90° rotation.
TEST(QuaternionToMatrix, RotatesAxesAsTheQuaternionDoes) {
    const float c = std::sqrt(0.5f);
    float m[9];
    // 90 degrees about z: x goes to y.
    quaternionToMatrix(c, 0, 0, c, m);
    const float expectedZ[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], expectedZ[i], 1e-6) << i;
    // 90 degrees about x: y goes to z.
    quaternionToMatrix(c, c, 0, 0, m);
    // Row 2, column 1 is 1 here, so the y axis maps to (0, 0, 1).
    const float expectedX[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], expectedX[i], 1e-6) << i;
}

TEST(QuaternionToEuler, KnownRotations) {
    const float c = std::sqrt(0.5f);
    // 57.295776 is degrees per radian, so halfAngle is 15° in radians and the quaternions built
    // from it turn by 30°.
    const float halfAngle = 0.5f * 30.0f / 57.295776f;
    const float s30 = std::sin(halfAngle), c30 = std::cos(halfAngle);
    struct Case {
        float q[4];
        float yaw, pitch, roll;
    };
    const Case cases[] = {
        {{1, 0, 0, 0}, 0, 0, 0},
        {{c, 0, 0, c}, 270, 0, 0},      // +90 about z: yaw atan2(-1, 0) moved into [0, 360)
        {{c, 0, 0, -c}, 90, 0, 0},
        {{c30, s30, 0, 0}, 0, -30, 0},  // about x: second angle atan2(-m21, m22)
        {{c30, 0, s30, 0}, 0, 0, 30},   // about y: third angle asin(-m20)
        {{0, 0, 0, 1}, 180, 0, 0},
    };
    // The first angle is checked to lie in [0, 360) for every case, including the 180° turn about
    // z given by {0, 0, 0, 1}.
    for (const Case& k : cases) {
        float angles[3];
        quaternionToEuler(k.q, angles);
        EXPECT_NEAR(angles[0], k.yaw, 1e-3) << k.q[0] << " " << k.q[3];
        EXPECT_NEAR(angles[1], k.pitch, 1e-3);
        EXPECT_NEAR(angles[2], k.roll, 1e-3);
        EXPECT_GE(angles[0], 0.0f);
        EXPECT_LT(angles[0], 360.0f);
    }
}

TEST(QuaternionToEuler, IdentityGivesPositiveZeros) {
    const float q[4] = {1, 0, 0, 0};
    float angles[3];
    quaternionToEuler(q, angles);
    for (float a : angles) {
        EXPECT_EQ(a, 0.0f);
        EXPECT_FALSE(std::signbit(a));
    }
}

// half is 1e-7 rad, so q turns by 2e-7 rad about z, a first angle of about -1.1e-5°. Only the
// range is asserted, not the value.
TEST(QuaternionToEuler, FirstAngleNeverReachesAFullTurn) {
    // A hair above zero about z: the first angle is just under 0, and adding 360 in single
    // precision rounds to 360.
    const float half = 1e-7f;
    const float q[4] = {std::cos(half), 0, 0, std::sin(half)};
    float angles[3];
    quaternionToEuler(q, angles);
    EXPECT_GE(angles[0], 0.0f);
    EXPECT_LT(angles[0], 360.0f);
}

// w steps over 401 values in 1e-7 increments around sqrt(0.5). (w, 0, ±w, 0) is then a ±90° turn
// about y that is not exactly unit length. m[6] is the row 2, column 0 element that the third
// angle takes asin of.
TEST(QuaternionToEuler, NoNanAtNinetyDegreesPitch) {
    // Near +-90 degrees about y the matrix element can round just past +-1.
    int pastOne = 0;
    for (int i = -200; i <= 200; ++i) {
        const float w = std::sqrt(0.5f) + static_cast<float>(i) * 1e-7f;
        for (float sign : {1.0f, -1.0f}) {
            const float q[4] = {w, 0.0f, sign * w, 0.0f};
            float m[9];
            quaternionToMatrix(q[0], q[1], q[2], q[3], m);
            // Counts the matrices whose element lies past ±1; asin of such a value would be NaN.
            if (std::fabs(m[6]) > 1.0f) ++pastOne;
            float angles[3];
            quaternionToEuler(q, angles);
            for (float a : angles) ASSERT_FALSE(std::isnan(a)) << w;
            // Whenever the element is at or past ±1, the third angle must come out as ±90°.
            if (std::fabs(m[6]) >= 1.0f) {
                EXPECT_NEAR(std::fabs(angles[2]), 90.0f, 1e-3);
            }
        }
    }
    // The loop does reach the case it guards against.
    EXPECT_GT(pastOne, 0);
}

}  // namespace
