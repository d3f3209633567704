/*
 * Turns textual sensor settings into set_sensor_config calls on a hub device. Each setter checks
 * the value first and returns false without touching the device when the value is not accepted. An
 * accepted value is encoded and sent under the client's lock, and a negative device result throws
 * through checkRc with the setter's message, so true means the device accepted the value.
 */
#include "device/sensor_config_setters.h"

#include <cstdint>
#include <initializer_list>

#include "device/check_rc.h"
#include "device/device_client.h"
#include "device/device_locker.h"
#include "device/qel_msg.h"

namespace {

// One set_sensor_config call under the client's lock; a negative result throws failMessage.
void sendConfig(DeviceClient& client, int sensor, int type, const void* bytes, uint16_t length,
                const char* failMessage) {
    // The guard holds the lock only for this one call and releases it even when checkRc throws.
    DeviceLockGuard guard(client.locker);
    checkRc(device_call(client.device, &DeviceRoutines::set_sensor_config, sensor, type, bytes, length),
            failMessage);
}

// A value out of a fixed list, compared as text, sent as a little-endian uint16.
bool sendListedU16(DeviceClient& client, const std::string& value,
                   std::initializer_list<uint16_t> accepted, int sensor, int type,
                   const char* failMessage) {
    for (const uint16_t v : accepted) {
        // An exact text match against the decimal form, so "8" matches while "08", " 8" or "8.0"
        // are rejected.
        if (value == std::to_string(v)) {
            // Little-endian: 2000 (0x07D0) is sent as the bytes 0xD0 0x07.
            const uint8_t bytes[2] = {static_cast<uint8_t>(v & 0xFFu), static_cast<uint8_t>(v >> 8)};
            sendConfig(client, sensor, type, bytes, sizeof bytes, failMessage);
            return true;
        }
    }
    return false;
}

}  // namespace

bool setSensorConfigAccFSR(DeviceClient& client, const std::string& value) {
    return sendListedU16(client, value, {2, 4, 8, 16}, HUB_CONFIG_SENSOR_ACC, HUB_CONFIG_FSR,
                         "Fail to set FSR for acc sensor");
}

bool setSensorConfigGyroFSR(DeviceClient& client, const std::string& value) {
    return sendListedU16(client, value, {250, 500, 1000, 2000}, HUB_CONFIG_SENSOR_GYRO, HUB_CONFIG_FSR,
                         "Fail to set FSR for gyro sensor");
}

bool setSensorConfigAccBW(DeviceClient& client, const std::string& value) {
    return sendListedU16(client, value, {420, 218, 99, 45, 21, 10, 5}, HUB_CONFIG_SENSOR_ACC,
                         HUB_CONFIG_BW, "Fail to set BW for acc sensor");
}

bool setSensorConfigGyroBW(DeviceClient& client, const std::string& value) {
    return sendListedU16(client, value, {176, 92, 41, 20, 10, 5}, HUB_CONFIG_SENSOR_GYRO, HUB_CONFIG_BW,
                         "Fail to set BW for gyro sensor");
}

bool setSensorConfigCustom(DeviceClient& client, int sensor, const std::string& value) {
    // The length field is 16 bits, so longer strings are refused rather than cut; the bytes are
    // sent without a terminating NUL.
    if (value.size() > UINT16_MAX) {
        return false;
    }
    sendConfig(client, sensor, HUB_CONFIG_CUSTOM, value.data(), static_cast<uint16_t>(value.size()),
               "Fail to set the buffer for the sensor");
    return true;
}

bool setSensorConfigQVARMPIDTemp(DeviceClient& client, const std::string& value) {
    // std::stoi throws on text that does not start with a number and ignores trailing text, so
    // "40C" sends 40.
    const int temp = std::stoi(value);
    qel_msg(QEL_MSG_LEVEL_DEBUG, "setSensorConfigQVARMPIDTemp %d ", temp);
    if (temp < -128 || temp > 255) {
        return false;
    }
    // The range admits both signed and unsigned byte values; only the low 8 bits are sent, so -5
    // goes out as 0xFB.
    const uint8_t byte = static_cast<uint8_t>(temp & 0xFF);
    sendConfig(client, HUB_CONFIG_SENSOR_QVARM, HUB_CONFIG_QVARM_PID_TEMP, &byte, 1,
               "Fail to set PID temperature for QVARM");
    return true;
}
