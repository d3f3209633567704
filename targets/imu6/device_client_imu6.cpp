#include "targets/imu6/device_client_imu6.h"

#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>

#include "adapters/core/host_adapter_client.h"
#include "device/device_config.h"

namespace {

constexpr int kConfigOffsets = 128;
constexpr int kConfigWomThreshold = 129;
constexpr float kQ16One = 65536.0f;

const SerifHal* serifOf(HostAdapterClient* adapter) {
    return adapter != nullptr ? &adapter->serif : nullptr;
}

}  // namespace

std::string formatSelfTestBias(const int32_t values[6]) {
    std::string text = "<LN mode> ";
    for (int i = 0; i < 6; ++i) {
        if (i == 3) {
            text += " <LP mode> ";
        } else if (i != 0) {
            text += ", ";
        }
        text += Poco::NumberFormatter::format(static_cast<float>(values[i] / static_cast<double>(kQ16One)));
    }
    return text;
}

DeviceClientImu6::DeviceClientImu6(const Imu6Build& build, HostAdapterClient* adapter)
    : DeviceClient(adapter, &imu6_.header) {
    DeviceImu6_init(&imu6_, &build, serifOf(adapter), &listener);
}

DeviceClientImu6::~DeviceClientImu6() {
    DeviceLockGuard guard(locker);
    device_call(device, &DeviceRoutines::cleanup);
}

void DeviceClientImu6::setup() {
    DeviceLockGuard guard(locker);
    checkRc(device_call(device, &DeviceRoutines::setup), "");
}

void DeviceClientImu6::cleanup() {
    DeviceLockGuard guard(locker);
    device_call(device, &DeviceRoutines::cleanup);
}

bool DeviceClientImu6::setSensorConfig(int sensor, const std::string& key, const std::string& value) {
    if (key != "threshold") {
        return setSensorConfigDefault(sensor, key, value);
    }
    const int32_t threshold = Poco::NumberParser::parse(value, ',');
    checkRc(device_set_sensor_config(device, sensor, kConfigWomThreshold, &threshold, sizeof threshold),
            "Fail setting sensor configuration");
    return true;
}

bool DeviceClientImu6::getSensorConfig(int sensor, const std::string& key, std::string& out) {
    if (key != "stbias") {
        return false;
    }
    int32_t values[6] = {};
    checkRc(device_get_sensor_config(device, sensor, kConfigOffsets, values, sizeof values),
            "Fail retrieving sensor configuration");
    out = formatSelfTestBias(values);
    return true;
}

DeviceClientQmt45254::DeviceClientQmt45254(HostAdapterClient* adapter, int, int, HostAdapterClient*)
    : DeviceClientImu6(kImu6Qmt45254, adapter) {}

DeviceClientQmt45251::DeviceClientQmt45251(HostAdapterClient* adapter, int, int, HostAdapterClient*)
    : DeviceClientImu6(kImu6Qmt45251, adapter) {}

DeviceClientQmt450xx::DeviceClientQmt450xx(HostAdapterClient* adapter, int, int, HostAdapterClient*)
    : DeviceClientImu6(kImu6Qmt450xx, adapter) {}

DeviceClientQat45295::DeviceClientQat45295(HostAdapterClient* adapter, int, int, HostAdapterClient*)
    : DeviceClientImu6(kImu6Qat45295, adapter) {}

DeviceClientQmt45258::DeviceClientQmt45258(HostAdapterClient* adapter, int, int, HostAdapterClient*)
    : DeviceClientImu6(kImu6Qmt45258, adapter) {}

DeviceClientQmt45235::DeviceClientQmt45235(HostAdapterClient* adapter, int auxCompassKind, int auxCompassAddress,
                                           HostAdapterClient* secondaryAdapter)
    : DeviceClientImu6(kImu6Qmt45235, adapter) {
    if (secondaryAdapter != nullptr) {
        DeviceImu6_set_secondary_serif(&imu6Device(), &secondaryAdapter->serif);
    }
    DeviceImu6_set_aux_compass(&imu6Device(), auxCompassKind, auxCompassAddress);
}

DeviceClientQmt45253::DeviceClientQmt45253(HostAdapterClient* adapter, int, int, int, const std::string&)
    : DeviceClientImu6(kImu6Qmt45253, adapter) {}

bool DeviceClientQmt45253::setSensorConfig(int sensor, const std::string& key, const std::string& value) {
    if (key == "threshold") {
        return false;
    }
    return DeviceClientImu6::setSensorConfig(sensor, key, value);
}
