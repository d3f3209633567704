#pragma once
// Registry entry of the packet-protocol sensor hubs: the qmt1521x row ("qmt15215", "varnok",
// "qmt15218", "qmt15214", "qmt1521x") and the qmt15205 row ("qmt15205", "sarvik", "sarvik+").
#include "targets/target_registry.h"

// The client of the TargetSpec's hub row on the target's adapter (the qmt15205 row also gets the
// i2cslave adapter when given): M0 in debug mode, force/verify and the image paths of the
// command line, and the run's device logger at the level of the target option "loglevel".
// Throws std::invalid_argument for a row that is not a hub row, or a missing adapter.
std::unique_ptr<DeviceClient> buildShubTarget(const TargetSpec& spec);
