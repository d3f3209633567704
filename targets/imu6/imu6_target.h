#pragma once
// Registry entry of the 6-axis families (qmt45254, qmt45251, qmt450xx, qat45295, qmt45258,
// qmt45253, qmt45235): the client of the chip build the family is named for, on the "adapter"
// option's client; qmt45235's also gets its auxiliary compass and the "adapter2" client.
#include "targets/target_registry.h"

// Throws std::invalid_argument for a family that is not a 6-axis build.
std::unique_ptr<DeviceClient> buildImu6Target(const TargetSpec& spec);
