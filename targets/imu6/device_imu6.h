#pragma once
// Device object of one 6-axis chip: the Device header, the driver state and the device-level
// fields, with the routines every build shares (what differs comes from the Imu6Build record).
#include <cstddef>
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

// The routine table of the builds (slots 0-3, 5, 6, 8, 10, 11, 16, 18-21), and the same with
// `load` (slot 4) for the builds with a motion-processor memory.
extern const DeviceRoutines kDeviceImu6Routines;
extern const DeviceRoutines kDeviceImu6LoadRoutines;

// Routines with a file of their own.
int DeviceImu6_setup(DeviceImu6* device);
// Interrupt status, wake-on-motion, FIFO drain with timestamps spread over the records:
// answers 0 when idle or nothing was ready, the records counted, 255 after a handled
// overflow, or a negative error.
int DeviceImu6_poll(DeviceImu6* device);
// Sensor 32 or 33: answers 0 when a sensor passed (the offsets become valid), -1 when none
// did, -11 for another sensor.
int DeviceImu6_self_test(DeviceImu6* device, int sensor);

// out = m * r with m row-major Q30: each product shifted right by 30 (arithmetic), the three
// summed with 32-bit wrap-around.
void DeviceImu6_rotate(const int32_t m[9], const int16_t r[3], int32_t out[3]);

// One data event of the sensor to the device's listener, the rest of the data zero.
void DeviceImu6_deliver(DeviceImu6* device, int sensor, uint64_t timestamp, const void* data, size_t size);

// A second serial interface (OIS on the chip with the extras).
void DeviceImu6_set_secondary_serif(DeviceImu6* device, const SerifHal* serif);
// Auxiliary compass: kind 1 (id 35) or 2 (id 36) at the 7-bit address, on the build with the
// extras; any other kind, or another build, leaves no compass.
void DeviceImu6_set_aux_compass(DeviceImu6* device, int kind, int address);

// Public sensor types of the build: 32, 33, 35, 57 where the build has wake-on-motion, and on the
// build with the extras 31, 60 and 34 (with a compass).
bool DeviceImu6_has_sensor(const DeviceImu6* device, int sensor);
