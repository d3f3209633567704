#pragma once
// The sensor-configuration setters shared by the clients that speak the hub's configuration
// types (the packet-protocol sensor hub and the hub-wrapper firmware). Each turns the text value
// of a setconfig key into one set_sensor_config call on the client's device, under the client's
// device lock, and reports a failed call through checkRc with its own message.
//
// A value a setter does not accept gives false and sends nothing. Every setter sends to the fixed
// hub sensor of its kind (32 accelerometer, 33 gyroscope, 38 QVARM), whatever sensor the command
// named; only setSensorConfigCustom takes the sensor.
#include <string>

class DeviceClient;

// Configuration types of the hub's sensor configuration (the device turns them into the hub's
// own types 1..8).
enum HubConfigType : int {
    HUB_CONFIG_FSR = 129,
    HUB_CONFIG_BW = 130,
    HUB_CONFIG_CUSTOM = 131,
    HUB_CONFIG_QVARM_PID_TEMP = 132,
    HUB_CONFIG_QVARM_PID_PROP = 133,
    HUB_CONFIG_QVARM_PID_INTG = 134,
    HUB_CONFIG_QVARM_PID_DERI = 135,
    HUB_CONFIG_QVARM_PID_RPID = 136,
};

// Hub sensors the setters address.
enum HubConfigSensor : int {
    HUB_CONFIG_SENSOR_ACC = 32,    // SENSOR_RAW_ACCELEROMETER
    HUB_CONFIG_SENSOR_GYRO = 33,   // SENSOR_RAW_GYROSCOPE
    HUB_CONFIG_SENSOR_QVARM = 38,  // SENSOR_QVARM
};

// "2", "4", "8" or "16" (g), compared exactly: sensor 32, FSR, the number as 2 little-endian bytes.
bool setSensorConfigAccFSR(DeviceClient& client, const std::string& value);
// "250", "500", "1000" or "2000" (dps): sensor 33, FSR, 2 bytes.
bool setSensorConfigGyroFSR(DeviceClient& client, const std::string& value);
// "420", "218", "99", "45", "21", "10" or "5" (Hz): sensor 32, BW, 2 bytes.
bool setSensorConfigAccBW(DeviceClient& client, const std::string& value);
// "176", "92", "41", "20", "10" or "5" (Hz): sensor 33, BW, 2 bytes.
bool setSensorConfigGyroBW(DeviceClient& client, const std::string& value);
// The value's bytes as they are to the given sensor, type CUSTOM. The callers bound the length.
bool setSensorConfigCustom(DeviceClient& client, int sensor, const std::string& value);
// A decimal integer (std::stoi: a value that is no number throws its std::invalid_argument or
// std::out_of_range) within -128..255, sent as one byte to sensor 38, PID temperature. A value
// outside that range gives false: one byte cannot carry it.
bool setSensorConfigQVARMPIDTemp(DeviceClient& client, const std::string& value);
