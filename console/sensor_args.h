#pragma once
// Reading the arguments of the sensor commands: sensor names and numbers, periods, timeouts and
// the other numbers a user types. Every reader checks range: a number that does not fit where it
// goes is refused, never wrapped.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DeviceClient;

// A short name of a sensor ("acc", "wacc", "all", ...).
struct SensorShortName {
    const char* name;
    uint32_t value;  // sensor value: type, plus bit 31 for the wake-up form
};

// The short names a program's sensor commands accept, and the type standing for every sensor
// ("all"). Each program hands its own table in at start with setSensorNameTable.
struct SensorNameTable {
    const SensorShortName* rows;
    std::size_t count;
    uint32_t allSensorsType;
};

// Makes the table (not copied; it must outlive its use) the one the readers below use. Before any
// call no short name is known and no type stands for every sensor.
void setSensorNameTable(const SensorNameTable& table);

// The value of the short name in the table handed in (exact, case-sensitive match of the whole
// word), or -1 when no row has that name.
int findSensorShortName(const std::string& name);

// The sensor of a word: a short name ("acc", "wacc", "all", ...), else a decimal number (',' may
// separate thousands; -2147483648..4294967295, a negative one standing for the same 32 bits),
// else a hexadecimal number (optional "0x"). A number is taken only when its type part
// (value & 0x7fffffff) is a type of the process's table (qel_sensor_type_count). -1 for anything else.
int parseSensorArg(const std::string& word);

// The words of a sensor command's arguments (split at blanks) and the sensor its first word names.
// False, a wrong argument, when there are fewer than minWords words or the first names no sensor.
bool readSensorCommand(const std::string& args, std::size_t minWords,
                       std::vector<std::string>& words, int& sensor);

// True for the value of "all" or "wall" (the type part of the table's all-sensors type).
bool isAllSensors(int sensor);

// Runs the action on the sensor; for "all" or "wall" on every type 1..69 (with the wake-up bit
// of the argument) that the device answers a ping for, in increasing order. A ping failing with
// an error other than "not supported" throws and ends the loop there.
void forEachSensor(DeviceClient& device, int sensor, const std::function<void(int)>& action);

// Outcome of reading an optional number.
enum class ArgRead {
    Ok,      // read and stored
    Absent,  // not a number at all: the argument counts as not given
    Wrong,   // a number, but one that does not fit (negative, too large, a rate of 0, ...)
};

// A period in milliseconds ("20", "2.5") or, after "1/", a rate in hertz ("1/50"); '.' is the
// decimal point and ',' separates thousands. The result is in microseconds, truncated, and must
// fit in 32 bits; a negative period and a rate that is not above 0 are Wrong.
ArgRead parsePeriodArg(const std::string& word, uint32_t& periodUs);

// A timeout: a decimal integer of milliseconds (',' thousands) that fits in 32 bits unsigned.
ArgRead parseTimeoutArg(const std::string& word, uint32_t& timeoutMs);

// A decimal integer (',' thousands, optional sign) within the range of int.
bool parseDecimalInt(const std::string& word, int& value);
// An unsigned decimal integer (',' thousands) within 32 bits.
bool parseDecimalUnsigned(const std::string& word, uint32_t& value);
// A hexadecimal number with an optional "0x" prefix, within 32 bits.
bool parseHexArg(const std::string& word, uint32_t& value);
// A decimal floating-point number ('.' decimal point, ',' thousands) that a float can hold.
bool parseFloatArg(const std::string& word, float& value);

// The device the commands act on; throws std::runtime_error when there is none.
DeviceClient& commandDevice();
