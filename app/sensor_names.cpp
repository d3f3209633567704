/*
 * Defines the console's table of sensor short names and looks names up in it. Each SENSOR_NAME use
 * emits two rows. The first is the base name with its type. The second joins the literal "w" to
 * the name and ORs the type with QEL_SENSOR_WAKEUP_FLAG, so SENSOR_NAME("acc",
 * SENSOR_ACCELEROMETER) gives "acc" and "wacc". Two names may share a value: "ois" and "ois0" both
 * give SENSOR_OIS_0. No two rows share a name, though: the only base names starting with "w" are
 * "wake" and "wom", and there is no base name "ake" or "om".
 */
#include "app/sensor_names.h"

#include "device/sensor_types.h"

// A base row and its wake-up row.
#define SENSOR_NAME(name, type) \
    {name, (type)}, { "w" name, (type) | QEL_SENSOR_WAKEUP_FLAG }

// Sized by its rows: a row too many or too few conflicts with the declaration.
const SensorShortName sensorShortNames[] = {
    SENSOR_NAME("all", kAllSensorsType),
    SENSOR_NAME("acc", SENSOR_ACCELEROMETER),
    SENSOR_NAME("atemp", SENSOR_AMBIENT_TEMPERATURE),
    SENSOR_NAME("axis", SENSOR_3AXIS),
    SENSOR_NAME("lowg", SENSOR_LOW_G),
    SENSOR_NAME("highg", SENSOR_HIGH_G),
    SENSOR_NAME("pred0", SENSOR_PRED_QUAT_0),
    SENSOR_NAME("pred1", SENSOR_PRED_QUAT_1),
    SENSOR_NAME("b2s", SENSOR_B2S),
    SENSOR_NAME("bac", SENSOR_BAC),
    SENSOR_NAME("georv", SENSOR_GEOMAG_ROTATION_VECTOR),
    SENSOR_NAME("glance", SENSOR_GLANCE_GESTURE),
    SENSOR_NAME("gra", SENSOR_GRAVITY),
    SENSOR_NAME("grv", SENSOR_GAME_ROTATION_VECTOR),
    SENSOR_NAME("gyr", SENSOR_GYROSCOPE),
    SENSOR_NAME("hrm", SENSOR_HEART_RATE),
    SENSOR_NAME("humidity", SENSOR_HUMIDITY),
    SENSOR_NAME("light", SENSOR_LIGHT),
    SENSOR_NAME("linacc", SENSOR_LINEAR_ACCELERATION),
    SENSOR_NAME("mag", SENSOR_MAGNETOMETER),
    SENSOR_NAME("reserved", SENSOR_RESERVED),
    SENSOR_NAME("ori", SENSOR_ORIENTATION),
    SENSOR_NAME("pdr", SENSOR_PDR),
    SENSOR_NAME("pickup", SENSOR_PICK_UP_GESTURE),
    SENSOR_NAME("pres", SENSOR_PRESSURE),
    SENSOR_NAME("prox", SENSOR_PROXIMITY),
    SENSOR_NAME("rv", SENSOR_ROTATION_VECTOR),
    SENSOR_NAME("smd", SENSOR_SMD),
    SENSOR_NAME("stepc", SENSOR_STEP_COUNTER),
    SENSOR_NAME("stepd", SENSOR_STEP_DETECTOR),
    SENSOR_NAME("temp", SENSOR_TEMPERATURE),
    SENSOR_NAME("tilt", SENSOR_TILT_DETECTOR),
    SENSOR_NAME("ugyr", SENSOR_UNCAL_GYROSCOPE),
    SENSOR_NAME("umag", SENSOR_UNCAL_MAGNETOMETER),
    SENSOR_NAME("wake", SENSOR_WAKE_GESTURE),
    SENSOR_NAME("fsync", SENSOR_FSYNC_EVENT),
    SENSOR_NAME("eis", SENSOR_EIS),
    SENSOR_NAME("ois", SENSOR_OIS_0),
    SENSOR_NAME("ois0", SENSOR_OIS_0),
    SENSOR_NAME("ois1", SENSOR_OIS_1),
    SENSOR_NAME("racc", SENSOR_RAW_ACCELEROMETER),
    SENSOR_NAME("rgyr", SENSOR_RAW_GYROSCOPE),
    SENSOR_NAME("rmag", SENSOR_RAW_MAGNETOMETER),
    SENSOR_NAME("rtemp", SENSOR_RAW_TEMPERATURE),
    SENSOR_NAME("custpres", SENSOR_CUSTOM_PRESSURE),
    SENSOR_NAME("qvarm", SENSOR_QVARM),
    SENSOR_NAME("rppg", SENSOR_RAW_PPG),
    SENSOR_NAME("hrv", SENSOR_HRV),
    SENSOR_NAME("sleep", SENSOR_SLEEP_ANALYSIS),
    SENSOR_NAME("bacext", SENSOR_BAC_EXTENDED),
    SENSOR_NAME("bacstat", SENSOR_BAC_STATISTICS),
    SENSOR_NAME("floorcl", SENSOR_FLOOR_CLIMB_COUNTER),
    SENSOR_NAME("energy", SENSOR_ENERGY_EXPENDITURE),
    SENSOR_NAME("dist", SENSOR_DISTANCE),
    SENSOR_NAME("shake", SENSOR_SHAKE),
    SENSOR_NAME("doubletap", SENSOR_DOUBLE_TAP),
    SENSOR_NAME("sedentaryremind", SENSOR_SEDENTARY_REMIND),
    SENSOR_NAME("dataencryption", SENSOR_DATA_ENCRYPTION),
    SENSOR_NAME("wom", SENSOR_WOM),
    SENSOR_NAME("tap", SENSOR_TAP),
    SENSOR_NAME("hrgyr", SENSOR_HIGH_RATE_GYRO),
    SENSOR_NAME("bscd", SENSOR_CUSTOM_BAC_SC_EE_DIST),
    SENSOR_NAME("hrmlogger", SENSOR_HRM_LOGGER),
    SENSOR_NAME("cust0", SENSOR_CUSTOM0),
    SENSOR_NAME("cust1", SENSOR_CUSTOM1),
    SENSOR_NAME("cust2", SENSOR_CUSTOM2),
    SENSOR_NAME("cust3", SENSOR_CUSTOM3),
    SENSOR_NAME("cust4", SENSOR_CUSTOM4),
    SENSOR_NAME("cust5", SENSOR_CUSTOM5),
    SENSOR_NAME("cust6", SENSOR_CUSTOM6),
    SENSOR_NAME("cust7", SENSOR_CUSTOM7),
};

#undef SENSOR_NAME

// Row values come back as int, so a value with bit 31 set comes out negative through the cast. A
// caller tells a miss only by -1 itself, not by a sign test.
int findSensorShortName(const std::string& name) {
    // A linear scan over all 142 rows; since names are unique, row order never changes the answer.
    for (const SensorShortName& row : sensorShortNames) {
        // This is std::string's comparison with a C string, exact and case-sensitive: "ACC" or
        // "acc " misses, and an empty name matches no row.
        if (name == row.name) return static_cast<int>(row.value);
    }
    return -1;
}
