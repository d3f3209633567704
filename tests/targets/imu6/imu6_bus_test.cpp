// Bus layer of the 6-axis driver: transfers in pieces, the awake write path, chip power, soft
// reset and the chip defaults of every build.
#include <gtest/gtest.h>

#include "device/errors.h"
#include "imu6_fixture.h"
#include "targets/imu6/qel_imu6.h"

using namespace imu6test;
using Trace = std::vector<std::string>;

namespace {

class BusTest : public ::testing::Test {
protected:
    VirtualClock clock_;
};

// Traces the splitting rule end to end: a read at 0x85 loses bit 7 and becomes register 5. Its 17
// bytes go out as 16 at register 5, then 1 at 5 + 16 = 21. A 40-byte write becomes pieces of 16,
// 16 and 8 at registers 5, 21 and 37, and each piece starts where the last one ended.
TEST_F(BusTest, LongTransfersGoOutInPiecesOfSixteenFromTheMaskedRegister) {
    Imu6Bench bench(kImu6Qmt45254);
    uint8_t data[40] = {};
    // 0x85 with bit 7 dropped is 5, and the leftover byte after the first 16 lands at 5 + 16 = 21.
    EXPECT_EQ(0, qel_imu6_read_reg(&bench.driver(), 0x85, 17, data));
    EXPECT_EQ((Trace{"R5/16", "R21"}), bench.take());

    // Each byte holds its own index, so the first byte of a piece shows where that piece starts in
    // the buffer (16 for the second piece, 39 as the last byte of the third).
    for (int i = 0; i < 40; ++i) data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(0, qel_imu6_write_reg(&bench.driver(), 5, 40, data));
    const auto trace = bench.chip().trace();
    ASSERT_EQ(3u, trace.size());
    EXPECT_EQ(5, trace[0].reg);
    EXPECT_EQ(16u, trace[0].bytes.size());
    EXPECT_EQ(21, trace[1].reg);
    EXPECT_EQ(16u, trace[1].bytes.size());
    EXPECT_EQ(16, trace[1].bytes[0]);
    EXPECT_EQ(37, trace[2].reg);
    EXPECT_EQ(8u, trace[2].bytes.size());
    EXPECT_EQ(39, trace[2].bytes[7]);
    // take() also empties the recorded trace, so the zero-length read below starts from nothing.
    bench.take();

    // A length of zero answers success and moves no data at all.
    EXPECT_EQ(0, qel_imu6_read_reg(&bench.driver(), 5, 0, data));
    EXPECT_TRUE(bench.take().empty());
}

// The size limits are checked before any transfer. With max_write at 8, a 16-byte write_reg is
// refused instead of being split into two pieces of 8. A 9-byte serif write is refused too, while
// exactly 8 bytes goes out as one write.
TEST_F(BusTest, SizeLimitsAnswerWrongSizeWithoutTraffic) {
    Imu6Bench bench(kImu6Qmt45254);
    bench.driver().max_write = 8;
    uint8_t data[16] = {};
    EXPECT_EQ(QEL_ERROR_WRONG_SIZE, qel_imu6_write_reg(&bench.driver(), 5, 16, data));
    EXPECT_EQ(QEL_ERROR_WRONG_SIZE, qel_imu6_serif_write(&bench.driver(), 5, data, 9));
    EXPECT_EQ(0, qel_imu6_write_reg(&bench.driver(), 5, 8, data));
    EXPECT_EQ((Trace{"W5=00 00 00 00 00 00 00 00"}), bench.take());

    // With a read limit of 0, even the one-byte WHOAMI read is refused, and a write limit of 0
    // refuses a single-byte register write the same way. Neither refusal touches the bus.
    bench.driver().max_read = 0;  // the dummy adapter
    uint8_t id = 0;
    EXPECT_EQ(QEL_ERROR_WRONG_SIZE, qel_imu6_read_whoami(&bench.driver(), &id));
    bench.driver().max_write = 0;
    EXPECT_EQ(QEL_ERROR_WRONG_SIZE, qel_imu6_write_reg_byte(&bench.driver(), 0x85, 1));
    EXPECT_TRUE(bench.take().empty());
}

// The failure is armed on register 21, where the second 16-byte piece starts. Only the first piece
// reaches the trace, no third piece is tried, and a plain one-byte read of 21 fails as well.
TEST_F(BusTest, AFailedPieceEndsTheTransferWithTransportError) {
    Imu6Bench bench(kImu6Qmt45254);
    uint8_t data[40] = {};
    bench.chip().failRegister(21);
    EXPECT_EQ(QEL_ERROR_TRANSPORT, qel_imu6_write_reg(&bench.driver(), 5, 40, data));
    EXPECT_EQ((Trace{"W5=00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}), bench.take());
    EXPECT_EQ(QEL_ERROR_TRANSPORT, qel_imu6_read_reg(&bench.driver(), 21, 1, data));
}

// 0x99 with bit 7 cleared is 0x19, which is register 25, and the value goes through unchanged.
TEST_F(BusTest, WriteRegByteDropsBitSeven) {
    Imu6Bench bench(kImu6Qmt45254);
    EXPECT_EQ(0, qel_imu6_write_reg_byte(&bench.driver(), 0x99, 0x5A));
    EXPECT_EQ((Trace{"W25=5A"}), bench.take());
}

// ---- awake write path ----

struct AwakeCase {
    // Build whose awake rule decides which registers need the chip woken first.
    const Imu6Build* build;
    // Copied into the driver's power_flags; the IMU6_PF_AWAKE bit in it also picks the pwr_mgmt_1
    // mirror the test sets up.
    uint8_t powerFlags;
    // Register the single byte 0xAB is written to.
    uint8_t reg;
    // Expected bus transfers in order, in the fixture's describe() text form.
    Trace trace;
    std::vector<uint64_t> gapsMs;  // time from each transfer to the next
};

class AwakeWriteTest : public BusTest, public ::testing::WithParamInterface<AwakeCase> {};

// Sets up the driver's mirrors so the wake and return values can be seen in the trace. pwr_mgmt_1
// is 0x41 while asleep, and a wrapped write restores it after a wake of W107=01. pwr_mgmt_2 is
// 0x07; with power flags 3 the wake turns it into 0xC7 on register 108, and the write afterwards
// puts 0x07 back.
TEST_P(AwakeWriteTest, WrapsOnlyWhatTheRuleSays) {
    const AwakeCase& c = GetParam();
    Imu6Bench bench(*c.build);
    qel_imu6& s = bench.driver();
    s.chip_flags = 1;
    s.power_flags = c.powerFlags;
    s.pwr_mgmt_1 = (c.powerFlags & IMU6_PF_AWAKE) ? 0x21 : 0x41;
    s.pwr_mgmt_2 = 0x07;
    const uint8_t value = 0xAB;
    EXPECT_EQ(0, qel_imu6_write(&s, c.reg, 1, &value));
    const auto trace = bench.chip().trace();
    EXPECT_EQ(c.trace, describe(trace));
    // One gap per pair of neighbouring transfers, so a case with no gaps must show exactly one
    // transfer: the unwrapped write.
    ASSERT_EQ(c.gapsMs.size() + 1, trace.size());
    for (size_t i = 0; i < c.gapsMs.size(); ++i) {
        // The chip stamps transfers in microseconds, so a 1 ms gap is 1000 µs. Each wrapped case
        // waits 1 ms after the wake and goes straight from the write to the return.
        EXPECT_EQ(c.gapsMs[i] * 1000, trace[i + 1].timeUs - trace[i].timeUs) << i;
    }
    EXPECT_EQ(c.powerFlags, s.power_flags) << "the flags come back as they were";
}

// Register 25 on qmt450xx and register 108 with flags 3 are written directly. qmt45253 is wrapped
// with flags 0 but not with flags 3, and qmt45254 and qmt45251 are written directly in the cases
// shown.
INSTANTIATE_TEST_SUITE_P(
    Builds, AwakeWriteTest,
    ::testing::Values(
        AwakeCase{&kImu6Qmt450xx, 0, 25, {"W25=AB"}, {}},
        AwakeCase{&kImu6Qmt450xx, 0, 5, {"W107=01", "W5=AB", "W107=41"}, {1, 0}},
        AwakeCase{&kImu6Qat45295, 0, 5, {"W107=01", "W5=AB", "W107=41"}, {1, 0}},
        AwakeCase{&kImu6Qmt45253, 0, 5, {"W107=01", "W5=AB", "W107=41"}, {1, 0}},
        AwakeCase{&kImu6Qmt450xx, 3, 5, {"W108=C7", "W5=AB", "W108=07"}, {1, 0}},
        AwakeCase{&kImu6Qmt45258, 3, 5, {"W108=C7", "W5=AB", "W108=07"}, {1, 0}},
        AwakeCase{&kImu6Qmt45253, 3, 5, {"W5=AB"}, {}},
        AwakeCase{&kImu6Qmt450xx, 3, 108, {"W108=AB"}, {}},
        AwakeCase{&kImu6Qmt45254, 0, 5, {"W5=AB"}, {}},
        AwakeCase{&kImu6Qmt45251, 3, 5, {"W5=AB"}, {}}),
    [](const ::testing::TestParamInfo<AwakeCase>& info) {
        // Parameter names must be unique within the suite. Build, flags and register together tell
        // all ten cases apart, for example qmt450xx_flags0_reg5.
        return std::string(info.param.build->name) + "_flags" + std::to_string(info.param.powerFlags) + "_reg" +
               std::to_string(info.param.reg);
    });

// The wake write W107=01 succeeds, the write to register 5 fails, and the return to sleep is never
// sent. The failed write leaves no trace line. The driver's flags are then left at IMU6_PF_AWAKE,
// which matches the chip that was left awake.
TEST_F(BusTest, AFailedAwakeTransferSkipsTheReturnToSleep) {
    Imu6Bench bench(kImu6Qmt450xx);
    qel_imu6& s = bench.driver();
    s.pwr_mgmt_1 = 0x41;
    bench.chip().failRegister(5);
    const uint8_t value = 1;
    EXPECT_EQ(QEL_ERROR_TRANSPORT, qel_imu6_write(&s, 5, 1, &value));
    EXPECT_EQ((Trace{"W107=01"}), bench.take());
    EXPECT_EQ(IMU6_PF_AWAKE, s.power_flags);
}

// Without chip_flags, both the accel low-power request and mode 3 answer 0 and send nothing. With
// the flag set and a mirror of 0xFF, the first request writes 0x3F, which is the low six bits. The
// second sees that value already in the mirror and skips the write.
TEST_F(BusTest, AccelLowPowerControlNeedsTheChipFlag) {
    Imu6Bench bench(kImu6Qmt450xx);
    qel_imu6& s = bench.driver();
    s.chip_flags = 0;
    EXPECT_EQ(0, qel_imu6_set_chip_power(&s, IMU6_POWER_ACCEL_LP, 1));
    EXPECT_EQ(0, qel_imu6_set_chip_power(&s, 3, 1));
    EXPECT_TRUE(bench.take().empty());
    s.chip_flags = 1;
    s.pwr_mgmt_2 = 0xFF;
    EXPECT_EQ(0, qel_imu6_set_chip_power(&s, IMU6_POWER_ACCEL_LP, 1));
    EXPECT_EQ(0, qel_imu6_set_chip_power(&s, IMU6_POWER_ACCEL_LP, 1));  // already in the cycle
    EXPECT_EQ((Trace{"W108=3F"}), bench.take());
}

// ---- soft reset ----

struct ResetCase {
    const char* name;
    // Number of polls of register 107 that still answer busy before the reset value appears.
    int busyReads;
    // When true, the reset never completes, so the poll runs until its limit.
    bool never;
    int failReadAfter;  // 0: none; n: the n-th read of 107 fails
    // Expected return of qel_imu6_soft_reset.
    int rc;
    // Expected number of R107 polls that reach the trace; refused transfers leave no trace line.
    size_t reads;
    // Expected virtual time the reset takes, in milliseconds.
    uint64_t durationMs;
};

class SoftResetTest : public BusTest, public ::testing::WithParamInterface<ResetCase> {};

// The reset writes 0x80 to 107, waits 50 ms and then polls every 1 ms. DoneAtOnce takes 50 + 1 =
// 51 ms, and five busy reads take 50 + 6 = 56 ms. "Never" gives up after 1001 polls, at 1051 ms,
// with a timeout. In ReadFails the third poll fails at 52 ms, so only two polls are traced.
TEST_P(SoftResetTest, PollsRegister107UntilTheResetValue) {
    const ResetCase& c = GetParam();
    imu6sim::ChipSettings settings;
    settings.resetBusyReads = c.busyReads;
    settings.resetNeverCompletes = c.never;
    Imu6Bench bench(kImu6Qmt45254, SERIF_TYPE_I2C, settings);
    // Transfer 1 is the reset write, so the n-th read of 107 is transfer 1 + n.
    if (c.failReadAfter > 0) bench.chip().failTransfer(1 + c.failReadAfter);
    const uint64_t start = virtualUs();
    EXPECT_EQ(c.rc, qel_imu6_soft_reset(&bench.driver()));
    EXPECT_EQ(c.durationMs * 1000, virtualUs() - start);
    const auto trace = bench.chip().trace();
    ASSERT_EQ(c.reads + 1, trace.size());
    EXPECT_EQ("W107=80", describe(trace[0]));
    for (size_t i = 1; i < trace.size(); ++i) {
        EXPECT_EQ("R107", describe(trace[i]));
        // The first poll comes 50 ms after the reset write, and every later poll comes 1 ms after
        // the one before.
        EXPECT_EQ(i == 1 ? 50000u : 1000u, trace[i].timeUs - trace[i - 1].timeUs) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SoftResetTest,
                         ::testing::Values(ResetCase{"DoneAtOnce", 0, false, 0, 0, 1, 51},
                                           ResetCase{"DoneAfterFiveBusyReads", 5, false, 0, 0, 6, 56},
                                           ResetCase{"Never", 0, true, 0, QEL_ERROR_TIMEOUT, 1001, 1051},
                                           ResetCase{"ReadFails", 5, false, 3, QEL_ERROR_TRANSPORT, 2, 52}),
                         [](const ::testing::TestParamInfo<ResetCase>& info) { return info.param.name; });

// Writes are refused, so the reset write fails and the driver returns at once, without the 50 ms
// wait.
TEST_F(BusTest, SoftResetStopsAtAFailedResetWrite) {
    Imu6Bench bench(kImu6Qmt45254);
    bench.chip().failWrites(true);
    const uint64_t start = virtualUs();
    EXPECT_EQ(QEL_ERROR_TRANSPORT, qel_imu6_soft_reset(&bench.driver()));
    EXPECT_EQ(start, virtualUs());
}

// ---- chip defaults ----

struct InitCase {
    const Imu6Build* build;
    uint32_t serifType;
    Trace trace;
};

// With the bench's default chip settings, the reset is done on the third poll.
const Trace kResetPolls = {"W107=80", "R107", "R107", "R107"};

class InitTest : public BusTest, public ::testing::WithParamInterface<InitCase> {};

// Runs the whole init on each build and bus and compares every transfer in order. Afterwards the
// driver holds the build's gyro range and accel filter, power_state 0, chip_flags 1 and an accel
// period of 1 ms. It also checks that the chip broke no rule the model records.
TEST_P(InitTest, WritesTheBuildsDefaultsInOrder) {
    const InitCase& c = GetParam();
    Imu6Bench bench(*c.build, c.serifType);
    qel_imu6& s = bench.driver();
    EXPECT_EQ(0, qel_imu6_init(&s));
    EXPECT_EQ(c.trace, bench.take());
    EXPECT_EQ(c.build->gyro_fsr, s.gyro_fsr);
    EXPECT_EQ(c.build->accel_filter, s.accel_filter);
    EXPECT_EQ(0, s.power_state);
    EXPECT_EQ(1, s.chip_flags);
    EXPECT_EQ(1, s.accel_period_ms);
    EXPECT_EQ(c.build->write_path == Imu6WritePath::Awake, bench.chip().asleep())
        << "the awake builds end asleep, the others awake";
    EXPECT_TRUE(bench.chip().violations().empty()) << bench.chip().violations()[0];
}

// The older builds write their defaults directly, with no wake around any register.
const Trace kOlderInit = kResetPolls + Trace{"W107=01", "W108=3F", "R117", "W25=09", "R106", "W106=00", "W35=00",
                                             "W26=C0", "W56=01"};

// The newer builds wrap some writes with the fixture's awake() helper. The user argument is the
// value written to 106: "10" on SPI and "00" on I2C in the cases below. Registers 29 and 26 get
// build-specific values.
Trace newerInit(const std::string& user, const std::string& reg29, const std::string& reg26) {
    return kResetPolls + Trace{"W107=01"} + awake("W106=" + user) +
           Trace{"W108=3F", "R117", "W25=09", "R106"} + awake("W106=" + user) + awake("W35=00") +
           Trace{"W29=" + reg29} + awake("W26=" + reg26) + Trace{"W56=01"};
}

INSTANTIATE_TEST_SUITE_P(
    Builds, InitTest,
    ::testing::Values(InitCase{&kImu6Qmt45254, SERIF_TYPE_I2C, kOlderInit},
                      InitCase{&kImu6Qmt45251, SERIF_TYPE_SPI, kOlderInit},
                      InitCase{&kImu6Qmt450xx, SERIF_TYPE_I2C, newerInit("00", "C0", "40")},
                      InitCase{&kImu6Qmt450xx, SERIF_TYPE_SPI, newerInit("10", "C0", "40")},
                      InitCase{&kImu6Qat45295, SERIF_TYPE_SPI, newerInit("10", "00", "40")},
                      InitCase{&kImu6Qmt45258, SERIF_TYPE_I2C, newerInit("00", "00", "40")},
                      InitCase{&kImu6Qmt45253, SERIF_TYPE_I2C, newerInit("00", "00", "C0")}),
    [](const ::testing::TestParamInfo<InitCase>& info) {
        // Build plus bus keeps the names unique; qmt450xx appears once per bus.
        return std::string(info.param.build->name) + (info.param.serifType == SERIF_TYPE_SPI ? "_spi" : "_i2c");
    });

// Register 25 is refused in the middle of init, yet the sequence still reaches its last write,
// W56=01, and the result is negative.
TEST_F(BusTest, InitGoesOnAfterAFailedStepAndAnswersNegative) {
    Imu6Bench bench(kImu6Qmt45254);
    bench.chip().failRegister(25);
    EXPECT_LT(qel_imu6_init(&bench.driver()), 0);
    const Trace trace = bench.take();
    EXPECT_EQ("W56=01", trace.back()) << "the sequence ran to its end";
}

}  // namespace
