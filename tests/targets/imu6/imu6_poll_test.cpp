// The data path of the 6-axis devices against the chip model on the virtual clock: record
// layouts and count units per build, timestamps, skip and decimation counters, events,
// rotation, overflow and read failures.
#include <gtest/gtest.h>

#include <cstring>

#include "device/errors.h"
#include "imu6_fixture.h"

using namespace imu6test;
using Trace = std::vector<std::string>;

namespace {

// Sensor numbers as the device routines take them; events report the same numbers in their sensor
// field.
constexpr int kAccel = 32;
constexpr int kGyro = 33;
constexpr int kTemp = 35;

// Each test gets the log capture and the virtual clock for its lifetime, plus any number of
// benches. The members are destroyed in reverse order, so the benches go first while the clock and
// log hooks are still installed.
class PollTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Runs for every bench a test started, so a driver that read more FIFO bytes than the chip
        // held fails the test even when its own expectations passed.
        for (auto& b : benches_) EXPECT_EQ(0u, b->chip().underflows()) << "the driver read past the FIFO";
    }

    // Sets the device up and then discards the set-up trace, so a test's trace starts with its own
    // transfers. EXPECT is used rather than ASSERT because the function must return the bench.
    Imu6Bench& start(const Imu6Build& build, imu6sim::ChipSettings settings = {}) {
        // The benches are held by pointer because each bench hands its own address to its listener
        // and the device. Pushing a second bench must not move the first while a test still holds
        // a reference to it.
        benches_.push_back(std::make_unique<Imu6Bench>(build, SERIF_TYPE_I2C, settings));
        Imu6Bench& b = *benches_.back();
        EXPECT_EQ(0, device_call(dev(b), &DeviceRoutines::setup));
        b.take();
        return b;
    }
    // The period is set before enabling and is given to the routine in microseconds, so 5 ms
    // becomes 5000.
    void enable(Imu6Bench& b, int sensor, uint32_t periodMs) {
        ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::set_sensor_period, sensor, periodMs * 1000));
        ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::enable_sensor, sensor, uint8_t{1}));
    }
    // In these tests the result is the number of records the poll read, or an error code such as
    // 255 after an overflow.
    int poll(Imu6Bench& b) { return device_call(dev(b), &DeviceRoutines::poll); }
    // Events of the sensor since the last clear.
    static std::vector<SensorEvent> of(Imu6Bench& b, int sensor) {
        // Keeps the events in their arrival order, so a test can index them per sensor.
        std::vector<SensorEvent> out;
        for (const SensorEvent& e : b.events()) {
            if (e.sensor == static_cast<uint32_t>(sensor)) out.push_back(e);
        }
        return out;
    }

    LogCapture log_;
    VirtualClock clock_;
    std::vector<std::unique_ptr<Imu6Bench>> benches_;
};

// ---- layouts and counts ----

struct LayoutCase {
    const char* name;
    const Imu6Build* build;
    std::vector<int> sensors;
    // The expected value of chip register 35 after the sensors are enabled.
    uint8_t content;      // register 35
    uint32_t recordSize;  // bytes per record
    std::vector<uint32_t> eventsPerRecord;  // sensors reported per record, in order
};

class LayoutTest : public PollTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, RecordSizeContentAndEventOrderFollowTheBuild) {
    const LayoutCase& c = GetParam();
    Imu6Bench& b = start(*c.build);
    for (int sensor : c.sensors) enable(b, sensor, 5);
    EXPECT_EQ(c.content, b.chip().reg(35));
    EXPECT_EQ(c.recordSize, b.chip().recordSize());
    // Without this, records that follow a sensor switch would be dropped and the event order would
    // not show the layout.
    for (int k = 0; k < 6; ++k) b.driver().skip[k] = 0;  // the drop after a switch is tested below
    b.take();
    // 10 ms at a 5 ms period is two records.
    virtualUs() += 10000;
    EXPECT_EQ(2, poll(b));
    std::vector<uint32_t> order;
    for (const SensorEvent& e : b.events()) order.push_back(e.sensor);
    std::vector<uint32_t> expected = c.eventsPerRecord;
    // The per-record order is repeated once per record; for example, {32, 35, 33} becomes {32, 35,
    // 33, 32, 35, 33}.
    expected.insert(expected.end(), c.eventsPerRecord.begin(), c.eventsPerRecord.end());
    EXPECT_EQ(expected, order);
    const Trace t = b.take();
    const std::string read = "R116/" + std::to_string(c.recordSize);
    // Reads go to register 58, then a 2-byte count from 114, then one transfer of the record size
    // from 116 for each record.
    EXPECT_EQ((Trace{"R58", "R114/2", read, read}), t) << "status, count and one transfer per record";
}

// Where temperature is reported along with accel and gyro, its event comes between the two. On
// Qmt45254 adding temperature changes neither the content byte nor the 14-byte size, while on
// Qmt45258 it grows the record from 12 to 14 bytes.
INSTANTIATE_TEST_SUITE_P(
    Builds, LayoutTest,
    ::testing::Values(
        LayoutCase{"Qmt45254AccelGyro", &kImu6Qmt45254, {kAccel, kGyro}, 0x18, 14, {32, 33}},
        LayoutCase{"Qmt45254AccelGyroTemp", &kImu6Qmt45254, {kAccel, kGyro, kTemp}, 0x18, 14, {32, 35, 33}},
        LayoutCase{"Qmt45254Gyro", &kImu6Qmt45254, {kGyro}, 0x10, 8, {33}},
        LayoutCase{"Qmt45251AccelTemp", &kImu6Qmt45251, {kAccel, kTemp}, 0x08, 8, {32, 35}},
        LayoutCase{"Qmt45258AccelGyro", &kImu6Qmt45258, {kAccel, kGyro}, 0x78, 12, {32, 33}},
        LayoutCase{"Qmt45258AccelGyroTemp", &kImu6Qmt45258, {kAccel, kGyro, kTemp}, 0xF8, 14, {32, 35, 33}},
        LayoutCase{"Qmt450xxGyroTemp", &kImu6Qmt450xx, {kGyro, kTemp}, 0xF0, 8, {35, 33}},
        LayoutCase{"Qat45295Accel", &kImu6Qat45295, {kAccel}, 0x08, 6, {32}},
        LayoutCase{"Qmt45253AccelGyroTemp", &kImu6Qmt45253, {kAccel, kGyro, kTemp}, 0xF8, 14, {32, 35, 33}},
        LayoutCase{"Qmt45235AccelGyroTemp", &kImu6Qmt45235, {kAccel, kGyro, kTemp}, 0xF8, 14, {32, 35, 33}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The chip's count register means different things per build. On Qmt45258, two 14-byte records
// give 28 bytes and therefore two records. On Qmt45254, a count of 28 already means 28 records.
TEST_F(PollTest, ACountOf28IsTwoRecordsOnAByteBuildAnd28OnARecordBuild) {
    const struct {
        const Imu6Build* build;
        std::vector<int> sensors;
        uint32_t samples;
        int records;
    } cases[] = {{&kImu6Qmt45258, {kAccel, kGyro, kTemp}, 2, 2}, {&kImu6Qmt45254, {kAccel, kGyro}, 28, 28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build->name);
        Imu6Bench& b = start(*c.build);
        for (int sensor : c.sensors) enable(b, sensor, 1);
        // At a 1 ms period, each millisecond adds one sample.
        virtualUs() += c.samples * 1000;
        uint8_t count[2];
        // Reads the count straight from the model, bypassing the driver, with the high byte first.
        ASSERT_TRUE(b.chip().read(114, count, 2));
        EXPECT_EQ(28, count[0] << 8 | count[1]);
        EXPECT_EQ(c.records, poll(b));
        const Trace t = b.take();
        size_t reads = 0;
        // An rfind at position 0 tests whether the string starts with the prefix.
        for (const std::string& s : t) reads += s.rfind("R116/", 0) == 0;
        // The poll makes no more reads than it has records, so one transfer may carry several
        // records.
        EXPECT_GE(static_cast<size_t>(c.records), reads);
    }
}

TEST_F(PollTest, TemperatureUnderWakeOnMotionStreamsWithDecimationZeroAndNoRecordSensorReadsNothing) {
    // Temperature alone leaves the chip asleep; wake-on-motion wakes it, and with the
    // temperature enabled alone the records carry it with a decimation never set.
    Imu6Bench& b = start(kImu6Qmt450xx);
    ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::enable_sensor, kTemp, uint8_t{1}));
    ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::enable_sensor, 57, uint8_t{1}));
    ASSERT_EQ(0, b.driver().decimation);
    b.driver().skip[5] = 0;
    // Advances three periods, taking (1 + register 25) ms as one period; if the register held 4,
    // that would be 3 * 5 * 1000 = 15000 us.
    virtualUs() += 3 * (1 + b.chip().reg(25)) * 1000;
    EXPECT_EQ(3, poll(b));
    ASSERT_EQ(3u, of(b, kTemp).size());
    EXPECT_EQ(0x0F00, i32(of(b, kTemp)[0], 0));
    // Nothing in the records: a count is read and nothing else.
    ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::enable_sensor, kTemp, uint8_t{0}));
    b.take();
    // A status that lets the poll go on to the count. With no sensor left in the records, nothing
    // follows the count read.
    b.chip().setReg(58, 0x01);
    EXPECT_EQ(0, poll(b));
    EXPECT_EQ((Trace{"R58", "R114/2"}), b.take());
}

// ---- timestamps ----

struct StampCase {
    const char* name;
    uint32_t periodMs;
    bool previousPoll;  // a poll that read records before; else none since enabling
    bool idleSpell;     // then everything off, an idle poll, on again
    int64_t wallStepMs;  // the wall clock steps by this much before the poll
    uint32_t records;    // the poll finds them, one chip period apart
    std::vector<int64_t> expected;  // timestamps, in us relative to the wall clock at the poll
};

class StampTest : public PollTest, public ::testing::WithParamInterface<StampCase> {};

// Uses a 6-byte accel-only record on Qmt45258. Each case first puts the driver in the state the
// case names, then moves both clocks and checks the spread of the stamps.
TEST_P(StampTest, RecordsAreSpreadOverThePollInterval) {
    const StampCase& c = GetParam();
    Imu6Bench& b = start(kImu6Qmt45258);
    enable(b, kAccel, c.periodMs);
    b.driver().skip[0] = 0;
    if (c.previousPoll) {
        virtualUs() += 7000;
        EXPECT_LT(0, poll(b));
        // The wall offset is still zero here, so the driver's time equals the virtual clock.
        ASSERT_EQ(virtualUs(), b.device().last_poll_us) << "the last record of a poll is stamped now";
        if (c.idleSpell) {
            ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::enable_sensor, kAccel, uint8_t{0}));
            virtualUs() += 1000000;
            EXPECT_EQ(0, poll(b));
            ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::enable_sensor, kAccel, uint8_t{1}));
            b.driver().skip[0] = 0;
        }
    }
    if (!c.previousPoll || c.idleSpell) {
        // Resets the FIFO, which the overflow test below also shows as W106=44. Only the records
        // of the timed span then remain.
        const uint8_t reset = 0x44;  // what came in while the switch waited is not part of the case
        ASSERT_TRUE(b.chip().write(106, &reset, 1));
    }
    b.events().clear();
    virtualUs() += c.records * c.periodMs * 1000;
    wallOffsetUs() += c.wallStepMs * 1000;
    // The time the driver reads during the poll, which is the reference for the expected stamps.
    const uint64_t wallNow = virtualUs() + static_cast<uint64_t>(wallOffsetUs());
    EXPECT_EQ(static_cast<int>(c.records), poll(b));
    std::vector<int64_t> stamps;
    for (const SensorEvent& e : of(b, kAccel)) stamps.push_back(static_cast<int64_t>(e.timestamp - wallNow));
    EXPECT_EQ(c.expected, stamps);
    EXPECT_EQ(wallNow, b.device().last_poll_us);
}

// In the two-record case, the poll comes 10000 us after the previous one, which spread over two
// records gives -5000 and 0. In the forward case, 3 records at 2 ms plus a 3 ms step give 9000 us,
// or 3000 us apart. Stepping back 1 ms leaves 5000 us, and the stamps fall back to the 2000 us
// chip period.
INSTANTIATE_TEST_SUITE_P(
    Cases, StampTest,
    ::testing::Values(
        StampCase{"TwoRecordsTenMsAfterThePreviousPoll", 5, true, false, 0, 2, {-5000, 0}},
        StampCase{"ASingleRecordIsStampedNow", 5, true, false, 0, 1, {0}},
        StampCase{"ASingleRecordOnTheFirstPollIsStampedNow", 5, false, false, 0, 1, {0}},
        StampCase{"FirstPollAfterEnablingCountsBackAtTheChipPeriod", 2, false, false, 0, 3, {-4000, -2000, 0}},
        StampCase{"AfterAnIdleSpellCountsBackAtTheChipPeriod", 2, true, true, 0, 3, {-4000, -2000, 0}},
        StampCase{"AClockSteppedBackCountsBackAtTheChipPeriod", 2, true, false, -1000, 3, {-4000, -2000, 0}},
        StampCase{"AClockSteppedForwardIsSpreadOverTheStep", 2, true, false, 3, 3, {-6000, -3000, 0}}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

// ---- skip and decimation counters ----

TEST_F(PollTest, RecordsAfterASwitchAreDroppedAndAnAllDroppedRecordEndsThePoll) {
    const struct {
        const char* name;
        bool pollBetween;
        std::vector<size_t> accel, gyro;  // events per poll, each poll 3 periods after the last
    } cases[] = {
        // Both counters 2: the first two records drop both samples; each ends its poll.
        {"NoPollBetween", false, {0, 0, 7, 3}, {0, 0, 7, 3}},
        // The accel drop is spent by the poll between; the gyro drops one.
        {"PollBetween", true, {3, 3, 3, 3}, {2, 3, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Imu6Bench& b = start(kImu6Qmt45258);
        // The gyro period is set now but the gyro is enabled only later, so its enabling is the
        // switch under test.
        ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::set_sensor_period, kGyro, 5000u));
        enable(b, kAccel, 5);
        if (c.pollBetween) {
            virtualUs() += 5000;
            poll(b);
            EXPECT_TRUE(b.events().empty());
        }
        ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::enable_sensor, kGyro, uint8_t{1}));
        // With no poll in between, both counters stand at 2. A poll in between spends the accel
        // drop, and the gyro counter is set to 1.
        EXPECT_EQ(c.pollBetween ? 0 : 2, b.driver().skip[0]);
        EXPECT_EQ(c.pollBetween ? 1 : 2, b.driver().skip[1]);
        std::vector<size_t> accel, gyro;
        for (int i = 0; i < 4; ++i) {
            b.events().clear();
            // 15000 us is three records at 5 ms.
            virtualUs() += 15000;
            poll(b);
            accel.push_back(of(b, kAccel).size());
            gyro.push_back(of(b, kGyro).size());
        }
        // Without the poll in between, the first two polls each end on an all-dropped record. The
        // third poll then gets the rest of the nine records: 9 - 2 = 7.
        EXPECT_EQ(c.accel, accel);
        EXPECT_EQ(c.gyro, gyro);
    }
}

TEST_F(PollTest, DecimationTwoReportsEverySecondRecordAcrossPolls) {
    Imu6Bench& b = start(kImu6Qmt45254);
    enable(b, kAccel, 5);
    b.driver().skip[0] = 0;
    // Decimation is set on the driver object directly, after the skip counter is cleared.
    b.driver().decimation = 2;
    std::vector<size_t> perPoll;
    for (int i = 0; i < 5; ++i) {
        b.events().clear();
        virtualUs() += 5000;
        // Each poll reads one record whether or not it is reported; the decimation only decides
        // the event.
        EXPECT_EQ(1, poll(b));
        perPoll.push_back(b.events().size());
    }
    EXPECT_EQ((std::vector<size_t>{1, 0, 1, 0, 1}), perPoll);
    // The counter belongs to the device: a second device of the build starts its own count.
    Imu6Bench& other = start(kImu6Qmt45254);
    enable(other, kAccel, 5);
    other.driver().skip[0] = 0;
    other.driver().decimation = 2;
    virtualUs() += 5000;
    EXPECT_EQ(1, poll(other));
    EXPECT_EQ(1u, other.events().size());
}

// Two chips of one build, each with its own device object, streaming side by side: every poll of
// one is followed by a poll of the other, and each device keeps its own decimation phase and its
// own chip's samples.
TEST_F(PollTest, TwoDevicesOfOneBuildStreamSideBySide) {
    // With the noise off, the two chips give distinct accel samples, so an event shows which chip
    // it came from.
    imu6sim::ChipSettings tilted;
    tilted.world.noise = 0;
    tilted.world.gravity[0] = 1.0;
    tilted.world.gravity[2] = 0.0;
    imu6sim::ChipSettings level;
    level.world.noise = 0;
    Imu6Bench* benches[] = {&start(kImu6Qmt45254, tilted), &start(kImu6Qmt45254, level)};
    for (Imu6Bench* b : benches) {
        enable(*b, kAccel, 5);
        b->driver().skip[0] = 0;
        // Keeps the model's recent samples; the newest kept sample is the one behind the record a
        // poll has just read.
        b->chip().keepSamples(8);
    }
    // What the set-ups left in the FIFOs goes undecimated; from here on every second record counts.
    for (Imu6Bench* b : benches) {
        // The number of leftover records is not fixed, so only a non-error result is required.
        EXPECT_LE(0, poll(*b));
        b->driver().decimation = 2;
    }
    std::vector<size_t> perPoll[2];
    for (int round = 0; round < 4; ++round) {
        virtualUs() += 5000;
        for (int k = 0; k < 2; ++k) {
            benches[k]->events().clear();
            EXPECT_EQ(1, poll(*benches[k])) << "device " << k << ", round " << round;
            perPoll[k].push_back(benches[k]->events().size());
            for (const SensorEvent& e : benches[k]->events()) {
                // No mounting matrix is set, so the event axes must equal the chip sample
                // unchanged.
                const imu6sim::Sample s = benches[k]->chip().samplesKept().back();
                EXPECT_EQ((std::vector<int32_t>{s.accel[0], s.accel[1], s.accel[2]}),
                          (std::vector<int32_t>{i32(e, 0), i32(e, 1), i32(e, 2)}))
                    << "device " << k << " shows its own chip's sample";
            }
        }
    }
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ((std::vector<size_t>{1, 0, 1, 0}), perPoll[k]) << "device " << k;
    }
}

// ---- status, overflow and failures ----

TEST_F(PollTest, MotionWithAnEmptyFifoReportsTheAxesThenReadsTheCount) {
    Imu6Bench& b = start(kImu6Qmt45254);
    enable(b, kAccel, 200);
    b.take();
    // Status only, with the accel period at 200 ms so no record is due. The poll still reads the
    // count after reporting the motion event.
    b.chip().setReg(58, 0xE1);
    EXPECT_EQ(0, poll(b));
    ASSERT_EQ(1u, b.events().size());
    EXPECT_EQ(57u, b.events()[0].sensor);
    // Sensor 57's event carries 7 as its first integer.
    EXPECT_EQ(7, i32(b.events()[0], 0));
    EXPECT_EQ((Trace{"R58", "R114/2"}), b.take());
}

TEST_F(PollTest, OverflowRestartsTheSensorsResetsTheFifoAndStreamingResumes) {
    imu6sim::ChipSettings settings;
    // Five milliseconds at a 1 ms period produce more than the two records fit.
    settings.fifoCapacity = 28;  // two 14-byte records
    Imu6Bench& b = start(kImu6Qmt45254, settings);
    enable(b, kAccel, 1);
    enable(b, kTemp, 1);
    virtualUs() += 5000;
    b.take();
    logged().clear();
    // The overflow poll reports no events and reads no count.
    EXPECT_EQ(255, poll(b));
    EXPECT_TRUE(b.events().empty());
    EXPECT_EQ(std::vector<std::string>{"2 FIFO overflow detected!"}, logged());
    const Trace t = b.take();
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ("R58", t[0]);
    EXPECT_EQ(std::find(t.begin(), t.end(), "R114/2"), t.end()) << "no count read";
    // Accel, then temperature, each off and on: each switch re-arms the FIFO last.
    size_t rearms = 0;
    for (size_t i = 0; i + 2 < t.size(); ++i) {
        // Each sensor switch writes 04 to register 106, then the content register, then 40. Two
        // sensors each turned off and on give four such runs.
        rearms += t[i] == "W106=04" && t[i + 1].rfind("W35=", 0) == 0 && t[i + 2] == "W106=40";
    }
    EXPECT_EQ(4u, rearms) << ::testing::PrintToString(t);
    EXPECT_EQ((Trace{"R106", "W106=44"}), Trace(t.end() - 2, t.end())) << "then the FIFO reset";
    // After the restart, the skip counters are cleared so that the next record is reported for
    // both sensors.
    b.driver().skip[0] = b.driver().skip[5] = 0;
    virtualUs() += 1000;
    EXPECT_EQ(1, poll(b));
    EXPECT_EQ(2u, b.events().size()) << "accel and temperature again";

    // A FIFO that cannot be reset.
    logged().clear();
    b.chip().overflowNow();
    // Failing register 106 makes the FIFO reset fail. This gives a transport error and a second
    // log line at level 1.
    b.chip().failRegister(106);
    EXPECT_EQ(QEL_ERROR_TRANSPORT, poll(b));
    EXPECT_EQ((std::vector<std::string>{"2 FIFO overflow detected!", "1 FIFO could not be reset"}), logged());
}

TEST_F(PollTest, AFailedRecordReadResetsTheFifoAndKeepsWhatWasSent) {
    Imu6Bench& b = start(kImu6Qmt45258);
    enable(b, kAccel, 2);
    b.driver().skip[0] = 0;
    virtualUs() += 2000;
    poll(b);
    const uint64_t previous = b.device().last_poll_us;
    b.events().clear();
    virtualUs() += 6000;
    b.take();
    // After 6000 us at a 2 ms period there are three records. The fourth transfer is the second
    // record read, so only the first record is reported.
    b.chip().failTransfer(4);  // status, count, first record, then the second record fails
    // The poll returns 3, the record count it found, even though only one event was sent.
    EXPECT_EQ(3, poll(b));
    ASSERT_EQ(1u, b.events().size());
    // The three records spread over the 6000 us since the previous poll, so the first one is
    // stamped 2000 us after it.
    EXPECT_EQ(previous + 2000, b.events()[0].timestamp);
    EXPECT_EQ(previous + 2000, b.device().last_poll_us) << "the time of the last record read";
    // The reset goes through the build's write path, which keeps the accel cycle on around it.
    EXPECT_EQ((Trace{"R58", "R114/2", "R116/6", "R106", "W108=C7", "W106=44", "W108=07"}), b.take());
}

TEST_F(PollTest, FailedStatusOrCountReadsAreAnsweredAndReportNothing) {
    // A failure of either the status or the count read stops the poll before any record is read.
    for (int reg : {58, 114}) {
        SCOPED_TRACE(reg);
        Imu6Bench& b = start(kImu6Qmt45254);
        enable(b, kAccel, 1);
        b.driver().skip[0] = 0;
        virtualUs() += 3000;
        b.chip().failRegister(reg);
        EXPECT_EQ(QEL_ERROR_TRANSPORT, poll(b));
        EXPECT_TRUE(b.events().empty());
    }
}

// ---- values and rotation ----

struct RotationCase {
    const char* name;
    float matrix[9];
    int16_t raw[3];
    int32_t out[3];
};

class RotationTest : public ::testing::TestWithParam<RotationCase> {};

// Each product keeps its floor, so in the halves case 1.5 gives 1, -1.5 gives -2 and -0.5 gives
// -1.
TEST_P(RotationTest, RotatesInQ30WithFlooredProducts) {
    const RotationCase& c = GetParam();
    int32_t m[9];
    // Converts to Q30 by truncating the product with 2^30; 1.0 becomes 1073741824, which still
    // fits an int32.
    for (int i = 0; i < 9; ++i) m[i] = static_cast<int32_t>(static_cast<double>(c.matrix[i]) * (1 << 30));
    int32_t out[3];
    DeviceImu6_rotate(m, c.raw, out);
    EXPECT_EQ((std::vector<int32_t>{c.out[0], c.out[1], c.out[2]}), std::vector<int32_t>(out, out + 3));
}

// The full-scale cases give results outside int16, such as 32768 and -98304, which the int32
// output holds.
INSTANTIATE_TEST_SUITE_P(
    Matrices, RotationTest,
    ::testing::Values(
        RotationCase{"Identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {12, -8, 16384}, {12, -8, 16384}},
        RotationCase{"SwapXYNegateZ", {0, 1, 0, 1, 0, 0, 0, 0, -1}, {12, -8, 16384}, {-8, 12, -16384}},
        RotationCase{"QuarterTurn", {0, 1, 0, -1, 0, 0, 0, 0, 1}, {100, 200, 300}, {200, -100, 300}},
        RotationCase{"FullScaleNegated", {-1, 0, 0, 0, -1, 0, 0, 0, -1}, {-32768, 32767, 0}, {32768, -32767, 0}},
        RotationCase{"FullScaleSummed", {1, 1, 1, -1, -1, -1, 0, 0, 0}, {-32768, -32768, -32768}, {-98304, 98304, 0}},
        RotationCase{"HalvesFloor", {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f}, {3, -3, -1}, {1, -2, -1}}),
    [](const ::testing::TestParamInfo<RotationCase>& info) { return std::string(info.param.name); });

TEST_F(PollTest, EventsCarryTheModelsValuesRotatedAndTheTemperatureSignExtended) {
    imu6sim::ChipSettings settings;
    settings.world.noise = 0;
    settings.world.temperature = -32768;
    settings.world.rate[0] = 10.0;  // 1310 LSB at +-250 dps, 327 at +-1000 dps
    Imu6Bench& b = start(kImu6Qmt45254, settings);
    const float swap[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
    // The matrix is set for the accel sensor only, yet the gyro expectation below also has its
    // axes swapped and z negated.
    ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::set_mounting_matrix, kAccel, swap));
    enable(b, kAccel, 5);
    enable(b, kGyro, 5);
    enable(b, kTemp, 5);
    // Skip counters 0 through 5 are cleared so that the first record reports all three sensors.
    for (int k = 0; k < 6; ++k) b.driver().skip[k] = 0;
    b.chip().keepSamples(1);
    virtualUs() += 5000;
    EXPECT_EQ(1, poll(b));
    ASSERT_EQ(1u, b.chip().samplesKept().size());
    const imu6sim::Sample s = b.chip().samplesKept()[0];
    ASSERT_EQ(3u, b.events().size());
    const SensorEvent& a = b.events()[0];
    EXPECT_EQ((std::vector<int32_t>{s.accel[1], s.accel[0], -s.accel[2]}),
              (std::vector<int32_t>{i32(a, 0), i32(a, 1), i32(a, 2)}));
    EXPECT_EQ(16384 / 2 + 6 / 2, -i32(a, 2)) << "1 g at +-4 g, the default full scale";
    // The events arrive in the order accel, temperature, gyro, as in the layout cases. The
    // temperature of -32768 arrives as a negative int32, and the second integer is 0.
    EXPECT_EQ(-32768, i32(b.events()[1], 0));
    EXPECT_EQ(0, i32(b.events()[1], 1));
    const SensorEvent& g = b.events()[2];
    EXPECT_EQ((std::vector<int32_t>{s.gyro[1], s.gyro[0], -s.gyro[2]}),
              (std::vector<int32_t>{i32(g, 0), i32(g, 1), i32(g, 2)}));
    // The expression evaluates to 1330.72 / 8, which truncates to 166.
    EXPECT_EQ(static_cast<int32_t>((10.0 * 131.072 + 20) / 8), i32(g, 1)) << "+-2000 dps, the default";
}

}  // namespace
