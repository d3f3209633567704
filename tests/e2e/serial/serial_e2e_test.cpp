// The real quorix on the serial transports: the UART-to-SPI bridge board served by this process on
// the master side of a pseudo-terminal (quorix opens the slave by its path), and the FT4222 SPI
// adapter against the simulated FTDI library, found through LD_LIBRARY_PATH and set up by the node
// file named in QEL_FAKE_FTDI_CONFIG.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/wait_until.h"
#include "sim/bridge/bridge_board.h"
#include "sim/bridge/pty_pair.h"
#include "support/quorix_run.h"

namespace {

using qeltest::RunOptions;
using qeltest::RunResult;
using qeltest::describe;
using Bytes = std::vector<uint8_t>;
using Requests = std::vector<Bytes>;

// Runs take a few fixed waits of the adapters (500 ms after each port open); under sanitizers and a
// loaded machine they may take far longer, so the limit is generous.
constexpr std::chrono::milliseconds kRunLimit{60000};

// Request the board records for the information exchange; each rate quorix tries adds one copy to
// board.requests(), so the tests count rates by how many copies they find.
const Bytes kInfoRequest = {0x55, 0xAA, 0x55, 0xAA, 0x05, 0x00, 0x0F, 0x00};

// These three closing lines must match quorix's stderr byte for byte, spelling included, because
// the tests compare whole strings.
const std::string kCannotFind = "Caught exception 'Cannot find the device' while openning serial interface\n";
const std::string kCannotOpen = "Caught exception 'Cannot open the device' while openning serial interface\n";
const std::string kCannotTalk =
    "Caught exception 'Cannot communicate with the device' while openning serial interface\n";

// The board thread records a request a moment after quorix sent it: waits (bounded) for count.
size_t waitRequests(qelsim::BridgeBoard& board, size_t count) {
    // Checks every 5 ms for up to 10 s. The result is not treated as pass or fail here.
    qeltest::waitUntil([&] { return board.requestCount() >= count; }, std::chrono::seconds(10),
                       std::chrono::milliseconds(5));
    // Returns the count at the end of the wait, even on timeout, so the caller's EXPECT shows the
    // real number.
    return board.requestCount();
}

// ---- UART-to-SPI bridge ------------------------------------------------------------------------

class BridgeE2eTest : public ::testing::Test {
protected:
    // quorix with no vendor library in reach; usbPort, when given, is the USB serial port setting.
    RunResult quorix(const std::vector<std::string>& args, const std::string& input = "",
                     const std::string& usbPort = "") {
        RunOptions options;
        options.stdinText = input;
        // With these unset, quorix cannot load a vendor library or pick up a port from the calling
        // shell, so only the pty can answer.
        options.unsetEnv = {"LD_LIBRARY_PATH", "QEL_TPSIM_CONFIG", "QEL_FAKE_FTDI_CONFIG", "QEL_USB_SERIAL_PORT"};
        // An empty usbPort leaves the variable unset, which is what the no-device test relies on.
        if (!usbPort.empty()) options.env["QEL_USB_SERIAL_PORT"] = usbPort;
        options.timeout = kRunLimit;
        return qeltest::runBinary(qeltest::binPath("quorix"), args, options);
    }
    // Names the pty's slave path explicitly, so the USB serial setting is not needed.
    std::string adapterArg() const { return "spibridge,port=" + pty.slavePath(); }

    // pty is declared before board, so it is built first and outlives the board that holds it;
    // reversing the two would hand the board an unbuilt pty.
    qelsim::PtyPair pty;
    qelsim::BridgeBoard board{pty};
};

TEST_F(BridgeE2eTest, StartsRunsCommandsAndQuitsCleanly) {
    // These values come back in the log below: 2, 3, 1 and 9 give the version "2.3.1-9", and 1024
    // and 32 give the max read and write sizes.
    board.setInfo(2, 3, 1, 9, 1024, 32);
    // -c runs first, then the stdin lines, and the stdin quit ends the run.
    const RunResult r = quorix({"-t", "dummy", "-a", adapterArg(), "-l", "debug", "-c", "alias b1 help"},
                               "ids\nalias list\nquit\n");
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_FALSE(r.timedOut);
    // The board's information block, read once at the first rate.
    EXPECT_EQ(board.requests(), Requests{kInfoRequest});
    // One request and 2000000 baud: the first rate answered, so no fall-back happened.
    EXPECT_EQ(pty.baud(), 2000000);
    // Position 0 means these lines open stderr, before anything else is logged.
    EXPECT_EQ(r.err.find(" [I] current spi-bridge-fw-version: 2.3.1-9\n"
                         " [D] current arduino-fw-serif-max-read-size: 1024 bytes\n"
                         " [D] current arduino-fw-serif-max-write-size: 32 bytes\n"),
              0u)
        << describe(r);
    EXPECT_EQ(r.err.find(" [E] "), std::string::npos) << describe(r);
    // The commands: the option's first, then the prompt's.
    EXPECT_EQ(r.out.find("Executing command 'alias b1 help'...\n"), 0u) << r.out;
    EXPECT_NE(r.out.find("For wake-up variant, add 'w' prefix to short name.\n"), std::string::npos) << r.out;
    // alias list shows the alias the -c command defined, so state from the option's command lasts
    // into the prompt.
    EXPECT_NE(r.out.find("b1 = 'help'\n"), std::string::npos) << r.out;
}

TEST_F(BridgeE2eTest, QuitFromTheCommandOptionPrintsNothingElse) {
    const RunResult r = quorix({"-t", "dummy", "-a", adapterArg(), "-c", "quit"});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, "Executing command 'quit'...\n");
    // At the default log level the [I] and [D] lines seen with -l debug do not appear.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(board.requests(), Requests{kInfoRequest});
}

TEST_F(BridgeE2eTest, BoardAnsweringOnlyAt921600IsReachedByTheFallBack) {
    // The first rate gets no answer, so quorix logs one timeout and retries at 921600.
    board.answerOnlyAt({921600});
    const RunResult r = quorix({"-t", "dummy", "-a", adapterArg(), "-c", "quit"});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, "Executing command 'quit'...\n");
    EXPECT_EQ(r.err, " [E] UartSpiBridgeAdapterImpl::readBridgeReg() - timeout while waiting for answer\n");
    // Two requests but one answer: the first went unanswered at 2000000.
    EXPECT_EQ(board.requests(), (Requests{kInfoRequest, kInfoRequest}));
    // Exit 0 despite the [E] line, because the second rate succeeded.
    EXPECT_EQ(board.answersSent(), 1u);
    EXPECT_EQ(pty.baud(), 921600);
}

TEST_F(BridgeE2eTest, WithoutAPortTheUsbSerialSettingNamesIt) {
    for (const char* name : {"spibridge", "arduino", "nucleo"}) {
        // The fixture's pty and board serve all three runs, so each run is checked by the increase
        // in count.
        const size_t before = board.requestCount();
        const RunResult r = quorix({"-t", "dummy", "-a", name, "-c", "quit"}, "", pty.slavePath());
        EXPECT_EQ(r.exitCode, 0) << name << "\n" << describe(r);
        EXPECT_EQ(r.out, "Executing command 'quit'...\n") << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(board.requestCount(), before + 1) << name;
    }
}

TEST_F(BridgeE2eTest, WithoutAPortNorAUsbSerialDeviceNothingIsFound) {
    // The error_code overload makes a missing /sys/class/tty an empty loop instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", error)) {
        if (entry.path().filename().string().rfind("ttyACM", 0) == 0) {
            // A real ttyACM device could be found by quorix and change the result.
            GTEST_SKIP() << "this machine has a USB serial device";
        }
    }
    const RunResult r = quorix({"-t", "dummy", "-a", "spibridge", "-c", "quit"});
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    EXPECT_EQ(r.out, "");
    // With no port name, the message has two spaces where the name would go.
    EXPECT_EQ(r.err, " [E] UartSpiBridgeAdapterImpl::open() COM Port  not found\n" + kCannotFind);
}

// A board that fails the information exchange at both rates: the start-up stops with exit 1.
struct BadBoard {
    const char* name;
    std::vector<int> answerOnlyAt;  // empty: at any rate
    // Pushed in order: the cases show the first fault shaping the answer at the first rate and the
    // second the answer at the fall-back rate.
    std::vector<qelsim::BridgeFault> faults;
    // The whole expected stderr, compared exactly.
    std::string err;
};

// Each case gets a fresh pty and board from BridgeE2eTest.
class BridgeE2eBadBoardTest : public BridgeE2eTest, public ::testing::WithParamInterface<BadBoard> {};

TEST_P(BridgeE2eBadBoardTest, OpenFailsWithTheCauseAndExitsWithOne) {
    const BadBoard& c = GetParam();
    // An empty list leaves the board answering at any rate.
    if (!c.answerOnlyAt.empty()) board.answerOnlyAt(c.answerOnlyAt);
    for (const qelsim::BridgeFault& f : c.faults) board.pushFault(f);
    // The stdin quit is never read: open fails and quorix exits first.
    const RunResult r = quorix({"-t", "dummy", "-a", adapterArg(), "-c", "quit"}, "quit\n");
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // One try at each rate, nothing after.
    EXPECT_EQ(waitRequests(board, 2), 2u);
    EXPECT_EQ(board.requests(), (Requests{kInfoRequest, kInfoRequest}));
    // The port is left at the last rate tried.
    EXPECT_EQ(pty.baud(), 921600);
}

const std::string kSilent = " [E] UartSpiBridgeAdapterImpl::readBridgeReg() - timeout while waiting for answer\n";
// Logged after each answer whose header, command or length is wrong, but not after a timeout.
const std::string kNack = " [E] UartSpiBridgeAdapterImpl::readBridgeReg() - ERROR NACK\n";

// Cases are named by their name field, e.g. .../GarbageBeforeTheAnswer. With 3 garbage bytes the
// header read is three filler bytes then the header's first byte 0x55; with 8, all four bytes read
// are filler. Silent answers only at 9600, a rate never tried, so both tries time out.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeE2eBadBoardTest,
    ::testing::Values(
        BadBoard{"Silent", {9600}, {}, kSilent + kSilent + kCannotTalk},
        BadBoard{"GarbageBeforeTheAnswer",
                 {},
                 {{qelsim::BridgeFault::GarbageBefore, 3}, {qelsim::BridgeFault::GarbageBefore, 8}},
                 " [E] UartSpiBridgeAdapterImpl::verifyAnswer() - bad header (got 0xee 0xee 0xee 0x55 "
                 "expected 0x55 0xaa 0x55 0xaa)\n" +
                     kNack +
                     " [E] UartSpiBridgeAdapterImpl::verifyAnswer() - bad header (got 0xee 0xee 0xee 0xee "
                     "expected 0x55 0xaa 0x55 0xaa)\n" +
                     kNack + kCannotTalk},
        BadBoard{"WrongCommandThenWrongLength",
                 {},
                 {{qelsim::BridgeFault::BadCommand, 0x03}, {qelsim::BridgeFault::BadLength, 14}},
                 " [E] UartSpiBridgeAdapterImpl::verifyAnswer() - bad command (got 0x03 expected 0x85)\n" +
                     kNack +
                     " [E] UartSpiBridgeAdapterImpl::verifyAnswer() - bad length (got 14 expected 15)\n" +
                     kNack + kCannotTalk},
        BadBoard{"TruncatedThenSilent",
                 {},
                 {{qelsim::BridgeFault::Truncate, 5}, {qelsim::BridgeFault::NoAnswer, 0}},
                 " [E] UartSpiBridgeAdapterImpl::readBridgeReg() - timeout while receiving the answer\n" +
                     kSilent + kCannotTalk}),
    [](const ::testing::TestParamInfo<BadBoard>& info) { return std::string(info.param.name); });

// The path lies in a fresh temporary directory and is never created.
TEST_F(BridgeE2eTest, PortThatCannotBeOpened) {
    qeltest::TempDir dir;
    const std::string missing = dir.file("ttyNONE");
    const RunResult r = quorix({"-t", "dummy", "-a", "spibridge,port=" + missing, "-c", "quit"});
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, " [E] UartSpiBridgeAdapterImpl::open() fail to open COM Port " + missing + "\n" + kCannotOpen);
    // No request reaches the board, because the port never opened.
    EXPECT_EQ(board.requestCount(), 0u);
}

// ---- FT4222 SPI on the simulated FTDI library ---------------------------------------------------

const std::string kNodeA = "node type=10 flags=2 serial=A1 maxtransfer=512 desc=FT4222 A\n";
// Unlike kNodeA, this node has no maxtransfer; the speed test runs with kNodeA alone and expects
// 512.
const std::string kNodeB = "node type=10 flags=2 serial=A2 desc=FT4222 B\n";

class Ft4222E2eTest : public ::testing::Test {
protected:
    // quorix with the simulated library in libraryDir, its node table from config.
    RunResult quorix(const std::vector<std::string>& args, const std::string& config,
                     const std::string& libraryDir = QEL_FAKE_FTDI_DIR) {
        // Rewritten on every call, so each loop iteration runs against its own config.
        qeltest::writeFile(dir.file("ftdi.conf"), config);
        RunOptions options;
        // Points the dynamic loader at the simulated library directory, or at a test's own
        // directory.
        options.env["LD_LIBRARY_PATH"] = libraryDir;
        options.env["QEL_FAKE_FTDI_CONFIG"] = dir.file("ftdi.conf");
        options.unsetEnv = {"QEL_TPSIM_CONFIG"};
        // Each run works in the test's temporary directory.
        options.workDir = dir.path();
        options.timeout = kRunLimit;
        return qeltest::runBinary(qeltest::binPath("quorix"), args, options);
    }

    qeltest::TempDir dir;
};

TEST_F(Ft4222E2eTest, StartsAndQuitsCleanly) {
    const RunResult r = quorix({"-t", "dummy", "-a", "ft4222spi", "-c", "quit"}, kNodeA + kNodeB);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, "Executing command 'quit'...\n");
    EXPECT_EQ(r.err, "");
}

// Every pair keeps clock in kHz = 60000 / divider, truncated. 7000 gives 60000/7000 = 8.57, so
// divider 8 and 7500 kHz. 50 gives divider 512 and 60000/512 = 117.2, shown as 117.
TEST_F(Ft4222E2eTest, SpeedOptionChoosesTheDivider) {
    const struct {
        std::string adapter;
        std::string divider;
    } cases[] = {
        {"ft4222spi", "16 (3750 kHz)"},
        {"ft4222spi,speed=7000", "8 (7500 kHz)"},
        {"ftdispi,speed=30000", "2 (30000 kHz)"},
        {"ft4222spi,speed=50", "512 (117 kHz)"},
    };
    for (const auto& c : cases) {
        const RunResult r = quorix({"-t", "dummy", "-a", c.adapter, "-l", "verbose", "-c", "quit"}, kNodeA);
        EXPECT_EQ(r.exitCode, 0) << c.adapter << "\n" << describe(r);
        EXPECT_NE(r.err.find(" [V] FT4222: set SPI clock divider to " + c.divider + "\n"), std::string::npos)
            << c.adapter << "\n" << describe(r);
        // The 512 is kNodeA's maxtransfer value.
        EXPECT_NE(r.err.find(" [V] FT4222: Max transfer size is: 512 (-1)\n"), std::string::npos) << describe(r);
        EXPECT_EQ(r.err.find(" [E] "), std::string::npos) << describe(r);
    }
}

struct Ft4222Failure {
    const char* name;
    std::string config;
    // Both uses the built library directory. D2xxOnly uses an empty temporary directory holding
    // only a libftd2xx.so link. None uses the empty directory.
    enum Library { Both, D2xxOnly, None } library;
    std::string err;
};

class Ft4222E2eFailureTest : public Ft4222E2eTest, public ::testing::WithParamInterface<Ft4222Failure> {};

TEST_P(Ft4222E2eFailureTest, ReportsTheCauseAndExitsWithOne) {
    const Ft4222Failure& c = GetParam();
    std::string libraryDir = QEL_FAKE_FTDI_DIR;
    qeltest::TempDir libs;
    if (c.library != Ft4222Failure::Both) {
        libraryDir = libs.path();
        if (c.library == Ft4222Failure::D2xxOnly) {
            // symlink returns 0 on success; on failure ASSERT ends the test before quorix runs.
            ASSERT_EQ(::symlink(QEL_FAKE_FTDI_FILE, libs.file("libftd2xx.so").c_str()), 0);
        }
    }
    const RunResult r = quorix({"-t", "dummy", "-a", "ft4222spi,speed=8000", "-c", "quit"}, c.config, libraryDir);
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    // Signal 0 means quorix ended by itself, not killed by a signal, even with a library missing.
    EXPECT_EQ(r.signal, 0) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
}

// A missing matching node, or a missing libftd2xx, ends in kCannotFind. An open or clock failure
// ends in kCannotOpen. Missing only the FT4222 library gives a single 'Unknown exception' line
// with no [E] before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ft4222E2eFailureTest,
    ::testing::Values(
        Ft4222Failure{"NoNode", "", Ft4222Failure::Both, " [E] FT4222: No device found!\n" + kCannotFind},
        Ft4222Failure{"OnlyTheSingleInterfaceMode", "node type=12 flags=2 serial=S1 desc=FT4222\n",
                      Ft4222Failure::Both, " [E] FT4222: No device found!\n" + kCannotFind},
        Ft4222Failure{"OnlyAnotherChip", "node type=5 serial=FT01 com=7 desc=FT232R USB UART\n",
                      Ft4222Failure::Both, " [E] FT4222: No device found!\n" + kCannotFind},
        Ft4222Failure{"InterfaceABusy", kNodeA + kNodeB + "fail FT_OpenEx 1 3\n", Ft4222Failure::Both,
                      " [E] FT4222: Fail to open 'FT4222 A' interface!\n" + kCannotOpen},
        Ft4222Failure{"SystemClockRefused", kNodeA + "fail FT4222_SetClock 1 4\n", Ft4222Failure::Both,
                      " [E] FT4222: Fail to set system clock!\n" + kCannotOpen},
        Ft4222Failure{"D2xxMissing", kNodeA, Ft4222Failure::None,
                      " [E] FT4222: Cannot load Ftd2xx module (library not available)\n" + kCannotFind},
        Ft4222Failure{"LibFt4222Missing", kNodeA + kNodeB, Ft4222Failure::D2xxOnly,
                      "Caught exception 'Unknown exception' while openning serial interface\n"}),
    [](const ::testing::TestParamInfo<Ft4222Failure>& info) { return std::string(info.param.name); });

}  // namespace
