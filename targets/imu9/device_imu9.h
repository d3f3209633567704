#pragma once
// Device object of the 9-axis chips: the Device header, the driver state and the image it loads
// at every set-up. One routine table per build.
#include <cstdint>

#include "device/device.h"
#include "device/serif_hal.h"
#include "targets/imu9/imu9.h"

struct DeviceImu9 {
    Device header;
    qel_imu9 state;
    const uint8_t* image;  // the client's image (not copied; null: none given); must outlive every set-up
    uint32_t image_size;
};

extern const DeviceRoutines DeviceQmt45279;
extern const DeviceRoutines DeviceQmt45379;
extern const DeviceRoutines DeviceQmt45273;

// One row per build: the driver variant and the routine table bound to it.
struct DeviceImu9Build {
    const qel_imu9_variant* variant;
    const DeviceRoutines* routines;
};
extern const DeviceImu9Build DeviceImu9_qmt45279;
extern const DeviceImu9Build DeviceImu9_qmt45379;
extern const DeviceImu9Build DeviceImu9_qmt45273;

// Routines every build shares (the qmt45273 table uses them too): set-up and reset run the
// build's own cleanup and defaults.
int DeviceImu9_whoami(void* instance, uint8_t* out);
int DeviceImu9_setup(void* instance);
int DeviceImu9_reset(void* instance);
int DeviceImu9_load(void* instance, int what, const uint8_t* image, uint32_t size, uint8_t verify, uint8_t force);
int DeviceImu9_write_mems_register(void* instance, int sensor, uint16_t reg, const uint8_t* data, uint16_t length);
int DeviceImu9_read_mems_register(void* instance, int sensor, uint16_t reg, uint8_t* data, uint16_t length);

// Zeroes the object, binds it to the build's routine table and the serial interface, keeps the
// image reference and sets the driver's defaults. No bus traffic.
void DeviceImu9_init(DeviceImu9* device, const DeviceImu9Build* build, const SerifHal* serif,
                     const DeviceListener* listener, const uint8_t* image, uint32_t image_size);

// The device self test: cleanup, the driver's self test, reset. Passes when the result holds
// every bit of required (0: when any bit is set); a passed test is not run again.
int DeviceImu9_run_self_test(DeviceImu9* device, int required);

// Driver sensor index of a public sensor value (QEL_IMU9_INDEX_UNKNOWN for any other value,
// wake-up variants included), and the public type of an index (70 for the unknown index).
int DeviceImu9_sensor_index(int sensor);
int DeviceImu9_sensor_type(int index);

// The qmt45273's index map: 32, 33, 4, 16, 15, 1, 57 are indices 0..6; any other value 7, whose
// type is 70.
int DeviceQmt45273_sensor_index(int sensor);
int DeviceQmt45273_sensor_type(int index);

// One SensorEvent of a public type, built from the sample as the type's payload row says, handed
// to the listener; a type without a row is logged and dropped.
void DeviceImu9_deliver(DeviceImu9* device, int type, uint32_t ts_low, uint32_t ts_high, const void* values,
                        const void* accuracy);

// The data callback of the driver: one SensorEvent per sample, handed to the listener.
// values points to the sample's 32-bit values (as many as the type's payload row takes, or null
// for none); accuracy to an int32 for the types with an accuracy byte, to a float for the
// rotation vectors, or null.
void DeviceImu9_on_data(void* owner, int index, uint32_t ts_low, uint32_t ts_high, const void* values,
                        const void* accuracy);
