// Serial-port helpers over a pseudo-terminal: exclusive raw open, line settings, the time-out
// meanings of reads and writes, purge, hex dumps, port naming and the USB serial lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "support/wait_until.h"
#include "platform/com_port.h"
#include "platform/usb_serial_lookup.h"
#include "support/serial_test_support.h"
#include "sim/bridge/pty_pair.h"
#include "support/run_binary.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Reads from the pty master until n bytes are in or a second has passed.
std::string readMaster(int master, size_t n) {
    std::string got;
    qeltest::waitUntil(
        [&] {
            char buf[256];
            const ssize_t r = ::read(master, buf, sizeof buf);
            if (r > 0) got.append(buf, static_cast<size_t>(r));
            return got.size() >= n;
        },
        std::chrono::milliseconds(1000));
    return got;
}

void writeMaster(int master, const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// ---------------------------------------------------------------------------------------------

struct HexDumpCase {
    std::vector<uint8_t> bytes;
    int perLine;
    int dstSize;
    const char* expected;
};

// Each byte comes out as "0x", two lowercase hex digits and a space, and a line end follows every
// perLine bytes and the last byte. A perLine of zero or below puts everything on one line. dstSize
// counts the terminator: with 10, the 9 characters "0x55 0xaa" fit and the NUL takes the tenth
// place; with 1, only the terminator fits.
TEST(ComPortHexDump, FormatsLinesAndCutsToTheDestination) {
    const std::vector<uint8_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const HexDumpCase cases[] = {
        {{0x55, 0xAA, 0x01}, 8, 128, "0x55 0xaa 0x01 \n"},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 8, 128, "0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 \n"},
        {nine, 8, 128, "0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 \n0x09 \n"},
        {nine, 3, 128, "0x01 0x02 0x03 \n0x04 0x05 0x06 \n0x07 0x08 0x09 \n"},
        {{}, 8, 128, ""},
        {{}, -1, 128, ""},                       // all on one line of nothing
        {{0x10, 0x20}, -1, 128, "0x10 0x20 \n"},
        {{0x10, 0x20}, 0, 128, "0x10 0x20 \n"},  // no line length: one line
        {{0x10, 0x20}, -7, 128, "0x10 0x20 \n"},
        {{0x55, 0xAA, 0x01}, 8, 10, "0x55 0xaa"},  // 9 characters and the terminator
        {{0x55, 0xAA, 0x01}, 8, 11, "0x55 0xaa "},
        {{0x55, 0xAA, 0x01}, 8, 1, ""},
    };
    for (const HexDumpCase& c : cases) {
        char dst[128];
        // Filling with 'x' means that a byte the dump leaves unwritten, or a missing terminator,
        // shows up in the string comparison.
        std::memset(dst, 'x', sizeof dst);
        char* result = comport_hex_dump(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()),
                                        c.perLine, dst, c.dstSize);
        // The dump hands back the destination it was given, even when it is cut short.
        EXPECT_EQ(result, dst);
        EXPECT_STREQ(dst, c.expected) << "perLine " << c.perLine << " dstSize " << c.dstSize;
    }
}

TEST(ComPortHexDump, LeavesADestinationWithoutRoomUntouched) {
    char dst[4] = {'a', 'b', 'c', '\0'};
    const uint8_t byte = 0x42;
    // A dstSize of 0 leaves no room even for a terminator, so the earlier contents must stay.
    comport_hex_dump(&byte, 1, 8, dst, 0);
    EXPECT_STREQ(dst, "abc");
}

TEST(ComPortNames, FlowControlAndDevicePaths) {
    EXPECT_STREQ(comport_flow_control_name(0), "None");
    EXPECT_STREQ(comport_flow_control_name(1), "Xon_Xoff");
    EXPECT_STREQ(comport_flow_control_name(2), "RTS_CTS");
    // A flow mode outside 0 to 2 gives an empty name, not a null pointer.
    EXPECT_STREQ(comport_flow_control_name(3), "");

    // A bare name gains the "/dev/" prefix, and a name containing a slash is used as it is. An
    // empty name therefore becomes "/dev/".
    const std::pair<const char*, const char*> paths[] = {
        {"ttyACM0", "/dev/ttyACM0"},
        {"ttyUSB12", "/dev/ttyUSB12"},
        {"/dev/pts/7", "/dev/pts/7"},
        {"./link", "./link"},
        {"serial/by-id/usb-board", "serial/by-id/usb-board"},
        {"", "/dev/"},
    };
    for (const auto& p : paths) EXPECT_EQ(comport_device_path(p.first), p.second) << p.first;
}

// ---------------------------------------------------------------------------------------------

class ComPortTest : public ::testing::Test {
protected:
    // Tests that close the port themselves set handle back to invalid, so each handle is closed
    // once.
    void TearDown() override {
        if (handle != COMPORT_INVALID_HANDLE) comport_close(handle);
    }
    // Each test has its own pseudo-terminal pair: the slave is the port under test and the master
    // plays the far side.
    void openPort(int baud = 2000000, uint8_t parity = 0, uint8_t flow = 0) {
        handle = comport_open(pty.slavePath().c_str(), baud, parity, flow);
        ASSERT_NE(handle, COMPORT_INVALID_HANDLE);
    }
    void setTimeouts(CommTimeouts t) { ASSERT_EQ(comport_set_timeouts(handle, &t), 0); }

    qelsim::PtyPair pty;
    comport_handle handle = COMPORT_INVALID_HANDLE;
};

// Raw mode here means 8 data bits, no parity, one stop bit, no canonical input, echo or signal
// characters, no output processing and no CR/LF translation or stripping on input.
TEST_F(ComPortTest, OpensRawWithTheLineSettingsAndDefaultTimeouts) {
    openPort(921600);
    struct termios tio;
    ASSERT_TRUE(pty.settings(&tio));
    EXPECT_EQ(pty.baud(), 921600);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);

    // The fields are readInterval, readMultiplier, readConstant, writeMultiplier and
    // writeConstant, in that order. The brace lists later in the file rely on this order.
    CommTimeouts t;
    ASSERT_EQ(comport_get_timeouts(handle, &t), 0);
    EXPECT_EQ(t.readInterval, 1000u);
    EXPECT_EQ(t.readMultiplier, 10u);
    EXPECT_EQ(t.readConstant, 1000u);
    EXPECT_EQ(t.writeMultiplier, 10u);
    EXPECT_EQ(t.writeConstant, 1000u);
}

TEST_F(ComPortTest, ParityValues) {
    const struct {
        uint8_t parity;
        tcflag_t bits;
    } cases[] = {
        {COMPORT_PARITY_NONE, 0},
        {COMPORT_PARITY_ODD, PARENB | PARODD},
        {COMPORT_PARITY_EVEN, PARENB},
        {COMPORT_PARITY_MARK, PARENB | PARODD | CMSPAR},
        {COMPORT_PARITY_SPACE, PARENB | CMSPAR},
    };
    for (const auto& c : cases) {
        comport_handle h = comport_open(pty.slavePath().c_str(), 115200, c.parity, 0);
        ASSERT_NE(h, COMPORT_INVALID_HANDLE) << int(c.parity);
        struct termios tio;
        ASSERT_TRUE(pty.settings(&tio));
        // A pseudo-terminal always reports PARENB clear; the kind of parity still shows.
        EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR), c.bits & ~static_cast<tcflag_t>(PARENB))
            << int(c.parity);
        EXPECT_EQ(comport_close(h), 0);
    }
    // Parity values stop at 4 (space), so 5 is refused.
    EXPECT_EQ(comport_open(pty.slavePath().c_str(), 115200, 5, 0), COMPORT_INVALID_HANDLE);
}

TEST_F(ComPortTest, RefusesUnknownPortsAndBaudRates) {
    EXPECT_EQ(comport_open("/nonexistent/ttyX", 9600, 0, 0), COMPORT_INVALID_HANDLE);
    EXPECT_EQ(comport_open(nullptr, 9600, 0, 0), COMPORT_INVALID_HANDLE);
    // 12345 is not a standard rate, so the open fails even though the device exists.
    EXPECT_EQ(comport_open(pty.slavePath().c_str(), 12345, 0, 0), COMPORT_INVALID_HANDLE);
    // The refused open released the port: a good one follows.
    openPort(9600);
}

TEST_F(ComPortTest, SecondOpenOfAnOpenPortFails) {
    openPort();
    // The open is exclusive: a second open of a port that is already open fails until the first is
    // closed.
    EXPECT_EQ(comport_open(pty.slavePath().c_str(), 2000000, 0, 0), COMPORT_INVALID_HANDLE);
    ASSERT_EQ(comport_close(handle), 0);
    handle = COMPORT_INVALID_HANDLE;
    openPort();  // free again once closed
}

TEST_F(ComPortTest, HardwareHandshakeOnlyForFlowModeTwo) {
    openPort(2000000, 0, COMPORT_FLOW_RTS_CTS);
    struct termios tio;
    ASSERT_TRUE(pty.settings(&tio));
    // Only RTS_CTS turns on hardware handshake, and it does not switch on software flow.
    EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    ASSERT_EQ(comport_close(handle), 0);

    // Flow mode 0 (and the unset XON/XOFF mode 1) clear the hardware flow the port was left in.
    for (uint8_t mode : {uint8_t(COMPORT_FLOW_NONE), uint8_t(COMPORT_FLOW_XON_XOFF)}) {
        // The terminal still carries CRTSCTS from the RTS_CTS open above, so this shows that the
        // open clears it.
        handle = comport_open(pty.slavePath().c_str(), 2000000, 0, mode);
        ASSERT_NE(handle, COMPORT_INVALID_HANDLE);
        ASSERT_TRUE(pty.settings(&tio));
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u) << int(mode);
        ASSERT_EQ(comport_close(handle), 0);
    }
    // Every handle was closed inside the loop, so TearDown must not close one again.
    handle = COMPORT_INVALID_HANDLE;
}

TEST_F(ComPortTest, SoftwareFlowSettingsSurviveTheRawMode) {
    struct termios tio;
    ASSERT_TRUE(pty.settings(&tio));
    // The flags are set through the master before the open, so the check shows that the raw setup
    // of a no-flow open keeps them.
    tio.c_iflag |= IXON | IXOFF;
    ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &tio), 0);
    openPort(2000000, 0, COMPORT_FLOW_NONE);
    ASSERT_TRUE(pty.settings(&tio));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
}

TEST_F(ComPortTest, ControlBytesPassUnchangedBothWays) {
    openPort();
    // The explicit length keeps the trailing NUL. The bytes include LF, CR, ^C, ^D, XON, XOFF, DEL
    // and 0xff, each of which a cooked terminal would act on.
    const std::string bytes("\x0a\x0d\x03\x04\x11\x13\x7f\xff\x00", 9);
    ASSERT_EQ(comport_write(handle, bytes.data(), static_cast<int>(bytes.size())), 9);
    EXPECT_EQ(readMaster(pty.master(), bytes.size()), bytes);

    writeMaster(pty.master(), bytes);
    char in[16] = {};
    // A 50 ms gap limit and a 500 ms total are enough for nine bytes that are already waiting.
    setTimeouts({50, 0, 500, 0, 0});
    ASSERT_EQ(comport_read(handle, in, 9), 9);
    EXPECT_EQ(std::string(in, 9), bytes);
    // Nothing was echoed back to the far side.
    char extra;
    // A result below 1 means the master had nothing to read, so the slave echoed none of the bytes
    // it received.
    EXPECT_LT(::read(pty.master(), &extra, 1), 1);
}

TEST_F(ComPortTest, ReadReturnsAtOnceWithWhatHasArrived) {
    openPort();
    // An interval of COMPORT_MAXDWORD with a zero multiplier and zero constant means "return at
    // once with whatever is buffered". An empty buffer gives 0, not a failure.
    setTimeouts({COMPORT_MAXDWORD, 0, 0, 0, 0});
    char buf[64];
    Clock::time_point start = Clock::now();
    EXPECT_EQ(comport_read(handle, buf, sizeof buf), 0);
    EXPECT_LT(msSince(start), 1000);  // at once, not blocked (generous for loaded machines)

    writeMaster(pty.master(), "abc");
    // Waiting until all three bytes are readable at the slave lets the immediate read see them
    // all, not just part.
    ASSERT_TRUE(pty.waitForSlaveInput(3));
    EXPECT_EQ(comport_read(handle, buf, sizeof buf), 3);
}

TEST_F(ComPortTest, WaitForFirstByteTimesOutOrReturnsWhenOneArrives) {
    openPort();
    // Interval and multiplier both at COMPORT_MAXDWORD make the constant a limit on waiting for
    // the first byte. After that the read returns with what has arrived.
    setTimeouts({COMPORT_MAXDWORD, COMPORT_MAXDWORD, 100, 0, 0});
    char buf[64];
    Clock::time_point start = Clock::now();
    EXPECT_EQ(comport_read(handle, buf, sizeof buf), 0);
    // 95 rather than 100 allows for msSince truncating to whole milliseconds and for clock
    // granularity.
    EXPECT_GE(msSince(start), 95);

    // The clock starts before the sender exists, so its 30 ms pause lies inside the measure; the
    // first-byte limit is far beyond it, so a late sender on a busy machine still gets through.
    setTimeouts({COMPORT_MAXDWORD, COMPORT_MAXDWORD, 5000, 0, 0});
    start = Clock::now();
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        writeMaster(pty.master(), "x");
    });
    EXPECT_EQ(comport_read(handle, buf, sizeof buf), 1);
    // The read cannot end before the sender's 30 ms sleep has passed; 25 leaves the same margin as
    // above.
    EXPECT_GE(msSince(start), 25);
    sender.join();

    // Bytes already waiting come back without waiting for the (long) first-byte limit.
    setTimeouts({COMPORT_MAXDWORD, COMPORT_MAXDWORD, 10000, 0, 0});
    writeMaster(pty.master(), "yz");
    ASSERT_TRUE(pty.waitForSlaveInput(2));
    start = Clock::now();
    EXPECT_EQ(comport_read(handle, buf, sizeof buf), 2);
    EXPECT_LT(msSince(start), 5000);
}

TEST_F(ComPortTest, IntervalLimitEndsTheReadAtAGap) {
    openPort();
    // A 10 ms gap limit with no per-byte time and a 2000 ms total: only a pause between bytes can
    // end this read early.
    setTimeouts({10, 0, 2000, 0, 0});
    // "first" is waiting before the read starts, so a late sender thread cannot stretch the read.
    writeMaster(pty.master(), "first");
    ASSERT_TRUE(pty.waitForSlaveInput(5));
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        writeMaster(pty.master(), "second");
    });
    char buf[64];
    const Clock::time_point start = Clock::now();
    // 11 is the length of "first" plus "second", so a read that ignored the gap would wait for the
    // second word.
    EXPECT_EQ(comport_read(handle, buf, 11), 5);
    EXPECT_LT(msSince(start), 600);  // ended by the 10 ms gap limit, long before "second"
    EXPECT_EQ(std::string(buf, 5), "first");
    sender.join();
}

TEST_F(ComPortTest, TotalLimitCountsBytesAskedFor) {
    openPort();
    // The total limit is multiplier × bytes requested + constant: 10 × 4 + 30 = 70 ms. The check
    // uses 65 for timing slack.
    setTimeouts({0, 10, 30, 0, 0});  // 4 bytes: 70 ms
    char buf[8];
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(comport_read(handle, buf, 4), 0);
    EXPECT_GE(msSince(start), 65);

    writeMaster(pty.master(), "abcd");
    // No waitForSlaveInput here: the bytes only have to arrive within the same 70 ms total.
    EXPECT_EQ(comport_read(handle, buf, 4), 4);
}

TEST_F(ComPortTest, WriteToAFullPortGivesAShortCountNotAFailure) {
    openPort();
    // Only the 50 ms write constant is set. A 1 MiB write is more than the pseudo-terminal buffers
    // with nobody reading the master, so the write stops at the limit with a partial count.
    setTimeouts({0, 0, 0, 0, 50});
    std::vector<uint8_t> big(1 << 20, 0x5A);
    const int written = comport_write(handle, big.data(), static_cast<int>(big.size()));
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<int>(big.size()));
}

TEST_F(ComPortTest, PurgeDropsWhatWaits) {
    openPort();
    writeMaster(pty.master(), "stale");
    ASSERT_TRUE(pty.waitForSlaveInput(5));
    // The bytes are known to be readable before the purge, so an empty read afterwards shows that
    // the purge discarded them.
    EXPECT_EQ(comport_purge(handle), 0);
    setTimeouts({COMPORT_MAXDWORD, 0, 0, 0, 0});
    char buf[8];
    EXPECT_EQ(comport_read(handle, buf, sizeof buf), 0);
}

TEST_F(ComPortTest, VanishedDeviceMakesReadAndWriteFail) {
    openPort();
    setTimeouts({COMPORT_MAXDWORD, COMPORT_MAXDWORD, 50, 0, 50});
    // Closing the master makes the slave side fail, so both calls must return -1 rather than a
    // time-out count of 0.
    pty.closeMaster();
    char buf[8];
    EXPECT_EQ(comport_read(handle, buf, sizeof buf), -1);
    EXPECT_EQ(comport_write(handle, "abc", 3), -1);
}

// The read counts a benchmark asks for through the environment: every call, the empty ones, and the
// fewest calls that could have fetched the same bytes (a drain of 10 bytes through reads of 4
// needs 3; a full read followed by an empty one needed 1).
TEST_F(ComPortTest, ReadCountsAreWrittenAtCloseWhenAskedFor) {
    qeltest::TempDir dir;
    const std::string statsFile = dir.file("reads.txt");
    {
        // The variable is set only around the open and restored before the reads, so the open
        // decides whether the port's reads are counted.
        serialtest::ScopedEnv env(kComPortReadStatsVariable, statsFile.c_str());
        openPort();
    }
    setTimeouts({COMPORT_MAXDWORD, 0, 0, 0, 0});
    char buf[64];
    // Tally: 8 calls, 3 empty (here and the two reads after the drains), 16 bytes (4+4+2+4+2). The
    // minimum is 5: 3 for ten bytes through reads of 4, 1 for "wxyz", 1 for "12".
    EXPECT_EQ(comport_read(handle, buf, 4), 0);
    writeMaster(pty.master(), "abcdefghij");
    ASSERT_TRUE(pty.waitForSlaveInput(10));
    EXPECT_EQ(comport_read(handle, buf, 4), 4);
    EXPECT_EQ(comport_read(handle, buf, 4), 4);
    EXPECT_EQ(comport_read(handle, buf, 4), 2);
    writeMaster(pty.master(), "wxyz");
    ASSERT_TRUE(pty.waitForSlaveInput(4));
    EXPECT_EQ(comport_read(handle, buf, 4), 4);
    EXPECT_EQ(comport_read(handle, buf, 4), 0);
    writeMaster(pty.master(), "12");
    ASSERT_TRUE(pty.waitForSlaveInput(2));
    EXPECT_EQ(comport_read(handle, buf, sizeof buf), 2);
    EXPECT_EQ(comport_read(handle, buf, sizeof buf), 0);
    EXPECT_EQ(comport_close(handle), 0);
    handle = COMPORT_INVALID_HANDLE;

    const std::string line = qeltest::readFile(statsFile);
    const std::string expected =
        "comport_read " + pty.slavePath() + " calls=8 empty=3 failed=0 bytes=16 minimum=5 open_ms=";
    EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
    // Exactly one line end: one record per closed port.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;

    // Without the setting nothing is counted into any file.
    ASSERT_EQ(unlink(statsFile.c_str()), 0);
    openPort();
    EXPECT_EQ(comport_read(handle, buf, 4), 0);
    EXPECT_EQ(comport_close(handle), 0);
    handle = COMPORT_INVALID_HANDLE;
    // This open ran without the variable, and the file deleted above must not come back.
    EXPECT_NE(access(statsFile.c_str(), F_OK), 0);
}

// Every call given the invalid handle returns -1.
TEST(ComPortInvalidHandle, EveryCallFailsCleanly) {
    char buf[4];
    CommTimeouts t{};
    EXPECT_EQ(comport_close(COMPORT_INVALID_HANDLE), -1);
    EXPECT_EQ(comport_read(COMPORT_INVALID_HANDLE, buf, 4), -1);
    EXPECT_EQ(comport_write(COMPORT_INVALID_HANDLE, buf, 4), -1);
    EXPECT_EQ(comport_purge(COMPORT_INVALID_HANDLE), -1);
    EXPECT_EQ(comport_get_timeouts(COMPORT_INVALID_HANDLE, &t), -1);
    EXPECT_EQ(comport_set_timeouts(COMPORT_INVALID_HANDLE, &t), -1);
}

// ---------------------------------------------------------------------------------------------

TEST(UsbSerialLookup, FirstCdcAcmDeviceOfTheTtyClass) {
    // Only names of the form ttyACM followed by digits count, and the lowest number wins by value:
    // ttyACM2 beats ttyACM10, which sorts first as text. A bare "ttyACM" and "ttyACMx" are
    // skipped. An empty or missing directory gives an empty string.
    qeltest::TempDir sys;
    const struct {
        std::vector<std::string> entries;
        const char* expected;
    } cases[] = {
        {{}, ""},
        {{"ttyS0", "ttyUSB0", "tty1"}, ""},
        {{"ttyS0", "ttyACM0"}, "/dev/ttyACM0"},
        {{"ttyACM10", "ttyACM2", "ttyACM7"}, "/dev/ttyACM2"},
        {{"ttyACM", "ttyACMx", "ttyACM3"}, "/dev/ttyACM3"},
    };
    int round = 0;
    for (const auto& c : cases) {
        // Each case gets its own directory under the temporary root, so entries from earlier cases
        // cannot leak in.
        const std::string dir = sys.file("tty" + std::to_string(round++));
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        for (const std::string& e : c.entries) ASSERT_EQ(mkdir((dir + "/" + e).c_str(), 0700), 0);
        EXPECT_EQ(findUsbSerialPortIn(dir), c.expected) << dir;
    }
    EXPECT_EQ(findUsbSerialPortIn(sys.file("missing")), "");
}

// The lookup of a port for a board named by no "port" option: the setting first, then the tree.
TEST(UsbSerialLookup, TheSettingWinsOverTheTtyTree) {
    // A non-empty setting is used without looking at the tree: a bare name gains "/dev/" and a
    // path is kept as it is. A null or empty setting falls back to the tree. When nothing is found
    // the result is false and port keeps its old value.
    qeltest::TempDir sys;
    const struct {
        std::vector<std::string> entries;
        const char* setting;  // null: not set
        bool found;
        const char* port;
    } cases[] = {
        {{}, nullptr, false, "untouched"},
        {{"ttyS0", "ttyUSB1"}, "", false, "untouched"},
        {{"ttyS0", "ttyACM4", "ttyACM1"}, nullptr, true, "/dev/ttyACM1"},
        {{}, "ttyUSB9", true, "/dev/ttyUSB9"},
        {{"ttyACM0"}, "/tmp/board", true, "/tmp/board"},
        {{"ttyACM0"}, "ttyACM7", true, "/dev/ttyACM7"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(round);
        const std::string dir = sys.file("class" + std::to_string(round++));
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        for (const std::string& e : c.entries) ASSERT_EQ(mkdir((dir + "/" + e).c_str(), 0700), 0);
        // With a null setting the variable is unset for this case, and ScopedEnv restores it when
        // the iteration ends.
        serialtest::ScopedEnv env(kUsbSerialPortVariable, c.setting);
        std::string port = "untouched";
        EXPECT_EQ(c.found, findUsbSerialComPortIn(dir, port));
        EXPECT_EQ(c.port, port);
    }
}

// findUsbSerialComPort follows the same rules as findUsbSerialComPortIn, with the tree at
// /sys/class/tty.
TEST(UsbSerialLookup, SettingNamesAnotherPort) {
    {
        serialtest::ScopedEnv env(kUsbSerialPortVariable, "ttyUSB3");
        std::string port = "untouched";
        ASSERT_TRUE(findUsbSerialComPort(port));
        EXPECT_EQ(port, "/dev/ttyUSB3");
    }
    {
        serialtest::ScopedEnv env(kUsbSerialPortVariable, "/dev/serial/by-id/usb-board-if00");
        std::string port;
        ASSERT_TRUE(findUsbSerialComPort(port));
        EXPECT_EQ(port, "/dev/serial/by-id/usb-board-if00");
    }
    {
        serialtest::ScopedEnv env(kUsbSerialPortVariable, "");
        std::string port = "untouched";
        const bool found = findUsbSerialComPort(port);
        // With an empty setting the outcome depends on the machine's own tty tree, so the test
        // only checks that it agrees with the plain tree lookup.
        EXPECT_EQ(found, !findUsbSerialPortIn("/sys/class/tty").empty());
        if (!found) {
            EXPECT_EQ(port, "untouched");
        }
    }
}

}  // namespace
