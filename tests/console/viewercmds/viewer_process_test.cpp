// A viewer child process: its arguments arrive as separate words, unchanged; writes to a viewer
// that has gone fail instead of ending this process; a stopped viewer leaves no zombie.
#include <gtest/gtest.h>

#include "platform/broken_pipe.h"
#include "console/viewer_process.h"
#include "console/viewercmds/viewer_fixture.h"

namespace {

using namespace viewertest;

// Each test calls ignoreBrokenPipeSignal first, so that writing to a viewer that has already
// exited can be seen as a failed write instead of ending the test process.
class ViewerProcessTest : public ViewerFixture {
protected:
    void SetUp() override {
        ViewerFixture::SetUp();
        ignoreBrokenPipeSignal();
    }
};

TEST_F(ViewerProcessTest, ArgumentsReachTheProgramAsGiven) {
    const std::vector<std::string> args = {"--title=kubivo: A  B", "\"quoted\"", "", "a;b|c $HOME",
                                           "*"};
    ViewerProcess viewer(kStandinDir + "/kubivo", args);
    ASSERT_TRUE(viewer.write("1 2 3 4 \n"));
    const std::vector<std::string> lines = waitLines(viewer.pid(), 1);
    EXPECT_EQ(lines, std::vector<std::string>{"1 2 3 4 "});
    EXPECT_EQ(runOf(viewer.pid()).args, args) << joined(runOf(viewer.pid()).args);
}

TEST_F(ViewerProcessTest, WriteToAnEndedViewerFailsAndStopReaps) {
    setenv("QEL_STANDIN_EXIT_AFTER", "0", 1);
    ViewerProcess viewer(kStandinDir + "/kubivo", {});
    const long pid = viewer.pid();
    ASSERT_TRUE(waitUntil([&] { return viewer.hasEnded(); }));
    // hasEnded reporting true while the process no longer exists shows that hasEnded has reaped
    // the child.
    EXPECT_FALSE(processExists(pid)) << "ended but not reaped";
    EXPECT_FALSE(viewer.write("1 0 0 0 \n"));
    // The second write and the second stop check that repeated calls on an ended viewer keep
    // failing, or do nothing, rather than misbehaving.
    EXPECT_FALSE(viewer.write("1 0 0 0 \n"));
    viewer.stop();
    viewer.stop();
}

TEST_F(ViewerProcessTest, StopKillsARunningViewerAndReapsIt) {
    ViewerProcess viewer(kStandinDir + "/kubivo", {});
    const long pid = viewer.pid();
    EXPECT_FALSE(viewer.hasEnded());
    EXPECT_TRUE(processExists(pid));
    viewer.stop();
    EXPECT_FALSE(processExists(pid));
    EXPECT_TRUE(viewer.hasEnded());
    EXPECT_FALSE(viewer.write("1 0 0 0 \n"));
}

TEST_F(ViewerProcessTest, ProgramThatCannotStartEndsAtOnce) {
    // The path names a file that does not exist, so the child can never run a program.
    ViewerProcess viewer(work_.file("no-such-program"), {});
    ASSERT_TRUE(waitUntil([&] { return viewer.hasEnded(); }));
    EXPECT_FALSE(viewer.write("1 0 0 0 \n"));
}

}  // namespace
