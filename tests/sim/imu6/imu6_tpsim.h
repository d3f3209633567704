#pragma once
// The 6-axis chip model on a simulated Total Phase bus, registered as "imu6": a config line
// such as "chip aardvark 0 0x6b imu6 qmt45254 whoami=0x5a" creates it (words as in makeChip).
//
// Two lines can reach one chip: "instance=<name>" on the first names the chip it creates, and a
// later line with the same "instance=<name>" (and no other words but "secondary") attaches that
// same chip. "secondary" attaches the chip's second interface (the OIS port) instead of its first.
#include <memory>
#include <string>
#include <vector>

namespace qelsim {
class ChipModel;
}

namespace imu6sim {

std::shared_ptr<qelsim::ChipModel> makeTpsimModel(const std::vector<std::string>& words);

}  // namespace imu6sim
