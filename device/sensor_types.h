#pragma once
// Sensor-type numbering and names. A sensor value carries the type in bits 0-30 and the
// wake-up variant in bit 31.
#include <cstdint>

constexpr uint32_t QEL_SENSOR_TYPE_COUNT = 70;             // types 0..69
constexpr uint32_t QEL_SENSOR_WAKEUP_FLAG = 0x80000000u;   // bit 31: wake-up variant
constexpr uint32_t QEL_SENSOR_TYPE_MASK = 0x7fffffffu;     // bits 0-30: the type

enum SensorType : uint32_t {
    SENSOR_RESERVED = 0,
    SENSOR_ACCELEROMETER = 1,
    SENSOR_MAGNETOMETER = 2,
    SENSOR_ORIENTATION = 3,
    SENSOR_GYROSCOPE = 4,
    SENSOR_LIGHT = 5,
    SENSOR_PRESSURE = 6,
    SENSOR_TEMPERATURE = 7,
    SENSOR_PROXIMITY = 8,
    SENSOR_GRAVITY = 9,
    SENSOR_LINEAR_ACCELERATION = 10,
    SENSOR_ROTATION_VECTOR = 11,
    SENSOR_HUMIDITY = 12,
    SENSOR_AMBIENT_TEMPERATURE = 13,
    SENSOR_UNCAL_MAGNETOMETER = 14,
    SENSOR_GAME_ROTATION_VECTOR = 15,
    SENSOR_UNCAL_GYROSCOPE = 16,
    SENSOR_SMD = 17,
    SENSOR_STEP_DETECTOR = 18,
    SENSOR_STEP_COUNTER = 19,
    SENSOR_GEOMAG_ROTATION_VECTOR = 20,
    SENSOR_HEART_RATE = 21,
    SENSOR_TILT_DETECTOR = 22,
    SENSOR_WAKE_GESTURE = 23,
    SENSOR_GLANCE_GESTURE = 24,
    SENSOR_PICK_UP_GESTURE = 25,
    SENSOR_BAC = 26,
    SENSOR_PDR = 27,
    SENSOR_B2S = 28,
    SENSOR_3AXIS = 29,
    SENSOR_EIS = 30,
    SENSOR_OIS_0 = 31,
    SENSOR_RAW_ACCELEROMETER = 32,
    SENSOR_RAW_GYROSCOPE = 33,
    SENSOR_RAW_MAGNETOMETER = 34,
    SENSOR_RAW_TEMPERATURE = 35,
    SENSOR_CUSTOM_PRESSURE = 36,
    SENSOR_MIC = 37,
    SENSOR_QVARM = 38,
    SENSOR_RAW_PPG = 39,
    SENSOR_HRV = 40,
    SENSOR_SLEEP_ANALYSIS = 41,
    SENSOR_BAC_EXTENDED = 42,
    SENSOR_BAC_STATISTICS = 43,
    SENSOR_FLOOR_CLIMB_COUNTER = 44,
    SENSOR_ENERGY_EXPENDITURE = 45,
    SENSOR_DISTANCE = 46,
    SENSOR_SHAKE = 47,
    SENSOR_DOUBLE_TAP = 48,
    SENSOR_CUSTOM0 = 49,
    SENSOR_CUSTOM1 = 50,
    SENSOR_CUSTOM2 = 51,
    SENSOR_CUSTOM3 = 52,
    SENSOR_CUSTOM4 = 53,
    SENSOR_CUSTOM5 = 54,
    SENSOR_CUSTOM6 = 55,
    SENSOR_CUSTOM7 = 56,
    SENSOR_WOM = 57,
    SENSOR_SEDENTARY_REMIND = 58,
    SENSOR_DATA_ENCRYPTION = 59,
    SENSOR_FSYNC_EVENT = 60,
    SENSOR_HIGH_RATE_GYRO = 61,
    SENSOR_CUSTOM_BAC_SC_EE_DIST = 62,
    SENSOR_HRM_LOGGER = 63,
    SENSOR_PRED_QUAT_0 = 64,
    SENSOR_PRED_QUAT_1 = 65,
    SENSOR_OIS_1 = 66,
    SENSOR_LOW_G = 67,
    SENSOR_HIGH_G = 68,
    SENSOR_TAP = 69,
};

// One row per type: [type][0] the name, [type][1] the wake-up name (the name + "_WU").
extern const char* const sensorTypeNames[QEL_SENSOR_TYPE_COUNT][2];

// The sensor types a program knows: how many (types 0..count-1, at most QEL_SENSOR_TYPE_COUNT)
// and their names. quorix knows all 70 with sensorTypeNames; a program with fewer types hands
// its own table in at start, before any thread reads it.
struct SensorTypeTable {
    uint32_t count;
    const char* const (*names)[2];  // count rows: [type][0] the name, [type][1] the wake-up name
};
extern const SensorTypeTable kQuorixSensorTypes;
// Makes the table (not copied; it must outlive its use) the process's; the default is quorix's.
void qel_set_sensor_type_table(const SensorTypeTable* table);
// Number of sensor types of the process's table.
uint32_t qel_sensor_type_count();

// Name of a sensor value: the wake-up name when bit 31 is set, else the name; "" when the
// type (bits 0-30) is beyond the process's table. Never null.
const char* qel_sensor_type_name(uint32_t sensor);

// The same for a sensor value held in an int (the routine and command interfaces pass sensors as
// int; a negative one stands for the same 32 bits).
inline const char* qel_sensor_name(int sensor) {
    return qel_sensor_type_name(static_cast<uint32_t>(sensor));
}
