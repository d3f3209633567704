#pragma once
// The real quorix on the sensor-hub targets: the simulated Total Phase library (found through
// LD_LIBRARY_PATH) holds HubSim as the chip model "hubsim", set up by QEL_TPSIM_CONFIG; the model
// appends one line per bus transfer to a trace file the test reads back.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/quorix_run.h"
#include "support/run_binary.h"

namespace shube2e {

using qeltest::RunResult;

struct Bus {
    const char* name;
    const char* target;
    const char* adapter;
    std::string config;  // device line and chip line up to the model arguments
};

inline const Bus kCheetah{"cheetah", "qmt15205", "cheetah", "cheetah 0 77\nchip cheetah 0 hubsim spi "};
inline const Bus kAardvark{"aardvark", "qmt15215", "aardvarki2c", "aardvark 0 1234\nchip aardvark 0 0x6b hubsim "};

class ShubE2e : public ::testing::Test {
protected:
    RunResult run(const Bus& bus, const std::string& knobs, const std::vector<std::string>& commands,
                  const std::string& targetOptions = "", const std::vector<std::string>& extra = {},
                  const std::string& stdinText = "") {
        qeltest::writeFile(dir_.file("sim.conf"), bus.config + knobs + " trace=" + dir_.file("trace") + "\n");
        std::remove(dir_.file("trace").c_str());
        std::vector<std::string> args = {"-t", std::string(bus.target) + targetOptions, "-a", bus.adapter};
        args.insert(args.end(), extra.begin(), extra.end());
        qeltest::RunOptions options =
            qeltest::simulatedLibraryRunOptions(QEL_TPSIM_LIB_DIR, dir_.file("sim.conf"), dir_.path());
        options.stdinText = stdinText;
        return qeltest::runBinary(qeltest::binPath("quorix"),
                                  qeltest::withCommandsThenQuit(std::move(args), commands), options);
    }
    std::vector<std::string> trace() { return qeltest::splitLines(qeltest::readFile(dir_.file("trace"))); }

    qeltest::TempDir dir_;
};

}  // namespace shube2e
