// elmsk through its exported interface selvik against the motion scenario generator: a constant
// true gyro bias, slow turns alternating with still periods, gravity and field consistent with the
// true orientation, modest noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "libexport/qeln/calibration/selvik.h"
#include "sim/motion/scenario.h"

namespace {

using qelsim::Quat;
using qelsim::Vec3;

constexpr double kDeg = M_PI / 180.0;

struct TrackerRun {
    Vec3 error_dps{};  // estimate - truth per axis at the end
    double seconds_to_accuracy3 = -1.0;
    int accuracy = 0;
};

// Holds joined by turns of `degrees` about axes that change from turn to turn.
std::vector<Quat> holdsAlong(const Quat& start, int turns, double degrees)
{
    static const Vec3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, -1, 1}, {-1, 0, 1}};
    std::vector<Quat> holds{start};
    for (int i = 0; i < turns; ++i) {
        const double sign = (i / 6) % 2 ? -1.0 : 1.0;
        holds.push_back(qelsim::quatMult(holds.back(), qelsim::quatAxisAngle(axes[i % 6], sign * degrees * kDeg)));
    }
    return holds;
}

struct Sensors {
    qelsim::GyroModel gyro;
    qelsim::AccelerometerModel acc;
    qelsim::MagnetometerModel mag;
};

Sensors sensors(const Vec3& bias_dps)
{
    Sensors s;
    for (int i = 0; i < 3; ++i) s.gyro.bias[i] = bias_dps[i] * kDeg;
    s.gyro.noise = 0.05 * kDeg;
    s.acc.noiseG = 0.002;
    s.mag.noiseUT = 0.2;
    return s;
}

// Feeds a trajectory through the tracker (gyro and accelerometer at the trajectory's rate, the
// magnetometer every mag_every-th sample) at 25 degrees; returns the end state.
TrackerRun feed(QelnCalibrationGyroBiasTracker& ctx, const qelsim::Trajectory& trajectory, const Sensors& sensors,
                uint32_t seed, int mag_every, int mag_accuracy)
{
    std::mt19937 rng(seed);
    TrackerRun run;
    int32_t bias_out[3] = {0, 0, 0};
    for (int k = 0; k < trajectory.samples(); ++k) {
        const qelsim::MotionState s = trajectory.at(k);
        const Vec3 g = sensors.gyro.read(s, 25.0, rng), a = sensors.acc.read(s, rng), m = sensors.mag.read(s, rng);
        int32_t rate[3], acc[3], mag[3];
        for (int i = 0; i < 3; ++i) {
            rate[i] = qelsim::toRateUnits(g[i]);
            acc[i] = qelsim::toAccUnits(a[i]);
            mag[i] = qelsim::toMagUnits(m[i]);
        }
        QelnCalibration_Elmsk_UpdateGyr(&ctx, rate, nullptr, 0, 2500, bias_out);
        QelnCalibration_Elmsk_UpdateAcc(&ctx, acc);
        if (k % mag_every == 0) QelnCalibration_Elmsk_UpdateMag(&ctx, mag, mag_accuracy);
        run.accuracy = QelnCalibration_Elmsk_GetAccuracy(&ctx);
        if (run.accuracy == 3 && run.seconds_to_accuracy3 < 0) run.seconds_to_accuracy3 = s.t;
        const Vec3 truth = sensors.gyro.biasAt(25.0);
        for (int i = 0; i < 3; ++i) run.error_dps[i] = (qelsim::fromRateUnits(bias_out[i]) - truth[i]) / kDeg;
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

    // 24 turns of 32 degrees in 4 s (8 deg/s) between 6 s still periods.
    const std::vector<Quat> holds = holdsAlong({0.9, 0.2, -0.3, 0.25}, 24, 32.0);
    const qelsim::HoldAndTurnTrajectory first(0.01, holds, 6.0, 4.0);
    const TrackerRun a = feed(ctx, first, sensors({0.5, -0.3, 0.2}), 7, p.mag_every, p.mag_accuracy);
    std::printf("[scenario] %s: constant bias (0.5, -0.3, 0.2): error (%.4f, %.4f, %.4f) deg/s, accuracy %d, "
                "accuracy 3 after %.1f s\n",
                p.name, a.error_dps[0], a.error_dps[1], a.error_dps[2], a.accuracy, a.seconds_to_accuracy3);
    for (int i = 0; i < 3; ++i) EXPECT_LT(std::fabs(a.error_dps[i]), kBound) << "axis " << i;
    EXPECT_EQ(a.accuracy, 3);
    if (!p.bias_step) return;

    const qelsim::HoldAndTurnTrajectory second(0.01, holdsAlong(holds.back(), 40, 32.0), 6.0, 4.0);
    const TrackerRun b = feed(ctx, second, sensors({0.8, -0.3, 0.2}), 107, p.mag_every, p.mag_accuracy);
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
