// "probe": which probes a command line switches, the probe lines, and that a destroyed command
// is never called again.
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/wait_until.h"
#include "console/async_sensor_events_listener.h"
#include "console/command_probe.h"
#include "console/device_poller.h"
#include "console/event_output.h"
#include "device/device_client.h"
#include "device/device_locker.h"
#include "sim/fake_client.h"
#include "sim/fake_device.h"

namespace {

using qelsim::FakeDevice;

using Client = qelsim::FakeClient;

// Probe lines go to a temporary file through the event output.
class ProbeTest : public ::testing::Test {
protected:
    ProbeTest() : client(fake), poller(&client), queue(16) {
        client.locker = &locker;
        poller.setPeriod(1);
        file = std::tmpfile();
        output.setFile(file);
        queue.setListener(&delivered);
        queue.start();
        probe.reset(new CommandProbe(&poller, &queue, &output));
    }
    ~ProbeTest() override {
        probe.reset();
        poller.stop();
        output.setFile(stdout);
        std::fclose(file);
    }

    std::string written() {
        EventOutput::ScopedLock lock(output);
        std::fflush(file);
        std::string text;
        std::rewind(file);
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
        return text;
    }
    // What has reached the file, read without taking the output (which would write the waiting
    // lines first).
    std::string reachedFile() {
        std::fflush(file);
        std::string text;
        std::rewind(file);
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
        std::fseek(file, 0, SEEK_END);
        return text;
    }
    void clear() {
        EventOutput::ScopedLock lock(output);
        std::fclose(file);
        file = std::tmpfile();
        output.setFile(file);
    }

    // Lets the poller run at least three cycles; true when a poll line was written.
    bool pollProbeOn() {
        clear();
        fake.clearCalls();
        poller.start();
        qeltest::waitUntil([&] { return fake.count(FakeDevice::POLL) >= 3; }, std::chrono::seconds(20));
        poller.stop();
        return written().find("polling: ") != std::string::npos;
    }
    // Pushes one event and waits until it has been delivered; true when a buffer line was
    // written (the lines of both ends of the queue are written by the time it is delivered).
    bool bufferProbeOn() {
        clear();
        const int before = delivered.count.load();
        queue.onSensorEvent(SensorEvent{});
        qeltest::waitUntil([&] { return delivered.count.load() > before; }, std::chrono::seconds(20));
        return written().find("buffer: ") != std::string::npos;
    }

    struct Counter : SensorEventsListener {
        void onSensorEvent(const SensorEvent&) override { ++count; }
        std::atomic<int> count{0};
    };

    FakeDevice fake;
    DeviceLocker locker;
    Client client;
    DataEventPoller poller;
    Counter delivered;
    AsyncSensorEventsListener queue;
    EventOutput output;
    FILE* file = nullptr;
    std::unique_ptr<CommandProbe> probe;
};

TEST_F(ProbeTest, LineFormats) {
    probe->onPoll(12, 4988);
    probe->onPoll(1234567, 0);
    probe->onEventPushed(0);
    probe->onEventPopped(4095);
    EXPECT_EQ(written(),
              "polling:     12 us / sleeping:   4988 us\n"
              "polling: 1234567 us / sleeping:      0 us\n"
              "buffer:      0 ++\n"
              "buffer:   4095 --\n");
}

// The lines of events coming in wait for the next writer: a line written to the output before
// them (an EVENT line) goes after them, and the delivery thread writes them with its own line.
TEST_F(ProbeTest, WaitingLinesKeepTheirPlace) {
    probe->onEventPushed(0);
    probe->onEventPushed(1);
    EXPECT_EQ(reachedFile(), "");
    {
        EventOutput::ScopedLock lock(output);
        std::fputs("EVENT a\n", output.file());
    }
    EXPECT_EQ(reachedFile(), "buffer:      0 ++\nbuffer:      1 ++\nEVENT a\n");
    probe->onEventPushed(1);
    probe->onEventPopped(2);
    EXPECT_EQ(reachedFile(),
              "buffer:      0 ++\nbuffer:      1 ++\nEVENT a\nbuffer:      1 ++\nbuffer:      2 --\n");
}

TEST_F(ProbeTest, SwitchesTheProbesNamed) {
    struct Step {
        const char* args;
        bool poll;    // poll probe on afterwards
        bool buffer;  // buffer probe on afterwards
    };
    const Step steps[] = {
        {"on", true, true},          {"off buffer", true, false}, {"off", false, false},
        {"poll", true, false},       {"buffer", true, true},      {"off poll buffer", false, false},
        {"on buffer poll", true, true}, {"off poll", false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.args);
        ASSERT_TRUE(probe->execute(s.args));
        EXPECT_EQ(pollProbeOn(), s.poll);
        EXPECT_EQ(bufferProbeOn(), s.buffer);
    }
}

TEST_F(ProbeTest, NoWordIsWrongAndUnknownTypeChangesNothing) {
    ASSERT_TRUE(probe->execute("on buffer"));
    EXPECT_FALSE(probe->execute(""));
    for (const char* args : {"on xyz", "off buffer xyz", "poll Buffer", "ON"}) {
        SCOPED_TRACE(args);
        try {
            probe->execute(args);
            FAIL() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string word = std::string(args).substr(std::string(args).rfind(' ') + 1);
            EXPECT_EQ(std::string(e.what()), "Invalid probe type '" + word + "'");
        }
        EXPECT_FALSE(pollProbeOn());
        EXPECT_TRUE(bufferProbeOn());
    }
}

TEST_F(ProbeTest, DestroyedCommandIsNoLongerCalled) {
    ASSERT_TRUE(probe->execute("on"));
    queue.setListener(nullptr);
    probe.reset();
    clear();
    queue.onSensorEvent(SensorEvent{});
    poller.start();
    ASSERT_TRUE(qeltest::waitUntil([&] { return fake.count(FakeDevice::POLL) >= 3; }, std::chrono::seconds(20)));
    poller.stop();
    EXPECT_EQ(written(), "");
}

}  // namespace
