// Ft4222SpiAdapter and the FTDI binding against the simulated FTDI library.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "adapters/ftdi/ft4222_adapter.h"
#include "adapters/ftdi/ftdi_binding.h"
#include "adapters/core/host_adapter_factory.h"
#include "support/serial_test_support.h"
#include "sim/chip/register_file_chip.h"
#include "sim/ftdi/fake_ftdi.h"

namespace {

using serialtest::MsgLog;
using serialtest::ftdiCallLog;
using serialtest::ftdiLogged;
using Bytes = std::vector<uint8_t>;

// Lines of the call log that start with the entry point's name.
std::vector<std::string> callsOf(const std::string& name) {
    // The first name.size() + 1 characters are compared with name + "(", so another entry point
    // whose name merely begins with the same text is not counted.
    std::vector<std::string> out;
    for (const std::string& line : ftdiCallLog()) {
        if (line.compare(0, name.size() + 1, name + "(") == 0) out.push_back(line);
    }
    return out;
}

// Each test starts from two type-10 nodes: A1, described "FT4222 A", with the register-file chip
// attached as its SPI target, and B1, described "FT4222 B". TearDown resets the simulated library
// so that nodes and injected failures do not carry over into the next test.
class Ft4222Test : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ftdi_reset();
        nodeA = fake_ftdi_add_node(10, 2, "A1", "FT4222 A", -1);
        nodeB = fake_ftdi_add_node(10, 2, "B1", "FT4222 B", -1);
        fake_ftdi_set_spi_chip(nodeA, &chip);
    }
    void TearDown() override { fake_ftdi_reset(); }

    MsgLog log;
    qelsim::RegisterFileChip chip;
    int nodeA = -1;
    int nodeB = -1;
};

// Code n selects divider 2^n, from 1 up to a cap of 512. Clock code 0 gives 60000 kHz, and the
// ratio is an integer division. For example, 60000/4000 = 15 picks 16 (3750 kHz), and 60000/7000 =
// 8 picks 8 (7500 kHz). The other codes imply 24000, 48000 and 80000 kHz; for instance, with code
// 3, 80000/4000 = 20 picks 32. A request of 0 is treated as 4000. Clock codes outside 0 to 3
// return 0 and log nothing.
TEST(Ft4222Divider, ChoosesTheFirstDividerNotBelowTheRatio) {
    MsgLog log;
    const struct {
        int requested;
        int clockCode;
        int code;
        const char* line;  // verbose line, null when none is written
    } cases[] = {
        {0, 0, 4, "FT4222: set SPI clock divider to 16 (3750 kHz)"},
        {4000, 0, 4, "FT4222: set SPI clock divider to 16 (3750 kHz)"},
        {30000, 0, 1, "FT4222: set SPI clock divider to 2 (30000 kHz)"},
        {60000, 0, 0, "FT4222: set SPI clock divider to 1 (60000 kHz)"},
        {100000, 0, 0, "FT4222: set SPI clock divider to 1 (60000 kHz)"},
        {50, 0, 9, "FT4222: set SPI clock divider to 512 (117 kHz)"},
        {7000, 0, 3, "FT4222: set SPI clock divider to 8 (7500 kHz)"},
        {1000, 0, 6, "FT4222: set SPI clock divider to 64 (937 kHz)"},
        {4000, 1, 3, "FT4222: set SPI clock divider to 8 (3000 kHz)"},
        {4000, 2, 4, "FT4222: set SPI clock divider to 16 (3000 kHz)"},
        {4000, 3, 5, "FT4222: set SPI clock divider to 32 (2500 kHz)"},
        {4000, 4, 0, nullptr},
        {4000, -1, 0, nullptr},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(computeSpiClockDivider(c.requested, c.clockCode), c.code)
            << c.requested << " kHz, clock " << c.clockCode;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(std::string(" [V] ") + c.line + "\n")) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
    }
    log.clear();
    computeSpiClockDivider(0, 0);
    EXPECT_TRUE(log.contains(" [D] FT4222: system clock is: 60000 kHz\n"));
    EXPECT_TRUE(log.contains(" [D] FT4222: requested SPI clock is: 4000 kHz\n"));
}

// Open touches both interfaces: it opens A1 and B1, initialises GPIO on B1, and sets the clock and
// SPI master on A1. A reported maximum of 512 becomes 511 for both directions. A close
// uninitialises A1 once and releases both interfaces, and a second close makes no library calls.
TEST_F(Ft4222Test, OpenConfiguresBothInterfaces) {
    Ft4222SpiAdapter adapter;
    adapter.setSpeedKhz(30000);
    ASSERT_NO_THROW(adapter.open());
    EXPECT_TRUE(ftdiLogged("FT_OpenEx(A1,1)"));
    EXPECT_TRUE(ftdiLogged("FT_OpenEx(B1,1)"));
    EXPECT_TRUE(ftdiLogged("FT4222_GPIO_Init(B1,1,1,1,0)"));
    EXPECT_TRUE(ftdiLogged("FT4222_SetClock(A1,0)"));
    EXPECT_TRUE(ftdiLogged("FT4222_SPIMaster_Init(A1,1,1,1,1,1)"));
    EXPECT_EQ(adapter.maxReadSize(), 511u);  // the library's 512 less the register byte
    EXPECT_EQ(adapter.maxWriteSize(), 511u);
    EXPECT_EQ(adapter.serifType(), HostAdapter::BUS_SPI);
    EXPECT_TRUE(log.contains(" [V] FT4222: Max transfer size is: 512 (-1)\n"));
    EXPECT_TRUE(log.contains(" [D] FT4222 detected device [0]:\n   Flags= 0x2 (DEVICE_CLOSED, "
                             "High-speed USB)\n   Type= 0xa\n"));
    EXPECT_TRUE(log.contains("   SerialNumber= A1\n   Description= FT4222 A\n   ftHandle= 0x0\n"));

    adapter.close();
    EXPECT_EQ(callsOf("FT4222_UnInitialize"), std::vector<std::string>{"FT4222_UnInitialize(A1)"});
    EXPECT_EQ(fake_ftdi_open_count(nodeA), 0);
    EXPECT_EQ(fake_ftdi_open_count(nodeB), 0);
    fake_ftdi_clear_log();
    adapter.close();
    EXPECT_TRUE(ftdiCallLog().empty());
}

// The reported maximum is capped at 2048 and then reduced by one for the register byte, with a
// warning only when the cap applies: 65535 gives 2047 and a warning, while 2048 gives 2047 without
// one. A report of 1 is accepted and leaves 0 bytes of payload.
TEST_F(Ft4222Test, MaxTransferSizes) {
    const struct {
        uint16_t reported;
        uint32_t expected;
        bool warning;
    } cases[] = {{65535, 2047, true}, {2049, 2047, true}, {2048, 2047, false}, {512, 511, false},
                 {2, 1, false},       {1, 0, false}};
    for (const auto& c : cases) {
        log.clear();
        fake_ftdi_set_max_transfer(nodeA, c.reported);
        Ft4222SpiAdapter adapter;
        ASSERT_NO_THROW(adapter.open()) << c.reported;
        EXPECT_EQ(adapter.maxReadSize(), c.expected) << c.reported;
        EXPECT_EQ(log.contains(" [W] FT4222: HW max transfer size is above SW limit. 2048 (-1) will "
                               "be used instead.\n"),
                  c.warning)
            << c.reported;
    }
}

// Only a reported maximum of 0 fails the open, and then both interfaces are released and the sizes
// stay 0.
TEST_F(Ft4222Test, ZeroMaxTransferIsRefused) {
    fake_ftdi_set_max_transfer(nodeA, 0);
    Ft4222SpiAdapter adapter;
    EXPECT_THROW(adapter.open(), HostAdapter::OpenExcept);
    EXPECT_TRUE(log.contains(" [E] FT4222: Fail to retrieve max transfer size value!\n"));
    EXPECT_EQ(adapter.maxReadSize(), 0u);
    EXPECT_EQ(fake_ftdi_open_count(nodeA), 0);
    EXPECT_EQ(fake_ftdi_open_count(nodeB), 0);
}

// With only an "FT4222 A" node present, open uses interface A alone and skips the GPIO set-up on
// B.
TEST_F(Ft4222Test, ChipWithoutInterfaceBSkipsGpio) {
    fake_ftdi_reset();
    nodeA = fake_ftdi_add_node(10, 0, "A7", "FT4222 A", -1);
    Ft4222SpiAdapter adapter;
    ASSERT_NO_THROW(adapter.open());
    EXPECT_TRUE(callsOf("FT4222_GPIO_Init").empty());
    EXPECT_EQ(callsOf("FT_OpenEx"), std::vector<std::string>{"FT_OpenEx(A7,1)"});
}

// Each open works on the chips attached at that moment and gives up what an earlier open held.
TEST_F(Ft4222Test, EachOpenListsTheChipsAgainAndReleasesTheEarlierOne) {
    // Opening twice still leaves one open handle per interface, so the second open released the
    // first. After the nodes are replaced, the next open uses A2 and B2, which shows the device
    // list is read again on every open.
    Ft4222SpiAdapter adapter;
    ASSERT_NO_THROW(adapter.open());
    ASSERT_NO_THROW(adapter.open());  // open again without a close
    EXPECT_EQ(fake_ftdi_open_count(nodeA), 1);
    EXPECT_EQ(fake_ftdi_open_count(nodeB), 1);
    adapter.close();

    // Another chip is plugged in place of the first one.
    fake_ftdi_reset();
    fake_ftdi_add_node(10, 2, "A2", "FT4222 A", -1);
    fake_ftdi_add_node(10, 2, "B2", "FT4222 B", -1);
    ASSERT_NO_THROW(adapter.open());
    EXPECT_EQ(callsOf("FT_OpenEx"), (std::vector<std::string>{"FT_OpenEx(A2,1)", "FT_OpenEx(B2,1)"}));
    adapter.close();
}

// None of these lists has a node described "FT4222 A". Each one therefore ends in "No device
// found" before any FT_OpenEx, and the client turns the adapter's exception into
// NotFoundException.
TEST_F(Ft4222Test, NoUsableInterface) {
    const struct {
        std::vector<std::pair<uint32_t, const char*>> nodes;
    } cases[] = {
        {{}},
        {{{10, "FT4222"}}},             // the mode without separate interfaces
        {{{5, "FT232R USB UART"}}},     // another FTDI chip
        {{{10, "FT4222 B"}}},
    };
    for (const auto& c : cases) {
        fake_ftdi_reset();
        for (const auto& n : c.nodes) fake_ftdi_add_node(n.first, 0, "S1", n.second, -1);
        log.clear();
        HostAdapterClientFt4222Spi client;
        try {
            client.open();
            FAIL() << "opened";
        } catch (const HostAdapterClient::NotFoundException& e) {
            EXPECT_STREQ(e.what(), "Cannot find the device");
        }
        EXPECT_TRUE(log.contains(" [E] FT4222: No device found!\n")) << log.text();
        EXPECT_TRUE(callsOf("FT_OpenEx").empty());
    }
}

// A failed device list throws NotFoundExcept, not OpenExcept, and the log shows the library's
// error code.
TEST_F(Ft4222Test, DeviceListFailure) {
    fake_ftdi_fail("FT_CreateDeviceInfoList", 1, 4);
    Ft4222SpiAdapter adapter;
    EXPECT_THROW(adapter.open(), HostAdapter::NotFoundExcept);
    EXPECT_TRUE(log.contains(" [E] FT4222: Cannot create device list (error code 4)\n"));
}

// Every step that fails during configuration surfaces through the client as OpenException, and
// both interfaces end closed. FT4222_UnInitialize(A1) is called in every case except a failed
// first FT_OpenEx, including the GPIO failure on B1.
TEST_F(Ft4222Test, ConfigurationFailuresReleaseTheInterfaces) {
    const struct {
        const char* function;
        const char* message;
        bool unInitialize;  // interface A got as far as the SPI set-up
    } cases[] = {
        {"FT_OpenEx", " [E] FT4222: Fail to open 'FT4222 A' interface!\n", false},
        {"FT4222_GPIO_Init", " [E] FT4222: Fail to configure GPIO\n", true},
        {"FT4222_SetClock", " [E] FT4222: Fail to set system clock!\n", true},
        {"FT4222_GetClock", " [E] FT4222: Fail to retrieve system clock!\n", true},
        {"FT4222_SPIMaster_Init", " [E] FT4222: Fail to configure device!\n", true},
        {"FT4222_GetMaxTransferSize", " [E] FT4222: Fail to retrieve max transfer size value!\n",
         true},
    };
    for (const auto& c : cases) {
        log.clear();
        fake_ftdi_clear_log();
        fake_ftdi_fail(c.function, 1, 1000);
        HostAdapterClientFt4222Spi client;
        try {
            client.open();
            FAIL() << c.function;
        } catch (const HostAdapterClient::OpenException& e) {
            EXPECT_STREQ(e.what(), "Cannot open the device");
        }
        EXPECT_TRUE(log.contains(c.message)) << c.function << "\n" << log.text();
        EXPECT_EQ(fake_ftdi_open_count(nodeA), 0) << c.function;
        EXPECT_EQ(fake_ftdi_open_count(nodeB), 0) << c.function;
        EXPECT_EQ(ftdiLogged("FT4222_UnInitialize(A1)"), c.unInitialize) << c.function;
    }
}

// When B1 is already open elsewhere, the adapter closes A1 again before configuring it, so the
// clock is never set and the sizes stay 0.
TEST_F(Ft4222Test, InterfaceBInUseReleasesInterfaceA) {
    fake_ftdi_reset();
    nodeA = fake_ftdi_add_node(10, 2, "A1", "FT4222 A", -1);
    nodeB = fake_ftdi_add_node(10, 2 | ftdi::FT_FLAGS_OPENED, "B1", "FT4222 B", -1);
    Ft4222SpiAdapter adapter;
    EXPECT_THROW(adapter.open(), HostAdapter::OpenExcept);
    EXPECT_TRUE(log.contains(" [E] FT4222: Fail to open 'FT4222 B' interface!\n")) << log.text();
    EXPECT_TRUE(callsOf("FT4222_SetClock").empty());
    EXPECT_TRUE(ftdiLogged("FT_Close(A1)"));
    EXPECT_EQ(fake_ftdi_open_count(nodeA), 0);
    EXPECT_EQ(adapter.maxReadSize(), 0u);
}

// Before open the limit is 0 and every transfer is refused, even one of 0 bytes. The register is
// printed in hex without a prefix, so 0x10 appears as 10.
TEST_F(Ft4222Test, TransfersOutsideAnOpenSessionOrBeyondTheLimitAreRefused) {
    Ft4222SpiAdapter adapter;
    std::vector<uint8_t> buf(512, 0x55);
    const struct {
        bool write;
        uint32_t len;
        const char* message;
    } cases[] = {
        {false, 2, " [E] FT4222: read_reg() - 2 bytes from reg 10 exceed the transfer limit of 0\n"},
        {true, 0, " [E] FT4222: write_reg() - 0 bytes to reg 10 exceed the transfer limit of 0\n"},
    };
    const auto transfer = [&](bool write, uint32_t len) {
        if (write) {
            adapter.writeReg(0x10, buf.data(), len);
        } else {
            adapter.readReg(0x10, buf.data(), len);
        }
    };
    for (const auto& c : cases) {  // never opened
        log.clear();
        EXPECT_THROW(transfer(c.write, c.len), HostAdapter::TransportExcept) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }

    ASSERT_NO_THROW(adapter.open());
    fake_ftdi_clear_log();
    log.clear();
    // Once open, 512 bytes exceed the 511 limit in both directions.
    EXPECT_THROW(transfer(false, 512), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains(
        " [E] FT4222: read_reg() - 512 bytes from reg 10 exceed the transfer limit of 511\n"));
    EXPECT_THROW(transfer(true, 512), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains(
        " [E] FT4222: write_reg() - 512 bytes to reg 10 exceed the transfer limit of 511\n"));

    adapter.close();
    fake_ftdi_clear_log();
    // After close, the transfers are refused before either SPI entry point is called.
    for (const auto& c : cases) {  // closed again: the released handle is not used
        EXPECT_THROW(transfer(c.write, 1), HostAdapter::TransportExcept);
    }
    EXPECT_TRUE(callsOf("FT4222_SPIMaster_SingleReadWrite").empty());
    EXPECT_TRUE(callsOf("FT4222_SPIMaster_SingleWrite").empty());
}

// A clock answer of 1 when 0 was set fails the open. A1 is uninitialised, and both interfaces are
// closed.
TEST_F(Ft4222Test, UnexpectedSystemClock) {
    fake_ftdi_set_clock_answer(1);
    Ft4222SpiAdapter adapter;
    EXPECT_THROW(adapter.open(), HostAdapter::OpenExcept);
    EXPECT_TRUE(log.contains(" [D] FT4222: unexpected system clock value: 1 (!= 0)\n"));
    EXPECT_TRUE(ftdiLogged("FT4222_UnInitialize(A1)"));
    EXPECT_TRUE(ftdiLogged("FT_Close(A1)"));
    EXPECT_TRUE(ftdiLogged("FT_Close(B1)"));
}

// A read is a single 5-byte read-write transaction: 0x10 goes out as 0x90 with four filler bytes,
// and the four bytes that come back are the register values. A write sends the register byte
// followed by the data in one transaction, and chip.get(0x21) == 2 shows the data landed in
// consecutive registers.
TEST_F(Ft4222Test, RegisterAccessIsOneSpiTransaction) {
    Ft4222SpiAdapter adapter;
    ASSERT_NO_THROW(adapter.open());
    chip.set(0x10, 0xDE);
    chip.set(0x11, 0xAD);
    chip.set(0x12, 0xBE);
    chip.set(0x13, 0xEF);
    fake_ftdi_clear_log();
    uint8_t back[4] = {};
    adapter.readReg(0x10, back, 4);
    EXPECT_EQ(Bytes(back, back + 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    const uint8_t data[3] = {1, 2, 3};
    adapter.writeReg(0x20, data, 3);
    EXPECT_EQ(ftdiCallLog(), (std::vector<std::string>{
                             "FT4222_SPIMaster_SingleReadWrite(A1,90 00 00 00 00,5,1)",
                             "FT4222_SPIMaster_SingleWrite(A1,20 01 02 03,4,1)"}));
    EXPECT_EQ(chip.get(0x21), 2);

    // The largest transfer passes, one more byte is refused before the library sees it.
    std::vector<uint8_t> big(512, 0x77);
    // Exactly 511 bytes passes; 512 is refused with no library call logged.
    EXPECT_NO_THROW(adapter.writeReg(0x00, big.data(), 511));
    EXPECT_NO_THROW(adapter.readReg(0x00, big.data(), 511));
    fake_ftdi_clear_log();
    EXPECT_THROW(adapter.writeReg(0x00, big.data(), 512), HostAdapter::TransportExcept);
    EXPECT_THROW(adapter.readReg(0x00, big.data(), 512), HostAdapter::TransportExcept);
    EXPECT_TRUE(ftdiCallLog().empty());
}

// A chip that answers short makes the library report fewer bytes transferred; one that stops
// answering fails the call. Either way the adapter refuses the transfer, and the next one works.
TEST_F(Ft4222Test, ChipFailuresFailTheTransfer) {
    // Two failures are covered. A short answer reports 3 of 5 bytes with status 0, and a timeout
    // reports status 4 with 0 of 5. Both are refused. The read that follows each failure returns
    // 0x42, which shows the adapter is still usable.
    qelsim::FailingRegisterFileChip failing;
    failing.set(0x10, 0x42);
    fake_ftdi_set_spi_chip(nodeA, &failing);
    Ft4222SpiAdapter adapter;
    ASSERT_NO_THROW(adapter.open());
    uint8_t back[4] = {};
    const struct {
        qelsim::ChipXfer failure;
        const char* message;
    } cases[] = {
        {qelsim::ChipXfer::shortBy(2), " [E] FT4222: read_reg() = 0 - fail to read 4 bytes from reg 10 "
                                       "(transferred: 3/5)\n"},
        {qelsim::ChipXfer::timeout(), " [E] FT4222: read_reg() = 4 - fail to read 4 bytes from reg 10 "
                                      "(transferred: 0/5)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        log.clear();
        failing.failNext(c.failure);
        EXPECT_THROW(adapter.readReg(0x10, back, 4), HostAdapter::TransportExcept);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        ASSERT_NO_THROW(adapter.readReg(0x10, back, 4));
        EXPECT_EQ(back[0], 0x42);
    }
    adapter.close();
    fake_ftdi_set_spi_chip(nodeA, nullptr);
}

TEST_F(Ft4222Test, TransferFailures) {
    Ft4222SpiAdapter adapter;
    ASSERT_NO_THROW(adapter.open());
    uint8_t back[4];
    const uint8_t data[3] = {1, 2, 3};

    // With a cap of 4 bytes, a 4-byte read needs 5 and fails at 4/5, while a 3-byte write needs 4
    // and fits.
    fake_ftdi_set_transfer_cap(4);
    EXPECT_THROW(adapter.readReg(0x10, back, 4), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains(" [E] FT4222: read_reg() = 0 - fail to read 4 bytes from reg 10 "
                             "(transferred: 4/5)\n"));
    EXPECT_NO_THROW(adapter.writeReg(0x2A, data, 3));  // 4 bytes fit
    fake_ftdi_set_transfer_cap(0);

    // A failing SingleWrite is logged with its status 5, 0 of 4 bytes and the register as 2a, and
    // the next write succeeds.
    fake_ftdi_fail("FT4222_SPIMaster_SingleWrite", 1, 5);
    EXPECT_THROW(adapter.writeReg(0x2A, data, 3), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains(" [E] FT4222: write_reg() = 5 - fail to write 3 bytes to reg 2a "
                             "(transferred: 0/4)\n"));
    EXPECT_NO_THROW(adapter.writeReg(0x2A, data, 3));

    // Through the SerifHal the failure is -1, nothing escapes.
    adapter.close();
    // Through the client's SerifHal the same failure becomes -1, not an exception, and the
    // following read returns 0.
    HostAdapterClientFt4222Spi client;
    ASSERT_NO_THROW(client.open());
    EXPECT_EQ(client.serif.max_read_size, 511u);
    fake_ftdi_fail("FT4222_SPIMaster_SingleReadWrite", 1, 3);
    EXPECT_EQ(client.serif.read_reg(client.serif.context, 0x10, back, 2), -1);
    EXPECT_EQ(client.serif.read_reg(client.serif.context, 0x10, back, 2), 0);
}

// Unplugging the chip fails the read with TransportExcept, and close still returns without
// throwing.
TEST_F(Ft4222Test, UnpluggedChipFailsTransfers) {
    Ft4222SpiAdapter adapter;
    ASSERT_NO_THROW(adapter.open());
    fake_ftdi_unplug(nodeA);
    uint8_t back[2];
    EXPECT_THROW(adapter.readReg(0x00, back, 2), HostAdapter::TransportExcept);
    adapter.close();  // never throws
}

// "speed" and "clock" are accepted keys. A negative value, a non-number or the unknown key "uid"
// is rejected and leaves the previous value, which is 0 from the row before.
TEST(Ft4222Options, SpeedFromOptionsAndFactory) {
    Ft4222SpiAdapter adapter;
    EXPECT_EQ(adapter.speedKhz(), 4000);
    const struct {
        const char* key;
        const char* value;
        bool taken;
        int speed;
    } cases[] = {
        {"speed", "30000", true, 30000}, {"clock", "1000", true, 1000}, {"speed", "0", true, 0},
        {"speed", "-5", false, 0},       {"speed", "fast", false, 0},   {"uid", "7", false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(adapter.setOption(c.key, c.value), c.taken) << c.key << "=" << c.value;
        EXPECT_EQ(adapter.speedKhz(), c.speed) << c.key << "=" << c.value;
    }

    // The factory accepts "ftdispi" as well as "ft4222spi", but names are case-sensitive. A speed
    // of 100000 keeps its low 16 bits, 100000 - 65536 = 34464, and an unparsable speed keeps the
    // default 4000.
    const struct {
        const char* name;
        AdapterOptions options;
        int speed;
    } factory[] = {
        {"ft4222spi", {}, 4000},
        {"ftdispi", {{"speed", "30000"}}, 30000},
        {"ft4222spi", {{"speed", "100000"}}, 34464},  // low 16 bits
        {"ft4222spi", {{"speed", "fast"}}, 4000},
    };
    for (const auto& f : factory) {
        std::unique_ptr<HostAdapterClient> client(createHostAdapterClient(f.name, f.options));
        ASSERT_NE(client, nullptr);
        EXPECT_STREQ(client->name(), "FT4222 SPI");
        EXPECT_EQ(static_cast<Ft4222SpiAdapter*>(client->adapter())->speedKhz(), f.speed);
    }
    EXPECT_EQ(createHostAdapterClient("FT4222SPI", {}), nullptr);
}

// Both drivers return the same instance on every call. In the flags text, bit 0 selects open or
// closed and bit 1 selects high-speed or full-speed.
TEST(FtdiBinding, ResolvesOnceAndNamesFlags) {
    ASSERT_TRUE(Ftd2xxDriver::isAvailable());
    Ftd2xxDriver* first = Ftd2xxDriver::instance();
    EXPECT_EQ(Ftd2xxDriver::instance(), first);
    EXPECT_NE(first->FT_ClrRts, nullptr);
    EXPECT_NE(first->FT_GetLatencyTimer, nullptr);
    EXPECT_EQ(Ft4222Driver::instance(), Ft4222Driver::instance());
    EXPECT_NE(Ft4222Driver::instance()->FT4222_GPIO_Write, nullptr);

    EXPECT_EQ(ftDeviceFlagsText(0), "DEVICE_CLOSED, Full-speed USB");
    EXPECT_EQ(ftDeviceFlagsText(1), "DEVICE_OPEN, Full-speed USB");
    EXPECT_EQ(ftDeviceFlagsText(2), "DEVICE_CLOSED, High-speed USB");
    EXPECT_EQ(ftDeviceFlagsText(3), "DEVICE_OPEN, High-speed USB");
}

}  // namespace
