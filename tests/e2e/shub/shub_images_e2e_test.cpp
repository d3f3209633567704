// The real quorix loading hub images, dumping the flash, running the self tests and polling the
// watchdog, against HubSim (its flash can be preloaded from a file and is written out after
// every erase and DMA; "E ..." lines of the trace are its flash events).
#include <algorithm>

#include "shub_e2e_fixture.h"

namespace {

using namespace shube2e;
using qeltest::RunResult;

// Builds deterministic test bytes: byte i is i*13 + seed + (i >> 9), truncated to char. Because of
// the i >> 9 term, each 512-byte block differs from the last. For example, with seed 1, byte 0 is
// 1 and byte 512 is 6656 + 1 + 1, which truncates to 2.
std::string image(size_t n, int seed) {
    std::string b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i * 13 + seed + (i >> 9));
    return b;
}

// Fixture for image loading on HubSim. Its SetUp writes a 30000-byte image with seed 1 to img.bin,
// and img_ keeps a copy so tests can compare it against the flash written out.
class ShubImagesE2e : public ShubE2e {
protected:
    void SetUp() override {
        img_ = image(30000, 1);
        qeltest::writeFile(dir_.file("img.bin"), img_);
    }
    // Builds the HubSim knob string. It always names flash.out so the flash contents can be read
    // back afterwards. An empty preload means the flash starts unpreloaded; otherwise flash= names
    // the file to load it from.
    std::string flashKnobs(const std::string& preload = "") {
        std::string k = "flashout=" + dir_.file("flash.out");
        if (!preload.empty()) k += " flash=" + preload;
        return k;
    }
    std::string flashOut() { return qeltest::readFile(dir_.file("flash.out")); }
    // Counts trace lines that equal the given line exactly, so "E mass erase" does not match
    // longer lines that merely contain it.
    size_t traceCount(const std::string& line) {
        const std::vector<std::string> t = trace();
        return static_cast<size_t>(std::count(t.begin(), t.end(), line));
    }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    std::string img_;
};

// A fresh flash gets exactly one mass erase and one DMA of the 30000 bytes, and the verbose log
// shows the compare, verify and completion steps.
TEST_F(ShubImagesE2e, FlashImageIsProgrammedAndVerified) {
    const RunResult r = run(kCheetah, flashKnobs(), {"getversion"}, "", {"--fw=img.bin", "-l", "verbose"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    const std::string flash = flashOut();
    // The written-out flash is the whole 65536-byte device, not only the programmed part.
    ASSERT_EQ(flash.size(), 65536u);
    EXPECT_EQ(flash.substr(0, img_.size()), img_);
    // The 65536 - 30000 = 35536 bytes after the image must still be 0xff, so nothing was written
    // past the image.
    EXPECT_EQ(flash.substr(img_.size()), std::string(65536 - img_.size(), '\xff'));
    EXPECT_EQ(traceCount("E mass erase"), 1u);
    EXPECT_EQ(traceCount("E dma 1 30000"), 1u);
    EXPECT_TRUE(has(r.err, " [I] Attempting to load 30000 bytes into FLASH...\n"));
    EXPECT_TRUE(has(r.err, " [V] Comparing provided image to device's FLASH memory...\n"));
    EXPECT_TRUE(has(r.err, " [V] Verifying image...\n"));
    EXPECT_TRUE(has(r.err, " [V] Flash complete.\n"));
    EXPECT_TRUE(has(r.out, "FW VERSION: 5.0.0-sim")) << r.out;
}

// The preload is exactly what a successful flash would leave: the image followed by 0xff. The
// comparison must therefore find it identical and skip the erase entirely.
TEST_F(ShubImagesE2e, IdenticalFlashIsLeftAsItIs) {
    std::string preset = img_ + std::string(65536 - img_.size(), '\xff');
    qeltest::writeFile(dir_.file("preset.bin"), preset);
    const RunResult r =
        run(kCheetah, flashKnobs(dir_.file("preset.bin")), {"getversion"}, "", {"--fw=img.bin", "-l", "info"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(traceCount("E mass erase"), 0u);
    // The two log lines are matched as one string, so the "identical" notice must come directly
    // after the load notice.
    EXPECT_TRUE(has(r.err, " [I] Attempting to load 30000 bytes into FLASH...\n"
                           " [I] Provided image identical to device's FLASH memory. Ending load process.\n"))
        << r.err;
    EXPECT_TRUE(has(r.out, "FW VERSION: 5.0.0-sim")) << r.out;
}

// Same identical preload as above, but force=y still erases and programs. With verify=n, neither
// the compare log line nor the verify log line may appear.
TEST_F(ShubImagesE2e, ForceWithoutVerifyProgramsWithoutComparing) {
    std::string preset = img_ + std::string(65536 - img_.size(), '\xff');
    qeltest::writeFile(dir_.file("preset.bin"), preset);
    const RunResult r = run(kCheetah, flashKnobs(dir_.file("preset.bin")), {}, "",
                            {"--fw=img.bin,force=y,verify=n", "-l", "verbose"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(traceCount("E mass erase"), 1u);
    EXPECT_EQ(flashOut().substr(0, img_.size()), img_);
    EXPECT_FALSE(has(r.err, "Comparing provided image")) << r.err;
    EXPECT_FALSE(has(r.err, "Verifying image")) << r.err;
}

// A RAM image goes through the Aardvark bus without flash knobs, and the log names the load
// address 0x20000000.
TEST_F(ShubImagesE2e, SramImageIsLoaded) {
    qeltest::writeFile(dir_.file("ram.bin"), image(5000, 2));
    const RunResult r = run(kAardvark, "", {"getversion"}, "", {"--fw_ram=ram.bin", "-l", "verbose"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_TRUE(has(r.err, " [I] Attempting to load 5000 bytes into SRAM...\n"));
    EXPECT_TRUE(has(r.err, " [V] Extended FW binary successfully loaded into RAM @ address 0x20000000 ...\n"));
}

// Parameters for a motion-processor load. option is a prefix that the file name is appended to,
// and kind is the word expected in the "into ..." log line.
struct ZpuRun {
    const Bus* bus;
    const char* option;
    const char* kind;
};

class ShubZpuE2e : public ShubImagesE2e, public ::testing::WithParamInterface<ZpuRun> {};

TEST_P(ShubZpuE2e, MotionProcessorImageLoadsAfterSetUp) {
    const ZpuRun& c = GetParam();
    qeltest::writeFile(dir_.file("zpu.bin"), image(9000, 3));
    const RunResult r = run(*c.bus, "", {"getversion"}, "", {std::string(c.option) + "zpu.bin", "-l", "verbose"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_TRUE(has(r.err, std::string(" [I] Attempting to load 9000 bytes into ") + c.kind + "...\n")) << r.err;
    EXPECT_TRUE(has(r.err, " [V] Writing image to memory @ 0x20008000...\n")) << r.err;
    EXPECT_FALSE(has(r.err, "[E]")) << r.err;
    EXPECT_TRUE(has(r.out, "FW VERSION: 5.0.0-sim")) << r.out;
}

// Test names come from kind, giving ZPU4 for the Cheetah case and ZPU3 for the Aardvark case.
INSTANTIATE_TEST_SUITE_P(Runs, ShubZpuE2e,
                         ::testing::Values(ZpuRun{&kCheetah, "--zpu4=", "ZPU4"}, ZpuRun{&kAardvark, "--zpu3=", "ZPU3"}),
                         [](const auto& info) { return std::string(info.param.kind); });

struct FailedLoad {
    const char* name;
    const char* knobs;
    const char* option;
    // The driver's error line is expected twice, one per attempt.
    const char* error;  // the driver's message, once per attempt
};

class ShubFailedLoadE2e : public ShubImagesE2e, public ::testing::WithParamInterface<FailedLoad> {};

// err is compared whole. The failure message must appear exactly twice, followed by the set-up
// exception line, with no other output.
TEST_P(ShubFailedLoadE2e, RetriedOnceThenSetUpFails) {
    const FailedLoad& c = GetParam();
    qeltest::writeFile(dir_.file("zpu.bin"), image(900, 3));
    const RunResult r = run(kCheetah, c.knobs, {}, "", {c.option});
    EXPECT_EQ(r.exitCode, 1);
    const std::string line = std::string(" [E] ") + c.error + "\n";
    EXPECT_EQ(r.err, line + line + "Got 'Unspecified error: Device loading fail' exception while setting-up the device\n");
}

// zpuaddr=0 makes the 900-byte zpu.bin load fail, matching "Cannot load 900". dmacorrupt makes the
// 30000-byte img.bin fail verification; zpu.bin is written but unused in that case.
INSTANTIATE_TEST_SUITE_P(
    Runs, ShubFailedLoadE2e,
    ::testing::Values(FailedLoad{"RefusedZpuLoad", "zpuaddr=0", "--zpu4=zpu.bin", "Cannot load 900 to memory"},
                      FailedLoad{"FlashFailsVerification", "dmacorrupt", "--fw=img.bin", "Image verification failed"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EmptyImage {
    const char* name;
    const Bus* bus;
    const char* option;
    const char* file;
    const char* content;
};

class ShubEmptyImageE2e : public ShubImagesE2e, public ::testing::WithParamInterface<EmptyImage> {};

// An image of zero bytes (an empty file, or C-array text without data lines) is refused before
// it reaches the hub, and the set-up fails the usual way.
TEST_P(ShubEmptyImageE2e, SetUpFailsWithoutLoadingIt) {
    // Each case writes its own file content, which is either empty or C-array text with no data
    // bytes.
    const EmptyImage& c = GetParam();
    qeltest::writeFile(dir_.file(c.file), c.content);
    // flashKnobs() with no preload is passed on both buses. getversion must never run, because
    // set-up fails before it.
    const RunResult r = run(*c.bus, flashKnobs(), {"getversion"}, "", {std::string(c.option) + c.file});
    EXPECT_EQ(r.exitCode, 1) << qeltest::describe(r);
    EXPECT_EQ(r.err, std::string("Got 'Invalid file format: Image file '") + c.file +
                         "' holds no data' exception while setting-up the device\n");
    EXPECT_FALSE(has(r.out, "FW VERSION")) << r.out;
}

// Five cases cover empty binaries and data-less C arrays for flash, SRAM, ZPU3 and ZPU4; the
// C-array cases use .txt and .c file names.
INSTANTIATE_TEST_SUITE_P(
    Runs, ShubEmptyImageE2e,
    ::testing::Values(EmptyImage{"Flash", &kCheetah, "--fw=", "empty.bin", ""},
                      EmptyImage{"FlashCArrayWithoutData", &kCheetah, "--fw=", "empty.txt",
                                 "// no bytes\nconst unsigned char image[] = {\n};\n"},
                      EmptyImage{"Sram", &kAardvark, "--fw_ram=", "empty.bin", ""},
                      EmptyImage{"Zpu3", &kAardvark, "--zpu3=", "empty.bin", ""},
                      EmptyImage{"Zpu4", &kCheetah, "--zpu4=", "empty.c", "const unsigned char zpu[] = {};\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The preload is a full 65536-byte flash with seed 5. planted is a copy with one bit (0x40)
// flipped at 0x1234. Dump, compare and details must report the dump as equal, compare as equal and
// then as different, and details must list exactly that one address.
TEST_F(ShubImagesE2e, DumpFlashWritesComparesAndListsDifferences) {
    std::string preset = image(65536, 5);
    qeltest::writeFile(dir_.file("preset.bin"), preset);
    std::string planted = preset;
    planted[0x1234] = static_cast<char>(planted[0x1234] ^ 0x40);
    qeltest::writeFile(dir_.file("planted.bin"), planted);
    const RunResult r = run(kCheetah, flashKnobs(dir_.file("preset.bin")),
                            {"dumpflash dump.bin", "dumpflash compare preset.bin", "dumpflash compare planted.bin",
                             "dumpflash details planted.bin"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_EQ(qeltest::readFile(dir_.file("dump.bin")), preset);
    // In the expected difference line, the Expected value comes from the input file (planted) and
    // the Actual value from the flash (preset). Casting to uint8_t keeps %02x at two hex digits,
    // with no sign extension.
    char diff[120];
    std::snprintf(diff, sizeof diff, "Difference found at address 0x1234. Expected 0x%02x, Actual 0x%02x\n",
                  static_cast<uint8_t>(planted[0x1234]), static_cast<uint8_t>(preset[0x1234]));
    // stdout is matched exactly, including the closing 'quit' that the run issues after the listed
    // commands, so any extra line fails.
    EXPECT_EQ(r.out, "Executing command 'dumpflash dump.bin'...\n"
                     "Executing command 'dumpflash compare preset.bin'...\n"
                     "The contents of flash and the input file are the same\n"
                     "Executing command 'dumpflash compare planted.bin'...\n"
                     "The contents of flash and the input file are different!\n"
                     "Executing command 'dumpflash details planted.bin'...\n" +
                         std::string(diff) + "Executing command 'quit'...\n");
    EXPECT_EQ(r.err, "");
}

struct SelfTestRun {
    const char* name;
    const Bus* bus;
    const char* knobs;
    const char* command;
    const char* line;
};

class ShubSelfTestE2e : public ShubImagesE2e, public ::testing::WithParamInterface<SelfTestRun> {};

// Each self test is followed by getversion, and stderr must stay empty.
TEST_P(ShubSelfTestE2e, ResultLine) {
    const SelfTestRun& c = GetParam();
    const RunResult r = run(*c.bus, c.knobs, {c.command, "getversion"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_TRUE(has(r.out, c.line)) << r.out;
    // The hub answers again after the test (it was set up anew where the test stopped its M0).
    EXPECT_TRUE(has(r.out, "FW VERSION: 5.0.0-sim")) << r.out;
    EXPECT_EQ(r.err, "");
}

// accelshift=3000 and oschz=30000 are the knobs that turn the OK lines into KO. The oscillator
// test is sensor 0 on the Aardvark bus.
INSTANTIATE_TEST_SUITE_P(
    Runs, ShubSelfTestE2e,
    ::testing::Values(
        SelfTestRun{"AccelPasses", &kCheetah, "", "selftest acc", "SELF TEST SENSOR_ACCELEROMETER (1) OK\n"},
        SelfTestRun{"AccelShiftTooSmall", &kCheetah, "accelshift=3000", "selftest acc",
                    "SELF TEST SENSOR_ACCELEROMETER (1) KO\n"},
        SelfTestRun{"OscillatorOnQmt15215", &kAardvark, "", "selftest 0", "SELF TEST SENSOR_RESERVED (0) OK\n"},
        SelfTestRun{"SlowOscillator", &kAardvark, "oschz=30000", "selftest 0", "SELF TEST SENSOR_RESERVED (0) KO\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// With wdhung set, polling every 100 ms during a 3000 ms sleep must abort the run with exit code 1
// and the watchdog error on stderr.
TEST_F(ShubImagesE2e, HungWatchdogEndsTheRun) {
    const RunResult r = run(kCheetah, "wdhung", {"watchdogpollper 100", "sleep 3000"});
    EXPECT_EQ(r.exitCode, 1) << qeltest::describe(r);
    EXPECT_TRUE(has(r.err, "Got error 'Watchdog error: Watchdog polling fail' while polling device.\n"
                           "Aborting program execution.\n"))
        << r.err;
}

// A 500 ms sleep spans five 100 ms polling periods. The test asks for at least three watchdog
// request trace lines, so fewer than five still passes.
TEST_F(ShubImagesE2e, AnsweredWatchdogKeepsTheRunGoing) {
    const RunResult r = run(kCheetah, "", {"watchdogpollper 100", "sleep 500", "getversion"});
    ASSERT_EQ(r.exitCode, 0) << qeltest::describe(r);
    EXPECT_TRUE(has(r.out, "FW VERSION: 5.0.0-sim")) << r.out;
    EXPECT_GE(traceCount("W 38 40"), 3u) << "watchdog requests";
    EXPECT_EQ(r.err, "");
}

}  // namespace
