// amblin, second half: the Bierman and Carlson RLS cores against a textbook double-precision
// Kalman update, single steps and convergence on synthetic linear data.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

#include "math/amblin.h"
#include "reference.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace rls_test {

using namespace qelref;

using Vec4 = std::array<double, 4>;
using Mat4 = std::array<double, 16>;

// Unit upper-triangular U from (u01, u02, u12, u03, u13, u23), in the given unit.
Mat4 unpackU(const int32_t U[6], double unit)
{
    // Starts from the identity, so the unit diagonal is never stored in U and only the six entries
    // above it are read.
    Mat4 u{};
    for (int i = 0; i < 4; ++i) u[i * 4 + i] = 1.0;
    int k = 0;
    // Fills column by column and top to bottom within each column, which gives the packed order
    // u01, u02, u12, u03, u13, u23.
    for (int col = 1; col < 4; ++col)
        for (int row = 0; row < col; ++row) u[row * 4 + col] = U[k++] / unit;
    return u;
}

// Upper-triangular S packed by columns.
Mat4 unpackS(const int32_t S[10], double unit)
{
    Mat4 s{};
    int k = 0;
    // Column packing puts the diagonal of column i at index i(i+1)/2 + i, so at 0, 2, 5 and 9;
    // every other test here relies on these indices.
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row <= col; ++row) s[row * 4 + col] = S[k++] / unit;
    return s;
}

// A diag(d) A^T, or A A^T when d is empty.
Mat4 outer(const Mat4& a, const double* d)
{
    Mat4 p{};
    // Each entry is p_ij = sum over k of a_ik d_k a_jk. A null d gives every weight 1, which turns
    // a Carlson square-root factor S into P = S S^T.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) p[i * 4 + j] += a[i * 4 + k] * (d ? d[k] : 1.0) * a[j * 4 + k];
    return p;
}

// A regressor h with its measurement y, plus an estimate x carried along with them.
struct Problem {
    Vec4 h, x;
    double y;
};

// The fixed seed 99 makes every run draw the same regressors, noise and starting factors.
class RlsCores : public ::testing::Test {
protected:
    std::mt19937 rng{99};
    std::uniform_real_distribution<double> unit{-1.0, 1.0};
    Vec4 xTrue{0.31, -0.42, 0.12, 0.05};

    Problem sample(const Vec4& x, double noise)
    {
        std::normal_distribution<double> n(0.0, noise);
        Problem p;
        // y starts as the noise draw and then accumulates h.xTrue. The x argument only goes into
        // p.x and does not affect y.
        p.y = n(rng);
        for (int i = 0; i < 4; ++i) {
            p.h[i] = 0.9 * unit(rng);
            p.y += p.h[i] * xTrue[i];
        }
        p.x = x;
        return p;
    }
};

TEST_F(RlsCores, BiermanStepMatchesTheKalmanUpdate)
{
    for (int trial = 0; trial < 200; ++trial) {
        int32_t U[6], d[4], x[4], h[4];
        for (int32_t& u : U) u = toQ15(0.3 * unit(rng));
        // Maps the uniform draw from [-1, 1] onto d in [0.05, 0.5], so every diagonal weight stays
        // positive.
        for (int32_t& v : d) v = toQ15(0.05 + 0.45 * (unit(rng) + 1.0) / 2.0);
        const double r = 0.05, qn = 0.002;
        Kalman<4> ref;
        double dPlusQ[4];
        for (int i = 0; i < 4; ++i) {
            x[i] = toQ15(0.5 * unit(rng));
            h[i] = toQ15(0.8 * unit(rng));
            ref.x[i] = fromQ15(x[i]);
            // qn is added in Q15 before conversion, so the reference sees the same rounded d + qn
            // that the core forms internally.
            dPlusQ[i] = fromQ15(d[i] + toQ15(qn));
        }
        // The prior covariance for the reference is U diag(d + qn) U^T, which is the covariance
        // the core's factors stand for once process noise is added.
        ref.P = outer(unpackU(U, kQ15), dPlusQ);
        const int32_t y = toQ15(0.4 * unit(rng));
        Vec4 hd;
        for (int i = 0; i < 4; ++i) hd[i] = fromQ15(h[i]);
        // r is rounded through Q15 so that both sides use the same measurement noise value.
        const double e = ref.update(hd, fromQ15(y), fromQ15(toQ15(r)));

        const int32_t ret = rls_core_Bierman4_fxp(x, h, y, d, U, toQ15(qn), toQ15(r));
        // The core returns the magnitude of the innovation, so it is compared with |e| rather than
        // e.
        ASSERT_NEAR(fromQ15(ret), std::fabs(e), 2e-4);
        for (int i = 0; i < 4; ++i) ASSERT_NEAR(fromQ15(x[i]), ref.x[i], 3e-3) << trial;
        double dd[4];
        for (int i = 0; i < 4; ++i) dd[i] = fromQ15(d[i]);
        // Rebuilds P from the updated U and d, with a tolerance that grows by 1 % of each
        // reference entry.
        const Mat4 p = outer(unpackU(U, kQ15), dd);
        for (int k = 0; k < 16; ++k) ASSERT_NEAR(p[k], ref.P[k], 3e-3 + 1e-2 * std::fabs(ref.P[k])) << trial;
    }
}

TEST_F(RlsCores, CarlsonStepsMatchTheKalmanUpdate)
{
    // The same trials run for the Q15 core and again for the Q30 core, and only the scale and the
    // tolerances change between the two.
    for (bool q30 : {false, true}) {
        const double unitScale = q30 ? kQ30 : kQ15;
        auto toFixed = [&](double v) { return static_cast<int32_t>(std::lround(v * unitScale)); };
        for (int trial = 0; trial < 200; ++trial) {
            int32_t S[10], x[4], h[4];
            Mat4 s{};
            int k = 0;
            // Diagonal entries of S fall in [0.2, 0.5] and off-diagonal entries in [-0.1, 0.1],
            // which keeps S well conditioned.
            for (int col = 0; col < 4; ++col)
                for (int row = 0; row <= col; ++row) S[k++] = toFixed(row == col ? 0.35 + 0.15 * unit(rng) : 0.1 * unit(rng));
            const double r = 0.05, qn = 0.002;
            const int32_t qnFixed = toFixed(qn);
            Kalman<4> ref;
            s = unpackS(S, unitScale);
            // The Carlson reference adds qn to the diagonal of S itself, not to P, before it forms
            // P = S S^T.
            for (int i = 0; i < 4; ++i) s[i * 4 + i] += qnFixed / unitScale;
            ref.P = outer(s, nullptr);
            Vec4 hd;
            for (int i = 0; i < 4; ++i) {
                x[i] = toFixed(0.5 * unit(rng));
                h[i] = toFixed(0.5 * unit(rng));
                ref.x[i] = x[i] / unitScale;
                hd[i] = h[i] / unitScale;
            }
            const int32_t y = toFixed(0.4 * unit(rng));
            const double e = ref.update(hd, y / unitScale, toFixed(r) / unitScale);
            const int32_t ret = q30 ? rls_core_Carlson4_fxp_Q30(x, h, y, S, qnFixed, toFixed(r))
                                    : rls_core_Carlson4_fxp(x, h, y, S, qnFixed, toFixed(r));
            const double tol = q30 ? 1e-5 : 3e-3;
            ASSERT_NEAR(ret / unitScale, std::fabs(e), q30 ? 1e-7 : 2e-4);
            for (int i = 0; i < 4; ++i) ASSERT_NEAR(x[i] / unitScale, ref.x[i], tol) << "q30 " << q30 << " " << trial;
            // The posterior P is rebuilt from the updated S and has to match the reference
            // covariance.
            const Mat4 p = outer(unpackS(S, unitScale), nullptr);
            for (int j = 0; j < 16; ++j)
                ASSERT_NEAR(p[j], ref.P[j], tol + 1e-2 * std::fabs(ref.P[j])) << "q30 " << q30 << " " << trial;
        }
    }
}

TEST(RlsCoresCarlson, GainFactorBeyondTheQ30RangeStaysExact)
{
    // d = 0.25 against alpha = 0.01: gamma = d / sqrt(alpha alpha') is about 9.3, beyond 2.0.
    int32_t S[10] = {0}, x[4] = {0, 0, 0, 0};
    const int diag[4] = {0, 2, 5, 9};
    for (int i : diag) S[i] = toQ30(0.5);
    const int32_t h[4] = {toQ30(0.5), toQ30(0.5), 0, 0};
    Kalman<4> ref;
    for (int i = 0; i < 4; ++i) ref.P[i * 4 + i] = 0.25;
    const double e = ref.update({0.5, 0.5, 0, 0}, 0.3, 0.01);
    EXPECT_NEAR(fromQ30(rls_core_Carlson4_fxp_Q30(x, h, toQ30(0.3), S, 0, toQ30(0.01))), std::fabs(e), 1e-8);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(fromQ30(x[i]), ref.x[i], 1e-4);
    const Mat4 p = outer(unpackS(S, kQ30), nullptr);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(p[k], ref.P[k], 1e-4) << k;
}

TEST_F(RlsCores, AllCoresConvergeOnSyntheticData)
{
    const double r = 0.01;
    // qn is 0 for every core in this loop, so only the 400 measurements move the estimates.
    int32_t xb[4] = {0, 0, 0}, d[4], U[6] = {0, 0, 0, 0, 0, 0};
    int32_t xc[4] = {0, 0, 0, 0}, S[10] = {0}, xq[4] = {0, 0, 0, 0}, Sq[10] = {0};
    for (int i = 0; i < 4; ++i) {
        d[i] = toQ15(0.5);
        // The Carlson diagonal of 0.7 gives a starting P diagonal of 0.49, the value the reference
        // starts from.
        S[i * (i + 1) / 2 + i] = toQ15(0.7);
        Sq[i * (i + 1) / 2 + i] = toQ30(0.7);
    }
    Kalman<4> ref;
    for (int i = 0; i < 4; ++i) ref.P[i * 4 + i] = 0.49;
    for (int step = 0; step < 400; ++step) {
        const Problem p = sample({}, 0.01);
        int32_t h15[4], h30[4];
        for (int i = 0; i < 4; ++i) {
            h15[i] = toQ15(p.h[i]);
            h30[i] = toQ30(p.h[i]);
        }
        rls_core_Bierman4_fxp(xb, h15, toQ15(p.y), d, U, 0, toQ15(r));
        rls_core_Carlson4_fxp(xc, h15, toQ15(p.y), S, 0, toQ15(r));
        rls_core_Carlson4_fxp_Q30(xq, h30, toQ30(p.y), Sq, 0, toQ30(r));
        ref.update(p.h, p.y, r);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(ref.x[i], xTrue[i], 0.01);
        EXPECT_NEAR(fromQ15(xb[i]), ref.x[i], 0.01) << i;
        EXPECT_NEAR(fromQ15(xc[i]), ref.x[i], 0.01) << i;
        // The Q30 core is held to 1e-4 of the reference, against 0.01 for the two Q15 cores.
        EXPECT_NEAR(fromQ30(xq[i]), ref.x[i], 1e-4) << i;
    }
}

TEST(RlsCoresEdges, ZeroRegressorOnlyAddsProcessNoise)
{
    const int32_t h[4] = {0, 0, 0, 0};
    {
        int32_t x[4] = {1000, -2000, 3000, -4000}, d[4] = {5000, 6000, 7000, 8000}, U[6] = {1, 2, 3, 4, 5, 6};
        // With h zero the innovation is y itself, so the call returns |-1234| = 1234 and x does
        // not change.
        EXPECT_EQ(rls_core_Bierman4_fxp(x, h, -1234, d, U, 100, 500), 1234);
        EXPECT_EQ(x[0], 1000);
        EXPECT_EQ(x[3], -4000);
        // Only d changes: 5000 + qn = 5100, and U keeps its entries 1 to 6.
        EXPECT_NEAR(d[0], 5100, 2);  // d (alpha / alpha') with alpha' = alpha, up to rounding
        EXPECT_NEAR(d[3], 8100, 2);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(U[i], i + 1);
    }
    // Carlson: the diagonal of S grows by qn; the rotation factor beta is 1 up to the rounding
    // of alpha^2 in the core's format.
    for (bool q30 : {false, true}) {
        const double unit = q30 ? kQ30 : kQ15;
        auto fixed = [&](double v) { return static_cast<int32_t>(std::lround(v * unit)); };
        int32_t x[4] = {fixed(0.1), fixed(-0.2), fixed(0.3), fixed(-0.4)};
        const double diag[4] = {0.5, 0.6, 0.7, 0.8};
        // Diagonal entries 0.5 to 0.8 sit at indices 0, 2, 5 and 9. S[1] = 0.01 is the (0, 1)
        // entry and has to come through unchanged.
        int32_t S[10] = {fixed(0.5), fixed(0.01), fixed(0.6), 0, 0, fixed(0.7), 0, 0, 0, fixed(0.8)};
        const int32_t y = fixed(0.125), r = fixed(0.5), qn = fixed(0.01);
        const int32_t ret = q30 ? rls_core_Carlson4_fxp_Q30(x, h, y, S, qn, r) : rls_core_Carlson4_fxp(x, h, y, S, qn, r);
        // A positive y comes back unchanged, since its magnitude is y.
        EXPECT_EQ(ret, y);
        EXPECT_EQ(x[0], fixed(0.1));
        EXPECT_EQ(x[3], fixed(-0.4));
        const int idx[4] = {0, 2, 5, 9};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(S[idx[i]] / unit, diag[i] + 0.01, q30 ? 1e-8 : 1e-3) << q30;
        EXPECT_NEAR(S[1] / unit, 0.01, q30 ? 1e-8 : 1e-4);
    }
}

TEST(RlsCoresEdges, ReturnedInnovationIsNeverNegative)
{
    const int32_t h[4] = {0, 0, 0, 0};
    int32_t x[4] = {0, 0, 0, 0}, d[4] = {100, 100, 100, 100}, U[6] = {0, 0, 0, 0, 0, 0};
    int32_t S[10] = {100, 0, 100, 0, 0, 100, 0, 0, 0, 100};
    // |INT_MIN| does not fit in int32_t, so all three cores saturate the result to INT_MAX.
    EXPECT_EQ(rls_core_Bierman4_fxp(x, h, INT_MIN, d, U, 0, 500), INT_MAX);
    EXPECT_EQ(rls_core_Carlson4_fxp(x, h, INT_MIN, S, 0, 500), INT_MAX);
    // This call reuses the S that the Q15 call just updated. With h zero only the returned
    // magnitude is checked.
    EXPECT_EQ(rls_core_Carlson4_fxp_Q30(x, h, INT_MIN, S, 0, 500), INT_MAX);
    EXPECT_EQ(rls_core_Bierman4_fxp(x, h, INT_MAX, d, U, 0, 500), INT_MAX);
}

}  // namespace rls_test
}  // namespace
