// Oscillator check, watchdog, the embedded IMU behind the hub's access script, the bias
// measurement and the self-test criteria, against HubSim on simulated time.
#include <algorithm>

#include "device/errors.h"
#include "device/sensor_types.h"
#include "shub_fixture.h"
#include "targets/shub/device_qmt15xxx.h"

namespace shubtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for the device-level supervision tests: the hub runs over I2C with 4096-byte limits and
// simulator knobs chosen per test.
class ShubSupervision : public HubFixture {
protected:
    // Builds the device over a 65536-byte buffer, using the QMT15205 descriptor for that variant
    // and the QMT1521X one for any other value. It then starts the M0 outside debug mode. The log
    // and captured messages are cleared last, so assertions see only the traffic and text of the
    // call under test, not the start-up. Tests that loop call it again for each case.
    void make(uint32_t variant, hubsim::Knobs k = {}) {
        start(false, 4096, 4096, k);
        listener_ = DeviceListener{nullptr, nullptr};
        if (variant == QEL_QMT15XXX_VARIANT_QMT15205) {
            DeviceQmt15xxx_init(&dev_, &kDeviceQmt15205, &serif_->hal(), &listener_, buffer_.data(), 65536, 0);
        } else {
            DeviceQmt15xxx_init(&dev_, &kDeviceQmt1521x, &serif_->hal(), &listener_, buffer_.data(), 65536, 0);
        }
        ASSERT_EQ(qel_qmt15xxx_start_m0(&dev_.drv, 0), 0);
        chip().clearLog();
        captured().clear();
    }
    // Runs the self test through the device's routine table, as a caller of the generic device
    // interface would.
    int selfTest(int sensor) { return device_call(&dev_.device, &DeviceRoutines::self_test, sensor); }
    // Whole milliseconds of simulated time since sinceUs, truncated by the integer division.
    uint64_t elapsedMs(uint64_t sinceUs) const { return (simUs() - sinceUs) / 1000; }
    // Counts the read transfers of one register in the current bus log, whatever their length.
    size_t reads(uint8_t reg) const {
        size_t n = 0;
        for (const auto& e : chip_->busLog()) n += !e.write && e.reg == reg ? 1 : 0;
        return n;
    }

    // The device under test; its drv member is the driver state that the lower-level calls take.
    DeviceQmt15xxx dev_{};
    DeviceListener listener_{};
};

// One oscillator case: the simulated frequency, the counter's starting value, the expected result
// and the frequency text the check must log.
struct OscCase {
    const char* name;
    uint32_t hz;
    uint32_t start;
    int rc;
    const char* measured;
};

class ShubOscillator : public ShubSupervision, public ::testing::WithParamInterface<OscCase> {};

// The check waits exactly 1000 simulated ms and reports the count as Hz. The table fixes the
// accepted band: 31131 and 34405 pass, while 31130 and 34406 fail. A counter started at 0xFFFFF000
// wraps during the second and is reported one lower, 32767, yet still passes. A stopped counter is
// reported as -1 Hz and fails.
TEST_P(ShubOscillator, CountOverOneSecondMustBeWithinFivePercent) {
    const OscCase& c = GetParam();
    hubsim::Knobs k;
    k.oscHz = c.hz;
    k.oscStart = c.start;
    make(QEL_QMT15XXX_VARIANT_QMT1521X, k);
    const uint64_t t0 = simUs();
    EXPECT_EQ(selfTest(0), c.rc);
    EXPECT_EQ(elapsedMs(t0), 1000u);
    EXPECT_TRUE(said(5, c.measured));
    EXPECT_TRUE(said(4, "Checking oscillator frequency. Expected value: 32768 Hz with 5% tolerance"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShubOscillator,
    ::testing::Values(OscCase{"JustBelow", 31130, 7, -1, "Measured oscillator frequency: 31130 Hz"},
                      OscCase{"LowestPassing", 31131, 7, 0, "Measured oscillator frequency: 31131 Hz"},
                      OscCase{"HighestPassing", 34405, 7, 0, "Measured oscillator frequency: 34405 Hz"},
                      OscCase{"JustAbove", 34406, 7, -1, "Measured oscillator frequency: 34406 Hz"},
                      OscCase{"WrapCountsOneLess", 32768, 0xFFFFF000u, 0, "Measured oscillator frequency: 32767 Hz"},
                      OscCase{"StoppedCounter", 0, 7, -1, "Measured oscillator frequency: -1 Hz"}),
    [](const auto& info) { return std::string(info.param.name); });

// For these sensor codes, on both variant values 0 and 1, self test returns not-implemented and
// runs no script on the hub. It still logs its header line with the sensor's name.
TEST_F(ShubSupervision, SelfTestOfOtherSensorsIsNotImplemented) {
    const struct {
        uint32_t variant;
        int sensor;
    } cases[] = {{0, 1}, {0, 4}, {0, 32}, {0, 33}, {1, static_cast<int>(0x80000001u)},
                 {1, static_cast<int>(0x80000004u)}, {1, 2}, {1, 38}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.variant) + " " + std::to_string(c.sensor));
        make(c.variant);
        EXPECT_EQ(selfTest(c.sensor), QEL_ERROR_NOT_IMPLEMENTED);
        EXPECT_EQ(chip().scriptsRun(), 0u);
        EXPECT_TRUE(said(5, std::string("Self Tests QMT15xxx sensor ") + qel_sensor_name(c.sensor) + " "));
    }
}

// ---- watchdog ----

TEST_F(ShubSupervision, AnsweredWatchdogSwitchesLpEnBackOn) {
    make(QEL_QMT15XXX_VARIANT_QMT1521X);
    chip().setReg(0, 6, chip().reg(0, 6) | 0x04);
    const uint32_t resets = chip().softResets();
    EXPECT_EQ(DeviceQmt15xxx_check_watchdog(&dev_), 0);
    EXPECT_EQ(chip().watchdogRequests(), 1u);
    EXPECT_EQ(chip().reg(0, 6) & 0x04, 0x04);
    EXPECT_EQ(chip().softResets(), resets);
    // The answer was consumed by the read: a second check needs a second answer.
    chip().knobs().watchdogHung = true;
    EXPECT_EQ(DeviceQmt15xxx_check_watchdog(&dev_), QEL_ERROR_WATCHDOG);
}

// With the hub never answering, the check reads register 32 100 times across at least one
// simulated second. It then soft-resets the hub, which leaves the M0 stopped, and reports the
// watchdog error.
TEST_F(ShubSupervision, UnansweredWatchdogResetsTheHubAfterOneSecond) {
    hubsim::Knobs k;
    k.watchdogHung = true;
    make(QEL_QMT15XXX_VARIANT_QMT15205, k);
    const uint32_t resets = chip().softResets();
    const uint64_t t0 = simUs();
    EXPECT_EQ(DeviceQmt15xxx_check_watchdog(&dev_), QEL_ERROR_WATCHDOG);
    EXPECT_GE(elapsedMs(t0), 1000u);
    EXPECT_LT(elapsedMs(t0), 1500u);  // plus the reset's own settling and polls
    EXPECT_EQ(reads(32), 100u);
    EXPECT_GT(chip().softResets(), resets);
    EXPECT_FALSE(chip().m0Running());
}

// When the status read itself fails, the check returns the transport error without waiting out the
// second, and no soft reset is made.
TEST_F(ShubSupervision, WatchdogStatusReadFailureIsReturnedAtOnce) {
    make(QEL_QMT15XXX_VARIANT_QMT15205);
    chip().knobs().watchdogHung = true;
    const uint32_t resets = chip().softResets();
    chip().failTransfers(8, 1);  // LP_EN off (read, two writes), signal (bank, read, write), bank 0, then 32
    const int rc = DeviceQmt15xxx_check_watchdog(&dev_);
    EXPECT_EQ(rc, QEL_ERROR_TRANSPORT);
    EXPECT_EQ(chip().softResets(), resets);
}

// ---- embedded IMU access ----

TEST_F(ShubSupervision, ImuWriteOfSeventeenBytesTouchesNothing) {
    make(QEL_QMT15XXX_VARIANT_QMT15205);
    const Bytes data(17, 1);
    EXPECT_EQ(qel_qmt15xxx_write_mems_reg(&dev_.drv, 20, data.data(), 17), QEL_ERROR_WRONG_SIZE);
    EXPECT_TRUE(chip().busLog().empty());
    EXPECT_EQ(qel_qmt15xxx_write_mems_reg(&dev_.drv, 20, data.data(), 16), 0);
    EXPECT_EQ(chip().imuWrites(), (std::vector<std::pair<uint8_t, Bytes>>{{20, Bytes(16, 1)}}));
    EXPECT_EQ(chip().reg(0, 160) & 0x80, 0) << "script engine left on";
}

// A failed step of an IMU register write does not stop the script: every later step is still made,
// and only switching the script engine off (clearing bit 7 of register 160) decides the result.
struct ImuWriteFault {
    // Label shown by SCOPED_TRACE for the failing case.
    const char* step;
    bool write;
    uint8_t reg;   // the step's first transfer of this direction and register fails
    bool last;     // the last such transfer rather than the first
    // Result the write must return with that step failed.
    int rc;
};

// The first write settles bank and caches, so the second, to register 21, yields a reference list
// of steps. The fault's position in that list is found, and that transfer is failed in a third
// write, to register 22. A failed transfer leaves no log entry, so the log must equal the
// reference less that one step. The inhibition count must be back to 0 in every case.
TEST_F(ShubSupervision, ImuWriteMakesEveryStepAndCountsOnlyTheFinalClear) {
    const ImuWriteFault faults[] = {
        {"script into memory", true, 116, false, 0},
        {"script pointer", true, 185, false, 0},
        {"script engine on (160)", true, 160, false, 0},
        {"run (register 4)", true, 4, false, 0},
        {"script engine off (160)", true, 160, true, QEL_ERROR_UNSPECIFIED},
    };
    using Step = std::pair<bool, uint8_t>;
    // Reduces the log to direction and register and ignores payloads, so writes of different
    // values to different IMU registers still compare equal.
    auto steps = [](const std::vector<hubsim::BusEntry>& log) {
        std::vector<Step> out;
        for (const auto& e : log) out.emplace_back(e.write, e.reg);
        return out;
    };
    const uint8_t value = 0x5A;
    for (const auto& f : faults) {
        SCOPED_TRACE(f.step);
        make(QEL_QMT15XXX_VARIANT_QMT15205);
        ASSERT_EQ(qel_qmt15xxx_write_mems_reg(&dev_.drv, 20, &value, 1), 0);  // bank and caches settled
        chip().clearLog();
        ASSERT_EQ(qel_qmt15xxx_write_mems_reg(&dev_.drv, 21, &value, 1), 0);
        const std::vector<Step> clean = steps(chip().busLog());
        // at starts past the end as a not-found mark, which the assertion below catches.
        size_t at = clean.size();
        for (size_t i = 0; i < clean.size(); ++i) {
            if (clean[i] != Step{f.write, f.reg}) continue;
            at = i;
            // Without last, the first match is taken; with last, the loop keeps overwriting at and
            // ends on the final match, the closing write of register 160.
            if (!f.last) break;
        }
        ASSERT_LT(at, clean.size());
        chip().clearLog();
        chip().failTransfers(static_cast<uint32_t>(at), 1);
        EXPECT_EQ(qel_qmt15xxx_write_mems_reg(&dev_.drv, 22, &value, 1), f.rc);
        // The same transfers as a clean write, less the one that failed.
        std::vector<Step> expected = clean;
        // The cast gives the iterator offset a signed type.
        expected.erase(expected.begin() + static_cast<long>(at));
        EXPECT_EQ(steps(chip().busLog()), expected);
        EXPECT_EQ(dev_.drv.lp_inhibit_count, 0);
    }
}

// Trim bytes 0x11 and 0x22 seed IMU registers 0 and 1, and the write seeds registers 3 to 12 with
// 0x30 to 0x39. A 24-byte read is split into 16 and 8 bytes, each round running its own script and
// reading result window register 42 once. scriptsRun reaches 3 because the seeding write ran a
// script too. Both rounds start at register 0, so bytes 16 to 23 repeat bytes 0 to 7; the
// registers left unseeded read 100.
TEST_F(ShubSupervision, ImuReadOfTwentyFourBytesTakesTwoRoundsFromTheSameRegister) {
    hubsim::Knobs k;
    k.gyroTrim[0] = 0x11;
    k.gyroTrim[1] = 0x22;
    make(QEL_QMT15XXX_VARIANT_QMT15205, k);
    const Bytes regs = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39};
    ASSERT_EQ(qel_qmt15xxx_write_mems_reg(&dev_.drv, 3, regs.data(), 10), 0);
    chip().clearLog();
    const size_t before = chip().memWrites().size();
    Bytes out(24, 0xEE);
    ASSERT_EQ(qel_qmt15xxx_read_mems_reg(&dev_.drv, 0, out.data(), 24), 0);
    EXPECT_EQ(chip().scriptsRun(), 3u);
    // Each round's script names register 0; the result window is read once per round.
    std::vector<Bytes> scripts;
    for (size_t i = before; i < chip().memWrites().size(); ++i) {
        if (chip().memWrites()[i].first == 0x2000E800) scripts.push_back(chip().memWrites()[i].second);
    }
    ASSERT_EQ(scripts.size(), 2u);
    // Only the first five bytes of each script are compared; the two rounds differ in the second
    // byte.
    EXPECT_EQ(Bytes(scripts[0].begin(), scripts[0].begin() + 5), (Bytes{0x30, 0x2F, 0x00, 0x80, 0xB7}));
    EXPECT_EQ(Bytes(scripts[1].begin(), scripts[1].begin() + 5), (Bytes{0x30, 0x27, 0x00, 0x80, 0xB7}));
    std::vector<size_t> windowReads;
    for (const auto& e : chip().busLog()) {
        if (!e.write && e.reg == 42) windowReads.push_back(e.bytes.size());
    }
    EXPECT_EQ(windowReads, (std::vector<size_t>{16, 8}));
    Bytes first16 = {0x11, 0x22, 100, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 100, 100, 100};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), first16);
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(first16.begin(), first16.begin() + 8));
}

// Failing the third transfer makes the read return the unspecified error, the inhibition is still
// released, and a zero-length read afterwards returns 0.
TEST_F(ShubSupervision, ImuReadWithAFailedStepIsMinusOne) {
    make(QEL_QMT15XXX_VARIANT_QMT15205);
    Bytes out(4, 0);
    chip().failTransfers(2, 1);
    EXPECT_EQ(qel_qmt15xxx_read_mems_reg(&dev_.drv, 0, out.data(), 4), QEL_ERROR_UNSPECIFIED);
    EXPECT_EQ(dev_.drv.lp_inhibit_count, 0);
    EXPECT_EQ(qel_qmt15xxx_read_mems_reg(&dev_.drv, 0, out.data(), 0), 0);
}

// ---- bias measurement ----

TEST_F(ShubSupervision, BiasIsTheMeanOfTwoHundredRecordsTimesAThousand) {
    hubsim::Knobs k;
    k.imuRecordsPerPulse = 15;  // 210 records after 14 pulses: the last 10 stay in the IMU
    make(QEL_QMT15XXX_VARIANT_QMT15205, k);
    int32_t accel[3], gyro[3];
    ASSERT_EQ(qel_qmt15xxx_measure_bias(&dev_.drv, 0, accel, gyro), 0);
    EXPECT_EQ(chip().imuFifoBytes(), 10u * 12u);
    EXPECT_EQ(std::vector<int32_t>(accel, accel + 3), (std::vector<int32_t>{20000, -30000, 16384000}));
    EXPECT_EQ(std::vector<int32_t>(gyro, gyro + 3), (std::vector<int32_t>{5000, -7000, 11000}));
    // Normal mode leaves the self-test bits clear; self-test mode adds the shift.
    EXPECT_EQ(chip().imuReg(27), 0);
    ASSERT_EQ(qel_qmt15xxx_measure_bias(&dev_.drv, 0xE0, accel, gyro), 0);
    EXPECT_EQ(accel[0], (20 + 7016) * 1000);
    EXPECT_EQ(gyro[2], (11 + 7016) * 1000);
}

// Only the first twelve IMU writes are compared, as pairs of register and first byte, and later
// writes are not checked. The mode argument 0xE0 lands in registers 27 and 28, and the twelve end
// with 0x78 then 0 written to register 35.
TEST_F(ShubSupervision, BiasWritesTheImuSetUpInOrder) {
    make(QEL_QMT15XXX_VARIANT_QMT15205);
    int32_t accel[3], gyro[3];
    ASSERT_EQ(qel_qmt15xxx_measure_bias(&dev_.drv, 0xE0, accel, gyro), 0);
    using Writes = std::vector<std::pair<uint8_t, uint8_t>>;
    Writes got;
    for (const auto& w : chip().imuWrites()) got.emplace_back(w.first, w.second[0]);
    const Writes head = {{56, 0},    {35, 0},    {106, 0},    {106, 4}, {26, 2},
                                                           {29, 0x42}, {25, 0},    {27, 0xE0},  {28, 0xE0},
                                                           {106, 0x40}, {35, 0x78}, {35, 0}};
    ASSERT_GE(got.size(), head.size());
    EXPECT_EQ(Writes(got.begin(), got.begin() + static_cast<long>(head.size())), head);
}

// With the IMU FIFO never filling, the measurement sends exactly 400 pulses, each a write of 0x78
// to register 35. It takes at least 4050 simulated ms, returns the unspecified error and
// overwrites the caller's 1s with zeros.
TEST_F(ShubSupervision, EmptyImuFifoRunsTheBudgetOutAndClearsTheResults) {
    hubsim::Knobs k;
    k.imuFifoEmpty = true;
    make(QEL_QMT15XXX_VARIANT_QMT15205, k);
    int32_t accel[3] = {1, 1, 1}, gyro[3] = {1, 1, 1};
    const uint64_t t0 = simUs();
    EXPECT_EQ(qel_qmt15xxx_measure_bias(&dev_.drv, 0, accel, gyro), QEL_ERROR_UNSPECIFIED);
    // 400 rounds of 10 ms after the 50 ms settling, plus the scripts' 1 ms waits.
    EXPECT_GE(elapsedMs(t0), 4050u);
    size_t pulses = 0;
    for (const auto& w : chip().imuWrites()) pulses += w.first == 35 && w.second[0] == 0x78 ? 1 : 0;
    EXPECT_EQ(pulses, 400u);
    EXPECT_EQ(std::vector<int32_t>(accel, accel + 3), std::vector<int32_t>(3, 0));
    EXPECT_EQ(std::vector<int32_t>(gyro, gyro + 3), std::vector<int32_t>(3, 0));
}

// ---- criteria ----

struct CriteriaCase {
    const char* name;
    bool gyro;
    uint8_t zeroCodeAxis;  // 3: every code set
    // Value given to all three axes of the regular measurement.
    int32_t regular;
    // Value given to all three axes of the self-test measurement.
    int32_t selfTest;
    int rc;
};

class ShubCriteria : public ShubSupervision, public ::testing::WithParamInterface<CriteriaCase> {};

// Both arrays repeat one value on every axis. Setting one axis's code to 0 in both the gyro and
// accel trims is what moves a case onto the criterion B rules.
TEST_P(ShubCriteria, BoundsOnEachSide) {
    const CriteriaCase& c = GetParam();
    hubsim::Knobs k;
    if (c.zeroCodeAxis < 3) {
        k.gyroTrim[c.zeroCodeAxis] = 0;
        k.accelTrim[c.zeroCodeAxis] = 0;
    }
    make(QEL_QMT15XXX_VARIANT_QMT15205, k);
    const int32_t regular[3] = {c.regular, c.regular, c.regular};
    const int32_t st[3] = {c.selfTest, c.selfTest, c.selfTest};
    const int rc = c.gyro ? qel_qmt15xxx_check_gyro_self_test(&dev_.drv, regular, st)
                          : qel_qmt15xxx_check_accel_self_test(&dev_.drv, regular, st);
    EXPECT_EQ(rc, c.rc);
}

constexpr int32_t kT = 7016;  // trim value of code 100

// Ratios use integer division by kT, so adding kT - 1 probes the top of a quotient. For example,
// 500 × 7016 + 7015 = 3515015 still divides to 500 and fails, and 1499 × 7016 + 7015 still gives
// 1499 and passes. In the criterion C cases, the 600 × kT shift keeps the ratio passing, so only
// the regular value decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShubCriteria,
    ::testing::Values(
        // Criterion A: 500 < (st - regular) / trim < 1500, unsigned.
        CriteriaCase{"AccelARatio500Fails", false, 3, 1000, 1000 + 500 * kT + kT - 1, -1},
        CriteriaCase{"AccelARatio501Passes", false, 3, 1000, 1000 + 501 * kT, 0},
        CriteriaCase{"AccelARatio1499Passes", false, 3, 1000, 1000 + 1499 * kT + kT - 1, 0},
        CriteriaCase{"AccelARatio1500Fails", false, 3, 1000, 1000 + 1500 * kT, -1},
        CriteriaCase{"AccelANegativeDifferenceFails", false, 3, 1000 + 1000 * kT, 1000, -1},
        // Criterion B (a code is 0): 3686000 <= |st - regular| <= 11059000.
        CriteriaCase{"AccelBBelowFails", false, 1, 0, 3685999, -1},
        CriteriaCase{"AccelBLowestPasses", false, 1, 0, 3686000, 0},
        CriteriaCase{"AccelBHighestPasses", false, 1, 0, 11059000, 0},
        CriteriaCase{"AccelBAboveFails", false, 1, 0, 11059001, -1},
        CriteriaCase{"AccelBNegativeShiftCounts", false, 1, 0, -5000000, 0},
        // Gyroscope A: ratio >= 500.
        CriteriaCase{"GyroARatio499Fails", true, 3, 0, 500 * kT - 1, -1},
        CriteriaCase{"GyroARatio500Passes", true, 3, 0, 500 * kT, 0},
        // Gyroscope B: one code 0 puts every axis on the 7864000 rule (a ratio of 1000 fails).
        CriteriaCase{"GyroBRatioRuleNoLongerApplies", true, 2, 0, 1000 * kT, -1},
        CriteriaCase{"GyroBShiftBelowFails", true, 0, 0, 7863999, -1},
        CriteriaCase{"GyroBShiftPasses", true, 0, 0, 7864000, 0},
        // Criterion C: |regular| <= 2621000.
        CriteriaCase{"GyroCHighestRegularPasses", true, 3, 2621000, 2621000 + 600 * kT, 0},
        CriteriaCase{"GyroCRegularAboveFails", true, 3, 2621001, 2621001 + 600 * kT, -1},
        CriteriaCase{"GyroCNegativeRegularAboveFails", true, 3, -2621001, -2621001 + 600 * kT, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the whole IMU self test ----

struct RunCase {
    const char* name;
    // Self-test shift the simulated accelerometer adds on all three axes.
    int16_t accelShift;
    int rc;
};

class ShubImuSelfTest : public ShubSupervision, public ::testing::WithParamInterface<RunCase> {};

// Each run measures bias in regular and self-test mode and then applies the criteria. A shift of
// 7016 against a trim of 7016 gives a ratio of 1000, inside the accel bounds. A shift of 3000
// gives 3000000 / 7016 = 427, below 500. Both sensor runs must give the case's result, and
// afterwards the M0 must be stopped and the inhibition count back at 0.
TEST_P(ShubImuSelfTest, MeasuresBothModesAndAppliesTheCriteria) {
    const RunCase& c = GetParam();
    hubsim::Knobs k;
    for (auto& s : k.accelShift) s = c.accelShift;
    make(QEL_QMT15XXX_VARIANT_QMT15205, k);
    for (int sensor : {SENSOR_ACCELEROMETER, SENSOR_RAW_GYROSCOPE}) {
        SCOPED_TRACE(sensor);
        EXPECT_EQ(selfTest(sensor), c.rc);
    }
    EXPECT_FALSE(chip().m0Running()) << "the test stops the M0";
    EXPECT_TRUE(said(5, "self_test accel bias_regular - +20000 -30000 +16384000"));
    EXPECT_EQ(dev_.drv.lp_inhibit_count, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShubImuSelfTest,
                         ::testing::Values(RunCase{"Passes", 7016, 0},
                                           RunCase{"ShiftBelowCriterionAFails", 3000, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shubtest
