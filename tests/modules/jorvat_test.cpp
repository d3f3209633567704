// The 5-axis twins' axis check, start-up, root and decision rules, for both jorvat (fixed point)
// and fenwo (float): one table of cases runs on each through a small adapter.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "cmodels/motion/orientation/fenwo.h"
#include "cmodels/motion/orientation/jorvat.h"
#include "sim/motion/measures.h"
#include "sim/motion/sensor_run.h"

namespace {

const int32_t kG = 0x2000000;

// One interface over both twins.
class Twin {
public:
    virtual ~Twin() = default;
    virtual void reset() = 0;
    virtual void update(const int32_t a[3], const int32_t g[3]) = 0;
    virtual int32_t mask() const = 0;
    virtual int32_t decision() const = 0;
    virtual const QelFiveAxisCheck& axes() const = 0;
    virtual const int32_t* accel(int candidate) const = 0;
    void feed(int n, int32_t x, int32_t y, int32_t z)
    {
        const int32_t a[3] = {x, y, z}, g[3] = {0, 0, 0};
        for (int i = 0; i < n; ++i) update(a, g);
    }
};

class JorvatTwin : public Twin {
public:
    void reset() override { Jorvat_reset(&s); }
    void update(const int32_t a[3], const int32_t g[3]) override { Jorvat_update(&s, a, g); }
    int32_t mask() const override { return s.mask; }
    int32_t decision() const override { return s.decision; }
    const QelFiveAxisCheck& axes() const override { return s.check.axes; }
    const int32_t* accel(int c) const override { return c == 1 ? s.setup1.accel : s.setup2.accel; }
    JorvatState s;
};

class FenwoTwin : public Twin {
public:
    void reset() override { Fenwo_reset(&s); }
    void update(const int32_t a[3], const int32_t g[3]) override { Fenwo_update(&s, a, g); }
    int32_t mask() const override { return s.mask; }
    int32_t decision() const override { return s.decision; }
    const QelFiveAxisCheck& axes() const override { return s.check.axes; }
    const int32_t* accel(int c) const override { return c == 1 ? s.setup1.accel : s.setup2.accel; }
    FenwoState s;
};

class FiveAxis : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (std::string(GetParam()) == "jorvat")
            twin = std::make_unique<JorvatTwin>();
        else
            twin = std::make_unique<FenwoTwin>();
        twin->reset();
    }
    std::unique_ptr<Twin> twin;
};

TEST_P(FiveAxis, AnAxisIsMaskedOnItsHundredAndEightyFirstSampleBeyondTheRail)
{
    for (const int32_t sign : {1, -1}) {
        SCOPED_TRACE(sign);
        twin->reset();
        twin->feed(180, sign * 0x3333333, 0, kG);  // 1.6 g
        EXPECT_EQ(twin->mask(), 0);
        EXPECT_EQ(twin->axes().count[0], 180);
        EXPECT_EQ(twin->axes().ready, 0);
        twin->feed(1, sign * 0x3333333, 0, kG);
        EXPECT_EQ(twin->mask(), 1);
        EXPECT_EQ(twin->axes().ready, 1);
        twin->feed(5, sign * 0x3333333, 0, kG);
        EXPECT_EQ(twin->axes().count[0], 181);  // held
        twin->feed(1, sign * (0x3000000 - 1), 0, kG);  // just inside the rail
        EXPECT_EQ(twin->axes().count[0], 0);
        EXPECT_EQ(twin->mask(), 0);
    }
}

TEST_P(FiveAxis, OneSampleInsideTheRailRestartsTheCount)
{
    twin->feed(100, 0, 0x3000000, kG);  // exactly 1.5 g counts
    twin->feed(1, 0, 0x2FFFFFF, kG);
    twin->feed(180, 0, 0x3000000, kG);
    EXPECT_EQ(twin->mask(), 0);
    twin->feed(1, 0, 0x3000000, kG);
    EXPECT_EQ(twin->mask(), 2);
}

TEST_P(FiveAxis, WithNoAxisMaskedNoDecisionIsMade)
{
    twin->feed(400, 0x1000000, 0, 0x1BB67AE);  // 30 degrees of tilt, in range
    EXPECT_EQ(twin->mask(), 0);
    EXPECT_EQ(twin->decision(), 0);
}

// The unmasked axes already carry 1 g: the root is 0 and candidate 1 is chosen at once.
TEST_P(FiveAxis, ARootOfZeroDecidesCandidateOne)
{
    twin->feed(181, 0x3333333, 0, kG);
    EXPECT_EQ(twin->mask(), 1);
    EXPECT_EQ(twin->decision(), 1);
    EXPECT_EQ(twin->accel(1)[0], 0);
    EXPECT_EQ(twin->accel(2)[0], 0);
}

// A masked axis with less than 1 g on the others splits the candidates into +root and -root,
// rebuilt from the candidates' own gravity afterwards.
TEST_P(FiveAxis, TheMaskedAxisIsRebuiltWithBothRoots)
{
    const int32_t y = 0, z = static_cast<int32_t>(kG * 0.8);  // root 0.6 g
    twin->feed(181, 0x3333333, y, z);
    EXPECT_EQ(twin->decision(), 0);
    EXPECT_NEAR(twin->accel(1)[0], 0.6 * kG, 0.6 * kG * 1e-3);
    EXPECT_NEAR(twin->accel(2)[0], -0.6 * kG, 0.6 * kG * 1e-3);
    twin->feed(1, 0x3333333, y, z);
    EXPECT_NEAR(twin->accel(1)[0], 0.6 * kG, 0.6 * kG * 1e-2);
    EXPECT_NEAR(twin->accel(2)[0], -0.6 * kG, 0.6 * kG * 1e-2);
}

// Zero and full-scale samples and rates (the asan preset also checks reads and arithmetic).
TEST_P(FiveAxis, ExtremeInputsKeepTheRulesOfMaskAndDecision)
{
    struct Case {
        int32_t acc[3];
        int32_t rate[3];
        int32_t mask;  // after 200 samples
    };
    const Case cases[] = {{{0, 0, 0}, {0, 0, 0}, 0},
                          {{INT_MAX, INT_MAX, INT_MAX}, {INT_MAX, INT_MAX, INT_MAX}, 7},
                          {{INT_MIN, INT_MIN, INT_MIN}, {INT_MIN, INT_MIN, INT_MIN}, 7},
                          {{INT_MAX, 0, INT_MIN}, {INT_MAX, 0, INT_MIN}, 5},
                          {{0x3333333, 0, 0}, {INT_MAX, INT_MIN, 0}, 1},
                          {{0, 0, 0}, {0x3333333, 0, 0}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.acc[0] << " " << c.acc[1] << " " << c.acc[2]);
        for (int i = 0; i < 200; ++i) twin->update(c.acc, c.rate);
        EXPECT_EQ(twin->mask(), c.mask);
        EXPECT_GE(twin->decision(), -1);
        EXPECT_LE(twin->decision(), 1);
        EXPECT_EQ(twin->axes().ready, 1);
    }
}

// x stuck at +1.6 g; the body turns while the other axes read more than the 1.38 g up to which
// the choice runs, then rests with the true gravity almost along x. The choice then sees calm
// samples from its first call and decides on its 15th; the calm counter a previous instance left
// at 15 does not carry over into a reset one.
TEST_P(FiveAxis, AResetInstanceNeedsFifteenNewCalmSamples)
{
    const double period = 0.01;
    const int32_t scale = qelsim::gyroHalfAngleScale(period);
    const auto run = [&](int* firstCall, int* decided) {
        twin->reset();
        if (auto* j = dynamic_cast<JorvatTwin*>(twin.get())) j->s.scale_word = scale;
        if (auto* f = dynamic_cast<FenwoTwin*>(twin.get())) f->s.scale_word = scale;
        const int32_t still[3] = {0, 0, 0};
        const int32_t start[3] = {0x3333333, 0, static_cast<int32_t>(0.8 * kG)};
        for (int i = 0; i < 181; ++i) twin->update(start, still);
        EXPECT_EQ(twin->mask(), 1);
        // Turn about body y, gravity from (0.6, 0, 0.8) to about (1, 0, 0.05), in 2 s.
        const double turn = std::atan2(0.6, 0.8) - std::atan2(1.0, 0.05);
        const auto rate = qelsim::gyroRateToModule({0, turn / 2.0, 0});
        const int32_t heavy[3] = {0x3333333, 0, static_cast<int32_t>(1.45 * kG)};
        for (int i = 0; i < 200; ++i) twin->update(heavy, rate.data());
        EXPECT_EQ(twin->decision(), 0);
        const int32_t rest[3] = {0x3333333, 0, static_cast<int32_t>(0.05 * kG)};
        *firstCall = 381;
        *decided = -1;
        for (int i = 0; i < 60 && *decided < 0; ++i) {
            twin->update(rest, still);
            if (twin->decision() != 0) *decided = 381 + i;
        }
    };
    int firstA, decidedA, firstB, decidedB;
    run(&firstA, &decidedA);
    EXPECT_EQ(twin->decision(), 1);
    EXPECT_EQ(decidedA - firstA, 14);  // the 15th calm choice decides
    run(&firstB, &decidedB);  // the previous run left the counter at 15
    EXPECT_EQ(decidedB, decidedA);
    // Once made, the decision stays until reset, whatever follows.
    const int32_t flipped[3] = {0x3333333, 0, static_cast<int32_t>(-0.05 * kG)};
    const auto spin = qelsim::gyroRateToModule({0.5, 0.5, 0});
    for (int i = 0; i < 300; ++i) twin->update(flipped, spin.data());
    EXPECT_EQ(twin->decision(), 1);
}

INSTANTIATE_TEST_SUITE_P(Twins, FiveAxis, ::testing::Values("jorvat", "fenwo"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(Jorvat, OutputValidOnceReadyWithoutMaskOrWithADecision)
{
    JorvatState s;
    Jorvat_reset(&s);
    const int32_t a[3] = {0, 0, kG}, g[3] = {0, 0, 0};
    for (int i = 0; i < 180; ++i) Jorvat_update(&s, a, g);
    EXPECT_EQ(s.check.output_valid, 0);
    Jorvat_update(&s, a, g);
    EXPECT_EQ(s.check.output_valid, 1);
    const int32_t sat[3] = {0x3333333, 0, static_cast<int32_t>(kG * 0.8)};
    for (int i = 0; i < 181; ++i) Jorvat_update(&s, sat, g);
    EXPECT_EQ(s.mask, 1);
    EXPECT_EQ(s.decision, 0);
    EXPECT_EQ(s.check.output_valid, 0);  // masked after the warm-up: the candidates never split
}

// The change cosine between the previous and the current acceleration (no axis masked) is taken
// as 1.0 whenever either inverse square root of (sum a^2) >> 30 has the mantissa 1.0 exactly: a
// zero vector, an exact 1 g, any power of four; otherwise it is the cosine.
TEST(Jorvat, ChangeCosineIsOneWhenEitherInverseRootIsExactlyOne)
{
    const int32_t h = 0x1800000;  // 0.75 g: two such axes give a norm that is no power of four
    const struct {
        const char* name;
        std::array<int32_t, 3> prev, cur;
        bool one;  // else the cosine of the two vectors
    } cases[] = {
        {"previous exactly 1 g", {0, 0, kG}, {kG, 0, kG / 4}, true},
        {"current exactly 1 g", {h, h, 0}, {kG, 0, 0}, true},
        {"current exactly 1/2 g", {h, h, 0}, {0, 0, kG / 2}, true},
        {"current zero", {h, h, 0}, {0, 0, 0}, true},
        {"neither a power of four, 60 degrees", {0, h, h}, {h, 0, h}, false},
        {"neither a power of four, 90 degrees", {h, h, 0}, {0, 0, 0x1234567}, false},
        {"1.016 g", {0, 0, kG + kG / 64}, {kG / 4, 0, kG + kG / 64}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JorvatState s;
        Jorvat_reset(&s);
        const int32_t g[3] = {0, 0, 0};
        for (int i = 0; i < 181; ++i) Jorvat_update(&s, c.prev.data(), g);
        ASSERT_EQ(s.check.axes.ready, 1);
        ASSERT_EQ(s.mask, 0);
        Jorvat_update(&s, c.cur.data(), g);
        if (c.one) {
            EXPECT_EQ(s.change_cosine, 0x40000000);
            continue;
        }
        double dot = 0, np = 0, nc = 0;
        for (int k = 0; k < 3; ++k) {
            dot += (double)c.prev[k] * c.cur[k];
            np += (double)c.prev[k] * c.prev[k];
            nc += (double)c.cur[k] * c.cur[k];
        }
        EXPECT_NEAR(s.change_cosine / 1073741824.0, dot / std::sqrt(np * nc), 1e-5);
    }
}

TEST(Jorvat, ResetClearsTheStateAndSetsUpBothCandidates)
{
    JorvatState s;
    memset(&s, 0x5A, sizeof s);
    Jorvat_reset(&s);
    EXPECT_EQ(s.setup1.gyro_scale, 1);
    EXPECT_EQ(s.setup2.gyro_scale, 1);
    EXPECT_EQ(s.fusion1.setup, &s.setup1);
    EXPECT_EQ(s.fusion2.setup, &s.setup2);
    EXPECT_EQ(s.ref_q[0][0], 0x40000000);
    EXPECT_EQ(s.ref_q[1][0], 0x40000000);
    EXPECT_EQ(s.check.decision, 0);
    EXPECT_EQ(s.check.var_factor, 0xCCCCCCC);
    EXPECT_EQ(s.scale_word, 0);
}

// The update multiplies word 21 by the scale word for the set-up call and then restores it in the
// first record; the increment follows the product.
TEST(Jorvat, ScaleWordScalesTheGyroIncrementOfBothRecords)
{
    JorvatState s;
    Jorvat_reset(&s);
    s.scale_word = 0x20000000;
    const int32_t a[3] = {0, 0, kG}, g[3] = {0x40000000, 0, -0x40000000};
    Jorvat_update(&s, a, g);
    EXPECT_EQ(s.setup1.gyro_scale, 1);
    EXPECT_EQ(s.setup2.gyro_scale, 0x20000000);
    EXPECT_EQ(s.setup1.gyro_increment[0], 0x20000000);
    EXPECT_EQ(s.setup2.gyro_increment[2], -0x20000000);

    FenwoState f;
    Fenwo_reset(&f);
    f.scale_word = 0.5e9;
    Fenwo_update(&f, a, g);
    EXPECT_EQ(f.setup1.gyro_scale, 1);
    EXPECT_EQ(f.setup2.gyro_scale, 500000000);
    f.scale_word = 1e300;  // beyond int32: saturates instead of undefined conversion
    Fenwo_update(&f, a, g);
    EXPECT_EQ(f.setup2.gyro_scale, INT_MAX);
}

}  // namespace
