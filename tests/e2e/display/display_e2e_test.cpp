// "disp" and "decode" in the real quorix on the dummy target: EVENT lines, hidden sensors with
// their wake-up variants, STATS lines, host time, output to a file and to a named pipe, failed
// redirections and wrong arguments.
//
// Each run gives its commands with -c. quorix prints "Executing command '<c>'..." on standard
// output before running each one, through the same stream as the event lines, so the output
// splits into segments: the lines of a segment were written after its command started and
// before the next one started.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "platform/named_pipe.h"
#include "support/quorix_run.h"

namespace {

using qeltest::RunResult;
using qeltest::describe;
using qeltest::TempDir;

// Microseconds from 1582-10-15 00:00 UTC to 1970-01-01 00:00 UTC.
constexpr uint64_t kGregorianToUnixUs = 12219292800000000ull;

RunResult quorixWith(const std::vector<std::string>& commands) {
    return qeltest::runQuorixOnDummy(commands);
}

// The lines written while the command was the latest one started (empty when it never was).
std::vector<std::string> segment(const std::string& out, const std::string& command) {
    const std::string marker = "Executing command '" + command + "'...";
    std::vector<std::string> found;
    bool inside = false;
    for (const std::string& line : qeltest::splitLines(out)) {
        if (line.rfind("Executing command '", 0) == 0) {
            inside = line == marker;
            continue;
        }
        if (inside) found.push_back(line);
    }
    return found;
}

struct EventLine {
    char status;
    std::string name;
    uint32_t sensor;
    uint64_t t;
    bool hasWt;
    uint64_t wt;
    int statusNumber;
    std::string data;
};

// Parses an EVENT line; false when the line is not one, or not in the exact form.
bool parseEvent(const std::string& line, EventLine& e) {
    static const std::regex re(
        "EVENT ([DSFP?]) (\\S*) id: 0x([0-9a-f]{8}) t: ( *[0-9]+) us(?: wt: ( *[0-9]+) us)?: "
        "([0-9]+) data: (.*)");
    std::smatch m;
    if (!std::regex_match(line, m, re)) return false;
    e.status = m[1].str()[0];
    e.name = m[2];
    e.sensor = static_cast<uint32_t>(std::stoul(m[3], nullptr, 16));
    e.t = std::stoull(m[4]);
    e.hasWt = m[5].matched;
    e.wt = e.hasWt ? std::stoull(m[5]) : 0;
    if (m[4] != qeltest::paddedTime(e.t) || (e.hasWt && m[5] != qeltest::paddedTime(e.wt))) return false;
    e.statusNumber = std::stoi(m[6]);
    e.data = m[7];
    return true;
}

std::vector<EventLine> eventsOf(const std::vector<std::string>& text, const std::string& name) {
    std::vector<EventLine> found;
    for (const std::string& line : text) {
        EventLine e;
        if (parseEvent(line, e) && e.name == name) found.push_back(e);
    }
    return found;
}

int countEvents(const std::vector<std::string>& text) {
    int n = 0;
    for (const std::string& line : text) n += line.rfind("EVENT ", 0) == 0;
    return n;
}

// The accelerometer of the dummy device ramps by (0.1, 0.2, 0.3) and counts its accuracy byte.
std::string accPayload(int k) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%f %f %f %d", 0.1 * k, 0.2 * k, 0.3 * k, k);
    return buf;
}

// Checks a stream of accelerometer lines from a start: a start event with an empty sample,
// then samples spaced by the period with the ramp payload.
void expectAccStream(const std::vector<EventLine>& events, uint64_t periodUs, int atLeast) {
    ASSERT_GE(events.size(), static_cast<std::size_t>(atLeast + 1));
    EXPECT_EQ(events[0].status, 'S');
    EXPECT_EQ(events[0].statusNumber, 1);
    EXPECT_EQ(events[0].sensor, 1u);
    EXPECT_EQ(events[0].data, "0.000000 0.000000 0.000000 0");
    for (std::size_t k = 1; k < events.size() && k <= 5; ++k) {
        EXPECT_EQ(events[k].status, 'D') << k;
        EXPECT_EQ(events[k].statusNumber, 0) << k;
        EXPECT_EQ(events[k].t, events[0].t + k * periodUs) << k;
        EXPECT_EQ(events[k].data, accPayload(static_cast<int>(k))) << k;
    }
}

// Checks a redirected output: every line is an EVENT line, and the accelerometer lines among
// them form a 20 ms stream from its start.
void expectRedirectedAccStream(const std::string& text) {
    const std::vector<std::string> lines = qeltest::splitLines(text);
    for (const std::string& line : lines) {
        EventLine e;
        EXPECT_TRUE(parseEvent(line, e)) << line;
    }
    expectAccStream(eventsOf(lines, "SENSOR_ACCELEROMETER"), 20000, 3);
}

}  // namespace

TEST(DisplayE2e, EventLinesHaveTheExactFormat) {
    const RunResult r = quorixWith({"en acc 50", "en wacc 50", "sleep 450", "dis acc", "dis wacc"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err.find("Caught"), std::string::npos) << r.err;
    const std::vector<std::string> out = qeltest::splitLines(r.out);
    const std::vector<EventLine> acc = eventsOf(out, "SENSOR_ACCELEROMETER");
    expectAccStream(acc, 50000, 3);
    ASSERT_GE(acc.size(), 2u);
    const std::vector<EventLine> wake = eventsOf(out, "SENSOR_ACCELEROMETER_WU");
    ASSERT_GE(wake.size(), 2u) << r.out;
    EXPECT_EQ(wake[0].sensor, 0x80000001u);
    EXPECT_EQ(wake[1].data, accPayload(1));
    // Nothing else is written: every line is a command echo or a well-formed EVENT line.
    for (const std::string& line : out) {
        EventLine e;
        EXPECT_TRUE(line.rfind("Executing command '", 0) == 0 || parseEvent(line, e)) << line;
        if (parseEvent(line, e)) {
            EXPECT_FALSE(e.hasWt) << line;
        }
    }
    // The one exact line that needs no masking of the timestamp.
    const EventLine& first = acc[1];
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t: %10llu us: 0 data: "
                  "0.100000 0.200000 0.300000 1",
                  static_cast<unsigned long long>(first.t));
    EXPECT_NE(r.out.find(std::string(expected) + "\n"), std::string::npos) << r.out;
}

TEST(DisplayE2e, OffAndOnWithWakeUpSensors) {
    const RunResult r = quorixWith({"en acc 20", "en wacc 20", "sleep 200",
                                    "disp off", "sleep 201",
                                    "disp off wacc", "sleep 202",
                                    "disp on", "sleep 203",
                                    "disp on wacc", "sleep 204",
                                    "dis acc", "dis wacc"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err.find("Wrong"), std::string::npos) << r.err;
    struct Phase {
        const char* command;
        bool acc;
        bool wacc;
    };
    const Phase phases[] = {{"sleep 200", true, true},
                            {"sleep 201", false, true},
                            {"sleep 202", false, false},
                            {"sleep 203", true, false},
                            {"sleep 204", true, true}};
    for (const Phase& p : phases) {
        const std::vector<std::string> seg = segment(r.out, p.command);
        EXPECT_EQ(!eventsOf(seg, "SENSOR_ACCELEROMETER").empty(), p.acc) << p.command << "\n"
                                                                         << r.out;
        EXPECT_EQ(!eventsOf(seg, "SENSOR_ACCELEROMETER_WU").empty(), p.wacc) << p.command << "\n"
                                                                             << r.out;
    }
}

TEST(DisplayE2e, StatsLinesFollowDataLines) {
    const RunResult r = quorixWith({"disp stats", "en acc 20", "sleep 200", "dis acc", "sleep 30",
                                    "disp stats off", "en acc 20", "sleep 150", "dis acc"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const std::vector<std::string> out = qeltest::splitLines(r.out);
    int dataLines = 0;
    uint64_t expectedCount = 1;
    for (std::size_t i = 0; i < out.size(); ++i) {
        EventLine e;
        if (parseEvent(out[i], e) && e.status == 'D') {
            if (i + 1 < out.size() && out[i + 1].rfind("    STATS", 0) == 0) {
                ++dataLines;
                char expected[200];
                if (expectedCount == 1) {
                    std::snprintf(expected, sizeof expected,
                                  "    STATS cnt: 1 dt: 0.000 ms mean: 0.000 ms (0.000 Hz) std: "
                                  "0.000 ms min/max: 0.000/0.000 ms");
                } else {
                    std::snprintf(expected, sizeof expected,
                                  "    STATS cnt: %llu dt: 20.000 ms mean: 20.000 ms (50.000 Hz) "
                                  "std: 0.000 ms min/max: 20.000/20.000 ms",
                                  static_cast<unsigned long long>(expectedCount));
                }
                EXPECT_EQ(out[i + 1], expected);
                ++expectedCount;
            }
        } else if (out[i].rfind("    STATS", 0) == 0) {
            EventLine before;
            EXPECT_TRUE(i > 0 && parseEvent(out[i - 1], before) && before.status == 'D')
                << "STATS line after a line that is not a data line: " << out[i - 1];
        }
    }
    EXPECT_GE(dataLines, 5) << r.out;
    // With statistics off, the second stream has data lines and no STATS line.
    const std::vector<std::string> off = segment(r.out, "sleep 150");
    EXPECT_GT(countEvents(off), 0) << r.out;
    for (const std::string& line : off) EXPECT_EQ(line.find("STATS"), std::string::npos) << line;
}

TEST(DisplayE2e, HostTimeIsMicrosecondsSinceGregorianStart) {
    const RunResult r = quorixWith({"disp hosttime", "en acc 50", "sleep 200", "disp hosttime off",
                                    "sleep 201", "dis acc"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const std::vector<EventLine> with = eventsOf(segment(r.out, "sleep 200"), "SENSOR_ACCELEROMETER");
    ASSERT_GE(with.size(), 2u) << r.out;
    for (const EventLine& e : with) {
        ASSERT_TRUE(e.hasWt);
        // The dummy device stamps its samples with the same wall clock (at most a period ahead
        // of the poll that makes them), and the line is written shortly after.
        const int64_t lag = static_cast<int64_t>(e.wt - kGregorianToUnixUs - e.t);
        EXPECT_GT(lag, -1000000) << e.wt << " " << e.t;
        EXPECT_LT(lag, 10000000) << e.wt << " " << e.t;
    }
    const std::vector<EventLine> without =
        eventsOf(segment(r.out, "sleep 201"), "SENSOR_ACCELEROMETER");
    ASSERT_FALSE(without.empty()) << r.out;
    for (const EventLine& e : without) EXPECT_FALSE(e.hasWt);
}

TEST(DisplayE2e, OutputToFileThenBackToStandardOutput) {
    TempDir dir;
    const std::string path = dir.file("events.txt");
    const RunResult r = quorixWith({"disp > " + path, "en acc 20", "sleep 200", "disp > off",
                                    "sleep 201", "dis acc"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err.find("Caught"), std::string::npos) << r.err;
    EXPECT_EQ(countEvents(segment(r.out, "en acc 20")), 0) << r.out;
    EXPECT_EQ(countEvents(segment(r.out, "sleep 200")), 0) << r.out;
    EXPECT_GT(countEvents(segment(r.out, "sleep 201")), 0) << r.out;

    const std::string text = qeltest::readFile(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    expectRedirectedAccStream(text);
}

TEST(DisplayE2e, OutputToNamedPipeWithReader) {
    TempDir dir;
    const std::string path = dir.file("events.fifo");
    NamedPipe reader;
    reader.open(path, false, true, false);  // the FIFO and its read end, open before quorix runs
    const RunResult r = quorixWith({"disp >| " + path, "en acc 20", "sleep 150", "disp >| off",
                                    "sleep 201", "dis acc"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err.find("Caught"), std::string::npos) << r.err;
    EXPECT_EQ(countEvents(segment(r.out, "sleep 150")), 0) << r.out;
    EXPECT_GT(countEvents(segment(r.out, "sleep 201")), 0) << r.out;

    FILE* in = reader.file();
    ASSERT_NE(in, nullptr);
    std::string received;
    char buf[512];
    while (std::fgets(buf, sizeof buf, in)) received += buf;  // quorix has closed its end
    std::fclose(in);
    expectRedirectedAccStream(received);
}

TEST(DisplayE2e, FailedRedirectionsKeepStandardOutput) {
    TempDir dir;
    const std::string file = dir.file("no/such/dir/events.txt");
    const std::string pipe = dir.file("nosuch.fifo");
    const RunResult r = quorixWith({"disp > " + file, "disp >| " + pipe, "en acc 20", "sleep 200",
                                    "dis acc"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_NE(r.err.find("Caught exception 'Cannot open file '" + file +
                         "'' after executing command 'disp > " + file + "'\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Caught exception 'Cannot open pipe '" + pipe +
                         "'' after executing command 'disp >| " + pipe + "'\n"),
              std::string::npos)
        << r.err;
    EXPECT_GT(countEvents(segment(r.out, "sleep 200")), 0) << r.out;
}

TEST(DisplayE2e, WrongArgumentsAreReported) {
    const char* const wrong[] = {"disp", "disp stats foo", "disp hosttime x", "disp >",
                                 "disp pipe", "disp bogus", "disp OFF", "decode", "decode xyz f",
                                 "decode acc f xyz"};
    std::vector<std::string> commands(std::begin(wrong), std::end(wrong));
    const RunResult r = quorixWith(commands);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::string expected;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        expected += "Wrong command argument. Try \"help\".\n";
    }
    EXPECT_EQ(r.err, expected);
}

TEST(DisplayE2e, DecodeReplacesAndRestoresThePayloadFormat) {
    const RunResult r = quorixWith({"decode acc f f f #u8[12] u8", "en acc 20", "sleep 150",
                                    "decode acc f xyz", "sleep 151", "decode acc", "sleep 152",
                                    "dis acc"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "Wrong command argument. Try \"help\".\n");
    const std::regex decoded("[0-9]+\\.[0-9]{6} [0-9]+\\.[0-9]{6} [0-9]+\\.[0-9]{6} [0-9]+\\.000000 ");
    const std::regex builtIn("[0-9]+\\.[0-9]{6} [0-9]+\\.[0-9]{6} [0-9]+\\.[0-9]{6} [0-9]+");
    for (const char* phase : {"sleep 150", "sleep 151"}) {
        const std::vector<EventLine> events = eventsOf(segment(r.out, phase), "SENSOR_ACCELEROMETER");
        ASSERT_FALSE(events.empty()) << phase << "\n" << r.out;
        for (const EventLine& e : events) {
            EXPECT_TRUE(std::regex_match(e.data, decoded)) << phase << ": " << e.data;
        }
    }
    const std::vector<EventLine> restored =
        eventsOf(segment(r.out, "sleep 152"), "SENSOR_ACCELEROMETER");
    ASSERT_FALSE(restored.empty()) << r.out;
    for (const EventLine& e : restored) {
        EXPECT_TRUE(std::regex_match(e.data, builtIn)) << e.data;
    }
}
