/*
 * Forwards lock and unlock to the fair recursive mutex member.
 */
#include "device/device_locker.h"

void DeviceLocker::lock() {
    mutex_.lock();
}

void DeviceLocker::unlock() {
    mutex_.unlock();
}
