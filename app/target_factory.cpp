#include "app/target_factory.h"

#include <stdexcept>

#include "device/device_client_dummy.h"
#include "device/qel_msg.h"

namespace {

using ClientBuilder = std::unique_ptr<DeviceClient> (*)(const TargetSpec& spec);

std::unique_ptr<DeviceClient> buildDummy(const TargetSpec& spec) {
    return std::make_unique<DeviceClientDummy>(spec.adapter);
}

// One builder per target type; null where this build has no client of that family yet.
const ClientBuilder kClientBuilders[kTargetTypeCount] = {
    nullptr,     // 0 commonksd, ksdwrapqmt75xxx
    buildDummy,  // 1 dummy, dummycmodel
    nullptr,     // 2 qmt1521x family
    nullptr,     // 3 qmt15205 family
    nullptr,     // 4 quesselksd
    nullptr,     // 5 qmt45279
    nullptr,     // 6 qmt45379
    nullptr,     // 7 qmt45273
    nullptr,     // 8 qmt45254 family
    nullptr,     // 9 qmt45251 family
    nullptr,     // 10 qmt45235 family
    nullptr,     // 11 qmt450xx family
    nullptr,     // 12 qat45295 family
    nullptr,     // 13 qmt45258
    nullptr,     // 14 qmt45253 family
    nullptr,     // 15 ksdwrapper, ksdwrapqmt45xxx
    nullptr,     // 16 ksdwrapqmt45273
    nullptr,     // 17 ksdwrapqmt45x79
    nullptr,     // 18 ksdwrapqmt15xxx
    nullptr,     // 19 chre
    nullptr,     // 20 rvk
};

}  // namespace

AuxCompass auxCompassOf(const TargetSpec& spec) {
    AuxCompass compass = resolveAuxCompass(spec.type, spec.options);
    for (const std::string& warning : compass.warnings) {
        qel_msg(QEL_MSG_LEVEL_WARNING, "%s", warning.c_str());
    }
    return compass;
}

bool isTargetAvailable(int type) {
    return type >= 0 && type < kTargetTypeCount && kClientBuilders[type] != nullptr;
}

std::unique_ptr<DeviceClient> createDeviceClient(const TargetSpec& spec) {
    if (!isTargetAvailable(spec.type)) {
        throw std::runtime_error("Target '" + spec.name + "' is not available in this build");
    }
    return kClientBuilders[spec.type](spec);
}
