#include "targets/imu6/imu6_target.h"

#include <cstring>
#include <stdexcept>

#include "targets/imu6/device_client_imu6.h"

namespace {

template <typename Client>
std::unique_ptr<DeviceClient> makeClient(const TargetSpec& spec) {
    return std::make_unique<Client>(spec.adapter, 0, 0, nullptr);
}

template <>
std::unique_ptr<DeviceClient> makeClient<DeviceClientQmt45235>(const TargetSpec& spec) {
    const AuxCompass compass = auxCompassOf(spec);
    return std::make_unique<DeviceClientQmt45235>(spec.adapter, compass.kind, compass.address, spec.adapter2);
}

template <>
std::unique_ptr<DeviceClient> makeClient<DeviceClientQmt45253>(const TargetSpec& spec) {
    return std::make_unique<DeviceClientQmt45253>(spec.adapter, 0, 0, 0, spec.zpu3Path);
}

// The client class of each build; a family's own name (its first) is the build's name.
struct Imu6Row {
    const Imu6Build* build;
    std::unique_ptr<DeviceClient> (*make)(const TargetSpec& spec);
};

const Imu6Row kRows[] = {
    {&kImu6Qmt45254, makeClient<DeviceClientQmt45254>}, {&kImu6Qmt45251, makeClient<DeviceClientQmt45251>},
    {&kImu6Qmt450xx, makeClient<DeviceClientQmt450xx>}, {&kImu6Qat45295, makeClient<DeviceClientQat45295>},
    {&kImu6Qmt45258, makeClient<DeviceClientQmt45258>}, {&kImu6Qmt45253, makeClient<DeviceClientQmt45253>},
    {&kImu6Qmt45235, makeClient<DeviceClientQmt45235>},
};

}  // namespace

std::unique_ptr<DeviceClient> buildImu6Target(const TargetSpec& spec) {
    const char* family = spec.family != nullptr ? spec.family->names[0] : nullptr;
    for (const Imu6Row& row : kRows) {
        if (family != nullptr && std::strcmp(row.build->name, family) == 0) {
            return row.make(spec);
        }
    }
    throw std::invalid_argument("not a 6-axis target: " + spec.name);
}
