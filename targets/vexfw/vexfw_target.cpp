/*
 * Builds each client of the motion-driver firmware family over a ByteStream taken from the
 * TargetSpec's transports, with the port named by its "port" option. Most clients get a board
 * link. The qmt45273 and qmt45x79 wrappers get a direct port labelled with their class's
 * kPortName. Each builder only wraps the stream and hands it to its client.
 */
#include "targets/vexfw/vexfw_target.h"

#include "device/device_transports.h"
#include "targets/vexfw/device_client_vexfw.h"

namespace {

std::unique_ptr<ByteStream> boardLinkOf(const TargetSpec& spec) {
    return transportsOf(spec).boardLink(getOptionValue(spec.options, "port"));
}

// The name is the client class's own kPortName, passed on to the transports with the port option.
std::unique_ptr<ByteStream> directPortOf(const TargetSpec& spec, const char* name) {
    return transportsOf(spec).directPort(getOptionValue(spec.options, "port"), name);
}

}  // namespace

std::unique_ptr<DeviceClient> buildCommonKsdTarget(const TargetSpec& spec) {
    return std::make_unique<DeviceClientCommonKsd>(boardLinkOf(spec));
}

std::unique_ptr<DeviceClient> buildRvkTarget(const TargetSpec& spec) {
    return std::make_unique<DeviceClientRvk>(boardLinkOf(spec));
}

std::unique_ptr<DeviceClient> buildKsdWrapQmt45xxxTarget(const TargetSpec& spec) {
    return std::make_unique<DeviceClientKsdWrapQmt45xxx>(boardLinkOf(spec));
}

std::unique_ptr<DeviceClient> buildKsdWrapQmt45273Target(const TargetSpec& spec) {
    return std::make_unique<DeviceClientKsdWrapQmt45273>(directPortOf(spec, DeviceClientKsdWrapQmt45273::kPortName));
}

std::unique_ptr<DeviceClient> buildKsdWrapQmt45x79Target(const TargetSpec& spec) {
    return std::make_unique<DeviceClientKsdWrapQmt45x79>(directPortOf(spec, DeviceClientKsdWrapQmt45x79::kPortName));
}

std::unique_ptr<DeviceClient> buildKsdWrapQmt15xxxTarget(const TargetSpec& spec) {
    return std::make_unique<DeviceClientKsdWrapQmt15xxx>(boardLinkOf(spec));
}
