// The FTDI libraries as a fresh process finds them: missing, lacking an entry, only the D2XX
// half, or the whole simulated library with its node table from a file.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <string>

#include <unistd.h>

#include "support/run_binary.h"

namespace {

using qeltest::RunOptions;
using qeltest::RunResult;

// Runs serial_probe as a child process so each case starts with no FTDI library loaded.
// LD_LIBRARY_PATH points the loader at libraryDir. QEL_USB_SERIAL_PORT is removed from the child's
// environment so an outer setting cannot steer the smart adapter. QEL_FAKE_FTDI_CONFIG is set only
// when a node table path is given. The 20 second timeout bounds a child that hangs.
RunResult probe(const std::vector<std::string>& args, const std::string& libraryDir,
                const std::string& config = "") {
    RunOptions options;
    options.env["LD_LIBRARY_PATH"] = libraryDir;
    if (!config.empty()) options.env["QEL_FAKE_FTDI_CONFIG"] = config;
    options.unsetEnv.push_back("QEL_USB_SERIAL_PORT");
    options.timeout = std::chrono::milliseconds(20000);
    return qeltest::runBinary(QEL_SERIAL_PROBE, args, options);
}

// Two FT4222 nodes for the simulated library: A1 carries maxtransfer=1024 and B1 has none. The
// open test expects read=1023 write=1023 and an FT_Close for each node, so changing these fields
// changes those expectations.
const char* const kFt4222Nodes =
    "node type=10 flags=2 serial=A1 maxtransfer=1024 desc=FT4222 A\n"
    "node type=10 flags=2 serial=B1 desc=FT4222 B\n";

// With an empty directory no D2XX library loads. The FT4222 adapter logs one error and the probe
// exits with 1. The smart adapter tries the FT232 lookup twice, falls back to the plain serial
// adapter (inner=serial), and then fails to open "/dev/" because the port argument is empty.
TEST(FtdiLibraries, D2xxMissing) {
    qeltest::TempDir empty;
    RunResult r = probe({"adapter", "ft4222spi"}, empty.path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err,
              " [E] FT4222: Cannot load Ftd2xx module (library not available)\n"
              "Cannot find the device\n");

    r = probe({"smart", ""}, empty.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "inner=serial\n");
    EXPECT_EQ(r.err,
              " [E] FT232Adapter::findAllFt232r(): Cannot load Ftd2xx module (library not "
              "available)\n"
              " [E] FT232Adapter::findAllFt232r(): Cannot load Ftd2xx module (library not "
              "available)\n"
              " [D] WinUartAdapter::open(): Opening /dev/ 2000000 8N1 None\n"
              " [E] WinUartAdapter::open(): cannot open port /dev/\n"
              "HostAdapter: open error\n");
}

TEST(FtdiLibraries, D2xxLackingAnEntry) {
    // The library in this directory lacks an entry. The probe must still end in an orderly way:
    // exit code 1, no signal, and the caught exception's text "Unknown exception" on standard
    // error.
    const RunResult r = probe({"adapter", "ftdispi"}, QEL_FAKE_FTDI_NOCLRTS_DIR);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "Unknown exception\n");
}

TEST(FtdiLibraries, Ft4222MissingLeavesNothingOpen) {
    qeltest::TempDir dir;
    // Only libftd2xx.so is linked in, so the D2XX half loads with the node table but the FT4222
    // library does not. The log must show enumeration and no FT_OpenEx, meaning nothing was left
    // open when the failure came.
    ASSERT_EQ(symlink(QEL_FAKE_FTDI_FILE, dir.file("libftd2xx.so").c_str()), 0);
    qeltest::writeFile(dir.file("nodes"), kFt4222Nodes);
    const RunResult r = probe({"--fake-log", "adapter", "ft4222spi"}, dir.path(), dir.file("nodes"));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.err.find("Unknown exception\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("FT_CreateDeviceInfoList()"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("FT_OpenEx"), std::string::npos) << r.out;
}

TEST(FtdiLibraries, SimulatedFt4222OpensAndCloses) {
    qeltest::TempDir dir;
    qeltest::writeFile(dir.file("nodes"), kFt4222Nodes);
    // speed=30000 must log a clock divider of 2. SPI init runs on A1, the first node, and closing
    // uninitializes A1 before closing A1 and then B1, in that order.
    const RunResult r =
        probe({"--fake-log", "adapter", "ft4222spi", "speed=30000"}, QEL_FAKE_FTDI_DIR,
              dir.file("nodes"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("opened FT4222 SPI read=1023 write=1023\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FT4222_SPIMaster_Init(A1,1,1,1,1,1)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FT4222_UnInitialize(A1)\nFT_Close(A1)\nFT_Close(B1)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find(" [V] FT4222: set SPI clock divider to 2 (30000 kHz)\n"), std::string::npos);
}

TEST(FtdiLibraries, SimulatedFt232FromTheNodeTable) {
    qeltest::TempDir dir;
    qeltest::writeFile(dir.file("nodes"),
                       "node type=5 serial=FT77 com=3 stream=/dev/null desc=FT232R USB UART\n");
    // A type=5 node with com=3 and a stream makes the smart adapter pick the FT232 inner adapter.
    // It opens that adapter by the serial FT77 at 2000000 8N1.
    const RunResult r = probe({"smart", ""}, QEL_FAKE_FTDI_DIR, dir.file("nodes"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "inner=ft232\nopened\n");
    EXPECT_NE(r.err.find(" [D] FT232Adapter::openAndConfigure(): Opening FT77 2000000 8N1 None\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
