#pragma once
// Registry entry of the CHRE family ("chre"): the hub client on the TargetSpec's SPI link and GPIO
// lines, which it opens itself at set-up; the "adapter" option's client is not used (the target
// still requires the option, so it is run with "-a dummy"). Throws transportsOf's error when the
// spec has no transports.
#include "targets/target_registry.h"

std::unique_ptr<DeviceClient> buildChreTarget(const TargetSpec& spec);
