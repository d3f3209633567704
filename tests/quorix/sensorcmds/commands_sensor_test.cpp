// The sensor control commands against the scriptable fake device.
#include "support/wait_until.h"
#include "quorix/commands_sensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/command_set.h"
#include "console/device_poller.h"
#include "console/event_data_printer.h"
#include "device/errors.h"
#include "sensorcmd_fixture.h"

namespace {

using sensorcmdtest::CommandTest;
using sensorcmdtest::FakeDevice;

// Drives the sensor console commands through a CommandSet wired to the fixture's fake device. Each
// test checks four things: the return code, the device calls the fake logged, the captured output,
// and the text of any thrown error. run hands a whole line to CommandSet::execute. Table cases
// clear the call log before each line. The pollers are driven apart from the set, with a probe
// listener counting polls and pauses and every wait bounded by waitUntil. kWakeAcc is
// accelerometer type 1 with the high wake-up bit set, so it prints as -2147483647.
constexpr int kWakeAcc = static_cast<int>(0x80000001u);

class SensorCommandTest : public CommandTest {
protected:
    // Registers the fifteen commands that the tests reach by keyword. Only getdata is given the
    // fixture's printer, which formats its payload.
    SensorCommandTest() {
        set.add(new CommandSensorIds);
        set.add(new CommandSensorPing);
        set.add(new CommandSensorEnable);
        set.add(new CommandSensorDisable);
        set.add(new CommandSensorOdr);
        set.add(new CommandSensorBatch);
        set.add(new CommandSensorFlush);
        set.add(new CommandSensorGetData(&printer));
        set.add(new CommandPower);
        set.add(new CommandSensorSetBias);
        set.add(new CommandSensorGetBias);
        set.add(new CommandSensorSetMatrix);
        set.add(new CommandGetVersion);
        set.add(new CommandSelfTest);
        set.add(new CommandSleep);
    }
    // 0 accepted, -2 wrong arguments (as CommandSet::execute).
    int run(const std::string& line) { return set.execute(line); }

    // Declared before set, so the printer is built before the commands and destroyed after them,
    // and getdata's pointer to it stays valid for the set's whole life.
    EventDataPrinter printer;  // getdata's

    CommandSet set;
};

// ---- commands that act on sensors: the device calls they make ----------------------------------

struct ActionCase {
    // The command line exactly as typed into the console.
    const char* line;
    // Expected return of run: 0 when accepted, -2 when the arguments are wrong.
    int result;
    // Device calls in the fake's textual form, in order. Every -2 row has an empty list, so
    // arguments are refused before any device call is made.
    std::vector<std::string> calls;
};

// The ids used here are acc 1, gyr 4 and racc 32, with wacc and wall carrying the wake-up bit.
// Periods are milliseconds times 1000 (20 gives 20000) or a rate, where 1/50 Hz also gives 20000
// µs. For en, an optional timeout follows the period. 'en all' repeats its calls for each type
// that answers ping (1, 4, 32), while 'en wall' reaches only the wake-up accelerometer. Unlike en,
// odr refuses an unreadable period. power words are case-sensitive. Values past the first three or
// nine are ignored, and 1e39 does not fit a float.
const ActionCase kActionCases[] = {
    // en: period, then timeout, then start
    {"en racc 20", 0, {"set_sensor_period(32,20000)", "enable_sensor(32,1)"}},
    {"en racc 1/50", 0, {"set_sensor_period(32,20000)", "enable_sensor(32,1)"}},
    {"en racc 20 1000",
     0,
     {"set_sensor_period(32,20000)", "set_sensor_timeout(32,1000)", "enable_sensor(32,1)"}},
    {"en racc", 0, {"enable_sensor(32,1)"}},
    {"en racc xyz", 0, {"enable_sensor(32,1)"}},  // an unreadable period counts as not given
    {"en racc xyz 1000", 0, {"set_sensor_timeout(32,1000)", "enable_sensor(32,1)"}},
    {"en 0x80000001 2.5",
     0,
     {"set_sensor_period(-2147483647,2500)", "enable_sensor(-2147483647,1)"}},
    {"en all 100",
     0,
     {"set_sensor_period(1,100000)", "enable_sensor(1,1)", "set_sensor_period(4,100000)",
      "enable_sensor(4,1)", "set_sensor_period(32,100000)", "enable_sensor(32,1)"}},
    {"en wall", 0, {"enable_sensor(-2147483647,1)"}},
    {"en", -2, {}},
    {"en xyz 20", -2, {}},
    {"en 70", -2, {}},
    {"en racc 1/0", -2, {}},
    {"en racc 1/-5", -2, {}},
    {"en racc -5", -2, {}},
    {"en racc 5000000", -2, {}},  // 5e9 microseconds do not fit
    {"en racc 20 -1", -2, {}},
    {"en racc 20 4294967296", -2, {}},
    {"en all -5", -2, {}},
    // dis
    {"dis acc", 0, {"enable_sensor(1,0)"}},
    {"dis all", 0, {"enable_sensor(1,0)", "enable_sensor(4,0)", "enable_sensor(32,0)"}},
    {"dis", -2, {}},
    {"dis nosuch", -2, {}},
    // odr
    {"odr acc 1/100", 0, {"set_sensor_period(1,10000)"}},
    {"odr gyr 1,000", 0, {"set_sensor_period(4,1000000)"}},
    {"odr all 5",
     0,
     {"set_sensor_period(1,5000)", "set_sensor_period(4,5000)", "set_sensor_period(32,5000)"}},
    {"odr acc", -2, {}},
    {"odr acc xyz", -2, {}},
    {"odr acc 1/0", -2, {}},
    {"odr acc -5", -2, {}},
    {"odr xyz 20", -2, {}},
    // batch
    {"batch acc 500", 0, {"set_sensor_timeout(1,500)"}},
    {"batch wacc 4294967295", 0, {"set_sensor_timeout(-2147483647,4294967295)"}},
    {"batch acc", -2, {}},
    {"batch acc x", -2, {}},
    {"batch acc -5", -2, {}},
    {"batch acc 4294967296", -2, {}},
    // flush
    {"flush gyr", 0, {"flush_sensor(4)"}},
    {"flush wall", 0, {"flush_sensor(-2147483647)"}},
    {"flush", -2, {}},
    // power
    {"power run", 0, {"set_running_state(0,1)"}},
    {"power on", 0, {"set_running_state(0,1)"}},
    {"power suspend", 0, {"set_running_state(0,0)"}},
    {"power off", 0, {"set_running_state(0,0)"}},
    {"power", -2, {}},
    {"power RUN", -2, {}},
    {"power standby", -2, {}},
    // setbias: fewer than three values give 0, 0, 0
    {"setbias acc", 0, {"set_sensor_bias(1,[0 0 0])"}},
    {"setbias acc 1 2", 0, {"set_sensor_bias(1,[0 0 0])"}},
    {"setbias acc 1.5 -2 1,000", 0, {"set_sensor_bias(1,[1.5 -2 1000])"}},
    {"setbias acc 1 2 3 4", 0, {"set_sensor_bias(1,[1 2 3])"}},
    {"setbias acc 1 2 x", -2, {}},
    {"setbias acc 1e39 0 0", -2, {}},
    {"setbias", -2, {}},
    {"setbias 70 1 2 3", -2, {}},
    // setmatrix: fewer than nine values give the identity
    {"setmatrix gyr", 0, {"set_mounting_matrix(4,[1 0 0 0 1 0 0 0 1])"}},
    {"setmatrix gyr 1 2 3", 0, {"set_mounting_matrix(4,[1 0 0 0 1 0 0 0 1])"}},
    {"setmatrix gyr 0 1 0 -1 0 0 0 0 -1", 0, {"set_mounting_matrix(4,[0 1 0 -1 0 0 0 0 -1])"}},
    {"setmatrix gyr 0 1 0 -1 0 0 0 0 x", -2, {}},
    {"setmatrix", -2, {}},
    {"setmatrix xyz", -2, {}},
};

TEST_F(SensorCommandTest, ActionCommandsCallTheDeviceInOrder) {
    // The fake answers ping only for these four ids, so every all or wall expansion in the table
    // visits exactly these.
    pingOkOnly({1, 4, 32, kWakeAcc});
    for (const ActionCase& c : kActionCases) {
        SCOPED_TRACE(c.line);
        // Clearing per line keeps each case's expected calls independent of the cases run before
        // it.
        fake.clearCalls();
        EXPECT_EQ(run(c.line), c.result);
        EXPECT_EQ(callLog(), c.calls);
    }
    // None of these commands print anything, whether the line was accepted or refused.
    EXPECT_EQ(capturedOut(), "");
}

TEST_F(SensorCommandTest, DeviceErrorsLeaveTheCommandAsExceptions) {
    // A nonzero device result becomes an exception whose text joins the error kind with the
    // command's failure message.
    fake.setDefaultResult(FakeDevice::ENABLE_SENSOR, QEL_ERROR_TRANSPORT);
    EXPECT_EQ(thrown([&] { run("en acc 20"); }), "Transport error: Device setting command fail");
    // The period call made before the failing enable stays in the log, so en does not roll back
    // its earlier steps.
    EXPECT_EQ(callLog(),
              (std::vector<std::string>{"set_sensor_period(1,20000)", "enable_sensor(1,1)"}));
    EXPECT_EQ(thrown([&] { run("dis acc"); }), "Transport error: Device setting command fail");

    // With the flush entry nulled on the fake, flush reports Not implemented instead of a
    // transport or hardware error.
    fake.setNull(FakeDevice::FLUSH_SENSOR);
    EXPECT_EQ(thrown([&] { run("flush acc"); }), "Not implemented: Device setting command fail");
    fake.setDefaultResult(FakeDevice::SET_RUNNING_STATE, QEL_ERROR_HARDWARE);
    // power has its own failure message, distinct from the other setting commands.
    EXPECT_EQ(thrown([&] { run("power on"); }), "Hardware error: Starting device fail");
}

TEST_F(SensorCommandTest, WithoutACurrentDeviceTheCommandsSaySo) {
    // Every listed command throws the same message and makes no device call and no output.
    setCurrentDevice(nullptr);
    for (const char* line : {"ping acc", "en acc", "dis acc", "odr acc 20", "batch acc 100",
                             "flush acc", "getdata acc", "power on", "setbias acc",
                             "getbias acc", "setmatrix acc", "getversion", "selftest acc"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(thrown([&] { run(line); }), "No device to act on");
    }
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(capturedOut(), "");
}

TEST_F(SensorCommandTest, EnableAllStopsAtAFailingPingAndKeepsEarlierSensorsStarted) {
    // Types 2 and 3 answer -1 and are skipped. Type 5's -2 ends the loop with an error, so type 6
    // is never reached and types 1 and 4 stay enabled.
    fake.onCall(FakeDevice::PING_SENSOR, [](const FakeDevice::Call& c) {
        if (c.sensor == 5) return -2;
        return (c.sensor == 1 || c.sensor == 4 || c.sensor == 6) ? 0 : -1;
    });
    EXPECT_EQ(thrown([&] { run("en all"); }), "Not implemented: Device setting command fail");
    EXPECT_EQ(callLog(), (std::vector<std::string>{"enable_sensor(1,1)", "enable_sensor(4,1)"}));
}

TEST_F(SensorCommandTest, SetMatrixOutsideMinusOneToOneIsRefusedBeforeTheDevice) {
    // The command checks each matrix entry against the range -1 to 1 itself, so even 1.0001 in
    // magnitude throws before any device call.
    EXPECT_EQ(thrown([&] { run("setmatrix gyr 2 0 0 0 1 0 0 0 1"); }),
              "Invalid arguments: Device setting command fail");
    EXPECT_EQ(thrown([&] { run("setmatrix gyr 1 0 0 0 1 0 0 0 -1.0001"); }),
              "Invalid arguments: Device setting command fail");
    EXPECT_TRUE(callLog().empty());
}

// ---- ids ----------------------------------------------------------------------------------------

TEST_F(SensorCommandTest, IdsListsEveryBaseNameThenTheWakeUpHint) {
    // ids ignores its arguments and makes no device call.
    EXPECT_EQ(run("ids whatever"), 0);
    const std::string out = capturedOut();
    // rfind at position 0 tests a prefix: the listing opens with acc, not with all, the first base
    // row. Each id is right-aligned to three characters and followed by two hex digits.
    EXPECT_EQ(out.rfind("  1 [0x01] acc - SENSOR_ACCELEROMETER\n"
                        " 13 [0x0d] atemp - SENSOR_AMBIENT_TEMPERATURE\n",
                        0),
              0u);
    EXPECT_NE(out.find("\n  0 [0x00] reserved - SENSOR_RESERVED\n"), std::string::npos);
    // ois and ois0 share type 31, and each gets its own line.
    EXPECT_NE(out.find("\n 31 [0x1f] ois - SENSOR_OIS_0\n 31 [0x1f] ois0 - SENSOR_OIS_0\n"),
              std::string::npos);
    const std::string tail =
        " 56 [0x38] cust7 - SENSOR_CUSTOM7\n"
        "For wake-up variant, add 'w' prefix to short name.\n"
        "eg: 'wacc' for wake-up acclerometer.\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // 72 lines, made of the 70 base names other than all plus the two hint lines. Wake-up names
    // are not listed.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 72);
    // all is absent everywhere, both as a row and in the hint text.
    EXPECT_EQ(out.find("all"), std::string::npos);
    EXPECT_EQ(fake.calls().size(), 0u);
}

// ---- ping ---------------------------------------------------------------------------------------

TEST_F(SensorCommandTest, PingOneSensorSaysOkOrKo) {
    // Only type 1 answers. The wake-up accelerometer is still KO because ping is sent the full id,
    // wake-up bit included.
    pingOkOnly({1});
    EXPECT_EQ(run("ping acc"), 0);
    EXPECT_EQ(run("ping gyr"), 0);
    EXPECT_EQ(run("ping wacc"), 0);
    EXPECT_EQ(capturedOut(),
              "Ping OK - SENSOR_ACCELEROMETER (id: 1)\n"
              "Ping KO - SENSOR_GYROSCOPE (id: 4)\n"
              "Ping KO - SENSOR_ACCELEROMETER_WU (id: -2147483647)\n");
}

TEST_F(SensorCommandTest, PingWithoutASensorListsOnlyTheAnsweringOnes) {
    // 69 is the last type the scan asks, so it shows the scan's upper end.
    pingOkOnly({1, 69});
    const std::string expected =
        "Ping OK - SENSOR_ACCELEROMETER (id: 1)\n"
        "Ping OK - SENSOR_TAP (id: 69)\n";
    // An unknown word and wall behave like a missing argument: they print only the answering
    // sensors from the scan of types 1..69.
    for (const char* line : {"ping", "ping xyz", "ping wall"}) {
        SCOPED_TRACE(line);
        // Each line's listing is compared on its own output.
        recapture();
        fake.clearCalls();
        EXPECT_EQ(run(line), 0);
        EXPECT_EQ(capturedOut(), expected);
        // Types 1..69 without the wake-up bit.
        const auto pings = fake.callsTo(FakeDevice::PING_SENSOR);
        ASSERT_EQ(pings.size(), 69u);
        EXPECT_EQ(pings[0].sensor, 1);
        EXPECT_EQ(pings[68].sensor, 69);
    }
}

TEST_F(SensorCommandTest, PingAllListsEveryTypeAsOkOrKo) {
    // Only gyr answers, yet ping all prints a line for every type, KO included.
    pingOkOnly({4});
    EXPECT_EQ(run("ping all"), 0);
    const std::string out = capturedOut();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 69);
    EXPECT_EQ(out.rfind("Ping KO - SENSOR_ACCELEROMETER (id: 1)\n", 0), 0u);
    EXPECT_NE(out.find("\nPing OK - SENSOR_GYROSCOPE (id: 4)\n"), std::string::npos);
    EXPECT_NE(out.find("\nPing KO - SENSOR_TAP (id: 69)\n"), std::string::npos);
    // Even with no sensor answering OK, ping all never falls back to the "No sensor available."
    // message.
    EXPECT_EQ(out.find("No sensor"), std::string::npos);
}

TEST_F(SensorCommandTest, PingWithNoSensorAnsweringSaysSo) {
    pingOkOnly({});
    EXPECT_EQ(run("ping"), 0);
    // When no type answers, the bare scan prints this single line instead of a list.
    EXPECT_EQ(capturedOut(), "No sensor available.\n");
}

TEST_F(SensorCommandTest, PingErrorsOtherThanNotSupportedRaise) {
    // A timeout from ping is raised as an error rather than printed as KO.
    fake.setDefaultResult(FakeDevice::PING_SENSOR, QEL_ERROR_TIMEOUT);
    EXPECT_EQ(thrown([&] { run("ping acc"); }),
              "Timeout, action did not complete in time: Device setting command fail");
}

// ---- getdata / getbias / getversion / selftest
// ----------------------------------------------------

TEST_F(SensorCommandTest, GetDataPrintsTheReturnedEventWithThePayloadPrinter) {
    SensorEvent event{};
    // Stored as the unsigned wake-up accelerometer id; the output prints it signed.
    event.sensor = 0x80000001u;
    event.status = SENSOR_EVENT_POLL;
    event.timestamp = 123456;
    const float xyz[3] = {0.1f, 0.2f, 0.3f};
    std::memcpy(event.data, xyz, sizeof xyz);
    // A byte beyond the three floats, so the comparison covers the whole payload and not only its
    // start.
    event.data[24] = 1;
    fake.setSensorData(event);

    EXPECT_EQ(run("getdata wacc"), 0);
    char payload[EventDataPrinter::kDefaultTextSize];
    // The expected payload text comes from the same formatter getdata was given.
    EventDataPrinter::formatDefault(event, payload, sizeof payload);
    // The timestamp is right-aligned in ten characters after "t:".
    EXPECT_EQ(capturedOut(), std::string("GET DATA SENSOR_ACCELEROMETER_WU (-2147483647) t: "
                                         "    123456 data: ") +
                                 payload + "\n");
    EXPECT_EQ(callLog(), std::vector<std::string>{"get_sensor_data(-2147483647)"});
}

TEST_F(SensorCommandTest, GetDataWrongArgumentsAndDeviceErrors) {
    EXPECT_EQ(run("getdata"), -2);
    // 70 is all by number, which getdata refuses.
    EXPECT_EQ(run("getdata 70"), -2);
    fake.setDefaultResult(FakeDevice::GET_SENSOR_DATA, QEL_ERROR_UNSPECIFIED);
    EXPECT_EQ(thrown([&] { run("getdata acc"); }),
              "Unspecified error: Device setting command fail");
    EXPECT_EQ(capturedOut(), "");
}

TEST_F(SensorCommandTest, GetBiasPrintsTheThreeValues) {
    const float bias[3] = {1.5f, -2.0f, 0.25f};
    fake.setBias(bias);
    EXPECT_EQ(run("getbias gyr"), 0);
    // Bias values are printed with six decimals each.
    EXPECT_EQ(capturedOut(), "GET BIAS SENSOR_GYROSCOPE (4) bias: 1.500000 -2.000000 0.250000\n");
    EXPECT_EQ(run("getbias"), -2);
    EXPECT_EQ(run("getbias xyz"), -2);
    fake.setDefaultResult(FakeDevice::GET_SENSOR_BIAS, QEL_ERROR_UNSPECIFIED);
    EXPECT_EQ(thrown([&] { run("getbias ori"); }),
              "Unspecified error: Device setting command fail");
}

TEST_F(SensorCommandTest, GetVersionPrintsVersionSuffixAndCrc) {
    // Zero-initialised, so the suffix is empty and the crc is 0 for the first line.
    FwVersion v{};
    v.major = 6;
    v.minor = 6;
    v.patch = 6;
    fake.setFwVersion(v);
    EXPECT_EQ(run("getversion"), 0);

    // The suffix is printed right after the patch number, and the crc in lowercase hex without
    // padding.
    std::strcpy(v.suffix, "-rc1");
    v.major = 1;
    v.minor = 2;
    v.patch = 13;
    v.crc = 0xBEEF;
    fake.setFwVersion(v);
    EXPECT_EQ(run("getversion ignored words"), 0);

    // A suffix that fills its field without a terminating zero ends with the field.
    std::memset(v.suffix, 'x', sizeof v.suffix);
    v.crc = 0;
    fake.setFwVersion(v);
    EXPECT_EQ(run("getversion"), 0);
    // The 16 x's are the full size of the suffix field.
    EXPECT_EQ(capturedOut(),
              "FW VERSION: 6.6.6 CRC: 0x0\n"
              "FW VERSION: 1.2.13-rc1 CRC: 0xbeef\n"
              "FW VERSION: 1.2.13" +
                  std::string(16, 'x') + " CRC: 0x0\n");

    // With the entry nulled, getversion throws its own identification message.
    fake.setNull(FakeDevice::GET_FW_VERSION);
    EXPECT_EQ(thrown([&] { run("getversion"); }),
              "Not implemented: Device Identification fail - FW info not available");
}

TEST_F(SensorCommandTest, SelfTestSaysOkOrKo) {
    // The scripted results are used one per call: 0 prints OK, while both 1 and -1 print KO.
    fake.script(FakeDevice::SELF_TEST, {0, 1, -1});
    EXPECT_EQ(run("selftest acc"), 0);
    EXPECT_EQ(run("selftest wacc"), 0);
    // selftest also takes a sensor by number, and 4 is the gyroscope.
    EXPECT_EQ(run("selftest 4"), 0);
    EXPECT_EQ(capturedOut(),
              "SELF TEST SENSOR_ACCELEROMETER (1) OK\n"
              "SELF TEST SENSOR_ACCELEROMETER_WU (-2147483647) KO\n"
              "SELF TEST SENSOR_GYROSCOPE (4) KO\n");
    EXPECT_EQ(run("selftest"), -2);
    // 0x46 is type 70, all by number, which is refused.
    EXPECT_EQ(run("selftest 0x46"), -2);
    fake.setNull(FakeDevice::SELF_TEST);
    EXPECT_EQ(thrown([&] { run("selftest acc"); }),
              "Not implemented: Error during device self-test");
}

// ---- sleep --------------------------------------------------------------------------------------

TEST_F(SensorCommandTest, SleepWaitsTheWholeArgumentAsMilliseconds) {
    const auto start = std::chrono::steady_clock::now();
    // The separator is dropped, so "2,0" reads as 20 and at least 20 ms must pass.
    EXPECT_EQ(run("sleep 2,0"), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    for (const char* line :
         {"sleep", "sleep -1", "sleep 10 20", "sleep x", "sleep 1.5", "sleep 2147483648"}) {
        EXPECT_EQ(run(line), -2) << line;
    }
}

// ---- pollingperiod / watchdogpollper ------------------------------------------------------------

class Probe : public DevicePoller::ProbeListener {
public:
    // Counts every poll, the polls followed by a nonzero sleep, and the longest sleep in
    // microseconds.
    void onPoll(uint64_t, uint64_t sleepingUs) override {
        ++polls;
        if (sleepingUs > 0) ++pauses;
        if (sleepingUs > maxSleep) maxSleep = sleepingUs;
    }
    // Atomic because the test reads these counters while the poller is running.
    std::atomic<int> polls{0};
    std::atomic<int> pauses{0};
    std::atomic<uint64_t> maxSleep{0};
};

bool waitFor(const std::function<bool()>& done) {
    // Returns false once 20 s pass without the condition, so the ASSERT around it ends the test.
    return qeltest::waitUntil(done, std::chrono::seconds(20));
}

TEST_F(SensorCommandTest, PollingPeriodStopsStartsAndSetsTheDataPoller) {
    DataEventPoller poller(&client);
    CommandPollingPeriod command(&poller);
    Probe probe;
    poller.setProbeListener(&probe);

    // The argument is the period in milliseconds.
    EXPECT_TRUE(command.execute("5"));  // a stopped poller starts
    EXPECT_TRUE(poller.isRunning());
    ASSERT_TRUE(waitFor([&] { return fake.count(FakeDevice::POLL) >= 2; }));

    // A negative period stops the poller.
    EXPECT_TRUE(command.execute("-1"));
    EXPECT_FALSE(poller.isRunning());
    const std::size_t polled = fake.count(FakeDevice::POLL);
    // No new poll during 20 ms shows that polling really stopped and did not just become slow.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fake.count(FakeDevice::POLL), polled);

    // 0: back-to-back polls, never a pause.
    probe.polls = 0;
    probe.pauses = 0;
    EXPECT_TRUE(command.execute("0"));
    ASSERT_TRUE(waitFor([&] { return probe.polls >= 50; }));
    // Stopping before the checks freezes the counters.
    poller.stop();
    EXPECT_EQ(probe.pauses, 0);

    // 30 ms: the pauses never exceed the period.
    probe.maxSleep = 0;
    probe.pauses = 0;
    EXPECT_TRUE(command.execute("30"));
    ASSERT_TRUE(waitFor([&] { return probe.pauses >= 2; }));
    poller.stop();
    // 30 ms is 30000 µs, the upper bound on any sleep.
    EXPECT_LE(probe.maxSleep, 30000u);
    EXPECT_GT(probe.maxSleep, 0u);

    // Refused: empty, a non-number, a fraction, a value past int range, and a lone minus sign. The
    // stopped poller stays stopped.
    for (const char* args : {"", "x", "1.5", "2147483648", "-"}) {
        EXPECT_FALSE(command.execute(args)) << "'" << args << "'";
    }
    EXPECT_FALSE(poller.isRunning());
    // The probe is declared after the poller and so is destroyed first; detaching it keeps the
    // poller from holding a dangling listener.
    poller.setProbeListener(nullptr);
}

TEST_F(SensorCommandTest, WatchdogPollPeriodDrivesTheWatchdogPoller) {
    WatchdogPoller poller(&client);
    CommandWatchdogPollPeriod command(&poller);
    EXPECT_EQ(command.name, "watchdogpollper");
    // Words after the period are ignored.
    EXPECT_TRUE(command.execute("10 ignored"));
    EXPECT_TRUE(poller.isRunning());
    // As with pollingperiod, a negative period stops the poller.
    EXPECT_TRUE(command.execute("-5"));
    EXPECT_FALSE(poller.isRunning());
    EXPECT_FALSE(command.execute("abc"));
}

TEST_F(SensorCommandTest, HelpTextsOfTheKeywords) {
    struct Help {
        const char* name;
        const char* shortHelp;
    };
    const Help helps[] = {
        {"ids", "display sensor ids"},
        {"ping", "ping sensor to check if it supported by the device"},
        {"en", "start a sensor"},
        {"dis", "stop a sensor"},
        {"odr", "change sensor output data rate"},
        {"batch", "change sensor batch timeout"},
        {"flush", "flush sensor FIFO"},
        {"getdata", "poll for last sensor data manually"},
        {"power", "set device power (or running) state"},
        {"setbias", "set bias for sensor"},
        {"getbias", "get bias for sensor"},
        {"setmatrix", "set mounting matrix for sensor"},
        {"getversion", "retrieve device firmware version"},
        {"selftest", "perform MEMS self test for device"},
        {"sleep", "pause the main thread for some time"},
    };
    for (const Help& h : helps) {
        auto command = set.find(h.name);
        ASSERT_FALSE(command.isNull()) << h.name;
        EXPECT_EQ(command->shortHelp, h.shortHelp);
    }
    EXPECT_EQ(set.find("ids")->longHelp,
              "Display ids and short name for sensors to use in commands");
    // getversion has no long help text.
    EXPECT_EQ(set.find("getversion")->longHelp, "");
    EXPECT_EQ(set.find("dis")->longHelp, "Synopsys: disable sensor_id");
    WatchdogPoller poller(&client);
    EXPECT_EQ(CommandWatchdogPollPeriod(&poller).shortHelp,
              "configure the period with which the device will be polled\n"
              "\tin order to check that the firmware is running properly");
    EXPECT_EQ(CommandPollingPeriod(&poller).shortHelp,
              "configure period at which the device will be polled for events");
}

}  // namespace
