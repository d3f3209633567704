#pragma once
// Registry entry of the CHRE family ("chre"): the hub client, which opens its own adapters.
#include "targets/target_registry.h"

std::unique_ptr<DeviceClient> buildChreTarget(const TargetSpec& spec);
