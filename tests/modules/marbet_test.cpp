// marbet: products, the scaling step, reciprocals, square roots and inverse square roots
// against double references, with the exact values the formats fix.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "math/marbet.h"
#include "reference.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace marbet_test {

using namespace qelref;

// Positive q30 inputs spread logarithmically from 1 LSB to INT_MAX, plus the window edges.
std::vector<int32_t> sweepInputs()
{
    // The window edges 744261118 and 1488522236 with their outer neighbours, and the boundaries at
    // which the step count of qeln_math_test_limits_and_scale_fxp changes.
    std::vector<int32_t> xs = {1, 2, 3, 744261117, 744261118, 966367641, 966367642, 1063004406, 1084479242,
                               1181116006, 1181116007, 1488522236, 1488522237, 0x40000000, INT_MAX};
    // Steps of 0.0137 in log2 give about 2263 values; the check keeps the cast within int32_t.
    for (double l = 0.0; l < 31.0; l += 0.0137) {
        const double v = std::pow(2.0, l);
        if (v < INT_MAX) xs.push_back(static_cast<int32_t>(v));
    }
    return xs;
}

// A q30 mantissa times 2^exponent: (0x20000000, 2) is 0.5 * 4 = 2.0.
double value(int32_t mantissa, int32_t exponent) { return fromQ30(mantissa) * std::ldexp(1.0, exponent); }

TEST(MarbetProducts, ShiftArithmeticallyAndWrapInThirtyTwoBits)
{
    // 2^15 * 2^15 = 2^30, and shifting right by 15 gives 2^15 = 0x8000.
    EXPECT_EQ(qeln_math_mult_q15_fxp(0x8000, 0x8000), 0x8000);
    EXPECT_EQ(qeln_math_mult_q15_fxp(-1, 1), -1);  // floor, not truncation toward zero
    EXPECT_EQ(qeln_math_mult_q15_fxp(0x40000000, 0x40000000), 0);  // 2^45 wraps to 0
    EXPECT_EQ(qeln_math_mult_q29_fxp(0x20000000, 3), 3);
    EXPECT_EQ(qeln_math_mult_q29_fxp(0x40000000, 0x40000000), INT_MIN);  // 2.0 * 2.0 wraps
    EXPECT_EQ(qeln_math_mult_q30_fxp(0x40000000, 0x40000000), 0x40000000);
    EXPECT_EQ(qeln_math_mult_q30_fxp(-0x40000000, 0x20000000), -0x20000000);
    EXPECT_EQ(qeln_math_mult_q30_fxp(INT_MIN, INT_MIN), 0);  // 2^62 >> 30 = 2^32 wraps
    // -3 * 0x15555555 = -1073741823, just above -2^30, so the floor of the shift is -1.
    EXPECT_EQ(qeln_math_mult_q30_fxp(-3, 0x15555555), -1);
    EXPECT_EQ(qeln_math_mult_qfix_fxp(12345, 1 << 20, 20), 12345);
    EXPECT_EQ(qeln_math_mult_qfix_fxp(7, 9, 0), 63);
    EXPECT_EQ(qeln_math_mult_qfix_fxp(INT_MAX, INT_MAX, 62), 0);
    // The product is shifted, rounding down: -300 >> 2 = -75 and -303 >> 2 = floor(-75.75) = -76.
    EXPECT_EQ(qeln_math_shift_mult_fxp(-100, 3, 2), -75);
    EXPECT_EQ(qeln_math_shift_mult_fxp(-101, 3, 2), -76);
}

TEST(MarbetProducts, FastDivideTruncatesTowardZero)
{
    struct Case {
        int32_t a, b, expected;
    };
    // 0.5 / 1.0 gives 0.5; 2^30 / 3 = 357913941.33 gives 357913941, and -1 gives -357913941 rather
    // than the floor -357913942.
    const Case cases[] = {
        {0x20000000, 0x40000000, 0x20000000},
        {1, 3, 357913941},
        {-1, 3, -357913941},
        {0x40000000, 0x20000000, INT_MIN},  // 2.0 does not fit: low 32 bits of 2^31
        {INT_MIN, -1, 0},                   // -2^61 / -1 = 2^61: low 32 bits
        {5, 0, INT_MAX},                    // no quotient: saturated by the sign of a
        {-5, 0, INT_MIN},
        {0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(qeln_math_fast_divide_q30_fxp(c.a, c.b), c.expected) << c.a << "/" << c.b;
}

TEST(MarbetProducts, GyroSquareNormSumsInThirtyTwoBits)
{
    // Each component is shifted right by 13 before squaring: 1, -2 and 3 give 1 + 4 + 9 = 14.
    const int32_t small[3] = {1 << 13, -(2 << 13), 3 << 13};
    EXPECT_EQ(qeln_math_gyro_square_norm_fxp(small), 14);
    const int32_t below[3] = {(1 << 13) - 1, 0, -1};  // >> 13 gives 0 and -1
    EXPECT_EQ(qeln_math_gyro_square_norm_fxp(below), 1);
    const int32_t wraps[3] = {1 << 30, 0, 0};  // (2^17)^2 = 2^34 wraps to 0
    EXPECT_EQ(qeln_math_gyro_square_norm_fxp(wraps), 0);
}

TEST(MarbetScaling, StepCountFollowsTheDistanceFromOne)
{
    struct Case {
        int32_t x, count;
    };
    // Inputs from 1063004406 to 1084479242 count 1, from 966367642 to 1181116006 count 2, other
    // values in the window 3; x stays unchanged and e is written as 0.
    const Case cases[] = {
        {966367641, 3},  {966367642, 2},  {1063004405, 2}, {1063004406, 1}, {0x40000000, 1},
        {1084479242, 1}, {1084479243, 2}, {1181116006, 2}, {1181116007, 3}, {744261118, 3},
    };
    for (const Case& c : cases) {
        // e starts at 99 so the check shows that the call writes it.
        int32_t x = c.x, e = 99;
        EXPECT_EQ(qeln_math_test_limits_and_scale_fxp(&x, &e), c.count) << c.x;
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(e, 0);
    }
}

TEST(MarbetScaling, ScalesIntoTheWindowAndCountsTheDoublings)
{
    struct Case {
        int32_t x, scaled, exponent;
    };
    // The exponent satisfies in * 2^e ≈ scaled: 1 is raised to 2^30 with e = 30, and inputs above
    // 1488522236 are halved with e = -1.
    const Case cases[] = {
        {1488522237, 744261118, -1},   // halved
        {INT_MAX, 0x3FFFFFFF, -1},
        {1488522236, 1488522236, 0},
        {744261118, 744261118, 0},
        {744261117, 1488522234, 1},    // the highest-bit normaliser doubles once
        {1, 0x40000000, 30},
        {0x20000000, 0x40000000, 1},  // 0.5 doubled once
    };
    for (const Case& c : cases) {
        int32_t x = c.x, e = 99;
        qeln_math_test_limits_and_scale_fxp(&x, &e);
        EXPECT_EQ(x, c.scaled) << c.x;
        EXPECT_EQ(e, c.exponent) << c.x;
    }
    for (int32_t in : sweepInputs()) {
        int32_t x = in, e;
        qeln_math_test_limits_and_scale_fxp(&x, &e);
        // Every sweep input lands inside the window, and the scaled value matches in * 2^e within
        // the tolerance.
        ASSERT_GE(x, 744261118) << in;
        ASSERT_LE(x, 1488522236) << in;
        ASSERT_NEAR(std::ldexp(static_cast<double>(in), e), x, 1.0 + std::ldexp(1.0, e + 1)) << in;
    }
}

TEST(MarbetScaling, NonPositiveValuesAreLeftAlone)
{
    for (int32_t in : {0, -1, INT_MIN}) {
        int32_t x = in, e = 99;
        // Zero and negative inputs count 3, keep their value and get exponent 0.
        EXPECT_EQ(qeln_math_test_limits_and_scale_fxp(&x, &e), 3);
        EXPECT_EQ(x, in);
        EXPECT_EQ(e, 0);
    }
}

// 1/sqrt(x), sqrt(x), 1/x with mantissa and exponent against double, over the sweep.
TEST(MarbetIterative, InverseSquareRootsMatchTheReference)
{
    for (int32_t x : sweepInputs()) {
        // The reference is in real units: x / 2^30, then 1/sqrt.
        const double ref = 1.0 / std::sqrt(fromQ30(x));
        int32_t e;
        const int32_t m = qeln_math_inv_sqrt_fxp(x, &e);
        // The relative error is taken on m * 2^e, so the exponent is checked together with the
        // mantissa.
        ASSERT_NEAR(value(m, e) / ref, 1.0, 4e-5) << x;
        const int32_t m30 = qeln_math_inv_sqrt_q30_fxp(x, &e);
        ASSERT_NEAR(value(m30, e) / ref, 1.0, 3e-5) << x;
    }
}

TEST(MarbetIterative, InverseSquareRootExactValuesAndDegenerateInputs)
{
    int32_t e = 99;
    EXPECT_EQ(qeln_math_inv_sqrt_q30_fxp(0x40000000, &e), 0x40000000);
    EXPECT_EQ(e, 0);
    // 0.25 in q30 gives mantissa 1.0 with exponent 1, that is 2.0, within 2 LSB.
    EXPECT_NEAR(qeln_math_inv_sqrt_q30_fxp(0x10000000, &e), 0x40000000, 2);  // 1/sqrt(0.25) = 2
    EXPECT_EQ(e, 1);
    EXPECT_EQ(qeln_math_inv_sqrt_fxp(0x40000000, &e), 0x40000000);
    EXPECT_EQ(e, 0);
    // Zero and negative inputs return 1.0 with exponent 0, in both forms.
    for (int32_t bad : {0, -1, INT_MIN}) {
        e = 99;
        EXPECT_EQ(qeln_math_inv_sqrt_q30_fxp(bad, &e), 0x40000000);
        EXPECT_EQ(e, 0);
        e = 99;
        EXPECT_EQ(qeln_math_inv_sqrt_fxp(bad, &e), 0x40000000);
        EXPECT_EQ(e, 0);
    }
    // Odd exponents: -1 is odd (remainder taken toward zero), so 2.0 has exponent 0 and a
    // mantissa of 1/sqrt(2).
    const int32_t m = qeln_math_inv_sqrt_q30_fxp(INT_MAX, &e);
    EXPECT_EQ(e, 0);
    EXPECT_NEAR(fromQ30(m), 1.0 / std::sqrt(2.0), 3e-5);
}

TEST(MarbetIterative, SquareRootsMatchTheReference)
{
    for (int32_t x : sweepInputs()) {
        // sqrt(x / 2^30) scaled back by kQ30 gives the expected q30 result.
        const double ref = std::sqrt(fromQ30(x)) * kQ30;
        ASSERT_NEAR(qeln_math_fast_sqrt_fxp(x), ref, 4e-5 * ref + 1) << x;
        // The q30 root multiplies before applying the exponent, so tiny inputs lose the low bits:
        // the error stays below one unit of 1/sqrt(x).
        ASSERT_NEAR(qeln_math_sqrt_q30_fxp(x), ref, 3e-5 * ref + 2.0 * std::sqrt(kQ30 / x)) << x;
    }
    EXPECT_EQ(qeln_math_fast_sqrt_fxp(0), 0);
    EXPECT_EQ(qeln_math_fast_sqrt_fxp(-7), 0);
    EXPECT_EQ(qeln_math_sqrt_q30_fxp(0), 0);
    EXPECT_EQ(qeln_math_sqrt_q30_fxp(INT_MIN), 0);
    EXPECT_EQ(qeln_math_sqrt_q30_fxp(0x40000000), 0x40000000);
    EXPECT_NEAR(qeln_math_fast_sqrt_fxp(0x40000000), 0x40000000, 1);
    // sqrt(2^-30) = 2^-15, which is 2^15 in q30.
    EXPECT_EQ(qeln_math_sqrt_q30_fxp(1), 1 << 15);
}

TEST(MarbetIterative, ReciprocalsMatchTheReferenceWithTheSignRestored)
{
    for (int32_t x : sweepInputs()) {
        // Each sweep value is tried with both signs, so the sign must come back on the mantissa.
        for (int sign : {1, -1}) {
            const int32_t sx = sign * x;
            const double ref = 1.0 / fromQ30(sx);
            int32_t e;
            const int32_t m = qeln_math_inverse_fxp(sx, &e);
            ASSERT_NEAR(value(m, e) / ref, 1.0, 1e-7) << sx;
            const int32_t m30 = qeln_math_inverse_q30_fxp(sx, &e);
            ASSERT_NEAR(value(m30, e) / ref, 1.0, 6e-5) << sx;
        }
    }
    int32_t e = 99;
    // Zero has no reciprocal: mantissa 0 and exponent 0.
    EXPECT_EQ(qeln_math_inverse_fxp(0, &e), 0);
    EXPECT_EQ(e, 0);
    e = 99;
    EXPECT_EQ(qeln_math_inverse_q30_fxp(0, &e), 0);
    EXPECT_EQ(e, 0);
    // INT_MIN is taken as INT_MAX, negative.
    const int32_t m = qeln_math_inverse_fxp(INT_MIN, &e);
    EXPECT_NEAR(value(m, e), -1.0 / fromQ30(INT_MAX), 1e-7);
    const int32_t m30 = qeln_math_inverse_q30_fxp(INT_MIN, &e);
    EXPECT_NEAR(value(m30, e), -1.0 / fromQ30(INT_MAX), 6e-5);
}

TEST(MarbetIterative, DivisionKeepsSignsAndPassesThroughADivisorOfOne)
{
    const int32_t dividends[] = {1, 7, 0x12345678, -0x12345678, 0x40000000, INT_MAX, INT_MIN};
    for (int32_t a : dividends) {
        int32_t e = 99;
        // Dividing by 1.0 returns the dividend with exponent 0, and dividing by -1.0 returns its
        // negation; INT_MIN comes back as -INT_MAX.
        const int32_t expected = a == INT_MIN ? -INT_MAX : a;
        EXPECT_EQ(qeln_math_divide_q30_fxp(a, 0x40000000, &e), expected);
        EXPECT_EQ(e, 0);
        EXPECT_EQ(qeln_math_divide_q30_fxp(a, -0x40000000, &e), -expected);
    }
    for (int32_t a : {0x12345, -0x7654321, 0x40000000, INT_MIN}) {
        for (int32_t b : sweepInputs()) {
            for (int sb : {1, -1}) {
                int32_t e;
                const int32_t q = qeln_math_divide_q30_fxp(a, sb * b, &e);
                // The reference takes INT_MIN as -INT_MAX too, as the call does.
                const double ref = fromQ30(a == INT_MIN ? -INT_MAX : a) / fromQ30(sb * b);
                ASSERT_NEAR(value(q, e) / ref, 1.0, 6e-5) << a << "/" << sb * b;
            }
        }
    }
    int32_t e = 99;
    EXPECT_EQ(qeln_math_divide_q30_fxp(0, 5, &e), 0);
    EXPECT_EQ(e, 0);
    // A zero divisor gives 0 with exponent 0.
    EXPECT_EQ(qeln_math_divide_q30_fxp(5, 0, &e), 0);
    EXPECT_EQ(e, 0);
    // -0.25 / -0.75: two negative operands give a positive 1/3.
    int32_t m = qeln_math_divide_q30_fxp(-0x10000000, -0x30000000, &e);
    EXPECT_GT(m, 0);
    EXPECT_NEAR(value(m, e), 1.0 / 3.0, 2e-5);
}

TEST(MarbetIterative, Q15TrioMatchesTheReference)
{
    // x grows by about 1/512 per step, covering 1 to INT_MAX in a few thousand values; int64_t
    // keeps the last increment from overflowing.
    for (int64_t x = 1; x <= INT_MAX; x += x / 512 + 1) {
        const int32_t xi = static_cast<int32_t>(x);
        const double xv = fromQ15(xi);
        const double inv = kQ15 / std::sqrt(xv);
        ASSERT_NEAR(qeln_math_inv_sqrt_q15_fxp(xi), inv, 2e-4 * inv + 2) << x;
        // The root is x times the q15 inverse root, whose last bit weighs x/32768 here.
        const double root = std::sqrt(xv) * kQ15;
        ASSERT_NEAR(qeln_math_sqrt_q15_fxp(xi), root, 2e-4 * root + 2.0 * xv + 2) << x;
        if (x <= 0x3FFFFFFF) {
            // A q15 reciprocal is 2^15 / (x / 2^15) = 2^30 / x.
            const double reciprocal = kQ15 / xv;
            ASSERT_NEAR(qeln_math_inverse_q15_fxp(xi), reciprocal, 4e-4 * reciprocal + 2) << x;
            ASSERT_NEAR(qeln_math_inverse_q15_fxp(-xi), -reciprocal, 4e-4 * reciprocal + 2) << x;
        }
    }
    EXPECT_EQ(qeln_math_inv_sqrt_q15_fxp(0), 0);
    EXPECT_EQ(qeln_math_inv_sqrt_q15_fxp(-5), 0);
    EXPECT_EQ(qeln_math_sqrt_q15_fxp(-5), 0);
    EXPECT_EQ(qeln_math_inverse_q15_fxp(0), 0);
    // 2^30 / 2^30 = 1 is the smallest non-zero result; the negative input gives its negation.
    EXPECT_EQ(qeln_math_inverse_q15_fxp(0x40000000), 1);
    EXPECT_EQ(qeln_math_inverse_q15_fxp(-0x40000000), -1);
    EXPECT_EQ(qeln_math_inverse_q15_fxp(INT_MIN), -1);
    // 0x8000 is 1.0 in q15, so its reciprocal is 1.0 again.
    EXPECT_NEAR(qeln_math_inverse_q15_fxp(0x8000), 0x8000, 2);
}

TEST(MarbetAbacus, BitByBitRootOfAQ30Value)
{
    EXPECT_EQ(qeln_math_abacus_sqrt_fxp(0x40000000u), 0x40000000);
    // 0.25 in q30 has root 0.5, which is 0x20000000.
    EXPECT_EQ(qeln_math_abacus_sqrt_fxp(0x10000000u), 0x20000000);
    EXPECT_EQ(qeln_math_abacus_sqrt_fxp(1u), 1 << 15);
    EXPECT_EQ(qeln_math_abacus_sqrt_fxp(0u), 0);
    // The root is built two units at a time: within 2 LSB below the exact floor, never above.
    for (uint64_t x = 1; x <= 0xFFFFFFFFull; x += x / 997 + 1) {
        // x * 2^30 reaches 2^62, past the 53-bit mantissa of double, so the reference is taken in
        // long double.
        const long double ref = std::floor(std::sqrt(static_cast<long double>(x) * kQ30));
        const uint32_t r = static_cast<uint32_t>(qeln_math_abacus_sqrt_fxp(static_cast<uint32_t>(x)));
        ASSERT_LE(r, ref) << x;
        ASSERT_GE(r, ref - 2) << x;
    }
}

TEST(MarbetAbacus, InverseSquareRootInQ15)
{
    EXPECT_EQ(qeln_math_abacus_inv_sqrt_q15_fxp(0), 0);
    // The input is q30 and the result q15: 1.0 gives 0x8000, and 0.25 gives 2.0 = 0x10000.
    EXPECT_EQ(qeln_math_abacus_inv_sqrt_q15_fxp(0x40000000), 0x8000);
    EXPECT_EQ(qeln_math_abacus_inv_sqrt_q15_fxp(0x10000000), 0x10000);
    for (int64_t x = 1; x <= INT_MAX; x += x / 256 + 1) {
        const double ref = kQ15 / std::sqrt(fromQ30(static_cast<int32_t>(x)));
        ASSERT_NEAR(qeln_math_abacus_inv_sqrt_q15_fxp(static_cast<int32_t>(x)), ref, 1e-4 * ref + 1) << x;
    }
}

TEST(MarbetMatrixCode, PacksTheFirstNonZeroEntryOfEachRow)
{
    struct Case {
        int8_t m[9];
        int32_t code;
    };
    // Each row packs into 3 bits, row r at shift 3r: the column of its first non-zero entry if
    // that entry is positive, 4 plus the column if it is negative, and 7 if the row is all zero;
    // the identity gives 0 | 1 << 3 | 2 << 6 = 136.
    const Case cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, 136},                // 0 | 1 << 3 | 2 << 6
        {{0, 0, 0, 0, 1, 0, 0, 0, 1}, 7 | 1 << 3 | 2 << 6},  // a zero row is 7
        {{0, -1, 0, 0, 0, 1, 1, 0, 0}, 5 | 2 << 3 | 0 << 6},
        {{-1, 0, 0, 0, -1, 0, 0, 0, -1}, 4 | 5 << 3 | 6 << 6},
        {{0, 3, -2, -7, 5, 0, 0, 0, 0}, 1 | 4 << 3 | 7 << 6},  // the first non-zero entry decides
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 511},
    };
    for (const Case& c : cases) EXPECT_EQ(qeln_math_matrix_to_scalar_fxp(c.m), c.code);
}

}  // namespace marbet_test
}  // namespace
