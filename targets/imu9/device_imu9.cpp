// Routines of the 9-axis device object: public sensor types to driver indices, set-up, cleanup,
// reset, configuration, raw registers and the event payloads.
#include "targets/imu9/device_imu9.h"

#include <cmath>
#include <cstring>

#include "device/errors.h"
#include "device/qel_msg.h"
#include "device/sensor_types.h"
#include "targets/imu9/imu9_regs.h"

namespace {

// Answered by DeviceImu9_sensor_type for an index outside the table; 70 is in no row of kPayload,
// so DeviceImu9_deliver drops such an event with its warning.
constexpr int kUnknownType = 70;

// Public type per driver index.
constexpr int kTypeOfIndex[QEL_IMU9_INDEX_UNKNOWN] = {
    SENSOR_ACCELEROMETER, SENSOR_GYROSCOPE, SENSOR_RAW_ACCELEROMETER, SENSOR_RAW_GYROSCOPE,
    SENSOR_UNCAL_MAGNETOMETER, SENSOR_UNCAL_GYROSCOPE, SENSOR_BAC, SENSOR_STEP_DETECTOR,
    SENSOR_STEP_COUNTER, SENSOR_GAME_ROTATION_VECTOR, SENSOR_ROTATION_VECTOR,
    SENSOR_GEOMAG_ROTATION_VECTOR, SENSOR_MAGNETOMETER, SENSOR_SMD, SENSOR_PICK_UP_GESTURE,
    SENSOR_TILT_DETECTOR, SENSOR_GRAVITY, SENSOR_LINEAR_ACCELERATION, SENSOR_ORIENTATION, SENSOR_B2S};

// Public sensor types for which ping answers 0 whatever the chip's state.
constexpr int kAlwaysPinged[] = {1, 4, 9, 10, 15, 16, 17, 18, 19, 22, 25, 26, 28, 32, 33};
// Types that ping answers 0 for only while compass_state is 2; otherwise
// QEL_ERROR_INVALID_ARGUMENTS, so cleanup leaves them alone.
constexpr int kCompassPinged[] = {2, 3, 11, 14, 20};

// Payload rows: how many 32-bit values, and where the accuracy goes. The one-shot events
// (significant motion, step detector, tilt, pick-up, B2S, wake-on-motion) carry int32 1 whatever
// the driver hands over: the event itself is the news.
enum class Accuracy { None, Byte24, Float16 };
// Marks a row whose payload is the int32 1 and not a copy of the driver's values.
constexpr int kEventOne = -1;
// type is the public sensor type; values counts the 4-byte values copied into event.data. Byte24
// puts the accuracy's low byte at data[24], just past six values; Float16 puts a float at
// data[16], just past four values.
struct PayloadRow {
    int type;
    int values;  // or kEventOne
    Accuracy accuracy;
};
// Each type appears in only one row, so the order of the rows does not change what deliver picks.
constexpr PayloadRow kPayload[] = {
    {1, 3, Accuracy::Byte24},  {2, 3, Accuracy::Byte24},  {4, 3, Accuracy::Byte24},
    {9, 3, Accuracy::Byte24},  {10, 3, Accuracy::Byte24}, {3, 3, Accuracy::None},
    {32, 3, Accuracy::None},   {33, 3, Accuracy::None},   {15, 4, Accuracy::None},
    {11, 4, Accuracy::Float16}, {20, 4, Accuracy::Float16}, {14, 6, Accuracy::Byte24},
    {16, 6, Accuracy::Byte24}, {17, kEventOne, Accuracy::None}, {57, kEventOne, Accuracy::None},
    {18, kEventOne, Accuracy::None}, {22, kEventOne, Accuracy::None}, {25, kEventOne, Accuracy::None},
    {28, kEventOne, Accuracy::None}, {19, 2, Accuracy::None},   {26, 1, Accuracy::None}};

// header.instance is set to the device itself in DeviceImu9_init, so every routine gets its
// DeviceImu9 back through this cast.
DeviceImu9* self(void* instance) { return static_cast<DeviceImu9*>(instance); }

const char* chip_name(const DeviceImu9* d) { return d->state.variant->name; }

// Checks the unconditional list first, then the compass list; any other type, negative or too
// large included, is refused.
int ping(void* instance, int sensor) {
    for (int t : kAlwaysPinged) {
        if (t == sensor) return 0;
    }
    for (int t : kCompassPinged) {
        if (t == sensor) return self(instance)->state.compass_state == 2 ? 0 : QEL_ERROR_INVALID_ARGUMENTS;
    }
    return QEL_ERROR_INVALID_ARGUMENTS;
}

int whoami(void* instance, uint8_t* out) { return qel_imu9_whoami(&self(instance)->state, out); }

// Any WHOAMI other than 0 and 0xFF goes on; the client's own setup has also refused 0x90 before
// calling here.
int setup(void* instance) {
    DeviceImu9* d = self(instance);
    qel_imu9* s = &d->state;
    qel_msg(QEL_MSG_LEVEL_INFO, "Booting up %s...", chip_name(d));
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Reading WHOAMI...");
    uint8_t id = 0;
    const int read = qel_imu9_whoami(s, &id);
    if (read != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Error %d when reading WHOAMI value", read);
        return read;
    }
    if (id == 0 || id == 0xFF) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Unexpected WHOAMI value 0x%x. Aborting setup.", id);
        return QEL_ERROR_UNSPECIFIED;
    }
    qel_msg(QEL_MSG_LEVEL_INFO, "WHOAMI value: 0x%x", id);
    // Runs on every set-up, reset included, so the mounting defaults come back after each reset.
    qel_imu9_mounting_defaults(s);
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Putting %s in sleep mode...", chip_name(d));
    // The image and its size come from DeviceImu9_init; with no image path the pointer is null and
    // the size 0.
    int rc = qel_imu9_setup(s, d->image, d->image_size);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Error %d while setting-up device.", rc);
        return rc;
    }
    // The compass set-up's result is not acted on: without a compass the device runs on.
    if (s->variant->compass != 0) qel_imu9_compass_init(s);
    // Only the FSR defaults' result reaches the caller; reset_defaults' outcome is not looked at.
    rc = qel_imu9_fsr_defaults(s);
    s->variant->reset_defaults(s);
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "We're good to go !");
    return rc;
}

// Walks every public type value from 0 up to the count, disabling each one ping accepts through
// its driver index; the enable results are ignored and the answer is the soft reset's.
int cleanup(void* instance) {
    qel_imu9* s = &self(instance)->state;
    for (int type = 0; type < static_cast<int>(QEL_SENSOR_TYPE_COUNT); ++type) {
        if (ping(instance, type) == 0) qel_imu9_enable(s, DeviceImu9_sensor_index(type), 0);
    }
    return qel_imu9_soft_reset(s);
}

// Goes through the routine table for cleanup; setup still runs when cleanup fails, and the two
// results are ORed, so either failure makes the answer non-zero.
int reset(void* instance) {
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Reseting device...");
    const DeviceRoutines* vt = self(instance)->header.vt;
    // The clean-up ends in a soft reset: the set-up must come after it, not be undone by it.
    const int cleaned = vt->cleanup(instance);
    const int rc = cleaned | setup(instance);
    if (rc != 0) qel_msg(QEL_MSG_LEVEL_ERROR, "%s reset returned %d", chip_name(self(instance)), rc);
    return rc;
}

// The what, verify and force arguments play no part: the image is written and verified each time,
// even when QEL_IMU9_IMAGE_LOADED is already set.
int load(void* instance, int /*what*/, const uint8_t* image, uint32_t size, uint8_t /*verify*/,
         uint8_t /*force*/) {
    qel_imu9* s = &self(instance)->state;
    const int rc = qel_imu9_zpu_write_verify(s, image, size, imu9::IMAGE_ADDRESS);
    if (rc == 0) s->chip_flags |= QEL_IMU9_IMAGE_LOADED;
    return rc;
}

// Passes the instance as the owner, which DeviceImu9_on_data casts back to the device.
int poll(void* instance) { return qel_imu9_poll(&self(instance)->state, instance, DeviceImu9_on_data); }

// The index of a sensor this build offers, or -11 (nothing sent) for any other sensor.
int offered_index(int sensor) {
    const int index = DeviceImu9_sensor_index(sensor);
    return index == QEL_IMU9_INDEX_UNKNOWN ? QEL_ERROR_INVALID_ARGUMENTS : index;
}

int enable_sensor(void* instance, int sensor, uint8_t enable) {
    const int index = offered_index(sensor);
    return index < 0 ? index : qel_imu9_enable(&self(instance)->state, index, enable);
}

int set_sensor_period(void* instance, int sensor, uint32_t period_us) {
    const int index = offered_index(sensor);
    // The period is truncated to whole milliseconds: 1500 us gives 1 ms, anything under 1000 us
    // gives 0.
    return index < 0 ? index : qel_imu9_set_period(&self(instance)->state, index, period_us / 1000);
}

// One batch timeout for the chip: the sensor argument is not used.
int set_sensor_timeout(void* instance, int /*sensor*/, uint32_t timeout_ms) {
    return qel_imu9_set_batch_timeout(&self(instance)->state, timeout_ms);
}

int set_mounting_matrix(void* instance, int sensor, const float m[9]) {
    return qel_imu9_set_mounting_matrix(&self(instance)->state, m, DeviceImu9_sensor_index(sensor));
}

// Configuration type number handled as a three-value bias, next to DEVICE_CONFIG_FSR and
// DEVICE_CONFIG_POWER_MODE.
constexpr int kConfigBias = 3;

int set_sensor_config(void* instance, int sensor, int type, const void* value, uint16_t length) {
    qel_imu9* s = &self(instance)->state;
    const int index = DeviceImu9_sensor_index(sensor);
    switch (type) {
    case kConfigBias: {
        int32_t q16[3];
        // At least 12 bytes are needed; any bytes after them are ignored, and memcpy leaves the
        // caller's buffer free of alignment needs.
        if (value == nullptr || length < sizeof q16) return QEL_ERROR_INVALID_ARGUMENTS;
        std::memcpy(q16, value, sizeof q16);
        // 0 on success, not a count: the configuration client takes any non-zero answer as a failure.
        return qel_imu9_set_bias(s, index, q16);
    }
    case DEVICE_CONFIG_FSR: {
        int32_t range = 0;
        if (value == nullptr || length < sizeof range) return QEL_ERROR_INVALID_ARGUMENTS;
        std::memcpy(&range, value, sizeof range);
        // A range qel_imu9_fsr_valid refuses is turned away before the bias is read or anything is
        // written.
        if (qel_imu9_fsr_valid(s, index, range) == 0) return QEL_ERROR_UNSPECIFIED;
        // The bias keeps its physical value across the change of scaling.
        int32_t bias[3];
        // Only an answer of 12 bytes, three int32 values, counts as a bias worth putting back.
        const bool hasBias = qel_imu9_get_bias(s, index, bias) == 12;
        const int rc = qel_imu9_set_fsr(s, index, &range);
        if (rc != 0 || !hasBias) return rc;
        const int restored = qel_imu9_set_bias(s, index, bias);
        // At this point rc is 0, so the answer is 0 unless putting the bias back fails with a
        // negative code.
        return restored < 0 ? restored : rc;
    }
    // Only the first byte of the value is used as the mode.
    case DEVICE_CONFIG_POWER_MODE:
        if (value == nullptr || length < 1) return QEL_ERROR_INVALID_ARGUMENTS;
        return qel_imu9_set_power_mode(s, *static_cast<const uint8_t*>(value));
    default:
        return QEL_ERROR_UNSPECIFIED;
    }
}

// On success the answer is the count of bytes written into value, as with the 1 for the power
// mode.
int get_sensor_config(void* instance, int sensor, int type, void* value, uint16_t length) {
    qel_imu9* s = &self(instance)->state;
    const int index = DeviceImu9_sensor_index(sensor);
    if (value == nullptr) return QEL_ERROR_INVALID_ARGUMENTS;
    switch (type) {
    case kConfigBias: {
        int32_t q16[3];
        if (length < sizeof q16) return QEL_ERROR_INVALID_ARGUMENTS;
        const int rc = qel_imu9_get_bias(s, index, q16);
        // The 12 bytes are copied only on a positive answer; on an error value is left untouched.
        if (rc > 0) std::memcpy(value, q16, sizeof q16);
        return rc;
    }
    case DEVICE_CONFIG_FSR: {
        uint8_t out[2] = {};
        const int rc = qel_imu9_get_fsr(s, index, out);
        // A size too big for the caller's buffer is refused before copying: an answer of 2 with
        // length 1 gives QEL_ERROR_WRONG_SIZE and nothing is written.
        if (rc > length) return QEL_ERROR_WRONG_SIZE;
        if (rc > 0) std::memcpy(value, out, static_cast<size_t>(rc));
        return rc;
    }
    case DEVICE_CONFIG_POWER_MODE:
        if (length < 1) return QEL_ERROR_INVALID_ARGUMENTS;
        *static_cast<uint8_t*>(value) = 0;  // the mode is not read back
        return 1;
    default:
        return QEL_ERROR_UNSPECIFIED;
    }
}

// Raw register numbers: 8 bits, and on SPI 7 (bit 7 would turn a write into a read).
int raw_register(const qel_imu9* s, uint16_t reg) {
    // For example 0x80 passes over I2C but is refused on SPI; 0x100 is refused on both.
    if (reg > 0xFF || (s->is_spi != 0 && reg >= 0x80)) return QEL_ERROR_INVALID_ARGUMENTS;
    return reg;
}

int write_mems_register(void* instance, int /*sensor*/, uint16_t reg, const uint8_t* data, uint16_t length) {
    qel_imu9* s = &self(instance)->state;
    const int r = raw_register(s, reg);
    if (r < 0) return r;
    const int rc = qel_imu9_serif_write(s, static_cast<uint8_t>(r), data, length);
    // A raw write may have moved either bank.
    qel_imu9_reset_bank_cache(s);
    return rc;
}

int read_mems_register(void* instance, int /*sensor*/, uint16_t reg, uint8_t* data, uint16_t length) {
    qel_imu9* s = &self(instance)->state;
    const int r = raw_register(s, reg);
    return r < 0 ? r : qel_imu9_serif_read(s, static_cast<uint8_t>(r), data, length);
}

// The sensor must pass ping and be one of the five types below; whichever it is, gyro, accel and
// compass must all pass.
int self_test(void* instance, int sensor) {
    if (ping(instance, sensor) != 0) return QEL_ERROR_INVALID_ARGUMENTS;
    if (sensor != SENSOR_ACCELEROMETER && sensor != SENSOR_MAGNETOMETER && sensor != SENSOR_GYROSCOPE &&
        sensor != SENSOR_RAW_ACCELEROMETER && sensor != SENSOR_RAW_GYROSCOPE) {
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    return DeviceImu9_run_self_test(self(instance), QEL_IMU9_ST_GYRO | QEL_IMU9_ST_ACCEL | QEL_IMU9_ST_COMPASS);
}

// Positional table: each entry must stay in the slot the trailing number gives it in
// DeviceRoutines; nullptr slots are routines this device does not offer.
constexpr DeviceRoutines kRoutines = {
    whoami,               // 0
    reset,                // 1
    setup,                // 2
    cleanup,              // 3
    load,                 // 4
    poll,                 // 5
    self_test,            // 6
    nullptr,              // 7 get_fw_version
    ping,                 // 8
    nullptr,              // 9 set_running_state
    enable_sensor,        // 10
    set_sensor_period,    // 11
    set_sensor_timeout,   // 12
    nullptr,              // 13 flush_sensor
    nullptr,              // 14 set_sensor_bias
    nullptr,              // 15 get_sensor_bias
    set_mounting_matrix,  // 16
    nullptr,              // 17 get_sensor_data
    set_sensor_config,    // 18
    get_sensor_config,    // 19
    write_mems_register,  // 20
    read_mems_register,   // 21
};

}  // namespace

// Exported wrappers so code outside this file reaches the same routines that the table holds.
int DeviceImu9_whoami(void* instance, uint8_t* out) { return whoami(instance, out); }
int DeviceImu9_setup(void* instance) { return setup(instance); }
int DeviceImu9_reset(void* instance) { return reset(instance); }
int DeviceImu9_load(void* instance, int what, const uint8_t* image, uint32_t size, uint8_t verify, uint8_t force) {
    return load(instance, what, image, size, verify, force);
}
int DeviceImu9_write_mems_register(void* instance, int sensor, uint16_t reg, const uint8_t* data, uint16_t length) {
    return write_mems_register(instance, sensor, reg, data, length);
}
int DeviceImu9_read_mems_register(void* instance, int sensor, uint16_t reg, uint8_t* data, uint16_t length) {
    return read_mems_register(instance, sensor, reg, data, length);
}

// Both builds share one routine table and differ only in the variant record they pair it with.
const DeviceRoutines DeviceQmt45279 = kRoutines;
const DeviceRoutines DeviceQmt45379 = kRoutines;
const DeviceImu9Build DeviceImu9_qmt45279 = {&qel_imu9_qmt45279, &DeviceQmt45279};
const DeviceImu9Build DeviceImu9_qmt45379 = {&qel_imu9_qmt45379, &DeviceQmt45379};

// Linear search of kTypeOfIndex: SENSOR_GYROSCOPE gives 1; a type not in the table gives
// QEL_IMU9_INDEX_UNKNOWN, which is also the table's length.
int DeviceImu9_sensor_index(int sensor) {
    for (int i = 0; i < QEL_IMU9_INDEX_UNKNOWN; ++i) {
        if (kTypeOfIndex[i] == sensor) return i;
    }
    return QEL_IMU9_INDEX_UNKNOWN;
}

// Inverse of DeviceImu9_sensor_index for indices inside the table.
int DeviceImu9_sensor_type(int index) {
    return index >= 0 && index < QEL_IMU9_INDEX_UNKNOWN ? kTypeOfIndex[index] : kUnknownType;
}

void DeviceImu9_init(DeviceImu9* device, const DeviceImu9Build* build, const SerifHal* serif,
                     const DeviceListener* listener, const uint8_t* image, uint32_t image_size) {
    // Zeroes the whole device, self_test_done and the chip flags among them, before qel_imu9_init
    // fills in the state.
    std::memset(device, 0, sizeof *device);
    device->header.instance = device;
    device->header.vt = build->routines;
    device->header.listener = listener;
    // Only the pointer is kept: the image bytes must outlive the device, as the client's
    // ImageBuffer does by living as long as the client.
    device->image = image;
    device->image_size = image_size;
    qel_imu9_init(&device->state, build->variant, serif);
    qel_imu9_mounting_defaults(&device->state);
    build->variant->reset_defaults(&device->state);
    // Registers the compass as type 3 at address 0x0C; no bus traffic follows from init alone in
    // the code here.
    qel_imu9_compass_setup(&device->state, 3, 0x0C);
}

// Once a run has passed, later calls only warn and answer 0; a failed run leaves self_test_done at
// 0, so it can be run again.
int DeviceImu9_run_self_test(DeviceImu9* device, int required) {
    qel_imu9* s = &device->state;
    if (s->self_test_done != 0) {
        qel_msg(QEL_MSG_LEVEL_WARNING, "Self-test already ran once!");
        return 0;
    }
    const DeviceRoutines* vt = device->header.vt;
    // Sensors are disabled and the chip soft-reset before the test; the reset afterwards sets the
    // device up again whatever the outcome, and neither result is checked.
    vt->cleanup(device);
    const int bits = qel_imu9_self_test(s);
    // required 0: any sensor passing is enough.
    const bool passed = required != 0 ? (bits & required) == required : bits > 0;
    if (passed) s->self_test_done = 1;
    vt->reset(device);
    return passed ? 0 : QEL_ERROR_UNSPECIFIED;
}

// Maps the driver's index to the public type; an index out of range becomes 70 and is dropped by
// deliver.
void DeviceImu9_on_data(void* owner, int index, uint32_t ts_low, uint32_t ts_high, const void* values,
                        const void* accuracy) {
    DeviceImu9_deliver(static_cast<DeviceImu9*>(owner), DeviceImu9_sensor_type(index), ts_low, ts_high, values,
                       accuracy);
}

void DeviceImu9_deliver(DeviceImu9* d, int type, uint32_t ts_low, uint32_t ts_high, const void* values,
                        const void* accuracy) {
    const PayloadRow* row = nullptr;
    for (const PayloadRow& r : kPayload) {
        if (r.type == type) row = &r;
    }
    if (row == nullptr) {
        qel_msg(QEL_MSG_LEVEL_WARNING, "Unexpected sensor id %d. Data Ignored.", type);
        return;
    }
    SensorEvent event;
    // Zeroing leaves every byte that no row fills at 0, including the whole payload when values is
    // null.
    std::memset(&event, 0, sizeof event);
    event.sensor = static_cast<uint32_t>(type);
    event.status = SENSOR_EVENT_DATA;
    // The two halves make one 64-bit stamp: ts_high 1 and ts_low 5 give 0x100000005.
    event.timestamp = (static_cast<uint64_t>(ts_high) << 32) | ts_low;
    if (row->values == kEventOne) {
        const int32_t one = 1;
        std::memcpy(event.data, &one, sizeof one);
    } else if (values != nullptr) {
        // values times 4 bytes: a row of 4 copies 16 bytes, a row of 6 copies 24.
        std::memcpy(event.data, values, static_cast<size_t>(row->values) * 4);
    }
    if (accuracy != nullptr && row->accuracy == Accuracy::Byte24) {
        int32_t a = 0;
        std::memcpy(&a, accuracy, sizeof a);
        // Only the low byte of the int32 accuracy survives: 3 stays 3, and 0x103 also becomes 3.
        event.data[24] = static_cast<uint8_t>(a);
    } else if (accuracy != nullptr && row->accuracy == Accuracy::Float16) {
        // The float accuracy lands at data[16], right after the four values these rows carry.
        std::memcpy(event.data + 16, accuracy, sizeof(float));
    }
    device_deliver_event(&d->header, &event);
}
