// The orientation modules against the motion scenario generator's analytic ground truth: static
// poses, constant rates about each axis, a noisy smooth trajectory with a gyro bias, a magnetic
// disturbance, and a stuck accelerometer axis; Madgwick's and Mahony's filters on the same runs
// as yardsticks. Each scenario prints its error table (RMS and largest after settling, settling
// time).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmodels/motion/orientation/borsk.h"
#include "cmodels/motion/orientation/fenwo.h"
#include "cmodels/motion/orientation/jorvat.h"
#include "cmodels/motion/orientation/kelbrin.h"
#include "cmodels/motion/orientation/tarnel.h"
#include "sim/motion/reference_filters.h"
#include "sim/motion/measures.h"
#include "sim/motion/sensor_run.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace orientation_scenario_test {

using namespace qelsim;

constexpr double kRateHz = 100;
constexpr double kPeriodS = 1 / kRateHz;
constexpr int32_t kPeriodUs = 10000;
constexpr double kFieldUt = 50;

// One output quaternion series and its errors against the truth.
struct Series {
    std::string name;
    std::vector<Quat> q;
};

struct FilterRun {
    std::vector<MotionState> truth;
    std::vector<Series> series;
    std::vector<int32_t> accuracy9, accuracyAm;
    const Series& get(const std::string& name) const
    {
        for (const Series& s : series)
            if (s.name == name) return s;
        static const Series none;
        ADD_FAILURE() << "no series " << name;
        return none;
    }
};

enum class Measure { Tilt, Heading, Angle };

std::vector<double> errors(const FilterRun& run, const std::string& name, Measure m)
{
    const Series& s = run.get(name);
    std::vector<double> e;
    for (std::size_t k = 0; k < s.q.size() && k < run.truth.size(); ++k) {
        switch (m) {
        case Measure::Tilt: e.push_back(tiltErrorDeg(s.q[k], run.truth[k].q)); break;
        case Measure::Heading: e.push_back(headingErrorDeg(s.q[k], run.truth[k].q)); break;
        case Measure::Angle: e.push_back(angleDeg(s.q[k], run.truth[k].q)); break;
        }
    }
    return e;
}

const char* measureName(Measure m)
{
    return m == Measure::Tilt ? "tilt" : m == Measure::Heading ? "heading" : "angle";
}

// Prints "| scenario | filter | measure | RMS | largest | settle |" rows and returns the stats.
ErrorStats report(const std::string& scenario, const FilterRun& run, const std::string& name, Measure m, double fromS,
                  double settleBound)
{
    const ErrorStats st = errorStats(errors(run, name, m), 1 / kRateHz, fromS, settleBound);
    std::printf("| %s | %s | %s | %.4f | %.4f | %s |\n", scenario.c_str(), name.c_str(), measureName(m), st.rms,
                st.largest, st.settleS < 0 ? "never" : (std::to_string(st.settleS) + " s").c_str());
    return st;
}

// Runs every filter over the scenario: kelbrin (6-axis step), borsk's three outputs, and the
// Madgwick and Mahony filters in their IMU and MARG forms, which start from the TRIAD of the
// first sample (the modules start from their own first samples). A gyro with an uncalibrated
// bias reports an accuracy below 3: accuracy 3 tells borsk to trust the gyro.
FilterRun runAll(SensorRun& sc, int32_t gyroAccuracy = 3)
{
    FilterRun run;
    Borsk b;
    Borsk_Init(&b);
    Zpu3SensorSetup setup;
    zpu3_sensor_setup_init(&setup, 0x88, 11, 0x88, 0x999999A, 0x3E80000, gyroHalfAngleScale(sc.period()));
    KelbrinState k;
    kelbrin_init(&k, &setup);
    MadgwickFilter madImu(MadgwickFilter::kBetaImu, sc.period()), madMarg(MadgwickFilter::kBetaMarg, sc.period());
    MahonyFilter mahImu(MahonyFilter::kKp, MahonyFilter::kKi, sc.period()),
        mahMarg(MahonyFilter::kKp, MahonyFilter::kKi, sc.period());
    const char* names[] = {"kelbrin", "borsk 6-axis", "borsk 9-axis", "borsk acc+mag", "Madgwick IMU",
                           "Mahony IMU",  "Madgwick MARG", "Mahony MARG"};
    for (const char* n : names) run.series.push_back({n, {}});
    const int32_t field = toMagUnits(sc.mag.fieldUT);
    for (int i = 0; i < sc.count(); ++i) {
        const SensorSample s = sc.sample(i);
        run.truth.push_back(s.truth);
        const auto acc = accelToModule(s.accel);
        const auto rate = gyroRateToModule(s.gyro);
        const auto mag = magToModule(s.mag);
        zpu3_setup_sensors(&setup, acc.data(), rate.data(), Zpu3Extra{0, 0}, 0, 0, 0);
        kelbrin(&k);
        Borsk_UpdateGyrData(&b, rate.data(), gyroAccuracy);
        Borsk_UpdateAccData(&b, acc.data(), 3);
        Borsk_UpdateMagData(&b, mag.data(), 3, field);
        if (i == 0) {
            const Quat start = triadStart(s.accel, s.mag);
            madImu.start(start);
            mahImu.start(start);
            madMarg.start(start);
            mahMarg.start(start);
        }
        madImu.updateImu(s.gyro, s.accel);
        mahImu.updateImu(s.gyro, s.accel);
        madMarg.updateMarg(s.gyro, s.accel, s.mag);
        mahMarg.updateMarg(s.gyro, s.accel, s.mag);
        const Quat outs[] = {quatFromQ30(k.q),           quatFromQ30(b.iface.six_axis), quatFromQ30(b.iface.nine_axis),
                             quatFromQ30(b.iface.acc_mag), madImu.q(), mahImu.q(), madMarg.q(), mahMarg.q()};
        for (std::size_t n = 0; n < run.series.size(); ++n) run.series[n].q.push_back(outs[n]);
        run.accuracy9.push_back(b.iface.nine_axis_accuracy);
        run.accuracyAm.push_back(b.iface.acc_mag_accuracy);
    }
    return run;
}

struct StaticCase {
    const char* name;
    Quat pose;
    double dipDeg;
};

void PrintTo(const StaticCase& c, std::ostream* os) { *os << c.name; }

class StaticPose : public ::testing::TestWithParam<StaticCase> {};

// Noiseless and still: kelbrin and the 6-axis output find the tilt, the 9-axis and
// accelerometer-plus-magnetometer outputs the whole orientation, and both accuracies leave the
// worst value.
TEST_P(StaticPose, OutputsConvergeToTheTruePose)
{
    const StaticCase& c = GetParam();
    SensorRun sc(SegmentTrajectory(kPeriodS, c.pose).still(10));
    sc.mag.dipDeg = c.dipDeg;
    const FilterRun run = runAll(sc);
    const std::string name = c.name;
    for (const char* f : {"kelbrin", "borsk 6-axis", "Madgwick IMU", "Mahony IMU"}) {
        const ErrorStats st = report(name, run, f, Measure::Tilt, 2, 0.1);
        if (std::string(f).rfind("Mad", 0) != 0 && std::string(f).rfind("Mah", 0) != 0) {
            EXPECT_LT(st.largest, 0.1) << f;
        }
    }
    for (const char* f : {"borsk 9-axis", "borsk acc+mag", "Madgwick MARG", "Mahony MARG"}) {
        const ErrorStats st = report(name, run, f, Measure::Angle, 2, 0.5);
        if (std::string(f).rfind("borsk", 0) == 0) {
            EXPECT_LT(st.largest, 0.5) << f;
        }
    }
    EXPECT_LT(run.accuracy9.back(), 421657428);
    EXPECT_LT(run.accuracyAm.back(), 421657428);
    std::printf("| %s | accuracies (q27) | 9-axis %d | acc+mag %d |\n", c.name, run.accuracy9.back(),
                run.accuracyAm.back());
}

INSTANTIATE_TEST_SUITE_P(
    Poses, StaticPose,
    ::testing::Values(StaticCase{"level", {1, 0, 0, 0}, 60},
                      StaticCase{"tilted 30 deg", quatAxisAngle({1, 1, 0}, 30 * kDeg), 60},
                      StaticCase{"tilted 30 deg, heading 70 deg", quatMult(quatAxisAngle({0, 0, 1}, 70 * kDeg),
                                                                       quatAxisAngle({0, 1, 0}, 30 * kDeg)),
                                 60},
                      StaticCase{"upside down", quatAxisAngle({1, 0, 0}, kPi), 60}),
    [](const ::testing::TestParamInfo<StaticCase>& info) { return std::to_string(info.index); });

// The dip term of the accelerometer-plus-magnetometer accuracy: 0 up to cos^2 = 0.866 (a dip of
// about 68.6 degrees), positive beyond.
TEST(StaticDip, DipTermZeroAtSixtyAndPositiveAtSeventyDegrees)
{
    int32_t accuracy[2];
    const double dips[2] = {60, 70};
    for (int i = 0; i < 2; ++i) {
        SensorRun sc(SegmentTrajectory(kPeriodS).still(3));
        sc.mag.dipDeg = dips[i];
        accuracy[i] = runAll(sc).accuracyAm.back();
    }
    std::printf("| dip | acc+mag accuracy at 60 deg %d, at 70 deg %d |\n", accuracy[0], accuracy[1]);
    EXPECT_LT(accuracy[0], 2000000);   // the magnitude terms only: under one degree in q27
    EXPECT_GT(accuracy[1], 50000000);  // the dip term adds about 27 degrees
}

// 90 deg/s about each body axis, noiseless: the delta quaternion follows the true rotation.
TEST(ConstantRate, DeltaQuaternionFollowsNinetyDegreesPerSecondAboutEachAxis)
{
    for (int axis = 0; axis < 3; ++axis) {
        Vec3 u{0, 0, 0};
        u[axis] = 1;
        SensorRun sc(SegmentTrajectory(kPeriodS).constantRate(u, 90 * kDeg, 10));
        Borsk b;
        Borsk_Init(&b);
        double largest = 0;
        for (int i = 0; i < sc.count(); ++i) {
            const SensorSample s = sc.sample(i);
            const auto rate = gyroRateToModule(s.gyro);
            Borsk_UpdateGyrData(&b, rate.data(), 3);
            largest = std::max(largest, angleDeg(quatFromQ30(b.iface.delta), s.truth.q));
        }
        std::printf("| 90 deg/s about axis %d | borsk delta | angle | largest %.4f over 10 s |\n", axis, largest);
        EXPECT_LT(largest, 0.1) << "axis " << axis;
    }
}

// tarnel levels a tilted start while the body turns about the true vertical.
TEST(ConstantRate, TarnelLevelsATiltedStartWhileTurningAboutTheVertical)
{
    const Quat truth0 = quatAxisAngle({1, 0, 0}, 20 * kDeg);
    // World-vertical rotation: the body rate is the world vertical in the body frame.
    const Vec3 axis = rotateItoB(truth0, {0, 0, 1});
    SensorRun sc(SegmentTrajectory(kPeriodS, truth0).constantRate(axis, 90 * kDeg, 10));
    TarnelState st;
    TarnelOutput out;
    memset(&st, 0, sizeof st);
    tarnel_init(&out, &st);  // level start: 20 degrees off
    std::vector<double> tilt;
    const double scale = gyroHalfAngleScale(sc.period()) / 1073741824.0;
    for (int i = 0; i < sc.count(); ++i) {
        const SensorSample s = sc.sample(i);
        const auto rate = gyroRateToModule(s.gyro);
        for (int k = 0; k < 3; ++k) st.gyro[k] = static_cast<int32_t>(rate[k] * scale);
        tarnel(&out, &st);
        tilt.push_back(tiltErrorDeg(quatFromQ30(st.q), s.truth.q));
    }
    const ErrorStats e = errorStats(tilt, sc.period(), 5, 0.5);
    std::printf("| tarnel, 20 deg start, 90 deg/s about the vertical | tilt | %.4f | %.4f | %.2f s |\n", e.rms,
                e.largest, e.settleS);
    EXPECT_LT(e.largest, 0.5);
    EXPECT_GE(e.settleS, 0);
}

// A smooth random trajectory with sensor noise and a 1 deg/s gyro bias.
TEST(NoisyTrajectory, SixAxisTiltAndNineAxisHeadingStayWithinBounds)
{
    SensorRun sc(SegmentTrajectory::random(kPeriodS, 7, 60, 120 * kDeg), 11);
    sc.gyro.bias = {1 * kDeg, -1 * kDeg, 1 * kDeg};
    sc.gyro.noise = 0.1 * kDeg;
    sc.accel.noiseG = 0.005;
    sc.mag.noiseUT = 0.3;
    // Bounds with the gyro reported as uncalibrated (accuracy 1), as a gyro with a 1 deg/s bias is;
    // the run with accuracy 3 is reported for comparison: borsk then trusts the biased gyro.
    for (const int32_t accuracy : {1, 3}) {
        SensorRun run_sc = sc;
        const FilterRun run = runAll(run_sc, accuracy);
        const std::string name = "random, noise, 1 deg/s bias, gyro accuracy " + std::to_string(accuracy);
        for (const char* f : {"kelbrin", "borsk 6-axis", "Madgwick IMU", "Mahony IMU"}) {
            const ErrorStats st = report(name, run, f, Measure::Tilt, 5, 2);
            if (accuracy == 1 && std::string(f) == "borsk 6-axis") {
                EXPECT_LT(st.largest, 2);
            }
        }
        for (const char* f : {"borsk 9-axis", "borsk acc+mag", "Madgwick MARG", "Mahony MARG"}) {
            const ErrorStats st = report(name, run, f, Measure::Heading, 5, 3);
            if (accuracy == 1 && std::string(f) == "borsk 9-axis") {
                EXPECT_LT(st.largest, 3);
            }
        }
    }
}

// A 40 degree magnetic disturbance for 2 s while still: the settle timer restarts, and word 13 ms
// after the field returns the anchor is taken.
TEST(MagneticDisturbance, HeadingDuringAndAfterAndTheAnchor)
{
    const Quat pose = quatAxisAngle({0, 0, 1}, 25 * kDeg);
    SensorRun sc(SegmentTrajectory(kPeriodS, pose).still(20));
    // A horizontal field added at right angles to north turns the field's heading by 40 degrees.
    const double horizontal = kFieldUt * std::cos(60 * kDeg);
    // Body-fixed steps on and off; the body is still, so the added field is fixed in the world too.
    const Vec3 extra = rotateItoB(pose, {horizontal * std::tan(40 * kDeg), 0, 0});
    sc.mag.steps.push_back({8, extra});
    sc.mag.steps.push_back({10, {-extra[0], -extra[1], -extra[2]}});
    Borsk b;
    Borsk_Init(&b);
    const int32_t field = toMagUnits(sc.mag.fieldUT);
    std::vector<double> heading;
    double firstRestartS = -1, lastRestartS = -1, anchoredS = -1, anchorGapS = -1;
    for (int i = 0; i < sc.count(); ++i) {
        const SensorSample s = sc.sample(i);
        const double t = s.truth.t;
        const int32_t settleBefore = b.state.settle;
        const int32_t anchoredBefore = b.state.anchored;
        Borsk_UpdateData(&b, accelToModule(s.accel).data(), magToModule(s.mag).data(), field,
                         gyroRateToModule(s.gyro).data());
        if (b.state.settle < settleBefore) {
            lastRestartS = t;
            if (t > 7 && firstRestartS < 0) firstRestartS = t;
        }
        if (t > 8 && !anchoredBefore && b.state.anchored && anchoredS < 0) {
            anchoredS = t;
            anchorGapS = t - lastRestartS;
        }
        heading.push_back(headingErrorDeg(quatFromQ30(b.iface.nine_axis), s.truth.q));
    }
    const auto window = [&](double from, double to) {
        double largest = 0;
        for (std::size_t k = 0; k < heading.size(); ++k) {
            const double t = static_cast<double>(k) / kRateHz;
            if (t >= from && t < to) largest = std::max(largest, std::fabs(heading[k]));
        }
        return largest;
    };
    std::printf("| 40 deg disturbance 8..10 s | borsk 9-axis heading, largest | before %.3f | during %.3f | "
                "10..12 s %.3f | 12..20 s %.3f | settle restart at %.2f s, last at %.2f s | anchor at %.2f s |\n",
                window(3, 8), window(8, 10), window(10, 12), window(12, 20), firstRestartS, lastRestartS, anchoredS);
    EXPECT_GE(firstRestartS, 8);
    EXPECT_LT(firstRestartS, 8.5);
    // The anchor is taken once the settle timer has run word 13 (5000) ms since the last restart.
    EXPECT_NEAR(anchorGapS, 5.0, 0.02);
    EXPECT_LT(window(3, 8), 0.5);
}

// x stuck at +1.6 g from the start, true x of either sign: after the rotation and the calm
// samples, the chosen candidate's gravity is within 2 degrees of the truth; the twins agree.
TEST(StuckAxis, TheChosenCandidateMatchesTheTrueGravity)
{
    for (const double sign : {1.0, -1.0}) {
        SCOPED_TRACE(sign);
        // Start with x at +-0.5 g, turn 40 degrees about the body y axis, rest.
        const Quat start = quatAxisAngle({0, 1, 0}, -sign * 30 * kDeg);
        SensorRun sc(SegmentTrajectory(kPeriodS, start).still(2.5).then(Segment{{0, 1, 0}, sign * 40 * kDeg, 2, true}).still(3));
        sc.accelExtras.stuckAxis = 0;
        sc.accelExtras.stuckValue = 1.6;
        JorvatState j;
        FenwoState f;
        Jorvat_reset(&j);
        Fenwo_reset(&f);
        j.scale_word = gyroHalfAngleScale(sc.period());
        f.scale_word = gyroHalfAngleScale(sc.period());
        double decidedJ = -1, decidedF = -1;
        Quat truth{};
        for (int i = 0; i < sc.count(); ++i) {
            const SensorSample s = sc.sample(i);
            truth = s.truth.q;
            const auto acc = accelToModule(s.accel);
            const auto rate = gyroRateToModule(s.gyro);
            Jorvat_update(&j, acc.data(), rate.data());
            Fenwo_update(&f, acc.data(), rate.data());
            if (decidedJ < 0 && j.decision != 0) decidedJ = s.truth.t;
            if (decidedF < 0 && f.decision != 0) decidedF = s.truth.t;
        }
        const int32_t expected = sign > 0 ? 1 : -1;
        EXPECT_EQ(j.decision, expected);
        EXPECT_EQ(f.decision, expected);
        const double errJ = tiltErrorDeg(quatFromQ30(j.decision < 0 ? j.fusion2.q : j.fusion1.q), truth);
        const double errF = tiltErrorDeg(quatFromQ30(f.decision < 0 ? f.fusion2.q : f.fusion1.q), truth);
        std::printf("| stuck x +1.6 g, true x %+.1f g | jorvat decides %d at %.2f s, tilt %.3f deg | fenwo decides %d "
                    "at %.2f s, tilt %.3f deg |\n",
                    0.5 * sign, j.decision, decidedJ, errJ, f.decision, decidedF, errF);
        EXPECT_LT(errJ, 2);
        EXPECT_LT(errF, 2);
    }
}

}  // namespace orientation_scenario_test
}  // namespace
