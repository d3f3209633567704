// When the hub's adapters are lost, at the polling periods a user sets: the device polled as the
// data poller polls it (the poll, then the rest of the period in whole milliseconds) on a bus of
// the test's own and a simulated clock, the hub streaming its accelerometer. A loss ends the run
// within about two polls and never sooner than the loss time; glitches and short outages never
// end it, at any period.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "device/sensor_events_listener.h"
#include "fake_hub_bus.h"
#include "targets/chre/device_client_chre.h"

namespace chretest {
namespace {

constexpr uint64_t kMs = 1000000;  // ns

struct CountEvents : SensorEventsListener {
    size_t count = 0;
    void onSensorEvent(const SensorEvent&) override { ++count; }
};

bool isLinkCall(const std::string& call) { return call == "select" || call == "deselect" || call == "transfer"; }

// Which calls a fault meets: those of the Cheetah, of the Aardvark, of both.
struct Calls {
    const char* name;
    bool (*meets)(const std::string& call);
};
const Calls kAdapters[] = {
    {"Cheetah", [](const std::string& call) { return isLinkCall(call); }},
    {"Aardvark", [](const std::string& call) { return !isLinkCall(call); }},
    {"Both", [](const std::string&) { return true; }},
};

class ChreAdapterLossTest : public FakeHubBusTest, public ::testing::WithParamInterface<uint64_t> {
protected:
    void SetUp() override {
        FakeHubBusTest::SetUp();
        client = std::make_unique<DeviceClientChre>(FakeBus::kLink, FakeBus::kLines);
        client->setEventsListener(&events);
        client->setup();
        client->setSensorPeriod(1, 10000);
        client->startSensor(1);
    }
    void TearDown() override {
        bus.fails = nullptr;
        client.reset();
        FakeHubBusTest::TearDown();
    }
    uint64_t period() const { return GetParam() * kMs; }
    // Polls until the poll fails or the clock reaches `untilNs`: the clock at the end of the poll
    // that failed, or 0.
    uint64_t pollUntil(uint64_t untilNs) {
        while (bus.clock.ns < untilNs) {
            const uint64_t start = bus.clock.ns;
            try {
                client->poll();
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "Transport error: Error polling device");
                return bus.clock.ns;
            }
            const uint64_t took = bus.clock.ns - start;
            if (took < period()) bus.clock.ns += (period() - took) / kMs * kMs;
        }
        return 0;
    }
    // The stream runs for a second, healthy.
    void streamASecond() {
        ASSERT_EQ(pollUntil(bus.clock.ns + 1000 * kMs), 0u);
        ASSERT_GT(events.count, 0u);
    }
    // The stream goes on after the faults: more samples within a second.
    void streamGoesOn() {
        const size_t before = events.count;
        ASSERT_EQ(pollUntil(bus.clock.ns + 1000 * kMs), 0u);
        EXPECT_GT(events.count, before);
    }

    std::unique_ptr<DeviceClientChre> client;
    CountEvents events;
};

std::string periodName(const ::testing::TestParamInfo<uint64_t>& info) {
    return "Period" + std::to_string(info.param) + "ms";
}

// The Cheetah, the Aardvark or both gone, or a Cheetah that still releases the hub but never
// selects it (its requests fail at the adapter while some of its calls go through), at a few
// phases of the polling cycle: the run ends within about two polls of the loss and never sooner
// than 15 ms after it.
TEST_P(ChreAdapterLossTest, LossEndsTheRunWithinAboutTwoPollsAndNotSooner) {
    std::vector<Calls> losses(std::begin(kAdapters), std::end(kAdapters));
    losses.push_back({"CheetahSelects", [](const std::string& call) { return call == "select"; }});
    for (const Calls& loss : losses) {
        for (const uint64_t phaseUs : {0, 1300, 3700}) {
            SCOPED_TRACE(std::string(loss.name) + " at " + std::to_string(phaseUs) + " us");
            ASSERT_NO_FATAL_FAILURE(streamASecond());
            const uint64_t lostAt = bus.clock.ns + phaseUs * 1000;
            bus.fails = [&, gone = loss.meets](const std::string& call) { return bus.clock.ns >= lostAt && gone(call); };
            const uint64_t end = pollUntil(lostAt + 10000 * kMs);
            ASSERT_NE(end, 0u) << "the run goes on without its adapter";
            EXPECT_GE(end - lostAt, 15 * kMs);
            EXPECT_LE(end - lostAt, 2 * period() + 30 * kMs);
            // Back again: a new run starts from a healthy count.
            bus.fails = nullptr;
        }
    }
}

// Either adapter or both drop out for 1 or 10 ms, at several phases of the polling cycle (the
// outage meets a poll's start, its exchange, its end, or the pause after it): the run goes on.
TEST_P(ChreAdapterLossTest, OutageOfUpTo10MsRidesThrough) {
    ASSERT_NO_FATAL_FAILURE(streamASecond());
    for (const Calls& adapter : kAdapters) {
        for (const uint64_t lengthMs : {1, 10}) {
            for (const uint64_t phaseUs : {0, 150, 2400, 4900, 7300, 11000}) {
                SCOPED_TRACE(std::string(adapter.name) + " for " + std::to_string(lengthMs) + " ms at " +
                             std::to_string(phaseUs) + " us");
                const uint64_t from = bus.clock.ns + phaseUs * 1000;
                const uint64_t to = from + lengthMs * kMs;
                bus.fails = [&, meets = adapter.meets](const std::string& call) {
                    return bus.clock.ns >= from && bus.clock.ns < to && meets(call);
                };
                ASSERT_EQ(pollUntil(to + 2 * period() + 100 * kMs), 0u);
            }
        }
    }
    bus.fails = nullptr;
    ASSERT_NO_FATAL_FAILURE(streamGoesOn());
}

// For a minute, one call fails in every poll and the retry or the calls around it mend it: the
// select of the first attempt, its write, the deselect after the answer, the wake line after the
// answer, in turn. The run goes on, and every sample the hub sent is delivered.
TEST_P(ChreAdapterLossTest, AGlitchInEveryPollNeverEndsTheRunNorLosesASample) {
    const struct {
        const char* call;
        int at;  // the call of that kind in the poll that fails (0 = the first)
    } glitches[] = {{"select", 0}, {"transfer", 0}, {"deselect", 0}, {"wake", 1}};
    ASSERT_NO_FATAL_FAILURE(streamASecond());
    int poll = 0;
    int seen = 0;
    bus.fails = [&](const std::string& call) {
        const auto& g = glitches[poll % 4];
        return call == g.call && seen++ == g.at;
    };
    const uint64_t until = bus.clock.ns + 60000 * kMs;
    while (bus.clock.ns < until) {
        seen = 0;
        ASSERT_EQ(pollUntil(bus.clock.ns + 1), 0u) << "poll " << poll;
        ASSERT_GT(seen, glitches[poll % 4].at) << "the poll made the call that fails";
        ++poll;
    }
    bus.fails = nullptr;
    ASSERT_NO_FATAL_FAILURE(streamGoesOn());
    EXPECT_EQ(events.count, bus.hub.samplesSent().size());
}

// The Cheetah fails 10 ms of every 20 and works in between: a poll meets it working before the
// loss time has passed, so the run goes on with its failures reported (at longer periods two
// polls in a row can both meet it failing, and the second ends the run as a loss).
class ChreFlappingAdapterTest : public ChreAdapterLossTest {};

TEST_P(ChreFlappingAdapterTest, AdapterThatWorksEvery20MsKeepsTheRunGoing) {
    ASSERT_NO_FATAL_FAILURE(streamASecond());
    const uint64_t from = bus.clock.ns;
    bus.fails = [&](const std::string& call) { return isLinkCall(call) && (bus.clock.ns - from) % (20 * kMs) < 10 * kMs; };
    ASSERT_EQ(pollUntil(from + 5000 * kMs), 0u);
    bus.fails = nullptr;
    ASSERT_NO_FATAL_FAILURE(streamGoesOn());
}

INSTANTIATE_TEST_SUITE_P(PollingPeriods, ChreAdapterLossTest, ::testing::Values(0, 5, 15, 100, 1000), periodName);
INSTANTIATE_TEST_SUITE_P(ShortPollingPeriods, ChreFlappingAdapterTest, ::testing::Values(0, 5), periodName);

}  // namespace
}  // namespace chretest
