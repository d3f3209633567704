// The outside layer's gyro-calibration interface record: its layout at the offsets the modules
// rely on, the reset, and the quaternion update from the calibrated rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "cmodels/outside/interface_calibration_gyr.h"
#include "reference.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace interface_gyr_test {

using namespace qelref;

TEST(InterfaceCalibrationGyr, RecordLayout)
{
    EXPECT_EQ(sizeof(InterfaceCalibrationGyrFxp), 100u);
    EXPECT_EQ(offsetof(InterfaceCalibrationGyrFxp, accuracy), 64u);
    EXPECT_EQ(offsetof(InterfaceCalibrationGyrFxp, quat), 84u);
    EXPECT_EQ(offsetof(InterfaceCalibrationGyrFxp, status), 4 * 4u);
    EXPECT_EQ(offsetof(InterfaceCalibrationGyrFxp, calibrated), 10 * 4u);
    EXPECT_EQ(offsetof(InterfaceCalibrationGyrFxp, bias), 13 * 4u);
}

TEST(InterfaceCalibrationGyr, ResetClearsAndSetsTheIdentity)
{
    InterfaceCalibrationGyrFxp r;
    std::memset(&r, 0xA5, sizeof r);
    InterfaceCalibrationGyrFxp_Reset(&r);
    const int32_t* words = reinterpret_cast<const int32_t*>(&r);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(words[i], i == 21 ? 0x40000000 : 0) << "word " << i;
}

TEST(InterfaceCalibrationGyr, UpdateQuaternionIntegratesTheScaledRate)
{
    const struct {
        double wx, wy, wz;  // rad/s
        int steps;
    } cases[] = {{0, 0, 1.0, 100}, {0.4, -0.3, 0.2, 250}, {3.0, 0, 0, 50}, {0, 0, 0, 10}};
    const double dt = 0.01;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wx + 10 * c.wy + 100 * c.wz);
        InterfaceCalibrationGyrFxp r;
        InterfaceCalibrationGyrFxp_Reset(&r);
        r.accuracy = 2;
        // Rate in q28 rad/s, scale 4 dt/2 in q30: (rate * scale) >> 30 is the q30 half angle.
        r.rate_scale = toQ30(4 * dt / 2);
        r.calibrated[0] = toQ30(c.wx / 4);
        r.calibrated[1] = toQ30(c.wy / 4);
        r.calibrated[2] = toQ30(c.wz / 4);
        for (int i = 0; i < c.steps; ++i) InterfaceCalibrationGyrFxp_UpdateQuaternion(&r, nullptr, &r);
        const double rate = std::sqrt(c.wx * c.wx + c.wy * c.wy + c.wz * c.wz);
        const Quat expected = rate > 0 ? axisAngle({c.wx, c.wy, c.wz}, rate * dt * c.steps) : Quat{1, 0, 0, 0};
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(fromQ30(r.quat[k]), expected[k], 1e-4) << k;
        EXPECT_NEAR(norm(quatFromQ30(r.quat)), 1.0, 1e-6);
        EXPECT_EQ(r.accuracy, 2);
    }
}

}  // namespace interface_gyr_test
}  // namespace
