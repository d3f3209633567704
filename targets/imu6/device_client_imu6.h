#pragma once
// Device clients of the 6-axis chips: one DeviceImu6 each, set up and cleaned up through its
// routines, with the configuration keys "threshold" (wake-on-motion threshold) and "stbias"
// (stored self-test offsets).
#include <cstdint>
#include <string>

#include "device/device_client.h"
#include "device/image_buffer.h"
#include "targets/imu6/device_imu6.h"

// "<LN mode> a, b, c <LP mode> d, e, f" with the six Q16 values as floats in their shortest text.
std::string formatSelfTestBias(const int32_t values[6]);

class DeviceClientImu6 : public DeviceClient {
public:
    // Calls the device's cleanup routine (a soft reset); its result is ignored.
    ~DeviceClientImu6() override;

    // The device's setup routine; a failure throws the error text alone.
    void setup() override;
    // The device's cleanup routine; its result is ignored.
    void cleanup() override;
    // "threshold": a decimal int32 (',' between digit groups allowed; Poco::SyntaxException
    // otherwise, before anything is sent) whose lowest byte becomes the wake-on-motion threshold.
    // Other keys: the default keys.
    bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override;
    // "stbias": the stored offsets through formatSelfTestBias; any other key: false.
    bool getSensorConfig(int sensor, const std::string& key, std::string& out) override;

    const DeviceImu6& imu6() const { return imu6_; }

protected:
    DeviceClientImu6(const Imu6Build& build, HostAdapterClient* adapter);
    DeviceImu6& imu6Device() { return imu6_; }

private:
    DeviceImu6 imu6_;
};

// The first five take (adapter, auxiliary compass kind, its address, secondary adapter); none of
// these chips has an auxiliary compass or a second interface, so the last three are not used.
class DeviceClientQmt45254 : public DeviceClientImu6 {
public:
    DeviceClientQmt45254(HostAdapterClient* adapter, int auxCompassKind, int auxCompassAddress,
                         HostAdapterClient* secondaryAdapter);
};

class DeviceClientQmt45251 : public DeviceClientImu6 {
public:
    DeviceClientQmt45251(HostAdapterClient* adapter, int auxCompassKind, int auxCompassAddress,
                         HostAdapterClient* secondaryAdapter);
};

class DeviceClientQmt450xx : public DeviceClientImu6 {
public:
    DeviceClientQmt450xx(HostAdapterClient* adapter, int auxCompassKind, int auxCompassAddress,
                         HostAdapterClient* secondaryAdapter);
};

class DeviceClientQat45295 : public DeviceClientImu6 {
public:
    DeviceClientQat45295(HostAdapterClient* adapter, int auxCompassKind, int auxCompassAddress,
                         HostAdapterClient* secondaryAdapter);
};

class DeviceClientQmt45258 : public DeviceClientImu6 {
public:
    DeviceClientQmt45258(HostAdapterClient* adapter, int auxCompassKind, int auxCompassAddress,
                         HostAdapterClient* secondaryAdapter);
};

// The chip with an auxiliary compass (kind 1 or 2 at its address; another kind: none) and OIS
// through the secondary adapter's interface (null: no OIS samples).
class DeviceClientQmt45235 : public DeviceClientImu6 {
public:
    DeviceClientQmt45235(HostAdapterClient* adapter, int auxCompassKind, int auxCompassAddress,
                         HostAdapterClient* secondaryAdapter);
};

// No wake-on-motion: "threshold" answers false. The three integers and the image path are
// accepted and not used; the device gets no motion-processor image.
class DeviceClientQmt45253 : public DeviceClientImu6 {
public:
    DeviceClientQmt45253(HostAdapterClient* adapter, int, int, int, const std::string& imagePath);
    bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override;

private:
    ImageBuffer image_;  // stays empty
};
