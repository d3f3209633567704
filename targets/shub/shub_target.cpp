#include "targets/shub/shub_target.h"

#include <cstring>
#include <stdexcept>

#include "device/device_logger.h"
#include "targets/shub/device_client_qmt15xxx.h"
#include "targets/shub/device_client_quessel_ksd.h"

namespace {

constexpr uint8_t kM0Debug = 1;

enum class HubVariant { Qmt1521x, Qmt15205, QuesselKsd };

// The hub rows by their own (first) name.
const struct {
    const char* row;
    HubVariant variant;
} kHubRows[] = {
    {"qmt15215", HubVariant::Qmt1521x},
    {"qmt15205", HubVariant::Qmt15205},
    {"quesselksd", HubVariant::QuesselKsd},
};

const HubVariant* variantOf(const TargetFamily* family) {
    if (family == nullptr || family->names[0] == nullptr) return nullptr;
    for (const auto& row : kHubRows) {
        if (std::strcmp(row.row, family->names[0]) == 0) return &row.variant;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<DeviceClient> buildShubTarget(const TargetSpec& spec) {
    const HubVariant* variant = variantOf(spec.family);
    if (variant == nullptr) throw std::invalid_argument("not a sensor hub target: " + spec.name);
    if (spec.adapter == nullptr) throw std::invalid_argument("sensor hub target without adapter: " + spec.name);
    if (*variant == HubVariant::QuesselKsd) {
        // The text firmware has no trace ring: no device logger.
        auto text = std::make_unique<DeviceClientQuesselKSD>(spec.adapter, spec.fwPath, kM0Debug);
        text->force = spec.force ? 1 : 0;
        text->verify = spec.verify ? 1 : 0;
        return text;
    }
    std::unique_ptr<DeviceClientQmt15xxx> client;
    if (*variant == HubVariant::Qmt1521x) {
        client = std::make_unique<DeviceClientQmt1521x>(spec.adapter, spec.fwPath, spec.fwRamPath, spec.zpu3Path,
                                                        spec.zpu4Path, kM0Debug);
    } else {
        client = std::make_unique<DeviceClientQmt15205>(spec.adapter, spec.i2cslave, spec.fwPath, spec.fwRamPath,
                                                        spec.zpu4Path, kM0Debug);
    }
    client->force = spec.force ? 1 : 0;
    client->verify = spec.verify ? 1 : 0;
    client->setDeviceLogger(spec.logger,
                            static_cast<uint8_t>(parseLogLevelLetter(getOptionValue(spec.options, "loglevel"))));
    return client;
}
