// amblin, first half: vectors, quaternions, matrices, tilt from acceleration, running variance,
// logarithms and the exponential against double references.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "math/amblin.h"
#include "reference.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace amblin_test {

using namespace qelref;

// Each TEST_F builds a fresh fixture, so every test using it starts the generator at seed 1234 and
// draws the same vectors on every run.
class AmblinVectors : public ::testing::Test {
protected:
    std::mt19937 rng{1234};
    // A random vector of the given length (q30 units: 1.0 = 2^30).
    void randomVector(double length, int32_t v[3])
    {
        const Vec3 u = randomUnitVec(rng);
        // The cast truncates toward zero; the longest length used, 1.99, gives at most about
        // 2136746230, still below INT_MAX.
        for (int k = 0; k < 3; ++k) v[k] = static_cast<int32_t>(u[k] * length * kQ30);
    }
};

TEST(AmblinProducts, RoundedAndPlainProducts)
{
    // 0x10000 is 1.0 in q16, so 1.0 times 1.0 must come back as exactly 1.0.
    EXPECT_EQ(qel_q16_mult(0x10000, 0x10000), 0x10000);
    EXPECT_EQ(qel_q16_mult(-1, 1), -1);
    EXPECT_EQ(qeln_math_mult_q15_v2_fxp(1, 0x4000), 1);   // 0.5 LSB rounds up
    // 0x3FFF is just under half of 0x8000, so the product 1 times 0x3FFF falls below 0.5 LSB and
    // rounds to 0.
    EXPECT_EQ(qeln_math_mult_q15_v2_fxp(1, 0x3FFF), 0);
    EXPECT_EQ(qeln_math_mult_q15_v2_fxp(-1, 0x4000), 0);  // -0.5 LSB rounds toward +inf
    EXPECT_EQ(qeln_math_mult_q15_v2_fxp(-1, 0x4001), -1);
    // 0x8000 is 1.0 in q15, so the other factor must come back unchanged.
    EXPECT_EQ(qeln_math_mult_q15_v2_fxp(0x8000, 12345), 12345);
}

TEST_F(AmblinVectors, DotAndCrossProductsMatchTheReference)
{
    for (int i = 0; i < 500; ++i) {
        int32_t a[3], b[3], ab[3], ba[3];
        randomVector(1.0, a);
        // The second vector is kept at 0.7 long so that the dot product and each cross component
        // stay below 1.0 and fit q30.
        randomVector(0.7, b);
        const Vec3 da = vecFromQ30(a), db = vecFromQ30(b);
        ASSERT_NEAR(qeln_dot_product_q30(a, b), dot(da, db) * kQ30, 1.0);
        qeln_cross_product_q30(a, b, ab);
        qeln_cross_product_q30(b, a, ba);
        const Vec3 ref = cross(da, db);
        for (int k = 0; k < 3; ++k) {
            ASSERT_NEAR(ab[k], ref[k] * kQ30, 1.0);
            ASSERT_TRUE(ab[k] + ba[k] == 0 || ab[k] + ba[k] == -1);  // antisymmetric up to the floor
        }
        // The function is handed the first input as its output, so it must read every input before
        // writing any output element.
        qeln_cross_product_q30(a, b, a);  // output over an input
        for (int k = 0; k < 3; ++k) ASSERT_EQ(a[k], ab[k]);
    }
}

TEST_F(AmblinVectors, NormalisationGivesUnitLengthForShortAndLongVectors)
{
    // Lengths up to beyond sqrt(2), where the squared length no longer fits 32 bits.
    const double lengths[] = {0.05, 0.2, 0.5, 1.0, 1.3, 1.45, 1.99};
    for (double length : lengths) {
        for (int i = 0; i < 100; ++i) {
            int32_t v[3], u[3], w[3], q[4];
            randomVector(length, v);
            const Vec3 ref = vecFromQ30(v);
            const double n = norm(ref);
            // Both normalisers are checked against the same double reference, to within 3e-5 of
            // unit length.
            qeln_normalize_vector_q30(v, u);
            qel_vector3_normalize_Q30(v, w);
            for (int k = 0; k < 3; ++k) {
                ASSERT_NEAR(fromQ30(u[k]), ref[k] / n, 3e-5) << length;
                ASSERT_NEAR(fromQ30(w[k]), ref[k] / n, 3e-5) << length;
            }
            // In place, as the callers that normalise their own vector do.
            int32_t inPlaceU[3] = {v[0], v[1], v[2]}, inPlaceW[3] = {v[0], v[1], v[2]};
            qeln_normalize_vector_q30(inPlaceU, inPlaceU);
            qel_vector3_normalize_Q30(inPlaceW, inPlaceW);
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(inPlaceU[k], u[k]);
                ASSERT_EQ(inPlaceW[k], w[k]);
            }
            const Quat qd = randomUnitQuat(rng);
            // A unit quaternion scaled to the same lengths must normalise back to its direction,
            // including lengths whose squared norm passes 32 bits.
            for (int k = 0; k < 4; ++k) q[k] = static_cast<int32_t>(qd[k] * length * kQ30);
            qeln_normalize_quaternion_q30(q);
            for (int k = 0; k < 4; ++k) ASSERT_NEAR(fromQ30(q[k]), qd[k], 3e-5) << length;
        }
    }
    // Every component here is about 2.0 in magnitude, so the true length is near 3.46. Each unit
    // component must still be 1/sqrt(3) in size; fabs drops the signs.
    const int32_t extreme[3] = {INT_MIN, INT_MIN, INT_MAX};
    int32_t u[3];
    qeln_normalize_vector_q30(extreme, u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::fabs(fromQ30(u[k])), 1.0 / std::sqrt(3.0), 3e-5);
}

TEST(AmblinNormalise, ZeroInputs)
{
    const int32_t zero[3] = {0, 0, 0};
    int32_t out[3] = {7, 7, 7};
    // The output starts at 7, so the zeros show that a zero-length vector is written out as zeros,
    // not left untouched.
    qel_vector3_normalize_Q30(zero, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    const int32_t tiny[3] = {3, -2, 1};  // squared length below one unit: also zero
    qel_vector3_normalize_Q30(tiny, out);
    EXPECT_EQ(out[0], 0);
    // The other normaliser must also give zeros for a zero vector.
    qeln_normalize_vector_q30(zero, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 0);
}

TEST_F(AmblinVectors, NormAndDistanceSaturateBeyondTwo)
{
    for (double length : {0.05, 0.1, 0.9, 1.0, 1.5, 1.99}) {
        for (int i = 0; i < 50; ++i) {
            int32_t v[3];
            randomVector(length, v);
            const double ref = norm(vecFromQ30(v)) * kQ30;
            // The tolerance is relative, 6e-5, plus 8 LSB, so short vectors are held to a few
            // units.
            ASSERT_NEAR(qel_vector3_norm_Q30(v), ref, 6e-5 * ref + 8) << length;
        }
    }
    const int32_t unit[3] = {0x40000000, 0, 0};
    EXPECT_EQ(qel_vector3_norm_Q30(unit), 0x40000000);
    const int32_t longer[3] = {INT_MAX, 0x40000000, 0};
    // The length is about sqrt(4 + 1), roughly 2.24, which is beyond 2.0, so the norm saturates at
    // 0x7FFFFFFE rather than INT_MAX.
    EXPECT_EQ(qel_vector3_norm_Q30(longer), 0x7FFFFFFE);
    const int32_t a[3] = {INT_MAX, INT_MAX, INT_MAX}, b[3] = {INT_MIN, INT_MIN, INT_MIN};
    EXPECT_EQ(qel_vector3_err_Q30(a, b), 0x7FFFFFFE);  // the difference saturates, not wraps
    EXPECT_EQ(qel_vector3_err_Q30(a, a), 0);
    const int32_t c[3] = {0x10000000, 0x20000000, 0}, d[3] = {0x10000000, -0x10000000, 0x40000000};
    // c is (0.25, 0.5, 0) and d is (0.25, -0.25, 1.0). Their difference is (0, 0.75, -1.0), so the
    // error is 1.25 in q30.
    EXPECT_NEAR(qel_vector3_err_Q30(c, d), std::sqrt(0.75 * 0.75 + 1.0) * kQ30, 6e-5 * kQ30);
}

TEST(AmblinInverseSqrtQ15, MantissaAndExponent)
{
    // The exponent starts at a sentinel, so the test can see that zero and negative inputs return
    // 0 without writing it.
    int32_t e = 1234;
    EXPECT_EQ(inverse_sqrt_q15_with_pow(0, &e), 0);
    EXPECT_EQ(e, 1234);  // untouched
    EXPECT_EQ(inverse_sqrt_q15_with_pow(-3, &e), 0);
    EXPECT_EQ(e, 1234);
    // Stepping by x/300 + 1 walks 1..INT_MAX in roughly 0.3 percent steps; x is 64-bit so the last
    // step cannot wrap.
    for (int64_t x = 1; x <= INT_MAX; x += x / 300 + 1) {
        const int32_t m = inverse_sqrt_q15_with_pow(static_cast<int32_t>(x), &e);
        const double ref = 1.0 / std::sqrt(fromQ15(static_cast<int32_t>(x)));
        // The mantissa times 2^e must match 1/sqrt of the q15 value to a relative 2e-4.
        ASSERT_NEAR(fromQ15(m) * std::ldexp(1.0, e) / ref, 1.0, 2e-4) << x;
    }
}

TEST_F(AmblinVectors, RotationMatrixIsOrthonormalAndMatchesTheReference)
{
    for (int i = 0; i < 300; ++i) {
        const Quat qd = randomUnitQuat(rng);
        int32_t q[4], R[9], Rt[9], I[9];
        toQ30(qd, q);
        qel_quaternion_to_rotation_R_ItoB(q, R);
        const Mat3 ref = rotationItoB(qd);
        // Each entry may differ from the double rotation matrix by 8 LSB in q30.
        for (int k = 0; k < 9; ++k) ASSERT_NEAR(R[k], ref[k] * kQ30, 8.0);
        MatrixTranspose_fxp(R, Rt);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(Rt[c * 3 + r], R[r * 3 + c]);
        MatrixMult2_fxp(R, Rt, I);
        // k % 4 == 0 picks indices 0, 4 and 8, the diagonal of a row-major 3x3. R times its
        // transpose must be the identity to within 24 LSB.
        for (int k = 0; k < 9; ++k) ASSERT_NEAR(I[k], (k % 4 == 0) ? 0x40000000 : 0, 24);
    }
}

TEST_F(AmblinVectors, MatrixProductsMatchTheReference)
{
    // Entries within 0.6 keep every row-by-column sum below 3 * 0.36 = 1.08. That stays under 2.0
    // and away from the 32-bit wrap shown in ProductOverflowBehaviour.
    std::uniform_real_distribution<double> entry(-0.6, 0.6);
    for (int i = 0; i < 200; ++i) {
        int32_t A[9], B[9], C[9], v[3], out[3];
        Mat3 a, b;
        for (int k = 0; k < 9; ++k) {
            a[k] = entry(rng);
            b[k] = entry(rng);
            A[k] = toQ30(a[k]);
            B[k] = toQ30(b[k]);
        }
        randomVector(1.0, v);
        MatrixMult2_fxp(A, B, C);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double ref = 0;
                for (int k = 0; k < 3; ++k) ref += a[r * 3 + k] * b[k * 3 + c];
                ASSERT_NEAR(C[r * 3 + c], ref * kQ30, 4.0);
            }
        MatrixVectorMult_fxp(A, v, out);
        const Vec3 ref = matVec(a, vecFromQ30(v));
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(out[k], ref[k] * kQ30, 4.0);
        // Here the output overwrites the first input, and the result must equal the product
        // written to a separate C.
        MatrixMult2_fxp(A, B, A);  // output over an input
        for (int k = 0; k < 9; ++k) ASSERT_EQ(A[k], C[k]);
    }
}

TEST(AmblinMatrix, ProductOverflowBehaviour)
{
    // The matrix product sums in 32 bits: three products of 1.0 wrap to -1.0.
    int32_t ones[9], C[9];
    for (int32_t& e : ones) e = 0x40000000;
    // Each entry sums to 3 * 2^30 = 3221225472; less 2^32, that is -2^30.
    MatrixMult2_fxp(ones, ones, C);
    for (int32_t e : C) EXPECT_EQ(e, -0x40000000);
    // The matrix-vector product sums in double: a row beyond the int32 range saturates.
    int32_t big[9];
    for (int32_t& e : big) e = INT_MAX;
    const int32_t v[3] = {0x40000000, 0x40000000, 0x40000000}, w[3] = {-0x40000000, -0x40000000, -0x40000000};
    int32_t out[3];
    // Each row is about 2.0 + 2.0 + 2.0 = 6.0, beyond the int32 range, so every output clamps to
    // INT_MAX, and the negated vector clamps to INT_MIN.
    MatrixVectorMult_fxp(big, v, out);
    for (int32_t e : out) EXPECT_EQ(e, INT_MAX);
    MatrixVectorMult_fxp(big, w, out);
    for (int32_t e : out) EXPECT_EQ(e, INT_MIN);
    // Truncation toward zero of the double row sum: -1 + 0 + 0 stays -1.
    const int32_t m[9] = {-1, 0, 0, 0, 0, 0, 0, 0, 0}, one[3] = {0x40000000, 0, 0};
    MatrixVectorMult_fxp(m, one, out);
    EXPECT_EQ(out[0], -1);
}

TEST_F(AmblinVectors, SymmetricInverseOfWellConditionedMatrices)
{
    // A = R diag(l) R^T with eigenvalues in [0.6, 1.25], so that the inverse, the cofactors and the
    // determinant stay below 2.0; determinants from 0.2 to 1.95, so the reciprocal's exponent takes
    // both signs.
    std::uniform_real_distribution<double> eig(0.6, 1.25);
    for (int i = 0; i < 200; ++i) {
        const Mat3 r = rotationItoB(randomUnitQuat(rng));
        const double l[3] = {eig(rng), eig(rng), eig(rng)};
        Mat3 a{};
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                for (int k = 0; k < 3; ++k) a[p * 3 + q] += r[k * 3 + p] * l[k] * r[k * 3 + q];
        int32_t A[9], B[9];
        // The eigenvalue bound keeps every entry of the built matrix within 1.25 in size, so the
        // q30 conversion cannot overflow.
        for (int k = 0; k < 9; ++k) A[k] = toQ30(a[k]);
        MatrixSymm3DInverse_fxp(A, B);
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q) {
                double prod = 0;
                // The double matrix times the fixed-point inverse must give the identity to within
                // 2e-4. The determinant is printed on failure because small determinants stress
                // the reciprocal.
                for (int k = 0; k < 3; ++k) prod += a[p * 3 + k] * fromQ30(B[k * 3 + q]);
                ASSERT_NEAR(prod, p == q ? 1.0 : 0.0, 2e-4) << "det " << l[0] * l[1] * l[2];
            }
        // The inverse must be exactly symmetric: each entry below the diagonal equals its mirror
        // above it.
        EXPECT_EQ(B[3], B[1]);
        EXPECT_EQ(B[6], B[2]);
        EXPECT_EQ(B[7], B[5]);
    }
}

TEST(AmblinMatrix, SymmetricInverseOfASingularMatrixIsZero)
{
    // Rows 0 and 1 are equal, so the determinant is zero.
    const int32_t A[9] = {0x40000000, 0x40000000, 0, 0x40000000, 0x40000000, 0, 0, 0, 0x40000000};
    int32_t B[9];
    // B is filled with 77 first, so the all-zero result shows that every entry is written.
    for (int32_t& e : B) e = 77;
    MatrixSymm3DInverse_fxp(A, B);
    for (int32_t e : B) EXPECT_EQ(e, 0);
}

TEST_F(AmblinVectors, TiltQuaternionReproducesTheAccelerationDirection)
{
    for (double length : {0.05, 1.0, 1.38, 1.6, 1.95}) {
        for (int i = 0; i < 100; ++i) {
            int32_t a[3], q[4];
            randomVector(length, a);
            const Vec3 dir = vecFromQ30(a);
            // Vectors within 1e-3 of vertical are skipped: the identity case in
            // VerticalOrTooShortGivesTheIdentity covers those instead.
            if (std::hypot(dir[0], dir[1]) < 1e-3 * length) continue;
            qel_compute_quat_from_accel_q30(a, q);
            // The tilt quaternion always has a zero fourth component.
            EXPECT_EQ(q[3], 0);
            const Quat qd = quatFromQ30(q);
            // Rotating the inertial z axis by the result must reproduce the normalised
            // acceleration direction to 3e-4.
            const Vec3 g = matVec(rotationItoB(qd), Vec3{0, 0, 1});
            const double n = norm(dir);
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(g[k], dir[k] / n, 3e-4) << length;
        }
    }
}

TEST(AmblinTilt, VerticalOrTooShortGivesTheIdentity)
{
    // The cases are straight up, up with a 1 LSB tilt in x or y, zero, a vector too short to
    // normalise, and straight down.
    const int32_t cases[][3] = {{0, 0, 0x40000000}, {1, 0, 0x40000000}, {0, -1, 0x20000000}, {0, 0, 0}, {1, 1, 1},
                                {0, 0, -0x40000000}};
    for (const auto& a : cases) {
        // The output is prefilled with 5..8, so the identity result shows that all four components
        // are written.
        int32_t q[4] = {5, 6, 7, 8};
        qel_compute_quat_from_accel_q30(a, q);
        EXPECT_EQ(q[0], 0x40000000);
        EXPECT_EQ(q[1], 0);
        EXPECT_EQ(q[2], 0);
        EXPECT_EQ(q[3], 0);
    }
}

TEST(AmblinVariance, FollowsTheExponentialReference)
{
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.05);
    const double alpha = 0.05;
    // The reference below uses fromQ30(alphaQ30), the same rounded alpha as the fixed-point code,
    // so the two recurrences differ only by rounding.
    const int32_t alphaQ30 = toQ30(alpha);
    int32_t mean[3] = {0, 0, 0}, var[3] = {0, 0, 0};
    double rm[3] = {0, 0, 0}, rv[3] = {0, 0, 0};
    const double offset[3] = {0.3, -0.2, 0.1};
    for (int step = 0; step < 2000; ++step) {
        int32_t x[3];
        for (int k = 0; k < 3; ++k) x[k] = toQ30(offset[k] + noise(rng));
        fxpRecursiveVariance3_q30(x, mean, var, alphaQ30);
        for (int k = 0; k < 3; ++k) {
            const double xd = fromQ30(x[k]), d = fromQ30(alphaQ30) * (xd - rm[k]);
            const double old = rm[k];
            rm[k] += d;
            rv[k] = (1.0 - fromQ30(alphaQ30)) * (rv[k] + (xd - old) * d);
        }
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(fromQ30(mean[k]), rm[k], 1e-6);
        EXPECT_NEAR(fromQ30(var[k]), rv[k], 1e-6);
        // After 2000 steps the running variance must sit near the noise variance, 0.05 squared =
        // 0.0025.
        EXPECT_NEAR(fromQ30(var[k]), 0.05 * 0.05, 0.0015);
    }
}

TEST(AmblinLog, FixedValuesOfTheText)
{
    struct Case {
        int32_t x, n, expected;
    };
    // Inputs and results share the q-n format. For example {1 << 12, 15} is 0.125, giving -3.0,
    // and {1 << 30, 15} is 2^15, giving 15.0. Zero gives a fixed floor in each format, -1.0 except
    // in q15 and q20. Inputs with bit 31 set give +1.0.
    const Case cases[] = {
        {0, 15, -2177058}, {0, 20, -69665881}, {0, 16, -65536}, {0, 8, -256},
        {1 << 15, 15, 0},  {2 << 15, 15, 1 << 15}, {1 << 20, 20, 0}, {2 << 20, 20, 1 << 20},
        {INT_MIN, 15, 1 << 15}, {-1, 20, 1 << 20},  // bit 31 set
        {1 << 12, 15, -(3 << 15)}, {1 << 30, 15, 15 << 15},
    };
    for (const Case& c : cases) EXPECT_EQ(qel_log2_fix(&c.x, c.n), c.expected) << c.x << " n " << c.n;
}

TEST(AmblinLog, AFormatBeyond30FractionBitsGivesZero)
{
    // 1 << n would not fit the int32 result: no such format, for every input and every logarithm.
    const int32_t xs[] = {0, 1, 1 << 20, INT_MAX, -1};
    for (const int32_t n : {-1, 31, 32, 64})
        for (const int32_t x : xs) {
            EXPECT_EQ(qel_log2_fix(&x, n), 0) << x << " n " << n;
            EXPECT_EQ(qel_logn_fix(&x, n), 0) << x << " n " << n;
            EXPECT_EQ(qel_log10_fix(&x, n), 0) << x << " n " << n;
        }
}

TEST(AmblinLog, ResultsBeyondTheFormatSaturateAtTheHighFormats)
{
    // q26 still holds log2 of its smallest value (-26.0); from q27 on the smallest values fall
    // below the format's -2^(31-n). A wrapped result comes out positive or far too high.
    struct Case {
        int32_t x, n, log2, ln, log10;
    };
    const int32_t kLow = INT_MIN;
    // kLow marks a saturated result. A literal INT_MIN marks an exact one: -16.0 in q27 and -2.0
    // in q30 are both -2^31.
    const Case cases[] = {
        {1, 26, -1744830464, -1209424316, -525246307},   // -26.0: fits
        {3, 26, -1638465432, -1135697694, -493227242},
        {INT_MAX, 26, 335544319, 232581598, 101008904},  // just below 5.0
        {1, 27, kLow, kLow, -1090896176},                // -27.0; log10 -8.13 fits
        {1 << 4, 27, kLow, -2139750712, -929281928},     // -23.0; ln -15.94 fits
        {(1 << 11) - 1, 27, kLow, -1488587787, -646485463},
        {1 << 11, 27, INT_MIN, -1488522234, -646456993},  // -16.0 exactly: the lowest that fits
        {INT_MAX, 27, 536870911, 372130557, 161614247},
        {1, 28, kLow, kLow, kLow},
        {12345, 28, kLow, kLow, -1164298199},            // -14.41; ln -9.99, log10 -4.34
        {1 << 19, 28, kLow, -1674587514, -727264118},    // -9.0
        {1 << 30, 28, 536870912, 372130558, 161614248},  // 2.0
        {1, 29, kLow, kLow, kLow},
        {1 << 25, 29, kLow, -1488522234, -646456993},    // -4.0
        {INT_MAX, 29, 1073741823, 744261116, 323228496},
        {1, 30, kLow, kLow, kLow},                       // -30.0
        {1 << 27, 30, kLow, kLow, -969685490},           // -3.0
        {1 << 28, 30, INT_MIN, -1488522234, -646456993},  // -2.0 exactly
        {0x5A827999, 30, 536870910, 372130557, 161614247},  // sqrt 2: 0.5
        {INT_MAX, 30, 1073741823, 744261116, 323228496},    // just below 1.0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x " << c.x << " n " << c.n);
        EXPECT_EQ(qel_log2_fix(&c.x, c.n), c.log2);
        EXPECT_EQ(qel_logn_fix(&c.x, c.n), c.ln);
        EXPECT_EQ(qel_log10_fix(&c.x, c.n), c.log10);
    }
}

// The digit-by-digit log2 kept whole (it needs up to 36 bits), and a q31 factor applied to it
// exactly: the value every format's result has when it fits.
int64_t wholeLog2(uint32_t x, int32_t n)
{
    // one is 1.0 in format n. The zero and bit-31 returns reproduce the floor values of the fixed
    // table above.
    const int64_t one = int64_t{1} << n;
    if (x == 0) return n == 15 ? -2177058 : n == 20 ? -69665881 : -one;
    if (x >> 31) return one;
    uint64_t v = x;
    int64_t result = 0;
    // These two loops bring v into [1.0, 2.0) and add or subtract 1.0 to the result for each
    // doubling or halving.
    for (; v < (uint64_t)one; v <<= 1) result -= one;
    for (; v >= 2 * (uint64_t)one; v >>= 1) result += one;
    // Each pass squares v. If the square reaches 2.0, v is halved and that fraction bit is set.
    // For example, with x = 3 in q1 (1.5): 3 * 3 >> 1 = 4, which reaches 2.0, so the result
    // becomes 1, that is 0.5.
    for (int64_t bit = one / 2; bit != 0; bit /= 2) {
        v = (v * v) >> n;
        if (v >= 2 * (uint64_t)one || v > UINT32_MAX) {
            v >>= 1;
            result += bit;
        }
    }
    return result;
}

int64_t timesQ31(int64_t value, int64_t factor)
{
    // value = high * 2^31 + low with 0 <= low < 2^31: both partial products fit 64 bits.
    const int64_t high = value >> 31;
    const int64_t low = value - high * (int64_t{1} << 31);
    // The high part is scaled exactly and only the low part's product is floored by the shift, so
    // the result is the floor of value * factor / 2^31.
    return high * factor + ((low * factor) >> 31);
}

int32_t saturated(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int32_t>(v); }

TEST(AmblinLog, EveryFormatGivesTheWholeLogarithmSaturated)
{
    // Every format, small values one by one, powers of two and their neighbours, then a
    // geometric sweep: what fits is the whole logarithm bit for bit, what does not is saturated,
    // and either is within a few LSB of the clamped double logarithm.
    std::vector<uint32_t> xs = {0, 0x80000000u, 0xFFFFFFFFu, INT_MAX};
    // Every value below 4096 is tried one by one, so each small input, where the integer part of
    // the logarithm is largest, is checked exactly.
    for (uint32_t x = 1; x < 4096; ++x) xs.push_back(x);
    for (int s = 12; s < 31; ++s)
        for (int d = -2; d <= 2; ++d) xs.push_back((1u << s) + d);
    // The geometric sweep adds about 0.1 percent per step up to INT_MAX.
    for (uint64_t x = 4096; x <= INT_MAX; x += x / 1024 + 1) xs.push_back(static_cast<uint32_t>(x));
    for (int32_t n = 0; n <= 30; ++n) {
        const double unit = std::ldexp(1.0, n);
        for (const uint32_t ux : xs) {
            const int32_t x = static_cast<int32_t>(ux);
            const int64_t whole = wholeLog2(ux, n);
            const int32_t log2 = qel_log2_fix(&x, n), ln = qel_logn_fix(&x, n), log10 = qel_log10_fix(&x, n);
            // The fixed results must match the whole logarithm bit for bit once it is clamped to
            // int32. The natural and decimal forms are that same whole value times their q31
            // factor.
            ASSERT_EQ(log2, saturated(whole)) << x << " n " << n;
            ASSERT_EQ(ln, saturated(timesQ31(whole, 1488522234))) << x << " n " << n;
            ASSERT_EQ(log10, saturated(timesQ31(whole, 646456993))) << x << " n " << n;
            if (ux == 0 || ux >> 31) continue;  // the floor and the bit-31 values are no logarithms
            const double l2 = std::log2(ux / unit) * unit;
            // The double logarithm is clamped at INT_MIN because in the high formats small inputs
            // fall below the range, where the fixed result saturates.
            ASSERT_NEAR(log2, std::max(l2, double{INT_MIN}), 4.0) << x << " n " << n;
            ASSERT_NEAR(ln, std::max(l2 * std::log(2.0), double{INT_MIN}), 5.0) << x << " n " << n;
            ASSERT_NEAR(log10, std::max(l2 * std::log10(2.0), double{INT_MIN}), 5.0) << x << " n " << n;
        }
    }
}

TEST(AmblinLog, LogarithmsMatchTheReference)
{
    for (int32_t n : {8, 15, 16, 20, 24}) {
        const double unit = std::ldexp(1.0, n);
        // A step of x/64 + 1, about 1.6 percent, keeps these five formats fast while still
        // reaching INT_MAX.
        for (int64_t x = 1; x <= INT_MAX; x += x / 64 + 1) {
            const int32_t xi = static_cast<int32_t>(x);
            const double v = static_cast<double>(x) / unit;
            // Every squaring truncates to n fraction bits: a few LSB.
            ASSERT_NEAR(qel_log2_fix(&xi, n), std::log2(v) * unit, 4.0) << x << " n " << n;
            ASSERT_NEAR(qel_logn_fix(&xi, n), std::log(v) * unit, 5.0) << x << " n " << n;
            ASSERT_NEAR(qel_log10_fix(&xi, n), std::log10(v) * unit, 5.0) << x << " n " << n;
        }
    }
}

TEST(AmblinExp, MatchesTheReferenceAndClampsOutsideTenUnits)
{
    // Zero gives e^0 = 1.0, which is 0x8000 in q15.
    EXPECT_EQ(qeln_exp_q15(0), 0x8000);
    // 0x50000 is 10.0 in q15. Just above it the result clamps to 0x40000000, that is 32768.0,
    // which is more than e^10 (about 22026). Just below -10.0 it clamps to 0.
    EXPECT_EQ(qeln_exp_q15(0x50001), 0x40000000);
    EXPECT_EQ(qeln_exp_q15(INT_MAX), 0x40000000);
    EXPECT_EQ(qeln_exp_q15(-0x50001), 0);
    EXPECT_EQ(qeln_exp_q15(INT_MIN), 0);
    // A step of 37 covers the whole unclamped range. The tolerance is a relative 1.5e-4 plus 2
    // LSB, so results near zero are held to a couple of units.
    for (int32_t x = -0x50000; x <= 0x50000; x += 37) {
        const double ref = std::exp(fromQ15(x)) * kQ15;
        ASSERT_NEAR(qeln_exp_q15(x), ref, 1.5e-4 * ref + 2.0) << x;
    }
}

}  // namespace amblin_test
}  // namespace
