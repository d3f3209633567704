#pragma once
// The 9-axis chip model on the common chip-model interface, as the simulated Total Phase library
// attaches it by name ("chip aardvark 0 0x6b imu9 qmt45279 ..."
// or "chip cheetah 0 imu9 qmt45379 ..." in a QEL_TPSIM_CONFIG file). Arguments after the build
// name: whoami=<v>, trim=<v>, corrupt=<address> (flips bit 0 of that byte when read back),
// dump=<path> (the chip's registers, memory and counters live in that file, mapped into memory,
// so a test reads them after the program exited; see imu9sim::readStateFile).
#include <memory>
#include <string>
#include <vector>

#include "sim/chip/chip_model.h"

namespace imu9sim {

// Throws std::invalid_argument for an argument it does not understand.
std::shared_ptr<qelsim::ChipModel> makeTpModel(const std::vector<std::string>& args);

}  // namespace imu9sim
