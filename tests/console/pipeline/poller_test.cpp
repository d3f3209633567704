// Pollers: pause computation, start/stop/restart, setters, error paths and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "console/async_sensor_events_listener.h"
#include "console/device_poller.h"
#include "device/device_client.h"
#include "pipeline_support.h"
#include "support/wait_until.h"

using namespace pipelinetest;
using Clock = std::chrono::steady_clock;

namespace {

// ---- Pause computation -------------------------------------------------------------------

TEST(PollPauseTest, RestOfThePeriodInWholeMilliseconds) {
    struct Case {
        int64_t periodUs;
        int64_t elapsedUs;
        int64_t remainingUs;
        long waitMs;
    };
    const Case cases[] = {
        {5000, 7000, 0, 0},          // poll longer than the period: next poll at once
        {5000, 1500, 3500, 3},       // 3500 us truncated to 3 ms
        {5000, 5000, 0, 0},          // exactly the period
        {5000, 4001, 999, 0},        // less than a millisecond left: no pause
        {5000, 0, 5000, 5},
        {2500000, 120, 2499880, 2499},
        {0, 100, 0, 0},              // period 0: no pause
        {-1000, 0, 0, 0},            // negative period: no pause
        {INT64_C(2147483647000), 1, INT64_C(2147483646999), 2147483646L},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "period " << c.periodUs << " elapsed " << c.elapsedUs);
        const PollPause p = computePollPause(c.periodUs, c.elapsedUs);
        EXPECT_EQ(p.remainingUs, c.remainingUs);
        EXPECT_EQ(p.waitMs, c.waitMs);
    }
}

TEST(PollPauseTest, PeriodInMillisecondsBecomesMicrosecondsWithoutWrapping) {
    struct Case {
        int64_t ms;
        int64_t us;
    };
    const Case cases[] = {
        {5, 5000},
        {2500, 2500000},
        {0, 0},
        {-1, -1000},
        {3000000, INT64_C(3000000000)},  // beyond int32 microseconds: stays a long pause
        {INT_MAX, INT64_C(2147483647000)},
        {INT64_MAX, INT64_C(2147483647000)},
        {INT64_MIN, INT64_C(-2147483648000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(pollPeriodUs(c.ms), c.us);
    }
}

// ---- A device client whose poll and watchdog poll the test scripts ------------------------

struct FakeDevice {
    Device header;
    std::function<int()> onPoll;
};

int fakePoll(void* instance) {
    FakeDevice* d = static_cast<FakeDevice*>(instance);
    return d->onPoll ? d->onPoll() : 0;
}

DeviceRoutines fakeRoutines() {
    DeviceRoutines r{};
    r.poll = &fakePoll;
    return r;
}
const DeviceRoutines kFakeRoutines = fakeRoutines();

class TestClient : public DeviceClient {
public:
    TestClient() : DeviceClient(nullptr, &fake.header) {
        fake.header.instance = &fake;
        fake.header.vt = &kFakeRoutines;
        fake.header.listener = &listener;
    }
    void setup() override {}
    void cleanup() override {}
    void pollWatchdog() override {
        if (onWatchdog) {
            onWatchdog();
        }
    }

    FakeDevice fake;
    std::function<void()> onWatchdog;
};

// Counts calls and the threads they came from; lets the test wait for a number of calls.
class CallCounter {
public:
    void hit() {
        std::lock_guard<std::mutex> lock(m_);
        ++count_;
        threads_.insert(std::this_thread::get_id());
        cv_.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, kWaitLimit, [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard<std::mutex> lock(m_);
        return count_;
    }
    std::size_t threadCount() {
        std::lock_guard<std::mutex> lock(m_);
        return threads_.size();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_ = 0;
    std::set<std::thread::id> threads_;
};

class RecordingPollerProbe : public DevicePoller::ProbeListener {
public:
    void onPoll(uint64_t pollingUs, uint64_t sleepingUs) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            calls_.push_back({pollingUs, sleepingUs});
        }
        counter.hit();
    }
    std::vector<std::pair<uint64_t, uint64_t>> calls() {
        std::lock_guard<std::mutex> lock(m_);
        return calls_;
    }
    CallCounter counter;

private:
    std::mutex m_;
    std::vector<std::pair<uint64_t, uint64_t>> calls_;
};

class RecordingErrorHandler : public DeviceErrorHandler {
public:
    void onError(DeviceClient* client, const std::exception& error) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            clients_.push_back(client);
            texts_.push_back(error.what());
        }
        counter.hit();
    }
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(m_);
        return texts_;
    }
    std::vector<DeviceClient*> clients() {
        std::lock_guard<std::mutex> lock(m_);
        return clients_;
    }
    CallCounter counter;

private:
    std::mutex m_;
    std::vector<DeviceClient*> clients_;
    std::vector<std::string> texts_;
};

class PollerTest : public ::testing::Test {
protected:
    void SetUp() override {
        client.locker = &locker;
        client.fake.onPoll = [this] {
            polls.hit();
            return 0;
        };
    }

    // Starts the poller with the probe and waits for its first cycle.
    static ::testing::AssertionResult startProbed(DevicePoller& poller, RecordingPollerProbe& probe) {
        poller.setProbeListener(&probe);
        poller.start();
        if (!probe.counter.waitFor(1)) {
            return ::testing::AssertionFailure() << "no first polling cycle";
        }
        return ::testing::AssertionSuccess();
    }

    DeviceLocker locker;
    TestClient client;
    CallCounter polls;
};

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// ---- Start and stop ------------------------------------------------------------------------

TEST_F(PollerTest, StartWithoutDeviceDoesNothing) {
    DataEventPoller poller(nullptr);
    poller.start();
    EXPECT_FALSE(poller.isRunning());
    EXPECT_EQ(poller.device(), nullptr);
}

TEST_F(PollerTest, StartWithoutLockerThrowsAndStaysStopped) {
    client.locker = nullptr;
    DataEventPoller poller(&client);
    try {
        poller.start();
        FAIL() << "start must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot start the poller: missing device locker");
    }
    EXPECT_FALSE(poller.isRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(polls.count(), 0);
}

TEST_F(PollerTest, StopOfANeverStartedPollerReturnsAtOnce) {
    WatchdogPoller poller(&client);
    const Clock::time_point t = Clock::now();
    poller.stop();
    EXPECT_LT(secondsSince(t), 1.0);
    EXPECT_FALSE(poller.isRunning());
}

TEST_F(PollerTest, StartTwiceRunsOneThread) {
    DataEventPoller poller(&client);
    poller.setPeriod(1);
    poller.start();
    poller.start();
    EXPECT_TRUE(poller.isRunning());
    ASSERT_TRUE(polls.waitFor(20));
    poller.stop();
    EXPECT_FALSE(poller.isRunning());
    EXPECT_EQ(polls.threadCount(), 1u);
}

// The pause is cut short by stop: with a 10 s period stop returns long before the period ends.
TEST_F(PollerTest, StopReturnsWellWithinOnePeriod) {
    RecordingPollerProbe probe;
    DataEventPoller poller(&client);
    poller.setPeriod(10000);
    ASSERT_TRUE(startProbed(poller, probe));

    const Clock::time_point t = Clock::now();
    poller.stop();
    EXPECT_LT(secondsSince(t), 3.0);
    EXPECT_EQ(polls.count(), 1);
    const auto calls = probe.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first + calls[0].second, 10000000u) << "pause = period - time of the poll";
}

// Each cycle is timed from the end of the previous pause: the probe sees the poll's own time,
// never the pause before it, and the pause is the rest of the period (none after a poll longer
// than the period).
TEST_F(PollerTest, EachCycleIsTimedFromTheEndOfThePreviousPause) {
    const struct {
        const char* name;
        int64_t periodMs;
        int pollMs;
        uint64_t minPollingUs;  // lower bound of every reported cycle time
        uint64_t maxPollingUs;  // upper bound (well below the period where there is a pause)
        uint64_t minSleepingUs;
        uint64_t maxSleepingUs;
    } cases[] = {
        {"poll longer than the period", 5, 7, 7000, UINT64_MAX, 0, 0},
        {"short poll", 300, 0, 0, 150000, 150000, 300000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPollerProbe probe;
        client.fake.onPoll = [&] {
            if (c.pollMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.pollMs));
            }
            polls.hit();
            return 0;
        };
        DataEventPoller poller(&client);
        poller.setPeriod(c.periodMs);
        poller.setProbeListener(&probe);
        poller.start();
        ASSERT_TRUE(probe.counter.waitFor(2));
        poller.stop();
        const auto calls = probe.calls();
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_GE(calls[i].first, c.minPollingUs);
            EXPECT_LE(calls[i].first, c.maxPollingUs);
            EXPECT_GE(calls[i].second, c.minSleepingUs);
            EXPECT_LE(calls[i].second, c.maxSleepingUs);
        }
    }
}

// Huge periods stay long pauses: they never wrap around into back-to-back polling.
TEST_F(PollerTest, HugePeriodDoesNotBecomeABusyLoop) {
    const struct {
        int64_t ms;
        uint64_t periodUs;
    } cases[] = {{3000000, UINT64_C(3000000000)}, {INT64_MAX, UINT64_C(2147483647000)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        RecordingPollerProbe probe;
        DataEventPoller poller(&client);
        poller.setPeriod(c.ms);
        const int before = polls.count();
        ASSERT_TRUE(startProbed(poller, probe));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(polls.count(), before + 1);
        const auto calls = probe.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first + calls[0].second, c.periodUs);
        poller.stop();
    }
}

// requestStop from inside poll; the thread is still ending when the main thread calls start.
TEST_F(PollerTest, StartRightAfterRequestStopReallyStarts) {
    DataEventPoller poller(&client);
    poller.setPeriod(1);
    std::atomic<int> calls{0};
    client.fake.onPoll = [&] {
        if (++calls == 1) {
            poller.requestStop();
            polls.hit();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the thread is ending
        } else {
            polls.hit();
        }
        return 0;
    };
    poller.start();
    ASSERT_TRUE(polls.waitFor(1));
    EXPECT_FALSE(poller.isRunning());
    poller.start();
    EXPECT_TRUE(poller.isRunning());
    EXPECT_TRUE(polls.waitFor(5)) << "the poller must poll again after the restart";
    poller.stop();
}

TEST_F(PollerTest, StopAfterRequestStopWaitsForTheThread) {
    DataEventPoller poller(&client);
    std::atomic<bool> pollReturned{false};
    client.fake.onPoll = [&] {
        poller.requestStop();
        polls.hit();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pollReturned = true;
        return 0;
    };
    poller.start();
    ASSERT_TRUE(polls.waitFor(1));
    poller.stop();
    EXPECT_TRUE(pollReturned.load());
    EXPECT_FALSE(poller.isRunning());
    EXPECT_EQ(polls.count(), 1);
}

// ---- Setters on running and stopped pollers ------------------------------------------------

TEST_F(PollerTest, SetPeriodZeroPollsBackToBackWithoutSleeping) {
    RecordingPollerProbe probe;
    DataEventPoller poller(&client);
    poller.setPeriod(10000);
    ASSERT_TRUE(startProbed(poller, probe));

    poller.setPeriod(0);
    EXPECT_TRUE(poller.isRunning());
    ASSERT_TRUE(probe.counter.waitFor(51));
    poller.stop();
    const auto calls = probe.calls();
    EXPECT_GT(calls[0].second, 0u);
    for (std::size_t i = 1; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].second, 0u) << "call " << i;
    }
}

TEST_F(PollerTest, SettersRestartARunningPollerAndLeaveAStoppedOneStopped) {
    RecordingPollerProbe probe;
    RecordingErrorHandler handler;
    const struct {
        const char* name;
        std::function<void(DevicePoller&)> set;
    } setters[] = {
        {"setPeriod", [](DevicePoller& p) { p.setPeriod(2); }},
        {"setErrorHandler", [&](DevicePoller& p) { p.setErrorHandler(&handler); }},
        {"setProbeListener", [&](DevicePoller& p) { p.setProbeListener(&probe); }},
    };
    for (const auto& s : setters) {
        SCOPED_TRACE(s.name);
        DataEventPoller poller(&client);
        poller.setPeriod(1);

        const int before = polls.count();
        s.set(poller);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(poller.isRunning());
        EXPECT_EQ(polls.count(), before);

        poller.start();
        ASSERT_TRUE(polls.waitFor(before + 1));
        s.set(poller);
        EXPECT_TRUE(poller.isRunning());
        const int afterSet = polls.count();
        EXPECT_TRUE(polls.waitFor(afterSet + 3)) << "still polling after the setter";
        poller.stop();
    }
    EXPECT_EQ(handler.counter.count(), 0);
}

TEST_F(PollerTest, DefaultPeriods) {
    const struct {
        const char* name;
        std::function<std::unique_ptr<DevicePoller>(DeviceClient*)> make;
        uint64_t periodUs;
    } cases[] = {
        {"data", [](DeviceClient* c) { return std::make_unique<DataEventPoller>(c); }, 5000},
        {"watchdog", [](DeviceClient* c) { return std::make_unique<WatchdogPoller>(c); }, 2500000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPollerProbe probe;
        std::unique_ptr<DevicePoller> poller = c.make(&client);
        ASSERT_TRUE(startProbed(*poller, probe));
        poller->stop();
        const auto first = probe.calls().at(0);
        if (first.first < c.periodUs) {
            EXPECT_EQ(first.first + first.second, c.periodUs);
        } else {
            EXPECT_EQ(first.second, 0u);  // a very slow first poll on a loaded machine
        }
    }
}

// ---- Failures of a poll --------------------------------------------------------------------

struct ErrorCase {
    const char* name;
    std::function<std::unique_ptr<DevicePoller>(TestClient&)> make;
    const char* errorText;
    const char* logLine;
};

const ErrorCase kErrorCases[] = {
    {"data poll fails",
     [](TestClient& c) {
         c.fake.onPoll = [] { return -3; };  // QEL_ERROR_TRANSPORT
         return std::unique_ptr<DevicePoller>(new DataEventPoller(&c));
     },
     "Transport error: Error polling device",
     "1:Polling device error: Transport error: Error polling device"},
    {"watchdog fails",
     [](TestClient& c) {
         c.onWatchdog = [] { throw std::runtime_error("hub not answering"); };
         return std::unique_ptr<DevicePoller>(new WatchdogPoller(&c));
     },
     "hub not answering", "1:Watchdog error: hub not answering"},
};

TEST_F(PollerTest, FailureWithoutHandlerIsLoggedAndPollingGoesOn) {
    for (const ErrorCase& c : kErrorCases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        std::unique_ptr<DevicePoller> poller = c.make(client);
        poller->setPeriod(1);
        poller->start();
        EXPECT_TRUE(messages.waitFor(c.logLine, 3)) << "logged at level 1 on every failing poll";
        EXPECT_TRUE(poller->isRunning());
        poller->stop();
        for (const std::string& line : messages.snapshot()) {
            EXPECT_EQ(line, c.logLine);
        }
    }
}

TEST_F(PollerTest, FailureGoesToTheErrorHandler) {
    for (const ErrorCase& c : kErrorCases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        RecordingErrorHandler handler;
        std::unique_ptr<DevicePoller> poller = c.make(client);
        poller->setPeriod(1);
        poller->setErrorHandler(&handler);
        EXPECT_EQ(poller->errorHandler(), &handler);
        poller->start();
        ASSERT_TRUE(handler.counter.waitFor(2));
        poller->stop();
        EXPECT_EQ(handler.texts().at(0), c.errorText);
        EXPECT_EQ(handler.clients().at(0), &client);
        EXPECT_TRUE(messages.snapshot().empty()) << "the handler replaces the log line";
    }
}

// ---- Destruction ---------------------------------------------------------------------------

// Destroying a running poller stops its thread before the object is gone (a poll on a half
// destroyed poller would call a pure virtual function and abort).
TEST_F(PollerTest, DestroyingARunningPollerStopsItFirst) {
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "data" : "watchdog");
        client.onWatchdog = [this] { polls.hit(); };
        std::unique_ptr<DevicePoller> poller;
        if (kind == 0) {
            poller.reset(new DataEventPoller(&client));
        } else {
            poller.reset(new WatchdogPoller(&client));
        }
        poller->setPeriod(0);
        poller->start();
        const int before = polls.count();
        ASSERT_TRUE(polls.waitFor(before + 100));
        poller.reset();
        const int after = polls.count();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(polls.count(), after) << "no poll after destruction";
    }
}

// ---- Polls as batches of the event queue ---------------------------------------------------

// The event queue as the device's events listener: the data poller brackets each poll for it,
// and it wakes its delivery thread once, when the poll has ended.
class PollBatchTest : public PollerTest {
protected:
    // The queue delivers to target, is the device's events listener and takes the data poller's
    // batches.
    void connect(AsyncSensorEventsListener& queue, RecordingListener& target) {
        queue.setListener(&target);
        queue.start();
        client.setEventsListener(&queue);
        batches = &queue;
    }
    // A data poller at periodMs, its polls batches of the connected queue, started.
    std::unique_ptr<DataEventPoller> startPolling(DeviceErrorHandler* handler = nullptr, int periodMs = 1) {
        auto poller = std::make_unique<DataEventPoller>(&client, batches);
        poller->setPeriod(periodMs);
        poller->setErrorHandler(handler);
        poller->start();
        return poller;
    }
    // Hands event n to the device's listener, as a device routine does inside a poll.
    void emit(uint64_t n) {
        const SensorEvent e = numberedEvent(n);
        device_deliver_event(&client.fake.header, &e);
    }

    // Queue sizes the queue's probe is given.
    struct Sizes : AsyncSensorEventsListener::ProbeListener {
        void onEventPushed(int size) override {
            std::lock_guard<std::mutex> lock(m);
            pushed.push_back(size);
        }
        void onEventPopped(int) override {}
        std::vector<int> pushedSizes() {
            std::lock_guard<std::mutex> lock(m);
            return pushed;
        }
        std::mutex m;
        std::vector<int> pushed;
    };

    PollBatchListener* batches = nullptr;
};

std::vector<uint64_t> numbersUpTo(uint64_t n) {
    std::vector<uint64_t> v;
    for (uint64_t i = 0; i < n; ++i) v.push_back(i);
    return v;
}

// Each poll hands over several events; they all arrive, in order, across many polls, and the
// delivery thread is not woken before the poll that produced them has ended: a poll that sees its
// first event delivered while it still runs is counted. (The period leaves the delivery thread
// ample time to go back to its wait between polls; one still awake when a poll begins takes the
// event without being woken, which a very slow run may show once or twice.)
TEST_F(PollBatchTest, EventsOfEachPollArriveInOrderOnceThePollHasEnded) {
    constexpr int kPolls = 20;
    constexpr int kPerPoll = 8;
    RecordingListener target;
    AsyncSensorEventsListener queue(4096);
    connect(queue, target);

    std::atomic<int> done{0};
    std::atomic<int> deliveredDuringPoll{0};
    client.fake.onPoll = [&] {
        const int p = done.load();
        if (p >= kPolls) return 0;
        // The events of the polls before have all been delivered.
        EXPECT_TRUE(target.waitCount(static_cast<std::size_t>(p) * kPerPoll));
        emit(static_cast<uint64_t>(p) * kPerPoll);
        if (qeltest::waitUntil([&] { return target.count() > static_cast<std::size_t>(p) * kPerPoll; },
                               std::chrono::milliseconds(20))) {
            ++deliveredDuringPoll;
        }
        for (int i = 1; i < kPerPoll; ++i) emit(static_cast<uint64_t>(p) * kPerPoll + i);
        done.store(p + 1);
        return 0;
    };
    std::unique_ptr<DataEventPoller> poller = startPolling(nullptr, 30);
    ASSERT_TRUE(target.waitCount(kPolls * kPerPoll));
    poller->stop();
    queue.setListener(nullptr);

    EXPECT_EQ(target.numbers(), numbersUpTo(kPolls * kPerPoll));
    EXPECT_EQ(target.corrupted(), 0);
    EXPECT_LE(deliveredDuringPoll.load(), 2) << "the delivery thread was woken inside the poll";
}

// A poll that fails still ends its batch, before the error handler is called: what it produced
// before the failure is delivered (the handler of the programs ends the process), and the polls
// after it are delivered too.
TEST_F(PollBatchTest, AFailingPollEndsItsBatchBeforeTheErrorHandler) {
    RecordingListener target;
    AsyncSensorEventsListener queue(4096);
    connect(queue, target);

    std::atomic<int> done{0};
    client.fake.onPoll = [&] {
        const int p = done.fetch_add(1);
        if (p == 0) {
            emit(0);
            emit(1);
            emit(2);
            return -3;  // QEL_ERROR_TRANSPORT
        }
        if (p == 1) {
            emit(3);
            emit(4);
        }
        return 0;
    };
    struct Handler : DeviceErrorHandler {
        explicit Handler(RecordingListener& t) : target(t) {}
        void onError(DeviceClient*, const std::exception&) override {
            // The poller waits here: only the end of the failed poll can have woken the queue.
            deliveredFirst = target.waitCount(3);
            counter.hit();
        }
        RecordingListener& target;
        std::atomic<bool> deliveredFirst{false};
        CallCounter counter;
    } handler(target);

    std::unique_ptr<DataEventPoller> poller = startPolling(&handler);
    ASSERT_TRUE(handler.counter.waitFor(1));
    ASSERT_TRUE(target.waitCount(5));
    poller->stop();
    queue.setListener(nullptr);

    EXPECT_TRUE(handler.deliveredFirst.load());
    EXPECT_EQ(target.numbers(), numbersUpTo(5));
}

// A poll that brings more events than the queue holds: the probe sees every push with the size
// before it (the full size for each dropped one), the first ones are delivered in order, and the
// next poll's events follow them. Each poll finds the delivery thread held asleep (the first
// before any event, the second once it has delivered the first poll's events), so that the
// sizes do not depend on how fast it takes events.
TEST_F(PollBatchTest, APollBeyondTheQueuesCapacityDropsTheRestAndIsCounted) {
    constexpr int kCapacity = 4;
    RecordingListener target;
    Sizes sizes;
    AsyncSensorEventsListener queue(kCapacity);
    queue.setProbeListener(&sizes);
    DeliverySleepHold asleep(target, 0);
    connect(queue, target);

    std::atomic<int> done{0};
    client.fake.onPoll = [&] {
        const int p = done.load();
        if (p == 0) {
            EXPECT_TRUE(asleep.waitHeldAt(0)) << "the delivery thread never went to sleep";
            for (uint64_t n = 0; n < 10; ++n) emit(n);
            asleep.holdAt(kCapacity);
        } else if (p == 1) {
            EXPECT_TRUE(asleep.waitHeldAt(kCapacity)) << "the first poll's events were not delivered";
            for (uint64_t n = 10; n < 12; ++n) emit(n);
        } else {
            return 0;
        }
        asleep.release();
        done.store(p + 1);
        return 0;
    };
    std::unique_ptr<DataEventPoller> poller = startPolling();
    ASSERT_TRUE(target.waitCount(kCapacity + 2));
    poller->stop();
    queue.setListener(nullptr);

    EXPECT_EQ(target.numbers(), (std::vector<uint64_t>{0, 1, 2, 3, 10, 11}));
    EXPECT_EQ(sizes.pushedSizes(), (std::vector<int>{0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 0, 1}));
}

// Shut-down in the middle of a poll (a begun batch never ended, events queued): stopping the
// delivery thread and destroying the queue return at once; a delivery thread started again during
// the batch takes what is queued, in order.
TEST_F(PollBatchTest, StoppingDuringABatch) {
    RecordingListener target;
    auto queue = std::make_unique<AsyncSensorEventsListener>(16);
    queue->setListener(&target);
    queue->start();
    queue->onPollBegin();
    for (uint64_t n = 0; n < 3; ++n) queue->onSensorEvent(numberedEvent(n));
    Clock::time_point t0 = Clock::now();
    queue->setListener(nullptr);  // stops the delivery thread, the batch still open
    EXPECT_LT(secondsSince(t0), 1.0);
    queue->setListener(&target);
    queue->start();
    EXPECT_TRUE(target.waitCount(3)) << "a restarted delivery thread takes what is queued";
    for (uint64_t n = 3; n < 6; ++n) queue->onSensorEvent(numberedEvent(n));
    t0 = Clock::now();
    queue.reset();  // the batch still open, events 3..5 perhaps queued
    EXPECT_LT(secondsSince(t0), 1.0);
    const std::vector<uint64_t> got = target.numbers();
    ASSERT_GE(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i);
}

}  // namespace
