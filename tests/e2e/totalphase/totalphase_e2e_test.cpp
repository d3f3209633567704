// The real quorix against the simulated Total Phase libraries: the loader finds them through
// LD_LIBRARY_PATH, the simulation is set up by a config file named in QEL_TPSIM_CONFIG, and its
// call log goes to a file the test reads back.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

using qeltest::RunResult;

// Each test gets its own TempDir, which holds the simulation config, the call log and the working
// directory of the run.
class TotalPhaseE2eTest : public ::testing::Test {
protected:
    // Runs quorix with the simulation described by config (lines as in tpsim.h).
    RunResult run(const std::vector<std::string>& args, const std::string& config,
                  const std::string& libraryDir = QEL_TPSIM_LIB_DIR) {
        // The caller's config lines come first, then a log line pointing at calls.log. The leading
        // newline keeps the log line separate even if the config has no trailing newline. An empty
        // config yields only the log line.
        qeltest::writeFile(dir_.file("sim.conf"), config + "\nlog " + dir_.file("calls.log") + "\n");
        qeltest::RunOptions options;
        // LD_LIBRARY_PATH is set to libraryDir alone. Passing an empty directory makes loading the
        // simulated libraries fail.
        options.env["LD_LIBRARY_PATH"] = libraryDir;
        options.env["QEL_TPSIM_CONFIG"] = dir_.file("sim.conf");
        options.workDir = dir_.path();
        return qeltest::runBinary(qeltest::binPath("quorix"), args, options);
    }
    std::string calls() { return qeltest::readFile(dir_.file("calls.log")); }

    qeltest::TempDir dir_;
};

// Header printed before every adapter list, whether or not any adapter is found.
const char* const kListHeader =
    "Connected host adapters:\n"
    " (warning: only Cheetah adapters are listed for the time being)\n";

// With an empty config, no adapter is listed. Config lines of the form "cheetah <port> <uid>
// [busy]" show as "port,UID,state" in config order, for example "cheetah 0 77 busy" shows as
// 0,77,BUSY.
TEST_F(TotalPhaseE2eTest, AdapterListShowsNoneOrEachCheetahWithItsState) {
    RunResult none = run({"--adapter=list"}, "");
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, std::string(kListHeader) + "No host adapter connected.\n");
    EXPECT_EQ(none.err, "");

    RunResult two = run({"--adapter=list"}, "cheetah 1 5\ncheetah 0 77 busy");
    EXPECT_EQ(two.exitCode, 0);
    EXPECT_EQ(two.out, std::string(kListHeader) +
                           " * Cheetah adapters: <port,UID,state>\n"
                           "  * Cheetah: 1,5,FREE\n"
                           "  * Cheetah: 0,77,BUSY\n");
    EXPECT_EQ(two.err, "");
}

// The dummy target on each adapter: started, quit, and every library call in order.
struct CleanRun {
    // Fields: name gives the test name, args are quorix's arguments, config holds the simulation
    // lines, and calls is the full expected call log.
    const char* name;
    std::vector<std::string> args;
    std::string config;
    std::string calls;
};

class TotalPhaseE2eCleanRunTest : public TotalPhaseE2eTest, public ::testing::WithParamInterface<CleanRun> {};

// The call log is compared whole, so any added, missing or reordered library call fails the case.
TEST_P(TotalPhaseE2eCleanRunTest, DummyTargetStartsAndQuitsCleanly) {
    const CleanRun& c = GetParam();
    RunResult r = run(c.args, c.config);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Executing command 'quit'...\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(calls(), c.calls);
}

// speed=8000 reaches c_ch_spi_bitrate(1,8000). The Aardvark case gives no speed and logs a bitrate
// of 400. Both cases end with target power off before the close call.
INSTANTIATE_TEST_SUITE_P(
    Adapters, TotalPhaseE2eCleanRunTest,
    ::testing::Values(CleanRun{"Cheetah", {"-t", "dummy", "-a", "cheetah,speed=8000", "-c", "quit"}, "cheetah 0 3",
                               "c_ch_find_devices_ext(16,16)\n"
                               "c_ch_open(0)\n"
                               "c_ch_spi_configure(1,1,1,0,0)\n"
                               "c_ch_spi_bitrate(1,8000)\n"
                               "c_ch_target_power(1,1)\n"
                               "c_ch_sleep_ms(100)\n"
                               "c_ch_target_power(1,0)\n"
                               "c_ch_close(1)\n"},
                      CleanRun{"Aardvark", {"-t", "dummy", "-a", "aardvarki2c", "-c", "quit"}, "aardvark 0 2237001234",
                               "c_aa_find_devices(1)\n"
                               "c_aa_open(0)\n"
                               "c_aa_configure(1,2)\n"
                               "c_aa_i2c_bitrate(1,400)\n"
                               "c_aa_i2c_pullup(1,3)\n"
                               "c_aa_target_power(1,3)\n"
                               "c_aa_gpio_direction(1,0x30)\n"
                               "c_aa_gpio_set(1,0x30)\n"
                               "c_aa_sleep_ms(100)\n"
                               "c_aa_gpio_set(1,0x00)\n"
                               "c_aa_gpio_direction(1,0x00)\n"
                               "c_aa_target_power(1,0)\n"
                               "c_aa_close(1)\n"}),
    [](const ::testing::TestParamInfo<CleanRun>& info) { return std::string(info.param.name); });

// The i2cslave Aardvark's calls carry handle 2. The test checks three things: power off directly
// before the slave response is set, an enable at 0x28 for addr=28, and no pullup call anywhere in
// the log.
TEST_F(TotalPhaseE2eTest, I2cSlaveOptionOpensTheAardvarkAsSlave) {
    RunResult r = run({"-t", "dummy", "-a", "cheetah", "--i2cslave=aardvarki2c,slavemode=1,addr=28", "-c", "quit"},
                      "cheetah 0 3\naardvark 0 4");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string log = calls();
    EXPECT_NE(log.find("c_aa_target_power(2,0)\nc_aa_i2c_slave_set_response(2,26,{41 42 43"), std::string::npos)
        << log;
    EXPECT_NE(log.find("c_aa_i2c_slave_enable(2,0x28,0,0)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("c_aa_i2c_pullup"), std::string::npos) << log;
}

// slavemode on the main adapter only warns, with exit code 0, and no library call with "slave" in
// its name may appear.
TEST_F(TotalPhaseE2eTest, SlaveModeOnTheMainAdapterIsRefusedWithAWarning) {
    RunResult r = run({"-t", "dummy", "-a", "aardvarki2c,slavemode=1", "-c", "quit"}, "aardvark 0 4");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, " [W] Aardvark slave mode is only used for the i2cslave adapter: working as I2C master\n");
    EXPECT_EQ(calls().find("slave"), std::string::npos);
}

struct OpenFailure {
    const char* name;
    std::vector<std::string> args;
    std::string config;
    // When true, the run uses an empty library directory so that loading the simulated library
    // fails.
    bool libraryMissing;
    std::string err;
};

class TotalPhaseE2eOpenFailureTest : public TotalPhaseE2eTest, public ::testing::WithParamInterface<OpenFailure> {};

// The empty TempDir is created for every case but used only when libraryMissing is set. stdout
// must stay empty, and stderr must match exactly.
TEST_P(TotalPhaseE2eOpenFailureTest, ReportsTheCauseAndExitsWithOne) {
    const OpenFailure& c = GetParam();
    qeltest::TempDir empty;
    RunResult r = run(c.args, c.config, c.libraryMissing ? empty.path() : QEL_TPSIM_LIB_DIR);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
}

// These are the final stderr lines of the open failures, and they must match byte for byte as
// quorix prints them.
const std::string kNotFound = "Caught exception 'Cannot find the device' while openning serial interface\n";
const std::string kCannotOpen = "Caught exception 'Cannot open the device' while openning serial interface\n";

// Most cases end with kNotFound. A busy Cheetah ends with kCannotOpen, and a refused Aardvark
// bitrate ends with its own communication line.
INSTANTIATE_TEST_SUITE_P(
    Cases, TotalPhaseE2eOpenFailureTest,
    ::testing::Values(
        OpenFailure{"NoCheetah", {"-t", "dummy", "-a", "cheetah"}, "", false,
                    " [E] No Cheetah device connected\n" + kNotFound},
        OpenFailure{"BusyCheetah", {"-t", "dummy", "-a", "cheetah"}, "cheetah 0 77 busy", false,
                    " [E] Cheetah device is not free\n" + kCannotOpen},
        OpenFailure{"WrongUid", {"-t", "dummy", "-a", "cheetah,uid=99"}, "cheetah 0 77", false,
                    " [E] Cheetah device with UID 99 not found\n" + kNotFound},
        OpenFailure{"TwoAardvarks", {"-t", "dummy", "-a", "aardvarki2c"}, "aardvark 0 1\naardvark 1 2", false,
                    " [E] More than one Aardvark device connected (2)\n" + kNotFound},
        OpenFailure{"AardvarkBitrate", {"-t", "dummy", "-a", "aardvarki2c,speed=1000"}, "aardvark 0 1", false,
                    " [E] Fail to set  Aardvark device I2C clock speed @ 1000 (error 800 'unknown status')\n"
                    "Caught exception 'Cannot communicate with the device' while openning serial interface\n"},
        OpenFailure{"CheetahLibraryMissing", {"-t", "dummy", "-a", "cheetah"}, "", true,
                    " [E] Cheetah device cannot be found (error = -1 'cannot load cheetah.so (cheetah.so: cannot "
                    "open shared object file: No such file or directory)')\n" +
                        kNotFound},
        OpenFailure{"AardvarkLibraryMissing", {"-t", "dummy", "-a", "aardvarki2c"}, "", true,
                    " [E] Aardvark device cannot be found (error = -1 'cannot load aardvark.so (aardvark.so: cannot "
                    "open shared object file: No such file or directory)')\n" +
                        kNotFound}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

// Unlike opening an adapter, which exits with 1 when the library cannot be loaded, listing without
// the library exits with 0 and reports no adapter.
TEST_F(TotalPhaseE2eTest, AListWithoutTheLibraryShowsNoAdapter) {
    qeltest::TempDir empty;
    RunResult r = run({"--adapter=list"}, "", empty.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string(kListHeader) + "No host adapter connected.\n");
}

}  // namespace
