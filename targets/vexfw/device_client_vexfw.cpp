#include "targets/vexfw/device_client_vexfw.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <sstream>

#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include "adapters/uart/uart_transport.h"
#include "device/check_rc.h"
#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"

namespace {

// Configuration types of the common firmware.
enum CommonKsdConfig : int {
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

constexpr size_t kAlgoBlockSize = 64;
constexpr size_t kAlgoMaxValues = 15;  // what a 64-byte block holds after its count word

bool isOneOf(const std::string& key, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (key == n) return true;
    }
    return false;
}

void putI32(uint8_t* out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t getI32(const uint8_t* in) {
    return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                                (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24));
}

}  // namespace

int smart_uart_serial_read(uint8_t* buffer, uint32_t size, void* client) {
    return static_cast<DeviceClientCommonKsd*>(client)->port().read(buffer, static_cast<int>(size));
}

int smart_uart_serial_write(const uint8_t* buffer, uint32_t length, void* client) {
    return static_cast<DeviceClientCommonKsd*>(client)->port().write(buffer, static_cast<int>(length));
}

DeviceClientCommonKsd::DeviceClientCommonKsd(const std::string& port)
    : DeviceClientCommonKsd(std::unique_ptr<UartHostAdapter>(new SmartUartAdapter(port))) {
    portName_ = port;
}

DeviceClientCommonKsd::DeviceClientCommonKsd(std::unique_ptr<UartHostAdapter> port)
    : DeviceClient(nullptr, &device_.header),
      port_(std::move(port)),
      rxBuffer_(kBufferSize),
      txBuffer_(kBufferSize) {
    ksd_serial_if serial{smart_uart_serial_read, rxBuffer_.data(), kBufferSize,
                         smart_uart_serial_write, txBuffer_.data(), kBufferSize};
    DeviceCommonKsd_init(&device_, &listener, &serial, this);
}

DeviceClientCommonKsd::~DeviceClientCommonKsd() {
    try {
        cleanup();
    } catch (const std::exception& e) {
        qel_msg(QEL_MSG_LEVEL_WARNING, "DeviceClientCommonKsd: clean-up failed: %s", e.what());
    }
    state_ = 3;
}

void DeviceClientCommonKsd::closePort() {
    port_->close();
}

void DeviceClientCommonKsd::setup() {
    port_->setFlowControl(UART_FLOW_NONE);
    port_->open();
    if (DeviceCommonKsd_get_handshake_mode(&device_) == 1) {
        port_->close();
        port_->setFlowControl(UART_FLOW_RTS_CTS);
        port_->open();
    }
    const int rc = device_call(&device_.header, &DeviceRoutines::setup);
    if (rc != 0) {
        closePort();
        // A positive status is a failure too: set-up never succeeds with a closed port.
        checkRc(rc < 0 ? rc : QEL_ERROR_UNSPECIFIED, "kSD wrapper firmware did not start properly");
    }
    state_ = 1;
}

void DeviceClientCommonKsd::cleanup() {
    if (state_ == 1) {
        device_call(&device_.header, &DeviceRoutines::cleanup);
        state_ = 2;
    }
    closePort();
}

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
    const std::string key = Poco::toLower(rawKey);
    auto send = [&](int type, const void* data, uint16_t length, const char* failure) {
        const int rc = device_call(device, &DeviceRoutines::set_sensor_config, sensor, type, data, length);
        checkRc(rc, failure);
        return rc;
    };
    if (key == "custom") {
        if (value.size() > VEXPRO_SETTING_DATA_MAX) {
            checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'custom' setting (too large input buffer)");
        }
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
        qel_float_to_fixedpoint(m, 9, 30, q30);
        uint8_t data[36];
        for (int i = 0; i < 9; ++i) putI32(data + 4 * i, q30[i]);
        return send(CONFIG_MATRIX, data, sizeof data, "Fail to set mounting matrix") == 0;
    }
    if (isOneOf(key, {"offset", "offsets", "bias", "fnm_bias"})) {
        float b[3];
        if (std::sscanf(value.c_str(), "%f %f %f", &b[0], &b[1], &b[2]) != 3) {
            checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'bias' setting");
        }
        int32_t q16[3];
        qel_float_to_fixedpoint(b, 3, 16, q16);
        uint8_t data[12];
        for (int i = 0; i < 3; ++i) putI32(data + 4 * i, q16[i]);
        return send(key == "fnm_bias" ? CONFIG_FNM_BIAS : CONFIG_BIAS, data, sizeof data, "Fail to set bias") == 0;
    }
    if (isOneOf(key, {"report_event", "report"})) {
        int n;
        if (std::sscanf(value.c_str(), "%d", &n) != 1) {
            return false;  // a wrong argument, not a success
        }
        uint8_t data[4];
        putI32(data, n != 0 ? 1 : 0);
        send(CONFIG_REPORT, data, sizeof data, "Fail to set reporting parameter");
        return true;
    }
    if (isOneOf(key, {"predgrv", "pred_grv", "pred_quat"})) {
        int a, b;
        if (std::sscanf(value.c_str(), "%d %d", &a, &b) != 2) {
            checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'predgrv' setting");
        }
        uint8_t data[5];
        data[0] = static_cast<uint8_t>(a);
        putI32(data + 1, b);
        return send(CONFIG_PREDGRV, data, sizeof data, "Fail to set predictive grv parameters") == 0;
    }
    if (key == "bt_state") {
        int n;
        if (std::sscanf(value.c_str(), "%d", &n) != 1) {
            checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'state' setting");
        }
        uint8_t data[4];
        putI32(data, n != 0 ? 1 : 0);
        return send(CONFIG_BT_STATE, data, sizeof data, "Fail to set bias tracker parameters") == 0;
    }
    if (isOneOf(key, {"bw", "bandwidth"})) {
        unsigned bw;
        if (std::sscanf(value.c_str(), "%u", &bw) != 1) {
            checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'bandwidth' setting");
        }
        uint8_t data[4];
        putI32(data, static_cast<int32_t>(bw));
        return send(CONFIG_BANDWIDTH, data, sizeof data, "Fail to set bandwidth") == 0;
    }
    if (isOneOf(key, {"avg", "average"})) {
        unsigned short a, b;
        if (std::sscanf(value.c_str(), "%hu %hu", &a, &b) != 2) {
            checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'average' setting");
        }
        const uint8_t data[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(b),
                                 static_cast<uint8_t>(b >> 8)};
        return send(CONFIG_AVERAGE, data, sizeof data, "Fail to set average") == 0;
    }
    if (isOneOf(key, {"algo_param", "algo_cfg", "algo_config", "algo_settings", "params", "config"})) {
        uint8_t block[kAlgoBlockSize] = {};
        size_t count = 0;
        Poco::StringTokenizer pieces(value, " ", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
        for (const std::string& piece : pieces) {
            if (count == kAlgoMaxValues) break;
            int v;
            if (!Poco::NumberParser::tryParse(piece, v, ',')) {
                checkRc(QEL_ERROR_INVALID_ARGUMENTS, "Invalid argument for 'algo_config' setting");
            }
            putI32(block + 4 + 4 * count++, v);
        }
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
        out.assign(reinterpret_cast<const char*>(buffer), 64);
        return true;
    }
    if (isOneOf(key, {"matrix", "mmatrix", "mounting-matrix", "mounting_matrix"})) {
        read(CONFIG_MATRIX, 36, "Fail to get sensor configuration 'matrix'");
        int32_t q30[9];
        float m[9];
        for (int i = 0; i < 9; ++i) q30[i] = getI32(buffer + 4 * i);
        qel_fixedpoint_to_float(q30, 9, 30, m);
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
        if (!(sensor == 1 || sensor == 4 || sensor == 16 || sensor == 32 || sensor == 33)) {
            return false;
        }
        const int rc = device_call(device, &DeviceRoutines::get_sensor_config, sensor, int{CONFIG_FSR},
                                   static_cast<void*>(buffer), uint16_t{4});
        if (rc < 0) {
            return getSensorConfigDefault(sensor, rawKey, out);
        }
        char value[16];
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
        const size_t count = std::min<size_t>(static_cast<uint32_t>(getI32(buffer)) / 4, kAlgoMaxValues);
        for (size_t i = 0; i < count; ++i) text << static_cast<uint32_t>(getI32(buffer + 4 + 4 * i)) << " ";
        out = text.str();
        return true;
    }
    return getSensorConfigDefault(sensor, rawKey, out);
}
