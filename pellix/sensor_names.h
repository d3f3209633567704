#pragma once
// pellix's sensor types (0..67, 67 being the firmware information) and its ten short names.
#include <cstdint>

#include "console/sensor_args.h"
#include "device/sensor_types.h"

namespace pellix {

constexpr uint32_t kSensorTypeCount = 68;
constexpr uint32_t kSensorConfig = 67;    // SENSOR_CONFIG: the firmware information event
constexpr uint32_t kAllSensorsType = 68;  // "all"

extern const SensorTypeTable kSensorTypes;
// all 68, acc 1, mag 2, gyr 4, rv 11, grv 15, racc 32, rgyr 33, rmag 34, rtemp 35.
extern const SensorShortName kShortNames[10];
extern const SensorNameTable kSensorNames;

// Makes both tables the process's (sensor names, short names and the type count of the readers).
void installSensorTables();

}  // namespace pellix
