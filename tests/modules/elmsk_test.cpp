// elmsk: parameters and idle sensors, the caller's bias and its accuracy, window restarts, the
// temperature demotion, the reported accuracy and bias, window flags and the error arithmetic.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "cmodels/motion/calibration/elmsk.h"
#include "math/amblin.h"

namespace {

const int32_t kToRate = 30760437;

// The product is formed in 64 bits before the shift by 30, so the whole int32 range converts
// without overflow. For example, toRate(1073741824) = kToRate and toRate(0) = 0.
int32_t toRate(int32_t tracker) { return (int32_t)(((int64_t)tracker * kToRate) >> 30); }

class Elmsk_ : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&r, 0x5A, sizeof(r));  // nothing may depend on the caller zeroing the record
        // Every test starts from period 10000 with flag 1, followed by a reset of the 0x5A-filled
        // record.
        Elmsk_SetParams(&r, 10000, 1);
        Elmsk_Reset(&r);
    }

    // Feeds one gyro sample at a default temperature of 0. The reported bias and accuracy land in
    // bias_out and accuracy_out.
    void gyro(int32_t x, int32_t y, int32_t z, int32_t temperature = 0)
    {
        const int32_t rate[3] = {x, y, z};
        Elmsk_UpdateGyrData(&r, rate, temperature, bias_out, &accuracy_out);
    }

    Elmsk r;
    int32_t bias_out[3] = {0, 0, 0};
    // -1 lies outside 0..3, so a test can tell that an update wrote the accuracy.
    int8_t accuracy_out = -1;
};

TEST_F(Elmsk_, SetParamsDerivesTheSensorConstants)
{
    struct Case {
        int32_t period, window;
    };
    // The expected windows follow 50000 / period in integers (20000 gives 2, 50001 gives 0), and a
    // zero or negative period gives window 0.
    for (const Case c : {Case{10000, 5}, Case{20000, 2}, Case{50000, 1}, Case{1000, 50}, Case{50001, 0}, Case{0, 0},
                         Case{-5, 0}}) {
        SCOPED_TRACE(c.period);
        Elmsk_SetParams(&r, c.period, 1);
        EXPECT_EQ(r.acc_param.window, c.window);
        EXPECT_EQ(r.mag_param.window, c.window);
        EXPECT_EQ(r.acc_param.restart, 800000);
        EXPECT_EQ(r.mag_param.restart, 1200000);
        EXPECT_EQ(r.acc_param.error_limit, 1000000);
        EXPECT_EQ(r.mag_param.error_limit, 12000000);
        EXPECT_EQ(r.acc_param.variance_factor, 322122547);
        const int64_t rp = (int64_t)c.window * c.period;
        // Worked case: period 10000 with window 5 gives R P = 50000, 2000000 / 50000 = 40, and the
        // scale is 40 << 22. The scale saturates at INT_MAX and is 0 when R P is not positive.
        const int64_t scale = rp > 0 ? (2000000 / rp) << 22 : 0;
        EXPECT_EQ(r.acc_param.correction_scale, scale > INT_MAX ? INT_MAX : scale);
        if (c.period > 0) {
            // For period 10000: 10000 · 2^30 / 1000000 = 2^30 / 100, which truncates to 10737418.
            // Only positive periods are checked, since the expression would divide by a shifted
            // non-positive value.
            EXPECT_EQ(r.acc_param.factor, (int32_t)(((int64_t)c.period << 30) / (c.period + 990000)));
            EXPECT_EQ(r.temperature_factor, r.acc_param.factor);
        }
    }
    EXPECT_EQ(r.bias_variance_factor, 53700000);
    EXPECT_EQ(r.still_threshold, 0x2222222);
    EXPECT_EQ(r.change_limit, 1073742);
}

TEST_F(Elmsk_, TheCorrectionScaleSaturatesForShortWindows)
{
    struct Case {
        int32_t period, window, scale;
    };
    // Worked case: 3906 µs gives 2000000 / 3906 = 512, and 512 << 22 is one past INT_MAX, so it
    // saturates. At 3907 the quotient is 511, which fits.
    const Case cases[] = {{1000, 2, INT_MAX},            // 1 kHz, 2 samples: 1000 << 22 overflows
                          {1000, 4, 500 << 22},          // still fits
                          {3906, 1, INT_MAX},            // 512 << 22 is 2^31
                          {3907, 1, 511 << 22},
                          {10000, 5, 40 << 22},
                          {0, 5, 0},
                          {1000, 0, 0},
                          {INT_MAX, INT_MAX, 0}};        // R P in 64 bits
    for (const Case& c : cases) {
        ElmskSensorParam p;
        Elmsk_SetCustomParamsSensor(&p, 0, c.period, c.window, 990000, 322122547, 800000, 1000000);
        EXPECT_EQ(p.correction_scale, c.scale) << c.period << " x " << c.window;
    }
}

TEST_F(Elmsk_, AOneKilohertzSensorWithATwoSampleWindowRuns)
{
    // A 1 kHz sensor with two-sample windows, the short-window case whose correction scale
    // saturates, must still advance its window and report an accuracy within 0..3.
    Elmsk_SetCustomParams(&r, 1, 1000, 1000, 2, 1000, 2, 990000, 990000, 100000000, 1000000, 1500000, 7079139, 10000,
                          600000, 1000000, 0x8000, 4000, 2000, 64, 1000, 15, 5368709);
    Elmsk_Reset(&r);
    const int32_t acc[3] = {0, 0, 0x2000000};
    for (int i = 0; i < 200; ++i) {
        gyro(1000, -1000, 500);
        Elmsk_UpdateAccData(&r, acc);
        Elmsk_UpdateMagData(&r, acc, 3);
    }
    EXPECT_GT(r.acc.count, 2);
    EXPECT_GE(accuracy_out, 0);
    EXPECT_LE(accuracy_out, 3);
}

TEST_F(Elmsk_, SensorsWithoutPeriodOrWindowAreIdle)
{
    struct Case {
        int32_t period, window;
    };
    // Each case has a zero or negative period or window. SetUp runs again per case, and the memcmp
    // of the whole sensor state shows that fifty updates left it untouched.
    for (const Case c : {Case{0, 5}, Case{10000, 0}, Case{-10000, 5}, Case{10000, -1}}) {
        SCOPED_TRACE(::testing::Message() << c.period << " " << c.window);
        SetUp();
        Elmsk_SetCustomParamsSensor(&r.acc_param, 0, c.period, c.window, 990000, 322122547, 800000, 1000000);
        Elmsk_SetCustomParamsSensor(&r.mag_param, 0, c.period, c.window, 990000, 322122547, 800000, 1000000);
        const ElmskSensor acc = r.acc, mag = r.mag;
        const int32_t sample[3] = {100, 0x2000000, -7};
        for (int i = 0; i < 50; ++i) {
            Elmsk_UpdateAccData(&r, sample);
            Elmsk_UpdateMagData(&r, sample, 3);
        }
        EXPECT_EQ(std::memcmp(&acc, &r.acc, sizeof(acc)), 0);
        EXPECT_EQ(std::memcmp(&mag, &r.mag, sizeof(mag)), 0);
    }
    // SetParams turns these periods into window 0, so a sample never starts a count.
    for (int32_t period : {0, 50001, INT_MAX}) {
        Elmsk_SetParams(&r, period, 1);
        const int32_t sample[3] = {1, 2, 3};
        Elmsk_UpdateAccData(&r, sample);
        Elmsk_UpdateMagData(&r, sample, 3);
        EXPECT_EQ(r.acc.count, 0) << period;
    }
}

TEST_F(Elmsk_, SetBiasTakesTheCallersBiasAndAccuracy)
{
    struct Case {
        int32_t accuracy, stored, diagonal, spread, fit;
    };
    // Accuracies outside 0..3 are clamped: 7 is stored as 3 and -1 as 0. The diagonal, spread and
    // fit values depend only on the stored level.
    const Case cases[] = {{0, 0, 0x8000, 0x8000, 0x8000},
                          {1, 1, 16190, 4000, 8000},
                          {2, 2, 11448, 2000, 4000},
                          {3, 3, 9914, 1000, 2000},
                          {7, 3, 9914, 1000, 2000},
                          {-1, 0, 0x8000, 0x8000, 0x8000}};
    const int32_t bias[3] = {268435, -161061, 107374};  // 0.5, -0.3, 0.2 deg/s
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accuracy);
        Elmsk_SetBias(&r, bias, c.accuracy);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r.accuracy[i], c.stored);
            EXPECT_EQ(r.previous_level[i], c.stored);
            // (i + 1)(i + 2) / 2 - 1 gives 0, 2 and 5, the diagonal words of a packed triangular 4
            // × 4 held in ten words. S[9], the fourth diagonal, is checked after the loop.
            EXPECT_EQ(r.rls.S[(i + 1) * (i + 2) / 2 - 1], c.diagonal);
            EXPECT_EQ(r.spread[i], c.spread);
            EXPECT_EQ(r.rls.accuracy[i], c.fit);
            // This inverts toRate, bias · 2^30 / kToRate, so the zero-rate gyro call below must
            // give the caller's bias back within one LSB of truncation.
            const int32_t tracker = (int32_t)((int64_t)bias[i] * 1073741824 / kToRate);
            EXPECT_EQ(r.validated_bias[i], tracker);
            EXPECT_EQ(r.running_bias[i], tracker);
            EXPECT_EQ(r.candidate_mean[i], tracker);
            EXPECT_EQ(r.set_bias[i], tracker);
            EXPECT_EQ(r.rls.estimate[i], 0);
        }
        EXPECT_EQ(r.rls.S[9], 0x8000);
        EXPECT_EQ(r.first_temperature, 1);
        gyro(0, 0, 0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(bias_out[i], bias[i], 1);  // in and out again
        EXPECT_EQ(accuracy_out, c.stored);
    }
    // Flag 0: the bias only seeds the fit's estimate.
    Elmsk_SetParams(&r, 10000, 0);
    Elmsk_SetBias(&r, bias, 3);
    EXPECT_EQ(r.validated_bias[0], 0);
    EXPECT_EQ(r.rls.estimate[0], (int32_t)((int64_t)bias[0] * 1073741824 / kToRate));
}

TEST_F(Elmsk_, ARateAboveNineTenthsRestartsBothWindows)
{
    struct Case {
        int32_t x, y, z;
        bool restart;
    };
    // Nine tenths of 2^30 is 966367641.6, so 966367641 keeps both counts and 966367642 restarts
    // them. The negative side behaves the same, including INT_MIN.
    const Case cases[] = {{966367641, 0, 0, false}, {966367642, 0, 0, true},  {0, -966367642, 0, true},
                          {0, 0, INT_MIN, true},     {0, 0, -966367641, false}, {INT_MAX, INT_MAX, INT_MAX, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << " " << c.y << " " << c.z);
        r.acc.count = 17;
        r.mag.count = 23;
        gyro(c.x, c.y, c.z);
        EXPECT_EQ(r.acc.count, c.restart ? 0 : 17);
        EXPECT_EQ(r.mag.count, c.restart ? 0 : 23);
        const int32_t rate[3] = {c.x, c.y, c.z};
        // Bit 4 of the flag mirrors the restart decision for the same rate.
        EXPECT_EQ((Elmsk_GetFlag(rate) & 4) != 0, c.restart);
    }
    const int32_t slow[3] = {697932185, -697932185, 0}, edge[3] = {697932186, 0, 0};
    // One LSB decides bit 1: the slow vector sets it, and a single axis at 697932186 clears it.
    EXPECT_EQ(Elmsk_GetFlag(slow), 1);
    EXPECT_EQ(Elmsk_GetFlag(edge), 0);
}

TEST_F(Elmsk_, TemperatureDriftDemotesTheAccuracy)
{
    struct Case {
        int32_t accuracy, drift, after;
    };
    // With accuracy 3, a drift beyond ±300 drops it to 2; beyond ±600, levels 3 and 2 drop to 1.
    // Levels 1 and 0 never change, and the int32 extremes also land on 1.
    const Case cases[] = {{3, 300, 3},  {3, 301, 2},  {3, -301, 2}, {2, 600, 2},     {2, 601, 1},
                          {3, 601, 1},  {1, 5000, 1}, {0, 5000, 0}, {3, INT_MAX, 1}, {2, INT_MIN, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.accuracy << " " << c.drift);
        Elmsk_SetBias(&r, bias_out, c.accuracy);
        gyro(0, 0, 0, 0);  // the first call sets every temperature word
        const int32_t T = c.drift;
        r.temperature = T;  // the low-passed temperature already there
        gyro(0, 0, 0, T);
        EXPECT_EQ(r.accuracy[0], c.after);
        EXPECT_EQ(r.accuracy[2], c.after);
        EXPECT_EQ(accuracy_out, c.after);
    }
}

TEST_F(Elmsk_, TheReportedAccuracyIsTheLowestAxis)
{
    struct Case {
        int32_t a[3];
        int8_t out;
    };
    // The reported value is the minimum over the three axes, whichever axis holds it.
    const Case cases[] = {{{3, 3, 3}, 3}, {{3, 3, 2}, 2}, {{1, 3, 3}, 1}, {{0, 3, 3}, 0}, {{2, 2, 2}, 2}};
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) r.accuracy[i] = c.a[i];
        gyro(0, 0, 0);
        EXPECT_EQ(accuracy_out, c.out);
    }
}

TEST_F(Elmsk_, TheBiasLeavesInRateUnits)
{
    // INT_MIN and INT_MAX check that the output conversion matches toRate's 64-bit product at both
    // ends.
    for (int32_t v : {0, 1073741824, -37490000, 9371000, INT_MAX, INT_MIN}) {
        r.validated_bias[0] = v;
        r.running_bias[0] = 12345;  // the output is the validated bias
        gyro(0, 0, 0);
        EXPECT_EQ(bias_out[0], toRate(v)) << v;
    }
}

TEST_F(Elmsk_, TheRunningBiasCorrectsTheIntegratedRate)
{
    // A rate equal to the running bias in rate units leaves the tracker quaternion still.
    r.running_bias[2] = 9371000;
    // A rate equal to the bias in rate units nets to about zero, so after 100 samples the
    // quaternion may move at most two LSBs from the identity.
    for (int i = 0; i < 100; ++i) gyro(0, 0, toRate(9371000));
    EXPECT_NEAR(r.quaternion[0], 0x40000000, 2);
    EXPECT_NEAR(r.quaternion[3], 0, 2);
    // 10 deg/s about z for one second turns it by 10 degrees.
    Elmsk_Reset(&r);
    for (int i = 0; i < 100; ++i) gyro(0, 0, (int32_t)(10.0 / 2000.0 * 1073741824.0));
    // The z component of a rotation about z is sin(angle / 2), so 2 · asin recovers the angle; it
    // must be within 0.01 degrees.
    EXPECT_NEAR(2.0 * std::asin(r.quaternion[3] / 1073741824.0) * 180.0 / M_PI, 10.0, 0.01);
}

TEST_F(Elmsk_, WindowFlagsFollowTheSampleCount)
{
    struct Case {
        int32_t count, flags;
    };
    // Window 5 (period 10000). Each case starts fresh, the low three flag bits are checked against
    // the count before the update, and the count always grows by one, including negative counts.
    const Case cases[] = {{0, 1}, {3, 0}, {5, 1}, {6, 4}, {10, 5}, {11, 6}, {15, 7}, {-5, 1}, {-3, 0}};
    const int32_t sample[3] = {0, 0, 0x2000000};
    for (const Case& c : cases) {
        SetUp();
        r.acc.count = c.count;
        EXPECT_EQ(Elmsk_UpdateSensor(&r, &r.acc, &r.acc_param, sample, 0) & 7, c.flags) << c.count;
        EXPECT_EQ(r.acc.count, c.count + 1);
    }
}

TEST_F(Elmsk_, AnErrorSumPastInt32TakesTheWrappedValue)
{
    // Window 7 with an error limit of INT_MAX, so the wrapped sum cannot trigger a restart.
    Elmsk_SetCustomParamsSensor(&r.acc_param, 0, 10000, 7, 990000, 322122547, 800000, INT_MAX);
    r.acc.count = 9;  // past the first window, not at a window end
    r.acc.error = INT_MAX - 5;
    const int32_t sample[3] = {0x2000000, 0, 0};
    r.acc.reference[0] = -0x2000000;
    Elmsk_UpdateSensor(&r, &r.acc, &r.acc_param, sample, 0);
    // The expected word is the two's-complement wrap of the error sum, not a value saturated at
    // INT_MAX.
    EXPECT_EQ(r.acc.error, 0x3FEF9DA1);
}

TEST_F(Elmsk_, ErrorLimitTimesWindowIsFormedIn64Bits)
{
    // The magnetometer at 279 us: R = 179 and 12000000 * 179 passes INT32_MAX. A wrapped, negative
    // limit would restart the window on every sample.
    Elmsk_SetParams(&r, 279, 1);
    Elmsk_Reset(&r);
    ASSERT_EQ(r.mag_param.window, 179);
    const int32_t field[3] = {0x1000000, 0, -0x1800000};
    // Three full windows pass, and a count of 537 shows that no sample restarted the window.
    for (int i = 0; i < 3 * 179; ++i) Elmsk_UpdateMagData(&r, field, 3);
    EXPECT_EQ(r.mag.count, 3 * 179);
}

TEST_F(Elmsk_, ARestartCountsBackFromTheRestartNumerator)
{
    r.acc.count = 12;
    r.acc.error = 5 * 1000000 + 1;  // past the limit
    const int32_t sample[3] = {0, 0, 0x2000000};
    Elmsk_UpdateSensor(&r, &r.acc, &r.acc_param, sample, 1);
    // A restart sets the count to -(restart / period), -80, and the update then adds one, giving
    // -79.
    EXPECT_EQ(r.acc.count, -(800000 / 10000) + 1);
    Elmsk_SetCustomParamsSensor(&r.acc_param, 0, 1, 5, 990000, 322122547, INT_MIN, 1000000);
    r.acc.error = INT_MAX;
    Elmsk_UpdateSensor(&r, &r.acc, &r.acc_param, sample, 1);  // -(INT_MIN / 1) stays defined
    // With period 1, -(INT_MIN / 1) cannot be negated in int32. The count becomes INT_MIN, and the
    // increment gives INT_MIN + 1.
    EXPECT_EQ(r.acc.count, INT_MIN + 1);
}

TEST_F(Elmsk_, TheFitsRegressorIsTheNegatedProductShiftedDown)
{
    // Regressor of axis i: h_j = -(d_j d_i) >> 45, plus 0x8000 at j = i. The fit step of one axis
    // must equal the Carlson step on that regressor; a product that is not a multiple of 2^45
    // rounds down after the negation (0x2D413CCD squared: -16385, not -16384).
    struct Case {
        int32_t d[3];
        int axis;
        int32_t h[4];
    };
    const Case cases[] = {
        {{0x2D413CCD, 0x2D413CCD, 0}, 0, {16383, -16385, 0, 0}},
        {{0x2D413CCD, -0x2D413CCD, 0}, 1, {16384, 16383, 0, 0}},           // a negative product
        {{0, 0x20000000, 0x20000000}, 2, {0, -8192, 24576, 0}},            // multiples of 2^45
        {{123456789, -987654321, 555555555}, 1, {3465, 5043, 15594, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "axis " << c.axis << " d " << c.d[0] << " " << c.d[1] << " " << c.d[2]);
        SetUp();
        const int32_t estimate[4] = {3000, -2000, 1000, 500};
        const int32_t S[10] = {20000, 1500, 18000, -700, 900, 16000, 300, -400, 200, 20000};
        std::memcpy(r.rls.estimate, estimate, sizeof(estimate));
        std::memcpy(r.rls.S, S, sizeof(S));
        std::memcpy(r.acc.direction, c.d, sizeof(c.d));
        r.acc.mean[c.axis] = 5000;
        r.fit_source = 2;  // the other sensor fed the fit last: no process noise
        const int32_t noise = 2500;

        int32_t x[4], s[10];
        std::memcpy(x, estimate, sizeof(x));
        std::memcpy(s, S, sizeof(s));
        // The reference step runs on copies, with measurement 5000 equal to the mean on that axis
        // and twice the noise.
        const int32_t innovation = rls_core_Carlson4_fxp(x, c.h, 5000, s, 0, 2 * noise);
        for (int k : {0, 2, 5, 9}) ASSERT_LE(s[k], 26214) << "the diagonal cap would act";

        // The mask 1 << axis makes the update fit only the axis under test.
        Elmsk_UpdateRLSQ15(&r, &r.acc, noise, 1 << c.axis, 1);
        EXPECT_EQ(r.acc.innovation[c.axis], innovation);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(r.rls.estimate[k], x[k]) << "estimate " << k;
        for (int k = 0; k < 10; ++k) EXPECT_EQ(r.rls.S[k], s[k]) << "S " << k;
    }
}

TEST_F(Elmsk_, ExtremePeriodsSamplesAndTemperaturesStayDefined)
{
    // The indices i % 6, (i / 6) % 6 and (i / 36) % 6 make the 400 accelerometer samples cover all
    // 216 combinations of these values.
    const int32_t values[] = {INT_MIN, INT_MAX, 0, -1, 1, 0x2000000};
    for (int32_t period : {1, 2, 10000, 20001, 50001, INT_MAX, 0, -1, INT_MIN}) {
        SCOPED_TRACE(period);
        // period & 1 alternates the flag. Zero, negative and INT_MAX periods exercise the window-0
        // paths, while every output must stay within 0..3.
        Elmsk_SetParams(&r, period, period & 1);
        Elmsk_Reset(&r);
        Elmsk_SetBias(&r, values, 3);
        for (int i = 0; i < 400; ++i) {
            const int32_t a[3] = {values[i % 6], values[(i / 6) % 6], values[(i / 36) % 6]};
            const int32_t g[3] = {values[(i + 1) % 6], values[(i + 2) % 6], values[i % 5]};
            gyro(g[0], g[1], g[2], values[(i / 3) % 6]);
            Elmsk_UpdateAccData(&r, a);
            Elmsk_UpdateMagData(&r, a, i % 4);
            ASSERT_GE(accuracy_out, 0);
            ASSERT_LE(accuracy_out, 3);
        }
    }
}

}  // namespace
