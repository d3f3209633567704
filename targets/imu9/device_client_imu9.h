#pragma once
// Device clients of the 9-axis chips: each holds one DeviceImu9 and the motion-processor image it
// loads at every set-up (kept for the client's whole life: reset and self test load it again).
#include <string>

#include "device/device_client.h"
#include "device/image_buffer.h"
#include "targets/imu9/device_imu9.h"
#include "targets/target_registry.h"

// The client of every 9-axis build, made from the build record and the TargetSpec: the "adapter"
// option's client (none: "The 9-axis chips need a host adapter") and the "zpu3" image path. The
// chip drives its compass itself (type 3 at 0x0C); where the row lists auxiliary-compass parts,
// their options are only checked, and their warnings logged.
class DeviceClientImu9 : public DeviceClient {
public:
    // Loads the image file when the path is not empty (ImageBuffer::load's exceptions leave the
    // constructor); nothing is sent to the chip.
    DeviceClientImu9(const DeviceImu9Build& build, const TargetSpec& spec);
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
