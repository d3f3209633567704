// Routine table of the qmt45273 build: its seven sensors, their index map, configuration types
// 5, 9 and 10, the mounting-matrix check and its self-test rule. Set-up, reset, load and raw
// registers are the 9-axis device's own.
#include <cmath>
#include <cstring>

#include "device/errors.h"
#include "device/platform.h"
#include "device/sensor_types.h"
#include "targets/imu9/device_imu9.h"

namespace {

constexpr int kUnknownType = 70;
constexpr int kConfigWomThreshold = 10;

// Public type per driver index.
constexpr int kTypeOfIndex[QEL_IMU9_45273_INDEX_COUNT - 1] = {
    SENSOR_RAW_ACCELEROMETER, SENSOR_RAW_GYROSCOPE, SENSOR_GYROSCOPE, SENSOR_UNCAL_GYROSCOPE,
    SENSOR_GAME_ROTATION_VECTOR, SENSOR_ACCELEROMETER, SENSOR_WOM};

DeviceImu9* self(void* instance) { return static_cast<DeviceImu9*>(instance); }

int indexOf(int sensor) {
    for (int i = 0; i < QEL_IMU9_45273_INDEX_COUNT - 1; ++i) {
        if (kTypeOfIndex[i] == sensor) return i;
    }
    return QEL_IMU9_45273_INDEX_COUNT - 1;
}

bool isAccel(int index) { return index == 0 || index == 5; }
bool isGyro(int index) { return index == 1 || index == 2 || index == 3; }

int ping(void* /*instance*/, int sensor) {
    return indexOf(sensor) < QEL_IMU9_45273_INDEX_COUNT - 1 ? 0 : QEL_ERROR_INVALID_ARGUMENTS;
}

// The index of an offered sensor, or -11 (nothing sent).
int offeredIndex(int sensor) {
    const int index = indexOf(sensor);
    return index == QEL_IMU9_45273_INDEX_COUNT - 1 ? QEL_ERROR_INVALID_ARGUMENTS : index;
}

int cleanup(void* instance) {
    qel_imu9* s = &self(instance)->state;
    for (int index = 0; index < QEL_IMU9_45273_INDEX_COUNT - 1; ++index) qel_imu9_45273_enable(s, index, 0);
    return qel_imu9_soft_reset(s);
}

void onData(void* owner, int index, uint32_t ts_low, uint32_t ts_high, const void* values, const void* accuracy) {
    DeviceImu9_deliver(static_cast<DeviceImu9*>(owner), DeviceQmt45273_sensor_type(index), ts_low, ts_high, values,
                       accuracy);
}

int poll(void* instance) { return qel_imu9_45273_poll(&self(instance)->state, instance, onData); }

int selfTest(void* instance, int sensor) {
    if (sensor != SENSOR_ACCELEROMETER && sensor != SENSOR_GYROSCOPE && sensor != SENSOR_RAW_ACCELEROMETER &&
        sensor != SENSOR_RAW_GYROSCOPE) {
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    // One of the two sensors passing is a pass for this build.
    return DeviceImu9_run_self_test(self(instance), 0);
}

int enableSensor(void* instance, int sensor, uint8_t enable) {
    const int index = offeredIndex(sensor);
    return index < 0 ? index : qel_imu9_45273_enable(&self(instance)->state, index, enable);
}

int setSensorPeriod(void* instance, int sensor, uint32_t period_us) {
    const int index = offeredIndex(sensor);
    return index < 0 ? index : qel_imu9_45273_set_period(&self(instance)->state, index, period_us / 1000);
}

int setMountingMatrix(void* instance, int sensor, const float m[9]) {
    const int index = offeredIndex(sensor);
    if (index < 0) return index;
    for (int i = 0; i < 9; ++i) {
        if (std::isnan(m[i])) return QEL_ERROR_INVALID_ARGUMENTS;
    }
    // A proper rotation only.
    if (qel_matrix_is_orthonormal(m) == 0 || qel_matrix_determinant(m) != 1.0f) return QEL_ERROR_INVALID_ARGUMENTS;
    if (!isAccel(index) && !isGyro(index)) return 0;
    qel_imu9* s = &self(instance)->state;
    for (int i = 0; i < 9; ++i) {
        const auto e = static_cast<int32_t>(m[i] * 1073741824.0f);
        s->mount[i] = static_cast<int8_t>(e >> 30);
    }
    qel_imu9_mounting_quat(s, s->mount);
    return 0;
}

int codeOf(const int32_t* ranges, int32_t value) {
    for (int code = 0; code < 4; ++code) {
        if (ranges[code] == value) return code;
    }
    return -1;
}

int setSensorConfig(void* instance, int sensor, int type, const void* value, uint16_t length) {
    qel_imu9* s = &self(instance)->state;
    const int index = indexOf(sensor);
    if (value == nullptr || length < 1) return QEL_ERROR_INVALID_ARGUMENTS;
    switch (type) {
    case DEVICE_CONFIG_FSR: {
        int32_t range = 0;
        if (length < sizeof range) return QEL_ERROR_INVALID_ARGUMENTS;
        std::memcpy(&range, value, sizeof range);
        if (isAccel(index)) {
            const int code = codeOf(s->variant->accel_ranges, range);
            return code < 0 ? QEL_ERROR_UNSPECIFIED : qel_imu9_set_accel_fsr(s, static_cast<uint8_t>(code));
        }
        if (isGyro(index)) {
            const int code = codeOf(s->variant->gyro_ranges, range);
            return code < 0 ? QEL_ERROR_UNSPECIFIED : qel_imu9_set_gyro_fsr(s, static_cast<uint8_t>(code));
        }
        return QEL_ERROR_UNSPECIFIED;
    }
    case DEVICE_CONFIG_POWER_MODE:
        return qel_imu9_set_power_mode(s, *static_cast<const uint8_t*>(value));
    case kConfigWomThreshold:
        if (sensor != SENSOR_WOM) return QEL_ERROR_UNSPECIFIED;
        // Takes effect at the next enable of wake-on-motion.
        s->wom_threshold = *static_cast<const uint8_t*>(value);
        return 0;
    default:
        return QEL_ERROR_UNSPECIFIED;
    }
}

int getSensorConfig(void* instance, int sensor, int type, void* value, uint16_t length) {
    const qel_imu9* s = &self(instance)->state;
    const int index = indexOf(sensor);
    if (value == nullptr || length < 1) return QEL_ERROR_INVALID_ARGUMENTS;
    switch (type) {
    case DEVICE_CONFIG_FSR:
        if (isAccel(index)) {
            *static_cast<uint8_t*>(value) = static_cast<uint8_t>(s->variant->accel_ranges[s->accel_fsr & 3]);
            return 1;
        }
        if (isGyro(index)) {
            if (length < 2) return QEL_ERROR_WRONG_SIZE;
            const auto dps = static_cast<uint16_t>(s->variant->gyro_ranges[s->gyro_fsr & 3]);
            std::memcpy(value, &dps, sizeof dps);
            return 2;
        }
        return QEL_ERROR_UNSPECIFIED;
    case DEVICE_CONFIG_POWER_MODE:
        *static_cast<uint8_t*>(value) = 0;  // the mode is not read back
        return 1;
    default:
        return QEL_ERROR_UNSPECIFIED;
    }
}

}  // namespace

const DeviceRoutines DeviceQmt45273 = {
    DeviceImu9_whoami, DeviceImu9_reset, DeviceImu9_setup, cleanup, DeviceImu9_load, poll, selfTest,
    nullptr, ping, nullptr, enableSensor, setSensorPeriod,
    nullptr,  // no batch mode
    nullptr, nullptr, nullptr, setMountingMatrix, nullptr, setSensorConfig, getSensorConfig,
    DeviceImu9_write_mems_register, DeviceImu9_read_mems_register};

const DeviceImu9Build DeviceImu9_qmt45273 = {&qel_imu9_qmt45273, &DeviceQmt45273};

int DeviceQmt45273_sensor_index(int sensor) { return indexOf(sensor); }

int DeviceQmt45273_sensor_type(int index) {
    return index >= 0 && index < QEL_IMU9_45273_INDEX_COUNT - 1 ? kTypeOfIndex[index] : kUnknownType;
}
