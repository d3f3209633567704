#include "sim/imu6/imu6_tpsim.h"

#include "sim/imu6/imu6_chip.h"
#include "sim/imu6/imu6_chip_model.h"

namespace imu6sim {

std::shared_ptr<qelsim::ChipModel> makeTpsimModel(const std::vector<std::string>& words) {
    return std::make_shared<Imu6ChipModel>(makeChip(words));
}

}  // namespace imu6sim
