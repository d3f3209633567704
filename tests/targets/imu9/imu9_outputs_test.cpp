// Sensor enable, output control words, periods, rates and batch mode against the chip model.
#include "imu9_fixture.h"

namespace {

using imu9test::Imu9Fixture;

// Every test starts after the fixture's setup and then setUp(), so the chip model already holds
// the driver's setup state.
class Imu9OutputsTest : public Imu9Fixture {
protected:
    void SetUp() override {
        Imu9Fixture::SetUp();
        setUp();
    }
    int enable(int sensor, uint8_t on = 1) { return call(&DeviceRoutines::enable_sensor, sensor, on); }
    // Periods are given in ms and passed in µs: 10 ms becomes 10000.
    int period(int sensor, uint32_t ms) { return call(&DeviceRoutines::set_sensor_period, sensor, ms * 1000); }
    // The accelerometer divider is register 272 as the high byte and 273 as the low byte.
    uint16_t accelDivider() const { return static_cast<uint16_t>(chip.reg(272) << 8 | chip.reg(273)); }
    int poll() { return call(&DeviceRoutines::poll); }
};

// The period is set before the enable; the words and registers checked are the control values the
// driver writes for this output alone.
TEST_F(Imu9OutputsTest, GameRotationVectorAloneAtTenMilliseconds) {
    ASSERT_EQ(period(15, 10), 0);
    ASSERT_EQ(enable(15), 0);
    EXPECT_EQ(chip.word16(64), 0x0808);
    EXPECT_EQ(chip.word16(66), 0);
    EXPECT_EQ(chip.word16(76), 0x0808);
    EXPECT_EQ(chip.word16(78), 0x0300);
    EXPECT_EQ(chip.word16(138), 3);
    EXPECT_EQ(chip.reg(7), 0x40);
    // Dividers are the period counted on a 1125 Hz base, minus one: 10 ms is 11.25 samples, floor
    // 11, minus 1 = 10.
    EXPECT_EQ(chip.reg(256), 10);
    EXPECT_EQ(accelDivider(), 10);
    EXPECT_EQ(chip.word32(268), 0x2000000u);
    EXPECT_EQ(chip.word32(1456), 0x33333333u);
    EXPECT_EQ(chip.word32(1472), 0x0CCCCCCDu);
    EXPECT_EQ(chip.word16(1508), 1);
    EXPECT_EQ(chip.word16(172), 0);
    EXPECT_EQ(chip.word32(272), 0u);
    EXPECT_TRUE(chip.processorRunning()) << "a sensor is on: the processor runs";
}

// Here each enable comes before its period; with 20 ms and 5 ms asked, both dividers take the
// faster: floor(5.625) - 1 = 4.
TEST_F(Imu9OutputsTest, AccelerometerAndGyroscopeShareTheFastestPeriod) {
    ASSERT_EQ(enable(1), 0);
    ASSERT_EQ(period(1, 20), 0);
    ASSERT_EQ(enable(4), 0);
    ASSERT_EQ(period(4, 5), 0);
    EXPECT_EQ(chip.reg(256), 4);
    EXPECT_EQ(accelDivider(), 4);
    EXPECT_EQ(chip.word16(190), 3);
    EXPECT_EQ(chip.word16(186), 0);
    EXPECT_EQ(chip.word16(184), 0);
    // Each enabled output ORs its own bits into the control words, so both outputs' bits show
    // together.
    EXPECT_EQ(chip.word16(64), 0x8008 | 0x4048);
    EXPECT_EQ(chip.word16(66), 0x4000 | 0x2000);
}

TEST_F(Imu9OutputsTest, PeriodsAreClampedToTheSensorsLimits) {
    ASSERT_EQ(enable(15), 0);
    ASSERT_EQ(period(15, 300), 0);
    // 300 ms is clamped to 20 ms: floor(22.5) - 1 = 21.
    EXPECT_EQ(chip.reg(256), 21) << "20 ms: base 22";
    ASSERT_EQ(period(15, 1), 0);
    EXPECT_EQ(chip.reg(256), 4) << "5 ms: base 5";
}

TEST_F(Imu9OutputsTest, StepDetectorRunsAtEighteenMillisecondsAndSetsThePedometerRate) {
    ASSERT_EQ(enable(18), 0);
    ASSERT_EQ(period(18, 1), 0);
    // The step detector keeps its own 18 ms, whatever period was asked.
    EXPECT_EQ(state()->own_period[18], 18);
    EXPECT_EQ(chip.word16(778), 0) << "56 Hz";
    EXPECT_EQ(accelDivider(), 0x12);
    EXPECT_EQ(chip.word16(64), 0x0018);
}

// With no compass, refused sensors must return their code and put nothing on the bus, which the
// empty log at the end checks.
TEST_F(Imu9OutputsTest, CompassAndUnofferedSensorsAreRefusedWithoutTraffic) {
    chip.detachCompass();
    ASSERT_EQ(call(&DeviceRoutines::reset), 0);
    chip.clearLog();
    struct Case {
        int sensor;
        int rc;
    };
    // The unsigned constant cast to int is a large negative sensor number.
    for (const Case& c : {Case{2, QEL_ERROR_UNSPECIFIED}, Case{11, QEL_ERROR_UNSPECIFIED},
                          Case{14, QEL_ERROR_UNSPECIFIED}, Case{20, QEL_ERROR_UNSPECIFIED},
                          Case{5, QEL_ERROR_INVALID_ARGUMENTS},
                          Case{static_cast<int>(0x80000001u), QEL_ERROR_INVALID_ARGUMENTS}}) {
        SCOPED_TRACE(c.sensor);
        EXPECT_EQ(enable(c.sensor), c.rc);
        EXPECT_EQ(period(c.sensor, 20), c.rc);
        // Pinging is refused for every one of these sensors, with the same code.
        EXPECT_EQ(call(&DeviceRoutines::ping_sensor, c.sensor), QEL_ERROR_INVALID_ARGUMENTS);
    }
    EXPECT_TRUE(chip.log().empty());
}

TEST_F(Imu9OutputsTest, LastDisableSleepsAndTheNextEnableWakesFirst) {
    ASSERT_EQ(enable(1), 0);
    chip.clearLog();
    ASSERT_EQ(enable(1, 0), 0);
    EXPECT_EQ(chip.reg(7), 0x7F);
    EXPECT_EQ(chip.word16(64), 0);
    bool slept = false;
    // Any write to register 6 with bit 0x40 set counts as putting the chip to sleep.
    for (const auto& t : transfersOf(6, true)) slept = slept || (t.bytes[0] & 0x40) != 0;
    EXPECT_TRUE(slept);
    ASSERT_EQ(poll(), 0);
    EXPECT_TRUE(chip.asleep()) << "asleep after the next poll";

    chip.clearLog();
    ASSERT_EQ(enable(1), 0);
    // The log is walked in order up to the first write of register 6, so any memory write before
    // it is caught.
    for (const auto& t : chip.log()) {
        if (t.write && (t.id() == 6)) {
            EXPECT_EQ(t.bytes[0] & 0x40, 0) << "the first power write wakes the chip";
            break;
        }
        EXPECT_FALSE(t.write && t.id() == 125) << "memory written before the wake-up";
    }
    EXPECT_FALSE(chip.asleep());
}

TEST_F(Imu9OutputsTest, BatchTimeoutBelowTheMinimumTurnsBatchOff) {
    ASSERT_EQ(enable(4), 0);
    ASSERT_EQ(period(4, 5), 0);
    // The batch count below is based on the gyroscope's divider, so the test checks it first.
    ASSERT_EQ(state()->gyro_div, 4);
    ASSERT_EQ(call(&DeviceRoutines::set_sensor_timeout, 4, uint32_t{1000}), 0);
    // 1000 ms at 1125 / (4 + 1) = 225 Hz gives 225 samples.
    EXPECT_EQ(chip.word32(316), 225u);
    EXPECT_EQ(chip.word16(350), 1);
    EXPECT_EQ(chip.word32(432), 0u);
    EXPECT_EQ(chip.word16(66) & 0x0100, 0x0100);
    EXPECT_TRUE(chip.batchMode());
    // A 4 ms timeout is below the minimum: batch is turned off and its bit cleared.
    ASSERT_EQ(call(&DeviceRoutines::set_sensor_timeout, 4, uint32_t{4}), 0);
    EXPECT_EQ(chip.word16(66) & 0x0100, 0);
    EXPECT_EQ(state()->batch_on, 0);
}

TEST_F(Imu9OutputsTest, BatchWithTheAccelerometerAsReference) {
    ASSERT_EQ(enable(1), 0);
    ASSERT_EQ(period(1, 10), 0);
    ASSERT_EQ(call(&DeviceRoutines::set_sensor_timeout, 1, uint32_t{500}), 0);
    // Integer arithmetic as the driver does it: 1125 / 11 = 102, then 500 × 102 / 1000 = 51.
    EXPECT_EQ(chip.word32(316), 500u * (1125u / 11u) / 1000u);
    EXPECT_EQ(chip.word16(350), 2);
    // Batch mode on: register 112 now needs the low-power exit, which the driver makes.
    uint16_t status = 0;
    ASSERT_EQ(qel_imu9_get_int_status(state(), &status), 0);
    uint8_t count[2];
    ASSERT_EQ(qel_imu9_read_reg(state(), 112, 2, count), 0);
}

TEST_F(Imu9OutputsTest, StepCounterContinuesFromTheLastDeliveredCount) {
    chip.setStepCount(100);
    state()->step_last = 40;
    ASSERT_EQ(enable(19), 0);
    // The base is the chip's count minus the last one delivered (100 - 40 = 60), so the next
    // delivered count starts from 40.
    EXPECT_EQ(state()->step_base, 60);
}

// Two enables and one disable must leave no pedometer user, so repeated enables are not counted
// per call.
TEST_F(Imu9OutputsTest, RepeatedEnableAndDisableLeaveNoPedometerUser) {
    ASSERT_EQ(enable(18), 0);
    ASSERT_EQ(enable(18), 0);
    ASSERT_EQ(enable(18, 0), 0);
    EXPECT_EQ(qel_imu9_event_users(state()), 0);
    ASSERT_EQ(enable(1), 0);
    ASSERT_EQ(period(1, 100), 0);
    // floor(100 × 1.125) - 1 = 111.
    EXPECT_EQ(accelDivider(), 111) << "100 ms: base 112, no pedometer rate forcing 17 ms";
    EXPECT_EQ(chip.word16(64), 0x8008);
}

// After cleanup and setup, enabling 22 adds bits to both words and disabling it takes the same
// bits back out.
TEST_F(Imu9OutputsTest, CleanupLeavesNoHeader2User) {
    ASSERT_EQ(call(&DeviceRoutines::cleanup), 0);
    EXPECT_EQ(qel_imu9_header2_users(state()), 0);
    EXPECT_EQ(qel_imu9_event_users(state()), 0);
    ASSERT_EQ(call(&DeviceRoutines::setup), 0);
    ASSERT_EQ(enable(19), 0);
    EXPECT_EQ(chip.word16(64), 0x0010) << "no header2 part without a header2 user";
    ASSERT_EQ(enable(22), 0);
    EXPECT_EQ(chip.word16(64), 0x0018);
    EXPECT_EQ(chip.word16(66) & 0x0080, 0x0080);
    ASSERT_EQ(enable(22, 0), 0);
    EXPECT_EQ(chip.word16(64), 0x0010);
    EXPECT_EQ(chip.word16(66) & 0x0080, 0);
}

TEST_F(Imu9OutputsTest, QuaternionWithoutAPeriodRunsAtTwoHundredMilliseconds) {
    ASSERT_EQ(enable(15), 0);
    // With no period set, the output runs at 200 ms: floor(225) - 1 = 224.
    EXPECT_EQ(chip.reg(256), 224) << "200 ms: base 225";
}

TEST_F(Imu9OutputsTest, PollReadsTheInterruptStatus) {
    ASSERT_EQ(enable(1), 0);
    chip.setStatus(0x01, 0x02);
    chip.clearLog();
    EXPECT_EQ(poll(), 0);
    // The two status registers, 24 and 25, are each read exactly once in a poll.
    ASSERT_EQ(transfersOf(24, false).size(), 1u);
    ASSERT_EQ(transfersOf(25, false).size(), 1u);
    EXPECT_EQ(chip.reg(24), 0) << "read to clear";
    uint16_t status = 0xFFFF;
    // With transfers failing, the call must return an error and write 0 to status, not leave the
    // earlier 0xFFFF.
    chip.failTransfer(1);
    chip.failTransfer(2);
    EXPECT_NE(qel_imu9_get_int_status(state(), &status), 0);
    EXPECT_EQ(status, 0) << "a failed read leaves no stray bit";
}

}  // namespace
