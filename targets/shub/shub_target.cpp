/*
 * Builds a sensor-hub client. A spec without an adapter throws std::invalid_argument. A
 * text_device build gets DeviceClientQuesselKSD. Any other build gets DeviceClientQmt15xxx with
 * the spec's logger at the "loglevel" option's level. Both get kM0Debug.
 */
#include "targets/shub/shub_target.h"

#include <stdexcept>

#include "device/device_logger.h"
#include "targets/shub/device_client_quessel_ksd.h"

namespace {

constexpr uint8_t kM0Debug = 1;

}  // namespace

std::unique_ptr<DeviceClient> makeShubClient(const ShubBuild& build, const TargetSpec& spec) {
    if (spec.adapter == nullptr) throw std::invalid_argument("sensor hub target without adapter: " + spec.name);
    if (build.text_device) return std::make_unique<DeviceClientQuesselKSD>(build, spec, kM0Debug);
    auto client = std::make_unique<DeviceClientQmt15xxx>(build, spec, kM0Debug);
    client->setDeviceLogger(spec.logger,
                            static_cast<uint8_t>(parseLogLevelLetter(getOptionValue(spec.options, "loglevel"))));
    return client;
}
