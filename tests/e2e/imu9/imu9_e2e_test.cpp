// The real quorix on the 9-axis targets over the simulated Aardvark (I2C) and Cheetah (SPI). The
// chip model keeps its registers and memory in a file mapped into memory, which the test reads
// while the program runs and after it ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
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

class Imu9E2eTest : public ::testing::TestWithParam<Bus> {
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
        r = run(args(bus, commands), config(bus));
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
    const RunResult r = run(args(bus, {}), config(bus, "corrupt=0x300"));
    EXPECT_EQ(r.exitCode, 1) << qeltest::describe(r);
    EXPECT_EQ(r.err, " [E] Motion-processor image differs when read back at address 768\n"
                     " [E] Error -1 while setting-up device.\n"
                     "Got 'Unspecified error' exception while setting-up the device\n");
}

TEST_P(Imu9E2eTest, WithoutAnImageTheChipIsSetUpWithNoProgram) {
    const Bus& bus = GetParam();
    const RunResult r = run(args(bus, {"en 1"}, false), config(bus));
    EXPECT_EQ(r.exitCode, 0) << qeltest::describe(r);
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

class Imu9E2eErrorTest : public Imu9E2eTest {};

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

TEST_F(Imu9E2eErrorTest, MissingImageFileIsNamed) {
    const Bus bus{"", "qmt45279", "aardvarki2c", false};
    std::vector<std::string> a = {"-t", "qmt45279", "-a", "aardvarki2c", "--zpu3=" + dir_.file("missing.bin"), "-c",
                                  "quit"};
    const RunResult r = run(a, config(bus));
    EXPECT_NE(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_NE(r.err.find("Cannot access to '" + dir_.file("missing.bin") + "'. Aborting"), std::string::npos) << r.err;
}

}  // namespace
