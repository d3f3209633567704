/*
 * Parses the arguments of sensor commands: short names, integers, floats, periods and timeouts,
 * with ',' as a thousands separator, refusing numbers out of range rather than wrapping them. The
 * short-name table sits behind an atomic pointer that setSensorNameTable replaces and that
 * findSensorShortName and isAllSensors read. Text is checked with looksDecimal before Poco parses
 * it, so stray characters are refused. parseDouble runs a second strtod pass to tell an
 * overflowing number (Wrong) from a non-number (Absent).
 */
#include "console/sensor_args.h"

#include "console/command_line.h"
#include "console/current_device.h"
#include "device/device_client.h"
#include "device/sensor_types.h"

#include <Poco/NumberParser.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace {

bool hasDigit(const std::string& word) {
    return std::any_of(word.begin(), word.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// An optional sign, then digits and thousands separators with at least one digit.
bool looksDecimal(const std::string& word) {
    // Skips one leading sign. A lone "-" or "+" then leaves nothing to read and is refused.
    std::size_t i = (!word.empty() && (word[0] == '-' || word[0] == '+')) ? 1 : 0;
    if (i == word.size()) return false;
    for (; i < word.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(word[i])) && word[i] != ',') return false;
    }
    // Text made only of separators, such as "+,,", passes the loop but holds no digit.
    return hasDigit(word);
}

// A decimal floating-point number: Ok when it reads and is finite, Wrong when it reads but is
// too large for a double ("1e999"), else Absent.
ArgRead parseDouble(const std::string& word, double& value) {
    // Words without a digit, such as "inf" or "nan", count as not given.
    if (!hasDigit(word)) return ArgRead::Absent;
    if (Poco::NumberParser::tryParseFloat(word, value, '.', ',')) {
        return std::isfinite(value) ? ArgRead::Ok : ArgRead::Wrong;
    }
    // Poco refused the text. strtod on a copy without commas tells "1e999" (whole text read,
    // infinite, so Wrong) from "12abc" (stops early, so Absent).
    std::string plain = word;
    plain.erase(std::remove(plain.begin(), plain.end(), ','), plain.end());
    char* end = nullptr;
    const double d = std::strtod(plain.c_str(), &end);
    const bool whole = end != nullptr && *end == '\0' && end != plain.c_str();
    return whole && std::isinf(d) ? ArgRead::Wrong : ArgRead::Absent;
}

constexpr double kMaxU32 = static_cast<double>(std::numeric_limits<uint32_t>::max());

// Microseconds, truncated, when they fit in 32 bits.
ArgRead toMicroseconds(double us, uint32_t& out) {
    // The negated test also refuses NaN. Truncating first lets 4294967295.9 through as 4294967295.
    if (!(us >= 0.0) || std::trunc(us) > kMaxU32) return ArgRead::Wrong;
    out = static_cast<uint32_t>(us);
    return ArgRead::Ok;
}

const SensorNameTable kNoSensorNames = {nullptr, 0, QEL_SENSOR_TYPE_MASK};
// Atomic, so reader threads see either the empty table or a whole new one, never a torn pointer.
std::atomic<const SensorNameTable*> g_sensorNames{&kNoSensorNames};

}  // namespace

void setSensorNameTable(const SensorNameTable& table) {
    g_sensorNames.store(&table);
}

int findSensorShortName(const std::string& name) {
    const SensorNameTable& table = *g_sensorNames.load();
    for (std::size_t i = 0; i < table.count; ++i) {
        if (name == table.rows[i].name) return static_cast<int>(table.rows[i].value);
    }
    return -1;
}

bool parseDecimalInt(const std::string& word, int& value) {
    // Only a sign, digits and commas ever reach Poco.
    return looksDecimal(word) && Poco::NumberParser::tryParse(word, value, ',');
}

bool parseDecimalUnsigned(const std::string& word, uint32_t& value) {
    unsigned v = 0;
    // A leading '-' is refused up front, so negative text never becomes a large unsigned value.
    if (!looksDecimal(word) || word[0] == '-' ||
        !Poco::NumberParser::tryParseUnsigned(word, v, ',')) {
        return false;
    }
    value = v;
    return true;
}

bool parseHexArg(const std::string& word, uint32_t& value) {
    unsigned v = 0;
    if (!Poco::NumberParser::tryParseHex(word, v)) return false;
    value = v;
    return true;
}

bool parseFloatArg(const std::string& word, float& value) {
    double d = 0;
    // 1e39 fits a double but exceeds FLT_MAX, so it is refused instead of turning into infinity.
    if (parseDouble(word, d) != ArgRead::Ok || std::fabs(d) > FLT_MAX) return false;
    value = static_cast<float>(d);
    return true;
}

int parseSensorArg(const std::string& word) {
    const int named = findSensorShortName(word);
    if (named != -1) return named;

    uint32_t value = 0;
    int signedValue = 0;
    // Tried in this order: signed first ("-1" gives 0xFFFFFFFF), then unsigned for values above
    // INT_MAX ("3000000000"), then hex ("1a").
    if (parseDecimalInt(word, signedValue)) {
        value = static_cast<uint32_t>(signedValue);
    } else if (!parseDecimalUnsigned(word, value) && !parseHexArg(word, value)) {
        return -1;
    }
    // Only the type part is checked; the wake-up bit passes through untouched.
    if ((value & QEL_SENSOR_TYPE_MASK) >= qel_sensor_type_count()) return -1;
    return static_cast<int>(value);
}

bool readSensorCommand(const std::string& args, std::size_t minWords,
                       std::vector<std::string>& words, int& sensor) {
    words = splitWords(args);
    // Even with minWords of 0, a first word is needed to name the sensor.
    if (words.empty() || words.size() < minWords) return false;
    sensor = parseSensorArg(words[0]);
    return sensor != -1;
}

bool isAllSensors(int sensor) {
    return (static_cast<uint32_t>(sensor) & QEL_SENSOR_TYPE_MASK) == g_sensorNames.load()->allSensorsType;
}

void forEachSensor(DeviceClient& device, int sensor, const std::function<void(int)>& action) {
    if (!isAllSensors(sensor)) {
        action(sensor);
        return;
    }
    // The wake-up bit of the all-sensors argument is carried onto each expanded type.
    const uint32_t wake = static_cast<uint32_t>(sensor) & QEL_SENSOR_WAKEUP_FLAG;
    for (uint32_t type = 1; type < QEL_SENSOR_TYPE_COUNT; ++type) {
        const int each = static_cast<int>(type | wake);
        // Types whose ping fails are skipped without calling the action.
        if (device.pingSensor(each)) action(each);
    }
}

ArgRead parsePeriodArg(const std::string& word, uint32_t& periodUs) {
    double number = 0;
    // Example: "1/50" gives 1000000 / 50 = 20000 microseconds.
    if (word.compare(0, 2, "1/") == 0) {
        const ArgRead rate = parseDouble(word.substr(2), number);
        if (rate != ArgRead::Ok) return rate;
        if (!(number > 0.0)) return ArgRead::Wrong;
        return toMicroseconds(1000000.0 / number, periodUs);
    }
    const ArgRead ms = parseDouble(word, number);
    if (ms != ArgRead::Ok) return ms;
    // Example: "2.5" milliseconds gives 2500 microseconds.
    return toMicroseconds(number * 1000.0, periodUs);
}

ArgRead parseTimeoutArg(const std::string& word, uint32_t& timeoutMs) {
    // A word that is not decimal counts as absent, leaving it for another argument. A decimal that
    // is too large, such as "5000000000", is Wrong.
    if (!looksDecimal(word)) return ArgRead::Absent;
    return parseDecimalUnsigned(word, timeoutMs) ? ArgRead::Ok : ArgRead::Wrong;
}

DeviceClient& commandDevice() {
    DeviceClient* device = currentDevice();
    if (device == nullptr) throw std::runtime_error("No device to act on");
    return *device;
}
