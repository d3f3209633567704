// The harness itself: the capture fixture and the binary runner must report exactly what happened,
// or every test built on them proves nothing.
#include "support/capture.h"
#include "support/run_binary.h"

#include <csignal>
#include <cstdio>
#include <iostream>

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
