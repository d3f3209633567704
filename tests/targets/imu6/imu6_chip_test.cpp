// The 6-axis chip model itself: reset, bursts, sampling, FIFO, wake-on-motion, violations,
// faults and its config words.
#include <gtest/gtest.h>

#include <set>

#include "imu6_fixture.h"
#include "sim/imu6/imu6_chip_model.h"
#include "support/run_binary.h"

using namespace imu6test;
using imu6sim::Imu6Chip;

namespace {

class ChipTest : public ::testing::Test {
protected:
    // Each chip reads the shared virtual clock, so moving virtualUs() forward is what makes it
    // take samples.
    Imu6Chip make(const char* build, imu6sim::ChipSettings settings = {}) {
        return Imu6Chip(*imu6sim::chipBuild(build), settings, [] { return virtualUs(); });
    }
    void w(Imu6Chip& c, uint8_t reg, uint8_t v) { ASSERT_TRUE(c.write(reg, &v, 1)); }
    // A refused read fails the expectation and yields 0, so a test that uses r() goes on.
    uint8_t r(Imu6Chip& c, uint8_t reg) {
        uint8_t v = 0;
        EXPECT_TRUE(c.read(reg, &v, 1));
        return v;
    }
};

// No build may report 0x00 or 0xFF, the two values set-up rejects. All seven builds differ from
// one another, so a WHOAMI read identifies the build.
TEST_F(ChipTest, EveryBuildHasItsOwnUsableWhoami) {
    std::set<int> seen;
    for (const auto& b : imu6sim::chipBuilds()) {
        EXPECT_NE(0x00, b.whoami);
        EXPECT_NE(0xFF, b.whoami);
        EXPECT_TRUE(seen.insert(b.whoami).second) << b.name;
    }
    EXPECT_EQ(7u, seen.size());
}

// With three busy reads, register 107 answers 0x80 three times before qmt45258 shows 0x40. The
// reset clears register 25 but keeps WHOAMI at 117. The older qmt45251 uses default settings and
// settles at 0x41.
TEST_F(ChipTest, ResetReadsBusyThenTheBuildsValueAndClearsRegisters) {
    imu6sim::ChipSettings settings;
    settings.resetBusyReads = 3;
    Imu6Chip chip = make("qmt45258", settings);
    w(chip, 25, 9);
    w(chip, 107, 0x80);
    EXPECT_EQ(0x80, r(chip, 107));
    EXPECT_EQ(0x80, r(chip, 107));
    EXPECT_EQ(0x80, r(chip, 107));
    EXPECT_EQ(0x40, r(chip, 107));
    EXPECT_EQ(0, r(chip, 25));
    EXPECT_EQ(0x19, r(chip, 117));
    Imu6Chip older = make("qmt45251");
    w(older, 107, 0x80);
    uint8_t v = 0;
    do {
        v = r(older, 107);
    } while (v == 0x80);
    EXPECT_EQ(0x41, v);
}

// A 3-byte write at 31 fills 31 to 33, so 32 holds the second byte. Reads at 116 stay on that
// register and pop an empty FIFO four times, and each pop counts as an underflow.
TEST_F(ChipTest, BurstsAutoIncrementExceptOnTheFifoPort) {
    Imu6Chip chip = make("qmt45254");
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_TRUE(chip.write(31, data, 3));
    EXPECT_EQ(2, chip.reg(32));
    uint8_t out[4] = {};
    ASSERT_TRUE(chip.read(116, out, 4));
    EXPECT_EQ(4u, chip.underflows()) << "an empty FIFO pops 0xFF four times";
    EXPECT_EQ(0xFF, out[3]);
}

// 10 ms at a 5 ms period gives two records. The older layout is 14 bytes per record (28 in all),
// and its count register gives records (2). The newer layout is 12 bytes (24 in all), and its
// count is in bytes (24). Bit 0 of status 58 is set by new data and cleared by the read. Writing
// 106 with bit 2 clears the FIFO, and that bit does not stay set.
TEST_F(ChipTest, SamplesFillTheFifoInTheBuildsLayoutAndCountUnit) {
    VirtualClock clock;
    for (const char* build : {"qmt45254", "qmt45258"}) {
        SCOPED_TRACE(build);
        Imu6Chip chip = make(build);
        w(chip, 107, 0x01);   // awake
        w(chip, 108, 0x00);   // all axes
        w(chip, 25, 4);       // 5 ms
        const bool older = std::string(build) == "qmt45254";
        w(chip, 35, older ? 0x18 : 0x78);
        w(chip, 106, 0x40);
        virtualUs() += 10000;
        EXPECT_EQ(older ? 28u : 24u, chip.fifoBytes()) << "two records";
        uint8_t count[2];
        ASSERT_TRUE(chip.read(114, count, 2));
        EXPECT_EQ(older ? 2 : 24, count[1]);
        EXPECT_EQ(0x01, r(chip, 58) & 0x01);
        EXPECT_EQ(0x00, r(chip, 58)) << "cleared on read";
        w(chip, 106, 0x44);
        EXPECT_EQ(0u, chip.fifoBytes()) << "bit 2 clears the FIFO";
        EXPECT_EQ(0x40, chip.reg(106));
    }
}

// Fresh from reset, the chip is asleep. Awake but with 108 at 0x3F, it still takes no samples.
// With 108 at 0x07 it takes 50 samples in 50 ms, one per millisecond after the reset has cleared
// register 25.
TEST_F(ChipTest, SleepOrAllAxesOffStopsSampling) {
    VirtualClock clock;
    Imu6Chip chip = make("qmt450xx");
    w(chip, 108, 0x00);
    const uint64_t before = chip.samples();
    virtualUs() += 50000;
    EXPECT_EQ(before, chip.samples()) << "asleep after reset";
    w(chip, 107, 0x01);
    w(chip, 108, 0x3F);
    virtualUs() += 50000;
    EXPECT_EQ(before, chip.samples()) << "no axis on";
    w(chip, 108, 0x07);
    virtualUs() += 50000;
    EXPECT_EQ(before + 50, chip.samples());
}

// Motion is reported only while the accel samples and after 56 and 105 are written. Axis mask 1
// then shows in status 58 as bit 7 (0x80). 108 at 0x3F or 107 at 0x61 makes motion() return false
// again.
TEST_F(ChipTest, MotionNeedsWakeOnMotionArmedAndTheAccelSampling) {
    VirtualClock clock;
    Imu6Chip chip = make("qmt45254");
    w(chip, 107, 0x21);
    w(chip, 108, 0x07);
    EXPECT_FALSE(chip.motion(7)) << "not armed";
    w(chip, 56, 0xE0);
    w(chip, 105, 0xC0);
    EXPECT_TRUE(chip.motion(1));
    EXPECT_EQ(0x80, r(chip, 58) & 0xE0);
    w(chip, 108, 0x3F);
    EXPECT_FALSE(chip.motion(7)) << "accel axes off";
    w(chip, 108, 0x07);
    w(chip, 107, 0x61);
    EXPECT_FALSE(chip.motion(7)) << "asleep";
}

// One sample of an awake chip with the world given, all axes on, the registers written first.
struct WorldCase {
    // Case name used as the test name.
    const char* name;
    const char* build;
    // Register writes applied after the wake, before the sample is taken.
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    std::vector<std::string> words;  // model settings
    int16_t accel[3], temperature, gyro[3];
};

class WorldTest : public ChipTest, public ::testing::WithParamInterface<WorldCase> {};

// makeChip turns the words into a world. A second chip is built with that world on the virtual
// clock, so that a sample can be kept. noise=0 makes the values exact, and 1 ms after the wake,
// exactly one sample is kept.
TEST_P(WorldTest, SamplesTheWorldScaledByTheFullScaleWithTheSelfTestResponse) {
    const WorldCase& c = GetParam();
    VirtualClock clock;
    std::vector<std::string> words = {c.build, "noise=0"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto chip = imu6sim::makeChip(words);
    Imu6Chip local(chip->build(), [&] { imu6sim::ChipSettings s; s.world = chip->world(); return s; }(),
                   [] { return virtualUs(); });
    w(local, 107, 0x01);
    for (const auto& p : c.writes) w(local, p.first, p.second);
    local.keepSamples(1);
    virtualUs() += 1000;
    ASSERT_EQ(1u, local.samplesKept().size());
    const imu6sim::Sample s = local.samplesKept()[0];
    EXPECT_EQ((std::vector<int16_t>{c.accel[0], c.accel[1], c.accel[2], c.temperature, c.gyro[0], c.gyro[1], c.gyro[2]}),
              (std::vector<int16_t>{s.accel[0], s.accel[1], s.accel[2], s.temperature, s.gyro[0], s.gyro[1], s.gyro[2]}));
}

// At code 0, 1 g on z reads 16384; with a bias of 6 that is 16390. FullScaleCodes divides accel by
// 8 with truncation (16390 / 8 = 2048, 12 / 8 = 1) and gyro by 2. Saturation clamps to the int16
// range. Self-test adds 2865 only on axes whose bit is set, or the values given by accelst and
// gyrost. 108 at 0x07 zeroes only the gyro.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorldTest,
    ::testing::Values(
        // Rest: 1 g on z and the biases (12, -8, 6) and (20, -14, 9) at full scale code 0.
        WorldCase{"AtRest", "qmt45258", {}, {}, {12, -8, 16390}, 0x0F00, {20, -14, 9}},
        WorldCase{"FullScaleCodes", "qmt45258", {{28, 0x18}, {27, 0x08}}, {"rate=100,-100,0"},
                  {1, -1, 2048}, 0x0F00, {(13107 + 20) / 2, (-13107 - 14) / 2, 4}},
        WorldCase{"GravityAndRateSaturate", "qmt45254", {}, {"gravity=4,-4,0", "rate=300,0,0", "temp=-32768"},
                  {32767, -32768, 6}, -32768, {32767, -14, 9}},
        WorldCase{"SelfTestResponseOnTheBitsSet", "qmt45254", {{28, 0xE0}, {27, 0x80}}, {},
                  {12 + 2865, -8 + 2865, 16390 + 2865}, 0x0F00, {20 + 2865, -14, 9}},
        WorldCase{"SelfTestResponseSettable", "qat45295", {{28, 0xE0}, {27, 0xE0}}, {"accelst=1,2,3", "gyrost=4,5,6"},
                  {13, -6, 16393}, 0x0F00, {24, -9, 15}},
        WorldCase{"AxesOffReadZero", "qmt450xx", {{108, 0x07}}, {}, {12, -8, 16390}, 0x0F00, {0, 0, 0}}),
    [](const ::testing::TestParamInfo<WorldCase>& info) { return std::string(info.param.name); });

// After a reset, the factory codes are still at 13 to 15 for accel. The gyro codes sit at 80 to 82
// on the two older builds and at 0 to 2 on the others. The offset registers 119 to 126 read the
// same six default bytes on each listed build.
TEST_F(ChipTest, FactoryCodesAndOffsetsSitWhereTheBuildKeepsThemAndSurviveAReset) {
    for (const char* build : {"qmt45254", "qmt45251", "qmt45258", "qmt45253"}) {
        SCOPED_TRACE(build);
        auto chip = imu6sim::makeChip({build, "accelcodes=1,2,3", "gyrocodes=4,5,6", "resetreads=0"});
        w(*chip, 107, 0x80);
        const bool older = std::string(build) == "qmt45254" || std::string(build) == "qmt45251";
        const uint8_t gyro = older ? 80 : 0;
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6}),
                  (std::vector<uint8_t>{r(*chip, 13), r(*chip, 14), r(*chip, 15), r(*chip, gyro),
                                        r(*chip, static_cast<uint8_t>(gyro + 1)), r(*chip, static_cast<uint8_t>(gyro + 2))}));
        EXPECT_EQ((std::vector<uint8_t>{0x0A, 0x2C, 0xF3, 0xB6, 0x1C, 0x40}),
                  (std::vector<uint8_t>{r(*chip, 119), r(*chip, 120), r(*chip, 122), r(*chip, 123), r(*chip, 125),
                                        r(*chip, 126)}));
    }
}

// Records are 14 bytes and capacity is 30, so two fit (28 bytes) and the third (42) does not. The
// read at 2 ms shows only data ready and clears it. At 3 ms the dropped record raises 0x10 with
// 0x01. Two 14-byte reads drain the FIFO exactly, and fifoReads counts reads, not bytes.
TEST_F(ChipTest, AFullFifoRaisesOverflowWithDataReadyAndDropsTheNewRecord) {
    VirtualClock clock;
    imu6sim::ChipSettings settings;
    settings.fifoCapacity = 30;
    Imu6Chip chip = make("qmt45254", settings);
    w(chip, 107, 0x01);
    w(chip, 108, 0x00);
    w(chip, 35, 0x18);
    w(chip, 106, 0x40);
    virtualUs() += 2000;
    EXPECT_EQ(0x01, r(chip, 58));
    virtualUs() += 1000;
    EXPECT_EQ(0x11, r(chip, 58)) << "the third record does not fit";
    EXPECT_EQ(28u, chip.fifoBytes());
    uint8_t count[2];
    ASSERT_TRUE(chip.read(114, count, 2));
    EXPECT_EQ(2, count[1]);
    chip.overflowNow();
    EXPECT_EQ(0x11, r(chip, 58) & 0x11);
    uint8_t rec[14];
    ASSERT_TRUE(chip.read(116, rec, 14));
    ASSERT_TRUE(chip.read(116, rec, 14));
    EXPECT_EQ(0u, chip.underflows());
    EXPECT_EQ(2u, chip.totals().fifoReads);
}

// qmt450xx takes register 25 while asleep but records a write to 28. A 17-byte read over the
// 16-byte limit is recorded yet still answered. qmt45254 records nothing for the same write.
TEST_F(ChipTest, RecordsViolationsOfTheAwakeRuleAndTheSizeLimit) {
    imu6sim::ChipSettings settings;
    settings.maxTransfer = 16;
    Imu6Chip chip = make("qmt450xx", settings);
    w(chip, 25, 1);  // awake-safe
    EXPECT_TRUE(chip.violations().empty());
    w(chip, 28, 1);
    uint8_t big[17] = {};
    ASSERT_TRUE(chip.read(0, big, 17));
    ASSERT_EQ(2u, chip.violations().size());
    EXPECT_EQ("write of register 28 while asleep", chip.violations()[0]);
    EXPECT_EQ("read of 17 bytes at register 0 above the maximum of 16", chip.violations()[1]);
    Imu6Chip plain = make("qmt45254");
    w(plain, 28, 1);
    EXPECT_TRUE(plain.violations().empty()) << "the older chips take writes asleep";
}

// A refused transfer changes no register. failRegister(-1) disarms the register fault.
// failTransfer(2) refuses only the second transfer after it is armed, which is the first read
// here. failReads leaves writes working, and the three transfers that got through are the only
// ones traced.
TEST_F(ChipTest, FaultsRefuseTransfersWithoutEffect) {
    Imu6Chip chip = make("qmt45254");
    chip.failRegister(25);
    uint8_t v = 7;
    EXPECT_FALSE(chip.write(25, &v, 1));
    EXPECT_EQ(0, chip.reg(25));
    chip.failRegister(-1);
    chip.failTransfer(2);
    EXPECT_TRUE(chip.write(25, &v, 1));
    EXPECT_FALSE(chip.read(25, &v, 1));
    EXPECT_TRUE(chip.read(25, &v, 1));
    chip.failReads(true);
    EXPECT_FALSE(chip.read(25, &v, 1));
    EXPECT_TRUE(chip.write(26, &v, 1));
    EXPECT_EQ(3u, chip.trace().size()) << "refused transfers leave no trace";
}

// whoami= replaces the build's value, and resetreads=0 makes the first poll show the reset value.
// The trace file logs each transfer as direction, hex register and bytes. The register dump takes
// three characters per register, so register 107 starts at 321. Each bad list lacks something
// makeChip needs or holds a word or value it does not accept.
TEST_F(ChipTest, ConfigWordsBuildTheChipAndRejectWhatTheyDoNotKnow) {
    qeltest::TempDir dir;
    auto chip = imu6sim::makeChip({"qmt45253", "whoami=0x5a", "resetreads=0", "trace=" + dir.file("t"),
                                   "regs=" + dir.file("r")});
    EXPECT_EQ(0x5A, chip->reg(117));
    uint8_t v = 0x80;
    ASSERT_TRUE(chip->write(107, &v, 1));
    ASSERT_TRUE(chip->read(107, &v, 1));
    EXPECT_EQ(0x40, v);
    const std::string trace = qeltest::readFile(dir.file("t"));
    EXPECT_NE(std::string::npos, trace.find(" W 0x6b 80\n")) << trace;
    EXPECT_NE(std::string::npos, trace.find(" R 0x6b 40\n")) << trace;
    const std::string regs = qeltest::readFile(dir.file("r"));
    EXPECT_EQ(256u * 3, regs.size());
    EXPECT_EQ("40", regs.substr(107 * 3, 2));
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, {"qmt99999"}, {"qmt45254", "whoami=0x100"}, {"qmt45254", "colour=red"},
          {"qmt45254", "whoami"}, {"qmt45254", "motion=fast"}}) {
        EXPECT_THROW(imu6sim::makeChip(bad), std::invalid_argument) << (bad.empty() ? "" : bad.back());
    }
}

// An SPI frame starts with the register, and bit 7 set means read. Data bytes follow and
// auto-increment from 25. A read frame returns 0 in the address slot and then the data. Refused
// reads come back as 0xFF.
TEST_F(ChipTest, OnTheChipModelInterfaceItAnswersSpiFramesAndShowsRefusedReadsAsAllOnes) {
    Imu6Chip chip = make("qmt45258");
    imu6sim::Imu6ChipModel model(chip);
    const uint8_t write[3] = {0x19, 0x04, 0x05};  // 25 = 4, 26 = 5
    EXPECT_TRUE(model.spiTransaction(write, nullptr, 3).isOk());
    EXPECT_EQ(5, chip.reg(26));
    const uint8_t read[3] = {0x80 | 0x19, 0, 0};
    uint8_t miso[3] = {};
    model.spiTransaction(read, miso, 3);
    EXPECT_EQ((std::vector<uint8_t>{0, 4, 5}), std::vector<uint8_t>(miso, miso + 3));
    chip.failReads(true);
    model.spiTransaction(read, miso, 3);
    EXPECT_EQ((std::vector<uint8_t>{0, 0xFF, 0xFF}), std::vector<uint8_t>(miso, miso + 3));
}

// Over I2C, the first byte sets the register pointer and the rest are written there. A later read
// starts at that pointer, which is why 7 comes back. Refused writes and refused reads both answer
// Nack.
TEST_F(ChipTest, OnTheChipModelInterfaceARefusedI2cTransferIsANack) {
    Imu6Chip chip = make("qmt45254");
    imu6sim::Imu6ChipModel model(chip);
    const uint8_t write[2] = {25, 7};
    EXPECT_TRUE(model.i2cWrite(write, 2).isOk());
    EXPECT_TRUE(model.i2cWrite(write, 1).isOk()) << "the register pointer alone moves no data";
    uint8_t value = 0;
    EXPECT_TRUE(model.i2cRead(&value, 1).isOk());
    EXPECT_EQ(7, value);
    chip.failWrites(true);
    EXPECT_EQ(qelsim::ChipXfer::Nack, model.i2cWrite(write, 2).status);
    chip.failWrites(false);
    chip.failReads(true);
    EXPECT_EQ(qelsim::ChipXfer::Nack, model.i2cRead(&value, 1).status);
}

// The HAL reports the limits and bus type it was built with. It answers -1 for a refused write.
// Reads still work, and they show 3, because the refused write changed nothing.
TEST_F(ChipTest, AsASerifHalItAnswersMinusOneForARefusedTransfer) {
    Imu6Chip chip = make("qmt45254");
    imu6sim::ChipSerif serif(chip, 8, 4, SERIF_TYPE_SPI);
    const SerifHal* hal = serif.hal();
    EXPECT_EQ(8u, hal->max_read_size);
    EXPECT_EQ(4u, hal->max_write_size);
    EXPECT_EQ(uint32_t{SERIF_TYPE_SPI}, hal->serif_type);
    uint8_t v = 3;
    EXPECT_EQ(0, hal->write_reg(hal->context, 25, &v, 1));
    chip.failWrites(true);
    EXPECT_EQ(-1, hal->write_reg(hal->context, 25, &v, 1));
    EXPECT_EQ(0, hal->read_reg(hal->context, 25, &v, 1));
    EXPECT_EQ(3, v);
}

}  // namespace
