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
    const uint8_t v = static_cast<uint8_t>(bank << 4);
    ASSERT_EQ(chip.write(127, &v, 1), 0);
}

void wake(Imu9Chip& chip) {
    const uint8_t v = 0x01;
    ASSERT_EQ(chip.write(6, &v, 1), 0);
}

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
    EXPECT_EQ(chip.reg(124), 0x00);
    EXPECT_TRUE(chip.violations().empty());
    const uint8_t again = 0xFF;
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
    ASSERT_EQ(chip.write(0, &div, 1), 0);  // register 256
    selectBank(chip, 0);
    const uint8_t at144[2] = {0x00, 144};
    ASSERT_EQ(chip.write(126, &at144[0], 1), 0);
    ASSERT_EQ(chip.write(124, &at144[1], 1), 0);
    ASSERT_EQ(chip.write(125, &div, 1), 0);
    ASSERT_TRUE(chip.state().programValid);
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
    chip.setBus(false, 4, 4);
    const uint8_t lowPower = 0x21;
    ASSERT_EQ(chip.write(6, &lowPower, 1), 0);
    uint8_t v[8] = {};
    ASSERT_EQ(chip.read(25, v, 1), 0);
    EXPECT_TRUE(chip.violations().empty());
    ASSERT_EQ(chip.read(3, v, 1), 0);
    ASSERT_EQ(chip.write(0, v, 1), 0);
    ASSERT_EQ(chip.read(25, v, 8), 0);
    EXPECT_EQ(chip.violations(), (std::vector<std::string>{"register 3 in low power", "register 0 in low power",
                                                           "write of read-only register 0",
                                                           "read of 8 bytes above the maximum"}));
}

TEST(Imu9Chip, FaultsFailTransfersWithoutEffect) {
    Imu9Chip chip;
    wake(chip);
    const uint8_t v = 0x5A;
    chip.failTransfer(1);
    EXPECT_EQ(chip.write(3, &v, 1), -1);
    EXPECT_EQ(chip.reg(3), 0);
    EXPECT_EQ(chip.write(3, &v, 1), 0);
    chip.failRegister(0, 38);
    EXPECT_EQ(chip.write(38, &v, 1), -1);
    chip.advance(500);
    chip.failAfter(400);
    EXPECT_EQ(chip.write(3, &v, 1), -1);
    chip.clearFaults();
    EXPECT_EQ(chip.write(38, &v, 1), 0);
    ASSERT_FALSE(chip.log().empty());
    EXPECT_TRUE(chip.log()[1].failed);
}

TEST(Imu9Chip, SerifFaceRefusesASpiWriteWithTheReadBit) {
    Imu9Chip chip;
    const SerifHal serif = imu9sim::serifFor(chip, SERIF_TYPE_SPI);
    const uint8_t v = 0x33;
    EXPECT_EQ(serif.write_reg(serif.context, 0x83, &v, 1), 0);
    EXPECT_EQ(chip.reg(3), 0);
    ASSERT_EQ(chip.violations().size(), 1u);
    EXPECT_EQ(chip.violations()[0], "SPI write with bit 7 set in register 0x83");
}

TEST(Imu9ChipTotalPhase, SettingsAreCheckedAndTheStateFileIsLive) {
    EXPECT_THROW(imu9sim::makeTpModel({}), std::invalid_argument);
    EXPECT_THROW(imu9sim::makeTpModel({"qmt45273"}), std::invalid_argument);
    EXPECT_THROW(imu9sim::makeTpModel({"qmt45279", "colour=red"}), std::invalid_argument);
    EXPECT_THROW(imu9sim::makeTpModel({"qmt45279", "whoami=zz"}), std::invalid_argument);

    qeltest::TempDir dir;
    auto model = imu9sim::makeTpModel({"qmt45379", "whoami=0x90", "dump=" + dir.file("chip.bin")});
    const uint8_t select[1] = {0x00};
    ASSERT_TRUE(model->i2cWrite(select, 1).isOk());
    uint8_t id = 0;
    ASSERT_TRUE(model->i2cRead(&id, 1).isOk());
    EXPECT_EQ(id, 0x90);
    const uint8_t write[2] = {38, 0xE4};
    ASSERT_TRUE(model->i2cWrite(write, 2).isOk());
    imu9sim::Imu9State state;
    std::string error;
    ASSERT_TRUE(imu9sim::readStateFile(dir.file("chip.bin"), state, error)) << error;
    EXPECT_EQ(state.regs[0][38], 0xE4);
    EXPECT_EQ(state.transfers, 2u);
    EXPECT_FALSE(imu9sim::readStateFile(dir.file("none.bin"), state, error));
}

TEST(Imu9ChipTotalPhase, SpiReadFrameCarryingDataIsAWriteWithTheReadBit) {
    qeltest::TempDir dir;
    auto model = imu9sim::makeTpModel({"qmt45279", "dump=" + dir.file("chip.bin")});
    const uint8_t frame[2] = {0x83, 0x33};
    uint8_t miso[2] = {};
    model->spiSelect(true);
    model->spiShift(frame, miso, 1);
    model->spiShift(frame + 1, miso + 1, 1);
    model->spiSelect(false);
    imu9sim::Imu9State state;
    std::string error;
    ASSERT_TRUE(imu9sim::readStateFile(dir.file("chip.bin"), state, error)) << error;
    EXPECT_EQ(state.violations, 1u);
    EXPECT_EQ(state.regs[0][3], 0);
}

}  // namespace
