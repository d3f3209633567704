// "disp" and "decode" in process: EVENT and STATS lines, hidden sensors, host time, redirection
// to files and named pipes, wrong arguments, and the event output's lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console/command_alias.h"
#include "console/command_decode.h"
#include "console/command_set.h"
#include "console/command_disp.h"
#include "quorix/commands_sensor.h"
#include "console/device_logger.h"
#include "console/event_data_printer.h"
#include "console/event_output.h"
#include "console/sensor_events_dispatcher.h"
#include "platform/event_sink.h"
#include "platform/named_pipe.h"
#include "device/sensor_types.h"
#include "support/capture.h"
#include "support/run_binary.h"
#include "support/thrown.h"

namespace {

using qeltest::TempDir;

SensorEvent makeEvent(uint32_t sensor, uint32_t status, uint64_t timestamp) {
    SensorEvent e;
    // Zeroing the whole struct keeps the unused payload and padding fixed. The raw-byte dump of an
    // unknown type and every expected line can then be compared exactly.
    std::memset(&e, 0, sizeof e);
    e.sensor = sensor;
    e.status = status;
    e.timestamp = timestamp;
    const float xyz[3] = {1.0f, 2.0f, 3.0f};
    std::memcpy(e.data, xyz, sizeof xyz);
    e.data[24] = 1;
    return e;
}

SensorEvent accData(uint64_t timestamp) {
    return makeEvent(SENSOR_ACCELEROMETER, SENSOR_EVENT_DATA, timestamp);
}

// The accelerometer type with the wake-up flag added. The expected lines show it printed as
// SENSOR_ACCELEROMETER_WU with id 0x80000001.
const uint32_t kWakeAcc = SENSOR_ACCELEROMETER | QEL_SENSOR_WAKEUP_FLAG;

// Microseconds from 1582-10-15 00:00 UTC to 1970-01-01 00:00 UTC.
constexpr uint64_t kGregorianToUnixUs = 12219292800000000ull;

// The pipeline pieces disp works with; the event output goes to a file of a private folder.
class DisplayTest : public ::testing::Test {
protected:
    // Events go to a file in the private folder instead of standard output, so taken() can read
    // back exactly what was printed. disp_ is made last because it takes the dispatcher, output
    // and printer.
    void SetUp() override {
        sinkPath_ = dir_.file("sink.txt");
        sink_ = std::fopen(sinkPath_.c_str(), "w");
        ASSERT_NE(sink_, nullptr);
        output_.setFile(sink_);
        disp_ = std::make_unique<CommandDisplay>(&dispatcher_, &output_, &printer_);
    }
    // The display goes first; the destruction test shows it hands the output back to standard
    // output. The output is then set to stdout again before the sink is closed, so it is never
    // left holding a closed FILE.
    void TearDown() override {
        disp_.reset();
        output_.setFile(stdout);
        std::fclose(sink_);
    }

    void send(const SensorEvent& e) { dispatcher_.onSensorEvent(e); }
    bool run(const std::string& args) { return disp_->execute(args); }

    // What reached the sink since the last call.
    std::string taken() {
        // Reads the whole file and returns only the part after consumed_, so each call sees the
        // lines written since the previous call. This needs each printed line to have reached the
        // file by the time it returns.
        const std::string all = qeltest::readFile(sinkPath_);
        std::string fresh = all.substr(consumed_);
        consumed_ = all.size();
        return fresh;
    }

    // The lines of the STATS kind among the fresh output.
    std::vector<std::string> statsLines() {
        std::vector<std::string> found;
        std::istringstream in(taken());
        std::string line;
        while (std::getline(in, line)) {
            // rfind from position 0 is a prefix test: it only matches "    STATS" at the start of
            // the line.
            if (line.rfind("    STATS", 0) == 0) found.push_back(line);
        }
        return found;
    }

    TempDir dir_;
    std::string sinkPath_;
    FILE* sink_ = nullptr;
    std::size_t consumed_ = 0;
    EventDataPrinter printer_;
    EventOutput output_;
    SensorEventsDispatcher dispatcher_;
    // Declared after the dispatcher, output and printer, so it is destroyed before the objects it
    // points to.
    std::unique_ptr<CommandDisplay> disp_;
};

// --- EVENT lines ---

struct LineCase {
    const char* name;
    uint32_t sensor;
    uint32_t status;
    uint64_t timestamp;
    const char* line;
};

// The status letter is D, S, F or P for statuses 0 to 3 and "?" for any other. The time is
// right-aligned in ten columns and widens when needed, as the 20-digit case shows. The id is eight
// hex digits with the wake-up flag in the top bit. The reserved type prints nothing after "data:
// ".
const LineCase kLines[] = {
    {"data", SENSOR_ACCELEROMETER, 0, 1234,
     "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t:       1234 us: 0 data: "
     "1.000000 2.000000 3.000000 1\n"},
    {"start_of_wakeup_variant", kWakeAcc, 1, 12345678901,
     "EVENT S SENSOR_ACCELEROMETER_WU id: 0x80000001 t: 12345678901 us: 1 data: "
     "1.000000 2.000000 3.000000 1\n"},
    {"flush", SENSOR_ACCELEROMETER, 2, 0,
     "EVENT F SENSOR_ACCELEROMETER id: 0x00000001 t:          0 us: 2 data: "
     "1.000000 2.000000 3.000000 1\n"},
    {"poll", SENSOR_PRESSURE, 3, 99,
     "EVENT P SENSOR_PRESSURE id: 0x00000006 t:         99 us: 3 data: 1065353216\n"},
    {"other_status", SENSOR_RESERVED, 7, 5,
     "EVENT ? SENSOR_RESERVED id: 0x00000000 t:          5 us: 7 data: \n"},
    {"widest_timestamp", SENSOR_RESERVED, 0, 18446744073709551615ull,
     "EVENT D SENSOR_RESERVED id: 0x00000000 t: 18446744073709551615 us: 0 data: \n"},
};

// Each parameter runs in a fresh fixture, so taken() starts at an empty sink.
class DisplayLines : public DisplayTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(DisplayLines, EventLineHasTheExactFormat) {
    const LineCase& c = GetParam();
    send(makeEvent(c.sensor, c.status, c.timestamp));
    EXPECT_EQ(taken(), c.line);
}

// The lambda names each instance after its case, so a failure reads as e.g.
// Statuses/DisplayLines.EventLineHasTheExactFormat/flush.
INSTANTIATE_TEST_SUITE_P(Statuses, DisplayLines, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// Type 100 has no name, which leaves two spaces after "D". Its payload is dumped as raw bytes,
// starting with those of the float 1.
TEST_F(DisplayTest, UnknownTypeHasEmptyNameAndRawBytes) {
    send(makeEvent(100, 0, 1));
    const std::string line = taken();
    EXPECT_EQ(line.rfind("EVENT D  id: 0x00000064 t:          1 us: 0 data: 0x00 0x00 0x80 0x3f ", 0),
              0u)
        << line;
    // Each of the 64 payload bytes prints as "0x" plus two hex digits and a space, 5 characters
    // each. The line is the fixed head plus 64 * 5 characters plus the newline.
    EXPECT_EQ(line.size(), std::string("EVENT D  id: 0x00000064 t:          1 us: 0 data: ").size() +
                               64 * 5 + 1);
}

// A descriptor set under the name wacc changes how the base accelerometer event here prints. It
// shows two floats, each followed by a space, in place of the default three floats and the
// trailing byte.
TEST_F(DisplayTest, DecodedPayloadFollowsDescriptor) {
    CommandDecode decode(&printer_);
    ASSERT_TRUE(decode.execute("wacc f f"));
    send(accData(1));
    EXPECT_EQ(taken(),
              "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t:          1 us: 0 data: "
              "1.000000 2.000000 \n");
}

// --- hidden sensors ---

TEST_F(DisplayTest, OffHidesBaseTypesButNotWakeUpVariants) {
    // "off" with no word hides every base type, but a wake-up variant still prints until it is
    // named.
    ASSERT_TRUE(run("off"));
    send(accData(1));
    send(makeEvent(SENSOR_GYROSCOPE, 0, 2));
    EXPECT_EQ(taken(), "");
    send(makeEvent(kWakeAcc, 0, 3));
    EXPECT_NE(taken().find("SENSOR_ACCELEROMETER_WU"), std::string::npos);

    // Naming the variant hides it as well.
    ASSERT_TRUE(run("off wacc"));
    send(makeEvent(kWakeAcc, 0, 4));
    EXPECT_EQ(taken(), "");

    // A bare "on" shows the base types again but leaves the named wake-up accelerometer hidden, as
    // the expected text for time 6 shows.
    ASSERT_TRUE(run("on"));
    send(accData(5));
    send(makeEvent(kWakeAcc, 0, 6));
    EXPECT_EQ(taken(), "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t:          5 us: 0 data: "
                       "1.000000 2.000000 3.000000 1\n");

    ASSERT_TRUE(run("on wacc"));
    send(makeEvent(kWakeAcc, 0, 7));
    EXPECT_NE(taken().find("SENSOR_ACCELEROMETER_WU"), std::string::npos);
}

TEST_F(DisplayTest, OnAndOffTakeSeveralSensorsAndSkipUnknownWords) {
    // Words may be short names or type numbers in decimal or hex. The events below show that 4
    // selects the gyroscope and 0x80000002 the wake-up magnetometer. The unknown "xyz" is skipped,
    // and the command still succeeds.
    ASSERT_TRUE(run("off acc xyz 4 0x80000002"));
    send(accData(1));
    send(makeEvent(SENSOR_GYROSCOPE, 0, 2));
    send(makeEvent(SENSOR_MAGNETOMETER | QEL_SENSOR_WAKEUP_FLAG, 0, 3));
    EXPECT_EQ(taken(), "");
    send(makeEvent(SENSOR_MAGNETOMETER, 0, 4));
    EXPECT_NE(taken().find("SENSOR_MAGNETOMETER"), std::string::npos);

    // With words, "on" shows only the named sensors, so the accelerometer stays hidden and the
    // unknown "nonsense" is skipped.
    ASSERT_TRUE(run("on gyr nonsense"));
    send(makeEvent(SENSOR_GYROSCOPE, 0, 5));
    send(accData(6));
    const std::string out = taken();
    EXPECT_NE(out.find("SENSOR_GYROSCOPE"), std::string::npos);
    EXPECT_EQ(out.find("SENSOR_ACCELEROMETER"), std::string::npos);
}

TEST_F(DisplayTest, OffAllAndOffUnknownChangeNothing) {
    // Both return true, yet both kinds still print. "all" hides nothing here, and an unknown name
    // only adds nothing.
    EXPECT_TRUE(run("off all"));
    EXPECT_TRUE(run("off xyz"));
    send(accData(1));
    send(makeEvent(kWakeAcc, 0, 2));
    const std::string out = taken();
    EXPECT_NE(out.find("SENSOR_ACCELEROMETER id"), std::string::npos);
    EXPECT_NE(out.find("SENSOR_ACCELEROMETER_WU"), std::string::npos);
}

// --- statistics ---

TEST_F(DisplayTest, StatsLinesFollowDataEventsOnly) {
    // Start, flush and poll events get no STATS line and are not counted. The interval from 1000
    // to 3000 µs is 2 ms because the flush at 1500 and the poll at 1700 never became the previous
    // time.
    ASSERT_TRUE(run("stats"));
    send(makeEvent(SENSOR_ACCELEROMETER, SENSOR_EVENT_START, 500));
    EXPECT_TRUE(statsLines().empty());
    send(accData(1000));
    send(makeEvent(SENSOR_ACCELEROMETER, SENSOR_EVENT_FLUSH, 1500));
    send(makeEvent(SENSOR_ACCELEROMETER, SENSOR_EVENT_POLL, 1700));
    send(accData(3000));
    send(accData(4000));
    const std::vector<std::string> lines = statsLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "    STATS cnt: 1 dt: 0.000 ms mean: 0.000 ms (0.000 Hz) std: 0.000 ms "
                        "min/max: 0.000/0.000 ms");
    EXPECT_EQ(lines[1], "    STATS cnt: 2 dt: 2.000 ms mean: 2.000 ms (500.000 Hz) std: 0.000 ms "
                        "min/max: 2.000/2.000 ms");
    // The intervals 2 ms and 1 ms give mean 1.5 ms, rate 1000 / 1.5 = 666.667 Hz, and population
    // deviation 0.5 ms. The first line is all zeros because one data event has no interval yet.
    EXPECT_EQ(lines[2], "    STATS cnt: 3 dt: 1.000 ms mean: 1.500 ms (666.667 Hz) std: 0.500 ms "
                        "min/max: 1.000/2.000 ms");
}

TEST_F(DisplayTest, StatsLineFollowsItsEventLine) {
    // "stats on" acts like "stats". The STATS line is indented four spaces and comes right after
    // the event line it belongs to.
    ASSERT_TRUE(run("stats on"));
    send(accData(1000));
    EXPECT_EQ(taken(), "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t:       1000 us: 0 data: "
                       "1.000000 2.000000 3.000000 1\n"
                       "    STATS cnt: 1 dt: 0.000 ms mean: 0.000 ms (0.000 Hz) std: 0.000 ms "
                       "min/max: 0.000/0.000 ms\n");
}

TEST_F(DisplayTest, StatsOnWhileOnKeepsResetClearsOffStops) {
    ASSERT_TRUE(run("stats"));
    send(accData(1000));
    send(accData(2000));
    // A second "stats" while already on keeps the series. The event at 4000 is the third, with dt
    // 2 ms from 2000 and mean (1 + 2) / 2 = 1.5 ms.
    ASSERT_TRUE(run("stats"));
    send(accData(4000));
    std::vector<std::string> lines = statsLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].rfind("    STATS cnt: 3 dt: 2.000 ms mean: 1.500 ms", 0), 0u) << lines[2];

    // "stats reset" restarts the count at 1 without turning the lines off.
    ASSERT_TRUE(run("stats reset"));
    send(accData(5000));
    lines = statsLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("    STATS cnt: 1 dt: 0.000", 0), 0u) << lines[0];

    // "stats off" stops the lines.
    ASSERT_TRUE(run("stats off"));
    send(accData(6000));
    EXPECT_TRUE(statsLines().empty());
    // Turning them on again starts a new series.
    ASSERT_TRUE(run("stats on"));
    send(accData(7000));
    lines = statsLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("    STATS cnt: 1 ", 0), 0u) << lines[0];
}

TEST_F(DisplayTest, WakeUpVariantHasItsOwnSeries) {
    ASSERT_TRUE(run("stats"));
    send(accData(1000));
    // The wake-up variant keeps its own series. The base accelerometer's next interval is
    // therefore 2000 − 1000 = 1 ms, not measured from 50000.
    send(makeEvent(kWakeAcc, 0, 50000));
    send(accData(2000));
    const std::vector<std::string> lines = statsLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("    STATS cnt: 1 ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("    STATS cnt: 2 dt: 1.000 ms", 0), 0u) << lines[2];
}

TEST_F(DisplayTest, TypeOutsideTableGetsNoStats) {
    ASSERT_TRUE(run("stats"));
    // Types too large for the statistics table still print their event line, but they are given no
    // STATS line at all.
    send(makeEvent(0x7fffffff, 0, 1));
    send(makeEvent(0xffffffff, 0, 2));
    const std::string out = taken();
    EXPECT_NE(out.find("id: 0x7fffffff"), std::string::npos);
    EXPECT_NE(out.find("id: 0xffffffff"), std::string::npos);
    EXPECT_EQ(out.find("STATS"), std::string::npos);
}

TEST(DisplayStats, IntervalsFeedMinMaxMeanAndDeviation) {
    TimestampStats s;
    const uint64_t stamps[] = {10000, 11000, 14000, 15000};  // intervals 1000, 3000, 1000
    for (uint64_t t : stamps) CommandDisplay::updateStats(s, t);
    // count counts timestamps (4), while last, min and max are intervals in µs.
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(s.last, 1000);
    EXPECT_EQ(s.min, 1000);
    EXPECT_EQ(s.max, 3000);
    // The mean is over the three intervals: (1000 + 3000 + 1000) / 3 µs.
    EXPECT_DOUBLE_EQ(CommandDisplay::statsMean(s), 5000.0 / 3);
    const double mean = 5000.0 / 3;
    // A population deviation: the root of the mean square (1e6 + 9e6 + 1e6) / 3 = 11e6 / 3, minus
    // the squared mean.
    EXPECT_NEAR(CommandDisplay::statsStdDev(s), std::sqrt(11000000.0 / 3 - mean * mean), 1e-6);
}

TEST(DisplayStats, TimestampGoingBackGivesNegativeInterval) {
    TimestampStats s;
    CommandDisplay::updateStats(s, 5000);
    CommandDisplay::updateStats(s, 2000);
    // Timestamps are unsigned but the interval is signed: 2000 − 5000 gives −3000. Being the only
    // interval, it is both min and max.
    EXPECT_EQ(s.last, -3000);
    EXPECT_EQ(s.min, -3000);
    EXPECT_EQ(s.max, -3000);
}

TEST(DisplayStats, LongPauseDoesNotOverflow) {
    TimestampStats s;
    const uint64_t hour = 3600ull * 1000000;  // a squared hour in microseconds exceeds 64 bits
    CommandDisplay::updateStats(s, 0);
    CommandDisplay::updateStats(s, 10 * hour);
    CommandDisplay::updateStats(s, 10 * hour + 1000);
    EXPECT_DOUBLE_EQ(CommandDisplay::statsMean(s), (10.0 * hour + 1000) / 2);
    const double expected = (10.0 * hour - 1000) / 2;  // std of two intervals a and b: |a-b|/2
    // The deviation here is about 1.8e10 µs, so it is checked as a ratio rather than against a
    // fixed absolute tolerance.
    EXPECT_NEAR(CommandDisplay::statsStdDev(s) / expected, 1.0, 1e-9);
}

// --- host time ---

TEST_F(DisplayTest, HostTimeCountsFromGregorianCalendarStart) {
    // With hosttime on, " us wt: <n>" follows the device time. The test requires <n> to be the
    // host clock in µs counted from the Gregorian start, taken while the event is handled.
    ASSERT_TRUE(run("hosttime"));
    const auto unixUs = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    };
    // Clock readings just before and just after the send, shifted to the same origin, bracket the
    // value the line must carry.
    const uint64_t before = unixUs() + kGregorianToUnixUs;
    send(accData(42));
    const uint64_t after = unixUs() + kGregorianToUnixUs;
    const std::string line = taken();
    const std::string head = "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t:         42 us wt: ";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    const std::size_t end = line.find(" us: 0 data: 1.000000", head.size());
    ASSERT_NE(end, std::string::npos) << line;
    // The number runs from the end of head to the " us: " that starts the status field.
    const uint64_t wt = std::stoull(line.substr(head.size(), end - head.size()));
    EXPECT_GE(wt, before);
    EXPECT_LE(wt, after);

    // "hosttime off" removes the field and "hosttime on" brings it back, the same way the stats
    // switch works.
    ASSERT_TRUE(run("hosttime off"));
    send(accData(43));
    EXPECT_EQ(taken().find(" wt: "), std::string::npos);
    ASSERT_TRUE(run("hosttime on"));
    send(accData(44));
    EXPECT_NE(taken().find(" wt: "), std::string::npos);
}

// --- arguments ---

struct ArgsCase {
    const char* name;
    const char* args;
};

// Each form must make execute return false. They cover no word, an unknown word, a keyword in the
// wrong case, a wrong word after stats or hosttime, and a redirection with no target. Written as
// "|>", the pipe form is refused too.
const ArgsCase kWrongArgs[] = {
    {"no_word", ""},
    {"unknown_word", "bogus"},
    {"keyword_case_matters", "ON"},
    {"stats_other_word", "stats foo"},
    {"hosttime_other_word", "hosttime foo"},
    {"file_without_name", ">"},
    {"file_word_without_name", "file"},
    {"pipe_without_name", ">|"},
    {"pipe_word_without_name", "pipe"},
    {"pipe_written_backwards", "|> x"},
};

class DisplayWrongArgs : public DisplayTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(DisplayWrongArgs, GiveFalseAndChangeNothing) {
    // The refused command must not have touched any switch or the redirection. The event after it
    // still prints in the default form to the same sink.
    EXPECT_FALSE(run(GetParam().args));
    send(accData(1));
    EXPECT_EQ(taken(), "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t:          1 us: 0 data: "
                       "1.000000 2.000000 3.000000 1\n");
    EXPECT_EQ(output_.file(), sink_);
}

INSTANTIATE_TEST_SUITE_P(Forms, DisplayWrongArgs, ::testing::ValuesIn(kWrongArgs),
                         [](const auto& info) { return std::string(info.param.name); });

// --- redirection ---

TEST_F(DisplayTest, FileRedirectionKeepsFirstFileUntilOff) {
    const std::string a = dir_.file("a.txt");
    const std::string b = dir_.file("b.txt");
    ASSERT_TRUE(run("> " + a));
    send(accData(1));
    // While a file redirection is open, a second one still returns true but keeps writing to a; b
    // is never created.
    ASSERT_TRUE(run("file " + b));  // a second redirection needs "off" first
    send(accData(2));
    // ">| off" only closes a pipe, so it leaves the open file alone.
    ASSERT_TRUE(run(">| off"));  // not a pipe: nothing changes
    send(accData(3));
    EXPECT_EQ(taken(), "");
    // The three lines have the same length, so the size is three times the first line's length
    // plus three newlines. This shows all three events went to a.
    EXPECT_EQ(qeltest::readFile(a).size(), 3 * qeltest::readFile(a).find('\n') + 3);
    EXPECT_NE(qeltest::readFile(a).find("t:          3 us"), std::string::npos);
    std::FILE* probe = std::fopen(b.c_str(), "r");
    EXPECT_EQ(probe, nullptr);
    if (probe) std::fclose(probe);

    // "> off" closes the file and puts the output back on standard output.
    ASSERT_TRUE(run("> off"));
    EXPECT_TRUE(output_.isStandardOutput());
    // A new redirection is possible again, and truncates.
    ASSERT_TRUE(run("> " + a));
    send(accData(4));
    ASSERT_TRUE(run("file off"));
    EXPECT_EQ(qeltest::readFile(a), "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t:          4 us: "
                                    "0 data: 1.000000 2.000000 3.000000 1\n");
}

TEST_F(DisplayTest, OffWithoutRedirectionDoesNothing) {
    // Closing a redirection that was never opened succeeds and leaves the current output, the
    // sink, as it was.
    EXPECT_TRUE(run("> off"));
    EXPECT_TRUE(run(">| off"));
    EXPECT_EQ(output_.file(), sink_);
}

TEST_F(DisplayTest, FileThatCannotBeOpenedKeepsOutput) {
    const std::string bad = dir_.file("no/such/dir/x.txt");
    try {
        run("> " + bad);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // An unopenable file is reported by throwing with this message rather than by returning
        // false.
        EXPECT_EQ(std::string(e.what()), "Cannot open file '" + bad + "'");
    }
    EXPECT_EQ(output_.file(), sink_);
    send(accData(1));
    EXPECT_NE(taken().find("t:          1 us"), std::string::npos);
    // Nothing is half-open: a redirection still works.
    ASSERT_TRUE(run("> " + dir_.file("ok.txt")));
    // After the failure, a later redirection can still open, and it moves the output off the sink.
    EXPECT_NE(output_.file(), sink_);
}

TEST_F(DisplayTest, PipeThatCannotBeOpenedKeepsOutput) {
    const std::string missing = dir_.file("nosuch");
    qeltest::writeFile(dir_.file("plain"), "keep me");
    // A missing path and a regular file are both refused as pipes, with the same message and the
    // output unchanged.
    for (const std::string& name : {missing, dir_.file("plain")}) {
        try {
            run(">| " + name);
            FAIL() << "no error for " << name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open pipe '" + name + "'");
        }
        EXPECT_EQ(output_.file(), sink_);
    }
    // The refused regular file keeps its contents, so trying it as a pipe neither truncates it nor
    // writes to it.
    EXPECT_EQ(qeltest::readFile(dir_.file("plain")), "keep me");
    send(accData(1));
    EXPECT_NE(taken().find("t:          1 us"), std::string::npos);
}

TEST_F(DisplayTest, PipeWithReaderReceivesLinesUntilOff) {
    const std::string path = dir_.file("events.fifo");
    NamedPipe reader;
    reader.open(path, false, true, false);  // makes the FIFO and holds its read end
    // The redirection opens the FIFO that the reader made above.
    ASSERT_TRUE(run(">| " + path));
    send(accData(1));
    send(accData(2));
    // While a pipe is open, the file forms succeed but change nothing. Event 3 still goes to the
    // pipe and x.txt gets nothing.
    ASSERT_TRUE(run("> off"));  // a pipe is not a file: nothing changes
    ASSERT_TRUE(run("> " + dir_.file("x.txt")));  // nor while the pipe is open
    send(accData(3));
    // "pipe off" closes the write end, which lets the reader's fgets loop end.
    ASSERT_TRUE(run("pipe off"));
    EXPECT_TRUE(output_.isStandardOutput());
    EXPECT_EQ(taken(), "");

    FILE* in = reader.file();
    ASSERT_NE(in, nullptr);
    std::string received;
    char buf[256];
    while (std::fgets(buf, sizeof buf, in)) received += buf;  // ends: the writer is closed
    std::fclose(in);
    EXPECT_EQ(received,
              "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t:          1 us: 0 data: "
              "1.000000 2.000000 3.000000 1\n"
              "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t:          2 us: 0 data: "
              "1.000000 2.000000 3.000000 1\n"
              "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t:          3 us: 0 data: "
              "1.000000 2.000000 3.000000 1\n");
}

// On a pipe whose reader does not keep up, each event is written whole or dropped whole: the
// reader gets whole lines, in order, and the drops are counted and reported once the pipe takes
// events again.
class DisplayOnAFullPipe : public qeltest::CaptureFixture {};

TEST_F(DisplayOnAFullPipe, EventsAreWrittenOrDroppedWholeAndDropsReported) {
    int fds[2];
    // A non-blocking pipe: a full pipe makes a write fail at once instead of waiting for the
    // reader.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    // Shrinks the pipe to about 4096 bytes. Each line is 99 bytes, so the 200 events of about
    // 19800 bytes cannot all fit.
    ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
    const auto lineAt = [](uint64_t t) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t: %10llu us: 0 data: "
                      "1.000000 2.000000 3.000000 1\n",
                      static_cast<unsigned long long>(t));
        return std::string(line);
    };
    const uint64_t kSent = 200;  // far more than the pipe holds
    std::string got;
    {
        EventDataPrinter printer;
        EventOutput output;
        SensorEventsDispatcher dispatcher;
        CommandDisplay disp(&dispatcher, &output, &printer);
        // Wraps the write end as an event stream. "events" is the name used in the drop report
        // checked at the end.
        FILE* stream = openEventStream(fds[1], "events", true);
        ASSERT_NE(stream, nullptr);
        output.setFile(stream);
        for (uint64_t t = 1; t <= kSent; ++t) dispatcher.onSensorEvent(accData(t));
        char buf[65536];
        // Drains the pipe until read returns 0 or fails because it is empty and non-blocking.
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        // The drained pipe takes event 201, and only then is the count of the dropped events
        // written to standard error.
        dispatcher.onSensorEvent(accData(kSent + 1));  // taken again: the drops are reported
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        output.setFile(stdout);
        std::fclose(stream);
    }
    ::close(fds[0]);
    std::istringstream in(got);
    std::string line;
    uint64_t written = 0;
    uint64_t last = 0;
    while (std::getline(in, line)) {
        // Each line must equal a whole formatted line for its own time, and times must strictly
        // increase. This rules out partial and reordered lines.
        const uint64_t t = std::stoull(line.substr(line.find(" t: ") + 4));
        EXPECT_GT(t, last);
        EXPECT_EQ(line + "\n", lineAt(t));
        last = t;
        ++written;
    }
    EXPECT_EQ(last, kSent + 1);
    ASSERT_GT(written, 1u);
    // written includes event 201. The dropped count is every event up to 201 that the reader never
    // saw.
    const uint64_t dropped = kSent + 1 - written;
    // The drops are reported in one message, not one per event.
    EXPECT_EQ(capturedErr(), std::to_string(dropped) + " events dropped: 'events' did not take them\n");
}

TEST_F(DisplayTest, DestructionRestoresStandardOutputAndLeavesDispatcher) {
    ASSERT_TRUE(run("> " + dir_.file("a.txt")));
    // Destroying the display while a file is open closes it and hands the output back to standard
    // output.
    disp_.reset();
    EXPECT_TRUE(output_.isStandardOutput());
    output_.setFile(sink_);
    send(accData(1));
    // With the output pointed at the sink again, an event prints nothing, so the destroyed display
    // no longer listens to the dispatcher.
    EXPECT_EQ(taken(), "");
}

// Standard output whose reader has gone: the failure is reported once and nothing more is written
// there, also once the display has gone away at quit (it hands the output back to standard output,
// where the output already is) and an event in flight then reaches the output.
class DisplayOnABrokenStandardOutput : public qeltest::CaptureFixture {};

TEST_F(DisplayOnABrokenStandardOutput, FailureIsReportedOnceAlsoAfterTheDisplayHasGone) {
    int fds[2];
    // Closing the read end leaves a pipe with no reader, so writing to its write end fails with a
    // broken pipe.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::fflush(stdout);
    // Standard output is saved so it can be restored after the test points descriptor 1 at the
    // broken pipe.
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_NE(saved, -1);
    ASSERT_NE(::dup2(fds[1], STDOUT_FILENO), -1);
    ::close(fds[1]);
    {
        EventDataPrinter printer;
        EventOutput output;
        SensorEventsDispatcher dispatcher;
        auto disp = std::make_unique<CommandDisplay>(&dispatcher, &output, &printer);
        // This first event line fails and is reported.
        dispatcher.onSensorEvent(accData(1));
        // Destroying the display leaves the output on standard output, where it already was.
        disp.reset();
        EXPECT_TRUE(output.isStandardOutput());
        // A record written under the lock after the display is gone must not produce a second
        // report.
        EventOutput::ScopedLock lock(output);
        output.writeRecord("EVENT in flight\n", 16);
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(capturedErr(),
              "Cannot write events to 'standard output': Broken pipe. No more events are written there.\n");
}

// The delivery thread prints while the prompt changes the switches and the output: every line
// stays whole and no line is lost or split between two files.
TEST_F(DisplayTest, PromptChangesWhileEventsFlow) {
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    // Each loop sends a base and a wake-up accelerometer event, so sent rises by two.
    std::thread delivery([&] {
        uint64_t t = 0;
        while (!stop.load()) {
            send(accData(++t));
            send(makeEvent(kWakeAcc, 0, t));
            sent.fetch_add(2);
        }
    });
    const std::string file = dir_.file("a.txt");
    for (int i = 0; i < 50; ++i) {
        run("stats");
        run("off");
        run("hosttime");
        run("> " + file);
        run("on");
        run("stats reset");
        run("hosttime off");
        run("> off");
        // "> off" puts the output on standard output, so the sink is set back by hand. Only the
        // sink and a.txt are read afterwards.
        output_.setFile(sink_);
        run("stats off");
    }
    while (sent.load() < 1000) std::this_thread::yield();
    stop = true;
    delivery.join();
    // Every line in both places must be a whole event or STATS line. A line cut short or joined
    // with another fails here.
    for (const std::string& text : {taken(), qeltest::readFile(file)}) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const bool event = line.rfind("EVENT D SENSOR_ACCELEROMETER", 0) == 0 &&
                               line.find(" data: 1.000000 2.000000 3.000000 1") != std::string::npos;
            const bool stats = line.rfind("    STATS cnt: ", 0) == 0 &&
                               line.find(" ms min/max: ") != std::string::npos;
            EXPECT_TRUE(event || stats) << line;
        }
    }
}

// "disp off" holds for every line written after the command: an event whose delivery was
// under way while the command ran is not printed after the text that follows the command.
TEST_F(DisplayTest, OffHoldsForEveryLineWrittenAfterTheCommand) {
    std::thread delivery;
    {
        // Holding the output from this thread makes the delivery thread wait for it.
        EventOutput::ScopedLock held(output_);
        delivery = std::thread([this] { send(accData(1)); });
        // The delivery reaches the held output meanwhile (the longer the wait, the surer).
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // "off" runs while the output is still held, from the same thread that holds it.
        ASSERT_TRUE(run("off"));
        std::fputs("after off\n", output_.file());
    }
    delivery.join();
    // Only the text written under the lock reaches the sink. Event 1, waiting for the output while
    // "off" ran, must not be printed after it.
    EXPECT_EQ(taken(), "after off\n");
}

// Console text on standard output (a command's answer, the device trace) written while event
// lines flow to standard output lands between two event lines, never inside one.
class ConsoleTextTest : public qeltest::CaptureFixture {};

TEST_F(ConsoleTextTest, CommandAnswersAndTraceLinesStayWholeBetweenEventLines) {
    int rounds = 0;
    {
        EventDataPrinter printer;
        EventOutput output;
        SensorEventsDispatcher dispatcher;
        CommandDisplay disp(&dispatcher, &output, &printer);
        CommandSensorIds ids;
        CommandSet set;
        set.add(new CommandAlias(&set, "zz", "ids"));
        CommandAliasMngr aliases(&set);
        // A device logger named "stdout" whose characters go one by one to the same standard
        // output as the events.
        FileDeviceLogger trace("stdout");
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread delivery([&] {
            uint64_t t = 0;
            while (!stop.load()) {
                dispatcher.onSensorEvent(accData(++t));
                sent.fetch_add(1);
            }
        });
        while (sent.load() == 0) std::this_thread::yield();
        // The loop runs at least 200 rounds and until 2000 events are sent, so console text and
        // events overlap many times.
        for (; rounds < 200 || sent.load() < 2000; ++rounds) {
            ASSERT_TRUE(ids.execute(""));
            ASSERT_TRUE(aliases.execute("list"));
            // Feeding one character at a time tests that a trace line is still written whole
            // between event lines.
            for (char c : std::string("fw: trace line\n")) trace.putc(c);
        }
        stop = true;
        delivery.join();
    }
    std::istringstream in(capturedOut());
    std::string line;
    int events = 0;
    int traces = 0;
    int answers = 0;
    int aliasLines = 0;
    while (std::getline(in, line)) {
        const std::string payload = ": 0 data: 1.000000 2.000000 3.000000 1";
        // An event line must both start with the full head and end with the full payload, so a
        // line broken in the middle matches no kind.
        if (line.rfind("EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t: ", 0) == 0 &&
            line.size() > payload.size() &&
            line.compare(line.size() - payload.size(), payload.size(), payload) == 0) {
            ++events;
        } else if (line == "fw: trace line") {
            ++traces;
        } else if (line == "zz = 'ids'") {
            ++aliasLines;
        } else if (line.rfind("  1 [0x01] acc - SENSOR_ACCELEROMETER", 0) == 0 ||
                   line.rfind("For wake-up variant", 0) == 0 || line.rfind("eg: 'wacc'", 0) == 0 ||
                   (line.size() > 12 && line[0] == ' ' && line.find(" [0x") == 3)) {
            // Any line of the sensor table printed by the ids command counts as part of an answer.
            ++answers;
        } else {
            ADD_FAILURE() << "broken line: '" << line << "'";
        }
    }
    // The counts must match: one trace line and one alias line per round, and more answer lines
    // than rounds because each ids answer has several lines.
    EXPECT_GE(events, 2000);
    EXPECT_EQ(traces, rounds);
    EXPECT_EQ(aliasLines, rounds);
    EXPECT_GT(answers, rounds);
}

// The help names only forms the command takes: each synopsis line and each form quoted in the
// sentences before it, with its placeholders filled in, is accepted (a pipe that cannot be opened
// raises, which is not a refused form).
TEST_F(DisplayTest, HelpNamesOnlyFormsTheCommandTakes) {
    EXPECT_EQ(disp_->shortHelp, "enable or disable display of sensor event to sdtout or pipe");
    const std::string& help = disp_->longHelp;
    // Quoted forms are taken only from the prose before the synopsis heading.
    const std::size_t synopsis = help.find("\nSynopsys:\n");
    ASSERT_NE(synopsis, std::string::npos) << help;

    std::vector<std::string> forms;
    // Each pair of quotes gives one form, and q jumps to the closing quote so that quote is not
    // taken as an opening one.
    for (std::size_t q = help.find('"'); q != std::string::npos && q < synopsis;
         q = help.find('"', q + 1)) {
        const std::size_t end = help.find('"', q + 1);
        ASSERT_NE(end, std::string::npos);
        forms.push_back(help.substr(q + 1, end - q - 1));
        q = end;
    }
    std::istringstream lines(help.substr(synopsis + std::strlen("\nSynopsys:\n")));
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_EQ(line.rfind("  disp ", 0), 0u) << line;
        // Each synopsis line is "  disp ..." followed by three or more spaces and a description.
        // Only the part before that gap is the form.
        forms.push_back(line.substr(2, line.find("   ") - 2));  // the form, before its words
    }
    // 3 quoted forms plus 8 synopsis lines.
    EXPECT_EQ(forms.size(), 3u + 8u) << help;

    const std::string missingPipe = dir_.file("no_pipe");
    for (const std::string& form : forms) {
        // Alternatives "a|b" stand for each; placeholders become real words.
        std::vector<std::string> variants{""};
        // Builds every argument string a form stands for. For example, "disp stats on|off" gives "
        // stats on" and " stats off". Each variant begins with a space, so execute must accept
        // leading spaces.
        std::istringstream words(form);
        std::string word;
        words >> word;
        ASSERT_EQ(word, "disp") << form;
        while (words >> word) {
            if (word == "[sensor1]") word = "acc";
            if (word == "[sensor2]") word = "wgyr";
            if (word == "named_pipe") word = missingPipe;
            if (word == "filename") word = dir_.file("help.txt");
            std::vector<std::string> alternatives;
            std::size_t from = 0;
            // "|" separates alternatives, except in the ">|" operator, which is kept whole.
            for (std::size_t bar; word != ">|" && (bar = word.find('|', from)) != std::string::npos;
                 from = bar + 1) {
                alternatives.push_back(word.substr(from, bar - from));
            }
            alternatives.push_back(word.substr(from));
            std::vector<std::string> longer;
            for (const std::string& v : variants)
                for (const std::string& a : alternatives) longer.push_back(v + " " + a);
            variants.swap(longer);
        }
        for (const std::string& args : variants) {
            SCOPED_TRACE(form + " as '" + args + "'");
            try {
                EXPECT_TRUE(run(args));
            } catch (const std::runtime_error& e) {
                // A pipe form throws only because missingPipe does not exist. It is still a form
                // the command takes.
                EXPECT_EQ(std::string(e.what()), "Cannot open pipe '" + missingPipe + "'");
            }
        }
    }
    // Closes any file a form opened, so the output no longer writes to help.txt.
    run("> off");
}

// The output's file: a plain stdio file, or an event stream (where records written whole skip the
// stream's buffer).
struct OutputFileCase {
    const char* name;
    bool eventStream;
};

// Each case runs the lock test on one kind of file.
const OutputFileCase kOutputFiles[] = {{"stdio_file", false}, {"event_stream", true}};

class EventOutputLock : public ::testing::TestWithParam<OutputFileCase> {};

TEST_P(EventOutputLock, FlushesOnReleaseKeepsOrderAndRefusesNull) {
    TempDir dir;
    const std::string path = dir.file("out.txt");
    FILE* f;
    // openEventFile gives a descriptor for the path, which openEventStream wraps as an event
    // stream.
    if (GetParam().eventStream) {
        f = openEventStream(openEventFile(path), "out", true);
    } else {
        f = std::fopen(path.c_str(), "w");
        // A 64 KiB full buffer keeps short writes in the FILE, so the test can see when they are
        // flushed.
        if (f) std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    }
    ASSERT_NE(f, nullptr);
    EventOutput output;
    // Constructing an EventOutput makes it the one that instance() answers. A new output starts on
    // standard output.
    EXPECT_EQ(EventOutput::instance(), &output);
    EXPECT_TRUE(output.isStandardOutput());
    output.setFile(f);
    {
        EventOutput::ScopedLock lock(output);
        // The text stays in the FILE's buffer while the lock is held.
        std::fputs("line\n", output.file());
        EXPECT_EQ(qeltest::readFile(path), "");  // still buffered
        // The record must land after "line\n" even though that text has not been flushed yet.
        output.writeRecord("record\n", 7);       // behind the text waiting in the file
        {
            // A nested lock taken by the same holder must not deadlock.
            EventOutput::ScopedLock again(output);  // nested scopes of one holder
        }
    }
    // Releasing the outermost lock flushes, so the file now holds both in the order written.
    EXPECT_EQ(qeltest::readFile(path), "line\nrecord\n");
    {
        EventOutput::ScopedLock lock(output);
        // Text written through the FILE after a record follows the record in the file.
        output.writeRecord("alone\n", 6);
        std::fputs("after\n", output.file());
    }
    EXPECT_EQ(qeltest::readFile(path), "line\nrecord\nalone\nafter\n");
    // A null file is refused with an exception, and the current file is kept.
    EXPECT_ANY_THROW(output.setFile(nullptr));
    EXPECT_EQ(output.file(), f);
    output.setFile(stdout);
    std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Files, EventOutputLock, ::testing::ValuesIn(kOutputFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// --- decode ---

struct DecodeArgsCase {
    const char* name;
    const char* args;
    bool result;
};

// Each case gives a decode argument string and whether execute must accept it. A sensor name alone
// is accepted, and the removal test at the end of the file shows it drops the descriptor. Type
// number 70, unknown tokens and widths above 64 bits are refused.
const DecodeArgsCase kDecodeArgs[] = {
    {"descriptor", "acc f f f u8", true},
    {"no_descriptor", "acc", true},
    {"wakeup_name", "wacc s8", true},
    {"number", "0x80000001 u8", true},
    {"all", "all u8", true},
    {"no_word", "", false},
    {"unknown_sensor", "xyz f", false},
    {"type_70_number", "70 u8", false},
    {"bad_token", "acc f xyz", false},
    {"width_above_64", "acc u65", false},
};

class DecodeArgs : public ::testing::TestWithParam<DecodeArgsCase> {};

// A fresh printer for each case, so no descriptor carries over between cases.
TEST_P(DecodeArgs, Result) {
    EventDataPrinter printer;
    CommandDecode decode(&printer);
    EXPECT_EQ(decode.execute(GetParam().args), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Forms, DecodeArgs, ::testing::ValuesIn(kDecodeArgs),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a printer or an event output, decode and a redirection say so and change nothing: no
// file is created.
TEST(MissingProcessObjects, DecodeAndRedirectionAreRefused) {
    // No EventOutput exists at this point, so instance() is null.
    ASSERT_EQ(EventOutput::instance(), nullptr);
    CommandDecode decode(nullptr);
    EXPECT_EQ(qeltest::thrownMessage([&] { decode.execute("acc u8"); }),
              "No event data printer");

    TempDir dir;
    SensorEventsDispatcher dispatcher;
    // The display is made without an output and printer. A redirection then throws "No event
    // output" before any file is opened.
    CommandDisplay disp(&dispatcher, nullptr, nullptr);
    EXPECT_EQ(qeltest::thrownMessage([&] { disp.execute("> " + dir.file("x.txt")); }),
              "No event output");
    // The refused redirection created no file.
    EXPECT_EQ(std::fopen(dir.file("x.txt").c_str(), "r"), nullptr);
}

TEST_F(DisplayTest, DecodeSetsKeepsAndRemovesDescriptor) {
    CommandDecode decode(&printer_);
    EXPECT_EQ(decode.name, "decode");
    EXPECT_EQ(decode.shortHelp, "configure how sensor events data are decoded");
    // The expected text shows three floats, then "#u8[12]" passing over twelve bytes without
    // printing, so the last u8 reads the 1 that makeEvent put at index 24.
    ASSERT_TRUE(decode.execute("acc f f f #u8[12] u8"));
    send(accData(1));
    EXPECT_NE(taken().find("data: 1.000000 2.000000 3.000000 1.000000 \n"), std::string::npos);
    // A refused descriptor leaves the previous one in place, as the unchanged line for event 2
    // shows.
    EXPECT_FALSE(decode.execute("acc u8 xyz"));
    send(accData(2));
    EXPECT_NE(taken().find("data: 1.000000 2.000000 3.000000 1.000000 \n"), std::string::npos);
    // The sensor name alone removes the descriptor, so event 3 prints in the default form again.
    ASSERT_TRUE(decode.execute("acc"));
    send(accData(3));
    EXPECT_NE(taken().find("data: 1.000000 2.000000 3.000000 1\n"), std::string::npos);
}

}  // namespace
