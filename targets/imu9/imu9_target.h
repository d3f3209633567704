#pragma once
// Registry entries of the 9-axis families ("qmt45279", "qmt45379", "qmt45273"): the client of the build,
// given the "adapter" option's client and the "zpu3" motion-processor image. qmt45279 also reads
// its auxiliary-compass options (their warnings are logged; the client does not use the values).
#include "targets/target_registry.h"

std::unique_ptr<DeviceClient> buildQmt45279Target(const TargetSpec& spec);
std::unique_ptr<DeviceClient> buildQmt45379Target(const TargetSpec& spec);
std::unique_ptr<DeviceClient> buildQmt45273Target(const TargetSpec& spec);
