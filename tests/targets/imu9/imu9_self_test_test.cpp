// The 9-axis self test: response tables, judgment, preparation and restore, retries, and the
// device routine around it, on the chip model's self-test response and the virtual clock.
#include <array>

#include "imu9_fixture.h"

namespace {

using imu9test::Imu9Fixture;

// Code 0 gives 0 and code 1 gives the base; each 1310 entry is the 2620 entry halved and rounded
// down, for example 15247 → 7623.
TEST(Imu9SelfTestTable, EntriesOfBothBasesAreExact) {
    const struct {
        uint8_t code;
        uint16_t base2620;
        uint16_t base1310;
    } cases[] = {{0, 0, 0},         {1, 2620, 1310},     {2, 2646, 1323},     {141, 10550, 5275},
                 {178, 15247, 7623}, {181, 15709, 7854}, {255, 32804, 16402}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        EXPECT_EQ(qel_imu9_st_entry(2620, c.code), c.base2620);
        EXPECT_EQ(qel_imu9_st_entry(1310, c.code), c.base1310);
    }
}

// The result is 1 for a failure. With code 1 the expected response is 2620: the gyroscope passes
// from 1310 (half) up with no upper limit, and the accelerometer only from 1310 to 3930 (one and a
// half times). A code of 0 fails even with an exact response.
TEST(Imu9SelfTestJudge, EdgesOfTheExpectedResponse) {
    const struct {
        const char* name;
        int sensor;  // 0 accelerometer, 1 gyroscope
        std::array<uint8_t, 3> codes;
        int32_t difference;  // on the y axis; the other axes respond exactly
        int result;
    } cases[] = {
        {"gyroscope 1309", 1, {{1, 1, 1}}, 1309, 1},
        {"gyroscope 1310", 1, {{1, 1, 1}}, 1310, 0},
        {"gyroscope no upper bound", 1, {{1, 1, 1}}, 30000, 0},
        {"accelerometer 1309", 0, {{1, 1, 1}}, 1309, 1},
        {"accelerometer 1310", 0, {{1, 1, 1}}, 1310, 0},
        {"accelerometer 3930", 0, {{1, 1, 1}}, 3930, 0},
        {"accelerometer 3931", 0, {{1, 1, 1}}, 3931, 1},
        {"a code 0", 1, {{1, 0, 1}}, 2620, 1},
        {"accelerometer code 0", 0, {{1, 1, 0}}, 2620, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Offsets differ per axis, and on is off plus the response, so only the difference is
        // judged.
        const int32_t off[3] = {100, -100, 8192};
        const int32_t on[3] = {100 + 2620, -100 + c.difference, 8192 + 2620};
        EXPECT_EQ(qel_imu9_st_judge(2620, c.codes.data(), c.sensor, off, on), c.result);
    }
}

class Imu9SelfTest : public Imu9Fixture {
protected:
    int selfTest(int sensor) { return call(&DeviceRoutines::self_test, sensor); }
    // Ids written, in order, from the log (bank selects left out).
    std::vector<uint16_t> writtenIds() const {
        std::vector<uint16_t> ids;
        for (const auto& t : chip.log()) {
            // Failed writes are left out too, so only writes that reached the chip are listed.
            if (t.write && !t.failed && (t.reg & 0x7F) != 127) ids.push_back(t.id());
        }
        return ids;
    }
};

TEST_F(Imu9SelfTest, PreparationWritesInOrderAndReadsTheFactoryCodes) {
    setUp();
    chip.setFactoryCodes({{3, 4, 5}}, {{6, 7, 8}});
    uint8_t saved[16] = {};
    // Filled by prepare and read back by restore, which must get the same buffer.
    ASSERT_EQ(qel_imu9_st_prepare(state(), saved), 0);
    // Register 6 = 0x01, leaving low power for the saved reads, 7 = 0x3F, the reset, 6 = 0x01, the
    // test's settings.
    const std::vector<uint16_t> expected = {6, 6, 7, 6, 6, 5, 256, 257, 258, 272, 273, 276, 277};
    EXPECT_EQ(writtenIds(), expected);
    EXPECT_EQ(chip.state().resets, 1u);
    EXPECT_EQ(chip.reg(6), 0x01);
    EXPECT_EQ(chip.reg(276), 0x39);
    EXPECT_EQ(chip.reg(273), 10);
    // The first argument of setFactoryCodes is the gyroscope's, so st_codes holds the three
    // gyroscope codes and then the three accelerometer codes.
    EXPECT_EQ((std::vector<uint8_t>(state()->st_codes, state()->st_codes + 6)),
              (std::vector<uint8_t>{3, 4, 5, 6, 7, 8}));
    // Restoring puts the chip back as it was before prepare.
    ASSERT_EQ(qel_imu9_st_restore(state(), saved), 0);
}

// Each register gets a distinct value before the full self test, so every value restored can be
// told apart.
TEST_F(Imu9SelfTest, RestorePutsBackTheSavedRegistersInOrder) {
    setUp();
    const struct {
        uint16_t id;
        uint8_t value;
    } before[] = {{118, 0x11}, {5, 0x70}, {16, 0x02}, {17, 0x13}, {102, 0x14}, {103, 0x15}, {104, 0x1E},
                  {256, 0x21}, {257, 0x23}, {258, 0x24}, {272, 0x01}, {273, 0x26}, {276, 0x27}, {277, 0x28}};
    for (const auto& b : before) chip.setReg(b.id, b.value);
    chip.setReg(3, 0xD0);
    chip.clearLog();
    EXPECT_EQ(qel_imu9_self_test(state()), QEL_IMU9_ST_GYRO | QEL_IMU9_ST_ACCEL | QEL_IMU9_ST_COMPASS);
    for (const auto& b : before) EXPECT_EQ(chip.reg(b.id), b.value) << b.id;
    EXPECT_EQ(chip.reg(3), 0x98) << "(saved AND 0xBF) OR 0x08";
    EXPECT_EQ(chip.reg(336), 0x10);
    EXPECT_EQ(chip.reg(337), 0x00);
    EXPECT_EQ(chip.reg(385), 0x10);
    EXPECT_EQ(chip.reg(384), 4);
    EXPECT_EQ(chip.reg(7), 0x7F);
    EXPECT_TRUE(chip.asleep());
    EXPECT_EQ(state()->compass_state, 2) << "probed again";

    // The restore's own order: from the write of 7 = 0x7F after the compass test.
    const std::vector<uint16_t> ids = writtenIds();
    const std::vector<uint16_t> head = {7,   256, 257, 258, 272, 273, 276, 277, 118, 5,  16,
                                        17,  102, 103, 104, 104, 3,   336, 385, 384};
    // start stays at ids.size() if there is no match; each later match overwrites it, so the last
    // occurrence is used.
    size_t start = ids.size();
    for (size_t i = 0; i + head.size() <= ids.size(); ++i) {
        if (std::equal(head.begin(), head.end(), ids.begin() + static_cast<long>(i))) start = i;
    }
    ASSERT_LT(start, ids.size()) << "restore sequence not found";
    // The log ends with the sleep writes, register 7 and then register 6.
    EXPECT_EQ(ids[ids.size() - 2], 7);
    EXPECT_EQ(ids.back(), 6) << "ends asleep";
    std::vector<uint8_t> fifoResets;
    for (const auto& t : transfersOf(104, true)) fifoResets.push_back(t.bytes[0]);
    // Register 104 is written exactly twice: 0x1F and then 0x1E.
    EXPECT_EQ(fifoResets, (std::vector<uint8_t>{0x1F, 0x1E}));
}

TEST_F(Imu9SelfTest, DeviceSelfTestPassesOnceAndTakesItsWaits) {
    setUp();
    const uint64_t start = chip.now();
    EXPECT_EQ(selfTest(1), 0) << joinedMessages();
    const uint64_t elapsed = chip.now() - start;
    // 4 × 200 samples of 10 ms = 8,000,000 µs on the virtual clock.
    EXPECT_GE(elapsed, 8000000u) << "4 x 200 samples of 10 ms";
    EXPECT_LT(elapsed, 16000000u);
    EXPECT_EQ(state()->self_test_done, 1);
    EXPECT_EQ(state()->compass_state, 2) << "set up again afterwards";
    EXPECT_TRUE(chip.state().programValid) << "the image was loaded again";
    chip.clearLog();
    messages().clear();
    // A second self test returns 0, puts nothing on the bus and only logs the message.
    EXPECT_EQ(selfTest(4), 0);
    EXPECT_TRUE(chip.log().empty());
    EXPECT_TRUE(hasMessage("2 Self-test already ran once!")) << joinedMessages();
}

// Each case starts a fresh driver with cleanup, init and setUp, so self_test_done from the case
// before does not carry over.
TEST_F(Imu9SelfTest, DeviceSelfTestFailures) {
    const struct {
        const char* name;
        int sensor;
        std::array<uint8_t, 3> gyroCodes;
        std::array<int16_t, 3> accelDelta;
        bool compass;
        int rc;
        bool neverReady = false;
    } cases[] = {
        {"all pass", 33, {{1, 1, 1}}, {{2620, 2620, 2620}}, true, 0},
        {"no compass", 1, {{1, 1, 1}}, {{2620, 2620, 2620}}, false, QEL_ERROR_UNSPECIFIED},
        {"compass never ready", 1, {{1, 1, 1}}, {{2620, 2620, 2620}}, true, QEL_ERROR_UNSPECIFIED, true},
        {"gyroscope code 0", 1, {{0, 1, 1}}, {{2620, 2620, 2620}}, true, QEL_ERROR_UNSPECIFIED},
        {"accelerometer too strong", 32, {{1, 1, 1}}, {{2620, 3931, 2620}}, true, QEL_ERROR_UNSPECIFIED},
        {"not a self-tested sensor", 15, {{1, 1, 1}}, {{2620, 2620, 2620}}, true, QEL_ERROR_INVALID_ARGUMENTS},
        {"not offered", 5, {{1, 1, 1}}, {{2620, 2620, 2620}}, true, QEL_ERROR_INVALID_ARGUMENTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chip.setFactoryCodes(c.gyroCodes, {{1, 1, 1}});
        // A y response of 3931 exceeds the accelerometer's upper limit of 3930.
        chip.setSelfTestDelta(c.accelDelta, {{2620, 2620, 2620}});
        if (c.compass) {
            chip.attachCompass(0x0C, 37);
            chip.compass()->setNeverReady(c.neverReady);
        } else {
            chip.detachCompass();
        }
        call(&DeviceRoutines::cleanup);  // as the previous client's destructor does
        init(SERIF_TYPE_I2C);
        setUp();
        EXPECT_EQ(selfTest(c.sensor), c.rc);
        // self_test_done is set only when the test passes.
        EXPECT_EQ(state()->self_test_done, c.rc == 0 ? 1 : 0);
    }
}

TEST_F(Imu9SelfTest, FailedReadIsRetriedOnceAndTwoFailuresGiveNoBits) {
    setUp();
    // The 300th read of register 51 fails: that attempt keeps 299 good reads, and the retry makes
    // its full 400.
    chip.failAccess(0, 51, 300);  // in the first attempt's excited half
    EXPECT_EQ(qel_imu9_self_test(state()), QEL_IMU9_ST_GYRO | QEL_IMU9_ST_ACCEL | QEL_IMU9_ST_COMPASS);
    size_t gyroReads = 0;
    for (const auto& t : chip.log()) gyroReads += !t.write && !t.failed && t.id() == 51 ? 1 : 0;
    EXPECT_EQ(gyroReads, 299u + 400u);

    chip.clearLog();
    // A failure in each attempt gives no bits, and the accelerometer is never read.
    chip.failAccess(0, 51, 10);
    chip.failAccess(0, 51, 20);
    EXPECT_EQ(qel_imu9_self_test(state()), 0);
    size_t accelReads = 0;
    for (const auto& t : chip.log()) accelReads += !t.write && t.id() == 45 ? 1 : 0;
    EXPECT_EQ(accelReads, 0u) << "the accelerometer is not tried after two gyroscope failures";
    EXPECT_EQ(chip.reg(7), 0x7F) << "restored all the same";
}

}  // namespace
