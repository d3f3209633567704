// garrit: float decimator and interpolators, filter designs against the analytic bilinear
// transform, the transposed direct form II filters against a direct form I reference, the
// estimators and the double-precision Bierman step against a Kalman update.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "cmodels/utils/garrit.h"
#include "reference.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace garrit_test {

using namespace qelref;

const double kPi = 3.14159265358979323846;

// |H(e^{jw})| of b0 + b1 z^-1 + b2 z^-2 over 1 + a1 z^-1 + a2 z^-2.
double gain(const double b[3], const double a[2], double w)
{
    // Evaluates the section at z^-1 = e^{-jw}, so z1 is z^-1 and z2 is z^-2. At w = 0 both are 1
    // and the result is the DC gain (b0 + b1 + b2) / (1 + a1 + a2). At w = pi both are -1 and 1,
    // giving the gain at the Nyquist rate.
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return std::abs((b[0] + b[1] * z1 + b[2] * z2) / (1.0 + a[0] * z1 + a[1] * z2));
}

// Each case gives the rates, the expected result of the reset, and how many of the inputs come out
// due. For 2:5, 1000 inputs give 1000 x 2 / 5 = 400 outputs. For 1000:100000 they give 10. A zero,
// negative or larger-than-output input rate is refused, and then every input is due.
TEST(GarritDecimator, RatesAndDisabledParameters)
{
    struct Case {
        int32_t in, out, ok, inputs, outputs;
    };
    const Case cases[] = {{2, 5, 1, 1000, 400}, {1, 1, 1, 50, 50}, {1000, 100000, 1, 1000, 10},
                          {0, 5, 0, 10, 10},    {-1, 5, 0, 10, 10}, {6, 5, 0, 10, 10}};
    for (const Case& c : cases) {
        // The fields start at 9, so a reset that left any of them unset would show in the phase
        // check and the count.
        QelnDecimatorInt d = {9, 9, 9};
        EXPECT_EQ(QelnDecimatorInt_Reset(&d, c.in, c.out), c.ok);
        // An accepted reset starts the phase at out - in, for example 5 - 2 = 3 for the 2:5 case.
        // A refused reset clears the phase to 0.
        EXPECT_EQ(d.phase, c.ok ? c.out - c.in : 0);
        int count = 0;
        for (int i = 0; i < c.inputs; ++i) count += QelnDecimatorInt_Update(&d);
        EXPECT_EQ(count, c.outputs) << c.in << ":" << c.out;  // disabled: steps 0, always due
    }
    // Steps near the int32 limit: 0x70000000 + 0x7FFFFFFF is 0xEFFFFFFF, past 2^31 - 1. If the sum
    // were formed in int32, the phase would wrap negative within these steps.
    QelnDecimatorInt big;
    ASSERT_EQ(QelnDecimatorInt_Reset(&big, 0x70000000, 0x7FFFFFFF), 1);
    for (int i = 0; i < 100; ++i) {
        QelnDecimatorInt_Update(&big);
        ASSERT_GE(big.phase, 0);  // the phase sum is formed without overflow
    }
}

// A ramp resampled at 3:7 must be reproduced by linear interpolation up to float rounding. The 1D
// and 3D versions must agree on which steps are due.
TEST(GarritInterpolator, RampIsInterpolatedExactly)
{
    QelnLinearInterpolationFlt r1;
    Qeln3DLinearInterpolationFlt r3;
    ASSERT_EQ(Qeln1DLinearInterpolationFlt_Reset(&r1, 3, 7), 1);
    ASSERT_EQ(Qeln3DLinearInterpolationFlt_Reset(&r3, 3, 7), 1);
    // Setting the same rates again after the reset must also be accepted.
    EXPECT_EQ(Qeln1DLinearInterpolationFlt_SetParams(&r1, 3, 7), 1);
    int j = 0;
    for (int k = 0; k < 100; ++k) {
        const float x = 0.5f * k - 3.0f;
        const float x3[3] = {x, 2 * x, -x};
        float out = 0, out3[3];
        const int32_t due = Qeln1DLinearInterpolationFlt_Update(&r1, x, &out);
        // The 3D interpolator must report a due output on exactly the same steps as the 1D one.
        ASSERT_EQ(Qeln3DLinearInterpolationFlt_Update(&r3, x3, out3), due);
        if (!due) continue;
        // Output j lies at input time j x 7/3 on the ramp 0.5 t - 3. For example, j = 1 gives t =
        // 2.333 and a value of -1.8333.
        const double t = j * 7.0 / 3.0;
        ASSERT_NEAR(out, 0.5 * t - 3.0, 1e-4);
        // The second component is the ramp doubled, so its tolerance is doubled too.
        ASSERT_NEAR(out3[1], 2 * (0.5 * t - 3.0), 2e-4);
        ASSERT_NEAR(out3[2], -(0.5 * t - 3.0), 1e-4);
        ++j;
    }
    // Input times run from 0 to 99, and the output times j x 7/3 that fit in that span are j = 0
    // to floor(297/7) = 42, which makes 43 outputs.
    EXPECT_EQ(j, 99 * 3 / 7 + 1);
    // With prev 1, cur 3 and f = -0.25, the expected 2.5 lies a quarter of the way back from cur
    // toward prev.
    EXPECT_FLOAT_EQ(QelnLinearInterpolation1DFlt_function(1.0f, 3.0f, -0.25f), 2.5f);
}

TEST(GarritDesign, FirstOrderIsTheBilinearTransform)
{
    for (double x : {0.01, 0.1, 0.5, 1.0, 2.0, 5.0}) {
        float lp[3], hp[3];
        // The coefficients are laid out as {b0, b1, a1}, and x is the analog corner in radians per
        // sample.
        ASSERT_EQ(QelnLinearFilter1stOrderParam_LowPassDesign(lp, static_cast<float>(x)), 1);
        ASSERT_EQ(QelnLinearFilter1stOrderParam_HighPassDesign(hp, static_cast<float>(x)), 1);
        // wc/(s + wc) and s/(s + wc) with s = 2 (z - 1)/(z + 1).
        EXPECT_NEAR(lp[0], x / (x + 2), 1e-6);
        EXPECT_NEAR(lp[1], x / (x + 2), 1e-6);
        EXPECT_NEAR(lp[2], (x - 2) / (x + 2), 1e-6);
        EXPECT_NEAR(hp[0], 2 / (x + 2), 1e-6);
        EXPECT_NEAR(hp[1], -2 / (x + 2), 1e-6);
        EXPECT_NEAR(hp[2], (x - 2) / (x + 2), 1e-6);
        // A first-order section has no b2 or a2, so both are zero in the generic gain evaluation.
        const double blp[3] = {lp[0], lp[1], 0}, bhp[3] = {hp[0], hp[1], 0}, a[2] = {lp[2], 0};
        // At DC the low-pass passes 1 and the high-pass blocks. For x = 2 the low-pass is {0.5,
        // 0.5, 0}, giving (0.5 + 0.5) / 1 = 1.
        EXPECT_NEAR(gain(blp, a, 0.0), 1.0, 1e-5);
        EXPECT_NEAR(gain(bhp, a, 0.0), 0.0, 1e-6);
        const double corner = 2 * std::atan(x / 2);  // the analog corner after the bilinear warp
        // Both filters are 3 dB down at the warped corner.
        EXPECT_NEAR(gain(blp, a, corner), 1 / std::sqrt(2.0), 1e-5);
        EXPECT_NEAR(gain(bhp, a, corner), 1 / std::sqrt(2.0), 1e-5);
    }
}

// With x = -2 the denominator x + 2 of every coefficient above is zero. The design must refuse and
// leave the coefficients as they were.
TEST(GarritDesign, FirstOrderWithoutAPoleIsRefused)
{
    float c[3] = {7, 7, 7};
    EXPECT_EQ(QelnLinearFilter1stOrderParam_LowPassDesign(c, -2.0f), 0);
    EXPECT_EQ(QelnLinearFilter1stOrderParam_HighPassDesign(c, -2.0f), 0);
    EXPECT_EQ(c[0], 7);
    EXPECT_EQ(c[2], 7);
}

TEST(GarritDesign, SecondOrderIsTheBilinearTransform)
{
    for (double f : {0.001, 0.01, 0.05, 0.2, 0.45}) {
        for (double zeta : {0.3, 0.707, 1.0, 2.0}) {
            float lp[5], hp[5], w2 = 0;
            ASSERT_EQ(QelnLinearFilter2ndOrder_Design(lp, &w2, static_cast<float>(f), static_cast<float>(zeta)), 1);
            ASSERT_EQ(QelnLinearFilter2ndOrderParam_HighPassDesign(hp, static_cast<float>(f), static_cast<float>(zeta)), 1);
            // w is the corner in radians per sample. k = 4 / w^2, and n is the leading denominator
            // coefficient that the reference divides out. For example, f = 0.25 and zeta = 0.707
            // give w = 1.5708, k = 1.621, n = 4.421 and b0 = 0.226.
            const double w = 2 * kPi * f, k = 4 / (w * w), n = 4 * zeta / w + 1 + k;
            const double ref[5] = {1 / n, 2 / n, 1 / n, (2 - 2 * k) / n, (1 - 4 * zeta / w + k) / n};
            // The bound is relative, with an absolute floor for coefficients near zero.
            for (int i = 0; i < 5; ++i) EXPECT_NEAR(lp[i], ref[i], 2e-5 * std::fabs(ref[i]) + 1e-7) << f << " " << zeta;
            // The design also returns w^2, the squared corner in radians per sample.
            EXPECT_NEAR(w2, w * w, 1e-5 * w * w);
            // The five coefficients are laid out as {b0, b1, b2, a1, a2}.
            const double b[3] = {lp[0], lp[1], lp[2]}, a[2] = {lp[3], lp[4]};
            const double bh[3] = {hp[0], hp[1], hp[2]}, ah[2] = {hp[3], hp[4]};
            // Float coefficients: the poles near z = 1 of a low corner amplify their rounding by
            // about 4/w^2.
            const double tol = 2e-8 * k + 1e-4;
            EXPECT_NEAR(gain(b, a, 0.0), 1.0, tol);
            EXPECT_NEAR(gain(bh, ah, 0.0), 0.0, 1e-6);
            EXPECT_NEAR(gain(bh, ah, kPi), 1.0, tol);  // s -> infinity
            // At the warped corner the second-order section has |H| = 1 / (2 zeta).
            const double corner = 2 * std::atan(w / 2);
            // The expected gain is 1 / (2 zeta), so the tolerance is scaled by 1 / zeta in the
            // same way.
            EXPECT_NEAR(gain(b, a, corner), 1 / (2 * zeta), tol / zeta);
        }
    }
}

// Refused cases are a corner at or beyond 0.5 cycles per sample, a corner at or below zero, zero
// or negative damping, and NaN. Each of the three designs must return 0 and leave every output at
// 7.
TEST(GarritDesign, SecondOrderRefusesCornersOutsideTheBandAndNoDamping)
{
    struct Case {
        float f, zeta;
    };
    const Case bad[] = {{0.5f, 0.7f}, {0.6f, 0.7f}, {0.0f, 0.7f}, {-0.1f, 0.7f}, {0.1f, 0.0f}, {0.1f, -1.0f}, {NAN, 0.7f}};
    for (const Case& c : bad) {
        float coeff[5] = {7, 7, 7, 7, 7}, w2 = 7;
        EXPECT_EQ(QelnLinearFilter2ndOrder_Design(coeff, &w2, c.f, c.zeta), 0) << c.f << " " << c.zeta;
        EXPECT_EQ(QelnLinearFilter2ndOrderParam_LowPassDesign(coeff, c.f, c.zeta), 0);
        EXPECT_EQ(QelnLinearFilter2ndOrderParam_HighPassDesign(coeff, c.f, c.zeta), 0);
        for (float v : coeff) EXPECT_EQ(v, 7.0f);
        EXPECT_EQ(w2, 7.0f);
    }
    float coeff[5];
    // A corner just below 0.5 is still accepted.
    EXPECT_EQ(QelnLinearFilter2ndOrderParam_LowPassDesign(coeff, 0.4999f, 0.7f), 1);
}

TEST(GarritFilters, TransposedFormMatchesTheDirectFormReference)
{
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> in(-1.0, 1.0);
    Qeln1DLinearFilter1stOrder f1;
    Qeln3DLinearFilter1stOrder f13;
    Qeln1DLinearFilter2ndOrder f2;
    Qeln3DLinearFilter2ndOrder f23;
    ASSERT_EQ(QelnLinearFilter1stOrderParam_HighPassDesign(f1.coeff, 0.3f), 1);
    ASSERT_EQ(QelnLinearFilter1stOrderParam_HighPassDesign(f13.coeff, 0.3f), 1);
    ASSERT_EQ(QelnLinearFilter2ndOrderParam_LowPassDesign(f2.coeff, 0.05f, 0.5f), 1);
    // The first argument scales the numerator only: b0 is doubled while a1 is copied unchanged.
    Qeln3DLinearFilter2ndOrder_SetParams(&f23, 2.0f, f2.coeff[0], f2.coeff[1], f2.coeff[2], f2.coeff[3], f2.coeff[4]);
    EXPECT_EQ(f23.coeff[0], 2.0f * f2.coeff[0]);
    EXPECT_EQ(f23.coeff[3], f2.coeff[3]);
    Qeln1DLinearFilter1stOrder_Reset(&f1, 0.0f);
    // A null initial value gives a zero state, matching the zeroed reference histories below.
    Qeln3DLinearFilter1stOrder_Reset(&f13, nullptr);
    Qeln1DLinearFilter2ndOrder_Reset(&f2, 0.0f);
    Qeln3DLinearFilter2ndOrder_Reset(&f23, nullptr);
    // Direct form I in double: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
    double x1 = 0, x2 = 0, y1a = 0, y2a = 0, y2b = 0;
    for (int n = 0; n < 500; ++n) {
        const double x = in(rng);
        const float xf = static_cast<float>(x);
        const float v[3] = {xf, -xf, 0.5f * xf};
        float y1, y2, y13[3], y23[3];
        Qeln1DLinearFilter1stOrder_Update(&f1, xf, &y1);
        Qeln3DLinearFilter1stOrder_Update(&f13, v, y13);
        Qeln1DLinearFilter2ndOrder_Update(&f2, xf, &y2);
        Qeln3DLinearFilter2ndOrder_Update(&f23, v, y23);
        // In the first-order layout coeff[2] is a1, so there is no x2 or y2 term.
        const double r1 = f1.coeff[0] * x + f1.coeff[1] * x1 - f1.coeff[2] * y1a;
        const double r2 = f2.coeff[0] * x + f2.coeff[1] * x1 + f2.coeff[2] * x2 - f2.coeff[3] * y2a - f2.coeff[4] * y2b;
        // The histories shift only after both reference outputs are formed, because both read the
        // old x1.
        x2 = x1;
        x1 = x;
        y1a = r1;
        y2b = y2a;
        y2a = r2;
        ASSERT_NEAR(y1, r1, 1e-5);
        ASSERT_NEAR(y2, r2, 1e-5);
        ASSERT_NEAR(y13[0], r1, 1e-5);
        ASSERT_NEAR(y13[1], -r1, 1e-5);
        ASSERT_NEAR(y13[2], 0.5 * r1, 1e-5);
        // The inputs are {x, -x, 0.5 x} through a section of gain 2, so the outputs are 2 r2, -2
        // r2 and r2. The tolerance doubles with the scale.
        ASSERT_NEAR(y23[0], 2 * r2, 2e-5);
        ASSERT_NEAR(y23[1], -2 * r2, 2e-5);
        ASSERT_NEAR(y23[2], r2, 2e-5);
    }
}

// A low-pass has unit DC gain, so a state reset to a held input is already its steady state. The
// output must equal the input from the first sample on.
TEST(GarritFilters, LowPassResetToAValueOutputsItAtOnce)
{
    const float x = 3.25f;
    Qeln1DLinearFilter1stOrder f1;
    Qeln3DLinearFilter1stOrder f13;
    Qeln1DLinearFilter2ndOrder f2;
    Qeln3DLinearFilter2ndOrder f23;
    ASSERT_EQ(QelnLinearFilter1stOrderParam_LowPassDesign(f1.coeff, 0.05f), 1);
    ASSERT_EQ(QelnLinearFilter1stOrderParam_LowPassDesign(f13.coeff, 0.05f), 1);
    ASSERT_EQ(QelnLinearFilter2ndOrderParam_LowPassDesign(f2.coeff, 0.02f, 0.7f), 1);
    ASSERT_EQ(QelnLinearFilter2ndOrderParam_LowPassDesign(f23.coeff, 0.02f, 0.7f), 1);
    const float v[3] = {x, -x, 0.0f};
    Qeln1DLinearFilter1stOrder_Reset(&f1, x);
    Qeln3DLinearFilter1stOrder_Reset(&f13, v);
    Qeln1DLinearFilter2ndOrder_Reset(&f2, x);
    Qeln3DLinearFilter2ndOrder_Reset(&f23, v);
    for (int n = 0; n < 5; ++n) {
        float y1, y2, y13[3], y23[3];
        Qeln1DLinearFilter1stOrder_Update(&f1, x, &y1);
        Qeln1DLinearFilter2ndOrder_Update(&f2, x, &y2);
        Qeln3DLinearFilter1stOrder_Update(&f13, v, y13);
        Qeln3DLinearFilter2ndOrder_Update(&f23, v, y23);
        EXPECT_NEAR(y1, x, 1e-5);
        EXPECT_NEAR(y2, x, 1e-4);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(y13[k], v[k], 1e-5);
            EXPECT_NEAR(y23[k], v[k], 1e-4);
        }
    }
    Qeln3DLinearFilter2ndOrder_Reset(&f23, nullptr);
    // A null reset clears every state value, not only the outputs.
    for (float s : f23.s) EXPECT_EQ(s, 0.0f);
}

TEST(GarritEstimators, ExponentialVarianceAndAdaptiveFilters)
{
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 0.3);
    QelnVarianceExponentialFlt ev;
    // The reset stores 1 - lambda alongside lambda.
    QelnVarianceExponentialFlt_Reset(&ev, 0.98f);
    EXPECT_FLOAT_EQ(ev.one_minus_lambda, 1.0f - 0.98f);
    double m = 0, var = 0;
    float y[2] = {0, 0}, k = 0, p = 1.0f, ys[2] = {0, 0}, ks = 0, s = 1.0f, mean[2] = {0, 0}, rvar = 0;
    double ry[2] = {0, 0}, rp = 1.0, rys[2] = {0, 0}, rs = 1.0, rmean[2] = {0, 0}, rrv = 0;
    for (int n = 0; n < 300; ++n) {
        const float x[2] = {static_cast<float>(1.0 + noise(rng)), static_cast<float>(-2.0 + noise(rng))};
        QelnVarianceExponentialFlt_Update(&ev, x[0]);
        // Reference step: d is the deviation from the old mean and a = (1 - lambda) d. The mean
        // moves by a, and the variance becomes lambda (var + d a).
        const double d = x[0] - m, a = (1 - 0.98) * d;
        m += a;
        var = (var + d * a) * 0.98;
        // Reference scalar Kalman gain shared by both elements: p += q, k = p / (p + r), p *= 1 -
        // k. Each element then becomes y = k x + (1 - k) y. On the first step rp = 1.01, so rk =
        // 1.01 / 1.11 = 0.910.
        fltAdaptiveFilter(x, y, &k, &p, 0.01f, 0.1f, 2);
        rp += 0.01;
        const double rk = rp / (rp + 0.1);
        rp *= 1 - rk;
        // The square-root form carries s = sqrt(p) and takes q and r as standard deviations. s
        // becomes sqrt(s^2 + 0.1^2), k = s^2 / (s^2 + 0.3^2), and then s becomes s r / sqrt(r^2 +
        // s^2).
        fltSqrtAdaptiveFilter(x, ys, &ks, &s, 0.1f, 0.3f, 2);
        rs = std::sqrt(rs * rs + 0.01);
        const double rks = rs * rs / (rs * rs + 0.09);
        rs = rs * 0.3 / std::sqrt(0.09 + rs * rs);
        // Reference: each element moves its mean by alpha d. The variance sums alpha d^2 over both
        // elements and is then scaled by 1 - alpha.
        fltRecursiveVariance(x, mean, &rvar, 2, 0.05f);
        for (int i = 0; i < 2; ++i) {
            ry[i] = rk * x[i] + (1 - rk) * ry[i];
            rys[i] = rks * x[i] + (1 - rks) * rys[i];
            const double dd = x[i] - rmean[i];
            rmean[i] += 0.05 * dd;
            rrv += 0.05 * dd * dd;
        }
        rrv *= 0.95;
        ASSERT_NEAR(k, rk, 1e-5);
        ASSERT_NEAR(ks, rks, 1e-5);
    }
    EXPECT_NEAR(ev.mean, m, 1e-4);
    EXPECT_NEAR(ev.variance, var, 1e-4);
    // The noise has a standard deviation of 0.3, so the estimate must settle near 0.3^2 = 0.09.
    EXPECT_NEAR(ev.variance, 0.09, 0.05);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(y[i], ry[i], 1e-4);
        EXPECT_NEAR(ys[i], rys[i], 1e-4);
        EXPECT_NEAR(mean[i], rmean[i], 1e-4);
    }
    EXPECT_NEAR(rvar, rrv, 1e-4);
}

TEST(GarritEstimators, ElementCountsAreEightBit)
{
    int count = 256;  // taken modulo 256: nothing is processed
    float x[1] = {5.0f}, y[1] = {1.0f}, k = 0, p = 1.0f, mean[1] = {0.0f}, var = 1.0f;
    // With q = 0, r = 1 and p = 1, the gain is 1 / (1 + 1) = 0.5, even though no element changes.
    fltAdaptiveFilter(x, y, &k, &p, 0.0f, 1.0f, static_cast<uint8_t>(count));
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_FLOAT_EQ(k, 0.5f);  // the gain still updates
    fltRecursiveVariance(x, mean, &var, static_cast<uint8_t>(count), 0.5f);
    EXPECT_EQ(mean[0], 0.0f);
    // No element adds to the variance, yet it is still scaled by 1 - alpha, so 1.0 becomes 0.5.
    EXPECT_FLOAT_EQ(var, 0.5f);
}

TEST(GarritBierman, UpdateMatchesTheKalmanFilter)
{
    std::mt19937 rng(43);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 100; ++trial) {
        // U is unit upper triangular in row-major order, and d holds the diagonal factors of the
        // covariance.
        double U[9] = {1, u(rng) * 0.5, u(rng) * 0.5, 0, 1, u(rng) * 0.5, 0, 0, 1};
        double d[3] = {0.5 + u(rng) * 0.3, 0.5 + u(rng) * 0.3, 0.5 + u(rng) * 0.3};
        const double h[3] = {u(rng), u(rng), u(rng)}, q = 0.01, r = 0.2;
        double x[3] = {u(rng), u(rng), u(rng)};
        const double y = u(rng);
        // x0 keeps the prior estimate so that the correction ref.x - x0 can be checked for the
        // correction-only mode.
        struct : Kalman<3> {
            std::array<double, 3> x0;
        } ref;
        // The prior covariance handed to the Kalman reference is U diag(d + q) U^T, because the
        // Bierman step adds q to each diagonal factor. The loop adds into ref.P, so it relies on
        // ref.P starting at zero.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) ref.P[i * 3 + j] += U[i * 3 + k] * (d[k] + q) * U[j * 3 + k];
        for (int i = 0; i < 3; ++i) ref.x[i] = x[i];
        ref.x0 = ref.x;
        // The caller forms h . x and passes it in as the predicted measurement.
        const double predicted = h[0] * x[0] + h[1] * x[1] + h[2] * x[2];
        ref.update({h[0], h[1], h[2]}, y, r);
        double xc[3] = {x[0], x[1], x[2]}, Uc[9], dc[3] = {d[0], d[1], d[2]};
        for (int i = 0; i < 9; ++i) Uc[i] = U[i];
        biermanCore3D_update_dbl(h, x, U, d, y, q, r, predicted, 0);
        // The correction-only mode runs on copies, so both modes start from the same prior.
        biermanCore3D_update_dbl(h, xc, Uc, dc, y, q, r, predicted, 1);
        for (int i = 0; i < 3; ++i) {
            ASSERT_NEAR(x[i], ref.x[i], 1e-12);
            // mode != 0 writes the correction alone, over the estimate.
            ASSERT_NEAR(xc[i], ref.x[i] - ref.x0[i], 1e-12);
        }
        // After the update, U diag(d) U^T must equal the Kalman posterior covariance.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double p = 0;
                for (int k = 0; k < 3; ++k) p += U[i * 3 + k] * d[k] * U[j * 3 + k];
                ASSERT_NEAR(p, ref.P[i * 3 + j], 1e-12);
            }
    }
}

}  // namespace garrit_test
}  // namespace
