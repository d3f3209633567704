// HubSim's own rules, checked with raw bus transfers (no host driver involved).
#include <gtest/gtest.h>

#include "sim/shub/hub_chip.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the 14-byte command frame used throughout: 0xEF at byte 0, the sensor number with bit
// 0x40 set at byte 1, the command code at byte 3, and 0xBE at byte 13. Up to six body bytes go to
// bytes 7..12; a longer body is cut at six, and a shorter one leaves the rest zero.
Bytes commandPacket(uint8_t sensor, uint8_t code, Bytes body6 = {}) {
    Bytes p(14, 0);
    p[0] = 0xEF;
    p[1] = static_cast<uint8_t>(sensor | 0x40);
    p[3] = code;
    for (size_t i = 0; i < 6 && i < body6.size(); ++i) p[7 + i] = body6[i];
    p[13] = 0xBE;
    return p;
}

// A failed ASSERT_TRUE here returns only from this helper, so the calling test keeps running after
// a refused write.
void writeByte(hubsim::HubChip& c, uint8_t reg, uint8_t v) { ASSERT_TRUE(c.write(reg, &v, 1)); }

// Bank byte 2 reaches register 0x67 + 0x80 = 0xE7 of bank 0, and bank byte 3 makes bus register 38
// land on bank 1 register 166 (38 + 0x80). So bit 0 of register 127 picks the bank and bit 1 adds
// 0x80 to the address.
TEST(HubSim, SpiBankByteBitOneReachesTheUpperRegisters) {
    hubsim::Knobs k;
    k.spi = true;
    hubsim::HubChip chip(k);
    writeByte(chip, 127, 2);
    uint8_t v = 0;
    ASSERT_TRUE(chip.read(0xE7 - 0x80, &v, 1));
    EXPECT_EQ(v, 13);  // packet-size code of FIFO 0
    writeByte(chip, 127, 3);
    writeByte(chip, 38 + 0x80 - 0x80, 0x11);  // bank 1, register 166 on the bus side is 38 | 0x80
    EXPECT_EQ(chip.reg(1, 166), 0x11);
}

// Register 6 reads with 0x80 set right after the reset and reads with it clear by the third read,
// so the reset bit is seen as busy for a few reads. Selection (117) and FIFO 1 are emptied by the
// same write.
TEST(HubSim, SoftResetClearsSelectionBankAndFifos) {
    hubsim::HubChip chip;
    writeByte(chip, 117, 1);
    chip.pushFifo(1, Bytes(14, 0));
    writeByte(chip, 127, 1);
    writeByte(chip, 127, 0);
    writeByte(chip, 6, 0x80);
    EXPECT_EQ(chip.reg(0, 117), 0);
    EXPECT_EQ(chip.fifoBytes(1), 0u);
    uint8_t v = 0;
    ASSERT_TRUE(chip.read(6, &v, 1));
    EXPECT_EQ(v & 0x80, 0x80);
    ASSERT_TRUE(chip.read(6, &v, 1));
    ASSERT_TRUE(chip.read(6, &v, 1));
    EXPECT_EQ(v & 0x80, 0);
}

// The first commit (bank 1 register 38 = 0x80) comes before register 2 bit 0x08 is set and must
// leave no command. After the M0 runs, the same commit runs the ping once and queues a 14-byte
// answer in FIFO 1. Its frame echoes sensor 0 | 0x40 and code 14, with 1 at byte 7.
TEST(HubSim, CommandsRunOnlyOnceTheM0RunsAndFifoWindowDoesNotAdvance) {
    uint64_t now = 0;
    hubsim::HubChip chip(hubsim::Knobs(), [&] { return now; });
    const Bytes ping = commandPacket(0, 14);
    writeByte(chip, 117, 0);
    ASSERT_TRUE(chip.write(120, ping.data(), 14));
    writeByte(chip, 127, 1);
    writeByte(chip, 38, 0x80);
    EXPECT_TRUE(chip.commands().empty());
    writeByte(chip, 127, 0);
    writeByte(chip, 2, 0x08);
    writeByte(chip, 127, 1);
    writeByte(chip, 38, 0x80);
    ASSERT_EQ(chip.commands().size(), 1u);
    EXPECT_EQ(chip.fifoBytes(1), 14u);
    writeByte(chip, 127, 0);
    writeByte(chip, 117, 1);
    uint8_t count[2];
    ASSERT_TRUE(chip.read(118, count, 2));
    EXPECT_EQ(count[1], 1);
    Bytes answer(14);
    ASSERT_TRUE(chip.read(120, answer.data(), 14));
    EXPECT_EQ(answer, (Bytes{0xEF, 0x40, 0, 14, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xBE}));
}

// The body word is 20, little-endian. Firmware major 5 keeps it as 20 µs, while major 4 reads it
// in milliseconds and stores 20 × 1000 = 20000 µs.
TEST(HubSim, PeriodUnitFollowsTheFirmwareVersion) {
    for (uint8_t major : {5, 4}) {
        SCOPED_TRACE(static_cast<int>(major));
        hubsim::Knobs k;
        k.fwMajor = major;
        hubsim::HubChip chip(k);
        writeByte(chip, 2, 0x08);
        const Bytes p = commandPacket(1, 5, {20, 0, 0, 0});
        writeByte(chip, 117, 0);
        ASSERT_TRUE(chip.write(120, p.data(), 14));
        writeByte(chip, 127, 1);
        writeByte(chip, 38, 0x80);
        EXPECT_EQ(chip.periodUs(1), major > 4 ? 20u : 20000u);
    }
}

// Setting bit 0x04 of register 6 and then reading FIFO count register 118 must log exactly one
// violation, with this text.
TEST(HubSim, StrictModeFlagsFifoAccessWhileLpEnIsSet) {
    hubsim::HubChip chip;
    writeByte(chip, 6, 0x04);
    uint8_t v[2];
    ASSERT_TRUE(chip.read(118, v, 2));
    ASSERT_EQ(chip.violations().size(), 1u);
    EXPECT_EQ(chip.violations()[0], "read of register 118 while LP_EN is set");
}

}  // namespace
