/*
 * Implements the 6-axis device client. The constructor initialises the embedded DeviceImu6 on the
 * primary adapter's bus interface. On builds with extras it also attaches a secondary interface
 * and the auxiliary compass. The lifecycle and configuration methods then take the client's device
 * lock and call through the device's routines, with checkRc turning failing codes into exceptions.
 * Configuration numbers 128 and 129 select the stored offsets and the wake-on-motion threshold,
 * matching the device routines.
 */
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

// Each Q16 value is divided by 65536 in double, then narrowed to float: 32768 gives 0.5 and -65536
// gives -1. Entry 3 opens the second group, so it gets the mode label and no comma.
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

DeviceClientImu6::DeviceClientImu6(const Imu6Build& build, const TargetSpec& spec)
    : DeviceClient(spec.adapter, &imu6_.header) {
    // A null adapter gives a null bus interface. Builds without extras stop here and get no
    // secondary interface and no compass.
    DeviceImu6_init(&imu6_, &build, serifOf(spec.adapter), &listener);
    if (!build.extras) return;
    if (spec.adapter2 != nullptr) {
        DeviceImu6_set_secondary_serif(&imu6_, &spec.adapter2->serif);
    }
    const AuxCompass compass = auxCompassOf(spec);
    DeviceImu6_set_aux_compass(&imu6_, compass.kind, compass.address);
}

DeviceClientImu6::~DeviceClientImu6() {
    // The destructor takes the device lock like every other call into the device.
    DeviceLockGuard guard(locker);
    device_call(device, &DeviceRoutines::cleanup);
}

void DeviceClientImu6::setup() {
    DeviceLockGuard guard(locker);
    // An empty context string makes a failure throw the device's error text alone.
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
    // A build without wake-on-motion answers false before parsing, so nothing is sent.
    if (!imu6_.driver.build->wom) {
        return false;
    }
    // The whole int32 is sent as four bytes; the device keeps only the first byte it receives.
    const int32_t threshold = Poco::NumberParser::parse(value, ',');
    checkRc(device_set_sensor_config(device, sensor, kConfigWomThreshold, &threshold, sizeof threshold),
            "Fail setting sensor configuration");
    return true;
}

bool DeviceClientImu6::getSensorConfig(int sensor, const std::string& key, std::string& out) {
    if (key != "stbias") {
        return false;
    }
    // Six int32 values, 24 bytes: the size the device requires for configuration 128.
    int32_t values[6] = {};
    checkRc(device_get_sensor_config(device, sensor, kConfigOffsets, values, sizeof values),
            "Fail retrieving sensor configuration");
    out = formatSelfTestBias(values);
    return true;
}
