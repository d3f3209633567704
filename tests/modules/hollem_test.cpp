// hollem: initial values, warm-up, the magnitude routine, data-point spacing, restarts, the
// collecting paths and the magnitude-jump refusal, and the compass scenarios of the motion
// generator (a hard-iron offset found, then found again after a field jump).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "cmodels/motion/calibration/hollem.h"
#include "sim/motion/scenario.h"

namespace {

using qelsim::Vec3;

// Sample period in seconds of every simulated trajectory here; the jump test turns its jump time
// into a sample index with it, so 120 s becomes sample 6000.
const double kHollemDt = 0.02;
// True hard-iron offset in uT that the scenarios expect the published bias to match, within 0.02 *
// kFieldUT = 1 uT per axis.
const Vec3 kHardIronUT{20, -35, 10};
const double kFieldUT = 50.0;

// One call with the input sample and the sample calibrated with the published bias.
int32_t feed(HollemState& h, const std::array<int32_t, 3>& input)
{
    for (int k = 0; k < 3; ++k) {
        h.input[k] = input[k];
        h.calibrated_sample[k] = input[k] - h.bias[k];
    }
    return hollem(&h);
}

TEST(HollemInit, SetsTheTablesValues)
{
    HollemState h;
    // Filling every byte with 0x55 first makes any field that hollem_init leaves untouched show up
    // as a non-zero pattern rather than pass by a lucky zero.
    std::memset(&h, 0x55, sizeof h);
    hollem_init(&h);
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.step, 0);
    EXPECT_EQ(h.collecting, 0);
    EXPECT_EQ(h.warmup_counter, 1);
    EXPECT_EQ(h.collecting_counter, 1);
    EXPECT_EQ(h.point_pending, 0);
    EXPECT_EQ(h.accepted_magnitude, 0);
    EXPECT_EQ(h.magnitude, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h.x[i], 0);
        // Each d entry starts at the same value that d_reset holds below, the value a collecting
        // start writes back into d[0].
        EXPECT_EQ(h.d[i], 0x800000);
        EXPECT_EQ(h.accepted_d[i], 0);
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(h.u[i], 0);
    EXPECT_EQ(h.process_noise, 2);
    EXPECT_EQ(h.innovation, 0);
    EXPECT_EQ(h.cov_metric, 0);
    EXPECT_EQ(h.calibrated, 0);
    EXPECT_EQ(h.first_point, 1);
    EXPECT_EQ(h.fresh, 1);
    EXPECT_EQ(h.meas_noise, 0x20000);
    EXPECT_EQ(h.meas_noise_inverse, 8192);
    EXPECT_EQ(h.warmup_length, 50);
    EXPECT_EQ(h.magnitude_tolerance, 5632);
    EXPECT_EQ(h.d_reset, 0x800000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h.reference[i], 0);
        EXPECT_EQ(h.accepted_reference[i], 0);
        EXPECT_EQ(h.last_point[i], 0);
        EXPECT_EQ(h.bias[i], 0);
    }
}

TEST(HollemWarmUp, FortyNineCallsBuildTheReferenceAndTheFiftiethSetsTheFirstPoint)
{
    HollemState h;
    hollem_init(&h);
    for (int call = 1; call <= 49; ++call) {
        SCOPED_TRACE(call);
        // Each call moves x by 64 and y by -1000, so after the shift by 5 the reference's x grows
        // by exactly 2 per call, showing that the reference follows the latest sample.
        const std::array<int32_t, 3> input{3276800 + call * 64, -1000 * call, 96};
        ASSERT_EQ(feed(h, input), 0);
        EXPECT_EQ(h.status, 2);
        EXPECT_EQ(h.point_pending, 1);
        // The reference is kept at 1/32 of the input scale by an arithmetic shift, which rounds
        // negatives downward: for call 1, -1000 >> 5 is -32, not -31.
        EXPECT_EQ(h.reference[0], input[0] >> 5);
        EXPECT_EQ(h.reference[1], input[1] >> 5);
        EXPECT_EQ(h.warmup_counter, call + 1);
    }
    // The fiftieth call, matching warmup_length 50, ends the warm-up, returns
    // HOLLEM_FIRST_REFERENCE and puts status back to 1, but does not yet mark the state
    // calibrated.
    EXPECT_EQ(feed(h, {3276800 + 50 * 64, -50000, 96}), HOLLEM_FIRST_REFERENCE);
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.first_point, 0);
    EXPECT_EQ(h.calibrated, 0);
}

// The magnitude of the calibrated sample, read back from the state after a call that makes no
// data point (the input stays at the reference).
class HollemMagnitude : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Forty-nine zero samples leave the reference at zero, so the zero inputs that magnitudeOf
        // sends sit on the reference.
        hollem_init(&h);
        for (int i = 0; i < 49; ++i) feed(h, {0, 0, 0});
    }

    int32_t magnitudeOf(const std::array<int32_t, 3>& calibrated)
    {
        // calibrated_sample is set directly instead of through feed, so the magnitude routine sees
        // exactly the vector under test, whatever bias the state holds.
        for (int k = 0; k < 3; ++k) {
            h.input[k] = 0;
            h.calibrated_sample[k] = calibrated[k];
        }
        EXPECT_EQ(hollem(&h), 0);
        return h.magnitude;
    }

    HollemState h;
};

// M (1 + R / (2 M^2 + R / 2)) of the components >> 6, M the largest, R the others' squares.
double padeMagnitude(const std::array<int32_t, 3>& v)
{
    double c[3];
    // Components are shifted down by 6 before the absolute value, so the routine works in units of
    // 64 input counts; (192, 256, 0) becomes (3, 4, 0), giving m = 4 and r = 9, then 4 * (1 + 9 /
    // 36.5) = 4.986 against an exact 5. A zero largest component returns 0 instead of dividing by
    // zero.
    for (int k = 0; k < 3; ++k) c[k] = std::fabs(static_cast<double>(v[k] >> 6));
    std::sort(c, c + 3);
    const double m = c[2], r = c[0] * c[0] + c[1] * c[1];
    return m == 0 ? 0 : m * (1 + r / (2 * m * m + r / 2));
}

TEST_F(HollemMagnitude, FollowsItsFormulaAndTheTrueLength)
{
    // Directions over the sphere, fields of 15 to 100 uT.
    double worstFormula = 0, worstNearAxis = 0, worstAnywhere = 0;
    // Five field strengths times 24 azimuths times 13 elevations give 1560 vectors. The poles
    // repeat for each azimuth.
    for (double fieldUT : {15.0, 30.0, 50.0, 75.0, 100.0}) {
        for (int i = 0; i < 24; ++i) {
            for (int j = 0; j <= 12; ++j) {
                const double az = i * M_PI / 12, el = -M_PI / 2 + j * M_PI / 12;
                const Vec3 d{std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
                std::array<int32_t, 3> v;
                for (int k = 0; k < 3; ++k) v[k] = qelsim::toMagUnits(fieldUT * d[k]);
                const double got = magnitudeOf(v);
                const double pade = padeMagnitude(v);
                double exact = 0, largest = 0;
                for (int k = 0; k < 3; ++k) {
                    const double c = static_cast<double>(v[k] >> 6);
                    exact += c * c;
                    largest = std::max(largest, std::fabs(c));
                }
                exact = std::sqrt(exact);
                // offAxis is the squared length outside the largest component, relative to that
                // component's square; (3, 4, 0) gives (25 - 16) / 16 = 0.5625, outside the
                // near-axis set of 0.3 or less.
                const double offAxis = (exact * exact - largest * largest) / (largest * largest);
                worstFormula = std::max(worstFormula, std::fabs(got - pade) / pade);
                worstAnywhere = std::max(worstAnywhere, std::fabs(got - exact) / exact);
                if (offAxis <= 0.3) worstNearAxis = std::max(worstNearAxis, std::fabs(got - exact) / exact);
            }
        }
    }
    // The routine must track its rational formula and the true length to within 0.1% near an axis,
    // but may be off by up to 4% for diagonal directions.
    EXPECT_LT(worstFormula, 0.001);
    EXPECT_LT(worstNearAxis, 0.001);
    EXPECT_LT(worstAnywhere, 0.04);
    std::printf("[magnitude] worst relative error: against its formula %.5f, against sqrt near an axis %.5f, "
                "anywhere %.5f\n",
                worstFormula, worstNearAxis, worstAnywhere);
}

TEST_F(HollemMagnitude, EdgeValues)
{
    EXPECT_EQ(magnitudeOf({0, 0, 0}), 0);
    EXPECT_EQ(magnitudeOf({64 * 1000, 0, 0}), 1000);
    EXPECT_EQ(magnitudeOf({0, -64 * 1000, 0}), 1000);
    // At the int32 extremes only a positive result is required, so squaring the components must
    // not wrap the magnitude negative.
    EXPECT_GT(magnitudeOf({INT32_MAX, INT32_MAX, INT32_MAX}), 0);
    EXPECT_GT(magnitudeOf({INT32_MIN, INT32_MIN, INT32_MIN}), 0);
}

// --- Scenarios ------------------------------------------------------------------------------

struct CompassRun {
    // Index of the first sample after which the state reports calibrated, or -1 if it never does
    // within the run.
    int firstCalibrated = -1;
    Vec3 bias{};
    int calibrated = 0;
};

// Reads the magnetometer at samples from to to - 1 and feeds them in module units, then turns the
// published bias back into uT. The shared rng lets consecutive calls continue one noise stream.
CompassRun runCompass(HollemState& h, const qelsim::MagnetometerModel& mag, const qelsim::Trajectory& trajectory,
                      int from, int to, std::mt19937& rng)
{
    CompassRun run;
    for (int i = from; i < to; ++i) {
        const Vec3 b = mag.read(trajectory.at(i), rng);
        feed(h, {qelsim::toMagUnits(b[0]), qelsim::toMagUnits(b[1]), qelsim::toMagUnits(b[2])});
        if (h.calibrated && run.firstCalibrated < 0) run.firstCalibrated = i;
    }
    for (int k = 0; k < 3; ++k) run.bias[k] = qelsim::fromMagUnits(h.bias[k]);
    run.calibrated = h.calibrated;
    return run;
}

class HollemScenario : public ::testing::TestWithParam<double> {};

TEST_P(HollemScenario, FindsTheHardIronOffset)
{
    const double noiseUT = GetParam();
    qelsim::TumbleTrajectory trajectory(kHollemDt, 240, 0.5, 3);
    qelsim::MagnetometerModel mag;
    mag.fieldUT = kFieldUT;
    mag.offsetUT = kHardIronUT;
    mag.noiseUT = noiseUT;
    std::mt19937 rng(11);
    HollemState h;
    hollem_init(&h);
    const CompassRun run = runCompass(h, mag, trajectory, 0, trajectory.samples(), rng);
    ASSERT_EQ(run.calibrated, 1);
    // Both noise levels, 0 and 0.3 uT, must land the bias within 1 uT of the true offset on every
    // axis.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(run.bias[k], kHardIronUT[k], 0.02 * kFieldUT) << "axis " << k;
    std::printf("[scenario] hollem, noise %.1f uT: bias error (%.3f, %.3f, %.3f) uT, published magnitude %.2f uT, "
                "first bias at sample %d\n",
                noiseUT, run.bias[0] - kHardIronUT[0], run.bias[1] - kHardIronUT[1], run.bias[2] - kHardIronUT[2],
                h.accepted_magnitude / 1024.0, run.firstCalibrated);
}

INSTANTIATE_TEST_SUITE_P(Noise, HollemScenario, ::testing::Values(0.0, 0.3));

TEST(HollemScenarioJump, FieldJumpRestartsTheWarmUpAndTheBiasIsFoundAgain)
{
    qelsim::TumbleTrajectory trajectory(kHollemDt, 360, 0.5, 4);
    qelsim::MagnetometerModel mag;
    mag.fieldUT = kFieldUT;
    mag.offsetUT = kHardIronUT;
    mag.noiseUT = 0.3;
    const double jumpAt = 120;
    const Vec3 extra{0, 320, 0};  // a magnetised part: more than 409600 (input >> 5) from any sample
    mag.steps.push_back({jumpAt, extra});
    std::mt19937 rng(12);
    HollemState h;
    hollem_init(&h);
    // Index of the first sample taken after the field step, 120 s at 0.02 s per sample.
    const int jumpSample = static_cast<int>(jumpAt / kHollemDt);
    const CompassRun before = runCompass(h, mag, trajectory, 0, jumpSample, rng);
    ASSERT_EQ(before.calibrated, 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(before.bias[k], kHardIronUT[k], 0.02 * kFieldUT);

    // Only the jump sample is fed, so the state can be checked right after it: the warm-up
    // restarts with this sample already counted (warmup_counter 2) and fresh set.
    runCompass(h, mag, trajectory, jumpSample, jumpSample + 1, rng);
    EXPECT_EQ(h.status, 2) << "the jump restarts the warm-up";
    EXPECT_EQ(h.warmup_counter, 2);
    EXPECT_EQ(h.fresh, 1);

    // Until the new bias is published, the old one stays.
    int republished = -1;
    // Advances one sample at a time and stops at the first sample where the y bias moves more than
    // 1 uT from its pre-jump value; until then the old bias is still published.
    for (int i = jumpSample + 1; i < trajectory.samples() && republished < 0; ++i) {
        runCompass(h, mag, trajectory, i, i + 1, rng);
        if (std::fabs(qelsim::fromMagUnits(h.bias[1]) - before.bias[1]) > 1.0) republished = i;
    }
    ASSERT_GE(republished, 0) << "no new bias after the jump";
    const CompassRun after = runCompass(h, mag, trajectory, republished + 1, trajectory.samples(), rng);
    // The new bias must equal the hard-iron offset plus the magnetised part's 320 uT on y, within
    // 1 uT.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(after.bias[k], kHardIronUT[k] + extra[k], 0.02 * kFieldUT) << "axis " << k;
    std::printf("[scenario] hollem field jump of (0, 320, 0) uT at sample %d: new bias after %d samples, final bias "
                "error (%.3f, %.3f, %.3f) uT\n",
                jumpSample, republished - jumpSample, after.bias[0] - kHardIronUT[0],
                after.bias[1] - kHardIronUT[1] - extra[1], after.bias[2] - kHardIronUT[2]);
}

// --- Paths of one call, from a calibrated state -----------------------------------------------

class HollemCalibrated : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One calibrated state is built once for the whole suite in a function-local static. SetUp
        // copies it into h, so each test can change its copy freely.
        static HollemState state;
        qelsim::TumbleTrajectory trajectory(kHollemDt, 90, 0.5, 3);
        qelsim::MagnetometerModel mag;
        mag.offsetUT = kHardIronUT;
        std::mt19937 rng(1);
        hollem_init(&state);
        runCompass(state, mag, trajectory, 0, trajectory.samples(), rng);
        calibrated = &state;
        // The true orientation at the last sample, from which sampleAt turns to make new samples
        // consistent with the same sphere.
        orientation = trajectory.at(trajectory.samples() - 1).q;
    }
    static const HollemState* calibrated;
    static qelsim::Quat orientation;

    void SetUp() override
    {
        // Stops each test at once if the suite setup never reached a calibrated state, since every
        // check below assumes one.
        ASSERT_EQ(calibrated->calibrated, 1);
        h = *calibrated;
    }

    // The noise-free sample at q turned by angle about an axis.
    std::array<int32_t, 3> sampleAt(const Vec3& axis, double angle) const
    {
        qelsim::MagnetometerModel mag;
        mag.offsetUT = kHardIronUT;
        // A fresh rng each call makes the same axis and angle give the same sample every time.
        std::mt19937 rng(1);
        const qelsim::Quat q = qelsim::quatMult(orientation, qelsim::quatAxisAngle(axis, angle));
        const Vec3 b = mag.read({0, q, {0, 0, 0}}, rng);
        return {qelsim::toMagUnits(b[0]), qelsim::toMagUnits(b[1]), qelsim::toMagUnits(b[2])};
    }

    HollemState h;
};

const HollemState* HollemCalibrated::calibrated = nullptr;
qelsim::Quat HollemCalibrated::orientation;

TEST_F(HollemCalibrated, DataPointsNeedAChangeOfTdiff)
{
    for (int32_t change : {0, 8191, -8191, 8192, -8192}) {
        SCOPED_TRACE(change);
        h = *calibrated;
        std::array<int32_t, 3> input;
        // Input is last_point scaled by 32, so after the shift by 5 the change on z in reference
        // units is exactly `change`. 8192 or more in either direction makes a point and moves
        // last_point and the fit, while 8191 only records point_change.
        for (int k = 0; k < 3; ++k) input[k] = h.last_point[k] * 32;
        input[2] += change * 32;
        const HollemState start = h;
        EXPECT_EQ(feed(h, input), 0);
        const bool point = change >= 8192 || change <= -8192;
        EXPECT_EQ(h.point_change[2], change);
        EXPECT_EQ(h.last_point[2], point ? start.last_point[2] + change : start.last_point[2]);
        EXPECT_EQ(std::memcmp(h.x, start.x, sizeof h.x) != 0, point) << "the fit moves only for a point";
    }
}

TEST_F(HollemCalibrated, JumpAboveDistMeanThrsRestartsTheWarmUp)
{
    for (int32_t jump : {409600, 409601, -409601}) {
        SCOPED_TRACE(jump);
        h = *calibrated;
        std::array<int32_t, 3> input;
        // The reference scaled by 32 plus jump * 32 puts x exactly `jump` reference units away.
        // 409600 itself keeps status 1; one more, in either sign, restarts the warm-up with fresh
        // set.
        for (int k = 0; k < 3; ++k) input[k] = h.reference[k] * 32;
        input[0] += jump * 32;
        feed(h, input);
        const bool restart = jump != 409600;
        EXPECT_EQ(h.status, restart ? 2 : 1);
        EXPECT_EQ(h.fresh, restart ? 1 : 0);
        if (restart) {
            EXPECT_EQ(h.warmup_counter, 2);
        }
    }
}

TEST_F(HollemCalibrated, CollectingPaths)
{
    // The last data point again (no new point), and a sample 30% off the sphere.
    std::array<int32_t, 3> consistent;
    // The last data point repeated makes no new point, so the sample is consistent with the
    // current fit.
    for (int k = 0; k < 3; ++k) consistent[k] = calibrated->last_point[k] * 32;
    std::array<int32_t, 3> inconsistent = consistent;
    // Each axis's distance from the bias is stretched to 13/10, 30% off the sphere. The integer
    // division comes before the multiply, so it truncates toward zero first.
    for (int k = 0; k < 3; ++k) inconsistent[k] = calibrated->bias[k] + (consistent[k] - calibrated->bias[k]) / 10 * 13;
    // Collecting counts consistent samples; it ends and restores the accepted fit when the counter
    // has reached 50 (the warm-up length) or the innovation is 25000 or more, while 24999 lets it
    // go on counting.
    const struct {
        const char* name;
        int16_t collecting;
        int16_t collectingCounter;
        int32_t innovation;
        bool inconsistentSample;
        int16_t step;
        int16_t collectingAfter;
        int16_t counterAfter;
    } cases[] = {
        {"consistent", 0, 1, 0, false, HOLLEM_STEP_CONSISTENT, 0, 1},
        {"collecting starts", 0, 1, 0, true, HOLLEM_STEP_COLLECT_START, 1, 1},
        {"collecting goes on", 1, 5, 0, true, HOLLEM_STEP_COLLECTING, 1, 5},
        {"collecting counts", 1, 5, 0, false, HOLLEM_STEP_COLLECT_GROW, 1, 6},
        {"collecting ends at the warm-up length", 1, 50, 0, false, HOLLEM_STEP_RESTORED, 0, 1},
        {"collecting ends on an innovation", 1, 5, 25000, false, HOLLEM_STEP_RESTORED, 0, 1},
        {"innovation just below", 1, 5, 24999, false, HOLLEM_STEP_COLLECT_GROW, 1, 6},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        h = *calibrated;
        h.collecting = tc.collecting;
        h.collecting_counter = tc.collectingCounter;
        h.innovation = tc.innovation;
        // A collecting phase fits afresh: let its working fit differ from the accepted one.
        if (tc.collecting) h.x[1] += 5000, h.reference[0] += 77;
        // Kept so a restore can be shown to undo the +5000 placed on x[1] above.
        const HollemState start = h;
        const std::array<int32_t, 3> input = tc.inconsistentSample ? inconsistent : consistent;
        for (int k = 0; k < 3; ++k) {
            h.input[k] = input[k];
            h.calibrated_sample[k] = input[k] - h.bias[k];
        }
        hollem(&h);
        EXPECT_EQ(h.step, tc.step);
        EXPECT_EQ(h.collecting, tc.collectingAfter);
        EXPECT_EQ(h.collecting_counter, tc.counterAfter);
        // A collecting start restarts the fit from scratch: warmup_counter back to 1, d[0] back to
        // d_reset and x[1] cleared.
        if (tc.step == HOLLEM_STEP_COLLECT_START) {
            EXPECT_EQ(h.warmup_counter, 1);
            EXPECT_EQ(h.d[0], h.d_reset);
            EXPECT_EQ(h.x[1], 0);
        }
        if (tc.step == HOLLEM_STEP_RESTORED) {
            // On restore the working fit and reference are copied back from the accepted ones, and
            // x[1] no longer holds the +5000 change.
            EXPECT_EQ(std::memcmp(h.x, h.accepted_x, sizeof h.x), 0);
            EXPECT_EQ(std::memcmp(h.reference, h.accepted_reference, sizeof h.reference), 0);
            EXPECT_NE(h.x[1], start.x[1]);
        }
    }
}

TEST_F(HollemCalibrated, MagnitudeJumpRefusesThePublication)
{
    const struct {
        const char* name;
        int32_t acceptedShift;
        int16_t fresh;
        bool published;
    } cases[] = {
        {"same magnitude", 0, 0, true},
        {"TmagJump away", 30000, 0, false},
        {"TmagJump away, fresh", 30000, 1, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        h = *calibrated;
        // With cov_metric low and the innovation below 120000 (checked after the call), the gap
        // between the magnitude and accepted_magnitude is the only thing deciding whether the bias
        // is published.
        ASSERT_LT(h.cov_metric, 316);
        h.accepted_magnitude += tc.acceptedShift;
        h.fresh = tc.fresh;
        const int32_t acceptedBefore = h.accepted_magnitude;
        // The caller's calibrated sample agrees with the published magnitude (along an axis the
        // magnitude is exact); the input is a fresh point on the true sphere.
        const std::array<int32_t, 3> input = sampleAt({1, 1, 0}, 1.2);
        for (int k = 0; k < 3; ++k) h.input[k] = input[k];
        // Putting the whole sample on x as acceptedBefore * 64 makes the magnitude routine return
        // acceptedBefore exactly, as EdgeValues shows for an axis.
        h.calibrated_sample[0] = acceptedBefore * 64;
        h.calibrated_sample[1] = h.calibrated_sample[2] = 0;
        h.bias[0] += 1;  // a marker: a publication rewrites the bias
        EXPECT_EQ(hollem(&h), 0);
        ASSERT_LT(h.innovation, 120000);
        ASSERT_LT(h.cov_metric, 316);
        if (tc.published) {
            EXPECT_NE(h.bias[0], calibrated->bias[0] + 1);
            // A publication keeps the accepted magnitude within 1000 of the calibrated state's. A
            // 30000 shift is refused unless fresh is set, and then the marker bias and the shifted
            // magnitude both stay.
            EXPECT_NEAR(h.accepted_magnitude, calibrated->accepted_magnitude, 1000);
        } else {
            EXPECT_EQ(h.bias[0], calibrated->bias[0] + 1);
            EXPECT_EQ(h.accepted_magnitude, acceptedBefore);
        }
    }
}

TEST(HollemHostileInput, NeverFails)
{
    HollemState h;
    hollem_init(&h);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    for (int i = 0; i < 3000; ++i) {
        std::array<int32_t, 3> input;
        // 3000 calls in blocks of 500: zeros, mixed extremes, all-max alternating with all-min,
        // then 1500 random vectors.
        switch (i / 500) {
        case 0: input = {0, 0, 0}; break;
        case 1: input = {INT32_MAX, INT32_MIN, INT32_MAX}; break;
        case 2: input = (i & 1) ? std::array<int32_t, 3>{INT32_MAX, INT32_MAX, INT32_MAX}
                                : std::array<int32_t, 3>{INT32_MIN, INT32_MIN, INT32_MIN}; break;
        default: input = {any(rng), any(rng), any(rng)}; break;
        }
        for (int k = 0; k < 3; ++k) {
            h.input[k] = input[k];
            // calibrated_sample takes the raw input with no bias removed, so the extremes reach
            // the magnitude routine unchanged. Only the two normal return codes may come back.
            h.calibrated_sample[k] = input[k];
        }
        const int32_t r = hollem(&h);
        ASSERT_TRUE(r == 0 || r == HOLLEM_FIRST_REFERENCE) << r;
    }
}

}  // namespace
