#include "targets/imu9/device_client_imu9.h"

#include "adapters/core/host_adapter_client.h"
#include "device/errors.h"
#include "device/qel_msg.h"

DeviceClientImu9::DeviceClientImu9(const DeviceImu9Build& build, const TargetSpec& spec)
    : DeviceClient(spec.adapter, &device_.header), imagePath_(spec.zpu3Path) {
    checkAuxCompassOptions(spec);
    HostAdapterClient* adapter = spec.adapter;
    if (adapter == nullptr) {
        checkRc(QEL_ERROR_INVALID_ARGUMENTS, "The 9-axis chips need a host adapter");
    }
    if (!imagePath_.empty()) {
        image_.load(imagePath_);
    }
    DeviceImu9_init(&device_, &build, &adapter->serif, &listener, image_.data, image_.size);
}

DeviceClientImu9::~DeviceClientImu9() {
    if (device_.header.vt != nullptr && device_.header.vt->cleanup != nullptr) {
        DeviceLockGuard guard(locker);
        device_call(&device_.header, &DeviceRoutines::cleanup);
    }
    image_.release();
}

void DeviceClientImu9::setup() {
    // A processor started on zero bytes has nothing to run: such an image never reaches the chip.
    if (!imagePath_.empty() && image_.size == 0) {
        checkRc(QEL_ERROR_INVALID_FILE_FORMAT, ("Image file '" + imagePath_ + "' holds no data").c_str());
    }
    const uint8_t id = readWhoami();
    if (id == 0x00 || id == 0x90 || id == 0xFF) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Unexpected WHOAMI value: 0x%x. Aborting setup.", id);
        checkRc(QEL_ERROR_HARDWARE, device_.state.variant->id_text);
    }
    qel_msg(QEL_MSG_LEVEL_INFO, "WHOAMI value: 0x%x", id);
    DeviceLockGuard guard(locker);
    checkRc(device_call(&device_.header, &DeviceRoutines::setup), "");
    // Without an image the chip sets up and takes every command, yet nothing ever comes out:
    // say so once, where the run starts.
    if (image_.data == nullptr) {
        qel_msg(QEL_MSG_LEVEL_WARNING,
                "No motion-processor image given (option --zpu3): the motion processor runs no image, so its "
                "sensors will deliver nothing");
    }
}

void DeviceClientImu9::cleanup() {
    DeviceLockGuard guard(locker);
    device_call(&device_.header, &DeviceRoutines::cleanup);
}
