#pragma once
// quorix's short names of the sensors ("acc", "wacc", "all", ...), handed to the console's sensor
// readers at start.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/sensor_args.h"

// Number of rows of sensorShortNames: 71 base names, each followed by its wake-up form.
constexpr std::size_t kSensorShortNameCount = 142;

// The value standing for every sensor type ("all"; "wall" has bit 31 set as well).
constexpr uint32_t kAllSensorsType = 70;

// Rows 0 and 1 are "all" and "wall"; after them every base name is followed by its wake-up
// form: the same name with a "w" in front and the value with bit 31 set. The base rows are in
// the order "ids" lists them.
extern const SensorShortName sensorShortNames[kSensorShortNameCount];

// The same rows as the console's sensor readers take them (installed by Quorix).
extern const SensorNameTable kQuorixSensorNames;
