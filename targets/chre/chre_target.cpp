#include "targets/chre/chre_target.h"

#include "targets/chre/device_client_chre.h"

std::unique_ptr<DeviceClient> buildChreTarget(const TargetSpec&) {
    return std::make_unique<DeviceClientChre>();
}
