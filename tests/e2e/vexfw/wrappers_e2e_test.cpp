// The real quorix on the four wrapper firmware targets against the firmware model on a
// pseudo-terminal: what goes over the wire, what the user sees, the set-up failures, and (with
// the common firmware's target beside them) a board lost mid-stream.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_run.h"
#include "sim/vexfw/vexfw_board.h"
#include "support/quorix_run.h"
#include "support/run_binary.h"
#include "support/wait_until.h"

using qelsim::VexFwBoard;
using qelsim::VexFwKnobs;
using qelsim::VexFwModel;
using qelsim::VexFwPersonality;
using qeltest::describe;
using qeltest::RunResult;
using vexe2e::count;
using vexe2e::hostPackets;

namespace {

using Bytes = std::vector<uint8_t>;

RunResult runQuorix(const std::string& target, const std::vector<std::string>& commands,
                    const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-t", target};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& c : commands) {
        args.push_back("-c");
        args.push_back(c);
    }
    qeltest::RunOptions options = qeltest::isolatedRunOptions();
    options.unsetEnv.push_back("QEL_USB_SERIAL_PORT");
    for (const auto& e : env) options.env[e.first] = e.second;
    return qeltest::runBinary(qeltest::binPath("quorix"), args, options);
}

RunResult runOn(VexFwBoard& board, const std::string& target, const std::vector<std::string>& commands,
                const std::vector<std::string>& extra = {}) {
    return runQuorix(target + ",port=" + board.port(), commands, {}, extra);
}

bool sent(VexFwBoard& board, const Bytes& packet) {
    for (const Bytes& p : hostPackets(board)) {
        if (p == packet) return true;
    }
    return false;
}

// A 69-byte set-config packet: its length field and data.
Bytes setConfig(uint8_t sensor, uint8_t setting, uint8_t length, const Bytes& data) {
    Bytes p(69, 0);
    p[0] = 0x03;
    p[1] = 0x23;
    p[2] = sensor;
    p[3] = setting;
    p[4] = length;
    for (size_t i = 0; i < data.size(); ++i) p[5 + i] = data[i];
    return p;
}

// The values of the EVENT lines of a sensor.
std::vector<std::vector<double>> eventValues(const std::string& out, const std::string& sensorName) {
    std::vector<std::vector<double>> rows;
    for (const std::string& line : qeltest::splitLines(out)) {
        if (line.find("EVENT D " + sensorName + " ") == std::string::npos) continue;
        const size_t data = line.find("data:");
        if (data == std::string::npos) continue;
        std::vector<double> values;
        std::istringstream in(line.substr(data + 5));
        double v;
        while (in >> v) values.push_back(v);
        rows.push_back(values);
    }
    return rows;
}

// ---- ksdwrapper / ksdwrapqmt45xxx

class ImuWrapperE2e : public ::testing::TestWithParam<const char*> {};

TEST_P(ImuWrapperE2e, StartVersionStreamAndSettings) {
    VexFwBoard board(VexFwModel::knobsFor(VexFwPersonality::Qmt45xxx));
    const RunResult r =
        runOn(board, GetParam(),
              {"getversion", "en acc 20", "sleep 200", "dis acc", "setconfig acc bias=0.5 -0.25 1",
               "setconfig acc BIAS=1 2 3", "getconfig acc bias", "getconfig acc fsr", "setconfig acc fsr=8",
               "getconfig acc fsr", "quit"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    const std::vector<Bytes> p = hostPackets(board);
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(Bytes({0x03, 0x22, 0x00, 0x04}), p[0]);
    EXPECT_EQ(Bytes({0x03, 0x12}), p[1]);
    EXPECT_EQ(Bytes({0x03, 0x13}), p.back());
    EXPECT_NE(std::string::npos, r.out.find("FW VERSION: 1.2.3-sim CRC: 0x0")) << r.out;
    EXPECT_GE(eventValues(r.out, "SENSOR_ACCELEROMETER").size(), 3u) << r.out;
    // Setting 3 with the three values as i16 at Q11.
    EXPECT_TRUE(sent(board, setConfig(1, 3, 12, {0x00, 0x04, 0x00, 0xFE, 0x00, 0x08})));
    EXPECT_NE(std::string::npos,
              r.err.find("Caught exception 'Invalid arguments: Unknown setting' after executing command "
                         "'setconfig acc BIAS=1 2 3'"))
        << describe(r);
    EXPECT_NE(std::string::npos, r.out.find("GET_CONFIG(SENSOR_ACCELEROMETER) : bias=\n0.500000 -0.250000 1.000000 \n"))
        << r.out;
    // No range stored yet: nothing to show; then the stored int32.
    EXPECT_NE(std::string::npos, r.err.find("Wrong command argument.")) << describe(r);
    EXPECT_NE(std::string::npos, r.out.find("GET_CONFIG(SENSOR_ACCELEROMETER) : fsr=\n8 \n")) << r.out;
    board.withModel([](VexFwModel& m) { EXPECT_TRUE(m.violations().empty()); });
}

INSTANTIATE_TEST_SUITE_P(Names, ImuWrapperE2e, ::testing::Values("ksdwrapper", "ksdwrapqmt45xxx"));

TEST(ImuWrapperE2eSetup, AFailedSetUpClosesThePort) {
    VexFwKnobs knobs = VexFwModel::knobsFor(VexFwPersonality::Qmt45xxx);
    knobs.setupStatus = -1;
    VexFwBoard board(knobs);
    const RunResult r = runOn(board, "ksdwrapper", {"quit"});
    EXPECT_EQ(1, r.exitCode) << describe(r);
    EXPECT_NE(std::string::npos,
              r.err.find("Got 'Unspecified error: KsdWrapper firmware did not start properly' exception while "
                         "setting-up the device"))
        << describe(r);
}

// ---- ksdwrapqmt15xxx

TEST(HubWrapperE2e, VersionSelfTestAndKeys) {
    VexFwKnobs knobs = VexFwModel::knobsFor(VexFwPersonality::Qmt15xxx);
    knobs.selfTestStatus[4] = -1;
    VexFwBoard board(knobs);
    const RunResult r = runOn(board, "ksdwrapqmt15xxx",
                              {"getversion", "selftest acc", "selftest gyr", "getconfig gyr fsr", "getconfig acc bw",
                               "setconfig 38 prop=1.5", "setconfig 38 deri=-0.25", "setconfig acc prop=1",
                               "en gyr 20", "sleep 200", "quit"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_NE(std::string::npos, r.out.find("FW VERSION: 2.7.1-hubsim CRC: 0xc0de1234")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("SELF TEST SENSOR_ACCELEROMETER (1) OK")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("SELF TEST SENSOR_GYROSCOPE (4) KO")) << r.out;
    // Each self test is followed by the firmware's set-up.
    const std::vector<Bytes> p = hostPackets(board);
    bool testThenSetup = false;
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        testThenSetup = testThenSetup || (p[i] == Bytes({0x03, 0x15, 0x01}) && p[i + 1] == Bytes({0x03, 0x12}));
    }
    EXPECT_TRUE(testThenSetup);
    EXPECT_NE(std::string::npos, r.out.find("GET_CONFIG(SENSOR_GYROSCOPE) : fsr=\n2000\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("GET_CONFIG(SENSOR_ACCELEROMETER) : bw=\n218\n")) << r.out;
    // The PID parameters: x 1000000 as int32, sensor 38, types 133 and 135.
    EXPECT_TRUE(sent(board, setConfig(38, 133, 4, {0x60, 0xE3, 0x16, 0x00})));
    EXPECT_TRUE(sent(board, setConfig(38, 135, 4, {0x70, 0x2F, 0xFC, 0xFF})));
    EXPECT_EQ(1u, count(r.err, "Wrong command argument.")) << describe(r);  // prop of the accelerometer
    EXPECT_GE(eventValues(r.out, "SENSOR_GYROSCOPE").size(), 3u) << r.out;
}

// The keys of the hub's own configuration types, through the shared setters.
TEST(HubWrapperE2e, HubConfigurationKeys) {
    VexFwBoard board(VexFwModel::knobsFor(VexFwPersonality::Qmt15xxx));
    const std::string custom63(63, 'c');
    const struct {
        const char* command;
        bool accepted;
    } cases[] = {
        {"setconfig acc bw=99", true},   {"setconfig acc bw=100", false}, {"setconfig gyr fsr=500", true},
        {"setconfig acc fsr=3", false},  {"setconfig 38 temp=40", true},  {"setconfig 38 temp=300", false},
        {"setconfig mag fsr=4", false},  {"setconfig gyr custom=abc", true},
    };
    std::vector<std::string> commands;
    for (const auto& c : cases) commands.push_back(c.command);
    commands.push_back("setconfig acc custom=" + custom63 + "x");  // 64 bytes: refused
    commands.push_back("setconfig acc custom=" + custom63);
    commands.push_back("getconfig gyr fsr");
    commands.push_back("getconfig gyr custom");
    commands.push_back("quit");
    const RunResult r = runOn(board, "ksdwrapqmt15xxx", commands);
    EXPECT_EQ(0, r.exitCode) << describe(r);
    size_t refused = 1;  // the 64-byte CUSTOM value
    for (const auto& c : cases) refused += c.accepted ? 0 : 1;
    EXPECT_EQ(refused, count(r.err, "Wrong command argument.")) << describe(r);
    EXPECT_TRUE(sent(board, setConfig(32, 130, 2, {99, 0})));   // sensor 32 whatever the command named
    EXPECT_TRUE(sent(board, setConfig(33, 129, 2, {0xF4, 0x01})));
    EXPECT_TRUE(sent(board, setConfig(38, 132, 1, {40})));
    EXPECT_TRUE(sent(board, setConfig(4, 131, 3, {'a', 'b', 'c'})));
    int customs = 0;
    for (const Bytes& p : hostPackets(board)) customs += p.size() == 69 && p[3] == 131;
    EXPECT_EQ(2, customs);
    EXPECT_NE(std::string::npos, r.out.find("GET_CONFIG(SENSOR_GYROSCOPE) : fsr=\n500\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("GET_CONFIG(SENSOR_GYROSCOPE) : custom=\nabc\n")) << r.out;
}

// ---- ksdwrapqmt45x79

TEST(Qmt45x79E2e, DirectPortFullScaleAndBias) {
    VexFwBoard board(VexFwModel::knobsFor(VexFwPersonality::Qmt45x79));
    const RunResult r = runOn(board, "ksdwrapqmt45x79",
                              {"en acc 20", "sleep 150", "setbias acc -5 0 0", "setconfig acc fsr=8",
                               "setbias acc -5 0 0", "sleep 150", "dis acc", "getconfig acc fsr", "quit"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    const std::vector<int> baud = board.hostFrameBaud();
    ASSERT_FALSE(baud.empty());
    for (int b : baud) EXPECT_EQ(2000000, b);
    // Refused at 4 g with nothing sent, sent at 8 g as i16 at Q12.
    EXPECT_EQ(1u, count(r.err, "after executing command 'setbias acc -5 0 0'")) << describe(r);
    EXPECT_NE(std::string::npos, r.err.find("Caught exception 'Unspecified error")) << describe(r);
    int biasPackets = 0;
    for (const Bytes& p : hostPackets(board)) biasPackets += p.size() == 69 && p[1] == 0x23 && p[3] == 3;
    EXPECT_EQ(1, biasPackets);
    EXPECT_TRUE(sent(board, setConfig(1, 3, 12, {0x00, 0xB0, 0x00, 0x00, 0x00, 0x00})));
    EXPECT_TRUE(sent(board, setConfig(1, 5, 4, {8, 0, 0, 0})));
    board.withModel([](VexFwModel& m) { EXPECT_EQ(8, m.fullScale(1)); });
    // The board scales its samples to the range; z is one g before and after the change.
    const std::vector<std::vector<double>> acc = eventValues(r.out, "SENSOR_ACCELEROMETER");
    ASSERT_GE(acc.size(), 6u) << r.out;
    for (const auto& v : acc) {
        ASSERT_GE(v.size(), 3u);
        EXPECT_DOUBLE_EQ(1.0, v[2]) << r.out;
    }
    EXPECT_NE(std::string::npos, r.out.find("GET_CONFIG(SENSOR_ACCELEROMETER) : fsr=\n8\n")) << r.out;
    EXPECT_EQ(Bytes({0x03, 0x13}), hostPackets(board).back());
}

TEST(Qmt45x79E2e, FullScaleAnswersOfOneOrTwoBytes) {
    const struct {
        int bytes;
        const char* command;
        const char* shown;  // null: nothing to show
    } cases[] = {
        {1, "getconfig acc fsr", "GET_CONFIG(SENSOR_ACCELEROMETER) : fsr=\n4\n"},
        {2, "getconfig gyr fsr", "GET_CONFIG(SENSOR_GYROSCOPE) : fsr=\n2000\n"},
        {1, "getconfig gyr fsr", "GET_CONFIG(SENSOR_GYROSCOPE) : fsr=\n208\n"},
        {4, "getconfig gyr fsr", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + std::to_string(c.bytes));
        VexFwKnobs knobs = VexFwModel::knobsFor(VexFwPersonality::Qmt45x79);
        knobs.fsrAnswerBytes = c.bytes;
        VexFwBoard board(knobs);
        const RunResult r = runOn(board, "ksdwrapqmt45x79", {c.command, "quit"});
        EXPECT_EQ(0, r.exitCode) << describe(r);
        if (c.shown != nullptr) {
            EXPECT_NE(std::string::npos, r.out.find(c.shown)) << r.out;
        } else {
            EXPECT_NE(std::string::npos, r.err.find("Wrong command argument.")) << describe(r);
        }
    }
}

TEST(Qmt45x79E2e, HandshakeReopensWithRtsCts) {
    VexFwKnobs knobs = VexFwModel::knobsFor(VexFwPersonality::Qmt45x79);
    knobs.handshake = 1;
    VexFwBoard board(knobs);
    const RunResult r = runOn(board, "ksdwrapqmt45x79", {"quit"}, {"-l", "info"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_NE(std::string::npos, r.err.find("Re-open COM port with hansdhake configuration")) << describe(r);
    const std::vector<Bytes> p = hostPackets(board);
    const std::vector<bool> flow = board.hostFrameRtsCts();
    ASSERT_GE(p.size(), 2u);
    ASSERT_EQ(p.size(), flow.size());
    EXPECT_EQ(Bytes({0x03, 0x22, 0x00, 0x04}), p[0]);
    EXPECT_FALSE(flow[0]);
    EXPECT_EQ(Bytes({0x03, 0x12}), p[1]);
    EXPECT_TRUE(flow[1]);
}

TEST(Qmt45x79E2e, APortThatCannotBeOpened) {
    const RunResult r = runQuorix("ksdwrapqmt45x79,port=/nonexistent/ttyACM9", {"quit"});
    EXPECT_EQ(1, r.exitCode) << describe(r);
    EXPECT_NE(std::string::npos, r.err.find("SerialImplQmt45x79::open() fail to open COM Port /nonexistent/ttyACM9"))
        << describe(r);
    EXPECT_NE(std::string::npos,
              r.err.find("Got 'Unspecified error: Cannot open COM port' exception while setting-up the device"))
        << describe(r);
}

TEST(Qmt45x79E2e, NoPortOptionTakesTheUsbSerialSetting) {
    VexFwBoard board(VexFwModel::knobsFor(VexFwPersonality::Qmt45x79));
    const RunResult r = runQuorix("ksdwrapqmt45x79", {"whoami", "quit"}, {{"QEL_USB_SERIAL_PORT", board.port()}});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    const std::vector<Bytes> p = hostPackets(board);
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(Bytes({0x03, 0x12}), p[1]);
    EXPECT_EQ(Bytes({0x03, 0x13}), p.back());

    const RunResult missing =
        runQuorix("ksdwrapqmt45x79", {"quit"}, {{"QEL_USB_SERIAL_PORT", "/nonexistent/ttyACM7"}});
    EXPECT_EQ(1, missing.exitCode) << describe(missing);
    EXPECT_NE(std::string::npos,
              missing.err.find("Got 'Unspecified error: Cannot open COM port' exception while setting-up the device"))
        << describe(missing);
}

// ---- ksdwrapqmt45273

TEST(Qmt45273E2e, StartsAtItsQFormatsAndFollowsTheGyroRange) {
    VexFwBoard board(VexFwModel::knobsFor(VexFwPersonality::Qmt45273));
    const RunResult r = runOn(board, "ksdwrapqmt45273",
                              {"en acc 20", "en gyr 20", "sleep 150", "setconfig gyr fsr=500", "sleep 150",
                               "dis acc", "dis gyr", "getconfig gyr fsr", "quit"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_TRUE(sent(board, setConfig(4, 5, 4, {0xF4, 0x01, 0x00, 0x00})));
    board.withModel([](VexFwModel& m) {
        EXPECT_EQ(500, m.fullScale(4));
        EXPECT_EQ(6, m.knobs().gyroQ);
    });
    for (const char* name : {"SENSOR_ACCELEROMETER", "SENSOR_GYROSCOPE"}) {
        const std::vector<std::vector<double>> rows = eventValues(r.out, name);
        ASSERT_GE(rows.size(), 6u) << name << "\n" << r.out;
        for (const auto& v : rows) {
            ASSERT_GE(v.size(), 3u);
            EXPECT_DOUBLE_EQ(1.0, v[2]) << name << "\n" << r.out;
        }
    }
    EXPECT_NE(std::string::npos, r.out.find("GET_CONFIG(SENSOR_GYROSCOPE) : fsr=\n500\n")) << r.out;
}

// ---- a wake-up sensor is its sensor to the firmware, on every firmware target

// Only the sensor's low byte goes on the wire, so the wake-up form of a sensor (bit 31 set) is that
// sensor to the firmware: the host refuses, sends, scales and reads back alike for both.
struct WakeUpCase {
    const char* name;
    const char* target;
    VexFwPersonality personality;
    const char* sensor;  // the word of the sensor ...
    const char* wakeUp;  // ... and of its wake-up form
    std::vector<std::string> commands;  // "{}" stands for the sensor's word
    // What either run shows the user and the board, beyond what the two runs share.
    void (*check)(const RunResult& r, VexFwBoard& board);
};

void PrintTo(const WakeUpCase& c, std::ostream* os) {
    *os << c.name;
}

// The failure messages of the commands, in order, without the commands' text.
std::vector<std::string> commandFailures(const std::string& err) {
    std::vector<std::string> failures;
    for (const std::string& line : qeltest::splitLines(err)) {
        const size_t start = line.find("Caught exception '");
        if (start != std::string::npos) {
            failures.push_back(line.substr(start, line.find("' after executing command") - start));
        } else if (line == "Wrong command argument.") {
            failures.push_back(line);
        }
    }
    return failures;
}

std::vector<std::string> withSensor(const std::vector<std::string>& commands, const std::string& word) {
    std::vector<std::string> out;
    for (std::string c : commands) {
        for (size_t at = c.find("{}"); at != std::string::npos; at = c.find("{}", at)) c.replace(at, 2, word);
        out.push_back(c);
    }
    return out;
}

// Every accelerometer or gyroscope sample of the run is one unit on z (the board's samples).
void expectOneUnitOnZ(const RunResult& r, const char* eventName) {
    const std::vector<std::vector<double>> rows = eventValues(r.out, eventName);
    ASSERT_GE(rows.size(), 3u) << r.out;
    for (const auto& v : rows) {
        ASSERT_GE(v.size(), 3u);
        EXPECT_DOUBLE_EQ(1.0, v[2]) << r.out;
    }
}

int biasPackets(VexFwBoard& board) {
    int n = 0;
    for (const Bytes& p : hostPackets(board)) n += p.size() == 69 && p[1] == 0x23 && p[3] == 3;
    return n;
}

const WakeUpCase kWakeUpCases[] = {
    // A bias beyond the i16 of the accelerometer's Q11 is refused, by either command; the one set
    // before stays.
    {"CommonBiasBeyondTheWire", "commonksd", VexFwPersonality::Common, "acc", "wacc",
     {"setbias {} 1 0 0", "setbias {} 20 0 0", "setconfig {} bias=20 0 0", "getbias {}"},
     [](const RunResult& r, VexFwBoard& board) {
         EXPECT_EQ(2u, count(r.err, "Caught exception 'Invalid arguments")) << describe(r);
         EXPECT_NE(std::string::npos, r.out.find("bias: 1.000000 0.000000 0.000000")) << r.out;
         EXPECT_EQ(1, biasPackets(board));
     }},
    {"CommonRangeReadBack", "commonksd", VexFwPersonality::Common, "acc", "wacc",
     {"setconfig {} fsr=8", "getconfig {} fsr"},
     [](const RunResult& r, VexFwBoard&) { EXPECT_NE(std::string::npos, r.out.find(" : fsr=\n8 \n")) << r.out; }},
    {"ImuWrapperBiasAndRange", "ksdwrapper", VexFwPersonality::Qmt45xxx, "acc", "wacc",
     {"setconfig {} bias=1 0 0", "setconfig {} bias=20 0 0", "getconfig {} bias", "setconfig {} fsr=8",
      "getconfig {} fsr"},
     [](const RunResult& r, VexFwBoard& board) {
         EXPECT_EQ(1u, count(r.err, "Caught exception 'Invalid arguments")) << describe(r);
         EXPECT_NE(std::string::npos, r.out.find(" : bias=\n1.000000 0.000000 0.000000 \n")) << r.out;
         EXPECT_NE(std::string::npos, r.out.find(" : fsr=\n8 \n")) << r.out;
         EXPECT_EQ(1, biasPackets(board));
     }},
    // At 4 g a bias of 5 g is refused; at 8 g it goes, and a 1 g sample reads 1 g.
    {"Qmt45x79AccelRange", "ksdwrapqmt45x79", VexFwPersonality::Qmt45x79, "acc", "wacc",
     {"setbias {} -5 0 0", "setconfig {} fsr=8", "setbias {} -5 0 0", "en {} 20", "sleep 150", "dis {}",
      "getconfig {} fsr"},
     [](const RunResult& r, VexFwBoard& board) {
         EXPECT_EQ(1u, count(r.err, "Caught exception")) << describe(r);
         EXPECT_TRUE(sent(board, setConfig(1, 3, 12, {0x00, 0xB0, 0x00, 0x00, 0x00, 0x00})));
         board.withModel([](VexFwModel& m) { EXPECT_EQ(8, m.fullScale(1)); });
         expectOneUnitOnZ(r, "SENSOR_ACCELEROMETER");
         EXPECT_NE(std::string::npos, r.out.find(" : fsr=\n8\n")) << r.out;
     }},
    // A gyroscope bias that fits the wire but not the 2000 dps range is refused.
    {"Qmt45x79GyroRange", "ksdwrapqmt45x79", VexFwPersonality::Qmt45x79, "gyr", "wgyr",
     {"setbias {} 0 2000 0", "setbias {} 0 1999 0"},
     [](const RunResult& r, VexFwBoard& board) {
         EXPECT_EQ(1u, count(r.err, "Caught exception 'Unspecified error")) << describe(r);
         EXPECT_EQ(1, biasPackets(board));
     }},
    {"Qmt45273AccelRange", "ksdwrapqmt45273", VexFwPersonality::Qmt45273, "acc", "wacc",
     {"setconfig {} bias=40 0 0", "setconfig {} fsr=4", "en {} 20", "sleep 150", "dis {}"},
     [](const RunResult& r, VexFwBoard& board) {
         EXPECT_EQ(1u, count(r.err, "Caught exception 'Invalid arguments")) << describe(r);
         EXPECT_EQ(0, biasPackets(board));
         board.withModel([](VexFwModel& m) { EXPECT_EQ(4, m.fullScale(1)); });
         expectOneUnitOnZ(r, "SENSOR_ACCELEROMETER");
     }},
    {"Qmt45273GyroRange", "ksdwrapqmt45273", VexFwPersonality::Qmt45273, "gyr", "wgyr",
     {"setconfig {} fsr=500", "en {} 20", "sleep 150", "dis {}"},
     [](const RunResult& r, VexFwBoard&) {
         EXPECT_TRUE(commandFailures(r.err).empty()) << describe(r);
         expectOneUnitOnZ(r, "SENSOR_GYROSCOPE");
     }},
    // The hub wrapper's range and bandwidth keys go to the accelerometer chip (32); its self test
    // is followed by the firmware's set-up.
    {"HubWrapperKeysAndSelfTest", "ksdwrapqmt15xxx", VexFwPersonality::Qmt15xxx, "acc", "wacc",
     {"setconfig {} fsr=8", "setconfig {} bw=99", "getconfig {} fsr", "selftest {}"},
     [](const RunResult& r, VexFwBoard& board) {
         EXPECT_TRUE(commandFailures(r.err).empty()) << describe(r);
         EXPECT_TRUE(sent(board, setConfig(32, 129, 2, {8, 0})));
         EXPECT_TRUE(sent(board, setConfig(32, 130, 2, {99, 0})));
         EXPECT_NE(std::string::npos, r.out.find(" : fsr=\n8\n")) << r.out;
         EXPECT_EQ(Bytes({0x03, 0x12}), hostPackets(board).rbegin()[1]);  // the set-up, before the clean-up
     }},
    {"HubWrapperGyroKeys", "ksdwrapqmt15xxx", VexFwPersonality::Qmt15xxx, "gyr", "wgyr",
     {"setconfig {} fsr=500", "setconfig {} bw=92"},
     [](const RunResult& r, VexFwBoard& board) {
         EXPECT_TRUE(commandFailures(r.err).empty()) << describe(r);
         EXPECT_TRUE(sent(board, setConfig(33, 129, 2, {0xF4, 0x01})));
         EXPECT_TRUE(sent(board, setConfig(33, 130, 2, {92, 0})));
     }},
    {"HubWrapperPidParameter", "ksdwrapqmt15xxx", VexFwPersonality::Qmt15xxx, "38", "0x80000026",
     {"setconfig {} prop=1.5"},
     [](const RunResult& r, VexFwBoard& board) {
         EXPECT_TRUE(commandFailures(r.err).empty()) << describe(r);
         EXPECT_TRUE(sent(board, setConfig(38, 133, 4, {0x60, 0xE3, 0x16, 0x00})));
     }},
};

class WakeUpSensorE2e : public ::testing::TestWithParam<WakeUpCase> {};

TEST_P(WakeUpSensorE2e, IsItsSensorToTheFirmware) {
    const WakeUpCase& c = GetParam();
    VexFwBoard plainBoard(VexFwModel::knobsFor(c.personality));
    VexFwBoard wakeBoard(VexFwModel::knobsFor(c.personality));
    std::vector<std::string> commands = withSensor(c.commands, c.sensor);
    commands.push_back("quit");
    const RunResult plain = runOn(plainBoard, c.target, commands);
    commands = withSensor(c.commands, c.wakeUp);
    commands.push_back("quit");
    const RunResult wake = runOn(wakeBoard, c.target, commands);
    {
        SCOPED_TRACE(c.sensor);
        EXPECT_EQ(0, plain.exitCode) << describe(plain);
        c.check(plain, plainBoard);
    }
    SCOPED_TRACE(c.wakeUp);
    EXPECT_EQ(0, wake.exitCode) << describe(wake);
    c.check(wake, wakeBoard);
    EXPECT_EQ(hostPackets(plainBoard), hostPackets(wakeBoard));
    EXPECT_EQ(commandFailures(plain.err), commandFailures(wake.err)) << describe(plain) << describe(wake);
}

INSTANTIATE_TEST_SUITE_P(Targets, WakeUpSensorE2e, ::testing::ValuesIn(kWakeUpCases),
                         [](const ::testing::TestParamInfo<WakeUpCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- a full-scale range is followed whatever the board answers

struct RangeAnswerCase {
    const char* name;
    const char* target;
    VexFwPersonality personality;
    void (*arrange)(VexFwKnobs& knobs);  // how the board answers the range
    std::vector<std::string> commands;
    void (*check)(const RunResult& r, VexFwBoard& board);
};

void PrintTo(const RangeAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

const RangeAnswerCase kRangeAnswerCases[] = {
    // The board runs at 8 g and answers -1: the command fails, 1 g reads 1 g, the range reads
    // back 8 and a 5 g bias goes.
    {"Qmt45x79AccelTakenAnsweredMinus1", "ksdwrapqmt45x79", VexFwPersonality::Qmt45x79,
     [](VexFwKnobs& k) { k.settingStatus[5] = -1; },
     {"setconfig acc fsr=8", "en acc 20", "sleep 150", "dis acc", "getconfig acc fsr", "setbias acc -5 0 0"},
     [](const RunResult& r, VexFwBoard& board) {
         EXPECT_EQ(1u, count(r.err, "Caught exception")) << describe(r);
         EXPECT_EQ(1u, count(r.err, "Caught exception 'Unspecified error: Fail to set FSR'")) << describe(r);
         board.withModel([](VexFwModel& m) { EXPECT_EQ(8, m.fullScale(1)); });
         expectOneUnitOnZ(r, "SENSOR_ACCELEROMETER");
         EXPECT_NE(std::string::npos, r.out.find(" : fsr=\n8\n")) << r.out;
         EXPECT_EQ(1, biasPackets(board));
     }},
    // A positive status is the command's result, which does not fail it.
    {"Qmt45x79AccelTakenAnswered4", "ksdwrapqmt45x79", VexFwPersonality::Qmt45x79,
     [](VexFwKnobs& k) { k.settingStatus[5] = 4; },
     {"setconfig acc fsr=8", "en acc 20", "sleep 150", "dis acc", "setbias acc -5 0 0"},
     [](const RunResult& r, VexFwBoard& board) {
         EXPECT_TRUE(commandFailures(r.err).empty()) << describe(r);
         expectOneUnitOnZ(r, "SENSOR_ACCELEROMETER");
         EXPECT_EQ(1, biasPackets(board));
     }},
    {"Qmt45x79AccelUnanswered", "ksdwrapqmt45x79", VexFwPersonality::Qmt45x79,
     [](VexFwKnobs& k) { k.silentEids = {0x23}; },
     {"setconfig acc fsr=8", "en acc 20", "sleep 150", "dis acc"},
     [](const RunResult& r, VexFwBoard&) {
         EXPECT_EQ(1u, count(r.err, "Caught exception")) << describe(r);
         EXPECT_EQ(1u, count(r.err, "Caught exception 'Timeout, action did not complete in time: Fail to set FSR'"))
             << describe(r);
         expectOneUnitOnZ(r, "SENSOR_ACCELEROMETER");
     }},
    // A range the board has no format for is refused by it and still kept by the host, as the
    // bound of the bias: 3 g refuses a bias of 3.5 g.
    {"Qmt45x79AccelWithoutAFormat", "ksdwrapqmt45x79", VexFwPersonality::Qmt45x79, [](VexFwKnobs&) {},
     {"setconfig acc fsr=3", "setbias acc 3.5 0 0"},
     [](const RunResult& r, VexFwBoard& board) {
         EXPECT_EQ(2u, count(r.err, "Caught exception")) << describe(r);
         EXPECT_EQ(1u, count(r.err, "Caught exception 'Invalid arguments: Fail to set FSR'")) << describe(r);
         EXPECT_EQ(1u, count(r.err, "Caught exception 'Unspecified error: Device setting command fail'"))
             << describe(r);
         EXPECT_EQ(0, biasPackets(board));
     }},
    // At 250 dps a bias of 1000 dps is refused.
    {"Qmt45x79GyroTakenAnsweredMinus1", "ksdwrapqmt45x79", VexFwPersonality::Qmt45x79,
     [](VexFwKnobs& k) { k.settingStatus[5] = -1; },
     {"setconfig gyr fsr=250", "en gyr 20", "sleep 150", "dis gyr", "setbias gyr 0 1000 0"},
     [](const RunResult& r, VexFwBoard& board) {
         EXPECT_EQ(2u, count(r.err, "Caught exception")) << describe(r);
         expectOneUnitOnZ(r, "SENSOR_GYROSCOPE");
         EXPECT_EQ(0, biasPackets(board));
     }},
    // At 16 g (Q11) a 20 g bias no longer fits the wire.
    {"Qmt45273AccelTakenAnsweredMinus1", "ksdwrapqmt45273", VexFwPersonality::Qmt45273,
     [](VexFwKnobs& k) { k.settingStatus[5] = -1; },
     {"setconfig acc fsr=16", "en acc 20", "sleep 150", "dis acc", "setconfig acc bias=20 0 0"},
     [](const RunResult& r, VexFwBoard& board) {
         EXPECT_EQ(2u, count(r.err, "Caught exception")) << describe(r);
         EXPECT_EQ(1u, count(r.err, "Caught exception 'Unspecified error: Fail to set FSR'")) << describe(r);
         board.withModel([](VexFwModel& m) { EXPECT_EQ(16, m.fullScale(1)); });
         expectOneUnitOnZ(r, "SENSOR_ACCELEROMETER");
         EXPECT_EQ(0, biasPackets(board));
     }},
    {"Qmt45273AccelTakenAnswered4", "ksdwrapqmt45273", VexFwPersonality::Qmt45273,
     [](VexFwKnobs& k) { k.settingStatus[5] = 4; },
     {"setconfig acc fsr=16", "en acc 20", "sleep 150", "dis acc"},
     [](const RunResult& r, VexFwBoard&) {
         EXPECT_TRUE(commandFailures(r.err).empty()) << describe(r);
         expectOneUnitOnZ(r, "SENSOR_ACCELEROMETER");
     }},
};

class RangeAnswerE2e : public ::testing::TestWithParam<RangeAnswerCase> {};

TEST_P(RangeAnswerE2e, TheHostFollowsTheRangeWhateverTheAnswer) {
    const RangeAnswerCase& c = GetParam();
    VexFwKnobs knobs = VexFwModel::knobsFor(c.personality);
    c.arrange(knobs);
    VexFwBoard board(knobs);
    std::vector<std::string> commands = c.commands;
    commands.push_back("quit");
    const RunResult r = runOn(board, c.target, commands);
    EXPECT_EQ(0, r.exitCode) << describe(r);
    c.check(r, board);
}

INSTANTIATE_TEST_SUITE_P(Targets, RangeAnswerE2e, ::testing::ValuesIn(kRangeAnswerCases),
                         [](const ::testing::TestParamInfo<RangeAnswerCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- a board that goes away mid-stream, on every firmware target

struct UnplugCase {
    const char* target;
    VexFwPersonality personality;
    const char* sensor;      // the sensor the board streams ("en <sensor>")
    const char* eventName;   // its name on the EVENT lines
    const char* quietText;   // standard error of a run on a board that stays
    const char* lostText;    // standard error of a run whose board goes away
};

class BoardGoneE2e : public ::testing::TestWithParam<UnplugCase> {
protected:
    // quorix on the board: "<verb> <sensor>", a sleep of sleepMs, quit.
    RunResult run(VexFwBoard& board, const std::string& verb, int sleepMs) {
        const UnplugCase& c = GetParam();
        qeltest::RunOptions options = qeltest::isolatedRunOptions();
        options.unsetEnv.push_back("QEL_USB_SERIAL_PORT");
        options.timeout = std::chrono::seconds(60);
        return qeltest::runBinary(qeltest::binPath("quorix"),
                                  {"-t", std::string(c.target) + ",port=" + board.port(), "-c",
                                   verb + " " + c.sensor, "-c", "sleep " + std::to_string(sleepMs), "-c", "quit"},
                                  options);
    }
};

// The pty closes while the board streams: the next poll's read fails, and that failure ends the
// run with 1 through the poll-error path, reported once, whatever the target's port.
TEST_P(BoardGoneE2e, EndsTheRunWithOneMessage) {
    const UnplugCase& c = GetParam();
    VexFwBoard board(VexFwModel::knobsFor(c.personality));
    std::thread unplug([&board] {
        qeltest::waitUntil([&board] {
            uint64_t sent = 0;
            board.withModel([&](VexFwModel& m) { sent = m.asyncFramesSent(); });
            return sent > 5;
        }, std::chrono::seconds(20));
        board.closeMaster();
    });
    // The sleep outlasts the wait for the stream: only the lost board ends this run early.
    const RunResult r = run(board, "en", 20000);
    unplug.join();
    EXPECT_EQ(1, r.exitCode) << describe(r);
    EXPECT_EQ(c.lostText, r.err) << describe(r);
    EXPECT_FALSE(eventValues(r.out, c.eventName).empty()) << r.out;
}

// A board that stays but sends nothing for a while (after its sensor is stopped) is no failure.
TEST_P(BoardGoneE2e, AQuietBoardIsNoFailure) {
    const UnplugCase& c = GetParam();
    VexFwBoard board(VexFwModel::knobsFor(c.personality));
    const RunResult r = run(board, "dis", 300);
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_EQ(c.quietText, r.err) << describe(r);
}

// The board-link targets: the link's read throws, and its error is the poll's. The direct-port
// targets: the read's negative count is logged and the poll answers a transport error, as the
// common firmware's poll does.
#define QEL_NO_FTDI " [E] FT232Adapter::findAllFt232r(): Cannot load Ftd2xx module (library not available)\n"
#define QEL_LINK_LOST                                                              \
    QEL_NO_FTDI " [E] WinUartAdapter::open(): error while reading 131072 bytes\n" \
                "Got error 'HostAdapter: transport error' while polling device.\n" \
                "Aborting program execution.\n"
#define QEL_PORT_LOST                                                            \
    " [E] serial_read_cb() returned -1\n"                                       \
    "Got error 'Transport error: Error polling device' while polling device.\n" \
    "Aborting program execution.\n"
const UnplugCase kUnplugCases[] = {
    {"commonksd", VexFwPersonality::Common, "acc", "SENSOR_ACCELEROMETER", QEL_NO_FTDI, QEL_LINK_LOST},
    {"ksdwrapper", VexFwPersonality::Qmt45xxx, "acc", "SENSOR_ACCELEROMETER", QEL_NO_FTDI, QEL_LINK_LOST},
    {"ksdwrapqmt15xxx", VexFwPersonality::Qmt15xxx, "gyr", "SENSOR_GYROSCOPE", QEL_NO_FTDI, QEL_LINK_LOST},
    {"ksdwrapqmt45x79", VexFwPersonality::Qmt45x79, "acc", "SENSOR_ACCELEROMETER", "", QEL_PORT_LOST},
    {"ksdwrapqmt45273", VexFwPersonality::Qmt45273, "acc", "SENSOR_ACCELEROMETER", "", QEL_PORT_LOST},
};
#undef QEL_PORT_LOST
#undef QEL_LINK_LOST
#undef QEL_NO_FTDI

INSTANTIATE_TEST_SUITE_P(Targets, BoardGoneE2e, ::testing::ValuesIn(kUnplugCases),
                         [](const ::testing::TestParamInfo<UnplugCase>& info) {
                             return std::string(info.param.target);
                         });

}  // namespace
