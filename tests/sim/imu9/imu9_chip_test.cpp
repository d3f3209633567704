// The 9-axis chip model itself: its ports, reset, rules and faults, and its Total Phase face.
#include <gtest/gtest.h>

#include <stdexcept>

#include "imu9_chip.h"
#include "imu9_tpsim.h"
#include "support/run_binary.h"

namespace {

using imu9sim::Imu9Chip;

// Selects a bank over the bus.
void selectBank(Imu9Chip& chip, uint8_t bank) {
    // The bank number goes into the upper four bits of register 127, so bank 2 is written as 0x20.
    const uint8_t v = static_cast<uint8_t>(bank << 4);
    ASSERT_EQ(chip.write(127, &v, 1), 0);
}

// Writes 0x01 to register 6 and replaces whatever is there, such as the 0x41 that a reset leaves.
// Most tests call it before anything else.
void wake(Imu9Chip& chip) {
    const uint8_t v = 0x01;
    ASSERT_EQ(chip.write(6, &v, 1), 0);
}

// The bank goes to register 126 and the start address to 124. Data bytes then stream through port
// 125, and the address advances after each byte.
TEST(Imu9Chip, MemoryPortAdvancesWithinItsBankAndFlagsACrossing) {
    Imu9Chip chip;
    wake(chip);
    const uint8_t bank = 0x02, start = 0xFE;
    ASSERT_EQ(chip.write(126, &bank, 1), 0);
    ASSERT_EQ(chip.write(124, &start, 1), 0);
    const uint8_t data[2] = {0x11, 0x22};
    ASSERT_EQ(chip.write(125, data, 2), 0);
    EXPECT_EQ(chip.memByte(0x02FE), 0x11);
    EXPECT_EQ(chip.memByte(0x02FF), 0x22);
    // Two bytes from 0xFE leave the address register at 0x00: it wrapped past 0xFF. Ending exactly
    // at the bank's end is not counted as a crossing, so no violation is recorded.
    EXPECT_EQ(chip.reg(124), 0x00);
    EXPECT_TRUE(chip.violations().empty());
    const uint8_t again = 0xFF;
    // Starting at 0xFF, the first byte lands at 0x02FF and the second wraps to 0x0200. That
    // crossing is the one violation recorded.
    ASSERT_EQ(chip.write(124, &again, 1), 0);
    ASSERT_EQ(chip.write(125, data, 2), 0);
    EXPECT_EQ(chip.memByte(0x0200), 0x22) << "the address wraps inside the bank";
    ASSERT_EQ(chip.violations().size(), 1u);
    EXPECT_EQ(chip.violations()[0], "memory access crosses the end of bank 2");
}

TEST(Imu9Chip, ResetBitRestoresThePowerOnState) {
    Imu9Chip chip;
    chip.setWhoami(0x42);
    wake(chip);
    selectBank(chip, 2);
    const uint8_t div = 7;
    // Bank 2, offset 0 is register id 256, because ids are bank * 128 + offset. setId below splits
    // ids the same way.
    ASSERT_EQ(chip.write(0, &div, 1), 0);  // register 256
    selectBank(chip, 0);
    // Writes memory bank 0, address 144, through ports 126, 124 and 125 as in the first test. The
    // assertion that follows relies on programValid being set by this point.
    const uint8_t at144[2] = {0x00, 144};
    ASSERT_EQ(chip.write(126, &at144[0], 1), 0);
    ASSERT_EQ(chip.write(124, &at144[1], 1), 0);
    ASSERT_EQ(chip.write(125, &div, 1), 0);
    ASSERT_TRUE(chip.state().programValid);
    // Bit 7 of register 6 resets the chip. Afterwards register 6 reads 0x41, the written register
    // and memory byte are zero, and the identity set with setWhoami is kept.
    const uint8_t reset = 0x80;
    ASSERT_EQ(chip.write(6, &reset, 1), 0);
    EXPECT_EQ(chip.reg(6), 0x41);
    EXPECT_EQ(chip.reg(256), 0);
    EXPECT_EQ(chip.reg(0), 0x42) << "the identity survives";
    EXPECT_EQ(chip.memByte(144), 0);
    EXPECT_FALSE(chip.state().programValid);
    EXPECT_EQ(chip.state().resets, 1u);
}

TEST(Imu9Chip, RulesOfLowPowerReadOnlyRegistersAndSizes) {
    Imu9Chip chip;
    // Writing 0x21 to register 6 puts the chip in low power.
    chip.setBus(false, 4, 4);
    const uint8_t lowPower = 0x21;
    ASSERT_EQ(chip.write(6, &lowPower, 1), 0);
    uint8_t v[8] = {};
    // Register 25 may be read in low power, even with 8 bytes below. So only registers 3 and 0
    // raise the low-power rule.
    ASSERT_EQ(chip.read(25, v, 1), 0);
    EXPECT_TRUE(chip.violations().empty());
    ASSERT_EQ(chip.read(3, v, 1), 0);
    ASSERT_EQ(chip.write(0, v, 1), 0);
    ASSERT_EQ(chip.read(25, v, 8), 0);
    // Transfers still return 0, and each broken rule adds one message in transfer order. The write
    // of register 0 breaks two rules, and with this setBus setup the 8-byte read counts as above
    // the maximum.
    EXPECT_EQ(chip.violations(), (std::vector<std::string>{"register 3 in low power", "register 0 in low power",
                                                           "write of read-only register 0",
                                                           "read of 8 bytes above the maximum"}));
}

TEST(Imu9Chip, FaultsFailTransfersWithoutEffect) {
    Imu9Chip chip;
    wake(chip);
    const uint8_t v = 0x5A;
    // failTransfer(1) refuses only the next transfer. It returns -1 and register 3 keeps 0, and
    // the transfer after it succeeds.
    chip.failTransfer(1);
    EXPECT_EQ(chip.write(3, &v, 1), -1);
    EXPECT_EQ(chip.reg(3), 0);
    EXPECT_EQ(chip.write(3, &v, 1), 0);
    // failRegister(0, 38) refuses transfers to bank 0, register 38; clearFaults below lifts it
    // together with failAfter.
    chip.failRegister(0, 38);
    EXPECT_EQ(chip.write(38, &v, 1), -1);
    chip.advance(500);
    // The clock is already at 500, past 400, so the very next transfer is refused.
    chip.failAfter(400);
    EXPECT_EQ(chip.write(3, &v, 1), -1);
    chip.clearFaults();
    EXPECT_EQ(chip.write(38, &v, 1), 0);
    // Log index 1 is the refused write to register 3, since index 0 is wake's write. Refused
    // transfers stay in the log, flagged as failed.
    ASSERT_FALSE(chip.log().empty());
    EXPECT_TRUE(chip.log()[1].failed);
}

// A glitch: the transfers from a time on are refused, as many as it lasts, then the chip answers.
TEST(Imu9Chip, SpanFaultRefusesSoManyTransfersFromItsTime) {
    Imu9Chip chip;
    wake(chip);
    const uint8_t v = 0x5A;
    // From time 1000 the next two transfers are refused, whatever register they address. The clock
    // is still 0 here, so the first write passes.
    chip.failSpan(1000, 2);
    EXPECT_EQ(chip.write(38, &v, 1), 0) << "before its time";
    chip.advance(1500);
    EXPECT_EQ(chip.write(38, &v, 1), -1);
    EXPECT_EQ(chip.write(3, &v, 1), -1);
    EXPECT_EQ(chip.reg(3), 0);
    EXPECT_EQ(chip.write(3, &v, 1), 0);
    EXPECT_EQ(chip.reg(3), 0x5A);
}

TEST(Imu9Chip, SerifFaceRefusesASpiWriteWithTheReadBit) {
    Imu9Chip chip;
    // Without wake, the chip is used as constructed.
    const SerifHal serif = imu9sim::serifFor(chip, SERIF_TYPE_SPI);
    const uint8_t v = 0x33;
    // write_reg returns 0 even though register 0x83 carries the read bit. The chip records a
    // violation instead, and register 3 stays 0.
    EXPECT_EQ(serif.write_reg(serif.context, 0x83, &v, 1), 0);
    EXPECT_EQ(chip.reg(3), 0);
    ASSERT_EQ(chip.violations().size(), 1u);
    EXPECT_EQ(chip.violations()[0], "SPI write with bit 7 set in register 0x83");
}

TEST(Imu9ChipTotalPhase, SettingsAreCheckedAndTheStateFileIsLive) {
    // The first word names the part and the rest are key=value settings. An unknown part, key or
    // value throws std::invalid_argument. nack needs a <ms>:<n> pair and may be given more than
    // once.
    EXPECT_THROW(imu9sim::makeTpModel({}), std::invalid_argument);
    EXPECT_THROW(imu9sim::makeTpModel({"qmt45272"}), std::invalid_argument);
    EXPECT_THROW(imu9sim::makeTpModel({"qmt45279", "compass=maybe"}), std::invalid_argument);
    EXPECT_THROW(imu9sim::makeTpModel({"qmt45279", "colour=red"}), std::invalid_argument);
    EXPECT_THROW(imu9sim::makeTpModel({"qmt45279", "whoami=zz"}), std::invalid_argument);
    EXPECT_THROW(imu9sim::makeTpModel({"qmt45279", "nack=1500"}), std::invalid_argument);
    EXPECT_NO_THROW(imu9sim::makeTpModel({"qmt45279", "nack=1500:2", "nack=2000:1"}));

    qeltest::TempDir dir;
    auto model = imu9sim::makeTpModel({"qmt45379", "whoami=0x90", "dump=" + dir.file("chip.bin")});
    const uint8_t select[1] = {0x00};
    // A one-byte write sets the register pointer, and the read that follows starts there.
    ASSERT_TRUE(model->i2cWrite(select, 1).isOk());
    uint8_t id = 0;
    ASSERT_TRUE(model->i2cRead(&id, 1).isOk());
    EXPECT_EQ(id, 0x90);
    const uint8_t write[2] = {38, 0xE4};
    ASSERT_TRUE(model->i2cWrite(write, 2).isOk());
    imu9sim::Imu9State state;
    std::string error;
    // The dump file is read while the model is still alive, so it already holds the write. The
    // three bus calls above count as 2 transfers.
    ASSERT_TRUE(imu9sim::readStateFile(dir.file("chip.bin"), state, error)) << error;
    EXPECT_EQ(state.regs[0][38], 0xE4);
    EXPECT_EQ(state.transfers, 2u);
    // A missing file makes readStateFile return false.
    EXPECT_FALSE(imu9sim::readStateFile(dir.file("none.bin"), state, error));
}

// fifonack=<ms>:<n>: from <ms> after the host's first status read on, its n-th read of the FIFO
// port is refused, once.
TEST(Imu9ChipTotalPhase, FifoNackRefusesOneReadOfTheFifoPortCountedFromItsTime) {
    // Like nack, fifonack without its :n count is refused.
    EXPECT_THROW(imu9sim::makeTpModel({"qmt45279", "fifonack=1500"}), std::invalid_argument);
    auto model = imu9sim::makeTpModel({"qmt45279", "fifonack=0:2"});
    // Each read is a pointer write, which must be acknowledged, followed by a 4-byte read. The
    // lambda returns whether that read was acknowledged.
    auto read = [&](uint8_t reg) {
        uint8_t out[4] = {};
        EXPECT_TRUE(model->i2cWrite(&reg, 1).isOk());
        return model->i2cRead(out, sizeof out).isOk();
    };
    // Reads of port 114 before the first read of status register 24 are not counted.
    EXPECT_TRUE(read(114));
    EXPECT_TRUE(read(114)) << "before the first status read the time has not started";
    EXPECT_TRUE(read(24));
    EXPECT_TRUE(read(114));
    // Register 112 is not counted, so the next read of 114 is the second one since the status
    // read.
    EXPECT_TRUE(read(112)) << "the count registers are not the FIFO port";
    EXPECT_FALSE(read(114)) << "the second read of the port from then";
    EXPECT_TRUE(read(114)) << "once";
}

TEST(Imu9ChipTotalPhase, SpiReadFrameCarryingDataIsAWriteWithTheReadBit) {
    qeltest::TempDir dir;
    auto model = imu9sim::makeTpModel({"qmt45279", "dump=" + dir.file("chip.bin")});
    const uint8_t frame[2] = {0x83, 0x33};
    uint8_t miso[2] = {};
    // Both bytes are shifted one at a time inside one chip select, so the model sees a single
    // two-byte frame. That frame is an address with bit 7 set followed by a data byte.
    model->spiSelect(true);
    model->spiShift(frame, miso, 1);
    model->spiShift(frame + 1, miso + 1, 1);
    model->spiSelect(false);
    imu9sim::Imu9State state;
    std::string error;
    ASSERT_TRUE(imu9sim::readStateFile(dir.file("chip.bin"), state, error)) << error;
    // The frame is handled like the refused SERIF write: one violation, and register 3 is
    // untouched.
    EXPECT_EQ(state.violations, 1u);
    EXPECT_EQ(state.regs[0][3], 0);
}

// ---- I2C master, compass, self-test response, wake-on-motion ----

// Writes a register id over the bus (bank select, then the register), leaving bank 0 selected.
void setId(Imu9Chip& chip, uint16_t id, uint8_t value) {
    // For example, id 389 selects bank 3 (389 >> 7) and writes offset 5 (389 & 0x7F).
    selectBank(chip, static_cast<uint8_t>(id >> 7));
    ASSERT_EQ(chip.write(static_cast<uint8_t>(id & 0x7F), &value, 1), 0);
    selectBank(chip, 0);
}

// Reads n bytes in one transfer from the currently selected bank, which setId leaves at bank 0.
// These tests read the master's slave data from register 59 on.
std::vector<uint8_t> readIds(Imu9Chip& chip, uint8_t first, uint32_t n) {
    std::vector<uint8_t> out(n);
    EXPECT_EQ(chip.read(first, out.data(), n), 0);
    return out;
}

// Slave n uses the four ids from 387 + 4n: address, register, control and the byte to write. The
// control id is written last, after the others are in place. In these tests bit 7 of the address
// marks a read, and the control's low four bits give the length (0x81 is one byte, 0xDA is ten).
void slave(Imu9Chip& chip, int n, uint8_t address, uint8_t reg, uint8_t control, uint8_t out = 0) {
    const uint16_t base = static_cast<uint16_t>(387 + 4 * n);
    setId(chip, base, address);
    setId(chip, static_cast<uint16_t>(base + 1), reg);
    setId(chip, static_cast<uint16_t>(base + 3), out);
    setId(chip, static_cast<uint16_t>(base + 2), control);
}

// Bit 5 of register id 3 turns the I2C master on. Writing the whole byte also clears the
// register's other bits.
void master(Imu9Chip& chip, bool on) { setId(chip, 3, on ? 0x20 : 0x00); }

TEST(Imu9ChipMaster, ReadsLandInSlaveOrderAndAWrongAddressLeavesTheDataAlone) {
    Imu9Chip chip;
    wake(chip);
    slave(chip, 0, 0x8C, 0x00, 0x81);        // identity
    slave(chip, 1, 0x8D, 0x00, 0x82);        // nobody at 0x0D
    slave(chip, 2, 0x8C, 0x31, 0x81);        // mode
    master(chip, true);
    EXPECT_EQ(chip.masterCycles(), 1u) << "a cycle at the rising edge";
    EXPECT_EQ(readIds(chip, 59, 4), (std::vector<uint8_t>{0x48, 0x00, 0x00, 0x00}));
    EXPECT_EQ(chip.masterNacks(), 1u);
    // A second cycle with a new value behind slave 2: the NACKed slave's bytes stay as they were.
    chip.advance(1000000 / 1125 + 1);
    setId(chip, 389, 0);  // slave 0 off
    EXPECT_EQ(chip.masterCycles(), 2u);
    EXPECT_EQ(readIds(chip, 59, 3), (std::vector<uint8_t>{0x48, 0x00, 0x00}));
    master(chip, false);
    // With bit 5 clear, no cycles run however much time passes.
    chip.advance(100000);
    setId(chip, 389, 0);
    EXPECT_EQ(chip.masterCycles(), 2u) << "no cycle with bit 5 clear";
}

// There is one cycle at the rising edge, then one every 2^e periods of 1/1125 s. For e = 4 a
// period is about 14222 µs, so 60000 µs gives 4 + 1 = 5 cycles, 14200 gives 1 and 14300 gives 2.
// For e = 0, 10000 µs holds 11 periods, giving 12.
TEST(Imu9ChipMaster, CyclesFollowTheRateExponent) {
    const struct {
        uint8_t e;
        uint64_t elapsedUs;
        uint32_t cycles;
    } cases[] = {{0, 10000, 12}, {4, 60000, 5}, {4, 14200, 1}, {4, 14300, 2}, {6, 60000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.e) + " " + std::to_string(c.elapsedUs));
        Imu9Chip chip;
        wake(chip);
        setId(chip, 384, c.e);
        master(chip, true);
        chip.advance(c.elapsedUs);
        master(chip, false);
        EXPECT_EQ(chip.masterCycles(), c.cycles);
    }
}

TEST(Imu9ChipMaster, SingleMeasurementIsReadyAfterTheNextCycleInTheSwappedWindow) {
    Imu9Chip chip;
    wake(chip);
    chip.compass()->setField(0x0102, -2, 0x7F00);
    setId(chip, 384, 4);
    slave(chip, 0, 0x8C, 0x03, 0xDA);             // 10 bytes from 0x03, swapped from the second byte
    slave(chip, 1, 0x0C, 0x31, 0x81, 0x01);       // single measurement
    master(chip, true);
    // In the first cycle slave 0 reads the status before slave 1's mode write in that same cycle.
    // The measurement therefore completes only when the next cycle calls the compass's cycle().
    EXPECT_EQ(readIds(chip, 59, 1)[0] & 0x01, 0) << "not ready in the cycle that started it";
    chip.advance(14300);
    // The status 0x01 comes first, then each axis swapped into big-endian: 0x0102 as 01 02, -2 as
    // FF FE, 0x7F00 as 7F 00. After them come the second status and two padding bytes.
    EXPECT_EQ(readIds(chip, 59, 10),
              (std::vector<uint8_t>{0x01, 0x01, 0x02, 0xFF, 0xFE, 0x7F, 0x00, 0x00, 0x00, 0x00}));
    std::array<int16_t, 3> raw{};
    ASSERT_TRUE(chip.compassSample(raw));
    EXPECT_EQ(raw, (std::array<int16_t, 3>{{0x0102, -2, 0x7F00}}));
    EXPECT_EQ(chip.compass()->measurements(), 1);
}

TEST(Imu9ChipMaster, CompassSettingsAndModelsOfTheOtherIds) {
    Imu9Chip chip;
    wake(chip);
    // A measurement that never completes leaves status bit 0 clear however many cycles run.
    // Register 0x10 is the status register of the compass family that uses control 0x31.
    chip.compass()->setNeverReady(true);
    slave(chip, 0, 0x0C, 0x31, 0x81, 0x10);  // self test
    master(chip, true);
    chip.advance(100000);
    master(chip, false);
    EXPECT_EQ(chip.compass()->reg(0x10) & 1, 0);

    // An id-33 model: sensitivity bytes read only in fuse-ROM mode.
    chip.attachCompass(0x0E, 33);
    chip.compass()->setSensitivity(0x90, 0x91, 0x92);
    slave(chip, 0, 0x8E, 0x10, 0x83);
    slave(chip, 1, 0x0E, 0x0A, 0x81, 0x0F);
    master(chip, true);
    EXPECT_EQ(readIds(chip, 59, 3), (std::vector<uint8_t>{0, 0, 0})) << "read before the mode write";
    chip.advance(1000000 / 1125 + 1);
    EXPECT_EQ(readIds(chip, 59, 3), (std::vector<uint8_t>{0x90, 0x91, 0x92}));
    master(chip, false);
    // With no compass attached, slave 0's read leaves byte 59 as the id-33 read left it.
    chip.detachCompass();
    slave(chip, 0, 0x8C, 0x00, 0x81);
    master(chip, true);
    EXPECT_EQ(readIds(chip, 59, 1)[0], 0x90) << "no compass: unchanged";
}

TEST(Imu9ChipSelfTest, ResponseIsBasePlusAlternatingNoisePlusTheExcitedDeltas) {
    Imu9Chip chip;
    wake(chip);
    // The noise sign alternates between reads of the same sensor, starting positive. So the
    // accelerometer reads +7, -7, +7, and the gyroscope's first read is +7.
    chip.setSelfTestBase({{100, -100, 8192}}, {{-5, 0, 5}});
    chip.setSelfTestDelta({{1000, 2000, 3000}}, {{400, 500, 600}});
    chip.setSelfTestNoise(7);
    setId(chip, 277, 0x00);
    setId(chip, 258, 0x00);
    auto be = [](const std::vector<uint8_t>& b, int i) { return static_cast<int16_t>((b[2 * i] << 8) | b[2 * i + 1]); };
    std::vector<uint8_t> a = readIds(chip, 45, 6);
    EXPECT_EQ(be(a, 0), 107);
    EXPECT_EQ(be(a, 2), 8199);
    a = readIds(chip, 45, 6);
    EXPECT_EQ(be(a, 0), 93);
    setId(chip, 277, 0x0C);  // x and y excited
    a = readIds(chip, 45, 6);
    // x is 100 + 1000 + 7 = 1107 and y is -100 + 2000 + 7 = 1907, while z is unexcited at 8192 +
    // 7.
    EXPECT_EQ(be(a, 0), 1107);
    EXPECT_EQ(be(a, 1), 1907);
    EXPECT_EQ(be(a, 2), 8199);
    setId(chip, 258, 0x38);
    std::vector<uint8_t> g = readIds(chip, 51, 6);
    // 0x38 excites the gyroscope axes checked here. x is -5 + 400 + 7 = 402 and z is 5 + 600 + 7 =
    // 612.
    EXPECT_EQ(be(g, 0), 402);
    EXPECT_EQ(be(g, 2), 612);
    chip.setFactoryCodes({{1, 2, 3}}, {{4, 5, 6}});
    const uint8_t reset = 0x80;
    ASSERT_EQ(chip.write(6, &reset, 1), 0);
    // Register 130 holds the first code of the first set and register 144 the last of the second.
    // Unlike the registers in the reset test, both are restored.
    EXPECT_EQ(chip.reg(130), 1);
    EXPECT_EQ(chip.reg(144), 6) << "factory codes survive the reset";
}

TEST(Imu9ChipWakeOnMotion, RaisedOnlyWhenArmedAndAboveTheThreshold) {
    const struct {
        Imu9Chip::Build build;
        uint8_t r16, r274, r275, level;
        bool raised;
    } cases[] = {
        {Imu9Chip::Build::Qmt45273, 0x08, 0x03, 0x40, 0x41, true},
        {Imu9Chip::Build::Qmt45273, 0x08, 0x03, 0x40, 0x40, false},
        {Imu9Chip::Build::Qmt45273, 0x00, 0x03, 0x40, 0xFF, false},
        {Imu9Chip::Build::Qmt45273, 0x08, 0xFC, 0x40, 0xFF, false},
        {Imu9Chip::Build::Qmt45279, 0x08, 0x03, 0x40, 0xFF, false},
    };
    for (const auto& c : cases) {
        Imu9Chip chip;
        chip.setBuild(c.build);
        wake(chip);
        setId(chip, 16, c.r16);
        setId(chip, 274, c.r274);
        setId(chip, 275, c.r275);
        chip.motion(c.level);
        // The flag is raised only on build Qmt45273 with register 16 at 0x08, register 274 with
        // its low two bits set and a level strictly above register 275. So level 0x40 against 0x40
        // does not raise it.
        EXPECT_EQ(readIds(chip, 25, 1)[0] == 0x08, c.raised) << static_cast<int>(c.level);
        EXPECT_EQ(readIds(chip, 25, 1)[0], 0) << "read to clear";
    }
    Imu9Chip chip;
    chip.setBuild(Imu9Chip::Build::Qmt45273);
    // This build has no compass, so compass() is null.
    EXPECT_EQ(chip.compass(), nullptr);
}

}  // namespace
