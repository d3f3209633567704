/*
 * Picks the firmware client by the target's type, commonksd or rvk, passing the "port" option or
 * an empty port when it is absent; any other type throws std::invalid_argument naming the target.
 */
#include "targets/vexfw/vexfw_builder.h"

#include <stdexcept>

#include "app/target_factory.h"
#include "targets/vexfw/device_client_vexfw.h"

std::unique_ptr<DeviceClient> buildVexFwClient(const TargetSpec& spec) {
    const auto option = spec.options.find("port");
    const std::string port = option != spec.options.end() ? option->second : std::string();
    if (spec.type == kTargetCommonKsd) {
        return std::make_unique<DeviceClientCommonKsd>(port);
    }
    if (spec.type == kTargetRvk) {
        return std::make_unique<DeviceClientRvk>(port);
    }
    throw std::invalid_argument("not a motion-driver firmware target: " + spec.name);
}
