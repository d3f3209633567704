// ospen: the priming after a reset, the calm counter, the level at reset, the capped and uncapped
// variance sum, and scripted wrist rotations: a rate pulse about the x axis, about the horizontal
// axis across it and about gravity each gives one event on its output axis; a calm hand and a
// slow tilt give none.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "cmodels/motion/gesture/ospen.h"
#include "gesture_script.h"
#include "sim/motion/scenario.h"

using gesture::EventRun;
using gesture::runs;
using qelsim::Quat;
using qelsim::Vec3;

namespace {

const double kOspenDt = 0.04;  // 25 samples/s
const double kDegToRad = 3.14159265358979323846 / 180.0;
const int32_t kThreshold = 5368709;  // 10 degrees of integrated rate (1.0 = 2000)
const int32_t kWidth = kThreshold / 2;
const int32_t kBase = 20000;

int32_t rateQ30(double dps) { return (int32_t)std::lround(dps / 2000.0 * 1073741824.0); }
int32_t accelUnits(double g) { return (int32_t)std::lround(g * 536870912.0); }  // 1 g = 2^29

class Ospen : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&st, 0, sizeof st);
        Ospen_SetParams(&st, kThreshold, kThreshold, kThreshold, kThreshold, kThreshold, kThreshold, kWidth, kBase);
        Ospen_ResetStates(&st.s);
    }

    void update(int32_t active, const int32_t a[3], const int32_t g[3])
    {
        Ospen_Update(&st, active, a, g, events, still);
    }
    void restSample(int32_t active = 1) { update(active, kFlat, kNoRate); }
    // A rate sample far from the running mean: not calm.
    void jerkSample()
    {
        const int32_t g[3] = {rateQ30(300), 0, 0};
        update(1, kFlat, g);
        const int32_t back[3] = {rateQ30(-300), 0, 0};
        update(1, kFlat, back);
    }
    void prime()
    {
        for (int i = 0; i < 11; ++i) restSample();
        ASSERT_EQ(st.s.restart, 0);
    }
    bool reportsNothing() const
    {
        return events[0] == 0 && events[1] == 0 && events[2] == 0 && still[0] == 1 && still[1] == 1 && still[2] == 1;
    }

    static constexpr int32_t kFlat[3] = {0, 0, 1 << 29};
    static constexpr int32_t kNoRate[3] = {0, 0, 0};
    OspenState st;
    int32_t events[3] = {7, 7, 7}, still[3] = {7, 7, 7};
};

TEST_F(Ospen, TenActiveCallsPrimeAndAnInactiveOneRestartsTheCount)
{
    const int32_t g[3] = {rateQ30(200), rateQ30(-100), rateQ30(50)};
    for (int i = 0; i < 10; ++i) {
        update(1, kFlat, g);
        EXPECT_TRUE(reportsNothing()) << i;
        EXPECT_EQ(st.s.restart, 1);
    }
    EXPECT_EQ(st.s.restart_count, 10);
    restSample(0);
    EXPECT_EQ(st.s.restart_count, 0) << "an inactive call restarts the count";
    for (int i = 0; i < 10; ++i) restSample();
    EXPECT_EQ(st.s.restart, 1);
    restSample();
    EXPECT_EQ(st.s.restart, 0) << "the eleventh active call goes on";
    EXPECT_EQ(st.s.restart_count, 0);
}

TEST_F(Ospen, FirstCalmSampleAfterTheRestartClearsPeaksAndDirection)
{
    prime();
    // The priming ended on a calm sample with the calm counter at 14 after the reset.
    st.s.peaks[0] = st.s.peaks[1] = st.s.peaks[2] = 1234;
    st.s.direction = -1;
    restSample();
    EXPECT_EQ(st.s.calm_count, 14);
    EXPECT_EQ(st.s.direction, 0);
    for (int32_t p : st.s.peaks) EXPECT_EQ(p, 0);
    EXPECT_TRUE(reportsNothing());
}

TEST_F(Ospen, AfterANonCalmSampleTheFifteenthCalmOneClears)
{
    prime();
    jerkSample();
    EXPECT_EQ(st.s.calm_count, 0);
    // Let the rate variance decay below the threshold, then count the calm samples.
    int calm = 0;
    for (int i = 0; i < 200 && st.s.calm_count == 0; ++i) restSample();
    ASSERT_EQ(st.s.calm_count, 1) << "the variance never fell below the threshold";
    calm = 1;
    // Calm samples under 14 go on with the update (the peaks follow the relays); the fifteenth
    // ends it, clearing the reference and the direction.
    st.s.direction = 1;
    ASSERT_EQ(st.s.gravity_set, 1);
    while (calm < 14) {
        restSample();
        ++calm;
        ASSERT_EQ(st.s.calm_count, calm);
        ASSERT_EQ(st.s.direction, 1) << "calm sample " << calm;
        ASSERT_EQ(st.s.gravity_set, 1);
        ASSERT_EQ(still[1], 0);
    }
    restSample();
    EXPECT_EQ(st.s.calm_count, 14);
    EXPECT_EQ(st.s.direction, 0);
    EXPECT_EQ(st.s.gravity_set, 0);
    EXPECT_TRUE(reportsNothing());
}

TEST_F(Ospen, LevelOutsideItsRangeStartsAt500000)
{
    struct Case {
        int32_t level, expected;
    };
    for (const Case& c : {Case{0, 500000}, Case{499999, 500000}, Case{500000, 500000}, Case{3000000, 3000000},
                          Case{15000000, 15000000}, Case{15000001, 500000}, Case{-1, 500000},
                          Case{INT32_MAX, 500000}, Case{INT32_MIN, 500000}}) {
        st.s.level = c.level;
        Ospen_ResetStates(&st.s);
        EXPECT_EQ(st.s.level, c.expected) << c.level;
        EXPECT_EQ(st.s.level_lp.ch.y1, c.expected) << "C starts from the level";
    }
}

TEST_F(Ospen, ResetKeepsRelaysDriftAndGravityAfterDetectionAlsoTheRateStatistics)
{
    st.s.drift = -77;
    st.s.gravity[2] = 1 << 30;
    st.s.rate_mean[0] = 5;
    st.s.rate_variance[1] = 6;
    st.s.relays[3].state = 1;
    Ospen_ResetStates_AfterDetection(&st.s);
    EXPECT_EQ(st.s.rate_mean[0], 5);
    EXPECT_EQ(st.s.rate_variance[1], 6);
    Ospen_ResetStates(&st.s);
    EXPECT_EQ(st.s.rate_mean[0], 0);
    EXPECT_EQ(st.s.rate_variance[1], 0);
    EXPECT_EQ(st.s.drift, -77);
    EXPECT_EQ(st.s.gravity[2], 1 << 30);
    EXPECT_EQ(st.s.relays[3].state, 1);
    EXPECT_EQ(st.s.relays[0].upper, kThreshold);
    EXPECT_EQ(st.s.relays[1].lower, -kThreshold);
}

TEST_F(Ospen, VarianceSumFeedsTheLevelCappedButTheCalmTestUncapped)
{
    prime();
    st.threshold_base = 20000000;
    // A sum of 30000000 after this update: g at the mean leaves 0.9 of each variance.
    for (int i = 0; i < 3; ++i) {
        st.s.rate_mean[i] = 0;
        st.s.rate_variance[i] = 11111112;
    }
    const Kerno_1dBiquadFilter before = st.s.level_lp;
    restSample();
    EXPECT_EQ(st.s.calm_count, 0) << "30000000 is not below 20000000 + 2 level";
    // C was fed 15000000 once: the same filter fed the cap gives the same level.
    Kerno_1dBiquadFilter capped = before;
    int32_t expected;
    Kerno_1dBiquadFilter_update(&capped, 15000000, &expected);
    EXPECT_EQ(st.s.level, expected);
    EXPECT_LT(expected, 20000000 / 2) << "with the cap the sample would have been calm";
}

// One step of the integrated rate: w_i += (u_i x 0.04) in q30, with u = (g_x, g_y r_z - g_z r_y,
// g . r) and every product a q30 product of its own, truncated before the sum. The tilted cases
// are ones where shifting the whole sum once would land the step one LSB away.
TEST_F(Ospen, IntegratedRateRoundsEachProductBeforeTheSum)
{
    struct Case {
        const char* name;
        int32_t g[3], r[3];
        bool roundingShows;  // a single shift of each sum would give another w
    };
    const Case cases[] = {
        {"flat reference", {rateQ30(40), rateQ30(-25), rateQ30(10)}, {0, 0, 1 << 30}, false},
        {"tilted, both axes", {-297018997, 267546775, 295454635}, {411516969, -107762871, -787529454}, true},
        {"tilted, two LSB on the dot product", {531221260, -387134485, 150479736},
         {-522719828, -536558202, -780983520}, true},
    };
    const int64_t k = 42949673;  // 0.04 in q30
    const auto q30 = [](int64_t a, int64_t b) { return (a * b) >> 30; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        prime();
        st.s.calm_count = 0;
        st.s.gravity_set = 1;
        std::memcpy(st.s.gravity, c.r, sizeof c.r);
        const int32_t w0[3] = {1000, -2000, 3000};
        std::memcpy(st.s.integral, w0, sizeof w0);
        update(1, kFlat, c.g);
        ASSERT_EQ(still[1], 0) << "the update must reach the integration";
        const int64_t u[3] = {c.g[0], q30(c.g[1], c.r[2]) - q30(c.g[2], c.r[1]),
                              q30(c.g[0], c.r[0]) + q30(c.g[1], c.r[1]) + q30(c.g[2], c.r[2])};
        const int64_t once[3] = {c.g[0], ((int64_t)c.g[1] * c.r[2] - (int64_t)c.g[2] * c.r[1]) >> 30,
                                 ((int64_t)c.g[0] * c.r[0] + (int64_t)c.g[1] * c.r[1] + (int64_t)c.g[2] * c.r[2]) >> 30};
        bool differs = false;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(st.s.integral[i], w0[i] + q30(u[i], k));
            differs = differs || q30(once[i], k) != q30(u[i], k);
        }
        EXPECT_EQ(differs, c.roundingShows);
    }
}

TEST_F(Ospen, FullScaleInputsStayDefined)
{
    prime();
    const int32_t extremes[] = {INT32_MIN, INT32_MAX, 0, -1};
    for (int32_t x : extremes)
        for (int32_t y : extremes) {
            const int32_t a[3] = {x, y, x}, g[3] = {y, x, y};
            for (int i = 0; i < 20; ++i) update(1, a, g);
        }
    SUCCEED() << "no undefined behaviour under the sanitizers";
    EXPECT_TRUE(st.s.direction >= -1 && st.s.direction <= 1);
}

// A rotation at a constant rate between two holds of 3 s (the scenario generator's hold and
// turn), about a body axis or a world one.
struct Gesture {
    const char* name;
    Quat start;
    Vec3 axis;
    bool worldAxis;
    double dps;      // 0: the device only holds
    double seconds;  // of the turn, or of the hold when there is none
    int axisOut;     // output axis with one event, -1 for none
    int sign;        // its sign
};

void PrintTo(const Gesture& g, std::ostream* os) { *os << g.name; }

const Quat kLevel{1, 0, 0, 0};
const Vec3 kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};
const double kHold = 3.0;

std::unique_ptr<qelsim::Trajectory> trajectory(const Gesture& g)
{
    if (g.dps == 0.0) return std::make_unique<qelsim::HoldAndTurnTrajectory>(kOspenDt, std::vector<Quat>{g.start}, g.seconds, 0.0);
    const Quat turn = qelsim::quatAxisAngle(g.axis, g.dps * kDegToRad * g.seconds);
    const Quat end = g.worldAxis ? qelsim::quatMult(turn, g.start) : qelsim::quatMult(g.start, turn);
    return std::make_unique<qelsim::HoldAndTurnTrajectory>(kOspenDt, std::vector<Quat>{g.start, end}, kHold, g.seconds);
}

// Axis 1 reports the size of the rotation signed by the drift: a rotation across the x axis
// tilting away from flat lowers the vertical acceleration (negative drift, negative event),
// one back toward flat raises it (positive), whichever way it turns.
const Gesture kGestures[] = {
    {"AboutX90dps", kLevel, kX, false, 90, 0.2, 0, 1},
    {"AboutXMinus360dps", kLevel, kX, false, -360, 0.2, 0, -1},
    {"AboutXMinus180dpsLong", kLevel, kX, false, -180, 0.5, 0, -1},
    {"AcrossXPositive", kLevel, kY, false, 180, 0.3, 1, -1},
    {"AcrossXNegative", kLevel, kY, false, -120, 0.4, 1, -1},
    {"AcrossXTowardFlat", qelsim::quatAxisAngle(kY, -0.8), kY, false, 120, 0.3, 1, 1},
    {"AcrossXTowardFlatNegative", qelsim::quatAxisAngle(kY, 0.8), kY, false, -120, 0.3, 1, 1},
    {"AboutGravity", kLevel, kZ, true, 200, 0.3, 2, 1},
    {"AboutGravityNegative", kLevel, kZ, true, -90, 0.5, 2, -1},
    {"AboutGravityTilted", qelsim::quatAxisAngle(kX, 0.5), kZ, true, 300, 0.3, 2, 1},
    {"CalmHand", kLevel, kX, false, 0, 8.0, -1, 0},
    {"SlowTilt", kLevel, kX, false, 6.0, 5.0, -1, 0},
};

class OspenGesture : public ::testing::TestWithParam<Gesture> {};

TEST_P(OspenGesture, GivesOneSignedEventOnItsAxis)
{
    const Gesture& gesture = GetParam();
    const std::unique_ptr<qelsim::Trajectory> motion = trajectory(gesture);
    qelsim::AccelerometerModel accelerometer;
    accelerometer.noiseG = 0.003;
    std::mt19937 rng(5);
    std::normal_distribution<double> gyroNoise(0.0, 0.3);  // deg/s

    OspenState st;
    std::memset(&st, 0, sizeof st);
    Ospen_SetParams(&st, kThreshold, kThreshold, kThreshold, kThreshold, kThreshold, kThreshold, kWidth, kBase);
    Ospen_ResetStates(&st.s);
    std::vector<int32_t> perAxis[3];
    // Three more seconds of rest after the last sample of the trajectory.
    const int last = motion->samples() - 1, total = motion->samples() + (int)(kHold / kOspenDt);
    int motionStart = -1;
    for (int n = 0; n < total; ++n) {
        const qelsim::MotionState s = motion->at(std::min(n, last));
        const bool turning = n <= last && (s.rate[0] != 0 || s.rate[1] != 0 || s.rate[2] != 0);
        if (turning && motionStart < 0) motionStart = n;
        const qelsim::Vec3 a = accelerometer.read(s, rng);
        int32_t aUnits[3], g[3], events[3], stillOut[3];
        for (int k = 0; k < 3; ++k) {
            aUnits[k] = accelUnits(a[k]);
            g[k] = rateQ30((turning ? s.rate[k] / kDegToRad : 0.0) + gyroNoise(rng));
        }
        Ospen_Update(&st, 1, aUnits, g, events, stillOut);
        for (int k = 0; k < 3; ++k) perAxis[k].push_back(events[k]);
        if (st.s.direction == 0) {
            ASSERT_EQ(events[1], 0) << "no event on axis 1 while the direction is 0";
        }
    }
    for (int k = 0; k < 3; ++k) {
        const std::vector<EventRun> r = runs(perAxis[k]);
        if (k != gesture.axisOut) {
            EXPECT_TRUE(r.empty()) << "axis " << k << ": " << r.size() << " events";
            continue;
        }
        ASSERT_EQ(r.size(), 1u) << "axis " << k;
        EXPECT_EQ(r[0].sign, gesture.sign);
        // The table of the issue note: latency from the start of the turn.
        std::cout << "[ospen] " << gesture.name << ": axis " << k << " sign " << r[0].sign << " latency "
                  << (r[0].start - motionStart) * kOspenDt * 1000 << " ms\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Scripted, OspenGesture, ::testing::ValuesIn(kGestures),
                         [](const ::testing::TestParamInfo<Gesture>& info) { return info.param.name; });

}  // namespace
