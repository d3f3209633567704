#pragma once
// Device object of one 6-axis chip: the Device header, the driver state and the device-level
// fields, with the routines every build shares (what differs comes from the Imu6Build record).
#include <cstdint>

#include "device/device.h"
#include "device/serif_hal.h"
#include "targets/imu6/qel_imu6.h"

struct DeviceImu6 {
    Device header;
    qel_imu6 driver;
    int32_t ag_matrix[9];       // accel and gyro mounting matrix, Q30, row-major
    int32_t compass_matrix[9];  // auxiliary compass, Q30
    uint8_t wom_threshold;      // given to wake-on-motion when it is switched on
    uint64_t last_poll_us;
};

// Zeroes the object, takes the build's routine table, the listener and the serial interface;
// identity matrices, wake-on-motion threshold 32.
void DeviceImu6_init(DeviceImu6* device, const Imu6Build* build, const SerifHal* serif,
                     const DeviceListener* listener);

// The routine table of the builds (slots 0-3, 5, 8, 10, 11, 16, 18-21; the self test and the
// motion-processor image are not part of it yet).
extern const DeviceRoutines kDeviceImu6Routines;

// Public sensor types of the build: 32, 33, 35, and 57 where the build has wake-on-motion.
bool DeviceImu6_has_sensor(const DeviceImu6* device, int sensor);
