// The byte-stream adapters: WinUartAdapter over a pseudo-terminal, Ft232UartAdapter over the
// simulated FT232R, and the choice SmartUartAdapter makes between them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "support/wait_until.h"
#include "adapters/uart/uart_transport.h"
#include "support/serial_test_support.h"
#include "sim/bridge/pty_pair.h"
#include "sim/ftdi/fake_ftdi.h"

namespace {

using serialtest::MsgLog;
using serialtest::ftdiCallLog;
using serialtest::ftdiLogged;
using serialtest::SleepRecorder;
using Clock = std::chrono::steady_clock;

// Gives the elapsed time in whole milliseconds, truncated.
long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Reads from the adapter until n bytes are in or a second has passed.
std::string readAll(UartHostAdapter& adapter, size_t n) {
    // This polls adapter.read, which does not wait, for up to a second and appends each partial
    // read. It returns early once n bytes are in, and otherwise returns what arrived.
    std::string got;
    qeltest::waitUntil(
        [&] {
            uint8_t buf[256];
            const int r = adapter.read(buf, sizeof buf);
            if (r > 0) got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(r));
            return got.size() >= n;
        },
        std::chrono::milliseconds(1000));
    return got;
}

// ---------------------------------------------------------------------------------------------

class WinUartTest : public ::testing::Test {
protected:
    // The fake FT232 node table is global, so it is cleared here to keep chips added by other
    // tests out of these ones.
    void SetUp() override { fake_ftdi_reset(); }

    MsgLog log;
    SleepRecorder sleeps;
    qelsim::PtyPair pty;
};

TEST_F(WinUartTest, PortNaming) {
    const std::pair<const char*, const char*> cases[] = {
        {"ttyACM0", "/dev/ttyACM0"}, {"/dev/pts/3", "/dev/pts/3"}, {"", "/dev/"}};
    for (const auto& c : cases) {
        WinUartAdapter adapter(c.first);
        EXPECT_EQ(adapter.config().port, c.second);
        EXPECT_EQ(adapter.config().baud, 2000000);
        EXPECT_EQ(adapter.config().flow, 0);
        EXPECT_EQ(adapter.serifType(), HostAdapter::BUS_UART);
        EXPECT_EQ(adapter.maxReadSize(), 0u);
    }
}

TEST_F(WinUartTest, FirstOpenWaitsOnlyAfterOpening) {
    WinUartAdapter adapter(pty.slavePath());
    ASSERT_NO_THROW(adapter.open());
    // Only the 500 ms wait after opening is recorded. The 100 ms close wait appears only when a
    // port was already open.
    EXPECT_EQ(sleeps.waits(), std::vector<uint32_t>{500});
    EXPECT_TRUE(log.contains(" [D] WinUartAdapter::open(): Opening " + pty.slavePath() +
                             " 2000000 8N1 None\n"));
    EXPECT_EQ(pty.baud(), 2000000);

    // A second open applies new settings: close (100 ms), then open again.
    sleeps.clear();
    // The new baud rate and flow mode take effect only when open is called. That re-open closes
    // the port (100 ms) and opens it again (500 ms).
    adapter.setBaudRate(921600);
    adapter.setFlowControl(UART_FLOW_RTS_CTS);
    ASSERT_NO_THROW(adapter.open());
    EXPECT_EQ(sleeps.waits(), (std::vector<uint32_t>{100, 500}));
    EXPECT_EQ(pty.baud(), 921600);
    struct termios tio;
    ASSERT_TRUE(pty.settings(&tio));
    EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_TRUE(log.contains(" 921600 8N1 RTS_CTS\n"));

    sleeps.clear();
    adapter.close();
    // The second close records no wait, so closing an already closed adapter does nothing.
    adapter.close();
    EXPECT_EQ(sleeps.waits(), std::vector<uint32_t>{100});
}

TEST_F(WinUartTest, FlowModesAccepted) {
    WinUartAdapter adapter(pty.slavePath());
    const struct {
        int mode;
        int stored;
    } cases[] = {{1, 1}, {3, 1}, {2, 2}, {-1, 2}, {0, 0}, {7, 0}};
    for (const auto& c : cases) {
        adapter.setFlowControl(c.mode);
        EXPECT_EQ(adapter.config().flow, c.stored) << c.mode;
    }
}

TEST_F(WinUartTest, ReadsReturnAtOnceAndBytesPassUnchanged) {
    WinUartAdapter adapter(pty.slavePath());
    ASSERT_NO_THROW(adapter.open());
    uint8_t buf[64];
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(adapter.read(buf, sizeof buf), 0);
    // The bound is deliberately loose. It only has to show that the empty read did not block.
    EXPECT_LT(msSince(start), 1000);  // at once, not blocked (generous for loaded machines)

    // The frame is read back and written out byte for byte, so any translation by the terminal
    // layer would show up as a mismatch.
    const std::string frame("\x55\xaa\x0d\x0a\x03\x11\x13\xff", 8);
    ASSERT_EQ(::write(pty.master(), frame.data(), frame.size()), 8);
    EXPECT_EQ(readAll(adapter, 8), frame);

    EXPECT_EQ(adapter.write(reinterpret_cast<const uint8_t*>(frame.data()), 8), 8);
    std::string peer;
    const Clock::time_point t = Clock::now();
    // The master side is polled for up to a second, collecting partial reads until all 8 bytes
    // have arrived.
    while (peer.size() < 8 && msSince(t) < 1000) {
        char b[16];
        const ssize_t r = ::read(pty.master(), b, sizeof b);
        if (r > 0) peer.append(b, static_cast<size_t>(r));
    }
    EXPECT_EQ(peer, frame);
}

TEST_F(WinUartTest, PortErrors) {
    WinUartAdapter missing("/nonexistent/ttyX");
    EXPECT_THROW(missing.open(), HostAdapter::OpenExcept);
    EXPECT_TRUE(log.contains(" [E] WinUartAdapter::open(): cannot open port /nonexistent/ttyX\n"));

    WinUartAdapter adapter(pty.slavePath());
    ASSERT_NO_THROW(adapter.open());
    // Once the master is closed, both reads and writes on the slave fail and are reported as
    // TransportExcept. The log records the size that was asked for.
    pty.closeMaster();  // the board is unplugged
    uint8_t buf[64];
    EXPECT_THROW(adapter.read(buf, 64), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains(" [E] WinUartAdapter::open(): error while reading 64 bytes\n"));
    EXPECT_THROW(adapter.write(buf, 3), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains(" [E] WinUartAdapter::open(): error while writting 3 bytes\n"));
}

TEST_F(WinUartTest, WriteThatCannotFinishIsAnError) {
    WinUartAdapter adapter(pty.slavePath());
    ASSERT_NO_THROW(adapter.open());
    // While output is stopped, the 10 bytes cannot leave before the write time-out, so the write
    // must throw. Output is resumed afterwards.
    pty.stopOutput(true);  // the line is held: nothing can leave within the write time-out
    const uint8_t frame[10] = {0x55, 0xAA, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_THROW(adapter.write(frame, 10), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains(" [E] WinUartAdapter::open(): error while writting 10 bytes\n"));
    pty.stopOutput(false);
}

TEST_F(WinUartTest, DestructorReleasesAPortLeftOpen) {
    {
        WinUartAdapter adapter(pty.slavePath());
        ASSERT_NO_THROW(adapter.open());
    }
    // The first adapter was destroyed while still open. This second open of the same path is
    // expected to succeed.
    WinUartAdapter again(pty.slavePath());
    EXPECT_NO_THROW(again.open());
}

// ---------------------------------------------------------------------------------------------

class Ft232UartTest : public serialtest::Ft232LineTest {
protected:
    // The base fixture supplies the chip handle, the log and line. line[1] is the far end that the
    // tests write to and read from.
    Ft232UartTest() : Ft232LineTest(4) {}
};

TEST_F(Ft232UartTest, SettingsAndOpen) {
    Ft232UartAdapter adapter("FT01");
    EXPECT_EQ(adapter.config().baud, 2000000u);
    EXPECT_EQ(adapter.config().latencyMs, 1u);
    EXPECT_EQ(adapter.config().usbInSize, 65536u);
    EXPECT_EQ(adapter.config().wordLength, 8u);
    EXPECT_EQ(adapter.config().port, "FT01");
    const struct {
        int mode;
        int flow;
    } flows[] = {{3, 0x200}, {7, 0x200}, {1, 0x400}, {2, 0x100}, {0, 0}};
    for (const auto& f : flows) {
        adapter.setFlowControl(f.mode);
        EXPECT_EQ(adapter.config().flow, f.flow) << f.mode;
    }
    adapter.setFlowControl(UART_FLOW_DTR_DSR);
    adapter.setBaudRate(115200);
    // The settings reach the chip only at open. Open also sets 100 ms read and write time-outs and
    // raises RTS, as the logged calls show.
    ASSERT_NO_THROW(adapter.open());
    EXPECT_TRUE(ftdiLogged("FT_SetFlowControl(FT01,0x200,0,0)"));
    EXPECT_TRUE(ftdiLogged("FT_SetBaudRate(FT01,115200)"));
    EXPECT_TRUE(ftdiLogged("FT_SetTimeouts(FT01,100,100)"));
    EXPECT_TRUE(ftdiLogged("FT_SetRts(FT01)"));
    adapter.close();
    EXPECT_EQ(fake_ftdi_open_count(chip), 0);
}

TEST_F(Ft232UartTest, ReadsNoMoreThanWaits) {
    Ft232UartAdapter adapter("FT01");
    ASSERT_NO_THROW(adapter.open());
    uint8_t buf[64];
    fake_ftdi_clear_log();
    // Read first asks how many bytes are queued. With none queued it returns 0 without calling
    // FT_Read at all.
    EXPECT_EQ(adapter.read(buf, 64), 0);
    EXPECT_EQ(ftdiCallLog(), std::vector<std::string>{"FT_GetQueueStatus(FT01)"});

    ASSERT_EQ(::write(line[1], "12345", 5), 5);
    fake_ftdi_clear_log();
    // Although 64 bytes were offered, only the 5 queued bytes are requested.
    EXPECT_EQ(adapter.read(buf, 64), 5);
    EXPECT_EQ(ftdiCallLog(), (std::vector<std::string>{"FT_GetQueueStatus(FT01)", "FT_Read(FT01,5)"}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "12345");

    ASSERT_EQ(::write(line[1], "abcdef", 6), 6);
    // Six bytes are queued, so a 4-byte buffer gets 4 and the next read gets the remaining 2.
    EXPECT_EQ(adapter.read(buf, 4), 4);
    EXPECT_EQ(adapter.read(buf, 4), 2);

    EXPECT_EQ(adapter.write(reinterpret_cast<const uint8_t*>("xyz"), 3), 3);
    char peer[4] = {};
    ASSERT_EQ(::read(line[1], peer, 3), 3);
    EXPECT_STREQ(peer, "xyz");
}

TEST_F(Ft232UartTest, Failures) {
    Ft232UartAdapter adapter("FT01");
    ASSERT_NO_THROW(adapter.open());
    uint8_t buf[64];

    ASSERT_EQ(::write(line[1], "12345", 5), 5);
    fake_ftdi_fail("FT_Read", 1, 4);
    // A failed read of bytes already queued comes back as -1. A failed queue-status query, below,
    // throws instead.
    EXPECT_EQ(adapter.read(buf, 64), -1);  // no exception for a failed read of waiting bytes

    fake_ftdi_fail("FT_GetQueueStatus", 1, 4);
    EXPECT_THROW(adapter.read(buf, 64), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains(" [E] WinUartAdapter: error while reading 64 bytes\n"));

    fake_ftdi_fail("FT_Write", 1, 4);
    EXPECT_THROW(adapter.write(buf, 3), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains(" [E] WinUartAdapter: error while writting 3 bytes\n"));

    fake_ftdi_unplug(chip);  // gone mid-run
    EXPECT_THROW(adapter.read(buf, 64), HostAdapter::TransportExcept);
}

TEST_F(Ft232UartTest, OpenFailures) {
    {
        Ft232UartAdapter adapter("FT09");
        EXPECT_THROW(adapter.open(), HostAdapter::OpenExcept);
        EXPECT_TRUE(log.contains(" [E] Ft232UartAdapter: cannot open port FT09\n"));
    }
    // A failure in either of these configuration steps during open surfaces as ConfigExcept rather
    // than OpenExcept. Each pass starts with a cleared log and a new adapter.
    for (const char* function : {"FT_SetTimeouts", "FT_SetRts"}) {
        log.clear();
        fake_ftdi_fail(function, 1, 4);
        Ft232UartAdapter adapter("FT01");
        EXPECT_THROW(adapter.open(), HostAdapter::ConfigExcept) << function;
        EXPECT_TRUE(log.contains(" [E] WinUartAdapter: error while configuring port FT01\n"));
    }
}

// ---------------------------------------------------------------------------------------------

class SmartUartTest : public ::testing::Test {
protected:
    // This is reset on both sides of each test, so the nodes added here never reach other tests.
    void SetUp() override { fake_ftdi_reset(); }
    void TearDown() override { fake_ftdi_reset(); }

    MsgLog log;
    SleepRecorder sleeps;
};

TEST_F(SmartUartTest, ChoosesOnceAtConstruction) {
    fake_ftdi_add_node(5, 0, "FT01", "FT232R USB UART", 4);
    // FT02 is taken by another program, so a request for it cannot use the chip.
    fake_ftdi_add_node(5, 1, "FT02", "FT232R USB UART", 5);  // open in another program
    const struct {
        const char* port;
        bool ft232;
        const char* name;
    } cases[] = {
        {"", true, "FT01"},
        {"FT01", true, "FT01"},
        {"FT02", false, "/dev/FT02"},
        {"ttyUSB0", false, "/dev/ttyUSB0"},
        {"/dev/ttyACM1", false, "/dev/ttyACM1"},
    };
    for (const auto& c : cases) {
        SmartUartAdapter smart(c.port);
        // The choice is already fixed at construction, so the inner adapter's type can be checked
        // before any open.
        auto* ft = dynamic_cast<Ft232UartAdapter*>(&smart.inner());
        auto* win = dynamic_cast<WinUartAdapter*>(&smart.inner());
        EXPECT_EQ(ft != nullptr, c.ft232) << c.port;
        if (ft != nullptr) {
            EXPECT_EQ(ft->config().port, c.name);
        }
        if (win != nullptr) {
            EXPECT_EQ(win->config().port, c.name);
        }
        EXPECT_EQ(smart.serifType(), HostAdapter::BUS_UART);
    }
}

TEST_F(SmartUartTest, NoPortAndNoChipGivesAPortThatCannotOpen) {
    SmartUartAdapter smart("");
    // With no port named and no chip present, the fallback is a serial adapter on "/dev/", which
    // fails when opened.
    ASSERT_NE(dynamic_cast<WinUartAdapter*>(&smart.inner()), nullptr);
    EXPECT_THROW(smart.open(), HostAdapter::OpenExcept);
    EXPECT_TRUE(log.contains(" [E] WinUartAdapter::open(): cannot open port /dev/\n"));
}

TEST_F(SmartUartTest, ForwardsToTheSerialPort) {
    qelsim::PtyPair pty;
    SmartUartAdapter smart(pty.slavePath());
    // These settings are set before open and reach the inner serial adapter, as the pty's baud
    // afterwards shows.
    smart.setBaudRate(921600);
    smart.setFlowControl(UART_FLOW_NONE);
    ASSERT_NO_THROW(smart.open());
    EXPECT_EQ(pty.baud(), 921600);
    ASSERT_EQ(::write(pty.master(), "ping", 4), 4);
    EXPECT_EQ(readAll(smart, 4), "ping");
    EXPECT_EQ(smart.write(reinterpret_cast<const uint8_t*>("pong"), 4), 4);
    smart.close();
}

TEST_F(SmartUartTest, ForwardsToTheFt232) {
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    const int chip = fake_ftdi_add_node(5, 0, "FT01", "FT232R USB UART", 4);
    fake_ftdi_set_stream_fd(chip, line[0]);
    {
        SmartUartAdapter smart("");
        smart.setBaudRate(460800);
        smart.setFlowControl(UART_FLOW_RTS_CTS);
        ASSERT_NO_THROW(smart.open());
        EXPECT_TRUE(ftdiLogged("FT_SetBaudRate(FT01,460800)"));
        // UART_FLOW_RTS_CTS becomes the FT232 flow word 0x100, matching Ft232UartTest's table.
        EXPECT_TRUE(ftdiLogged("FT_SetFlowControl(FT01,0x100,0,0)"));
        ASSERT_EQ(::write(line[1], "ping", 4), 4);
        EXPECT_EQ(readAll(smart, 4), "ping");
        EXPECT_EQ(smart.write(reinterpret_cast<const uint8_t*>("pong"), 4), 4);
        char peer[5] = {};
        ASSERT_EQ(::read(line[1], peer, 4), 4);
        EXPECT_STREQ(peer, "pong");
        smart.close();
    }
    // The adapter has already been destroyed with its scope. The fake's nodes are then reset
    // before both socket ends are closed.
    fake_ftdi_reset();
    ::close(line[0]);
    ::close(line[1]);
}

}  // namespace
