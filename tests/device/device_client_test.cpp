// DeviceClient: every locked operation takes and releases the lock, logs its line, passes its
// arguments, and turns failures into the documented exception texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

#include "client_fixture.h"
#include "device/check_rc.h"

using namespace devtest;

// For each case, a non-negative rc must pass without throwing. A negative rc must throw
// runtime_error whose text is its prefix followed by ": message", or the prefix alone when the
// message is empty or null; for example, -8 with "m" gives "Unknown error: m".
TEST(CheckRc, TextsForEachResult) {
    const struct {
        int rc;
        const char* message;
        const char* text;  // null: no exception
    } cases[] = {
        {0, "x", nullptr},
        {7, "x", nullptr},
        {-2, "Device setting command fail", "Not implemented: Device setting command fail"},
        {-11, "", "Invalid arguments"},
        {-11, nullptr, "Invalid arguments"},
        {-8, "m", "Unknown error: m"},
        {-14, "Image path is empty", "Invalid file path: Image path is empty"},
    };
    for (const auto& c : cases) {
        try {
            checkRc(c.rc, c.message);
            // This is reached only when checkRc did not throw, so such a case must have no
            // expected text.
            EXPECT_EQ(nullptr, c.text) << c.rc;
        } catch (const std::runtime_error& e) {
            ASSERT_NE(nullptr, c.text) << c.rc;
            EXPECT_STREQ(c.text, e.what()) << c.rc;
        }
    }
}

namespace {

// Describes one operation driven through the fake: the fake routine it should reach, a call of it
// with fixed arguments, the verbose line it logs, and the message that follows the error prefix
// when it fails.
struct LockedOp {
    const char* name;
    FakeDevice::Slot slot;
    std::function<void(DeviceClient&)> run;
    const char* log;          // the level-4 line, or null when the operation logs nothing
    const char* failMessage;  // the checkRc message
};

const float kBias[3] = {0.5f, -1.0f, 2.0f};
const float kIdentityMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// The table is built once and shared by the loops below. The log texts show how sensor numbers are
// printed, e.g. 1 as SENSOR_ACCELEROMETER and 0x80000001 as SENSOR_ACCELEROMETER_WU. The period
// 4000000000, above INT32_MAX, must be logged in full.
const std::vector<LockedOp>& lockedOps() {
    static const std::vector<LockedOp> ops = {
        {"readWhoami", FakeDevice::WHOAMI, [](DeviceClient& c) { c.readWhoami(); },
         "Reading WHOAMI...", "Device Identification fail - Chip ID not recognized"},
        {"reset", FakeDevice::RESET, [](DeviceClient& c) { c.reset(); }, "Reseting device...",
         "Failed to reset the device"},
        {"getFwInfo", FakeDevice::GET_FW_VERSION, [](DeviceClient& c) { FwVersion v; c.getFwInfo(v); },
         "Getting fw info...", "Device Identification fail - FW info not available"},
        {"setRunningState", FakeDevice::SET_RUNNING_STATE, [](DeviceClient& c) { c.setRunningState(true); },
         "Set running state...", "Starting device fail"},
        {"pingSensor", FakeDevice::PING_SENSOR, [](DeviceClient& c) { c.pingSensor(1); },
         "Ping sensor SENSOR_ACCELEROMETER...", "Device setting command fail"},
        {"startSensor", FakeDevice::ENABLE_SENSOR, [](DeviceClient& c) { c.startSensor(1); },
         "Starting sensor SENSOR_ACCELEROMETER...", "Device setting command fail"},
        {"stopSensor", FakeDevice::ENABLE_SENSOR, [](DeviceClient& c) { c.stopSensor(0x80000001); },
         "Stopping sensor SENSOR_ACCELEROMETER_WU...", "Device setting command fail"},
        {"setSensorPeriod", FakeDevice::SET_SENSOR_PERIOD,
         [](DeviceClient& c) { c.setSensorPeriod(0x80000020, 4000000000u); },
         "Setting period 4000000000us for sensor SENSOR_RAW_ACCELEROMETER_WU...", "Device setting command fail"},
        {"setSensorTimeout", FakeDevice::SET_SENSOR_TIMEOUT, [](DeviceClient& c) { c.setSensorTimeout(4, 1000); },
         "Setting timeout 1000 for sensor SENSOR_GYROSCOPE...", "Device setting command fail"},
        {"flushSensor", FakeDevice::FLUSH_SENSOR, [](DeviceClient& c) { c.flushSensor(1); },
         "Flushing sensor SENSOR_ACCELEROMETER...", "Device setting command fail"},
        {"setSensorBias", FakeDevice::SET_SENSOR_BIAS, [](DeviceClient& c) { c.setSensorBias(2, kBias); },
         "Setting bias { 0.500000 , -1.000000, 2.000000 } for sensor SENSOR_MAGNETOMETER...",
         "Device setting command fail"},
        {"getSensorBias", FakeDevice::GET_SENSOR_BIAS, [](DeviceClient& c) { float b[3]; c.getSensorBias(2, b); },
         "Getting bias for sensor SENSOR_MAGNETOMETER...", "Device setting command fail"},
        {"setMountingMatrix", FakeDevice::SET_MOUNTING_MATRIX,
         [](DeviceClient& c) { c.setMountingMatrix(1, kIdentityMatrix); },
         "Setting matrix { 1.000000 , 0.000000, 0.000000 ; 0.000000 , 1.000000, 0.000000 ;"
         "0.000000 , 0.000000, 1.000000 } for sensor SENSOR_ACCELEROMETER...",
         "Device setting command fail"},
        {"getSensorData", FakeDevice::GET_SENSOR_DATA, [](DeviceClient& c) { SensorEvent e; c.getSensorData(1, e); },
         nullptr, "Device setting command fail"},
        {"poll", FakeDevice::POLL, [](DeviceClient& c) { c.poll(); }, nullptr, "Error polling device"},
        {"writeMemsRegister", FakeDevice::WRITE_MEMS_REGISTER,
         [](DeviceClient& c) { const uint8_t d[2] = {1, 2}; c.writeMemsRegister(4, 0x1A, d, 2); },
         "Setting mems register for sensor SENSOR_GYROSCOPE...", "Error writing to MEMS register"},
        {"readMemsRegister", FakeDevice::READ_MEMS_REGISTER,
         [](DeviceClient& c) { uint8_t d[2]; c.readMemsRegister(4, 0x1A, d, 2); },
         "Getting mems register for sensor SENSOR_GYROSCOPE...", "Error while reading MEMS register"},
        {"selfTest", FakeDevice::SELF_TEST, [](DeviceClient& c) { c.selfTest(1); }, nullptr,
         "Error during device self-test"},
    };
    return ops;
}

// Operations with a null log field expect an empty log; the others expect their single line at
// QEL_MSG_LEVEL_VERBOSE.
std::vector<LogLine> expectedLog(const LockedOp& op) {
    if (op.log == nullptr) return {};
    return {{QEL_MSG_LEVEL_VERBOSE, op.log}};
}

}  // namespace

// For each operation, the device routine must run with the lock held exactly once (depth 1). The
// lock must be free again afterwards and taken exactly one more time. The fake must see exactly
// one call, to the expected slot, and the log must hold only the operation's line.
TEST_F(ClientTest, EachOperationHoldsTheLockAroundTheRoutineAndLogsItsLine) {
    for (const LockedOp& op : lockedOps()) {
        SCOPED_TRACE(op.name);
        logLines().clear();
        fake.clearCalls();
        int depthInRoutine = -1;
        // The handler records the lock depth at the moment the device routine is entered.
        fake.onCall(op.slot, [&](const FakeDevice::Call&) {
            depthInRoutine = locker.depth;
            return 0;
        });
        const int takenBefore = locker.taken;
        EXPECT_EQ("(no exception)", thrown([&] { op.run(client); }));
        EXPECT_EQ(1, depthInRoutine);
        EXPECT_EQ(0, locker.depth);
        EXPECT_EQ(takenBefore + 1, locker.taken);
        EXPECT_EQ(1u, fake.count(op.slot));
        EXPECT_EQ(1u, fake.calls().size());
        EXPECT_EQ(expectedLog(op), logLines());
        // Removes the handler so the next operation in the loop starts from the fake's default
        // behaviour.
        fake.onCall(op.slot, nullptr);
    }
}

// With a slot set to null, no device call is made. The error is "Not implemented: " plus the
// operation's message, the lock is still released, and the log line is already written because it
// comes before the null check.
TEST_F(ClientTest, NullSlotThrowsNotImplementedAndReleasesTheLock) {
    for (const LockedOp& op : lockedOps()) {
        SCOPED_TRACE(op.name);
        logLines().clear();
        fake.clearCalls();
        fake.setNull(op.slot);
        EXPECT_EQ(std::string("Not implemented: ") + op.failMessage, thrown([&] { op.run(client); }));
        EXPECT_EQ(0, locker.depth);
        EXPECT_TRUE(fake.calls().empty());
        EXPECT_EQ(expectedLog(op), logLines()) << "the line is logged before the call";
        fake.setNull(op.slot, false);
    }
}

// Scripting the transport error as the routine's result must produce "Transport error: " plus the
// operation's message, with the lock released.
TEST_F(ClientTest, NegativeResultThrowsItsTextAndReleasesTheLock) {
    for (const LockedOp& op : lockedOps()) {
        SCOPED_TRACE(op.name);
        fake.script(op.slot, {QEL_ERROR_TRANSPORT});
        EXPECT_EQ(std::string("Transport error: ") + op.failMessage, thrown([&] { op.run(client); }));
        EXPECT_EQ(0, locker.depth);
    }
}

// An exception thrown inside the routine must pass through unchanged, with the lock depth back at
// 0 afterwards.
TEST_F(ClientTest, ExceptionFromTheRoutineReleasesTheLock) {
    for (const LockedOp& op : lockedOps()) {
        SCOPED_TRACE(op.name);
        fake.onCall(op.slot, [](const FakeDevice::Call&) -> int { throw std::runtime_error("port gone"); });
        EXPECT_EQ("port gone", thrown([&] { op.run(client); }));
        EXPECT_EQ(0, locker.depth);
        fake.onCall(op.slot, nullptr);
    }
    // The lock is really free: another thread takes it.
    std::thread other([this] { locker.lock(); locker.unlock(); });
    other.join();
}

// With no locker set, every operation still runs and still reports a null slot as not implemented.
// The counting locker is never taken.
TEST_F(ClientTest, WithoutLockerOperationsRunUnlocked) {
    client.locker = nullptr;
    for (const LockedOp& op : lockedOps()) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ("(no exception)", thrown([&] { op.run(client); }));
        fake.setNull(op.slot);
        EXPECT_EQ(std::string("Not implemented: ") + op.failMessage, thrown([&] { op.run(client); }));
        fake.setNull(op.slot, false);
    }
    EXPECT_EQ(0, locker.taken);
}

TEST_F(ClientTest, ArgumentsReachTheRoutinesAndResultsComeBack) {
    fake.setWhoami(0xEA);
    EXPECT_EQ(0xEA, client.readWhoami());

    FwVersion fw{};
    fw.major = 3;
    fw.minor = 9;
    fw.patch = 17;
    std::strcpy(fw.suffix, "-rc1");
    fw.crc = 0xDEADBEEF;
    fake.setFwVersion(fw);
    FwVersion got{};
    client.getFwInfo(got);
    EXPECT_EQ(0, std::memcmp(&fw, &got, sizeof fw));

    // setRunningState passes true as 1 and false as 0. startSensor and stopSensor both go to
    // ENABLE_SENSOR, with 1 and 0 respectively, and the sensor number is passed through unchanged.
    client.setRunningState(true);
    client.setRunningState(false);
    client.startSensor(0x80000004);
    client.stopSensor(4);
    client.setSensorPeriod(1, 20000);
    client.setSensorTimeout(1, 500);
    const auto st = fake.callsTo(FakeDevice::SET_RUNNING_STATE);
    ASSERT_EQ(2u, st.size());
    EXPECT_EQ(std::vector<long long>{1}, st[0].args);
    EXPECT_EQ(std::vector<long long>{0}, st[1].args);
    const auto en = fake.callsTo(FakeDevice::ENABLE_SENSOR);
    ASSERT_EQ(2u, en.size());
    // The fake records the sensor as int, so the expected value 0x80000004 is cast to int for the
    // comparison.
    EXPECT_EQ(static_cast<int>(0x80000004), en[0].sensor);
    EXPECT_EQ(std::vector<long long>{1}, en[0].args);
    EXPECT_EQ(4, en[1].sensor);
    EXPECT_EQ(std::vector<long long>{0}, en[1].args);
    EXPECT_EQ(std::vector<long long>{20000}, fake.callsTo(FakeDevice::SET_SENSOR_PERIOD).at(0).args);
    EXPECT_EQ(std::vector<long long>{500}, fake.callsTo(FakeDevice::SET_SENSOR_TIMEOUT).at(0).args);

    client.setSensorBias(2, kBias);
    EXPECT_EQ(std::vector<float>(kBias, kBias + 3), fake.callsTo(FakeDevice::SET_SENSOR_BIAS).at(0).floats());
    const float answer[3] = {1.5f, 2.5f, -3.5f};
    fake.setBias(answer);
    float bias[3] = {};
    client.getSensorBias(2, bias);
    EXPECT_EQ(std::vector<float>(answer, answer + 3), std::vector<float>(bias, bias + 3));

    SensorEvent ev{};
    ev.sensor = 1;
    ev.status = SENSOR_EVENT_POLL;
    ev.timestamp = 123456;
    ev.data[5] = 9;
    fake.setSensorData(ev);
    SensorEvent out{};
    client.getSensorData(1, out);
    // The whole event, including the status, timestamp and payload byte 5, must come back byte for
    // byte.
    EXPECT_EQ(0, std::memcmp(&ev, &out, sizeof ev));

    const uint8_t regData[3] = {0x10, 0x20, 0x30};
    client.writeMemsRegister(4, 0x1234, regData, 3);
    const auto w = fake.callsTo(FakeDevice::WRITE_MEMS_REGISTER).at(0);
    EXPECT_EQ(4, w.sensor);
    // The register address and the length reach the routine as arguments, and the bytes are
    // recorded separately in data.
    EXPECT_EQ((std::vector<long long>{0x1234, 3}), w.args);
    EXPECT_EQ(std::vector<uint8_t>(regData, regData + 3), w.data);
    fake.setRegisterAnswer({0xAA, 0xBB});
    uint8_t readBack[2] = {};
    client.readMemsRegister(4, 0x75, readBack, 2);
    EXPECT_EQ(0xAA, readBack[0]);
    EXPECT_EQ(0xBB, readBack[1]);
    EXPECT_EQ((std::vector<long long>{0x75, 2}), fake.callsTo(FakeDevice::READ_MEMS_REGISTER).at(0).args);
}

// Any non-negative result means true. -1 and -11 mean false rather than an error. Other negative
// results throw their text with the ping's message.
TEST_F(ClientTest, PingSensorReportsNotSupportedAsFalse) {
    const struct {
        int rc;
        const char* outcome;  // "true", "false" or the exception text
    } cases[] = {
        {0, "true"},
        {5, "true"},
        {-1, "false"},
        {-11, "false"},
        {-2, "Not implemented: Device setting command fail"},
        {-3, "Transport error: Device setting command fail"},
        {-16, "Watchdog error: Device setting command fail"},
    };
    for (const auto& c : cases) {
        fake.script(FakeDevice::PING_SENSOR, {c.rc});
        EXPECT_EQ(c.outcome, outcome([&] { return client.pingSensor(3); })) << c.rc;
        EXPECT_EQ(0, locker.depth);
    }
    EXPECT_EQ(3, fake.callsTo(FakeDevice::PING_SENSOR).at(0).sensor);
}

// For runSelfTest, only 0 means true; positive results and -1 mean false. Unlike pingSensor, -11
// throws "Invalid arguments".
TEST_F(ClientTest, SelfTestReportsFailureAsFalse) {
    const struct {
        int rc;
        const char* outcome;
    } cases[] = {
        {0, "true"},
        {1, "false"},
        {2, "false"},
        {-1, "false"},
        {-11, "Invalid arguments: Error during device self-test"},
        {-2, "Not implemented: Error during device self-test"},
    };
    for (const auto& c : cases) {
        fake.script(FakeDevice::SELF_TEST, {c.rc});
        EXPECT_EQ(c.outcome, outcome([&] { return client.runSelfTest(6); })) << c.rc;
        EXPECT_EQ(0, locker.depth);
    }
    EXPECT_EQ(6, fake.callsTo(FakeDevice::SELF_TEST).at(0).sensor);
}

// runSelfTest must go through the virtual selfTest: the override answers by itself, and the fake's
// SELF_TEST routine is never reached.
TEST_F(ClientTest, RunSelfTestUsesTheSubclassSelfTest) {
    struct Overriding : TestClient {
        using TestClient::TestClient;
        bool selfTest(int sensor) override { return sensor == 42; }
    } sub(fake);
    EXPECT_TRUE(sub.runSelfTest(42));
    EXPECT_FALSE(sub.runSelfTest(1));
    EXPECT_EQ(0u, fake.count(FakeDevice::SELF_TEST));
}

// Any element outside [-1, 1], NaN or an infinity must be rejected with "Invalid arguments" before
// any device call. Elements of exactly ±1 are accepted. NaN is included because it fails every
// comparison.
TEST_F(ClientTest, MountingMatrixOutsideTheUnitRangeNeverReachesTheDevice) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float m[9];
        bool sent;
    } cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, true},
        {{-1, 1, -1, 1, -1, 1, -1, 1, -1}, true},
        {{0.5f, 0, 0, 0, 1, 0, 0, 0, 1}, true},
        {{1.0001f, 0, 0, 0, 1, 0, 0, 0, 1}, false},
        {{1, 0, 0, 0, 1, 0, 0, 0, -1.0001f}, false},
        {{1, 0, 0, 0, nan, 0, 0, 0, 1}, false},
        {{1, 0, 0, 0, 1, 0, 0, 0, inf}, false},
        {{1, 0, -inf, 0, 1, 0, 0, 0, 1}, false},
    };
    for (const auto& c : cases) {
        fake.clearCalls();
        const std::string result = thrown([&] { client.setMountingMatrix(1, c.m); });
        if (c.sent) {
            EXPECT_EQ("(no exception)", result) << c.m[0];
            ASSERT_EQ(1u, fake.count(FakeDevice::SET_MOUNTING_MATRIX));
            EXPECT_EQ(std::vector<float>(c.m, c.m + 9), fake.calls()[0].floats());
        } else {
            EXPECT_EQ("Invalid arguments: Device setting command fail", result);
            EXPECT_TRUE(fake.calls().empty());
        }
        EXPECT_EQ(0, locker.depth);
    }
}

namespace {

// Records each delivered event together with the lock depth at delivery, or -1 when no locker is
// attached.
struct RecordingListener : SensorEventsListener {
    void onSensorEvent(const SensorEvent& e) override {
        events.push_back(e);
        depthSeen.push_back(locker ? locker->depth.load() : -1);
    }
    std::vector<SensorEvent> events;
    std::vector<int> depthSeen;
    CountingLocker* locker = nullptr;
};

// Fills all 64 payload bytes from i + t, so events with different timestamps differ in every byte;
// values wrap modulo 256.
SensorEvent makeEvent(uint32_t sensor, uint64_t t) {
    SensorEvent e;
    std::memset(&e, 0, sizeof e);
    e.sensor = sensor;
    e.timestamp = t;
    for (int i = 0; i < 64; ++i) e.data[i] = static_cast<uint8_t>(i + t);
    return e;
}

}  // namespace

// An event polled before any listener is set is dropped. After that, both poll and flushSensor
// deliver queued events in queue order, each with the lock held once.
TEST_F(ClientTest, EventsAreForwardedToTheEventsListenerWithTheLockHeld) {
    const SensorEvent a = makeEvent(1, 10);
    const SensorEvent b = makeEvent(0x80000004, 20);

    fake.queueEvent(a);
    client.poll();  // no events listener yet: dropped

    RecordingListener rec;
    rec.locker = &locker;
    client.setEventsListener(&rec);
    EXPECT_EQ(&rec, client.eventsListener.load());
    fake.queueEvent(a);
    fake.queueEvent(b);
    client.poll();
    fake.queueEvent(a);
    client.flushSensor(1);

    ASSERT_EQ(3u, rec.events.size());
    EXPECT_EQ(0, std::memcmp(&a, &rec.events[0], sizeof a));
    EXPECT_EQ(0, std::memcmp(&b, &rec.events[1], sizeof b));
    EXPECT_EQ(0, std::memcmp(&a, &rec.events[2], sizeof a));
    EXPECT_EQ((std::vector<int>{1, 1, 1}), rec.depthSeen);
}

TEST_F(ClientTest, ForwardEventWithoutListenerDropsTheEvent) {
    const SensorEvent e = makeEvent(2, 5);
    // forwardEvent is called with the client as context; calling it again through
    // listener.on_event, once eventsListener is set, must reach that listener.
    DeviceClient::forwardEvent(&e, &client);  // nothing to deliver to, nothing happens
    RecordingListener rec;
    client.eventsListener = &rec;
    client.listener.on_event(&e, client.listener.context);
    ASSERT_EQ(1u, rec.events.size());
    EXPECT_EQ(0, std::memcmp(&e, &rec.events[0], sizeof e));
}

// With no hook set, callDebuggerHook does nothing. setDebuggerHook takes the lock exactly once to
// store the hook, and the hook then receives the client itself.
TEST_F(ClientTest, DebuggerHookIsStoredUnderTheLockAndCalledWithTheClient) {
    struct Hook : DeviceDebuggerHook {
        void call(DeviceClient* c) override { seen.push_back(c); }
        std::vector<DeviceClient*> seen;
    } hook;
    client.callDebuggerHook();  // none set: nothing happens
    const int taken = locker.taken;
    client.setDebuggerHook(&hook);
    EXPECT_EQ(taken + 1, locker.taken);
    EXPECT_EQ(&hook, client.debuggerHook);
    client.callDebuggerHook();
    EXPECT_EQ(std::vector<DeviceClient*>{&client}, hook.seen);
}

// A fresh client points its device at the fake's device. Its listener forwards to forwardEvent
// with the client as context, and every other pointer starts null.
TEST_F(ClientTest, ConstructorWiresTheListenerAndLeavesThePointersNull) {
    TestClient fresh(fake);
    EXPECT_EQ(nullptr, fresh.adapter);
    EXPECT_EQ(&fake.device, fresh.device);
    EXPECT_EQ(&DeviceClient::forwardEvent, fresh.listener.on_event);
    EXPECT_EQ(&fresh, fresh.listener.context);
    EXPECT_EQ(nullptr, fresh.debuggerHook);
    EXPECT_EQ(nullptr, fresh.locker);
    EXPECT_EQ(nullptr, fresh.eventsListener.load());
}

// The base versions of these operations make no device calls. getFifoSize returns 0 and overwrites
// the caller's 77 with 0.
TEST_F(ClientTest, BaseOperationsWithoutDeviceWork) {
    uint16_t fifo = 77;
    EXPECT_EQ(0, client.getFifoSize(&fifo));
    EXPECT_EQ(0, fifo);
    uint8_t flash[16] = {};
    client.setImagePath(0, "fw.bin");
    client.pollWatchdog();
    client.dumpFlash(flash);
    client.injectData(flash, 16);
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(ClientTest, LockedConfigurationTakesTheLockAndNestsRecursively) {
    // A subclass whose own keys call other locked operations while the lock is held.
    struct Sub : TestClient {
        using TestClient::TestClient;
        bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override {
            depth = static_cast<CountingLocker*>(locker)->depth;
            if (key == "start") {
                startSensor(sensor);
                return true;
            }
            return setSensorConfigDefault(sensor, key, value);
        }
        bool getSensorConfig(int sensor, const std::string& key, std::string& out) override {
            depth = static_cast<CountingLocker*>(locker)->depth;
            return getSensorConfigDefault(sensor, key, out);
        }
        int depth = -1;
    } sub(fake);
    sub.locker = &locker;
    int depthInRoutine = -1;
    fake.onCall(FakeDevice::ENABLE_SENSOR, [&](const FakeDevice::Call&) {
        depthInRoutine = locker.depth;
        return 0;
    });
    // setSensorConfigLocked holds the lock while the override runs (depth 1). The startSensor call
    // inside it takes the lock again (depth 2 in the routine), which only a recursive lock allows,
    // and afterwards the lock is fully released.
    EXPECT_TRUE(sub.setSensorConfigLocked(1, "start", ""));
    EXPECT_EQ(1, sub.depth);
    EXPECT_EQ(2, depthInRoutine);
    EXPECT_EQ(0, locker.depth);

    std::string out;
    // The key "fsr" goes to getSensorConfigDefault, which answers false, again with the lock held
    // once and then released.
    EXPECT_FALSE(sub.getSensorConfigLocked(1, "fsr", out));
    EXPECT_EQ(1, sub.depth);
    EXPECT_EQ(0, locker.depth);
}
