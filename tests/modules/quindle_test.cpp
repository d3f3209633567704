// quindle: the centi-g conversion and its clamp, the filter, the band around 1 g, the time
// parameters, the delay after a detection, and scripted gestures: lying still then lifting
// toward the eyes fires pick-up once, a flick after lying down fires snap once; shaking, a slow
// tilt and a device never put down fire nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <vector>

#include "cmodels/motion/gesture/quindle.h"
#include "gesture_script.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace quindle_test {

using namespace gesture;

const double kDt = 0.02;  // 50 samples/s
const int32_t kPeriodMs = 20;

// The one parameter set of these tests, in ms and milli-g.
struct TimeParams {
    int32_t t[9];
};
const TimeParams kTimes = {{300, 100, 3000, 100, 0, 1000, 200, 1000, 200}};
// Band limits 1.3 g and 0.7 g; lateral 0.3 g, vertical 0.5 g, down 0.3 g; noise factor 10;
// still below a variance value of 5 (5e-3 g^2).
const int32_t kNorms[7] = {1300, 700, 300, 500, 300, 10, 5};
const int32_t kUpper = 110 * 110, kLower = 90 * 90;

enum Kind { kSnap, kPickUp };

void setUp(QuindleState* st, int32_t period = kPeriodMs, const TimeParams& times = kTimes)
{
    std::memset(st, 0, sizeof *st);
    const int32_t* t = times.t;
    Quindle_SetTimeParams(st, period, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]);
    Quindle_SetNormParams(st, kNorms[0], kNorms[1], kNorms[2], kNorms[3], kNorms[4], kNorms[5], kNorms[6]);
    Quindle_Reset(st, kUpper, kLower);
}

int32_t step(QuindleState* st, Kind kind, const Vec3& a, int8_t* detected)
{
    const float acc[3] = {(float)a[0], (float)a[1], (float)a[2]};
    return kind == kSnap ? Quindle_UpdateSnap(st, acc, detected) : Quindle_UpdatePickUp(st, acc, detected);
}

// Sample indexes at which a detection was reported.
std::vector<int> detections(QuindleState* st, Kind kind, const std::vector<Vec3>& samples)
{
    std::vector<int> fired;
    for (size_t i = 0; i < samples.size(); ++i) {
        int8_t detected = -1;
        if (step(st, kind, samples[i], &detected) == 1) {
            EXPECT_TRUE(detected == 0 || detected == 1) << i;
            if (detected == 1) fired.push_back((int)i);
        }
    }
    return fired;
}

const Vec3 kPocket{0, 1, 0};          // upright, the screen vertical: z horizontal
const Vec3 kFaceUp{0, 0, 1};          // lying on its back
const Vec3 kEyes{0, 0.5, 0.8660254};  // held toward the eyes

struct Scripted {
    const char* name;
    std::vector<Posture> motion;
    int snaps, pickUps;
};

void PrintTo(const Scripted& s, std::ostream* os) { *os << s.name; }

const Scripted kScripts[] = {
    // Lifted from the pocket: up (magnitude above the band) then braking (below), ending at the eyes.
    {"LiftToEyes", {{kPocket, kPocket, 2.0}, {kPocket, kEyes, 0.5, 0.45}, {kEyes, kEyes, 2.0}}, 0, 1},
    // A flick while still in the pocket posture.
    {"FlickInPocket", {{kPocket, kPocket, 2.0}, {kPocket, kPocket, 0.3, 0.5}, {kPocket, kPocket, 2.0}}, 1, 0},
    // Walking-like shaking for 5 s, 2 steps a second, from the pocket.
    {"Walking", {{kPocket, kPocket, 2.0}, {kPocket, kPocket, 5.0, 0.35, 10.0}, {kPocket, kPocket, 2.0}}, 0, 0},
    // Tilted slowly from the pocket to the eyes over 3 s: no excursion out of the band.
    {"SlowTilt", {{kPocket, kPocket, 2.0}, {kPocket, kEyes, 3.0}, {kEyes, kEyes, 2.0}}, 0, 0},
    // Lifted from a table where it lay face up: never put down (z never horizontal).
    {"NeverPutDown", {{kFaceUp, kFaceUp, 2.0}, {kFaceUp, kEyes, 0.5, 0.45}, {kEyes, kEyes, 2.0}}, 0, 0},
};

class QuindleGesture : public ::testing::TestWithParam<Scripted> {};

TEST_P(QuindleGesture, FiresOnlyItsGestureOnce)
{
    const Scripted& s = GetParam();
    const std::vector<Vec3> samples = accelerate(s.motion, kDt, 0.002, 11);
    const int motionStart = (int)std::lround(s.motion[0].seconds / kDt);
    for (Kind kind : {kSnap, kPickUp}) {
        QuindleState st;
        setUp(&st);
        const std::vector<int> fired = detections(&st, kind, samples);
        const size_t expected = (size_t)(kind == kSnap ? s.snaps : s.pickUps);
        EXPECT_EQ(fired.size(), expected) << (kind == kSnap ? "snap" : "pick-up");
        if (!fired.empty() && expected)
            std::cout << "[quindle] " << s.name << ": " << (kind == kSnap ? "snap" : "pick-up") << " latency "
                      << (fired[0] - motionStart) * kDt * 1000 << " ms after the motion began\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Scripted, QuindleGesture, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Scripted>& info) { return info.param.name; });

TEST(Quindle, ClampsBeyondTwoG)
{
    // The band is set to hold exactly the squared magnitude of 200 centi-g on one axis; the
    // detector never becomes still (a window beyond the run), so the band stays.
    struct Case {
        double g;
        bool inBand;
    };
    for (const Case& c : {Case{2.5, true}, Case{-8.0, true}, Case{8.0, true}, Case{2.01, true}, Case{1.98, false},
                          Case{-1.98, false}}) {
        SCOPED_TRACE(c.g);
        QuindleState st;
        TimeParams times = kTimes;
        times.t[8] = 1000000;  // t9: still window beyond every run
        setUp(&st, kPeriodMs, times);
        Quindle_Reset(&st, 200 * 200 + 1, 200 * 200 - 1);
        int8_t detected;
        for (int i = 0; i < 300; ++i) step(&st, kSnap, {c.g, 0, 0}, &detected);
        EXPECT_EQ(st.calm_count > 0, c.inBand);
    }
}

TEST(Quindle, FilterHasADcGainOfOne)
{
    QuindleState st;
    setUp(&st);
    const Vec3 a{0.3, -0.7, 0.62};
    int8_t detected;
    for (int i = 0; i < 300; ++i) step(&st, kPickUp, a, &detected);
    Qeln3DLinearFilter1stOrder copy = st.filter;
    const float in[3] = {(float)a[0], (float)a[1], (float)a[2]};
    float out[3];
    Qeln3DLinearFilter1stOrder_Update(&copy, in, out);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], in[k], 1e-5);
}

TEST(Quindle, AfterADetectionReturnsZeroForT8CallsThenRestarts)
{
    QuindleState st;
    setUp(&st);
    const std::vector<Vec3> lift = accelerate(
        {{kPocket, kPocket, 2.0}, {kPocket, kEyes, 0.5, 0.45}, {kEyes, kEyes, 3.0}}, kDt, 0.002, 11);
    size_t i = 0;
    int8_t detected = 0;
    for (; i < lift.size() && detected != 1; ++i) ASSERT_EQ(step(&st, kPickUp, lift[i], &detected), 1);
    ASSERT_EQ(detected, 1) << "no pick-up";
    const int t8 = kTimes.t[7] / kPeriodMs;
    for (int k = 0; k < t8; ++k, ++i) {
        detected = 55;
        ASSERT_EQ(step(&st, kPickUp, lift[i], &detected), 0) << k;
        EXPECT_EQ(detected, 55) << "left as it is during the delay";
    }
    EXPECT_EQ(st.first, 1);
    st.calm_count = 77;
    st.low_count = 3;
    EXPECT_EQ(step(&st, kPickUp, lift[i], &detected), 1);
    EXPECT_EQ(detected, 0);
    EXPECT_EQ(st.first, 0);
    EXPECT_LE(st.calm_count, 1) << "the counters restarted";
    EXPECT_EQ(st.low_count, 0);
}

TEST(Quindle, PeriodZeroSetsEveryWindowToZeroAndNothingFires)
{
    QuindleState st;
    setUp(&st, 0);
    for (int16_t t : st.t) EXPECT_EQ(t, 0);
    const std::vector<Vec3> lift = accelerate(
        {{kPocket, kPocket, 2.0}, {kPocket, kEyes, 0.5, 0.45}, {kEyes, kEyes, 2.0}}, kDt, 0.002, 11);
    EXPECT_TRUE(detections(&st, kPickUp, lift).empty());
}

TEST(Quindle, TimeQuotientsStayWithinTheirField)
{
    QuindleState st;
    std::memset(&st, 0, sizeof st);
    Quindle_SetTimeParams(&st, 1, 40000, INT32_MAX, -5, 32767, 32768, 0, INT32_MIN, 100, 7);
    const int16_t expected[9] = {32767, 32767, 0, 32767, 32767, 0, 0, 100, 7};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(st.t[k], expected[k]) << "t" << k + 1;
    Quindle_SetTimeParams(&st, -1, 100, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(st.t[0], 0) << "a negative window is no window";
    Quindle_SetTimeParams(&st, 20, 1000, 39, 40, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(st.t[0], 50);
    EXPECT_EQ(st.t[1], 1);
    EXPECT_EQ(st.t[2], 2);
}

TEST(Quindle, NormParameters)
{
    QuindleState st;
    std::memset(&st, 0, sizeof st);
    Quindle_SetNormParams(&st, 1300, 705, 300, 509, 301, 12, 5);
    EXPECT_EQ(st.upper_limit, 130 * 130);
    EXPECT_EQ(st.lower_limit, 70 * 70);
    EXPECT_EQ(st.lateral_threshold, 30);
    EXPECT_EQ(st.vertical_threshold, 50);
    EXPECT_EQ(st.down_threshold, 30);
    EXPECT_EQ(st.noise_factor, 12);
    EXPECT_EQ(st.detector_parameter, 5);
    Quindle_SetNormParams(&st, INT32_MAX, INT32_MIN, 0, 0, 0, 0, 0);
    EXPECT_EQ(st.upper_limit, INT32_MAX) << "saturates instead of wrapping";
    EXPECT_EQ(st.lower_limit, INT32_MAX);
}

TEST(Quindle, BandFollowsTheNoiseAndKeepsOneGWhenTheMarginExceeds100)
{
    struct Case {
        float variance;  // g^2, the variance of the magnitude before the step
        int16_t factor;
    };
    const Case cases[] = {{0.0f, 10}, {0.0045f, 10}, {0.0045f, 50}, {0.0045f, 300}, {0.0045f, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        QuindleState st;
        setUp(&st);
        st.noise_factor = c.factor;
        int8_t detected;
        for (int i = 0; i < 300; ++i) step(&st, kSnap, kPocket, &detected);
        st.variance.variance = c.variance / 0.975f;
        step(&st, kSnap, kPocket, &detected);
        ASSERT_EQ(st.still.still, 1);
        // The noise is the largest variance value (1e-3 g^2) of the still run, at most the
        // detector's threshold; m = max(10, noise factor / 10).
        ASSERT_LE(st.detector.noise, 5);
        ASSERT_GE(st.detector.noise, c.variance * 1000 - 1);
        const int m = std::max(10, st.detector.noise * c.factor / 10);
        const int below = std::max(0, 100 - m);
        EXPECT_EQ(st.lower_bound, std::max(below * below, 70 * 70));
        EXPECT_EQ(st.upper_bound, std::min((100 + m) * (100 + m), 130 * 130));
        EXPECT_LT(st.lower_bound, 100 * 100);
        EXPECT_GT(st.upper_bound, 100 * 100);
    }
    // With no lower limit, a margin above 100 opens the band down to 0 instead of closing it.
    QuindleState st;
    setUp(&st);
    st.lower_limit = 0;
    st.upper_limit = INT32_MAX;
    st.noise_factor = 600;
    int8_t detected;
    for (int i = 0; i < 300; ++i) step(&st, kSnap, kPocket, &detected);
    st.variance.variance = 0.0045f / 0.975f;
    step(&st, kSnap, kPocket, &detected);
    EXPECT_EQ(st.lower_bound, 0);
    EXPECT_GT(st.calm_count, 0) << "1 g is inside the band";
}

TEST(Quindle, NanReadsAsNoAcceleration)
{
    QuindleState st;
    setUp(&st);
    const float nan = std::nanf("");
    const float acc[3] = {nan, nan, nan};
    int8_t detected = 3;
    for (int i = 0; i < 50; ++i) EXPECT_EQ(Quindle_UpdateSnap(&st, acc, &detected), 1);
    EXPECT_EQ(detected, 0);
}

}  // namespace quindle_test
}  // namespace
