#pragma once
// Registry entries of the 6-axis families (qmt45254, qmt45251, qmt450xx, qat45295, qmt45258,
// qmt45253, qmt45235): each row's builder is bound to the chip's build record and makes the one
// 6-axis client from it and the TargetSpec.
#include "targets/imu6/device_client_imu6.h"
#include "targets/imu6/imu6_build.h"
#include "targets/target_registry.h"

// The builder of a 6-axis row: buildImu6Target<kImu6Qmt45254> and so on.
template <const Imu6Build& Build>
std::unique_ptr<DeviceClient> buildImu6Target(const TargetSpec& spec) {
    return std::make_unique<DeviceClientImu6>(Build, spec);
}

// The auxiliary compass parts of qmt45235 (kinds as DeviceImu6_set_aux_compass takes them) and
// the address its client gets without one.
extern const TargetAuxCompass kImu6Qmt45235Compass;
