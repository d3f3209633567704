#pragma once
// Builder of the sensor-hub family for the target table.
#include <memory>

class DeviceClient;
struct TargetSpec;

// The client of a qmt1521x-family or qmt15205-family target on the target's adapter (and the
// i2cslave adapter when given): M0 in debug mode, force/verify and the image paths of the
// command line, and the run's device logger at the level of the target option "loglevel".
// Throws std::invalid_argument for another target type or a missing adapter.
std::unique_ptr<DeviceClient> buildShubClient(const TargetSpec& spec);
