// The outside gyro-calibration interface record: its layout, reset and quaternion integration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "cmodels/outside/qeln_outside.h"

namespace {

TEST(CalibrationInterface, LayoutPutsTheAccuracyAndQuaternionWhereCallersReadThem)
{
    // 100 bytes is 25 int32_t words, the count the reset test walks; scaled, calibrated and bias
    // take 12 bytes each, and quaternion at byte 84 is word 21, with its four words ending the
    // record.
    EXPECT_EQ(sizeof(InterfaceCalibrationGyrFxp), 100u);
    EXPECT_EQ(offsetof(InterfaceCalibrationGyrFxp, status), 16u);
    EXPECT_EQ(offsetof(InterfaceCalibrationGyrFxp, scaled), 28u);
    EXPECT_EQ(offsetof(InterfaceCalibrationGyrFxp, calibrated), 40u);
    EXPECT_EQ(offsetof(InterfaceCalibrationGyrFxp, bias), 52u);
    EXPECT_EQ(offsetof(InterfaceCalibrationGyrFxp, accuracy), 64u);
    EXPECT_EQ(offsetof(InterfaceCalibrationGyrFxp, rate_scale), 68u);
    EXPECT_EQ(offsetof(InterfaceCalibrationGyrFxp, quaternion), 84u);
}

TEST(CalibrationInterface, ResetClearsEverythingButTheIdentityQuaternion)
{
    InterfaceCalibrationGyrFxp r;
    // Filling with 0xA5 first makes any word that Reset leaves unwritten show up as non-zero.
    std::memset(&r, 0xA5, sizeof(r));
    InterfaceCalibrationGyrFxp_Reset(&r);
    const int32_t* w = reinterpret_cast<const int32_t*>(&r);
    // Word 21 is quaternion[0] at byte 84, and 0x40000000 is 1.0 in Q30.
    for (int i = 0; i < 25; ++i) EXPECT_EQ(w[i], i == 21 ? 0x40000000 : 0) << "word " << i;
}

TEST(CalibrationInterface, UpdateQuaternionIntegratesTheScaledCalibratedRate)
{
    struct Case {
        int32_t rate[3];
        int32_t scale;
        int steps;
    };
    // First case: ((2^20 * 2^30) >> 30) / 2^30 = 2^-10, about 9.8e-4; in the second case the scale
    // 2^29 halves each rate; the third case gives -2^-10 about x.
    const Case cases[] = {{{0, 0, 1 << 20}, 1 << 30, 100},      // 1e-3 half-angle a step about z
                          {{1 << 18, -(1 << 19), 3 << 18}, 0x20000000, 500},
                          {{-(1 << 24), 0, 0}, 1 << 26, 50}};
    for (const Case& c : cases) {
        InterfaceCalibrationGyrFxp r;
        InterfaceCalibrationGyrFxp_Reset(&r);
        r.rate_scale = c.scale;
        for (int i = 0; i < 3; ++i) r.calibrated[i] = c.rate[i];
        double g[3], norm = 0;
        for (int i = 0; i < 3; ++i) {
            // The expected increment repeats the 64-bit product and shift on the integers, so its
            // truncation matches the integrator's.
            g[i] = (double)(((int64_t)c.rate[i] * c.scale) >> 30) / 1073741824.0;
            norm += g[i] * g[i];
        }
        norm = std::sqrt(norm);
        for (int k = 0; k < c.steps; ++k) InterfaceCalibrationGyrFxp_UpdateQuaternion(&r);
        // Each step turns by 2 atan(|g|) about g.
        const double half = c.steps * std::atan(norm);
        EXPECT_NEAR(r.quaternion[0] / 1073741824.0, std::cos(half), 2e-6);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r.quaternion[i + 1] / 1073741824.0, std::sin(half) * g[i] / norm, 2e-6) << i;
    }
}

TEST(CalibrationInterface, AZeroIncrementLeavesTheQuaternion)
{
    InterfaceCalibrationGyrFxp r;
    InterfaceCalibrationGyrFxp_Reset(&r);
    const int32_t q[4] = {700000000, 300000000, -500000000, 600000000};
    std::memcpy(r.quaternion, q, sizeof(q));
    r.calibrated[0] = 12345;
    // A zero rate_scale makes the increment zero even though the calibrated rate is non-zero.
    r.rate_scale = 0;
    InterfaceCalibrationGyrFxp_UpdateQuaternion(&r);
    // The comparison is exact: q's length is about 1.016 in Q30, so any renormalisation would
    // change the words.
    EXPECT_EQ(std::memcmp(r.quaternion, q, sizeof(q)), 0);
}

}  // namespace
