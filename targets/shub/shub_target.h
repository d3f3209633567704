#pragma once
// Registry entries of the sensor hubs: the qmt1521x row ("qmt15215", "varnok", "qmt15218",
// "qmt15214", "qmt1521x"), the qmt15205 row ("qmt15205", "sarvik", "sarvik+") and the
// text-protocol hub row ("quesselksd"), each builder bound to the row's ShubBuild.
#include "targets/shub/device_client_qmt15xxx.h"
#include "targets/target_registry.h"

// The client of the row's build on the target's adapter: M0 in debug mode, force/verify and the
// image paths of the command line the build takes, and (but for the text hub, which has no trace
// ring) the run's device logger at the level of the target option "loglevel".
// Throws std::invalid_argument for a missing adapter.
std::unique_ptr<DeviceClient> makeShubClient(const ShubBuild& build, const TargetSpec& spec);

// The builder of a hub row: buildShubTarget<kShubQmt1521x> and so on.
template <const ShubBuild& Build>
std::unique_ptr<DeviceClient> buildShubTarget(const TargetSpec& spec) {
    return makeShubClient(Build, spec);
}
