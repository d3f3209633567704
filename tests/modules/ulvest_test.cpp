// ulvest: presets and parameters, the sampling-period rule, window discards, tag drift, the
// moment statistic against an exact 128-bit computation, and still and wobbling gyro scenarios.
#include <gtest/gtest.h>

#include <climits>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "cmodels/motion/calibration/ulvest.h"
#include "sim/motion/sensor_run.h"


namespace {

// Holds k0..k7 in the order Ulvest_SetCustomParam takes them, so a preset can be compared entry by
// entry.
struct Params {
    int32_t k[8];
};

// Reads the eight custom parameters back through the getter, k0 into k[0] and so on.
Params read(const UlvestParam& p)
{
    Params r;
    Ulvest_GetCustomParam(&p, &r.k[0], &r.k[1], &r.k[2], &r.k[3], &r.k[4], &r.k[5], &r.k[6], &r.k[7]);
    return r;
}

TEST(UlvestParams, PresetsAndTheDefault)
{
    struct Case {
        const char* name;
        void (*set)(UlvestParam*);
        Params expected;
    };
    // Each row's k2 is the window exponent, checked below against window_length; the default and
    // low-power rows are identical.
    const Case cases[] = {
        {"default", Ulvest_SetDefaultParam, {{500000, 0, 6, 20, 6, 3, 21474836, 3334}}},
        {"low power", Ulvest_SetMobileLowPowerParam, {{500000, 0, 6, 20, 6, 3, 21474836, 3334}}},
        {"low noise", Ulvest_SetMobileLowNoiseParam, {{500000, 0, 6, 8, 6, 2, 21474836, 3334}}},
        {"HMD", Ulvest_SetHMDParam, {{2000000, 0, 8, 38, 8, 50, 21474836, 3334}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UlvestParam p;
        c.set(&p);
        const Params got = read(p);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(got.k[i], c.expected.k[i]) << "k" << i;
        EXPECT_EQ(p.window_length, 1 << c.expected.k[2]);
    }
}

TEST(UlvestParams, ExponentsAreClampedToTheShiftableRange)
{
    struct Case {
        int32_t n, a, n_out, a_out;
    };
    // Each exponent is clamped to 0..15 on its own: 16 and 40 become 15, negatives become 0, and
    // in-range values such as 3 and 9 pass unchanged.
    const Case cases[] = {{16, 40, 15, 15}, {-1, -7, 0, 0}, {INT_MAX, INT_MIN, 15, 0}, {15, 0, 15, 0}, {3, 9, 3, 9}};
    for (const Case& c : cases) {
        UlvestParam p;
        Ulvest_SetCustomParam(&p, 500000, 0, c.n, 20, c.a, 3, 21474836, 3334);
        EXPECT_EQ(p.window_exponent, c.n_out) << c.n;
        EXPECT_EQ(p.moment_shift, c.a_out) << c.a;
        EXPECT_EQ(p.window_length, 1 << c.n_out);
    }
}

TEST(UlvestParams, SamplingPeriodGivesTheSmallestSufficientDecimation)
{
    struct Case {
        int32_t k0, n, period, k1;
    };
    // For 500000 us, exponent 6 and period 1000, one decision span is 1000·64 + 500 = 64500
    // against 500000 + 500 = 500500, so seven (451500) fall short and eight (516000) suffice,
    // giving decimation 7.
    const Case cases[] = {
        {500000, 6, 10000, 0}, {500000, 6, 1000, 7}, {500000, 6, 5000, 1}, {2000000, 8, 1000, 7},
        {500000, 15, 1000000, 0},     // W no longer fits 32 bits
        {500000, 0, 1, 499999},       // T = 500000, W = 1
        {INT_MAX, 0, 1, INT_MAX - 1}, // the largest k
    };
    for (const Case& c : cases) {
        UlvestParam p;
        // k1 = 99 is a decimation that SetSamplingPeriod must overwrite for every period of one or
        // more.
        Ulvest_SetCustomParam(&p, c.k0, 99, c.n, 20, 6, 3, 21474836, 3334);
        Ulvest_SetSamplingPeriod(&p, c.period);
        EXPECT_EQ(p.decimation, c.k1) << c.k0 << " " << c.n << " " << c.period;
    }
    // Random parameters are checked against the rule itself: decimation + 1 spans of period·2^n
    // plus half a period must cover the duration plus half a period, and one span fewer must not.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> period(1, 2000000), k0(0, 4000000), n(0, 15);
    for (int i = 0; i < 2000; ++i) {
        UlvestParam p;
        Ulvest_SetCustomParam(&p, k0(rng), 0, n(rng), 20, 6, 3, 21474836, 3334);
        const int32_t per = period(rng);
        Ulvest_SetSamplingPeriod(&p, per);
        // In 64 bits, since a period up to 2000000 shifted left by up to 15 exceeds int32.
        const int64_t w = ((int64_t)per << p.window_exponent) + (per >> 1);
        const int64_t t = (int64_t)p.duration_us + (per >> 1);
        ASSERT_GE((p.decimation + 1) * w, t);
        if (p.decimation > 0) {
            ASSERT_LT(p.decimation * w, t);
        }
    }
}

TEST(UlvestParams, APeriodBelowOneIsIgnored)
{
    for (int32_t period : {0, -1, INT_MIN}) {
        UlvestParam p;
        // Any period below one must leave this decimation of 42 untouched.
        Ulvest_SetCustomParam(&p, 500000, 42, 6, 20, 6, 3, 21474836, 3334);
        Ulvest_SetSamplingPeriod(&p, period);
        EXPECT_EQ(p.decimation, 42) << period;
    }
}

// A fresh context per test; feed sends one three-axis sample with a tag that defaults to 1.
class UlvestWindow : public ::testing::Test {
protected:
    void SetUp() override { Ulvest_Init(&ctx); }

    void feed(int32_t x, int32_t y, int32_t z, int32_t tag = 1)
    {
        const int32_t g[3] = {x, y, z};
        Ulvest_UpdateData(&ctx, g, tag);
    }

    Ulvest ctx;
};

TEST_F(UlvestWindow, InitClearsTheRecordAndTakesTheDefaults)
{
    EXPECT_EQ(ctx.iface.status, 0);
    EXPECT_EQ(ctx.iface.accuracy, 0);
    EXPECT_EQ(ctx.iface.quat[0], 0x40000000);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ctx.iface.bias[i], 0);
    EXPECT_EQ(ctx.state.count, 0);
    EXPECT_EQ(read(ctx.param).k[3], 20);
}

// With the defaults a window is 2^6 = 64 samples and every update is a decision, so status stays 1
// for 63 samples and becomes 2 on the 64th.
TEST_F(UlvestWindow, AConstantWindowGivesItsMeanAsTheBias)
{
    for (int i = 0; i < 63; ++i) {
        feed(100, -7, 0);
        ASSERT_EQ(ctx.iface.status, 1) << i;
    }
    feed(100, -7, 0, 55);
    EXPECT_EQ(ctx.iface.status, 2);
    EXPECT_EQ(ctx.iface.accuracy, 3);
    // The bias is the window mean scaled by 32768: a mean of 100 counts gives 3276800.
    EXPECT_EQ(ctx.iface.bias[0], 100 * 32768);
    EXPECT_EQ(ctx.iface.bias[1], -7 * 32768);
    EXPECT_EQ(ctx.iface.bias[2], 0);
    // The calibration tag is the tag of the sample that closed the window.
    EXPECT_EQ(ctx.state.calibration_tag, 55);
    // After calibration, scaled is the sample times 32768 and calibrated is scaled minus bias:
    // 101·32768 − 100·32768 = 32768 on x.
    feed(101, -7, 3);
    EXPECT_EQ(ctx.iface.scaled[0], 101 * 32768);
    EXPECT_EQ(ctx.iface.calibrated[0], 32768);
    EXPECT_EQ(ctx.iface.calibrated[2], 3 * 32768);
}

TEST_F(UlvestWindow, OneSampleAtTheDeviationLimitDiscardsTheWindow)
{
    struct Case {
        int32_t deviation;
        bool kept;
    };
    // Under the default deviation limit k3 = 20, a deviation from the reference of 19 either way
    // keeps the window and 20 discards it.
    for (const Case c : {Case{19, true}, Case{-19, true}, Case{20, false}, Case{-20, false}}) {
        SCOPED_TRACE(c.deviation);
        Ulvest_Init(&ctx);
        // Thirty equal samples come first, so the deviating one is the 31st and count shows
        // whether it joined the window.
        for (int i = 0; i < 30; ++i) feed(5, 5, 5);
        feed(5, 5 + c.deviation, 5);
        EXPECT_EQ(ctx.iface.status, c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(ctx.state.count, 31);
            continue;
        }
        // The window starts again at the next decision, with that sample as its reference.
        feed(6, 6, 6);
        EXPECT_EQ(ctx.iface.status, 1);
        EXPECT_EQ(ctx.state.count, 1);
        EXPECT_EQ(ctx.state.reference[0], 6);
        int samples = 1;
        // Counting the restarted window's first sample, a full window again takes 64 samples; the
        // cap of 200 ends a loop that never calibrates.
        while (ctx.iface.status != 2 && samples < 200) {
            feed(6, 6, 6);
            ++samples;
        }
        EXPECT_EQ(samples, 64);
        EXPECT_EQ(ctx.iface.bias[1], 6 * 32768);
    }
}

TEST_F(UlvestWindow, DecimationSpreadsTheWindowOverMoreUpdates)
{
    // k1 = 2 puts a decision on every third update and k2 = 4 makes the window 16 decisions long.
    Ulvest_SetCustomParam(&ctx.param, 500000, 2, 4, 20, 4, 3, 21474836, 3334);
    int updates = 0;
    while (ctx.iface.status != 2 && updates < 1000) {
        feed(9, 9, 9);
        ++updates;
    }
    EXPECT_EQ(updates, 3 * 15 + 1);  // 16 decisions, the first on the first update
}

TEST_F(UlvestWindow, ATagDriftBeyondTheLimitLowersTheAccuracyAndStartsAWindow)
{
    // Calibrates with tag 1000; the later tags are compared with it.
    for (int i = 0; i < 64; ++i) feed(3, 3, 3, 1000);
    ASSERT_EQ(ctx.iface.status, 2);
    // A drift of exactly k7 = 3334 either way keeps the calibration; 3335 lowers the accuracy from
    // 3 to 2 and restarts the window with that sample.
    feed(3, 3, 3, 1000 + 3334);
    EXPECT_EQ(ctx.iface.status, 2);
    EXPECT_EQ(ctx.iface.accuracy, 3);
    feed(3, 3, 3, 1000 - 3334);
    EXPECT_EQ(ctx.iface.status, 2);
    feed(3, 3, 3, 1000 + 3335);
    EXPECT_EQ(ctx.iface.accuracy, 2);
    EXPECT_EQ(ctx.iface.status, 1);
    EXPECT_EQ(ctx.iface.bias[0], 3 * 32768);  // kept until the next window ends
    EXPECT_EQ(ctx.state.count, 1);
}

TEST_F(UlvestWindow, TagDifferencesAtTheInt32LimitsDoNotWrap)
{
    // INT_MAX − INT_MIN does not fit 32 bits; the drop in accuracy shows the difference kept its
    // sign and size.
    for (int i = 0; i < 64; ++i) feed(3, 3, 3, INT_MIN);
    ASSERT_EQ(ctx.iface.status, 2);
    feed(3, 3, 3, INT_MAX);
    EXPECT_EQ(ctx.iface.accuracy, 2);
}

TEST_F(UlvestWindow, RecalibrateStartsANewWindow)
{
    for (int i = 0; i < 64; ++i) feed(3, 3, 3);
    ASSERT_EQ(ctx.iface.status, 2);
    // Only the interface record is passed, yet the next update starts a new window whose reference
    // is that sample.
    Ulvest_Recalibrate(&ctx.iface);
    feed(4, 4, 4);
    EXPECT_EQ(ctx.iface.status, 1);
    EXPECT_EQ(ctx.state.reference[0], 4);
}

TEST_F(UlvestWindow, ABiasAtTheLimitIsRefused)
{
    // k6 = 100·32768 sets the bias limit: a mean of 100 gives a bias exactly at it and is refused
    // with status 0, while −99 is accepted.
    Ulvest_SetCustomParam(&ctx.param, 500000, 0, 6, 20, 6, 3, 100 * 32768, 3334);
    for (int i = 0; i < 64; ++i) feed(100, 0, 0);
    EXPECT_EQ(ctx.iface.status, 0);
    for (int i = 0; i < 64; ++i) feed(-99, 0, 0);
    EXPECT_EQ(ctx.iface.status, 2);
}

TEST_F(UlvestWindow, FullScaleSamplesAndTheLongestWindowStayDefined)
{
    // Exponents at 15, the deviation, bias and tag limits at INT_MAX, and alternating int32
    // extremes on x with random values on y drive the arithmetic to its widest inputs.
    Ulvest_SetCustomParam(&ctx.param, 500000, 0, 15, INT_MAX, 15, 3, INT_MAX, INT_MAX);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> any(INT_MIN, INT_MAX);
    for (int i = 0; i < 40000; ++i) feed(i % 2 ? INT_MAX : INT_MIN, any(rng), 0);
    feed(INT_MIN, INT_MIN, INT_MIN);
    SUCCEED();  // the sanitizer build checks the arithmetic
    EXPECT_GE(ctx.iface.status, 0);
    EXPECT_LE(ctx.iface.status, 2);
}

// Bits 31..62 of N^3 S4 - 4 N^2 S1 S3 + 12 N S1^2 S2 - 6 S1^4 - 3 N^2 S2^2, exactly.
int32_t exactStatistic(const std::vector<int64_t>& d, int n, int a)
{
    // Power sums s[1]..s[4] of the deviations, kept in 128 bits so the test's sums are exact.
    __int128 s[5] = {0, 0, 0, 0, 0};
    for (int64_t v : d) {
        __int128 p = 1;
        for (int k = 1; k <= 4; ++k) {
            p *= v;
            s[k] += p;
        }
    }
    const int shift = a - n;
    // Rescales the sums as if the window held 2^a samples: left by a − n, or an arithmetic right
    // shift when a < n; with n 6 and a 4 each sum is divided by 4, rounding down.
    for (int k = 1; k <= 4; ++k) s[k] = shift >= 0 ? s[k] * ((__int128)1 << shift) : s[k] >> -shift;
    const __int128 N = (__int128)1 << a;
    // For a constant deviation c with a = n, every s_k is N c^k and the five terms give N^4 c^4 (1
    // − 4 + 12 − 6 − 3) = 0.
    const __int128 m = N * N * N * s[4] - 4 * N * N * s[1] * s[3] + 12 * N * s[1] * s[1] * s[2] -
                       6 * s[1] * s[1] * s[1] * s[1] - 3 * N * N * s[2] * s[2];
    // Shifting by 31 and keeping the low 32 bits as int32 yields bits 31..62.
    return (int32_t)(int64_t)(m >> 31);
}

TEST(UlvestMoments, StatisticEqualsTheExactComputation)
{
    struct Case {
        int32_t n, a, k3;
    };
    // The rows put a below, equal to and above n, so both directions of the rescaling are
    // exercised.
    const Case cases[] = {{6, 6, 20}, {6, 4, 20}, {5, 7, 12}, {8, 8, 38}, {4, 2, 60}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << " a " << c.a);
        for (int trial = 0; trial < 40; ++trial) {
            Ulvest ctx;
            Ulvest_Init(&ctx);
            // k5 and k6 at INT_MAX, with deviations held within ±(k3 − 1)/2 of the first sample,
            // let each window reach status 2, which the test asserts before comparing.
            Ulvest_SetCustomParam(&ctx.param, 500000, 0, c.n, c.k3, c.a, INT_MAX, INT_MAX, 3334);
            std::uniform_int_distribution<int32_t> dev(-(c.k3 - 1) / 2, (c.k3 - 1) / 2);
            const int32_t base[3] = {dev(rng) * 10, -300, 12345};
            std::vector<int64_t> d[3];
            for (int i = 0; i < (1 << c.n); ++i) {
                int32_t g[3];
                // The first sample has zero deviation and becomes the window's reference, so d
                // holds exactly the deviations the module sees.
                for (int k = 0; k < 3; ++k) g[k] = base[k] + (i == 0 ? 0 : dev(rng));
                for (int k = 0; k < 3; ++k) d[k].push_back(g[k] - base[k]);
                Ulvest_UpdateData(&ctx, g, 1);
            }
            ASSERT_EQ(ctx.iface.status, 2);
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(ctx.state.moments[k].statistic, exactStatistic(d[k], c.n, c.a)) << "axis " << k;
        }
    }
}

// Raw gyro counts of a 16-bit +-2000 deg/s sensor.
constexpr double kCountsPerDps = 16.4;

// Raw counts of the first `samples` gyro readings of a run.
std::vector<std::array<int32_t, 3>> rawGyro(qelsim::SensorRun& run, int samples)
{
    // Each reading is divided by kDeg, multiplied by 16.4 and rounded to the nearest count; a
    // shorter run yields fewer samples, which callers catch by the size.
    std::vector<std::array<int32_t, 3>> out;
    for (int k = 0; k < samples && k < run.count(); ++k) {
        const qelsim::Vec3 g = run.sample(k).gyro;
        out.push_back({(int32_t)std::lround(g[0] / qelsim::kDeg * kCountsPerDps),
                       (int32_t)std::lround(g[1] / qelsim::kDeg * kCountsPerDps),
                       (int32_t)std::lround(g[2] / qelsim::kDeg * kCountsPerDps)});
    }
    return out;
}

TEST(UlvestScenario, StillNoisyGyroGivesItsOffsetAfter64Samples)
{
    const qelsim::Vec3 offset_dps{1.5, -0.8, 0.3};
    double worst[3] = {0, 0, 0};
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        Ulvest ctx;
        Ulvest_Init(&ctx);
        Ulvest_SetMobileLowPowerParam(&ctx.param);
        // Period 10000 with the low-power preset gives decimation 0, so each of the 64 samples is
        // a decision.
        Ulvest_SetSamplingPeriod(&ctx.param, 10000);
        qelsim::SensorRun run(qelsim::SegmentTrajectory(0.01).still(0.63), seed);  // 64 samples
        for (int k = 0; k < 3; ++k) run.gyro.bias[k] = offset_dps[k] * qelsim::kDeg;
        run.gyro.noise = 3.0 / kCountsPerDps * qelsim::kDeg;  // sigma 3 counts
        const auto samples = rawGyro(run, 64);
        ASSERT_EQ(samples.size(), 64u);
        for (size_t i = 0; i < samples.size(); ++i) {
            Ulvest_UpdateData(&ctx, samples[i].data(), (int32_t)i + 1);
            if (i + 1 < samples.size()) {
                ASSERT_NE(ctx.iface.status, 2) << i;
            }
        }
        EXPECT_EQ(ctx.iface.status, 2);
        EXPECT_EQ(ctx.iface.accuracy, 3);
        for (int k = 0; k < 3; ++k) {
            // Expected bias in module units is the offset in dps times 16.4 counts times 32768,
            // e.g. 1.5 dps is 24.6 counts or 806092.8; the tolerance is one count.
            const double error = ctx.iface.bias[k] - offset_dps[k] * kCountsPerDps * 32768.0;
            EXPECT_NEAR(error, 0.0, 32768.0) << "axis " << k;
            worst[k] = std::max(worst[k], std::fabs(error) / 32768.0);
        }
    }
    std::printf("[scenario] ulvest, 10 still windows of 64 samples: largest bias error (%.3f, %.3f, %.3f) counts\n",
                worst[0], worst[1], worst[2]);
}

TEST(UlvestScenario, AWobbleInsideTheDeviationLimitFailsTheMomentTest)
{
    // 8 counts of amplitude, deviations up to 16 from the first sample: below k3 = 20, but far
    // from Gaussian (fourth cumulant -3/8 A^4).
    // Turns of alternating sign about y, 80 ms each with a raised-cosine rate peaking at 8 counts.
    qelsim::SegmentTrajectory wobble(0.01);
    // A raised-cosine rate peaking at R over time T turns through R·T/2, so this angle makes the
    // peak rate 8 counts.
    const double angle = 8.0 / kCountsPerDps * qelsim::kDeg * 0.08 / 2;
    for (int i = 0; i < 8; ++i) wobble.then({{0, 1, 0}, i % 2 ? -angle : angle, 0.08, true});
    qelsim::SensorRun run(wobble);
    // A 1 deg/s bias on every axis, 16.4 counts.
    run.gyro.bias = {qelsim::kDeg, qelsim::kDeg, qelsim::kDeg};
    Ulvest ctx;
    Ulvest_Init(&ctx);
    const auto samples = rawGyro(run, 64);
    ASSERT_EQ(samples.size(), 64u);
    for (size_t i = 0; i + 1 < samples.size(); ++i) {
        Ulvest_UpdateData(&ctx, samples[i].data(), 1);
        ASSERT_EQ(ctx.iface.status, 1) << i;  // never discarded by the deviation limit
    }
    Ulvest_UpdateData(&ctx, samples.back().data(), 1);
    // The deviation limit never fired, yet the window ends with status 0 and no bias on y, so the
    // moment statistic rejected it.
    EXPECT_EQ(ctx.iface.status, 0);
    EXPECT_LE(ctx.state.moments[1].statistic, -3);
    EXPECT_EQ(ctx.iface.bias[1], 0);
}

}  // namespace
