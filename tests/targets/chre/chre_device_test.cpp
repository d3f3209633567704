// The CHRE device and its client over the simulated Total Phase library with the hub model:
// set-up, sensor records, streaming, failures of the hub and clean-up.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "adapters/totalphase/hub_bus.h"
#include "chre_tpsim_fixture.h"
#include "device/sensor_events_listener.h"
#include "support/live_run.h"
#include "support/run_binary.h"
#include "targets/chre/device_client_chre.h"

namespace chretest {
namespace {

using chresim::Reply;

struct Collect : SensorEventsListener {
    std::vector<SensorEvent> events;
    void onSensorEvent(const SensorEvent& e) override { events.push_back(e); }
};

// The configuration record of a WRITE_CONFIG request: {latency, rate, type, command}.
struct Config {
    uint64_t latency;
    uint32_t rate;
    uint8_t type;
    uint8_t command;
    bool operator==(const Config& o) const {
        return latency == o.latency && rate == o.rate && type == o.type && command == o.command;
    }
};
std::ostream& operator<<(std::ostream& os, const Config& c) {
    return os << "{" << c.latency << "," << c.rate << "," << int(c.type) << "," << int(c.command) << "}";
}

class ChreDeviceTest : public ChreTpsimTest {
protected:
    void SetUp() override {
        ChreTpsimTest::SetUp();
        qel_msg_setup(QEL_MSG_LEVEL_WARNING, qel_msg_print_stderr);
        client = std::make_unique<DeviceClientChre>(cheetahSpiLink(), aardvarkGpioLines());
        client->setEventsListener(&events);
    }
    void TearDown() override {
        client.reset();
        ChreTpsimTest::TearDown();
    }
    std::vector<Config> configs() const {
        std::vector<Config> out;
        for (const auto& r : hub->requests()) {
            if (r.command != 0x1091 || r.data.size() != 18) continue;
            Config c{};
            std::memcpy(&c.latency, r.data.data() + 4, 8);
            std::memcpy(&c.rate, r.data.data() + 12, 4);
            c.type = r.data[16];
            c.command = r.data[17];
            out.push_back(c);
        }
        return out;
    }
    void pollUntilEvents(size_t n) {
        for (int i = 0; i < 200 && events.events.size() < n; ++i) client->poll();
    }

    std::unique_ptr<DeviceClientChre> client;
    Collect events;
};

TEST_F(ChreDeviceTest, SetupResetsTheHubAndReadsItsVersions) {
    client->setup();
    EXPECT_EQ(client->versionText(), "hw type: 0001 hw ver: 0002 bl ver: 0003 os ver: 0004 variant ver: 12345678\n");
    EXPECT_EQ(hub->resetPulses(), 1);
    const auto reqs = hub->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].command, 0x1000u);
    EXPECT_EQ(reqs[0].seq, 1u);
    EXPECT_EQ(reqs[0].wake, 1);
    EXPECT_EQ(client->adapter, nullptr);
}

TEST_F(ChreDeviceTest, SetupWithoutDevicesFailsWithItsText) {
    tpsim::reset();
    try {
        client->setup();
        FAIL() << "set-up succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unspecified error: Cannot setup CHRE device. Is device connected ?");
    }
    EXPECT_NE(capturedErr().find(" [E] DeviceChre: Cannot initialize HAL\n"), std::string::npos) << capturedErr();
}

TEST_F(ChreDeviceTest, PeriodThenEnableThenDisableSendTheRecords) {
    client->setup();
    client->setSensorPeriod(1, 20000);
    client->startSensor(1);
    client->startSensor(1);  // already enabled: nothing sent
    client->setSensorTimeout(1, 30);
    client->stopSensor(1);
    client->stopSensor(1);
    EXPECT_EQ(configs(), (std::vector<Config>{{0, 51200, 1, 0}, {0, 51200, 1, 1}, {30, 51200, 1, 1}, {0, 0, 1, 0}}));
}

TEST_F(ChreDeviceTest, WakeUpVariantConfiguresTheSameEntry) {
    client->setup();
    client->startSensor(static_cast<int>(0x80000001u));
    client->startSensor(1);
    EXPECT_EQ(configs(), (std::vector<Config>{{0, 204800, 1, 1}}));
    EXPECT_TRUE(client->pingSensor(4));
    EXPECT_FALSE(client->pingSensor(5));
}

TEST(ChreRate, OfPeriod) {
    EXPECT_EQ(DeviceChre_rate_of_period(20000), 51200u);
    EXPECT_EQ(DeviceChre_rate_of_period(3), 341332992u);
    EXPECT_EQ(DeviceChre_rate_of_period(1000001), 0u);
    EXPECT_EQ(DeviceChre_rate_of_period(0), 0u);
}

TEST_F(ChreDeviceTest, SensorOutsideTheTableIsInvalid) {
    client->setup();
    try {
        client->startSensor(5);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid arguments: Device setting command fail");
    }
}

TEST_F(ChreDeviceTest, RefusedConfigurationFails) {
    client->setup();
    hub->refuseConfigs(1);
    EXPECT_THROW(client->startSensor(1), std::runtime_error);
}

// A command the hub refuses leaves the host's entry as it was: a retry sends again, a disable
// after a refused enable sends nothing, and the period and timeout records carry the real state.
struct RefusalStep {
    enum Op { Enable, Disable, Period, Timeout } op;
    uint32_t value;
    bool refused;
};
struct RefusalCase {
    const char* name;
    std::vector<RefusalStep> steps;
    std::vector<Config> sent;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase kRefusalCases[] = {
    {"EnableRefusedTwiceThenDisableSendsNothing",
     {{RefusalStep::Enable, 0, true}, {RefusalStep::Enable, 0, true}, {RefusalStep::Disable, 0, false}},
     {{0, 204800, 1, 1}, {0, 204800, 1, 1}}},
    {"EnableRefusedThenRetried",
     {{RefusalStep::Enable, 0, true}, {RefusalStep::Enable, 0, false}, {RefusalStep::Disable, 0, false}},
     {{0, 204800, 1, 1}, {0, 204800, 1, 1}, {0, 0, 1, 0}}},
    {"DisableRefusedKeepsTheSensorOn",
     {{RefusalStep::Enable, 0, false},
      {RefusalStep::Disable, 0, true},
      {RefusalStep::Timeout, 30, false},
      {RefusalStep::Disable, 0, false}},
     {{0, 204800, 1, 1}, {0, 0, 1, 0}, {30, 204800, 1, 1}, {0, 0, 1, 0}}},
    {"RefusedPeriodKeepsTheRate",
     {{RefusalStep::Period, 20000, true}, {RefusalStep::Enable, 0, false}},
     {{0, 51200, 1, 0}, {0, 204800, 1, 1}}},
    {"RefusedTimeoutKeepsTheLatency",
     {{RefusalStep::Timeout, 30, true}, {RefusalStep::Enable, 0, false}},
     {{30, 204800, 1, 0}, {0, 204800, 1, 1}}},
};

class ChreRefusalTest : public ChreDeviceTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ChreRefusalTest, RefusedCommandLeavesTheEntryAsItWas) {
    client->setup();
    const RefusalCase& c = GetParam();
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(i);
        const RefusalStep& s = c.steps[i];
        if (s.refused) hub->refuseConfigs(1);
        auto run = [&] {
            switch (s.op) {
                case RefusalStep::Enable: client->startSensor(1); break;
                case RefusalStep::Disable: client->stopSensor(1); break;
                case RefusalStep::Period: client->setSensorPeriod(1, s.value); break;
                case RefusalStep::Timeout: client->setSensorTimeout(1, s.value); break;
            }
        };
        if (s.refused) {
            EXPECT_THROW(run(), std::runtime_error);
        } else {
            EXPECT_NO_THROW(run());
        }
    }
    EXPECT_EQ(configs(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Commands, ChreRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(ChreDeviceTest, StreamingDeliversTheHubSamples) {
    client->setup();
    client->setSensorPeriod(1, 5000);
    client->startSensor(1);
    pollUntilEvents(5);
    const auto sent = hub->samplesSent();
    ASSERT_GE(events.events.size(), 5u);
    ASSERT_GE(sent.size(), events.events.size());
    for (size_t i = 0; i < events.events.size(); ++i) {
        SCOPED_TRACE(i);
        const SensorEvent& e = events.events[i];
        EXPECT_EQ(e.sensor, 1u);
        EXPECT_EQ(e.status, SENSOR_EVENT_DATA);
        EXPECT_EQ(e.timestamp, sent[i].timeNs / 1000);
        float xyz[3];
        std::memcpy(xyz, e.data, sizeof xyz);
        EXPECT_EQ(xyz[0], sent[i].x);
        EXPECT_EQ(xyz[1], sent[i].y);
        EXPECT_EQ(xyz[2], sent[i].z);
    }
    EXPECT_TRUE(hub->violations().empty());
}

TEST_F(ChreDeviceTest, FlushGivesAFlushCompleteEvent) {
    client->setup();
    client->flushSensor(4);
    client->poll();
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].sensor, 4u);
    EXPECT_EQ(events.events[0].status, SENSOR_EVENT_FLUSH);
}

TEST_F(ChreDeviceTest, UnknownEventIsDroppedAndLaterEventsArrive) {
    client->setup();
    std::vector<uint8_t> unknown(16, 0);
    unknown[0] = 0xFF;
    unknown[1] = 0x02;
    hub->pushEvent(unknown);
    client->flushSensor(1);
    client->poll();
    EXPECT_TRUE(events.events.empty());
    client->poll();
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].status, SENSOR_EVENT_FLUSH);
}

TEST_F(ChreDeviceTest, BiasSamplesAreUnexpected) {
    client->setup();
    std::vector<uint8_t> e = {0x06, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x06, 0};
    e.resize(16 + 12 + 16, 0);
    hub->pushEvent(e);
    client->poll();
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].sensor, 4u);
    EXPECT_NE(capturedErr().find(" [W] ChreDevice: Unexpected event received!\n"), std::string::npos);
}

TEST_F(ChreDeviceTest, NackingHubIsLoggedAndPollingGoesOn) {
    client->setup();
    hub->script(Reply::Nack, 11);
    EXPECT_NO_THROW(client->poll());
    EXPECT_NE(capturedErr().find(" [W] ChreDevice: Fail Reading event: rc=-1\n"), std::string::npos);
    client->flushSensor(1);
    client->poll();
    EXPECT_EQ(events.events.size(), 1u);
}

TEST_F(ChreDeviceTest, BusyTwicePausesWithoutAnError) {
    client->setup();
    client->flushSensor(1);
    hub->script(Reply::Busy, 2);
    client->poll();
    EXPECT_EQ(events.events.size(), 1u);
    EXPECT_EQ(capturedErr(), "");
}

// The hub's adapters going away, or the hub going silent, while it runs: what the polls and the
// "napplist" key then answer. At 1 s polls the second poll that cannot use an adapter is the
// poll's error, whether or not its read got through (the Aardvark alone gone leaves the hub
// answering over SPI: its event is delivered); a silent hub is logged and polled again. The list fails with the reason when a request failed, instead of
// passing for an empty or shorter list; with the Aardvark gone its answers still came.
struct LostHubCase {
    const char* name;
    void (*fault)(chresim::ChreHub& hub);
    const char* pollError;  // null: the polls succeed
    size_t readFailures;    // "Fail Reading event" lines of the polls up to the limit
    const char* listError;  // null: the list succeeds
    const char* adapterLine;  // on standard error, from the adapter's own report
    size_t delivered;         // the event waiting in the hub, when a read brought it
};
void PrintTo(const LostHubCase& c, std::ostream* os) { *os << c.name; }

void cheetahGone(chresim::ChreHub&) { tpsim::unplug(tpsim::Kind::Cheetah, 0); }
void aardvarkGone(chresim::ChreHub&) { tpsim::unplug(tpsim::Kind::Aardvark, 0); }
void bothGone(chresim::ChreHub& hub) {
    cheetahGone(hub);
    aardvarkGone(hub);
}
void hubSilent(chresim::ChreHub& hub) { hub.script(Reply::Silent, 1000); }

const LostHubCase kLostHubCases[] = {
    {"CheetahGone", cheetahGone, "Transport error: Error polling device", CHRE_ADAPTER_FAILURE_LIMIT - 1,
     "Transport error: Cannot retrieve NanoApp list",
     "[QEL_MSG_LEVEL_ERROR] ch_spi_queue_clear failed with error = -6 'communication error')\n", 0},
    {"AardvarkGone", aardvarkGone, "Transport error: Error polling device", 0, nullptr,
     "[QEL_MSG_LEVEL_ERROR] aa_gpio_set(48) failed with error = -6 'communication error')\n", 1},
    {"BothGone", bothGone, "Transport error: Error polling device", CHRE_ADAPTER_FAILURE_LIMIT - 1,
     "Transport error: Cannot retrieve NanoApp list",
     "[QEL_MSG_LEVEL_ERROR] ch_spi_queue_clear failed with error = -6 'communication error')\n", 0},
    {"HubSilent", hubSilent, nullptr, CHRE_ADAPTER_FAILURE_LIMIT,
     "Timeout, action did not complete in time: Cannot retrieve NanoApp list", nullptr, 0},
};

class ChreLostHubTest : public ChreDeviceTest, public ::testing::WithParamInterface<LostHubCase> {};

TEST_P(ChreLostHubTest, PollFailsAfterTheLimitOfPollsWithAdapterFailures) {
    const LostHubCase& c = GetParam();
    client->setup();
    client->flushSensor(1);  // an event waits in the hub
    c.fault(*hub);
    for (int i = 1; i < CHRE_ADAPTER_FAILURE_LIMIT; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NO_THROW(client->poll());
        passTime(std::chrono::seconds(1));
    }
    if (c.pollError == nullptr) {
        EXPECT_NO_THROW(client->poll());
    } else {
        try {
            client->poll();
            ADD_FAILURE() << "the poll succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.pollError);
        }
        EXPECT_NE(capturedErr().find(c.adapterLine), std::string::npos) << capturedErr();
    }
    EXPECT_EQ(qeltest::countOccurrences(capturedErr(), " [W] ChreDevice: Fail Reading event: rc=-1\n"), c.readFailures)
        << capturedErr();
    ASSERT_EQ(events.events.size(), c.delivered);
    for (const SensorEvent& e : events.events) EXPECT_EQ(e.status, SENSOR_EVENT_FLUSH);
}

TEST_P(ChreLostHubTest, AppListFailsWithTheReason) {
    const LostHubCase& c = GetParam();
    hub->addApp(chresim::HubApp{0x0123456789ABCDEFull, 2, 4096});
    client->setup();
    c.fault(*hub);
    std::string out;
    if (c.listError == nullptr) {
        EXPECT_TRUE(client->getSensorConfig(1, "napplist", out));
        EXPECT_EQ(out, "[0] .id=0x0123456789ABCDEF .ver=2 .size=4096");
    } else {
        try {
            client->getSensorConfig(1, "napplist", out);
            ADD_FAILURE() << "the list succeeded: '" << out << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.listError);
        }
        EXPECT_EQ(out, "");
    }
    if (c.adapterLine != nullptr) {
        EXPECT_NE(capturedErr().find(c.adapterLine), std::string::npos) << capturedErr();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ChreLostHubTest, ::testing::ValuesIn(kLostHubCases),
                         [](const ::testing::TestParamInfo<LostHubCase>& info) { return std::string(info.param.name); });

// Every shift of the Cheetah in one poll fails (11 attempts, each a failed select and a failed
// deselect), at 1 s polls: a good poll after such a poll starts the count again, two in a row end
// the run.
TEST_F(ChreDeviceTest, PollsThatCannotUseTheAdapterCountInARowOnly) {
    constexpr int kShiftsOfAFailedPoll = 2 * 11;
    client->setup();
    const auto failedPoll = [&] {
        tpsim::injectResult("c_ch_spi_batch_shift", -6, kShiftsOfAFailedPoll);
        client->poll();
        passTime(std::chrono::seconds(1));
    };
    ASSERT_NO_THROW(failedPoll());
    client->flushSensor(1);
    ASSERT_NO_THROW(client->poll());
    ASSERT_EQ(events.events.size(), 1u) << "the hub kept its event through the outage";
    passTime(std::chrono::seconds(1));
    ASSERT_NO_THROW(failedPoll());
    EXPECT_THROW(failedPoll(), std::runtime_error);
}

// One adapter call fails after a request's exchange went through: the wake line after the
// attempt, the deselect (one of its queue calls or its shift), or the wake line's release after
// the request. The answer that came stands: the hub sees each request once, the flush is done
// once, and the poll delivers the event its one read was answered with.
struct AfterExchangeCase {
    const char* name;
    const char* entry;
    long after;  // calls of the entry that go through first, counted from the request's start
};
void PrintTo(const AfterExchangeCase& c, std::ostream* os) { *os << c.name; }

class ChreAfterExchangeTest : public ChreDeviceTest, public ::testing::WithParamInterface<AfterExchangeCase> {};

TEST_P(ChreAfterExchangeTest, TheAnswerStandsAndTheRequestGoesOutOnce) {
    const AfterExchangeCase& c = GetParam();
    client->setup();
    const auto requestsOf = [&](uint32_t command) {
        size_t n = 0;
        for (const auto& r : hub->requests()) n += r.command == command ? 1 : 0;
        return n;
    };
    hub->clearRecords();
    tpsim::injectResult(c.entry, -6, 1, c.after);
    EXPECT_NO_THROW(client->flushSensor(1));
    EXPECT_EQ(requestsOf(0x1091), 1u);
    tpsim::injectResult(c.entry, -6, 1, c.after);
    EXPECT_NO_THROW(client->poll());
    EXPECT_EQ(requestsOf(0x1090), 1u);
    EXPECT_NO_THROW(client->poll());
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].status, SENSOR_EVENT_FLUSH);
    EXPECT_NE(capturedErr().find("[QEL_MSG_LEVEL_ERROR] "), std::string::npos) << "the adapter reported it";
    EXPECT_EQ(capturedErr().find("Fail Reading event"), std::string::npos) << capturedErr();
}

// A request: wake line set (c_aa_gpio_set 1), select (shift 1: queue oe, ss), write (shift 2), read
// (shift 3), wake line set (c_aa_gpio_set 2), deselect (shift 4: queue ss, oe), release
// (c_aa_gpio_set 3).
INSTANTIATE_TEST_SUITE_P(
    Steps, ChreAfterExchangeTest,
    ::testing::Values(AfterExchangeCase{"WakeLineAfterTheAttempt", "c_aa_gpio_set", 1},
                      AfterExchangeCase{"DeselectQueue", "c_ch_spi_queue_ss", 1},
                      AfterExchangeCase{"DeselectShift", "c_ch_spi_batch_shift", 3},
                      AfterExchangeCase{"WakeRelease", "c_aa_gpio_set", 2}),
    [](const ::testing::TestParamInfo<AfterExchangeCase>& info) { return std::string(info.param.name); });

// A deselect fails right after a chunk was taken: the upload goes on with the next chunk, the app
// is loaded and listed, and the load succeeds (and resets the hub).
class ChreUploadAfterExchangeTest : public ChreDeviceTest, public ::testing::WithParamInterface<int> {};

TEST_P(ChreUploadAfterExchangeTest, TheChunkIsTakenOnceAndTheAppLoads) {
    const int chunk = GetParam();  // 1 = the first of the 9 chunks of 2000 bytes
    client->setup();
    qeltest::TempDir dir;
    const std::vector<uint8_t> image = chresim::nanoappImage(0xABCDEF, 3, 2000);
    qeltest::writeFile(dir.file("app.bin"), std::string(image.begin(), image.end()));
    const int pulses = hub->resetPulses();
    // the start record's request and each chunk's: 4 shifts each, the deselect last
    tpsim::injectResult("c_ch_spi_batch_shift", -6, 1, 4 + 4 * (chunk - 1) + 3);
    EXPECT_TRUE(client->setSensorConfig(1, "nappload", dir.file("app.bin")));
    EXPECT_EQ(hub->resetPulses(), pulses + 1);
    ASSERT_EQ(hub->apps().size(), 1u);
    EXPECT_EQ(hub->apps()[0].size, 2000u);
    size_t chunks = 0;
    for (const auto& r : hub->requests()) chunks += r.command == 0x1041 ? 1 : 0;
    EXPECT_EQ(chunks, 9u);
    std::string out;
    EXPECT_TRUE(client->getSensorConfig(1, "napplist", out));
    EXPECT_EQ(out, "[0] .id=0x0000000000ABCDEF .ver=3 .size=2000");
    EXPECT_NE(capturedErr().find("[QEL_MSG_LEVEL_ERROR] Error shifting Cheetah queue. Returned -6 (expected 0)"),
              std::string::npos)
        << capturedErr();
}

INSTANTIATE_TEST_SUITE_P(Chunks, ChreUploadAfterExchangeTest, ::testing::Values(4, 9),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 9 ? std::string("LastChunk") : "Chunk" + std::to_string(info.param);
                         });

// One failed shift of the Cheetah costs its attempt, and the next one goes through: the poll
// answers the event that waited, and the list is whole. The adapter's one report is all there is.
TEST_F(ChreDeviceTest, OneFailedShiftIsRiddenThroughByThePollAndTheList) {
    hub->addApp(chresim::HubApp{0x0123456789ABCDEFull, 2, 4096});
    client->setup();
    client->flushSensor(1);
    tpsim::injectResult("c_ch_spi_batch_shift", -6, 1);  // the select of the poll's first attempt
    EXPECT_NO_THROW(client->poll());
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].status, SENSOR_EVENT_FLUSH);
    tpsim::injectResult("c_ch_spi_batch_shift", -6, 1, 2);  // the read of the first request's answer
    std::string out;
    EXPECT_TRUE(client->getSensorConfig(1, "napplist", out));
    EXPECT_EQ(out, "[0] .id=0x0123456789ABCDEF .ver=2 .size=4096");
    const std::string report = "[QEL_MSG_LEVEL_ERROR] Error shifting Cheetah queue. Returned -6 (expected ";
    EXPECT_EQ(capturedErr(), report + "0)\n" + report + "272)\n");
}

TEST_F(ChreDeviceTest, HealthyPollWithoutAnEventAndTheListOfEveryApp) {
    hub->addApp(chresim::HubApp{0x0123456789ABCDEFull, 2, 4096});
    hub->addApp(chresim::HubApp{0x1122334455667788ull, 7, 600});
    client->setup();
    EXPECT_NO_THROW(client->poll());
    EXPECT_TRUE(events.events.empty());
    std::string out;
    EXPECT_TRUE(client->getSensorConfig(1, "napplist", out));
    EXPECT_EQ(out, "[0] .id=0x0123456789ABCDEF .ver=2 .size=4096\n[1] .id=0x1122334455667788 .ver=7 .size=600");
    EXPECT_EQ(capturedErr(), "");
}

TEST_F(ChreDeviceTest, CleanupPulsesResetAndClosesBothAdapters) {
    client->setup();
    tpsim::clearCallLog();
    client->cleanup();
    EXPECT_EQ(hub->resetPulses(), 2);
    const std::vector<std::string> tail = calls();
    const std::vector<std::string> expected = {"c_aa_gpio_set(2,0x00)",   "c_aa_gpio_direction(2,0x00)",
                                               "c_aa_target_power(2,0)",  "c_aa_close(2)",
                                               "c_ch_target_power(1,0)",  "c_ch_close(1)"};
    ASSERT_GE(tail.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(tail.end() - static_cast<long>(expected.size()), tail.end()), expected);
    EXPECT_EQ(std::vector<std::string>(tail.begin(), tail.begin() + 3),
              (std::vector<std::string>{"c_aa_gpio_set(2,0x20)", "c_aa_gpio_set(2,0x00)", "c_aa_gpio_set(2,0x20)"}));
    client->cleanup();  // nothing left to close
}

TEST_F(ChreDeviceTest, ImagePathAndOtherConfigKeysAreRefused) {
    EXPECT_THROW(client->setImagePath(0, "x.bin"), std::runtime_error);
    std::string out;
    EXPECT_FALSE(client->setSensorConfig(1, "fsr", "2"));
    EXPECT_FALSE(client->setSensorConfig(1, "napplist", "x"));
    EXPECT_FALSE(client->getSensorConfig(1, "nappload", out));
    EXPECT_FALSE(client->getSensorConfig(1, "NAPPLIST", out));
    EXPECT_TRUE(out.empty());
}

TEST_F(ChreDeviceTest, NanoappKeysBeforeSetUpThrowTheirTexts) {
    std::string out;
    try {
        client->getSensorConfig(1, "napplist", out);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unspecified error: Cannot retrieve NanoApp list");
    }
    try {
        client->setSensorConfig(1, "nappload", "/nothing/here.bin");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unspecified error: Cannot load NanoApp");
    }
}

TEST_F(ChreDeviceTest, LoadedNanoappResetsTheHubAndTheSensorTable) {
    client->setup();
    client->setSensorPeriod(1, 20000);
    client->startSensor(1);
    const int pulses = hub->resetPulses();
    qeltest::TempDir dir;
    const std::vector<uint8_t> image = chresim::nanoappImage(0xABCDEF, 3, 1000);
    qeltest::writeFile(dir.file("app.bin"), std::string(image.begin(), image.end()));
    hub->clearRecords();
    EXPECT_TRUE(client->setSensorConfig(1, "nappload", dir.file("app.bin")));
    EXPECT_EQ(hub->resetPulses(), pulses + 1);
    ASSERT_EQ(hub->apps().size(), 1u);
    EXPECT_EQ(hub->apps()[0].size, 1000u);
    // Every entry is off again at 200 Hz: enabling sends the default rate, not the 50 Hz set before.
    client->startSensor(1);
    ASSERT_EQ(configs().size(), 1u);
    EXPECT_EQ(configs()[0], (Config{0, 204800, 1, 1}));
    std::string out;
    EXPECT_TRUE(client->getSensorConfig(1, "napplist", out));
    EXPECT_EQ(out, "[0] .id=0x0000000000ABCDEF .ver=3 .size=1000");
}

}  // namespace
}  // namespace chretest
