/*
 * Builds pellix's sensor tables and hands them to the readers: the type table copies the shared
 * names for types below kSensorConfig and adds SENSOR_CONFIG as type 67, and the short-name table
 * maps ten words, "all" included, to type numbers. The Quorix constructor installs both before any
 * name is looked up.
 */
#include "pellix/sensor_names.h"

namespace pellix {

namespace {

// quorix's names for 0..66, then SENSOR_CONFIG in both columns.
struct Rows {
    const char* names[kSensorTypeCount][2];
};

Rows makeRows() {
    // Value-initialised, so every entry starts null; the loop fills 0..66 and the two lines below
    // fill 67.
    Rows rows{};
    for (uint32_t type = 0; type < kSensorConfig; ++type) {
        rows.names[type][0] = sensorTypeNames[type][0];
        rows.names[type][1] = sensorTypeNames[type][1];
    }
    rows.names[kSensorConfig][0] = "SENSOR_CONFIG";
    rows.names[kSensorConfig][1] = "SENSOR_CONFIG";
    return rows;
}

const Rows& rows() {
    // Built once on first use; kSensorTypes points into it, so it must live for the whole process.
    static const Rows r = makeRows();
    return r;
}

}  // namespace

const SensorTypeTable kSensorTypes = {kSensorTypeCount, rows().names};

const SensorShortName kShortNames[10] = {
    {"all", kAllSensorsType},
    {"acc", SENSOR_ACCELEROMETER},
    {"mag", SENSOR_MAGNETOMETER},
    {"gyr", SENSOR_GYROSCOPE},
    {"rv", SENSOR_ROTATION_VECTOR},
    {"grv", SENSOR_GAME_ROTATION_VECTOR},
    {"racc", SENSOR_RAW_ACCELEROMETER},
    {"rgyr", SENSOR_RAW_GYROSCOPE},
    {"rmag", SENSOR_RAW_MAGNETOMETER},
    {"rtemp", SENSOR_RAW_TEMPERATURE},
};

// The count must match kShortNames' ten rows; kAllSensorsType marks "all".
const SensorNameTable kSensorNames = {kShortNames, 10, kAllSensorsType};

void installSensorTables() {
    qel_set_sensor_type_table(&kSensorTypes);
    setSensorNameTable(kSensorNames);
}

}  // namespace pellix
