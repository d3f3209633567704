/*
 * Implements the operations of DeviceClient and its default configuration keys. Each device
 * operation passes a lambda that calls one device routine through device_call to the private
 * locked template. That template holds the device lock while it logs, runs the routine and hands
 * the result to checkRc, so a failure leaves as std::runtime_error with the lock released. A few
 * operations list result codes that come back as values instead of being thrown. Configuration
 * keys are parsed here into raw set_sensor_config calls. Device events come back through
 * forwardEvent to whichever listener is stored in the atomic eventsListener.
 */
#include "device/device_client.h"

#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

#include "device/device_config.h"
#include "device/qel_msg.h"
#include "device/matrix_setting.h"
#include "device/sensor_types.h"

namespace {

// An unsigned decimal number at the start of the value (after white space, with an optional
// "+"). Unlike a "%u" scan, a negative number or one beyond 32 bits is refused instead of
// wrapping around.
bool scanUnsigned(const std::string& value, uint32_t& out) {
    size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
    if (i < value.size() && value[i] == '+') ++i;
    const size_t first = i;
    uint64_t v = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
        v = v * 10 + static_cast<uint64_t>(value[i] - '0');
        // Checking after every digit keeps v within 64 bits: "4294967296" is refused on its last
        // digit.
        if (v > std::numeric_limits<uint32_t>::max()) return false;
    }
    // Reading no digit is a failure, as for "", "-5" or "abc"; text after the digits is ignored,
    // so "42x" gives 42.
    if (i == first) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// A matrix key: nine floats from the value to the set_sensor_config routine as configuration
// type `type`; throws invalidMessage when the value holds fewer, failMessage when the device fails.
void setMatrixConfig(Device* device, int sensor, int type, const std::string& value,
                     const char* invalidMessage, const char* failMessage) {
    float m[9];
    // checkRc with QEL_ERROR_INVALID_ARGUMENTS always throws, so a refused value never reaches the
    // device.
    if (!scanMatrix(value, m)) {
        checkRc(QEL_ERROR_INVALID_ARGUMENTS, invalidMessage);
    }
    // The nine floats go as one buffer of sizeof m bytes, 36 with 4-byte floats.
    checkRc(device_set_sensor_config(device, sensor, type, m, sizeof m), failMessage);
}

// Cap on the integers a numeric key sends; tokens after the sixteenth are dropped, not rejected.
constexpr size_t kMaxNumericValues = 16;

}  // namespace

// The listener's context is this client, which is how the static forwardEvent finds the object to
// forward to.
DeviceClient::DeviceClient(HostAdapterClient* adapter_, Device* device_)
    : adapter(adapter_),
      device(device_),
      listener{&DeviceClient::forwardEvent, this},
      debuggerHook(nullptr),
      locker(nullptr),
      eventsListener(nullptr) {}

template <typename Routine>
int DeviceClient::locked(const char* failMessage, std::initializer_list<int> notSupported,
                         Routine&& routine, const char* logFormat, ...) {
    // The guard releases the lock whenever the function leaves, including when checkRc throws.
    DeviceLockGuard guard(locker);
    if (logFormat != nullptr) {
        va_list args;
        va_start(args, logFormat);
        // The log line is written with the lock already held, so log lines come in the order
        // operations reach the device.
        qel_vmsg(QEL_MSG_LEVEL_VERBOSE, logFormat, args);
        va_end(args);
    }
    const int rc = routine();
    // A code listed in notSupported is returned to the caller instead of thrown; any other
    // negative code throws, while 0 and positive counts pass through.
    if (std::find(notSupported.begin(), notSupported.end(), rc) == notSupported.end()) {
        checkRc(rc, failMessage);
    }
    return rc;
}

// ---- virtual operations with a default behaviour ----

void DeviceClient::setImagePath(int, const std::string&) {}

void DeviceClient::setDebuggerHook(DeviceDebuggerHook* hook) {
    DeviceLockGuard guard(locker);
    debuggerHook = hook;
}

void DeviceClient::pollWatchdog() {}

void DeviceClient::dumpFlash(uint8_t*) {}

void DeviceClient::injectData(const uint8_t*, int) {}

int DeviceClient::getFifoSize(uint16_t* out) {
    // A null out is accepted; the base reports an empty FIFO either way.
    if (out != nullptr) {
        *out = 0;
    }
    return 0;
}

bool DeviceClient::setSensorConfig(int sensor, const std::string& key, const std::string& value) {
    return setSensorConfigDefault(sensor, key, value);
}

bool DeviceClient::getSensorConfig(int sensor, const std::string& key, std::string& out) {
    return getSensorConfigDefault(sensor, key, out);
}

bool DeviceClient::selfTest(int sensor) {
    // QEL_ERROR_UNSPECIFIED comes back instead of throwing; with the rc == 0 test below, it and
    // any positive result both give false.
    const int rc = locked("Error during device self-test", {QEL_ERROR_UNSPECIFIED},
                          [&] { return device_call(device, &DeviceRoutines::self_test, sensor); },
                          nullptr);
    return rc == 0;
}

// ---- locked operations ----

uint8_t DeviceClient::readWhoami() {
    // The result is whatever the whoami routine wrote; a negative result throws before it is
    // returned.
    uint8_t id = 0;
    locked("Device Identification fail - Chip ID not recognized", {},
           [&] { return device_call(device, &DeviceRoutines::whoami, &id); }, "Reading WHOAMI...");
    return id;
}

void DeviceClient::reset() {
    locked("Failed to reset the device", {},
           [&] { return device_call(device, &DeviceRoutines::reset); }, "Reseting device...");
}

void DeviceClient::getFwInfo(FwVersion& out) {
    locked("Device Identification fail - FW info not available", {},
           [&] { return device_call(device, &DeviceRoutines::get_fw_version, &out); },
           "Getting fw info...");
}

void DeviceClient::setRunningState(bool run) {
    // The routine takes the state as a byte: 1 runs, 0 suspends.
    const uint8_t state = run ? 1 : 0;
    locked("Starting device fail", {},
           [&] { return device_call(device, &DeviceRoutines::set_running_state, state); },
           "Set running state...");
}

bool DeviceClient::pingSensor(int sensor) {
    // Only these two codes are answered with false; success or a positive count gives true.
    const int rc = locked("Device setting command fail",
                          {QEL_ERROR_UNSPECIFIED, QEL_ERROR_INVALID_ARGUMENTS},
                          [&] { return device_call(device, &DeviceRoutines::ping_sensor, sensor); },
                          "Ping sensor %s...", qel_sensor_name(sensor));
    return rc >= 0;
}

void DeviceClient::customCommand(int id, int length, const void* payload) {
    locked("Device setting command fail", {},
           [&] {
               // A command reuses set_sensor_config on sensor 0, with the command id as the
               // configuration type; length is narrowed to the routine's 16-bit size.
               return device_call(device, &DeviceRoutines::set_sensor_config, 0, id, payload,
                                  static_cast<uint16_t>(length));
           },
           "Custom Command: Command ID = %d, Number of Args = %d", id, length);
}

void DeviceClient::startSensor(int sensor) {
    locked("Device setting command fail", {},
           [&] { return device_call(device, &DeviceRoutines::enable_sensor, sensor, uint8_t{1}); },
           "Starting sensor %s...", qel_sensor_name(sensor));
}

void DeviceClient::stopSensor(int sensor) {
    locked("Device setting command fail", {},
           [&] { return device_call(device, &DeviceRoutines::enable_sensor, sensor, uint8_t{0}); },
           "Stopping sensor %s...", qel_sensor_name(sensor));
}

void DeviceClient::setSensorPeriod(int sensor, uint32_t period_us) {
    locked("Device setting command fail", {},
           [&] { return device_call(device, &DeviceRoutines::set_sensor_period, sensor, period_us); },
           "Setting period %luus for sensor %s...", static_cast<unsigned long>(period_us),
           qel_sensor_name(sensor));
}

void DeviceClient::setSensorTimeout(int sensor, uint32_t timeout_ms) {
    locked("Device setting command fail", {},
           [&] { return device_call(device, &DeviceRoutines::set_sensor_timeout, sensor, timeout_ms); },
           "Setting timeout %lu for sensor %s...", static_cast<unsigned long>(timeout_ms),
           qel_sensor_name(sensor));
}

void DeviceClient::flushSensor(int sensor) {
    locked("Device setting command fail", {},
           [&] { return device_call(device, &DeviceRoutines::flush_sensor, sensor); },
           "Flushing sensor %s...", qel_sensor_name(sensor));
}

void DeviceClient::setSensorBias(int sensor, const float bias[3]) {
    locked("Device setting command fail", {},
           [&] { return device_call(device, &DeviceRoutines::set_sensor_bias, sensor, bias); },
           "Setting bias { %f , %f, %f } for sensor %s...", bias[0], bias[1], bias[2],
           qel_sensor_name(sensor));
}

void DeviceClient::getSensorBias(int sensor, float bias[3]) {
    locked("Device setting command fail", {},
           [&] { return device_call(device, &DeviceRoutines::get_sensor_bias, sensor, bias); },
           "Getting bias for sensor %s...", qel_sensor_name(sensor));
}

void DeviceClient::setMountingMatrix(int sensor, const float m[9]) {
    locked("Device setting command fail", {},
           [&] { return device_set_mounting_matrix(device, sensor, m); },
           "Setting matrix { %f , %f, %f ; %f , %f, %f ;%f , %f, %f } for sensor %s...", m[0], m[1],
           m[2], m[3], m[4], m[5], m[6], m[7], m[8], qel_sensor_name(sensor));
}

void DeviceClient::getSensorData(int sensor, SensorEvent& out) {
    // A null logFormat writes no log line for this operation, as with poll.
    locked("Device setting command fail", {},
           [&] { return device_call(device, &DeviceRoutines::get_sensor_data, sensor, &out); },
           nullptr);
}

void DeviceClient::poll() {
    locked("Error polling device", {}, [&] { return device_call(device, &DeviceRoutines::poll); },
           nullptr);
}

void DeviceClient::writeMemsRegister(int sensor, uint16_t reg, const uint8_t* data, uint16_t length) {
    locked("Error writing to MEMS register", {},
           [&] {
               return device_call(device, &DeviceRoutines::write_mems_register, sensor, reg, data, length);
           },
           "Setting mems register for sensor %s...", qel_sensor_name(sensor));
}

void DeviceClient::readMemsRegister(int sensor, uint16_t reg, uint8_t* data, uint16_t length) {
    locked("Error while reading MEMS register", {},
           [&] {
               return device_call(device, &DeviceRoutines::read_mems_register, sensor, reg, data, length);
           },
           "Getting mems register for sensor %s...", qel_sensor_name(sensor));
}

// ---- configuration, hooks and event forwarding ----

bool DeviceClient::setSensorConfigLocked(int sensor, const std::string& key, const std::string& value) {
    // The lock is held across the virtual setSensorConfig, so a subclass override runs under it
    // too.
    DeviceLockGuard guard(locker);
    return setSensorConfig(sensor, key, value);
}

bool DeviceClient::getSensorConfigLocked(int sensor, const std::string& key, std::string& out) {
    DeviceLockGuard guard(locker);
    return getSensorConfig(sensor, key, out);
}

bool DeviceClient::runSelfTest(int sensor) {
    // No lock is taken here: selfTest takes it through locked.
    return selfTest(sensor);
}

void DeviceClient::setEventsListener(SensorEventsListener* l) {
    DeviceLockGuard guard(locker);
    eventsListener = l;
}

void DeviceClient::callDebuggerHook() {
    // The hook pointer is read without taking the lock.
    if (debuggerHook != nullptr) {
        debuggerHook->call(this);
    }
}

void DeviceClient::forwardEvent(const SensorEvent* event, void* context) {
    DeviceClient* client = static_cast<DeviceClient*>(context);
    // The listener pointer is read atomically without taking the device lock; the routine that
    // produced the event already holds that lock.
    SensorEventsListener* target = client->eventsListener.load();
    if (target != nullptr && event != nullptr) {
        target->onSensorEvent(*event);
    }
}

bool DeviceClient::setSensorConfigDefault(int sensor, const std::string& key, const std::string& value) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Setting sensor config: setting='%s' value='%s'", key.c_str(),
            value.c_str());
    // Keys compare case-insensitively; values are compared as given.
    const std::string k = Poco::toLower(key);

    // isMountingMatrixKey decides which spellings count as the matrix key.
    if (isMountingMatrixKey(k)) {
        setMatrixConfig(device, sensor, DEVICE_CONFIG_MOUNTING_MATRIX, value,
                        "Invalid argument for 'mmatrix' setting", "Fail to set mounting matrix");
        return true;
    }
    if (k == "fsr") {
        uint32_t fsr = 0;
        if (!scanUnsigned(value, fsr)) {
            checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'fsr' setting");
        }
        checkRc(device_set_sensor_config(device, sensor, DEVICE_CONFIG_FSR, &fsr, sizeof fsr),
                "Fail to set FSR");
        return true;
    }
    if (k == "powermode") {
        uint32_t mode = 0;
        // Only "LP"/"lp" mean 0 and "LN"/"ln" mean 1; other spellings go to scanUnsigned, which
        // accepts a plain number and refuses other text.
        if (value == "LP" || value == "lp") {
            mode = 0;
        } else if (value == "LN" || value == "ln") {
            mode = 1;
        } else if (!scanUnsigned(value, mode)) {
            checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'powermode' setting");
        }
        // Only the low byte reaches the device: a value of 258 sends 2.
        const uint8_t byte = static_cast<uint8_t>(mode & 0xFFu);
        checkRc(device_set_sensor_config(device, sensor, DEVICE_CONFIG_POWER_MODE, &byte, 1),
                "Fail to set power mode");
        return true;
    }
    if (k == "reset") {
        // A reset carries no data: a null pointer and zero length.
        checkRc(device_set_sensor_config(device, sensor, DEVICE_CONFIG_RESET, nullptr, 0),
                "Fail to set reset");
        return true;
    }
    // "soft_iron" is another name for the same gain matrix configuration.
    if (k == "gain" || k == "soft_iron") {
        setMatrixConfig(device, sensor, DEVICE_CONFIG_GAIN, value, "Invalid argument for 'gain' setting",
                        "Fail to set gain matrix");
        return true;
    }

    // A numeric key is the configuration type itself; the value holds up to 16 integers.
    int type = 0;
    // The key as given, not lowercased, is parsed; a key that is neither a known name nor an
    // integer throws "Unknown setting".
    if (!Poco::NumberParser::tryParse(key, type)) {
        checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Unknown setting");
    }
    // Tokens are split on spaces and tabs, and empty tokens are skipped.
    const Poco::StringTokenizer tokens(value, " \t", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    int32_t values[kMaxNumericValues];
    size_t count = 0;
    for (const std::string& token : tokens) {
        if (count == kMaxNumericValues) {
            break;
        }
        int v = 0;
        // A token that is not an integer returns false without calling the device, unlike the
        // named keys, which throw.
        if (!Poco::NumberParser::tryParse(token, v)) {
            return false;
        }
        values[count++] = v;
    }
    // Example: key "12" with value "3 -1" sends configuration type 12 with 8 bytes; an empty value
    // sends zero bytes.
    const int rc = device_set_sensor_config(device, sensor, type, values,
                                            static_cast<uint16_t>(count * sizeof(int32_t)));
    checkRc(rc, "Fail to set unknown setting");
    // A positive result passes checkRc but still gives false.
    return rc == 0;
}

bool DeviceClient::getSensorConfigDefault(int sensor, const std::string& key, std::string& out) {
    // For every key but "powermode", false is returned and out is left unchanged.
    if (Poco::toLower(key) != "powermode") {
        return false;
    }
    uint8_t mode = 0;
    checkRc(device_get_sensor_config(device, sensor, DEVICE_CONFIG_POWER_MODE, &mode, 1),
            "Fail to get sensor configuration 'powermode'");
    // Modes other than 0 and 1 still succeed; they are shown as the number followed by a question.
    if (mode == 0) {
        out = "LP (Low Power 0)";
    } else if (mode == 1) {
        out = "LN (Low Noise 1)";
    } else {
        out = std::to_string(mode) + "? What the heck is this mode?";
    }
    return true;
}
