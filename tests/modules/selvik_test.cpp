// selvik: the sampling-period setters and their refusals, window lengths, tracking on and off,
// caller biases and their accuracy, the reset, and the accuracy read-back.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "libexport/qeln/calibration/selvik.h"

namespace {

using Setter = int32_t (*)(QelnCalibrationGyroBiasTracker*, int32_t);

// Each test starts from an initialized tracker, and gyro() drives it with a fixed rate.
class Selvik : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Filling with 0x77 first means any field Init leaves alone shows up in the checks.
        std::memset(&ctx, 0x77, sizeof(ctx));
        QelnCalibration_Elmsk_Init(&ctx);
    }

    int32_t gyro(const int32_t* bias_in, int32_t accuracy)
    {
        const int32_t rate[3] = {1000, -2000, 3000};
        // The rate is fixed and the temperature is 0, and the bias comes back in bias_out.
        return QelnCalibration_Elmsk_UpdateGyr(&ctx, rate, bias_in, accuracy, 0, bias_out);
    }

    QelnCalibrationGyroBiasTracker ctx;
    int32_t bias_out[3] = {0, 0, 0};
};

TEST_F(Selvik, InitTakesTheInterfaceConstants)
{
    EXPECT_EQ(ctx.gyro_period, 10000);
    EXPECT_EQ(ctx.acc_period, 10000);
    EXPECT_EQ(ctx.acc_window, 5);
    EXPECT_EQ(ctx.mag_period, 10000);
    EXPECT_EQ(ctx.mag_window, 5);
    EXPECT_EQ(ctx.tracking, 1);
    EXPECT_EQ(QelnCalibration_Elmsk_GetAccuracy(&ctx), 0);
    const Elmsk& t = ctx.tracker;
    EXPECT_EQ(t.flag, 1);
    EXPECT_EQ(t.acc_param.window, 5);
    EXPECT_EQ(t.bias_variance_factor, 100000000);
    EXPECT_EQ(t.acc_param.error_limit, 1000000);
    EXPECT_EQ(t.mag_param.error_limit, 1500000);
    EXPECT_EQ(t.still_threshold, 7079139);
    EXPECT_EQ(t.fit_accuracy_limit, 10000);
    EXPECT_EQ(t.acc_param.restart, 600000);
    EXPECT_EQ(t.mag_param.restart, 1000000);
    EXPECT_EQ(t.change_limit, 5368709);
    // The reset after the parameters: the fit starts from the interface's start covariance.
    EXPECT_EQ(t.rls.S[0], 0x8000);
    EXPECT_EQ(t.rls.accuracy[0], 0x8000);
    EXPECT_EQ(t.spread[0], 0x8000);
}

struct SetterCase {
    const char* name;
    Setter set;
};

class SelvikPeriods : public Selvik, public ::testing::WithParamInterface<SetterCase> {};

// Periods outside 1 to 20000 return -1. The byte comparison shows they leave the whole context
// untouched, while 1, 2500 and 20000 are accepted.
TEST_P(SelvikPeriods, OutOfRangePeriodsAreRefusedAndChangeNothing)
{
    for (int32_t period : {20001, -1, 0, INT_MIN, INT_MAX, 50000}) {
        SCOPED_TRACE(period);
        QelnCalibrationGyroBiasTracker before;
        std::memcpy(&before, &ctx, sizeof(ctx));
        EXPECT_EQ(GetParam().set(&ctx, period), -1);
        EXPECT_EQ(std::memcmp(&before, &ctx, sizeof(ctx)), 0);
    }
    for (int32_t period : {20000, 1, 2500}) EXPECT_EQ(GetParam().set(&ctx, period), 0) << period;
}

INSTANTIATE_TEST_SUITE_P(Setters, SelvikPeriods,
                         ::testing::Values(SetterCase{"Gyr", QelnCalibration_Elmsk_SetGyrSamplingPeriod},
                                           SetterCase{"Acc", QelnCalibration_Elmsk_SetAccSamplingPeriod},
                                           SetterCase{"Mag", QelnCalibration_Elmsk_SetMagSamplingPeriod}),
                         [](const ::testing::TestParamInfo<SetterCase>& info) { return info.param.name; });

TEST_F(Selvik, WindowsHoldTheSamplesOf100Milliseconds)
{
    struct Case {
        int32_t period, window;
    };
    // The window is 100000 / period, rounded to nearest. For example, 15000 gives 6.67, which
    // becomes 7, and 6667 gives 14.9993, which becomes 15. Both the context and the tracker get
    // it.
    for (const Case c : {Case{10000, 10}, Case{20000, 5}, Case{1000, 100}, Case{1, 100000}, Case{15000, 7},
                         Case{6667, 15}}) {
        SCOPED_TRACE(c.period);
        ASSERT_EQ(QelnCalibration_Elmsk_SetAccSamplingPeriod(&ctx, c.period), 0);
        EXPECT_EQ(ctx.acc_period, c.period);
        EXPECT_EQ(ctx.acc_window, c.window);
        EXPECT_EQ(ctx.tracker.acc_param.window, c.window);
        EXPECT_EQ(ctx.tracker.acc_param.period, c.period);
        ASSERT_EQ(QelnCalibration_Elmsk_SetMagSamplingPeriod(&ctx, c.period), 0);
        EXPECT_EQ(ctx.mag_window, c.window);
        EXPECT_EQ(ctx.tracker.mag_param.window, c.window);
    }
}

TEST_F(Selvik, EachSetterBringsTheOtherStoredValuesIntoRange)
{
    ctx.acc_period = 0;
    ctx.mag_period = 30000;
    ctx.acc_window = 0;
    ctx.mag_window = -4;
    ASSERT_EQ(QelnCalibration_Elmsk_SetGyrSamplingPeriod(&ctx, 5000), 0);
    EXPECT_EQ(ctx.gyro_period, 5000);
    EXPECT_EQ(ctx.tracker.gyro_period, 5000);
    // The out-of-range periods 0 and 30000 both become 20000.
    EXPECT_EQ(ctx.acc_period, 20000);
    EXPECT_EQ(ctx.mag_period, 20000);
    // The invalid windows become 5, which is also the window of 20000.
    EXPECT_EQ(ctx.acc_window, 5);
    EXPECT_EQ(ctx.mag_window, 5);
    EXPECT_EQ(ctx.tracker.acc_param.period, 20000);

    ctx.gyro_period = -3;
    ctx.mag_window = 0;
    ASSERT_EQ(QelnCalibration_Elmsk_SetAccSamplingPeriod(&ctx, 10000), 0);
    // The Acc setter repairs the gyro period the same way, and it also fixes a bad mag window.
    EXPECT_EQ(ctx.gyro_period, 20000);
    EXPECT_EQ(ctx.mag_window, 5);
}

TEST_F(Selvik, WithTrackingOffSamplesAreIgnoredAndTheStoredBiasReturned)
{
    const int32_t bias[3] = {268435, -161061, 107374};
    // Accuracy 2 is stored with the bias, and GetAccuracy returns it later.
    QelnCalibration_Elmsk_SetBias(&ctx, bias, 2);
    QelnCalibration_Elmsk_DisableTracking(&ctx);
    EXPECT_EQ(ctx.tracking, 0);
    // The tracker is snapshotted to prove that 30 rounds of updates leave it byte-identical while
    // tracking is off.
    Elmsk before;
    std::memcpy(&before, &ctx.tracker, sizeof(before));
    const int32_t sample[3] = {0, 0x2000000, 0};
    for (int i = 0; i < 30; ++i) {
        QelnCalibration_Elmsk_UpdateAcc(&ctx, sample);
        QelnCalibration_Elmsk_UpdateMag(&ctx, sample, 3);
        EXPECT_EQ(gyro(nullptr, 0), 0);
    }
    EXPECT_EQ(std::memcmp(&before, &ctx.tracker, sizeof(before)), 0);
    // The output is the stored bias as given.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bias_out[i], bias[i]);
    EXPECT_EQ(QelnCalibration_Elmsk_GetAccuracy(&ctx), 2);

    // While tracking is off a caller bias of at least the output accuracy is stored, returned and
    // re-applied when tracking resumes.
    const int32_t other[3] = {1000, 2000, 3000};
    gyro(other, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bias_out[i], other[i]);
    EXPECT_EQ(QelnCalibration_Elmsk_GetAccuracy(&ctx), 3);
    // One of lower accuracy changes the accuracy only: the stored bias is kept.
    const int32_t lower[3] = {-9, -9, -9};
    gyro(lower, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bias_out[i], other[i]);
    EXPECT_EQ(QelnCalibration_Elmsk_GetAccuracy(&ctx), 1);
    QelnCalibration_Elmsk_EnableTracking(&ctx);
    EXPECT_EQ(ctx.tracking, 1);
    gyro(nullptr, 0);
    // Once tracking resumes, the stored caller bias is re-applied, coming back within 1.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(bias_out[i], other[i], 1);
    EXPECT_EQ(QelnCalibration_Elmsk_GetAccuracy(&ctx), 1);
}

TEST_F(Selvik, ACallerBiasOfLowerAccuracyIsIgnoredWhileTracking)
{
    struct Case {
        int32_t accuracy;
        bool applied;
    };
    const int32_t first[3] = {268435, -161061, 107374}, second[3] = {-50000, 60000, 70000};
    // With 2 stored, an accuracy of 2 or more replaces the bias, while 1 and -1 are ignored.
    for (const Case c : {Case{1, false}, Case{-1, false}, Case{2, true}, Case{3, true}}) {
        SCOPED_TRACE(c.accuracy);
        // Each case restarts from a fresh tracker.
        SetUp();
        QelnCalibration_Elmsk_SetBias(&ctx, first, 2);
        gyro(second, c.accuracy);
        const int32_t* expected = c.applied ? second : first;
        for (int i = 0; i < 3; ++i) {
            // The output goes through the tracker and is within 1 of the bias, while stored_bias
            // keeps it exactly.
            EXPECT_NEAR(bias_out[i], expected[i], 1);
            EXPECT_EQ(ctx.stored_bias[i], expected[i]);
        }
        EXPECT_EQ(QelnCalibration_Elmsk_GetAccuracy(&ctx), c.applied ? c.accuracy : 2);
    }
}

TEST_F(Selvik, AnUnchangedCallerBiasIsNotReapplied)
{
    const int32_t bias[3] = {268435, -161061, 107374};
    QelnCalibration_Elmsk_SetBias(&ctx, bias, 2);
    // The same bias and accuracy as stored make the call a repeat.
    gyro(bias, 2);
    ctx.tracker.acc.count = 37;  // a reset of the tracker would clear it
    gyro(bias, 2);
    EXPECT_EQ(ctx.tracker.acc.count, 37);
}

// The bias and accuracy go to zero, while the tracking switch, the acc period and its window of 5
// survive.
TEST_F(Selvik, ResetStatesClearsTheBiasAndKeepsTrackingAndPeriods)
{
    for (int tracking = 0; tracking < 2; ++tracking) {
        SCOPED_TRACE(tracking);
        SetUp();
        ASSERT_EQ(QelnCalibration_Elmsk_SetAccSamplingPeriod(&ctx, 20000), 0);
        const int32_t bias[3] = {5, 6, 7};
        QelnCalibration_Elmsk_SetBias(&ctx, bias, 3);
        if (!tracking) QelnCalibration_Elmsk_DisableTracking(&ctx);
        QelnCalibration_Elmsk_ResetStates(&ctx);
        EXPECT_EQ(ctx.tracking, tracking);
        EXPECT_EQ(QelnCalibration_Elmsk_GetAccuracy(&ctx), 0);
        EXPECT_EQ(ctx.stored_accuracy, 0);
        EXPECT_EQ(ctx.acc_period, 20000);
        EXPECT_EQ(ctx.acc_window, 5);
        // After the reset, the gyro output is a zero bias.
        gyro(nullptr, 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(bias_out[i], 0);
        // Until the next period setting the tracker runs with Elmsk_SetParams(10000).
        EXPECT_EQ(ctx.tracker.still_threshold, 0x2222222);
        EXPECT_EQ(ctx.tracker.acc_param.restart, 800000);
    }
}

// Only the low byte of the accuracy is kept, read as a signed value. So 0xFF becomes -1, 0x1FE
// becomes -2, and 128 becomes -128.
TEST_F(Selvik, AccuracyIsReadBackSignExtended)
{
    const int32_t bias[3] = {0, 0, 0};
    struct Case {
        int32_t given, read;
    };
    for (const Case c : {Case{-1, -1}, Case{0xFF, -1}, Case{0x1FE, -2}, Case{3, 3}, Case{127, 127}, Case{128, -128}}) {
        QelnCalibration_Elmsk_SetBias(&ctx, bias, c.given);
        EXPECT_EQ(QelnCalibration_Elmsk_GetAccuracy(&ctx), c.read) << c.given;
    }
}

TEST_F(Selvik, TheMagnetometerReachesTheTrackerTimesTen)
{
    QelnCalibration_Elmsk_SetBias(&ctx, bias_out, 0);
    ctx.tracker.mag.count = 2;  // inside the first window: the reference is the sample
    // INT_MAX / 5 times 10 is about 2 * INT_MAX, which saturates. The other samples are simply
    // scaled, for example 1000 to 10000.
    const int32_t m[3] = {1000, -2000, INT_MAX / 5};
    QelnCalibration_Elmsk_UpdateMag(&ctx, m, 3);
    EXPECT_EQ(ctx.tracker.mag.reference[0], 10000);
    EXPECT_EQ(ctx.tracker.mag.reference[1], -20000);
    EXPECT_EQ(ctx.tracker.mag.reference[2], INT_MAX);  // saturated, not wrapped
}

}  // namespace
