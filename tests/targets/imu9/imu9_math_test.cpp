// Fixed-point maths of the 9-axis outputs against double-precision references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "targets/imu9/imu9.h"
#include "targets/imu9/imu9_math.h"

namespace {

// 2^30 as a double: a Q30 value stores 1.0 as 1073741824, so 0.5 is 536870912.
constexpr double kQ30 = 1073741824.0;
// The same 1.0 as an int32_t; kOne / 2 and kOne / 4 are exactly 0.5 and 0.25, with no rounding.
constexpr int32_t kOne = 1 << 30;

// Rounds to the nearest Q30 step with lround, so q30(0.5) is exactly kOne / 2; callers keep |v|
// well below 2 so the rounded value fits an int32_t.
int32_t q30(double v) { return static_cast<int32_t>(std::lround(v * kQ30)); }

// Each case checks (a × b) >> 30 on the 64-bit product. INT32_MIN × INT32_MAX shifted is about
// -2^32, below INT32_MIN, and the expected -INT32_MAX shows that the negative clamp is symmetric
// with the positive one.
TEST(Imu9Math, MulQ30IsTheShiftedSixtyFourBitProduct) {
    struct Case {
        int32_t a, b, expected;
    };
    const Case cases[] = {
        {kOne, 123456789, 123456789},
        {kOne / 2, kOne / 2, kOne / 4},
        {-kOne / 2, kOne / 2, -kOne / 4},
        {-1, 1, -1},                       // the shift rounds toward minus infinity
        {1, 1, 0},
        {INT32_MAX, INT32_MAX, INT32_MAX},  // about 4.0: beyond Q30, clamped
        {INT32_MIN, INT32_MAX, -INT32_MAX},
    };
    for (const Case& c : cases) {
        // The loop reports only one source line, so the operands are traced to tell which case
        // failed.
        SCOPED_TRACE(testing::Message() << c.a << " x " << c.b);
        EXPECT_EQ(qel_imu9_mul_q30(c.a, c.b), c.expected);
    }
}

// The Q30 root of v is floor(sqrt(v × 2^30)), because sqrt(v / 2^30) × 2^30 = sqrt(v × 2^30); for
// example v = 1 gives sqrt(2^30) = 32768. Zero and every negative input give 0.
TEST(Imu9Math, SqrtQ30) {
    struct Case {
        int32_t in, expected;
    };
    const Case cases[] = {
        {0, 0}, {-1, 0}, {INT32_MIN, 0},
        {kOne, kOne},               // sqrt(1) = 1
        {kOne / 4, kOne / 2},       // sqrt(0.25) = 0.5
        {1, 32768},                 // sqrt(2^-30) = 2^-15
        {INT32_MAX, 1518500249},    // floor(sqrt((2^31 - 1) * 2^30))
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(qel_imu9_sqrt_q30(c.in), c.expected);
    }
}

// Largest error of the Q15 arctangent over a sweep of directions and radii, against atan2 in
// double precision: the polynomial's own error plus the truncation of the ratio after the inputs
// are halved down to 13 bits (at most 2^-12 rad) stay below 0.0004 rad (13 Q15 steps).
TEST(Imu9Math, Atan2Q15AgainstDoubleOverASweptGrid) {
    // 0.0004 rad × 32768 ≈ 13.1, the 13-step bound used again in the axis test.
    constexpr double kTolerance = 0.0004;
    // Small radii (1, 3) make the rounding of x and y dominate; 8192 and 8193 lie on either side
    // of 2^13; the largest reach the int32 limit.
    const double radii[] = {1.0, 3.0, 100.0, 8192.0, 8193.0, 1e6, kQ30, 2147483647.0};
    double worst = 0;
    for (double r : radii) {
        // 3600 steps of 0.1°, from -180.0° up to 179.9°.
        for (int tenth = 0; tenth < 3600; ++tenth) {
            const double angle = (tenth / 10.0 - 180.0) * M_PI / 180.0;
            // The reference uses the rounded integers, not the ideal angle, so rounding at small
            // radii is not counted as error.
            const int32_t y = static_cast<int32_t>(std::lround(r * std::sin(angle)));
            const int32_t x = static_cast<int32_t>(std::lround(r * std::cos(angle)));
            // (0, 0) has no direction; its result is checked in the axis test instead.
            if (x == 0 && y == 0) continue;
            // The result is Q15 radians: 51472 / 32768 ≈ 1.5708 = π/2.
            const double got = qel_imu9_atan2_q15(y, x) / 32768.0;
            double diff = std::fabs(got - std::atan2(static_cast<double>(y), static_cast<double>(x)));
            // A result of +π against a reference of -π differs by 2π here, which folds back to 0.
            if (diff > M_PI) diff = std::fabs(diff - 2 * M_PI);  // ±π are the same direction
            worst = std::max(worst, diff);
            ASSERT_LE(diff, kTolerance) << "y " << y << " x " << x;
        }
    }
    // A worst error of exactly 0 would mean nothing was compared, so this shows the sweep ran.
    EXPECT_GT(worst, 0.0);
    std::printf("largest arctangent error: %.6f rad\n", worst);
}

// Expected values are round(angle × 32768): π/2 → 51472, π → 102944, -3π/4 → -77208, each checked
// to the same 13 steps as the sweep.
TEST(Imu9Math, Atan2Q15Axes) {
    struct Case {
        int32_t y, x, expected;
    };
    const Case cases[] = {
        {0, 0, 0},  // no direction: 0, not a division by zero
        {0, 5, 0},
        {5, 0, 51472},                 // π/2
        {-5, 0, -51472},
        {0, -5, 102944},               // π
        {INT32_MIN, 0, -51472},
        {INT32_MIN, INT32_MIN, -77208},  // -3π/4 within the polynomial's error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "y " << c.y << " x " << c.x);
        EXPECT_NEAR(qel_imu9_atan2_q15(c.y, c.x), c.expected, 13);
    }
}

// Quaternions in double for the references.
struct Qd {
    // Scalar first, the same w, x, y, z order as the Q30 arrays.
    double w, x, y, z;
};
// Hamilton product p ⊗ q, used as the double-precision reference for the fixed-point products.
Qd mul(const Qd& p, const Qd& q) {
    return {p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z, p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
            p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x, p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}
// h is half the angle in radians (degrees × π / 360); the result has unit length only for a unit
// axis.
Qd axisAngle(double ax, double ay, double az, double degrees) {
    const double h = degrees * M_PI / 360.0;
    return {std::cos(h), ax * std::sin(h), ay * std::sin(h), az * std::sin(h)};
}
void toQ30(const Qd& q, int32_t out[4]) {
    out[0] = q30(q.w);
    out[1] = q30(q.x);
    out[2] = q30(q.y);
    out[3] = q30(q.z);
}
// lsb is the allowed difference in Q30 steps on each of the four components.
void expectQuat(const int32_t got[4], const Qd& want, int lsb) {
    EXPECT_NEAR(got[0], want.w * kQ30, lsb);
    EXPECT_NEAR(got[1], want.x * kQ30, lsb);
    EXPECT_NEAR(got[2], want.y * kQ30, lsb);
    EXPECT_NEAR(got[3], want.z * kQ30, lsb);
}

// 90° about z and 90° about x do not commute, so a product taken in the other order gives a
// different quaternion and fails the comparison.
TEST(Imu9Math, QuaternionProductsInTheirOrder) {
    const Qd a = axisAngle(0, 0, 1, 90);
    const Qd b = axisAngle(1, 0, 0, 90);
    int32_t qa[4], qb[4], out[4];
    toQ30(a, qa);
    toQ30(b, qb);
    qel_imu9_quat_mul(qa, qb, out);  // b ⊗ a
    expectQuat(out, mul(b, a), 4);
    qel_imu9_quat_mul_conj(qa, qb, out);  // a ⊗ conj(b)
    expectQuat(out, mul(a, Qd{b.w, -b.x, -b.y, -b.z}), 4);
    // Rotating x by 90° about z gives y.
    const int32_t v[3] = {kOne / 2, 0, 0};
    int32_t r[3];
    qel_imu9_quat_rotate(qa, v, r);
    EXPECT_NEAR(r[0], 0, 4);
    EXPECT_NEAR(r[1], kOne / 2, 4);
    EXPECT_NEAR(r[2], 0, 4);
}

// The int8 matrix is applied row by row to the vector: row 1 is (-1, 0, 0), so raw x = 8192 comes
// out as y = -8192.
TEST(Imu9Math, MountingRotationTurnsRawAccelerometerAxes) {
    qel_imu9 s{};
    const int8_t mount[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    qel_imu9_mounting_quat(&s, mount);
    // As the raw accelerometer is delivered: raw × 2^15 rotated, then × 2^-15.
    const int32_t raw[3] = {8192 << 15, 0, 0};
    float out[3];
    qel_imu9_rotate_scale(&s, raw, 1.0f / 32768, out);
    EXPECT_NEAR(out[0], 0.0f, 1.0f);
    EXPECT_NEAR(out[1], -8192.0f, 1.0f);
    EXPECT_NEAR(out[2], 0.0f, 1.0f);
}

// w is completed as sqrt(1 - x² - y² - z²): (0.5, 0.5, 0.5) leaves 0.25, so w = 0.5; when the sum
// reaches 1 or more, as with (1, 1, 0) or three INT32_MIN (about -2.0 each), w is 0.
TEST(Imu9Math, CompletedQuaternionAndRotationOutput) {
    int32_t q[4];
    qel_imu9_quat_complete(0, 0, 0, q);
    EXPECT_EQ(q[0], kOne);
    qel_imu9_quat_complete(kOne / 2, kOne / 2, kOne / 2, q);
    EXPECT_NEAR(q[0], kOne / 2, 2);
    qel_imu9_quat_complete(kOne, kOne, 0, q);  // beyond unit length: w = 0
    EXPECT_EQ(q[0], 0);
    qel_imu9_quat_complete(INT32_MIN, INT32_MIN, INT32_MIN, q);
    EXPECT_EQ(q[0], 0);

    // Identity mounting: the completed quaternion as floats.
    qel_imu9 s{};
    const int8_t identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    qel_imu9_mounting_quat(&s, identity);
    float out[4];
    // With x = y = 0 and z = 0.5, the completed w is sqrt(0.75), and the identity mounting leaves
    // both unchanged.
    qel_imu9_quat_output(&s, 0, 0, kOne / 2, out);
    EXPECT_NEAR(out[0], std::sqrt(0.75), 1e-6);
    EXPECT_NEAR(out[3], 0.5, 1e-6);

    // Mounted 180° about x: q ⊗ conj(mount) has w < 0 for q = 60° about x, and all four are negated.
    const int8_t flipped[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    qel_imu9_mounting_quat(&s, flipped);
    qel_imu9_quat_output(&s, kOne / 2, 0, 0, out);
    const Qd q60{std::sqrt(0.75), 0.5, 0, 0};
    const Qd mountQ{static_cast<double>(s.mount_quat[0]) / kQ30, s.mount_quat[1] / kQ30, s.mount_quat[2] / kQ30,
                    s.mount_quat[3] / kQ30};
    Qd want = mul(q60, Qd{mountQ.w, -mountQ.x, -mountQ.y, -mountQ.z});
    // Makes sure this case really takes the negation of all four components, not the plain path.
    ASSERT_LT(want.w, 0.0);
    want = {-want.w, -want.x, -want.y, -want.z};
    EXPECT_NEAR(out[0], want.w, 1e-6);
    EXPECT_NEAR(out[1], want.x, 1e-6);
    EXPECT_NEAR(out[2], want.y, 1e-6);
    EXPECT_NEAR(out[3], want.z, 1e-6);
}

// The gravity vector comes back with unit length as 65536: the identity leaves it on z, and 90°
// about x turns it onto y.
TEST(Imu9Math, GravityAndMatrixOfAQuaternion) {
    int32_t q[4];
    int32_t g[3];
    toQ30(Qd{1, 0, 0, 0}, q);
    qel_imu9_gravity(q, g);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], 0);
    EXPECT_EQ(g[2], 65536);
    // 90° about x: gravity along y.
    toQ30(axisAngle(1, 0, 0, 90), q);
    qel_imu9_gravity(q, g);
    EXPECT_NEAR(g[0], 0, 1);
    EXPECT_NEAR(g[1], 65536, 1);
    EXPECT_NEAR(g[2], 0, 1);

    // A unit axis (0.36 + 0.64 = 1) off the coordinate axes at 50°, so no element of the expected
    // matrix is 0 or 1.
    const Qd d = axisAngle(0.6, 0, 0.8, 50);
    toQ30(d, q);
    int32_t r[9];
    qel_imu9_quat_to_matrix(q, r);
    // The row-major rotation matrix of a unit quaternion, in the same order as r.
    const double want[9] = {2 * (d.w * d.w + d.x * d.x) - 1, 2 * (d.x * d.y - d.w * d.z), 2 * (d.x * d.z + d.w * d.y),
                            2 * (d.x * d.y + d.w * d.z), 2 * (d.w * d.w + d.y * d.y) - 1, 2 * (d.y * d.z - d.w * d.x),
                            2 * (d.x * d.z - d.w * d.y), 2 * (d.y * d.z + d.w * d.x), 2 * (d.w * d.w + d.z * d.z) - 1};
    // Each element is compared in Q30 to within 8 steps.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], want[i] * kQ30, 8) << i;
}

// Euler angles (Q16 degrees) against the same formulas in double, within the arctangent's error
// (0.0004 rad = 0.023°), over rotations including roll ±90°, where both other arctangents get
// (0, 0).
TEST(Imu9Math, EulerAnglesOfQuaternions) {
    struct Case {
        const char* name;
        Qd q;
    };
    const Case cases[] = {
        {"identity", {1, 0, 0, 0}},
        {"90 about z", axisAngle(0, 0, 1, 90)},
        {"-30 about z", axisAngle(0, 0, 1, -30)},
        {"40 about x", axisAngle(1, 0, 0, 40)},
        {"roll +90", axisAngle(0, 1, 0, 90)},
        {"roll -90", axisAngle(0, 1, 0, -90)},
        {"mixed", mul(axisAngle(0, 0, 1, 120), axisAngle(1, 0, 0, 25))},
    };
    // 0.0004 rad ≈ 0.0229°, just under this tolerance.
    constexpr double kToleranceDegrees = 0.025;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t q[4];
        toQ30(c.q, q);
        int32_t e[3];
        qel_imu9_quat_to_euler(q, e);
        const Qd& d = c.q;
        // The Euler angles need only these five elements of the matrix.
        const double r00 = 2 * (d.w * d.w + d.x * d.x) - 1, r10 = 2 * (d.x * d.y + d.w * d.z);
        const double r20 = 2 * (d.x * d.z - d.w * d.y), r21 = 2 * (d.y * d.z + d.w * d.x);
        const double r22 = 2 * (d.w * d.w + d.z * d.z) - 1;
        auto deg = [](double rad) { return rad * 180.0 / M_PI; };
        // At roll ±90° both arguments of the azimuth and pitch arctangents vanish; this gives 0
        // there, as the fixed-point arctangent does for (0, 0).
        auto atan2z = [](double y, double x) { return std::fabs(y) < 1e-6 && std::fabs(x) < 1e-6 ? 0.0 : std::atan2(y, x); };
        double azimuth = deg(atan2z(-r10, r00));
        // The azimuth is compared in [0°, 360°), the range the checks on e[0] require.
        if (azimuth < 0) azimuth += 360;
        const double pitch = deg(atan2z(-r21, r22));
        // asin(r20) written as an arctangent; max keeps rounding past |r20| = 1 from taking the
        // root of a negative number.
        const double roll = deg(std::atan2(r20, std::sqrt(std::max(0.0, 1 - r20 * r20))));
        // Angles are Q16 degrees: 65536 per degree.
        EXPECT_NEAR(e[0] / 65536.0, azimuth, kToleranceDegrees);
        EXPECT_GE(e[0], 0);
        EXPECT_LT(e[0], 360 << 16);
        EXPECT_NEAR(e[1] / 65536.0, pitch, kToleranceDegrees);
        EXPECT_NEAR(e[2] / 65536.0, roll, kToleranceDegrees);
    }
}

}  // namespace
