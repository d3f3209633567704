// The dummy device on an injected clock: scheduling of start markers, samples and batches,
// flush, bias, the routines' answers and logs, the payload generators, and its device client.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "targets/dummy/device_client_dummy.h"
#include "targets/dummy/device_dummy.h"
#include "device/errors.h"
#include "platform/os.h"
#include "device/qel_msg.h"
#include "device/sensor_types.h"
#include "support/thrown.h"

namespace {

constexpr uint64_t kT0 = 1700000000000000ull;  // some wall-clock time, in microseconds
uint64_t g_now = kT0;

uint64_t fakeClock() {
    return g_now;
}

constexpr int kAcc = SENSOR_ACCELEROMETER;
constexpr int kWakeAcc = static_cast<int>(SENSOR_ACCELEROMETER | QEL_SENSOR_WAKEUP_FLAG);

float floatAt(const SensorEvent& e, int offset) {
    float v;
    std::memcpy(&v, e.data + offset, sizeof v);
    return v;
}

void putFloat(SensorEvent& e, int offset, float v) {
    std::memcpy(e.data + offset, &v, sizeof v);
}

int32_t i32At(const SensorEvent& e, int offset) {
    int32_t v;
    std::memcpy(&v, e.data + offset, sizeof v);
    return v;
}

bool payloadIsZero(const SensorEvent& e) {
    for (uint8_t b : e.data) {
        if (b != 0) return false;
    }
    return true;
}

// A dummy device on the fake clock whose listener records every event.
class DummyDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = kT0;
        dummy_ = std::make_unique<device_dummy>();
        device_dummy_init(&dummy_->header, &listener_, fakeClock);
    }

    static void record(const SensorEvent* e, void* context) {
        static_cast<DummyDeviceTest*>(context)->events_.push_back(*e);
    }

    void* inst() { return dummy_->header.instance; }
    int start(int sensor) { return device_dummy_enable_sensor(inst(), sensor, 1); }
    int stop(int sensor) { return device_dummy_enable_sensor(inst(), sensor, 0); }
    // Polls at the given time and returns the events of that poll only.
    std::vector<SensorEvent> pollAt(uint64_t t) {
        g_now = t;
        events_.clear();
        EXPECT_EQ(0, device_dummy_poll(inst()));
        return events_;
    }
    std::vector<SensorEvent> flushAt(uint64_t t, int sensor) {
        g_now = t;
        events_.clear();
        EXPECT_EQ(0, device_dummy_flush_sensor(inst(), sensor));
        return events_;
    }

    DeviceListener listener_{&DummyDeviceTest::record, this};
    std::unique_ptr<device_dummy> dummy_;
    std::vector<SensorEvent> events_;
};

}  // namespace

TEST_F(DummyDeviceTest, InitZeroesAndWiresTheHeader) {
    EXPECT_EQ(dummy_.get(), dummy_->header.instance);
    EXPECT_EQ(&device_dummy_routines, dummy_->header.vt);
    EXPECT_EQ(&listener_, dummy_->header.listener);
    EXPECT_EQ(0, dummy_->slots[1][69].enabled);
    EXPECT_TRUE(pollAt(kT0).empty());
}

TEST_F(DummyDeviceTest, IdentificationByteAndVersion) {
    uint8_t id = 0;
    EXPECT_EQ(0, device_call(&dummy_->header, &DeviceRoutines::whoami, &id));
    EXPECT_EQ(0x49, id);

    FwVersion v;
    std::memset(&v, 0x5A, sizeof v);
    std::strcpy(v.suffix, "-rc1");
    v.crc = 0x12345678u;
    EXPECT_EQ(0, device_call(&dummy_->header, &DeviceRoutines::get_fw_version, &v));
    EXPECT_EQ(6, v.major);
    EXPECT_EQ(6, v.minor);
    EXPECT_EQ(6, v.patch);
    EXPECT_STREQ("", v.suffix);
    EXPECT_EQ(0x12345678u, v.crc);  // left as the caller had it
}

TEST_F(DummyDeviceTest, RoutineTableHasNoConfigOrRegisterAccess) {
    uint8_t buf[4] = {};
    EXPECT_EQ(QEL_ERROR_NOT_IMPLEMENTED,
              device_call(&dummy_->header, &DeviceRoutines::read_mems_register, kAcc, 0, buf, 4));
    EXPECT_EQ(QEL_ERROR_NOT_IMPLEMENTED,
              device_call(&dummy_->header, &DeviceRoutines::set_sensor_config, kAcc, 1, buf, 4));
    EXPECT_EQ(QEL_ERROR_NOT_IMPLEMENTED, device_dummy_self_test(inst(), kAcc));
}

TEST_F(DummyDeviceTest, StartMarkerThenSamplesEvery200usWithoutPeriod) {
    ASSERT_EQ(0, start(kWakeAcc));
    auto first = pollAt(kT0);
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(static_cast<uint32_t>(kWakeAcc), first[0].sensor);
    EXPECT_EQ(SENSOR_EVENT_START, first[0].status);
    EXPECT_EQ(kT0, first[0].timestamp);
    EXPECT_TRUE(payloadIsZero(first[0]));

    EXPECT_TRUE(pollAt(kT0 + 199).empty());
    auto next = pollAt(kT0 + 200);
    ASSERT_EQ(1u, next.size());
    EXPECT_EQ(SENSOR_EVENT_DATA, next[0].status);
    EXPECT_EQ(kT0 + 200, next[0].timestamp);
    EXPECT_EQ(0.1f, floatAt(next[0], 0));  // the ramps start again from 0
    EXPECT_EQ(1, next[0].data[24]);

    // A late poll brings the backlog as consecutive samples, the last one not before the poll.
    auto late = pollAt(kT0 + 1000);
    ASSERT_EQ(4u, late.size());
    for (size_t i = 0; i < late.size(); ++i) {
        EXPECT_EQ(kT0 + 400 + 200 * i, late[i].timestamp) << i;
        EXPECT_EQ(2 + i, late[i].data[24]) << i;
    }
}

TEST_F(DummyDeviceTest, PeriodZeroMeans200ms) {
    ASSERT_EQ(0, device_dummy_set_sensor_period(inst(), kAcc, 0));
    EXPECT_EQ(DEVICE_DUMMY_ZERO_PERIOD_US, dummy_->slots[0][kAcc].period_us);
    ASSERT_EQ(0, start(kAcc));
    EXPECT_EQ(200000u, dummy_->slots[0][kAcc].period_us);  // start keeps a period that was set
    pollAt(kT0);
    EXPECT_TRUE(pollAt(kT0 + 199999).empty());
    EXPECT_EQ(1u, pollAt(kT0 + 200000).size());
}

TEST_F(DummyDeviceTest, SampleTimestampsAreSyntheticAndTheNextDueFollowsThePoll) {
    device_dummy_set_sensor_period(inst(), kAcc, 1000);
    start(kAcc);
    pollAt(kT0);
    auto batch = pollAt(kT0 + 3500);
    ASSERT_EQ(4u, batch.size());
    EXPECT_EQ(kT0 + 4000, batch.back().timestamp);  // up to one period after the poll
    // Next due one period after the poll time, not after the last sample.
    EXPECT_TRUE(pollAt(kT0 + 4499).empty());
    auto one = pollAt(kT0 + 4500);
    ASSERT_EQ(1u, one.size());
    EXPECT_EQ(kT0 + 5000, one[0].timestamp);
}

TEST_F(DummyDeviceTest, BatchingWakesOncePerTimeout) {
    const struct {
        uint64_t pollOffset;
        size_t events;
        uint64_t lastOffset;
    } cases[] = {
        {1000000, 10, 1000000},  // the sample at exactly the poll time closes the batch
        {1005000, 11, 1100000},  // the first sample not earlier than the poll closes it
    };
    for (const auto& c : cases) {
        SetUp();
        device_dummy_set_sensor_period(inst(), kAcc, 100000);
        device_dummy_set_sensor_timeout(inst(), kAcc, 1000);
        start(kAcc);
        ASSERT_EQ(1u, pollAt(kT0).size());
        EXPECT_TRUE(pollAt(kT0 + 999999).empty());
        auto batch = pollAt(kT0 + c.pollOffset);
        ASSERT_EQ(c.events, batch.size()) << c.pollOffset;
        for (size_t i = 0; i < batch.size(); ++i) {
            EXPECT_EQ(kT0 + 100000 * (i + 1), batch[i].timestamp);
            EXPECT_EQ(SENSOR_EVENT_DATA, batch[i].status);
        }
        EXPECT_EQ(kT0 + c.lastOffset, batch.back().timestamp);
        // The next batch is due one timeout after the poll.
        EXPECT_TRUE(pollAt(kT0 + c.pollOffset + 999999).empty());
        EXPECT_FALSE(pollAt(kT0 + c.pollOffset + 1000000).empty());
    }
}

// A batch holding more samples than the backlog bound is not a backlog: it comes out whole and
// evenly spaced, by poll or by flush. Only a poll that comes late beyond the batch's due time
// skips samples: those between the batch and the most recent periods of the bound.
TEST_F(DummyDeviceTest, BatchLongerThanTheBacklogBoundComesOutWhole) {
    constexpr uint64_t kPeriod = 1000;  // 1 kHz
    constexpr uint64_t kBatch = 5000;   // samples in a 5 s batch
    constexpr uint64_t kTimeout = kBatch * kPeriod;
    constexpr uint64_t kHour = 3600000000ull;
    static_assert(kBatch > DEVICE_DUMMY_MAX_BACKLOG, "the batch must exceed the bound");
    const struct {
        const char* name;
        bool flush;
        uint64_t at;    // offset of the poll or flush from the start
        size_t whole;   // samples from the start on, one period apart
        size_t recent;  // then samples up to the poll, one period apart
    } cases[] = {
        {"poll when due", false, kTimeout, kBatch, 0},
        {"poll late within the bound", false, kTimeout + 1000 * kPeriod, kBatch + 1000, 0},
        {"flush before due", true, kTimeout - 500 * kPeriod, kBatch - 500, 0},
        {"poll an hour late", false, kTimeout + kHour, kBatch, DEVICE_DUMMY_MAX_BACKLOG},
        {"flush an hour late", true, kTimeout + kHour, kBatch, DEVICE_DUMMY_MAX_BACKLOG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        device_dummy_set_sensor_period(inst(), kAcc, kPeriod);
        device_dummy_set_sensor_timeout(inst(), kAcc, kTimeout / 1000);
        start(kAcc);
        ASSERT_EQ(1u, pollAt(kT0).size());
        std::vector<SensorEvent> evs;
        if (c.flush) {
            evs = flushAt(kT0 + c.at, kAcc);
            ASSERT_FALSE(evs.empty());
            EXPECT_EQ(SENSOR_EVENT_FLUSH, evs.back().status);
            evs.pop_back();
        } else {
            // A poll delivers at most its budget; the polls that follow at the same time give the rest.
            for (std::vector<SensorEvent> part = pollAt(kT0 + c.at); !part.empty(); part = pollAt(kT0 + c.at)) {
                evs.insert(evs.end(), part.begin(), part.end());
            }
        }
        ASSERT_EQ(c.whole + c.recent, evs.size());
        for (size_t i = 0; i < evs.size(); ++i) {
            ASSERT_EQ(SENSOR_EVENT_DATA, evs[i].status) << i;
            const uint64_t expected = i < c.whole ? kT0 + (i + 1) * kPeriod
                                                  : kT0 + c.at - (evs.size() - 1 - i) * kPeriod;
            ASSERT_EQ(expected, evs[i].timestamp) << i;
        }
        EXPECT_EQ(kT0 + c.at, evs.back().timestamp);
    }
}

// One wake-up makes at most DEVICE_DUMMY_MAX_WAKEUP samples per slot, a batch included: a batch
// within the bound comes out whole, a longer one (or one that a late poll makes longer) loses its
// oldest samples, and the rest are the most recent ones, one period apart, the last the first
// sample not before the flush or due time. A flush's marker still follows its last sample.
TEST_F(DummyDeviceTest, OneWakeUpMakesAtMostTheBoundOfSamples) {
    constexpr uint64_t kBound = DEVICE_DUMMY_MAX_WAKEUP;
    constexpr uint64_t kHour = 3600000000ull;  // 3.6 billion samples at 1 us
    constexpr uint32_t kHourMs = 3600000;
    constexpr uint32_t kBoundMs = static_cast<uint32_t>(kBound / 1000);  // a batch of the bound
    static_assert(kBound % 1000 == 0, "a batch of exactly the bound needs a whole timeout in ms");
    struct Run {
        uint64_t count;
        uint64_t end;  // offset of its last sample from the start
    };
    const struct {
        const char* name;
        bool flush;
        uint32_t timeoutMs;
        uint64_t at;  // offset of the poll or flush from the start
        std::vector<Run> runs;
    } cases[] = {
        {"flush a minute into an hour's batch", true, kHourMs, 60000000, {{kBound, 60000000}}},
        {"flush an hour's batch when due", true, kHourMs, kHour, {{kBound, kHour}}},
        {"poll an hour's batch when due", false, kHourMs, kHour, {{kBound, kHour}}},
        {"flush one sample beyond the bound", true, kHourMs, kBound + 1, {{kBound, kBound + 1}}},
        {"flush a batch of the bound", true, kBoundMs, kBound, {{kBound, kBound}}},
        {"poll a batch of the bound", false, kBoundMs, kBound, {{kBound, kBound}}},
        {"flush below the bound", true, kHourMs, kBound - 1, {{kBound - 1, kBound - 1}}},
        // A late poll's samples count too: the batch loses as many of its oldest.
        {"poll a batch of the bound late", false, kBoundMs, kBound + 1000, {{kBound, kBound + 1000}}},
        {"poll an hour's batch an hour late", false, kHourMs, 2 * kHour,
         {{kBound - DEVICE_DUMMY_MAX_BACKLOG, kHour}, {DEVICE_DUMMY_MAX_BACKLOG, 2 * kHour}}},
    };

    // Checks each sample against the expected timestamps as it comes, so that a replay of any
    // length costs no memory: the runs one after the other, each evenly spaced by the period.
    struct Checker {
        std::vector<Run> runs;
        size_t run = 0;
        uint64_t inRun = 0;
        uint64_t events = 0;
        uint64_t samples = 0;
        uint64_t firstWrong = ~0ull;  // index of the first sample off its expected time
        uint64_t wrongAt = 0;
        uint64_t lastSample = 0;
        uint32_t lastStatus = 0;
        uint64_t lastTimestamp = 0;
        static void onEvent(const SensorEvent* e, void* context) {
            Checker* c = static_cast<Checker*>(context);
            ++c->events;
            c->lastStatus = e->status;
            c->lastTimestamp = e->timestamp;
            if (e->status != SENSOR_EVENT_DATA) return;
            uint64_t want = 0;  // none: a sample beyond the runs
            if (c->run < c->runs.size()) {
                const Run& r = c->runs[c->run];
                want = kT0 + r.end - (r.count - 1 - c->inRun);
                if (++c->inRun == r.count) {
                    ++c->run;
                    c->inRun = 0;
                }
            }
            if (e->timestamp != want && c->firstWrong == ~0ull) {
                c->firstWrong = c->samples;
                c->wrongAt = e->timestamp;
            }
            c->lastSample = e->timestamp;
            ++c->samples;
        }
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Checker check;
        const DeviceListener listener{&Checker::onEvent, &check};
        device_dummy_init(&dummy_->header, &listener, fakeClock);
        device_dummy_set_sensor_period(inst(), kAcc, 1);
        device_dummy_set_sensor_timeout(inst(), kAcc, c.timeoutMs);
        start(kAcc);
        ASSERT_EQ(0, device_dummy_poll(inst()));
        ASSERT_EQ(1u, check.events);
        ASSERT_EQ(static_cast<uint32_t>(SENSOR_EVENT_START), check.lastStatus);
        check = Checker{};
        check.runs = c.runs;

        g_now = kT0 + c.at;
        if (c.flush) {
            ASSERT_EQ(0, device_dummy_flush_sensor(inst(), kAcc));
        } else {
            // A poll delivers at most its budget; the polls that follow at the same time give the rest.
            for (uint64_t before = ~0ull; before != check.events;) {
                before = check.events;
                ASSERT_EQ(0, device_dummy_poll(inst()));
            }
        }

        uint64_t expected = 0;
        for (const Run& r : c.runs) expected += r.count;
        EXPECT_EQ(expected, check.samples);
        EXPECT_EQ(~0ull, check.firstWrong) << "sample " << check.firstWrong << " at " << check.wrongAt;
        EXPECT_EQ(kT0 + c.runs.back().end, check.lastSample);
        if (c.flush) {
            // The marker comes last and repeats the last sample's time.
            EXPECT_EQ(check.samples + 1, check.events);
            EXPECT_EQ(static_cast<uint32_t>(SENSOR_EVENT_FLUSH), check.lastStatus);
            EXPECT_EQ(check.lastSample, check.lastTimestamp);
        } else {
            EXPECT_EQ(check.samples, check.events);
        }
    }
}

TEST_F(DummyDeviceTest, LongTimeoutIsComputedIn64Bits) {
    // 5,000,000 ms is 5e9 us: beyond 32 bits, it would wrap to about 705 s.
    device_dummy_set_sensor_timeout(inst(), kAcc, 5000000);
    device_dummy_set_sensor_period(inst(), kAcc, 1000000);
    start(kAcc);
    pollAt(kT0);
    EXPECT_TRUE(pollAt(kT0 + 1000000000ull).empty());
    EXPECT_FALSE(pollAt(kT0 + 5000000000ull).empty());
}

TEST_F(DummyDeviceTest, PollVisitsTypesInOrderPlainBeforeWakeUp) {
    const int sensors[] = {static_cast<int>(5 | QEL_SENSOR_WAKEUP_FLAG), 5, kWakeAcc, 69, kAcc};
    for (int s : sensors) start(s);
    auto evs = pollAt(kT0);
    ASSERT_EQ(5u, evs.size());
    const uint32_t expected[] = {1u, 0x80000001u, 5u, 0x80000005u, 69u};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(expected[i], evs[i].sensor) << i;
    }
}

TEST_F(DummyDeviceTest, StopKeepsStateAndRestartBeginsWithANewStart) {
    device_dummy_set_sensor_period(inst(), kAcc, 1000);
    start(kAcc);
    pollAt(kT0);
    pollAt(kT0 + 2000);
    ASSERT_EQ(0, stop(kAcc));
    EXPECT_TRUE(pollAt(kT0 + 10000).empty());
    EXPECT_EQ(1000u, dummy_->slots[0][kAcc].period_us);

    SensorEvent last;
    ASSERT_EQ(0, device_dummy_get_sensor_data(inst(), kAcc, &last));
    EXPECT_EQ(kT0 + 2000, last.timestamp);
    EXPECT_EQ(SENSOR_EVENT_POLL, last.status);
    EXPECT_EQ(2, last.data[24]);

    start(kAcc);
    auto evs = pollAt(kT0 + 20000);
    ASSERT_EQ(1u, evs.size());
    EXPECT_EQ(SENSOR_EVENT_START, evs[0].status);
    EXPECT_TRUE(payloadIsZero(evs[0]));
}

TEST_F(DummyDeviceTest, FlushOfRunningSensorGivesBacklogThenFlushMarker) {
    device_dummy_set_sensor_period(inst(), kAcc, 1000);
    start(kAcc);
    pollAt(kT0);
    auto evs = flushAt(kT0 + 2500, kAcc);
    ASSERT_EQ(4u, evs.size());
    EXPECT_EQ(kT0 + 1000, evs[0].timestamp);
    EXPECT_EQ(kT0 + 3000, evs[2].timestamp);
    EXPECT_EQ(SENSOR_EVENT_DATA, evs[2].status);
    // The marker repeats the last sample with status F.
    EXPECT_EQ(SENSOR_EVENT_FLUSH, evs[3].status);
    EXPECT_EQ(evs[2].sensor, evs[3].sensor);
    EXPECT_EQ(evs[2].timestamp, evs[3].timestamp);
    EXPECT_EQ(0, std::memcmp(evs[2].data, evs[3].data, sizeof evs[3].data));
    // The samples go on from the flushed one.
    auto after = pollAt(kT0 + 3500);
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(kT0 + 4000, after[0].timestamp);
    EXPECT_EQ(4, after[0].data[24]);
}

TEST_F(DummyDeviceTest, FlushOfStoppedSensorGivesOnlyTheMarker) {
    device_dummy_set_sensor_period(inst(), kAcc, 1000);
    start(kAcc);
    pollAt(kT0);
    pollAt(kT0 + 1000);
    stop(kAcc);
    auto evs = flushAt(kT0 + 50000, kAcc);
    ASSERT_EQ(1u, evs.size());
    EXPECT_EQ(SENSOR_EVENT_FLUSH, evs[0].status);
    EXPECT_EQ(kT0 + 1000, evs[0].timestamp);
    EXPECT_EQ(0.1f, floatAt(evs[0], 0));

    // A sensor that never ran: an all-zero marker that still names the flushed sensor.
    auto never = flushAt(kT0, kWakeAcc);
    ASSERT_EQ(1u, never.size());
    EXPECT_EQ(static_cast<uint32_t>(kWakeAcc), never[0].sensor);
    EXPECT_EQ(0u, never[0].timestamp);
    EXPECT_TRUE(payloadIsZero(never[0]));
}

TEST_F(DummyDeviceTest, FlushWhileStartPendingReplaysNothing) {
    start(kAcc);  // 200 us period, start still pending
    auto evs = flushAt(kT0, kAcc);
    ASSERT_EQ(2u, evs.size());
    EXPECT_EQ(SENSOR_EVENT_START, evs[0].status);
    EXPECT_EQ(kT0, evs[0].timestamp);
    EXPECT_EQ(SENSOR_EVENT_FLUSH, evs[1].status);
    EXPECT_EQ(kT0, evs[1].timestamp);
    // The start was consumed: the next poll continues with samples.
    auto next = pollAt(kT0 + 200);
    ASSERT_EQ(1u, next.size());
    EXPECT_EQ(SENSOR_EVENT_DATA, next[0].status);
}

TEST_F(DummyDeviceTest, LongPauseReplaysABoundedBacklog) {
    start(kAcc);  // 200 us: an hour is 18 million periods
    pollAt(kT0);
    const uint64_t hourLater = kT0 + 3600ull * 1000000ull;
    auto evs = pollAt(hourLater);
    ASSERT_GE(evs.size(), DEVICE_DUMMY_MAX_BACKLOG);
    ASSERT_LE(evs.size(), DEVICE_DUMMY_MAX_BACKLOG + 1);
    EXPECT_GE(evs.back().timestamp, hourLater);
    EXPECT_LT(evs.back().timestamp, hourLater + 200);
    for (size_t i = 1; i < evs.size(); ++i) {
        ASSERT_EQ(evs[i - 1].timestamp + 200, evs[i].timestamp) << i;
    }
    // The same bound holds for a flush after a long pause.
    auto flushed = flushAt(hourLater * 2 - kT0, kAcc);
    EXPECT_LE(flushed.size(), DEVICE_DUMMY_MAX_BACKLOG + 2);
    EXPECT_EQ(SENSOR_EVENT_FLUSH, flushed.back().status);
}

// A host that polls less often than its sensors' backlog needs: one poll delivers at most its
// budget, the next goes on with the rest, and every sample comes out once, in order.
TEST_F(DummyDeviceTest, APollDeliversAtMostItsBudgetAndTheNextGoesOn) {
    const int sensors[] = {kAcc, kWakeAcc, 69};  // 200 us each
    for (int s : sensors) start(s);
    ASSERT_EQ(3u, pollAt(kT0).size());
    const uint64_t later = kT0 + 400000;  // 2,000 periods for each: 6,000 in all
    std::vector<SensorEvent> all = pollAt(later);
    ASSERT_EQ(DEVICE_DUMMY_POLL_BUDGET, all.size());
    const std::vector<SensorEvent> rest = pollAt(later);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(69u, rest.front().sensor);  // where the first poll stopped
    EXPECT_TRUE(pollAt(later).empty());
    all.insert(all.end(), rest.begin(), rest.end());
    for (int s : sensors) {
        SCOPED_TRACE(s);
        std::vector<uint64_t> stamps;
        for (const SensorEvent& e : all) {
            if (e.sensor == static_cast<uint32_t>(s)) stamps.push_back(e.timestamp);
        }
        ASSERT_EQ(2000u, stamps.size());
        for (size_t i = 0; i < stamps.size(); ++i) {
            ASSERT_EQ(kT0 + 200 * (i + 1), stamps[i]) << i;
        }
    }
}

// Polls that each find more than their budget due (the host falls further behind every time): a
// slot that used a poll up waits its turn, so every slot gets polls and none is starved.
TEST_F(DummyDeviceTest, ASlotFarBehindDoesNotTakeEveryPoll) {
    const int sensors[] = {kAcc, 5, 69};
    for (int s : sensors) start(s);
    pollAt(kT0);
    std::vector<uint32_t> servedFirst;
    for (uint64_t second = 1; second <= 3; ++second) {
        const std::vector<SensorEvent> evs = pollAt(kT0 + second * 1000000);  // 5,000 periods each
        ASSERT_EQ(DEVICE_DUMMY_POLL_BUDGET, evs.size()) << second;
        servedFirst.push_back(evs.front().sensor);
    }
    EXPECT_EQ((std::vector<uint32_t>{1u, 5u, 69u}), servedFirst);
}

TEST_F(DummyDeviceTest, GetSensorDataOfSensorThatNeverRan) {
    SensorEvent e;
    std::memset(&e, 0xEE, sizeof e);
    ASSERT_EQ(0, device_dummy_get_sensor_data(inst(), kWakeAcc, &e));
    EXPECT_EQ(0x80000001u, e.sensor);
    EXPECT_EQ(SENSOR_EVENT_POLL, e.status);
    EXPECT_EQ(0u, e.timestamp);
    EXPECT_TRUE(payloadIsZero(e));
}

TEST_F(DummyDeviceTest, BiasRoundTripSharedByWakeUpVariant) {
    const int types[] = {SENSOR_ACCELEROMETER, SENSOR_MAGNETOMETER, SENSOR_GYROSCOPE};
    for (int t : types) {
        const float in[3] = {1.5f + t, -2.25f, 1e-3f * t};
        ASSERT_EQ(0, device_dummy_set_sensor_bias(inst(), t | static_cast<int>(QEL_SENSOR_WAKEUP_FLAG), in));
        float out[3] = {};
        ASSERT_EQ(0, device_dummy_get_sensor_bias(inst(), t, out));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(in[i], out[i]) << t;
    }
    // Each type keeps its own values.
    float acc[3];
    device_dummy_get_sensor_bias(inst(), kAcc, acc);
    EXPECT_EQ(2.5f, acc[0]);

    const float b[3] = {1, 2, 3};
    float out[3] = {7, 7, 7};
    const int noBias[] = {0, 3, 5, 16, 69, 70};
    for (int t : noBias) {
        EXPECT_EQ(QEL_ERROR_UNSPECIFIED, device_dummy_set_sensor_bias(inst(), t, b)) << t;
        EXPECT_EQ(QEL_ERROR_UNSPECIFIED, device_dummy_get_sensor_bias(inst(), t, out)) << t;
    }
    EXPECT_EQ(7.0f, out[0]);
}

TEST_F(DummyDeviceTest, SensorTypeAbove69IsRejected) {
    const int bad[] = {70, static_cast<int>(70 | QEL_SENSOR_WAKEUP_FLAG), 0x7fffffff, -1};
    for (int s : bad) {
        SensorEvent e;
        EXPECT_EQ(-1, device_dummy_enable_sensor(inst(), s, 1)) << s;
        EXPECT_EQ(-1, device_dummy_enable_sensor(inst(), s, 0)) << s;
        EXPECT_EQ(-1, device_dummy_set_sensor_period(inst(), s, 1000)) << s;
        EXPECT_EQ(-1, device_dummy_set_sensor_timeout(inst(), s, 10)) << s;
        EXPECT_EQ(-1, device_dummy_flush_sensor(inst(), s)) << s;
        EXPECT_EQ(-1, device_dummy_get_sensor_data(inst(), s, &e)) << s;
        EXPECT_EQ(-1, device_dummy_ping_sensor(inst(), s)) << s;
    }
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(0, device_dummy_ping_sensor(inst(), 69));
    EXPECT_EQ(0, device_dummy_ping_sensor(inst(), 0));
    // The mounting matrix is only logged, for any sensor.
    const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(0, device_dummy_set_mounting_matrix(inst(), 70, m));
}

// ---- payload generators ----

namespace {

SensorEvent dataEvent(uint32_t type) {
    SensorEvent e;
    std::memset(&e, 0, sizeof e);
    e.sensor = type;
    e.status = SENSOR_EVENT_DATA;
    return e;
}

}  // namespace

TEST(DummyGenerator, AccelerometerRampsAndWrapsAtEight) {
    const uint32_t types[] = {SENSOR_ACCELEROMETER, SENSOR_GRAVITY, SENSOR_LINEAR_ACCELERATION,
                              SENSOR_ACCELEROMETER | QEL_SENSOR_WAKEUP_FLAG};
    for (uint32_t t : types) {
        SensorEvent e = dataEvent(t);
        device_dummy_generate(&e);
        EXPECT_EQ(0.1f, floatAt(e, 0)) << t;
        EXPECT_EQ(0.2f, floatAt(e, 4)) << t;
        EXPECT_EQ(0.3f, floatAt(e, 8)) << t;
        EXPECT_EQ(1, e.data[24]) << t;
        device_dummy_generate(&e);
        EXPECT_EQ(static_cast<float>(static_cast<double>(0.1f) + static_cast<double>(0.1f)),
                  floatAt(e, 0));
    }
    // x: a sum equal to the bound stays, the next step jumps to -8.
    SensorEvent e = dataEvent(SENSOR_ACCELEROMETER);
    putFloat(e, 0, 7.9f);
    e.data[24] = 255;
    device_dummy_generate(&e);
    EXPECT_EQ(8.0f, floatAt(e, 0));
    EXPECT_EQ(0, e.data[24]);  // the counter byte wraps
    device_dummy_generate(&e);
    EXPECT_EQ(-8.0f, floatAt(e, 0));
    device_dummy_generate(&e);
    EXPECT_FLOAT_EQ(-7.9f, floatAt(e, 0));

    // Run from 0: x never exceeds 8 and the first value past it becomes -8.
    SensorEvent r = dataEvent(SENSOR_ACCELEROMETER);
    int steps = 0;
    float prev = 0;
    while (floatAt(r, 0) >= 0 && steps < 1000) {
        prev = floatAt(r, 0);
        device_dummy_generate(&r);
        ++steps;
    }
    EXPECT_EQ(-8.0f, floatAt(r, 0));
    EXPECT_GT(prev, 7.8f);
    EXPECT_LE(prev, 8.0f);
    EXPECT_NEAR(81, steps, 1);
}

TEST(DummyGenerator, TwoTriplesWrapAtTheirBound) {
    const struct {
        uint32_t type;
        float bound;
    } cases[] = {{SENSOR_MAGNETOMETER, 60}, {SENSOR_UNCAL_MAGNETOMETER, 60},
                 {SENSOR_GYROSCOPE, 2000}, {SENSOR_UNCAL_GYROSCOPE, 2000}};
    const float inc[6] = {0.5f, 1.0f, 1.5f, 0.5f, 1.0f, 1.5f};
    for (const auto& c : cases) {
        SensorEvent e = dataEvent(c.type);
        device_dummy_generate(&e);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(inc[i], floatAt(e, 4 * i)) << c.type << " " << i;
        EXPECT_EQ(1, e.data[24]);
        // Each value just below the bound: every one of the six crosses it.
        for (int i = 0; i < 6; ++i) putFloat(e, 4 * i, c.bound - 0.25f);
        device_dummy_generate(&e);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(-c.bound, floatAt(e, 4 * i)) << c.type << " " << i;
        // A value equal to the bound stays.
        putFloat(e, 0, c.bound - 0.5f);
        device_dummy_generate(&e);
        EXPECT_EQ(c.bound, floatAt(e, 0)) << c.type;
    }
}

TEST(DummyGenerator, OrientationRampsWithinPlusMinus360) {
    SensorEvent e = dataEvent(SENSOR_ORIENTATION);
    device_dummy_generate(&e);
    EXPECT_EQ(0.5f, floatAt(e, 0));
    EXPECT_EQ(1.0f, floatAt(e, 4));
    EXPECT_EQ(1.5f, floatAt(e, 8));
    EXPECT_EQ(1, e.data[12]);
    EXPECT_EQ(0, e.data[24]);
    putFloat(e, 8, 359.0f);
    device_dummy_generate(&e);
    EXPECT_EQ(-360.0f, floatAt(e, 8));
}

TEST(DummyGenerator, ConstantsCountersAndRawSteps) {
    for (uint32_t t : {SENSOR_ROTATION_VECTOR, SENSOR_GAME_ROTATION_VECTOR,
                       SENSOR_GEOMAG_ROTATION_VECTOR}) {
        SensorEvent e = dataEvent(t);
        putFloat(e, 16, 3.0f);
        for (int k = 0; k < 2; ++k) device_dummy_generate(&e);
        EXPECT_EQ(0.01f, floatAt(e, 0)) << t;
        EXPECT_EQ(0.02f, floatAt(e, 4)) << t;
        EXPECT_EQ(0.03f, floatAt(e, 8)) << t;
        EXPECT_EQ(0.04f, floatAt(e, 12)) << t;
        EXPECT_EQ(0.0f, floatAt(e, 16)) << t;
    }
    for (uint32_t t : {SENSOR_SMD, SENSOR_STEP_DETECTOR, SENSOR_TILT_DETECTOR, SENSOR_WAKE_GESTURE,
                       SENSOR_GLANCE_GESTURE, SENSOR_PICK_UP_GESTURE}) {
        SensorEvent e = dataEvent(t);
        for (int k = 0; k < 3; ++k) device_dummy_generate(&e);
        EXPECT_EQ(1, i32At(e, 0)) << t;
        EXPECT_EQ(0, e.data[4]) << t;
    }
    {
        SensorEvent e = dataEvent(SENSOR_STEP_COUNTER);
        uint64_t v = 0xFFFFFFFFull;
        std::memcpy(e.data, &v, 8);
        device_dummy_generate(&e);
        std::memcpy(&v, e.data, 8);
        EXPECT_EQ(0x100000000ull, v);  // a 64-bit counter
    }
    {
        SensorEvent e = dataEvent(SENSOR_HEART_RATE);
        for (int k = 0; k < 3; ++k) device_dummy_generate(&e);
        EXPECT_EQ(3.0f, floatAt(e, 0));
        EXPECT_EQ(0, e.data[4]);
    }
    for (uint32_t t : {SENSOR_RAW_ACCELEROMETER, SENSOR_RAW_GYROSCOPE, SENSOR_RAW_MAGNETOMETER}) {
        SensorEvent e = dataEvent(t);
        device_dummy_generate(&e);
        EXPECT_EQ(100, i32At(e, 0));
        EXPECT_EQ(200, i32At(e, 4));
        EXPECT_EQ(300, i32At(e, 8));
        const int32_t nearMax = 0x7FFFFFF0;
        std::memcpy(e.data, &nearMax, 4);
        device_dummy_generate(&e);
        EXPECT_EQ(static_cast<int32_t>(0x80000054u), i32At(e, 0)) << t;  // wraps like uint32
    }
}

TEST(DummyGenerator, OtherTypesCountEveryByte) {
    for (uint32_t t : {0u, 5u, 8u, 12u, 13u, 26u, 31u, 35u, 50u, 69u}) {
        SensorEvent e = dataEvent(t);
        e.data[0] = 0xFF;
        e.data[63] = 0x10;
        device_dummy_generate(&e);
        EXPECT_EQ(0, e.data[0]) << t;
        EXPECT_EQ(0x11, e.data[63]) << t;
        EXPECT_EQ(1, e.data[30]) << t;
    }
}

TEST(DummyGenerator, EventsOtherThanSamplesAreLeftAlone) {
    for (uint32_t status : {1u, 2u, 3u, 7u}) {
        SensorEvent e = dataEvent(SENSOR_ACCELEROMETER);
        e.status = status;
        device_dummy_generate(&e);
        EXPECT_TRUE(payloadIsZero(e)) << status;
    }
}

// ---- logs ----

namespace {

std::vector<std::string> g_logged;

int recordLog(int level, const char* format, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    g_logged.push_back(std::to_string(level) + " " + buf);
    return 0;
}

class DummyLogTest : public DummyDeviceTest {
protected:
    void SetUp() override {
        DummyDeviceTest::SetUp();
        g_logged.clear();
        qel_msg_setup(QEL_MSG_LEVEL_DEBUG, recordLog);
    }
    void TearDown() override { qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr); }
};

}  // namespace

TEST_F(DummyLogTest, EveryRoutineLogsItsCallAtDebugLevel) {
    const float b[3] = {1.5f, -2, 0.25f};
    const float m[9] = {1, 0, 0, 0, -1, 0, 0, 0, 0.5f};
    float out[3];
    SensorEvent e;
    FwVersion v{};
    const uint8_t image[1] = {0};
    const struct {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { device_dummy_reset(inst()); }, "device_dummy::reset()"},
        {[&] { device_dummy_setup(inst()); }, "device_dummy::setup()"},
        {[&] { device_dummy_cleanup(inst()); }, "device_dummy::cleanup()"},
        {[&] { device_dummy_self_test(inst(), 4); }, "device_dummy::self_test(SENSOR_GYROSCOPE)"},
        {[&] { device_dummy_get_fw_version(inst(), &v); }, "device_dummy::get_fw_version()=6.6.6"},
        {[&] { device_dummy_ping_sensor(inst(), kWakeAcc); },
         "device_dummy::ping_sensor(SENSOR_ACCELEROMETER_WU)"},
        {[&] { device_dummy_set_running_state(inst(), 1); }, "device_dummy::set_running_state(1)"},
        {[&] { start(kAcc); }, "device_dummy::start_sensor(SENSOR_ACCELEROMETER)"},
        {[&] { stop(kAcc); }, "device_dummy::stop_sensor(SENSOR_ACCELEROMETER)"},
        {[&] { device_dummy_set_sensor_period(inst(), 2, 5000); },
         "device_dummy::set_sensor_period(SENSOR_MAGNETOMETER,5000)"},
        {[&] { device_dummy_set_sensor_timeout(inst(), 2, 70); },
         "device_dummy::set_sensor_timeout(SENSOR_MAGNETOMETER,70)"},
        {[&] { device_dummy_flush_sensor(inst(), 2); }, "device_dummy::flush_sensor(SENSOR_MAGNETOMETER)"},
        {[&] { device_dummy_set_sensor_bias(inst(), 4, b); },
         "device_dummy::set_sensor_bias(SENSOR_GYROSCOPE,[1.500000 -2.000000 0.250000])"},
        {[&] { device_dummy_get_sensor_bias(inst(), 4, out); },
         "device_dummy::get_sensor_bias(SENSOR_GYROSCOPE)=[1.500000 -2.000000 0.250000]"},
        {[&] { device_dummy_set_mounting_matrix(inst(), 1, m); },
         "device_dummy::set_mounting_matrix(SENSOR_ACCELEROMETER,[1.000000 0.000000 0.000000 ; "
         "0.000000 -1.000000 0.000000 ; 0.000000 0.000000 0.500000])"},
        {[&] { device_dummy_get_sensor_data(inst(), 1, &e); },
         "device_dummy::get_sensor_data(SENSOR_ACCELEROMETER)"},
        {[&] { device_dummy_set_sensor_bias(inst(), 3, b); },  // logged, then refused
         "device_dummy::set_sensor_bias(SENSOR_ORIENTATION,[1.500000 -2.000000 0.250000])"},
    };
    for (const auto& c : cases) {
        g_logged.clear();
        c.call();
        ASSERT_EQ(1u, g_logged.size()) << c.text;
        EXPECT_EQ(std::string("5 ") + c.text, g_logged[0]);
    }

    g_logged.clear();
    device_dummy_load(inst(), 2, image, 77, 1, 0);
    ASSERT_EQ(1u, g_logged.size());
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "5 device_dummy::load(what=2,image=%p,size=77,verify=1,force=0)",
                  static_cast<const void*>(image));
    EXPECT_EQ(expected, g_logged[0]);

    // Silent: whoami, poll, and a refused bias read.
    g_logged.clear();
    uint8_t id;
    device_dummy_whoami(inst(), &id);
    device_dummy_poll(inst());
    device_dummy_get_sensor_bias(inst(), 3, out);
    EXPECT_TRUE(g_logged.empty());
}

// ---- the device client ----

namespace {

class Recorder : public SensorEventsListener {
public:
    void onSensorEvent(const SensorEvent& e) override { events.push_back(e); }
    std::vector<SensorEvent> events;
};

}  // namespace

TEST(DeviceClientDummy, ServesTheBaseOperationsOnItsDevice) {
    g_now = kT0;
    DeviceLocker lock;
    DeviceClientDummy client(nullptr, fakeClock);
    client.locker = &lock;
    Recorder rec;
    client.setEventsListener(&rec);

    client.setup();
    EXPECT_EQ(0x49, client.readWhoami());
    FwVersion v{};
    v.crc = 0xABCDu;
    client.getFwInfo(v);
    EXPECT_EQ(6, v.major);
    EXPECT_EQ(0xABCDu, v.crc);

    client.setSensorPeriod(kAcc, 1000);
    client.startSensor(kAcc);
    client.poll();
    g_now = kT0 + 2000;
    client.poll();
    ASSERT_EQ(3u, rec.events.size());
    EXPECT_EQ(SENSOR_EVENT_START, rec.events[0].status);
    EXPECT_EQ(kT0 + 2000, rec.events[2].timestamp);
    client.flushSensor(kAcc);
    EXPECT_EQ(SENSOR_EVENT_FLUSH, rec.events.back().status);

    const float b[3] = {0.5f, 1, -1};
    float out[3] = {};
    client.setSensorBias(kWakeAcc, b);
    client.getSensorBias(kAcc, out);
    EXPECT_EQ(-1.0f, out[2]);

    EXPECT_THROW(client.startSensor(70), std::runtime_error);
    EXPECT_THROW(client.getSensorBias(3, out), std::runtime_error);
    client.cleanup();
}

TEST(DeviceClientDummy, SelfTestAndImagesAreRefused) {
    DeviceClientDummy client(nullptr, fakeClock);
    EXPECT_EQ(std::string(qel_error_str(QEL_ERROR_NOT_IMPLEMENTED)) + ": Error during device self-test",
              qeltest::thrownMessage([&] { client.runSelfTest(kAcc); }));
    EXPECT_EQ(std::string(qel_error_str(QEL_ERROR_UNKNOWN_IMAGE_TYPE)) + ": Device instance fail",
              qeltest::thrownMessage([&] { client.setImagePath(0, "fw.bin"); }));
}

TEST(DeviceClientDummy, RunsOnTheWallClockByDefault) {
    DeviceClientDummy client(nullptr);
    Recorder rec;
    client.setEventsListener(&rec);
    client.startSensor(kAcc);
    const uint64_t before = os_get_time_us();
    client.poll();
    ASSERT_EQ(1u, rec.events.size());
    EXPECT_GE(rec.events[0].timestamp, before);
    EXPECT_LE(rec.events[0].timestamp, os_get_time_us());
}
