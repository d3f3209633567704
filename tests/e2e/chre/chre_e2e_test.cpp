// The real quorix on the target "chre" with the hub model behind the simulated Cheetah (SPI) and
// Aardvark (wake and reset lines): versions at start-up, sensor records, streaming, the hub's
// failures, clean-up and the set-up failures. The library's call log shows what went on the wire.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <chrono>
#include <map>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/chre/chre_hub.h"
#include "support/live_run.h"
#include "support/quorix_run.h"
#include "support/run_binary.h"

namespace {

using namespace std::chrono_literals;
using qeltest::RunResult;
using qeltest::describe;

const char* const kVersionLine =
    " [I] CHRE fw version: hw type: 0001 hw ver: 0002 bl ver: 0003 os ver: 0004 variant ver: 12345678\n\n";

class ChreE2eTest : public ::testing::Test {
protected:
    // quorix -t chre -a dummy [extra] -c ... -c quit, with the hub's knobs on its config line.
    RunResult run(const std::vector<std::string>& commands, const std::string& knobs = "",
                  const std::vector<std::string>& extra = {"-a", "dummy", "-l", "info"},
                  const std::string& devices = "cheetah 0 1\naardvark 0 2\n") {
        const qeltest::RunOptions options = simOptions(knobs, devices);
        std::vector<std::string> args = {"-t", "chre"};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const std::string& c : commands) {
            args.push_back("-c");
            args.push_back(c);
        }
        args.push_back("-c");
        args.push_back("quit");
        return qeltest::runBinary(qeltest::binPath("quorix"), args, options);
    }
    // The simulated library's config (the devices, the hub with its knobs, the call log, and the
    // armed file of armFault) and the environment that makes quorix load it.
    qeltest::RunOptions simOptions(const std::string& knobs,
                                   const std::string& devices = "cheetah 0 1\naardvark 0 2\n") {
        std::string config = devices;
        if (!devices.empty()) config += "chip cheetah 0 chre " + knobs + "\n";
        config += "arm " + dir_.file("arm.conf") + "\n";
        qeltest::writeFile(dir_.file("sim.conf"), config + "log " + dir_.file("calls.log") + "\n");
        qeltest::RunOptions options;
        options.env["LD_LIBRARY_PATH"] = QEL_TPSIM_LIB_DIR;
        options.env["QEL_TPSIM_CONFIG"] = dir_.file("sim.conf");
        options.workDir = dir_.path();
        return options;
    }
    // A config line the simulated library applies at its next call (e.g. "unplug cheetah 0"),
    // written whole before the library can see it.
    void armFault(const std::string& line) {
        qeltest::writeFile(dir_.file("arm.tmp"), line + "\n");
        ASSERT_EQ(std::rename(dir_.file("arm.tmp").c_str(), dir_.file("arm.conf").c_str()), 0);
    }
    std::vector<std::string> calls() { return qeltest::splitLines(qeltest::readFile(dir_.file("calls.log"))); }
    // The data of the WRITE_CONFIG requests in the order sent (18 bytes as hex, from the packets).
    std::vector<std::string> configRecords() {
        std::vector<std::string> out;
        const std::string head = "91 10 00 00 12 ";
        for (const std::string& c : calls()) {
            if (c.rfind("c_ch_spi_queue_array(", 0) != 0) continue;
            const auto at = c.find(head);
            if (at == std::string::npos || at > 60) continue;
            out.push_back(c.substr(at + head.size(), 18 * 3 - 1));
        }
        return out;
    }
    static std::vector<std::string> eventLines(const std::string& out) {
        std::vector<std::string> lines;
        for (const std::string& l : qeltest::splitLines(out)) {
            if (l.rfind("EVENT ", 0) == 0) lines.push_back(l);
        }
        return lines;
    }

    // A nanoapp image file in the run's folder, built as the hub model reads its id and version.
    std::string image(const std::string& name, uint64_t id, uint32_t version, uint32_t size) {
        const std::vector<uint8_t> bytes = chresim::nanoappImage(id, version, size);
        qeltest::writeFile(dir_.file(name), std::string(bytes.begin(), bytes.end()));
        return dir_.file(name);
    }

    qeltest::TempDir dir_;
};

TEST_F(ChreE2eTest, StartupResetsTheHubReadsItsVersionsAndQuitCleansUp) {
    const RunResult r = run({});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, "Executing command 'quit'...\n");
    EXPECT_EQ(r.err, kVersionLine);
    const std::vector<std::string> log = calls();
    std::vector<std::string> gpio;
    for (const std::string& c : log) {
        if (c.rfind("c_aa_gpio_set(", 0) == 0) gpio.push_back(c);
    }
    // set-up: wake 0, reset 0, reset 1; GET_VERSIONS between wake set and release; clean-up: the
    // same reset pulse, then all lines low on close
    ASSERT_GE(gpio.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(gpio.begin(), gpio.begin() + 3),
              (std::vector<std::string>{"c_aa_gpio_set(2,0x00)", "c_aa_gpio_set(2,0x00)", "c_aa_gpio_set(2,0x20)"}));
    bool versionsSeq1 = false;
    for (const std::string& c : log) {
        if (c.rfind("c_ch_spi_queue_array(1,269,{31 01 00 00 00 00 10 00 00 00 8b 85 b1 b5 ff", 0) == 0) versionsSeq1 = true;
    }
    EXPECT_TRUE(versionsSeq1);
    ASSERT_GE(log.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 9, log.end()),
              (std::vector<std::string>{"c_aa_gpio_set(2,0x20)", "c_aa_gpio_set(2,0x00)", "c_aa_gpio_set(2,0x20)",
                                        "c_aa_gpio_set(2,0x00)", "c_aa_gpio_direction(2,0x00)", "c_aa_target_power(2,0)",
                                        "c_aa_close(2)", "c_ch_target_power(1,0)", "c_ch_close(1)"}))
        << "clean-up pulses reset, then closes the Aardvark and the Cheetah";
}

TEST_F(ChreE2eTest, StreamingAccelerometerWithFlushAndDisable) {
    const RunResult r = run({"en acc 20", "sleep 120", "flush acc", "sleep 60", "dis acc"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, kVersionLine);
    EXPECT_EQ(configRecords(),
              (std::vector<std::string>{
                  "00 03 00 00 00 00 00 00 00 00 00 00 00 c8 00 00 01 00",  // period: rate 51200, still off
                  "00 03 00 00 00 00 00 00 00 00 00 00 00 c8 00 00 01 01",  // enable
                  "00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 20",  // flush
                  "00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00"}));  // disable
    const std::vector<std::string> events = eventLines(r.out);
    ASSERT_GE(events.size(), 4u) << r.out;
    // the hub's samples in order: x = sample number, y = CHRE type 1, z = -x / 2; 20 ms apart
    int sample = 0;
    bool flushSeen = false;
    long long lastT = -1;
    for (const std::string& e : events) {
        if (e.rfind("EVENT F SENSOR_ACCELEROMETER", 0) == 0) {
            flushSeen = true;
            continue;
        }
        ASSERT_EQ(e.rfind("EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t: ", 0), 0u) << e;
        char expected[96];
        std::snprintf(expected, sizeof expected, "data: %d.000000 1.000000 -%d.%d00000 0", sample, sample / 2,
                      sample % 2 ? 5 : 0);
        EXPECT_NE(e.find(expected), std::string::npos) << e << " / " << expected;
        const long long t = std::stoll(e.substr(e.find(" t: ") + 4));
        if (lastT >= 0) {
            EXPECT_EQ(t - lastT, 20000) << e;
        }
        lastT = t;
        ++sample;
    }
    EXPECT_TRUE(flushSeen);
}

TEST_F(ChreE2eTest, RateLatencyWakeUpVariantAndPing) {
    const RunResult r = run({"odr acc 100", "batch wacc 30", "en wacc", "ping acc", "ping prox", "dis acc"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(configRecords(),
              (std::vector<std::string>{
                  "00 03 00 00 00 00 00 00 00 00 00 00 00 28 00 00 01 00",  // 100 ms: 10 Hz, 10240 in Q10
                  "00 03 00 00 1e 00 00 00 00 00 00 00 00 28 00 00 01 00",  // latency 30
                  "00 03 00 00 1e 00 00 00 00 00 00 00 00 28 00 00 01 01",  // enable, same entry
                  "00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00"}));
    EXPECT_NE(r.out.find("Ping OK - SENSOR_ACCELEROMETER (id: 1)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SENSOR_PROXIMITY"), std::string::npos) << r.out;
}

TEST_F(ChreE2eTest, TwoBusyAnswersPauseWithoutAnError) {
    const RunResult r = run({"en acc 20", "sleep 100"}, "after=4 busy=2");
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, kVersionLine);
    EXPECT_FALSE(eventLines(r.out).empty()) << r.out;
}

TEST_F(ChreE2eTest, NackingHubIsLoggedAndPollingGoesOn) {
    const RunResult r = run({"sleep 50"}, "after=1 nack=100000", {"-a", "dummy"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_NE(r.err.find(" [W] ChreDevice: Fail Reading event: rc=-1\n"), std::string::npos) << r.err;
}

TEST_F(ChreE2eTest, RefusedConfigurationFailsTheCommand) {
    const RunResult r = run({"en acc 20"}, "refuse=1");
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_NE(r.err.find("Device setting command fail"), std::string::npos) << r.err;
    EXPECT_TRUE(eventLines(r.out).empty());
}

// A user tries again after the hub refused: the retry is sent again instead of passing as
// "already enabled", and the disable of a sensor the hub never turned on sends nothing.
TEST_F(ChreE2eTest, RefusedEnableIsSentAgainOnRetry) {
    const RunResult r = run({"en acc", "en acc", "dis acc"}, "refuse=2");
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const std::string refused =
        "Caught exception 'Unspecified error: Device setting command fail' after executing command 'en acc'\n";
    EXPECT_EQ(r.err, kVersionLine + refused + refused);
    EXPECT_EQ(configRecords(),
              (std::vector<std::string>{"00 03 00 00 00 00 00 00 00 00 00 00 00 20 03 00 01 01",
                                        "00 03 00 00 00 00 00 00 00 00 00 00 00 20 03 00 01 01"}));
    EXPECT_TRUE(eventLines(r.out).empty()) << r.out;
}

TEST_F(ChreE2eTest, UnknownEventDoesNotStopLaterOnes) {
    const RunResult r = run({"en acc 20", "sleep 120"}, "unknownat=1", {"-a", "dummy"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_NE(r.err.find(" [W] ChreDevice: dropping an event of unknown type 0x000002ff (16 bytes)\n"),
              std::string::npos)
        << r.err;
    EXPECT_GE(eventLines(r.out).size(), 2u) << r.out;
}

TEST_F(ChreE2eTest, NoDeviceFailsSetUp) {
    const RunResult r = run({}, "", {"-a", "dummy"}, "");
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    EXPECT_NE(r.err.find("[QEL_MSG_LEVEL_ERROR] No Cheetah device connected\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Got 'Unspecified error: Cannot setup CHRE device. Is device connected ?' exception "
                         "while setting-up the device"),
              std::string::npos)
        << r.err;
}

TEST_F(ChreE2eTest, CheetahAsTheAdapterLeavesNoDeviceFreeForTheHub) {
    const RunResult r = run({}, "", {"-a", "cheetah"});
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    EXPECT_NE(r.err.find("[QEL_MSG_LEVEL_ERROR] Cheetah device is not free\n"), std::string::npos) << r.err;
}

TEST_F(ChreE2eTest, NanoappLoadResetsTheSensorsAndTheListShowsEveryApp) {
    const std::string first = image("first.bin", 0x0123456789ABCDEFull, 2, 4096);
    const std::string second = image("second.bin", 0x1122334455667788ull, 7, 600);
    const RunResult r = run({"en acc 20", "sleep 100", "setconfig acc nappload=" + first, "sleep 200",
                             "setconfig acc nappload=" + second, "getconfig acc napplist", "en acc 20",
                             "sleep 100"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, kVersionLine);
    const std::string list =
        "GET_CONFIG(SENSOR_ACCELEROMETER) : napplist=\n"
        "[0] .id=0x0123456789ABCDEF .ver=2 .size=4096\n"
        "[1] .id=0x1122334455667788 .ver=7 .size=600\n";
    EXPECT_NE(r.out.find(list), std::string::npos) << r.out;
    // The accelerometer streams before the first load, not between the load and its next
    // enable, and again after it.
    const std::vector<std::string> lines = qeltest::splitLines(r.out);
    size_t loaded = lines.size(), enabledAgain = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("Executing command 'sleep 200'", 0) == 0) loaded = i;
        if (lines[i] == "Executing command 'en acc 20'...") enabledAgain = i;
    }
    ASSERT_LT(loaded, enabledAgain) << r.out;
    size_t before = 0, between = 0, after = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("EVENT ", 0) != 0) continue;
        (i < loaded ? before : i < enabledAgain ? between : after)++;
    }
    EXPECT_GT(before, 0u) << r.out;
    EXPECT_EQ(between, 0u) << r.out;
    EXPECT_GT(after, 0u) << r.out;
    // The upload went out in chunks of 248 bytes at most: 17 for 4096 bytes, 3 for 600.
    size_t chunks = 0;
    for (const std::string& c : calls()) {
        if (c.rfind("c_ch_spi_queue_array(", 0) == 0 && c.find("41 10 00 00") != std::string::npos &&
            c.find("41 10 00 00") < 60) {
            ++chunks;
        }
    }
    EXPECT_EQ(chunks, 20u);
}

TEST_F(ChreE2eTest, ListWithoutAppsIsEmptyAndSucceeds) {
    const RunResult r = run({"getconfig acc napplist"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out,
              "Executing command 'getconfig acc napplist'...\n"
              "GET_CONFIG(SENSOR_ACCELEROMETER) : napplist=\n\n"
              "Executing command 'quit'...\n");
    EXPECT_EQ(r.err, kVersionLine);
}

TEST_F(ChreE2eTest, NanoappThatCannotLoadFailsTheCommand) {
    std::vector<uint8_t> foreign = chresim::nanoappImage(1, 1, 600);
    foreign[0] = 'g';
    qeltest::writeFile(dir_.file("foreign.bin"), std::string(foreign.begin(), foreign.end()));
    const std::string good = image("good.bin", 5, 1, 600);
    struct Case {
        const char* name;
        std::string file;
        const char* knobs;
        bool badImage;
    };
    const Case cases[] = {
        {"without the magic", dir_.file("foreign.bin"), "", true},
        {"missing file", dir_.file("nothing-here.bin"), "", true},
        {"refused upload", good, "refusestart=1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run({"setconfig acc nappload=" + c.file, "getconfig acc napplist"}, c.knobs,
                                {"-a", "dummy", "-d"});
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_NE(r.err.find("Unspecified error: Cannot load NanoApp"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("downloadApp: bad image!\n") != std::string::npos, c.badImage) << r.err;
        // Nothing reached the hub's app store.
        EXPECT_NE(r.out.find("GET_CONFIG(SENSOR_ACCELEROMETER) : napplist=\n\n"), std::string::npos) << r.out;
    }
}

// A request makes eleven attempts when it fails.
constexpr size_t kAttempts = 11;

const std::string kPrompt = "quorix> ";
const std::string kPollError =
    "Got error 'Transport error: Error polling device' while polling device.\nAborting program execution.\n";

// The samples of each sensor in the order displayed: the hub numbers them 0, 1, 2, ... in their
// first value. A sensor whose numbers go up by one everywhere lost nothing.
std::map<std::string, std::vector<long>> sampleNumbers(const std::string& out) {
    std::map<std::string, std::vector<long>> numbers;
    for (const std::string& line : qeltest::splitLines(out)) {
        if (line.rfind("EVENT D ", 0) != 0) continue;
        const size_t name = line.find(' ', 8);
        const size_t data = line.find(" data: ");
        if (name == std::string::npos || data == std::string::npos) continue;
        numbers[line.substr(8, name - 8)].push_back(std::stol(line.substr(data + 7)));
    }
    return numbers;
}

// Where a sensor's numbers do not go up by one: "SENSOR_X: 41 -> 45".
std::vector<std::string> gaps(const std::string& out) {
    std::vector<std::string> found;
    for (const auto& [sensor, numbers] : sampleNumbers(out)) {
        for (size_t i = 1; i < numbers.size(); ++i) {
            if (numbers[i] != numbers[i - 1] + 1) {
                found.push_back(sensor + ": " + std::to_string(numbers[i - 1]) + " -> " + std::to_string(numbers[i]));
            }
        }
    }
    return found;
}

// quorix at its prompt, for faults armed while it runs.
class ChreLiveE2eTest : public ChreE2eTest {
protected:
    // quorix -t chre -a dummy [extra] at its prompt, commands on standard input.
    void start(const std::string& knobs, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"-t", "chre", "-a", "dummy"};
        args.insert(args.end(), extra.begin(), extra.end());
        quorix_ = std::make_unique<qeltest::LiveRun>(qeltest::binPath("quorix"), args, simOptions(knobs));
        ASSERT_TRUE(quorix_->waitForErr(kPrompt, 1, 10000ms)) << quorix_->describe();
    }
    // Sends the command and waits for the prompt after its answer.
    void command(const std::string& line) {
        const size_t prompts = quorix_->countErr(kPrompt);
        ASSERT_TRUE(quorix_->send(line));
        ASSERT_TRUE(quorix_->waitForErr(kPrompt, prompts + 1, 10000ms)) << line << "\n" << quorix_->describe();
    }
    // Accelerometer, gyroscope and magnetometer at 15 ms, streaming.
    void stream() {
        ASSERT_NO_FATAL_FAILURE(start("", {}));
        for (const char* sensor : {"acc", "gyr", "mag"}) ASSERT_NO_FATAL_FAILURE(command(std::string("en ") + sensor + " 15"));
        ASSERT_TRUE(quorix_->waitForOut("EVENT D SENSOR_MAGNETOMETER", 3, 10000ms)) << quorix_->describe();
    }
    // The fault is armed while polling is stopped, so that it applies from the start of the next
    // poll: the calls it counts are those of that poll.
    void armAtTheNextPoll(const std::string& fault) {
        ASSERT_NO_FATAL_FAILURE(command("pollingperiod -1"));
        armedAt_ = quorix_->err().size();
        armFault(fault);
        ASSERT_NO_FATAL_FAILURE(command("pollingperiod 5"));
    }
    // The lines quorix wrote on standard error since the arming, prompts left out (a poll may
    // report before the prompt of the command that started it is written).
    std::vector<std::string> errLinesSinceArming() const {
        std::string err = quorix_->err().substr(armedAt_);
        for (size_t at = err.find(kPrompt); at != std::string::npos; at = err.find(kPrompt)) err.erase(at, kPrompt.size());
        return qeltest::splitLines(err);
    }
    // What quorix wrote on standard error after its last prompt.
    std::string errAfterPrompt() const {
        const std::string all = quorix_->err();
        return all.substr(all.rfind(kPrompt) + kPrompt.size());
    }
    // The stream goes on for 50 more events, quit ends the run with 0.
    void streamGoesOnAndQuits() {
        const size_t now = quorix_->countOut("EVENT ");
        ASSERT_TRUE(quorix_->waitForOut("EVENT ", now + 50, 10000ms)) << "the stream goes on\n" << quorix_->describe();
        ASSERT_TRUE(quorix_->send("quit"));
        ASSERT_TRUE(quorix_->waitExit(10000ms)) << quorix_->describe();
        EXPECT_EQ(quorix_->exitCode(), 0) << quorix_->describe();
    }
    std::unique_ptr<qeltest::LiveRun> quorix_;
    size_t armedAt_ = 0;
};

// One adapter call fails in a poll's request while the hub streams, and the adapter works again.
// A failure in the select, the write or the acknowledge read costs its attempt, which is made
// again; one in the wake line or the deselect after the exchange leaves its answer standing.
// Either way the adapter's one report is all the user sees and the stream goes on. Nothing is
// lost, except when the read failed after the hub had answered: the hub takes the request made
// again as a new one, so the event it had answered with is lost. Shifts 1 to 4 of a poll are its
// select, write, read and deselect; its second wake-line call is the one after the attempt.
struct GlitchE2eCase {
    const char* name;
    const char* fault;
    const char* report;
    size_t mostGaps;
};
void PrintTo(const GlitchE2eCase& c, std::ostream* os) { *os << c.name; }

class ChreGlitchE2eTest : public ChreLiveE2eTest, public ::testing::WithParamInterface<GlitchE2eCase> {};

TEST_P(ChreGlitchE2eTest, OneFailedCallMidStreamAndTheStreamGoesOn) {
    const GlitchE2eCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(stream());
    ASSERT_NO_FATAL_FAILURE(armAtTheNextPoll(c.fault));
    ASSERT_TRUE(quorix_->waitForErr(c.report, 1, 10000ms)) << quorix_->describe();
    ASSERT_NO_FATAL_FAILURE(streamGoesOnAndQuits());
    const std::vector<std::string> lines = errLinesSinceArming();
    ASSERT_EQ(lines.size(), 1u) << quorix_->err();
    EXPECT_EQ(lines[0].rfind(c.report, 0), 0u) << quorix_->err();
    const std::vector<std::string> lost = gaps(quorix_->out());
    EXPECT_LE(lost.size(), c.mostGaps) << ::testing::PrintToString(lost);
}

const char* const kShiftReport = "[QEL_MSG_LEVEL_ERROR] Error shifting Cheetah queue. Returned -6 (expected ";

INSTANTIATE_TEST_SUITE_P(
    Calls, ChreGlitchE2eTest,
    ::testing::Values(GlitchE2eCase{"Select", "inject c_ch_spi_batch_shift -6 1", kShiftReport, 0},
                      GlitchE2eCase{"Write", "inject c_ch_spi_batch_shift -6 1 after 1", kShiftReport, 0},
                      GlitchE2eCase{"AcknowledgeRead", "inject c_ch_spi_batch_shift -6 1 after 2", kShiftReport, 1},
                      GlitchE2eCase{"Deselect", "inject c_ch_spi_batch_shift -6 1 after 3", kShiftReport, 0},
                      GlitchE2eCase{"WakeLine", "inject c_aa_gpio_set -6 1 after 1",
                                    "[QEL_MSG_LEVEL_ERROR] aa_gpio_set(", 0}),
    [](const ::testing::TestParamInfo<GlitchE2eCase>& info) { return std::string(info.param.name); });

// Both adapters drop out for 5 ms while the hub streams, from the start of a poll: the polls
// inside the outage fail and are reported by the adapters, the run goes on, and the hub's samples
// come on after it with none lost (the hub kept them while nothing reached it).
TEST_F(ChreLiveE2eTest, ShortOutageOfBothAdaptersIsRiddenThrough) {
    ASSERT_NO_FATAL_FAILURE(stream());
    ASSERT_NO_FATAL_FAILURE(armAtTheNextPoll("outage cheetah 0 5\noutage aardvark 0 5"));
    ASSERT_TRUE(quorix_->waitForErr("[QEL_MSG_LEVEL_ERROR] ", 1, 10000ms)) << quorix_->describe();
    ASSERT_NO_FATAL_FAILURE(streamGoesOnAndQuits());
    EXPECT_EQ(quorix_->err().find("Error polling device"), std::string::npos) << quorix_->err();
    EXPECT_EQ(gaps(quorix_->out()), std::vector<std::string>{});
}

// The Cheetah, the Aardvark or both go away while the hub streams (armed in the simulated library
// while quorix runs at its prompt), at a polling period. Polls in a row that cannot use the
// adapter end the run with the poll error, after the adapter's own reports of it: also the
// Aardvark alone, whose loss leaves the hub answering over SPI. The reports stay bounded: two
// polls' worth at long periods, the polls of 15 ms at short ones.
struct LostAdapterCase {
    const char* name;
    const char* fault;  // config lines of the simulated library
    int period;         // ms
    size_t mostLines;   // on standard error before the poll error
};
void PrintTo(const LostAdapterCase& c, std::ostream* os) { *os << c.name; }

class ChreLostAdapterE2eTest : public ChreLiveE2eTest, public ::testing::WithParamInterface<LostAdapterCase> {};

TEST_P(ChreLostAdapterE2eTest, AFewPollsAfterTheLossEndTheRun) {
    const LostAdapterCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(stream());
    ASSERT_NO_FATAL_FAILURE(command("pollingperiod " + std::to_string(c.period)));
    armFault(c.fault);
    ASSERT_TRUE(quorix_->waitExit(10000ms)) << quorix_->describe();
    EXPECT_EQ(quorix_->exitCode(), 1) << quorix_->describe();
    const std::string err = errAfterPrompt();
    ASSERT_GT(err.size(), kPollError.size()) << quorix_->err();
    EXPECT_EQ(err.substr(err.size() - kPollError.size()), kPollError);
    const std::vector<std::string> lines = qeltest::splitLines(err.substr(0, err.size() - kPollError.size()));
    EXPECT_GE(lines.size(), 3u) << quorix_->err();
    EXPECT_LE(lines.size(), c.mostLines) << quorix_->err();
    for (const std::string& line : lines) {
        const bool adapter = line.rfind("[QEL_MSG_LEVEL_ERROR] ", 0) == 0 && line.find("-6") != std::string::npos;
        EXPECT_TRUE(adapter || line == " [W] ChreDevice: Fail Reading event: rc=-1") << line;
    }
}

// A poll that cannot use the Cheetah reports 23 lines (its select and deselect in each of 11
// attempts, and the failed read), one that cannot use either adapter 47.
INSTANTIATE_TEST_SUITE_P(Adapters, ChreLostAdapterE2eTest,
                         ::testing::Values(LostAdapterCase{"Cheetah", "unplug cheetah 0", 5, 150},
                                           LostAdapterCase{"Aardvark", "unplug aardvark 0", 5, 150},
                                           LostAdapterCase{"Both", "unplug cheetah 0\nunplug aardvark 0", 5, 250},
                                           LostAdapterCase{"CheetahAt1sPolls", "unplug cheetah 0", 1000, 50},
                                           LostAdapterCase{"BothAt1sPolls", "unplug cheetah 0\nunplug aardvark 0", 1000, 100},
                                           LostAdapterCase{"BothAtPeriod0", "unplug cheetah 0\nunplug aardvark 0", 0, 600}),
                         [](const ::testing::TestParamInfo<LostAdapterCase>& info) { return std::string(info.param.name); });

// One adapter call fails in about every poll, for good, and the retry or the calls beside it mend
// each one: at 1 s polls the run goes on through many such polls with the adapter's reports, and
// quit ends it with 0.
struct GlitchEveryPollCase {
    const char* name;
    const char* fault;
    const char* report;
    int period;  // ms
};
void PrintTo(const GlitchEveryPollCase& c, std::ostream* os) { *os << c.name; }

class ChreGlitchEveryPollE2eTest : public ChreLiveE2eTest, public ::testing::WithParamInterface<GlitchEveryPollCase> {};

TEST_P(ChreGlitchEveryPollE2eTest, RunGoesOnThroughThem) {
    const GlitchEveryPollCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(stream());
    ASSERT_NO_FATAL_FAILURE(command("pollingperiod " + std::to_string(c.period)));
    const size_t events = quorix_->countOut("EVENT D ");
    armFault(c.fault);
    // A poll brings one event of at most 15 samples: 75 samples are five polls or more, past the
    // two in a row that end a run when an adapter is lost.
    ASSERT_TRUE(quorix_->waitForOut("EVENT D ", events + 75, 20000ms)) << quorix_->describe();
    EXPECT_NE(quorix_->err().find(c.report), std::string::npos) << quorix_->err();
    ASSERT_TRUE(quorix_->send("quit"));
    ASSERT_TRUE(quorix_->waitExit(10000ms)) << quorix_->describe();
    EXPECT_EQ(quorix_->exitCode(), 0) << quorix_->describe();
    EXPECT_EQ(quorix_->err().find("Error polling device"), std::string::npos) << quorix_->err();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ChreGlitchEveryPollE2eTest,
    ::testing::Values(GlitchEveryPollCase{"ShiftAt1sPolls", "inject c_ch_spi_batch_shift -6 every 900 ms", kShiftReport, 1000},
                      GlitchEveryPollCase{"WakeLineAt1sPolls", "inject c_aa_gpio_set -6 every 900 ms",
                                          "[QEL_MSG_LEVEL_ERROR] aa_gpio_set(", 1000}),
    [](const ::testing::TestParamInfo<GlitchEveryPollCase>& info) { return std::string(info.param.name); });

// An adapter goes away while no poll runs (polling stopped first, so that the list is what meets
// the loss). With the Cheetah gone every request fails: the list fails with the transport error
// after the adapter's reports, and the prompt goes on. With the Aardvark gone the hub still
// answers over SPI: the list is shown, after the reports of the wake line.
struct ListE2eCase {
    const char* name;
    const char* fault;
    // The reports of one request: before its attempts, in each attempt (all of them when it
    // fails, the one when it succeeds), and after them.
    std::string before;
    std::string perAttempt;
    std::string after;
    size_t requests;
    bool fails;
};
void PrintTo(const ListE2eCase& c, std::ostream* os) { *os << c.name; }

class ChreListE2eTest : public ChreLiveE2eTest, public ::testing::WithParamInterface<ListE2eCase> {};

TEST_P(ChreListE2eTest, AppListAfterTheLoss) {
    const ListE2eCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start("app=0x0123456789ABCDEF:2:4096", {"-l", "error"}));
    ASSERT_NO_FATAL_FAILURE(command("pollingperiod -1"));
    armFault(c.fault);
    const size_t before = quorix_->err().size();
    ASSERT_NO_FATAL_FAILURE(command("getconfig acc napplist"));
    std::string reports;
    for (size_t r = 0; r < c.requests; ++r) {
        reports += c.before;
        for (size_t i = 0; i < (c.fails ? kAttempts : 1); ++i) reports += c.perAttempt;
        reports += c.after;
    }
    if (c.fails) {
        EXPECT_EQ(quorix_->err().substr(before),
                  reports + "Caught exception 'Transport error: Cannot retrieve NanoApp list' after executing command "
                            "'getconfig acc napplist'\n" + kPrompt);
        EXPECT_EQ(quorix_->out(), "");
    } else {
        EXPECT_EQ(quorix_->err().substr(before), reports + kPrompt);
        EXPECT_EQ(quorix_->out(), "GET_CONFIG(SENSOR_ACCELEROMETER) : napplist=\n"
                                  "[0] .id=0x0123456789ABCDEF .ver=2 .size=4096\n");
    }
    ASSERT_TRUE(quorix_->send("quit"));
    ASSERT_TRUE(quorix_->waitExit(10000ms)) << quorix_->describe();
    EXPECT_EQ(quorix_->exitCode(), 0) << quorix_->describe();
}

const char* const kAssert = "[QEL_MSG_LEVEL_ERROR] aa_gpio_set(48) failed with error = -6 'communication error')\n";
const char* const kRelease = "[QEL_MSG_LEVEL_ERROR] aa_gpio_set(32) failed with error = -6 'communication error')\n";
const char* const kQueue = "[QEL_MSG_LEVEL_ERROR] ch_spi_queue_clear failed with error = -6 'communication error')\n";

INSTANTIATE_TEST_SUITE_P(
    Adapters, ChreListE2eTest,
    ::testing::Values(
        // select and deselect of each attempt
        ListE2eCase{"Cheetah", "unplug cheetah 0", "", std::string(kQueue) + kQueue, "", 1, true},
        // the wake line set before the request and after its one attempt, and released; two
        // requests: the app and the empty answer after it
        ListE2eCase{"Aardvark", "unplug aardvark 0", kAssert, kAssert, kRelease, 2, false}),
    [](const ::testing::TestParamInfo<ListE2eCase>& info) { return std::string(info.param.name); });

// A hub that stops answering while its adapters work: each poll logs the failed read and polling
// goes on; the run ends with quit and 0.
TEST_F(ChreE2eTest, SilentHubIsLoggedAndPollingGoesOn) {
    const RunResult r = run({"sleep 300"}, "after=1 silent=100000", {"-a", "dummy"});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, "Executing command 'sleep 300'...\nExecuting command 'quit'...\n");
    const std::vector<std::string> lines = qeltest::splitLines(r.err);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_EQ(line, " [W] ChreDevice: Fail Reading event: rc=-1");
}

// "napplist" lists what the hub answers, and fails with the reason when the hub answers nothing,
// instead of printing an empty list as a success.
struct AppListE2eCase {
    const char* name;
    const char* knobs;
    const char* out;
    const char* err;
};
void PrintTo(const AppListE2eCase& c, std::ostream* os) { *os << c.name; }

class ChreAppListE2eTest : public ChreE2eTest, public ::testing::WithParamInterface<AppListE2eCase> {};

TEST_P(ChreAppListE2eTest, ListOrTheReasonItFailed) {
    const AppListE2eCase& c = GetParam();
    const RunResult r = run({"getconfig acc napplist"}, c.knobs, {"-a", "dummy", "-l", "error"});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, std::string("Executing command 'getconfig acc napplist'...\n") + c.out +
                         "Executing command 'quit'...\n");
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Hubs, ChreAppListE2eTest,
    ::testing::Values(
        AppListE2eCase{"OneApp", "app=0x0123456789ABCDEF:2:4096",
                       "GET_CONFIG(SENSOR_ACCELEROMETER) : napplist=\n[0] .id=0x0123456789ABCDEF .ver=2 .size=4096\n",
                       ""},
        AppListE2eCase{"SilentHub", "app=0x0123456789ABCDEF:2:4096 after=1 silent=100000", "",
                       "Caught exception 'Timeout, action did not complete in time: Cannot retrieve NanoApp list' "
                       "after executing command 'getconfig acc napplist'\n"}),
    [](const ::testing::TestParamInfo<AppListE2eCase>& info) { return std::string(info.param.name); });

}  // namespace
