// Sensor switching, rates, the power-state machine, offsets and wake-on-motion of the 6-axis
// driver, against the chip model. Expected traces follow the chip family's transition lists.
#include <gtest/gtest.h>

#include "device/errors.h"
#include "imu6_fixture.h"
#include "targets/imu6/qel_imu6.h"

using namespace imu6test;
using Trace = std::vector<std::string>;

namespace {

// Fixture whose only member is a VirtualClock, so each test runs under its own clock; the
// virtualUs() differences below measure the waits the driver spends on it.
class PowerTest : public ::testing::Test {
protected:
    VirtualClock clock_;
};

// A device after its set-up: defaults written, 200 ms periods (10 ms on qmt45253), asleep.
std::unique_ptr<Imu6Bench> setUp(const Imu6Build& build, uint32_t serifType = SERIF_TYPE_I2C) {
    // The set-up routine must answer 0 before any step runs. take() then empties the recorded
    // transfers, so each later take() returns only what the test's own calls sent.
    auto bench = std::make_unique<Imu6Bench>(build, serifType);
    EXPECT_EQ(0, device_call(&bench->device().header, &DeviceRoutines::setup));
    bench->take();
    return bench;
}

// Expected form of a write framed by W108=C7 before it and W108=07 after it, three entries in all.
// The qmt450xx test expects this form around the three FIFO writes at the end of enable.
Trace outOfCycle(const std::string& write) { return {"W108=C7", write, "W108=07"}; }

// ---- the console's "en racc 20": period, then start ----

TEST_F(PowerTest, AccelAt20msOnQmt45254FollowsThePartsSequence) {
    auto bench = setUp(kImu6Qmt45254);
    Device* d = &bench->device().header;
    EXPECT_EQ(0, device_call(d, &DeviceRoutines::set_sensor_period, 32, uint32_t{20000}));
    // The period change alone runs a full power step to target 0, with the FIFO paused before and
    // off after. It writes no rate register: the divider reaches register 25 only in the enable
    // that follows.
    const Trace period = {"R106", "W106=00", "W35=00",           // FIFO paused
                          "W107=41", "W108=3F", "W107=41",       // target 0, final step
                          "R106", "W106=00", "W35=00"};          // FIFO off
    EXPECT_EQ(period, bench->take());
    const uint64_t start = virtualUs();
    EXPECT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 32, uint8_t{1}));
    const Trace enable = {"R56", "W56=01",                        // data-ready interrupt
                          "R106", "W106=00", "W35=00",            // FIFO paused
                          "W25=13",                               // 20 ms
                          "W108=07", "W107=01",                   // gyro off + accel on, wake
                          "R28", "W28=08",                        // accel range
                          "W107=21",                              // accel cycle on
                          "R29", "W29=08", "R29", "W29=0F",       // accel filter in the cycle
                          "W107=21",                              // final step
                          "R106", "W106=04", "W35=08", "W106=40"};  // FIFO reset and armed
    EXPECT_EQ(enable, bench->take());
    EXPECT_EQ(22000u, virtualUs() - start) << "2 ms wake, 20 ms settle";
    EXPECT_EQ(1, bench->driver().power_state);
    // Register 25 holds the period in ms minus one: 20000 µs is 20 ms, which gives 19, the W25=13
    // in the trace. The rate cases below show the same rule at 1 ms (0) and at 250 ms (249).
    EXPECT_EQ(19, bench->chip().reg(25));
    EXPECT_TRUE(bench->chip().accelSampling());
    EXPECT_FALSE(bench->chip().gyroSampling());
    // Pins the lengths of both literals at 9 and 20; the same calls on qmt450xx count 17 and 30.
    EXPECT_EQ(9u + 20u, period.size() + enable.size());
}

TEST_F(PowerTest, AccelAt20msOnQmt450xxWrapsOnlyWhatTheAwakeRuleSays) {
    auto bench = setUp(kImu6Qmt450xx);
    Device* d = &bench->device().header;
    EXPECT_EQ(0, device_call(d, &DeviceRoutines::set_sensor_period, 32, uint32_t{20000}));
    // Each awake() group counts three entries, so this trace has 1 + 4 + 4 × 3 = 17 entries
    // against 9 on qmt45254, in the same register order.
    const Trace period = Trace{"R106"} + awake("W106=00") + awake("W35=00") +
                         Trace{"W107=41", "W108=3F", "W107=41", "R106"} + awake("W106=00") + awake("W35=00");
    EXPECT_EQ(period, bench->take());
    EXPECT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 32, uint8_t{1}));
    // The FIFO pause writes use awake(), but the reset and re-arm writes after the final step use
    // outOfCycle(). Register 29 gets C8 and CF where qmt45254 writes 08 and 0F. The total is 3 + 2
    // × 3 + 12 + 3 × 3 = 30 entries.
    const Trace enable = Trace{"R56", "W56=01", "R106"} + awake("W106=00") + awake("W35=00") +
                         Trace{"W25=13", "W108=07", "W107=01", "R28", "W28=08", "W107=21", "R29", "W29=C8", "R29",
                               "W29=CF", "W107=21", "R106"} +
                         outOfCycle("W106=04") + outOfCycle("W35=08") + outOfCycle("W106=40");
    EXPECT_EQ(enable, bench->take());
    EXPECT_EQ(17u + 30u, period.size() + enable.size());
    EXPECT_EQ(1, bench->driver().power_state);
    EXPECT_TRUE(bench->chip().accelSampling());
    // gtest streams the message only when the expectation fails, so violations()[0] is read only
    // when the list holds at least one entry.
    EXPECT_TRUE(bench->chip().violations().empty()) << bench->chip().violations()[0];
}

// ---- transitions of the qmt45254 ----

struct TransitionCase {
    // Used as the gtest parameter suffix by the instantiation's name generator.
    const char* name;
    // power_state set on the driver before the call; set-up leaves 0, the sleeping state.
    uint8_t from;
    uint8_t powerFlags;  // cached flags in the starting state
    // Seeded into the cached pwr_mgmt_1, pwr_mgmt_2 and lp_mode_cfg only; the chip registers keep
    // their set-up values.
    uint8_t pwr1, pwr2, lp;
    // Request bits and period are handed unchanged to qel_imu6_set_power_state.
    uint16_t request;
    uint16_t period;
    // Expected power_state after the call.
    uint8_t end;
    Trace trace;
    // Virtual time the call must spend, in ms, compared exactly.
    uint64_t waitMs;
};

class TransitionTest : public PowerTest, public ::testing::WithParamInterface<TransitionCase> {};

// Seeds the cached state by hand instead of running earlier transitions, so the trace holds only
// the one transition from c.from to the requested state.
TEST_P(TransitionTest, RunsTheNamedStepsOfThePair) {
    const TransitionCase& c = GetParam();
    auto bench = setUp(kImu6Qmt45254);
    qel_imu6& s = bench->driver();
    s.power_state = c.from;
    s.power_flags = c.powerFlags;
    s.pwr_mgmt_1 = c.pwr1;
    s.pwr_mgmt_2 = c.pwr2;
    s.lp_mode_cfg = c.lp;
    const uint64_t start = virtualUs();
    EXPECT_EQ(0, qel_imu6_set_power_state(&s, c.request, c.period));
    EXPECT_EQ(c.trace, bench->take());
    EXPECT_EQ(c.end, s.power_state);
    EXPECT_EQ(c.waitMs * 1000, virtualUs() - start);
}

// The two gyro configuration lists differ only in register 30: 00 here and 80 in the in-cycle
// list. The cases use the in-cycle list when the target is a gyro cycle state, 3 or 4.
const Trace kGyroConfig = {"R27", "W27=18", "R30", "W30=00", "R26", "W26=C1"};
const Trace kGyroConfigInCycle = {"R27", "W27=18", "R30", "W30=80", "R26", "W26=C1"};

// SameStateStillRunsTheFinalStep shows that a request already met (state 1 to 1) still writes
// register 107. LowNoiseAloneOnlyRunsTheFinalStep shows that IMU6_REQ_LOW_NOISE alone keeps state
// 2 with that single write.
INSTANTIATE_TEST_SUITE_P(
    Qmt45254, TransitionTest,
    ::testing::Values(
        TransitionCase{"GyroLowPowerFrom0", 0, 0, 0x41, 0x3F, 0x00, IMU6_REQ_GYRO, 10, 3,
                       Trace{"W30=80", "W108=38", "W107=01"} + kGyroConfigInCycle + Trace{"W107=01"}, 52},
        TransitionCase{"BothLowPowerFrom1", 1, 3, 0x21, 0x07, 0x00, IMU6_REQ_GYRO | IMU6_REQ_ACCEL, 10, 4,
                       Trace{"W30=80", "W108=00", "W107=01"} + kGyroConfigInCycle + Trace{"W107=01"}, 2},
        TransitionCase{"BothLowNoiseFrom0", 0, 0, 0x41, 0x3F, 0x00, IMU6_REQ_GYRO | IMU6_REQ_ACCEL, 1, 6,
                       Trace{"W30=00", "W108=00", "W107=01", "R28", "W28=08", "R29", "W29=08", "R29", "W29=09"} +
                           kGyroConfig + Trace{"W107=01"},
                       52},
        TransitionCase{"BothLowNoiseFrom4", 4, 1, 0x01, 0x00, 0x80, IMU6_REQ_GYRO | IMU6_REQ_ACCEL, 1, 6,
                       Trace{"R27", "W27=18", "R30", "W30=00", "R26", "W26=C1", "W30=00", "W107=01"}, 0},
        TransitionCase{"AccelLowNoiseFrom1", 1, 3, 0x21, 0x07, 0x00, IMU6_REQ_ACCEL, 1, 2,
                       Trace{"W107=01", "R29", "W29=08", "R29", "W29=09", "W107=01"}, 2},
        TransitionCase{"GyroLowNoiseFrom6", 6, 1, 0x01, 0x00, 0x00, IMU6_REQ_GYRO, 1, 5,
                       Trace{"W108=38", "W107=01"}, 0},
        TransitionCase{"AccelLowPowerFrom4", 4, 1, 0x01, 0x00, 0x80, IMU6_REQ_ACCEL, 10, 1,
                       Trace{"W107=21", "W108=07", "R29", "W29=08", "R29", "W29=0F", "W107=21"}, 0},
        TransitionCase{"SleepFrom4", 4, 1, 0x09, 0x00, 0x80, 0, 0, 0, Trace{"W107=49", "W108=3F", "W107=41"}, 0},
        TransitionCase{"LowNoiseAloneOnlyRunsTheFinalStep", 2, 1, 0x09, 0x07, 0x00, IMU6_REQ_LOW_NOISE, 5, 2,
                       Trace{"W107=01"}, 0},
        TransitionCase{"SameStateStillRunsTheFinalStep", 1, 3, 0x29, 0x07, 0x00, IMU6_REQ_ACCEL, 20, 1,
                       Trace{"W107=21"}, 0}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) { return info.param.name; });

// qmt45251 has no cycle states, so accel at 20 ms lands in state 2 instead of 1. Register 107 is
// written 01 where qmt45254 writes 21, and the accel cycle flag stays clear. The end-state table
// gives the same 2 for this build.
TEST_F(PowerTest, BuildsWithoutLowPowerStatesRunTheRowWithTheCyclesOff) {
    auto bench = setUp(kImu6Qmt45251);
    qel_imu6& s = bench->driver();
    EXPECT_EQ(0, qel_imu6_set_power_state(&s, IMU6_REQ_ACCEL, 20));
    EXPECT_EQ((Trace{"W108=07", "W107=01", "R28", "W28=08", "W107=01", "R29", "W29=08", "R29", "W29=09", "W107=01"}),
              bench->take());
    EXPECT_EQ(2, s.power_state);
    EXPECT_EQ(0, s.power_flags & IMU6_PF_ACCEL_CYCLE);
}

// ---- end states of every build ----

struct EndStateCase {
    uint16_t request;
    uint16_t period;
    // The loop reads end[b] by position in kImu6Builds, so the order of that array must follow the
    // order in this comment, and kImu6BuildCount may not exceed 7.
    uint8_t end[7];  // qmt45254, qmt45251, qmt450xx, qat45295, qmt45258, qmt45253, qmt45235
};

TEST_F(PowerTest, EndStatePerBuildRequestAndStartingState) {
    // Period 1 always ends in the low-noise states 2 or 6, and temperature alone or no request
    // ends in 0. qmt45251 and qmt45253 never end in 1, 3 or 4. At gyro period 2, qmt45254 and
    // qmt45235 give 5, while qmt450xx, qat45295 and qmt45258 give 3.
    const EndStateCase cases[] = {
        {IMU6_REQ_ACCEL, 20, {1, 2, 1, 1, 1, 2, 1}},
        {IMU6_REQ_ACCEL, 1, {2, 2, 2, 2, 2, 2, 2}},
        {IMU6_REQ_GYRO, 2, {5, 5, 3, 3, 3, 5, 5}},
        {IMU6_REQ_GYRO, 10, {3, 5, 3, 3, 3, 5, 3}},
        {IMU6_REQ_GYRO | IMU6_REQ_ACCEL, 2, {6, 6, 4, 4, 4, 6, 6}},
        {IMU6_REQ_GYRO | IMU6_REQ_ACCEL, 10, {4, 6, 4, 4, 4, 6, 4}},
        {IMU6_REQ_GYRO | IMU6_REQ_ACCEL, 1, {6, 6, 6, 6, 6, 6, 6}},
        {IMU6_REQ_TEMP, 0, {0, 0, 0, 0, 0, 0, 0}},
        {0, 0, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (unsigned b = 0; b < kImu6BuildCount; ++b) {
        for (const EndStateCase& c : cases) {
            // Every start state from 0 to 6 must reach the same end, so the end depends only on
            // build, request and period.
            for (uint8_t from = 0; from < 7; ++from) {
                SCOPED_TRACE(std::string(kImu6Builds[b]->name) + " request " + std::to_string(c.request) +
                             " period " + std::to_string(c.period) + " from " + std::to_string(from));
                // A fresh bench per combination keeps one run's chip registers out of the next.
                auto bench = setUp(*kImu6Builds[b]);
                qel_imu6& s = bench->driver();
                s.power_state = from;
                EXPECT_EQ(0, qel_imu6_set_power_state(&s, c.request, c.period));
                EXPECT_EQ(c.end[b], s.power_state);
                EXPECT_EQ(0, s.pwr_mgmt_1 & 0x08) << "temperature on after every change";
            }
        }
    }
}

// ---- the chain: enable, disable, rates ----

TEST_F(PowerTest, DisablingTheLastSensorPutsTheChipToSleep) {
    // Every build, including those without wake-on-motion, must fall back to sleep when sensor 33
    // is switched on and then off again.
    for (const Imu6Build* build : kImu6Builds) {
        SCOPED_TRACE(build->name);
        auto bench = setUp(*build);
        Device* d = &bench->device().header;
        EXPECT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 33, uint8_t{1}));
        EXPECT_TRUE(bench->chip().gyroSampling());
        EXPECT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 33, uint8_t{0}));
        EXPECT_TRUE(bench->chip().asleep());
        // All six low bits of register 108 must be set, whatever the upper bits hold.
        EXPECT_EQ(0x3F, bench->chip().reg(108) & 0x3F);
        EXPECT_EQ(0, bench->driver().power_state);
        EXPECT_TRUE(qel_imu6_is_idle(&bench->driver()));
        EXPECT_TRUE(bench->chip().violations().empty()) << bench->chip().violations()[0];
    }
}

TEST_F(PowerTest, StreamingAccelAndGyroTogetherFromSleepTurnsBothOn) {
    auto bench = setUp(kImu6Qmt45258);
    qel_imu6& s = bench->driver();
    // Sets the enabled mask directly, with no enable call, so the rate call alone has to run the
    // transition from state 0.
    s.enabled = IMU6_EN_ACCEL | IMU6_EN_GYRO;  // as a set-up after a self test finds them
    EXPECT_EQ(0, qel_imu6_set_sample_rate(&s, IMU6_IDX_ACCEL, 10));
    // State 4 is also the end-state table's answer for qmt45258 with accel and gyro at period 10.
    EXPECT_EQ(4, s.power_state);
    EXPECT_TRUE(bench->chip().accelSampling());
    EXPECT_TRUE(bench->chip().gyroSampling());
}

struct RateCase {
    const char* name;
    const Imu6Build* build;
    std::vector<std::pair<int, uint32_t>> periods;  // sensor, µs, set before enabling
    std::vector<int> sensors;                       // enabled in this order
    // Expected register 25, which is the faster period in ms minus one, clamped to 0..249; state
    // is the expected power_state after the last enable.
    uint8_t divider;
    uint8_t state;
};

class RateTest : public PowerTest, public ::testing::WithParamInterface<RateCase> {};

// Sets every period first and then enables the sensors in order, so the divider reflects all
// periods at once.
TEST_P(RateTest, ChipRunsAtTheFasterPeriod) {
    const RateCase& c = GetParam();
    auto bench = setUp(*c.build);
    Device* d = &bench->device().header;
    for (const auto& p : c.periods) {
        EXPECT_EQ(0, device_call(d, &DeviceRoutines::set_sensor_period, p.first, p.second));
    }
    for (int sensor : c.sensors) {
        EXPECT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, sensor, uint8_t{1}));
    }
    EXPECT_EQ(c.divider, bench->chip().reg(25));
    EXPECT_EQ(c.state, bench->driver().power_state);
    // decimation stays 1 in every case.
    EXPECT_EQ(1, bench->driver().decimation);
    // What the chip shows of the state.
    EXPECT_EQ(c.state == 1, bench->chip().accelCycle());
    // Together these map the states to the chip: 1 accel cycle, 2 accel, 3 gyro cycle, 4 accel
    // with gyro cycle, 5 gyro, 6 both with no cycle.
    EXPECT_EQ(c.state == 3 || c.state == 4, bench->chip().gyroCycle());
    EXPECT_EQ(c.state == 1 || c.state == 2 || c.state == 4 || c.state == 6, bench->chip().accelSampling());
    EXPECT_EQ(c.state >= 3, bench->chip().gyroSampling());
}

// Accel25Gyro40 shows that the faster period wins: 25 ms gives divider 24. Zero and 999 µs clamp
// to 1 ms, giving divider 0 and state 2. 300000 µs clamps to 250 ms, giving 249. 65636000 µs is
// 65636 ms, which cut to 16 bits would be 100, yet it still gives 249.
INSTANTIATE_TEST_SUITE_P(
    Cases, RateTest,
    ::testing::Values(RateCase{"Accel20msQmt45254", &kImu6Qmt45254, {{32, 20000}}, {32}, 19, 1},
                      RateCase{"Accel20msQmt45251", &kImu6Qmt45251, {{32, 20000}}, {32}, 19, 2},
                      RateCase{"Gyro2msQmt45254", &kImu6Qmt45254, {{33, 2000}}, {33}, 1, 5},
                      RateCase{"Gyro2msQmt45258", &kImu6Qmt45258, {{33, 2000}}, {33}, 1, 3},
                      RateCase{"Accel25Gyro40", &kImu6Qat45295, {{32, 25000}, {33, 40000}}, {32, 33}, 24, 4},
                      RateCase{"ZeroIsOneMs", &kImu6Qmt45254, {{32, 0}}, {32}, 0, 2},
                      RateCase{"Below1msIsOneMs", &kImu6Qmt45254, {{32, 999}}, {32}, 0, 2},
                      RateCase{"Above250msIs250", &kImu6Qmt45254, {{32, 300000}}, {32}, 249, 1},
                      RateCase{"BeyondSixteenBitsIs250", &kImu6Qmt45254, {{32, 65636000}}, {32}, 249, 1}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });

// The skip counts follow the switches: accel alone gets 1, and both read 2 once the gyro joins.
TEST_F(PowerTest, SkipCountersFollowEachSwitch) {
    auto bench = setUp(kImu6Qmt45254);
    qel_imu6& s = bench->driver();
    EXPECT_EQ(0, qel_imu6_enable(&s, IMU6_IDX_ACCEL, 1));
    EXPECT_EQ(1, s.skip[IMU6_IDX_ACCEL]);
    EXPECT_EQ(0, qel_imu6_enable(&s, IMU6_IDX_GYRO, 1));
    EXPECT_EQ(2, s.skip[IMU6_IDX_ACCEL]);
    EXPECT_EQ(2, s.skip[IMU6_IDX_GYRO]);
    const uint32_t enabled = s.enabled;
    EXPECT_EQ(0, qel_imu6_enable(&s, 9, 1));  // no such index: no enabled bit, no skip counter
    EXPECT_EQ(enabled, s.enabled);
    EXPECT_EQ(6, qel_imu6_is_enabled(&s, 9));
}

TEST_F(PowerTest, ATransferFailureNeverStopsTheChain) {
    auto bench = setUp(kImu6Qmt45254);
    // Every transfer of register 28, the accel range read and write in the enable trace, fails
    // from here on.
    bench->chip().failRegister(28);
    qel_imu6& s = bench->driver();
    // The failure comes back as a negative value, yet the transition completes: state 1 is reached
    // and the FIFO re-arm is the last transfer.
    EXPECT_LT(qel_imu6_enable(&s, IMU6_IDX_ACCEL, 1), 0);
    EXPECT_EQ(1, s.power_state);
    const Trace trace = bench->take();
    EXPECT_EQ("W106=40", trace.back()) << "the FIFO is still re-armed";
}

// ---- offsets ----

TEST_F(PowerTest, OffsetsReadBackAsStoredUpToTheDivisions) {
    auto bench = setUp(kImu6Qmt45254);
    qel_imu6& s = bench->driver();
    // Accel values are stored divided by 4; 0 and 65536 divide exactly, so the read-back equals
    // the input.
    const int32_t accel[6] = {0, 0, 65536, 0, 0, 65536};
    const int32_t gyro[6] = {1000, -1500, 2000, 499, -501, 0};
    qel_imu6_store_accel_offsets(&s, accel);
    qel_imu6_store_gyro_offsets(&s, gyro);
    int32_t g[6], a[6];
    qel_imu6_read_offsets(&s, g, a);
    EXPECT_EQ((std::vector<int32_t>(accel, accel + 6)), (std::vector<int32_t>(a, a + 6)));
    // Gyro values are stored divided by 500, truncating toward zero: 499 gives 0, and -501 gives
    // -1, which reads back as -500.
    EXPECT_EQ((std::vector<int32_t>{1000, -1500, 2000, 0, -500, 0}), (std::vector<int32_t>(g, g + 6)));
    const int32_t zeros[6] = {};
    qel_imu6_store_accel_offsets(&s, zeros);
    qel_imu6_read_offsets(&s, g, a);
    EXPECT_EQ(65536, a[2]) << "six zeros change nothing";
}

// Of the first three inputs, the largest in magnitude gets ±16384 with its own sign after the
// divide by 4, and ties go to the earlier axis. {-400, 400, 400} picks x and gives -100 - 16384.
// {4, -8, 8} picks y over z and gives -2 - 16384. -7 / 4 truncates to -1.
TEST_F(PowerTest, AccelOffsetStoreTakesTheLargestAxisWithXFirstOnTies) {
    const struct {
        int32_t in[6];
        int32_t ln[3];
    } cases[] = {
        {{400, -400, 100, 0, 0, 0}, {100 + 16384, -100, 25}},
        {{-400, 400, 400, 0, 0, 0}, {-100 - 16384, 100, 100}},
        {{4, -8, 8, 0, 0, 0}, {1, -2 - 16384, 2}},
        {{-7, 0, 0, 0, 0, 0}, {-1 - 16384, 0, 0}},
    };
    for (const auto& c : cases) {
        // Each case builds its own clock and bench and skips the set-up routine; storing offsets
        // runs without it.
        VirtualClock clock;
        Imu6Bench bench(kImu6Qmt45254);
        qel_imu6_store_accel_offsets(&bench.driver(), c.in);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.ln[i], bench.driver().accel_ofs_ln[i]) << c.in[0] << " axis " << i;
    }
}

TEST_F(PowerTest, OffsetsReachTheChipOnlyOnceValid) {
    auto bench = setUp(kImu6Qmt45254);
    qel_imu6& s = bench->driver();
    // Factory accel offsets.
    bench->chip().setReg(119, 0x10);
    bench->chip().setReg(120, 0x00);
    bench->chip().setReg(122, 0xFF);
    bench->chip().setReg(123, 0xF0);
    bench->chip().setReg(125, 0x00);
    bench->chip().setReg(126, 0x00);
    const int32_t accel[6] = {800, -80, 8, 80, 0, 0};  // stored /4: 200 (+16384 on x), -20, 2
    const int32_t gyro[6] = {-2000, 2500, 3000, 0, 0, 0};  // stored /500: -4, 5, 6; written /-4: 1, -1, -1
    qel_imu6_store_accel_offsets(&s, accel);
    qel_imu6_store_gyro_offsets(&s, gyro);
    // offsets_valid is still 0, so this transition may write no offset register; the loop checks
    // each entry's prefix.
    EXPECT_EQ(0, qel_imu6_set_power_state(&s, IMU6_REQ_ACCEL | IMU6_REQ_GYRO, 1));
    for (const std::string& t : bench->take()) {
        EXPECT_FALSE(t.rfind("W19", 0) == 0 || t.rfind("W21", 0) == 0 || t.rfind("W23", 0) == 0 ||
                     t.rfind("W119", 0) == 0 || t.rfind("W122", 0) == 0 || t.rfind("W125", 0) == 0)
            << t;
    }
    s.offsets_valid = 1;
    EXPECT_EQ(0, qel_imu6_set_power_state(&s, IMU6_REQ_ACCEL | IMU6_REQ_GYRO, 1));
    // y follows the same path as x: -16 - (-20 / 8 = -2) = -14 = FF F2. z stays 0 because 2 / 8 is
    // 0.
    const Trace trace = bench->take();
    // Low noise x: ((4096 - (200 + 16384) / 8) & 0xFFFE) + 2048 = 4070
    const Trace offsets = {"R119/2", "R122/2", "R125/2", "W119=0F E6", "W122=FF F2", "W125=00 00",
                           "W19=00 01", "W21=FF FF", "W23=FF FF", "W107=01"};
    // The size check comes first so that trace.end() - offsets.size() stays inside the vector.
    ASSERT_GE(trace.size(), offsets.size());
    // Three factory reads of two bytes each, then the accel and gyro offset writes, must be the
    // last transfers before the final W107=01.
    EXPECT_EQ(offsets, Trace(trace.end() - offsets.size(), trace.end()));
    // Factory values are read once for the same offsets.
    EXPECT_EQ(0, qel_imu6_set_power_state(&s, IMU6_REQ_ACCEL | IMU6_REQ_GYRO, 1));
    // rfind(…, 0) is 0 only for an entry starting with R119, so no entry of this third run may
    // read register 119.
    for (const std::string& t : bench->take()) EXPECT_NE(0u, t.rfind("R119", 0)) << t;
}

TEST_F(PowerTest, AccelOffsetsInAStateWithoutAccelAnswerMinusOne) {
    auto bench = setUp(kImu6Qmt45254);
    qel_imu6& s = bench->driver();
    s.offsets_valid = 1;
    s.factory_read = 1;
    // State 5 runs the gyro without the accel (see the RateTest mapping), so the accel apply has
    // no accel state to act in.
    s.power_state = 5;
    EXPECT_EQ(-1, qel_imu6_apply_accel_offsets(&s)) << "no factory read ran";
    s.factory_read = 0;
    EXPECT_EQ(0, qel_imu6_apply_accel_offsets(&s)) << "the answer of the last factory read";
    s.factory_read = 0;
    // With factory_read cleared, the apply reads the factory registers again, and a failing
    // register 125 comes back as QEL_ERROR_TRANSPORT.
    bench->chip().failRegister(125);
    EXPECT_EQ(QEL_ERROR_TRANSPORT, qel_imu6_apply_accel_offsets(&s));
    bench->chip().failRegister(-1);
    // State 1 has no gyro, so the gyro apply answers -1; with offsets_valid 0, both applies answer
    // 0 whatever the state.
    s.power_state = 1;
    EXPECT_EQ(-1, qel_imu6_apply_gyro_offsets(&s));
    s.offsets_valid = 0;
    EXPECT_EQ(0, qel_imu6_apply_gyro_offsets(&s));
    EXPECT_EQ(0, qel_imu6_apply_accel_offsets(&s));
}

// ---- wake-on-motion ----

class WomTest : public PowerTest, public ::testing::WithParamInterface<const Imu6Build*> {
protected:
    // Motion reaches the status register, and the poll reports it.
    void expectMotionReported(Imu6Bench& bench, const char* when) {
        SCOPED_TRACE(when);
        // virtualUs() yields a writable value, so this moves the clock 5 ms ahead before the
        // motion is raised.
        virtualUs() += 5000;
        EXPECT_TRUE(bench.chip().accelSampling());
        EXPECT_TRUE(bench.chip().motion(0x7));
        bench.events().clear();
        EXPECT_EQ(0, device_call(&bench.device().header, &DeviceRoutines::poll));
        // ASSERT in this void helper returns only from the helper, so a missing event fails the
        // test while the caller's later steps still run.
        ASSERT_EQ(1u, bench.events().size());
        EXPECT_EQ(57u, bench.events()[0].sensor);
        // The event's first data word carries 7, the same value as the mask given to motion().
        EXPECT_EQ(7, bench.events()[0].data[0]);
    }
};

TEST_P(WomTest, StaysAliveThroughRateChangesAndOtherSensors) {
    auto bench = setUp(*GetParam());
    Device* d = &bench->device().header;
    qel_imu6& s = bench->driver();
    // Switching on sensor 57 arms motion detection without moving the power state off 0.
    EXPECT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 57, uint8_t{1}));
    EXPECT_EQ(0, s.power_state) << "switching it on leaves the power state";
    EXPECT_EQ(32, bench->chip().reg(31));
    // Bit 0 of register 56 is cleared while the other bits of 0xE1 are set; after the final
    // disable, the mask reads 0x01 again.
    EXPECT_EQ(0xE1 & ~0x01, bench->chip().reg(56) & 0xE1);
    EXPECT_EQ(0xC0, bench->chip().reg(105) & 0xC0);
    EXPECT_EQ(bench->chip().reg(107), s.pwr_mgmt_1);
    expectMotionReported(*bench, "after en wom");

    EXPECT_EQ(0, device_call(d, &DeviceRoutines::set_sensor_period, 57, uint32_t{100000}));
    expectMotionReported(*bench, "after odr wom 100");

    // The accel on and off again must leave the accel sampling for motion detection, even though
    // the last streamed sensor went off.
    EXPECT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 32, uint8_t{1}));
    EXPECT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 32, uint8_t{0}));
    expectMotionReported(*bench, "after the last dis");

    EXPECT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 33, uint8_t{1}));
    expectMotionReported(*bench, "with the gyro alone");
    EXPECT_TRUE(bench->chip().violations().empty()) << bench->chip().violations()[0];

    // The chip sleeps and the driver is idle only once the gyro and then sensor 57 are both off.
    EXPECT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 33, uint8_t{0}));
    EXPECT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 57, uint8_t{0}));
    EXPECT_FALSE(bench->chip().motion(0x7)) << "disarmed";
    EXPECT_EQ(0, bench->chip().reg(105) & 0x80);
    EXPECT_EQ(0x01, bench->chip().reg(56) & 0xE1);
    EXPECT_TRUE(bench->chip().asleep());
    EXPECT_TRUE(qel_imu6_is_idle(&s));
}

TEST_P(WomTest, ThresholdComesFromTheStoredByte) {
    auto bench = setUp(*GetParam());
    Device* d = &bench->device().header;
    const int32_t threshold = 300;
    // Key 129 on sensor 57 takes a 4-byte int, but only its low byte is kept: 300 - 256 = 44 =
    // 0x2C. The enable writes 0x2C to each of registers 31 to 34.
    EXPECT_EQ(0, device_call(d, &DeviceRoutines::set_sensor_config, 57, 129, &threshold, uint16_t{4}));
    EXPECT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 57, uint8_t{1}));
    for (uint8_t reg = 31; reg <= 34; ++reg) EXPECT_EQ(0x2C, bench->chip().reg(reg)) << int(reg);
}

// qmt45253 and qmt45235 are absent from this list.
INSTANTIATE_TEST_SUITE_P(BuildsWithWom, WomTest,
                         ::testing::Values(&kImu6Qmt45254, &kImu6Qmt45251, &kImu6Qmt450xx, &kImu6Qat45295,
                                           &kImu6Qmt45258),
                         buildName);

// ---- FIFO configuration ----

TEST_F(PowerTest, FifoContentFollowsTheBuild) {
    const struct {
        const Imu6Build* build;
        uint16_t request;
        uint8_t content;
    } cases[] = {
        {&kImu6Qmt45254, IMU6_REQ_ACCEL | IMU6_REQ_GYRO, 0x18},
        {&kImu6Qmt45254, IMU6_REQ_ACCEL | IMU6_REQ_TEMP, 0x08},
        {&kImu6Qmt45258, IMU6_REQ_ACCEL | IMU6_REQ_GYRO, 0x78},
        {&kImu6Qmt45258, IMU6_REQ_GYRO | IMU6_REQ_TEMP, 0xF0},
        {&kImu6Qmt45253, IMU6_REQ_ACCEL | IMU6_REQ_GYRO | IMU6_REQ_TEMP, 0xF8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.build->name) + " " + std::to_string(c.request));
        auto bench = setUp(*c.build);
        // Only IMU6_PF_AWAKE is set in the flags before the call.
        bench->driver().power_flags = IMU6_PF_AWAKE;
        EXPECT_EQ(0, qel_imu6_fifo_config(&bench->driver(), c.request));
        EXPECT_EQ(c.content, bench->chip().reg(35));
        // Bit 0x40 of register 106 ends set and bit 0x04 ends clear, the same end as the W106=04,
        // W106=40 pair in the enable traces.
        EXPECT_EQ(0x40, bench->chip().reg(106) & 0x44);
    }
}

}  // namespace
