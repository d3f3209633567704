#pragma once
// Fixture of the viewer command tests: a private working directory, the stand-in viewers found
// through QEL_KUBIVO_HOME / QEL_SKYBOX_HOME, their record file, and a real dispatcher.
#include <gtest/gtest.h>
#include "support/build_paths.h"
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/sensor_events_dispatcher.h"
#include "console/viewercmds/standin_log.h"
#include "device/sensor_event.h"
#include "device/sensor_types.h"
#include "support/capture.h"
#include "support/run_binary.h"

namespace viewertest {

const std::string kStandinDir = QEL_STANDIN_DIR;

// The rotation vector, the sensor the cube and skybox tests mostly drive.
const uint32_t kRv = SENSOR_ROTATION_VECTOR;

// A sensor event with the four floats at the start of the payload.
inline SensorEvent quaternionEvent(uint32_t sensor, float w, float x, float y, float z,
                                   uint32_t status = SENSOR_EVENT_DATA) {
    SensorEvent e;
    std::memset(&e, 0, sizeof e);
    e.sensor = sensor;
    e.status = status;
    const float q[4] = {w, x, y, z};
    std::memcpy(e.data, q, sizeof q);
    return e;
}

// Standard error after a viewer that exits was found gone at an event: its end alone, or, when the
// event came between the viewer closing its input and its end (the exit closes the input a moment
// before the process can be reaped), the failed write first. Both are true of that viewer.
inline ::testing::AssertionResult reportsViewerEnd(const std::string& err, const std::string& viewer) {
    const std::string ended = viewer + " has ended\n";
    const std::string failed =
        "Cannot write events to '" + viewer + "': Broken pipe. No more events are written there.\n";
    if (err == ended || err == failed + ended) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "standard error was:\n" << err;
}

class ViewerFixture : public qeltest::CaptureFixture {
protected:
    void SetUp() override {
        qeltest::CaptureFixture::SetUp();
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        savedDir_ = buffer;
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
        logPath_ = work_.file("viewers.log");
        setenv("QEL_STANDIN_LOG", logPath_.c_str(), 1);
        setenv("QEL_KUBIVO_HOME", kStandinDir.c_str(), 1);
        setenv("QEL_SKYBOX_HOME", kStandinDir.c_str(), 1);
        for (const char* name :
             {"QEL_STANDIN_EXIT_AFTER", "QEL_STANDIN_CLOSE_AFTER", "QEL_KUBIVO_BG"}) {
            unsetenv(name);
        }
    }
    void TearDown() override {
        if (!savedDir_.empty()) {
            EXPECT_EQ(chdir(savedDir_.c_str()), 0);
        }
        qeltest::CaptureFixture::TearDown();
    }

    std::vector<StandinRun> runs() const { return readStandinLog(logPath_); }

    // Waits until the stand-in has recorded `count` starts; returns the runs then.
    std::vector<StandinRun> waitRuns(std::size_t count) {
        std::vector<StandinRun> r;
        waitUntil([&] {
            r = runs();
            return r.size() >= count;
        });
        return r;
    }

    // Waits until the run of that process has read `count` lines; returns them.
    std::vector<std::string> waitLines(long pid, std::size_t count) {
        std::vector<std::string> lines;
        waitUntil([&] {
            for (const StandinRun& run : runs()) {
                if (run.pid == pid) lines = run.lines;
            }
            return lines.size() >= count;
        });
        return lines;
    }

    StandinRun runOf(long pid) const {
        for (const StandinRun& run : runs()) {
            if (run.pid == pid) return run;
        }
        return StandinRun();
    }

    qeltest::TempDir work_;
    std::string logPath_;
    SensorEventsDispatcher dispatcher_;

private:
    std::string savedDir_;
};

}  // namespace viewertest
