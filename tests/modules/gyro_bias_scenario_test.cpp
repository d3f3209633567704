// elmsk through its exported interface selvik against the motion scenario generator: a constant
// true gyro bias, slow turns alternating with still periods, gravity and field consistent with the
// true orientation, modest noise.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "libexport/qeln/calibration/selvik.h"
#include "sim/motion/sensor_run.h"

namespace {

using qelsim::Quat;
using qelsim::Vec3;

struct TrackerRun {
    Vec3 error_dps{};  // estimate - truth per axis at the end
    double seconds_to_accuracy3 = -1.0;
    int accuracy = 0;
    Quat end{1, 0, 0, 0};  // the true orientation at the end
};

// A still start, then turns at 8 deg/s for 4 s about axes that change from turn to turn, each
// followed by 6 s still.
qelsim::SegmentTrajectory turnsAndStills(const Quat& start, int turns)
{
    static const Vec3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, -1, 1}, {-1, 0, 1}};
    qelsim::SegmentTrajectory t(0.01, start);
    t.still(6.0);
    for (int i = 0; i < turns; ++i) {
        const double sign = (i / 6) % 2 ? -1.0 : 1.0;
        t.constantRate(axes[i % 6], sign * 8.0 * qelsim::kDeg, 4.0).still(6.0);
    }
    return t;
}

// Feeds a run through the tracker (gyro and accelerometer every sample, the magnetometer every
// mag_every-th) at 25 degrees with a true bias in deg/s; returns the end state.
TrackerRun feed(QelnCalibrationGyroBiasTracker& ctx, qelsim::SegmentTrajectory trajectory, const Vec3& bias_dps,
                uint32_t seed, int mag_every, int mag_accuracy)
{
    qelsim::SensorRun sensors(std::move(trajectory), seed);
    for (int i = 0; i < 3; ++i) sensors.gyro.bias[i] = bias_dps[i] * qelsim::kDeg;
    sensors.gyro.noise = 0.05 * qelsim::kDeg;
    sensors.accel.noiseG = 0.002;
    sensors.mag.noiseUT = 0.2;
    TrackerRun run;
    int32_t bias_out[3] = {0, 0, 0};
    for (int k = 0; k < sensors.count(); ++k) {
        const qelsim::SensorSample s = sensors.sample(k);
        std::array<int32_t, 3> rate = qelsim::gyroRateToModule(s.gyro), acc = qelsim::accelToModule(s.accel),
                               mag = qelsim::magToModule(s.mag);
        QelnCalibration_Elmsk_UpdateGyr(&ctx, rate.data(), nullptr, 0, 2500, bias_out);
        QelnCalibration_Elmsk_UpdateAcc(&ctx, acc.data());
        if (k % mag_every == 0) QelnCalibration_Elmsk_UpdateMag(&ctx, mag.data(), mag_accuracy);
        run.accuracy = QelnCalibration_Elmsk_GetAccuracy(&ctx);
        if (run.accuracy == 3 && run.seconds_to_accuracy3 < 0) run.seconds_to_accuracy3 = s.truth.t;
        for (int i = 0; i < 3; ++i) run.error_dps[i] = bias_out[i] / 1073741824.0 * 2000.0 - bias_dps[i];
        run.end = s.truth.q;
    }
    return run;
}

struct ScenarioCase {
    const char* name;
    int mag_every;     // magnetometer fed every n-th gyro sample (its period set to match)
    int mag_accuracy;  // 0: the tracker drops its observations (accelerometer-only fit)
    bool bias_step;    // a second run with the x bias 0.3 deg/s higher
};

void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.name; }

class GyroBiasScenario : public ::testing::TestWithParam<ScenarioCase> {};

const double kBound = 0.05;  // deg/s per axis

TEST_P(GyroBiasScenario, BiasConvergesWithAccuracy3)
{
    const ScenarioCase& p = GetParam();
    QelnCalibrationGyroBiasTracker ctx;
    QelnCalibration_Elmsk_Init(&ctx);
    ASSERT_EQ(QelnCalibration_Elmsk_SetGyrSamplingPeriod(&ctx, 10000), 0);
    ASSERT_EQ(QelnCalibration_Elmsk_SetAccSamplingPeriod(&ctx, 10000), 0);
    ASSERT_EQ(QelnCalibration_Elmsk_SetMagSamplingPeriod(&ctx, 10000 * p.mag_every), 0);

    const Quat start = qelsim::quatNormalised({0.9, 0.2, -0.3, 0.25});
    const TrackerRun a = feed(ctx, turnsAndStills(start, 24), {0.5, -0.3, 0.2}, 7, p.mag_every, p.mag_accuracy);
    std::printf("[scenario] %s: constant bias (0.5, -0.3, 0.2): error (%.4f, %.4f, %.4f) deg/s, accuracy %d, "
                "accuracy 3 after %.1f s\n",
                p.name, a.error_dps[0], a.error_dps[1], a.error_dps[2], a.accuracy, a.seconds_to_accuracy3);
    for (int i = 0; i < 3; ++i) EXPECT_LT(std::fabs(a.error_dps[i]), kBound) << "axis " << i;
    EXPECT_EQ(a.accuracy, 3);
    if (!p.bias_step) return;

    const TrackerRun b = feed(ctx, turnsAndStills(a.end, 40), {0.8, -0.3, 0.2}, 107, p.mag_every, p.mag_accuracy);
    std::printf("[scenario] %s: after a step to (0.8, -0.3, 0.2): error (%.4f, %.4f, %.4f) deg/s, accuracy %d\n",
                p.name, b.error_dps[0], b.error_dps[1], b.error_dps[2], b.accuracy);
    for (int i = 0; i < 3; ++i) EXPECT_LT(std::fabs(b.error_dps[i]), kBound) << "axis " << i;
    EXPECT_EQ(b.accuracy, 3);
}

INSTANTIATE_TEST_SUITE_P(Tracker, GyroBiasScenario,
                         ::testing::Values(ScenarioCase{"AccAndMag100Hz", 1, 3, false},
                                           ScenarioCase{"AccAndMag50Hz", 2, 3, false},
                                           ScenarioCase{"AccOnlyFitWithBiasStep", 1, 0, true}),
                         [](const ::testing::TestParamInfo<ScenarioCase>& info) { return info.param.name; });

}  // namespace
