// Banked access, memory, image load and the chip set-up against the 9-axis chip model.
#include <cstring>

#include "device/platform.h"
#include "imu9_fixture.h"
#include "targets/imu9/imu9_regs.h"

namespace {

using imu9sim::Transfer;
using imu9test::Imu9Fixture;

// Compact text of a transfer: "W2:10[16]" = write in bank 2 at bus register 10 of 16 bytes.
std::string brief(const Transfer& t) {
    // The "!" prefix marks a transfer the model failed. "!W0:127[1]" reads as a refused one-byte
    // write in bank 0 at register 127. The bank is the one the model had selected when the
    // transfer ran.
    return std::string(t.failed ? "!" : "") + (t.write ? "W" : "R") + std::to_string(t.bank) + ":" +
           std::to_string(t.reg) + "[" + std::to_string(t.bytes.size()) + "]";
}

// Turns the whole model log into these strings, so a test can check the exact sequence of
// transfers with one vector comparison.
std::vector<std::string> briefLog(const imu9sim::Imu9Chip& chip) {
    std::vector<std::string> out;
    for (const auto& t : chip.log()) out.push_back(brief(t));
    return out;
}

using Strings = std::vector<std::string>;

// Tests of register and memory access that start from an awake chip instead of a finished set-up.
class Imu9AccessTest : public Imu9Fixture {
protected:
    // Awake, bank cache known to be 0, log empty.
    void awake() {
        // An ASSERT inside a void helper only returns from awake(), so after a failure here the
        // calling test still runs on.
        ASSERT_EQ(qel_imu9_power_ctrl(state(), 1, 1), 0);
        chip.clearLog();
    }
};

TEST_F(Imu9AccessTest, BankCacheSelectsOncePerBankAndKeepsOtherBits) {
    awake();
    chip.setReg(127, 0x0F);  // bank 0 with unrelated bits
    uint8_t v = 0;
    // Ids are bank * 128 + register: 256 is bank 2 register 0, 257 is bank 2 register 1, and 3 is
    // bank 0 register 3.
    ASSERT_EQ(qel_imu9_read_reg(state(), 256, 1, &v), 0);
    ASSERT_EQ(qel_imu9_read_reg(state(), 257, 1, &v), 0);
    ASSERT_EQ(qel_imu9_read_reg(state(), 3, 1, &v), 0);
    // Bank select is a read-modify-write of register 127. It runs once before 256 and not before
    // 257, because bank 2 is cached. It runs once more to return to bank 0 for id 3.
    EXPECT_EQ(briefLog(chip), (Strings{"R0:127[1]", "W0:127[1]", "R2:0[1]", "R2:1[1]", "R2:127[1]",
                                       "W2:127[1]", "R0:3[1]"}));
    // The written byte keeps the old bits that 0xCE leaves and adds 0x20 for bank 2: 0x0F & 0xCE =
    // 0x0E, then | 0x20 = 0x2E.
    EXPECT_EQ(chip.log()[1].bytes[0], (0x0F & 0xCE) | 0x20);
}

TEST_F(Imu9AccessTest, FailedBankSelectSendsNothingAndIsNotCached) {
    awake();
    chip.failTransfer(2);  // the write of register 127
    const uint8_t value = 0x55;
    // 272 is bank 2 register 16. When the select write fails, the transport error comes back and
    // no data write follows it.
    EXPECT_EQ(qel_imu9_write_reg(state(), 272, 1, &value), QEL_ERROR_TRANSPORT);
    // The cache becomes unknown instead of bank 2, so the next access selects again instead of
    // trusting a write that never landed.
    EXPECT_EQ(state()->cur_bank, QEL_IMU9_BANK_UNKNOWN);
    EXPECT_EQ(briefLog(chip), (Strings{"R0:127[1]", "!W0:127[1]"}));
    EXPECT_EQ(chip.reg(16), 0) << "the write landed in bank 0";

    chip.clearLog();
    // Because the cache is unknown, the retry repeats the full read-modify-write of 127 before
    // writing the byte at bank 2 register 16.
    ASSERT_EQ(qel_imu9_write_reg(state(), 272, 1, &value), 0);
    EXPECT_EQ(briefLog(chip), (Strings{"R0:127[1]", "W0:127[1]", "W2:16[1]"}));
    EXPECT_EQ(chip.reg(272), 0x55);
}

TEST_F(Imu9AccessTest, RawWriteOfBankSelectForgetsTheCachedBanks) {
    awake();
    uint8_t v = 0;
    // Reading id 3 first leaves bank 0 cached.
    ASSERT_EQ(qel_imu9_read_reg(state(), 3, 1, &v), 0);
    const uint8_t bank2 = 0x20;
    // A raw write of 0x20 to register 127 through the routine table moves the chip to bank 2
    // behind the driver's cache. If the cache were kept, the next read of id 3 would skip the
    // select and land in bank 2.
    ASSERT_EQ(call(&DeviceRoutines::write_mems_register, 1, uint16_t{127}, &bank2, uint16_t{1}), 0);
    EXPECT_EQ(state()->cur_mem_bank, QEL_IMU9_MEM_BANK_UNKNOWN);
    chip.clearLog();
    ASSERT_EQ(qel_imu9_read_reg(state(), 3, 1, &v), 0);
    // The model reports bank 2 during the select, which shows the raw write took effect and the
    // driver chose bank 0 again.
    EXPECT_EQ(briefLog(chip), (Strings{"R2:127[1]", "W2:127[1]", "R0:3[1]"}));
}

TEST_F(Imu9AccessTest, LongWriteGoesOutInPiecesOfSixteen) {
    awake();
    uint8_t data[40];
    for (int i = 0; i < 40; ++i) data[i] = static_cast<uint8_t>(i);
    // The 40 bytes at bank 2 register 10 go out as 16 + 16 + 8, each piece starting where the last
    // one ended: registers 10, 26 and 42.
    ASSERT_EQ(qel_imu9_write_reg(state(), 256 + 10, sizeof data, data), 0);
    EXPECT_EQ(briefLog(chip), (Strings{"R0:127[1]", "W0:127[1]", "W2:10[16]", "W2:26[16]", "W2:42[8]"}));
    // The last byte, value 39, lands at register 10 + 39 = 49.
    EXPECT_EQ(chip.reg(256 + 49), 39);
}

TEST_F(Imu9AccessTest, PieceAboveTheMaximumStopsWithoutLowPowerReentry) {
    setUp();  // asleep in low power
    // With a limit of 8 bytes the first 16-byte piece is too large. The write is refused after the
    // bank select but before any data goes out.
    state()->max_write = 8;
    uint8_t data[40] = {};
    EXPECT_EQ(qel_imu9_write_reg(state(), 256 + 10, sizeof data, data), QEL_ERROR_WRONG_SIZE);
    EXPECT_TRUE(transfersOf(256 + 10, true).empty());
    const Transfer& last = chip.log().back();
    EXPECT_EQ(brief(last), "W0:127[1]") << "nothing after the refused piece";
    // The refusal returns before low power is entered again, so neither the driver's flag nor the
    // model shows low power.
    EXPECT_EQ(state()->power_flags & QEL_IMU9_LP_ENTERED, 0);
    EXPECT_FALSE(chip.lowPower());
}

// One read of an id, with batch mode on or off, and whether that read must first wake the chip
// from low power.
struct LpCase {
    uint16_t id;
    bool batch;
    bool leavesLowPower;
};

class Imu9LowPowerSetTest : public Imu9Fixture, public ::testing::WithParamInterface<LpCase> {};

TEST_P(Imu9LowPowerSetTest, OnlyRegistersOutsideTheSafeSetsLeaveLowPower) {
    const LpCase& c = GetParam();
    setUp();
    ASSERT_EQ(qel_imu9_set_batch_mode(state(), c.batch ? 1 : 0), 0);
    ASSERT_TRUE(chip.lowPower());
    chip.clearLog();
    uint8_t v = 0;
    ASSERT_EQ(qel_imu9_read_reg(state(), c.id, 1, &v), 0);
    // Writes to register 6 form the low-power exit and re-entry: the first clears bit 0x20 and the
    // second sets it back.
    const auto pwr = transfersOf(6, true);
    if (c.leavesLowPower) {
        ASSERT_EQ(pwr.size(), 2u);
        EXPECT_EQ(pwr[0].bytes[0] & 0x20, 0);
        EXPECT_EQ(pwr[1].bytes[0] & 0x20, 0x20);
        // The exit waits 100 us, which the platform rounds up to 1 ms.
        const auto first = chip.log().front().timeUs;
        // The exit is the first transfer of the access, and the next transfer comes only after the
        // rounded-up 1 ms.
        EXPECT_EQ(pwr[0].timeUs, first);
        EXPECT_GE(chip.log()[1].timeUs, first + 1000);
    } else {
        EXPECT_TRUE(pwr.empty());
    }
}

// Id 25 stays in low power in both modes and 112 stays only with batch mode off, while 280 and 3
// always leave it.
INSTANTIATE_TEST_SUITE_P(Sets, Imu9LowPowerSetTest,
                         ::testing::Values(LpCase{25, false, false}, LpCase{25, true, false},
                                           LpCase{112, false, false}, LpCase{112, true, true},
                                           LpCase{280, false, true}, LpCase{3, false, true}));

TEST_F(Imu9AccessTest, MemoryAccessSelectsTheMemoryBankOnce) {
    awake();
    uint8_t data[2];
    // Address 0x0123 goes out as its high byte 0x01 to register 126 and its low byte 0x23 to
    // register 124. The two bytes are then read from register 125.
    ASSERT_EQ(qel_imu9_read_mem(state(), 0x0123, 2, data), 0);
    // 0x0140 has the same high byte 0x01, so only register 124 is written again. The memory bank
    // is cached like the register bank.
    ASSERT_EQ(qel_imu9_read_mem(state(), 0x0140, 2, data), 0);
    EXPECT_EQ(briefLog(chip), (Strings{"W0:126[1]", "W0:124[1]", "R0:125[2]", "W0:124[1]", "R0:125[2]"}));
    EXPECT_EQ(chip.log()[0].bytes[0], 0x01);
    EXPECT_EQ(chip.log()[1].bytes[0], 0x23);
    EXPECT_EQ(chip.log()[3].bytes[0], 0x40);

    chip.clearLog();
    // A null buffer is refused before any transfer, for reads and writes alike.
    EXPECT_EQ(qel_imu9_read_mem(state(), 0x0123, 2, nullptr), QEL_ERROR_UNSPECIFIED);
    EXPECT_EQ(qel_imu9_write_mem(state(), 0x0123, 2, nullptr), QEL_ERROR_UNSPECIFIED);
    EXPECT_TRUE(chip.log().empty());
}

TEST_F(Imu9AccessTest, ImageIsWrittenAtAddress144AndVerified) {
    setUp();
    EXPECT_TRUE(chip.state().programValid);
    // The set-up rewrites words up to 778, which covers bytes 778 and 779. The comparison
    // therefore starts at memory 780, which is image byte 780 - 144 = 636.
    const size_t after = 780 - 144;  // past the last word the set-up rewrites (778)
    EXPECT_EQ(std::memcmp(&chip.state().mem[144 + after], &image[after], image.size() - after), 0)
        << "the image after the words the set-up rewrites";
    EXPECT_NE(state()->chip_flags & QEL_IMU9_IMAGE_LOADED, 0);
    // Loaded once: a second load makes no transfer.
    EXPECT_EQ(qel_imu9_zpu_load(state(), image.data(), static_cast<uint32_t>(image.size())), 0);
    EXPECT_TRUE(chip.log().empty());
}

TEST_F(Imu9AccessTest, ImageThatReadsBackDifferentlyFailsTheSetUp) {
    // The message names the byte that differs, wherever it lies in its 16-byte piece.
    for (uint32_t address : {144u, 144u + 300, 500u, 511u, 144u + 1023}) {
        SCOPED_TRACE(address);
        // Each round starts from a fresh init with faults and messages cleared, so one corruption
        // cannot carry into the next round.
        init(SERIF_TYPE_I2C);
        chip.clearFaults();
        messages().clear();
        chip.corruptReadback(static_cast<uint16_t>(address), 0x04);
        // A read-back mismatch fails the whole set-up and leaves the loaded flag clear. It logs
        // both the exact address and the generic set-up error.
        EXPECT_EQ(call(&DeviceRoutines::setup), QEL_ERROR_UNSPECIFIED);
        EXPECT_EQ(state()->chip_flags & QEL_IMU9_IMAGE_LOADED, 0);
        EXPECT_TRUE(hasMessage("1 Motion-processor image differs when read back at address " + std::to_string(address)))
            << joinedMessages();
        EXPECT_TRUE(hasMessage("1 Error -1 while setting-up device.")) << joinedMessages();
    }
}

// An image given with no bytes cannot run; no image at all sets the chip up without a program.
TEST_F(Imu9AccessTest, ImageWithNoBytesFailsBeforeAnyWrite) {
    // A one-byte array passed with length 0 is a non-null pointer to no bytes. The set-up refuses
    // it before any write, so only reads may appear in the log.
    const uint8_t none[1] = {};
    DeviceImu9_init(&dev, &DeviceImu9_qmt45279, &serif, &listener, none, 0);
    EXPECT_EQ(call(&DeviceRoutines::setup), QEL_ERROR_UNSPECIFIED);
    for (const auto& t : chip.log()) EXPECT_FALSE(t.write) << "register " << t.id();
    EXPECT_TRUE(hasMessage("1 Motion-processor image holds no bytes: the motion processor cannot run it"))
        << joinedMessages();
    EXPECT_TRUE(hasMessage("1 Error -1 while setting-up device.")) << joinedMessages();

    // A null image with length 0 is accepted: the set-up succeeds and the model's program stays
    // invalid.
    DeviceImu9_init(&dev, &DeviceImu9_qmt45279, &serif, &listener, nullptr, 0);
    EXPECT_EQ(call(&DeviceRoutines::setup), 0) << joinedMessages();
    EXPECT_FALSE(chip.state().programValid);
}

TEST_F(Imu9AccessTest, EverySetUpLoadsTheImageAgain) {
    setUp();
    // Sums the bytes of every write to register 125, the memory data register the load uses. Other
    // memory writes count as well, which is why the checks are at-least.
    auto imageBytes = [&] {
        uint32_t n = 0;
        for (const auto& t : transfersOf(125, true)) n += static_cast<uint32_t>(t.bytes.size());
        return n;
    };
    // Unlike a second direct load, a new set-up after cleanup writes the image again.
    ASSERT_EQ(call(&DeviceRoutines::cleanup), 0);
    ASSERT_EQ(call(&DeviceRoutines::setup), 0);
    EXPECT_GE(imageBytes(), image.size());
    chip.clearLog();
    // A reset writes the image again as well.
    ASSERT_EQ(call(&DeviceRoutines::reset), 0);
    EXPECT_GE(imageBytes(), image.size()) << "reset loads the image again";
    EXPECT_TRUE(chip.state().programValid);
}

TEST_F(Imu9AccessTest, ImageTooLargeForTheMemoryFailsBeforeAnyWrite) {
    // One byte over the limit. The message's numbers give 65392 + 144 = 65536, so the limit is
    // what remains of 65536 bytes after address 144.
    image = imu9test::syntheticImage(imu9::IMAGE_MAX_SIZE + 1);
    init(SERIF_TYPE_I2C);
    EXPECT_EQ(call(&DeviceRoutines::setup), QEL_ERROR_UNSPECIFIED);
    // Only reads may come before the refusal.
    for (const auto& t : chip.log()) EXPECT_FALSE(t.write) << "register " << t.id();
    EXPECT_TRUE(hasMessage("1 Motion-processor image of 65393 bytes is too large: at most 65392 bytes fit "
                           "from address 144"))
        << joinedMessages();
}

// A build and bus type, with the byte expected in the first write to register 3.
struct SetUpCase {
    const char* name;
    const DeviceImu9Build* build;
    uint32_t serifType;
    uint8_t userCtrl;
};

class Imu9SetUpTest : public Imu9Fixture, public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(Imu9SetUpTest, ChipEndsInTheSetUpState) {
    const SetUpCase& c = GetParam();
    init(c.serifType, *c.build);
    ASSERT_EQ(call(&DeviceRoutines::setup), 0) << joinedMessages();
    // Register 3 before the image load.
    const auto userCtrl = transfersOf(3, true);
    const auto firstImage = transfersOf(125, true);
    ASSERT_FALSE(userCtrl.empty());
    ASSERT_FALSE(firstImage.empty());
    bool seen = false;
    // Only the first write to register 3 is checked: SPI cases expect 0x10 and I2C cases 0x00.
    for (const auto& t : chip.log()) {
        if (t.write && t.id() == 3) {
            EXPECT_EQ(t.bytes[0], c.userCtrl);
            seen = true;
            break;
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(chip.reg(336), 0x10);
    EXPECT_EQ(chip.reg(337), 0x00);
    for (uint16_t w : {64, 66, 76, 78, 138, 776, 778}) EXPECT_EQ(chip.word16(w), 0) << "word " << w;
    EXPECT_EQ(chip.word16(510), 0x0320);
    EXPECT_EQ(chip.reg(16), 0x02);
    EXPECT_EQ(chip.reg(18), 0x01);
    EXPECT_EQ(chip.reg(38), 0xE4);
    EXPECT_EQ(chip.reg(117) & 0x08, 0x08);
    EXPECT_EQ(chip.reg(256), 19);
    EXPECT_EQ(chip.reg(272), 0x00);
    EXPECT_EQ(chip.reg(273), 0x13);
    EXPECT_EQ(chip.reg(118), 0);
    // Register 104 is written exactly twice, 0x1F then 0x1E, so the two writes differ only in bit
    // 0.
    const auto fifoReset = transfersOf(104, true);
    ASSERT_EQ(fifoReset.size(), 2u);
    EXPECT_EQ(fifoReset[0].bytes[0], 0x1F);
    EXPECT_EQ(fifoReset[1].bytes[0], 0x1E);
    EXPECT_EQ(chip.reg(102), 0);
    EXPECT_EQ(chip.reg(103), 0);
    EXPECT_EQ(chip.reg(7), 0x7F);
    // The full-scale defaults: 4 g and 2000 dps.
    EXPECT_EQ((chip.reg(276) >> 1) & 3, 1);
    EXPECT_EQ((chip.reg(257) >> 1) & 3, 3);
    EXPECT_EQ(chip.word32(480), 0x4000000u);
    // Register 6 ended the chip set-up with the sleep bit.
    bool slept = false;
    // Any write to register 6 with bit 0x40 set counts.
    for (const auto& t : transfersOf(6, true)) slept = (t.bytes[0] & 0x40) != 0 || slept;
    EXPECT_TRUE(slept);
    EXPECT_TRUE(hasMessage(std::string("3 Booting up ") + c.build->variant->name + "..."));
    EXPECT_TRUE(hasMessage("4 We're good to go !"));
}

INSTANTIATE_TEST_SUITE_P(
    Builds, Imu9SetUpTest,
    ::testing::Values(SetUpCase{"Qmt45279I2c", &DeviceImu9_qmt45279, SERIF_TYPE_I2C, 0x00},
                      SetUpCase{"Qmt45279Spi", &DeviceImu9_qmt45279, SERIF_TYPE_SPI, 0x10},
                      SetUpCase{"Qmt45379I2c", &DeviceImu9_qmt45379, SERIF_TYPE_I2C, 0x00},
                      SetUpCase{"Qmt45379Spi", &DeviceImu9_qmt45379, SERIF_TYPE_SPI, 0x10}),
    [](const ::testing::TestParamInfo<SetUpCase>& info) { return std::string(info.param.name); });

TEST(Imu9ByteOrder, BigEndianHelpers) {
    uint8_t b[4] = {};
    // The 16-bit writer takes only the low half, 0x5678, and stores it high byte first.
    qel_write_u16_be(0x12345678, b);
    EXPECT_EQ(b[0], 0x56);
    EXPECT_EQ(b[1], 0x78);
    // The 32-bit writer returns its buffer and overwrites all four bytes, high byte first.
    EXPECT_EQ(qel_write_u32_be(0x12345678, b), b);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[3], 0x78);
    EXPECT_EQ(qel_read_u32_be(b), 0x12345678u);
}

}  // namespace
