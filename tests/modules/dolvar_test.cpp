// dolvar: gyro integrators against the exact rotation, the small/large increment branch, TRIAD,
// gravity and the tilt and heading corrections.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

#include "cmodels/utils/dolvar.h"
#include "reference.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace dolvar_test {

using namespace qelref;

using Integrator = void (*)(const int32_t[3], int32_t[4]);

// One integrator under test, with a constant per-step increment, a step count and the allowed
// quaternion distance from the exact rotation.
struct IntegratorCase {
    const char* name;
    Integrator fn;
    double halfAngle;  // |g| per step, radians
    int steps;
    double tolerance;
};

// After n steps of the rotation (cos|g|, sin|g| u), from the identity.
Quat exactRotation(const Vec3& axis, double halfAngle, int steps)
{
    // A constant increment of half angle h, repeated n times, composes to a single rotation of
    // half angle n*h about the same axis.
    const double a = halfAngle * steps;
    return {std::cos(a), std::sin(a) * axis[0], std::sin(a) * axis[1], std::sin(a) * axis[2]};
}

// Runs the test below once for each IntegratorCase in the instantiation after it.
class DolvarIntegrators : public ::testing::TestWithParam<IntegratorCase> {};

TEST_P(DolvarIntegrators, ConstantRateFollowsTheExactRotation)
{
    const IntegratorCase& c = GetParam();
    const Vec3 axis = {0.267261, 0.534522, 0.801784};  // (1, 2, 3) / sqrt(14)
    int32_t g[3];
    // Scaling the unit axis by halfAngle makes |g| equal to halfAngle, the half angle that the
    // exact rotation uses.
    for (int k = 0; k < 3; ++k) g[k] = toQ30(axis[k] * c.halfAngle);
    int32_t q[4];
    qeln_reset_quat_q30(q);
    for (int i = 0; i < c.steps; ++i) c.fn(g, q);
    const Quat ref = exactRotation(axis, c.halfAngle, c.steps);
    // There are two checks: the distance to the exact rotation must be within the case tolerance,
    // and the length must stay within 5e-5 of one.
    EXPECT_LT(quatDistance(quatFromQ30(q), ref), c.tolerance) << c.name;
    EXPECT_NEAR(norm(quatFromQ30(q)), 1.0, 5e-5) << c.name;
}

// First-order steps drift by about |g|^3/3 a step; the trigonometric step is exact up to rounding;
// the sub-stepped one splits into steps of (sum g^2) >> 31 <= 0x40000.
INSTANTIATE_TEST_SUITE_P(
    AllIntegrators, DolvarIntegrators,
    ::testing::Values(IntegratorCase{"approx1", qeln_integrate_gyro_approx1_fxp, 0.002, 500, 5e-5},
                      IntegratorCase{"approx2", qeln_integrate_gyro_approx2_fxp, 0.002, 500, 5e-5},
                      IntegratorCase{"approx3", qeln_integrate_gyro_approx3_fxp, 0.002, 500, 5e-5},
                      IntegratorCase{"approx4", qeln_integrate_gyro_approx4_fxp, 0.002, 500, 5e-5},
                      IntegratorCase{"trigo small", qeln_integrate_gyro_fast_trigo_fxp, 0.002, 500, 5e-5},
                      IntegratorCase{"trigo large", qeln_integrate_gyro_fast_trigo_fxp, 0.1, 20, 5e-5},
                      IntegratorCase{"trigo very large", qeln_integrate_gyro_fast_trigo_fxp, 0.7, 3, 5e-5},
                      IntegratorCase{"scaled", qeln_integrate_scaled_gyro_fxp, 0.1, 20, 5e-5},
                      IntegratorCase{"loop small", qeln_integrate_gyro_loop_fxp, 0.01, 100, 5e-5},
                      IntegratorCase{"loop large", qeln_integrate_gyro_loop_fxp, 0.5, 4, 1e-3}),
    [](const ::testing::TestParamInfo<IntegratorCase>& info) {
        // gtest parameter names allow only letters, digits and underscores, so the spaces in names
        // such as "trigo very large" become underscores.
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST(DolvarTrig, BothSidesOfTheSmallAngleThresholdAgree)
{
    // (sum g^2) >> 30 = 2684353 takes (1, g); 2684354 the sine/cosine path. With the outside
    // sine/cosine taking half angles the two agree to the (1, g) approximation (about 4e-5 at
    // |g| = 0.05); in plain radians they would differ by about 0.025.
    const int32_t below = static_cast<int32_t>(std::floor(std::sqrt(2684354.0 * kQ30 - 1.0)));
    const int32_t above = static_cast<int32_t>(std::ceil(std::sqrt(2684354.0 * kQ30)));
    ASSERT_EQ((static_cast<int64_t>(below) * below) >> 30, 2684353);
    ASSERT_EQ((static_cast<int64_t>(above) * above) >> 30, 2684354);
    int32_t q1[4], q2[4];
    qeln_reset_quat_q30(q1);
    qeln_reset_quat_q30(q2);
    const int32_t g1[3] = {below, 0, 0}, g2[3] = {above, 0, 0};
    qeln_integrate_gyro_fast_trigo_fxp(g1, q1);
    qeln_integrate_gyro_fast_trigo_fxp(g2, q2);
    // q2 takes the sine/cosine branch and is compared with the exact rotation of half angle h,
    // while q1 is compared with (1, g) normalised, i.e. 1/n and g/n.
    const double h = fromQ30(above);
    EXPECT_LT(quatDistance(quatFromQ30(q2), Quat{std::cos(h), std::sin(h), 0, 0}), 4e-5);
    const double n = std::hypot(1.0, fromQ30(below));
    EXPECT_LT(quatDistance(quatFromQ30(q1), Quat{1.0 / n, fromQ30(below) / n, 0, 0}), 4e-5);
    // This bound of 1e-4 limits the jump between the two branches.
    EXPECT_LT(quatDistance(quatFromQ30(q1), quatFromQ30(q2)), 1e-4);
}

TEST(DolvarZeroIncrement, LeavesAUnitQuaternionAlone)
{
    // Fixed seeds, here and below, keep the random quaternions the same on every run.
    std::mt19937 rng(11);
    const Integrator all[] = {qeln_integrate_gyro_approx1_fxp, qeln_integrate_gyro_approx2_fxp,
                              qeln_integrate_gyro_approx3_fxp, qeln_integrate_gyro_approx4_fxp,
                              qeln_integrate_gyro_fast_trigo_fxp, qeln_integrate_gyro_loop_fxp};
    const int32_t zero[3] = {0, 0, 0};
    for (Integrator fn : all) {
        for (int i = 0; i < 20; ++i) {
            int32_t q[4], before[4];
            toQ30(randomUnitQuat(rng), q);
            for (int k = 0; k < 4; ++k) before[k] = q[k];
            fn(zero, q);
            // A zero increment may move each Q30 word by at most 4 units of rounding.
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], before[k], 4);
        }
    }
}

TEST(DolvarZeroIncrement, SubSteppedIntegrationReturnsWithoutRenormalising)
{
    int32_t q[4] = {0x30000000, 0x1000000, 0, -5};  // deliberately not of unit length
    const int32_t zero[3] = {0, 0, 0};
    qeln_integrate_gyro_loop_fxp(zero, q);
    EXPECT_EQ(q[0], 0x30000000);
    EXPECT_EQ(q[1], 0x1000000);
    EXPECT_EQ(q[3], -5);
    // Increments with (sum g^2) >> 31 below 1 (|g| < ~4.3e-5) count as zero too.
    const int32_t tiny[3] = {30000, -20000, 10000};
    qeln_integrate_gyro_loop_fxp(tiny, q);
    EXPECT_EQ(q[0], 0x30000000);
    EXPECT_EQ(q[3], -5);
    // Whereas the first-order step renormalises (one Newton step: 0.75 -> 0.914).
    const double n0 = norm(quatFromQ30(q));
    qeln_integrate_gyro_approx1_fxp(zero, q);
    // One Newton step toward unit length multiplies the length by 1.5 - n0^2/2.
    EXPECT_NEAR(norm(quatFromQ30(q)), n0 * (1.5 - n0 * n0 / 2), 1e-6);
}

TEST(DolvarGravity, IdentityAndReference)
{
    int32_t q[4], g[3];
    qeln_reset_quat_q30(q);
    // The identity quaternion maps to gravity (0, 0, 1) exactly, with 1 written as 0x40000000.
    qeln_quat_to_gravity_fxp(q, g);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], 0);
    EXPECT_EQ(g[2], 0x40000000);
    std::mt19937 rng(12);
    for (int i = 0; i < 100; ++i) {
        const Quat qd = randomUnitQuat(rng);
        toQ30(qd, q);
        qeln_quat_to_gravity_fxp(q, g);
        // The reference is world z expressed in the body frame through the same quaternion's
        // inertial-to-body rotation.
        const Vec3 ref = matVec(rotationItoB(qd), Vec3{0, 0, 1});
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(fromQ30(g[k]), ref[k], 1e-8);
    }
}

TEST(DolvarTriad, GravityAndNorthGiveTheIdentityRows)
{
    // The inputs need not be of unit length: the acceleration is 2^25 and the field 0x300000,
    // -0x500000, yet the rows come out in Q30.
    const int32_t acc[3] = {0, 0, 0x2000000};
    const int32_t mag[3] = {0x300000, 0, -0x500000};  // north with a downward dip
    int32_t R[9];
    qeln_triad_fxp(acc, mag, R);
    const int32_t identity[9] = {0x40000000, 0, 0, 0, 0x40000000, 0, 0, 0, 0x40000000};
    // Each entry may differ from the ideal by 4 units of rounding.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(R[k], identity[k], 4) << k;
    // The other convention: east, north, up.
    qeln_android_triad_fxp(acc, mag, R);
    const int32_t android[9] = {0, -0x40000000, 0, 0x40000000, 0, 0, 0, 0, 0x40000000};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(R[k], android[k], 4) << k;
}

TEST(DolvarTriad, RowsAreOrthonormalWithGravityLast)
{
    std::mt19937 rng(13);
    for (int i = 0; i < 100; ++i) {
        const Vec3 a = randomUnitVec(rng), m = randomUnitVec(rng);
        // Nearly parallel pairs are skipped, since parallel inputs leave the horizontal rows zero,
        // as the test further down shows.
        if (std::fabs(dot(a, m)) > 0.95) continue;
        int32_t acc[3], mag[3], R[9];
        // The different lengths, 0.9 and 0.05, show that the result does not depend on input
        // magnitude.
        toQ30(Vec3{a[0] * 0.9, a[1] * 0.9, a[2] * 0.9}, acc);
        toQ30(Vec3{m[0] * 0.05, m[1] * 0.05, m[2] * 0.05}, mag);
        for (auto fn : {qeln_triad_fxp, qeln_android_triad_fxp}) {
            fn(acc, mag, R);
            Mat3 r;
            for (int k = 0; k < 9; ++k) r[k] = fromQ30(R[k]);
            // Row 2, entries 6 to 8, must equal the unit acceleration direction.
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(r[6 + k], a[k], 3e-5);
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) {
                    // d is the dot product of rows p and q; orthonormal rows give 1 on the
                    // diagonal and 0 elsewhere.
                    const double d = r[p * 3] * r[q * 3] + r[p * 3 + 1] * r[q * 3 + 1] + r[p * 3 + 2] * r[q * 3 + 2];
                    ASSERT_NEAR(d, p == q ? 1.0 : 0.0, 1e-4);
                }
        }
    }
}

TEST(DolvarTriad, ParallelVectorsGiveZeroHorizontalRows)
{
    const int32_t acc[3] = {0, 0, 0x2000000}, mag[3] = {0, 0, 0x100000};
    for (auto fn : {qeln_triad_fxp, qeln_android_triad_fxp}) {
        int32_t R[9];
        // Pre-filling with 12345 means that a row left unwritten fails the zero check.
        for (int32_t& e : R) e = 12345;
        fn(acc, mag, R);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(R[k], 0) << k;
        // The gravity row is still written, as exactly 1.0 along z.
        EXPECT_EQ(R[8], 0x40000000);
    }
}

TEST(DolvarCorrections, AccelerationCorrectionIsTheCrossProductWithGravity)
{
    int32_t q[4], out[3];
    qeln_reset_quat_q30(q);
    const int32_t vertical[3] = {0, 0, 0x1000000};
    // For the identity quaternion gravity is z, so a vertical measurement leaves nothing to
    // correct.
    qeln_angle_from_acc_correction_fxp(vertical, q, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    const Vec3 tilted{0, std::sin(0.5), std::cos(0.5)};
    int32_t acc[3];
    toQ30(tilted, acc);
    // (0, sin 0.5, cos 0.5) crossed with (0, 0, 1) is (sin 0.5, 0, 0), the result expected here.
    qeln_angle_from_acc_correction_fxp(acc, q, out);
    EXPECT_NEAR(fromQ30(out[0]), std::sin(0.5), 3e-5);
    EXPECT_NEAR(fromQ30(out[1]), 0.0, 1e-8);
    EXPECT_NEAR(fromQ30(out[2]), 0.0, 1e-8);
}

TEST(DolvarCorrections, TiltCorrectionConvergesToTheMeasuredGravity)
{
    const Vec3 tilted{0.3, std::sin(0.5), std::cos(0.5)};
    // tilted is not of unit length, so the expected gravity is tilted / n.
    const double n = norm(tilted);
    int32_t acc[3], q[4], corr[3], grav[3], before[3];
    toQ30(tilted, acc);
    qeln_reset_quat_q30(q);
    qeln_quat_to_gravity_fxp(q, before);
    // grav returns the gravity from before the step, which the next line checks against the
    // identity's.
    qeln_quat_6x_correction_fxp(acc, q, corr, grav);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(grav[k], before[k]);  // gravity before the step
    for (int i = 0; i < 20; ++i) qeln_quat_6x_correction_fxp(acc, q, corr, grav);
    qeln_quat_to_gravity_fxp(q, grav);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(fromQ30(grav[k]), tilted[k] / n, 1e-4);
    // Once converged, the remaining correction is within 300 Q30 units of zero.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(corr[k], 0, 300);
}

TEST(DolvarCorrections, NineAxisWithAHighThresholdAppliesHalfTheTiltOnly)
{
    const Vec3 tilted{0.2, -0.4, 0.9};
    const Vec3 field{0.3, 0.2, -0.5};
    int32_t acc[3], mag[3], q9[4], q6[4], corr9[3], corr6[3], grav[3], ca[3];
    toQ30(tilted, acc);
    toQ30(field, mag);
    toQ30(normalised(Quat{0.9, 0.1, -0.2, 0.3}), q9);
    for (int k = 0; k < 4; ++k) q6[k] = q9[k];
    qeln_angle_from_acc_correction_fxp(acc, q9, ca);
    // With INT_MAX as the threshold the field contributes nothing: the correction is half the tilt
    // correction, and the step matches the six-axis step word for word, quaternion included.
    qeln_quat_9x_correction_fxp(acc, mag, q9, corr9, INT_MAX);
    qeln_quat_6x_correction_fxp(acc, q6, corr6, grav);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(corr9[k], ca[k] >> 1);
        EXPECT_EQ(corr9[k], corr6[k]);
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(q9[k], q6[k]);
}

TEST(DolvarCorrections, NineAxisAddsTheHeadingCorrection)
{
    const Vec3 field{std::cos(0.3) * 0.5, std::sin(0.3) * 0.5, -0.8};
    int32_t acc[3] = {0, 0, 0x40000000}, mag[3], q[4], corr[3], cm[3], ca[3];
    toQ30(field, mag);
    qeln_reset_quat_q30(q);
    qeln_angle_from_acc_correction_fxp(acc, q, ca);
    qeln_angle_from_mag_correction_fxp(mag, q, cm);
    int32_t q0[4];
    for (int k = 0; k < 4; ++k) q0[k] = q[k];
    // A threshold of 0 lets the heading term in, and the first correction is the halved sum of the
    // two separate corrections.
    qeln_quat_9x_correction_fxp(acc, mag, q, corr, 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(corr[k], (ca[k] + cm[k]) >> 1);
    // Repeated, it settles on a heading where the field leaves nothing to correct, and the tilt
    // stays level.
    for (int i = 0; i < 30; ++i) qeln_quat_9x_correction_fxp(acc, mag, q, corr, 0);
    qeln_angle_from_mag_correction_fxp(mag, q, cm);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(cm[k], 0, 1000);
    int32_t g[3];
    qeln_quat_to_gravity_fxp(q, g);
    EXPECT_NEAR(fromQ30(g[2]), 1.0, 1e-4);
    // A distance above 0.1 shows that the quaternion moved from where it began, rather than the
    // correction being zero from the start.
    EXPECT_GT(quatDistance(quatFromQ30(q), quatFromQ30(q0)), 0.1);
}

}  // namespace dolvar_test
}  // namespace
