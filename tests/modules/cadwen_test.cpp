// cadwen: parameter checks, accuracy levels, the gates and restarts of the update, the gyro-time
// accounting of the orientation entries, hostile input, and the sphere-fit scenarios of the
// motion generator (magnetometer with true quaternions or with the gyro, accelerometer on holds).
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cmodels/motion/calibration/cadwen.h"
#include "sim/motion/scenario.h"

namespace {

using qelsim::Vec3;

// kDt converts the period to seconds for the simulator: 20000 * 1e-6 = 0.02 s. A time base of
// 1000000 then spans 50 samples.
const int32_t kPeriod = 20000;
const double kDt = kPeriod * 1e-6;

// The magnetometer defaults, in the order k1..k23.
const std::array<int32_t, 23> kMagDefaults = {0,     5,      100000, 0x40000000, 409600, 30720, 600000, 4000,
                                              0x3E99F865, 10240, 30720, 3,      400000,     1,      5000,  30000,
                                              40960, 2560000, 256000, 0x9000, 10000,  5000,  2500};

// Spreads the 23 table entries into Cadwen_SetCustomParam's positional arguments k1..k23 and
// returns its code: 0 on acceptance, 32 on refusal in the cases below.
int32_t setCustom(CadwenParam* p, int32_t period, const std::array<int32_t, 23>& k)
{
    return Cadwen_SetCustomParam(p, period, k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9], k[10], k[11],
                                 k[12], k[13], k[14], k[15], k[16], k[17], k[18], k[19], k[20], k[21], k[22]);
}

// Compares raw bytes, so a single field changed or left unwritten anywhere in the struct fails the
// check.
bool sameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// --- Parameters -----------------------------------------------------------------------------

TEST(CadwenParams, DefaultsAreTheTablesValues)
{
    CadwenParam mag, acc;
    // The 0x5A fill makes a field that the default setters leave unwritten stand out against the
    // custom-set copy in the byte comparison.
    std::memset(&mag, 0x5A, sizeof mag);
    std::memset(&acc, 0x5A, sizeof acc);
    Cadwen_SetDefaultParamMag(&mag, kPeriod);
    Cadwen_SetDefaultParamAcc(&acc, kPeriod);
    CadwenParam custom;
    ASSERT_EQ(setCustom(&custom, kPeriod, kMagDefaults), 0);
    EXPECT_TRUE(sameBytes(&mag, &custom, sizeof mag)) << "the magnetometer defaults are the table's";
    EXPECT_EQ(mag.period, kPeriod);
    EXPECT_EQ(mag.time_base, 1000000);
    EXPECT_EQ(mag.unused15, 0);
    EXPECT_EQ(acc.mode, 1);
    EXPECT_EQ(acc.input_shift, 10);
    EXPECT_EQ(acc.variance_max, 157);
    // The accelerometer forgetting factor is the period shifted left by 13: 20000 << 13 =
    // 163840000.
    EXPECT_EQ(acc.forgetting, kPeriod << 13);
    EXPECT_EQ(acc.mean_jump, INT32_MAX);
    EXPECT_EQ(acc.innovation_accept, 1638);
    EXPECT_EQ(acc.radius_max, 34406);
    EXPECT_EQ(acc.radius_min, 31129);
    EXPECT_EQ(acc.cov_level3, 2500);
}

TEST(CadwenParams, AccelerometerForgettingFactorCapsAboveA16BitPeriod)
{
    const struct {
        int32_t period;
        int32_t forgetting;
    } cases[] = {{1, 8192}, {10000, 10000 << 13}, {0xFFFF, 0xFFFF << 13}, {0x10000, 0x20000000}, {1000000, 0x20000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        CadwenParam p;
        Cadwen_SetDefaultParamAcc(&p, c.period);
        EXPECT_EQ(p.forgetting, c.forgetting);
    }
}

TEST(CadwenParams, TimeStampIgnoresPeriodsBelowOne)
{
    CadwenParam p;
    Cadwen_SetDefaultParamMag(&p, kPeriod);
    // Non-positive periods leave the stored period as it was; the positive 5000 below replaces it
    // and keeps the time base at 1000000.
    for (int32_t period : {0, -1, INT32_MIN}) {
        Cadwen_SetTimeStamp(&p, period);
        EXPECT_EQ(p.period, kPeriod);
    }
    Cadwen_SetTimeStamp(&p, 5000);
    EXPECT_EQ(p.period, 5000);
    EXPECT_EQ(p.time_base, 1000000);
}

// One check of Cadwen_SetCustomParam. index selects the table entry to overwrite with value (-1
// keeps the defaults), and result is the expected return code.
struct ParamCase {
    const char* name;
    int32_t period;
    int index;  // k index (0-based) changed, or -1
    int32_t value;
    int32_t result;
};

class CadwenCustomParam : public ::testing::TestWithParam<ParamCase> {};

TEST_P(CadwenCustomParam, FailingCheckRefusesAndStoresNothing)
{
    const ParamCase& c = GetParam();
    std::array<int32_t, 23> k = kMagDefaults;
    if (c.index >= 0) k[c.index] = c.value;
    CadwenParam p, before;
    // Starts from the accelerometer defaults at period 10000, which differ from the magnetometer
    // table. A refusal must keep those bytes, and an acceptance must overwrite them with k1, k2
    // and k23.
    Cadwen_SetDefaultParamAcc(&p, 10000);
    before = p;
    EXPECT_EQ(setCustom(&p, c.period, k), c.result);
    if (c.result != 0) {
        EXPECT_TRUE(sameBytes(&p, &before, sizeof p)) << "a refused set changed the parameters";
    } else {
        EXPECT_EQ(p.mode, k[0]);
        EXPECT_EQ(p.input_shift, k[1]);
        EXPECT_EQ(p.cov_level3, k[22]);
    }
}

// The cases trace these rules. A period of 0 passes and a negative one is refused. k1 is not
// checked for sign. k4 may be at most 0x40000000. k7 must be at least k16 (30000) and k19 at least
// k20 (0x9000). k22 may not exceed k21 (10000), nor k23 exceed k22 (5000). k2 may be at most 31.
INSTANTIATE_TEST_SUITE_P(
    Checks, CadwenCustomParam,
    ::testing::Values(ParamCase{"Defaults", kPeriod, -1, 0, 0}, ParamCase{"PeriodZero", 0, -1, 0, 0},
                      ParamCase{"NegativePeriod", -1, -1, 0, 32}, ParamCase{"NegativeK1Unchecked", kPeriod, 0, -1, 0},
                      ParamCase{"NegativeK2", kPeriod, 1, -1, 32}, ParamCase{"NegativeK3", kPeriod, 2, -1, 32},
                      ParamCase{"NegativeK12", kPeriod, 11, -5, 32}, ParamCase{"NegativeK18", kPeriod, 17, -1, 32},
                      ParamCase{"NegativeK23", kPeriod, 22, -1, 32}, ParamCase{"K4AboveOne", kPeriod, 3, 0x40000001, 32},
                      ParamCase{"K4One", kPeriod, 3, 0x40000000, 0}, ParamCase{"K7BelowK16", kPeriod, 6, 29999, 32},
                      ParamCase{"K7EqualsK16", kPeriod, 6, 30000, 0}, ParamCase{"K19BelowK20", kPeriod, 18, 0x8FFF, 32},
                      ParamCase{"K19EqualsK20", kPeriod, 18, 0x9000, 0}, ParamCase{"K22AboveK21", kPeriod, 21, 10001, 32},
                      ParamCase{"K23AboveK22", kPeriod, 22, 5001, 32}, ParamCase{"K2Is31", kPeriod, 1, 31, 0},
                      ParamCase{"K2Is32", kPeriod, 1, 32, 32}, ParamCase{"K2IsIntMax", kPeriod, 1, INT32_MAX, 32}),
    [](const ::testing::TestParamInfo<ParamCase>& info) { return std::string(info.param.name); });

// --- State and accuracy ---------------------------------------------------------------------

TEST(CadwenState, InitResetsTheStateAndKeepsAnOffset)
{
    Cadwen c;
    // The 0x77 fill makes every field checked below prove that Init wrote it.
    std::memset(&c, 0x77, sizeof c);
    const int32_t offset[3] = {11, -22, 33};
    Cadwen_Init(&c, offset, kPeriod);
    EXPECT_EQ(c.params.period, kPeriod);
    EXPECT_EQ(c.params.time_base, 1000000);
    const CadwenState& s = c.state;
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.fresh_start, 1);
    EXPECT_EQ(s.take_reference, 1);
    EXPECT_EQ(s.disturbance_timer, 0);
    EXPECT_EQ(s.accuracy, 0);
    EXPECT_EQ(s.quat[0], 0x40000000);
    EXPECT_EQ(s.quat[1], 0);
    EXPECT_EQ(s.offset[0], 11);
    EXPECT_EQ(s.offset[2], 33);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.x[i], 0);
        EXPECT_EQ(s.d[i], 500000);
        EXPECT_EQ(s.accepted_d[i], 0);
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.u[i], 0);
    // A null offset gives a zero offset, and a period of 0 keeps the period from the first Init.
    Cadwen_Init(&c, nullptr, 0);
    EXPECT_EQ(c.state.offset[1], 0);
    EXPECT_EQ(c.params.period, kPeriod) << "a period of 0 keeps the one set";
}

TEST(CadwenState, SetAccuracyLevels)
{
    CadwenParam p;
    Cadwen_SetDefaultParamMag(&p, kPeriod);
    const struct {
        int32_t requested, accuracy, level;
    } cases[] = {{1, 1, 9999}, {2, 2, 4999}, {3, 3, 2499}, {0, 0, 500000}, {4, 0, 500000}, {-1, 0, 500000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        CadwenState s;
        Cadwen_ResetState(&s, nullptr);
        // The fit fields are dirtied so the expectations show that every accuracy change restarts
        // the fit.
        s.x[2] = 1234;
        s.d[1] = 7;
        s.u[5] = 99;
        Cadwen_SetAccuracy(&s, &p, c.requested);
        EXPECT_EQ(s.accuracy, c.accuracy);
        EXPECT_EQ(s.cov_level, c.level);
        EXPECT_EQ(s.x[2], 0) << "the working fit restarts";
        EXPECT_EQ(s.d[1], 500000);
        EXPECT_EQ(s.u[5], 0);
    }
}

// The first time base after a reset is a disturbance phase, as after a restart: every sample
// renews the reference (the shifted mean; 0 for the accelerometer), resets the working fit and
// gives 0; only then does the fit start. A reset leaves the timer at 0, so only the first sample
// sets the tag at acceptance: an accuracy the caller sets at start ages by the tag from there.
TEST(CadwenState, SettlesForOneTimeBaseAfterAReset)
{
    const struct {
        const char* name;
        int32_t mode;
        int32_t shift;
        std::array<int32_t, 3> sample;  // a sample within the input variance gate
    } modes[] = {{"magnetometer", 0, 5, {1310720, -655360, 2621440}}, {"accelerometer", 1, 10, {1 << 20, 0, 1 << 25}}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        Cadwen c;
        Cadwen_Init(&c, nullptr, kPeriod);
        if (m.mode == 0)
            Cadwen_SetDefaultParamMag(&c.params, kPeriod);
        else
            Cadwen_SetDefaultParamAcc(&c.params, kPeriod);
        Cadwen_SetAccuracy(&c.state, &c.params, 3);  // a calibration restored by the caller
        // A mean already at the sample keeps the accelerometer's input variance gate open.
        for (int k = 0; k < 3; ++k) c.state.mean[k] = m.sample[k];
        // settling is 1000000 / 20000 = 50 samples, the length of the disturbance phase.
        const int32_t tag0 = 1000, settling = c.params.time_base / kPeriod;
        ASSERT_EQ(settling, 50);
        for (int i = 0; i < settling; ++i) {
            SCOPED_TRACE(i);
            // The tag moves by k8 per sample; only the first one is kept.
            const int32_t tag = tag0 + i * c.params.tag_step;
            int32_t off[3], accuracy;
            c.state.x[1] = 77;  // a working fit that the phase must drop
            // take_reference is cleared on each pass so the check below proves that this sample
            // set it again.
            c.state.take_reference = 0;
            ASSERT_EQ(Cadwen_UpdateUncalibratedData(&c, m.sample.data(), tag, off, &accuracy), CADWEN_NO_POINT);
            EXPECT_EQ(c.state.status, 2);
            EXPECT_EQ(c.state.step, CADWEN_STEP_RESTART);
            EXPECT_EQ(c.state.disturbance_timer, (i + 1) * kPeriod);
            EXPECT_EQ(c.state.take_reference, 1);
            EXPECT_EQ(c.state.x[1], 0);
            EXPECT_EQ(c.state.d[1], 500000);
            EXPECT_EQ(c.state.tag_at_acceptance, tag0);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(c.state.reference[k], m.mode == 1 ? 0 : c.state.shifted_mean[k]);
            // Drift beyond k8, 2 k8, 4 k8 from the first tag lowers the restored accuracy step by step.
            const int32_t expected = i <= 1 ? 3 : i == 2 ? 2 : i <= 4 ? 1 : 0;
            // For example, at i = 3 the tag has drifted 3 k8 from tag0: beyond 2 k8 but not 4 k8,
            // so the accuracy is 1.
            EXPECT_EQ(accuracy, expected);
            EXPECT_EQ(c.state.accuracy, expected);
        }
        // After 50 samples the timer already equals the time base (50 * 20000). This 51st sample
        // keeps it there and runs the fit instead of the restart.
        c.state.take_reference = 0;
        Cadwen_UpdateUncalibratedData(&c, m.sample.data(), tag0, nullptr, nullptr);
        EXPECT_EQ(c.state.status, 1) << "the fit starts once the timer reaches the time base";
        EXPECT_EQ(c.state.disturbance_timer, c.params.time_base);
        EXPECT_NE(c.state.step, CADWEN_STEP_RESTART);
    }
}

// --- Scenarios ------------------------------------------------------------------------------

enum class Orientation { TrueQuaternion, GyroData, GyroInterface, None };

// Results of one magnetometer run. Sample indices of -1 mean the event never happened, and the
// three Cadwen copies are whole-state snapshots taken at the first acceptance, at the first
// accuracy 3, and at the end.
struct FitRun {
    int firstAcceptance = -1;
    int firstAccuracy3 = -1;
    int resultAtAcceptance = -1;
    int accuracyAtAcceptance = -1;
    int normBeforeAcceptance = 0;  // Cadwen_GetFieldNorm results before the first acceptance
    // Starts true and is cleared once any query before the first acceptance gets an answer other
    // than CADWEN_REFUSED.
    bool normRefusedBefore = true;
    Vec3 offset{};  // input units converted back to uT or g
    double norm = 0;
    int accuracy = 0;
    Cadwen atFirstAcceptance;
    Cadwen atFirstAccuracy3;
    Cadwen end;
};

const Vec3 kCadwenHardIronUT{20, -35, 10};
const double kCadwenFieldUT = 50.0;

// Drives Cadwen with a tumbling simulated magnetometer that has a hard-iron offset and optional
// noise. Each sample is preceded by the chosen orientation entry, and the run records when offsets
// are accepted. The noise generator is seeded apart from the trajectory.
FitRun runMagnetometer(Orientation source, double noiseUT, double seconds, uint32_t seed = 3)
{
    qelsim::TumbleTrajectory trajectory(kDt, seconds, 0.5, seed);
    qelsim::MagnetometerModel mag;
    mag.fieldUT = kCadwenFieldUT;
    mag.offsetUT = kCadwenHardIronUT;
    mag.noiseUT = noiseUT;
    std::mt19937 rng(seed + 100);
    FitRun run;
    Cadwen c;
    Cadwen_Init(&c, nullptr, kPeriod);
    Cadwen_SetDefaultParamMag(&c.params, kPeriod);
    InterfaceCalibrationGyrFxp iface;
    InterfaceCalibrationGyrFxp_Reset(&iface);
    iface.accuracy = 3;
    iface.rate_scale = (kPeriod >> 1) << 14;  // (rate * scale) >> 30 = rate * (period >> 1) >> 16
    for (int i = 0; i < trajectory.samples(); ++i) {
        const qelsim::MotionState s = trajectory.at(i);
        int32_t q[4];
        qelsim::toQ30(s.q, q);
        if (source == Orientation::None) {
            // No orientation entry: data points only.
        } else if (i == 0 || source == Orientation::TrueQuaternion) {
            Cadwen_UpdateQuatData(&c, q, 3);
            for (int k = 0; k < 4; ++k) iface.quat[k] = q[k];
        } else {
            // The rate over the last period, as a gyro reports it.
            const Vec3 rate = trajectory.at(i - 1).rate;
            int32_t r[3];
            for (int k = 0; k < 3; ++k) r[k] = qelsim::toHalfAngleRateUnits(rate[k]);
            if (source == Orientation::GyroData) {
                Cadwen_UpdateGyrData(&c, r, kPeriod, 3);
            } else {
                for (int k = 0; k < 3; ++k) iface.calibrated[k] = r[k];
                Cadwen_UpdateGyr(&c.state, &c.params, &iface);
            }
        }
        const Vec3 b = mag.read(s, rng);
        int32_t in[3], off[3], accuracy;
        for (int k = 0; k < 3; ++k) in[k] = qelsim::toMagUnits(b[k]);
        // The norm is queried only until the first acceptance; afterwards its answer is expected.
        if (run.firstAcceptance < 0) {
            int32_t norm = 0;
            if (Cadwen_GetFieldNorm(&c.state, &norm) != CADWEN_REFUSED) run.normRefusedBefore = false;
        }
        // Every sample passes tag 0, so the tag drift from acceptance stays 0 and cannot lower the
        // accuracy during the run.
        const int32_t result = Cadwen_UpdateUncalibratedData(&c, in, 0, off, &accuracy);
        if (result == CADWEN_OFFSET_ACCEPTED) {
            if (run.firstAcceptance < 0) {
                run.firstAcceptance = i;
                run.resultAtAcceptance = result;
                run.accuracyAtAcceptance = accuracy;
                // Snapshots copy the whole Cadwen struct by value, so later updates do not alter
                // them.
                run.atFirstAcceptance = c;
            }
            if (accuracy == 3 && run.firstAccuracy3 < 0) {
                run.firstAccuracy3 = i;
                run.atFirstAccuracy3 = c;
            }
        }
    }
    for (int k = 0; k < 3; ++k) run.offset[k] = qelsim::fromMagUnits(c.state.offset[k]);
    int32_t norm = 0;
    // run.norm stays 0 unless the final query succeeds.
    if (Cadwen_GetFieldNorm(&c.state, &norm) == 0) run.norm = qelsim::fromMagUnits(norm);
    run.accuracy = c.state.accuracy;
    run.end = c;
    return run;
}

const char* sourceName(Orientation o)
{
    switch (o) {
    case Orientation::TrueQuaternion: return "true quaternions";
    case Orientation::GyroData: return "gyro (UpdateGyrData)";
    case Orientation::GyroInterface: return "gyro (UpdateGyr, interface record)";
    case Orientation::None: return "no orientation";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

struct MagScenario {
    Orientation source;
    double noiseUT;
    double offsetBound;  // fraction of the radius
};

// Lets gtest name each scenario by its source and noise in test output.
void PrintTo(const MagScenario& s, std::ostream* os) { *os << sourceName(s.source) << ", noise " << s.noiseUT; }

class CadwenMagnetometerScenario : public ::testing::TestWithParam<MagScenario> {};

TEST_P(CadwenMagnetometerScenario, FindsTheHardIronOffsetAndTheFieldNorm)
{
    const MagScenario& sc = GetParam();
    // 240 s at 0.02 s per sample gives 12000 samples.
    const FitRun run = runMagnetometer(sc.source, sc.noiseUT, 240);
    ASSERT_GE(run.firstAcceptance, 0) << "no offset accepted";
    EXPECT_TRUE(run.normRefusedBefore) << "Cadwen_GetFieldNorm answered before the first acceptance";
    EXPECT_EQ(run.resultAtAcceptance, CADWEN_OFFSET_ACCEPTED);
    EXPECT_GE(run.accuracyAtAcceptance, 1);
    EXPECT_EQ(run.accuracy, 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(run.offset[k], kCadwenHardIronUT[k], sc.offsetBound * kCadwenFieldUT) << "axis " << k;
    // The norm must lie within 2 %, i.e. 1 uT of the 50 uT field.
    EXPECT_NEAR(run.norm, kCadwenFieldUT, 0.02 * kCadwenFieldUT);
    ASSERT_GE(run.firstAccuracy3, 0);
    Vec3 first, third;
    for (int k = 0; k < 3; ++k) {
        first[k] = qelsim::fromMagUnits(run.atFirstAcceptance.state.offset[k]) - kCadwenHardIronUT[k];
        third[k] = qelsim::fromMagUnits(run.atFirstAccuracy3.state.offset[k]) - kCadwenHardIronUT[k];
    }
    std::printf("[scenario] cadwen magnetometer, %s, noise %.1f uT: offset error at the first acceptance (%.3f, %.3f, "
                "%.3f) uT, at the first accuracy 3 (%.3f, %.3f, %.3f) uT, at the end (%.3f, %.3f, %.3f) uT, norm "
                "error %.3f uT, first acceptance at sample %d (accuracy %d), accuracy 3 at sample %d\n",
                sourceName(sc.source), sc.noiseUT, first[0], first[1], first[2], third[0], third[1], third[2],
                run.offset[0] - kCadwenHardIronUT[0],
                run.offset[1] - kCadwenHardIronUT[1], run.offset[2] - kCadwenHardIronUT[2], run.norm - kCadwenFieldUT,
                run.firstAcceptance, run.accuracyAtAcceptance, run.firstAccuracy3);
}

// Noise-free runs get the 2 % bound and 0.3 uT runs get 5 % (2.5 uT). The interface-record entry
// is run only with noise.
INSTANTIATE_TEST_SUITE_P(Runs, CadwenMagnetometerScenario,
                         ::testing::Values(MagScenario{Orientation::TrueQuaternion, 0.0, 0.02},
                                           MagScenario{Orientation::TrueQuaternion, 0.3, 0.05},
                                           MagScenario{Orientation::GyroData, 0.0, 0.02},
                                           MagScenario{Orientation::GyroData, 0.3, 0.05},
                                           MagScenario{Orientation::GyroInterface, 0.3, 0.05}));

// Two 60 s runs with the same seed and noise differ only in whether orientation entries are made.
// The constrained run must accept sooner.
TEST(CadwenOrientationConstraints, SpeedUpTheFit)
{
    const FitRun with = runMagnetometer(Orientation::TrueQuaternion, 0.3, 60);
    const FitRun without = runMagnetometer(Orientation::None, 0.3, 60);
    ASSERT_GE(with.firstAccuracy3, 0);
    ASSERT_GE(without.firstAcceptance, 0);
    EXPECT_LT(with.firstAcceptance, without.firstAcceptance);
    // The run without orientation may never reach accuracy 3 within 60 s; that still passes.
    EXPECT_TRUE(without.firstAccuracy3 < 0 || with.firstAccuracy3 < without.firstAccuracy3);
    std::printf("[scenario] cadwen magnetometer, noise 0.3 uT, without orientation: first acceptance at sample %d, "
                "accuracy 3 at sample %d (with true quaternions: %d and %d)\n",
                without.firstAcceptance, without.firstAccuracy3, with.firstAcceptance, with.firstAccuracy3);
}

TEST(CadwenAccelerometerScenario, FindsTheOffsetFromStillHolds)
{
    std::vector<qelsim::Quat> holds;
    // Twelve hold directions: the six faces plus diagonal and edge directions, so the samples
    // cover the sphere.
    const Vec3 faces[] = {{0, 0, 1},  {1, 0, 0},   {0, 1, 0},   {-1, 0, 0},  {0, -1, 0}, {0, 0, -1},
                          {1, 1, 1},  {-1, 1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, 0, 1},  {0, 1, -1}};
    for (const Vec3& f : faces) holds.push_back(qelsim::quatPointingZ(f, 0.3));
    qelsim::HoldAndTurnTrajectory trajectory(kDt, holds, 3.0, 2.0);
    qelsim::AccelerometerModel acc;
    acc.offsetG = {0.030, -0.020, 0.050};
    acc.noiseG = 0.001;
    std::mt19937 rng(5);
    Cadwen c;
    Cadwen_Init(&c, nullptr, kPeriod);
    Cadwen_SetDefaultParamAcc(&c.params, kPeriod);
    int first = -1, firstAccuracy3 = -1, accuracyAtFirst = -1;
    for (int i = 0; i < trajectory.samples(); ++i) {
        const Vec3 a = acc.read(trajectory.at(i), rng);
        int32_t in[3], off[3], accuracy;
        for (int k = 0; k < 3; ++k) in[k] = qelsim::toAccUnits(a[k]);
        const int32_t result = Cadwen_UpdateUncalibratedData(&c, in, 0, off, &accuracy);
        // Checked on every sample, not just at the end.
        for (int k = 0; k < 3; ++k) ASSERT_EQ(c.state.reference[k], 0) << "the accelerometer fit keeps reference 0";
        if (result == CADWEN_OFFSET_ACCEPTED) {
            if (first < 0) first = i, accuracyAtFirst = accuracy;
            if (accuracy == 3 && firstAccuracy3 < 0) firstAccuracy3 = i;
        }
    }
    ASSERT_GE(first, 0);
    EXPECT_GE(accuracyAtFirst, 1);
    Vec3 err;
    for (int k = 0; k < 3; ++k) {
        err[k] = qelsim::fromAccUnits(c.state.offset[k]) - acc.offsetG[k];
        // 10 mg of tolerance on each axis against the simulated offset.
        EXPECT_NEAR(err[k], 0.0, 0.010) << "axis " << k;
    }
    int32_t norm;
    ASSERT_EQ(Cadwen_GetFieldNorm(&c.state, &norm), 0);
    // The fitted norm must be within 0.02 g of the 1 g gravity magnitude.
    EXPECT_NEAR(qelsim::fromAccUnits(norm), 1.0, 0.02);
    std::printf("[scenario] cadwen accelerometer, noise 1 mg: offset error (%.1f, %.1f, %.1f) mg, norm error %.1f mg, "
                "first acceptance at sample %d (accuracy %d), accuracy 3 at sample %d\n",
                err[0] * 1000, err[1] * 1000, err[2] * 1000, (qelsim::fromAccUnits(norm) - 1.0) * 1000, first,
                accuracyAtFirst, firstAccuracy3);
}

// --- Gates and restarts, from an accepted state ----------------------------------------------

class CadwenAccepted : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The static local runs the 60 s fit once for the whole suite and keeps it alive for the
        // process; every test copies it in SetUp, so tests cannot affect each other.
        static const FitRun run = runMagnetometer(Orientation::TrueQuaternion, 0.0, 60);
        accepted = &run.end;
    }
    static const Cadwen* accepted;

    void SetUp() override
    {
        // Every test here assumes a fit that has reached accuracy 3.
        ASSERT_EQ(accepted->state.accuracy, 3);
        c = *accepted;
    }

    // A sample on the sphere at the current orientation (noise-free), in input units.
    std::array<int32_t, 3> onSphere(const qelsim::Quat& q) const
    {
        qelsim::MagnetometerModel mag;
        mag.offsetUT = kCadwenHardIronUT;
        std::mt19937 rng(1);
        // The simulated reading is taken at time 0 with zero rate, so only the orientation q and
        // the hard-iron offset shape the sample.
        const Vec3 b = mag.read({0, q, {0, 0, 0}}, rng);
        return {qelsim::toMagUnits(b[0]), qelsim::toMagUnits(b[1]), qelsim::toMagUnits(b[2])};
    }

    // Runs one update on the fixture's copy and discards the offset. The reported accuracy is
    // returned only if asked for.
    int32_t update(const std::array<int32_t, 3>& sample, int32_t tag, int32_t* accuracy = nullptr)
    {
        int32_t off[3], a;
        const int32_t r = Cadwen_UpdateUncalibratedData(&c, sample.data(), tag, off, &a);
        if (accuracy) *accuracy = a;
        return r;
    }

    Cadwen c;
};

const Cadwen* CadwenAccepted::accepted = nullptr;

TEST_F(CadwenAccepted, FieldNormIsTheAcceptedRadiusShifted)
{
    int32_t norm = 0;
    ASSERT_EQ(Cadwen_GetFieldNorm(&c.state, &norm), 0);
    // The norm is the accepted radius shifted left by the magnetometer's input_shift of 5 (k2),
    // e.g. a radius of 1000 gives 32000.
    EXPECT_EQ(norm, c.state.accepted_radius << 5);
    EXPECT_EQ(norm, c.data.field_norm);
    // At accuracy 0 the query is refused and the output is left untouched.
    c.state.accuracy = 0;
    norm = -7;
    EXPECT_EQ(Cadwen_GetFieldNorm(&c.state, &norm), CADWEN_REFUSED);
    EXPECT_EQ(norm, -7);
}

TEST_F(CadwenAccepted, TagDriftLowersTheAccuracy)
{
    // Past the settling after reset the tag at acceptance stays where the acceptance left it.
    ASSERT_GE(c.state.disturbance_timer, c.params.time_base);
    const int32_t k8 = c.params.tag_step, tag0 = c.state.tag_at_acceptance;
    const struct {
        int64_t drift;
        int32_t accuracy;
    } cases[] = {{k8, 3}, {k8 + 1, 2}, {-(k8 + 1), 2}, {2 * k8, 2}, {2 * k8 + 1, 1}, {4 * k8, 1}, {4 * k8 + 1, 0}};
    const Cadwen start = c;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.drift);
        // Each case restarts from the accepted state so drifts do not accumulate.
        c = start;
        int32_t reported;
        update(onSphere(qelsim::quatAxisAngle({0, 0, 1}, 0.0)), (int32_t)(tag0 + tc.drift), &reported);
        EXPECT_EQ(c.state.accuracy, tc.accuracy);
        EXPECT_EQ(reported, tc.accuracy);
    }
}

TEST_F(CadwenAccepted, InputVarianceGateLeavesTheEstimateUnchanged)
{
    // With a forgetting factor of 0 the mean and variance stay what they are set to.
    c.params.forgetting = 0;
    const int32_t k3 = c.params.variance_max;
    const struct {
        int32_t vx, vz;
        bool gated;
    } cases[] = {{k3 + 1, 0, true}, {k3, 0, false}, {0, 2 * k3, false}, {0, 2 * k3 + 1, true}};
    const Cadwen start = c;
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.vx) + " " + std::to_string(tc.vz));
        c = start;
        c.state.variance[0] = tc.vx;
        c.state.variance[2] = tc.vz;
        c.state.pending_points = 1;  // a point would be used if the sample passed
        const int32_t r = update(onSphere(qelsim::quatAxisAngle({1, 0, 0}, 0.7)), 0);
        if (tc.gated) {
            EXPECT_EQ(r, CADWEN_NO_POINT);
            EXPECT_EQ(c.state.step, CADWEN_STEP_INPUT_VARIANCE);
            // A gated sample must leave the fit arrays byte for byte as they were.
            EXPECT_TRUE(sameBytes(c.state.x, start.state.x, sizeof c.state.x));
            EXPECT_TRUE(sameBytes(c.state.d, start.state.d, sizeof c.state.d));
            EXPECT_TRUE(sameBytes(c.state.u, start.state.u, sizeof c.state.u));
            EXPECT_EQ(c.state.pending_points, 1);
        } else {
            EXPECT_NE(c.state.step, CADWEN_STEP_INPUT_VARIANCE);
        }
    }
}

TEST_F(CadwenAccepted, MeanJumpAboveK5Restarts)
{
    // The magnetometer's mean follows the sample (k4 = 1.0): a jump of the shifted mean by more
    // than k5 against the reference restarts, then a disturbance phase renews the reference.
    const int32_t k5 = c.params.mean_jump;
    for (int32_t jump : {k5, k5 + 1}) {
        SCOPED_TRACE(jump);
        c = *accepted;
        std::array<int32_t, 3> sample = onSphere({1, 0, 0, 0});
        // The sample is scaled by 32 so that the shift by 5 gives reference + jump. With the
        // table's k5 of 409600, the second case lands one unit past the limit.
        sample[1] = (c.state.reference[1] + jump) * 32;  // shifted mean - reference = jump
        const int32_t r = update(sample, 0);
        // A jump of exactly k5 does not restart: accuracy stays 3 and fresh_start is 0.
        if (jump == k5) {
            EXPECT_EQ(c.state.accuracy, 3);
            EXPECT_EQ(c.state.fresh_start, 0);
            continue;
        }
        EXPECT_EQ(r, CADWEN_NO_POINT);
        EXPECT_EQ(c.state.accuracy, 0);
        EXPECT_EQ(c.state.fresh_start, 1);
        EXPECT_EQ(c.state.cov_level, 500000);
        EXPECT_EQ(c.state.status, 2);
        EXPECT_EQ(c.state.disturbance_timer, 2 * kPeriod);
        EXPECT_EQ(c.state.reference[1], c.state.shifted_mean[1]);
        int32_t norm;
        EXPECT_EQ(Cadwen_GetFieldNorm(&c.state, &norm), CADWEN_REFUSED);
        // The disturbance phase lasts until the timer reaches the time base.
        int phase = 1;
        while (c.state.status == 2 && phase < 1000) {
            EXPECT_EQ(update(sample, 0), CADWEN_NO_POINT);
            ++phase;
        }
        // Including the restarting sample, the phase lasts 1000000 / 20000 = 50 samples.
        EXPECT_EQ(phase, c.params.time_base / kPeriod);
    }
}

TEST_F(CadwenAccepted, RestartRenewsTheReferenceByMode)
{
    for (int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        c = *accepted;
        c.params.mode = mode;
        // An innovation already at innovation_restart makes the next update restart the fit and
        // clear it to 0.
        c.state.largest_innovation = c.params.innovation_restart;
        const std::array<int32_t, 3> sample = onSphere({1, 0, 0, 0});
        EXPECT_EQ(update(sample, 0), CADWEN_NO_POINT);
        EXPECT_EQ(c.state.largest_innovation, 0);
        EXPECT_EQ(c.state.status, 2);
        EXPECT_EQ(c.state.take_reference, 1);
        // Mode 0 takes the shifted sample as its reference, and mode 1 always uses 0.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(c.state.reference[k], mode == 1 ? 0 : sample[k] >> 5);
    }
}

TEST_F(CadwenAccepted, InconsistentRadiusStartsCollecting)
{
    // 50% off the accepted sphere (25 uT, against a tolerance k6 of 15 uT), no jump of the mean.
    std::array<int32_t, 3> sample = onSphere({1, 0, 0, 0});
    // Scales each axis's distance from the offset by 3/2. The halving comes first, so an odd
    // distance loses half a unit: a distance of 1001 becomes 500 * 3 = 1500.
    for (int k = 0; k < 3; ++k) sample[k] = c.state.offset[k] + (sample[k] - c.state.offset[k]) / 2 * 3;
    EXPECT_EQ(update(sample, 0), CADWEN_NO_POINT);
    EXPECT_EQ(c.state.collecting, 1);
    EXPECT_EQ(c.state.step, CADWEN_STEP_COLLECTING);
    EXPECT_EQ(c.state.disturbance_timer, kPeriod);
    EXPECT_EQ(c.state.d[2], 500000);
}

// --- Orientation entries ------------------------------------------------------------------

enum class Entry { Gyr, GyrData, QuatData };

// Runs the same gyro-time bookkeeping cases through each of the three orientation entries, which
// must agree.
class CadwenGyroTime : public ::testing::TestWithParam<Entry> {
protected:
    void SetUp() override
    {
        Cadwen_Init(&c, nullptr, kPeriod);
        Cadwen_SetDefaultParamMag(&c.params, kPeriod);
        // take_reference is cleared so each case shows whether the entry sets it.
        c.state.take_reference = 0;
        InterfaceCalibrationGyrFxp_Reset(&iface);
    }

    void enter(int32_t accuracy)
    {
        const int32_t zero[3] = {0, 0, 0};
        const int32_t q[4] = {0x40000000, 0, 0, 0};
        switch (GetParam()) {
        case Entry::Gyr:
            iface.accuracy = accuracy;
            Cadwen_UpdateGyr(&c.state, &c.params, &iface);
            break;
        case Entry::GyrData: Cadwen_UpdateGyrData(&c, zero, kPeriod, accuracy); break;
        case Entry::QuatData: Cadwen_UpdateQuatData(&c, q, accuracy); break;
        }
        // Every entry stores the accuracy passed in as the quaternion accuracy.
        EXPECT_EQ(c.state.quat_accuracy, accuracy);
    }

    Cadwen c;
    InterfaceCalibrationGyrFxp iface;
};

TEST_P(CadwenGyroTime, AccountsTheGyroTime)
{
    const int32_t base = c.params.time_base;
    // The cases trace the rules. Each entry adds a period to gyro_time, starting from 0. A gap
    // timer that reaches the time base sets take_reference and gyro_time to 2 * base. Below
    // accuracy 3, gyro_time stops at 2 * base and, once it is already there, sets take_reference.
    // At accuracy 3 it grows past 2 * base. INT32_MAX stays saturated.
    const struct {
        const char* name;
        int32_t gap, gyroTime, accuracy;
        int32_t takeReference, gyroTimeAfter;
    } cases[] = {
        {"fresh", 0, 0, 2, 0, kPeriod},
        {"gap just below the time base", base - 1, 0, 3, 0, kPeriod},
        {"gyro absent", base, 0, 3, 1, 2 * base},
        {"long without a constraint", 0, 2 * base, 2, 1, 2 * base},
        {"long without a constraint, accuracy 3", 0, 2 * base, 3, 0, 2 * base + kPeriod},
        {"at twice the time base", 0, 2 * base - kPeriod, 1, 0, 2 * base},
        {"saturates", 0, INT32_MAX, 3, 0, INT32_MAX},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        c.state.gyro_gap_timer = tc.gap;
        c.state.gyro_time = tc.gyroTime;
        c.state.take_reference = 0;
        enter(tc.accuracy);
        EXPECT_EQ(c.state.take_reference, tc.takeReference);
        EXPECT_EQ(c.state.gyro_time, tc.gyroTimeAfter);
        // Every entry clears the gap timer.
        EXPECT_EQ(c.state.gyro_gap_timer, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, CadwenGyroTime, ::testing::Values(Entry::Gyr, Entry::GyrData, Entry::QuatData),
                         [](const ::testing::TestParamInfo<Entry>& info) {
                             return std::string(info.param == Entry::Gyr       ? "UpdateGyr"
                                                : info.param == Entry::GyrData ? "UpdateGyrData"
                                                                               : "UpdateQuatData");
                         });

TEST(CadwenGyro, UpdateGyrDataIntegratesTheHalfAngleRate)
{
    Cadwen c;
    Cadwen_Init(&c, nullptr, kPeriod);
    Cadwen_SetDefaultParamMag(&c.params, kPeriod);
    const Vec3 rate{0.3, -0.2, 1.1};  // rad/s
    int32_t r[3];
    for (int k = 0; k < 3; ++k) r[k] = qelsim::toHalfAngleRateUnits(rate[k]);
    // 50 steps of 0.02 s integrate one second of constant rate.
    const int steps = 50;  // 1 s
    for (int i = 0; i < steps; ++i) Cadwen_UpdateGyrData(&c, r, kPeriod, 2);
    // The rotation angle is |rate| * t = sqrt(1.34) * 1 s, about 1.158 rad, about the rate's axis.
    const double angle = std::sqrt(0.09 + 0.04 + 1.21) * steps * kDt;
    const qelsim::Quat expected = qelsim::quatAxisAngle(rate, angle);
    // q30 components are divided by 2^30 = 1073741824 and compared within 2e-4.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(c.state.quat[k] / 1073741824.0, expected[k], 2e-4) << k;
    EXPECT_EQ(c.state.quat_accuracy, 2);
}

// --- Hostile input ------------------------------------------------------------------------

TEST(CadwenHostileInput, GivesResultCodesOnly)
{
    struct Case {
        const char* name;
        std::function<void(int i, int32_t sample[3], int32_t q[4])> make;
    };
    // Degenerate inputs: all zeros, alternating full-scale extremes, large sign-alternating values
    // with INT32_MIN in the quaternion, a zero-length quaternion, and a sample that never changes.
    const Case cases[] = {
        {"zero", [](int, int32_t s[3], int32_t q[4]) { s[0] = s[1] = s[2] = 0, q[0] = 0x40000000, q[1] = q[2] = q[3] = 0; }},
        {"full scale",
         [](int i, int32_t s[3], int32_t q[4]) {
             s[0] = s[1] = s[2] = (i & 1) ? INT32_MAX : INT32_MIN;
             q[0] = q[1] = q[2] = q[3] = INT32_MAX;
         }},
        {"sign alternating",
         [](int i, int32_t s[3], int32_t q[4]) {
             const int32_t v = (i & 1) ? 0x3000000 : -0x3000000;
             s[0] = v, s[1] = -v, s[2] = v;
             q[0] = v, q[1] = -v, q[2] = INT32_MIN, q[3] = v;
         }},
        {"zero-length quaternion", [](int i, int32_t s[3], int32_t q[4]) {
             s[0] = 3000000 + 100000 * (i % 7), s[1] = -2000000, s[2] = 1000000 * (i % 3);
             q[0] = q[1] = q[2] = q[3] = 0;
         }},
        {"never moving", [](int, int32_t s[3], int32_t q[4]) {
             s[0] = 3276800, s[1] = 0, s[2] = 0;
             q[0] = 0x40000000, q[1] = q[2] = q[3] = 0;
         }},
    };
    for (const Case& tc : cases) {
        for (bool accelerometer : {false, true}) {
            for (int32_t period : {0, 1, kPeriod, INT32_MAX}) {
                SCOPED_TRACE(std::string(tc.name) + (accelerometer ? " acc " : " mag ") + std::to_string(period));
                Cadwen c;
                // Zeroing first leaves the fields Init does not write in a known state.
                std::memset(&c, 0, sizeof c);
                Cadwen_Init(&c, nullptr, period);
                if (accelerometer) Cadwen_SetDefaultParamAcc(&c.params, period);
                else Cadwen_SetDefaultParamMag(&c.params, period);
                // Forces a period of 0 together with the usual time base into the updates.
                if (period == 0) c.params.period = 0, c.params.time_base = 1000000;
                for (int i = 0; i < 400; ++i) {
                    int32_t s[3], q[4], off[3], accuracy;
                    tc.make(i, s, q);
                    // Orientation entries follow i % 3: a quaternion on 0, the sample reused as a
                    // gyro rate on 1, and nothing on 2. Their accuracy cycles through 0 to 3.
                    if (i % 3 == 0) Cadwen_UpdateQuatData(&c, q, i % 4);
                    if (i % 3 == 1) Cadwen_UpdateGyrData(&c, s, period, i % 4);
                    // The tag grows by 1000 per sample.
                    const int32_t r = Cadwen_UpdateUncalibratedData(&c, s, i * 1000, off, &accuracy);
                    // Whatever the input, only result codes 0, 1 or 2 and an accuracy from 0 to 3
                    // may come out.
                    ASSERT_TRUE(r == 0 || r == 1 || r == 2) << r;
                    ASSERT_TRUE(accuracy >= 0 && accuracy <= 3) << accuracy;
                }
            }
        }
    }
}

}  // namespace
