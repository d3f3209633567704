// "cube": the viewer's command line, the lines it receives, the reference, starting and closing
// viewers, and viewers that go away on their own. The viewer is the stand-in program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <Poco/File.h>

#include <atomic>
#include <cstdio>
#include <cmath>
#include <thread>

#include "console/command_cube.h"
#include "console/viewercmds/viewer_fixture.h"
#include "device/sensor_types.h"

namespace {

using namespace viewertest;

// Key of the game rotation vector's viewer. The wake-up form of the same sensor is this value with
// the top bit set, and it gets a viewer of its own.
const uint32_t kGrv = SENSOR_GAME_ROTATION_VECTOR;

// Counts the events the dispatcher hands to the command.
class CountingCube : public CommandCubeDisplay {
public:
    using CommandCubeDisplay::CommandCubeDisplay;
    // Counts before handing the event on, so the count shows whether the dispatcher delivered the
    // event at all, whatever the base class then does with it.
    void onSensorEvent(const SensorEvent& event) override {
        ++delivered;
        CommandCubeDisplay::onSensorEvent(event);
    }
    std::atomic<int> delivered{0};
};

class CubeTest : public ViewerFixture {};

// One row of ViewerCommandLine. Every row gets a new command object, so colour and Euler state
// carry over only between the commands of the same row.
struct ArgsCase {
    const char* name;
    const char* background;             // QEL_KUBIVO_BG, or null for unset
    std::vector<std::string> commands;  // run in order; the last one starts the checked viewer
    std::vector<std::string> args;      // of the last viewer started
};

// Title the viewer gets for the game rotation vector; the wake-up form's title ends in _WU
// instead.
const char* const kGrvTitle = "--title=kubivo: SENSOR_GAME_ROTATION_VECTOR";

TEST_F(CubeTest, ViewerCommandLine) {
    // The rows show the parsing rules. The sensor comes first, then an optional "euler", then an
    // optional colour, and a word after the colour is dropped. Without a colour the background is
    // 0.9,0.9,0.9. A colour word stays for later starts, but a set QEL_KUBIVO_BG wins over it. An
    // Euler request is used up by the start that takes it. A refused "rv euler" on a running rv
    // leaves no --euler on a later start that names a colour.
    const ArgsCase cases[] = {
        {"euler then colour", nullptr, {"grv euler 0.2,0.2,0.2"},
         {kGrvTitle, "--width=320", "--height=240", "--bg=0.2,0.2,0.2", "--euler"}},
        {"colour then euler ignored", nullptr, {"grv 0.2,0.2,0.2 euler"},
         {kGrvTitle, "--width=320", "--height=240", "--bg=0.2,0.2,0.2"}},
        {"on, defaults", nullptr, {"on grv"},
         {kGrvTitle, "--width=320", "--height=240", "--bg=0.9,0.9,0.9"}},
        {"on with euler and colour", nullptr, {"on grv euler 1,0,0"},
         {kGrvTitle, "--width=320", "--height=240", "--bg=1,0,0", "--euler"}},
        {"wake-up sensor", nullptr, {"on wgrv euler"},
         {"--title=kubivo: SENSOR_GAME_ROTATION_VECTOR_WU", "--width=320", "--height=240",
          "--bg=0.9,0.9,0.9", "--euler"}},
        {"sensor by number", nullptr, {"0x0f"},
         {kGrvTitle, "--width=320", "--height=240", "--bg=0.9,0.9,0.9"}},
        {"background variable", "0,0,0", {"grv"},
         {kGrvTitle, "--width=320", "--height=240", "--bg=0,0,0"}},
        {"variable replaces an earlier colour word", "0,0,0", {"rv 0.5,0.5,0.5", "off rv", "grv"},
         {kGrvTitle, "--width=320", "--height=240", "--bg=0,0,0"}},
        {"colour word persists", nullptr, {"rv 0.1,0.2,0.3", "off rv", "grv"},
         {kGrvTitle, "--width=320", "--height=240", "--bg=0.1,0.2,0.3"}},
        {"euler request consumed by a start", nullptr, {"rv euler", "off rv", "grv"},
         {kGrvTitle, "--width=320", "--height=240", "--bg=0.9,0.9,0.9"}},
        {"colour word clears the euler request", nullptr, {"rv", "rv euler", "grv 0,1,0"},
         {kGrvTitle, "--width=320", "--height=240", "--bg=0,1,0"}},
    };
    for (const ArgsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Deletes the log at logPath_, so records of viewers started by earlier rows cannot be
        // matched in this row.
        std::remove(logPath_.c_str());
        // The variable is set or unset before any command of the row runs, so every start in the
        // row sees the same background setting.
        if (c.background) {
            setenv("QEL_KUBIVO_BG", c.background, 1);
        } else {
            unsetenv("QEL_KUBIVO_BG");
        }
        CommandCubeDisplay cube(&dispatcher_, "");
        for (const std::string& command : c.commands) ASSERT_TRUE(cube.execute(command)) << command;
        // A wake-up sensor's viewer is stored under the key with the top bit set, so a last
        // command naming wgrv is looked up there. For example, "on wgrv euler" is checked under
        // kGrv | 0x80000000.
        const long pid = cube.viewerPid(static_cast<int>(
            c.commands.back().find("wgrv") != std::string::npos ? (kGrv | 0x80000000u) : kGrv));
        ASSERT_GT(pid, 0);
        // The started program records its arguments after it starts, so this waits until at least
        // as many are logged. With >=, a longer list ends the wait and fails at the comparison
        // below instead of timing out.
        ASSERT_TRUE(waitUntil([&] { return runOf(pid).args.size() >= c.args.size(); }));
        const StandinRun run = runOf(pid);
        // The viewer is always taken from kStandinDir here, so these rows test argument building,
        // not the search.
        EXPECT_EQ(run.program, kStandinDir + "/kubivo");
        EXPECT_EQ(run.args, c.args) << joined(run.args);
    }
}

TEST_F(CubeTest, OneLinePerDataEventOfItsSensor) {
    CommandCubeDisplay cube(&dispatcher_, "");
    ASSERT_TRUE(cube.execute("grv"));
    const long pid = cube.viewerPid(kGrv);
    ASSERT_GT(pid, 0);
    // Only data events of the viewer's own sensor give a line. The START, FLUSH and POLL events,
    // the rotation vector with no viewer and the wake-up form are all dropped.
    const SensorEvent events[] = {
        quaternionEvent(kGrv, 0.01f, 0.02f, 0.03f, 0.04f),
        quaternionEvent(kGrv, 9, 9, 9, 9, SENSOR_EVENT_START),
        quaternionEvent(kGrv, 8, 8, 8, 8, SENSOR_EVENT_FLUSH),
        quaternionEvent(kGrv, 7, 7, 7, 7, SENSOR_EVENT_POLL),
        quaternionEvent(kRv, 6, 6, 6, 6),                      // no viewer for this one
        quaternionEvent(kGrv | 0x80000000u, 5, 5, 5, 5),      // nor for its wake-up form
        quaternionEvent(kGrv, 1, 0, 0, 0),
        quaternionEvent(kGrv, 0, 0, 0, 0),
        quaternionEvent(kGrv, 2, 2, 2, 2),
        quaternionEvent(kGrv, 1, 0.00001f, 0, 0),
        quaternionEvent(kGrv, -0.5f, 0.5f, -0.5f, 0.5f),
    };
    for (const SensorEvent& e : events) dispatcher_.onSensorEvent(e);
    // Each quaternion is normalised before printing. The first has length
    // sqrt(0.0001+0.0004+0.0009+0.0016) = 0.0547723, so 0.01 becomes 0.182574. 2,2,2,2 has length
    // 4 and becomes 0.5 each. All zeros is printed as it is. Six significant digits keep 0.00001
    // as 1e-05, and every line ends with a space.
    const std::vector<std::string> expected = {
        "0.182574 0.365148 0.547723 0.730297 ",
        "1 0 0 0 ",
        "0 0 0 0 ",
        "0.5 0.5 0.5 0.5 ",
        "1 1e-05 0 0 ",
        "-0.5 0.5 -0.5 0.5 ",
    };
    EXPECT_EQ(waitLines(pid, expected.size()), expected);
    // Nothing more arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // After the wait the count must not grow; a line for any dropped event would make it grow.
    EXPECT_EQ(runOf(pid).lines.size(), expected.size());
}

TEST_F(CubeTest, ReferenceSetAndReset) {
    CommandCubeDisplay cube(&dispatcher_, "");
    ASSERT_TRUE(cube.execute("on grv"));
    const long pid = cube.viewerPid(kGrv);
    // sqrt(0.5) is both the cosine and the sine of 45 degrees, so (c, 0, 0, c) is a turn of 90
    // degrees about z.
    const float c = std::sqrt(0.5f);
    dispatcher_.onSensorEvent(quaternionEvent(kGrv, 0.5f, 0.5f, 0.5f, 0.5f));
    // setref only marks the reference as pending; the next event of the sensor is taken as the
    // reference.
    ASSERT_TRUE(cube.execute("setref grv"));
    // Relative to itself the reference is the identity, so this event prints as 1 0 0 0.
    dispatcher_.onSensorEvent(quaternionEvent(kGrv, c, 0, 0, c));  // becomes the reference
    // This is 180 degrees about z. Relative to the 90-degree reference it is a 90-degree turn and
    // prints as 0.707107 0 0 0.707107.
    dispatcher_.onSensorEvent(quaternionEvent(kGrv, 0, 0, 0, 1));  // 90 degrees further about z
    // After the reset, the next event is printed as received: 0.5 0.5 0.5 0.5.
    ASSERT_TRUE(cube.execute("resetref grv"));
    dispatcher_.onSensorEvent(quaternionEvent(kGrv, 0.5f, 0.5f, 0.5f, 0.5f));
    // Both pending: the reference is taken now, the reset waits for the next event.
    ASSERT_TRUE(cube.execute("setref grv"));
    ASSERT_TRUE(cube.execute("resetref grv"));
    // Taken as the new reference, so it prints 1 0 0 0.
    dispatcher_.onSensorEvent(quaternionEvent(kGrv, 0, 1, 0, 0));
    // Printed unchanged as 0 0 1 0, which shows the pending reset took effect here. Measured
    // against the reference 0,1,0,0 it would not come out that way.
    dispatcher_.onSensorEvent(quaternionEvent(kGrv, 0, 0, 1, 0));
    // Reference commands for sensors without a viewer change nothing and succeed.
    EXPECT_TRUE(cube.execute("setref rv"));
    EXPECT_TRUE(cube.execute("resetref rv"));
    // Still one viewer: the reference commands for rv started none.
    EXPECT_EQ(cube.viewerCount(), 1u);

    const std::vector<std::string> expected = {
        "0.5 0.5 0.5 0.5 ",
        "1 0 0 0 ",
        "0.707107 0 0 0.707107 ",
        "0.5 0.5 0.5 0.5 ",
        "1 0 0 0 ",
        "0 0 1 0 ",
    };
    EXPECT_EQ(waitLines(pid, expected.size()), expected);
}

TEST_F(CubeTest, EulerAnglesFollowTheQuaternion) {
    CommandCubeDisplay cube(&dispatcher_, "");
    // The Euler request is used up by this start, so the rv viewer below starts without it.
    ASSERT_TRUE(cube.execute("grv euler"));
    ASSERT_TRUE(cube.execute("rv"));  // the request went with the first start
    const long pid = cube.viewerPid(kGrv);
    const long rvPid = cube.viewerPid(kRv);
    const float c = std::sqrt(0.5f);
    dispatcher_.onSensorEvent(quaternionEvent(kGrv, 1, 0, 0, 0));
    // Lines of an Euler viewer add three angles after the four components. The identity gives 0 0
    // 0, and this 90-degree turn about z gives 270 0 0.
    dispatcher_.onSensorEvent(quaternionEvent(kGrv, c, 0, 0, c));
    dispatcher_.onSensorEvent(quaternionEvent(kRv, 1, 0, 0, 0));
    const std::vector<std::string> expected = {"1 0 0 0 0 0 0 ",
                                               "0.707107 0 0 0.707107 270 0 0 "};
    EXPECT_EQ(waitLines(pid, expected.size()), expected);
    // The rv viewer got only the four components.
    EXPECT_EQ(waitLines(rvPid, 1), std::vector<std::string>{"1 0 0 0 "});
}

TEST_F(CubeTest, SecondStartOfTheSameSensorChangesNothing) {
    CommandCubeDisplay cube(&dispatcher_, "");
    ASSERT_TRUE(cube.execute("grv"));
    const long pid = cube.viewerPid(kGrv);
    // grv already has a viewer, so this start is refused. Yet execute still returns true, and the
    // pid stays the same.
    EXPECT_TRUE(cube.execute("on grv euler"));
    EXPECT_EQ(cube.viewerPid(kGrv), pid);
    EXPECT_EQ(cube.viewerCount(), 1u);
    // The refused start left the Euler request for the next start.
    EXPECT_TRUE(cube.eulerRequest());
    // The Euler word of the refused start is still pending, so this start gets --euler as its
    // fifth and last argument.
    ASSERT_TRUE(cube.execute("rv"));
    const long rvPid = cube.viewerPid(kRv);
    // Waits for both runs to be logged before reading the rv viewer's arguments.
    std::vector<StandinRun> r = waitRuns(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(waitUntil([&] { return runOf(rvPid).args.size() == 5; }));
    EXPECT_EQ(runOf(rvPid).args.back(), "--euler");
}

TEST_F(CubeTest, WrongArgumentsStartNothing) {
    CommandCubeDisplay cube(&dispatcher_, "");
    // Each returns false: a verb or an empty line without a sensor, a name or number that is no
    // sensor (with or without a verb), and upper-case ON, which shows the verb words are
    // case-sensitive.
    for (const char* args : {"", "on", "off", "setref", "xyz", "on xyz", "off xyz", "setref xyz",
                             "resetref 70", "70", "ON grv"}) {
        EXPECT_FALSE(cube.execute(args)) << args;
    }
    EXPECT_EQ(cube.viewerCount(), 0u);
    // Nothing started, and a colour or Euler word after a wrong sensor was not taken.
    EXPECT_FALSE(cube.execute("xyz euler 0,0,0"));
    // The Euler and colour words after a wrong sensor are not stored: the request stays off and
    // the colour keeps its default.
    EXPECT_FALSE(cube.eulerRequest());
    EXPECT_EQ(cube.colour(), "0.9,0.9,0.9");
    // No viewer process was started at all.
    EXPECT_TRUE(runs().empty());
}

TEST_F(CubeTest, OffClosesAndReapsTheViewer) {
    CountingCube cube(&dispatcher_, "");
    // With no viewer running, the command does not receive events, so the event below never
    // reaches it.
    EXPECT_TRUE(cube.execute("off rv"));  // no viewer: nothing to do
    dispatcher_.onSensorEvent(quaternionEvent(kGrv, 1, 0, 0, 0));
    EXPECT_EQ(cube.delivered, 0) << "listening without a viewer";

    ASSERT_TRUE(cube.execute("grv"));
    ASSERT_TRUE(cube.execute("rv"));
    const long grvPid = cube.viewerPid(kGrv);
    const long rvPid = cube.viewerPid(kRv);
    dispatcher_.onSensorEvent(quaternionEvent(kGrv, 1, 0, 0, 0));
    // Once viewers run, the command receives the event.
    EXPECT_EQ(cube.delivered, 1);

    ASSERT_TRUE(cube.execute("off grv"));
    // processExists being false means the process was killed and waited for, not left as a zombie.
    EXPECT_FALSE(processExists(grvPid)) << "killed but not reaped";
    EXPECT_TRUE(processExists(rvPid));
    dispatcher_.onSensorEvent(quaternionEvent(kRv, 1, 0, 0, 0));
    // Closing one viewer keeps events coming while another viewer still runs.
    EXPECT_EQ(cube.delivered, 2) << "still listening for the other viewer";

    ASSERT_TRUE(cube.execute("off rv"));
    EXPECT_FALSE(processExists(rvPid));
    dispatcher_.onSensorEvent(quaternionEvent(kRv, 1, 0, 0, 0));
    // After the last viewer closes, events no longer reach the command, so the count stays at 2.
    EXPECT_EQ(cube.delivered, 2) << "still listening after the last viewer";
    EXPECT_EQ(cube.viewerCount(), 0u);
}

TEST_F(CubeTest, DestructionClosesEveryViewer) {
    long pids[2];
    {
        CommandCubeDisplay cube(&dispatcher_, "");
        ASSERT_TRUE(cube.execute("grv"));
        ASSERT_TRUE(cube.execute("wrv"));
        pids[0] = cube.viewerPid(kGrv);
        // The wake-up rotation vector's viewer is kept under the key with the top bit set.
        pids[1] = cube.viewerPid(kRv | 0x80000000u);
        ASSERT_GT(pids[1], 0);
    }
    // Destroying the command ended both viewer processes.
    for (long pid : pids) EXPECT_FALSE(processExists(pid));
    // The dispatcher no longer knows the command (a call would reach freed memory).
    dispatcher_.onSensorEvent(quaternionEvent(kGrv, 1, 0, 0, 0));
}

TEST_F(CubeTest, ViewerThatExitsIsReapedAndReported) {
    // Set before the start so the viewer sees it. With it, the viewer program ends after its first
    // line, logged as the end "exit".
    setenv("QEL_STANDIN_EXIT_AFTER", "1", 1);
    CommandCubeDisplay cube(&dispatcher_, "");
    ASSERT_TRUE(cube.execute("grv"));
    const long pid = cube.viewerPid(kGrv);
    dispatcher_.onSensorEvent(quaternionEvent(kGrv, 1, 0, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return runOf(pid).end == "exit"; }));
    // The next event finds it gone.
    ASSERT_TRUE(waitUntil([&] {
        dispatcher_.onSensorEvent(quaternionEvent(kGrv, 1, 0, 0, 0));
        return cube.viewerCount() == 0;
    }));
    EXPECT_FALSE(processExists(pid));
    // The end is reported on standard error under the viewer's name and sensor.
    EXPECT_TRUE(reportsViewerEnd(capturedErr(), "kubivo viewer of SENSOR_GAME_ROTATION_VECTOR"));
    // A new start of the sensor gets a new viewer.
    unsetenv("QEL_STANDIN_EXIT_AFTER");
    // The sensor has no viewer now, so the start is accepted and gets a new process.
    ASSERT_TRUE(cube.execute("grv"));
    EXPECT_NE(cube.viewerPid(kGrv), pid);
}

TEST_F(CubeTest, ViewerThatStopsReadingIsKilledAndReported) {
    // With this variable, the viewer program stops reading after its first line but keeps running;
    // this is logged as the end "closed".
    setenv("QEL_STANDIN_CLOSE_AFTER", "1", 1);
    CommandCubeDisplay cube(&dispatcher_, "");
    ASSERT_TRUE(cube.execute("grv"));
    const long pid = cube.viewerPid(kGrv);
    dispatcher_.onSensorEvent(quaternionEvent(kGrv, 1, 0, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return runOf(pid).end == "closed"; }));
    // The write fails (no reader); the process itself keeps running until killed.
    ASSERT_TRUE(waitUntil([&] {
        // Writing to a viewer that no longer reads fails with a broken pipe. The command then
        // kills and reaps the viewer.
        dispatcher_.onSensorEvent(quaternionEvent(kGrv, 1, 0, 0, 0));
        return cube.viewerCount() == 0;
    }));
    // The exact text below shows the failed write is reported once, even though events kept coming
    // until the viewer was dropped, and that the end report follows it.
    EXPECT_FALSE(processExists(pid));
    // The failed write with its reason, once, then the viewer's end.
    EXPECT_EQ(capturedErr(),
              "Cannot write events to 'kubivo viewer of SENSOR_GAME_ROTATION_VECTOR': Broken pipe. "
              "No more events are written there.\n"
              "kubivo viewer of SENSOR_GAME_ROTATION_VECTOR has ended\n");
}

TEST_F(CubeTest, ExitedViewerIsReapedAtTheNextStart) {
    // With "0" the viewer program ends before any line, so no event ever reveals that it is gone.
    setenv("QEL_STANDIN_EXIT_AFTER", "0", 1);
    CommandCubeDisplay cube(&dispatcher_, "");
    ASSERT_TRUE(cube.execute("grv"));
    const long pid = cube.viewerPid(kGrv);
    ASSERT_TRUE(waitUntil([&] { return runOf(pid).end == "exit"; }));
    unsetenv("QEL_STANDIN_EXIT_AFTER");
    // No event came; starting the sensor again replaces the ended viewer.
    ASSERT_TRUE(waitUntil([&] {
        // The start is repeated until a new pid appears, and each call still returns true; the
        // ended viewer is reaped on the way.
        EXPECT_TRUE(cube.execute("grv"));
        return cube.viewerPid(kGrv) != pid;
    }));
    EXPECT_FALSE(processExists(pid));
    // Only the end report appears: no event was written, so there is no write failure to report.
    EXPECT_EQ(capturedErr(), "kubivo viewer of SENSOR_GAME_ROTATION_VECTOR has ended\n");
}

TEST_F(CubeTest, StartAndStopWhileEventsFlow) {
    // Events arrive on another thread during start and stop; both sides take the dispatcher's
    // lock and the viewer lock, and must never wait for each other.
    CommandCubeDisplay cube(&dispatcher_, "");
    std::atomic<bool> stop{false};
    // Sends grv events without pause from a second thread while the main thread starts and closes
    // viewers.
    std::thread delivery([&] {
        while (!stop) dispatcher_.onSensorEvent(quaternionEvent(kGrv, 1, 0, 0, 0));
    });
    // Eight rounds of starting and closing two viewers. A lock wait between the two threads would
    // hang here.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(cube.execute("grv"));
        ASSERT_TRUE(cube.execute("rv"));
        ASSERT_TRUE(cube.execute("off grv"));
        ASSERT_TRUE(cube.execute("off rv"));
    }
    stop = true;
    delivery.join();
    EXPECT_EQ(cube.viewerCount(), 0u);
    // Every viewer the log records, across all rounds, has ended.
    for (const StandinRun& run : runs()) EXPECT_FALSE(processExists(run.pid)) << run.pid;
}

TEST_F(CubeTest, MissingViewerIsReportedAndNothingRecorded) {
    qeltest::TempDir empty;
    // The home variable and the program directory both point at the empty directory, so the search
    // meets only the two entries made below.
    setenv("QEL_KUBIVO_HOME", empty.path().c_str(), 1);
    // Neither a directory nor a file that cannot run counts as the viewer.
    ASSERT_TRUE(Poco::File(work_.file("kubivo")).createDirectory());
    qeltest::writeFile(empty.file("kubivo"), "not a program");
    chmod(empty.file("kubivo").c_str(), 0644);

    CommandCubeDisplay cube(&dispatcher_, empty.path());
    try {
        // A missing viewer is an exception, not a false return.
        cube.execute("grv euler");
        FAIL() << "no exception";
    } catch (const Poco::NotFoundException& e) {
        EXPECT_STREQ(e.what(), "kubivo executable not found!");
    }
    EXPECT_EQ(cube.viewerCount(), 0u);
    EXPECT_EQ(cube.viewerPath(), "");
    // The Euler word was stored before the search failed, and it waits for the next start. No
    // viewer path is kept.
    EXPECT_TRUE(cube.eulerRequest()) << "the request waits for a start";
}

TEST_F(CubeTest, SearchOrder) {
    qeltest::TempDir home, programDir;
    // Each case copies this program into the directories its flags name.
    const std::string standin = kStandinDir + "/kubivo";
    struct Case {
        const char* name;
        bool inWorkDir, inHome, homeSet, inProgramDir;
        std::string expected;  // directory of the viewer found
    };
    // The search tries the working directory, then QEL_KUBIVO_HOME, then the program directory
    // given to the constructor. An unset variable skips the home directory even when it holds a
    // copy.
    const Case cases[] = {
        {"working directory first", true, true, true, true, work_.path()},
        {"then the home variable", false, true, true, true, home.path()},
        {"then the program directory", false, false, true, true, programDir.path()},
        {"unset home variable", false, true, false, true, programDir.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies from the previous case are removed first, so each case sees only its own.
        for (const std::string& dir : {work_.path(), home.path(), programDir.path()}) {
            Poco::File old(dir + "/kubivo");
            if (old.exists()) old.remove();
        }
        if (c.inWorkDir) Poco::File(standin).copyTo(work_.path());
        if (c.inHome) Poco::File(standin).copyTo(home.path());
        if (c.inProgramDir) Poco::File(standin).copyTo(programDir.path());
        if (c.homeSet) {
            setenv("QEL_KUBIVO_HOME", home.path().c_str(), 1);
        } else {
            unsetenv("QEL_KUBIVO_HOME");
        }
        CommandCubeDisplay cube(&dispatcher_, programDir.path());
        // findViewerExecutable runs the search alone, without starting a viewer.
        ASSERT_TRUE(cube.findViewerExecutable());
        EXPECT_EQ(cube.viewerPath(), c.expected + "/kubivo");
    }
}

}  // namespace
