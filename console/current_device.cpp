/*
 * Holds the current device client in one process-wide atomic, published with release ordering and
 * read with acquire ordering.
 */
#include "console/current_device.h"

#include <atomic>

namespace {

std::atomic<DeviceClient*> g_currentDevice{nullptr};

}  // namespace

DeviceClient* currentDevice() {
    return g_currentDevice.load(std::memory_order_acquire);
}

void setCurrentDevice(DeviceClient* client) {
    g_currentDevice.store(client, std::memory_order_release);
}
