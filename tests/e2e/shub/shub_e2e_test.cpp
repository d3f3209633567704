// The real quorix on the sensor-hub targets: commands, streaming, the secondary port, set-up
// failures and the hub trace.
#include "shub_e2e_fixture.h"

namespace {

using namespace shube2e;
using qeltest::RunResult;

class ShubE2eBus : public ShubE2e, public ::testing::WithParamInterface<const Bus*> {};

TEST_P(ShubE2eBus, CommandsReachTheHubAndItsAnswersComeBack) {
    const RunResult r = run(*GetParam(), "",
                            {"getversion", "ping acc", "odr acc 50", "batch acc 100", "flush acc", "getdata acc",
                             "setbias acc 1 2 3", "getbias acc", "setmatrix acc 0 1 0 1 0 0 0 0 1",
                             "writememsreg acc 0x10 0x5", "readmemsreg acc 0x10"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    // The flush marker is an event of the poller: it may come out anywhere after the flush.
    const std::string flushLine =
        "EVENT F SENSOR_ACCELEROMETER id: 0x00000001 t: T us: 2 data: 0.000000 0.000000 0.000000 0\n";
    std::string out = qeltest::maskTimes(r.out);
    const size_t flushAt = out.find(flushLine);
    ASSERT_NE(flushAt, std::string::npos) << r.out;
    EXPECT_GT(flushAt, out.find("Executing command 'flush acc'...\n"));
    out.erase(flushAt, flushLine.size());
    EXPECT_EQ(out.find(flushLine), std::string::npos) << "one flush marker";
    EXPECT_EQ(out,
              "Executing command 'getversion'...\n"
              "FW VERSION: 5.0.0-sim CRC: 0xc0ffee01\n"
              "Executing command 'ping acc'...\n"
              "Ping OK - SENSOR_ACCELEROMETER (id: 1)\n"
              "Executing command 'odr acc 50'...\n"
              "Executing command 'batch acc 100'...\n"
              "Executing command 'flush acc'...\n"
              "Executing command 'getdata acc'...\n"
              "GET DATA SENSOR_ACCELEROMETER (1) t: T data: 0.048828 0.049316 0.049805 0\n"
              "Executing command 'setbias acc 1 2 3'...\n"
              "Executing command 'getbias acc'...\n"
              "GET BIAS SENSOR_ACCELEROMETER (1) bias: 1.000000 2.000000 3.000000\n"
              "Executing command 'setmatrix acc 0 1 0 1 0 0 0 0 1'...\n"
              "Executing command 'writememsreg acc 0x10 0x5'...\n"
              "Executing command 'readmemsreg acc 0x10'...\n"
              "READ MEMS REG(SENSOR_ACCELEROMETER) 0x10[1]= 0x5\n"
              "Executing command 'quit'...\n");
    EXPECT_EQ(r.err, "");
    // quit cleans the hub up: the last thing on the bus is a soft reset and its completion.
    const std::vector<std::string> t = trace();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t.back(), "R 6 00");
    bool resetAtEnd = false;
    for (size_t i = t.size() - 1; i > 0 && t.size() - i < 30; --i) resetAtEnd |= t[i] == "W 6 80";
    EXPECT_TRUE(resetAtEnd);
}

TEST_P(ShubE2eBus, EnabledSensorStreamsEventLines) {
    const RunResult r = run(*GetParam(), "", {"en acc 20", "sleep 300", "dis acc"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    const std::vector<std::string> lines = qeltest::splitLines(qeltest::maskTimes(r.out));
    int events = 0;
    for (const std::string& l : lines) {
        if (l.rfind("EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t: T us: 0 data: ", 0) == 0) ++events;
    }
    EXPECT_GE(events, 5) << r.out;  // 50 Hz over 300 ms, with room for a slow machine
    EXPECT_NE(r.out.find("data: 0.048828 0.049316 0.049805 3\n"), std::string::npos) << "HubSim's first sample";
}

INSTANTIATE_TEST_SUITE_P(Buses, ShubE2eBus, ::testing::Values(&kCheetah, &kAardvark),
                         [](const auto& info) { return std::string(info.param->name); });

TEST_F(ShubE2e, SlavePortCarriesTheDataAndRawFifoTheHighRateGyro) {
    const Bus slaveBus{"cheetah", "qmt15205", "cheetah", "cheetah 0 77\naardvark 1 555\nchip cheetah 0 hubsim spi "};
    const RunResult r = run(slaveBus, "slave=1", {"en acc 20", "sleep 200", "dis acc", "en 61 10", "sleep 200", "dis 61"},
                            "", {"--i2cslave=aardvarki2c,port=1,slavemode=1"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_NE(r.out.find("data: 0.048828 0.049316 0.049805 3\n"), std::string::npos) << r.out;
    // Raw FIFO 3 packets arrive as hub sensor 40 (the high-rate gyro), in order. A poll reads one
    // packet without asking the count, so polls that find the FIFO empty give what the empty
    // window reads (zeros here); they are left out.
    std::vector<std::string> gyro;
    for (const std::string& l : qeltest::splitLines(r.out)) {
        if (l.rfind("EVENT D SENSOR_HIGH_RATE_GYRO id: 0x0000003d", 0) != 0) continue;
        const std::string data = l.substr(l.find("data: "));
        if (data != "data: 0 0 0") gyro.push_back(data);
    }
    ASSERT_GE(gyro.size(), 3u) << r.out;
    EXPECT_EQ(gyro[0], "data: 4000 4001 4002");
    EXPECT_EQ(gyro[1], "data: 4003 4004 4005");
    EXPECT_EQ(gyro[2], "data: 4006 4007 4008");
}

TEST_F(ShubE2e, UnknownIdentificationEndsTheRun) {
    const RunResult r = run(kAardvark, "whoami=0x90", {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              " [E] Unexpected WHOAMI value: 0x90. Aborting setup.\n"
              "Got 'Hardware error: Device Identification fail - QMT15xxx chip ID not recognized' exception while "
              "setting-up the device\n");
}

TEST_F(ShubE2e, SilentSystemFailsBothAttempts) {
    const RunResult r = run(kCheetah, "ping0=0", {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              " [E] System not responding. Something went wrong.\n"
              " [E] Error -1 while setting-up device.\n"
              " [E] System not responding. Something went wrong.\n"
              " [E] Error -1 while setting-up device.\n"
              "Got 'Unspecified error: Starting QMT15xxx device fail' exception while setting-up the device\n");
}

TEST_F(ShubE2e, DummyAdapterCannotIdentifyTheHub) {
    qeltest::RunOptions options = qeltest::isolatedRunOptions(dir_.path());
    const RunResult r = qeltest::runBinary(qeltest::binPath("quorix"), {"-t", "qmt15205", "-a", "dummy", "-c", "quit"},
                                           options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Got 'Wrong size error: Device Identification fail - Chip ID not recognized' exception while "
                     "setting-up the device\n");
}

TEST_F(ShubE2e, DroppedAnswerTimesOutAndThePromptGoesOn) {
    // Set-up takes three answers (ping, clock, version); the fourth is the first getversion's.
    const RunResult r = run(kCheetah, "dropanswer=4", {"getversion", "getversion"});
    EXPECT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(r.out,
              "Executing command 'getversion'...\n"
              "Executing command 'getversion'...\n"
              "FW VERSION: 5.0.0-sim CRC: 0xc0ffee01\n"
              "Executing command 'quit'...\n");
    EXPECT_EQ(r.err, "Caught exception 'Timeout, action did not complete in time: Device Identification fail - FW "
                     "info not available' after executing command 'getversion'\n");
}

TEST_F(ShubE2e, DebuggerHookIsCalledDuringSetUp) {
    const RunResult r = run(kCheetah, "", {"getversion"}, ",jtag=y", {"-l", "verbose"}, "\n");
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_NE(r.err.find(" [V] Calling debugger hook...\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("FW VERSION: 5.0.0-sim"), std::string::npos) << r.out;
}

TEST_F(ShubE2e, HubTraceGoesToTheLogFile) {
    // The hub's trace is read by the data poll: the sleep lets a poll (every 5 ms) run after the ping.
    const RunResult r =
        run(kCheetah, "", {"ping acc", "sleep 200"}, ",loglevel=d,logfile=" + dir_.file("hub.log"));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(qeltest::readFile(dir_.file("hub.log")).substr(0, 36), "cmd 14 id 0\ncmd 13 id 0\ncmd 11 id 0\n");
}

// ---- configuration keys ----

// The first packet of each command-17 frame written to FIFO 0, from the trace: hub sensor, then
// configuration type and the data bytes it carries ("W 120 ef <1:sensor|0x40> 00 11 00 00 00 <type>
// 00 00 <n> <d0> <d1> be").
std::vector<std::string> setConfigPackets(const std::vector<std::string>& trace) {
    std::vector<std::string> out;
    for (const std::string& l : trace) {
        if (l.rfind("W 120 ef ", 0) == 0 && l.size() >= 50 && l.substr(15, 2) == "11") out.push_back(l.substr(6, 41));
    }
    return out;
}

TEST_F(ShubE2e, Qmt15205ConfigurationKeysReachTheHub) {
    const RunResult r = run(kCheetah, "config=4:1:d007",
                            {"setconfig acc fsr=4", "setconfig acc fsr=3", "setconfig 38 prop=0.5",
                             "getconfig gyr fsr", "setconfig acc 01 ff", "getconfig acc"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(r.out,
              "Executing command 'setconfig acc fsr=4'...\n"
              "Executing command 'setconfig acc fsr=3'...\n"
              "Executing command 'setconfig 38 prop=0.5'...\n"
              "Executing command 'getconfig gyr fsr'...\n"
              "GET_CONFIG(SENSOR_GYROSCOPE) : fsr=\n2000\n"
              "Executing command 'setconfig acc 01 ff'...\n"
              "Executing command 'getconfig acc'...\n"
              "GET_CONFIG(SENSOR_ACCELEROMETER) : CUSTOM=\n 0x1 0xff\n"
              "Executing command 'quit'...\n");
    EXPECT_EQ(r.err, "Wrong command argument. Try \"help\".\n");  // fsr=3
    // fsr=4 goes to the raw accelerometer (hub sensor 33) as hub type 1 with 04 00; prop=0.5 to
    // QVARM (hub sensor 32) as type 5 with 500000 (20 a1 | 07 00 in the next packet); CUSTOM to
    // the accelerometer (hub sensor 1) as type 3. fsr=3 sends nothing.
    EXPECT_EQ(setConfigPackets(trace()),
              (std::vector<std::string>{"ef 61 00 11 00 00 00 01 00 00 02 04 00 be",
                                        "ef 60 00 11 00 00 00 05 00 00 04 20 a1 be",
                                        "ef 41 00 11 00 00 00 03 00 00 02 01 ff be"}));
}

TEST_F(ShubE2e, Qmt15215CustomIsSetAndReadBack) {
    const RunResult r = run(kAardvark, "", {"setconfig gyr 0a 0b 0c", "getconfig gyr", "getconfig gyr fsr"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(r.out,
              "Executing command 'setconfig gyr 0a 0b 0c'...\n"
              "Executing command 'getconfig gyr'...\n"
              "GET_CONFIG(SENSOR_GYROSCOPE) : CUSTOM=\n 0xa 0xb 0xc\n"
              "Executing command 'getconfig gyr fsr'...\n"
              "Executing command 'quit'...\n");
    EXPECT_EQ(r.err, "Wrong command argument. Try \"help\".\n");  // variant 0 has no fsr to read
    // Variant 0 sends CUSTOM as configuration type 0.
    EXPECT_EQ(setConfigPackets(trace()), (std::vector<std::string>{"ef 44 00 11 00 00 00 00 00 00 03 0a 0b be"}));
}

// ---- the text-protocol hub ----

const Bus kTextCheetah{"cheetah", "quesselksd", "cheetah", "cheetah 0 77\nchip cheetah 0 hubsim spi text "};
const Bus kTextAardvark{"aardvark", "quesselksd", "aardvarki2c", "aardvark 0 1234\nchip aardvark 0 0x6b hubsim text "};

// The accelerometer values of the text firmware's records, in order from its first sample.
std::vector<std::string> accelValues(const std::string& out) {
    std::vector<std::string> values;
    for (const std::string& l : qeltest::splitLines(out)) {
        const std::string head = "EVENT D SENSOR_ACCELEROMETER id: 0x00000001 t: ";
        if (l.rfind(head, 0) == 0) values.push_back(l.substr(l.find(" data: ") + 7));
    }
    return values;
}

std::string accelValue(int i) {
    char text[64];
    std::snprintf(text, sizeof text, "%f -0.500000 9.750000 3", 0.25 * i);
    return text;
}

// Every record of the stream, in order, none lost or repeated (the firmware counts up by 0.25).
void expectConsecutive(const std::vector<std::string>& values, size_t atLeast) {
    ASSERT_GE(values.size(), atLeast);
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(accelValue(static_cast<int>(i)), values[i]) << i;
}

class TextHubE2e : public ShubE2e, public ::testing::WithParamInterface<const Bus*> {};

TEST_P(TextHubE2e, SetsUpGivesTheVersionAndStreamsRecordsWithTheHubsLines) {
    const RunResult r = run(*GetParam(), "", {"getversion", "en acc 20", "sleep 300", "dis acc"}, "",
                            {"-l", "verbose"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    // Set-up: the client's identification and reset, then the device's own steps in order.
    EXPECT_EQ(r.err.rfind(" [V] Reading WHOAMI...\n"
                          " [I] WHOAMI value: 0x5b\n"
                          " [V] Reseting device...\n"
                          " [I] Booting up Qmt15xxx...\n"
                          " [V] Reseting device...\n"
                          " [V] Reading WHOAMI...\n"
                          " [I] WHOAMI value: 0x5b\n"
                          " [V] Putting Qmt15xxx in sleep mode...\n"
                          " [V] Starting M0 (debug=on)\n"
                          " [V] Retrieving FIFOs configuration...\n"
                          " [V] We're good to go !\n",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.out.find("Executing command 'getversion'...\nFW VERSION: 5.0.0-sim CRC: 0xc0ffee01\n"),
              std::string::npos)
        << r.out;
    expectConsecutive(accelValues(r.out), 5);  // 50 Hz over 300 ms, with room for a slow machine
    // The hub's own lines, at the verbose level.
    for (const char* line : {" [V] ksd firmware ready\n", " [V] ksd: e i\n", " [V] ksd: o a 20\n", " [V] ksd: e a\n"}) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    }
}

TEST_P(TextHubE2e, SelfTestReportsTheFirmwaresResult) {
    for (const auto& [knob, verdict] : {std::pair<std::string, std::string>{"textst=0", "OK"}, {"textst=3", "KO"}}) {
        SCOPED_TRACE(knob);
        const RunResult r = run(*GetParam(), knob, {"selftest acc"}, "", {"-l", "info"});
        ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
        EXPECT_NE(r.out.find("SELF TEST SENSOR_ACCELEROMETER (1) " + verdict + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(" [I] SelfTest result is " + knob.substr(7) + "\n"), std::string::npos) << r.err;
    }
}

TEST_P(TextHubE2e, FirmwareGoesThroughTheFlashLoader) {
    std::string image(5000, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
    qeltest::writeFile(dir_.file("ksd.bin"), image);
    const RunResult r = run(*GetParam(), "flashout=" + dir_.file("flash.out"), {"getversion"}, "",
                            {"--fw=" + dir_.file("ksd.bin")});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_NE(r.out.find("FW VERSION: 5.0.0-sim"), std::string::npos) << r.out;
    const std::string flash = qeltest::readFile(dir_.file("flash.out"));
    ASSERT_EQ(65536u, flash.size());
    EXPECT_EQ(image, flash.substr(0, image.size()));
    EXPECT_EQ(std::string(65536 - image.size(), '\xff'), flash.substr(image.size()));
}

TEST_P(TextHubE2e, MissingInformationRecordTimesOut) {
    const RunResult r = run(*GetParam(), "textnoinfo", {"getversion", "en acc 20", "sleep 100", "dis acc"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(r.err, "Caught exception 'Timeout, action did not complete in time: Device Identification fail - FW "
                     "info not available' after executing command 'getversion'\n");
    expectConsecutive(accelValues(r.out), 2);
}

INSTANTIATE_TEST_SUITE_P(Buses, TextHubE2e, ::testing::Values(&kTextCheetah, &kTextAardvark),
                         [](const auto& info) { return std::string(info.param->name); });

TEST_F(ShubE2e, TextHubStreamStaysRightAfterAFlashDumpAndWithTheWatchdogOnSpi) {
    std::string image(3000, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i ^ 0x5A);
    qeltest::writeFile(dir_.file("ksd.bin"), image);
    const std::string dump = "dumpflash " + dir_.file("dump.bin");
    const RunResult r = run(kTextCheetah, "flash=" + dir_.file("ksd.bin"),
                            {"en acc 20", "sleep 200", dump, "sleep 300", "watchdogpollper 100", "sleep 300",
                             "dis acc", "sleep 100"},
                            "", {"-l", "verbose"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(image, qeltest::readFile(dir_.file("dump.bin")).substr(0, image.size()));
    // The dump leaves the chip on bank byte 2: a text device that did not know it would read its
    // FIFO count from another register (no records until something selects bank 0 again) and
    // write its commands elsewhere.
    const size_t dumpAt = r.out.find("Executing command '" + dump + "'...\n");
    const size_t watchdogAt = r.out.find("Executing command 'watchdogpollper 100'...\n");
    ASSERT_NE(dumpAt, std::string::npos);
    ASSERT_NE(watchdogAt, std::string::npos);
    EXPECT_GE(accelValues(r.out.substr(dumpAt, watchdogAt - dumpAt)).size(), 5u) << "records after the dump";
    expectConsecutive(accelValues(r.out), 25);
    EXPECT_NE(r.err.find(" [V] ksd: d a\n"), std::string::npos) << "the command after the dump reached the hub";
    bool watchdog = false;
    for (const std::string& l : trace()) watchdog |= l.rfind("W 38 ", 0) == 0;
    EXPECT_TRUE(watchdog) << "the watchdog was polled";
}

}  // namespace
