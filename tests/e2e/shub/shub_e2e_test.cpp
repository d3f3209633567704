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
    std::string out = maskTimes(r.out);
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
    const std::vector<std::string> lines = qeltest::splitLines(maskTimes(r.out));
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
    // Raw FIFO 3 packets arrive as hub sensor 40 (the high-rate gyro), in order, none made up.
    std::vector<std::string> gyro;
    for (const std::string& l : qeltest::splitLines(r.out)) {
        if (l.rfind("EVENT D SENSOR_HIGH_RATE_GYRO id: 0x0000003d", 0) == 0) gyro.push_back(l.substr(l.find("data: ")));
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

}  // namespace
