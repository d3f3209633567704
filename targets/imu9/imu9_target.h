#pragma once
// Registry entries of the 9-axis families ("qmt45279", "qmt45379", "qmt45273"): each row's builder
// is bound to the chip's build record and makes the one 9-axis client from it and the TargetSpec.
#include "targets/imu9/device_client_imu9.h"
#include "targets/imu9/device_imu9.h"
#include "targets/target_registry.h"

// The builder of a 9-axis row: buildImu9Target<DeviceImu9_qmt45279> and so on.
template <const DeviceImu9Build& Build>
std::unique_ptr<DeviceClient> buildImu9Target(const TargetSpec& spec) {
    return std::make_unique<DeviceClientImu9>(Build, spec);
}

// The auxiliary-compass parts the qmt45279 row accepts in its options. The chip drives its own
// compass, so the options are checked (their warnings logged) and not used.
extern const TargetAuxCompass kImu9Qmt45279Compass;
