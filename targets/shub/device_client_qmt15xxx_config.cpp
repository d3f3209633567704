// Configuration keys of the sensor-hub clients: the setconfig/getconfig keys and the typed
// configuration records they become.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/check_rc.h"
#include "device/device_locker.h"
#include "device/qel_msg.h"
#include "device/sensor_config_setters.h"
#include "device/sensor_types.h"
#include "targets/shub/device_client_qmt15xxx.h"

namespace {

// The longest CUSTOM value the clients take (one byte less than their 64-byte buffer).
constexpr size_t kCustomMax = 63;
// Size of the buffer readConfig hands to get_sensor_config; kCustomMax keeps a CUSTOM value one
// byte below it.
constexpr uint16_t kConfigBufferSize = 64;
// Configuration type of the CUSTOM value without the typed keys.
constexpr int kCustomType = 0;

// The raw variants count as well, so fsr and bw also reach the raw accelerometer and, in
// isGyroscope, the uncalibrated and raw gyroscopes.
bool isAccelerometer(int sensor) { return sensor == SENSOR_ACCELEROMETER || sensor == SENSOR_RAW_ACCELEROMETER; }
bool isGyroscope(int sensor) {
    return sensor == SENSOR_GYROSCOPE || sensor == SENSOR_UNCAL_GYROSCOPE || sensor == SENSOR_RAW_GYROSCOPE;
}

// The value is logged as hex because CUSTOM bytes need not be printable; the bracketed number is
// its byte count.
void logCustom(int sensor, const std::string& value) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Updating QMT15xxx sensor %s configuration (CUSTOM=%s [%d])",
            qel_sensor_name(sensor), DeviceClientQmt15xxx::customToHexString(value).c_str(),
            static_cast<int>(value.size()));
}

void logKey(int sensor, const std::string& key, const std::string& value) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Updating QMT15xxx sensor %s configuration(%s=%s)", qel_sensor_name(sensor),
            key.c_str(), value.c_str());
}

// get_sensor_config into a zeroed 64-byte buffer; the byte count used is the answer's length,
// never more than the buffer holds.
std::string readConfig(Device* device, int sensor, int type, const char* failMessage, int* claimed) {
    // Zero-filled, so any bytes the device leaves unwritten read as zero.
    uint8_t buffer[kConfigBufferSize] = {};
    const int rc = device_call(device, &DeviceRoutines::get_sensor_config, sensor, type,
                               static_cast<void*>(buffer), kConfigBufferSize);
    // checkRc runs before rc is used as a length; after it, rc is taken as the byte count the
    // device reports.
    checkRc(rc, failMessage);
    *claimed = rc;
    // Clamped to the buffer: an rc of 100 yields 64 bytes, while claimed keeps 100 for the caller
    // to judge.
    const size_t n = static_cast<size_t>(rc) < sizeof buffer ? static_cast<size_t>(rc) : sizeof buffer;
    return std::string(reinterpret_cast<const char*>(buffer), n);
}

// One row per QVARM PID key: the key text, the hub configuration type and the message handed to
// checkRc on failure.
struct PidKey {
    const char* key;
    int type;
    const char* failMessage;
};

// Order is irrelevant; findPidKey scans every row for an exact match.
const PidKey kPidKeys[] = {
    {"prop", HUB_CONFIG_QVARM_PID_PROP, "Fail to set PID proportional paramter for QVARM"},
    {"intg", HUB_CONFIG_QVARM_PID_INTG, "Fail to set PID integral parameter  for QVARM"},
    {"deri", HUB_CONFIG_QVARM_PID_DERI, "Fail to set PID derivative parameter for QVARM"},
    {"rpid", HUB_CONFIG_QVARM_PID_RPID, "Fail to config PID status report for QVARM"},
};

// Linear scan with exact, case-sensitive comparison. It returns null for any other key, which
// callers read as "not a PID key".
const PidKey* findPidKey(const std::string& key) {
    for (const PidKey& k : kPidKeys) {
        if (key == k.key) return &k;
    }
    return nullptr;
}

}  // namespace

// Example: bytes 0x01 0xAB give "01 ab ", with a trailing blank. An empty value gives an empty
// string. digits holds two digits, the blank and the terminator.
std::string DeviceClientQmt15xxx::customToHexString(const std::string& value) {
    std::string text;
    text.reserve(value.size() * 3);
    for (const unsigned char byte : value) {
        char digits[4];
        // The unsigned char loop variable keeps bytes above 0x7F from printing as sign-extended
        // values.
        std::snprintf(digits, sizeof digits, "%02x ", byte);
        text += digits;
    }
    return text;
}

// The build decides which key set applies: typed keys when typed_config_keys is set, otherwise
// CUSTOM as type 0 only.
bool DeviceClientQmt15xxx::setSensorConfig(int sensor, const std::string& key, const std::string& value) {
    return build_.typed_config_keys ? setTypedConfig(sensor, key, value) : setCustomConfig(sensor, key, value);
}

bool DeviceClientQmt15xxx::getSensorConfig(int sensor, const std::string& key, std::string& out) {
    return build_.typed_config_keys ? getTypedConfig(sensor, key, out) : getCustomConfig(sensor, key, out);
}

// ---- "CUSTOM" as configuration type 0 ----

bool DeviceClientQmt15xxx::setCustomConfig(int sensor, const std::string& key, const std::string& value) {
    // Other keys and over-long values go to the default key handling rather than failing here, so
    // a value of 64 bytes or more never reaches the device as type 0.
    if (key != "CUSTOM" || value.size() > kCustomMax) return setSensorConfigDefault(sensor, key, value);
    logCustom(sensor, value);
    // The cast to uint16_t cannot lose anything, since the value is at most 63 bytes by this
    // point.
    checkRc(device_call(device, &DeviceRoutines::set_sensor_config, sensor, kCustomType,
                        static_cast<const void*>(value.data()), static_cast<uint16_t>(value.size())),
            "Fail to set sensor configuration");
    return true;
}

bool DeviceClientQmt15xxx::getCustomConfig(int sensor, const std::string& key, std::string& out) {
    // Unlike the setter, any other key simply returns false, with no default handling.
    if (key != "CUSTOM") return false;
    int claimed = 0;
    // claimed is not used for CUSTOM; out gets whatever readConfig returned.
    out = readConfig(device, sensor, kCustomType, "Fail to get sensor configuration", &claimed);
    return true;
}

// ---- the typed keys ----

bool DeviceClientQmt15xxx::setTypedConfig(int sensor, const std::string& key, const std::string& value) {
    // fsr and bw are accepted only for accelerometer or gyroscope sensors. For any other sensor
    // the key is refused, without falling through to the default keys.
    if (key == "fsr" || key == "bw") {
        const bool fsr = key == "fsr";
        if (isAccelerometer(sensor)) {
            logKey(sensor, key, value);
            return fsr ? setSensorConfigAccFSR(*this, value) : setSensorConfigAccBW(*this, value);
        }
        if (isGyroscope(sensor)) {
            logKey(sensor, key, value);
            return fsr ? setSensorConfigGyroFSR(*this, value) : setSensorConfigGyroBW(*this, value);
        }
        return false;
    }
    if (key == "CUSTOM") {
        // An over-long value is refused outright here, whereas the untyped path hands it to the
        // default keys.
        if (value.size() > kCustomMax) return false;
        logCustom(sensor, value);
        return setSensorConfigCustom(*this, sensor, value);
    }
    // temp is taken for any sensor number; its setter is not given the sensor.
    if (key == "temp") {
        logKey(sensor, key, value);
        return setSensorConfigQVARMPIDTemp(*this, value);
    }
    if (findPidKey(key) != nullptr) {
        // PID keys are accepted only on the QVARM sensor; elsewhere they return false instead of
        // reaching the default handling.
        if (sensor != SENSOR_QVARM) return false;
        logKey(sensor, key, value);
        return setSensorConfigQVARMPIDParameter(key, value);
    }
    return setSensorConfigDefault(sensor, key, value);
}

bool DeviceClientQmt15xxx::getTypedConfig(int sensor, const std::string& key, std::string& out) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Retrieving QMT15xxx sensor %s configuration(%s)", qel_sensor_name(sensor),
            key.c_str());
    int type = 0;
    // Only fsr, bw and CUSTOM can be read back; every other key returns false before any device
    // call.
    if (key == "fsr" || key == "bw") {
        if (!isAccelerometer(sensor) && !isGyroscope(sensor)) return false;
        type = key == "fsr" ? HUB_CONFIG_FSR : HUB_CONFIG_BW;
    } else if (key == "CUSTOM") {
        type = HUB_CONFIG_CUSTOM;
    } else {
        return false;
    }
    int claimed = 0;
    const std::string bytes = readConfig(device, sensor, type, "Fail retrieving sensor configuration", &claimed);
    out.clear();
    // CUSTOM is returned as raw bytes, without a length check beyond readConfig's clamp.
    if (type == HUB_CONFIG_CUSTOM) {
        out = bytes;
        return true;
    }
    // fsr and bw are read as at most two little-endian bytes; a device that claims more gives
    // false rather than a truncated number.
    if (claimed > 2) return false;
    uint8_t le[2] = {};
    // For a claimed length of 0, 1 or 2, the copy fills that many bytes of le and the rest stays
    // zero.
    std::memcpy(le, bytes.data(), bytes.size());
    // Example: the answer bytes 0x10 0x27 combine to 0x2710 and are written as "10000".
    out = std::to_string(static_cast<unsigned>(le[0]) | static_cast<unsigned>(le[1]) << 8);
    return true;
}

bool DeviceClientQmt15xxx::setSensorConfigQVARMPIDParameter(const std::string& key, const std::string& value) {
    const PidKey* pid = findPidKey(key);
    if (pid == nullptr) return false;
    // Example: "0.25" gives 0.25, the product is 250000, and that is sent to the hub.
    const float number = std::stof(value);
    const float product = number * 1000000;
    // int32 bounds as floats: -2^31 is exact, 2^31 is the first value past the top.
    if (!std::isfinite(product) || product < -2147483648.0f || product >= 2147483648.0f) return false;
    // The cast truncates toward zero: -0.0000025 scales to about -2.5 and becomes -2.
    const int32_t fixed = static_cast<int32_t>(product);
    qel_msg(QEL_MSG_LEVEL_DEBUG, "setSensorConfigQVARMPIDParameter %f %d ", static_cast<double>(number), fixed);
    uint8_t bytes[4];
    // Little-endian byte order: 250000 (0x0003D090) goes out as 90 d0 03 00, and negative values
    // go out as two's complement.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(fixed) >> (8 * i));
    // The lock is taken only around the device call, after the parsing that can throw.
    DeviceLockGuard guard(locker);
    // The sensor argument is HUB_CONFIG_SENSOR_QVARM, a fixed hub constant rather than a sensor
    // number from the caller.
    checkRc(device_call(device, &DeviceRoutines::set_sensor_config, HUB_CONFIG_SENSOR_QVARM, pid->type,
                        static_cast<const void*>(bytes), uint16_t{4}),
            pid->failMessage);
    return true;
}
