// The viewer commands of the real quorix binary on the dummy target, with the stand-in viewer
// program: how the viewers are started, the lines they receive, the reference, closing them,
// a viewer that cannot be found and viewers that go away while quorix runs.
#include <gtest/gtest.h>
#include "support/build_paths.h"
#include <sys/stat.h>

#include <Poco/File.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "console/viewercmds/standin_log.h"
#include "support/live_run.h"
#include "support/quorix_run.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using qeltest::RunOptions;
using qeltest::RunResult;
using qeltest::describe;
using viewertest::StandinRun;

const std::string kStandinDir = QEL_STANDIN_DIR;
const std::string kWrongArgument = "Wrong command argument. Try \"help\".\n";
// The dummy device's rotation vectors all carry (0.01, 0.02, 0.03, 0.04).
const std::string kGrvLine = "0.182574 0.365148 0.547723 0.730297 ";
const std::string kGrvEulerLine = kGrvLine + "225 -81.8699 -19.4712 ";
const std::string kRawLine = "0.01 0.02 0.03 0.04 ";

class ViewerE2e : public ::testing::Test {
protected:
    // quorix on the dummy target running the commands, then quit; the viewers are the stand-in.
    RunResult quorix(const std::vector<std::string>& commands,
                     const std::map<std::string, std::string>& env = {},
                     const std::string& program = qeltest::binPath("quorix")) {
        return qeltest::runBinary(program, qeltest::dummyQuorixArgs(commands), options(env));
    }

    // The options of a quorix run whose viewers are the stand-in, env added.
    RunOptions options(const std::map<std::string, std::string>& env) {
        RunOptions options = qeltest::isolatedRunOptions(work_.path());
        options.env = {{"QEL_STANDIN_LOG", log()},
                       {"QEL_KUBIVO_HOME", kStandinDir},
                       {"QEL_SKYBOX_HOME", kStandinDir}};
        for (const auto& e : env) options.env[e.first] = e.second;
        for (const char* name :
             {"QEL_KUBIVO_BG", "QEL_STANDIN_EXIT_AFTER", "QEL_STANDIN_CLOSE_AFTER"}) {
            options.unsetEnv.push_back(name);
        }
        for (const char* name : {"QEL_KUBIVO_HOME", "QEL_SKYBOX_HOME"}) {
            if (env.count(name) && env.at(name).empty()) {
                options.env.erase(name);
                options.unsetEnv.push_back(name);
            }
        }
        return options;
    }

    std::string log() const { return work_.file("viewers.log"); }
    std::vector<StandinRun> runs() const { return viewertest::readStandinLog(log()); }
    // The runs once `expected` viewers have started: a viewer quorix started just before it closed
    // it may still be starting when quorix has exited (a loaded machine). Whatever is there after
    // 20 s, for the caller's assertions to show.
    std::vector<StandinRun> startedRuns(size_t expected) const {
        qeltest::waitUntil([&] { return runs().size() >= expected; }, std::chrono::milliseconds(20000));
        return runs();
    }

    static int countLines(const std::string& text, const std::string& prefix) {
        std::istringstream in(text);
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(prefix, 0) == 0) ++n;
        }
        return n;
    }

    // Runs of equal consecutive lines: the distinct lines in order.
    static std::vector<std::string> groups(const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const std::string& line : lines) {
            if (out.empty() || out.back() != line) out.push_back(line);
        }
        return out;
    }

    qeltest::TempDir work_;
};

TEST_F(ViewerE2e, CubeStartsTheViewerAndWritesOneLinePerDataEvent) {
    // The viewer starts before the sensor: its start event, and the flush event, go by too.
    const RunResult r = quorix({"cube grv euler 0.2,0.2,0.2", "en grv 20", "sleep 250",
                                "flush grv", "sleep 100", "dis grv", "sleep 300", "cube off grv"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    const std::vector<StandinRun> started = startedRuns(1);
    ASSERT_EQ(started.size(), 1u) << describe(r);
    const StandinRun& run = started[0];
    EXPECT_EQ(run.program, kStandinDir + "/kubivo");
    const std::vector<std::string> expectedArgs = {"--title=kubivo: SENSOR_GAME_ROTATION_VECTOR",
                                                   "--width=320", "--height=240",
                                                   "--bg=0.2,0.2,0.2", "--euler"};
    EXPECT_EQ(run.args, expectedArgs) << viewertest::joined(run.args);

    const int dataEvents = countLines(r.out, "EVENT D SENSOR_GAME_ROTATION_VECTOR ");
    EXPECT_EQ(countLines(r.out, "EVENT S SENSOR_GAME_ROTATION_VECTOR "), 1);
    EXPECT_EQ(countLines(r.out, "EVENT F SENSOR_GAME_ROTATION_VECTOR "), 1);
    EXPECT_GE(dataEvents, 5) << describe(r);
    EXPECT_EQ(static_cast<int>(run.lines.size()), dataEvents);
    for (const std::string& line : run.lines) ASSERT_EQ(line, kGrvEulerLine);
    // Killed by "off": it never saw the end of its input.
    EXPECT_EQ(run.end, "");
}

TEST_F(ViewerE2e, CubeReferenceSetAndReset) {
    const RunResult r = quorix({"cube on grv", "en grv 20", "sleep 200", "cube setref grv",
                                "sleep 200", "cube resetref grv", "sleep 200", "dis grv",
                                "sleep 300", "cube off grv"},
                               {{"QEL_KUBIVO_BG", "0,0,0"}});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    const std::vector<StandinRun> started = startedRuns(1);
    ASSERT_EQ(started.size(), 1u) << describe(r);
    EXPECT_EQ(started[0].args.at(3), "--bg=0,0,0");
    EXPECT_EQ(started[0].args.size(), 4u);
    const std::vector<std::string> expected = {kGrvLine, "1 0 0 0 ", kGrvLine};
    EXPECT_EQ(groups(started[0].lines), expected) << viewertest::joined(started[0].lines);
}

TEST_F(ViewerE2e, SkyboxStartsItsViewerWithTheGridAndWritesTheRawQuaternion) {
    const RunResult r = quorix({"skybox on grv grid=10", "skybox rv", "en grv 20", "en rv 20",
                                "sleep 250", "dis grv", "dis rv", "sleep 300", "skybox off grv",
                                "skybox off rv"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    const std::vector<StandinRun> started = startedRuns(2);
    ASSERT_EQ(started.size(), 2u) << describe(r);
    for (const std::string sensor : {"SENSOR_GAME_ROTATION_VECTOR", "SENSOR_ROTATION_VECTOR"}) {
        SCOPED_TRACE(sensor);
        // The two viewers start at the same time: find each by its title.
        const StandinRun* run = nullptr;
        for (const StandinRun& s : started) {
            if (!s.args.empty() && s.args[0] == "--title=" + sensor) run = &s;
        }
        ASSERT_NE(run, nullptr) << describe(r);
        EXPECT_EQ(run->program, kStandinDir + "/orbimo");
        const std::vector<std::string> expectedArgs = {"--title=" + sensor, "--width=640",
                                                       "--height=480", "--grid=10"};
        EXPECT_EQ(run->args, expectedArgs) << viewertest::joined(run->args);
        const int dataEvents = countLines(r.out, "EVENT D " + sensor + " ");
        EXPECT_GE(dataEvents, 5);
        EXPECT_EQ(static_cast<int>(run->lines.size()), dataEvents);
        for (const std::string& line : run->lines) ASSERT_EQ(line, kRawLine);
    }
}

TEST_F(ViewerE2e, WrongArgumentsAndUnreadableGrid) {
    const RunResult r = quorix({"cube", "cube xyz", "cube on", "skybox on", "skybox off xyz",
                                "skybox grv grid=x"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, kWrongArgument + kWrongArgument + kWrongArgument + kWrongArgument +
                         kWrongArgument +
                         "Caught exception 'Syntax error' after executing command "
                         "'skybox grv grid=x'\n");
    EXPECT_TRUE(runs().empty());
}

TEST_F(ViewerE2e, MissingViewerIsReported) {
    // A copy of quorix in a folder of its own: its program directory holds no viewer either.
    qeltest::TempDir programDir, emptyHome;
    Poco::File(qeltest::binPath("quorix")).copyTo(programDir.path());
    const RunResult r = quorix({"cube grv", "skybox grv", "en grv 20", "sleep 50", "dis grv"},
                               {{"QEL_KUBIVO_HOME", emptyHome.path()},
                                {"QEL_SKYBOX_HOME", ""}},
                               programDir.file("quorix"));
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err,
              "Caught exception 'kubivo executable not found!' after executing command "
              "'cube grv'\n"
              "Caught exception 'orbimo executable not found!' after executing command "
              "'skybox grv'\n");
    EXPECT_TRUE(runs().empty());
}

TEST_F(ViewerE2e, ViewerInTheProgramDirectory) {
    qeltest::TempDir programDir;
    Poco::File(qeltest::binPath("quorix")).copyTo(programDir.path());
    Poco::File(kStandinDir + "/kubivo").copyTo(programDir.path());
    qeltest::LiveRun run(programDir.file("quorix"), {"-t", "dummy", "-a", "dummy"},
                         options({{"QEL_KUBIVO_HOME", ""}}));
    ASSERT_TRUE(run.send("cube grv")) << run.describe();
    // The viewer records its start once it runs, which a sanitizer build can take a while to do.
    ASSERT_TRUE(qeltest::waitUntil([&] { return runs().size() == 1; }, 20000ms)) << run.describe();
    ASSERT_TRUE(run.send("cube off grv")) << run.describe();
    ASSERT_TRUE(run.send("quit")) << run.describe();
    ASSERT_TRUE(run.waitExit(20000ms)) << run.describe();
    EXPECT_EQ(run.exitCode(), 0) << run.describe();
    // Nothing but the prompts on standard error.
    EXPECT_EQ(run.err().size(), run.countErr("quorix> ") * std::string("quorix> ").size())
        << run.describe();
    const std::vector<StandinRun> started = startedRuns(1);
    ASSERT_EQ(started.size(), 1u) << run.describe();
    EXPECT_EQ(started[0].program, programDir.file("kubivo"));
}

TEST_F(ViewerE2e, ViewerThatGoesAwayIsReportedAndQuorixGoesOn) {
    struct Case {
        const char* name;
        const char* variable;  // how the stand-in goes away after two lines
        const char* end;
    };
    const Case cases[] = {
        {"exits", "QEL_STANDIN_EXIT_AFTER", "exit"},
        {"stops reading", "QEL_STANDIN_CLOSE_AFTER", "closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(log().c_str());
        qeltest::LiveRun run(qeltest::binPath("quorix"), {"-t", "dummy", "-a", "dummy"},
                             options({{c.variable, "2"}}));
        const auto send = [&](const std::vector<std::string>& lines) {
            for (const std::string& line : lines) ASSERT_TRUE(run.send(line)) << run.describe();
        };
        const std::string kubivoEnded = "kubivo viewer of SENSOR_GAME_ROTATION_VECTOR has ended\n";
        const std::string orbimoEnded = "orbimo viewer of SENSOR_ROTATION_VECTOR has ended\n";
        send({"cube grv", "skybox rv", "en grv 20", "en rv 20"});
        ASSERT_TRUE(run.waitForErr(kubivoEnded, 1, 20000ms)) << run.describe();
        ASSERT_TRUE(run.waitForErr(orbimoEnded, 1, 20000ms)) << run.describe();
        // A new viewer once the first one is gone; it goes away the same way.
        send({"cube grv"});
        ASSERT_TRUE(run.waitForErr(kubivoEnded, 2, 20000ms)) << run.describe();
        send({"dis grv", "dis rv", "ping grv", "quit"});
        ASSERT_TRUE(run.waitExit(20000ms)) << run.describe();
        EXPECT_EQ(run.exitCode(), 0) << run.describe();
        EXPECT_EQ(run.signal(), 0);
        EXPECT_EQ(run.countErr(kubivoEnded), 2u) << run.describe();
        EXPECT_EQ(run.countErr(orbimoEnded), 1u) << run.describe();
        const std::vector<StandinRun> started = startedRuns(3);
        ASSERT_EQ(started.size(), 3u) << run.describe();
        for (const StandinRun& viewer : started) {
            EXPECT_EQ(viewer.lines.size(), 2u) << viewer.program;
            EXPECT_EQ(viewer.end, c.end) << viewer.program;
        }
    }
}

}  // namespace
