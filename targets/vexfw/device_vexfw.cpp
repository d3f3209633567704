/*
 * Drives a family of serial-attached firmware devices through one shared context: each public
 * routine encodes one command, hands it to the UART transport and, unless the policy says not to
 * wait, reads the serial port in a sleep loop until the matching answer arrives or the time-out
 * runs out. Bytes read go from readOnce through the transport's event callback into the codec,
 * whose packet callback stores answers in responseStatus, responseData and versionText and
 * delivers asynchronous sensor samples to the listener straight away. Outgoing bytes take the
 * reverse path: the transport emits them one by one into the client's txBuffer, which writeOut
 * flushes. Each variant is one VexFwPolicy record plus one routine table, bound together by its
 * init function.
 */
#include "targets/vexfw/device_vexfw.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"

// Common firmware: 1 ms cycles that each cost 1 from a time-out, frame sizes passed to the codec,
// answers taken up to the inject-data EID, version and sensor-data answers kept, exact-length
// config reads and a Q30 mounting matrix.
const VexFwPolicy kVexFwPolicyCommon = {
    "DeviceCommonKsd",
    "DeviceCommonKsd: ERROR event with value %d received from Vexal Protocol transport",
    VEX_DEVICE_COMMON,
    1,      // 1 ms a cycle
    1,      // time-outs count cycles
    true,
    VEXPRO_EID_INJECT_DATA,
    5000,
    12000,
    1000,
    true,
    true,
    VEXFW_CONFIG_EXACT,
    true,
    VEXFW_FSR_NONE,
    false,
    false,
    nullptr,
};

// The wrapper firmwares: 10-ms wait cycles counted in ms, no frame-size check, answers up to 0x24.
#define VEXFW_WRAPPER_POLICY(name, device, selfTestMs, version, sensorData, fsr, biasRange) \
    VEXFW_WRAPPER_POLICY_SEND(name, device, selfTestMs, version, sensorData, fsr, biasRange, false, nullptr)
// The full form adds the no-wait flag and the codec variant; the short form above passes false and
// nullptr, so only the no-wait Qmt45xxx policy uses this one directly.
#define VEXFW_WRAPPER_POLICY_SEND(name, device, selfTestMs, version, sensorData, fsr, biasRange, noWait, codec) \
    {                                                                                      \
        name, name ": ERROR event with value %d received from VexPro transport", device,   \
        10, 10, false, VEXPRO_EID_GET_SENSOR_CONFIG, 5000, selfTestMs, 1500,                \
        version, sensorData, VEXFW_CONFIG_UP_TO, false, fsr, biasRange, noWait, codec,     \
    }

const VexFwPolicy kVexFwPolicyQmt45xxx =
    VEXFW_WRAPPER_POLICY("DeviceKsdWrapperQmt45xxx", VEX_DEVICE_QMT45XXX, 5000, true, false, VEXFW_FSR_NONE, false);
const VexFwPolicy kVexFwPolicyQmt45273 =
    VEXFW_WRAPPER_POLICY("DeviceKsdWrapperQmt45273", VEX_DEVICE_QMT45273, 10000, false, false, VEXFW_FSR_QMT45273,
                         false);
const VexFwPolicy kVexFwPolicyQmt45x79 =
    VEXFW_WRAPPER_POLICY("DeviceKsdWrapperQmt45x79", VEX_DEVICE_QMT45X79, 10000, false, false, VEXFW_FSR_QMT45X79,
                         true);
// With 10 ms cycles that each cost 10, a self-test time-out of 100000 allows about 10000 wait
// cycles.
const VexFwPolicy kVexFwPolicyQmt15xxx =
    VEXFW_WRAPPER_POLICY("DeviceKsdWrapperQmt15xxx", VEX_DEVICE_QMT15XXX, 100000, true, true, VEXFW_FSR_NONE, false);

// Shares its prefix with the waiting Qmt45xxx policy, so its log lines read the same; the
// difference is that it does not wait and that it uses the pellix codec variant.
const VexFwPolicy kVexFwPolicyQmt45xxxNoWait =
    VEXFW_WRAPPER_POLICY_SEND("DeviceKsdWrapperQmt45xxx", VEX_DEVICE_QMT45XXX_NOWAIT, 5000, true, false,
                              VEXFW_FSR_NONE, false, true, &kVexProtocolPellix);

#undef VEXFW_WRAPPER_POLICY
#undef VEXFW_WRAPPER_POLICY_SEND

namespace {

// In the policy's time-out units: 1000 cycles of 1 ms for the common firmware, 100 cycles of 10 ms
// for the wrappers.
constexpr uint32_t kTimeout = 1000;
constexpr uint32_t kWriteRegisterTimeout = 1500;
constexpr uint8_t kHandshakeParameter = 4;
constexpr uint8_t kFifoLowParameter = 5;
constexpr uint8_t kFifoHighParameter = 6;
constexpr int kMatrixSetting = 1;
constexpr int kFsrSetting = 5;
constexpr size_t kEventOffset = 4;  // where the 0x21 answer's event sits in responseData

// Every callback gets the context back through this cast, because initDevice registers the context
// itself as both the transport and codec cookie and as header.instance.
VexFwDevice* self(void* instance) {
    return static_cast<VexFwDevice*>(instance);
}

// Every message starts with the policy's prefix, so one log can tell the variants apart.
#define VEXFW_LOG(ctx, level, fmt, ...) qel_msg(level, "%s: " fmt, (ctx)->policy->prefix, ##__VA_ARGS__)

// Flushes the staged transmit bytes in one serialWrite. A short or failed write only sets
// txFailed, which VexFwDevice_send_command checks after the packet is handed over. The fill is
// reset in every case, so the next frame starts at the start of the buffer.
void writeOut(VexFwDevice* ctx) {
    if (ctx->txFill == 0) {
        return;
    }
    const int written = ctx->serialWrite(ctx->txBuffer, ctx->txFill, ctx->cookie);
    if (written != static_cast<int>(ctx->txFill)) {
        ctx->txFailed = true;
        VEXFW_LOG(ctx, QEL_MSG_LEVEL_ERROR, "serial write sent %d of %u bytes", written,
                  static_cast<unsigned>(ctx->txFill));
    }
    ctx->txFill = 0;
}

// Transport callback: received bytes go into the codec, while transmit bytes are staged in the
// client's txBuffer between TX_START and TX_END.
void onTransportEvent(int kind, int value, void* cookie) {
    VexFwDevice* ctx = self(cookie);
    switch (kind) {
    case VEXPRO_TRANSPORT_EVENT_ERROR:
        qel_msg(QEL_MSG_LEVEL_VERBOSE, ctx->policy->errorEventText, value);
        break;
    case VEXPRO_TRANSPORT_EVENT_PKT_SIZE:
        if (ctx->policy->checksFrameSize) {
            VEXFW_LOG(ctx, QEL_MSG_LEVEL_DEBUG, "PKT_SIZE event with value %d received from Vexal Protocol transport",
                      value);
            VexProtocol_setFrameSize(&ctx->codec, static_cast<uint16_t>(value));
        }
        break;
    case VEXPRO_TRANSPORT_EVENT_PKT_BYTE: {
        // A byte the codec rejects resets both the transport and the codec state, so decoding
        // restarts cleanly at the next frame rather than inside the broken one.
        const int rc = VexProtocol_processPktByte(&ctx->codec, static_cast<uint8_t>(value));
        if (rc < 0) {
            VexProTransportUart_reset(&ctx->transport);
            ctx->codec.state = 0;
            VEXFW_LOG(ctx, QEL_MSG_LEVEL_VERBOSE, "VexProtocol_processPktByte(%02x) returned %d", value, rc);
        }
        break;
    }
    case VEXPRO_TRANSPORT_EVENT_TX_START:
        ctx->txFill = 0;
        break;
    case VEXPRO_TRANSPORT_EVENT_TX_BYTE:
        // A frame longer than txSize goes out in several writes: the buffer is flushed each time
        // it fills, and TX_END flushes the rest.
        ctx->txBuffer[ctx->txFill++] = static_cast<uint8_t>(value);
        if (ctx->txFill >= ctx->txSize) {
            writeOut(ctx);
        }
        break;
    case VEXPRO_TRANSPORT_EVENT_TX_END:
        writeOut(ctx);
        break;
    default:
        break;
    }
}

// Sets the codec's Q format for the range sent last, once.
void applyPendingFsr(VexFwDevice* ctx) {
    if (!ctx->fsrPending) {
        return;
    }
    // Cleared before applying, so a range is applied at most once even though both the answer
    // handler and set_sensor_config call this for the same command.
    ctx->fsrPending = false;
    if (ctx->policy->fsrTracking == VEXFW_FSR_QMT45273) {
        DeviceKsdWrapperQmt45273_apply_fsr(&ctx->codec, ctx->fsrPendingSensor, ctx->fsrPendingValue);
    } else if (ctx->policy->fsrTracking == VEXFW_FSR_QMT45X79) {
        DeviceKsdWrapperQmt45x79_apply_fsr(&ctx->codec, ctx->fsrPendingSensor, ctx->fsrPendingValue, &ctx->accelFsr,
                                           &ctx->gyroFsr);
    }
}

// Codec answer handler. An answer is stored only if its EID lies between WHOAMI and the policy's
// lastAnsweredEid, the policy keeps that kind of answer, and, when waiting, it matches the command
// sent last. responseReceived is set last, after the data is in place.
void onResponse(VexFwDevice* ctx, uint8_t eid, const VexPacketRecord* record) {
    if (eid < VEXPRO_EID_WHOAMI || eid > ctx->policy->lastAnsweredEid) {
        return;
    }
    if ((eid == VEXPRO_EID_GET_FW_VERSION && !ctx->policy->keepsVersion) ||
        (eid == VEXPRO_EID_GET_SENSOR_DATA && !ctx->policy->keepsSensorData)) {
        return;  // this firmware's answers to it are not looked at
    }
    if (!ctx->policy->noWait && eid != ctx->waitingEid) {
        VEXFW_LOG(ctx, QEL_MSG_LEVEL_WARNING, "answer to EID 0x%02x while waiting for 0x%02x, dropped", eid,
                  ctx->waitingEid);
        return;
    }
    const uint8_t* bytes = VexPacketRecord_bytes(record);
    // Cleared per answer, so no field left over from an earlier command can be read as part of
    // this one.
    std::memset(ctx->responseData, 0, sizeof ctx->responseData);
    switch (eid) {
    case VEXPRO_EID_GET_FW_VERSION:
        // The 16 version bytes follow the 4-byte header word; get_fw_version and
        // get_fw_version_binary read them from versionText.
        std::memcpy(ctx->versionText, bytes + 4, sizeof ctx->versionText);
        ctx->responseStatus = 0;
        break;
    case VEXPRO_EID_GET_SENSOR_VALUES:
    case VEXPRO_EID_GET_SENSOR_CONFIG:
        ctx->responseStatus = static_cast<int32_t>(record->word[1]);
        // Laid out as setting word at 0, length word at 4 and data from 8. get_sensor_config reads
        // the answered length at offset 4 and copies the value from offset 8.
        std::memcpy(ctx->responseData, bytes + 8, 72);  // setting, length, up to 64 data bytes
        break;
    case VEXPRO_EID_GET_SENSOR_DATA: {
        ctx->responseStatus = static_cast<int32_t>(record->word[1]);
        if (ctx->responseStatus == 0) {
            VexSensorData data;
            data.type = record->word[0];
            // The record's word[1] holds the status, so the sample's status and the fields after
            // it are taken from word[2] on, while the type comes from word[0].
            std::memcpy(&data.status, &record->word[2], sizeof data - sizeof data.type);
            SensorEvent event;
            VexDevice_toEvent(ctx->policy->eventDevice, data.type, &event, data.status, &data);
            // get_sensor_data copies the event back from this same offset; on a nonzero status
            // this region stays zero from the memset above.
            std::memcpy(ctx->responseData + kEventOffset, &event, sizeof event);
        }
        break;
    }
    case VEXPRO_EID_READ_MEMS_REGISTER:
        ctx->responseStatus = static_cast<int32_t>(record->word[1]);
        // Only one register byte comes back; memsRegisters takes it from responseData[0].
        ctx->responseData[0] = bytes[8];
        break;
    case VEXPRO_EID_SET_SENSOR_CONFIG:
        ctx->responseStatus = static_cast<int32_t>(record->word[1]);
        // The firmware runs at the new range from its answer on, whatever the status: so does the
        // codec, before the bytes that follow the answer are decoded.
        applyPendingFsr(ctx);
        break;
    default:
        ctx->responseStatus = static_cast<int32_t>(record->word[1]);
        break;
    }
    ctx->responseReceived = 1;
}

// Codec packet callback. Asynchronous samples are converted with the policy's eventDevice and
// delivered to the listener at once; because they arrive through readOnce, this happens inside a
// command's wait loop or a poll, on the caller's thread.
void onPacket(int kind, uint8_t eid, const VexPacketRecord* record, void* cookie) {
    VexFwDevice* ctx = self(cookie);
    switch (kind) {
    case VEXPRO_PACKET_CMD:
        VEXFW_LOG(ctx, QEL_MSG_LEVEL_WARNING, "CMD packet received. Ignored.");
        break;
    case VEXPRO_PACKET_RESP:
        onResponse(ctx, eid, record);
        break;
    case VEXPRO_PACKET_ASYNC: {
        VexSensorData data;
        std::memcpy(&data, record->word, sizeof data);
        SensorEvent event;
        VexDevice_toEvent(ctx->policy->eventDevice, data.type, &event, data.status, &data);
        device_deliver_event(&ctx->header, &event);
        break;
    }
    default:
        break;
    }
}

// Reads once and feeds every byte to the transport; the read's count.
int readOnce(VexFwDevice* ctx) {
    // Returns the count read, or the negative failure after logging it. VexFwDevice_send_command
    // ignores the result and keeps waiting, while poll turns a failure into QEL_ERROR_TRANSPORT.
    const int n = ctx->serialRead(ctx->rxBuffer, ctx->rxSize, ctx->cookie);
    if (n < 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "serial_read_cb() returned %d", n);
        return n;
    }
    for (int i = 0; i < n; ++i) {
        VexProTransportUart_rxByte(&ctx->transport, ctx->rxBuffer[i]);
    }
    return n;
}

// A sending or waiting error takes precedence over the firmware's status: a time-out returns the
// time-out code, while rc 0 with status 2 returns 2.
int statusOf(const VexFwDevice* ctx, int rc) {
    return rc != 0 ? rc : ctx->responseStatus;
}

// Sends one command whose only argument is arg and returns statusOf the result.
int simpleCommand(void* instance, int sensor, uint8_t eid, uint32_t arg, uint32_t timeout) {
    VexCommandArgs args{};
    args.arg = arg;
    VexFwDevice* ctx = self(instance);
    return statusOf(ctx, VexFwDevice_send_command(ctx, sensor, eid, &args, timeout));
}

// ----- routines

int whoami(void* instance, uint8_t* out) {
    // The firmware reports its identity as the answer status, so the id is the low byte of
    // responseStatus; *out is written only on success.
    VexFwDevice* ctx = self(instance);
    VexCommandArgs args{};
    const int rc = VexFwDevice_send_command(ctx, 0, VEXPRO_EID_WHOAMI, &args, kTimeout);
    if (rc == 0) {
        *out = static_cast<uint8_t>(ctx->responseStatus);
    }
    return rc;
}

int reset(void* instance) {
    return simpleCommand(instance, 0, VEXPRO_EID_RESET, 0, kTimeout);
}
int setup(void* instance) {
    return simpleCommand(instance, 0, VEXPRO_EID_SETUP, 0, self(instance)->policy->setupTimeout);
}
int cleanup(void* instance) {
    return simpleCommand(instance, 0, VEXPRO_EID_CLEANUP, 0, kTimeout);
}

// Returns 0 also when nothing was read. Answers and samples found in the bytes are handled through
// the callbacks as usual.
int poll(void* instance) {
    VexFwDevice* ctx = self(instance);
    if (readOnce(ctx) < 0) {
        return QEL_ERROR_TRANSPORT;
    }
    return 0;
}

int self_test(void* instance, int sensor) {
    return simpleCommand(instance, sensor, VEXPRO_EID_SELF_TEST, 0, self(instance)->policy->selfTestTimeout);
}

// The text holds "major.minor.patch" followed by an optional suffix with no space in between. For
// example, "1.2.3-rc1" gives 4 fields: 1, 2, 3 and "-rc1". With fewer than 3 fields the version
// stays all zero, and 0 is still returned.
int get_fw_version(void* instance, FwVersion* version) {
    VexFwDevice* ctx = self(instance);
    VexCommandArgs args{};
    std::memset(version, 0, sizeof *version);
    const int rc = VexFwDevice_send_command(ctx, 0, VEXPRO_EID_GET_FW_VERSION, &args, kTimeout);
    if (rc != 0) {
        return rc;
    }
    // versionText need not end in a NUL, so a 17-byte copy with an explicit terminator keeps
    // sscanf within the 16 bytes.
    char text[17];
    std::memcpy(text, ctx->versionText, 16);
    text[16] = '\0';
    int major = 0, minor = 0, patch = 0;
    char suffix[sizeof version->suffix] = {0};  // the suffix the record holds, the rest dropped
    const int fields = std::sscanf(text, "%d.%d.%d%15s", &major, &minor, &patch, suffix);
    if (fields == 3 || fields == 4) {
        version->major = static_cast<uint8_t>(major);
        version->minor = static_cast<uint8_t>(minor);
        version->patch = static_cast<uint8_t>(patch);
        std::snprintf(version->suffix, sizeof version->suffix, "%s", suffix);
    }
    return 0;
}

// The hub wrapper's version is binary: major, minor, patch, an 8-byte suffix, the CRC (u32 LE).
int get_fw_version_binary(void* instance, FwVersion* version) {
    VexFwDevice* ctx = self(instance);
    VexCommandArgs args{};
    std::memset(version, 0, sizeof *version);
    const int rc = VexFwDevice_send_command(ctx, 0, VEXPRO_EID_GET_FW_VERSION, &args, kTimeout);
    if (rc != 0) {
        return rc;
    }
    const uint8_t* b = ctx->versionText;
    version->major = b[0];
    version->minor = b[1];
    version->patch = b[2];
    std::memcpy(version->suffix, b + 3, 8);  // the rest of the 16-byte field stays zero
    // Little-endian: bytes 78 56 34 12 at b[11..14] give a CRC of 0x12345678.
    version->crc = static_cast<uint32_t>(b[11]) | (static_cast<uint32_t>(b[12]) << 8) |
                   (static_cast<uint32_t>(b[13]) << 16) | (static_cast<uint32_t>(b[14]) << 24);
    return 0;
}

int ping_sensor(void* instance, int sensor) {
    return simpleCommand(instance, sensor, VEXPRO_EID_PING_SENSOR, 0, kTimeout);
}
int enable_sensor(void* instance, int sensor, uint8_t enable) {
    // Any nonzero enable starts the sensor; zero stops it.
    return simpleCommand(instance, sensor, enable != 0 ? VEXPRO_EID_START_SENSOR : VEXPRO_EID_STOP_SENSOR, 0,
                         kTimeout);
}
int set_sensor_period(void* instance, int sensor, uint32_t period) {
    return simpleCommand(instance, sensor, VEXPRO_EID_SET_SENSOR_PERIOD, period, kTimeout);
}
int set_sensor_timeout(void* instance, int sensor, uint32_t timeout) {
    return simpleCommand(instance, sensor, VEXPRO_EID_SET_SENSOR_TIMEOUT, timeout, kTimeout);
}
int flush_sensor(void* instance, int sensor) {
    return simpleCommand(instance, sensor, VEXPRO_EID_FLUSH_SENSOR, 0, kTimeout);
}

// The wire carries each bias value as an i16 in the Q format of the sensor the firmware sees (the
// one the encoder converts with): what would wrap is refused.
bool biasFitsWire(const VexFwDevice* ctx, int sensor, const double bias[3]) {
    const uint8_t q = VexProtocol_getSensorQ(VexProtocol_wireSensor(static_cast<uint32_t>(sensor)), &ctx->codec);
    for (int i = 0; i < 3; ++i) {
        const double onWire = std::ldexp(bias[i], q);
        if (std::isnan(onWire) || onWire >= 32767.5 || onWire < -32768.5) {
            VEXFW_LOG(ctx, QEL_MSG_LEVEL_ERROR, "bias %g does not fit the firmware's format of sensor %d", bias[i],
                      sensor);
            return false;
        }
    }
    return true;
}

// The Qmt45x79's own rule: an accelerometer bias below accelFsr, a gyroscope bias below gyroFsr
// (the sensor as the firmware sees it).
bool biasWithinRange(const VexFwDevice* ctx, int sensor, const float bias[3]) {
    // Only wire sensor 1 (checked against accelFsr) and wire sensors 4 and 16 (checked against
    // gyroFsr) are limited; every other sensor passes.
    const uint8_t wire = VexProtocol_wireSensor(static_cast<uint32_t>(sensor));
    double limit;
    if (wire == 1) {
        limit = ctx->accelFsr;
    } else if (wire == 4 || wire == 16) {
        limit = ctx->gyroFsr;
    } else {
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        // Written as a negated less-than, so a NaN bias fails the test; the limit is strict, so a
        // bias of -4.0 with accelFsr 4 is refused.
        if (!(std::fabs(bias[i]) < limit)) {
            VEXFW_LOG(ctx, QEL_MSG_LEVEL_ERROR, "bias %g of sensor %d is beyond the full-scale range %g", bias[i],
                      sensor, limit);
            return false;
        }
    }
    return true;
}

// Up to two checks run before the send: the full-scale check, only where the policy asks for it
// (which fails with QEL_ERROR_UNSPECIFIED), then the wire-format check (which fails with
// QEL_ERROR_INVALID_ARGUMENTS). The bias then goes out as three Q16 words, for example 1.5 as
// 98304.
int set_sensor_bias(void* instance, int sensor, const float bias[3]) {
    VexFwDevice* ctx = self(instance);
    if (ctx->policy->checksBiasRange && !biasWithinRange(ctx, sensor, bias)) {
        return QEL_ERROR_UNSPECIFIED;
    }
    const double values[3] = {bias[0], bias[1], bias[2]};
    if (!biasFitsWire(ctx, sensor, values)) {
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    VexCommandArgs args{};
    args.arg = VEXPRO_SETTING_BIAS;
    args.len = 12;
    int32_t fixed[3];
    qel_float_to_fixedpoint(bias, 3, 16, fixed);
    for (int i = 0; i < 3; ++i) {
        VexCommandArgs_setValue(&args, i, fixed[i]);
    }
    return statusOf(ctx, VexFwDevice_send_command(ctx, sensor, VEXPRO_EID_SET_SENSOR_CONFIG, &args, kTimeout));
}

// The common policy sends Q30 words and the wrappers send raw float bits. Either way each word is
// split little-endian into the values bytes: 1.0 becomes 00 00 00 40 in Q30, or 00 00 80 3F as a
// float.
int set_mounting_matrix(void* instance, int sensor, const float matrix[9]) {
    VexFwDevice* ctx = self(instance);
    VexCommandArgs args{};
    args.arg = kMatrixSetting;
    args.len = 36;
    int32_t fixed[9];
    if (ctx->policy->matrixAsQ30) {
        qel_float_to_fixedpoint(matrix, 9, 30, fixed);
    } else {
        std::memcpy(fixed, matrix, sizeof fixed);  // the floats' IEEE-754 bits
    }
    for (int i = 0; i < 9; ++i) {
        const uint32_t v = static_cast<uint32_t>(fixed[i]);
        for (int b = 0; b < 4; ++b) {
            args.values[4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
        }
    }
    return statusOf(ctx, VexFwDevice_send_command(ctx, sensor, VEXPRO_EID_SET_SENSOR_CONFIG, &args, kTimeout));
}

int get_sensor_data(void* instance, int sensor, SensorEvent* event) {
    VexFwDevice* ctx = self(instance);
    VexCommandArgs args{};
    const int rc = VexFwDevice_send_command(ctx, sensor, VEXPRO_EID_GET_SENSOR_DATA, &args, kTimeout);
    // Copied even when the command failed. In a waiting policy the region was zeroed first, so a
    // failure yields an all-zero event next to the error code.
    std::memcpy(event, ctx->responseData + kEventOffset, sizeof *event);
    return statusOf(ctx, rc);
}

// Refuses data over the 64-byte limit. A bias setting is decoded from its Q16 words and checked
// for the wire format, and a 4-byte setting of type 5 is held as a pending full-scale range for
// the codec when the policy tracks ranges.
int set_sensor_config(void* instance, int sensor, int type, const void* value, uint16_t length) {
    VexFwDevice* ctx = self(instance);
    if (length > VEXPRO_SETTING_DATA_MAX) {
        VEXFW_LOG(ctx, QEL_MSG_LEVEL_ERROR, "setting data of %u bytes is over 64", static_cast<unsigned>(length));
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    VexCommandArgs args{};
    args.arg = static_cast<uint32_t>(type);
    args.len = length;
    if (length > 0) {
        std::memcpy(args.values, value, length);
    }
    if (type == VEXPRO_SETTING_BIAS) {
        // Three Q16 values, sent as i16 in the sensor's Q format.
        double bias[3];
        for (int i = 0; i < 3; ++i) {
            // The caller's bytes are Q16: a value of 131072 is checked as 2.0.
            bias[i] = VexCommandArgs_value(&args, i) / 65536.0;
        }
        if (!biasFitsWire(ctx, sensor, bias)) {
            return QEL_ERROR_INVALID_ARGUMENTS;
        }
    }
    // Set for this command alone: a range whose write threw out of here is not taken up by the
    // answer to a later setting.
    ctx->fsrPending =
        type == kFsrSetting && length == sizeof(int32_t) && ctx->policy->fsrTracking != VEXFW_FSR_NONE;
    if (ctx->fsrPending) {
        ctx->fsrPendingSensor = sensor;
        // The pending value is the caller's own 4 bytes, since a range setting is accepted only
        // when length is exactly 4.
        std::memcpy(&ctx->fsrPendingValue, value, sizeof ctx->fsrPendingValue);
    }
    const int sent = VexFwDevice_send_command(ctx, sensor, VEXPRO_EID_SET_SENSOR_CONFIG, &args, kTimeout);
    // A range that went out is followed whatever the answer, also when none came: a firmware may
    // run at a range it answers with another status, and samples must decode at the range it runs
    // at. The one exception is a frame that could not be written (the write failed or fell short;
    // the port does not say how many bytes went): the firmware cannot have taken it, so it
    // changes nothing.
    const bool wentOut = sent == 0 || sent == QEL_ERROR_TIMEOUT;
    if (wentOut) {
        applyPendingFsr(ctx);
    }
    ctx->fsrPending = false;
    return statusOf(ctx, sent);
}

// Reads a setting into value; the answer's length word and data come from the layout written by
// onResponse.
int get_sensor_config(void* instance, int sensor, int type, void* value, uint16_t length) {
    VexFwDevice* ctx = self(instance);
    VexCommandArgs args{};
    args.arg = static_cast<uint32_t>(type);
    const int rc = VexFwDevice_send_command(ctx, sensor, VEXPRO_EID_GET_SENSOR_CONFIG, &args,
                                            ctx->policy->getConfigTimeout);
    uint32_t answered;
    std::memcpy(&answered, ctx->responseData + 4, sizeof answered);
    // Wrapper rule: copy min(answered, length) and return that count; for example, an answer of 12
    // bytes with length 4 copies and returns 4. A nonzero firmware status is returned as it
    // stands, ahead of any send error.
    if (ctx->policy->configRead == VEXFW_CONFIG_UP_TO) {
        if (ctx->responseStatus != 0) {
            return rc != 0 ? QEL_ERROR_UNSPECIFIED : ctx->responseStatus;
        }
        if (rc != 0) {
            return rc;
        }
        const uint32_t n = answered < length ? answered : length;
        std::memcpy(value, ctx->responseData + 8, n);
        return static_cast<int>(n);
    }
    if (rc != 0) {
        return rc;
    }
    // Common-firmware rule: the answered length must equal length exactly, and the status must be
    // 0 or equal to the length. On success length is returned, for example 12 for a bias read.
    if (answered > length) {
        return QEL_ERROR_WRONG_SIZE;
    }
    if (answered < length) {
        return QEL_ERROR_TRANSPORT;
    }
    if (ctx->responseStatus != 0 && ctx->responseStatus != static_cast<int32_t>(length)) {
        return QEL_ERROR_UNSPECIFIED;
    }
    std::memcpy(value, ctx->responseData + 8, length);
    return static_cast<int>(length);
}

// Both paths convert three Q16 words, so 65536 becomes 1.0. The common firmware returns the byte
// count (12), whereas the wrappers return 0.
int get_sensor_bias(void* instance, int sensor, float bias[3]) {
    VexFwDevice* ctx = self(instance);
    int32_t fixed[3];
    const int rc = get_sensor_config(instance, sensor, VEXPRO_SETTING_BIAS, fixed, sizeof fixed);
    if (rc < 0) {
        return rc;
    }
    if (ctx->policy->configRead == VEXFW_CONFIG_EXACT) {
        qel_fixedpoint_to_float(fixed, 3, 16, bias);
        return rc;
    }
    if (rc < static_cast<int>(sizeof fixed)) {
        // Fewer than three values came back: nothing to report, rather than stale words.
        VEXFW_LOG(ctx, QEL_MSG_LEVEL_ERROR, "bias answer of %d bytes, 12 expected", rc);
        return QEL_ERROR_TRANSPORT;
    }
    qel_fixedpoint_to_float(fixed, 3, 16, bias);
    return 0;
}

// One command a byte; a failure does not stop the loop, the errors are or-ed.
int memsRegisters(VexFwDevice* ctx, int sensor, uint16_t reg, uint8_t* data, uint16_t length, bool write) {
    if (static_cast<uint32_t>(reg) + length > 0x100) {
        VEXFW_LOG(ctx, QEL_MSG_LEVEL_ERROR, "register range 0x%x+%u goes past 0xff", static_cast<unsigned>(reg),
                  static_cast<unsigned>(length));
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    int errors = 0;
    for (uint16_t i = 0; i < length; ++i) {
        VexCommandArgs args{};
        const uint32_t r = (reg + i) & 0xFFu;
        args.arg = write ? (r | (static_cast<uint32_t>(data[i]) << 8)) : r;
        const int rc = VexFwDevice_send_command(ctx, sensor,
                                                write ? VEXPRO_EID_WRITE_MEMS_REGISTER : VEXPRO_EID_READ_MEMS_REGISTER,
                                                &args, write ? kWriteRegisterTimeout : kTimeout);
        // A byte is stored only while every command so far has succeeded, so after the first
        // failure the rest of data keeps the caller's contents.
        if (!write && errors == 0 && rc == 0 && ctx->responseStatus == 0) {
            data[i] = ctx->responseData[0];
        }
        errors |= rc;
    }
    return errors != 0 ? errors : ctx->responseStatus;
}

int write_mems_register(void* instance, int sensor, uint16_t reg, const uint8_t* data, uint16_t length) {
    // On the write path data is only read, so the cast leads to no stores into the caller's
    // buffer.
    return memsRegisters(self(instance), sensor, reg, const_cast<uint8_t*>(data), length, true);
}

int read_mems_register(void* instance, int sensor, uint16_t reg, uint8_t* data, uint16_t length) {
    return memsRegisters(self(instance), sensor, reg, data, length, false);
}

// Shared init. The zeroing comes first, so every flag, pending range and fill starts cleared. The
// transport and codec both report to this context. waitingEid starts at 0xFF, and in a waiting
// policy an answer is taken only when its EID equals it.
void initDevice(VexFwDevice* ctx, const DeviceRoutines* routines, const VexFwPolicy* policy,
                const DeviceListener* listener, const ksd_serial_if* serial, void* cookie) {
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    ctx->header.instance = ctx;
    ctx->header.vt = routines;
    ctx->header.listener = listener;
    ctx->policy = policy;
    VexProTransportUart_init(&ctx->transport, onTransportEvent, ctx);
    VexProtocol_init(&ctx->codec, onPacket, ctx);
    VexProtocol_setVariant(&ctx->codec, policy->codecVariant);
    ctx->serialRead = serial->serial_read_cb;
    ctx->rxBuffer = serial->rxBuffer;
    ctx->rxSize = serial->rxSize;
    ctx->serialWrite = serial->serialWrite;
    ctx->txBuffer = serial->txBuffer;
    ctx->txSize = serial->txSize;
    ctx->cookie = cookie;
    ctx->waitingEid = 0xFF;
}

}  // namespace

// One table per firmware kind; a null slot is a command that firmware does not offer.
const DeviceRoutines DeviceCommonKsd_routines = {
    whoami,               // 0
    reset,                // 1
    setup,                // 2
    cleanup,              // 3
    nullptr,              // 4
    poll,                 // 5
    self_test,            // 6
    get_fw_version,       // 7
    ping_sensor,          // 8
    nullptr,              // 9
    enable_sensor,        // 10
    set_sensor_period,    // 11
    set_sensor_timeout,   // 12
    flush_sensor,         // 13
    set_sensor_bias,      // 14
    get_sensor_bias,      // 15
    set_mounting_matrix,  // 16
    get_sensor_data,      // 17
    set_sensor_config,    // 18
    get_sensor_config,    // 19
    write_mems_register,  // 20
    read_mems_register,   // 21
};

// The wrapper tables put DeviceKsdWrapper_poll in slot 5. Qmt45xxx has neither the timeout, flush
// and sensor-data slots nor register access.
const DeviceRoutines DeviceKsdWrapperQmt45xxx_routines = {
    whoami,                 // 0
    reset,                  // 1
    setup,                  // 2
    cleanup,                // 3
    nullptr,                // 4
    DeviceKsdWrapper_poll,  // 5
    self_test,              // 6
    get_fw_version,         // 7
    ping_sensor,            // 8
    nullptr,                // 9
    enable_sensor,          // 10
    set_sensor_period,      // 11
    nullptr,                // 12
    nullptr,                // 13
    set_sensor_bias,        // 14
    get_sensor_bias,        // 15
    set_mounting_matrix,    // 16
    nullptr,                // 17
    set_sensor_config,      // 18
    get_sensor_config,      // 19
    nullptr,                // 20
    nullptr,                // 21
};

// Qmt45273 has no version slot (its policy drops that answer) and no bias slots, so the only bias
// path is set_sensor_config with the bias type.
const DeviceRoutines DeviceKsdWrapperQmt45273_routines = {
    whoami,                 // 0
    reset,                  // 1
    setup,                  // 2
    cleanup,                // 3
    nullptr,                // 4
    DeviceKsdWrapper_poll,  // 5
    self_test,              // 6
    nullptr,                // 7
    ping_sensor,            // 8
    nullptr,                // 9
    enable_sensor,          // 10
    set_sensor_period,      // 11
    nullptr,                // 12
    nullptr,                // 13
    nullptr,                // 14
    nullptr,                // 15
    set_mounting_matrix,    // 16
    nullptr,                // 17
    set_sensor_config,      // 18
    get_sensor_config,      // 19
    nullptr,                // 20
    nullptr,                // 21
};

// Qmt45x79 has the bias slots, where set_sensor_bias also applies the full-scale check from its
// policy.
const DeviceRoutines DeviceKsdWrapperQmt45x79_routines = {
    whoami,                 // 0
    reset,                  // 1
    setup,                  // 2
    cleanup,                // 3
    nullptr,                // 4
    DeviceKsdWrapper_poll,  // 5
    self_test,              // 6
    nullptr,                // 7
    ping_sensor,            // 8
    nullptr,                // 9
    enable_sensor,          // 10
    set_sensor_period,      // 11
    set_sensor_timeout,     // 12
    nullptr,                // 13
    set_sensor_bias,        // 14
    get_sensor_bias,        // 15
    set_mounting_matrix,    // 16
    nullptr,                // 17
    set_sensor_config,      // 18
    get_sensor_config,      // 19
    nullptr,                // 20
    nullptr,                // 21
};

// Qmt15xxx reads its version in the binary layout and offers flush and sensor data, but has no
// bias slots.
const DeviceRoutines DeviceKsdWrapperQmt15xxx_routines = {
    whoami,                 // 0
    reset,                  // 1
    setup,                  // 2
    cleanup,                // 3
    nullptr,                // 4
    DeviceKsdWrapper_poll,  // 5
    self_test,              // 6
    get_fw_version_binary,  // 7
    ping_sensor,            // 8
    nullptr,                // 9
    enable_sensor,          // 10
    set_sensor_period,      // 11
    set_sensor_timeout,     // 12
    flush_sensor,           // 13
    nullptr,                // 14
    nullptr,                // 15
    set_mounting_matrix,    // 16
    get_sensor_data,        // 17
    set_sensor_config,      // 18
    get_sensor_config,      // 19
    nullptr,                // 20
    nullptr,                // 21
};

void DeviceCommonKsd_init(VexFwDevice* ctx, const DeviceListener* listener, const ksd_serial_if* serial,
                          void* cookie) {
    initDevice(ctx, &DeviceCommonKsd_routines, &kVexFwPolicyCommon, listener, serial, cookie);
}

void DeviceKsdWrapperQmt45xxx_init(VexFwDevice* ctx, const DeviceListener* listener, const ksd_serial_if* serial,
                                   void* cookie) {
    initDevice(ctx, &DeviceKsdWrapperQmt45xxx_routines, &kVexFwPolicyQmt45xxx, listener, serial, cookie);
}

void DeviceKsdWrapperQmt45xxx_initNoWait(VexFwDevice* ctx, const DeviceListener* listener,
                                         const ksd_serial_if* serial, void* cookie) {
    initDevice(ctx, &DeviceKsdWrapperQmt45xxx_routines, &kVexFwPolicyQmt45xxxNoWait, listener, serial, cookie);
}

void DeviceKsdWrapperQmt45273_init(VexFwDevice* ctx, const DeviceListener* listener, const ksd_serial_if* serial,
                                   void* cookie) {
    initDevice(ctx, &DeviceKsdWrapperQmt45273_routines, &kVexFwPolicyQmt45273, listener, serial, cookie);
    VexProtocol_setSensorQ(&ctx->codec, 1, 10);
    VexProtocol_setSensorQ(&ctx->codec, 4, 3);
}

void DeviceKsdWrapperQmt45x79_init(VexFwDevice* ctx, const DeviceListener* listener, const ksd_serial_if* serial,
                                   void* cookie) {
    // The limits match the Q formats set below: at Q13, 4.0 maps to 32768, just past the i16
    // range, and at Q4, 2000 maps to 32000.
    initDevice(ctx, &DeviceKsdWrapperQmt45x79_routines, &kVexFwPolicyQmt45x79, listener, serial, cookie);
    ctx->accelFsr = 4;
    ctx->gyroFsr = 2000;
    VexProtocol_setSensorQ(&ctx->codec, 1, 13);
    VexProtocol_setSensorQ(&ctx->codec, 4, 4);
}

void DeviceKsdWrapperQmt15xxx_init(VexFwDevice* ctx, const DeviceListener* listener, const ksd_serial_if* serial,
                                   void* cookie) {
    initDevice(ctx, &DeviceKsdWrapperQmt15xxx_routines, &kVexFwPolicyQmt15xxx, listener, serial, cookie);
}

int DeviceKsdWrapper_poll(void* instance) {
    return poll(instance);
}

int VexFwDevice_send_command(VexFwDevice* ctx, int sensor, uint8_t eid, VexCommandArgs* args, uint32_t timeout) {
    // Stale answer state is cleared before sending; a no-wait policy keeps the previous status, so
    // its routines report the last answer received.
    ctx->responseReceived = 0;
    if (!ctx->policy->noWait) {
        ctx->responseStatus = 0;
        std::memset(ctx->responseData, 0, sizeof ctx->responseData);
    }
    ctx->waitingEid = eid;
    // Cleared before the transport emits the packet and checked afterwards, so a short write
    // recorded during this send becomes QEL_ERROR_TRANSPORT even when the transport itself reports
    // success.
    ctx->txFailed = false;
    args->sensor = static_cast<uint32_t>(sensor);
    uint16_t length = 0;
    const int encoded = encode_command(&ctx->codec, eid, args, ctx->command, sizeof ctx->command, &length);
    if (encoded != 0) {
        VEXFW_LOG(ctx, QEL_MSG_LEVEL_ERROR, "error formating command");
        return encoded;
    }
    const int sent = VexProTransportUart_txPacket(&ctx->transport, ctx->command, length);
    if (sent != 0 || ctx->txFailed) {
        VEXFW_LOG(ctx, QEL_MSG_LEVEL_ERROR, "error sending packet to transport layer");
        return sent != 0 ? sent : QEL_ERROR_TRANSPORT;
    }
    if (ctx->policy->noWait) {
        return 0;
    }
    uint32_t left = timeout;
    // The answer flag is checked before the budget, so an answer read in the last cycle still
    // counts. With a timeout of 15 and a cost of 10 the loop runs two cycles (15, 5, 0); a timeout
    // of 0 fails without reading at all.
    for (;;) {
        if (ctx->responseReceived) {
            return 0;
        }
        if (left == 0) {
            break;
        }
        readOnce(ctx);
        qel_sleep_ms(ctx->policy->cycleSleepMs);
        left = left > ctx->policy->cycleCost ? left - ctx->policy->cycleCost : 0;
    }
    VEXFW_LOG(ctx, QEL_MSG_LEVEL_ERROR, "timeout while waiting for response");
    return QEL_ERROR_TIMEOUT;
}

// The parameter's value comes back as the answer status, so the value and a send error share the
// return.
int VexFwDevice_get_handshake_mode(void* instance) {
    return simpleCommand(instance, 0, VEXPRO_EID_GET_PARAMETER, kHandshakeParameter, kTimeout);
}
int DeviceCommonKsd_get_handshake_mode(void* instance) {
    return VexFwDevice_get_handshake_mode(instance);
}
int DeviceKsdWrapperQmt45xxx_get_handshake_mode(void* instance) {
    return VexFwDevice_get_handshake_mode(instance);
}
int DeviceKsdWrapperQmt45273_get_handshake_mode(void* instance) {
    return VexFwDevice_get_handshake_mode(instance);
}
int DeviceKsdWrapperQmt45x79_get_handshake_mode(void* instance) {
    return VexFwDevice_get_handshake_mode(instance);
}
int DeviceKsdWrapperQmt15xxx_get_handshake_mode(void* instance) {
    return VexFwDevice_get_handshake_mode(instance);
}

// The length rides in arg and the data pointer goes to the encoder; the command buffer is sized
// for the inject packet, and the common policy's lastAnsweredEid admits this answer.
int DeviceCommonKsd_inject_data(void* instance, const uint8_t* data, uint16_t length) {
    VexFwDevice* ctx = self(instance);
    VexCommandArgs args{};
    args.arg = length;
    args.data = data;
    return statusOf(ctx, VexFwDevice_send_command(ctx, 0, VEXPRO_EID_INJECT_DATA, &args, kTimeout));
}

// Two parameter reads make up the size: a low byte of 0x00 and a high byte of 0x02 give 512. Their
// error codes are or-ed together, and *out is written even when a read failed.
int DeviceCommonKsd_get_fifo_size(void* instance, uint16_t* out) {
    VexFwDevice* ctx = self(instance);
    VexCommandArgs args{};
    args.arg = kFifoLowParameter;
    const int rcLow = VexFwDevice_send_command(ctx, 0, VEXPRO_EID_GET_PARAMETER, &args, kTimeout);
    const uint8_t low = static_cast<uint8_t>(ctx->responseStatus);
    args = VexCommandArgs{};
    args.arg = kFifoHighParameter;
    const int rcHigh = VexFwDevice_send_command(ctx, 0, VEXPRO_EID_GET_PARAMETER, &args, kTimeout);
    const uint8_t high = static_cast<uint8_t>(ctx->responseStatus);
    *out = static_cast<uint16_t>(low + 256 * high);
    return rcLow | rcHigh;
}
