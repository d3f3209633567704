// Banked registers, LP_EN, power states and the memory window against HubSim.
#include "shub_fixture.h"

namespace shubtest {
namespace {

using Bytes = std::vector<uint8_t>;

// One row of the bank-mapping table: the bank and register the driver is asked for, the bus used,
// and the bank byte and register expected on the wire.
struct BankCase {
    const char* name;
    bool spi;
    uint8_t bank;
    uint8_t reg;
    uint8_t busBank;
    uint8_t busReg;
};

// Each row starts a fresh fixture on the bus named by spi and reads one register whose simulated
// value was seeded beforehand.
class ShubBankMapping : public HubFixture, public ::testing::WithParamInterface<BankCase> {};

// With a cold bank cache, a single-byte read costs exactly two transfers: the bank byte written to
// register 127, then the read of the mapped register. On SPI a register at 128 or above moves to a
// higher bus bank: bank 0 register 252 goes out as bank 2 register 124 (252 - 128), and bank 1
// register 200 as bank 3 register 72. On I2C the bank and register go out unchanged. The cache
// must end holding the bus bank, not the requested one.
TEST_P(ShubBankMapping, SelectsTheBankByteThenAccessesTheBusRegister) {
    const BankCase& c = GetParam();
    start(c.spi);
    chip().setReg(c.bank, c.reg, 0x5A);
    uint8_t v = 0;
    ASSERT_EQ(qel_qmt15xxx_read_reg(&st_, c.bank, c.reg, &v, 1), 0);
    EXPECT_EQ(v, 0x5A);
    const auto& log = chip().busLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].write);
    EXPECT_EQ(log[0].reg, 127);
    EXPECT_EQ(log[0].bytes, Bytes{c.busBank});
    EXPECT_FALSE(log[1].write);
    EXPECT_EQ(log[1].reg, c.busReg);
    EXPECT_EQ(st_.select->bank, c.busBank);
}

// The generator names each instance after its row, so a failure reports a name such as spi_b1_r200
// rather than an index.
INSTANTIATE_TEST_SUITE_P(
    Table, ShubBankMapping,
    ::testing::Values(BankCase{"spi_b0_r252", true, 0, 252, 2, 124}, BankCase{"spi_b1_r38", true, 1, 38, 1, 38},
                      BankCase{"spi_b1_r200", true, 1, 200, 3, 72}, BankCase{"spi_b0_r6", true, 0, 6, 0, 6},
                      BankCase{"i2c_b0_r252", false, 0, 252, 0, 252}, BankCase{"i2c_b1_r200", false, 1, 200, 1, 200}),
    [](const auto& info) { return std::string(info.param.name); });

// Every test below runs once per bus: the parameter is true for SPI and false for I2C.
class ShubRegs : public HubFixture, public ::testing::WithParamInterface<bool> {};

// Reading bank 0 twice and then bank 1 must write the bank register twice. One write selects bank
// 0 and one switches to bank 1. The second bank-0 read reuses the cached bank.
TEST_P(ShubRegs, BankIsWrittenOnlyWhenItChanges) {
    start(GetParam());
    uint8_t v = 0;
    ASSERT_EQ(qel_qmt15xxx_read_reg(&st_, 0, 0, &v, 1), 0);
    ASSERT_EQ(qel_qmt15xxx_read_reg(&st_, 0, 25, &v, 1), 0);
    ASSERT_EQ(qel_qmt15xxx_read_reg(&st_, 1, 38, &v, 1), 0);
    EXPECT_EQ(chip().writeCount(0, 127), 2u);
}

// The first transfer, the bank write, is made to fail. The read returns -3, the cached bank stays
// 0xFF, and the failed transfer leaves no log entry. Because the cache was not updated, the next
// read starts again with the bank write to register 127.
TEST_P(ShubRegs, FailedBankWriteLeavesTheCacheAndIsRetried) {
    start(GetParam());
    chip().failTransfers(0, 1);
    uint8_t v = 0;
    EXPECT_EQ(qel_qmt15xxx_read_reg(&st_, 0, 0, &v, 1), -3);
    EXPECT_EQ(st_.select->bank, 0xFF);
    EXPECT_TRUE(chip().busLog().empty());
    ASSERT_EQ(qel_qmt15xxx_read_reg(&st_, 0, 0, &v, 1), 0);
    EXPECT_EQ(chip().busLog().front().reg, 127);
}

// The last start argument of zero gives an adapter that can write nothing. The read needs a bank
// write, so it is refused with -5 and nothing reaches the bus.
TEST_P(ShubRegs, AdapterThatCannotWriteFailsBeforeAnyTransfer) {
    start(GetParam(), 4096, 0);
    uint8_t v = 0;
    EXPECT_EQ(qel_qmt15xxx_read_reg(&st_, 0, 0, &v, 1), -5);
    EXPECT_TRUE(chip().busLog().empty());
}

// Both limits are 4 bytes, so 5-byte reads and writes are both refused with -5.
TEST_P(ShubRegs, TransferAboveTheAdapterMaximumIsRefused) {
    start(GetParam(), 4, 4);
    uint8_t b[8] = {};
    EXPECT_EQ(qel_qmt15xxx_read_reg(&st_, 0, 0, b, 5), -5);
    EXPECT_EQ(qel_qmt15xxx_write_reg(&st_, 0, 112, b, 5), -5);
}

// Register 6 of bank 0 goes out twice, while the same register number in bank 1 is written once.
// The doubling therefore depends on the bank, not only on the register number.
TEST_P(ShubRegs, PowerRegisterOfBankZeroIsWrittenTwice) {
    start(GetParam());
    const uint8_t v = 0x10;
    ASSERT_EQ(qel_qmt15xxx_write_reg(&st_, 0, 6, &v, 1), 0);
    EXPECT_EQ(chip().writeCount(0, 6), 2u);
    ASSERT_EQ(qel_qmt15xxx_write_reg(&st_, 1, 6, &v, 1), 0);
    EXPECT_EQ(chip().writeCount(1, 6), 1u);
}

// The reset writes register 6 of bank 0 twice, and the simulator counts a reset for each write.
// Polling must end well inside one simulated second.
TEST_P(ShubRegs, SoftResetWritesTwiceAndWaitsForBitSeven) {
    start(GetParam());
    const uint64_t t0 = simUs();
    ASSERT_EQ(qel_qmt15xxx_soft_reset(&st_), 0);
    EXPECT_EQ(chip().writeCount(0, 6), 2u);
    EXPECT_EQ(chip().softResets(), 2u);  // the second write of 0x80 resets again
    EXPECT_LT(simUs() - t0, 1000000u);
}

// With the reset bit never clearing, the driver gives up with -4 after exactly 20 reads of
// register 6. Simulated time advances by (10 + 20 × 100) ms = 2010 ms, which matches a 10 ms wait
// plus 100 ms per poll.
TEST_P(ShubRegs, StuckSoftResetTimesOutAfterTwentyReads) {
    hubsim::Knobs k;
    k.resetStuck = true;
    start(GetParam(), 4096, 4096, k);
    const uint64_t t0 = simUs();
    EXPECT_EQ(qel_qmt15xxx_soft_reset(&st_), -4);
    int reads = 0;
    for (const auto& e : chip().busLog()) reads += (!e.write && e.reg == 6) ? 1 : 0;
    EXPECT_EQ(reads, 20);
    EXPECT_EQ(simUs() - t0, (10u + 20u * 100u) * 1000u);
}

// Register 117 holds the FIFO selection. The first count query for FIFO 1 writes it, and after the
// reset the same query must write it again rather than trust a cached selection. That gives two
// writes and a final value of 1.
TEST_P(ShubRegs, SoftResetForgetsTheFifoSelection) {
    start(GetParam());
    uint16_t count = 0;
    ASSERT_EQ(qel_qmt15xxx_fifo_get_count(&st_, 1, &count), 0);
    ASSERT_EQ(qel_qmt15xxx_soft_reset(&st_), 0);
    ASSERT_EQ(qel_qmt15xxx_fifo_get_count(&st_, 1, &count), 0);
    EXPECT_EQ(chip().writeCount(0, 117), 2u);
    EXPECT_EQ(chip().reg(0, 117), 1);
}

// Inhibition nests: LP_EN (bit 0x04 of bank 0 register 6) goes off at the first inhibit and comes
// back only when the releases match the inhibits. A set_lp_en(1) in between still returns 0 but
// must not touch the bit. The final release restores the bit because it was set before the first
// inhibit.
TEST_P(ShubRegs, NestedInhibitionRestoresLpEnOnlyAtTheLastRelease) {
    start(GetParam());
    chip().setReg(0, 6, 0x04);
    ASSERT_EQ(qel_qmt15xxx_inhibit_lp_en(&st_, 1), 0);
    EXPECT_EQ(chip().reg(0, 6) & 0x04, 0);
    ASSERT_EQ(qel_qmt15xxx_inhibit_lp_en(&st_, 1), 0);
    ASSERT_EQ(qel_qmt15xxx_inhibit_lp_en(&st_, 0), 0);
    EXPECT_EQ(chip().reg(0, 6) & 0x04, 0);
    EXPECT_EQ(qel_qmt15xxx_set_lp_en(&st_, 1), 0);  // ignored while inhibited
    EXPECT_EQ(chip().reg(0, 6) & 0x04, 0);
    ASSERT_EQ(qel_qmt15xxx_inhibit_lp_en(&st_, 0), 0);
    EXPECT_EQ(chip().reg(0, 6) & 0x04, 0x04);
}

// The release restores the state saved at the first inhibit; LP_EN was clear at the start, so it
// stays clear.
TEST_P(ShubRegs, ReleaseDoesNotSetLpEnThatWasClear) {
    start(GetParam());
    ASSERT_EQ(qel_qmt15xxx_inhibit_lp_en(&st_, 1), 0);
    ASSERT_EQ(qel_qmt15xxx_inhibit_lp_en(&st_, 0), 0);
    EXPECT_EQ(chip().reg(0, 6) & 0x04, 0);
}

// With no_lp set, set_lp_en(1) leaves the bit clear, and sleep writes 0x10 without LP_EN. After
// no_lp is cleared, the same sleep writes 0x14, which is 0x10 plus LP_EN, and wake leaves only
// LP_EN (0x04). Register 6 is reseeded to 0x01 before each sleep, so each result comes from a
// known start.
TEST_P(ShubRegs, NoLpKeepsLpEnClearThroughSetAndSleep) {
    start(GetParam());
    st_.no_lp = 1;
    ASSERT_EQ(qel_qmt15xxx_set_lp_en(&st_, 1), 0);
    EXPECT_EQ(chip().reg(0, 6) & 0x04, 0);
    chip().setReg(0, 6, 0x01);
    ASSERT_EQ(qel_qmt15xxx_sleep(&st_), 0);
    EXPECT_EQ(chip().reg(0, 6), 0x10);
    st_.no_lp = 0;
    chip().setReg(0, 6, 0x01);
    ASSERT_EQ(qel_qmt15xxx_sleep(&st_), 0);
    EXPECT_EQ(chip().reg(0, 6), 0x14);
    ASSERT_EQ(qel_qmt15xxx_wake(&st_), 0);
    EXPECT_EQ(chip().reg(0, 6), 0x04);
}

// Debug start gives register 2 the value 0x09 on SPI and 0x08 on I2C, and puts 5 in register 253.
// It leaves the M0 running in debug mode with LP_EN switched on.
TEST_P(ShubRegs, StartM0InDebugMode) {
    start(GetParam());
    ASSERT_EQ(qel_qmt15xxx_start_m0(&st_, 1), 0);
    EXPECT_EQ(chip().reg(0, 2), GetParam() ? 0x09 : 0x08);
    EXPECT_EQ(chip().reg(0, 253), 5);
    EXPECT_TRUE(chip().m0Running());
    EXPECT_TRUE(chip().m0Debug());
    EXPECT_EQ(chip().reg(0, 6) & 0x04, 0x04);
}

// With a 64-byte limit, 300 bytes are read from data register 116 as 64 + 64 + 64 + 64 + 44. The
// address goes to register 112 most significant byte first, so 0x20000100 becomes 20 00 01 00. The
// pattern i * 7 wraps modulo 256, so bytes taken from a wrong offset would show in the comparison.
TEST_P(ShubRegs, MemoryReadInChunksOfTheAdapterMaximum) {
    start(GetParam(), 64, 64);
    Bytes pattern(300);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7);
    chip().setMemory(0x20000100, pattern);
    Bytes out(300);
    ASSERT_EQ(qel_qmt15xxx_read_mem(&st_, 0x20000100, out.data(), 300), 0);
    EXPECT_EQ(out, pattern);
    std::vector<size_t> chunks;
    Bytes address;
    for (const auto& e : chip().busLog()) {
        if (!e.write && e.reg == 116) chunks.push_back(e.bytes.size());
        if (e.write && e.reg == 112) address = e.bytes;
    }
    EXPECT_EQ(chunks, (std::vector<size_t>{64, 64, 64, 64, 44}));
    EXPECT_EQ(address, (Bytes{0x20, 0x00, 0x01, 0x00}));
}

// A zero-length read with a null buffer still writes the address once and never touches register
// 116.
TEST_P(ShubRegs, ZeroLengthMemoryReadWritesTheAddressOnly) {
    start(GetParam());
    ASSERT_EQ(qel_qmt15xxx_read_mem(&st_, 0x12345678, nullptr, 0), 0);
    int addressWrites = 0, dataAccesses = 0;
    for (const auto& e : chip().busLog()) {
        addressWrites += (e.write && e.reg == 112 && e.bytes == Bytes{0x12, 0x34, 0x56, 0x78}) ? 1 : 0;
        dataAccesses += e.reg == 116 ? 1 : 0;
    }
    EXPECT_EQ(addressWrites, 1);
    EXPECT_EQ(dataAccesses, 0);
}

TEST_P(ShubRegs, MemoryWriteFailureStillReleasesTheInhibition) {
    start(GetParam(), 64, 64);
    chip().setReg(0, 6, 0x04);
    uint8_t v = 0;
    ASSERT_EQ(qel_qmt15xxx_read_reg(&st_, 0, 0, &v, 1), 0);  // bank selected
    // inhibit: read 6, write 6 twice; address; first chunk; the second chunk fails.
    chip().failTransfers(5, 1);
    Bytes data(100, 0xAB);
    // With 100 bytes and a 64-byte limit, the data goes as 64 then 36, so transfer 5 is the second
    // chunk. The write returns -3, yet the inhibition count is back to 0 and LP_EN, set before the
    // call, is on again.
    EXPECT_EQ(qel_qmt15xxx_write_mem(&st_, 0x20000000, data.data(), 100), -3);
    EXPECT_EQ(st_.lp_inhibit_count, 0);
    EXPECT_EQ(chip().reg(0, 6) & 0x04, 0x04);
}

// Names the two instances spi and i2c after the bool parameter.
INSTANTIATE_TEST_SUITE_P(Bus, ShubRegs, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "spi" : "i2c"); });

}  // namespace
}  // namespace shubtest
