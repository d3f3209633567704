// The real quorix on the 6-axis targets: the simulated Total Phase library (found through
// LD_LIBRARY_PATH) holds the chip model "imu6", set up by QEL_TPSIM_CONFIG; the model writes its
// transaction trace to a file the test reads back.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/quorix_run.h"
#include "support/run_binary.h"

namespace {

// Standard output without its EVENT lines: what the commands printed.
std::string withoutEvents(const std::string& out) {
    // Keeps every line that does not start with "EVENT " and appends a newline to each one kept,
    // so the result can be compared whole against the exact echo and command lines the tests
    // expect.
    std::string commands;
    for (const std::string& line : qeltest::splitLines(out)) {
        if (line.rfind("EVENT ", 0) != 0) commands += line + "\n";
    }
    return commands;
}

using qeltest::RunResult;

// One adapter kind. The name is used in test names and traces, and the adapter goes to quorix's
// -a. The config holds the device line and the chip line, and it ends in a space so that run() can
// append the build and the model settings directly.
struct Bus {
    const char* name;
    const char* adapter;
    std::string config;  // device line and chip line up to the model arguments
};

// The two chip lines differ: the kAardvark one has an extra 0x6b field that the kCheetah one
// lacks. The start test treats kCheetah as the SPI case.
const Bus kAardvark{"Aardvark", "aardvarki2c", "aardvark 0 1234\nchip aardvark 0 0x6b imu6 "};
const Bus kCheetah{"Cheetah", "cheetah", "cheetah 0 77\nchip cheetah 0 imu6 "};

// quorix with the arguments against a configuration of the simulated library written as given.
RunResult runWith(qeltest::TempDir& dir, const std::string& config, std::vector<std::string> args,
                  const std::vector<std::string>& commands) {
    // Each call rewrites sim.conf, so the simulated library only ever sees the latest
    // configuration. The model's files go under dir.path(). withCommandsThenQuit adds the final
    // 'quit' that every expected output echoes.
    qeltest::writeFile(dir.file("sim.conf"), config);
    return qeltest::runBinary(
        qeltest::binPath("quorix"), qeltest::withCommandsThenQuit(std::move(args), commands),
        qeltest::simulatedLibraryRunOptions(QEL_TPSIM_LIB_DIR, dir.file("sim.conf"), dir.path()));
}

// One TempDir serves every run of a test. trace() and count() read whatever trace file the latest
// run left there.
class Imu6E2eTest : public ::testing::Test {
protected:
    // quorix on the target over the bus, with the chip build and its settings, running commands.
    RunResult run(const std::string& target, const Bus& bus, const std::string& chip,
                  const std::vector<std::string>& commands) {
        // This removal is needed for tests that run twice, such as an idle run and then a real
        // one. Without it, the second trace would include the first, and the baselines and counts
        // would be doubled.
        std::remove(dir_.file("trace").c_str());  // the model appends
        return runWith(dir_, bus.config + chip + " trace=" + dir_.file("trace") + "\n",
                       {"-t", target, "-a", bus.adapter}, commands);
    }

    // The model's trace without the times: "W 0x6b 80", "R 0x75 71", ...
    std::vector<std::string> trace() {
        // Drops everything up to and including the first space of each line. For example, "<time>
        // W 0x6b 80" becomes "W 0x6b 80". A line with no space gives npos + 1 = 0 and is kept
        // whole.
        std::vector<std::string> out;
        for (const std::string& line : qeltest::splitLines(qeltest::readFile(dir_.file("trace")))) {
            out.push_back(line.substr(line.find(' ') + 1));
        }
        return out;
    }
    // Rereads the trace on each call and counts only exact matches of the whole transfer, so "W
    // 0x6b 80" does not match a longer transfer that starts the same way.
    size_t count(const std::string& transfer) {
        size_t n = 0;
        for (const std::string& t : trace()) n += t == transfer;
        return n;
    }

    qeltest::TempDir dir_;
};

// ---- every build on both buses ----

struct StartCase {
    // The quorix target name, which may differ from the chip build the model is set up with.
    const char* target;
    const char* chip;
    const Bus* bus;
    // The text readmemsreg is expected to print for register 0x19, compared verbatim.
    const char* divider;  // register 25 once the accel runs at the set-up period
    // Picks both the value the exit-reset polls end on (40 rather than 41) and whether the 106
    // bit-4 write is expected on kCheetah.
    bool awakeWrites;
};

// Combines the shared trace helpers with the StartCase parameter.
class Imu6E2eStartTest : public Imu6E2eTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(Imu6E2eStartTest, StartsSetsUpAndResetsTwiceAtExit) {
    const StartCase& c = GetParam();
    // "en racc" is given no period, so the divider read back is the one for the set-up period.
    RunResult r = run(c.target, *c.bus, c.chip, {"en racc", "readmemsreg racc 19", "dis racc"});
    EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
    // The accel streams while it is on (every 10 ms on qmt45253): its events are not the point here.
    const std::string commands = withoutEvents(r.out);
    EXPECT_EQ(std::string("Executing command 'en racc'...\n"
                          "Executing command 'readmemsreg racc 19'...\n"
                          "READ MEMS REG(SENSOR_RAW_ACCELEROMETER) 0x19[1]= ") +
                  c.divider +
                  "\n"
                  "Executing command 'dis racc'...\n"
                  "Executing command 'quit'...\n",
              commands);
    EXPECT_EQ("", r.err);
    const std::vector<std::string> t = trace();
    ASSERT_GE(t.size(), 4u);
    // Only the direction and the register are compared, because the WHOAMI value read is not fixed
    // here.
    EXPECT_EQ("R 0x75", t[0].substr(0, 6)) << "WHOAMI first";
    EXPECT_EQ("W 0x6b 80", t[1]) << "then the soft reset of the chip defaults";
    // Three resets in all: one from setup and the two at exit.
    EXPECT_EQ(3u, count("W 0x6b 80")) << "init, cleanup and the destructor";
    // The two soft resets at exit, each polling 107 until the reset value.
    const std::string done = std::string("R 0x6b ") + (c.awakeWrites ? "40" : "41");
    // The last eight transfers are two identical groups: one write and three reads each, the third
    // read being `done`.
    EXPECT_EQ((std::vector<std::string>{"W 0x6b 80", "R 0x6b 80", "R 0x6b 80", done, "W 0x6b 80", "R 0x6b 80",
                                        "R 0x6b 80", done}),
              std::vector<std::string>(t.end() - 8, t.end()));
    EXPECT_EQ("W 0x6b 01", t[5]) << "the chip defaults follow the reset";
    // spiBit is true only when both conditions hold. Comparing it with the count therefore checks
    // that the write is absent on every other case, not just present on these.
    const bool spiBit = c.awakeWrites && c.bus == &kCheetah;
    EXPECT_EQ(spiBit, count("W 0x6a 10") > 0) << "106 bit 4 on the awake builds over SPI only";
}

// One instance per build and bus. Builds that appear under two target names are run as both.
INSTANTIATE_TEST_SUITE_P(
    Builds, Imu6E2eStartTest,
    ::testing::Values(StartCase{"qmt45254", "qmt45254", &kAardvark, "0xc7", false},
                      StartCase{"qmt45254", "qmt45254", &kCheetah, "0xc7", false},
                      StartCase{"pelmor+", "qmt45254", &kAardvark, "0xc7", false},
                      StartCase{"qmt45251", "qmt45251", &kAardvark, "0xc7", false},
                      StartCase{"qmt45251", "qmt45251", &kCheetah, "0xc7", false},
                      StartCase{"qmt450xx", "qmt450xx", &kAardvark, "0xc7", true},
                      StartCase{"tesnol", "qmt450xx", &kCheetah, "0xc7", true},
                      StartCase{"qat45295", "qat45295", &kAardvark, "0xc7", true},
                      StartCase{"brimelplus", "qat45295", &kCheetah, "0xc7", true},
                      StartCase{"qmt45258", "qmt45258", &kAardvark, "0xc7", true},
                      StartCase{"qmt45258", "qmt45258", &kCheetah, "0xc7", true},
                      StartCase{"qmt45253", "qmt45253", &kAardvark, "0x9", true},
                      StartCase{"brimel253", "qmt45253", &kCheetah, "0x9", true}),
    [](const ::testing::TestParamInfo<StartCase>& info) {
        // Test names allow only letters, digits and underscores, so '+' becomes 'P'. For example,
        // "pelmor+" on kAardvark gives "pelmorP_Aardvark".
        std::string name = std::string(info.param.target) + "_" + info.param.bus->name;
        for (char& ch : name) {
            if (ch == '+') ch = 'P';
        }
        return name;
    });

// What quorix writes to standard error for each rejected command argument.
const std::string kBadArgument = "Wrong command argument. Try \"help\".\n";

TEST_F(Imu6E2eTest, WhoamiAllOnesEndsTheRunAfterCleaningUp) {
    for (const Bus* bus : {&kAardvark, &kCheetah}) {
        SCOPED_TRACE(bus->name);
        // No commands are given: the run is expected to stop during setup, before 'quit' is even
        // echoed.
        RunResult r = run("qmt45258", *bus, "qmt45258 whoami=0xff", {});
        // Exit code 1 and empty standard output mean no command ran.
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(" [E] Unexpected WHOAMI value 0xff. Aborting setup.\n"
                  "Got 'Unspecified error' exception while setting-up the device\n",
                  r.err);
        const std::vector<std::string> t = trace();
        EXPECT_EQ("R 0x75 ff", t.at(0));
        EXPECT_EQ(2u, count("W 0x6b 80")) << "cleanup and the destructor, nothing else written";
        // 1 + 2 * 4 = 9 transfers: the WHOAMI read, then two resets of one write and three reads
        // each.
        EXPECT_EQ(1u + 2 * 4, t.size()) << "WHOAMI and two resets of four transfers";
    }
}

TEST_F(Imu6E2eTest, AccelAt20msSetsTheDividerAndCostsThePartsTransferCount) {
    const struct {
        const char* target;
        const Bus* bus;
        size_t transfers;
    } cases[] = {{"qmt45254", &kAardvark, 29}, {"qmt450xx", &kCheetah, 47}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string chip = c.target;
        // A run with no commands traces only setup and teardown. Its size is the baseline.
        RunResult idle = run(c.target, *c.bus, chip, {});
        ASSERT_EQ(0, idle.exitCode) << qeltest::describe(idle);
        // The baseline is taken now, because the next run() deletes this trace.
        const size_t baseline = trace().size();
        RunResult r = run(c.target, *c.bus, chip, {"en racc 20", "readmemsreg racc 19"});
        EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
        // A slow run may deliver an accel sample before quit: the commands' lines are the point.
        EXPECT_EQ("Executing command 'en racc 20'...\n"
                  "Executing command 'readmemsreg racc 19'...\n"
                  "READ MEMS REG(SENSOR_RAW_ACCELEROMETER) 0x19[1]= 0x13\n"
                  "Executing command 'quit'...\n",
                  withoutEvents(r.out));
        EXPECT_EQ("", r.err);
        // Everything but the polls (status, count, records) and the register command.
        size_t polls = 0;
        for (const std::string& t : trace()) {
            polls += t.rfind("R 0x3a ", 0) == 0 || t.rfind("R 0x72 ", 0) == 0 || t.rfind("R 0x74 ", 0) == 0;
        }
        // The extra 1 is the single read made by the readmemsreg command.
        EXPECT_EQ(baseline + c.transfers, trace().size() - polls - 1);
    }
}

TEST_F(Imu6E2eTest, WakeOnMotionThresholdKeepsTheLowByte) {
    // 300 is 0x12c, and the register reads back 0x2c: only the low byte reaches 0x1f.
    RunResult r = run("qmt45254", kCheetah, "qmt45254", {"setconfig wom threshold=300", "en wom", "readmemsreg wom 1f"});
    EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
    // The whole standard output is compared, so no EVENT line may appear in this run.
    EXPECT_EQ("Executing command 'setconfig wom threshold=300'...\n"
              "Executing command 'en wom'...\n"
              "Executing command 'readmemsreg wom 1f'...\n"
              "READ MEMS REG(SENSOR_WOM) 0x1f[1]= 0x2c\n"
              "Executing command 'quit'...\n",
              r.out);
    EXPECT_EQ("", r.err);
}

// Lines after the echo of the command up to the next echo.
std::vector<std::string> linesAfter(const std::string& out, const std::string& command) {
    // Collects the lines after each echo that exactly matches the command, up to the next echo of
    // any command. If the command is echoed twice, both stretches are joined.
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : qeltest::splitLines(out)) {
        // Any line starting with "Executing command " resets the state, so lines before the first
        // echo are never collected.
        if (line.rfind("Executing command ", 0) == 0) in = line == "Executing command '" + command + "'...";
        else if (in) lines.push_back(line);
    }
    return lines;
}

// The length check guards the substr: on a line shorter than 16 characters it would throw.
bool hasMotionEvent(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.rfind("EVENT D SENSOR_WOM id: 0x00000039 t: ", 0) == 0 &&
            line.size() > 16 && line.substr(line.size() - 16) == "data: 0x07 X Y Z") {
            return true;
        }
    }
    return false;
}

TEST_F(Imu6E2eTest, MotionIsReportedWhileWakeOnMotionIsOnWhateverElseRuns) {
    for (const char* build : {"qmt45251", "qmt450xx"}) {
        SCOPED_TRACE(build);
        // Each sleep has its own length, so that linesAfter picks out one stretch per phase.
        RunResult r = run(build, kAardvark, std::string(build) + " motion=20",
                          {"en wom", "sleep 200", "en racc 20", "dis racc", "sleep 201", "odr wom 100", "sleep 202",
                           "en rgyr", "sleep 203", "dis rgyr", "dis wom", "sleep 50", "sleep 100"});
        EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
        EXPECT_EQ("", r.err);
        // Sleeps of different lengths tell the stretches apart.
        EXPECT_TRUE(hasMotionEvent(linesAfter(r.out, "sleep 200"))) << "armed\n" << r.out;
        EXPECT_TRUE(hasMotionEvent(linesAfter(r.out, "sleep 201"))) << "after the last dis\n" << r.out;
        EXPECT_TRUE(hasMotionEvent(linesAfter(r.out, "sleep 202"))) << "after odr wom\n" << r.out;
        EXPECT_TRUE(hasMotionEvent(linesAfter(r.out, "sleep 203"))) << "with the gyro alone\n" << r.out;
        // Only the "sleep 100" stretch must be free of motion events. Lines in the "sleep 50"
        // stretch just before it are not checked.
        EXPECT_FALSE(hasMotionEvent(linesAfter(r.out, "sleep 100"))) << "none once it is off";
    }
}

TEST_F(Imu6E2eTest, ConfigurationKeysAnswerAsTheClientSays) {
    // Gives the idle trace length that the command run is compared against.
    RunResult idle = run("qmt45254", kAardvark, "qmt45254", {});
    const std::vector<std::string> idleTrace = trace();
    RunResult r = run("qmt45254", kAardvark, "qmt45254",
                      {"getconfig racc stbias", "setconfig wom Threshold=3", "setconfig wom threshold=abc",
                       "getconfig racc powermode"});
    EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
    EXPECT_EQ("Executing command 'getconfig racc stbias'...\n"
              "GET_CONFIG(SENSOR_RAW_ACCELEROMETER) : stbias=\n"
              "<LN mode> 0, 0, 0 <LP mode> 0, 0, 0\n"
              "Executing command 'setconfig wom Threshold=3'...\n"
              "Executing command 'setconfig wom threshold=abc'...\n"
              "Executing command 'getconfig racc powermode'...\n"
              "Executing command 'quit'...\n",
              r.out);
    // Keys are case-sensitive: "Threshold" is an unknown setting. A non-numeric value is a syntax
    // error. "getconfig racc powermode" only prints the wrong-argument line.
    EXPECT_EQ("Caught exception 'Invalid arguments: Unknown setting' after executing command 'setconfig wom "
              "Threshold=3'\n"
              "Caught exception 'Syntax error' after executing command 'setconfig wom threshold=abc'\n" +
                  kBadArgument,
              r.err);
    // Equal trace lengths show that none of the four commands made a transfer.
    EXPECT_EQ(idleTrace.size(), trace().size()) << "none of them reached the chip";
}

TEST_F(Imu6E2eTest, Qmt45253HasNoThreshold) {
    RunResult r = run("qmt45253", kAardvark, "qmt45253", {"setconfig wom threshold=5", "getconfig racc powermode"});
    EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
    EXPECT_EQ("Executing command 'setconfig wom threshold=5'...\n"
              "Executing command 'getconfig racc powermode'...\n"
              "Executing command 'quit'...\n",
              r.out);
    // On this build both the threshold setting and the powermode query are rejected as wrong
    // arguments.
    EXPECT_EQ(kBadArgument + kBadArgument, r.err);
}

// ---- qmt45235: auxiliary compass, OIS ----

size_t eventLines(const std::string& out, const std::string& prefix) {
    // Counts the lines of the output that start with the prefix.
    size_t n = 0;
    for (const std::string& line : qeltest::splitLines(out)) n += line.rfind(prefix, 0) == 0;
    return n;
}

TEST_F(Imu6E2eTest, Qmt45235FindsItsCompassAndStartsItOnTheMaster) {
    // The target carries its compass options after commas. The chip line puts the matching compass
    // on the model.
    RunResult r = run("qmt45235,auxcompass=ak09911,auxcompassaddr=0c", kAardvark,
                      "qmt45235 compass=ak09911 compassaddr=0x0c", {"en rmag 20", "sleep 100", "dis rmag"});
    EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
    EXPECT_EQ("", r.err);
    // Slave 0 reads at the compass (0x0c with the read bit): identity, adjustment, then its data.
    EXPECT_EQ(3u, count("W 0x25 8c"));
    EXPECT_EQ(1u, count("W 0x26 60")) << "the adjustment bytes";
    EXPECT_EQ(1u, count("W 0x26 10")) << "status and data, from the start on";
    EXPECT_LE(1u, count("W 0x6a 20")) << "the master on";
}

TEST_F(Imu6E2eTest, Qmt45235KovradaPlusStartsWithoutACompass) {
    // The target gives no compass option, while the chip build is qmt45235.
    RunResult r = run("kovrada+", kAardvark, "qmt45235", {"en racc", "dis racc"});
    EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0u, count("W 0x25 8c")) << "no probe without a compass option";
}

TEST_F(Imu6E2eTest, Qmt45235WithTheWrongCompassKindEndsTheRun) {
    // The target asks for a compass kind other than the one the model holds, so setup fails and
    // exits with 1.
    RunResult r = run("qmt45235,auxcompass=ak09912,auxcompassaddr=0c", kAardvark,
                      "qmt45235 compass=ak09911 compassaddr=0x0c", {});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(" [W] Auxiliary AKM compass not found.\n"
              " [E] Error -1 while setting-up device.\n"
              "Got 'Unspecified error' exception while setting-up the device\n",
              r.err);
}

TEST_F(Imu6E2eTest, Qmt45235WithoutACompassAddressTakesTheDefault) {
    // Without an address the default 0x0e is used, which is where the model's compass sits. The
    // probe writes 0x8e, which is 0x0e with bit 7 set.
    RunResult r = run("qmt45235,auxcompass=ak09911", kAardvark, "qmt45235 compass=ak09911 compassaddr=0x0e", {});
    EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
    EXPECT_EQ(" [W] Cannot successfuly parse value of 'auxcompassaddr' option. Default value will be used: 0x0e\n",
              r.err);
    EXPECT_EQ(2u, count("W 0x25 8e")) << "probed at 0x0e: identity and adjustment";
}

TEST_F(Imu6E2eTest, Qmt45235OisEventsComeOnlyThroughTheSecondAdapter) {
    // Both runs use the same configuration: two devices, and two chip lines joined by
    // instance=bench, the second marked secondary. Only --adapter2 differs between the runs.
    const std::string chip = "aardvark 0 1234\ncheetah 0 77\nchip aardvark 0 0x6b imu6 qmt45235 ois=300,-200,100 "
                             "instance=bench\nchip cheetah 0 imu6 instance=bench secondary\n";
    const std::vector<std::string> commands = {"en ois", "sleep 100", "dis ois"};
    RunResult with = runWith(dir_, chip, {"-t", "qmt45235", "-a", "aardvarki2c", "--adapter2=cheetah"}, commands);
    EXPECT_EQ(0, with.exitCode) << qeltest::describe(with);
    EXPECT_EQ("", with.err);
    const std::string prefix = "EVENT D SENSOR_OIS_0 id: 0x0000001f t: ";
    // At least five OIS events in 100 ms, each carrying exactly the triple set by ois=.
    EXPECT_LE(5u, eventLines(with.out, prefix)) << with.out;
    for (const std::string& line : qeltest::splitLines(with.out)) {
        if (line.rfind(prefix, 0) == 0) {
            EXPECT_EQ("data: 300 -200 100", line.substr(line.find("data: "))) << line;
        }
    }
    // runWith rewrites the same configuration. Without --adapter2, no EVENT line of any sensor
    // appears.
    RunResult without = runWith(dir_, chip, {"-t", "qmt45235", "-a", "aardvarki2c"}, commands);
    EXPECT_EQ(0, without.exitCode) << qeltest::describe(without);
    EXPECT_EQ(0u, eventLines(without.out, "EVENT")) << without.out;
}

TEST_F(Imu6E2eTest, TheImageOptionIsAcceptedAndUnused) {
    // A 100-byte image file passed with --zpu3.
    qeltest::writeFile(dir_.file("img.bin"), std::string(100, 'z'));
    for (const char* build : {"qmt450xx", "qmt45253"}) {
        SCOPED_TRACE(build);
        // A separate trace file per build, named by hand because run() is bypassed, so nothing has
        // to be removed between builds.
        RunResult r = runWith(dir_, kAardvark.config + build + " trace=" + dir_.file("trace-" + std::string(build)) + "\n",
                              {"-t", build, "-a", "aardvarki2c", "--zpu3=" + dir_.file("img.bin")}, {"en racc"});
        EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
        EXPECT_EQ("", r.err);
        const std::string trace = qeltest::readFile(dir_.file("trace-" + std::string(build)));
        // The raw trace still has its times, so the spaces around "W 0x6f " match a whole field.
        EXPECT_EQ(std::string::npos, trace.find(" W 0x6f ")) << "nothing written to the processor memory";
    }
}

// ---- streaming and self test ----

struct ModelSample {
    // The time the model gave the sample, then its seven values in the order shown.
    uint64_t wallUs;
    std::vector<int32_t> values;  // ax ay az temp gx gy gz
};

// Unlike the trace entries, the data is kept as integers so it can be compared with mapped model
// values.
struct EventLine {
    std::string sensor;
    uint64_t t;
    std::vector<int32_t> data;
};

// "EVENT D SENSOR_RAW_ACCELEROMETER id: 0x00000020 t: <t> data: a b c ..." lines.
std::vector<EventLine> events(const std::string& out, const std::string& sensor) {
    std::vector<EventLine> found;
    for (const std::string& line : qeltest::splitLines(out)) {
        if (line.rfind("EVENT D " + sensor + " ", 0) != 0) continue;
        EventLine e{sensor, 0, {}};
        const size_t t = line.find(" t: ");
        const size_t d = line.find(" data: ");
        if (t == std::string::npos || d == std::string::npos) continue;
        e.t = std::stoull(line.substr(t + 4, d - t - 4));
        std::istringstream in(line.substr(d + 7));
        long long v;
        while (in >> v) e.data.push_back(static_cast<int32_t>(v));
        found.push_back(e);
    }
    return found;
}

class Imu6E2eStreamTest : public Imu6E2eTest {
protected:
    // Each line of the model's samples file is a wall time followed by integers. A line with only
    // a time gives an empty vector.
    std::vector<ModelSample> samples() {
        std::vector<ModelSample> out;
        for (const std::string& line : qeltest::splitLines(qeltest::readFile(dir_.file("samples")))) {
            std::istringstream in(line);
            ModelSample s{0, {}};
            in >> s.wallUs;
            int32_t v;
            while (in >> v) s.values.push_back(v);
            out.push_back(s);
        }
        return out;
    }
    // Each event matches, in order, a later model sample with its values (mapped by `pick`),
    // stamped within a chip period of it. A poll the scheduler holds up between taking its time
    // and reading the count stamps what it finds by that time, so on a busy machine a few events
    // may sit further off: at most 1 in 20, and none by a second or more. Answers how many matched.
    template <typename Pick>
    size_t matchInOrder(const std::vector<EventLine>& evs, const std::vector<ModelSample>& ss, uint64_t periodUs,
                        Pick pick) {
        // j only moves forward and steps past each match, so events must follow the sample order
        // and no sample serves two events. For example, events A, B against samples A, C, B match
        // at indexes 0 and 2.
        size_t j = 0;
        size_t matched = 0;
        size_t late = 0;
        uint64_t previous = 0;
        for (const EventLine& e : evs) {
            while (j < ss.size() && pick(ss[j].values) != e.data) ++j;
            if (j == ss.size()) {
                ADD_FAILURE() << "no model sample carries the event at " << e.t;
                return matched;
            }
            EXPECT_GT(e.t, previous) << "timestamps increase";
            const int64_t off = static_cast<int64_t>(e.t) - static_cast<int64_t>(ss[j].wallUs);
            // Counts events more than one period from their sample. The hard limit of one second
            // applies to every event.
            late += std::llabs(off) > static_cast<int64_t>(periodUs);
            EXPECT_LT(std::llabs(off), 1000000) << "event " << e.t << " sample " << ss[j].wallUs;
            previous = e.t;
            ++matched;
            ++j;
        }
        // With 40 events, at most 2 may be late, since 2 * 20 <= 40.
        EXPECT_LE(late * 20, evs.size()) << late << " of " << evs.size() << " events further than a chip period off";
        return matched;
    }
};

TEST_F(Imu6E2eStreamTest, StreamsTheModelsValuesWithTimestampsNearTheSampleTimes) {
    const struct {
        const char* target;
        const Bus* bus;
    } cases[] = {{"qmt45254", &kAardvark}, {"qmt45258", &kCheetah}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // The model's samples file is written into the test's directory, where samples() reads it
        // back.
        const std::string chip = std::string(c.target) + " seed=5 noise=3000 rate=3,-2,1 samples=" + dir_.file("samples");
        RunResult r = run(c.target, *c.bus, chip,
                          {"en racc 10", "en rgyr 10", "en rtemp", "sleep 300",
                           "setmatrix racc 0 1 0 -1 0 0 0 0 1", "sleep 300"});
        ASSERT_EQ(0, r.exitCode) << qeltest::describe(r);
        EXPECT_EQ("", r.err);
        const std::vector<ModelSample> ss = samples();
        ASSERT_FALSE(ss.empty());
        // Splits the output at the echo of setmatrix. With no such echo, find gives npos, `before`
        // is the whole output and `after` is empty.
        const std::string before = r.out.substr(0, r.out.find("Executing command 'setmatrix"));
        const std::string after = r.out.substr(before.size());
        // Events are printed by their own thread: some made before the matrix changed may show
        // after the command's echo. Those lead the rest and carry the identity mapping.
        const auto madeAfter = [&](std::vector<EventLine> evs, size_t first) {
            while (!evs.empty() && std::any_of(ss.begin(), ss.end(), [&](const ModelSample& m) {
                       return std::vector<int32_t>(m.values.begin() + first, m.values.begin() + first + 3) ==
                              evs.front().data;
                   })) {
                evs.erase(evs.begin());
            }
            return evs;
        };
        const auto accelBefore = events(before, "SENSOR_RAW_ACCELEROMETER");
        const auto accelAfter = madeAfter(events(after, "SENSOR_RAW_ACCELEROMETER"), 0);
        EXPECT_LT(15u, accelBefore.size());
        EXPECT_LT(15u, accelAfter.size());
        // Full scale +-4 g and +-2000 dps (the defaults).
        EXPECT_EQ(accelBefore.size(), matchInOrder(accelBefore, ss, 10000, [](const std::vector<int32_t>& v) {
                      return std::vector<int32_t>{v[0], v[1], v[2]};
                  }));
        EXPECT_EQ(accelAfter.size(), matchInOrder(accelAfter, ss, 10000, [](const std::vector<int32_t>& v) {
                      return std::vector<int32_t>{v[1], -v[0], v[2]};
                  }));
        const auto gyroBefore = events(before, "SENSOR_RAW_GYROSCOPE");
        const auto gyroAfter = madeAfter(events(after, "SENSOR_RAW_GYROSCOPE"), 4);
        EXPECT_LT(15u, gyroBefore.size());
        EXPECT_EQ(gyroBefore.size(), matchInOrder(gyroBefore, ss, 10000, [](const std::vector<int32_t>& v) {
                      return std::vector<int32_t>{v[4], v[5], v[6]};
                  }));
        EXPECT_EQ(gyroAfter.size(), matchInOrder(gyroAfter, ss, 10000, [](const std::vector<int32_t>& v) {
                      return std::vector<int32_t>{v[5], -v[4], v[6]};
                  })) << "the gyro shares the accel's matrix";
        // Taken over the whole output: "en rtemp" has no period, and every reading carries the
        // same value.
        const auto temp = events(r.out, "SENSOR_RAW_TEMPERATURE");
        EXPECT_LT(30u, temp.size());
        for (const auto& e : temp) EXPECT_EQ(std::vector<int32_t>{0x0F00}, e.data);
    }
}

// The console's own commands keep the mounting matrix within [-1, 1]; a numeric configuration of
// type 1 (nine floats given by their bits) reaches the device, which converts any element below
// 2 in magnitude: x scaled by 1.5 here.
TEST_F(Imu6E2eStreamTest, MatrixElementsBelowTwoReachTheDeviceThroughTheNumericConfiguration) {
    // Passes a float's bit pattern as a decimal int32_t, which is how the numeric configuration
    // carries its nine elements.
    const auto bits = [](float f) {
        int32_t v;
        std::memcpy(&v, &f, sizeof v);
        return std::to_string(v);
    };
    const std::string one = bits(1.0f);
    const std::string chip = "qmt45254 seed=5 noise=3000 samples=" + dir_.file("samples");
    // The setmatrix with 1.5 is expected to fail, and the type-1 configuration after it sets x to
    // 1.5.
    RunResult r = run("qmt45254", kAardvark, chip,
                      {"setmatrix racc 1.5 0 0 0 1 0 0 0 1",
                       "setconfig racc 1=" + bits(1.5f) + " 0 0 0 " + one + " 0 0 0 " + one, "en racc 10",
                       "sleep 300"});
    ASSERT_EQ(0, r.exitCode) << qeltest::describe(r);
    EXPECT_EQ("Caught exception 'Invalid arguments: Device setting command fail' after executing command "
              "'setmatrix racc 1.5 0 0 0 1 0 0 0 1'\n",
              r.err);
    const auto accel = events(r.out, "SENSOR_RAW_ACCELEROMETER");
    EXPECT_LT(15u, accel.size());
    EXPECT_EQ(accel.size(), matchInOrder(accel, samples(), 10000, [](const std::vector<int32_t>& v) {
                  // floor rounds down, so x = 3 gives 4 and x = -3 gives -5.
                  return std::vector<int32_t>{static_cast<int32_t>(std::floor(1.5 * v[0])), v[1], v[2]};
              }));
}

TEST_F(Imu6E2eStreamTest, SelfTestOkThenTheBiasesAndKoWithFailingCodes) {
    // The bias values are compared exactly, with the model's noise setting at 0.
    RunResult ok = run("qmt45254", kAardvark, "qmt45254 noise=0", {"selftest racc", "getconfig racc stbias"});
    EXPECT_EQ(0, ok.exitCode) << qeltest::describe(ok);
    EXPECT_EQ("Executing command 'selftest racc'...\n"
              "SELF TEST SENSOR_RAW_ACCELEROMETER (32) OK\n"
              "Executing command 'getconfig racc stbias'...\n"
              "GET_CONFIG(SENSOR_RAW_ACCELEROMETER) : stbias=\n"
              // Accel (48, -32, 24) / 65536: the rest values (12, -8, 16384 + 6) x 4 less 1 g in Q16.
              "<LN mode> 0.0007324219, -0.00048828125, 0.00036621094 <LP mode> 0.0007324219, -0.00048828125, "
              "0.00036621094\n"
              "Executing command 'quit'...\n",
              ok.out);
    EXPECT_EQ("", ok.err);
    // Self-test codes set on the model make the result KO. Standard error is not checked in this
    // case.
    RunResult ko = run("qmt45258", kCheetah, "qmt45258 accelcodes=200,200,200 gyrocodes=255,255,255", {"selftest racc"});
    EXPECT_EQ(0, ko.exitCode) << qeltest::describe(ko);
    EXPECT_EQ("Executing command 'selftest racc'...\n"
              "SELF TEST SENSOR_RAW_ACCELEROMETER (32) KO\n"
              "Executing command 'quit'...\n",
              ko.out);
}

// The new period takes effect when the poller's sleep of 500 ms under way ends: the run streams
// on well past it.
TEST_F(Imu6E2eStreamTest, ASlowPollerOverflowsTheFifoAndStreamingResumes) {
    // The accel runs at 1 ms while polling slows to 500 ms for 1.2 s, then returns to 5 ms.
    RunResult r = run("qmt45254", kAardvark, "qmt45254",
                      {"en racc 1", "sleep 100", "pollingperiod 500", "sleep 1200", "pollingperiod 5", "sleep 800"});
    EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
    EXPECT_NE(std::string::npos, r.err.find(" [W] FIFO overflow detected!\n")) << r.err;
    // Counts only the events printed after the echo of "pollingperiod 5": more than 100 in the
    // last 800 ms.
    const std::string tail = r.out.substr(r.out.find("Executing command 'pollingperiod 5'"));
    EXPECT_LT(100u, events(tail, "SENSOR_RAW_ACCELEROMETER").size()) << "streaming resumed";
}

TEST_F(Imu6E2eStreamTest, FailingCountReadsEndTheRun) {
    // failreg=0x72 makes the model fail reads of 0x72, one of the registers the polls read. The
    // run exits with 1.
    RunResult r = run("qmt45258", kAardvark, "qmt45258 failreg=0x72", {"en racc 5", "sleep 500"});
    EXPECT_EQ(1, r.exitCode) << qeltest::describe(r);
    EXPECT_NE(std::string::npos,
              r.err.find("Got error 'Transport error: Error polling device' while polling device.\n"
                         "Aborting program execution.\n"))
        << r.err;
}

TEST_F(Imu6E2eTest, Qmt45235StreamsTheCompassField) {
    RunResult r = run("qmt45235,auxcompass=ak09911,auxcompassaddr=0c", kAardvark,
                      "qmt45235 compass=ak09911 compassaddr=0x0c compassfield=100,-40,250 asa=128,128,128",
                      {"en rmag 20", "sleep 300", "dis rmag"});
    EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
    EXPECT_EQ("", r.err);
    const std::string prefix = "EVENT D SENSOR_RAW_MAGNETOMETER id: 0x00000022 t: ";
    size_t field = 0;
    for (const std::string& line : linesAfter(r.out, "sleep 300")) {
        if (line.rfind(prefix, 0) != 0) continue;
        // The adjustment of 128 doubles the values of this compass; the very first read may come
        // before its first measurement.
        const std::string data = line.substr(line.find("data: "));
        // Every other line must carry zeros. Five or more must carry the doubled field.
        if (data == "data: 200 -80 500") ++field;
        else EXPECT_EQ("data: 0 0 0", data) << line;
    }
    EXPECT_LE(5u, field) << r.out;
}

TEST_F(Imu6E2eTest, Qmt45235ReportsScriptedFsyncPulses) {
    RunResult r = run("qmt45235", kAardvark, "qmt45235 fsync=50", {"en racc 10", "en fsync", "sleep 400", "dis fsync"});
    EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
    EXPECT_EQ("", r.err);
    size_t pulses = 0;
    std::string previous;
    for (const std::string& line : linesAfter(r.out, "sleep 400")) {
        if (line.rfind("EVENT D SENSOR_FSYNC_EVENT id: 0x0000003c t: ", 0) == 0) {
            ++pulses;
            // Consecutive pulses must differ in their data.
            EXPECT_NE(previous, line.substr(line.find("data: "))) << "each pulse its own count";
            previous = line.substr(line.find("data: "));
        }
    }
    EXPECT_LE(4u, pulses) << r.out;
}

TEST_F(Imu6E2eTest, Qmt45235SelfTestRunsTheCompassSelfTest) {
    RunResult r = run("qmt45235,auxcompass=ak09911,auxcompassaddr=0c", kAardvark,
                      "qmt45235 compass=ak09911 compassaddr=0x0c", {"selftest racc"});
    EXPECT_EQ(0, r.exitCode) << qeltest::describe(r);
    EXPECT_EQ("", r.err);
    EXPECT_NE(std::string::npos, r.out.find("SELF TEST SENSOR_RAW_ACCELEROMETER (32) OK\n")) << r.out;
    // Needs at least one write of 10 to 0x63 in the trace.
    EXPECT_LE(1u, count("W 0x63 10")) << "the compass put in self-test mode through slave 0";
}

}  // namespace
