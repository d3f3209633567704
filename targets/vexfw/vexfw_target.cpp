#include "targets/vexfw/vexfw_target.h"

#include "targets/vexfw/device_client_vexfw.h"

std::unique_ptr<DeviceClient> buildCommonKsdTarget(const TargetSpec& spec) {
    return std::make_unique<DeviceClientCommonKsd>(getOptionValue(spec.options, "port"));
}

std::unique_ptr<DeviceClient> buildRvkTarget(const TargetSpec& spec) {
    return std::make_unique<DeviceClientRvk>(getOptionValue(spec.options, "port"));
}

std::unique_ptr<DeviceClient> buildKsdWrapQmt45xxxTarget(const TargetSpec& spec) {
    return std::make_unique<DeviceClientKsdWrapQmt45xxx>(getOptionValue(spec.options, "port"));
}

std::unique_ptr<DeviceClient> buildKsdWrapQmt45273Target(const TargetSpec& spec) {
    return std::make_unique<DeviceClientKsdWrapQmt45273>(getOptionValue(spec.options, "port"));
}

std::unique_ptr<DeviceClient> buildKsdWrapQmt45x79Target(const TargetSpec& spec) {
    return std::make_unique<DeviceClientKsdWrapQmt45x79>(getOptionValue(spec.options, "port"));
}

std::unique_ptr<DeviceClient> buildKsdWrapQmt15xxxTarget(const TargetSpec& spec) {
    return std::make_unique<DeviceClientKsdWrapQmt15xxx>(getOptionValue(spec.options, "port"));
}
