/*
 * Runs the dummy device as a DeviceClient: the constructor initializes the embedded device record,
 * setup and cleanup do nothing, and every image path is refused through checkRc.
 */
#include "targets/dummy/device_client_dummy.h"

#include "device/platform.h"

DeviceClientDummy::DeviceClientDummy(HostAdapterClient* adapter, device_dummy_clock_t clock)
    : DeviceClient(adapter, &dummy_.header) {
    // A null clock falls back to qel_get_time_us, so the device's sample scheduling and flushes
    // always have a time source.
    device_dummy_init(&dummy_.header, &listener, clock != nullptr ? clock : qel_get_time_us);
}

DeviceClientDummy::~DeviceClientDummy() = default;

void DeviceClientDummy::setup() {}

void DeviceClientDummy::cleanup() {}

void DeviceClientDummy::setImagePath(int, const std::string&) {
    checkRc(QEL_ERROR_UNKNOWN_IMAGE_TYPE, "Device instance fail");
}
