// The real pellix against the firmware model's pellix personality on a pseudo-terminal: the
// options and their failures, the firmware gate, the custom commands byte for byte, and the
// streamed events through disp and log.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "console/viewercmds/standin_log.h"
#include "e2e/vexfw/board_run.h"
#include "sim/vexfw/vexfw_board.h"
#include "support/quorix_run.h"
#include "support/run_binary.h"
#include "support/wait_until.h"

#include "die_faces.h"
#include "kubivo_env.h"
#include "x_screen.h"
#include "xvfb_server.h"

using qelsim::VexFwBoard;
using qelsim::VexFwCustomCommand;
using qelsim::VexFwKnobs;
using qelsim::VexFwModel;
using qelsim::VexFwPersonality;
using qeltest::describe;
using qeltest::RunResult;
using qeltest::waitUntil;
using vexe2e::count;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr auto kDeadline = std::chrono::milliseconds(10000);

VexFwKnobs pellixKnobs() {
    return VexFwModel::knobsFor(VexFwPersonality::Pellix);
}

std::vector<std::string> pellixArgs(const VexFwBoard& board) {
    return {"-a", "dummy", "-t", "ksdwrapper,port=" + board.port()};
}

RunResult runPellix(const std::vector<std::string>& args, const std::string& input) {
    qeltest::RunOptions options = qeltest::isolatedRunOptions();
    options.stdinText = input;
    return qeltest::runBinary(qeltest::binPath("pellix"), args, options);
}

std::vector<VexFwCustomCommand> customCommands(VexFwBoard& board) {
    std::vector<VexFwCustomCommand> out;
    board.withModel([&](VexFwModel& m) { out = m.customCommands(); });
    return out;
}

std::vector<uint8_t> ids(const std::vector<VexFwCustomCommand>& commands) {
    std::vector<uint8_t> out;
    for (const VexFwCustomCommand& c : commands) out.push_back(c.id);
    return out;
}

Bytes u32s(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return out;
}

// The custom commands after the start-up request (command 8), which every run sends first.
std::vector<VexFwCustomCommand> afterStart(std::vector<VexFwCustomCommand> commands) {
    if (!commands.empty() && commands.front().id == 8) commands.erase(commands.begin());
    return commands;
}

// pellix as a child whose standard input the test writes line by line.
class Interactive {
public:
    explicit Interactive(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv = {},
                         const std::vector<std::string>& unsetEnv = {}) {
        Poco::Process::Env env;
        qeltest::RunOptions isolated = qeltest::isolatedRunOptions();
        for (const auto& e : extraEnv) isolated.env[e.first] = e.second;
        isolated.unsetEnv.insert(isolated.unsetEnv.end(), unsetEnv.begin(), unsetEnv.end());
        for (const auto& e : qeltest::childEnvironment(isolated.env, isolated.unsetEnv)) env[e.first] = e.second;
        handle_ = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(
            qeltest::binPath("pellix"), std::vector<std::string>(args.begin(), args.end()), "", &in_, &out_, &err_,
            env));
        outReader_ = std::thread([this] { drain(out_, outText_); });
        errReader_ = std::thread([this] { drain(err_, errText_); });
    }
    ~Interactive() {
        closeInput();
        if (!exited_) {
            if (!ended()) {
                Poco::Process::kill(*handle_);
                handle_->wait();
            }
        }
        outReader_.join();
        errReader_.join();
    }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        in_.writeBytes(text.data(), static_cast<int>(text.size()));
    }
    void closeInput() {
        if (!inClosed_) {
            in_.close(Poco::Pipe::CLOSE_WRITE);
            inClosed_ = true;
        }
    }
    // Waits for the end and returns the exit code (-1 when it did not end in time).
    int finish() {
        closeInput();
        if (!ended()) return -1;
        exited_ = true;
        const int code = code_;
        outReader_.join();
        errReader_.join();
        outReader_ = std::thread([] {});
        errReader_ = std::thread([] {});
        return code;
    }
    std::string out() {
        std::lock_guard<std::mutex> lock(mutex_);
        return outText_;
    }
    std::string err() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errText_;
    }
    bool waitOut(const std::string& text, size_t times = 1) {
        return waitUntil([&] { return count(out(), text) >= times; }, kDeadline);
    }
    bool waitErr(const std::string& text, size_t times = 1) {
        return waitUntil([&] { return count(err(), text) >= times; }, kDeadline);
    }

private:
    // Reaps the child within the deadline; its exit code lands in code_.
    bool ended() {
        return waitUntil([this] {
            code_ = handle_->tryWait();
            return code_ != -1;
        }, kDeadline);
    }

    void drain(Poco::Pipe& pipe, std::string& text) {
        char buf[4096];
        for (;;) {
            const int n = pipe.readBytes(buf, sizeof buf);
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(mutex_);
            text.append(buf, static_cast<size_t>(n));
        }
    }

    Poco::Pipe in_, out_, err_;
    std::unique_ptr<Poco::ProcessHandle> handle_;
    std::mutex mutex_;
    std::string outText_, errText_;
    std::thread outReader_, errReader_;
    bool inClosed_ = false;
    bool exited_ = false;
    int code_ = -1;
};

// ---- options and failures --------------------------------------------------------------------

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string errText;  // expected in standard error
};

class PellixOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(PellixOptions, EndWithTheirTextAndCode) {
    const OptionCase& c = GetParam();
    const RunResult r = runPellix(c.args, "");
    EXPECT_EQ(c.exitCode, r.exitCode) << describe(r);
    EXPECT_NE(std::string::npos, r.err.find(c.errText)) << describe(r);
    EXPECT_EQ(std::string::npos, r.err.find("pellix> ")) << describe(r);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PellixOptions,
    ::testing::Values(
        OptionCase{"NoAdapter", {"-t", "ksdwrapper,port=/nonexistent"}, 78, "adapter"},
        OptionCase{"AdapterList", {"-a", "list"}, 64, "Adapter 'list' unknown. Aborting.\n"},
        OptionCase{"TwoAdapterNames", {"-a", "dummy,nucleo"}, 64, "Wrong syntax"},
        OptionCase{"TargetCommonksd", {"-a", "dummy", "-t", "commonksd"}, 64,
                   "Target 'commonksd' unknown. Aborting.\nWrong syntax"},
        OptionCase{"Help", {"--help"}, 78, "help"},
        OptionCase{"AdapterThatCannotOpen",
                   {"-a", "nucleo,port=/nonexistent/tty", "-t", "ksdwrapper,port=/nonexistent"}, 1,
                   "' while openning serial interface\n"},
        OptionCase{"DevicePortThatCannotOpen", {"-a", "dummy", "-t", "ksdwrapper,port=/nonexistent/tty"}, 1,
                   "exception while setting-up the device\n"}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// ---- a failed set-up and the debugger hook ------------------------------------------------------

// What both programs write when the device's own port does not exist.
const char* const kPortSetUpFailure =
    " [E] FT232Adapter::findAllFt232r(): Cannot load Ftd2xx module (library not available)\n"
    " [E] WinUartAdapter::open(): cannot open port /no/such/tty\n"
    "Got 'HostAdapter: open error' exception while setting-up the device\n";
const char* const kDebuggerPrompt = "Attach debugger now if you wish...\n";

struct SetUpFailureCase {
    const char* name;
    const char* program;
    const char* target;  // the target option
    bool hook;           // the debugger prompt follows the failure
};

class SetUpFailure : public ::testing::TestWithParam<SetUpFailureCase> {};

// pellix as quorix: with the debug flag, the set-up failure is followed by the debugger prompt,
// which takes its line from standard input (no terminal), and the run ends with 1.
TEST_P(SetUpFailure, CallsTheDebuggerHookOnlyWithTheDebugFlag) {
    const SetUpFailureCase& c = GetParam();
    qeltest::RunOptions options = qeltest::isolatedRunOptions();
    options.noTerminal = true;
    options.stdinText = "\n";
    const RunResult r = qeltest::runBinary(qeltest::binPath(c.program), {"-a", "dummy", "-t", c.target}, options);
    EXPECT_EQ(1, r.exitCode) << describe(r);
    EXPECT_EQ(std::string(kPortSetUpFailure) + (c.hook ? kDebuggerPrompt : ""), r.err) << describe(r);
    EXPECT_EQ("", r.out);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SetUpFailure,
    ::testing::Values(SetUpFailureCase{"pellix_debug", "pellix", "ksdwrapper,port=/no/such/tty,debug=y", true},
                      SetUpFailureCase{"pellix_jtag", "pellix", "ksdwrapper,port=/no/such/tty,jtag=1", true},
                      SetUpFailureCase{"pellix_debug_off", "pellix", "ksdwrapper,port=/no/such/tty,debug=n", false},
                      SetUpFailureCase{"pellix", "pellix", "ksdwrapper,port=/no/such/tty", false},
                      SetUpFailureCase{"quorix_debug", "quorix", "ksdwrapper,port=/no/such/tty,debug=y", true},
                      SetUpFailureCase{"quorix", "quorix", "ksdwrapper,port=/no/such/tty", false}),
    [](const ::testing::TestParamInfo<SetUpFailureCase>& info) { return std::string(info.param.name); });

// The prompt holds the run until its line comes: the program is still there when the prompt is
// out, and ends with 1 once the test gives the line.
TEST(PellixSetUpFailure, TheDebuggerPromptWaitsForItsLine) {
    int in[2], err[2];
    ASSERT_EQ(0, ::pipe2(in, O_CLOEXEC));
    ASSERT_EQ(0, ::pipe2(err, O_CLOEXEC));
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    qeltest::RunOptions options = qeltest::isolatedRunOptions();
    options.noTerminal = true;
    const int pid = qeltest::startChild(qeltest::binPath("pellix"),
                                        {"-a", "dummy", "-t", "ksdwrapper,port=/no/such/tty,debug=y"}, options,
                                        in[0], devNull, err[1]);
    ::close(in[0]);
    ::close(err[1]);
    ::close(devNull);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    std::string text;
    auto readErr = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(err[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        return n == 0;  // the end of the stream
    };
    EXPECT_TRUE(waitUntil([&] {
        readErr();
        return text.find(kDebuggerPrompt) != std::string::npos;
    }, kDeadline)) << text;
    int status = 0;
    EXPECT_EQ(0, ::waitpid(pid, &status, WNOHANG)) << "the run ended before its line came";
    EXPECT_EQ(1, ::write(in[1], "\n", 1));
    ::close(in[1]);
    EXPECT_TRUE(waitUntil(readErr, kDeadline)) << text;
    ::close(err[0]);
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_EQ(std::string(kPortSetUpFailure) + kDebuggerPrompt, text);
}

// ---- start, gate and shut-down ---------------------------------------------------------------

TEST(PellixStart, AsksTheFirmwareFirstAndPrintsItsType) {
    VexFwBoard board(pellixKnobs());
    Interactive p(pellixArgs(board));
    ASSERT_TRUE(p.waitOut("Firmware type = 1234\npellix> ")) << p.out() << p.err();
    ASSERT_TRUE(p.waitErr("pellix> "));
    // The request went out before the first prompt: the model answered it, so it was on the wire.
    const std::vector<VexFwCustomCommand> sent = customCommands(board);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(8, sent[0].id);
    EXPECT_EQ(u32s({0}), sent[0].data);
    EXPECT_EQ(0, p.finish()) << p.err();
    // Set-up (0x22 handshake query, 0x12) first; the clean-up packet (0x13) last.
    const auto packets = vexe2e::hostPackets(board);
    ASSERT_GE(packets.size(), 4u);
    EXPECT_EQ(0x22, packets[0][1]);
    EXPECT_EQ(0x12, packets[1][1]);
    EXPECT_EQ(0x13, packets.back()[1]);
}

TEST(PellixStart, TheGateDropsLinesUntilTheFirmwareAnswers) {
    VexFwKnobs knobs = pellixKnobs();
    knobs.firmwareInfoSilent = true;
    VexFwBoard board(knobs);
    const RunResult r = runPellix(pellixArgs(board), "dis acc\n");
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_NE(std::string::npos, r.err.find("Waiting for firmware...\n")) << describe(r);
    EXPECT_EQ((std::vector<uint8_t>{8, 8}), ids(customCommands(board)));
}

TEST(PellixStart, QuitBeforeTheAnswerEnds) {
    VexFwKnobs knobs = pellixKnobs();
    knobs.firmwareInfoSilent = true;
    VexFwBoard board(knobs);
    Interactive p(pellixArgs(board));
    ASSERT_TRUE(p.waitErr("pellix> "));
    p.send("quit");
    EXPECT_EQ(0, p.finish()) << p.err();
    EXPECT_EQ(std::string::npos, p.err().find("Waiting for firmware")) << p.err();
}

TEST(PellixStart, AConfigEventOfZeroClosesTheGateAndANewTypeOpensIt) {
    VexFwBoard board(pellixKnobs());
    Interactive p(pellixArgs(board));
    ASSERT_TRUE(p.waitOut("Firmware type = 1234\n"));
    board.withModel([](VexFwModel& m) { m.pushFirmwareType(0); });
    ASSERT_TRUE(p.waitOut("Firmware type = 0\n")) << p.out() << p.err();
    p.send("odr 10");
    ASSERT_TRUE(p.waitErr("Waiting for firmware...\n"));
    board.withModel([](VexFwModel& m) { m.pushFirmwareType(77); });
    ASSERT_TRUE(p.waitOut("Firmware type = 77\n"));
    p.send("odr 11");
    ASSERT_TRUE(waitUntil([&] { return ids(customCommands(board)).size() >= 3; }, kDeadline));
    EXPECT_EQ(0, p.finish());
    const auto sent = customCommands(board);
    // Start request, the gate's request in place of "odr 10", then "odr 11".
    ASSERT_EQ((std::vector<uint8_t>{8, 8, 6}), ids(sent)) << p.err();
    EXPECT_EQ(u32s({11}), sent[2].data);
}

TEST(PellixStart, DispToAFileHoldsTheLineAndNoPrompt) {
    qeltest::TempDir dir;
    VexFwBoard board(pellixKnobs());
    Interactive p(pellixArgs(board));
    ASSERT_TRUE(p.waitOut("Firmware type = 1234\npellix> "));
    ASSERT_TRUE(p.waitErr("pellix> "));
    const size_t promptsAtStart = count(p.err(), "pellix> ");
    p.send("disp > " + dir.file("events.txt"));
    // The next prompt is written once the command has ended, so the events go to the file by then
    // (the file itself exists as soon as it is opened, before the output moves there).
    ASSERT_TRUE(p.waitErr("pellix> ", promptsAtStart + 1)) << p.err();
    ASSERT_TRUE(Poco::File(dir.file("events.txt")).exists());
    const size_t promptsBefore = count(p.err(), "pellix> ");
    board.withModel([](VexFwModel& m) { m.pushFirmwareType(4321); });
    ASSERT_TRUE(waitUntil([&] { return qeltest::readFile(dir.file("events.txt")).find("Firmware type = 4321\n") !=
                                       std::string::npos; },
                          kDeadline));
    // The prompt written again after the line goes where the prompt lives.
    EXPECT_TRUE(p.waitErr("pellix> ", promptsBefore + 1));
    EXPECT_EQ(0, p.finish());
    EXPECT_EQ("Firmware type = 4321\n", qeltest::readFile(dir.file("events.txt")));
    EXPECT_EQ(1u, count(p.out(), "Firmware type = ")) << p.out();
}

// ---- commands ----------------------------------------------------------------------------------

// Runs the lines once the firmware has answered; the custom commands they sent and the run.
struct Sent {
    std::vector<VexFwCustomCommand> commands;
    std::string out;
    std::string err;
    int exitCode;
};

Sent runCommands(const std::vector<std::string>& lines, int32_t firmwareType = 1234) {
    VexFwKnobs knobs = pellixKnobs();
    knobs.firmwareType = firmwareType;
    VexFwBoard board(knobs);
    Interactive p(pellixArgs(board));
    EXPECT_TRUE(p.waitOut("Firmware type = " + std::to_string(firmwareType) + "\n")) << p.err();
    for (const std::string& line : lines) p.send(line);
    const int code = p.finish();
    return {afterStart(customCommands(board)), p.out(), p.err(), code};
}

TEST(PellixCommands, IdsListsNineSensors) {
    const Sent s = runCommands({"ids"});
    EXPECT_NE(std::string::npos,
              s.out.find("  1 [0x01]   acc - SENSOR_ACCELEROMETER\n"
                         "  2 [0x02]   mag - SENSOR_MAGNETOMETER\n"
                         "  4 [0x04]   gyr - SENSOR_GYROSCOPE\n"
                         " 11 [0x0b]    rv - SENSOR_ROTATION_VECTOR\n"
                         " 15 [0x0f]   grv - SENSOR_GAME_ROTATION_VECTOR\n"
                         " 32 [0x20]  racc - SENSOR_RAW_ACCELEROMETER\n"
                         " 33 [0x21]  rgyr - SENSOR_RAW_GYROSCOPE\n"
                         " 34 [0x22]  rmag - SENSOR_RAW_MAGNETOMETER\n"
                         " 35 [0x23] rtemp - SENSOR_RAW_TEMPERATURE\n"))
        << s.out;
}

struct CommandCase {
    const char* name;
    std::vector<std::string> lines;
    int32_t firmwareType;
    std::vector<std::pair<uint8_t, Bytes>> sent;  // id and data, in order
    size_t wrongArguments;                        // "Wrong command argument" lines
};

class PellixCommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(PellixCommandTable, SendsExactlyTheseCustomCommands) {
    const CommandCase& c = GetParam();
    const Sent s = runCommands(c.lines, c.firmwareType);
    EXPECT_EQ(0, s.exitCode) << s.err;
    ASSERT_EQ(c.sent.size(), s.commands.size()) << s.err;
    for (size_t i = 0; i < c.sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.sent[i].first, s.commands[i].id);
        EXPECT_EQ(c.sent[i].second, s.commands[i].data);
    }
    EXPECT_EQ(c.wrongArguments, count(s.err, "Wrong command argument. Try \"help\".\n")) << s.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PellixCommandTable,
    ::testing::Values(
        CommandCase{"EnThenOdr", {"en racc 20; odr 10"}, 1234, {{4, u32s({32, 20})}, {6, u32s({10})}}, 0},
        CommandCase{"EnWithoutPeriod", {"en acc"}, 1234, {{4, u32s({1, 0})}}, 0},
        CommandCase{"RawOnlyFirmware", {"en acc", "en racc", "en rgyr 5"}, 45295,
                    {{4, u32s({32, 0})}, {4, u32s({33, 5})}}, 1},
        CommandCase{"En68Refused", {"en 68"}, 1234, {}, 1},
        CommandCase{"EnAllSends68", {"en all"}, 1234, {{4, u32s({68, 0})}}, 0},
        CommandCase{"EnUnknownName", {"en foo", "en"}, 1234, {}, 2},
        CommandCase{"DisOne", {"dis 0x21"}, 1234, {{5, u32s({33})}}, 0},
        CommandCase{"DisNothing", {"dis", "dis 99"}, 1234, {}, 2},
        CommandCase{"PwrMode", {"pwr_mode 0", "pwr_mode 7", "pwr_mode 3x", "pwr_mode 6", "pwr_mode 1 2"}, 1234,
                    {{7, u32s({3})}, {7, u32s({6})}}, 3},
        CommandCase{"GetFwInfo", {"get_fw_info x", "get_fw_info"}, 1234, {{8, u32s({0})}}, 1},
        CommandCase{"NumberForms", {"odr -5", "odr +7", "odr 1,000", "odr 12ab", "odr x", "odr 4294967295"}, 1234,
                    {{6, u32s({5})}, {6, u32s({7})}, {6, u32s({1000})}, {6, u32s({12})}, {6, u32s({0})},
                     {6, u32s({4294967295u})}}, 0},
        CommandCase{"NumbersPast32Bits", {"odr 4294967296", "en acc 8589934592", "pwr_mode 4294967297"}, 1234, {}, 3},
        CommandCase{"OdrPieces", {"odr", "odr 1 2"}, 1234, {}, 2}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(PellixCommands, DisAllStopsTypesOneTo67InOrder) {
    const Sent s = runCommands({"dis all"});
    ASSERT_EQ(67u, s.commands.size()) << s.err;
    for (uint32_t type = 1; type <= 67; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(5, s.commands[type - 1].id);
        EXPECT_EQ(u32s({type}), s.commands[type - 1].data);
    }
}

TEST(PellixCommands, UnknownCommandsAreReported) {
    const Sent s = runCommands({"setconfig acc fsr 4", "alias"});
    EXPECT_EQ(1u, count(s.err, "Undefined command: \"setconfig acc fsr 4\". Try \"help\".\n")) << s.err;
    EXPECT_EQ(1u, count(s.err, "Undefined command: \"alias\". Try \"help\".\n")) << s.err;
    EXPECT_TRUE(s.commands.empty());
}

// ---- events ------------------------------------------------------------------------------------

TEST(PellixEvents, StreamedEventsInPellixFormats) {
    qeltest::TempDir dir;
    VexFwBoard board(pellixKnobs());
    Interactive p(pellixArgs(board));
    ASSERT_TRUE(p.waitOut("Firmware type = 1234\n"));
    p.send("log on " + dir.file("log.txt"));
    p.send("en grv 10; en 7 10");
    ASSERT_TRUE(p.waitOut("EVENT D SENSOR_GAME_ROTATION_VECTOR", 3)) << p.err();
    ASSERT_TRUE(p.waitOut("EVENT D SENSOR_TEMPERATURE", 3)) << p.err();
    // Types from 68 on are not pellix's: the codec refuses them and the stream goes on.
    board.withModel([](VexFwModel& m) {
        m.pushPacket({0x83, 0x30, 0x00, 68, 1, 0, 0, 0, 0, 0, 0, 0});
        m.pushRaw({0x12, 0x34});  // garbage between frames
        m.pushPacket({0x43, 0x27, 0x00});  // an answer to an EID pellix does not know
        // A frame of 300 payload bytes: a rotation vector followed by bytes no packet explains.
        Bytes longFrame{0x55, 0xAA, 0x2C, 0x01, 0x83, 0x30, 0x00, 11};
        longFrame.resize(4 + 300, 0x11);
        m.pushRaw(longFrame);
    });
    const size_t before = count(p.out(), "EVENT D SENSOR_GAME_ROTATION_VECTOR");
    ASSERT_TRUE(p.waitOut("EVENT D SENSOR_GAME_ROTATION_VECTOR", before + 3)) << p.err();
    p.send("dis grv; dis 7");
    const int code = p.finish();
    EXPECT_EQ(0, code) << p.err();
    const std::string out = p.out();
    // Four floats and the accuracy byte: 0x4000 in Q14 is 1.0.
    EXPECT_NE(std::string::npos, out.find("data: 1.000000 0.000000 0.000000 0.000000 3\n")) << out;
    EXPECT_NE(std::string::npos, out.find("SENSOR_TEMPERATURE id: 0x00000007")) << out;
    EXPECT_EQ(0u, count(out, "id: 0x00000044")) << out;
    const std::string err = p.err();
    EXPECT_NE(std::string::npos, err.find("VexProtocol: Unknown frame")) << err;
    EXPECT_NE(std::string::npos, err.find("VexProtocol: returned payload is -1")) << err;
    const std::string log = qeltest::readFile(dir.file("log.txt"));
    EXPECT_NE(std::string::npos, log.find("1.000000 0.000000 0.000000 0.000000 3")) << log;
}

TEST(PellixEvents, AConfigEventOnlyInTheLogStillSetsTheFirmwareType) {
    qeltest::TempDir dir;
    VexFwBoard board(pellixKnobs());
    Interactive p(pellixArgs(board));
    ASSERT_TRUE(p.waitOut("Firmware type = 1234\n"));
    ASSERT_TRUE(p.waitErr("pellix> "));
    const size_t prompts = count(p.err(), "pellix> ");
    p.send("disp off 67; log on " + dir.file("log.txt"));
    // The line has run once the next prompt is out: the log takes events from then on.
    ASSERT_TRUE(p.waitErr("pellix> ", prompts + 1)) << p.err();
    ASSERT_TRUE(Poco::File(dir.file("log.txt")).exists());
    board.withModel([](VexFwModel& m) { m.pushFirmwareType(0); });
    ASSERT_TRUE(waitUntil([&] { return count(qeltest::readFile(dir.file("log.txt")), "SENSOR_CONFIG") >= 1; },
                          kDeadline));
    p.send("odr 5");
    ASSERT_TRUE(p.waitErr("Waiting for firmware...\n"));
    board.withModel([](VexFwModel& m) { m.pushFirmwareType(99); });
    ASSERT_TRUE(waitUntil([&] { return count(qeltest::readFile(dir.file("log.txt")), "SENSOR_CONFIG") >= 3; },
                          kDeadline));
    p.send("odr 6");
    EXPECT_EQ(0, p.finish());
    EXPECT_EQ(1u, count(p.out(), "Firmware type = ")) << p.out();
    const auto sent = afterStart(customCommands(board));
    // "odr 5" became the gate's request (answered with 1234 again: the model's type), "odr 6" went.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(6, sent.back().id);
    EXPECT_EQ(u32s({6}), sent.back().data);
    for (const auto& c : sent) EXPECT_NE(u32s({5}), c.data) << "odr 5 passed the closed gate";
}

// The client ignores the result of the firmware's clean-up, so the negative status the no-wait
// device returns there (the one of the last answer) ends the run normally.
TEST(PellixEvents, ACleanUpAfterANegativeAnswerEndsNormally) {
    VexFwKnobs knobs = pellixKnobs();
    knobs.customStatus = -5;
    VexFwBoard board(knobs);
    Interactive p(pellixArgs(board));
    ASSERT_TRUE(p.waitOut("Firmware type = 1234\n"));
    EXPECT_EQ(0, p.finish());
    EXPECT_EQ(std::string::npos, p.err().find("clean-up")) << p.err();
    EXPECT_EQ(0x13, vexe2e::hostPackets(board).back()[1]);
}

// Nor does it send the firmware's information, so "en acc" always finds the gate closed (with the
// information answered, a loaded machine may read the line only after it came).
TEST(PellixEvents, ABoardThatNeverAnswersStillSetsUp) {
    VexFwKnobs knobs = pellixKnobs();
    knobs.silentEids = {0x12, 0x13, 0x22, 0x23};
    knobs.firmwareInfoSilent = true;
    VexFwBoard board(knobs);
    const RunResult r = runPellix(pellixArgs(board), "en acc\nquit\n");
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_EQ(1u, count(r.err, "Waiting for firmware...\n")) << describe(r);
    EXPECT_EQ(std::string::npos, r.err.find("setting-up")) << describe(r);
}

TEST(PellixEvents, APortThatVanishesEndsThroughThePollerError) {
    VexFwBoard board(pellixKnobs());
    Interactive p(pellixArgs(board));
    ASSERT_TRUE(p.waitOut("Firmware type = 1234\n"));
    board.closeMaster();
    ASSERT_TRUE(p.waitErr("Aborting program execution.\n")) << p.err();
    EXPECT_EQ(1, p.finish()) << p.err();
    // The failed read is reported once, by the poll that met it, and ends the run.
    const std::string lost = " [E] WinUartAdapter::open(): error while reading 131072 bytes\n"
                             "Got error 'HostAdapter: transport error' while polling device.\n"
                             "Aborting program execution.\n";
    const std::string err = p.err();
    ASSERT_GE(err.size(), lost.size()) << err;
    EXPECT_EQ(lost, err.substr(err.size() - lost.size())) << err;
    EXPECT_EQ(1u, count(err, "error while reading")) << err;
}

// ---- cube ----------------------------------------------------------------------------------------

TEST(PellixCube, StartsTheViewerFoundTwoLevelsUpWithoutEuler) {
    qeltest::TempDir dir;
    Poco::File(dir.file("cube")).createDirectories();
    Poco::File(std::string(QEL_STANDIN_DIR) + "/kubivo").copyTo(dir.file("cube/kubivo"));
    const std::string log = dir.file("viewers.log");
    VexFwBoard board(pellixKnobs());
    Interactive p(pellixArgs(board), {{"QEL_KUBIVO_HOME", dir.file("a/b")}, {"QEL_STANDIN_LOG", log}},
                  {"QEL_KUBIVO_BG", "QEL_STANDIN_EXIT_AFTER", "QEL_STANDIN_CLOSE_AFTER"});
    ASSERT_TRUE(p.waitOut("Firmware type = 1234\n"));
    p.send("disp off; cube on rv euler; en rv 10");
    ASSERT_TRUE(waitUntil([&] {
        const auto runs = viewertest::readStandinLog(log);
        return !runs.empty() && runs[0].lines.size() >= 3;
    }, kDeadline)) << p.err();
    p.send("cube off rv; dis rv");
    EXPECT_EQ(0, p.finish()) << p.err();
    const auto runs = viewertest::readStandinLog(log);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(dir.file("cube/kubivo"), runs[0].program);
    const std::vector<std::string> expectedArgs = {"--title=kubivo: SENSOR_ROTATION_VECTOR", "--width=320",
                                                   "--height=240", "--bg=euler"};
    EXPECT_EQ(expectedArgs, runs[0].args);
    // The model's rotation vectors are the identity: four values a line, no Euler angles.
    for (const std::string& line : runs[0].lines) EXPECT_EQ("1 0 0 0 ", line);
}

// The real kubivo under a private Xvfb, started by cube and fed by the model's rotation vectors
// through pellix: the face the quaternion turns to the front fills the middle of the window.
TEST(PellixCube, RealViewerShowsTheFaceTheBoardsQuaternionTurnsToTheFront) {
    if (!kubivotest::XvfbServer::installed()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the run with the real kubivo needs it";
    }
    kubivotest::XvfbServer server;
    ASSERT_TRUE(server.start()) << server.error();
    kubivotest::XScreen screen(server.display());
    ASSERT_TRUE(screen.connected()) << "cannot reach " << server.display();

    // The viewer where cube looks for it: two levels above QEL_KUBIVO_HOME, in cube/.
    qeltest::TempDir dir;
    Poco::File(dir.file("cube")).createDirectories();
    ASSERT_EQ(0, ::symlink(qeltest::binPath("kubivo").c_str(), dir.file("cube/kubivo").c_str()));
    std::map<std::string, std::string> env{{"QEL_KUBIVO_HOME", dir.file("a/b")}, {"DISPLAY", server.display()}};
    kubivotest::addKubivoRunSettings(env);

    // Quaternions (w, x, y, z in Q14: 11585 is cos 45 degrees) and the face each brings to the front
    // (faces: +z, -z, -x, +x, +y, -y; with no turn the +z face looks at the user).
    struct Turn {
        const char* name;
        int16_t q[4];
        int face;
    };
    const Turn turns[] = {
        {"none", {16384, 0, 0, 0}, 0},
        {"x+90", {11585, 11585, 0, 0}, 4},
        {"z+90", {11585, 0, 0, 11585}, 2},
        {"x180", {0, 16384, 0, 0}, 1},
        {"z-90", {11585, 0, 0, -11585}, 3},
        {"x-90", {11585, -11585, 0, 0}, 5},
    };

    VexFwBoard board(pellixKnobs());
    Interactive p(pellixArgs(board), env, {"QEL_KUBIVO_BG"});
    ASSERT_TRUE(p.waitOut("Firmware type = 1234\n"));
    p.send("disp off; cube on rv; en rv 10");

    const std::string title = "kubivo: SENSOR_ROTATION_VECTOR";
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] {
        window = screen.findWindow(title);
        return window && screen.geometry(window).viewable && !screen.children(window).empty();
    }, kDeadline)) << "no window '" << title << "'; pellix stderr: " << p.err();

    for (const Turn& turn : turns) {
        SCOPED_TRACE(turn.name);
        board.withModel([&](VexFwModel& m) { std::copy(turn.q, turn.q + 4, m.knobs().quaternionQ14); });
        // The middle of the 320 x 240 window: the front face covers it whatever its turn.
        kubivotest::Image image;
        kubivotest::FaceShare front;
        const bool shown = waitUntil([&] {
            image = screen.grab(window);
            front = kubivotest::dominantFace(image, 120, 80, 80, 80);
            return front.face == turn.face && front.share > 0.5;
        }, kDeadline);
        kubivotest::writePng(std::string(QEL_SCREENSHOT_DIR) + "/pellix-cube-" + turn.name + ".png", image);
        EXPECT_TRUE(shown) << "face " << front.face << " covers " << front.share * 100
                           << "% of the middle, not face " << turn.face;
    }

    p.send("cube off rv; dis rv");
    EXPECT_EQ(0, p.finish()) << p.err();
    EXPECT_TRUE(waitUntil([&] { return screen.findWindow(title) == 0; }, kDeadline)) << "viewer still shown";
    // Nothing from the viewer or a sanitizer in either program.
    EXPECT_EQ(std::string::npos, p.err().find("Exception")) << p.err();
    EXPECT_EQ(std::string::npos, p.err().find("Sanitizer")) << p.err();
}

}  // namespace
