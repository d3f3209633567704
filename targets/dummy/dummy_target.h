#pragma once
// Registry entry of the dummy family ("dummy", "dummycmodel"): the dummy device on the wall clock,
// given the "adapter" option's client (which it never uses).
#include "targets/target_registry.h"

std::unique_ptr<DeviceClient> buildDummyTarget(const TargetSpec& spec);
