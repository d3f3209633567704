// The harness itself: the capture fixture and the binary runner must report exactly what happened,
// or every test built on them proves nothing.
#include "support/capture.h"
#include "support/quorix_run.h"
#include "support/run_binary.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

using namespace qeltest;

class CaptureTest : public CaptureFixture {};

TEST_F(CaptureTest, SeparatesOutputAndErrorFromBothApis) {
    std::printf("c-out ");
    std::cout << "cpp-out";
    std::fprintf(stderr, "c-err ");
    std::cerr << "cpp-err";
    EXPECT_EQ(capturedOut(), "c-out cpp-out");
    EXPECT_EQ(capturedErr(), "c-err cpp-err");
}

TEST_F(CaptureTest, RecaptureStartsEmpty) {
    std::printf("first");
    recapture();
    std::printf("second");
    EXPECT_EQ(capturedOut(), "second");
}

TEST(RunBinary, ReportsOutputErrorAndExitCode) {
    auto r = runBinary("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timedOut);
}

TEST(RunBinary, FeedsStandardInputAndEnvironment) {
    RunOptions o;
    o.stdinText = "line1\nline2\n";
    o.env["QEL_PROBE"] = "value";
    auto r = runBinary("/bin/sh", {"-c", "cat; echo $QEL_PROBE"}, o);
    EXPECT_EQ(r.out, "line1\nline2\nvalue\n");
    EXPECT_EQ(r.exitCode, 0);
}

TEST(RunBinary, KillsAChildPastItsTimeLimit) {
    RunOptions o;
    o.timeout = std::chrono::milliseconds(300);
    auto r = runBinary("/bin/sleep", {"30"}, o);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
}

TEST(RunBinary, ReportsTerminatingSignal) {
    auto r = runBinary("/bin/sh", {"-c", "kill -TERM $$"});
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.exitCode, -1);
}

TEST(RunBinary, QuorixIsBuilt) {
    auto r = runBinary(binPath("quorix"), {"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("quorix 3.9.17-dev\n", 0), 0u) << r.out;
}

// ---- time fields ----

// Event, get-data and log lines print their time as "%10llu". A machine started seconds ago has a
// monotonic clock of a few digits (blanks before it), a long-running one up to twenty (none): the
// mask takes every width, padded as printed or not.
TEST(MaskTimes, TakesATimeOfAnyWidth) {
    const std::string digits = "12345678901234567890";  // 20 digits: within 2^64 - 1
    for (std::size_t width = 1; width <= digits.size(); ++width) {
        const std::string number = digits.substr(0, width);
        const std::string padded = paddedTime(std::stoull(number));
        ASSERT_EQ(padded, std::string(width < 10 ? 10 - width : 0, ' ') + number);
        for (const std::string& field : {padded, number}) {
            SCOPED_TRACE("'" + field + "'");
            EXPECT_EQ(maskTimes("EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t: " + field +
                                " us: 0 data: 0.048828 0.049316 0.049805 3\n"),
                      "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t: T us: 0 data: 0.048828 0.049316 0.049805 3\n");
            EXPECT_EQ(maskTimes("EVENT F SENSOR_ACCELEROMETER id: 0x00000001 t: " + field + " us wt: " + field +
                                " us: 2 data: \n"),
                      "EVENT F SENSOR_ACCELEROMETER id: 0x00000001 t: T us wt: T us: 2 data: \n");
            EXPECT_EQ(maskTimes("GET DATA SENSOR_ACCELEROMETER (1) t: " + field + " data: 0.048828 0\n"),
                      "GET DATA SENSOR_ACCELEROMETER (1) t: T data: 0.048828 0\n");
            EXPECT_EQ(maskTimes("t: " + field), "t: T");
        }
    }
}

// Only a time field is masked: a label that merely ends in "t:", or one with no number after its
// blank, stays as it is, and so does every other number.
TEST(MaskTimes, KeepsEverythingElse) {
    const char* const kept[] = {
        "    STATS cnt: 12 dt: 20.000 ms mean: 20.000 ms (50.000 Hz) std: 0.000 ms\n",
        "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t: T us: 0 data: 1 2 3\n",
        "READ MEMS REG(SENSOR_ACCELEROMETER) 0x10[1]= 0x5\n",
        "count:  7\n",
        "at: 5, t:x, t:5, t:\n",
        "t: ",
    };
    for (const char* text : kept) EXPECT_EQ(maskTimes(text), text);
    EXPECT_EQ(maskTimes("cnt: 3\nt:  42 us\nwt: 7"), "cnt: 3\nt: T us\nwt: T");
}
