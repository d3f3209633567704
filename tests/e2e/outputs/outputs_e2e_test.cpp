// quorix on the dummy target while the readers of its event outputs misbehave: a named pipe nobody
// reads, a reader that goes away, standard output on a full device or closed by its reader, and
// every sensor streaming with the probes on, a viewer that stops reading, a terminal that takes
// nothing. The console must answer every command, and quit, without waiting for a reader, and no
// event may be lost without a word on standard error. What "disp >" and "log on" open by name.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "console/viewercmds/standin_log.h"
#include "sim/bridge/pty_pair.h"
#include "support/event_output_target.h"
#include "support/live_run.h"
#include "support/quorix_run.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using qeltest::LiveRun;
using qeltest::TempDir;

const std::string kPrompt = "quorix> ";
// How long a command, "quit" included, may take whatever the outputs' readers do. A console held
// up by a reader would wait for as long as the reader does (for ever here); the bound only has to
// outlast a loaded machine under a sanitizer.
constexpr auto kAnswer = 5000ms;

std::string writeFailure(const std::string& name, const std::string& reason) {
    return "Cannot write events to '" + name + "': " + reason +
           ". No more events are written there.\n";
}

std::string droppedSuffix(const std::string& name) {
    return " events dropped: '" + name + "' did not take them\n";
}

// The read end of a FIFO, opened without waiting for a writer; it reads only when asked to.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~FifoReader() { close(); }
    bool isOpen() const { return fd_ != -1; }
    // Bytes waiting in the pipe.
    int waiting() const {
        int n = 0;
        return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
    }
    // Everything waiting now.
    std::string drain() {
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        return got;
    }
    void close() {
        if (fd_ != -1) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The outputs that can be a named pipe "ff": how each is set and switched off.
struct FifoOutput {
    const char* name;
    const char* on;
    const char* off;
};
const FifoOutput kFifoOutputs[] = {
    {"disp", "disp >| ff", "disp >| off"},
    {"log", "log on ff", "log off"},
};


class OutputsE2e : public ::testing::Test {
protected:
    // quorix on the dummy target in the test's folder, with commands on standard input; ready
    // once its first prompt is there.
    // fileSizeLimit: the largest file it may write (0: no limit of the test's own).
    void start(const LiveRun::Output& output = {},
               const std::map<std::string, std::string>& env = {},
               unsigned long long fileSizeLimit = 0) {
        qeltest::RunOptions options = qeltest::isolatedRunOptions(work_.path());
        for (const auto& e : env) options.env[e.first] = e.second;
        options.fileSizeLimit = fileSizeLimit;
        run_ = std::make_unique<LiveRun>(qeltest::binPath("quorix"),
                                         std::vector<std::string>{"-t", "dummy", "-a", "dummy"},
                                         options, output);
        ASSERT_TRUE(run_->waitForErr(kPrompt, 1, 10000ms)) << run_->describe();
    }

    // Sends the command and waits for the prompt that follows its answer; false when that takes
    // longer than the deadline.
    bool command(const std::string& line, std::chrono::milliseconds deadline = kAnswer) {
        const std::size_t prompts = run_->countErr(kPrompt);
        return run_->send(line, deadline) && run_->waitForErr(kPrompt, prompts + 1, deadline);
    }

    // "quit" ends the run within kAnswer, with exit code 0.
    void quitPromptly() {
        ASSERT_TRUE(run_->send("quit"));
        ASSERT_TRUE(run_->waitExit(kAnswer)) << run_->describe();
        EXPECT_EQ(run_->exitCode(), 0) << run_->describe();
    }

    // quorix with c's output on the FIFO that reader reads, then the commands.
    void startOnFifo(const FifoReader& reader, const FifoOutput& c,
                     std::initializer_list<const char*> commands) {
        ASSERT_TRUE(reader.isOpen());
        start();
        ASSERT_TRUE(command(c.on)) << run_->describe();
        for (const char* line : commands) {
            ASSERT_TRUE(command(line)) << line << "\n" << run_->describe();
        }
    }

    std::string fifo(const std::string& name) {
        const std::string path = work_.file(name);
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }

    TempDir work_;
    std::unique_ptr<LiveRun> run_;
};

TEST_F(OutputsE2e, LogToAFifoWithoutReaderIsRefusedAtOnce) {
    fifo("ev");
    start();
    ASSERT_TRUE(command("log on ev")) << run_->describe();
    EXPECT_EQ(run_->countErr("Cannot open file 'ev'\n"), 1u) << run_->describe();
    for (const char* line : {"en acc 1", "sleep 2000"}) {
        ASSERT_TRUE(command(line, 5000ms)) << line << "\n" << run_->describe();
    }
    for (const char* line : {"log off", "ids"}) {
        ASSERT_TRUE(command(line)) << line << "\n" << run_->describe();
    }
    quitPromptly();
}

// An output that does not read: the console answers while its pipe is full, the events that did
// not fit are counted and reported once the reader drains the pipe, and the output can be
// switched off.
TEST_F(OutputsE2e, AFifoWhoseReaderDoesNotReadHoldsNothingUp) {
    for (const FifoOutput& c : kFifoOutputs) {
        SCOPED_TRACE(c.name);
        FifoReader reader(fifo("ff"));
        ASSERT_NO_FATAL_FAILURE(startOnFifo(reader, c, {"en acc 1", "en gyr 1", "en mag 1"}));
        // Nearly full (the pipe holds 64 KiB); the 300 ms that the console sleeps bring more
        // events than the rest of it can take.
        ASSERT_TRUE(qeltest::waitUntil([&] { return reader.waiting() >= 60000; }, 20000ms))
            << reader.waiting() << "\n" << run_->describe();
        for (const char* line : {"sleep 300", "help quit", "ids", "getversion"}) {
            ASSERT_TRUE(command(line, kAnswer + 300ms)) << line << "\n" << run_->describe();
        }
        EXPECT_EQ(run_->countOut("FW VERSION: 6.6.6"), 1u);
        // Drained: the next event goes through, after a line saying how many were dropped (one
        // may have come already, when a smaller record found room in the last page of the pipe).
        const std::string got = reader.drain();
        ASSERT_TRUE(run_->waitForErr(droppedSuffix("ff"), 1, 5000ms)) << run_->describe();
        // Nothing was cut: every line that reached the pipe is whole.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), '\n');
        ASSERT_TRUE(command(c.off)) << run_->describe();
        quitPromptly();
        EXPECT_EQ(run_->countErr("Cannot write events"), 0u) << run_->describe();
        ::unlink(work_.file("ff").c_str());
    }
}

// Every sensor at 1 ms with both probes on, the events forwarded to a UDP port nobody listens on
// and standard output read no faster than a terminal scrolls: a command still gets the device at
// once, and quit ends the run.
TEST_F(OutputsE2e, CommandsGetTheDeviceWhileEverySensorStreamsWithProbes) {
    const int port = qeltest::closedUdpPort();
    ASSERT_GT(port, 0);
    LiveRun::Output slowTerminal;
    slowTerminal.slowReader = true;
    start(slowTerminal);
    for (const std::string& line : {std::string("en all 1"), std::string("en wall 1"),
                                   std::string("probe on"),
                                   "udpfwd on 127.0.0.1:" + std::to_string(port),
                                   std::string("pollingperiod 1")}) {
        ASSERT_TRUE(command(line)) << line << "\n" << run_->describe(2000);
    }
    ASSERT_TRUE(run_->waitForOut("buffer: ", 100, 5000ms)) << run_->describe(2000);
    // A second of streaming: the queue is full and every poll takes its whole period.
    ASSERT_TRUE(command("sleep 1000", kAnswer + 1000ms)) << run_->describe(2000);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(command("getversion")) << run_->describe(2000);
    }
    quitPromptly();
    // The slow reader gets the answers too, after the lines written before them.
    EXPECT_TRUE(run_->waitForOut("FW VERSION: 6.6.6", 5, 20000ms)) << run_->describe(2000);
}

// An output that cannot take data, or whose reader goes away, is reported once with its name and
// the reason, takes nothing more, and the console goes on.
TEST_F(OutputsE2e, StandardOutputOnAFullDeviceIsReportedOnce) {
    start(LiveRun::Output{"/dev/full"});
    for (const char* line : {"en acc 1", "sleep 300", "ids", "bogus"}) {
        ASSERT_TRUE(command(line)) << line << "\n" << run_->describe();
    }
    EXPECT_EQ(run_->countErr("Undefined command: \"bogus\""), 1u);
    quitPromptly();
    EXPECT_EQ(run_->countErr(writeFailure("standard output", "No space left on device")), 1u)
        << run_->describe();
    EXPECT_EQ(run_->countErr("Cannot write events"), 1u) << run_->describe();
}

// The outputs opened by name: how each is set and switched off, what every line written there
// looks like, and how a name that cannot be opened is refused.
struct FileOutput {
    const char* name;
    const char* to;  // followed by the name
    const char* off;
    const char* record;
    bool throws;  // refused by an exception (else by a line on standard error)
};
// The dummy accelerometer's payload: three values and the accuracy.
#define QEL_ACC_PAYLOAD R"( -?\d+\.\d{6} -?\d+\.\d{6} -?\d+\.\d{6} \d+)"
const FileOutput kFileOutputs[] = {
    {"log", "log on ", "log off",
     R"([DSFP] SENSOR_ACCELEROMETER 0x00000001 \d+ +\d+)" QEL_ACC_PAYLOAD, false},
    {"disp", "disp > ", "disp > off",
     R"(EVENT [DSFP] SENSOR_ACCELEROMETER id: 0x00000001 t: +\d+ us: \d+ data:)" QEL_ACC_PAYLOAD,
     true},
};
#undef QEL_ACC_PAYLOAD

void PrintTo(const FileOutput& c, std::ostream* os) { *os << c.name; }

class OutputsFileE2e : public OutputsE2e, public ::testing::WithParamInterface<FileOutput> {};

// A file output that reaches the largest size the process may write (as a full disk would stop it)
// part way through a record: the file ends with the last whole record, and the loss is reported
// once.
TEST_P(OutputsFileE2e, AFileThatFillsUpEndsWithAWholeRecord) {
    const FileOutput& c = GetParam();
    constexpr unsigned long long kLimit = 16 * 1024;
    start({}, {}, kLimit);
    for (const std::string& line : {c.to + std::string("ev"), std::string("en acc 1")}) {
        ASSERT_TRUE(command(line)) << line << "\n" << run_->describe();
    }
    ASSERT_TRUE(run_->waitForErr(writeFailure("ev", "File too large"), 1, 20000ms)) << run_->describe();
    for (const char* line : {"sleep 200", "ids"}) {
        ASSERT_TRUE(command(line)) << line << "\n" << run_->describe();
    }
    quitPromptly();
    EXPECT_EQ(run_->countErr("Cannot write events"), 1u) << run_->describe();

    const std::string file = qeltest::readFile(work_.file("ev"));
    ASSERT_FALSE(file.empty());
    EXPECT_LE(file.size(), kLimit);
    EXPECT_EQ(file.back(), '\n') << file.substr(file.size() - std::min<std::size_t>(file.size(), 200));
    const std::regex record(c.record);
    const std::vector<std::string> lines = qeltest::splitLines(file);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], record)) << "line " << i + 1 << ": " << lines[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputsFileE2e, ::testing::ValuesIn(kFileOutputs),
                         [](const ::testing::TestParamInfo<FileOutput>& info) {
                             return std::string(info.param.name);
                         });

// "disp >" and "log on" open a regular file (created or emptied), a FIFO with a reader, a terminal
// and /dev/null, and the event lines go there whole, not to standard output. A FIFO without
// reader, a directory and a socket are refused at once, as before, and are left as they were;
// the display stays on standard output.
TEST_P(OutputsFileE2e, OpensFilesFifosWithReaderAndCharacterDevices) {
    const FileOutput& c = GetParam();
    for (const qeltest::OutputTargetCase& t : qeltest::outputTargetCases()) {
        SCOPED_TRACE(t.name);
        TempDir dir;
        qeltest::OutputTargetPath target(t.target, dir);
        ASSERT_FALSE(target.path().empty());
        start();
        const std::string on = c.to + target.path();
        ASSERT_TRUE(command(on)) << run_->describe();
        if (!t.opens) {
            const std::string refused = "Cannot open file '" + target.path() + "'";
            EXPECT_EQ(run_->countErr(kPrompt + (c.throws ? "Caught exception '" + refused +
                                                               "' after executing command '" + on +
                                                               "'\n"
                                                         : refused + "\n")),
                      1u)
                << run_->describe();
            ASSERT_TRUE(command("en acc 50")) << run_->describe();
            EXPECT_TRUE(run_->waitForOut("EVENT D SENSOR_ACCELEROMETER", 1, 5000ms))
                << run_->describe();
            quitPromptly();
            EXPECT_TRUE(target.unchanged());
            continue;
        }
        ASSERT_TRUE(command("en acc 1")) << run_->describe();
        if (target.readable()) {
            ASSERT_TRUE(qeltest::waitUntil(
                [&] { return qeltest::countOccurrences(target.received(), "\n") >= 5; }, 10000ms))
                << target.received() << "\n" << run_->describe();
        } else {
            ASSERT_TRUE(command("sleep 200")) << run_->describe();
        }
        const std::string shown = run_->out();
        for (const char* line : {"dis acc", c.off}) {
            ASSERT_TRUE(command(line)) << line << "\n" << run_->describe();
        }
        quitPromptly();
        EXPECT_EQ(run_->countErr("Cannot"), 0u) << run_->describe();
        if (c.throws) {
            EXPECT_EQ(qeltest::countOccurrences(shown, "EVENT"), 0u) << shown;  // not displayed
        }
        if (!target.readable()) continue;
        const std::string got = target.received();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), '\n');
        const std::regex record(c.record);
        const std::vector<std::string> lines = qeltest::splitLines(got);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_TRUE(std::regex_match(lines[i], record)) << "line " << i + 1 << ": " << lines[i];
        }
    }
}

// A terminal nobody reads, or whose output is held (Ctrl-S in that window): the console answers
// while the terminal takes nothing, quit ends the run, and the events that found no room are
// reported once the terminal takes output again.
TEST_P(OutputsFileE2e, ATerminalThatTakesNothingHoldsNothingUp) {
    const FileOutput& c = GetParam();
    struct Case {
        const char* name;
        bool held;
    };
    for (const Case& k : {Case{"nobody reads", false}, Case{"output held", true}}) {
        SCOPED_TRACE(k.name);
        qelsim::PtyPair pty;
        const std::string& path = pty.slavePath();
        // A writer of the test's own, to see when the terminal takes nothing more.
        const int probe = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_NE(probe, -1);
        if (k.held) pty.stopOutput(true);
        start();
        for (const std::string& line : {c.to + path, std::string("en acc 1"),
                                       std::string("en gyr 1"), std::string("en mag 1")}) {
            ASSERT_TRUE(command(line)) << line << "\n" << run_->describe();
        }
        ASSERT_TRUE(qeltest::waitUntil(
            [&] {
                pollfd p{probe, POLLOUT, 0};
                return ::poll(&p, 1, 0) == 0;
            },
            20000ms))
            << run_->describe();
        for (const char* line : {"sleep 300", "help quit", "ids", "getversion"}) {
            ASSERT_TRUE(command(line, kAnswer + 300ms)) << line << "\n" << run_->describe();
        }
        EXPECT_EQ(run_->countOut("FW VERSION: 6.6.6"), 1u);
        if (k.held) pty.stopOutput(false);
        char buf[4096];
        while (::read(pty.master(), buf, sizeof buf) > 0) {
        }
        ASSERT_TRUE(run_->waitForErr(droppedSuffix(path), 1, 5000ms)) << run_->describe();
        ASSERT_TRUE(command(c.off)) << run_->describe();
        quitPromptly();
        EXPECT_EQ(run_->countErr("Cannot"), 0u) << run_->describe();
        ::close(probe);
    }
}

TEST_F(OutputsE2e, AFifoReaderThatGoesAwayIsReportedOnce) {
    for (const FifoOutput& c : kFifoOutputs) {
        SCOPED_TRACE(c.name);
        FifoReader reader(fifo("ff"));
        ASSERT_NO_FATAL_FAILURE(startOnFifo(reader, c, {"en acc 5"}));
        ASSERT_TRUE(qeltest::waitUntil([&] { return reader.waiting() > 0; }, 5000ms));
        reader.close();
        ASSERT_TRUE(run_->waitForErr(writeFailure("ff", "Broken pipe"), 1, 5000ms))
            << run_->describe();
        for (const char* line : {"sleep 100", "ids", c.off}) {
            ASSERT_TRUE(command(line)) << line << "\n" << run_->describe();
        }
        quitPromptly();
        EXPECT_EQ(run_->countErr("Cannot write events"), 1u) << run_->describe();
        ::unlink(work_.file("ff").c_str());
    }
}

// "quorix | head -1": the display stops with one message once its reader has gone; commands go
// on and quit ends the run.
TEST_F(OutputsE2e, StandardOutputWhoseReaderHasGoneStopsTheDisplayOnly) {
    start();
    ASSERT_TRUE(command("en acc 1"));
    ASSERT_TRUE(run_->waitForOut("\n", 1, 5000ms)) << run_->describe();
    run_->closeOutputReader();
    ASSERT_TRUE(run_->waitForErr(writeFailure("standard output", "Broken pipe"), 1, 5000ms))
        << run_->describe();
    for (const char* line : {"sleep 200", "ids", "bogus"}) {
        ASSERT_TRUE(command(line)) << line << "\n" << run_->describe();
    }
    EXPECT_EQ(run_->countErr("Undefined command: \"bogus\""), 1u);
    quitPromptly();
    EXPECT_EQ(run_->countErr("Cannot write events"), 1u) << run_->describe();
}

// A viewer (the stand-in under QEL_KUBIVO_HOME) that stops reading without closing its input: the
// console answers while the viewer's pipe is full, "cube off" and "quit" return without waiting,
// and the events that did not fit are reported once the viewer reads again or is closed.
TEST_F(OutputsE2e, AViewerThatStopsReadingHoldsNothingUp) {
    struct Case {
        const char* name;
        bool readsAgain;
        const char* end;  // how the viewer is closed
    };
    const Case cases[] = {
        {"closed by cube off", false, "cube off grv"},
        {"closed by quit", false, "quit"},
        {"reads again", true, "cube off grv"},
    };
    const std::string viewer = "kubivo viewer of SENSOR_GAME_ROTATION_VECTOR";
    // The dummy device's game rotation vector, normalised, as the cube viewer gets it.
    const std::string kGrvLine = "0.182574 0.365148 0.547723 0.730297 ";
    const std::string log = work_.file("viewers.log");
    const std::string resume = work_.file("resume");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(log.c_str());
        std::remove(resume.c_str());
        start({}, {{"QEL_STANDIN_LOG", log},
                   {"QEL_KUBIVO_HOME", QEL_STANDIN_DIR},
                   {"QEL_STANDIN_STALL_AFTER", "2"},
                   {"QEL_STANDIN_RESUME_FILE", resume}});
        ASSERT_TRUE(command("cube grv")) << run_->describe();
        // The viewer has shrunk its pipe once it has said it started (under a sanitizer a start
        // takes a while, and a pipe that holds more than a page already cannot be shrunk).
        std::vector<viewertest::StandinRun> runs;
        ASSERT_TRUE(qeltest::waitUntil(
            [&] { return viewertest::readStandinLog(log).size() == 1; }, 10000ms))
            << run_->describe();
        ASSERT_TRUE(command("en grv 2")) << run_->describe();
        ASSERT_TRUE(qeltest::waitUntil(
            [&] {
                runs = viewertest::readStandinLog(log);
                return runs.size() == 1 && runs[0].full;
            },
            20000ms))
            << qeltest::readFile(log) << run_->describe();
        // The events keep coming and find no room: commands are answered all the same.
        for (const char* line : {"sleep 300", "getversion", "ids", "cube grv", "sleep 300",
                                 "getversion"}) {
            ASSERT_TRUE(command(line, kAnswer + 300ms)) << line << "\n" << run_->describe();
        }
        EXPECT_EQ(run_->countOut("FW VERSION: 6.6.6"), 2u);
        EXPECT_EQ(run_->countErr(droppedSuffix(viewer)), 0u) << "reported before it read again";
        if (c.readsAgain) {
            std::ofstream(resume).put('\n');
            ASSERT_TRUE(run_->waitForErr(droppedSuffix(viewer), 1, 5000ms)) << run_->describe();
            // The events after the report reach it.
            const std::size_t before = viewertest::readStandinLog(log).at(0).lines.size();
            ASSERT_TRUE(qeltest::waitUntil(
                [&] { return viewertest::readStandinLog(log).at(0).lines.size() >= before + 20; },
                5000ms))
                << run_->describe();
        }
        if (std::string(c.end) == "quit") {
            quitPromptly();
        } else {
            ASSERT_TRUE(command(c.end)) << run_->describe();
            quitPromptly();
        }
        // One report, with a count.
        EXPECT_EQ(run_->countErr(droppedSuffix(viewer)), 1u) << run_->describe();
        const std::string err = run_->err();
        const std::size_t at = err.find(droppedSuffix(viewer));
        ASSERT_NE(at, std::string::npos);
        std::size_t digits = at;
        while (digits > 0 && err[digits - 1] >= '0' && err[digits - 1] <= '9') --digits;
        ASSERT_LT(digits, at) << run_->describe();
        EXPECT_GT(std::stoul(err.substr(digits, at - digits)), 0u) << run_->describe();
        EXPECT_EQ(run_->countErr("Cannot write events"), 0u) << run_->describe();
        EXPECT_EQ(run_->countErr("has ended"), 0u) << run_->describe();
        // Every line that reached the viewer is whole; it was killed, not left to find the end.
        runs = viewertest::readStandinLog(log);
        ASSERT_EQ(runs.size(), 1u);
        for (const std::string& line : runs[0].lines) ASSERT_EQ(line, kGrvLine);
        EXPECT_EQ(runs[0].end, "");
    }
}

}  // namespace
