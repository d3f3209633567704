#pragma once
// Registry entry of the packet-protocol sensor hubs: the qmt1521x row ("qmt15215", "varnok",
// "qmt15218", "qmt15214", "qmt1521x"), the qmt15205 row ("qmt15205", "sarvik", "sarvik+") and the
// text-protocol hub row ("quesselksd").
#include "targets/target_registry.h"

// The client of the TargetSpec's hub row on the target's adapter (the qmt15205 row also gets the
// i2cslave adapter when given): M0 in debug mode, force/verify and the image paths of the
// command line, and the run's device logger at the level of the target option "loglevel" (the
// quesselksd client gets the flash path only, and no device logger).
// Throws std::invalid_argument for a row that is not a hub row, or a missing adapter.
std::unique_ptr<DeviceClient> buildShubTarget(const TargetSpec& spec);
