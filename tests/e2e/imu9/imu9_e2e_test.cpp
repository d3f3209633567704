// The real quorix on the 9-axis targets over the simulated Aardvark (I2C) and Cheetah (SPI). The
// chip model keeps its registers and memory in a file mapped into memory, which the test reads
// while the program runs and after it ended.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/imu9/imu9_chip.h"
#include "support/quorix_run.h"
#include "support/run_binary.h"

namespace {

using imu9sim::Imu9State;
using qeltest::RunResult;

struct Bus {
    const char* name;
    const char* build;
    const char* adapter;
    bool spi;
};

uint16_t word16(const Imu9State& s, uint16_t a) { return static_cast<uint16_t>(s.mem[a] << 8 | s.mem[a + 1]); }
uint32_t word32(const Imu9State& s, uint16_t a) {
    return static_cast<uint32_t>(word16(s, a)) << 16 | word16(s, static_cast<uint16_t>(a + 2));
}
uint8_t reg(const Imu9State& s, uint16_t id) { return s.regs[id >> 7][id & 0x7F]; }
bool running(const Imu9State& s) {
    return s.programValid && reg(s, 336) == 0x10 && reg(s, 337) == 0 && (reg(s, 3) & 0xC0) == 0xC0 &&
           (reg(s, 6) & 0x40) == 0;
}

// Polls until the predicate holds or the deadline passes.
bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A run of quorix on a model whose state lives in a file of the test's own directory.
class Imu9E2eBase : public ::testing::Test {
protected:
    void SetUp() override {
        image_.resize(2048);
        for (size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<uint8_t>(i * 13 + 7);
        qeltest::writeFile(dir_.file("image.bin"), std::string(image_.begin(), image_.end()));
    }

    std::string config(const Bus& bus, const std::string& settings = "") const {
        const std::string chip = std::string("imu9 ") + bus.build + " dump=" + dir_.file("chip.bin") + " " + settings;
        return bus.spi ? "cheetah 0 1\nchip cheetah 0 " + chip + "\n" : "aardvark 0 1\nchip aardvark 0 0x6b " + chip + "\n";
    }
    std::vector<std::string> args(const Bus& bus, const std::vector<std::string>& commands, bool withImage = true) const {
        std::vector<std::string> a = {"-t", bus.build, "-a", bus.adapter};
        if (withImage) a.push_back("--zpu3=" + dir_.file("image.bin"));
        for (const auto& c : commands) {
            a.push_back("-c");
            a.push_back(c);
        }
        a.push_back("-c");
        a.push_back("quit");
        return a;
    }
    qeltest::RunOptions options(const std::string& conf) const {
        qeltest::writeFile(dir_.file("sim.conf"), conf);
        qeltest::RunOptions o;
        o.env["LD_LIBRARY_PATH"] = QEL_TPSIM_LIB_DIR;
        o.env["QEL_TPSIM_CONFIG"] = dir_.file("sim.conf");
        o.workDir = dir_.path();
        return o;
    }
    RunResult run(const std::vector<std::string>& a, const std::string& conf) {
        return qeltest::runBinary(qeltest::binPath("quorix"), a, options(conf));
    }
    bool chipState(Imu9State& out) const {
        std::string error;
        return imu9sim::readStateFile(dir_.file("chip.bin"), out, error);
    }

    qeltest::TempDir dir_;
    std::vector<uint8_t> image_;
};

class Imu9E2eTest : public Imu9E2eBase, public ::testing::WithParamInterface<Bus> {};

TEST_P(Imu9E2eTest, StartsWithTheImageAndCleansUpTwiceAtQuit) {
    const Bus& bus = GetParam();
    const RunResult r = run(args(bus, {}), config(bus));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(r.out, "Executing command 'quit'...\n");
    EXPECT_EQ(r.err, "");
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    EXPECT_EQ(s.resets, 2u) << "cleanup at quit and in the client's destructor";
    EXPECT_EQ(s.violations, 0u);
}

// The simulated library's totals, written at exit where its "stats" line asks: every bus
// transfer it counted reached the chip model as one transfer.
TEST_P(Imu9E2eTest, SimulatedLibraryWritesItsTotalsAtExit) {
    const Bus& bus = GetParam();
    const RunResult r = run(args(bus, {"en 15 10", "sleep 200"}), "stats " + dir_.file("stats.txt") + "\n" + config(bus));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    std::istringstream in(qeltest::readFile(dir_.file("stats.txt")));
    std::map<std::string, unsigned long long> totals;
    std::string key;
    unsigned long long value = 0;
    while (in >> key >> value) totals[key] = value;
    ASSERT_EQ(totals.size(), 3u) << qeltest::readFile(dir_.file("stats.txt"));
    EXPECT_EQ(totals["transfers"], s.transfers);
    EXPECT_GT(totals["calls"], totals["transfers"]) << "opening, configuring and closing the adapter as well";
    EXPECT_GT(totals["entry_us"], 0u);
}

TEST_P(Imu9E2eTest, SensorCommandsReachTheChip) {
    const Bus& bus = GetParam();
    const std::string pause = "sleep 800";  // each stage stays visible this long
    const std::vector<std::string> commands = {
        "en 15 10", pause, "odr 15 20", pause, "batch 15 1000", pause, "setconfig 4 fsr=500", pause,
        "setmatrix 1 0 1 0 -1 0 0 0 0 1", pause, "setconfig 1 3=1 2 3", "setconfig 1 powermode=LN", pause,
        "getconfig 1 powermode", "en 2", "en 5", "dis 15", pause};
    RunResult r;
    std::atomic<bool> done{false};
    std::thread runner([&] {
        r = run(args(bus, commands), config(bus, "compass=none"));
        done = true;
    });
    struct Stage {
        const char* what;
        std::function<bool(const Imu9State&)> holds;
    };
    const std::vector<Stage> stages = {
        {"image at 144, program start 4096, running",
         [&](const Imu9State& s) {
             // 1520..1759 holds no word the driver rewrites after the load.
             return running(s) && std::memcmp(&s.mem[1520], &image_[1520 - 144], 240) == 0;
         }},
        {"game rotation vector at 10 ms",
         [](const Imu9State& s) { return word16(s, 64) == 0x0808 && word16(s, 138) == 3 && reg(s, 256) == 10; }},
        {"20 ms", [](const Imu9State& s) { return reg(s, 256) == 21 && reg(s, 273) == 21; }},
        {"batch on, gyroscope reference",
         [](const Imu9State& s) {
             return (word16(s, 66) & 0x0100) != 0 && word32(s, 316) == 1000u * (1125u / 22u) / 1000u &&
                    word16(s, 350) == 1;
         }},
        {"500 dps", [](const Imu9State& s) { return ((reg(s, 257) >> 1) & 3) == 1; }},
        {"mounting matrix", [](const Imu9State& s) { return word32(s, 3332) == 0x40000000u; }},
        {"bias and low noise",
         [](const Imu9State& s) { return word32(s, 1764) == 512u && word32(s, 1772) == 1536u && reg(s, 5) == 0x40; }},
        {"disabled", [](const Imu9State& s) { return word16(s, 64) == 0 && reg(s, 7) == 0x7F; }},
    };
    for (const Stage& stage : stages) {
        Imu9State s{};
        const bool seen = waitUntil([&] { return done || (chipState(s) && stage.holds(s)); },
                                    std::chrono::milliseconds(15000));
        EXPECT_TRUE(seen && stage.holds(s)) << "not seen: " << stage.what;
        if (done) break;
    }
    runner.join();
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_NE(r.out.find("GET_CONFIG(SENSOR_ACCELEROMETER) : powermode=\nLP (Low Power 0)\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(qeltest::withoutLogLines(r.err),
              "Caught exception 'Unspecified error: Device setting command fail' after executing command 'en 2'\n"
              "Caught exception 'Invalid arguments: Device setting command fail' after executing command 'en 5'\n");
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    EXPECT_EQ(s.violations, 0u);
    EXPECT_TRUE(s.everRan);
}

TEST_P(Imu9E2eTest, ChipThatIsNotANineAxisChipEndsTheRun) {
    const Bus& bus = GetParam();
    const RunResult r = run(args(bus, {}), config(bus, "whoami=0x90"));
    EXPECT_EQ(r.exitCode, 1) << qeltest::describe(r);
    const std::string chipName = std::string(bus.build) == "qmt45279" ? "QMT45279" : "QMT45379";
    EXPECT_EQ(r.err, " [E] Unexpected WHOAMI value: 0x90. Aborting setup.\n"
                     "Got 'Hardware error: Device Identification fail - " + chipName +
                         " chip ID not recognized' exception while setting-up the device\n");
}

TEST_P(Imu9E2eTest, ImageThatReadsBackDifferentlyEndsTheRun) {
    const Bus& bus = GetParam();
    // 500 lies in the piece read back from 496: the message names the byte itself.
    const RunResult r = run(args(bus, {}), config(bus, "corrupt=500"));
    EXPECT_EQ(r.exitCode, 1) << qeltest::describe(r);
    EXPECT_EQ(r.err, " [E] Motion-processor image differs when read back at address 500\n"
                     " [E] Error -1 while setting-up device.\n"
                     "Got 'Unspecified error' exception while setting-up the device\n");
}

TEST_P(Imu9E2eTest, WithoutAnImageTheChipIsSetUpWithNoProgram) {
    const Bus& bus = GetParam();
    const RunResult r = run(args(bus, {"en 1", "sleep 300"}, false), config(bus));
    EXPECT_EQ(r.exitCode, 0) << qeltest::describe(r);
    // Said once, at the set-up: nothing will come out.
    EXPECT_EQ(r.err, " [W] No motion-processor image given (option --zpu3): the motion processor runs no image, so "
                     "its sensors will deliver nothing\n");
    EXPECT_EQ(r.out.find("EVENT"), std::string::npos) << r.out;
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    EXPECT_FALSE(s.everRan);
}

INSTANTIATE_TEST_SUITE_P(Buses, Imu9E2eTest,
                         ::testing::Values(Bus{"Qmt45279OverAardvark", "qmt45279", "aardvarki2c", false},
                                           Bus{"Qmt45379OverAardvark", "qmt45379", "aardvarki2c", false},
                                           Bus{"Qmt45279OverCheetah", "qmt45279", "cheetah", true},
                                           Bus{"Qmt45379OverCheetah", "qmt45379", "cheetah", true}),
                         [](const ::testing::TestParamInfo<Bus>& info) { return std::string(info.param.name); });

// ---- the sample stream ----

struct EventLine {
    std::string sensor;        // "SENSOR_ACCELEROMETER"
    unsigned long long t = 0;  // microseconds
    unsigned long long wt = 0; // host time, when shown
    std::vector<double> data;  // the leading numbers of the payload
};

std::vector<EventLine> eventLines(const std::string& out) {
    std::vector<EventLine> events;
    for (const std::string& line : qeltest::splitLines(out)) {
        if (line.rfind("EVENT D ", 0) != 0) continue;
        std::istringstream in(line.substr(8));
        EventLine e;
        std::string word;
        in >> e.sensor >> word >> word >> word >> e.t >> word;  // id: 0x... t: <t> us[:]
        if (word == "us") {
            in >> word;
            if (word == "wt:") in >> e.wt >> word >> word;
        }
        in >> word >> word;  // <status> data:
        double v;
        while (in >> v) e.data.push_back(v);
        events.push_back(e);
    }
    return events;
}

std::vector<EventLine> ofSensor(const std::vector<EventLine>& all, const std::string& sensor) {
    std::vector<EventLine> out;
    for (const auto& e : all) {
        if (e.sensor == sensor) out.push_back(e);
    }
    return out;
}

// Timestamps of one sensor never go back.
void expectIncreasing(const std::vector<EventLine>& events) {
    for (size_t i = 1; i < events.size(); ++i) {
        ASSERT_GE(events[i].t, events[i - 1].t) << events[i].sensor << " event " << i;
    }
}

const Bus kAardvark{"Qmt45279OverAardvark", "qmt45279", "aardvarki2c", false};
const Bus k45273{"Qmt45273OverAardvark", "qmt45273", "aardvarki2c", false};

class Imu9StreamE2eTest : public Imu9E2eBase {};

TEST_F(Imu9StreamE2eTest, GameRotationVectorCarriesTheModelsOrientation) {
    const Bus qmt45273Cheetah{"Qmt45273OverCheetah", "qmt45273", "cheetah", true};
    for (const Bus& bus : {kAardvark, Bus{"Qmt45379OverCheetah", "qmt45379", "cheetah", true}, k45273, qmt45273Cheetah}) {
        SCOPED_TRACE(bus.name);
        const RunResult r = run(args(bus, {"en 15 10", "sleep 500"}), config(bus, "orientation=0.8660254,0,0.5,0"));
        ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
        EXPECT_EQ(r.err, "");
        const auto grv = ofSensor(eventLines(r.out), "SENSOR_GAME_ROTATION_VECTOR");
        ASSERT_GE(grv.size(), 20u) << r.out;
        for (const auto& e : grv) {
            ASSERT_GE(e.data.size(), 4u);
            EXPECT_NEAR(e.data[0], 0.8660254, 1e-5);
            EXPECT_NEAR(e.data[1], 0, 1e-5);
            EXPECT_NEAR(e.data[2], 0.5, 1e-5);
            EXPECT_NEAR(e.data[3], 0, 1e-5);
        }
        expectIncreasing(grv);
        Imu9State s;
        ASSERT_TRUE(chipState(s));
        EXPECT_EQ(s.violations, 0u);
        EXPECT_EQ(s.packetsDropped, 0u);
    }
}

struct FamilyCase {
    const char* name;
    std::string settings;
    std::vector<std::string> commands;
    std::string sensor;
    std::vector<double> values;  // every event's leading numbers
    double tolerance;
    size_t least;                // events at least
};

class Imu9FamilyE2eTest : public Imu9E2eBase, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(Imu9FamilyE2eTest, OutputCarriesTheModelsWorld) {
    const FamilyCase& c = GetParam();
    std::vector<std::string> commands = c.commands;
    commands.push_back("sleep 700");
    const RunResult r = run(args(kAardvark, commands), config(kAardvark, c.settings));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(r.err, "");
    const auto events = ofSensor(eventLines(r.out), c.sensor);
    ASSERT_GE(events.size(), c.least) << r.out;
    for (const auto& e : events) {
        ASSERT_GE(e.data.size(), c.values.size()) << c.sensor;
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_NEAR(e.data[i], c.values[i], c.tolerance) << "value " << i;
    }
    expectIncreasing(events);
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    EXPECT_EQ(s.violations, 0u);
}

// The world: gravity (0.1, 0.2, 0.97) g, rate (100, -50, 10) dps with a bias of (1, 2, 3) dps, an
// orientation 90° about x; scripted events from 700 ms after streaming began on.
const std::string kWorld = "gravity=0.1,0.2,0.97 rate=100,-50,10 gbias=1,2,3 orientation=0.70710678,0.70710678,0,0";
// A scripted event comes its time after the host first read the interrupt status, whatever the
// set-up took, and one that comes before its output is on is lost (a step before the counter is on
// is not counted): the events lie 700 ms on, and the run streams past them (with the family's own
// 700 ms, 1,300 ms after the output is on).
const std::string kEventWait = "sleep 600";

INSTANTIATE_TEST_SUITE_P(
    Families, Imu9FamilyE2eTest,
    ::testing::Values(
        FamilyCase{"Accelerometer", kWorld, {"en 1 20"}, "SENSOR_ACCELEROMETER", {0.1, 0.2, 0.97, 3}, 2e-4, 10},
        FamilyCase{"Gyroscope", kWorld, {"en 4 20"}, "SENSOR_GYROSCOPE", {100, -50, 10}, 0.05, 10},
        FamilyCase{"RawAccelerometer", kWorld, {"en 32 20"}, "SENSOR_RAW_ACCELEROMETER", {819, 1638, 7946}, 0, 10},
        FamilyCase{"UncalibratedGyroscope", kWorld, {"en 16 20"}, "SENSOR_UNCAL_GYROSCOPE",
                   {101, -48, 13, 1, 2, 3}, 0.05, 10},
        FamilyCase{"Gravity", kWorld, {"en 9 20"}, "SENSOR_GRAVITY", {0, 1, 0}, 1e-4, 10},
        FamilyCase{"LinearAcceleration", kWorld, {"en 10 20"}, "SENSOR_LINEAR_ACCELERATION", {0.1, -0.8, 0.97}, 2e-4,
                   10},
        FamilyCase{"StepDetector", kWorld + " event=700:steps:3", {"en 18", kEventWait}, "SENSOR_STEP_DETECTOR", {1},
                   0, 1},
        FamilyCase{"StepCounter", kWorld + " event=700:steps:3 event=900:steps:2", {"en 19", kEventWait},
                   "SENSOR_STEP_COUNTER", {}, 0, 2},
        FamilyCase{"SignificantMotion", kWorld + " event=700:smd", {"en 17", kEventWait}, "SENSOR_SMD", {1}, 0, 1},
        FamilyCase{"Tilt", kWorld + " event=700:activity:0x1000", {"en 22", kEventWait}, "SENSOR_TILT_DETECTOR", {1},
                   0, 1},
        FamilyCase{"Activity", kWorld + " event=700:activity:0x0200", {"en 26", kEventWait}, "SENSOR_BAC", {2}, 0,
                   1},
        // The one-shot events carry 1, whatever the pick-up word.
        FamilyCase{"PickUp", kWorld + " event=700:pickup:0x0102", {"en 25", kEventWait}, "SENSOR_PICK_UP_GESTURE",
                   {1}, 0, 1},
        FamilyCase{"B2s", kWorld + " event=700:b2s", {"en 28", kEventWait}, "SENSOR_B2S", {1}, 0, 1}),
    [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.name); });

// Both steps come after the counter is on (see kEventWait), each in a packet of its own.
TEST_F(Imu9StreamE2eTest, StepCounterCountsTheModelsSteps) {
    const RunResult r = run(args(kAardvark, {"en 19", "sleep 1500"}),
                            config(kAardvark, "event=700:steps:3 event=900:steps:2"));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    const auto steps = ofSensor(eventLines(r.out), "SENSOR_STEP_COUNTER");
    ASSERT_EQ(steps.size(), 2u) << r.out;
    EXPECT_EQ(steps[0].data, std::vector<double>{3});
    EXPECT_EQ(steps[1].data, std::vector<double>{5});
}

TEST_F(Imu9StreamE2eTest, BatchDeliversBurstsAtTheThreshold) {
    const RunResult r = run(args(kAardvark, {"disp hosttime on", "en 1 20", "batch 1 1000", "sleep 3300"}),
                            config(kAardvark, kWorld));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(r.err, "");
    const auto accel = ofSensor(eventLines(r.out), "SENSOR_ACCELEROMETER");
    expectIncreasing(accel);
    // Bursts come about a second apart: a gap of 400 ms between two events printed starts one.
    std::vector<size_t> bursts;
    for (size_t i = 0; i < accel.size(); ++i) {
        if (i == 0 || accel[i].wt > accel[i - 1].wt + 400000) bursts.push_back(0);
        ++bursts.back();
    }
    ASSERT_GE(bursts.size(), 3u) << r.out;
    // The first burst may hold samples from before batching; every later one is the threshold,
    // 1000 ms at 1125 / 22 Hz, 51 packets. On a loaded machine a burst may end a packet or two
    // either side of it (a packet every 44 ms): the host slowed on its way to read them, or its
    // own batch time running out first.
    for (size_t i = 1; i < bursts.size(); ++i) {
        EXPECT_GE(bursts[i], 49u) << "burst " << i;
        EXPECT_LE(bursts[i], 53u) << "burst " << i;
    }
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    EXPECT_EQ(s.packetsDropped, 0u);
    EXPECT_EQ(s.violations, 0u);
}

// A second of accelerometer samples at 5 ms (about 3 KiB) waits in a 16 KiB FIFO: streamed with a
// poll a second, or batched for a second. The poll's samples keep their spacing (1125 / 5 Hz,
// 4.4 ms): none come out bunched together at the time of the poll.
TEST_F(Imu9StreamE2eTest, BacklogOfASecondKeepsItsSpacing) {
    const struct {
        const char* name;
        std::vector<std::string> commands;
    } cases[] = {
        {"streamed", {"pollingperiod 1000", "en 1 5", "sleep 3500"}},
        {"batched", {"en 1 5", "batch 1 1000", "sleep 3500"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run(args(kAardvark, c.commands), config(kAardvark, "capacity=16384"));
        ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
        EXPECT_EQ(r.err, "");
        const auto accel = ofSensor(eventLines(r.out), "SENSOR_ACCELEROMETER");
        ASSERT_GE(accel.size(), 400u) << r.out;
        size_t bunched = 0;
        for (size_t i = 1; i < accel.size(); ++i) {
            ASSERT_GT(accel[i].t, accel[i - 1].t) << "event " << i;
            if (accel[i].t - accel[i - 1].t < 2000) ++bunched;
        }
        EXPECT_EQ(bunched, 0u) << "gaps under 2 ms among " << accel.size() - 1;
        Imu9State s;
        ASSERT_TRUE(chipState(s));
        EXPECT_EQ(s.packetsDropped, 0u);
        EXPECT_EQ(s.violations, 0u);
    }
}

// Three outputs at two rates (accelerometer at 5 ms, gyroscope and compass at 20 ms) streamed
// with a poll a second: each output's samples of a poll are spaced by one step from its last
// sample on, wherever they lie in the backlog and however the chip interleaves them. A poll's
// events print together, a second after the last poll's: the host time groups them.
TEST_F(Imu9StreamE2eTest, SeveralOutputsEachKeepOneSpacingWithinAPoll) {
    const RunResult r = run(args(kAardvark, {"disp hosttime on", "pollingperiod 1000", "en 1 5", "en 4 20", "en 2 20",
                                             "sleep 3500"}),
                            config(kAardvark, "capacity=16384"));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(r.err, "");
    const auto all = eventLines(r.out);
    for (const char* sensor : {"SENSOR_ACCELEROMETER", "SENSOR_GYROSCOPE", "SENSOR_MAGNETOMETER"}) {
        SCOPED_TRACE(sensor);
        const auto events = ofSensor(all, sensor);
        ASSERT_GE(events.size(), 40u) << r.out;
        size_t polls = 1;
        for (size_t i = 1; i < events.size(); ++i) {
            ASSERT_GT(events[i].t, events[i - 1].t) << "event " << i;
            if (events[i].wt > events[i - 1].wt + 200000) {
                ++polls;
                continue;
            }
            if (i < 2) continue;
            const auto gap = static_cast<long long>(events[i].t - events[i - 1].t);
            const auto before = static_cast<long long>(events[i - 1].t - events[i - 2].t);
            EXPECT_LE(std::llabs(gap - before), 1) << "event " << i << " of a poll";
        }
        EXPECT_GE(polls, 2u);
    }
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    EXPECT_EQ(s.packetsDropped, 0u);
    EXPECT_EQ(s.violations, 0u);
}

TEST_F(Imu9StreamE2eTest, PeriodChangesNeverStampBackwards) {
    const RunResult r = run(args(kAardvark, {"en 1 5", "sleep 300", "odr 1 200", "sleep 700", "odr 1 20", "sleep 300",
                                             "odr 1 5", "sleep 200"}),
                            config(kAardvark, kWorld));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    const auto accel = ofSensor(eventLines(r.out), "SENSOR_ACCELEROMETER");
    ASSERT_GE(accel.size(), 100u);
    expectIncreasing(accel);
}

// ---- a failed FIFO piece, and an output switched, between polls a second apart ----

// Times that do not lie after the one before them, and the largest step back among them.
struct Disorder {
    size_t count = 0;
    unsigned long long largestBack = 0;
};

Disorder disorder(const std::vector<EventLine>& events) {
    Disorder d;
    for (size_t i = 1; i < events.size(); ++i) {
        if (events[i].t > events[i - 1].t) continue;
        ++d.count;
        d.largestBack = std::max(d.largestBack, events[i - 1].t - events[i].t);
    }
    return d;
}

// The outputs of the parts the chip counts, queued and read out whole, by imu9sim::PartKind.
struct CountedOutput {
    const char* sensor;
    imu9sim::PartKind part;
};
const CountedOutput kCountedOutputs[] = {{"SENSOR_ACCELEROMETER", imu9sim::kAccelPart},
                                         {"SENSOR_GYROSCOPE", imu9sim::kGyroPart},
                                         {"SENSOR_GAME_ROTATION_VECTOR", imu9sim::kQuat6Part}};

// A numbered packet of the model (its numbered= file): when the chip made it, and its header.
struct NumberedPacket {
    unsigned long long t = 0;
    uint16_t header = 0;
};

std::map<long, NumberedPacket> numberedPackets(const std::string& path) {
    std::map<long, NumberedPacket> packets;
    std::istringstream in(qeltest::readFile(path));
    long n = 0;
    NumberedPacket p;
    std::string header;
    while (in >> n >> p.t >> header) {
        p.header = static_cast<uint16_t>(std::stoul(header, nullptr, 16));
        packets[n] = p;
    }
    return packets;
}

// The packet numbers an output's events carry in their x: the accelerometer's and gyroscope's
// counts (in g or dps at a full-scale code, which the run's set-up chose), the 6-axis
// quaternion's x n << 14 in Q30. The scale taken is the one under which every event names a
// packet that holds the output's part; empty when none does.
std::vector<long> packetNumbers(const std::vector<EventLine>& events, const std::map<long, NumberedPacket>& packets) {
    if (events.empty()) return {};
    const std::string& sensor = events[0].sensor;
    const bool quat = sensor == "SENSOR_GAME_ROTATION_VECTOR";
    const uint16_t part = sensor == "SENSOR_ACCELEROMETER" ? 0x8000 : sensor == "SENSOR_GYROSCOPE" ? 0x4000 : 0x0800;
    for (int code = 0; code < 5; ++code) {
        double perCount = std::ldexp(1.0, -16);
        if (sensor == "SENSOR_ACCELEROMETER") perCount = std::ldexp(1.0, code - 14);
        if (sensor == "SENSOR_GYROSCOPE") perCount = 250.0 * std::ldexp(1.0, code) / 32768.0;
        std::vector<long> numbers;
        for (const auto& e : events) {
            const double x = e.data.at(quat ? 1 : 0) / perCount;
            const long n = std::lround(x);
            const auto at = packets.find(n);
            if (std::fabs(x - static_cast<double>(n)) > 0.2 || at == packets.end() || (at->second.header & part) == 0) break;
            numbers.push_back(n);
        }
        if (numbers.size() == events.size()) return numbers;
    }
    return {};
}

struct FailedPieceCase {
    const char* name;
    Bus bus;
    int piece;  // the failed read of the FIFO port, counted from 2.5 s on: early (the second) or
                // late in the next backlog (of about 330 pieces, 235 on the qmt45273)
};

void PrintTo(const FailedPieceCase& c, std::ostream* os) { *os << c.name; }

class Imu9FailedPieceE2eTest : public Imu9E2eBase, public ::testing::WithParamInterface<FailedPieceCase> {};

// Three outputs at three rates polled once a second: a backlog of about 5.3 KB (3.7 KB on the
// qmt45273), read in 16-byte pieces. One piece early or late in the backlog of the poll 3 s in
// fails: the FIFO is reset, the packet the piece cut and what the FIFO still held are lost, and
// every packet the host read whole comes out, in order, but the first of each output after its
// enable, which the skip counter drops. Each sample is dated as near the model's own time for it
// as in the polls without a failure; the first poll's are left out, dated back at the nominal
// periods (5 ms asked, 4.4 ms on the chip's base). The run ends polling every 5 ms, so that it
// leaves little unread, then stops polling a while before quit, so that every event read is
// displayed.
TEST_P(Imu9FailedPieceE2eTest, EveryPacketReadWholeIsDeliveredAtItsTime) {
    const FailedPieceCase& c = GetParam();
    const RunResult r = run(args(c.bus, {"pollingperiod 1000", "en 1 5", "en 4 20", "en 15 10", "sleep 3300",
                                         "pollingperiod 5", "sleep 300", "pollingperiod -1", "sleep 200"}),
                            config(c.bus, "capacity=16384 fifonack=2500:" + std::to_string(c.piece) +
                                              " numbered=" + dir_.file("numbers.txt")));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(std::regex_replace(r.err, std::regex("FIFO read of [0-9]+ bytes"), "FIFO read of <n> bytes"),
              " [E] Fail to perform I2C request (error = 256):\n"
              " [E] Read 0 byte(s) instead of 16\n"
              " [W] FIFO read of <n> bytes failed (error -3): FIFO reset\n");
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    EXPECT_EQ(s.fifoResets, 2u) << "the set-up's and the failed piece's";
    const auto all = eventLines(r.out);
    const auto packets = numberedPackets(dir_.file("numbers.txt"));
    ASSERT_FALSE(packets.empty());
    // The first poll holds the packets of at most its period after the enables.
    const unsigned long long firstPollEnd = packets.begin()->second.t + 1100000;
    for (const CountedOutput& o : kCountedOutputs) {
        SCOPED_TRACE(o.sensor);
        const auto events = ofSensor(all, o.sensor);
        EXPECT_EQ(events.size() + 1, s.partsRead[o.part])
            << "read whole, of " << s.partsQueued[o.part] << " the chip queued";
        const Disorder d = disorder(events);
        EXPECT_EQ(d.count, 0u) << "times not after the one before, by up to " << d.largestBack << " us";
        // Each date's distance from the model's time for its packet, about the run's usual one.
        const std::vector<long> numbers = packetNumbers(events, packets);
        ASSERT_EQ(numbers.size(), events.size()) << "events that name no packet of theirs";
        std::vector<long long> offsets;
        for (size_t i = 0; i < events.size(); ++i) {
            const unsigned long long made = packets.at(numbers[i]).t;
            if (made >= firstPollEnd) offsets.push_back(static_cast<long long>(events[i].t - made));
        }
        ASSERT_GE(offsets.size(), 30u);
        std::vector<long long> sorted = offsets;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
        const long long usual = sorted[sorted.size() / 2];
        long long worst = 0;
        for (long long off : offsets) worst = std::max(worst, std::llabs(off - usual));
        EXPECT_LE(worst, 100000) << "us from the run's usual distance to the model's times (" << usual << " us)";
    }
    EXPECT_EQ(s.packetsDropped, 0u);
    EXPECT_EQ(s.violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Builds, Imu9FailedPieceE2eTest,
                         ::testing::Values(FailedPieceCase{"Qmt45279Early", kAardvark, 2},
                                           FailedPieceCase{"Qmt45279Late", kAardvark, 250},
                                           FailedPieceCase{"Qmt45273Early", k45273, 2},
                                           FailedPieceCase{"Qmt45273Late", k45273, 200}),
                         [](const ::testing::TestParamInfo<FailedPieceCase>& info) { return std::string(info.param.name); });

void PrintTo(const Bus& bus, std::ostream* os) { *os << bus.name; }

class Imu9SwitchE2eTest : public Imu9E2eBase, public ::testing::WithParamInterface<Bus> {};

// The accelerometer streams at 5 ms polled once a second; between polls the gyroscope at 20 ms is
// disabled and enabled again, three times. The FIFO then holds its packets from before the disable
// and after the enable, and its first samples after each enable are dated back from now: no
// output's times go back or repeat.
TEST_P(Imu9SwitchE2eTest, NoOutputsTimesGoBackOrRepeat) {
    const Bus& bus = GetParam();
    std::vector<std::string> commands = {"pollingperiod 1000", "en 1 5", "en 4 20"};
    for (int i = 0; i < 3; ++i) {
        commands.push_back("sleep 1300");
        commands.push_back("dis 4;en 4 20");
    }
    commands.push_back("sleep 1500");
    const RunResult r = run(args(bus, commands), config(bus, "capacity=16384"));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(r.err, "");
    const auto all = eventLines(r.out);
    for (const char* sensor : {"SENSOR_ACCELEROMETER", "SENSOR_GYROSCOPE"}) {
        SCOPED_TRACE(sensor);
        const auto events = ofSensor(all, sensor);
        ASSERT_GE(events.size(), 100u) << r.out;
        const Disorder d = disorder(events);
        EXPECT_EQ(d.count, 0u) << "times not after the one before, by up to " << d.largestBack << " us";
    }
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    EXPECT_EQ(s.violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Builds, Imu9SwitchE2eTest, ::testing::Values(kAardvark, k45273),
                         [](const ::testing::TestParamInfo<Bus>& info) { return std::string(info.param.name); });

TEST_F(Imu9StreamE2eTest, StalledFifoIsDroppedAndThePromptStillAnswers) {
    const RunResult r = run(args(kAardvark, {"en 1 20", "sleep 900", "getconfig 1 powermode"}),
                            config(kAardvark, kWorld + " stall=400"));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_NE(r.out.find("GET_CONFIG(SENSOR_ACCELEROMETER) : powermode=\nLP (Low Power 0)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("FIFO stalled in the middle of a packet"), std::string::npos) << r.err;
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    EXPECT_GE(s.fifoResets, 2u) << "the set-up's, and the stall's";
}

class Imu9E2eErrorTest : public Imu9E2eBase {};

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A glitch on the bus mid-stream: the chip refuses a few transfers, then answers again. The run
// rides through it and streams on to its end; each refused transfer is reported once, and the
// poll reports nothing.
struct GlitchCase {
    const char* name;
    Bus bus;
    int refused;
};

class Imu9GlitchE2eTest : public Imu9E2eBase, public ::testing::WithParamInterface<GlitchCase> {};

TEST_P(Imu9GlitchE2eTest, RunRidesThroughIt) {
    const GlitchCase& c = GetParam();
    const RunResult r = run(args(c.bus, {"en 1 20", "sleep 2000"}),
                            config(c.bus, "nack=500:" + std::to_string(c.refused)));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(occurrences(r.err, "while polling device"), 0u) << r.err;
    EXPECT_EQ(occurrences(r.err, " [E] Fail to perform I2C request"), static_cast<size_t>(c.refused)) << r.err;
    // 1125 / 22 Hz for 2 s, the glitch half a second in: the stream went on past it.
    const auto accel = ofSensor(eventLines(r.out), "SENSOR_ACCELEROMETER");
    EXPECT_GE(accel.size(), 70u) << r.out;
    expectIncreasing(accel);
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    EXPECT_EQ(s.violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Refused, Imu9GlitchE2eTest,
                         ::testing::Values(GlitchCase{"Qmt45279One", kAardvark, 1}, GlitchCase{"Qmt45279Two", kAardvark, 2},
                                           GlitchCase{"Qmt45279Four", kAardvark, 4},
                                           GlitchCase{"Qmt45273Four", k45273, 4}),
                         [](const ::testing::TestParamInfo<GlitchCase>& info) { return std::string(info.param.name); });

// The chip stops answering a second into the run (the adapter lost it): once the poll has failed
// to read the interrupt status a few times in a row, the run ends with the poll error, instead of
// polling a dead device on with a flood of transfer errors. Streaming or idle.
struct LostCase {
    const char* name;
    Bus bus;
    std::vector<std::string> commands;
    size_t least;  // accelerometer events streamed before the loss, at least
};

class Imu9LostDeviceE2eTest : public Imu9E2eBase, public ::testing::WithParamInterface<LostCase> {};

TEST_P(Imu9LostDeviceE2eTest, PollErrorEndsTheRun) {
    const LostCase& c = GetParam();
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = run(args(c.bus, c.commands), config(c.bus, "stopafter=1000"));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exitCode, 1) << qeltest::describe(r);
    EXPECT_LE(c.least, ofSensor(eventLines(r.out), "SENSOR_ACCELEROMETER").size()) << "streaming before the loss\n"
                                                                                   << r.out;
    const std::string pollError = "Got error 'Transport error: Error polling device' while polling device.\n"
                                  "Aborting program execution.\n";
    EXPECT_EQ(occurrences(r.err, "while polling device"), 1u) << r.err;
    // The poll error is the last word: the failed transfers stop with it.
    ASSERT_GE(r.err.size(), pollError.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - pollError.size()), pollError) << r.err;
    // The failed polls' transfers, and what the poll under way when the chip went had left to do:
    // a bounded report, not a flood, each failed transfer with what it moved.
    const size_t failed = occurrences(r.err, " [E] Fail to perform I2C request");
    EXPECT_GE(failed, 1u) << r.err;
    EXPECT_LT(occurrences(r.err, " [E] "), 50u) << r.err;
    EXPECT_EQ(occurrences(r.err, " [E] Read ") + occurrences(r.err, " [E] Wrote "), failed) << r.err;
    EXPECT_EQ(occurrences(r.err, " byte(s) instead of "), failed) << r.err;
    EXPECT_LT(took, std::chrono::milliseconds(7000)) << "the run ends at the loss, not after the sleep";
}

INSTANTIATE_TEST_SUITE_P(
    Builds, Imu9LostDeviceE2eTest,
    ::testing::Values(LostCase{"Qmt45279", Bus{"", "qmt45279", "aardvarki2c", false}, {"en 1 20", "sleep 8000"}, 5},
                      LostCase{"Qmt45379", Bus{"", "qmt45379", "aardvarki2c", false}, {"en 1 20", "sleep 8000"}, 5},
                      LostCase{"Qmt45273", Bus{"", "qmt45273", "aardvarki2c", false}, {"en 1 20", "sleep 8000"}, 5},
                      LostCase{"Qmt45279Idle", Bus{"", "qmt45279", "aardvarki2c", false}, {"sleep 8000"}, 0},
                      LostCase{"Qmt45273Idle", Bus{"", "qmt45273", "aardvarki2c", false}, {"sleep 8000"}, 0}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

TEST_F(Imu9E2eErrorTest, DummyAdapterCannotReadTheIdentity) {
    const Bus bus{"", "qmt45279", "dummy", false};
    const RunResult r = run(args(bus, {}), "");
    EXPECT_EQ(r.exitCode, 1) << qeltest::describe(r);
    EXPECT_EQ(r.err,
              "Got 'Wrong size error: Device Identification fail - Chip ID not recognized' exception while "
              "setting-up the device\n");
}

TEST_F(Imu9E2eErrorTest, ImageThatDoesNotFitIsRefusedBeforeAnyWrite) {
    const Bus bus{"", "qmt45279", "aardvarki2c", false};
    qeltest::writeFile(dir_.file("image.bin"), std::string(70000, '\x5A'));
    const RunResult r = run(args(bus, {}), config(bus));
    EXPECT_EQ(r.exitCode, 1) << qeltest::describe(r);
    EXPECT_EQ(r.err, " [E] Motion-processor image of 70000 bytes is too large: at most 65392 bytes fit from "
                     "address 144\n"
                     " [E] Error -1 while setting-up device.\n"
                     "Got 'Unspecified error' exception while setting-up the device\n");
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    EXPECT_EQ(s.programValid, 0);
}

// An image file that holds no bytes is refused at the set-up, before the chip gets anything.
TEST_F(Imu9E2eErrorTest, ImageWithNoBytesEndsTheRun) {
    const struct {
        const char* file;
        std::string content;
    } cases[] = {
        {"empty.bin", ""},
        {"empty.h", "// no data lines\nconst unsigned char image[] = {\n};\n"},
    };
    for (const Bus& bus : {kAardvark, k45273}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(bus.build) + " " + c.file);
            qeltest::writeFile(dir_.file(c.file), c.content);
            std::vector<std::string> a = {"-t", bus.build, "-a", bus.adapter, std::string("--zpu3=") + dir_.file(c.file),
                                          "-c", "quit"};
            const RunResult r = run(a, config(bus));
            EXPECT_EQ(r.exitCode, 1) << qeltest::describe(r);
            EXPECT_EQ(r.err, "Got 'Invalid file format: Image file '" + dir_.file(c.file) +
                                 "' holds no data' exception while setting-up the device\n");
            EXPECT_EQ(r.out, "");
            Imu9State s;
            ASSERT_TRUE(chipState(s));
            EXPECT_EQ(s.programValid, 0);
            EXPECT_EQ(s.everRan, 0);
        }
    }
}

TEST_F(Imu9E2eErrorTest, MissingImageFileIsNamed) {
    const Bus bus{"", "qmt45279", "aardvarki2c", false};
    std::vector<std::string> a = {"-t", "qmt45279", "-a", "aardvarki2c", "--zpu3=" + dir_.file("missing.bin"), "-c",
                                  "quit"};
    const RunResult r = run(a, config(bus));
    EXPECT_NE(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_NE(r.err.find("Cannot access to '" + dir_.file("missing.bin") + "'. Aborting"), std::string::npos) << r.err;
}

// ---- compass, self test, qmt45273 ----

class Imu9CompassE2eTest : public Imu9E2eBase {};

TEST_F(Imu9CompassE2eTest, CompassOutputsCarryTheModelsFieldAndOrientation) {
    const std::string world = "field=30,-20,45 orientation=0.70710678,0.70710678,0,0";
    const RunResult r = run(args(kAardvark, {"en 2 20", "en 14 20", "en 11 20", "en 20 20", "en 3 20", "sleep 800"}),
                            config(kAardvark, world));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(r.err, "");
    const auto all = eventLines(r.out);
    const struct {
        const char* sensor;
        std::vector<double> values;
        double tolerance;
    } cases[] = {
        {"SENSOR_MAGNETOMETER", {30, -20, 45}, 0.1},
        {"SENSOR_UNCAL_MAGNETOMETER", {30, -20, 45}, 0.1},
        {"SENSOR_ROTATION_VECTOR", {0.70710678, 0.70710678, 0, 0}, 1e-5},
        {"SENSOR_GEOMAG_ROTATION_VECTOR", {0.70710678, 0.70710678, 0, 0}, 1e-5},
        {"SENSOR_ORIENTATION", {0, -90, 0}, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sensor);
        const auto events = ofSensor(all, c.sensor);
        ASSERT_GE(events.size(), 5u) << r.out;
        for (const auto& e : events) {
            ASSERT_GE(e.data.size(), c.values.size());
            for (size_t i = 0; i < c.values.size(); ++i) EXPECT_NEAR(e.data[i], c.values[i], c.tolerance) << "value " << i;
        }
        expectIncreasing(events);
    }
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    EXPECT_EQ(s.violations, 0u);
}

TEST_F(Imu9CompassE2eTest, NoCompassRefusesTheMagnetometer) {
    const RunResult r = run(args(kAardvark, {"ping 2", "en 2"}), config(kAardvark, "compass=none"));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_NE(r.out.find("Ping KO - SENSOR_MAGNETOMETER (id: 2)\n"), std::string::npos) << r.out;
    EXPECT_EQ(qeltest::withoutLogLines(r.err),
              "Caught exception 'Unspecified error: Device setting command fail' after executing command 'en 2'\n");
}

// The self test takes its real 8 to 16 s: one passing and one failing run.
TEST_F(Imu9CompassE2eTest, SelfTestPasses) {
    const RunResult r = run(args(kAardvark, {"selftest 1", "en 15 10", "sleep 300"}), config(kAardvark));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_NE(r.out.find("SELF TEST SENSOR_ACCELEROMETER (1) OK\n"), std::string::npos) << r.out;
    EXPECT_FALSE(ofSensor(eventLines(r.out), "SENSOR_GAME_ROTATION_VECTOR").empty()) << "the device runs again";
    Imu9State s;
    ASSERT_TRUE(chipState(s));
    EXPECT_EQ(s.violations, 0u);
}

TEST_F(Imu9CompassE2eTest, SelfTestFailsWithAZeroFactoryCode) {
    const RunResult r = run(args(kAardvark, {"selftest 1"}), config(kAardvark, "gcode=0"));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_NE(r.out.find("SELF TEST SENSOR_ACCELEROMETER (1) KO\n"), std::string::npos) << r.out;
}

class Qmt45273E2eTest : public Imu9E2eBase {};


TEST_F(Qmt45273E2eTest, WakeOnMotionWhileTheAccelerometerStreams) {
    const RunResult r = run(args(k45273, {"en 1 20", "en 57", "sleep 800"}), config(k45273, "wom=100 gravity=0,0,1"));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(r.err, "");
    const auto all = eventLines(r.out);
    const auto wom = ofSensor(all, "SENSOR_WOM");
    EXPECT_GE(wom.size(), 3u) << r.out;
    expectIncreasing(wom);
    const auto accel = ofSensor(all, "SENSOR_ACCELEROMETER");
    ASSERT_GE(accel.size(), 10u) << r.out;
    for (const auto& e : accel) EXPECT_NEAR(e.data[2], 1.0, 1e-3);
}

TEST_F(Qmt45273E2eTest, RefusedCommandsSayWhy) {
    const RunResult r = run(args(k45273, {"setmatrix 1 1 0 0 0 1 0 0 0 -1", "batch 1 100", "en 2"}), config(k45273));
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(qeltest::withoutLogLines(r.err),
              "Caught exception 'Invalid arguments: Device setting command fail' after executing command "
              "'setmatrix 1 1 0 0 0 1 0 0 0 -1'\n"
              "Caught exception 'Not implemented: Device setting command fail' after executing command 'batch 1 100'\n"
              "Caught exception 'Invalid arguments: Device setting command fail' after executing command 'en 2'\n");
}

}  // namespace
