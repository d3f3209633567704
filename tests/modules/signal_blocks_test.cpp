// The stand-in biquads against a double-precision direct form I with the same coefficients (the
// detector's three filters: DC gains, the gain at one frequency, sample by sample), the relay's
// hysteresis and the still detector.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "cmodels/outside/signal_blocks.h"
#include "reference.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace signal_blocks_test {

using namespace qelref;

struct Coefficients {
    const char* name;
    int32_t gain, b0, b1, b2, a1, a2;
    double dcGain;  // what the filter is meant to be: 1 for a low-pass, 0 for a high-pass
};

// gtest finds this PrintTo by argument-dependent lookup, so failure messages show a parameter by
// its name instead of its bytes.
void PrintTo(const Coefficients& c, std::ostream* os) { *os << c.name; }

// The wrist rotation detector's filters: acceleration low-pass, integral high-pass, level low-pass.
const Coefficients kFilters[] = {
    {"AccelLowPass", 13381422, 0x40000000, 0x7FFFFFFF, 0x40000000, -1668014064, 647797929, 1.0},
    {"IntegralHighPass", 1061881538, 0x40000000, INT32_MIN, 0x40000000, -2123632067, 1050152262, 0.0},
    {"LevelLowPass", 429999, 0x40000000, 0x7FFFFFFF, 0x40000000, -2061534024, 989512199, 1.0},
};

// The gain multiplies only the feed-forward sum. x1, x2, y1 and y2 hold the last two inputs and
// outputs and start at zero.
struct DoubleBiquad {
    double g, b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    explicit DoubleBiquad(const Coefficients& c)
        : g(fromQ30(c.gain)), b0(fromQ30(c.b0)), b1(fromQ30(c.b1)), b2(fromQ30(c.b2)), a1(fromQ30(c.a1)),
          a2(fromQ30(c.a2))
    {
    }
    // Computes y from the stored history first, then shifts x1 into x2 and y1 into y2 before
    // storing the new pair; shifting in the other order would lose the older sample.
    double step(double x)
    {
        const double y = g * (b0 * x + b1 * x1 + b2 * x2) - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    // Magnitude of the transfer function at w rad/sample, with z1 = e^(-jw) and z2 its square. At
    // w = 0 both are 1, so the DC gain is g·(b0+b1+b2)/(1+a1+a2).
    double response(double w) const
    {
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
        return std::abs(g * (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
    }
};

Kerno_1dBiquadFilter make1d(const Coefficients& c)
{
    Kerno_1dBiquadFilter f;
    Kerno_1dBiquadFilter_reset(&f, c.gain, c.b0, c.b1, c.b2, c.a1, c.a2);
    return f;
}

class Biquad : public ::testing::TestWithParam<Coefficients> {};

TEST_P(Biquad, DcGainIsWhatTheFilterIsMeantToBe)
{
    const Coefficients& c = GetParam();
    const DoubleBiquad ref(c);
    // The coefficient set must itself have the gain dcGain claims, within 0.01.
    EXPECT_NEAR(ref.response(0.0), c.dcGain, 0.01);
    // The fixed-point filter settles where the double one does.
    Kerno_1dBiquadFilter f = make1d(c);
    const int32_t x = 100000000;
    int32_t y = 0;
    for (int i = 0; i < 200000; ++i) Kerno_1dBiquadFilter_update(&f, x, &y);
    // The tolerance is 1e-4 of the input plus 2 units: 1e8·1e-4 + 2 = 10002.
    EXPECT_NEAR(y, ref.response(0.0) * x, x * 1e-4 + 2.0);
}

TEST_P(Biquad, FollowsTheDoubleDirectFormSampleBySample)
{
    const Coefficients& c = GetParam();
    DoubleBiquad ref(c);
    Kerno_1dBiquadFilter f = make1d(c);
    std::mt19937 rng(7);
    // Inputs span ±3e8, about a seventh of int32 full scale.
    std::uniform_int_distribution<int32_t> input(-300000000, 300000000);
    double worst = 0;
    for (int i = 0; i < 20000; ++i) {
        const int32_t x = input(rng);
        int32_t y;
        Kerno_1dBiquadFilter_update(&f, x, &y);
        // worst keeps the largest absolute gap over all 20000 samples, with both filters fed the
        // same integer input.
        worst = std::max(worst, std::fabs(y - ref.step(x)));
    }
    // Rounding of a few units a product, amplified by the poles close to 1.
    EXPECT_LT(worst, 3e-6 * 300000000) << worst;
}

TEST_P(Biquad, GainAtOneFrequency)
{
    const Coefficients& c = GetParam();
    const DoubleBiquad ref(c);
    const double w = 0.05;  // rad/sample: 0.2 Hz at 25 samples/s
    Kerno_1dBiquadFilter f = make1d(c);
    double peak = 0;
    // The first 20000 samples are dropped to let the transient die out. The next 20000 cover about
    // 159 periods of 2π/0.05 ≈ 126 samples, so their peak approximates the amplitude.
    const int settle = 20000, n = 40000;
    for (int i = 0; i < n; ++i) {
        int32_t y;
        Kerno_1dBiquadFilter_update(&f, (int32_t)std::lround(2e8 * std::sin(w * i)), &y);
        if (i >= settle) peak = std::max(peak, std::fabs((double)y));
    }
    // Peak over amplitude is the measured gain. The absolute 1e-3 keeps the bound non-zero when
    // the expected gain is small.
    EXPECT_NEAR(peak / 2e8, ref.response(w), 0.01 * ref.response(w) + 1e-3);
}

TEST_P(Biquad, ThreeChannelsAreThreeIndependentFilters)
{
    const Coefficients& c = GetParam();
    Kerno_3dBiquadFilter f3;
    Kerno_3dBiquadFilter_reset(&f3, c.gain, c.b0, c.b1, c.b2, c.a1, c.a2);
    Kerno_1dBiquadFilter f1[3] = {make1d(c), make1d(c), make1d(c)};
    std::mt19937 rng(3);
    // Full int32 range, so the 3d and 1d filters must also agree wherever they saturate.
    std::uniform_int_distribution<int32_t> input(INT32_MIN, INT32_MAX);
    for (int i = 0; i < 2000; ++i) {
        int32_t v[3] = {input(rng), input(rng), input(rng)};
        int32_t expected[3];
        for (int k = 0; k < 3; ++k) Kerno_1dBiquadFilter_update(&f1[k], v[k], &expected[k]);
        // Output is written over the input array, so the 3d update must give the same result when
        // the two alias.
        Kerno_3dBiquadFilter_update(&f3, v, v);  // in place
        for (int k = 0; k < 3; ++k) ASSERT_EQ(v[k], expected[k]) << "sample " << i << " channel " << k;
    }
}

TEST_P(Biquad, FullScaleInputSaturatesInsteadOfWrapping)
{
    Kerno_1dBiquadFilter f = make1d(GetParam());
    int32_t y = 0;
    // Full-scale square wave: samples 0–49 are INT32_MIN, 50–99 INT32_MAX, and so on.
    for (int i = 0; i < 5000; ++i) Kerno_1dBiquadFilter_update(&f, (i / 50) % 2 ? INT32_MAX : INT32_MIN, &y);
    // Only a low-pass is checked; a high-pass runs the same samples with no expectation on its
    // output.
    if (GetParam().dcGain > 0) {
        for (int i = 0; i < 5000; ++i) Kerno_1dBiquadFilter_update(&f, INT32_MAX, &y);
        EXPECT_GT(y, INT32_MAX / 2) << "a low-pass fed full scale stays near full scale, never wraps negative";
    }
}

// Each set's name becomes the test-name suffix, so names must stay letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(DetectorFilters, Biquad, ::testing::ValuesIn(kFilters),
                         [](const ::testing::TestParamInfo<Coefficients>& info) { return info.param.name; });

TEST(BiquadInitialCondition, StartsFromTheSteadyValue)
{
    const Coefficients& c = kFilters[2];
    Kerno_1dBiquadFilter f = make1d(c);
    // The initial condition equals the constant fed afterwards, so the output is expected to stay
    // at it from the first sample.
    Kerno_1dBiquadFilter_setInitialCondition(&f, 2000000);
    const double dc = DoubleBiquad(c).response(0.0);
    for (int i = 0; i < 50; ++i) {
        int32_t y;
        Kerno_1dBiquadFilter_update(&f, 2000000, &y);
        // The model's DC gain error scaled to the input, plus 4 units; for a DC gain of exactly 1
        // this is just 4.
        ASSERT_NEAR(y, 2000000, 2000000 * std::fabs(dc - 1.0) + 4) << i;
    }
    Kerno_3dBiquadFilter f3;
    Kerno_3dBiquadFilter_reset(&f3, c.gain, c.b0, c.b1, c.b2, c.a1, c.a2);
    const int32_t v[3] = {-5000, 0, 7000000};
    Kerno_3dBiquadFilter_setInitialCondition(&f3, v);
    int32_t y[3];
    Kerno_3dBiquadFilter_update(&f3, v, y);
    // 1% plus 4 units per channel: 54 for -5000, 4 for 0, 70004 for 7000000.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(y[k], v[k], std::abs(v[k]) * 0.01 + 4);
}

TEST(Relay, HysteresisTable)
{
    Vardo_Relay r;
    Vardo_Relay_setParams(&r, 100, -50);
    struct Step {
        int32_t in, out;
    };
    // Off until above the upper threshold, on until below the lower one; equal values keep it.
    const Step steps[] = {{0, 0},  {100, 0}, {101, 1},   {100, 1}, {-50, 1},       {-51, 0},
                          {-50, 0}, {99, 0}, {INT32_MAX, 1}, {0, 1}, {INT32_MIN, 0}};
    for (const Step& s : steps) {
        // -1 matches neither expected value, so a call that leaves out unwritten fails.
        int32_t out = -1;
        Vardo_Relay_update(&r, s.in, &out);
        EXPECT_EQ(out, s.out) << "input " << s.in;
    }
    int32_t on = 0;
    // The relay is on before the new parameters, so the next check shows that setParams clears the
    // state.
    Vardo_Relay_update(&r, 500, &on);
    ASSERT_EQ(on, 1);
    Vardo_Relay_setParams(&r, 10, 5);
    EXPECT_EQ(r.state, 0) << "new thresholds start off";
}

TEST(StillDetector, StillAfterTheWindowNoiseIsTheRunsLargestValue)
{
    StillDetection1dV1Int d;
    StillDetection1dV1Int_Reset(&d, 20, 3);
    // out.still starts at 7 so the first check shows that Update wrote it.
    StillDetection1dV1IntOutput out{7};
    struct Step {
        int32_t value;
        uint8_t still;
        int32_t noise;
    };
    // Expected trace after Reset(20, 3): values up to 20 extend a run, and the third value of a
    // run is the first one still. 21 ends the run, is not still and leaves noise at 20. The next
    // run restarts noise at 2, and INT32_MAX ends that run too.
    const Step steps[] = {{5, 0, 5},  {12, 0, 12}, {3, 1, 12}, {20, 1, 20}, {21, 0, 20},
                          {2, 0, 2},  {1, 0, 2},   {0, 1, 2},  {INT32_MAX, 0, 2}};
    for (const Step& s : steps) {
        StillDetection1dV1Int_Update(&d, s.value, &out);
        EXPECT_EQ(out.still, s.still) << "value " << s.value;
        EXPECT_EQ(d.noise, s.noise) << "value " << s.value;
    }
    // With 0 as the second argument, the first sample is expected to be still already and to set
    // noise.
    StillDetection1dV1Int_Reset(&d, 20, 0);
    StillDetection1dV1Int_Update(&d, 4, &out);
    EXPECT_EQ(out.still, 1) << "a window of 0 is still at once";
    EXPECT_EQ(d.noise, 4);
}

}  // namespace signal_blocks_test
}  // namespace
