#include "targets/vexfw/vexfw_target.h"

#include "targets/vexfw/device_client_vexfw.h"

std::unique_ptr<DeviceClient> buildCommonKsdTarget(const TargetSpec& spec) {
    return std::make_unique<DeviceClientCommonKsd>(getOptionValue(spec.options, "port"));
}

std::unique_ptr<DeviceClient> buildRvkTarget(const TargetSpec& spec) {
    return std::make_unique<DeviceClientRvk>(getOptionValue(spec.options, "port"));
}
