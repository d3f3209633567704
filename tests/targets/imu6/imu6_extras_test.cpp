// The qmt45235's extras against the chip model: the auxiliary compass through the I2C master
// (probe, adjustment, rate, streaming, self test), OIS through the second interface, FSYNC, and
// the build's rows of the chip defaults and the power machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "device/errors.h"
#include "imu6_fixture.h"
#include "targets/imu6/qel_imu6.h"

using namespace imu6test;
using Trace = std::vector<std::string>;

namespace {

// Counts trace entries equal to the whole transfer string, so "W38=10" matches only that exact
// write and never a longer entry that starts with it.
size_t count(const Trace& t, const std::string& transfer) {
    return static_cast<size_t>(std::count(t.begin(), t.end(), transfer));
}

// Chip settings with a compass present at the given address. The part name picks the device value:
// 5 for "ak09911" and 4 for any other name, so "ak09912" gets 4.
imu6sim::ChipSettings withCompass(const char* part, uint8_t address = 0x0C) {
    imu6sim::ChipSettings settings;
    settings.compass.present = true;
    settings.compass.device = std::strcmp(part, "ak09911") == 0 ? 5 : 4;
    settings.compass.address = address;
    return settings;
}

// Shared fixture for the plain tests and the base of the parameterised ones. Every bench it makes
// is a qmt45235 on I2C.
class ExtrasTest : public ::testing::Test {
protected:
    // A qmt45235 on the model, its compass of the kind at the address (kind 0: none).
    std::unique_ptr<Imu6Bench> bench(imu6sim::ChipSettings settings, int kind = 0, int address = 0) {
        // The compass kind and address reach the driver before setup, because setup is where the
        // probe runs. The bench comes back not yet set up, so a test can check the setup result
        // itself.
        auto b = std::make_unique<Imu6Bench>(kImu6Qmt45235, SERIF_TYPE_I2C, settings);
        DeviceImu6_set_aux_compass(&b->device(), kind, address);
        return b;
    }
    // Runs setup and requires 0, then empties the bench trace and the log. Each test's checks then
    // see only the transfers and messages that follow.
    std::unique_ptr<Imu6Bench> setUp(imu6sim::ChipSettings settings, int kind = 0, int address = 0) {
        auto b = bench(settings, kind, address);
        EXPECT_EQ(0, device_call(dev(*b), &DeviceRoutines::setup));
        b->take();
        logged().clear();
        return b;
    }

    // The clock and the log capture live exactly as long as each test. Tests read them through
    // virtualUs() and logged().
    VirtualClock clock_;
    LogCapture log_;
};

// ---- probe ----

struct ProbeCase {
    const char* name;
    // Words in the form makeChip takes, e.g. "compass=ak09912 compassaddr=0x0e". The empty string
    // gives a model with no compass that answers.
    const char* words;   // the compass the chip has
    int kind, address;   // what the target options say
    // Expected return of setup: 0 when a compass is identified, -1 otherwise.
    int rc;
    // 35 for an ak09911 found as kind 1, 36 for an ak09912 found as kind 2, and 0 when the probe
    // fails.
    uint8_t id;          // compass id afterwards
};

class ProbeTest : public ExtrasTest, public ::testing::WithParamInterface<ProbeCase> {};

// The model's compass comes from the case's words. Its three adjustment bytes are then overwritten
// with distinct values so each axis can be told apart. Only after a successful probe must the
// driver hold those bytes, the compass be powered down and slave registers 39 and 42 read 0.
TEST_P(ProbeTest, IdentifiesTheCompassAndReadsItsAdjustmentInFuseMode) {
    const ProbeCase& c = GetParam();
    std::vector<std::string> words = {"qmt45235"};
    std::istringstream in(c.words);
    // Splits the case's words on whitespace after the chip name. NoAnswer's empty string leaves
    // just "qmt45235".
    for (std::string w; in >> w;) words.push_back(w);
    // The compass as the words of an end-to-end configuration describe it.
    imu6sim::ChipSettings settings;
    settings.compass = imu6sim::makeChip(words)->compass().settings();
    settings.compass.asa[0] = 0x90;
    settings.compass.asa[1] = 0xA0;
    settings.compass.asa[2] = 0xB0;
    auto b = bench(settings, c.kind, c.address);
    EXPECT_EQ(c.rc, device_call(dev(*b), &DeviceRoutines::setup));
    const qel_imu6& s = b->driver();
    EXPECT_EQ(c.id, s.compass_id);
    const auto& log = logged();
    // A failed probe must log the warning exactly once, and a good probe must not log it at all.
    const bool warned = std::count(log.begin(), log.end(), "2 Auxiliary AKM compass not found.") == 1;
    if (c.rc == 0) {
        EXPECT_FALSE(warned);
        EXPECT_EQ(0x90, s.compass_asa[0]) << "read in fuse mode, within the slave window";
        EXPECT_EQ(0xA0, s.compass_asa[1]);
        EXPECT_EQ(0xB0, s.compass_asa[2]);
        EXPECT_EQ(0, s.compass_running);
        EXPECT_EQ(0x31, s.compass_mode_reg);
        EXPECT_EQ(0, b->chip().compass().mode()) << "powered down after the probe";
        EXPECT_EQ(0, b->chip().reg(39));
        EXPECT_EQ(0, b->chip().reg(42));
        // Sensor 34 answers a ping only when a compass was identified. After a failed probe it is
        // rejected with invalid arguments.
        EXPECT_EQ(0, device_call(dev(*b), &DeviceRoutines::ping_sensor, 34));
    } else {
        EXPECT_TRUE(warned);
        // A failed probe fails the whole setup, and that failure is logged last with the probe's
        // -1.
        EXPECT_EQ("1 Error -1 while setting-up device.", log.back());
        EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS, device_call(dev(*b), &DeviceRoutines::ping_sensor, 34));
    }
    EXPECT_TRUE(b->chip().asleep()) << "the chip ends the set-up asleep";
    // gtest builds the text after << only when the check fails, so the first violation is indexed
    // only when one exists.
    EXPECT_TRUE(b->chip().violations().empty()) << b->chip().violations()[0];
}

// Only kind 1 with an ak09911, or kind 2 with an ak09912, at the configured address succeeds. A
// swapped kind, silence, another address or another maker's id each fail with -1 and leave the id
// at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeTest,
    ::testing::Values(ProbeCase{"Ak09911AsKind1", "compass=ak09911 compassaddr=0x0c", 1, 0x0C, 0, 35},
                      ProbeCase{"Ak09912AsKind2", "compass=ak09912 compassaddr=0x0e", 2, 0x0E, 0, 36},
                      ProbeCase{"Ak09911AsKind2", "compass=ak09911 compassaddr=0x0c", 2, 0x0C, -1, 0},
                      ProbeCase{"Ak09912AsKind1", "compass=ak09912 compassaddr=0x0c", 1, 0x0C, -1, 0},
                      ProbeCase{"NoAnswer", "", 1, 0x0C, -1, 0},
                      ProbeCase{"OtherAddress", "compass=ak09911 compassaddr=0x0d", 1, 0x0C, -1, 0},
                      ProbeCase{"OtherMaker", "compass=ak09911 compassid=0x49,0x05", 1, 0x0C, -1, 0}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

// Kinds other than 1 and 2 store no compass, so setup succeeds without a single master cycle. A
// qmt45254 ignores the call even for kind 1.
TEST_F(ExtrasTest, KindsOtherThanOneAndTwoLeaveNoCompassAndTheProbeUnrun) {
    for (int kind : {0, 3, 4, -1}) {
        SCOPED_TRACE(kind);
        auto b = bench(withCompass("ak09911"), kind, 0x0C);
        EXPECT_EQ(0, b->driver().compass_id);
        EXPECT_EQ(0, device_call(dev(*b), &DeviceRoutines::setup));
        EXPECT_EQ(0u, b->chip().masterCycles()) << "nothing on the auxiliary bus";
    }
    // The other builds never keep a compass.
    Imu6Bench other(kImu6Qmt45254);
    DeviceImu6_set_aux_compass(&other.device(), 1, 0x0C);
    EXPECT_EQ(0, other.driver().compass_id);
}

// ---- adjustment ----

struct AdjustCase {
    const char* name;
    uint8_t id;
    // Adjustment bytes, one per axis, as a probe would have stored them.
    uint8_t asa[3];
    // Raw 16-bit axis values placed in the measurement block.
    int16_t raw[3];
    // Expected output after adjustment and 16-bit limiting.
    int16_t out[3];
};

class AdjustTest : public ::testing::TestWithParam<AdjustCase> {};

// Builds the block the reader expects: a first byte of 0x01, then x, y and z each as low byte then
// high byte. The last two bytes stay 0.
TEST_P(AdjustTest, ScalesEachAxisByItsAdjustmentOnlyWhenAllThreeAreSet) {
    const AdjustCase& c = GetParam();
    qel_imu6 s{};
    s.compass_id = c.id;
    std::memcpy(s.compass_asa, c.asa, 3);
    uint8_t part[9] = {0x01};
    for (int i = 0; i < 3; ++i) {
        part[1 + 2 * i] = static_cast<uint8_t>(c.raw[i]);
        // The cast to uint16_t before the shift takes the high byte from the two's-complement
        // pattern. For example, -200 is 0xFF38, giving 0x38 and then 0xFF.
        part[2 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(c.raw[i]) >> 8);
    }
    int16_t out[3];
    qel_imu6_compass_read(&s, part, out);
    EXPECT_EQ(c.out[0], out[0]);
    EXPECT_EQ(c.out[1], out[1]);
    EXPECT_EQ(c.out[2], out[2]);
}

// The expected outputs fit raw times (asa + 128), shifted right by 8 for id 36 and by 7 for id 35.
// For Id36Mixed: 1000 * 192 >> 8 = 750, -1000 * 320 >> 8 = -1250 and 1000 * 383 >> 8 = 1496. For
// the saturating case on id 35 with 255: 20000 * 383 >> 7 = 59843, held at 32767, while 5 * 383 >>
// 7 = 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustTest,
    ::testing::Values(
        // id 35 shifts by 7: 128 doubles the value.
        AdjustCase{"Id35Half", 35, {128, 128, 128}, {100, -200, 300}, {200, -400, 600}},
        // id 36 shifts by 8: 128 leaves it.
        AdjustCase{"Id36Half", 36, {128, 128, 128}, {100, -200, 300}, {100, -200, 300}},
        AdjustCase{"Id36Mixed", 36, {0x40, 0xC0, 0xFF}, {1000, -1000, 1000}, {750, -1250, 1496}},
        // An arithmetic shift rounds toward minus infinity: -3 * 129 / 256 = -1.51 gives -2.
        AdjustCase{"NegativeRoundsDown", 36, {1, 1, 1}, {-3, 3, -256}, {-2, 1, -129}},
        AdjustCase{"AnyZeroByteLeavesRaw", 35, {128, 0, 128}, {100, -200, 300}, {100, -200, 300}},
        AdjustCase{"AllZeroLeavesRaw", 36, {0, 0, 0}, {-32768, 32767, 0}, {-32768, 32767, 0}},
        // Beyond 16 bits the value holds at the limit instead of wrapping to the other sign.
        AdjustCase{"SaturatesAtSixteenBits", 35, {255, 255, 255}, {20000, -20000, 5}, {32767, -32768, 14}}),
    [](const ::testing::TestParamInfo<AdjustCase>& info) { return info.param.name; });

// ---- rate ----

struct CompassRateCase {
    // Periods in ms of the chip and of the compass.
    uint16_t chip, compass;
    // Expected values of registers 103 and 52 afterwards. Register 52 also equals the driver's
    // compass_div.
    uint8_t delayCtrl, delayDiv;
};

// Both registers are preset to 0x55 so a value left unwritten shows. The divider is the compass
// period over the chip period minus one: 100/10 gives 9, 20/10 gives 1, and 1000/1 is held at 31.
// A compass period no longer than the chip's (10/10 or 10/20) writes 0 to both registers, and
// register 103 reads 7 whenever the divider is nonzero.
TEST_F(ExtrasTest, CompassRateDelaysTheSlavesBelowTheChipRate) {
    const CompassRateCase cases[] = {{10, 100, 7, 9}, {1, 1000, 7, 31}, {10, 20, 7, 1}, {10, 10, 0, 0}, {20, 10, 0, 0}};
    for (const CompassRateCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.chip) + " ms chip, " + std::to_string(c.compass) + " ms compass");
        auto b = setUp(withCompass("ak09911"), 1, 0x0C);
        b->chip().setReg(52, 0x55);
        b->chip().setReg(103, 0x55);
        EXPECT_EQ(0, qel_imu6_compass_set_rate(&b->driver(), c.chip, c.compass));
        EXPECT_EQ(c.delayCtrl, b->chip().reg(103));
        EXPECT_EQ(c.delayDiv, b->chip().reg(52));
        EXPECT_EQ(c.delayDiv, b->driver().compass_div);
    }
}

// With the accel at 10 ms, register 25 holds 9, and the compass at 100 ms gives a divider of 9.
// The chip therefore samples 100 times in the second checked while the compass measures 10 times.
// The first 100 ms adds ten records of 15 bytes each.
TEST_F(ExtrasTest, CompassAt100msOnA10msChipMeasuresOnceInTenSamples) {
    auto b = setUp(withCompass("ak09911"), 1, 0x0C);
    Device* d = dev(*b);
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::set_sensor_period, 32, uint32_t{10000}));
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::set_sensor_period, 34, uint32_t{100000}));
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 32, uint8_t{1}));
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 34, uint8_t{1}));
    EXPECT_EQ(9, b->chip().reg(25));
    EXPECT_EQ(9, b->chip().reg(52));
    EXPECT_EQ(7, b->chip().reg(103));
    const uint64_t samples = b->chip().samples();
    const uint32_t measured = b->chip().compass().measurements();
    const uint32_t bytes = b->chip().fifoBytes();
    // Advancing virtual time by 100 ms lets the model run ten of its 10 ms samples before the FIFO
    // is read.
    virtualUs() += 100000;
    EXPECT_EQ(bytes + 10 * 15, b->chip().fifoBytes()) << "6 accel and slave 0's 9 bytes a record";
    EXPECT_EQ(0x09, b->chip().reg(35));
    virtualUs() += 900000;
    EXPECT_EQ(samples + 100, b->chip().samples());
    EXPECT_EQ(measured + 10, b->chip().compass().measurements());
}

// ---- streaming ----

TEST_F(ExtrasTest, TheCompassAloneKeepsTheChipAwakeAndStreams) {
    // Enabling only sensor 34 gives power target 0, yet the chip wakes with accel sampling on. It
    // runs at the 200 ms set-up period (register 25 = 199) and decimation stays 1.
    auto b = setUp(withCompass("ak09911"), 1, 0x0C);
    EXPECT_EQ(0, device_call(dev(*b), &DeviceRoutines::enable_sensor, 34, uint8_t{1}));
    const qel_imu6& s = b->driver();
    EXPECT_EQ(0, s.power_state) << "the compass bit alone is target 0";
    EXPECT_EQ(1, s.decimation) << "nothing to decimate";
    EXPECT_EQ(1, s.compass_running);
    EXPECT_EQ(1, s.accel_filter);
    EXPECT_FALSE(b->chip().asleep());
    EXPECT_TRUE(b->chip().accelSampling());
    EXPECT_EQ(199, b->chip().reg(25)) << "the set-up period of 200 ms";
    EXPECT_EQ(0x20, b->chip().reg(106) & 0x20) << "master on";
    EXPECT_EQ(0x01, b->chip().reg(35));
    virtualUs() += 1000000;
    // The latest measurement in the external data: status, then x, y, z little-endian.
    const imu6sim::CompassSettings compass = b->chip().compass().settings();
    const int16_t* field = compass.field;
    for (int i = 0; i < 3; ++i) {
        // Each axis comes from register 74+2i (low) and 75+2i (high). They are combined unsigned,
        // then cast to int16_t so negative field values compare equal.
        const uint16_t v = static_cast<uint16_t>(b->chip().reg(static_cast<uint8_t>(74 + 2 * i)) |
                                                 b->chip().reg(static_cast<uint8_t>(75 + 2 * i)) << 8);
        EXPECT_EQ(field[i], static_cast<int16_t>(v)) << i;
    }
    EXPECT_TRUE(b->chip().violations().empty()) << b->chip().violations()[0];
    // Off again: the master stops and the chip sleeps.
    EXPECT_EQ(0, device_call(dev(*b), &DeviceRoutines::enable_sensor, 34, uint8_t{0}));
    EXPECT_EQ(0, s.compass_running);
    EXPECT_EQ(0, b->chip().reg(39));
    EXPECT_EQ(0, b->chip().reg(42));
    // Once the compass is off, the master cycle count must not grow over a further second.
    const uint64_t cycles = b->chip().masterCycles();
    virtualUs() += 1000000;
    EXPECT_EQ(cycles, b->chip().masterCycles());
}

// The chip runs at 10 ms (register 25 = 9), and decimation 2 gives the accel its 20 ms. The
// compass asks for 5 ms, shorter than the chip period, so both delay registers stay 0.
TEST_F(ExtrasTest, AccelAt20msWithTheCompassAt5msRunsTheChipAt10ms) {
    auto b = setUp(withCompass("ak09911"), 1, 0x0C);
    Device* d = dev(*b);
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::set_sensor_period, 32, uint32_t{20000}));
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::set_sensor_period, 34, uint32_t{5000}));
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 32, uint8_t{1}));
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 34, uint8_t{1}));
    EXPECT_EQ(9, b->chip().reg(25));
    EXPECT_EQ(2, b->driver().decimation);
    EXPECT_EQ(0, b->chip().reg(52));
    EXPECT_EQ(0, b->chip().reg(103));
}

// ---- self test ----

struct CompassSelfTestCase {
    // Part name, which also decides the kind passed to setUp.
    const char* part;
    // Self-test readings the model's compass returns for x, y and z.
    int16_t values[3];
    int rc;
};

// The cases mark the ranges. For ak09911, x and y must be within -30..30 and z within -400..-50;
// for ak09912, x and y within -200..200 and z within -1600..-400. Each bound itself passes, and
// one beyond it fails with -1. Either way the compass must run a self test and end powered down.
TEST_F(ExtrasTest, CompassSelfTestLimitsAreInclusive) {
    const CompassSelfTestCase cases[] = {
        {"ak09911", {30, -30, -50}, 0},     {"ak09911", {-30, 30, -400}, 0},  {"ak09911", {31, 0, -100}, -1},
        {"ak09911", {0, -31, -100}, -1},    {"ak09911", {0, 0, -49}, -1},     {"ak09911", {0, 0, -401}, -1},
        {"ak09912", {200, -200, -400}, 0},  {"ak09912", {-200, 200, -1600}, 0}, {"ak09912", {201, 0, -800}, -1},
        {"ak09912", {0, -201, -800}, -1},   {"ak09912", {0, 0, -399}, -1},    {"ak09912", {0, 0, -1601}, -1},
    };
    for (const CompassSelfTestCase& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + std::to_string(c.values[0]) + ", " + std::to_string(c.values[1]) +
                     ", " + std::to_string(c.values[2]));
        imu6sim::ChipSettings settings = withCompass(c.part);
        std::memset(settings.compass.asa, 0, 3);  // values as read
        std::memcpy(settings.compass.selfTest, c.values, sizeof c.values);
        // Kind 1 for ak09911 and 2 otherwise, matching the probe rule so setup succeeds.
        auto b = setUp(settings, std::strcmp(c.part, "ak09911") == 0 ? 1 : 2, 0x0C);
        const uint32_t before = b->chip().compass().selfTests();
        EXPECT_EQ(c.rc, qel_imu6_compass_self_test(&b->driver()));
        EXPECT_LT(before, b->chip().compass().selfTests());
        EXPECT_EQ(0, b->chip().compass().mode()) << "powered down at the end";
        EXPECT_TRUE(b->chip().violations().empty()) << b->chip().violations()[0];
    }
}

// With its status never ready, the compass makes the self test return -1 after ten status reads,
// and no data read is made.
TEST_F(ExtrasTest, ACompassNeverReadyFailsAfterTenPollsOf15ms) {
    imu6sim::ChipSettings settings = withCompass("ak09911");
    settings.compass.neverReady = true;
    auto b = setUp(settings, 1, 0x0C);
    const uint64_t start = virtualUs();
    EXPECT_EQ(-1, qel_imu6_compass_self_test(&b->driver()));
    // The trace holds only the self test's transfers, since setUp emptied it. The time bound below
    // works out to 13 * 60000 + 10 * 15000 = 930000 us.
    const Trace t = b->take();
    EXPECT_EQ(10u, count(t, "W38=10")) << "ten status reads";
    EXPECT_EQ(0u, count(t, "W38=11")) << "no data read";
    // Two mode writes before, one after, ten status reads: thirteen 60 ms windows and ten waits.
    EXPECT_GE(virtualUs() - start, 13u * 60000 + 10u * 15000);
}

// Without a compass the self test returns -1 before any transfer at all, and the master never
// cycles.
TEST_F(ExtrasTest, WithoutACompassTheSelfTestSendsNothing) {
    auto b = setUp({});
    EXPECT_EQ(-1, qel_imu6_compass_self_test(&b->driver()));
    EXPECT_TRUE(b->take().empty()) << "not even the general call of the auxiliary bus";
    EXPECT_EQ(0u, b->chip().masterCycles());
}

// ---- OIS ----

TEST_F(ExtrasTest, OisPrologueAndRateStep) {
    auto b = setUp({});
    Device* d = dev(*b);
    imu6sim::Imu6Chip& chip = b->chip();
    chip.setReg(104, 0xF0);  // a stale OIS gyro range and rate bit 4
    b->driver().ois_gyro_fsr = 2;
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 31, uint8_t{1}));
    EXPECT_EQ(0x02, chip.reg(112) & 0x02) << "OIS on";
    EXPECT_EQ(0x01, chip.reg(28) & 0x07) << "OIS accel full scale";
    EXPECT_EQ(0x40, chip.reg(104) & 0xE0) << "OIS gyro full scale";
    EXPECT_EQ(5, b->driver().power_state) << "OIS runs on the gyro in low noise";
    EXPECT_EQ(0x10, chip.reg(104) & 0x18) << "no rate step while nothing else streams";
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 33, uint8_t{1}));
    EXPECT_EQ(0x08, chip.reg(104) & 0x18) << "rate step: bit 4 cleared, bit 3 set";
    EXPECT_EQ(0x30, chip.reg(105) & 0x30);
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 31, uint8_t{0}));
    EXPECT_EQ(0, chip.reg(112) & 0x02) << "the prologue clears the OIS bit without OIS";
    EXPECT_TRUE(chip.violations().empty()) << chip.violations()[0];
}

struct OisCase {
    const char* name;
    // Whether a second interface is handed to the device.
    bool secondary;
    // Whether the model fails reads through that interface.
    bool failing;
    bool enabled;
    // Whether exactly one sensor 31 event is expected from the poll.
    bool event;
};

class OisTest : public ExtrasTest, public ::testing::WithParamInterface<OisCase> {};

// Sensor 35 is enabled so the poll has something to read. The matrix set for sensor 33 swaps x and
// y and negates z, and the OIS sample comes out rotated by it, stamped with the current virtual
// time. When no event is due, the poll must leave the driver state byte-for-byte unchanged.
TEST_P(OisTest, EventOnlyWithASecondInterfaceThatAnswers) {
    const OisCase& c = GetParam();
    imu6sim::ChipSettings settings;
    auto b = bench(settings);
    // The second interface wraps the same chip model. As a local it outlives every use of its hal
    // in this test.
    imu6sim::ChipSecondarySerif secondary(b->chip());
    if (c.secondary) DeviceImu6_set_secondary_serif(&b->device(), secondary.hal());
    ASSERT_EQ(0, device_call(dev(*b), &DeviceRoutines::setup));
    ASSERT_EQ(0, device_call(dev(*b), &DeviceRoutines::enable_sensor, 35, uint8_t{1}));  // something to poll
    if (c.enabled) {
        ASSERT_EQ(0, device_call(dev(*b), &DeviceRoutines::enable_sensor, 31, uint8_t{1}));
    }
    const float swap[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
    ASSERT_EQ(0, device_call(dev(*b), &DeviceRoutines::set_mounting_matrix, 33, swap));
    b->chip().failSecondary(c.failing);
    // Copy taken just before the poll, compared by memcmp when no OIS event is expected.
    const qel_imu6 before = b->driver();
    b->events().clear();
    EXPECT_LE(0, device_call(dev(*b), &DeviceRoutines::poll));
    std::vector<SensorEvent> ois;
    for (const SensorEvent& e : b->events()) {
        if (e.sensor == 31) ois.push_back(e);
    }
    if (!c.event) {
        EXPECT_TRUE(ois.empty());
        EXPECT_EQ(0, std::memcmp(&before, &b->driver(), sizeof before)) << "nothing else changes";
        return;
    }
    ASSERT_EQ(1u, ois.size());
    int32_t v[3];
    std::memcpy(v, ois[0].data, sizeof v);
    EXPECT_EQ(-50, v[0]) << "rotated with the accel and gyro matrix";
    EXPECT_EQ(100, v[1]);
    EXPECT_EQ(-25, v[2]);
    EXPECT_EQ(virtualUs(), ois[0].timestamp);
}

INSTANTIATE_TEST_SUITE_P(Cases, OisTest,
                         ::testing::Values(OisCase{"Answers", true, false, true, true},
                                           OisCase{"NoSecondInterface", false, false, true, false},
                                           OisCase{"FailingRead", true, true, true, false},
                                           OisCase{"NotEnabled", true, false, false, false}),
                         [](const ::testing::TestParamInfo<OisCase>& info) { return info.param.name; });

// A drain answers the records it counted, and an overflow 255 at once: only the overflow ends the
// poll before the OIS sample, a count of 255 records does not.
struct OisAfterDrainCase {
    const char* name;
    uint32_t records;  // in the FIFO when the poll comes
    bool overflow;
    // Expected return of the second poll.
    int answer;
    // Expected number of sensor 32 events from the second poll.
    size_t accelEvents;
    bool ois;
};

// Makes gtest name the case in its messages instead of dumping the struct's bytes.
void PrintTo(const OisAfterDrainCase& c, std::ostream* os) { *os << c.name; }

class OisAfterDrainTest : public ExtrasTest, public ::testing::WithParamInterface<OisAfterDrainCase> {};

// The FIFO is enlarged to 4096, the accel is asked for 1 ms with OIS on, and skips are cleared so
// every record yields an event. The first poll drains what the switches left, so the second sees
// only the case's records. 254, 255 or 256 records each answer their own count with the OIS sample
// after, while an overflow answers 255 with no accel events and no OIS sample.
TEST_P(OisAfterDrainTest, OnlyAnOverflowEndsThePollBeforeTheOisSample) {
    const OisAfterDrainCase& c = GetParam();
    imu6sim::ChipSettings settings;
    settings.fifoCapacity = 4096;
    auto b = bench(settings);
    imu6sim::ChipSecondarySerif secondary(b->chip());
    DeviceImu6_set_secondary_serif(&b->device(), secondary.hal());
    ASSERT_EQ(0, device_call(dev(*b), &DeviceRoutines::setup));
    ASSERT_EQ(0, device_call(dev(*b), &DeviceRoutines::set_sensor_period, 32, 1000u));
    ASSERT_EQ(0, device_call(dev(*b), &DeviceRoutines::enable_sensor, 32, uint8_t{1}));
    ASSERT_EQ(0, device_call(dev(*b), &DeviceRoutines::enable_sensor, 31, uint8_t{1}));
    for (uint8_t& skip : b->driver().skip) skip = 0;
    // Sample period in ms is register 25 plus one.
    const uint32_t period = 1 + b->chip().reg(25);
    // Drain what the switches left, then let exactly the case's records come.
    ASSERT_LE(0, device_call(dev(*b), &DeviceRoutines::poll));
    // For example, with register 25 at 0 the period is 1 ms, so 254 records take 254000 us.
    virtualUs() += c.records * period * 1000;
    if (c.overflow) b->chip().overflowNow();
    b->events().clear();
    EXPECT_EQ(c.answer, device_call(dev(*b), &DeviceRoutines::poll));
    size_t accel = 0;
    size_t ois = 0;
    for (const SensorEvent& e : b->events()) {
        accel += e.sensor == 32;
        ois += e.sensor == 31;
    }
    EXPECT_EQ(c.accelEvents, accel);
    EXPECT_EQ(c.ois ? 1u : 0u, ois);
}

INSTANTIATE_TEST_SUITE_P(Cases, OisAfterDrainTest,
                         ::testing::Values(OisAfterDrainCase{"Records254", 254, false, 254, 254, true},
                                           OisAfterDrainCase{"Records255", 255, false, 255, 255, true},
                                           OisAfterDrainCase{"Records256", 256, false, 256, 256, true},
                                           OisAfterDrainCase{"Overflow", 10, true, 255, 0, false}),
                         [](const ::testing::TestParamInfo<OisAfterDrainCase>& info) { return info.param.name; });

// ---- FSYNC ----

TEST_F(ExtrasTest, FsyncConfigurationStaysAwakeThroughBankOne) {
    auto b = setUp({});
    imu6sim::Imu6Chip& chip = b->chip();
    chip.setBank1(18, 0x80);  // as a chip may come up
    ASSERT_TRUE(chip.asleep());
    EXPECT_EQ(0, device_call(dev(*b), &DeviceRoutines::enable_sensor, 60, uint8_t{1}));
    const Trace t = b->take();
    const auto first = std::find(t.begin(), t.end(), "W118=20");
    const auto back = std::find(t.begin(), t.end(), "W118=00");
    ASSERT_NE(t.end(), first);
    ASSERT_NE(t.end(), back);
    EXPECT_EQ("W107=01", *(first - 1)) << "woken once before bank 1";
    for (auto it = first; it != back; ++it) EXPECT_NE("W107", it->substr(0, 4)) << "a power write in bank 1";
    EXPECT_TRUE(chip.violations().empty()) << chip.violations()[0];
    EXPECT_EQ(0, chip.bank1(18) & 0x80);
    EXPECT_EQ(0x40, chip.bank1(13) & 0x40);
    EXPECT_EQ(0x80, chip.reg(46) & 0x80);
    EXPECT_EQ(0x08, chip.reg(26) & 0x38) << "FSYNC source 1";
    EXPECT_TRUE(chip.asleep()) << "power state restored";
    // Another sensor switched off rewrites the configuration with on = 0 (FSYNC stays marked).
    ASSERT_EQ(0, device_call(dev(*b), &DeviceRoutines::enable_sensor, 32, uint8_t{1}));
    EXPECT_EQ(0x08, chip.reg(26) & 0x38);
    ASSERT_EQ(0, device_call(dev(*b), &DeviceRoutines::enable_sensor, 32, uint8_t{0}));
    EXPECT_EQ(0, chip.reg(26) & 0x38);
    EXPECT_EQ(1, qel_imu6_is_enabled(&b->driver(), IMU6_IDX_FSYNC));
    EXPECT_TRUE(chip.violations().empty()) << chip.violations()[0];
}

// qel_imu6_fsync_read returns 8 and fills the value while a pulse is pending, and 0 otherwise. A
// pulse whose value read from register 95 fails also gives 0.
TEST_F(ExtrasTest, FsyncReadReportsAPulseOnceWithItsValue) {
    auto b = setUp({});
    ASSERT_EQ(0, device_call(dev(*b), &DeviceRoutines::enable_sensor, 60, uint8_t{1}));
    int16_t value = 0;
    EXPECT_EQ(0, qel_imu6_fsync_read(&b->driver(), &value)) << "no pulse yet";
    ASSERT_TRUE(b->chip().fsync(0xBEEF));
    EXPECT_EQ(8, qel_imu6_fsync_read(&b->driver(), &value));
    EXPECT_EQ(static_cast<int16_t>(0xBEEF), value);
    EXPECT_EQ(0, qel_imu6_fsync_read(&b->driver(), &value)) << "66 clears on read";
    ASSERT_TRUE(b->chip().fsync(0x0102));
    b->chip().failReadsOf(95);
    EXPECT_EQ(0, qel_imu6_fsync_read(&b->driver(), &value)) << "a value not read is no event";
}

// ---- the build's rows ----

TEST_F(ExtrasTest, InitRowOnBothBuses) {
    // The same expected list holds on I2C and on SPI, so init's transfers do not depend on the
    // bus. Init leaves OIS gyro range 0, OIS accel range 1 and gyro range 3.
    for (uint32_t serifType : {uint32_t{SERIF_TYPE_I2C}, uint32_t{SERIF_TYPE_SPI}}) {
        SCOPED_TRACE(serifType);
        Imu6Bench b(kImu6Qmt45235, serifType);
        ASSERT_EQ(0, qel_imu6_init(&b.driver()));
        // Each entry is W or R, the register in decimal, and for a write its byte in hex.
        const Trace expected = {"W107=80", "R107",    "R107",    "R107",    "W107=01", "W108=3F", "R117",
                                "W25=09",  "R106",    "W107=01", "W106=00", "W107=41", "W107=01", "W35=00",
                                "W107=41", "W29=C0",  "W107=01", "W26=C0",  "W107=41", "W56=01"};
        EXPECT_EQ(expected, b.take()) << "no 106 write of its own, SPI bit never set";
        EXPECT_EQ(0, b.driver().ois_gyro_fsr);
        EXPECT_EQ(1, b.driver().ois_accel_fsr);
        EXPECT_EQ(3, b.driver().gyro_fsr);
    }
}

struct ClockWrapCase {
    // Power state set in the driver before the call.
    uint8_t from;
    uint16_t request, period;
    // Whether exactly one clock change around a write of 108 is expected.
    bool wrapped;
};

// From states 3 to 6, a request for the accel alone gets exactly one wrap at period 20 or 1.
// States 0, 1 and 2, or a request that keeps the gyro, get none. A wrap is a write of 107 with low
// three bits 0, then directly a write of 108, then 107 with low bits 1, with at least 1000 us
// between the first two.
TEST_F(ExtrasTest, ClockChangeAroundThe108StepFromGyroStatesToAccelOnes) {
    const ClockWrapCase cases[] = {
        {3, IMU6_REQ_ACCEL, 20, true}, {4, IMU6_REQ_ACCEL, 20, true}, {5, IMU6_REQ_ACCEL, 20, true},
        {6, IMU6_REQ_ACCEL, 20, true}, {3, IMU6_REQ_ACCEL, 1, true},  {4, IMU6_REQ_ACCEL, 1, true},
        {5, IMU6_REQ_ACCEL, 1, true},  {6, IMU6_REQ_ACCEL, 1, true},  {0, IMU6_REQ_ACCEL, 20, false},
        {2, IMU6_REQ_ACCEL, 20, false}, {1, IMU6_REQ_ACCEL, 1, false}, {5, IMU6_REQ_ACCEL | IMU6_REQ_GYRO, 1, false},
        {0, IMU6_REQ_GYRO, 20, false},
    };
    for (const ClockWrapCase& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.from) + " request " + std::to_string(c.request) + " period " +
                     std::to_string(c.period));
        auto b = setUp({});
        qel_imu6& s = b->driver();
        s.power_state = c.from;
        const uint64_t start = virtualUs();
        EXPECT_EQ(0, qel_imu6_set_power_state(&s, c.request, c.period));
        const auto& trace = b->chip().trace();
        int wraps = 0;
        // Scans every window of three consecutive transfers in the model's trace, which records
        // register, bytes, direction and time for each.
        for (size_t i = 0; i + 2 < trace.size(); ++i) {
            const auto& a = trace[i];
            const auto& m = trace[i + 1];
            const auto& z = trace[i + 2];
            if (a.write && a.reg == 107 && (a.bytes[0] & 7) == 0) {
                ++wraps;
                EXPECT_TRUE(m.write && m.reg == 108) << "the 108 step inside";
                EXPECT_TRUE(z.write && z.reg == 107 && (z.bytes[0] & 7) == 1) << "clock back to auto";
                EXPECT_GE(m.timeUs - a.timeUs, 1000u) << "1 ms with the clock changed";
            }
        }
        EXPECT_EQ(c.wrapped ? 1 : 0, wraps);
        EXPECT_GE(virtualUs(), start);
    }
}

// ---- the data path ----

std::vector<SensorEvent> eventsOf(Imu6Bench& b, uint32_t sensor) {
    std::vector<SensorEvent> out;
    for (const SensorEvent& e : b.events()) {
        if (e.sensor == sensor) out.push_back(e);
    }
    return out;
}

// Adjustment 128 on id 35 doubles each axis. Twenty polls 50 ms apart cover one second at 10 ms,
// so 100 records, and the divider of 9 puts compass data in one record of ten, giving 10 events.
// At least 90 accel events allows for records dropped after the switches. The matrix on sensor 34
// swaps x and y and negates z, so x = 2 * field[1], y = 2 * field[0] and z = -2 * field[2].
TEST_F(ExtrasTest, CompassSamplesComeOnceInTenRecordsAdjustedAndRotated) {
    imu6sim::ChipSettings settings = withCompass("ak09911");
    settings.compass.asa[0] = settings.compass.asa[1] = settings.compass.asa[2] = 128;  // x 2 on id 35
    settings.fifoCapacity = 4096;
    auto b = setUp(settings, 1, 0x0C);
    Device* d = dev(*b);
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::set_sensor_period, 32, uint32_t{10000}));
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::set_sensor_period, 34, uint32_t{100000}));
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 32, uint8_t{1}));
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 34, uint8_t{1}));
    const float swap[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::set_mounting_matrix, 34, swap));
    b->events().clear();
    int records = 0;
    for (int i = 0; i < 20; ++i) {
        virtualUs() += 50000;
        const int n = device_call(d, &DeviceRoutines::poll);
        ASSERT_LE(0, n);
        records += n;
    }
    const auto compass = eventsOf(*b, 34);
    EXPECT_EQ(100, records);
    EXPECT_EQ(10u, compass.size()) << "one in (52 + 1) records";
    EXPECT_LE(90u, eventsOf(*b, 32).size());
    const int16_t* field = settings.compass.field;
    ASSERT_FALSE(compass.empty());
    // The first read comes before the first measurement: zeros, as the compass shows them then.
    EXPECT_EQ(0, i32(compass[0], 0));
    for (const SensorEvent& e : std::vector<SensorEvent>(compass.begin() + 1, compass.end())) {
        EXPECT_EQ(2 * field[1], i32(e, 0)) << "y to x, doubled by the adjustment";
        EXPECT_EQ(2 * field[0], i32(e, 1));
        EXPECT_EQ(-2 * field[2], i32(e, 2));
    }
    EXPECT_EQ(0u, b->chip().underflows());
    EXPECT_TRUE(b->chip().violations().empty()) << b->chip().violations()[0];
}

// A first poll after 30 ms drains what the switches left. Then 20 ms gives two records, and a
// pulse made before the poll yields one sensor 60 event ahead of both accel events. That event
// carries the pulse's value and the first accel event's timestamp. The next two records, without a
// pulse, bring no sensor 60 event.
TEST_F(ExtrasTest, FsyncEventsComeFirstInTheirRecordAndOnlyAfterAPulse) {
    auto b = setUp({});
    Device* d = dev(*b);
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::set_sensor_period, 32, uint32_t{10000}));
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 32, uint8_t{1}));
    ASSERT_EQ(0, device_call(d, &DeviceRoutines::enable_sensor, 60, uint8_t{1}));
    for (uint8_t& skip : b->driver().skip) skip = 0;  // the drop after a switch is not what this shows
    virtualUs() += 30000;
    ASSERT_LE(0, device_call(d, &DeviceRoutines::poll));
    b->events().clear();
    virtualUs() += 20000;
    ASSERT_TRUE(b->chip().fsync(0x1234));
    ASSERT_EQ(2, device_call(d, &DeviceRoutines::poll));
    std::vector<uint32_t> order;
    for (const SensorEvent& e : b->events()) order.push_back(e.sensor);
    EXPECT_EQ((std::vector<uint32_t>{60, 32, 32}), order) << "the pulse goes with the first record read after it";
    const auto fsync = eventsOf(*b, 60);
    ASSERT_EQ(1u, fsync.size());
    int16_t value;
    std::memcpy(&value, fsync[0].data, sizeof value);
    EXPECT_EQ(0x1234, value);
    EXPECT_EQ(eventsOf(*b, 32)[0].timestamp, fsync[0].timestamp);
    b->events().clear();
    virtualUs() += 20000;
    ASSERT_EQ(2, device_call(d, &DeviceRoutines::poll));
    EXPECT_TRUE(eventsOf(*b, 60).empty()) << "no pulse, no event";
}

// qel_imu6_self_test returns 7 when the compass self test also passes and 3 otherwise, so the
// compass contributes 4. A z reading of 0 is outside ak09911's -400..-50. Without a compass the
// master never cycles. The self_test routine accepts sensor 34 only with a compass and otherwise
// returns invalid arguments.
TEST_F(ExtrasTest, SelfTestRunsTheCompassSelfTestOnlyWithACompass) {
    const struct {
        const char* name;
        bool compass;
        bool compassPasses;
        int passBits;
    } cases[] = {{"CompassPasses", true, true, 7}, {"CompassFails", true, false, 3}, {"NoCompass", false, false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        imu6sim::ChipSettings settings = c.compass ? withCompass("ak09911") : imu6sim::ChipSettings{};
        if (!c.compassPasses) settings.compass.selfTest[2] = 0;  // z out of its limits
        auto b = setUp(settings, c.compass ? 1 : 0, 0x0C);
        const uint64_t cycles = b->chip().masterCycles();
        const uint32_t selfTests = b->chip().compass().selfTests();
        EXPECT_EQ(c.passBits, qel_imu6_self_test(&b->driver()));
        if (c.compass) {
            EXPECT_LT(selfTests, b->chip().compass().selfTests());
        } else {
            EXPECT_EQ(cycles, b->chip().masterCycles()) << "nothing on the auxiliary bus";
        }
        EXPECT_EQ(0u, b->chip().underflows());
    }
    // The routine takes sensor 34 with a compass only.
    auto with = setUp(withCompass("ak09911"), 1, 0x0C);
    EXPECT_EQ(0, device_call(dev(*with), &DeviceRoutines::self_test, 34));
    auto without = setUp({});
    EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS, device_call(dev(*without), &DeviceRoutines::self_test, 34));
}

}  // namespace
