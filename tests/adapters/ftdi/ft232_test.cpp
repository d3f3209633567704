// FT232Adapter discovery, configuration and byte transfer against the simulated FTDI library,
// with a socketpair as the chip's serial line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

#include "adapters/ftdi/ft232.h"
#include "support/serial_test_support.h"
#include "sim/ftdi/fake_ftdi.h"

namespace {

// Later tests rely on the base fixture for one free FT232R with serial number FT01 (found[0]
// without any add), the socketpair in line, the message log, the chip node and the recorded
// sleeps.
class Ft232Test : public serialtest::Ft232LineTest {
protected:
    Ft232Test() : Ft232LineTest(7) {}
    // Only port, baud, latency and USB IN size are set. OpenConfiguresInOrder shows that the
    // remaining defaults give 8 data bits, no parity, 1 stop bit and no flow control.
    static Ft232PortConfig uartConfig(const std::string& port) {
        Ft232PortConfig config;
        config.port = port;
        config.baud = 2000000;
        config.latencyMs = 1;
        config.usbInSize = 65536;
        return config;
    }
};

// Codes outside each table give an empty string, not a fallback. Stop-bit code 1 is one of these,
// because only 0 and 2 have names.
TEST(Ft232Names, Tables) {
    EXPECT_STREQ(ftDeviceTypeName(0), "FT_BM");
    EXPECT_STREQ(ftDeviceTypeName(5), "FT_232R");
    EXPECT_STREQ(ftDeviceTypeName(13), "FT_4222_PROG");
    EXPECT_STREQ(ftDeviceTypeName(14), "");
    EXPECT_STREQ(ftParityName(2), "E");
    EXPECT_STREQ(ftParityName(5), "");
    EXPECT_STREQ(ftStopBitsName(0), "1");
    EXPECT_STREQ(ftStopBitsName(1), "");
    EXPECT_STREQ(ftStopBitsName(2), "2");
    EXPECT_STREQ(ftFlowControlName(0x200), "DTR_DSR");
    EXPECT_STREQ(ftFlowControlName(0x400), "Xon_Xoff");
    EXPECT_STREQ(ftFlowControlName(3), "");
}

// A node with flag 1 (open elsewhere) is skipped, and so is a type-10 node. The result keeps list
// order, so the fixture's FT01 stays ahead of the added FT03. Failing the device list makes the
// search return -1 and log an error.
TEST_F(Ft232Test, ListsOnlyFreeFt232r) {
    fake_ftdi_add_node(5, 1, "FT02", "FT232R USB UART", 8);   // open in another program
    fake_ftdi_add_node(10, 0, "A1", "FT4222 A", -1);
    fake_ftdi_add_node(5, 2, "FT03", "FT232R USB UART", 9);
    std::vector<FtDeviceNode> found;
    ASSERT_EQ(FT232Adapter::findAllFt232r(found), 0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_STREQ(found[0].serialNumber, "FT01");
    EXPECT_STREQ(found[1].serialNumber, "FT03");
    EXPECT_STREQ(found[0].description, "FT232R USB UART");

    fake_ftdi_fail("FT_CreateDeviceInfoList", 1, 4);
    EXPECT_EQ(FT232Adapter::findAllFt232r(found), -1);
    EXPECT_TRUE(log.contains(" [E] FT232Adapter::findAllFt232r(): Cannot create device list\n"));
}

// Matching is exact and case-sensitive on the serial number, so a prefix, a longer name and COM or
// tty names all miss. The call log is cleared first so that an empty log afterwards proves the
// lookup only reads the list it is given.
TEST_F(Ft232Test, PortNamesAreSerialNumbers) {
    std::vector<FtDeviceNode> found;
    ASSERT_EQ(FT232Adapter::findAllFt232r(found), 0);
    const struct {
        const char* port;
        bool match;
    } cases[] = {{"FT01", true}, {"ft01", false}, {"FT0", false}, {"FT011", false},
                 {"COM7", false}, {"", false},    {"/dev/ttyUSB0", false}};
    fake_ftdi_clear_log();
    for (const auto& c : cases) {
        EXPECT_EQ(FT232Adapter::getInterfaceByComPort(found, c.port) != nullptr, c.match) << c.port;
    }
    EXPECT_TRUE(serialtest::ftdiCallLog().empty());  // naming needs no device to be opened
}

// getFt232Port names a port only when exactly one free FT232R exists. With two it gives an empty
// string, yet each one can still be chosen by name. When the only chip is busy there is neither a
// port nor availability.
TEST_F(Ft232Test, ChoosingThePortOfTheSingleChip) {
    EXPECT_EQ(FT232Adapter::getFt232Port(), "FT01");
    EXPECT_TRUE(FT232Adapter::isFt232Available("FT01"));
    EXPECT_FALSE(FT232Adapter::isFt232Available("FT09"));
    EXPECT_TRUE(log.contains(
        " [D] FT232Adapter::isFt232Available(): port FT09 was not assigned to any FT232 device !\n"));

    fake_ftdi_add_node(5, 0, "FT02", "FT232R USB UART", 8);
    log.clear();
    EXPECT_EQ(FT232Adapter::getFt232Port(), "");
    EXPECT_TRUE(log.contains(" [D] FT232Adapter::getFt232Port(): There are 2 FT232R devices "
                             "connected. Don't know which one to choose !\n"));
    EXPECT_TRUE(FT232Adapter::isFt232Available("FT02"));

    fake_ftdi_reset();
    fake_ftdi_add_node(5, 1, "FT01", "FT232R USB UART", 7);  // busy elsewhere
    log.clear();
    EXPECT_EQ(FT232Adapter::getFt232Port(), "");
    EXPECT_FALSE(FT232Adapter::isFt232Available("FT01"));
    EXPECT_TRUE(log.contains(" [D] FT232Adapter::isFt232Available(): No FT232 available !\n"));
}

// This is the full expected order of library calls for a first open, with a single 500 ms wait.
// The second part calls openAndConfigure on an already open adapter. That call must reset and
// close the old handle first, which adds a 100 ms wait. The fields parity 2, stopBits 2 and flow
// 0x100 are printed as 8E2 RTS_CTS.
TEST_F(Ft232Test, OpenConfiguresInOrder) {
    FT232Adapter ft;
    fake_ftdi_clear_log();
    ASSERT_EQ(ft.open(uartConfig("FT01")), 0);
    const std::vector<std::string> expected = {
        "FT_CreateDeviceInfoList()",
        "FT_GetDeviceInfoDetail(0)",
        "FT_OpenEx(FT01,1)",
        "FT_ResetDevice(FT01)",
        "FT_SetLatencyTimer(FT01,1)",
        "FT_SetBaudRate(FT01,2000000)",
        "FT_SetDataCharacteristics(FT01,8,0,0)",
        "FT_SetUSBParameters(FT01,65536,0)",
        "FT_SetFlowControl(FT01,0x0,0,0)",
    };
    EXPECT_EQ(serialtest::ftdiCallLog(), expected);
    EXPECT_EQ(sleeps.waits(), std::vector<uint32_t>{500});
    EXPECT_TRUE(log.contains(" [D] FT232Adapter::openAndConfigure(): Opening FT01 2000000 8N1 None\n"));
    EXPECT_TRUE(log.contains(" [D] FT232Adapter detected device [0]:\n   Flags= 0x0 (DEVICE_CLOSED, "
                             "Full-speed USB)\n   Type= FT_232R\n   ID= 0x"));
    EXPECT_TRUE(ft.isOpen());

    // Open again: the chip is reset and closed first (and that takes 100 ms).
    sleeps.clear();
    fake_ftdi_clear_log();
    std::vector<FtDeviceNode> none;
    FtDeviceNode node{};
    std::snprintf(node.serialNumber, sizeof node.serialNumber, "FT01");
    Ft232PortConfig other = uartConfig("FT01");
    other.parity = 2;
    other.stopBits = 2;
    other.flow = 0x100;
    ASSERT_EQ(ft.openAndConfigure(node, other), 0);
    EXPECT_EQ(serialtest::ftdiCallLog()[0], "FT_ResetDevice(FT01)");
    EXPECT_EQ(serialtest::ftdiCallLog()[1], "FT_Close(FT01)");
    EXPECT_EQ(sleeps.waits(), (std::vector<uint32_t>{100, 500}));
    EXPECT_TRUE(log.contains("Opening FT01 2000000 8E2 RTS_CTS\n"));
}

TEST_F(Ft232Test, OpenWithoutTheChip) {
    FT232Adapter ft;
    EXPECT_EQ(ft.open(uartConfig("FT09")), -1);
    EXPECT_TRUE(log.contains(" [E] FT232Adapter::open(): None of the connected devices was "
                             "assigned the requested COM port !\n"));
    fake_ftdi_reset();
    EXPECT_EQ(ft.open(uartConfig("FT01")), -1);
    EXPECT_TRUE(log.contains(" [E] FT232Adapter::open(): No FT232 available !\n"));
    EXPECT_FALSE(ft.isOpen());
}

// Accepted baud rates run from 183 to 3000000, and 100 and 3000001 are refused. IN sizes of 64,
// 4096 and 65536 pass, while 0, 100 and 65600 are refused. A refusal leaves the chip closed.
TEST_F(Ft232Test, SettingsOutOfRangeCloseTheChip) {
    const struct {
        uint32_t baud;
        uint32_t usbIn;
        const char* message;  // null: accepted
    } cases[] = {
        {183, 65536, nullptr},
        {3000000, 64, nullptr},
        {2000000, 4096, nullptr},
        {100, 65536, " [E] FT232Adapter::openAndConfigure(): 100 baud rate is unsupported\n"},
        {3000001, 65536, " [E] FT232Adapter::openAndConfigure(): 3000001 baud rate is unsupported\n"},
        {2000000, 100,
         " [E] FT232Adapter::openAndConfigure(): 100 bytes read buffer size is unsupported\n"},
        {2000000, 0, " [E] FT232Adapter::openAndConfigure(): 0 bytes read buffer size is unsupported\n"},
        {2000000, 65600,
         " [E] FT232Adapter::openAndConfigure(): 65600 bytes read buffer size is unsupported\n"},
    };
    for (const auto& c : cases) {
        log.clear();
        fake_ftdi_clear_log();
        Ft232PortConfig config = uartConfig("FT01");
        config.baud = c.baud;
        config.usbInSize = c.usbIn;
        FT232Adapter ft;
        EXPECT_EQ(ft.open(config), c.message == nullptr ? 0 : -1) << c.baud << " " << c.usbIn;
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
            EXPECT_EQ(fake_ftdi_open_count(chip), 0);
            EXPECT_FALSE(ft.isOpen());
        }
        // For baud 100 the latency timer was still set, so the baud check runs after the chip is
        // opened and part-configured; the open count of 0 shows the refusal closes it again.
        if (c.baud == 100) {
            const std::vector<std::string> calls = serialtest::ftdiCallLog();
            EXPECT_NE(std::find(calls.begin(), calls.end(), "FT_SetLatencyTimer(FT01,1)"),
                      calls.end());
        }
    }
}

// Whichever configuration step fails, open returns -1 and the chip ends closed. A failed reset is
// the one step that writes no error line.
TEST_F(Ft232Test, LibraryFailuresCloseTheChip) {
    const struct {
        const char* function;
        const char* message;  // null: no message
    } cases[] = {
        {"FT_OpenEx", " [E] FT232Adapter: Failed to open interface!\n"},
        {"FT_ResetDevice", nullptr},
        {"FT_SetLatencyTimer", " [E] FT232Adapter::openAndConfigure(): Failed to set latency timer\n"},
        {"FT_SetBaudRate",
         " [E] FT232Adapter::openAndConfigure(): Failed to set baudrate at 2000000 bps\n"},
        {"FT_SetDataCharacteristics",
         " [E] FT232Adapter::openAndConfigure(): Failed to set data characteristics\n"},
        {"FT_SetUSBParameters", " [E] FT232Adapter: Failed to set USB parameters\n"},
        {"FT_SetFlowControl", " [E] FT232Adapter::openAndConfigure(): Failed to set flow control \n"},
    };
    for (const auto& c : cases) {
        log.clear();
        fake_ftdi_fail(c.function, 1, 4);
        FT232Adapter ft;
        EXPECT_EQ(ft.open(uartConfig("FT01")), -1) << c.function;
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        }
        if (c.message == nullptr) {
            EXPECT_EQ(log.text().find(" [E] "), std::string::npos);
        }
        EXPECT_EQ(fake_ftdi_open_count(chip), 0) << c.function;
    }
}

// Bytes written by the adapter appear at the peer end line[1], and bytes written there are
// reported by getQueueStatus before they are read. An injected library failure makes write or
// getQueueStatus return -1 instead of a count.
TEST_F(Ft232Test, BytesBothWays) {
    FT232Adapter ft;
    ASSERT_EQ(ft.open(uartConfig("FT01")), 0);
    ASSERT_EQ(ft.setTimeouts(100, 100), 0);
    ASSERT_EQ(ft.setRts(), 0);
    const uint8_t out[5] = {0x55, 0xAA, 0x00, 0x0D, 0x0A};
    EXPECT_EQ(ft.write(out, 5), 5);
    uint8_t peer[8] = {};
    ASSERT_EQ(::read(line[1], peer, sizeof peer), 5);
    EXPECT_EQ(std::vector<uint8_t>(peer, peer + 5), std::vector<uint8_t>(out, out + 5));

    EXPECT_EQ(ft.getQueueStatus(), 0);
    ASSERT_EQ(::write(line[1], "hello", 5), 5);
    EXPECT_EQ(ft.getQueueStatus(), 5);
    uint8_t in[8] = {};
    EXPECT_EQ(ft.read(in, 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 5), "hello");

    fake_ftdi_fail("FT_Write", 1, 4);
    EXPECT_EQ(ft.write(out, 5), -1);
    fake_ftdi_fail("FT_GetQueueStatus", 1, 4);
    EXPECT_EQ(ft.getQueueStatus(), -1);
}

// Leaving scope with an open chip resets it and closes it, with the same 100 ms wait as a reopen.
// A never-opened adapter returns 0 from close and -1 from read, and calls nothing in the library.
TEST_F(Ft232Test, DestructorResetsAndClosesAnOpenChip) {
    {
        FT232Adapter ft;
        ASSERT_EQ(ft.open(uartConfig("FT01")), 0);
        sleeps.clear();
        fake_ftdi_clear_log();
    }
    EXPECT_EQ(serialtest::ftdiCallLog(), (std::vector<std::string>{"FT_ResetDevice(FT01)", "FT_Close(FT01)"}));
    EXPECT_EQ(sleeps.waits(), std::vector<uint32_t>{100});
    EXPECT_EQ(fake_ftdi_open_count(chip), 0);

    FT232Adapter closed;
    fake_ftdi_clear_log();
    EXPECT_EQ(closed.close(), 0);
    EXPECT_EQ(closed.read(nullptr, 0), -1);
    EXPECT_TRUE(serialtest::ftdiCallLog().empty());
}

// A failed FT_Close keeps the handle, so isOpen stays true and a second close can retry and
// succeed.
TEST_F(Ft232Test, FailedCloseKeepsTheHandle) {
    FT232Adapter ft;
    ASSERT_EQ(ft.open(uartConfig("FT01")), 0);
    fake_ftdi_fail("FT_Close", 1, 4);
    EXPECT_EQ(ft.close(), -1);
    EXPECT_TRUE(ft.isOpen());
    EXPECT_EQ(ft.close(), 0);
    EXPECT_FALSE(ft.isOpen());
}

}  // namespace
