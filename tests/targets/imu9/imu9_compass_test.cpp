// The compass behind the chip's I2C master against the chip model's compasses, on the virtual
// clock: probe, matrices, on and off, the magnetometer's rate, and the compass self test.
#include <array>
#include <cstring>

#include "imu9_fixture.h"

namespace {

using imu9test::Imu9Fixture;

// 0.15 x 2^30 = 161061273.6, kept as 161061273.
constexpr int32_t kS = 161061273;  // 0.15 in Q30: id 37 with sensitivity 128

class Imu9CompassTest : public Imu9Fixture {
protected:
    int enable(int sensor, uint8_t on = 1) { return call(&DeviceRoutines::enable_sensor, sensor, on); }
    // Periods are given here in milliseconds and passed on in microseconds, so 20 becomes 20000.
    int period(int sensor, uint32_t ms) { return call(&DeviceRoutines::set_sensor_period, sensor, ms * 1000); }
    std::array<int32_t, 9> matrixC() const {
        std::array<int32_t, 9> c{};
        for (int i = 0; i < 9; ++i) c[static_cast<size_t>(i)] = dev.state.compass_c[i];
        return c;
    }
    // Reads the nine 32-bit words of K from model memory at 368, 372, and so on up to 400.
    std::array<int32_t, 9> wordsK() const {
        std::array<int32_t, 9> k{};
        for (int i = 0; i < 9; ++i) k[static_cast<size_t>(i)] = static_cast<int32_t>(chip.word32(static_cast<uint16_t>(368 + 4 * i)));
        return k;
    }
    // Counts only single-byte writes of the given value, so multi-byte writes and other values are
    // ignored.
    size_t writesOf(uint16_t id, uint8_t value) const {
        size_t n = 0;
        for (const auto& t : transfersOf(id, true)) n += t.bytes.size() == 1 && t.bytes[0] == value ? 1 : 0;
        return n;
    }
};

TEST_F(Imu9CompassTest, ProbeOfTheIdentityFindsIdThirtySevenWithItsMatrices) {
    setUp();
    const qel_imu9* s = state();
    // State 2 is what every successful probe in these tests reaches.
    EXPECT_EQ(s->compass_state, 2);
    EXPECT_EQ(s->compass_present, 1);
    EXPECT_EQ(s->compass_id, 37);
    EXPECT_EQ(s->compass_sens[0], 128);
    EXPECT_EQ(s->compass_sens[2], 128);
    EXPECT_EQ(s->compass_ctrl_reg, 0x31);
    // C has kS on the diagonal, with the y and z signs flipped.
    EXPECT_EQ(matrixC(), (std::array<int32_t, 9>{{kS, 0, 0, 0, -kS, 0, 0, 0, -kS}}));
    EXPECT_EQ(wordsK(), matrixC()) << "identity mount";
    EXPECT_EQ(s->compass_running, 0) << "stopped after the probe";
    EXPECT_EQ(chip.reg(3) & 0x20, 0);
    EXPECT_EQ(chip.compass()->control(), 0) << "left powered down";
    EXPECT_EQ(chip.reg(385), 0x10);
    EXPECT_EQ(chip.reg(384), 4);
    // With the compass found, each of these five sensor ids answers a ping.
    for (int sensor : {2, 3, 11, 14, 20}) EXPECT_EQ(call(&DeviceRoutines::ping_sensor, sensor), 0) << sensor;

    // A permutation mount: K = mount^T x C.
    const float mount[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    // mount^T is [[0,-1,0],[1,0,0],[0,0,1]]. Times diag(kS, -kS, -kS), it gives the rows [0, kS,
    // 0], [kS, 0, 0] and [0, 0, -kS].
    ASSERT_EQ(call(&DeviceRoutines::set_mounting_matrix, 1, mount), 0);
    EXPECT_EQ(wordsK(), (std::array<int32_t, 9>{{0, kS, 0, kS, 0, 0, 0, 0, -kS}}));
    EXPECT_EQ(matrixC()[4], -kS) << "C itself stays in the compass's frame";
}

TEST_F(Imu9CompassTest, AbsentOrWrongCompassIsRefusedAtPingAndEnable) {
    const struct {
        const char* name;
        bool detach;
        uint8_t identity;
    } cases[] = {{"not acknowledged", true, 0x48}, {"identity 0x00", false, 0x00}, {"identity 0x49", false, 0x49}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.detach) {
            chip.detachCompass();
        } else {
            chip.attachCompass(0x0C, 37);
            chip.compass()->setIdentity(c.identity);
        }
        // The reset probes again, so each case sees the compass just changed above.
        ASSERT_EQ(call(&DeviceRoutines::reset), 0);
        EXPECT_EQ(state()->compass_present, 0);
        EXPECT_NE(state()->compass_state, 2);
        // The ping fails as invalid arguments, while enable and period fail as unspecified.
        EXPECT_EQ(call(&DeviceRoutines::ping_sensor, 2), QEL_ERROR_INVALID_ARGUMENTS);
        chip.clearLog();
        EXPECT_EQ(enable(2), QEL_ERROR_UNSPECIFIED);
        EXPECT_EQ(period(14, 20), QEL_ERROR_UNSPECIFIED);
        // Both refusals come before any transfer.
        EXPECT_TRUE(chip.log().empty());
        // The compass self test of a compass never found: no traffic.
        EXPECT_EQ(qel_imu9_compass_self_test(state()), QEL_ERROR_UNSPECIFIED);
        EXPECT_TRUE(chip.log().empty());
    }
}

TEST_F(Imu9CompassTest, ProbesOfTheOtherIdsReadTheirSensitivityInFuseRomMode) {
    const struct {
        int id;
        int type;  // 0: selected by id only
        std::array<int32_t, 3> diagonal;
    } cases[] = {
        {32, 4, {{171127602, 161061273, 150994943}}},
        {33, 0, {{342255206, 322122547, 301989887}}},
        {34, 0, {{684510412, 644245094, 603979775}}},
        {35, 1, {{-1369020824, -1288490188, 1207959551}}},
        {36, 2, {{171127602, 161061273, 150994943}}},
    };
    // One set-up serves every case. Each case attaches a compass at 0x0E with sensitivity bytes
    // 0x90, 0x80 and 0x70, then sets up, probes and builds C directly.
    setUp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        chip.attachCompass(0x0E, c.id);
        chip.compass()->setSensitivity(0x90, 0x80, 0x70);
        qel_imu9* s = state();
        qel_imu9_compass_setup(s, c.type != 0 ? c.type : 4, 0x0E);
        if (c.type == 0) s->compass_id = c.id;
        ASSERT_EQ(qel_imu9_compass_probe(s), 0);
        ASSERT_EQ(qel_imu9_compass_matrix(s, s->mount, s->compass_axes), 0);
        EXPECT_EQ(s->compass_state, 2);
        EXPECT_EQ(s->compass_sens[0], 0x90);
        EXPECT_EQ(s->compass_sens[2], 0x70);
        // For ids 32 and 36 each diagonal entry relates to kS as (s + 128) / 256, that is 272/256,
        // 256/256 and 240/256. Id 33 has about twice these values and id 34 about four times. Id
        // 35 has eight times, with x and y negated.
        EXPECT_EQ(s->compass_c[0], c.diagonal[0]);
        EXPECT_EQ(s->compass_c[4], c.diagonal[1]);
        EXPECT_EQ(s->compass_c[8], c.diagonal[2]);
        EXPECT_EQ(chip.compass()->control(), 0);
        // Only id 36 leaves 0x20 in the compass's register 0x30.
        EXPECT_EQ(chip.compass()->reg(0x30), c.id == 36 ? 0x20 : 0x00);
    }
}

TEST_F(Imu9CompassTest, Qmt45379KnowsOnlyTypeThree) {
    init(SERIF_TYPE_I2C, DeviceImu9_qmt45379);
    qel_imu9* s = state();
    EXPECT_EQ(s->compass_id, 37);
    // On this build, set-up with type 1 clears the id and the state instead of selecting a
    // compass.
    qel_imu9_compass_setup(s, 1, 0x0C);
    EXPECT_EQ(s->compass_id, 0);
    EXPECT_EQ(s->compass_state, 0);
    // A fresh init brings id 37 back, so the full set-up finds the compass again.
    init(SERIF_TYPE_I2C, DeviceImu9_qmt45379);
    setUp();
    EXPECT_EQ(state()->compass_state, 2);
}

TEST_F(Imu9CompassTest, OnProgramsTheSlavesOnceAndOffUndoesThem) {
    setUp();
    qel_imu9* s = state();
    ASSERT_EQ(qel_imu9_compass_on(s), 0);
    EXPECT_EQ(chip.reg(387), 0x8C);
    EXPECT_EQ(chip.reg(388), 0x03);
    EXPECT_EQ(chip.reg(389), 0xDA);
    EXPECT_EQ(chip.reg(391), 0x0C);
    EXPECT_EQ(chip.reg(392), 0x31);
    EXPECT_EQ(chip.reg(394), 0x01);
    EXPECT_EQ(chip.reg(393), 0x81);
    // Bit 0x20 of register 3 is set once the slaves are programmed.
    EXPECT_EQ(chip.reg(3) & 0x20, 0x20);
    chip.clearLog();
    ASSERT_EQ(qel_imu9_compass_on(s), 0);
    EXPECT_TRUE(chip.log().empty()) << "a second on makes no transfer";
    // Off writes 0 once to each of registers 389 and 393 and drops bit 0x20 of register 3. A
    // second off makes no transfer.
    ASSERT_EQ(qel_imu9_compass_off(s), 0);
    EXPECT_EQ(writesOf(389, 0), 1u);
    EXPECT_EQ(writesOf(393, 0), 1u);
    EXPECT_EQ(chip.reg(3) & 0x20, 0);
    chip.clearLog();
    ASSERT_EQ(qel_imu9_compass_off(s), 0);
    EXPECT_TRUE(chip.log().empty());
}

TEST_F(Imu9CompassTest, MagnetometerAloneAtFourteenMillisecondsRunsTheMaster) {
    setUp();
    // 2 ms is below what the magnetometer allows, so the period is raised to 14 ms instead of
    // being refused.
    ASSERT_EQ(period(2, 2), 0) << "clamped to 14 ms";
    ASSERT_EQ(enable(2), 0);
    EXPECT_EQ(state()->own_period[2], 14);
    EXPECT_EQ(chip.reg(384), 4) << "base 15: exponent 4";
    EXPECT_EQ(state()->compass_rate, 16u);
    EXPECT_EQ(chip.word16(180), 0) << "divider 1, not 0xFFFF";
    EXPECT_EQ(chip.word16(138) & 8, 8);
    EXPECT_EQ(chip.reg(3) & 0x20, 0x20) << "the compass is fetched";
    EXPECT_EQ(chip.reg(389), 0xDA);
    // The master measures while it runs.
    chip.advance(100000);
    chip.clearLog();
    // After 100 ms of virtual time, the poll shows that the compass took more than two
    // measurements without being asked.
    EXPECT_EQ(call(&DeviceRoutines::poll), 0);
    EXPECT_GT(chip.compass()->measurements(), 2);
    // Disabling the only running compass sensor stops the fetch and clears register 389.
    ASSERT_EQ(enable(2, 0), 0);
    EXPECT_EQ(chip.reg(3) & 0x20, 0);
    EXPECT_EQ(chip.reg(389), 0);
}

TEST_F(Imu9CompassTest, CompassSelfTestJudgesTheLimitsAndGivesUpAfterTenTries) {
    const struct {
        const char* name;
        std::array<int16_t, 3> values;
        bool neverReady;
        int rc;
    } cases[] = {
        {"within the limits", {{10, -20, -500}}, false, 0},
        {"z above -200", {{10, -20, -100}}, false, QEL_ERROR_UNSPECIFIED},
        {"x above 200", {{201, -20, -500}}, false, QEL_ERROR_UNSPECIFIED},
        {"edges", {{200, -200, -1000}}, false, 0},
        {"never ready", {{10, -20, -500}}, true, QEL_ERROR_UNSPECIFIED},
    };
    // Each case sets the model's values and readiness before running the test.
    setUp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chip.compass()->setSelfTestValues(c.values[0], c.values[1], c.values[2]);
        chip.compass()->setNeverReady(c.neverReady);
        chip.clearLog();
        // The "edges" case passes with x = 200, y = -200 and z = -1000, while x = 201 or z = -100
        // fails, so the limits are inclusive.
        EXPECT_EQ(qel_imu9_compass_self_test(state()), c.rc);
        // Status reads: slave 0 set to read the status register 0x10.
        size_t statusReads = 0;
        // A status read is a write of 0x10 to register 388. A ready compass needs one read, and a
        // never-ready one is tried ten times before the test gives up.
        for (const auto& t : transfersOf(388, true)) statusReads += t.bytes[0] == 0x10 ? 1 : 0;
        EXPECT_EQ(statusReads, c.neverReady ? 10u : 1u);
        EXPECT_EQ(chip.compass()->control(), 0) << "powered down at the end";
        EXPECT_EQ(chip.reg(384), 0) << "the test leaves the master's rate at 0";
    }
}

TEST_F(Imu9CompassTest, MasterSettingsAreWrittenAgainAfterReset) {
    setUp();
    ASSERT_EQ(call(&DeviceRoutines::reset), 0);
    // Exactly one write of each master value appears in the log, and the register holds it
    // afterwards.
    EXPECT_EQ(writesOf(385, 0x10), 1u);
    EXPECT_EQ(writesOf(384, 4), 1u);
    EXPECT_EQ(chip.reg(385), 0x10);
    EXPECT_EQ(state()->compass_state, 2);
}

TEST_F(Imu9CompassTest, ConversionIsExactInSixtyFourBits) {
    setUp();
    const int16_t raw[3] = {100, 100, 100};
    int32_t out[3];
    // 100 x kS = 16106127300 is far past the int32 range, so the product must be formed in 64 bits
    // before it is scaled back down.
    qel_imu9_compass_convert(state(), raw, out);
    EXPECT_EQ(out[0], 983039);
    EXPECT_EQ(out[1], -983040);
    EXPECT_EQ(out[2], -983040);
}

TEST_F(Imu9CompassTest, CompassOutputsStreamFromTheModelsField) {
    setUp();
    chip.setGenerator(true);
    chip.world().field = std::array<double, 3>{{30.0, -20.0, 45.0}};
    // The calibrated (2) and uncalibrated (14) outputs both run at 20 ms, for 500 ms of virtual
    // time polled every 100 ms.
    ASSERT_EQ(period(2, 20), 0);
    ASSERT_EQ(period(14, 20), 0);
    ASSERT_EQ(enable(2), 0);
    ASSERT_EQ(enable(14), 0);
    for (int i = 0; i < 5; ++i) {
        chip.advance(100000);
        ASSERT_EQ(call(&DeviceRoutines::poll), 0);
    }
    // Copies the i-th float out of the event bytes with memcpy, which avoids a misaligned or
    // type-punned load.
    auto floatAt = [](const SensorEvent& e, int i) {
        float v;
        std::memcpy(&v, e.data + 4 * i, sizeof v);
        return v;
    };
    size_t calibrated = 0, uncalibrated = 0;
    for (const auto& e : events) {
        const float expected[3] = {30.0f, -20.0f, 45.0f};
        if (e.sensor == 2) {
            ++calibrated;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(floatAt(e, i), expected[i], 0.1f) << i;
            EXPECT_EQ(e.data[24], 3) << "compass accuracy";
        } else if (e.sensor == 14) {
            ++uncalibrated;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(floatAt(e, i), expected[i], 0.1f) << i;
        }
    }
    // 500 ms at 20 ms allows about 25 events each, and requiring more than 10 leaves room for
    // start-up.
    EXPECT_GT(calibrated, 10u);
    EXPECT_GT(uncalibrated, 10u);
}

}  // namespace
