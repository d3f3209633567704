#pragma once
// Registry entries of the motion-driver firmware family: a board on the serial port named by the
// target option "port" (empty when not given).
#include "targets/target_registry.h"

// "commonksd", "ksdwrapqmt75xxx": DeviceClientCommonKsd.
std::unique_ptr<DeviceClient> buildCommonKsdTarget(const TargetSpec& spec);

// "rvk": DeviceClientRvk.
std::unique_ptr<DeviceClient> buildRvkTarget(const TargetSpec& spec);
