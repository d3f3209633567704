// The 9-axis set-up through the real quorix with a 16 KiB synthetic image over the simulated
// Aardvark and Cheetah: wall time of the run (start-up, set-up, quit), and the bus transfers of
// the chip set-up (identity reads, image write and read-back, the set-up registers and words, up
// to the chip being put to sleep) as counted by the chip model, against the floor the image load
// needs (address and data for the write, address and data for the read-back of every 16 bytes,
// plus one memory-bank selection per bank and pass).
#include <benchmark/benchmark.h>
#include "support/build_paths.h"

#include <string>
#include <vector>

#include "sim/imu9/imu9_chip.h"
#include "support/run_binary.h"

namespace {

constexpr uint32_t kImageSize = 16384;
constexpr uint32_t kImageAddress = 144;

double floorTransfers() {
    const uint32_t pieces = kImageSize / 16;
    const uint32_t banks = (kImageAddress + kImageSize - 1) / 256 - kImageAddress / 256 + 1;
    return 4.0 * pieces + 2.0 * banks;
}

void setUpOverBus(benchmark::State& state, bool spi) {
    qeltest::TempDir dir;
    std::string image(kImageSize, '\0');
    for (uint32_t i = 0; i < kImageSize; ++i) image[i] = static_cast<char>(i * 31 + 5);
    qeltest::writeFile(dir.file("image.bin"), image);
    const std::string chip = "imu9 qmt45279 dump=" + dir.file("chip.bin");
    qeltest::writeFile(dir.file("sim.conf"), spi ? "cheetah 0 1\nchip cheetah 0 " + chip + "\n"
                                                 : "aardvark 0 1\nchip aardvark 0 0x6b " + chip + "\n");
    qeltest::RunOptions options;
    options.env["LD_LIBRARY_PATH"] = QEL_TPSIM_LIB_DIR;
    options.env["QEL_TPSIM_CONFIG"] = dir.file("sim.conf");
    options.workDir = dir.path();
    const std::vector<std::string> args = {"-t", "qmt45279", "-a", spi ? "cheetah" : "aardvarki2c",
                                           "--zpu3=" + dir.file("image.bin"), "-c", "quit"};
    double transfers = 0;
    for (auto _ : state) {
        const qeltest::RunResult r = qeltest::runBinary(qeltest::binPath("quorix"), args, options);
        if (r.exitCode != 0) {
            state.SkipWithError(("quorix failed: " + r.err).c_str());
            return;
        }
        imu9sim::Imu9State chipState;
        std::string error;
        if (!imu9sim::readStateFile(dir.file("chip.bin"), chipState, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        transfers = chipState.transfersAtFirstSleep;
    }
    state.counters["setup_transfers"] = transfers;
    state.counters["floor"] = floorTransfers();
    state.counters["ratio"] = transfers / floorTransfers();
}

void BM_Imu9SetUpAardvark(benchmark::State& state) { setUpOverBus(state, false); }
void BM_Imu9SetUpCheetah(benchmark::State& state) { setUpOverBus(state, true); }

}  // namespace

BENCHMARK(BM_Imu9SetUpAardvark)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Imu9SetUpCheetah)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_MAIN();
