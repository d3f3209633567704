// "log": argument forms, file names, the line format, and the file's life with the dispatcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console/async_sensor_events_listener.h"
#include "console/command_log.h"
#include "console/event_data_printer.h"
#include "console/sensor_events_dispatcher.h"
#include "support/capture.h"
#include "support/quorix_run.h"

namespace {

// Fields not set stay zero from the memset, so each record is the same on every run. The three
// floats are x, 2x and 3x: x = 0.5 prints as 0.500000 1.000000 1.500000.
SensorEvent accEvent(uint32_t sensor, uint32_t status, uint64_t timestamp, float x) {
    SensorEvent e;
    std::memset(&e, 0, sizeof e);
    e.sensor = sensor;
    e.status = status;
    e.timestamp = timestamp;
    const float v[3] = {x, 2 * x, 3 * x};
    std::memcpy(e.data, v, sizeof v);
    // Byte 24 is set to 3; every expected line in LineFormat ends with this 3.
    e.data[24] = 3;
    return e;
}

// Runs in a fresh directory, which becomes the working directory for the default file name.
class LogTest : public qeltest::CaptureFixture {
protected:
    // Members are built in declaration order, so log is built last and destroyed first, before the
    // dispatcher and printer it was given.
    LogTest() : log(&dispatcher, &printer) {}
    void SetUp() override {
        qeltest::CaptureFixture::SetUp();
        // Keeps the old working directory so TearDown can go back to it.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldDir = cwd;
        // A default-named file is created in the working directory, so it lands in the temporary
        // directory where filesIn can find it.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override {
        // Goes back before the base TearDown runs and before the temporary directory member is
        // destroyed.
        ASSERT_EQ(chdir(oldDir.c_str()), 0);
        qeltest::CaptureFixture::TearDown();
    }
    // Sensor 1 with status 0 gives a line starting "D SENSOR_ACCELEROMETER 0x00000001 0", and the
    // default timestamp 1000 gives "      1000".
    void deliver(float x, uint64_t t = 1000) { dispatcher.onSensorEvent(accEvent(1, 0, t, x)); }

    qeltest::TempDir dir;
    std::string oldDir;
    EventDataPrinter printer;
    SensorEventsDispatcher dispatcher;
    CommandLogToFile log;
};

TEST_F(LogTest, LineFormat) {
    struct Case {
        SensorEvent event;
        const char* line;
    };
    // Status 0, 1 and 2 print as D, S and F, and any other status (7 here) prints as ?. The sensor
    // 0x80000001 gets the _WU name. Timestamps are right-aligned in ten columns: 42 is padded, and
    // the eleven digits of 12345678901 are not cut.
    const Case cases[] = {
        {accEvent(1, 0, 42, 0.5f),
         "D SENSOR_ACCELEROMETER 0x00000001 0         42 0.500000 1.000000 1.500000 3\n"},
        {accEvent(0x80000001, 1, 12345678901ull, 0),
         "S SENSOR_ACCELEROMETER_WU 0x80000001 1 12345678901 0.000000 0.000000 0.000000 3\n"},
        {accEvent(1, 2, 0, 0), "F SENSOR_ACCELEROMETER 0x00000001 2          0 0.000000 0.000000 "
                               "0.000000 3\n"},
        {accEvent(1, 7, 5, 0), "? SENSOR_ACCELEROMETER 0x00000001 7          5 0.000000 0.000000 "
                               "0.000000 3\n"},
    };
    ASSERT_TRUE(log.execute("on lines.txt"));
    for (const Case& c : cases) dispatcher.onSensorEvent(c.event);
    std::string expected;
    for (const Case& c : cases) expected += c.line;
    // Flushed after every line: readable while still logging.
    EXPECT_EQ(qeltest::readFile(dir.file("lines.txt")), expected);
}

TEST_F(LogTest, ArgumentForms) {
    struct Case {
        const char* args;
        bool result;
    };
    // Only the lowercase words are accepted. A file name must be one word or one quoted word. off
    // and stop return true when nothing is logging, ignore any further argument, and tolerate
    // surrounding spaces.
    const Case cases[] = {
        {"", false},           {"ON", false},         {"Off", false},        {"onx", false},
        {"on a b", false},     {"on 'a'b", false},    {"on a'b", false},     {"on 'a", false},
        {"on \"a\" b", false}, {"logon", false},      {"off", true},         {"stop", true},
        {"  off  ", true},     {"off any.txt", true},
    };
    for (const Case& c : cases) EXPECT_EQ(log.execute(c.args), c.result) << c.args;
    // None of the forms left a file open or created one.
    EXPECT_FALSE(log.isLogging());
    EXPECT_TRUE(qeltest::filesIn(dir.path()).empty());
}

TEST_F(LogTest, NamedFiles) {
    struct Case {
        const char* args;
        const char* file;
    };
    const Case cases[] = {
        {"on plain.txt", "plain.txt"},
        {"start 'my file.txt'", "my file.txt"},
        {"on \"other file.txt\"", "other file.txt"},
        {"on 'say \"hi\".txt'", "say \"hi\".txt"},
        {"on \"it's.txt\"", "it's.txt"},
    };
    // x goes up by one per case, so each file's single line differs from the one before.
    float x = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_TRUE(log.execute(c.args));
        deliver(x);
        ASSERT_TRUE(log.execute("off"));
        deliver(x + 100);  // after off: not written
        char expected[160];
        // %f with float arguments prints six decimals, matching the printer's format.
        std::snprintf(expected, sizeof expected,
                      "D SENSOR_ACCELEROMETER 0x00000001 0       1000 %f %f %f 3\n", x, 2 * x, 3 * x);
        EXPECT_EQ(qeltest::readFile(dir.file(c.file)), expected);
        x += 1;
    }
    EXPECT_EQ(capturedErr(), "");
}

TEST_F(LogTest, DefaultNameIsUtcDateAndTime) {
    // Poco::Timestamp is UTC. Its value before and after execute brackets the name the command
    // chose.
    const std::string before = Poco::DateTimeFormatter::format(Poco::Timestamp(), "log_%Y-%m-%d-%H-%M-%S.txt");
    ASSERT_TRUE(log.execute("on"));
    const std::string after = Poco::DateTimeFormatter::format(Poco::Timestamp(), "log_%Y-%m-%d-%H-%M-%S.txt");
    deliver(1);
    ASSERT_TRUE(log.execute("stop"));
    const std::vector<std::string> files = qeltest::filesIn(dir.path());
    ASSERT_EQ(files.size(), 1u);
    // Same fixed-width form: text order is time order.
    EXPECT_GE(files[0], before);
    EXPECT_LE(files[0], after);
    // The width is checked with a sample name of the same form.
    EXPECT_EQ(files[0].size(), std::string("log_2024-01-31-23-59-59.txt").size());
    EXPECT_NE(qeltest::readFile(dir.file(files[0])), "");
}

TEST_F(LogTest, SecondOnKeepsTheFirstFile) {
    ASSERT_TRUE(log.execute("on first.txt"));
    ASSERT_TRUE(log.execute("on second.txt"));
    // The second on still returns true; it only reports and keeps writing to the first file.
    EXPECT_EQ(capturedErr(), "Already logging. Ignoring command.\n");
    deliver(1);
    ASSERT_TRUE(log.execute("off"));
    EXPECT_EQ(qeltest::filesIn(dir.path()), std::vector<std::string>{"first.txt"});
    EXPECT_NE(qeltest::readFile(dir.file("first.txt")), "");
}

TEST_F(LogTest, UnopenableFileIsReportedAndNothingLogs) {
    // A file that cannot be opened still counts as a handled command (true); the failure is only
    // reported.
    ASSERT_TRUE(log.execute("on /nonexistent-dir/x.txt"));
    EXPECT_EQ(capturedErr(), "Cannot open file '/nonexistent-dir/x.txt'\n");
    EXPECT_FALSE(log.isLogging());
    // Nothing may be written anywhere while no file is open.
    deliver(1);
    // Not registered: a later on works normally.
    ASSERT_TRUE(log.execute("on ok.txt"));
    deliver(2);
    ASSERT_TRUE(log.execute("off"));
    // The line starting with "D " shows that event 2 reached ok.txt once a later on succeeded.
    EXPECT_EQ(qeltest::readFile(dir.file("ok.txt")).substr(0, 2), "D ");
}

TEST_F(LogTest, OnTruncatesAnExistingFile) {
    qeltest::writeFile(dir.file("old.txt"), "old content that must go\n");
    ASSERT_TRUE(log.execute("on old.txt"));
    ASSERT_TRUE(log.execute("off"));
    EXPECT_EQ(qeltest::readFile(dir.file("old.txt")), "");
}

TEST_F(LogTest, DestroyedWhileLoggingLeavesTheDispatcher) {
    {
        // A second command on the same dispatcher, destroyed at the end of the block while still
        // logging.
        CommandLogToFile other(&dispatcher, &printer);
        ASSERT_TRUE(other.execute("on other.txt"));
        deliver(1);
    }
    deliver(2);  // the dispatcher must not call the destroyed command
    const std::string text = qeltest::readFile(dir.file("other.txt"));
    // Only the event delivered before destruction is in the file.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// Events arrive on the delivery thread while the main thread switches logging on and off: every
// file holds whole lines only.
TEST_F(LogTest, OnAndOffWhileEventsFlow) {
    // Events pass through this queue's delivery thread into the dispatcher, so the log writes on
    // that thread.
    AsyncSensorEventsListener queue(4096);
    queue.setListener(&dispatcher);
    queue.start();
    std::atomic<bool> stop{false};
    // Pushes an event about every 50 microseconds, each with a timestamp one higher than the last.
    std::thread producer([&] {
        uint64_t t = 0;
        while (!stop.load()) {
            queue.onSensorEvent(accEvent(1, 0, ++t, 1));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    // Each round opens a new file for about 2 ms, so some events arrive while on or off is
    // running.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(log.execute("on run" + std::to_string(i) + ".txt"));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(log.execute("off"));
    }
    stop.store(true);
    producer.join();
    // Stops delivery before the files are read, so no line is being written during the checks.
    queue.setListener(nullptr);
    for (int i = 0; i < 20; ++i) {
        const std::string text = qeltest::readFile(dir.file("run" + std::to_string(i) + ".txt"));
        // A file can be empty when no event arrived in its window; otherwise it must end on a
        // newline, meaning no line was cut.
        ASSERT_TRUE(text.empty() || text.back() == '\n') << i;
    }
}

}  // namespace
