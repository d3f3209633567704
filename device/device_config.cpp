/*
 * Thin entry points that pass sensor configuration reads and writes and the mounting matrix to the
 * device's routine table through device_call. Only the matrix is checked here: a null pointer or
 * any element outside [-1, 1] returns QEL_ERROR_INVALID_ARGUMENTS before the device is touched.
 */
#include "device/device_config.h"

#include "device/matrix_setting.h"

int device_set_sensor_config(Device* device, int sensor, int type, const void* value,
                             uint16_t length) {
    return device_call(device, &DeviceRoutines::set_sensor_config, sensor, type, value, length);
}

int device_get_sensor_config(Device* device, int sensor, int type, void* value, uint16_t length) {
    return device_call(device, &DeviceRoutines::get_sensor_config, sensor, type, value, length);
}

int device_set_mounting_matrix(Device* device, int sensor, const float m[9]) {
    if (m == nullptr) {
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    if (!matrixInUnitRange(m)) {
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    return device_call(device, &DeviceRoutines::set_mounting_matrix, sensor, m);
}
