// The console session: what a program hands it (printer, data injection, commands) is what its
// commands get; the client holds the session's lock and logger from the start and stops being the
// current device with the session; a failed set-up is reported once, leaves nothing polling and
// lets the program decide what happens to the device; the end of a run cleans the device up.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console/async_sensor_events_listener.h"
#include "console/command_set.h"
#include "console/console_session.h"
#include "console/current_device.h"
#include "console/device_poller.h"
#include "console/event_data_printer.h"
#include "device/device_client.h"
#include "sim/fake_client.h"
#include "sim/fake_device.h"
#include "support/capture.h"
#include "support/wait_until.h"

using qelsim::FakeDevice;
using qelsim::ScriptedClient;

namespace {

// What the program's hooks saw.
struct Seen {
    EventDataPrinter* made = nullptr;  // by makePrinter
    const SessionStages* stages = nullptr;
    EventDataPrinter* stagesPrinter = nullptr;
    DataInjPoller* dataInjPoller = nullptr;
    bool quitFlagIsTheSessions = false;
};
Seen g_seen;

std::unique_ptr<EventDataPrinter> makePrinter() {
    auto printer = std::make_unique<EventDataPrinter>();
    g_seen.made = printer.get();
    return printer;
}

void addCommands(const SessionStages& stages) {
    g_seen.stages = &stages;
    g_seen.stagesPrinter = &stages.printer;
    g_seen.dataInjPoller = stages.dataInjPoller;
}

const TargetTable kNoTargets = {nullptr, 0};
const ConsoleProgram kWithInjection = {kNoTargets, makePrinter, true, addCommands};
const ConsoleProgram kWithoutInjection = {kNoTargets, makePrinter, false, addCommands};

class ConsoleSessionTest : public qeltest::CaptureFixture {
protected:
    void SetUp() override {
        qeltest::CaptureFixture::SetUp();
        g_seen = Seen();
    }

    // A session on fake whose maker records the TargetSpec it was given.
    std::unique_ptr<ConsoleSession> makeSession(const ConsoleProgram& program, FakeDevice& device) {
        return std::make_unique<ConsoleSession>(program, "", TargetSpec(), [&](const TargetSpec& spec) {
            makerLogger = spec.logger;
            return std::make_unique<ScriptedClient>(device);
        });
    }

    // Whether the device is still polled a while after everything should have stopped.
    static bool stillPolled(FakeDevice& device) {
        const size_t before = device.count(FakeDevice::POLL);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return device.count(FakeDevice::POLL) != before;
    }

    FakeDevice fake;
    DeviceLogger* makerLogger = nullptr;
};

class NoErrors : public DeviceErrorHandler {
public:
    void onError(DeviceClient*, const std::exception& e) override { ADD_FAILURE() << e.what(); }
};

}  // namespace

TEST_F(ConsoleSessionTest, ClientHoldsTheLockAndLoggerFromTheStartAndIsTheCurrentDeviceUntilTheEnd) {
    auto session = makeSession(kWithInjection, fake);
    EXPECT_NE(makerLogger, nullptr);
    EXPECT_NE(session->client().locker, nullptr);
    EXPECT_EQ(currentDevice(), &session->client());
    EXPECT_EQ(fake.calls().size(), 0u) << "nothing runs before set-up";
    session.reset();
    EXPECT_EQ(currentDevice(), nullptr);
}

TEST_F(ConsoleSessionTest, CommandsGetTheProgramsPrinterAndDataInjectionWhenTheProgramHasIt) {
    const struct {
        const ConsoleProgram* program;
        bool dataInjection;
    } cases[] = {{&kWithInjection, true}, {&kWithoutInjection, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataInjection);
        g_seen = Seen();
        auto session = makeSession(*c.program, fake);
        session->createCommands("/nowhere");
        ASSERT_NE(g_seen.stages, nullptr);
        EXPECT_EQ(g_seen.stagesPrinter, g_seen.made);
        EXPECT_EQ(&session->printer(), g_seen.made);
        EXPECT_EQ(g_seen.dataInjPoller != nullptr, c.dataInjection);
    }
}

TEST_F(ConsoleSessionTest, RunPollsBetweenSetUpAndShutDownThenCleansUp) {
    NoErrors errors;
    auto session = makeSession(kWithoutInjection, fake);
    ASSERT_TRUE(session->setUp(nullptr, &errors, [](DeviceClient&) { FAIL() << "no failure"; }));
    EXPECT_TRUE(qeltest::waitUntil([&] { return fake.count(FakeDevice::POLL) > 2; },
                                   std::chrono::seconds(10)));
    EXPECT_EQ(session->shutDown(), 0);
    EXPECT_EQ(fake.count(FakeDevice::CLEANUP), 1u);
    EXPECT_FALSE(stillPolled(fake));

    FakeDevice failing;
    failing.script(FakeDevice::CLEANUP, {QEL_ERROR_IO});
    auto second = makeSession(kWithoutInjection, failing);
    ASSERT_TRUE(second->setUp(nullptr, &errors, [](DeviceClient&) {}));
    recapture();
    EXPECT_EQ(second->shutDown(), 1);
    EXPECT_EQ(capturedErr(), std::string("Caught exception '") + qel_error_str(QEL_ERROR_IO) +
                                 ": Device cleanup failed' on device clean-up\n");
    EXPECT_FALSE(stillPolled(failing));
}

// The failure is reported once, nothing polls any more, and the program's afterFailure alone
// decides what happens to the device (quorix cleans it up, pellix leaves it as it is).
TEST_F(ConsoleSessionTest, FailedSetUpIsReportedAndLeftToTheProgram) {
    const struct {
        const char* name;
        std::function<int(const FakeDevice::Call&)> setup;
        std::string err;
    } cases[] = {
        {"device error", [](const FakeDevice::Call&) { return QEL_ERROR_TIMEOUT; },
         std::string("Got '") + qel_error_str(QEL_ERROR_TIMEOUT) +
             ": Device setup failed' exception while setting-up the device\n"},
        {"not a std::exception", [](const FakeDevice::Call&) -> int { throw 42; },
         "Got 'Unknown' exception while setting-up the device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device;
        device.onCall(FakeDevice::SETUP, c.setup);
        auto session = makeSession(kWithInjection, device);
        recapture();
        NoErrors errors;
        int afterFailure = 0;
        DeviceClient* given = nullptr;
        EXPECT_FALSE(session->setUp(nullptr, &errors, [&](DeviceClient& client) {
            ++afterFailure;
            given = &client;
        }));
        EXPECT_EQ(capturedErr(), c.err);
        EXPECT_EQ(afterFailure, 1);
        EXPECT_EQ(given, &session->client());
        EXPECT_EQ(device.count(FakeDevice::CLEANUP), 0u);
        EXPECT_FALSE(stillPolled(device));
    }
}

// With a debugger hook the failure is followed by one more call of the hook, after the report
// and before the program's afterFailure, so a debugger attaches to the device as the failure left
// it; without one, nothing but the report.
TEST_F(ConsoleSessionTest, FailedSetUpCallsTheDebuggerHookBeforeTheProgram) {
    struct Steps : DeviceDebuggerHook {
        std::function<std::string()> errSoFar;  // ends the capture: standard error up to now
        std::vector<std::string> seen;
        std::vector<DeviceClient*> clients;
        void call(DeviceClient* client) override {
            clients.push_back(client);
            // The first call is the client's own, at the start of its set-up.
            seen.push_back(clients.size() == 1 ? "hook" : "hook after: " + errSoFar());
        }
    };
    for (const bool withHook : {true, false}) {
        SCOPED_TRACE(withHook ? "hook" : "no hook");
        FakeDevice device;
        device.script(FakeDevice::SETUP, {QEL_ERROR_TIMEOUT});
        auto session = makeSession(kWithInjection, device);
        recapture();
        NoErrors errors;
        Steps steps;
        steps.errSoFar = [this] { return capturedErr(); };
        EXPECT_FALSE(session->setUp(withHook ? &steps : nullptr, &errors,
                                    [&](DeviceClient&) { steps.seen.push_back("afterFailure"); }));
        const std::string report = std::string("Got '") + qel_error_str(QEL_ERROR_TIMEOUT) +
                                   ": Device setup failed' exception while setting-up the device\n";
        if (withHook) {
            const std::vector<std::string> expected = {"hook", "hook after: " + report, "afterFailure"};
            EXPECT_EQ(steps.seen, expected);
            EXPECT_EQ(steps.clients, (std::vector<DeviceClient*>{&session->client(), &session->client()}));
        } else {
            EXPECT_EQ(steps.seen, std::vector<std::string>{"afterFailure"});
        }
        EXPECT_EQ(capturedErr(), report);
    }
}
