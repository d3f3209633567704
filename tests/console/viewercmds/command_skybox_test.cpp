// "skybox": the viewer's command line and grid, the lines it receives, closing viewers, and
// viewers that go away on their own. The viewer is the stand-in program.
#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <thread>

#include "console/command_skybox.h"
#include "console/viewercmds/viewer_fixture.h"
#include "device/sensor_types.h"

namespace {

using namespace viewertest;

const uint32_t kGyr = SENSOR_GYROSCOPE;

class SkyboxTest : public ViewerFixture {};

TEST_F(SkyboxTest, ViewerCommandLineAndGrid) {
    struct Case {
        const char* command;
        int sensor;
        std::vector<std::string> args;
    };
    // One command object: the grid stays for later starts.
    const Case cases[] = {
        {"rv", static_cast<int>(kRv),
         {"--title=SENSOR_ROTATION_VECTOR", "--width=640", "--height=480", "--grid=5"}},
        {"off rv", -1, {}},
        {"on rv grid=10", static_cast<int>(kRv),
         {"--title=SENSOR_ROTATION_VECTOR", "--width=640", "--height=480", "--grid=10"}},
        {"gyr", static_cast<int>(kGyr),
         {"--title=SENSOR_GYROSCOPE", "--width=640", "--height=480", "--grid=10"}},
        {"wgrv grid=1,000", static_cast<int>(SENSOR_GAME_ROTATION_VECTOR | 0x80000000u),
         {"--title=SENSOR_GAME_ROTATION_VECTOR_WU", "--width=640", "--height=480",
          "--grid=1000"}},
        {"on 20 grid=15", 20,
         {"--title=SENSOR_GEOMAG_ROTATION_VECTOR", "--width=640", "--height=480", "--grid=15"}},
        // Only a word beginning with "grid=" is the grid; anything else after the sensor is left.
        {"off 20", -1, {}},
        {"20 other", 20,
         {"--title=SENSOR_GEOMAG_ROTATION_VECTOR", "--width=640", "--height=480", "--grid=15"}},
    };
    // One object serves all rows, so a grid given once stays for later starts, as the gyr row
    // shows. The default grid is 5, "grid=1,000" is read as 1000, and a word after the sensor that
    // does not begin with grid= is ignored, leaving the grid at 15.
    CommandSkybox skybox(&dispatcher_, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(skybox.execute(c.command));
        // -1 marks an off row, which has no viewer to check.
        if (c.sensor == -1) continue;
        const long pid = skybox.viewerPid(c.sensor);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitUntil([&] { return runOf(pid).args.size() >= c.args.size(); }));
        // This viewer is taken from the same directory under its own name.
        EXPECT_EQ(runOf(pid).program, kStandinDir + "/orbimo");
        EXPECT_EQ(runOf(pid).args, c.args) << joined(runOf(pid).args);
    }
}

TEST_F(SkyboxTest, UnreadableGridIsASyntaxErrorAndStartsNothing) {
    CommandSkybox skybox(&dispatcher_, "");
    // An unreadable grid throws instead of returning false. A non-number, an empty value, a
    // fraction and a number too large are all refused.
    for (const char* command : {"rv grid=x", "on rv grid=", "rv grid=2.5", "rv grid=99999999999"}) {
        EXPECT_THROW(skybox.execute(command), Poco::SyntaxException) << command;
    }
    EXPECT_EQ(skybox.viewerCount(), 0u);
    // The refused grid words leave the default of 5.
    EXPECT_EQ(skybox.grid(), 5.0f);
    EXPECT_TRUE(runs().empty());
}

TEST_F(SkyboxTest, WrongArgumentsStartNothing) {
    CommandSkybox skybox(&dispatcher_, "");
    // Each returns false: empty, verbs without a sensor, unknown names and numbers, and a grid
    // word before the sensor, since the sensor must come first.
    for (const char* args : {"", "on", "off", "xyz", "on xyz", "off xyz", "70", "grid=10 rv"}) {
        EXPECT_FALSE(skybox.execute(args)) << args;
    }
    // Closing a sensor that has no viewer succeeds and does nothing.
    EXPECT_TRUE(skybox.execute("off rv"));  // no viewer: nothing to do
    EXPECT_EQ(skybox.viewerCount(), 0u);
    EXPECT_TRUE(runs().empty());
}

TEST_F(SkyboxTest, LinesCarryTheQuaternionAsReceived) {
    CommandSkybox skybox(&dispatcher_, "");
    ASSERT_TRUE(skybox.execute("rv"));
    const long pid = skybox.viewerPid(kRv);
    dispatcher_.onSensorEvent(quaternionEvent(kRv, 0.01f, 0.02f, 0.03f, 0.04f));
    dispatcher_.onSensorEvent(quaternionEvent(kRv, 3, 3, 3, 3, SENSOR_EVENT_START));
    dispatcher_.onSensorEvent(quaternionEvent(kRv, 3, 3, 3, 3, SENSOR_EVENT_FLUSH));
    dispatcher_.onSensorEvent(quaternionEvent(kRv, 3, 3, 3, 3, SENSOR_EVENT_POLL));
    // The gyroscope has no viewer, so this event gives no line; neither do the START, FLUSH and
    // POLL events above.
    dispatcher_.onSensorEvent(quaternionEvent(kGyr, 4, 4, 4, 4));
    dispatcher_.onSensorEvent(quaternionEvent(kRv, 2, 0, 0, 0));
    // Unlike cube, skybox writes values as received, with no normalising. Six significant digits
    // print 1234567 as 1.23457e+06 and 0.000012 as 1.2e-05.
    dispatcher_.onSensorEvent(quaternionEvent(kRv, -1.5f, 1234567, 0.000012f, 0));
    const std::vector<std::string> expected = {"0.01 0.02 0.03 0.04 ", "2 0 0 0 ",
                                               "-1.5 1.23457e+06 1.2e-05 0 "};
    EXPECT_EQ(waitLines(pid, expected.size()), expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // No line came for the dropped events.
    EXPECT_EQ(runOf(pid).lines.size(), expected.size());
}

TEST_F(SkyboxTest, OffClosesAndReapsTheViewer) {
    CommandSkybox skybox(&dispatcher_, "");
    ASSERT_TRUE(skybox.execute("rv"));
    ASSERT_TRUE(skybox.execute("on gyr"));
    const long rvPid = skybox.viewerPid(kRv);
    const long gyrPid = skybox.viewerPid(kGyr);
    ASSERT_TRUE(skybox.execute("off rv"));
    EXPECT_FALSE(processExists(rvPid));
    EXPECT_TRUE(processExists(gyrPid));
    // Closing the rv viewer leaves the gyroscope viewer running.
    EXPECT_EQ(skybox.viewerCount(), 1u);
    ASSERT_TRUE(skybox.execute("off gyr"));
    EXPECT_FALSE(processExists(gyrPid));
}

TEST_F(SkyboxTest, ViewerThatExitsIsErasedAtTheNextEvent) {
    // The viewer program ends before any line, so only a later event reveals that it is gone.
    setenv("QEL_STANDIN_EXIT_AFTER", "0", 1);
    CommandSkybox skybox(&dispatcher_, "");
    ASSERT_TRUE(skybox.execute("rv"));
    const long pid = skybox.viewerPid(kRv);
    ASSERT_TRUE(waitUntil([&] { return runOf(pid).end == "exit"; }));
    // Events are sent until the command drops the ended viewer.
    ASSERT_TRUE(waitUntil([&] {
        dispatcher_.onSensorEvent(quaternionEvent(kRv, 1, 0, 0, 0));
        return skybox.viewerCount() == 0;
    }));
    EXPECT_FALSE(processExists(pid));
    // The viewer ended before any line reached it.
    EXPECT_TRUE(runOf(pid).lines.empty());
    EXPECT_TRUE(reportsViewerEnd(capturedErr(), "orbimo viewer of SENSOR_ROTATION_VECTOR"));
}

TEST_F(SkyboxTest, MissingViewer) {
    qeltest::TempDir empty;
    // The home variable and the program directory are the same empty directory, so the search
    // finds nothing.
    setenv("QEL_SKYBOX_HOME", empty.path().c_str(), 1);
    CommandSkybox skybox(&dispatcher_, empty.path());
    try {
        skybox.execute("on rv grid=20");
        FAIL() << "no exception";
    } catch (const Poco::NotFoundException& e) {
        // A missing viewer is an exception with this message, as in cube.
        EXPECT_STREQ(e.what(), "orbimo executable not found!");
    }
    EXPECT_EQ(skybox.viewerCount(), 0u);
    // The grid word was read before the start failed, and stays.
    EXPECT_EQ(skybox.grid(), 20.0f);
}

}  // namespace
