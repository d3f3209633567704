#pragma once
// Routine-layer helpers over a device's configuration and mounting-matrix routines.
#include <cstdint>

#include "device/device.h"

// The set_sensor_config routine, or -2 when the slot is null.
int device_set_sensor_config(Device* device, int sensor, int type, const void* value,
                             uint16_t length);
// The get_sensor_config routine (value is the output buffer), or -2 when the slot is null.
int device_get_sensor_config(Device* device, int sensor, int type, void* value, uint16_t length);
// -11 without calling the device when an element is above 1, below -1 or not a number;
// otherwise the set_mounting_matrix routine, or -2 when the slot is null.
int device_set_mounting_matrix(Device* device, int sensor, const float m[9]);
