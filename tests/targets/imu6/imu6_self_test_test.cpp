// Self test and bias measurement of the 6-axis devices against the chip model's built-in self
// test and factory codes, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "device/errors.h"
#include "imu6_fixture.h"

using namespace imu6test;
using Trace = std::vector<std::string>;

namespace {

// log_ is declared before clock_, so it is built first and destroyed last.
class SelfTest : public ::testing::Test {
protected:
    LogCapture log_;
    VirtualClock clock_;
};

// Exact values of qel_imu6_st_limit at chosen codes: code 0 maps to 0, code 1 to 2620, and code
// 255 to 32804.
TEST(SelfTestLimits, EntriesAreExactFloors) {
    const struct {
        uint8_t code;
        uint16_t limit;
    } cases[] = {{0, 0}, {1, 2620}, {2, 2646}, {10, 2865}, {178, 15247}, {181, 15709}, {255, 32804}};
    for (const auto& c : cases) EXPECT_EQ(c.limit, qel_imu6_st_limit(c.code)) << int(c.code);
}

// ---- the checks, against the factory codes in the chip ----

struct CheckCase {
    const char* name;
    bool gyro;               // else accel
    // Factory codes are written to three consecutive registers, starting at 0 for the gyro and at
    // 13 for the accel.
    std::vector<uint8_t> codes;
    std::vector<int32_t> normal, selfTest;
    // 0 means pass and 1 means fail.
    int expected;
};

class CheckTest : public SelfTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, AnswersPassOrFail) {
    const CheckCase& c = GetParam();
    Imu6Bench b(kImu6Qmt45258);
    const uint8_t reg = c.gyro ? 0 : 13;
    for (int i = 0; i < 3; ++i) b.chip().setReg(static_cast<uint8_t>(reg + i), c.codes[i]);
    // The two checks take their arrays in opposite order: the gyro check gets the self-test
    // response first, the accel check the normal one.
    const int rc = c.gyro ? qel_imu6_st_check_gyro(&b.driver(), c.selfTest.data(), c.normal.data())
                          : qel_imu6_st_check_accel(&b.driver(), c.normal.data(), c.selfTest.data());
    EXPECT_EQ(c.expected, rc);
}

// Gyro code 1 maps to 2620, and the floor lies between 1309999 and 1310000, which is 2620 × 500.
// Accel code 10 maps to 2865, and the response is self-test minus normal: 19249000 - 16384000 =
// 2865000 passes. A ratio of 4297500 / 2865000 = 1.5 passes and 4300365 / 2865000 = 1.501 fails.
// Codes 0, 5, 5 give a magnitude window from 3686000 to 11059000.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTest,
    ::testing::Values(
        CheckCase{"GyroCode1Response1500000Passes", true, {1, 1, 1}, {0, 0, 0}, {1500000, 1500000, 1500000}, 0},
        CheckCase{"GyroCode1Response1309999Fails", true, {1, 1, 1}, {0, 0, 0}, {1310000, 1310000, 1309999}, 1},
        CheckCase{"GyroNegativeResponseFails", true, {1, 1, 1}, {0, 0, 0}, {-1500000, 1500000, 1500000}, 1},
        CheckCase{"GyroCodeZeroUsesTheFixedMinimum", true, {0, 10, 10}, {0, 0, 0}, {7860000, 7860000, 7859999}, 1},
        CheckCase{"GyroCodeZeroAtTheFixedMinimumPasses", true, {0, 10, 10}, {0, 0, 0}, {7860000, 7860000, 7860000}, 0},
        CheckCase{"GyroBiasAbove2620000Fails", true, {1, 1, 1}, {2620001, 0, 0}, {4200000, 1500000, 1500000}, 1},
        CheckCase{"GyroBiasOf2620000Passes", true, {1, 1, 1}, {0, -2620000, 0}, {1500000, 0, 1500000}, 0},
        CheckCase{"AccelCode10Response2865000Passes", false, {10, 10, 10}, {0, 0, 16384000}, {2865000, 2865000, 19249000}, 0},
        CheckCase{"AccelCode10Response1400000Fails", false, {10, 10, 10}, {0, 0, 0}, {1400000, 2865000, 2865000}, 1},
        CheckCase{"AccelRatio1500Passes", false, {10, 10, 10}, {0, 0, 0}, {4297500, 2865000, 2865000}, 0},
        CheckCase{"AccelRatio1501Fails", false, {10, 10, 10}, {0, 0, 0}, {4300365, 2865000, 2865000}, 1},
        CheckCase{"AccelCodes055WindowLowEdgePasses", false, {0, 5, 5}, {0, 0, 0}, {3686000, -3686000, 11059000}, 0},
        CheckCase{"AccelCodes055BelowTheWindowFails", false, {0, 5, 5}, {0, 0, 0}, {3686000, 3685999, 5000000}, 1},
        CheckCase{"AccelCodes055AboveTheWindowFails", false, {0, 5, 5}, {0, 0, 0}, {5000000, 5000000, 11059001}, 1}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// On this build the gyro check reads register 80 and the accel check reads 13; a failing read of
// either comes back as QEL_ERROR_TRANSPORT.
TEST_F(SelfTest, AFailedCodeReadAnswersTheError) {
    Imu6Bench b(kImu6Qmt45254);
    const int32_t zero[3] = {0, 0, 0};
    b.chip().failRegister(13);
    EXPECT_EQ(QEL_ERROR_TRANSPORT, qel_imu6_st_check_accel(&b.driver(), zero, zero));
    b.chip().failRegister(80);
    EXPECT_EQ(QEL_ERROR_TRANSPORT, qel_imu6_st_check_gyro(&b.driver(), zero, zero));
}

// ---- collection modes per build ----

struct CollectCase {
    const Imu6Build* build;
    uint8_t mode;
    // Expected register 35 value written in the first round of the collection.
    uint8_t content;
    // Length of each read of register 116: 14 on qmt45254 and qmt45251, 12 on the other builds.
    uint32_t recordSize;
    // Virtual time from the mode write to register 107 until the first count read of register 114.
    uint32_t waitMs;
    // Whether W35=00 comes just before the count read.
    bool fifoStop;
    // First value written to register 29 during the collection.
    uint8_t reg29;
};

class CollectTest : public SelfTest, public ::testing::WithParamInterface<CollectCase> {};

TEST_P(CollectTest, OneRoundOfTheModeAsTheBuildCollects) {
    const CollectCase& c = GetParam();
    imu6sim::ChipSettings settings;
    // Noise is off so the averages come out exact, and the FIFO holds 4096 bytes.
    settings.world.noise = 0;
    settings.fifoCapacity = 4096;
    Imu6Bench b(*c.build, SERIF_TYPE_I2C, settings);
    int32_t gyro[3], accel[3];
    ASSERT_EQ(0, qel_imu6_st_collect(&b.driver(), c.mode, 0, gyro, accel));
    const auto t = b.chip().trace();
    // The first round: 106 = 04, 106 = 40, 35 = content, 107 = mode, wait, ..., count, records.
    size_t first = 0;
    while (first < t.size() && !(t[first].write && t[first].reg == 106 && t[first].bytes[0] == 0x04)) ++first;
    // The round starts at its first W106=04; the content write is two entries later and the mode
    // write three entries later.
    ASSERT_LT(first + 4, t.size());
    // The lambda formats the content as two upper-case hex digits, matching describe().
    EXPECT_EQ("W35=" + [&] { char h[3]; std::snprintf(h, sizeof h, "%02X", c.content); return std::string(h); }(),
              describe(t[first + 2]));
    size_t count = first;
    while (count < t.size() && !(!t[count].write && t[count].reg == 114)) ++count;
    // count points at the first read of register 114 after the round starts; the record read must
    // follow it directly.
    ASSERT_LT(count + 1, t.size());
    EXPECT_EQ(c.waitMs * 1000, t[count].timeUs - t[first + 3].timeUs) << "the wait before the count";
    EXPECT_EQ(c.fifoStop, describe(t[count - 1]) == "W35=00");
    EXPECT_EQ("R116/" + std::to_string(c.recordSize), describe(t[count + 1]));
    const auto w29 = std::find_if(t.begin(), t.end(), [](const imu6sim::Transfer& x) { return x.write && x.reg == 29; });
    ASSERT_NE(t.end(), w29);
    EXPECT_EQ(c.reg29, w29->bytes[0]);
    size_t records = 0;
    for (const auto& x : t) records += !x.write && x.reg == 116;
    // 200 record reads over the whole collection, with no FIFO underflow.
    EXPECT_EQ(200u, records);
    EXPECT_EQ(0u, b.chip().underflows());
    // The model's values, x 1000 (full scale code 0 while collecting).
    if (c.mode != IMU6_ST_GYRO_LP) {
        // The averages are the model's rest values times 1000: z 16384 + 6 gives 16390000, and
        // gyro y -14 gives -14000. A mode that leaves a sensor out has that output unchecked.
        EXPECT_EQ(16390000, accel[2]);
    }
    if (c.mode != IMU6_ST_ACCEL_LP) {
        EXPECT_EQ(-14000, gyro[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, CollectTest,
    ::testing::Values(CollectCase{&kImu6Qmt45254, IMU6_ST_NORMAL, 0x18, 14, 5, false, 0x02},
                      CollectCase{&kImu6Qmt45254, IMU6_ST_ACCEL_LP, 0x18, 14, 50, false, 0x08},
                      CollectCase{&kImu6Qmt45251, IMU6_ST_GYRO_LP, 0x18, 14, 50, false, 0x02},
                      CollectCase{&kImu6Qmt450xx, IMU6_ST_NORMAL, 0x78, 12, 60, true, 0xC2},
                      CollectCase{&kImu6Qmt450xx, IMU6_ST_ACCEL_LP, 0x78, 12, 300, true, 0xC8},
                      CollectCase{&kImu6Qat45295, IMU6_ST_GYRO_LP, 0x78, 12, 300, true, 0x02},
                      CollectCase{&kImu6Qmt45258, IMU6_ST_NORMAL, 0x78, 12, 60, true, 0x02},
                      CollectCase{&kImu6Qmt45253, IMU6_ST_NORMAL, 0x78, 12, 5, true, 0x02},
                      CollectCase{&kImu6Qmt45253, IMU6_ST_ACCEL_LP, 0x78, 12, 50, true, 0x08},
                      CollectCase{&kImu6Qmt45235, IMU6_ST_NORMAL, 0x78, 12, 60, true, 0xC2},
                      CollectCase{&kImu6Qmt45235, IMU6_ST_ACCEL_LP, 0x78, 12, 300, true, 0xC8},
                      CollectCase{&kImu6Qmt45235, IMU6_ST_GYRO_LP, 0x78, 12, 300, true, 0xC2}),
    [](const ::testing::TestParamInfo<CollectCase>& info) {
        // The name joins the build name and the mode number.
        return std::string(info.param.build->name) + "_mode" + std::to_string(info.param.mode);
    });

// ---- the device routine ----

struct RunCase {
    const char* name;
    const Imu6Build* build;
    std::vector<std::string> words;  // model settings
    int expected;                    // device routine
    bool offsetsValid;
};

class RunTest : public SelfTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunTest, PassesFailsAndRestoresTheChip) {
    const RunCase& c = GetParam();
    std::vector<std::string> words = {c.build->name};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // The model is built from the build name plus the case's words, and only its world is copied
    // into the bench's settings.
    auto model = imu6sim::makeChip(words);
    imu6sim::ChipSettings settings;
    settings.world = model->world();
    Imu6Bench b(*c.build, SERIF_TYPE_I2C, settings);
    ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::setup));
    const uint64_t start = virtualUs();
    EXPECT_EQ(c.expected, device_call(dev(b), &DeviceRoutines::self_test, 32));
    EXPECT_EQ(c.offsetsValid, b.driver().offsets_valid != 0);
    EXPECT_GT(start + 60000000u, virtualUs()) << "bounded";
    EXPECT_EQ(0u, b.chip().underflows());
}

// One sensor passing is enough for 0 and valid offsets; -1 and invalid offsets come only when both
// fail, by response or by factory code.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunTest,
    ::testing::Values(RunCase{"DefaultsPass", &kImu6Qmt45254, {}, 0, true},
                      RunCase{"DefaultsPassOnAByteBuild", &kImu6Qmt45258, {}, 0, true},
                      RunCase{"DefaultsPassOnQmt45253", &kImu6Qmt45253, {}, 0, true},
                      RunCase{"DefaultsPassOnQmt45235WithoutACompass", &kImu6Qmt45235, {}, 0, true},
                      RunCase{"GyroPassAccelFailIsEnough", &kImu6Qmt450xx, {"accelst=1400,2865,2865"}, 0, true},
                      RunCase{"AccelPassGyroFailIsEnough", &kImu6Qmt45251, {"gyrost=100,2865,2865"}, 0, true},
                      RunCase{"NothingPassesIsKo", &kImu6Qat45295, {"accelst=0,0,0", "gyrost=0,0,0"}, -1, false},
                      RunCase{"FailingCodesAreKo", &kImu6Qmt45254, {"accelcodes=200,200,200", "gyrocodes=255,255,255"}, -1,
                              false}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST_F(SelfTest, SavesAndRestoresTheRegistersAroundTheTest) {
    Imu6Bench b(kImu6Qmt45254);
    // Values are given in kImu6StSavedRegs order. The tail shows that order as 56, 35, 106, 26,
    // 27, 28, 29, 25, 30, 107, 108, and the restore writes the values back in it.
    const uint8_t saved[11] = {0x01, 0x18, 0x40, 0xC1, 0x18, 0x08, 0x09, 0x13, 0x00, 0x01, 0x07};
    for (unsigned i = 0; i < 11; ++i) b.chip().setReg(kImu6StSavedRegs[i], saved[i]);
    EXPECT_EQ(3, qel_imu6_self_test(&b.driver()));
    const auto t = b.chip().trace();
    ASSERT_GT(t.size(), 24u);
    // Save: 107 first, the chip woken, then the rest in their order.
    const Trace head = describe(std::vector<imu6sim::Transfer>(t.begin(), t.begin() + 12));
    // Register 107 is read before anything else, and W107=01 follows before the remaining
    // registers are read.
    EXPECT_EQ((Trace{"R107", "W107=01", "R56", "R35", "R106", "R26", "R27", "R28", "R29", "R25", "R30", "R108"}), head);
    const Trace tail = describe(std::vector<imu6sim::Transfer>(t.end() - 12, t.end()));
    EXPECT_EQ((Trace{"W108=3F", "W56=01", "W35=18", "W106=40", "W26=C1", "W27=18", "W28=08", "W29=09", "W25=13",
                     "W30=00", "W107=01", "W108=07"}),
              tail);
    EXPECT_EQ(200000u, t[t.size() - 11].timeUs - t[t.size() - 12].timeUs) << "200 ms after 108 = 3F";
    // factory_read ends at 0 after the test.
    EXPECT_EQ(0, b.driver().factory_read);
}

TEST_F(SelfTest, TwoFailedTriesEndTheTestAndRestore) {
    Imu6Bench b(kImu6Qmt45258);
    b.chip().failRegister(114);  // every count read of the collection fails
    // The test answers 0 here, makes two tries of the first mode that each end in a failed count,
    // and never reaches the self-test mode.
    EXPECT_EQ(0, qel_imu6_self_test(&b.driver()));
    const Trace t = describe(b.chip().trace());
    EXPECT_EQ(2, std::count(t.begin(), t.end(), "W106=04")) << "two tries of the first mode, one round each";
    EXPECT_EQ(0, std::count(t.begin(), t.end(), "W27=E0")) << "the self-test mode never ran";
    // Even after the failures, the restore starts with W108=3F twelve transfers from the end, as
    // in the previous test.
    EXPECT_EQ("W108=3F", t[t.size() - 12]);
    EXPECT_EQ((Trace{"W56=00", "W35=00", "W106=00"}), Trace(t.end() - 11, t.end() - 8));
}

TEST_F(SelfTest, ASilentChipIsBoundedAndKo) {
    const struct {
        const char* name;
        imu6sim::ChipSettings settings;
        bool deadBus;
    } cases[] = {{"FifoNeverFills", [] { imu6sim::ChipSettings s; s.fifoCapacity = 0; return s; }(), false},
                 {"NoAnswerAtAll", {}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Imu6Bench b(kImu6Qmt45254, SERIF_TYPE_I2C, c.settings);
        ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::setup));
        if (c.deadBus) {
            b.chip().failReads(true);
            b.chip().failWrites(true);
        }
        const uint64_t start = virtualUs();
        // Self test on sensor 33 must answer -1 in both cases and leave the offsets invalid.
        EXPECT_EQ(-1, device_call(dev(b), &DeviceRoutines::self_test, 33));
        // Two tries of 20 empty rounds of 5 ms plus the fixed waits, the restore and the set-up.
        EXPECT_GT(start + 5000000u, virtualUs());
        EXPECT_FALSE(b.driver().offsets_valid);
    }
}

TEST_F(SelfTest, ASecondRunWarnsAndAnswersZeroWithoutTouchingTheChip) {
    Imu6Bench b(kImu6Qmt45254);
    ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::setup));
    ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::self_test, 32));
    b.take();
    // The log is cleared so that only the second run's lines remain.
    logged().clear();
    EXPECT_EQ(0, device_call(dev(b), &DeviceRoutines::self_test, 33));
    // The second run, on sensor 33, sends nothing to the chip.
    EXPECT_TRUE(b.take().empty());
    EXPECT_EQ(std::vector<std::string>{"2 Self-test already ran once!"}, logged());
}

TEST_F(SelfTest, MeasuredOffsetsReachTheChipAndReadBack) {
    imu6sim::ChipSettings settings;
    settings.world.noise = 0;
    Imu6Bench b(kImu6Qmt45254, SERIF_TYPE_I2C, settings);
    ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::setup));
    // The self test measures the rest values and stores them as offsets.
    ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::self_test, 32));
    // The model's rest values at full scale code 0: accel (12, -8, 16384 + 6), gyro (20, -14, 9).
    EXPECT_EQ((std::vector<int32_t>{12, -8, 16390}),
              std::vector<int32_t>(b.driver().accel_ofs_ln, b.driver().accel_ofs_ln + 3));
    EXPECT_EQ((std::vector<int32_t>{20, -14, 9}), std::vector<int32_t>(b.driver().gyro_ofs_lp, b.driver().gyro_ofs_lp + 3));
    b.take();
    // Both sensors are set to 1000 µs and then switched on; the trace of this enable path must
    // hold the offset writes.
    ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::set_sensor_period, 32, 1000u));
    ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::set_sensor_period, 33, 1000u));
    ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::enable_sensor, 32, uint8_t{1}));
    ASSERT_EQ(0, device_call(dev(b), &DeviceRoutines::enable_sensor, 33, uint8_t{1}));
    const Trace t = b.take();
    // Factory (0x0A2C, -0x0C4A, 0x1C40): x (2604 - 1) & ~1 = 2602, y (-3146 + 1) & ~1 = -3146,
    // z (7232 - 2048) & ~1 + 2048 = 7232; gyro 20 / -4, -14 / -4, 9 / -4.
    for (const char* w : {"W119=0A 2A", "W122=F3 B6", "W125=1C 40", "W19=FF FB", "W21=00 03", "W23=FF FE"}) {
        EXPECT_NE(t.end(), std::find(t.begin(), t.end(), w)) << w << " in " << ::testing::PrintToString(t);
    }
    int32_t out[6];
    // Key 128 answers 24 bytes, six int32 values. Accel reads back stored × 4, with 16384 removed
    // from z: 12 × 4 = 48, -8 × 4 = -32, 6 × 4 = 24, each given twice.
    ASSERT_EQ(24, device_call(dev(b), &DeviceRoutines::get_sensor_config, 32, 128, static_cast<void*>(out), uint16_t{24}));
    EXPECT_EQ((std::vector<int32_t>{48, -32, 24, 48, -32, 24}), std::vector<int32_t>(out, out + 6));
    ASSERT_EQ(24, device_call(dev(b), &DeviceRoutines::get_sensor_config, 33, 128, static_cast<void*>(out), uint16_t{24}));
    // Gyro reads back stored × 500: 20 gives 10000, -14 gives -7000 and 9 gives 4500, again given
    // twice.
    EXPECT_EQ((std::vector<int32_t>{10000, -7000, 4500, 10000, -7000, 4500}), std::vector<int32_t>(out, out + 6));
}

}  // namespace
