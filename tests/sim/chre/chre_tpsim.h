#pragma once
// The CHRE hub model on a simulated Total Phase bus, registered as "chre": the config line
// "chip cheetah 0 chre fill=300 busy=2" attaches a hub with those knobs (ChreHub::applyWord) to
// Cheetah 0; an Aardvark of the same table drives its wake and reset lines.
#include <memory>
#include <string>
#include <vector>

#include "sim/chip/chip_model.h"

namespace chresim {

std::shared_ptr<qelsim::ChipModel> makeTpsimModel(const std::vector<std::string>& words);

}  // namespace chresim
