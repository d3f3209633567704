/*
 * Host-side clients for the VexFw firmwares, reached over a byte stream. VexFwClient owns the port
 * and two equal-sized buffers and hands them to the firmware device's init as a serial interface.
 * Its read and write callbacks come back through the client pointer to port(). The UART and
 * direct-port variants differ in how an open failure is reported and when the port is closed. The
 * firmware-specific classes turn text keys and values into set_sensor_config and get_sensor_config
 * calls with little-endian payloads.
 */
#include "targets/vexfw/device_client_vexfw.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <sstream>

#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include "device/check_rc.h"
#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "device/sensor_config_setters.h"
#include "device/sensor_types.h"

namespace {

// Configuration types of the common firmware.
enum CommonKsdConfig : int {
    // Passed as the type of set_sensor_config and get_sensor_config; a key uses the same value in
    // both directions.
    CONFIG_MATRIX = 1,
    CONFIG_BIAS = 3,
    CONFIG_CUSTOM = 4,
    CONFIG_FSR = 5,
    CONFIG_BANDWIDTH = 6,
    CONFIG_AVERAGE = 7,
    CONFIG_PREDGRV = 131,
    CONFIG_BT_STATE = 132,
    CONFIG_REPORT = 133,
    CONFIG_FNM_BIAS = 134,
    CONFIG_ALGO = 138,
};

// An algo block is a little-endian int32 holding the byte length of the values that follow, then
// up to 15 int32 values: 4 + 15 × 4 = 64. Three values give a length word of 12.
constexpr size_t kAlgoBlockSize = 64;
constexpr size_t kAlgoMaxValues = 15;  // what a 64-byte block holds after its count word

// Exact, case-sensitive comparison. The common firmware's client lowercases keys first; the other
// clients pass them as given.
bool isOneOf(const std::string& key, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (key == n) return true;
    }
    return false;
}

// Little-endian: -1 gives FF FF FF FF, and 0x01020304 gives 04 03 02 01.
void putI32(uint8_t* out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Reads back what putI32 wrote.
int32_t getI32(const uint8_t* in) {
    return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                                (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24));
}

// One set_sensor_config through the device's routine; a negative result throws failure.
int sendConfig(Device* device, int sensor, int type, const void* data, uint16_t length, const char* failure) {
    // Callers test the status for == 0, so a positive status comes back as false.
    const int rc = device_call(device, &DeviceRoutines::set_sensor_config, sensor, type, data, length);
    checkRc(rc, failure);
    return rc;
}

// The rows that the common firmware and the IMU-family wrapper share; each answers whether the
// device took the value.
bool setBiasKey(Device* device, int sensor, int type, const std::string& value) {
    float b[3];
    // Text after the third number is ignored; fewer than three numbers go to checkRc as
    // QEL_ERROR_INVALID_ARGUMENTS.
    if (std::sscanf(value.c_str(), "%f %f %f", &b[0], &b[1], &b[2]) != 3) {
        checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'bias' setting");
    }
    int32_t q16[3];
    // Q16 fixed point with 16 fraction bits: 1.5 becomes 98304. The three values go out as
    // little-endian words, 12 bytes.
    qel_float_to_fixedpoint(b, 3, 16, q16);
    uint8_t data[12];
    for (int i = 0; i < 3; ++i) putI32(data + 4 * i, q16[i]);
    return sendConfig(device, sensor, type, data, sizeof data, "Fail to set bias") == 0;
}

bool setPredGrvKey(Device* device, int sensor, const std::string& value) {
    int a, b;
    if (std::sscanf(value.c_str(), "%d %d", &a, &b) != 2) {
        checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'predgrv' setting");
    }
    uint8_t data[5];
    // One byte of a, then b as a little-endian int32: "2 100" gives 02 64 00 00 00.
    data[0] = static_cast<uint8_t>(a);
    putI32(data + 1, b);
    return sendConfig(device, sensor, CONFIG_PREDGRV, data, sizeof data, "Fail to set predictive grv parameters") == 0;
}

bool setBtStateKey(Device* device, int sensor, const std::string& value) {
    int n;
    if (std::sscanf(value.c_str(), "%d", &n) != 1) {
        checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'state' setting");
    }
    uint8_t data[4];
    // Any non-zero number is sent as 1.
    putI32(data, n != 0 ? 1 : 0);
    return sendConfig(device, sensor, CONFIG_BT_STATE, data, sizeof data, "Fail to set bias tracker parameters") == 0;
}

bool setBandwidthKey(Device* device, int sensor, const std::string& value) {
    unsigned bw;
    if (std::sscanf(value.c_str(), "%u", &bw) != 1) {
        checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'bandwidth' setting");
    }
    uint8_t data[4];
    putI32(data, static_cast<int32_t>(bw));
    return sendConfig(device, sensor, CONFIG_BANDWIDTH, data, sizeof data, "Fail to set bandwidth") == 0;
}

// Reads a setting of a wrapper firmware (which answers with at most the bytes asked for) into a
// zeroed buffer; the count, or a negative code.
int readWrapperSetting(Device* device, int sensor, int type, uint8_t* buffer, uint16_t length) {
    // Zeroing first means a short answer leaves the rest at 0, which is what the getI32 and u16
    // readers then see.
    std::memset(buffer, 0, length);
    return device_call(device, &DeviceRoutines::get_sensor_config, sensor, type, static_cast<void*>(buffer), length);
}

// Three Q16 values, each as "%f " (a trailing blank).
std::string biasText(const uint8_t* buffer) {
    int32_t q16[3];
    float b[3];
    for (int i = 0; i < 3; ++i) q16[i] = getI32(buffer + 4 * i);
    qel_fixedpoint_to_float(q16, 3, 16, b);
    char text[96];
    std::snprintf(text, sizeof text, "%f %f %f ", b[0], b[1], b[2]);
    return text;
}

// The firmware tells sensors by their wire byte alone: a wake-up variant has its sensor's keys.
uint8_t wireSensor(int sensor) {
    return VexProtocol_wireSensor(static_cast<uint32_t>(sensor));
}

bool isFsrSensor(int sensor) {
    const uint8_t wire = wireSensor(sensor);
    // The wire bytes that have an FSR setting. isAccelSensor (1, 32) and isGyroSensor (4, 16, 33)
    // split this set.
    return wire == 1 || wire == 4 || wire == 16 || wire == 32 || wire == 33;
}

}  // namespace

int vexfw_stream_read(uint8_t* buffer, uint32_t size, void* client) {
    // client is the VexFwClient that the constructor passed to init.
    return static_cast<VexFwClient*>(client)->port().read(buffer, size);
}

int vexfw_stream_write(const uint8_t* buffer, uint32_t length, void* client) {
    return static_cast<VexFwClient*>(client)->port().write(buffer, length);
}

// The DeviceClient base gets the address of device_.header before init fills it. init receives the
// vectors' data pointers as the serial buffers.
VexFwClient::VexFwClient(std::unique_ptr<ByteStream> port, VexFwDeviceInit init, uint32_t bufferSize)
    : DeviceClient(nullptr, &device_.header),
      port_(std::move(port)),
      rxBuffer_(bufferSize),
      txBuffer_(bufferSize) {
    ksd_serial_if serial{vexfw_stream_read, rxBuffer_.data(), bufferSize, vexfw_stream_write, txBuffer_.data(),
                         bufferSize};
    init(&device_, &listener, &serial, this);
}

// Used by the destructors: a cleanup exception is logged with the device's prefix instead of
// thrown, and state_ becomes 3 either way.
void VexFwClient::shutDown() {
    try {
        cleanup();
    } catch (const std::exception& e) {
        qel_msg(QEL_MSG_LEVEL_WARNING, "%s: clean-up failed: %s", device_.policy->prefix, e.what());
    }
    state_ = 3;
}

// ---- on a board link

VexFwUartClient::VexFwUartClient(std::unique_ptr<ByteStream> port, VexFwDeviceInit init, const char* setupFailure)
    : VexFwClient(std::move(port), init, kBufferSize), setupFailure_(setupFailure) {}

VexFwUartClient::~VexFwUartClient() {
    shutDown();
}

void VexFwUartClient::openPort(int flowMode) {
    // A board link reports a port it cannot open by its exception; an answer is for a stream
    // that reports instead.
    if (port_->open(flowMode) != BYTE_STREAM_OPENED) {
        checkRc(QEL_ERROR_UNSPECIFIED, "Cannot open COM port");
    }
}

void VexFwUartClient::setup() {
    openPort(BYTE_STREAM_FLOW_NONE);
    // The port is opened without flow control first. If the device reports handshake mode 1, the
    // port is reopened with RTS/CTS before setup.
    if (VexFwDevice_get_handshake_mode(&device_) == 1) {
        port_->close();
        openPort(BYTE_STREAM_FLOW_RTS_CTS);
    }
    const int rc = device_call(&device_.header, &DeviceRoutines::setup);
    // On a failed setup the port is closed and state_ is left as it was, so cleanup does not call
    // the device's cleanup.
    if (rc != 0) {
        port_->close();
        // A positive status is a failure too: set-up never succeeds with a closed port.
        checkRc(rc < 0 ? rc : QEL_ERROR_UNSPECIFIED, setupFailure_);
    }
    state_ = 1;
}

void VexFwUartClient::cleanup() {
    // The device's cleanup runs only after a successful setup, then state_ is 2; the port is
    // closed in every case.
    if (state_ == 1) {
        device_call(&device_.header, &DeviceRoutines::cleanup);
        state_ = 2;
    }
    port_->close();
}

// ---- the common firmware

DeviceClientCommonKsd::DeviceClientCommonKsd(std::unique_ptr<ByteStream> port)
    : VexFwUartClient(std::move(port), DeviceCommonKsd_init, "kSD wrapper firmware did not start properly") {}

// Sends data in pieces of at most VEXPRO_INJECT_DATA_MAX under the device lock. Any non-zero
// status goes to checkRc, with a positive one mapped to QEL_ERROR_UNSPECIFIED. A length of 0 or
// less sends nothing.
void DeviceClientCommonKsd::injectData(const uint8_t* data, int length) {
    DeviceLockGuard guard(locker);
    int pos = 0;
    while (pos < length) {
        const int n = std::min<int>(length - pos, static_cast<int>(VEXPRO_INJECT_DATA_MAX));
        const int rc = DeviceCommonKsd_inject_data(&device_, data + pos, static_cast<uint16_t>(n));
        if (rc != 0) {
            checkRc(rc < 0 ? rc : QEL_ERROR_UNSPECIFIED, "Fail to inject data");
        }
        pos += n;
    }
}

int DeviceClientCommonKsd::getFifoSize(uint16_t* out) {
    DeviceLockGuard guard(locker);
    const int rc = DeviceCommonKsd_get_fifo_size(&device_, out);
    checkRc(rc, "Fail to get FIFO size");
    return rc;
}

bool DeviceClientCommonKsd::setSensorConfig(int sensor, const std::string& rawKey, const std::string& value) {
    // Lowercased so "Bias" and "BIAS" match; the default handler still gets rawKey.
    const std::string key = Poco::toLower(rawKey);
    auto send = [&](int type, const void* data, uint16_t length, const char* failure) {
        return sendConfig(device, sensor, type, data, length, failure);
    };
    if (key == "custom") {
        // A value longer than VEXPRO_SETTING_DATA_MAX is refused before anything is sent.
        if (value.size() > VEXPRO_SETTING_DATA_MAX) {
            checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'custom' setting (too large input buffer)");
        }
        // The status is not tested here, so a positive one still gives true.
        send(CONFIG_CUSTOM, value.data(), static_cast<uint16_t>(value.size()), "Fail to set sensor configuration");
        return true;
    }
    if (isOneOf(key, {"matrix", "mmatrix", "mounting-matrix", "mounting_matrix"})) {
        float m[9];
        if (std::sscanf(value.c_str(), "%f %f %f %f %f %f %f %f %f", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5],
                        &m[6], &m[7], &m[8]) != 9) {
            checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'mmatrix' setting");
        }
        int32_t q30[9];
        // Q30 fixed point: 1.0 becomes 1073741824, giving nine words, 36 bytes.
        qel_float_to_fixedpoint(m, 9, 30, q30);
        uint8_t data[36];
        for (int i = 0; i < 9; ++i) putI32(data + 4 * i, q30[i]);
        return send(CONFIG_MATRIX, data, sizeof data, "Fail to set mounting matrix") == 0;
    }
    if (isOneOf(key, {"offset", "offsets", "bias", "fnm_bias"})) {
        return setBiasKey(device, sensor, key == "fnm_bias" ? CONFIG_FNM_BIAS : CONFIG_BIAS, value);
    }
    if (isOneOf(key, {"report_event", "report"})) {
        int n;
        // A wrong value answers false here instead of going to checkRc.
        if (std::sscanf(value.c_str(), "%d", &n) != 1) {
            return false;  // a wrong argument, not a success
        }
        uint8_t data[4];
        putI32(data, n != 0 ? 1 : 0);
        send(CONFIG_REPORT, data, sizeof data, "Fail to set reporting parameter");
        return true;
    }
    if (isOneOf(key, {"predgrv", "pred_grv", "pred_quat"})) {
        return setPredGrvKey(device, sensor, value);
    }
    if (key == "bt_state") {
        return setBtStateKey(device, sensor, value);
    }
    if (isOneOf(key, {"bw", "bandwidth"})) {
        return setBandwidthKey(device, sensor, value);
    }
    if (isOneOf(key, {"avg", "average"})) {
        unsigned short a, b;
        if (std::sscanf(value.c_str(), "%hu %hu", &a, &b) != 2) {
            checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'average' setting");
        }
        // Two little-endian u16 values: "3 260" gives 03 00 04 01.
        const uint8_t data[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(b),
                                 static_cast<uint8_t>(b >> 8)};
        return send(CONFIG_AVERAGE, data, sizeof data, "Fail to set average") == 0;
    }
    if (isOneOf(key, {"algo_param", "algo_cfg", "algo_config", "algo_settings", "params", "config"})) {
        uint8_t block[kAlgoBlockSize] = {};
        size_t count = 0;
        // Values are separated by blanks, and runs of blanks count as one. A value may use ',' as
        // a thousands separator, so "1,000" is 1000.
        Poco::StringTokenizer pieces(value, " ", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
        for (const std::string& piece : pieces) {
            // Values past the fifteenth are dropped without a message.
            if (count == kAlgoMaxValues) break;
            int v;
            if (!Poco::NumberParser::tryParse(piece, v, ',')) {
                checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'algo_config' setting");
            }
            putI32(block + 4 + 4 * count++, v);
        }
        // The length word counts bytes: "10 -2 7" gives 12, then 10, -2 and 7, and the rest of the
        // 64-byte block is zero.
        putI32(block, static_cast<int32_t>(4 * count));
        return send(CONFIG_ALGO, block, sizeof block, "Fail to set algo parameters") == 0;
    }
    return setSensorConfigDefault(sensor, rawKey, value);
}

bool DeviceClientCommonKsd::getSensorConfig(int sensor, const std::string& rawKey, std::string& out) {
    const std::string key = Poco::toLower(rawKey);
    uint8_t buffer[VEXPRO_SETTING_DATA_MAX];
    auto read = [&](int type, uint16_t length, const char* failure) {
        const int rc = device_call(device, &DeviceRoutines::get_sensor_config, sensor, type,
                                   static_cast<void*>(buffer), length);
        checkRc(rc, failure);
    };
    std::ostringstream text;
    if (key == "custom") {
        read(CONFIG_CUSTOM, 64, "Fail to get sensor configuration 'custom'");
        // All 64 bytes are returned as they are, whatever length the firmware answered.
        out.assign(reinterpret_cast<const char*>(buffer), 64);
        return true;
    }
    if (isOneOf(key, {"matrix", "mmatrix", "mounting-matrix", "mounting_matrix"})) {
        read(CONFIG_MATRIX, 36, "Fail to get sensor configuration 'matrix'");
        int32_t q30[9];
        float m[9];
        for (int i = 0; i < 9; ++i) q30[i] = getI32(buffer + 4 * i);
        qel_fixedpoint_to_float(q30, 9, 30, m);
        // Default stream formatting, with single blanks between values and none at the end.
        for (int i = 0; i < 9; ++i) text << (i ? " " : "") << m[i];
        out = text.str();
        return true;
    }
    if (isOneOf(key, {"offset", "offsets", "bias", "fnm_bias"})) {
        read(key == "fnm_bias" ? CONFIG_FNM_BIAS : CONFIG_BIAS, 12, "Fail to get sensor configuration 'offset'");
        int32_t q16[3];
        float b[3];
        for (int i = 0; i < 3; ++i) q16[i] = getI32(buffer + 4 * i);
        qel_fixedpoint_to_float(q16, 3, 16, b);
        text << std::fixed << std::setprecision(6) << b[0] << " " << b[1] << " " << b[2];
        out = text.str();
        return true;
    }
    if (key == "fsr") {
        if (!isFsrSensor(sensor)) {
            return false;
        }
        const int rc = device_call(device, &DeviceRoutines::get_sensor_config, sensor, int{CONFIG_FSR},
                                   static_cast<void*>(buffer), uint16_t{4});
        // A failed FSR read falls back to the default getter instead of failing.
        if (rc < 0) {
            return getSensorConfigDefault(sensor, rawKey, out);
        }
        char value[16];
        // Printed signed, with a trailing blank.
        std::snprintf(value, sizeof value, "%d ", getI32(buffer));
        out = value;
        return true;
    }
    if (isOneOf(key, {"bw", "bandwidth"})) {
        read(CONFIG_BANDWIDTH, 4, "Fail to get sensor configuration 'bandwidth'");
        out = std::to_string(static_cast<uint32_t>(getI32(buffer)));
        return true;
    }
    if (isOneOf(key, {"avg", "average"})) {
        read(CONFIG_AVERAGE, 4, "Fail to get sensor configuration 'average'");
        out = std::to_string(buffer[0] | (buffer[1] << 8)) + " " + std::to_string(buffer[2] | (buffer[3] << 8));
        return true;
    }
    if (isOneOf(key, {"algo_param", "algo_cfg", "algo_config", "algo_settings", "params", "config"})) {
        read(CONFIG_ALGO, 64, "Fail to get sensor configuration 'algo_config'");
        // The length word is in bytes and capped at 15 values: 12 gives three. Values print as
        // unsigned with a trailing blank, so -2 comes out as 4294967294.
        const size_t count = std::min<size_t>(static_cast<uint32_t>(getI32(buffer)) / 4, kAlgoMaxValues);
        for (size_t i = 0; i < count; ++i) text << static_cast<uint32_t>(getI32(buffer + 4 + 4 * i)) << " ";
        out = text.str();
        return true;
    }
    return getSensorConfigDefault(sensor, rawKey, out);
}

// ---- the wrapper firmware of the IMU family

DeviceClientKsdWrapQmt45xxx::DeviceClientKsdWrapQmt45xxx(std::unique_ptr<ByteStream> port, Send send)
    : VexFwUartClient(std::move(port),
                      send == Send::NoWait ? DeviceKsdWrapperQmt45xxx_initNoWait : DeviceKsdWrapperQmt45xxx_init,
                      "KsdWrapper firmware did not start properly"),
      send_(send) {}

// Keys are compared as given, not lowercased. Bandwidth is handled only in the Wait send mode;
// other keys go to the default handler.
bool DeviceClientKsdWrapQmt45xxx::setSensorConfig(int sensor, const std::string& key, const std::string& value) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Updating KsdWrapper sensor %s configuration(%s=%s)", qel_sensor_name(sensor),
            key.c_str(), value.c_str());
    if (isOneOf(key, {"offset", "offsets", "bias", "fnm_bias"})) {
        return setBiasKey(device, sensor, key == "fnm_bias" ? CONFIG_FNM_BIAS : CONFIG_BIAS, value);
    }
    if (isOneOf(key, {"predgrv", "pred_grv", "pred_quat"})) {
        return setPredGrvKey(device, sensor, value);
    }
    if (key == "bt_state") {
        return setBtStateKey(device, sensor, value);
    }
    if (send_ == Send::Wait && isOneOf(key, {"bw", "bandwidth"})) {
        return setBandwidthKey(device, sensor, value);
    }
    return setSensorConfigDefault(sensor, key, value);
}

bool DeviceClientKsdWrapQmt45xxx::getSensorConfig(int sensor, const std::string& key, std::string& out) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Retrieving KsdWrapper sensor %s configuration(%s)", qel_sensor_name(sensor),
            key.c_str());
    uint8_t buffer[12];
    if (isOneOf(key, {"offset", "offsets", "bias", "fnm_bias"})) {
        const int n = readWrapperSetting(device, sensor, key == "fnm_bias" ? CONFIG_FNM_BIAS : CONFIG_BIAS, buffer, 12);
        // All 12 bytes are needed.
        if (n < 12) {
            return false;  // a failed read, or fewer than the three values
        }
        out = biasText(buffer);
        return true;
    }
    if (key == "fsr" && isFsrSensor(sensor)) {
        // One answered byte is enough: with the zeroed buffer, an answer of 08 reads as 8 and
        // prints as "8 ".
        if (readWrapperSetting(device, sensor, CONFIG_FSR, buffer, 4) <= 0) {
            return false;
        }
        char text[16];
        std::snprintf(text, sizeof text, "%d ", getI32(buffer));
        out = text;
        return true;
    }
    // Other keys answer false without trying the default getter.
    return false;
}

// ---- the wrapper firmware of the sensor hubs

namespace {

constexpr size_t kHubCustomLimit = 64;  // a CUSTOM value this long or longer is refused

struct PidKey {
    const char* key;
    int type;
    const char* failure;
};
// Each PID key's setting type and failure text.
const PidKey kPidKeys[] = {
    {"prop", HUB_CONFIG_QVARM_PID_PROP, "Fail to set PID proportional paramter for QVARM"},
    {"intg", HUB_CONFIG_QVARM_PID_INTG, "Fail to set PID integral parameter  for QVARM"},
    {"deri", HUB_CONFIG_QVARM_PID_DERI, "Fail to set PID derivative parameter for QVARM"},
};

bool isAccelSensor(int sensor) {
    const uint8_t wire = wireSensor(sensor);
    return wire == 1 || wire == 32;
}
bool isGyroSensor(int sensor) {
    const uint8_t wire = wireSensor(sensor);
    return wire == 4 || wire == 16 || wire == 33;
}

}  // namespace

DeviceClientKsdWrapQmt15xxx::DeviceClientKsdWrapQmt15xxx(std::unique_ptr<ByteStream> port)
    : VexFwUartClient(std::move(port), DeviceKsdWrapperQmt15xxx_init, "Device setup failed") {}

// fsr and bw go to the accel or gyro setter by wire byte and answer false for other sensors.
// CUSTOM, in either spelling, takes up to 63 bytes. PID keys are sent only for the QVARM wire
// sensor and otherwise answer false. Unmatched keys go to the default handler.
bool DeviceClientKsdWrapQmt15xxx::setSensorConfig(int sensor, const std::string& key, const std::string& value) {
    const char* name = qel_sensor_name(sensor);
    auto logUpdate = [&] {
        qel_msg(QEL_MSG_LEVEL_DEBUG, "Updating QMT15xxx sensor %s configuration(%s=%s)", name, key.c_str(),
                value.c_str());
    };
    if (key == "fsr") {
        logUpdate();
        if (isAccelSensor(sensor)) return setSensorConfigAccFSR(*this, value);
        if (isGyroSensor(sensor)) return setSensorConfigGyroFSR(*this, value);
        return false;
    }
    if (key == "bw") {
        logUpdate();
        if (isAccelSensor(sensor)) return setSensorConfigAccBW(*this, value);
        if (isGyroSensor(sensor)) return setSensorConfigGyroBW(*this, value);
        return false;
    }
    if (key == "CUSTOM" || key == "custom") {
        if (value.size() >= kHubCustomLimit) {
            return false;
        }
        qel_msg(QEL_MSG_LEVEL_DEBUG, "Updating QMT15xxx sensor %s configuration (CUSTOM=%s [%d])", name, value.c_str(),
                static_cast<int>(value.size()));
        return setSensorConfigCustom(*this, sensor, value);
    }
    if (key == "temp") {
        logUpdate();
        return setSensorConfigQVARMPIDTemp(*this, value);
    }
    if (key == "prop" || key == "intg" || key == "deri") {
        logUpdate();
        // The && keeps the parameter from being sent for any other sensor.
        return wireSensor(sensor) == HUB_CONFIG_SENSOR_QVARM && setSensorConfigQVARMPIDParameter(key, value);
    }
    return setSensorConfigDefault(sensor, key, value);
}

// stof throws std::invalid_argument or std::out_of_range on text it cannot read. The value is
// scaled by 1e6 and range-checked as a double before the cast: 0.25 gives 250000, 2148 gives
// 2148000000 and is refused, and -0.0000015 truncates to -1.
bool DeviceClientKsdWrapQmt15xxx::setSensorConfigQVARMPIDParameter(const std::string& key, const std::string& value) {
    const PidKey* row = nullptr;
    for (const PidKey& k : kPidKeys) {
        if (key == k.key) row = &k;
    }
    if (row == nullptr) {
        return true;
    }
    const float f = std::stof(value);
    const double scaled = static_cast<double>(f) * 1000000.0;
    if (!(scaled > -2147483649.0 && scaled < 2147483648.0)) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "PID parameter %s does not fit the firmware's int32", value.c_str());
        return false;
    }
    const int32_t v = static_cast<int32_t>(scaled);
    qel_msg(QEL_MSG_LEVEL_DEBUG, "setSensorConfigQVARMPIDParameter %f %d ", static_cast<double>(f), v);
    uint8_t data[4];
    putI32(data, v);
    // Always addressed to the QVARM sensor. A positive status is not tested, and the call still
    // answers true.
    sendConfig(device, HUB_CONFIG_SENSOR_QVARM, row->type, data, sizeof data, row->failure);
    return true;
}

// fsr and bw are read only for FSR sensors, and CUSTOM in either spelling; other keys answer
// false. A negative count goes to checkRc.
bool DeviceClientKsdWrapQmt15xxx::getSensorConfig(int sensor, const std::string& key, std::string& out) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Retrieving KsdWrapper QMT15xxx sensor %s configuration(%s)", qel_sensor_name(sensor),
            key.c_str());
    int type;
    if (key == "fsr" || key == "bw") {
        if (!isFsrSensor(sensor)) {
            return false;
        }
        type = key == "fsr" ? HUB_CONFIG_FSR : HUB_CONFIG_BW;
    } else if (key == "CUSTOM" || key == "custom") {
        type = HUB_CONFIG_CUSTOM;
    } else {
        return false;
    }
    uint8_t buffer[VEXPRO_SETTING_DATA_MAX];
    const int n = readWrapperSetting(device, sensor, type, buffer, sizeof buffer);
    checkRc(n, "Fail retrieving sensor configuration");
    out.clear();
    if (type == HUB_CONFIG_CUSTOM) {
        // CUSTOM returns exactly the bytes the firmware answered.
        out.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
        return true;
    }
    // fsr and bw are one or two little-endian bytes: one byte 0x0A gives "10", and bytes 0A 01
    // give "266".
    if (n == 0 || n > 2) {
        return false;  // no value, or not a u16
    }
    out = std::to_string(buffer[0] | (buffer[1] << 8));
    return true;
}

// Runs the self-test under the device lock. For wire sensors 1, 4, 32 and 33 the device is set up
// again afterwards, whatever the test gave. A status of 0 passes, one below QEL_ERROR_UNSPECIFIED
// goes to checkRc, and any other answers false.
bool DeviceClientKsdWrapQmt15xxx::selfTest(int sensor) {
    DeviceLockGuard guard(locker);
    const int test = device_call(device, &DeviceRoutines::self_test, sensor);
    const uint8_t wire = wireSensor(sensor);
    if (wire == 1 || wire == 4 || wire == 32 || wire == 33) {
        const int setup = device_call(device, &DeviceRoutines::setup);
        // A failed set-up is reported on its own, not added to the test's answer, where it could
        // cancel a failure into 0 (a pass) or pass for a plain failed test.
        if (setup != 0) {
            checkRc(setup < 0 ? setup : QEL_ERROR_UNSPECIFIED, "Device setting command fail");
        }
    }
    if (test == 0) {
        return true;
    }
    if (test < QEL_ERROR_UNSPECIFIED) {
        checkRc(test, "Device setting command fail");
    }
    return false;
}

// ---- on a port of their own: the qmt45x79 and qmt45273 wrappers

VexFwDirectPortClient::VexFwDirectPortClient(std::unique_ptr<ByteStream> port, VexFwDeviceInit init)
    : VexFwClient(std::move(port), init, kBufferSize) {}

// Here cleanup closes the port only after a successful setup, so the destructor closes it itself.
VexFwDirectPortClient::~VexFwDirectPortClient() {
    shutDown();
    port_->close();  // also a port left open by a set-up that failed
}

void VexFwDirectPortClient::openPort(int flowMode) {
    const int rc = port_->open(flowMode);
    // A missing port gets its own message; every other failed open gets "Cannot open COM port".
    if (rc == BYTE_STREAM_NO_PORT) {
        checkRc(QEL_ERROR_UNSPECIFIED, "Cannot find COM port");
    }
    if (rc != BYTE_STREAM_OPENED) {
        checkRc(QEL_ERROR_UNSPECIFIED, "Cannot open COM port");
    }
}

void VexFwDirectPortClient::setup() {
    openPort(BYTE_STREAM_FLOW_NONE);
    if (VexFwDevice_get_handshake_mode(&device_) == 1) {
        qel_msg(QEL_MSG_LEVEL_INFO, "Re-open COM port with hansdhake configuration");
        port_->close();
        openPort(BYTE_STREAM_FLOW_RTS_CTS);
    }
    const int rc = device_call(&device_.header, &DeviceRoutines::setup);
    // On failure the port stays open and state_ is unchanged; the destructor closes the port.
    if (rc != 0) {
        // A positive status is a failure too.
        checkRc(rc < 0 ? rc : QEL_ERROR_UNSPECIFIED, "KsdWrapper firmware did not start properly");
    }
    state_ = 1;
}

void VexFwDirectPortClient::cleanup() {
    if (state_ == 1) {
        device_call(&device_.header, &DeviceRoutines::cleanup);
        state_ = 2;
        port_->close();
    }
}

bool VexFwDirectPortClient::setSensorConfig(int sensor, const std::string& key, const std::string& value) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Updating KsdWrapper sensor %s configuration(%s=%s)", qel_sensor_name(sensor),
            key.c_str(), value.c_str());
    // Only the plain bias keys; fnm_bias is not handled here.
    if (isOneOf(key, {"offset", "offsets", "bias"})) {
        return setBiasKey(device, sensor, CONFIG_BIAS, value);
    }
    // The default keys; its fsr (setting 5) also changes how the device scales later samples.
    return setSensorConfigDefault(sensor, key, value);
}

bool VexFwDirectPortClient::getSensorConfig(int sensor, const std::string& key, std::string& out) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Retrieving KsdWrapper sensor %s configuration(%s)", qel_sensor_name(sensor),
            key.c_str());
    if (isOneOf(key, {"offset", "offsets", "bias"})) {
        uint8_t buffer[12];
        if (readWrapperSetting(device, sensor, CONFIG_BIAS, buffer, sizeof buffer) < 12) {
            return false;
        }
        out = biasText(buffer);
        return true;
    }
    if (key == "fsr" && isFsrSensor(sensor)) {
        uint8_t buffer[128];
        // An fsr answer of one byte, or of two little-endian bytes, is accepted. Any other count,
        // errors included, gives false.
        const int n = readWrapperSetting(device, sensor, CONFIG_FSR, buffer, sizeof buffer);
        if (n == 1) {
            out = std::to_string(buffer[0]);
            return true;
        }
        if (n == 2) {
            out = std::to_string(buffer[0] | (buffer[1] << 8));
            return true;
        }
        return false;
    }
    return false;
}

DeviceClientKsdWrapQmt45x79::DeviceClientKsdWrapQmt45x79(std::unique_ptr<ByteStream> port)
    : VexFwDirectPortClient(std::move(port), DeviceKsdWrapperQmt45x79_init) {}

DeviceClientKsdWrapQmt45273::DeviceClientKsdWrapQmt45273(std::unique_ptr<ByteStream> port)
    : VexFwDirectPortClient(std::move(port), DeviceKsdWrapperQmt45273_init) {}
