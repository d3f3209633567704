// Routines of the 6-axis device objects.
#include "targets/imu6/device_imu6.h"

#include <cmath>
#include <cstring>

#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "device/sensor_event.h"

namespace {

// Sensor identifiers as the console passes them; qel_imu6_sensor_index maps them to driver
// indices.
constexpr int kAccel = 32;
constexpr int kGyro = 33;
constexpr int kCompass = 34;
constexpr int kTemperature = 35;
constexpr int kOis = 31;
constexpr int kWakeOnMotion = 57;
constexpr int kFsync = 60;

// One in Q30 fixed point (2^30). A mounting-matrix element e is stored as e * 2^30, so 0.5 becomes
// 536870912.
constexpr int32_t kQ30One = 1 << 30;
// A new device object holds this threshold until configuration 129 sets another; enable_sensor
// sends it when wake-on-motion is turned on.
constexpr uint8_t kDefaultWomThreshold = 32;

// Configuration types.
constexpr int kConfigMatrix = 1;
constexpr int kConfigFsr = 5;
constexpr int kConfigFilter = 6;
constexpr int kConfigCompassScale = 10;
constexpr int32_t kCompassScale = 10000;
constexpr int kConfigOffsets = 128;
constexpr int kConfigWomThreshold = 129;
// Six int32 offsets, 24 bytes, for both reading and writing configuration 128.
constexpr uint16_t kOffsetsLength = 24;

// Sensors the set-up gives their period and the reset disables, in order; the build says how
// many of each list apply.
constexpr int kSetupSensors[] = {kAccel, kGyro, kTemperature, kCompass};
// The build's reset_sensor_count takes a leading part of this list; a count below 5 leaves OIS
// undisabled.
constexpr int kResetSensors[] = {kAccel, kGyro, kTemperature, kCompass, kOis};

// Full-scale codes and their values (accel in mg, gyro in dps).
constexpr int32_t kAccelFsr[] = {2000, 4000, 8000, 16000};
// A value's position in its table is the code stored in the driver: 8000 mg is code 2, and 1000
// dps is code 2.
constexpr int32_t kGyroFsr[] = {250, 500, 1000, 2000};
// The low gyro ranges of the chip with the extras, codes 5, 6, 7 (each with its two spellings).
struct LowGyroRange {
    int32_t value, alias;
    uint8_t code;
};
constexpr LowGyroRange kLowGyroFsr[] = {{31, 32, 5}, {62, 63, 6}, {125, 125, 7}};

// Every routine's instance pointer is the DeviceImu6 itself, as DeviceImu6_init sets
// header.instance.
DeviceImu6* self(void* instance) { return static_cast<DeviceImu6*>(instance); }

const Imu6Build& build_of(const DeviceImu6* d) { return *d->driver.build; }

// Copies through memcpy, so a value pointer with any alignment is read without an aligned int32
// access.
int32_t read_i32(const void* value) {
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// Linear search returning the value's index, or -1 when the value is absent (e.g. 3000 mg).
int code_of(const int32_t* table, int count, int32_t value) {
    for (int code = 0; code < count; ++code) {
        if (table[code] == value) return code;
    }
    return -1;
}

int whoami(void* instance, uint8_t* out) {
    return qel_imu6_read_whoami(&self(instance)->driver, out);
}

// Declared ahead because setup_device applies periods before this definition.
int set_sensor_period(void* instance, int sensor, uint32_t period_us);

int setup(void* instance) { return DeviceImu6_setup(self(instance)); }

// Identity check, chip defaults, then the set-up period for the sensors of the build.
int setup_device(DeviceImu6* d) {
    // Stops at the first failing step and returns its code; the periods applied at the end do not
    // change the result.
    const Imu6Build& b = build_of(d);
    qel_msg(QEL_MSG_LEVEL_INFO, "Booting up %s...", b.name);
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Reading WHOAMI...");
    uint8_t id = 0;
    int rc = qel_imu6_read_whoami(&d->driver, &id);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Error %d when reading WHOAMI value", rc);
        return rc;
    }
    // A read that succeeds but returns all zeros or all ones is not accepted as an identity.
    if (id == 0x00 || id == 0xFF) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Unexpected WHOAMI value 0x%x. Aborting setup.", id);
        return QEL_ERROR_UNSPECIFIED;
    }
    qel_msg(QEL_MSG_LEVEL_INFO, "WHOAMI value: 0x%x", id);
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Putting %s in sleep mode...", b.name);
    rc = qel_imu6_init(&d->driver);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Error %d while setting-up device.", rc);
        return rc;
    }
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "We're good to go !");
    // Only the first setup_sensor_count sensors of accel, gyro, temperature and compass get
    // b.setup_period_us, which set_sensor_period truncates to milliseconds.
    for (int i = 0; i < b.setup_sensor_count; ++i) {
        set_sensor_period(d, kSetupSensors[i], b.setup_period_us);  // 34 refuses without a compass
    }
    return 0;
}

int reset(void* instance) {
    DeviceImu6* d = self(instance);
    const Imu6Build& b = build_of(d);
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Reseting device...");
    // Each disable result is ignored, so a sensor that refuses does not stop the reset.
    for (int i = 0; i < b.reset_sensor_count; ++i) {
        qel_imu6_enable(&d->driver, qel_imu6_sensor_index(kResetSensors[i]), 0);
    }
    const int rc = qel_imu6_soft_reset(&d->driver);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "%s soft reset returned %d", b.name, rc);
        return rc;
    }
    // The chip is set up again after the soft reset, which re-checks the identity and re-applies
    // the set-up periods.
    setup(instance);
    return 0;
}

int cleanup(void* instance) {
    // Cleanup is just a soft reset of the chip.
    return qel_imu6_soft_reset(&self(instance)->driver);
}

int poll(void* instance) { return DeviceImu6_poll(self(instance)); }

int self_test(void* instance, int sensor) { return DeviceImu6_self_test(self(instance), sensor); }


int ping_sensor(void* instance, int sensor) {
    // Ping only checks that the build has the sensor; it makes no bus access.
    return DeviceImu6_has_sensor(self(instance), sensor) ? 0 : QEL_ERROR_INVALID_ARGUMENTS;
}

int enable_sensor(void* instance, int sensor, uint8_t enable) {
    DeviceImu6* d = self(instance);
    if (!DeviceImu6_has_sensor(d, sensor)) {
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    // Wake-on-motion is switched by its threshold: enabling sends the stored wom_threshold and
    // disabling sends 0.
    if (sensor == kWakeOnMotion) {
        return qel_imu6_set_wom(&d->driver, enable ? d->wom_threshold : 0);
    }
    return qel_imu6_enable(&d->driver, qel_imu6_sensor_index(sensor), enable ? 1 : 0);
}

int set_sensor_period(void* instance, int sensor, uint32_t period_us) {
    DeviceImu6* d = self(instance);
    if (!DeviceImu6_has_sensor(d, sensor)) {
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    // The driver takes the period in whole milliseconds: 20000 us gives 20, 1500 us gives 1, and
    // anything under 1000 us gives 0.
    return qel_imu6_set_sample_rate(&d->driver, qel_imu6_sensor_index(sensor), period_us / 1000);
}

int set_mounting_matrix(void* instance, int sensor, const float matrix[9]) {
    DeviceImu6* d = self(instance);
    if (!DeviceImu6_has_sensor(d, sensor)) {
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    // Temperature, OIS, FSYNC and wake-on-motion pass the presence check but take no matrix.
    if (sensor != kAccel && sensor != kGyro && sensor != kCompass) {
        return QEL_ERROR_NOT_IMPLEMENTED;
    }
    // Q30 in 32 bits holds [-2, 2): an element of magnitude below 2 converts whole; 2 and beyond,
    // and NaN, are refused rather than wrapped.
    for (int i = 0; i < 9; ++i) {
        if (!(matrix[i] > -2.0f && matrix[i] < 2.0f)) {
            return QEL_ERROR_INVALID_ARGUMENTS;
        }
    }
    // Accel and gyro share one matrix, so setting it for either replaces it for both.
    int32_t* target = sensor == kCompass ? d->compass_matrix : d->ag_matrix;
    for (int i = 0; i < 9; ++i) {
        // The multiply is done in double, so the float is scaled without rounding: 1.0f gives
        // exactly 1073741824.
        target[i] = static_cast<int32_t>(static_cast<double>(matrix[i]) * kQ30One);
    }
    return 0;
}

// Maps a range value to its code, stores the code in the driver and, if the sensor is running,
// applies it. Any sensor other than accel or gyro leaves code at -1 and is refused.
int set_fsr(DeviceImu6* d, int sensor, int32_t value) {
    uint8_t index = 0;
    uint8_t* field = nullptr;
    int code = -1;
    if (sensor == kAccel) {
        code = code_of(kAccelFsr, 4, value);
        field = &d->driver.accel_fsr;
        index = IMU6_IDX_ACCEL;
    } else if (sensor == kGyro) {
        code = code_of(kGyroFsr, 4, value);
        // Builds with extras also accept both spellings of the low ranges: 31 and 32 both give
        // code 5. Without extras these values stay unknown and are refused.
        for (const LowGyroRange& r : kLowGyroFsr) {
            if (build_of(d).extras && (value == r.value || value == r.alias)) code = r.code;
        }
        field = &d->driver.gyro_fsr;
        index = IMU6_IDX_GYRO;
    }
    if (code < 0) {
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    *field = static_cast<uint8_t>(code);
    // Only stores the code when the build says so or the sensor is not running (anything other
    // than 1 from is_enabled).
    if (build_of(d).fsr_store_only || qel_imu6_is_enabled(&d->driver, index) != 1) {
        return 0;
    }
    // A running sensor is switched off and on again with the new code. Both calls always run, and
    // their results are ORed, so a failure in either gives a non-zero result.
    return qel_imu6_enable(&d->driver, index, 0) | qel_imu6_enable(&d->driver, index, 1);
}

int set_filter(DeviceImu6* d, int sensor, int32_t value) {
    // The unsigned compare also refuses negatives: -1 becomes 4294967295, above both limits.
    const uint32_t v = static_cast<uint32_t>(value);
    if (sensor == kAccel && v <= 7) {
        d->driver.accel_filter = static_cast<uint8_t>(v);
        return 0;
    }
    if (sensor == kGyro && v <= 6) {
        d->driver.gyro_filter = static_cast<uint8_t>(v);
        return 0;
    }
    return QEL_ERROR_INVALID_ARGUMENTS;
}

int set_sensor_config(void* instance, int sensor, int type, const void* value, uint16_t length) {
    DeviceImu6* d = self(instance);
    const Imu6Build& b = build_of(d);
    // A null value passes only with length 0, and every case below then fails its length check, so
    // null is never read.
    if (!DeviceImu6_has_sensor(d, sensor) || (value == nullptr && length > 0)) {
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    switch (type) {
        case kConfigMatrix: {
            float m[9];
            // Needs at least nine floats, 36 bytes; extra bytes are ignored.
            if (length < sizeof m) return QEL_ERROR_INVALID_ARGUMENTS;
            std::memcpy(m, value, sizeof m);
            return set_mounting_matrix(instance, sensor, m);
        }
        case kConfigFsr:
            if (length < sizeof(int32_t)) return QEL_ERROR_INVALID_ARGUMENTS;
            return set_fsr(d, sensor, read_i32(value));
        case kConfigFilter:
            // Refused outright on builds without set_filter_config, before the value is read.
            if (!b.set_filter_config || length < sizeof(int32_t)) return QEL_ERROR_INVALID_ARGUMENTS;
            return set_filter(d, sensor, read_i32(value));
        case kConfigOffsets: {
            if (length < kOffsetsLength) return QEL_ERROR_INVALID_ARGUMENTS;
            int32_t v[6];
            std::memcpy(v, value, sizeof v);
            // Only accel and gyro hold stored offsets; the six values go to the driver unchanged.
            if (sensor == kAccel) {
                qel_imu6_store_accel_offsets(&d->driver, v);
            } else if (sensor == kGyro) {
                qel_imu6_store_gyro_offsets(&d->driver, v);
            } else {
                return QEL_ERROR_INVALID_ARGUMENTS;
            }
            return 0;
        }
        case kConfigWomThreshold:
            if (!b.wom || sensor != kWakeOnMotion || length < 1) return QEL_ERROR_INVALID_ARGUMENTS;
            // Only the first byte of the value is kept, whatever the length.
            d->wom_threshold = static_cast<const uint8_t*>(value)[0];
            return 0;
        default:
            return QEL_ERROR_INVALID_ARGUMENTS;
    }
}

// Returns the number of bytes written (4 or 24) on success; length is the room available at out.
int get_sensor_config(void* instance, int sensor, int type, void* out, uint16_t length) {
    DeviceImu6* d = self(instance);
    if (!DeviceImu6_has_sensor(d, sensor) || out == nullptr) {
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    // Builds without get_fsr_config fall through to the final invalid-arguments result.
    if (type == kConfigFsr && build_of(d).get_fsr_config) {
        int32_t value = 0;
        if (length < sizeof value) return QEL_ERROR_INVALID_ARGUMENTS;
        if (sensor == kAccel && d->driver.accel_fsr < 4) {
            value = kAccelFsr[d->driver.accel_fsr];
        } else if (sensor == kGyro && d->driver.gyro_fsr < 4) {
            value = kGyroFsr[d->driver.gyro_fsr];
        } else if (sensor == kGyro && build_of(d).extras && d->driver.gyro_fsr >= 5 && d->driver.gyro_fsr <= 7) {
            value = kLowGyroFsr[d->driver.gyro_fsr - 5].value;
        } else {
            return QEL_ERROR_INVALID_ARGUMENTS;
        }
        std::memcpy(out, &value, sizeof value);
        return sizeof value;
    }
    // The compass scale is the fixed 10000, not read from the chip.
    if (type == kConfigCompassScale && sensor == kCompass) {
        if (length < sizeof kCompassScale) return QEL_ERROR_INVALID_ARGUMENTS;
        std::memcpy(out, &kCompassScale, sizeof kCompassScale);
        return sizeof kCompassScale;
    }
    if (type == kConfigOffsets) {
        if (length < kOffsetsLength || (sensor != kAccel && sensor != kGyro)) {
            return QEL_ERROR_INVALID_ARGUMENTS;
        }
        int32_t gyro[6];
        int32_t accel[6];
        // The driver reads both sets at once; only the requested one is copied out.
        qel_imu6_read_offsets(&d->driver, gyro, accel);
        std::memcpy(out, sensor == kAccel ? accel : gyro, kOffsetsLength);
        return kOffsetsLength;
    }
    return QEL_ERROR_INVALID_ARGUMENTS;
}

// The console passes 16-bit register numbers; the bus takes 8 bits, and on SPI bit 7 is the
// read flag, so those registers cannot be reached as given.
bool mems_register_reachable(const DeviceImu6* d, uint16_t reg) {
    // On I2C, 0x00 to 0xFF pass; on SPI only 0x00 to 0x7F pass, so 0x80 is refused.
    return reg <= 0xFF && !(d->driver.is_spi && reg >= 0x80);
}

int write_mems_register(void* instance, int /*sensor*/, uint16_t reg, const uint8_t* data, uint16_t length) {
    DeviceImu6* d = self(instance);
    if (!mems_register_reachable(d, reg)) return QEL_ERROR_INVALID_ARGUMENTS;
    // After the check the register fits in 8 bits, so the cast loses nothing.
    return qel_imu6_serif_write(&d->driver, static_cast<uint8_t>(reg), data, length);
}

int read_mems_register(void* instance, int /*sensor*/, uint16_t reg, uint8_t* data, uint16_t length) {
    DeviceImu6* d = self(instance);
    if (!mems_register_reachable(d, reg)) return QEL_ERROR_INVALID_ARGUMENTS;
    return qel_imu6_serif_read(&d->driver, static_cast<uint8_t>(reg), data, length);
}

// The kind, verify and force arguments are ignored; the whole image goes to the driver's ZPU3
// loader.
int load(void* instance, int /*what*/, const uint8_t* image, uint32_t size, uint8_t /*verify*/, uint8_t /*force*/) {
    qel_msg(QEL_MSG_LEVEL_INFO, "Attempting to load %u bytes into ZPU3...", static_cast<unsigned>(size));
    return qel_imu6_zpu3_load(&self(instance)->driver, image, size);
}

}  // namespace

// Public entry for set-up; the table's setup slot and reset reach the same code.
int DeviceImu6_setup(DeviceImu6* device) { return setup_device(device); }

// Slot positions follow DeviceRoutines' layout; a null slot is a routine these devices do not
// provide, including load in this table.
const DeviceRoutines kDeviceImu6Routines = {
    whoami,               // 0
    reset,                // 1
    setup,                // 2
    cleanup,              // 3
    nullptr,              // 4 load
    poll,                 // 5
    self_test,            // 6
    nullptr,              // 7
    ping_sensor,          // 8
    nullptr,              // 9
    enable_sensor,        // 10
    set_sensor_period,    // 11
    nullptr,              // 12
    nullptr,              // 13
    nullptr,              // 14
    nullptr,              // 15
    set_mounting_matrix,  // 16
    nullptr,              // 17
    set_sensor_config,    // 18
    get_sensor_config,    // 19
    write_mems_register,  // 20
    read_mems_register,   // 21
};

// The builds with a motion-processor memory: the same routines and `load`.
const DeviceRoutines kDeviceImu6LoadRoutines = [] {
    // A copy of the base table with only the load slot filled, built once during static
    // initialisation from the table defined just above.
    DeviceRoutines routines = kDeviceImu6Routines;
    routines.load = load;
    return routines;
}();

void DeviceImu6_init(DeviceImu6* device, const Imu6Build* build, const SerifHal* serif,
                     const DeviceListener* listener) {
    // Every field not set below starts at zero; the driver attach comes last so the memset cannot
    // wipe what it sets.
    std::memset(device, 0, sizeof *device);
    device->header.instance = device;
    // Builds with motion-processor memory get the table that includes load.
    device->header.vt = build->zpu_memory != 0 ? &kDeviceImu6LoadRoutines : &kDeviceImu6Routines;
    device->header.listener = listener;
    for (int i = 0; i < 3; ++i) {
        // Indices 0, 4 and 8 are the diagonal of a 3x3 matrix, so both matrices start as the
        // identity in Q30.
        device->ag_matrix[i * 4] = kQ30One;
        device->compass_matrix[i * 4] = kQ30One;
    }
    device->wom_threshold = kDefaultWomThreshold;
    qel_imu6_attach(&device->driver, build, serif);
}

bool DeviceImu6_has_sensor(const DeviceImu6* device, int sensor) {
    switch (sensor) {
        case kAccel:
        case kGyro:
        case kTemperature: return true;
        // Which sensors exist depends only on the build flags, plus the driver's own compass check
        // for the compass.
        case kWakeOnMotion: return device->driver.build->wom;
        case kCompass: return device->driver.build->extras && qel_imu6_has_compass(&device->driver);
        case kOis:
        case kFsync: return device->driver.build->extras;
        default: return false;
    }
}

void DeviceImu6_set_secondary_serif(DeviceImu6* device, const SerifHal* serif) {
    qel_imu6_attach_secondary(&device->driver, serif);
}

void DeviceImu6_set_aux_compass(DeviceImu6* device, int kind, int address) {
    qel_imu6& s = device->driver;
    s.compass_id = 0;
    s.compass_addr = 0;
    // Both fields are cleared first, so a build without extras or a kind other than 1 or 2 ends
    // with no compass, even after an earlier call set one.
    if (!s.build->extras || (kind != 1 && kind != 2)) return;
    s.compass_id = kind == 1 ? IMU6_COMPASS_AK09911 : IMU6_COMPASS_AK09912;
    // Only 7 address bits are kept: 0x8C becomes 0x0C.
    s.compass_addr = static_cast<uint8_t>(address & 0x7F);
}
