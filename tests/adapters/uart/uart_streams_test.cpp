// The device contract's byte streams over the serial adapters, on a pseudo-terminal: the direct
// port's lookup and open results, the adapter stream's flow control and passed-through
// exceptions, and reads that wait for bytes still on their way.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include "adapters/uart/uart_streams.h"
#include "sim/bridge/pty_pair.h"
#include "support/serial_test_support.h"
#include "support/wait_until.h"

namespace {

using serialtest::MsgLog;
using serialtest::SleepRecorder;

// The lookup used by the direct-port stream reports each call in g_lookups and answers with
// whatever g_found holds at that moment. Both are globals shared by every test here, so SetUp
// resets them before each test.
int g_lookups = 0;
std::string g_found;

// This is passed to DirectPortStream as its lookup. Because it returns g_found as it stands when
// called, changing g_found between opens shows whether a later open looked the port up again.
std::string countingLookup() {
    ++g_lookups;
    return g_found;
}

// Reads the settings the slave side has now. It answers false when they cannot be read, and
// otherwise whether CRTSCTS is set.
bool hardwareFlow(const qelsim::PtyPair& pty) {
    struct termios tio {};
    return pty.settings(&tio) && (tio.c_cflag & CRTSCTS) != 0;
}

// What the far side of the port received, waiting up to a second for n bytes.
std::string masterReceives(const qelsim::PtyPair& pty, size_t n) {
    // Partial reads are appended until n bytes are in. On time-out the short string is returned,
    // so a failed comparison shows what did arrive.
    std::string got;
    qeltest::waitUntil(
        [&] {
            char buffer[64];
            const ssize_t r = ::read(pty.master(), buffer, sizeof buffer);
            if (r > 0) got.append(buffer, static_cast<size_t>(r));
            return got.size() >= n;
        },
        std::chrono::milliseconds(1000));
    return got;
}

// Each test gets its own log, sleep record and pseudo-terminal pair. The tests inspect them
// through contains/text, waits and the pty's master side.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lookups = 0;
        g_found.clear();
    }

    MsgLog log;
    SleepRecorder sleeps;
    qelsim::PtyPair pty;
};

// Reads, writes and the time-out of read: the far side's bytes reach a read that waits for them.
void exchange(ByteStream& stream, const qelsim::PtyPair& pty) {
    uint8_t buffer[16];
    // The call gives no time-out, so with nothing sent it must come back with 0 rather than wait.
    EXPECT_EQ(0, stream.read(buffer, sizeof buffer)) << "nothing sent yet: answered at once";
    ASSERT_EQ(3, ::write(pty.master(), "xyz", 3));
    // The three bytes may arrive split, so only the prefix that was read is compared. For example,
    // got == 2 compares "xy".
    const int got = stream.read(buffer, sizeof buffer, 2000);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string("xyz").substr(0, static_cast<size_t>(got)), std::string(buffer, buffer + got));
    const uint8_t frame[] = {0x55, 0xAA, 0x01};
    EXPECT_EQ(3, stream.write(frame, sizeof frame));
    EXPECT_EQ(std::string("\x55\xAA\x01"), masterReceives(pty, 3));
}

TEST_F(StreamTest, DirectPortLooksItsBoardUpOnceAndKeepsIt) {
    g_found = pty.slavePath();
    DirectPortStream stream("SerialImplQmt45x79", "", countingLookup);
    // No port was named and no lookup has run yet, so the name is empty until the first open.
    EXPECT_EQ("", stream.portName());
    EXPECT_FALSE(stream.isOpen());
    ASSERT_EQ(BYTE_STREAM_OPENED, stream.open(BYTE_STREAM_FLOW_NONE));
    EXPECT_EQ(1, g_lookups);
    EXPECT_EQ(pty.slavePath(), stream.portName());
    EXPECT_TRUE(stream.isOpen());
    EXPECT_EQ(DirectPortStream::kBaud, pty.baud());
    EXPECT_FALSE(hardwareFlow(pty));

    // The handshake re-open: the same port, with RTS/CTS, and no second lookup.
    stream.close();
    EXPECT_FALSE(stream.isOpen());
    // If the re-open looked the port up again, it would get this path and fail. Success with the
    // count still at 1 shows it reused the remembered slave path.
    g_found = "/nonexistent/other";
    ASSERT_EQ(BYTE_STREAM_OPENED, stream.open(BYTE_STREAM_FLOW_RTS_CTS));
    EXPECT_EQ(1, g_lookups);
    EXPECT_TRUE(hardwareFlow(pty));
    exchange(stream, pty);
    stream.close();
    uint8_t buffer[4];
    // Even with a 10 ms time-out, a read on a closed port gives -1 rather than waiting.
    EXPECT_EQ(-1, stream.read(buffer, sizeof buffer, 10)) << "a closed port fails its reads at once";
}

TEST_F(StreamTest, DirectPortOpenResults) {
    const struct {
        const char* name;
        const char* port;
        const char* found;
        int result;
        int lookups;
        // When this is empty, the log must stay completely empty for that case.
        const char* message;  // "" when none
    } cases[] = {
        {"no port named, none found", "", "", BYTE_STREAM_NO_PORT, 1, ""},
        {"a named port is not looked up", "/nonexistent/tty", "", BYTE_STREAM_CANNOT_OPEN, 0,
         " [E] SerialImplQmt45273::open() fail to open COM Port /nonexistent/tty\n"},
        {"a found port that cannot be opened", "", "/nonexistent/found", BYTE_STREAM_CANNOT_OPEN, 1,
         " [E] SerialImplQmt45273::open() fail to open COM Port /nonexistent/found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counters and log are shared, so they are reset per case. A fresh stream per case
        // keeps one case's remembered port from reaching the next.
        g_lookups = 0;
        g_found = c.found;
        log.clear();
        DirectPortStream stream("SerialImplQmt45273", c.port, countingLookup);
        EXPECT_EQ(c.result, stream.open(BYTE_STREAM_FLOW_NONE));
        EXPECT_EQ(c.lookups, g_lookups);
        EXPECT_FALSE(stream.isOpen());
        if (*c.message != '\0') {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        } else {
            EXPECT_EQ("", log.text());
        }
    }
}

TEST_F(StreamTest, AdapterStreamSetsTheFlowControlBeforeEachOpen) {
    // The raw pointer is kept so the test can still look at the adapter's config and open state
    // after the stream takes ownership of it.
    auto owned = std::make_unique<WinUartAdapter>(pty.slavePath());
    WinUartAdapter* adapter = owned.get();
    UartAdapterStream stream(std::move(owned), "board");
    EXPECT_EQ("board", stream.portName());
    ASSERT_EQ(BYTE_STREAM_OPENED, stream.open(BYTE_STREAM_FLOW_RTS_CTS));
    EXPECT_TRUE(stream.isOpen());
    EXPECT_EQ(UART_FLOW_RTS_CTS, adapter->config().flow);
    EXPECT_TRUE(hardwareFlow(pty));
    // The first open records a single 500 ms wait, because there was nothing to close first.
    EXPECT_EQ(std::vector<uint32_t>{500}, sleeps.waits());

    // Opened again while open: closed first (its 100 ms), then opened with the new mode.
    sleeps.clear();
    ASSERT_EQ(BYTE_STREAM_OPENED, stream.open(BYTE_STREAM_FLOW_NONE));
    EXPECT_EQ((std::vector<uint32_t>{100, 500}), sleeps.waits());
    EXPECT_EQ(UART_FLOW_NONE, adapter->config().flow);
    EXPECT_FALSE(hardwareFlow(pty));
    exchange(stream, pty);
    stream.close();
    EXPECT_FALSE(stream.isOpen());
    // Closing the stream also closes the adapter it owns.
    EXPECT_FALSE(adapter->isOpen());
}

TEST_F(StreamTest, AdapterStreamPassesTheAdaptersExceptionsThrough) {
    UartAdapterStream missing(std::make_unique<WinUartAdapter>("/nonexistent/ttyX"), "/nonexistent/ttyX");
    // A failed open reaches the caller as the adapter's OpenExcept, not as a result code like
    // DirectPortStream's.
    EXPECT_THROW(missing.open(BYTE_STREAM_FLOW_NONE), HostAdapter::OpenExcept);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_TRUE(log.contains(" [E] WinUartAdapter::open(): cannot open port /nonexistent/ttyX\n"));

    UartAdapterStream stream(std::make_unique<WinUartAdapter>(pty.slavePath()), pty.slavePath());
    ASSERT_EQ(BYTE_STREAM_OPENED, stream.open(BYTE_STREAM_FLOW_NONE));
    // With the master closed, the slave side fails its I/O. The adapter's TransportExcept passes
    // through both read and write unchanged.
    pty.closeMaster();
    uint8_t buffer[8];
    EXPECT_THROW(stream.read(buffer, sizeof buffer, 100), HostAdapter::TransportExcept);
    EXPECT_THROW(stream.write(buffer, 3), HostAdapter::TransportExcept);
}

}  // namespace
