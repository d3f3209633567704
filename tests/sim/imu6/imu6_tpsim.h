#pragma once
// The 6-axis chip model on a simulated Total Phase bus, registered as "imu6": a config line
// such as "chip aardvark 0 0x6b imu6 qmt45254 whoami=0x5a" creates it (words as in makeChip).
#include <memory>
#include <string>
#include <vector>

namespace qelsim {
class ChipModel;
}

namespace imu6sim {

std::shared_ptr<qelsim::ChipModel> makeTpsimModel(const std::vector<std::string>& words);

}  // namespace imu6sim
