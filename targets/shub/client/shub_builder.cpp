/*
 * Builds one sensor-hub client from a TargetSpec. The target type picks the qmt1521x class or the
 * qmt15205 class. The spec's adapter, image paths, force and verify flags, and its "loglevel"
 * option then configure that client. The adapter is checked before anything else, so neither class
 * is constructed without one.
 */
#include "targets/shub/client/shub_builder.h"

#include <stdexcept>

#include "app/device_logger.h"
#include "app/target_factory.h"
#include "targets/shub/client/device_client_qmt15xxx.h"

namespace {

// Passed as m0Debug to both client classes, so every client built here asks for M0 in debug mode.
constexpr uint8_t kM0Debug = 1;

}  // namespace

std::unique_ptr<DeviceClient> buildShubClient(const TargetSpec& spec) {
    // Guarded first because both constructors take the adapter, and the qmt15205 one also takes
    // the i2cslave adapter.
    if (spec.adapter == nullptr) throw std::invalid_argument("sensor hub target without adapter: " + spec.name);
    std::unique_ptr<DeviceClientQmt15xxx> client;
    if (spec.type == kTargetQmt1521x) {
        client = std::make_unique<DeviceClientQmt1521x>(spec.adapter, spec.fwPath, spec.fwRamPath, spec.zpu3Path,
                                                        spec.zpu4Path, kM0Debug);
    } else if (spec.type == kTargetQmt15205) {
        client = std::make_unique<DeviceClientQmt15205>(spec.adapter, spec.i2cslave, spec.fwPath, spec.fwRamPath,
                                                        spec.zpu4Path, kM0Debug);
    } else {
        // Any other type is refused, so a client is never returned unconfigured.
        throw std::invalid_argument("not a sensor hub target: " + spec.name);
    }
    // Written after construction, so these values override whatever the constructor set.
    client->force = spec.force ? 1 : 0;
    client->verify = spec.verify ? 1 : 0;
    // A missing option is parsed as the empty string, not skipped.
    const auto level = spec.options.find("loglevel");
    client->setDeviceLogger(spec.logger,
                            static_cast<uint8_t>(parseLogLevelLetter(level == spec.options.end() ? "" : level->second)));
    // The unique_ptr to the derived class converts to the DeviceClient base on return; ownership
    // passes to the caller.
    return client;
}
