#pragma once
// Device clients of the 9-axis chips: each holds one DeviceImu9 and the motion-processor image it
// loads at every set-up (kept for the client's whole life: reset and self test load it again).
#include <string>

#include "device/device_client.h"
#include "device/image_buffer.h"
#include "targets/imu9/device_imu9.h"

class DeviceClientImu9 : public DeviceClient {
public:
    // Loads the image file when the path is not empty (ImageBuffer::load's exceptions leave the
    // constructor); nothing is sent to the chip.
    DeviceClientImu9(HostAdapterClient* adapter, const DeviceImu9Build& build, const std::string& imagePath);
    ~DeviceClientImu9() override;

    // Identity check (0, 0x90 and 0xFF refused), then the device's set-up; an image file that holds
    // no bytes is refused first ("Invalid file format: Image file '<path>' holds no data", as the
    // hubs say it); without an image (no --zpu3 path) a warning says that the sensors will deliver
    // nothing.
    void setup() override;
    // The device's cleanup; its result is ignored.
    void cleanup() override;

    const DeviceImu9& deviceObject() const { return device_; }

private:
    DeviceImu9 device_;
    std::string imagePath_;
    ImageBuffer image_;
};

class DeviceClientQmt45279 : public DeviceClientImu9 {
public:
    // The compass kind and address options and the last argument are not used: the compass is
    // always type 3 at address 0x0C.
    DeviceClientQmt45279(HostAdapterClient* adapter, int compassType, int compassAddress,
                         const std::string& imagePath, int unused);
};

class DeviceClientQmt45379 : public DeviceClientImu9 {
public:
    DeviceClientQmt45379(HostAdapterClient* adapter, int compassType, int compassAddress,
                         const std::string& imagePath, int unused);
};

class DeviceClientQmt45273 : public DeviceClientImu9 {
public:
    // The last argument is not used.
    DeviceClientQmt45273(HostAdapterClient* adapter, const std::string& imagePath, int unused);
};
