// istrev: temperature bins, the least-squares slope, validity, the status and the compensated
// bias; a temperature ramp from the scenario generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <vector>

#include "cmodels/motion/calibration/istrev.h"
#include "sim/motion/sensor_run.h"


namespace {

constexpr double kDegree = 32768.0;  // q15 degrees

int32_t q15(double celsius) { return (int32_t)std::lround(celsius * kDegree); }

class Istrev : public ::testing::Test {
protected:
    void SetUp() override { qel_init_gyro_tc_lib(&s); }

    void noMotion(int32_t T, int32_t b0, int32_t b1, int32_t b2)
    {
        s.in.temperature = T;
        s.in.no_motion_bias[0] = b0;
        s.in.no_motion_bias[1] = b1;
        s.in.no_motion_bias[2] = b2;
        s.in.new_no_motion = 1;
        s.in.tag = ++tag;
        qel_update_gyro_tc_lib(&s);
        s.in.new_no_motion = 0;
    }

    void trackerSample(int32_t T, int32_t b)
    {
        s.in.temperature = T;
        for (int i = 0; i < 3; ++i) {
            s.in.tracker_bias[i] = b;
            s.in.new_tracker[i] = 1;
        }
        s.in.tag = ++tag;
        qel_update_gyro_tc_lib(&s);
        for (int i = 0; i < 3; ++i) s.in.new_tracker[i] = 0;
    }

    // The output at temperature T without a new sample.
    void at(int32_t T)
    {
        s.in.temperature = T;
        qel_update_gyro_tc_lib(&s);
    }

    QelGtcState s;
    int32_t tag = 0;
};

// A line through (25 degrees, c) with the slope in bias units per degree.
int32_t line(double slope_per_degree, double c, int32_t T) { return (int32_t)std::lround(c + slope_per_degree * (T / kDegree - 25.0)); }

TEST_F(Istrev, InitSetsTheFilterFactors)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.tracker[i].count, 0);
        EXPECT_EQ(s.tracker[i].slope_factor, 107374);
        EXPECT_EQ(s.tracker[i].temperature_factor, 1677722);
        EXPECT_EQ(s.tracker[i].bias_factor, 1677722);
    }
    EXPECT_EQ(s.no_motion.slope_factor, 214748365);
    EXPECT_EQ(s.no_motion.temperature_factor, 2147483);
    EXPECT_EQ(s.no_motion.bias_factor, 2147483);
    EXPECT_EQ(s.out.update_counter, 0);
    EXPECT_EQ(qel_get_gyro_ts(&s, nullptr), 0);
}

TEST_F(Istrev, SamplesWithinABinWidthRefineTheBin)
{
    struct Case {
        int32_t delta;
        bool new_bin;
    };
    for (const Case c : {Case{16384, false}, Case{32768, false}, Case{-32768, false}, Case{32769, true},
                         Case{-32769, true}}) {
        SCOPED_TRACE(c.delta);
        SetUp();
        const int32_t T0 = q15(25.0);
        noMotion(T0, 1000, 2000, 3000);
        noMotion(T0 + c.delta, 1000 + 1000000, 2000, 3000);
        EXPECT_EQ(s.no_motion.count, c.new_bin ? 2 : 1);
        if (c.new_bin) {
            EXPECT_EQ(s.no_motion.ring_index, 1);
            EXPECT_EQ(s.no_motion_bins[1].temperature, T0 + c.delta);
            EXPECT_EQ(s.no_motion_bin_bias[0][1], 1001000);
        } else {
            // Moved toward the sample by the factor 0.002.
            EXPECT_EQ(s.no_motion_bins[0].temperature, T0 + (int32_t)(((int64_t)c.delta * 2147483) >> 30));
            EXPECT_EQ(s.no_motion_bin_bias[0][0], 1000 + (int32_t)(((int64_t)1000000 * 2147483) >> 30));
            EXPECT_EQ(s.no_motion_bin_bias[1][0], 2000);
        }
        EXPECT_EQ(s.offset[0], 1001000);  // the offset is always the last sample
        EXPECT_EQ(s.reference_temperature, T0 + c.delta);
    }
}

TEST_F(Istrev, ASpanBelowTwoDegreesLeavesTheSlope)
{
    const double slope = 5000.0;
    const double temps[] = {25.0, 26.01, 27.02};  // each starts a bin; the fit covers the bins before it
    for (double t : temps) noMotion(q15(t), line(slope, 0, q15(t)), 0, 0);
    EXPECT_EQ(s.no_motion_slope[0], 0);
    EXPECT_EQ(s.no_motion.range, 0);
    noMotion(q15(28.03), line(slope, 0, q15(28.03)), 0, 0);  // bins 25..27.02 span 0x10000 and more
    EXPECT_NEAR(s.no_motion_slope[0], slope, 2.0);
    EXPECT_EQ(s.no_motion.range, q15(27.02) - q15(25.0));
}

TEST_F(Istrev, BeforeAValidModelTheOutputIsTheLastNoMotionBias)
{
    noMotion(q15(25.0), 100, 200, 300);
    noMotion(q15(27.0), 110, 220, 330);
    noMotion(q15(29.0), 120, 240, 360);
    at(q15(40.0));
    EXPECT_EQ(s.out.bias[0], 120);
    EXPECT_EQ(s.out.bias[1], 240);
    EXPECT_EQ(s.out.bias[2], 360);
    EXPECT_EQ(s.out.status, 0);
    EXPECT_EQ(s.out.tag_present, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.out.active[i], 0);
}

struct BinsCase {
    const char* name;
    double centre;
};

class IstrevSixteenBins : public Istrev, public ::testing::WithParamInterface<BinsCase> {};

TEST_P(IstrevSixteenBins, SlopeIsTheLeastSquaresSlope)
{
    // At 60 degrees n * sum(T * T) is about 3e10: far beyond 32 bits.
    const double slope = 5374.0, c = 1000000.0;
    std::vector<double> temps;
    for (int i = 0; i < 17; ++i) temps.push_back(GetParam().centre - 8.0 + 1.1 * i);
    for (double t : temps) noMotion(q15(t), line(slope, c, q15(t)), line(-slope, -c, q15(t)), line(2 * slope, 0, q15(t)));
    EXPECT_EQ(s.no_motion.count, 16);
    EXPECT_TRUE(s.no_motion.valid);
    EXPECT_NEAR(s.no_motion_slope[0], slope, 2.0);
    EXPECT_NEAR(s.no_motion_slope[1], -slope, 2.0);
    EXPECT_NEAR(s.no_motion_slope[2], 2 * slope, 2.0);
    EXPECT_EQ(s.out.status, 4);
    int32_t slopes[3];
    EXPECT_EQ(qel_get_gyro_ts(&s, slopes), 4);
    EXPECT_NEAR(slopes[0], slope, 2.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.out.active[i], 1);
}

INSTANTIATE_TEST_SUITE_P(Around, IstrevSixteenBins,
                         ::testing::Values(BinsCase{"25C", 25.0}, BinsCase{"60C", 60.0}, BinsCase{"Minus20C", -20.0}),
                         [](const ::testing::TestParamInfo<BinsCase>& info) { return info.param.name; });

TEST_F(Istrev, WithAFullRingANewBinReplacesTheBinWithTheLargestErrorAndBinZeroCanBeRefined)
{
    const double slope = 3000.0;
    for (int i = 0; i < 16; ++i) {
        const int32_t T = q15(25.0 + 1.1 * i);
        const int32_t outlier = i == 5 ? 40000 : 0;
        noMotion(T, line(slope, 0, T) + outlier, line(slope, 0, T) + outlier, line(slope, 0, T) + outlier);
    }
    noMotion(q15(42.7), line(slope, 0, q15(42.7)), 0, 0);  // a new bin: the fit marks the outlier
    ASSERT_EQ(s.no_motion.count, 16);
    EXPECT_EQ(s.no_motion.largest_index, 5);
    EXPECT_EQ(s.no_motion.ring_index, 5);
    EXPECT_EQ(s.no_motion_bins[5].temperature, q15(42.7));  // replaced, not dropped

    // Bin 0 holds 25.0; a new bin at 25.6 replaces the largest-error bin, then 25.2 (no new bin)
    // is looked up and refines bin 0.
    noMotion(q15(25.6), line(slope, 0, q15(25.6)), 0, 0);
    const int32_t bin0_before = s.no_motion_bins[0].temperature;
    ASSERT_EQ(bin0_before, q15(25.0));
    noMotion(q15(25.2), line(slope, 0, q15(25.2)), 0, 0);
    EXPECT_EQ(s.no_motion.ring_index, 0);
    EXPECT_GT(s.no_motion_bins[0].temperature, bin0_before);

    // Far from every bin without starting one cannot happen; near none of them but within a bin
    // width of the current one: dropped.
    const QelGtcState before = s;
    s.no_motion.current_temperature = q15(50.0);
    noMotion(q15(50.9), 0, 0, 0);
    EXPECT_EQ(s.no_motion.ring_index, before.no_motion.ring_index);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.no_motion_bins[i].temperature, before.no_motion_bins[i].temperature);
}

struct RingCase {
    const char* name;
    bool no_motion;  // no-motion samples (which feed the tracker bins too), else tracker samples
};

class IstrevFullRing : public Istrev, public ::testing::WithParamInterface<RingCase> {
protected:
    void sample(double celsius, int32_t off_line)
    {
        const int32_t T = q15(celsius), b = (int32_t)std::lround(kSlope * celsius) + off_line;
        if (GetParam().no_motion)
            noMotion(T, b, b, b);
        else
            trackerSample(T, b);
    }

    // The bin sets the run fills and their records, in the same order.
    std::vector<const QelGtcBin*> rings() const
    {
        std::vector<const QelGtcBin*> r = {s.tracker_bins[0], s.tracker_bins[1], s.tracker_bins[2]};
        if (GetParam().no_motion) r.push_back(s.no_motion_bins);
        return r;
    }
    std::vector<const QelGtcBinning*> records() const
    {
        std::vector<const QelGtcBinning*> r = {&s.tracker[0], &s.tracker[1], &s.tracker[2]};
        if (GetParam().no_motion) r.push_back(&s.no_motion);
        return r;
    }

    static constexpr double kSlope = 3000.0;  // bias units per degree, through 0 degrees
};

TEST_P(IstrevFullRing, ANewBinGoesToTheBinTheRecordNamedBeforeTheStep)
{
    // A ramp every 1.1 degrees fills the ring with two bins off the line: bin 5 far, bin 9 less.
    for (int i = 0; i < 16; ++i) sample(25.0 + 1.1 * i, i == 5 ? 40000 : i == 9 ? 20000 : 0);
    for (const QelGtcBinning* r : records()) ASSERT_EQ(r->count, 16);

    // Each sample starts a bin. The record names its largest-error bin at the fit of the previous
    // new bin, made before that bin was written: 42.7 goes to bin 5, and so does 43.8, since the
    // fit of 42.7's step still saw the off-line bin 5. Only then does a fit name bin 9.
    struct Step {
        double celsius;
        int16_t bin;
    };
    for (const Step step : {Step{42.7, 5}, Step{43.8, 5}, Step{44.9, 9}, Step{46.0, 9}}) {
        SCOPED_TRACE(step.celsius);
        std::vector<int16_t> named;
        for (const QelGtcBinning* r : records()) named.push_back(r->largest_index);
        sample(step.celsius, 0);
        for (size_t k = 0; k < named.size(); ++k) {
            EXPECT_EQ(named[k], step.bin);
            EXPECT_EQ(records()[k]->ring_index, named[k]);
            EXPECT_EQ(rings()[k][named[k]].temperature, q15(step.celsius));
            EXPECT_EQ(records()[k]->count, 16);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, IstrevFullRing,
                         ::testing::Values(RingCase{"NoMotion", true}, RingCase{"Tracker", false}),
                         [](const ::testing::TestParamInfo<RingCase>& info) { return info.param.name; });

TEST_F(Istrev, TrackerOnlyModelsNeedARangeOf0x48000)
{
    // Without no-motion samples the offset and reference temperature stay 0, so the tracker's
    // model is slope * T.
    const double slope = 4000.0;
    bool seen_wide_but_invalid = false;
    for (double t = 20.0; t <= 32.0; t += 0.25) {
        const int32_t T = q15(t);
        trackerSample(T, (int32_t)std::lround(slope * t));
        for (int i = 0; i < 3; ++i)
            if (s.tracker[i].valid) {
                ASSERT_GE(s.tracker[i].range, 0x48000) << t;
            } else if (s.tracker[i].range >= 0x20000) {
                seen_wide_but_invalid = true;
            }
    }
    EXPECT_TRUE(seen_wide_but_invalid);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(s.tracker[i].valid);
        EXPECT_NEAR(s.tracker_slope[i], slope, 2.0);
    }
    EXPECT_EQ(s.out.status, 3);
    EXPECT_NEAR(s.out.slopes[0], slope, 2.0);
    at(q15(40.0));
    EXPECT_NEAR(s.out.bias[0], slope * 40.0, 2.0 * 40.0);  // slope within 2 LSB
}

TEST_F(Istrev, SuppressingTheSlopeReturnsTheOffsetAndIgnoresTrackerSamples)
{
    const double slope = 5374.0;
    for (int i = 0; i < 8; ++i) {
        const int32_t T = q15(20.0 + 1.1 * i);
        noMotion(T, line(slope, 0, T), line(slope, 0, T), line(slope, 0, T));
    }
    ASSERT_EQ(s.out.status, 4);
    at(q15(40.0));
    EXPECT_NEAR(s.out.bias[0], line(slope, 0, q15(40.0)), 2.0 * 40.0);  // slope within 2 LSB
    s.in.suppress_slope = 1;
    at(q15(40.0));
    EXPECT_EQ(s.out.bias[0], s.offset[0]);
    const int16_t count = s.tracker[0].count;
    trackerSample(q15(10.0), 5);
    EXPECT_EQ(s.tracker[0].count, count);
}

TEST_F(Istrev, ExtremeTemperaturesAndBiasesStayDefined)
{
    const int32_t values[] = {INT_MIN, INT_MAX, 0, -1, INT_MIN / 2, INT_MAX / 3};
    for (int round = 0; round < 40; ++round)
        for (int32_t T : values) {
            noMotion(T, values[round % 6], INT_MAX, INT_MIN);
            trackerSample(values[(round + 1) % 6], T);
        }
    at(INT_MIN);
    at(INT_MAX);
    EXPECT_LE(s.no_motion.count, 16);
    EXPECT_GE(s.out.status, 0);
    EXPECT_LE(s.out.status, 4);
}

// Bias units of the scenarios: counts of a 16.4 LSB/(deg/s) gyro, times 2^15.
constexpr double kBiasUnitsPerDps = 16.4 * 32768.0;

// A still run of `seconds` whose gyro bias is bias_dps at 25 degrees and grows slope_dps a degree.
qelsim::SensorRun stillBiasRun(double seconds, const double bias_dps[3], const double slope_dps[3],
                               uint32_t seed = 1)
{
    // Still: the gyro reads its bias.
    qelsim::SensorRun run(qelsim::SegmentTrajectory(1.0).still(seconds), seed);
    for (int i = 0; i < 3; ++i) {
        run.gyro.bias[i] = bias_dps[i] * qelsim::kDeg;
        run.gyro.biasPerDegree[i] = slope_dps[i] * qelsim::kDeg;
    }
    return run;
}

// Every sample of the run as a no-motion bias, one a second.
void feedNoMotion(QelGtcState* s, qelsim::SensorRun& run, int32_t* tag)
{
    for (int k = 0; k < run.count(); ++k) {
        const qelsim::SensorSample sample = run.sample(k);
        s->in.temperature = q15(sample.temperature);
        for (int i = 0; i < 3; ++i)
            s->in.no_motion_bias[i] = (int32_t)std::lround(sample.gyro[i] / qelsim::kDeg * kBiasUnitsPerDps);
        s->in.new_no_motion = 1;
        s->in.tag = ++*tag;
        qel_update_gyro_tc_lib(s);
    }
}

TEST(IstrevScenario, LinearBiasOverATemperatureRampIsLearned)
{
    // No-motion biases once a second over a ramp from 20 to 27 degrees; the bias is 0.5 deg/s at
    // 25 degrees and grows 0.02 deg/s a degree.
    const double bias_dps[3] = {0.5, -0.4, 0.1}, slope_dps[3] = {0.02, -0.015, 0.01};
    qelsim::SensorRun run = stillBiasRun(699.0, bias_dps, slope_dps);
    run.temperature = {20.0, 0.01};  // 20 to 27 degrees
    QelGtcState s;
    qel_init_gyro_tc_lib(&s);
    int32_t tag = 0;
    feedNoMotion(&s, run, &tag);
    EXPECT_TRUE(s.no_motion.valid);
    EXPECT_GE(s.no_motion.count, 5);
    EXPECT_EQ(s.out.status, 4);
    for (int i = 0; i < 3; ++i) {
        const double per_degree = slope_dps[i] * kBiasUnitsPerDps;  // the q15 slope
        EXPECT_NEAR(s.slope_lp[i], per_degree, std::fabs(per_degree) * 0.01) << "axis " << i;
        std::printf("[scenario] istrev axis %d: slope %d, truth %.1f (%.3f%%), mean fit error %d, bins %d\n", i,
                    s.slope_lp[i], per_degree, 100.0 * (s.slope_lp[i] - per_degree) / per_degree, s.no_motion_error[i],
                    s.no_motion.count);
    }
    for (double t : {15.0, 25.0, 35.0}) {
        int32_t out[3];
        qel_gtc_data_cb(&s, out, q15(t));
        for (int i = 0; i < 3; ++i) {
            const int64_t expected = (((int64_t)q15(t) - s.reference_temperature) * s.slope_lp[i] >> 15) + s.offset[i];
            EXPECT_EQ(out[i], expected) << t;
            const double truth = (bias_dps[i] + slope_dps[i] * (t - 25.0)) * kBiasUnitsPerDps;
            EXPECT_NEAR(out[i], truth, std::fabs(slope_dps[i] * kBiasUnitsPerDps * (t - 27.0)) * 0.01 + 2.0) << t;
        }
    }
}

TEST(IstrevScenario, ADwellAroundRoomTemperatureKeepsTheRingWide)
{
    // A fill from 10 to 44 degrees, then a device at room temperature: 30 +- 1.5 degrees, one swing
    // every 300 samples, 20000 samples, noise sigma 3 bias units. Each bin the swing starts
    // replaces one of the full ring. The fit's slope is never exact, so the far bins carry the
    // largest model errors; were each new bin to replace the worst bin of its own step's fit, the
    // swing would eat the far bins one after the other and the ring would shrink toward the swing.
    const double bias_dps[3] = {0.5, -0.4, 0.1}, slope_dps[3] = {0.02, -0.015, 0.01};
    const double noise = 3.0 / kBiasUnitsPerDps * qelsim::kDeg;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        QelGtcState s;
        qel_init_gyro_tc_lib(&s);
        int32_t tag = 0;
        qelsim::SensorRun fill = stillBiasRun(680.0, bias_dps, slope_dps, seed);
        fill.gyro.noise = noise;
        fill.temperature = {10.0, 0.05};
        feedNoMotion(&s, fill, &tag);
        ASSERT_EQ(s.no_motion.count, 16);
        qelsim::SensorRun dwell = stillBiasRun(19999.0, bias_dps, slope_dps, 100 + seed);
        dwell.gyro.noise = noise;
        dwell.temperature = {30.0, 0.0, 1.5, 300.0};
        feedNoMotion(&s, dwell, &tag);

        double lowest = 1e9, highest = -1e9;
        for (const QelGtcBin& bin : s.no_motion_bins) {
            lowest = std::min(lowest, bin.temperature / kDegree);
            highest = std::max(highest, bin.temperature / kDegree);
        }
        std::printf("[scenario] istrev dwell, seed %u: ring %.1f to %.1f degrees\n", seed, lowest, highest);
        EXPECT_GE(highest - lowest, 8.0);
        EXPECT_TRUE(s.no_motion.valid);
        // The compensation 8 degrees above the dwell follows the true bias.
        int32_t out[3];
        qel_gtc_data_cb(&s, out, q15(38.0));
        for (int i = 0; i < 3; ++i) {
            const double truth = (bias_dps[i] + slope_dps[i] * (38.0 - 25.0)) * kBiasUnitsPerDps;
            EXPECT_NEAR(out[i], truth, 50.0) << "axis " << i;
        }
    }
}

}  // namespace
