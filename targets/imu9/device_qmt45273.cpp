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

// Public type answered by DeviceQmt45273_sensor_type for any index outside 0..6, the unknown index
// 7 included.
constexpr int kUnknownType = 70;
// Configuration type 10 sets the wake-on-motion threshold and is accepted only for SENSOR_WOM.
constexpr int kConfigWomThreshold = 10;

// Public type per driver index.
constexpr int kTypeOfIndex[QEL_IMU9_45273_INDEX_COUNT - 1] = {
    SENSOR_RAW_ACCELEROMETER, SENSOR_RAW_GYROSCOPE, SENSOR_GYROSCOPE, SENSOR_UNCAL_GYROSCOPE,
    SENSOR_GAME_ROTATION_VECTOR, SENSOR_ACCELEROMETER, SENSOR_WOM};

// Every routine of the table receives the DeviceImu9 itself as its instance.
DeviceImu9* self(void* instance) { return static_cast<DeviceImu9*>(instance); }

// Linear search of kTypeOfIndex, so the first matching row wins; SENSOR_ACCELEROMETER gives 5, and
// any sensor without a row gives 7, the unknown index.
int index_of(int sensor) {
    for (int i = 0; i < QEL_IMU9_45273_INDEX_COUNT - 1; ++i) {
        if (kTypeOfIndex[i] == sensor) return i;
    }
    return QEL_IMU9_45273_INDEX_COUNT - 1;
}

// Index groups follow kTypeOfIndex: 0 and 5 are the accelerometers, 1 to 3 the gyroscopes; index 4
// (game rotation vector) and 6 (wake-on-motion) are in neither group, so they take no full scale
// and no mounting matrix.
bool is_accel(int index) { return index == 0 || index == 5; }
bool is_gyro(int index) { return index == 1 || index == 2 || index == 3; }

// Answers from the index map alone, with no bus traffic.
int ping(void* /*instance*/, int sensor) {
    return index_of(sensor) < QEL_IMU9_45273_INDEX_COUNT - 1 ? 0 : QEL_ERROR_INVALID_ARGUMENTS;
}

// The index of an offered sensor, or -11 (nothing sent).
int offered_index(int sensor) {
    const int index = index_of(sensor);
    return index == QEL_IMU9_45273_INDEX_COUNT - 1 ? QEL_ERROR_INVALID_ARGUMENTS : index;
}

// Each of the seven indices is disabled and their results are ignored; only the soft reset's code
// is answered.
int cleanup(void* instance) {
    qel_imu9* s = &self(instance)->state;
    for (int index = 0; index < QEL_IMU9_45273_INDEX_COUNT - 1; ++index) qel_imu9_45273_enable(s, index, 0);
    return qel_imu9_soft_reset(s);
}

// Turns the driver index into its public type before delivery; index 7 arrives as type 70.
void on_data(void* owner, int index, uint32_t ts_low, uint32_t ts_high, const void* values, const void* accuracy) {
    DeviceImu9_deliver(static_cast<DeviceImu9*>(owner), DeviceQmt45273_sensor_type(index), ts_low, ts_high, values,
                       accuracy);
}

// The instance is passed as the owner, which on_data casts back to the device.
int poll(void* instance) { return qel_imu9_45273_poll(&self(instance)->state, instance, on_data); }

// Only the four accelerometer and gyroscope types are accepted, and each runs the same whole self
// test.
int self_test(void* instance, int sensor) {
    if (sensor != SENSOR_ACCELEROMETER && sensor != SENSOR_GYROSCOPE && sensor != SENSOR_RAW_ACCELEROMETER &&
        sensor != SENSOR_RAW_GYROSCOPE) {
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    // One of the two sensors passing is a pass for this build.
    return DeviceImu9_run_self_test(self(instance), 0);
}

int enable_sensor(void* instance, int sensor, uint8_t enable) {
    const int index = offered_index(sensor);
    return index < 0 ? index : qel_imu9_45273_enable(&self(instance)->state, index, enable);
}

int set_sensor_period(void* instance, int sensor, uint32_t period_us) {
    const int index = offered_index(sensor);
    // Microseconds are truncated to whole milliseconds: 2500 µs becomes 2 ms, and anything under
    // 1000 µs becomes 0.
    return index < 0 ? index : qel_imu9_45273_set_period(&self(instance)->state, index, period_us / 1000);
}

// A reflection is refused because its determinant is -1, and exact equality to 1.0f is required.
// Indices 4 and 6 pass the checks but store nothing.
int set_mounting_matrix(void* instance, int sensor, const float m[9]) {
    const int index = offered_index(sensor);
    if (index < 0) return index;
    for (int i = 0; i < 9; ++i) {
        if (std::isnan(m[i])) return QEL_ERROR_INVALID_ARGUMENTS;
    }
    // A proper rotation only.
    if (qel_matrix_is_orthonormal(m) == 0 || qel_matrix_determinant(m) != 1.0f) return QEL_ERROR_INVALID_ARGUMENTS;
    if (!is_accel(index) && !is_gyro(index)) return 0;
    qel_imu9* s = &self(instance)->state;
    for (int i = 0; i < 9; ++i) {
        // Each entry is scaled by 2^30 and shifted back arithmetically, which keeps its floor: 1.0
        // becomes 1, -1.0 becomes -1, 0.5 becomes 0 and -0.5 becomes -1.
        const auto e = static_cast<int32_t>(m[i] * 1073741824.0f);
        s->mount[i] = static_cast<int8_t>(e >> 30);
    }
    // The mounting quaternion is rebuilt from the stored int8 matrix, and it is then applied to
    // every output.
    qel_imu9_mounting_quat(s, s->mount);
    return 0;
}

// Position 0..3 of the value in a four-entry range row of the variant, or -1 when the value is
// absent.
int code_of(const int32_t* ranges, int32_t value) {
    for (int code = 0; code < 4; ++code) {
        if (ranges[code] == value) return code;
    }
    return -1;
}

// A null value or zero length is refused for every type. The full scale needs a 4-byte int32,
// copied with memcpy so that unaligned input is fine; a range missing from the variant's row
// answers QEL_ERROR_UNSPECIFIED. The power mode reads the first byte and is accepted for any
// sensor.
int set_sensor_config(void* instance, int sensor, int type, const void* value, uint16_t length) {
    qel_imu9* s = &self(instance)->state;
    const int index = index_of(sensor);
    if (value == nullptr || length < 1) return QEL_ERROR_INVALID_ARGUMENTS;
    switch (type) {
    case DEVICE_CONFIG_FSR: {
        int32_t range = 0;
        if (length < sizeof range) return QEL_ERROR_INVALID_ARGUMENTS;
        std::memcpy(&range, value, sizeof range);
        if (is_accel(index)) {
            const int code = code_of(s->variant->accel_ranges, range);
            return code < 0 ? QEL_ERROR_UNSPECIFIED : qel_imu9_set_accel_fsr(s, static_cast<uint8_t>(code));
        }
        if (is_gyro(index)) {
            const int code = code_of(s->variant->gyro_ranges, range);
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

// The accelerometer range is truncated to one byte and the call answers 1. The gyroscope range is
// written as a host-order uint16 and answers 2. The mask & 3 keeps the stored code inside the
// four-entry rows.
int get_sensor_config(void* instance, int sensor, int type, void* value, uint16_t length) {
    const qel_imu9* s = &self(instance)->state;
    const int index = index_of(sensor);
    if (value == nullptr || length < 1) return QEL_ERROR_INVALID_ARGUMENTS;
    switch (type) {
    case DEVICE_CONFIG_FSR:
        if (is_accel(index)) {
            *static_cast<uint8_t*>(value) = static_cast<uint8_t>(s->variant->accel_ranges[s->accel_fsr & 3]);
            return 1;
        }
        if (is_gyro(index)) {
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

// Slot order follows DeviceRoutines; nullptr marks a routine this build leaves out.
const DeviceRoutines DeviceQmt45273 = {
    DeviceImu9_whoami,               // 0
    DeviceImu9_reset,                // 1
    DeviceImu9_setup,                // 2
    cleanup,                         // 3
    DeviceImu9_load,                 // 4
    poll,                            // 5
    self_test,                       // 6
    nullptr,                         // 7 get_fw_version
    ping,                            // 8
    nullptr,                         // 9 set_running_state
    enable_sensor,                   // 10
    set_sensor_period,               // 11
    nullptr,                         // 12 set_sensor_timeout: no batch mode
    nullptr,                         // 13 flush_sensor
    nullptr,                         // 14 set_sensor_bias
    nullptr,                         // 15 get_sensor_bias
    set_mounting_matrix,             // 16
    nullptr,                         // 17 get_sensor_data
    set_sensor_config,               // 18
    get_sensor_config,               // 19
    DeviceImu9_write_mems_register,  // 20
    DeviceImu9_read_mems_register,   // 21
};

// Pairs the driver's qmt45273 variant with this table, for DeviceImu9_init.
const DeviceImu9Build DeviceImu9_qmt45273 = {&qel_imu9_qmt45273, &DeviceQmt45273};

int DeviceQmt45273_sensor_index(int sensor) { return index_of(sensor); }

// The bounds check maps negative indices, and those of 7 and above, to 70.
int DeviceQmt45273_sensor_type(int index) {
    return index >= 0 && index < QEL_IMU9_45273_INDEX_COUNT - 1 ? kTypeOfIndex[index] : kUnknownType;
}
