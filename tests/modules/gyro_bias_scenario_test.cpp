// elmsk through its exported interface selvik against the motion scenario generator: a constant
// true gyro bias, slow turns alternating with still periods, gravity and field consistent with the
// true orientation, modest noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "libexport/qeln/calibration/selvik.h"
#include "sim/motion/scenario.h"

namespace qm = qelsim::motion;

namespace {

struct TrackerRun {
    qm::Vec3 error_dps{};     // |estimate - truth| per axis at the end
    double seconds_to_accuracy3 = -1.0;
    int accuracy = 0;
};

// Feeds a scenario through the tracker (gyro, accelerometer and magnetometer at the scenario
// rate); returns the end state.
TrackerRun feed(QelnCalibrationGyroBiasTracker& ctx, qm::Scenario& scenario, int mag_every, int mag_accuracy)
{
    TrackerRun run;
    qm::Sample s;
    int32_t bias_out[3] = {0, 0, 0};
    int step = 0;
    while (scenario.next(s)) {
        int32_t rate[3], acc[3], mag[3];
        qm::rateQ30(s.gyro_dps, rate);
        qm::accQ25(s.acc_g, acc);
        qm::magQ16(s.mag_ut, mag);
        QelnCalibration_Elmsk_UpdateGyr(&ctx, rate, nullptr, 0, 2500, bias_out);
        QelnCalibration_Elmsk_UpdateAcc(&ctx, acc);
        if (step % mag_every == 0) QelnCalibration_Elmsk_UpdateMag(&ctx, mag, mag_accuracy);
        run.accuracy = QelnCalibration_Elmsk_GetAccuracy(&ctx);
        if (run.accuracy == 3 && run.seconds_to_accuracy3 < 0) run.seconds_to_accuracy3 = s.t;
        for (int i = 0; i < 3; ++i) run.error_dps[i] = qm::rateDps(bias_out[i]) - s.bias_dps[i];
        ++step;
    }
    return run;
}

qm::Config baseConfig(const qm::Vec3& bias)
{
    qm::Config c;
    c.period_s = 0.01;
    c.segments = qm::turnsAndStills(24, 4.0, 6.0, 8.0);
    c.initial = {0.9, 0.2, -0.3, 0.25};
    c.gyro_bias_dps = bias;
    c.gyro_noise_dps = 0.05;
    c.acc_noise_g = 0.002;
    c.mag_noise_ut = 0.2;
    c.seed = 7;
    return c;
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

    qm::Scenario first(baseConfig({0.5, -0.3, 0.2}));
    const TrackerRun a = feed(ctx, first, p.mag_every, p.mag_accuracy);
    std::printf("[scenario] %s: constant bias (0.5, -0.3, 0.2): error (%.4f, %.4f, %.4f) deg/s, accuracy %d, "
                "accuracy 3 after %.1f s\n",
                p.name, a.error_dps[0], a.error_dps[1], a.error_dps[2], a.accuracy, a.seconds_to_accuracy3);
    for (int i = 0; i < 3; ++i) EXPECT_LT(std::fabs(a.error_dps[i]), kBound) << "axis " << i;
    EXPECT_EQ(a.accuracy, 3);
    if (!p.bias_step) return;

    qm::Config c = baseConfig({0.8, -0.3, 0.2});
    c.seed = 107;
    c.initial = first.orientation();
    c.segments = qm::turnsAndStills(40, 4.0, 6.0, 8.0);
    qm::Scenario second(c);
    const TrackerRun b = feed(ctx, second, p.mag_every, p.mag_accuracy);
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
