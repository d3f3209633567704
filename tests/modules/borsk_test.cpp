// The spherical 9-axis filter's set-up and update steps: reset values, periods and derived
// parameters, status flags, start-up corrections, the magnetometer's dependence on the
// accelerometer, and the heading limiter.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "cmodels/motion/orientation/borsk.h"
#include "cmodels/utils/dolvar.h"
#include "reference.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace borsk_test {

using namespace qelref;

const int32_t* words(const void* p) { return static_cast<const int32_t*>(p); }

class BorskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&ctx, 0x5A, sizeof ctx);
        ASSERT_EQ(Borsk_Init(&ctx), 0);  // the stand-in's result
    }
    Borsk ctx;
};

TEST_F(BorskTest, InitSetsMaskResetValuesDefaultsAndTheOutputRecord)
{
    const int32_t* s = words(&ctx.state);
    for (int w = 0; w < 115; ++w) {
        SCOPED_TRACE(w);
        switch (w) {
        case 35: EXPECT_EQ(s[w], 0x6666666); break;
        case 70: EXPECT_EQ(s[w], 21474800); break;
        case 87: EXPECT_EQ(s[w], 0x20000000); break;
        case 90: EXPECT_EQ(s[w], 0x10000); break;
        case 40:
        case 51:
        case 101: EXPECT_EQ(s[w], 0x40000000); break;
        default: EXPECT_EQ(s[w], 0);
        }
    }
    const int32_t* p = words(&ctx.param);
    const int32_t expected[22] = {10, 10, 10, 10000, 0x5A5A5A5A, 0x5A5A5A5A, 67108860, 67108860, 0x10000,
                                  0x40000000, 2, 944, 900, 5000, -1, -1, 0x8000, 187403301, 10737420, 200, 200, -1};
    for (int w = 0; w < 22; ++w) EXPECT_EQ(p[w], expected[w]) << "word " << w;
    EXPECT_EQ(ctx.iface.mask, 7);
    EXPECT_EQ(ctx.iface.nine_axis[0], 0x40000000);
    EXPECT_EQ(ctx.iface.nine_axis_accuracy, 421657428);
}

// ms = max(1, (us x 1073742) >> 30) in 64 bits; derived words saturate where they leave int32.
TEST(BorskParams, PeriodsAndDerivedWords)
{
    struct Case {
        int32_t us;
        int32_t ms;
        int32_t angleScale;  // word 17
    };
    const Case cases[] = {
        {0, 1, 0},
        {1, 1, 18740},
        {1999, 1, 1999 * 18740 + 659},
        {2000, 2, 2000 * 18740 + 660},  // overflows a 32-bit product
        {10000, 10, 187403301},
        {114591, 114, 2147473171},
        {114592, 114, INT_MAX},          // word 17 saturates from here
        {INT_MAX, 2147483, INT_MAX},
        {-5, 1, -93700 - 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.us);
        BorskParam p;
        memset(&p, 0, sizeof p);
        Borsk_SetDefaultParam(&p, c.us);
        EXPECT_EQ(p.ms_gyr, c.ms);
        EXPECT_EQ(p.ms_acc, c.ms);
        EXPECT_EQ(p.ms_mag, c.ms);
        EXPECT_EQ(p.us_gyr, c.us);
        EXPECT_EQ(p.gyr_angle_scale, c.angleScale);
        EXPECT_EQ(p.gyr_var_factor, (int32_t)std::min<int64_t>(INT_MAX, (int64_t)c.ms * 1073742));
        EXPECT_EQ(p.acc_var_factor, (int32_t)std::min<int64_t>(INT_MAX, (int64_t)c.ms * 6710886));
        EXPECT_EQ(p.acc_process, c.ms * 20);
    }
}

TEST(BorskParams, DefaultSettersWriteOnlyTheirSensorsWords)
{
    BorskParam p;
    memset(&p, 0x77, sizeof p);
    Borsk_SetDefaultParamAcc(&p, 20000);
    const int32_t* w = words(&p);
    for (int i = 0; i < 22; ++i) {
        SCOPED_TRACE(i);
        if (i == 1 || i == 6 || i == 11 || i == 16 || i == 19)
            EXPECT_NE(w[i], 0x77777777);
        else
            EXPECT_EQ(w[i], 0x77777777);  // word 4 only by the custom setter
    }
    memset(&p, 0x77, sizeof p);
    Borsk_SetDefaultParamMag(&p, 20000);
    for (int i = 0; i < 22; ++i) {
        SCOPED_TRACE(i);
        const bool own = i == 2 || (i >= 7 && i <= 10) || (i >= 12 && i <= 15) || i == 20 || i == 21;
        EXPECT_EQ(w[i] != 0x77777777, own);
    }
}

TEST(BorskParams, CustomSettersStoreTheirArguments)
{
    BorskParam p;
    memset(&p, 0, sizeof p);
    Borsk_SetCustomParamAcc(&p, 5000, 3, 7, 11, 13);
    EXPECT_EQ(p.us_acc, 5000);
    EXPECT_EQ(p.ms_acc, 5);
    EXPECT_EQ(p.acc_var_factor, 15);
    EXPECT_EQ(p.acc_process, 35);
    EXPECT_EQ(p.acc_noise_floor, 11);
    EXPECT_EQ(p.acc_tolerance, 13);
    Borsk_SetCustomParamMag(&p, 3000, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    const int32_t* w = words(&p);
    const int32_t expected[][2] = {{5, 3000}, {2, 3}, {7, 6}, {20, 9}, {8, 4}, {9, 5},
                                   {10, 6},   {12, 7}, {13, 8}, {14, 9}, {21, 10}, {15, 11}};
    for (const auto& e : expected) EXPECT_EQ(w[e[0]], e[1]) << "word " << e[0];
    Borsk_SetCustomParamGyr(&p, 4000, 100);
    EXPECT_EQ(p.us_gyr, 4000);
    EXPECT_EQ(p.ms_gyr, 4);
    EXPECT_EQ(p.gyr_var_factor, 400);
}

TEST_F(BorskTest, EnableAndDisableTouchOnlyTheirBits)
{
    Borsk_Disable(&ctx.iface.mask, 5);
    EXPECT_EQ(ctx.iface.mask, 2);
    Borsk_Enable(&ctx.iface.mask, 4);
    EXPECT_EQ(ctx.iface.mask, 6);
}

// Any axis above 0.9 sets bit 2 and both filter P words; 0.9 itself does not.
TEST_F(BorskTest, FastRateSetsBit2AndBothPWords)
{
    for (int axis = 0; axis < 3; ++axis)
        for (int32_t magnitude : {0x39999999, 0x3999999A}) {
            for (int32_t sign : {1, -1}) {
                SCOPED_TRACE(testing::Message() << "axis " << axis << " rate " << sign * magnitude);
                SetUp();
                int32_t rate[3] = {0, 0, 0};
                rate[axis] = sign * magnitude;
                Borsk_UpdateGyrData(&ctx, rate, 3);
                const bool fast = magnitude > 0x39999999;
                EXPECT_EQ((ctx.state.status & BORSK_STATUS_GYR_FAST) != 0, fast);
                EXPECT_EQ(ctx.state.acc_p, fast ? 0x3999999A : 0x6666666);
                EXPECT_EQ(ctx.state.mag_p, fast ? 0x3999999A : 21474800);
                EXPECT_EQ((ctx.state.status & BORSK_STATUS_GYR_STEADY) != 0, false);  // above 0.65
            }
        }
}

TEST_F(BorskTest, GyroStatusBits)
{
    const int32_t slow[3] = {0x29999999, 0, 0};
    const auto varianceBit = [&] { return ctx.state.gyr_var > 32000 ? BORSK_STATUS_GYR_VARIANCE_HIGH : 0; };
    Borsk_UpdateGyrData(&ctx, slow, 2);
    EXPECT_EQ(ctx.state.status, BORSK_STATUS_GYR_ABOVE_LIMIT | varianceBit());  // any rate is above the default -1
    EXPECT_NE(varianceBit(), 0);  // the first increment jumps from the zero mean
    Borsk_UpdateGyrData(&ctx, slow, 3);
    EXPECT_EQ(ctx.state.status, BORSK_STATUS_GYR_ABOVE_LIMIT | BORSK_STATUS_GYR_STEADY | BORSK_STATUS_GYR_ACCURATE |
                                    varianceBit());
    ctx.param.gyr_rate_limit = 0x29999999;
    Borsk_UpdateGyrData(&ctx, slow, 1);
    EXPECT_EQ(ctx.state.status, BORSK_STATUS_GYR_ACCURATE | varianceBit());  // bits 1 and 3 cleared, bit 4 stays
    // The increment is the rate times the angle scale; it is integrated into the delta.
    EXPECT_EQ(ctx.state.inc_last[0], (int32_t)(((int64_t)0x29999999 * 187403301) >> 30));
    EXPECT_GT(ctx.iface.delta[1], 0);
    EXPECT_EQ(ctx.state.gyr_time, 30);
    // A still gyro lets the variance fall below the threshold again.
    const int32_t still[3] = {0, 0, 0};
    for (int i = 0; i < 2000; ++i) Borsk_UpdateGyrData(&ctx, still, 3);
    EXPECT_EQ(ctx.state.status & BORSK_STATUS_GYR_VARIANCE_HIGH, 0);
}

TEST_F(BorskTest, MagnetometerBeforeAnyAccelerometerStepChangesNothing)
{
    const Borsk before = ctx;
    const int32_t m[3] = {1000000, 2000000, -3000000};
    Borsk_UpdateMagData(&ctx, m, 3, 3300000);
    EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);
}

// The first accelerometer step runs the 6-axis correction five times, later steps once.
TEST_F(BorskTest, SixAxisCorrectionRunsFiveTimesOnTheFirstStep)
{
    for (const int32_t z : {0x2000000, -0x2000000}) {
        SCOPED_TRACE(z);
        SetUp();
        const int32_t a[3] = {0x800000, -0x400000, z};
        int32_t q[4] = {0x40000000, 0, 0, 0};
        if (z < 0) {
            q[0] = 0;
            q[2] = 0x40000000;  // upside down start
        }
        int32_t corr[3], grav[3];
        for (int i = 0; i < 5; ++i) qeln_quat_6x_correction_fxp(a, q, corr, grav);
        Borsk_UpdateAccData(&ctx, a, 3);
        EXPECT_EQ(ctx.state.count_6, 5);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(ctx.state.q6[k], q[k]) << k;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(ctx.iface.six_axis[k], q[k]) << k;  // the delta is the identity
        // A second step: one more correction, on the filtered vector.
        const BorskState before = ctx.state;
        Borsk_UpdateAccData(&ctx, a, 3);
        int32_t q2[4];
        memcpy(q2, before.q6, sizeof q2);
        qeln_quat_6x_correction_fxp(ctx.state.acc_filt, q2, corr, grav);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(ctx.state.q6[k], q2[k]) << k;
        EXPECT_EQ(ctx.state.acc_time, 20);
        EXPECT_EQ(ctx.state.acc_filter_time, 20);
        EXPECT_NE(ctx.state.status & BORSK_STATUS_ACC_ACCURATE, 0);
    }
}

// Heading limiter: a component whose upper 16 bits pass (L r) >> 16 becomes +-(L r), saturated;
// at or within the threshold it is kept.
TEST_F(BorskTest, HeadingLimiterBelowAtAndAboveItsThreshold)
{
    // A settled, unanchored state whose 9-axis quaternion is 30 degrees off the field's heading.
    const int32_t a[3] = {0, 0, 0x2000000};
    const int32_t m[3] = {0, 2000000, -3000000};
    for (int i = 0; i < 3; ++i) {
        Borsk_UpdateAccData(&ctx, a, 3);
        Borsk_UpdateMagData(&ctx, m, 3, 0);
    }
    ctx.state.acc_filter_time = ctx.state.mag_filter_time = 6000;
    ctx.state.settle = 0;
    ctx.param.settle_ms = INT_MAX;  // never anchors
    ctx.state.status |= BORSK_STATUS_GYR_ABOVE_LIMIT;
    toQ30(axisAngle({0, 0, 1}, -30 * M_PI / 180), ctx.state.q9);
    ctx.state.acc_mean[0] = ctx.state.acc_at_dist[0] = 0;  // no disturbance
    const Borsk settled = ctx;

    // The unlimited heading correction of this step.
    Borsk_UpdateMagData(&ctx, m, 3, 0);
    const int32_t c = ctx.state.corr9_heading[2];
    ASSERT_GT(c >> 16, 4) << "the case needs a sizeable z component";
    int32_t expected[3];
    memcpy(expected, ctx.state.corr9_heading, sizeof expected);

    ctx = settled;
    ctx.param.heading_limit = 1 << 16;  // L = (65536 x 10 x 65) >> 16 = 650
    const int64_t L = 650;
    struct Case {
        const char* name;
        int64_t thresholdHigh;  // wanted (L r) >> 16
        bool limited;
    };
    const Case cases[] = {{"below", (c >> 16) - 1, true}, {"at", c >> 16, false}, {"above", (c >> 16) + 1, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ctx = settled;
        ctx.param.heading_limit = 1 << 16;
        const int32_t r = static_cast<int32_t>(((k.thresholdHigh << 16) + L - 1) / L);
        ASSERT_EQ((L * r) >> 16, k.thresholdHigh);
        ctx.state.rate_last[0] = ctx.state.rate_last[1] = INT_MAX;
        ctx.state.rate_last[2] = r;
        Borsk_UpdateMagData(&ctx, m, 3, 0);
        EXPECT_EQ(ctx.state.corr9_heading[0], expected[0]);
        EXPECT_EQ(ctx.state.corr9_heading[1], expected[1]);
        EXPECT_EQ(ctx.state.corr9_heading[2], k.limited ? static_cast<int32_t>(L * r) : c);
    }
    // A negative component past the threshold becomes -(L r).
    ctx = settled;
    toQ30(axisAngle({0, 0, 1}, 30 * M_PI / 180), ctx.state.q9);
    ctx.param.heading_limit = 1 << 16;
    ctx.state.rate_last[0] = ctx.state.rate_last[1] = INT_MAX;
    ctx.state.rate_last[2] = 1000;
    Borsk_UpdateMagData(&ctx, m, 3, 0);
    EXPECT_EQ(ctx.state.corr9_heading[2], -650 * 1000);
}

// The squared change of each mean since the last disturbance is the 64-bit sum of the squared
// differences shifted once by 30, saturated; a change above word 11 (accelerometer) or word 12
// (magnetometer) is a disturbance, which takes the means as the new reference.
TEST_F(BorskTest, SquaredChangeOfTheMeansIsSummedThenShifted)
{
    const int32_t a[3] = {0, 0, 0x2000000};
    const int32_t m[3] = {0, 2000000, -3000000};
    for (int i = 0; i < 3; ++i) {
        Borsk_UpdateAccData(&ctx, a, 3);
        Borsk_UpdateMagData(&ctx, m, 3, 0);
    }
    ctx.param.acc_tolerance = ctx.param.mag_tolerance = 3;
    const Borsk settled = ctx;
    const struct {
        const char* name;
        int64_t d[3];  // mean minus the mean at the last disturbance
    } cases[] = {
        {"three fractions that add up", {40000, -40000, 40000}},  // 1.49 each: 3 per term, 4 summed
        {"two of them", {40000, 0, -40000}},
        {"fractions just short of a whole", {46340, 46340, 0}},
        {"one large axis", {0, 0, 1 << 20}},
        {"no change", {0, 0, 0}},
        {"the full range on every axis", {0xFFFFFFFFll, -0xFFFFFFFFll, 0xFFFFFFFFll}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx = settled;
        __int128 sum = 0;
        for (int i = 0; i < 3; ++i) {
            sum += (__int128)c.d[i] * c.d[i];
            // Both means away from the reference by d (the accelerometer mean is free here: the
            // magnetometer step does not touch it; the magnetometer mean stays at 10 m).
            if (c.d[i] > INT32_MAX || c.d[i] < -(int64_t)INT32_MAX) {
                ctx.state.acc_mean[i] = c.d[i] > 0 ? INT32_MAX : INT32_MIN;
                ctx.state.acc_at_dist[i] = c.d[i] > 0 ? INT32_MIN : INT32_MAX;
            } else {
                ctx.state.acc_at_dist[i] = static_cast<int32_t>(ctx.state.acc_mean[i] - c.d[i]);
            }
            ctx.state.mag_at_dist[i] = static_cast<int32_t>(ctx.state.mag_mean[i] - c.d[i] / 2);
        }
        __int128 magSum = 0;
        for (int i = 0; i < 3; ++i) magSum += (__int128)(c.d[i] / 2) * (c.d[i] / 2);
        const auto expected = [](__int128 v) { return static_cast<int32_t>(std::min<__int128>(v >> 30, INT32_MAX)); };
        const int32_t accAtDist0 = ctx.state.acc_at_dist[0];
        Borsk_UpdateMagData(&ctx, m, 3, 0);
        EXPECT_EQ(ctx.state.acc_change, expected(sum));
        EXPECT_EQ(ctx.state.mag_change, expected(magSum));
        const bool disturbed = expected(sum) > 3 || expected(magSum) > 3;
        EXPECT_EQ(ctx.state.acc_at_dist[0], disturbed ? ctx.state.acc_mean[0] : accAtDist0);
        if (disturbed) {
            EXPECT_EQ(ctx.state.settle, ctx.param.ms_mag) << "the settle timer restarts";
        }
    }
}

TEST_F(BorskTest, AccuracyThreeOnTheMagnetometerResetsTheReferenceOnce)
{
    const int32_t a[3] = {0, 0, 0x2000000};
    const int32_t m[3] = {0, 2000000, -3000000};
    Borsk_UpdateAccData(&ctx, a, 3);
    Borsk_UpdateMagData(&ctx, m, 2, 0);
    EXPECT_EQ(ctx.state.ref_time, 10);
    Borsk_UpdateMagData(&ctx, m, 3, 0);  // resets, then tracks again
    EXPECT_EQ(ctx.state.ref_time, 10);
    EXPECT_NE(ctx.state.status & BORSK_STATUS_MAG_ACCURATE, 0);
    Borsk_UpdateMagData(&ctx, m, 3, 0);
    EXPECT_EQ(ctx.state.ref_time, 20);
}

// Extreme inputs run without faults (the asan preset checks reads and undefined arithmetic).
TEST(BorskInputs, ExtremeSamplesAndPeriodsDoNotFault)
{
    const int32_t periods[] = {0, 1, 10000, INT_MAX};
    const int32_t vectors[][3] = {{0, 0, 0}, {INT_MAX, INT_MAX, INT_MAX}, {INT_MIN, INT_MIN, INT_MIN},
                                  {INT_MAX, INT_MIN, 0}, {0, 0, 0x2000000}};
    for (const int32_t p : periods) {
        Borsk ctx;
        Borsk_Init(&ctx);
        Borsk_SetDefaultParam(&ctx.param, p);
        ctx.param.heading_limit = INT_MAX;
        for (int round = 0; round < 3; ++round)
            for (const auto& v : vectors) {
                Borsk_UpdateData(&ctx, v, v, INT_MAX, v);
                Borsk_UpdateMagData(&ctx, v, 1, 0);
                EXPECT_GE(ctx.iface.nine_axis_accuracy, 0);
                EXPECT_LE(ctx.iface.nine_axis_accuracy, 421657428);
                EXPECT_GE(ctx.iface.acc_mag_accuracy, 0);
                EXPECT_LE(ctx.iface.acc_mag_accuracy, 421657428);
            }
    }
}

}  // namespace borsk_test
}  // namespace
