#include "targets/imu9/imu9_target.h"

#include "targets/imu9/device_client_imu9.h"

std::unique_ptr<DeviceClient> buildQmt45279Target(const TargetSpec& spec) {
    const AuxCompass compass = auxCompassOf(spec);
    return std::make_unique<DeviceClientQmt45279>(spec.adapter, compass.kind, compass.address, spec.zpu3Path, 1);
}

std::unique_ptr<DeviceClient> buildQmt45379Target(const TargetSpec& spec) {
    return std::make_unique<DeviceClientQmt45379>(spec.adapter, 0, 0, spec.zpu3Path, 1);
}

std::unique_ptr<DeviceClient> buildQmt45273Target(const TargetSpec& spec) {
    return std::make_unique<DeviceClientQmt45273>(spec.adapter, spec.zpu3Path, 1);
}
