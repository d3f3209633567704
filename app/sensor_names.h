#pragma once
// The console's short names of the sensors ("acc", "wacc", "all", ...).
#include <cstddef>
#include <cstdint>
#include <string>

struct SensorShortName {
    const char* name;
    uint32_t value;  // sensor value: type, plus bit 31 for the wake-up form
};

// Number of rows of sensorShortNames: 71 base names, each followed by its wake-up form.
constexpr std::size_t kSensorShortNameCount = 142;

// The value standing for every sensor type ("all"; "wall" has bit 31 set as well).
constexpr uint32_t kAllSensorsType = 70;

// Rows 0 and 1 are "all" and "wall"; after them every base name is followed by its wake-up
// form: the same name with a "w" in front and the value with bit 31 set. The base rows are in
// the order "ids" lists them.
extern const SensorShortName sensorShortNames[kSensorShortNameCount];

// The value of the short name (exact, case-sensitive match of the whole word), or -1 when no
// row has that name.
int findSensorShortName(const std::string& name);
