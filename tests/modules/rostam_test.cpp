// rostam: decimator and interpolators, adaptive filter, scale-and-saturate and the running
// variances against double references.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "cmodels/utils/rostam.h"
#include "reference.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace rostam_test {

using namespace qelref;

// The accepted cases all satisfy 1 <= in <= out <= 511, and zero, negative, in > out and 512 are
// refused. 511 is the top because 511 << 22 = 2143289344 still fits in int32_t, while 512 << 22 =
// 2^31 does not.
TEST(RostamDecimator, ParametersOutsideTheUsableRangeDisableIt)
{
    struct Case {
        int32_t in, out, ok;
    };
    const Case cases[] = {{1, 1, 1}, {2, 5, 1}, {100, 511, 1}, {511, 511, 1}, {0, 5, 0}, {-3, 5, 0},
                          {5, 4, 0}, {1, 512, 0}, {600, 700, 0}};  // steps are kept as value << 22
    for (const Case& c : cases) {
        // Every field starts at 77, so the zeros expected after a refusal show that SetParams
        // writes the steps even when it fails.
        QelnDecimatorFxp d = {77, 77, 77, 77};
        EXPECT_EQ(QelnDecimatorFxp_SetParams(&d, c.in, c.out), c.ok) << c.in << ":" << c.out;
        if (c.ok) {
            EXPECT_EQ(d.in_step, c.in << 22);
            EXPECT_EQ(d.out_step, c.out << 22);
        } else {
            EXPECT_EQ(d.in_step, 0);
            EXPECT_EQ(d.out_step, 0);
        }
        // The phase is dirtied first so the check below shows Reset writing it.
        d.phase = 77;
        EXPECT_EQ(QelnDecimatorFxp_Reset(&d, c.in, c.out), c.ok);
        // Reset starts the phase at (out - in) << 22. For 2:5 that is 3 << 22 = 12582912, and a
        // refused pair leaves 0.
        EXPECT_EQ(d.phase, c.ok ? (c.out - c.in) << 22 : 0);
    }
}

// Each input advances the decimator once, and the outputs due come to in/out of the inputs.
TEST(RostamDecimator, OutputRateIsInOverOut)
{
    struct Case {
        int32_t in, out, inputs, outputs;
    };
    // Worked counts: 2:5 over 1000 inputs gives 1000 * 2 / 5 = 400, and 1:511 over 5110 inputs
    // gives 10. 300:511 over 511 inputs gives 300, a case where in + out exceeds 512.
    const Case cases[] = {{2, 5, 1000, 400}, {1, 1, 100, 100}, {3, 7, 700, 300}, {1, 511, 5110, 10}, {300, 511, 511, 300}};
    for (const Case& c : cases) {
        QelnDecimatorFxp d;
        ASSERT_EQ(QelnDecimatorFxp_Reset(&d, c.in, c.out), 1);
        int count = 0;
        // Summing the Update returns counts the steps at which an output is due.
        for (int i = 0; i < c.inputs; ++i) count += QelnDecimatorFxp_Update(&d);
        EXPECT_EQ(count, c.outputs) << c.in << ":" << c.out;
        EXPECT_GE(d.phase, 0);  // in + out above 512 must not wrap the phase
        // After any number of steps the phase stays in [0, out_step).
        EXPECT_LT(d.phase, d.out_step);
    }
}

// With equal rates every input is due and comes out unchanged, even at INT_MAX and INT_MIN, so no
// rounding from the 256 granule shows.
TEST(RostamInterpolator, EqualRatesPassTheInputThrough)
{
    Qeln1DLinearInterpolationFxp r;
    ASSERT_EQ(Qeln1DLinearInterpolationFxp_Reset(&r, 7, 7), 1);
    const int32_t samples[] = {5, -100000, INT_MAX, INT_MIN, 0, 123456789};
    for (int32_t x : samples) {
        int32_t out = 0;
        ASSERT_EQ(Qeln1DLinearInterpolationFxp_Update(&r, x, &out), 1);
        EXPECT_EQ(out, x);
    }
}

TEST(RostamInterpolator, RampIsInterpolatedAtTheOutputInstants)
{
    // The first output is the first input; then one every out/in inputs, on the line between the
    // two samples around it, to within the 256-unit granule of the stored arithmetic.
    struct Case {
        int32_t in, out;
    };
    // 5:6 is close to pass-through, and 1:4 keeps only one input in four.
    for (const Case& c : {Case{2, 5}, Case{3, 7}, Case{1, 4}, Case{5, 6}}) {
        Qeln1DLinearInterpolationFxp r1;
        Qeln3DLinearInterpolationFxp r3;
        ASSERT_EQ(Qeln1DLinearInterpolationFxp_Reset(&r1, c.in, c.out), 1);
        ASSERT_EQ(Qeln3DLinearInterpolationFxp_Reset(&r3, c.in, c.out), 1);
        // The ramp runs from -3e8 to -1.01e8 over 200 inputs, staying well inside int32_t, so
        // saturation plays no part here.
        const double slope = 1.0e6, offset = -3.0e8;
        int j = 0;
        for (int k = 0; k < 200; ++k) {
            const int32_t x = static_cast<int32_t>(offset + slope * k);
            // The three channels get x, -x and x / 2, so each is checked against its own line and
            // a mix-up between channels would show.
            const int32_t x3[3] = {x, -x, x / 2};
            int32_t out = 0, out3[3] = {0, 0, 0};
            const int32_t due = Qeln1DLinearInterpolationFxp_Update(&r1, x, &out);
            // Both interpolators must agree on which inputs produce an output.
            ASSERT_EQ(Qeln3DLinearInterpolationFxp_Update(&r3, x3, out3), due);
            if (!due) continue;
            // Output j falls at input instant j * out / in. For 2:5 these are 0, 2.5, 5 and so on,
            // so half the outputs lie midway between two inputs.
            const double t = static_cast<double>(j) * c.out / c.in;
            const double expected = offset + slope * t;
            // The tolerance is one above the 256-unit granule.
            ASSERT_NEAR(out, expected, 257.0) << c.in << ":" << c.out << " output " << j;
            ASSERT_NEAR(out3[0], expected, 257.0);
            ASSERT_NEAR(out3[1], -expected, 257.0);
            ASSERT_NEAR(out3[2], expected / 2, 257.0);
            ++j;
        }
        // For 2:5, 199 * 2 / 5 = 79 in integer division, giving 80 outputs. The last is at instant
        // 79 * 2.5 = 197.5, and the next one, at 200, lies past input 199.
        EXPECT_EQ(j, 199 * c.in / c.out + 1);  // outputs at 0, out/in, ... up to input 199
    }
}

TEST(RostamInterpolator, InterpolationSaturatesInsteadOfWrapping)
{
    // -phase/in = -1/2 in the 2^22 scale: the step (cur - prev) f >> 30 is floored, then scaled
    // by 256, so 500000 comes out as 1000000 - 1954 * 256.
    EXPECT_EQ(QelnLinearInterpolation1DFxp_function(0, 1000000, -(1 << 21)), 499776);
    // The step is floor(100 * -2^22 / 2^30) = -1, scaled to -256, which takes INT_MIN + 100 below
    // INT_MIN, so the result sticks at INT_MIN.
    EXPECT_EQ(QelnLinearInterpolation1DFxp_function(INT_MIN, INT_MIN + 100, -(1 << 22)), INT_MIN);
    // cur - prev is -(2^32 - 1), which does not fit in 32 bits. The step floor((2^32 - 1) / 512) =
    // 8388607, times 256, is 2147483392. Added to INT_MIN this gives -256, within 256 of the true
    // midpoint 0.
    const int32_t mid = QelnLinearInterpolation1DFxp_function(INT_MAX, INT_MIN, -(1 << 21));
    EXPECT_NEAR(mid, 0, 256);
}

TEST(RostamAdaptiveFilter, GainFollowsTheCovarianceAndStaysInRange)
{
    struct Case {
        int32_t p, q, r;
    };
    const Case cases[] = {
        {0x1000000, 0, 0x100},      // p / (p + r 2^15)
        {0x1000000, 0x10000, 0x2000},
        {0x40000000, 0, 1},         // gain beyond 0.9: clamped
        {0x40000000, 0x3FFFFFFF, 1},  // p + q wraps negative: restarts at 0.1
        {100, 0, 0x7FFFFFFF},       // nearly nothing: gain 0
        {0x2000000, 0, -0x100},     // a negative denominator is taken as 1.0
    };
    for (const Case& c : cases) {
        // The gain starts at -1 so the range checks below show that it is written.
        int32_t p = c.p, gain = -1;
        int32_t x[2] = {0x10000000, -0x10000000}, y[2] = {0, 0};
        // Two elements in mode 1, with y starting at zero, so y ends as gain * x.
        fxpAdaptiveFilter(x, y, &gain, &p, c.q, c.r, 2, 1);
        ASSERT_GE(gain, 0);
        // 966367642 is 0.9 in Q30, the upper clamp.
        ASSERT_LE(gain, 966367642);
        double pp = static_cast<double>(c.p) + c.q;
        // 0x6666666 is 0.1 in Q30.
        if (pp > INT_MAX) pp = 0x6666666;
        double den = c.r + std::floor(pp / 32768.0);
        // 0x40000000 stands for 1.0 in Q30.
        if (den < 0) den = 0x40000000;
        const double k = std::min(std::max(pp / den / 32768.0, 0.0), 966367642.0 / kQ30);
        EXPECT_NEAR(fromQ30(gain), k, 1e-4 * k + 1e-7) << c.p << " " << c.r;
        // The covariance leaves the call as (1 - gain) times the prediction.
        EXPECT_NEAR(fromQ30(p), (1.0 - fromQ30(gain)) * fromQ30(static_cast<int32_t>(pp)), 1e-8);
        // x[0] = 0x10000000 is 0.25 in Q30, so y[0] is a quarter of the gain.
        EXPECT_NEAR(fromQ30(y[0]), fromQ30(gain) * 0.25, 1e-8);
        EXPECT_NEAR(fromQ30(y[1]), -fromQ30(gain) * 0.25, 1e-8);
    }
}

// Mode 1 blends y = k x + (1 - k) y, and mode 0 accumulates y += k x. Both start from the same y
// and the same covariance.
TEST(RostamAdaptiveFilter, ModesBlendOrAccumulate)
{
    int32_t p = 0x1000000, gain;
    int32_t x[3] = {0x20000000, 0x10000000, -0x8000000}, blend[3] = {0x4000000, 0x4000000, 0x4000000};
    int32_t acc[3] = {0x4000000, 0x4000000, 0x4000000};
    fxpAdaptiveFilter(x, blend, &gain, &p, 0, 0x100, 3, 1);
    // The first call changed p. Restoring it makes the second call compute the same gain, so one k
    // serves both checks.
    p = 0x1000000;
    fxpAdaptiveFilter(x, acc, &gain, &p, 0, 0x100, 3, 0);
    const double k = fromQ30(gain);
    for (int i = 0; i < 3; ++i) {
        // 2e-9 is about two Q30 steps, since 1 / 2^30 is about 9.3e-10.
        EXPECT_NEAR(fromQ30(blend[i]), k * fromQ30(x[i]) + (1 - k) * fromQ30(0x4000000), 2e-9);
        EXPECT_NEAR(fromQ30(acc[i]), fromQ30(0x4000000) + k * fromQ30(x[i]), 2e-9);
    }
}

// The output is src shifted left by shift, or right when shift is negative, then clamped to
// +/-0x40000000, and the return flags a clamp. Shifts past 31 saturate any nonzero value ({1, 31},
// {-1, 40}). A zero stays zero unflagged. INT_MIN >> 1 lands exactly on -1.0 without a flag, and a
// right shift of 40 clears INT_MAX.
TEST(RostamSaturate, ScalesAndClampsToPlusMinusOne)
{
    struct Case {
        int32_t src, shift, dst, saturated;
    };
    const Case cases[] = {
        {0x40000000, 0, 0x40000000, 0},   {-0x40000000, 0, -0x40000000, 0}, {0x40000001, 0, 0x40000000, 1},
        {-0x40000001, 0, -0x40000000, 1}, {0x10000000, 2, 0x40000000, 0},   {0x10000001, 2, 0x40000000, 1},
        {-5, 3, -40, 0},                  {-0x10000001, 2, -0x40000000, 1}, {1, 31, 0x40000000, 1},
        {-1, 40, -0x40000000, 1},         {0, 45, 0, 0},                    {0x40000000, -2, 0x10000000, 0},
        {INT_MIN, -1, -0x40000000, 0},    {INT_MAX, -40, 0, 0},
    };
    for (const Case& c : cases) {
        // 12345 is overwritten in every case, including the ones left unflagged.
        int32_t dst = 12345;
        EXPECT_EQ(fxpScaleAndSaturate(&c.src, &dst, c.shift, 1), c.saturated) << c.src << " << " << c.shift;
        EXPECT_EQ(dst, c.dst) << c.src << " << " << c.shift;
    }
    const int32_t src[4] = {1, 2, 0x40000000, 3};
    int32_t dst[4];
    // Only src[2] overflows, since 0x40000000 << 1 is clamped back to 0x40000000, and that one
    // clamp is enough to flag the whole call. The other elements are simply doubled.
    EXPECT_EQ(fxpScaleAndSaturate(src, dst, 1, 4), 1);  // one element is enough
    EXPECT_EQ(dst[0], 2);
    EXPECT_EQ(dst[2], 0x40000000);
    EXPECT_EQ(dst[3], 6);
}

TEST(RostamVariance, ExponentialVarianceMatchesTheReference)
{
    // A fixed seed makes the noise, and so the comparison, repeatable.
    std::mt19937 rng(31);
    std::normal_distribution<double> noise(0.0, 0.1);
    // The reference uses the alpha recovered from Q30, so both sides forget by exactly the same
    // factor.
    const int32_t alpha = toQ30(0.02);
    const double a = fromQ30(alpha);
    int32_t mean[2] = {0, 0}, var = 0, vmean[2] = {0, 0}, vvar[2] = {0, 0}, qmean[1] = {0}, qvar = 0;
    double rm[2] = {0, 0}, rv = 0, vm[2] = {0, 0}, vv[2] = {0, 0}, qm = 0, qv = 0;
    // 1311 / 65536 = 0.020004.
    const int32_t alpha16 = 1311;  // 0.02 in q16
    const double a16 = alpha16 / 65536.0;
    for (int step = 0; step < 3000; ++step) {
        int32_t x[2];
        // Channel 0 has mean 0 and channel 1 mean 0.2, each with standard deviation 0.1, so each
        // contributes a variance of about 0.01.
        for (int k = 0; k < 2; ++k) x[k] = toQ30(0.2 * k + noise(rng));
        const int32_t ret = fxpRecursiveVariance(x, mean, &var, alpha, 2);
        EXPECT_EQ(ret, var);
        for (int k = 1; k >= 0; --k) {
            const double d = fromQ30(x[k]) - rm[k];
            rm[k] += a * d;
            rv += d * a * d;
        }
        rv *= 1 - a;
        // A shift by 30 - 16 = 14 turns the Q30 samples into Q16.
        int32_t x16[2] = {x[0] >> 14, x[1] >> 14};  // q16
        fxpRecursiveVarianceVector_q16(x16, vmean, vvar, alpha16, 2);
        for (int k = 0; k < 2; ++k) {
            const double d = x16[k] / 65536.0 - vm[k];
            vm[k] += d * a16;
            vv[k] = (1 - a16) * (vv[k] + d * d * a16);
        }
        // With n = 1 only channel 0 feeds the quick-rise variance.
        fxpRecursiveVarianceQuickIR(x, qmean, &qvar, alpha, 1);
        // Quick rise: a square above the variance replaces it; the last square is added once
        // more before the forgetting factor.
        const double d = fromQ30(x[0]) - qm, sq = d * d;
        qm += a * d;
        qv = qv < sq ? sq : qv + d * a * d;
        qv = (1 - a) * (qv + sq);
    }
    // The fixed-point recursion stays within 1e-6 of the double one over 3000 steps.
    EXPECT_NEAR(fromQ30(var), rv, 1e-6);
    EXPECT_NEAR(fromQ30(var), 2 * 0.01, 0.008);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(fromQ30(mean[k]), rm[k], 1e-6);
        // Q16 results are compared after dividing by 65536.
        EXPECT_NEAR(vmean[k] / 65536.0, vm[k], 2e-3);
        EXPECT_NEAR(vvar[k] / 65536.0, vv[k], 2e-3);
        EXPECT_NEAR(vvar[k] / 65536.0, 0.01, 0.004);
    }
    EXPECT_NEAR(fromQ30(qvar), qv, 1e-6);
    EXPECT_NEAR(fromQ30(qmean[0]), qm, 1e-6);
}

TEST(RostamVariance, NegativeResultsAreClamped)
{
    const int32_t alpha = toQ30(0.1);
    int32_t x[1] = {0}, mean[1] = {0}, var = -5000;
    // With x = 0 and mean 0 the square is 0. Forgetting alone would leave -5000 * 0.9, which is
    // negative and comes back as 0.
    EXPECT_EQ(fxpRecursiveVariance(x, mean, &var, alpha, 1), 0);
    int32_t vvar[1] = {-5000}, vmean[1] = {0};
    // 6554 is 0.1 in Q16.
    fxpRecursiveVarianceVector_q16(x, vmean, vvar, 6554, 1);
    EXPECT_EQ(vvar[0], 0);
    int32_t qvar = -5000;
    EXPECT_EQ(fxpRecursiveVarianceQuickIR(x, mean, &qvar, alpha, 1), 0);  // a square of 0 replaces it
    qvar = -5000;
    // With no elements no square replaces -5000, and the negative result is returned as 1.0.
    EXPECT_EQ(fxpRecursiveVarianceQuickIR(x, mean, &qvar, alpha, 0), 0x40000000);  // negative: 1.0
}

TEST(RostamVariance, QuickRiseFollowsAJumpAtOnce)
{
    const int32_t alpha = toQ30(0.01);
    int32_t mean[1] = {0}, var = 0;
    // The mean starts at 0, so d = 0.5 and the square 0.25 is above the zero variance.
    int32_t x[1] = {toQ30(0.5)};
    // d^2 = 0.25 replaces the small variance, then the last square is added once more.
    const int32_t v = fxpRecursiveVarianceQuickIR(x, mean, &var, alpha, 1);
    // 0.99 * (0.25 + 0.25) = 0.495.
    EXPECT_NEAR(fromQ30(v), 0.99 * (0.25 + 0.25), 1e-8);
    // The mean moves by alpha * d = 0.01 * 0.5.
    EXPECT_NEAR(fromQ30(mean[0]), 0.005, 1e-8);
    // A sample above 1.0 pins the variance at 1.0 before the final terms.
    int32_t big[1] = {0x40000001}, m2[1] = {0x40000001}, v2 = 0;
    // The sample equals its mean, so d = 0 and the result is 0.99 * (1.0 + 0).
    EXPECT_NEAR(fromQ30(fxpRecursiveVarianceQuickIR(big, m2, &v2, alpha, 1)), 0.99, 1e-8);
    // No elements: only the forgetting factor.
    int32_t v3 = toQ30(0.5);
    // With n = 0 the pointers may be null, and 0.5 * 0.99 = 0.495.
    EXPECT_NEAR(fromQ30(fxpRecursiveVarianceQuickIR(nullptr, nullptr, &v3, alpha, 0)), 0.495, 1e-8);
}

}  // namespace rostam_test
}  // namespace
