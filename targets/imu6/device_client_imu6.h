#pragma once
// Device client of the 6-axis chips: one DeviceImu6, set up and cleaned up through its routines,
// with the configuration keys "threshold" (wake-on-motion threshold) and "stbias" (stored
// self-test offsets).
#include <cstdint>
#include <string>

#include "device/device_client.h"
#include "targets/imu6/device_imu6.h"
#include "targets/target_registry.h"

// "<LN mode> a, b, c <LP mode> d, e, f" with the six Q16 values as floats in their shortest text.
std::string formatSelfTestBias(const int32_t values[6]);

// The client of every 6-axis build: one DeviceImu6 on the "adapter" option's client. What differs
// between the chips comes from the build record: the build with the extras also takes the
// auxiliary compass of the target options (kind 1 or 2 at its address; any other kind: none) and
// OIS through the "adapter2" client (null: no OIS samples); a build without wake-on-motion has no
// "threshold" key.
class DeviceClientImu6 : public DeviceClient {
public:
    DeviceClientImu6(const Imu6Build& build, const TargetSpec& spec);
    // Calls the device's cleanup routine (a soft reset); its result is ignored.
    ~DeviceClientImu6() override;

    // The device's setup routine; a failure throws the error text alone.
    void setup() override;
    // The device's cleanup routine; its result is ignored.
    void cleanup() override;
    // "threshold": a decimal int32 (',' between digit groups allowed; Poco::SyntaxException
    // otherwise, before anything is sent) whose lowest byte becomes the wake-on-motion threshold;
    // false on a build without wake-on-motion. Other keys: the default keys.
    bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override;
    // "stbias": the stored offsets through formatSelfTestBias; any other key: false.
    bool getSensorConfig(int sensor, const std::string& key, std::string& out) override;

    const DeviceImu6& imu6() const { return imu6_; }

private:
    DeviceImu6 imu6_;
};
