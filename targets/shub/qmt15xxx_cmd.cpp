// Command exchange with the hub: writing command frames into FIFO 0, waiting for answers, and one
// function per sensor-level command.
#include <cmath>
#include <cstring>

#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "targets/shub/qmt15xxx.h"

namespace {

// FIFO 0 carries command packets to the hub. Its packet size and total size come from the
// configuration stored in s->fifos, so qel_qmt15xxx_config_fifos must have run before any command
// is written.
constexpr uint8_t kCommandFifo = 0;
// write_command checks free space, then sleeps this long between checks. With kFifoWaitMs it gives
// up after 100 sleeps: the waited values 0 through 990 each sleep, and 1000 times out.
constexpr uint32_t kFifoWaitStepMs = 10;
constexpr uint32_t kFifoWaitMs = 1000;
// Pause between the two command signals that write_command sends.
constexpr uint32_t kSignalGapMs = 2;
// The answer loop sleeps this long per pass and subtracts it from the caller's timeout, so a 100
// ms timeout allows at most 50 passes.
constexpr int kAnswerPollMs = 2;
// Id sent with the commands that name no sensor: load, running state, firmware info and clock
// rate.
constexpr uint8_t kHubWide = 0;

// With wait 0, resp_ready is left as it is. The call returns 0 once the frame is in FIFO 0,
// without looking for an answer.
int sendNoWait(qel_qmt15xxx_state* s, uint8_t id, uint8_t command, const void* payload, uint16_t length) {
    return qel_qmt15xxx_send_command_wait(s, id, command, 0, 0, payload, length);
}

// Clears resp_ready, sends, then polls until an answer for this id and command is in s->resp.
// Callers read s->resp only when this returns 0.
int sendWait(qel_qmt15xxx_state* s, uint8_t id, uint8_t command, const void* payload, uint16_t length,
             int timeoutMs = QEL_QMT15XXX_ANSWER_TIMEOUT_MS) {
    return qel_qmt15xxx_send_command_wait(s, id, command, 1, timeoutMs, payload, length);
}

// Scales each value by 2^q with ldexp and rounds half away from zero. For q=16, 1.5 gives 98304.0,
// then 98304.5, then 98304; -0.00001 gives -0.65536, then -1.15536, then -1. Returns count*4
// bytes, or an error, in which case out may already be partly written.
int toFixed(const float* in, int count, int q, int32_t* out) {
    for (int i = 0; i < count; ++i) {
        const double v = std::ldexp(static_cast<double>(in[i]), q);
        const double r = v >= 0 ? v + 0.5 : v - 0.5;
        // The check runs on the rounded value, so anything outside int32 is rejected before the
        // cast. NaN is rejected too, because every comparison with NaN is false.
        if (!(r > -2147483649.0 && r < 2147483648.0)) return QEL_ERROR_INVALID_ARGUMENTS;
        out[i] = static_cast<int32_t>(r);  // truncation toward zero
    }
    // Byte length of the packed values, for example 12 for three. Callers only test it for a
    // negative result.
    return count * 4;
}

// Writes each value as 4 little-endian bytes at out+4*i, so out must hold 4*count bytes. The cast
// to uint32_t keeps the two's complement bit pattern.
void packLe(const int32_t* values, int count, uint8_t* out) {
    for (int i = 0; i < count; ++i) qel_write_u32_le(static_cast<uint32_t>(values[i]), out + 4 * i);
}

// Payload head of commands 17 and 18 on a register: a zero byte, the register LE, the count.
void registerHead(uint16_t reg, uint8_t n, uint8_t* out) {
    out[0] = 0;
    // The register goes low byte first, so 0x1234 gives 0x34 then 0x12. Byte 0 is the slot where
    // set/get_sensor_config place the type.
    out[1] = static_cast<uint8_t>(reg);
    out[2] = static_cast<uint8_t>(reg >> 8);
    out[3] = n;
}

}  // namespace

int qel_qmt15xxx_signal_hub(qel_qmt15xxx_state* s, uint8_t bits) {
    // Sets the given bits in the host signal register and leaves its other bits unchanged.
    return qel_qmt15xxx_set_reg_bits(s, 1, QEL_QMT15XXX_REG_HOST_SIGNAL, bits);
}

int qel_qmt15xxx_write_command(qel_qmt15xxx_state* s, const uint8_t* packets, uint16_t length) {
    // Low-power mode is turned off before the FIFO is touched and turned back on along every path
    // after that point.
    const qel_qmt15xxx_fifo& f0 = s->fifos[kCommandFifo];
    if (f0.pkt_size == 0) return QEL_ERROR_WRONG_SIZE;  // FIFOs not configured
    // n is the number of whole packets in the command; capacity is how many packets the FIFO
    // holds. With pkt_size 16 and size 255, capacity is 15, and a 48-byte command gives n = 3.
    const int n = length / f0.pkt_size;
    const int capacity = f0.size / f0.pkt_size;
    int rc = qel_qmt15xxx_set_lp_en(s, 0);
    if (rc != 0) return rc;
    uint16_t count = 0;
    rc = qel_qmt15xxx_fifo_get_count(s, kCommandFifo, &count);
    // Waits while free slots do not exceed the packets to write. With capacity 15, count 12 and n
    // 3, the test 3 >= 3 keeps waiting. A failed count read ends the loop, and the write is then
    // skipped.
    for (uint32_t waited = 0; rc == 0 && n >= capacity - count; waited += kFifoWaitStepMs) {
        if (waited >= kFifoWaitMs) {
            // The result of re-enabling is dropped so the caller sees the timeout.
            qel_qmt15xxx_set_lp_en(s, 1);
            return QEL_ERROR_TIMEOUT;
        }
        qel_sleep_ms(kFifoWaitStepMs);
        rc = qel_qmt15xxx_fifo_get_count(s, kCommandFifo, &count);
    }
    if (rc == 0) rc = qel_qmt15xxx_fifo_write(s, kCommandFifo, packets, length);
    if (rc == 0) {
        // The command signal goes out twice, 2 ms apart. The second is sent only if the first
        // succeeded.
        rc = qel_qmt15xxx_signal_hub(s, QEL_QMT15XXX_SIGNAL_COMMAND);
        qel_sleep_ms(kSignalGapMs);
        if (rc == 0) rc = qel_qmt15xxx_signal_hub(s, QEL_QMT15XXX_SIGNAL_COMMAND);
    }
    // Low power is restored even after a failed write. The first error is returned, otherwise the
    // re-enable result.
    const int lp = qel_qmt15xxx_set_lp_en(s, 1);
    return rc != 0 ? rc : lp;
}

int qel_qmt15xxx_send_command(qel_qmt15xxx_state* s, uint8_t sensor_id, uint8_t command, const void* payload,
                              uint16_t length) {
    // Oversized payloads are refused before anything is encoded.
    if (length > QEL_QMT15XXX_PAYLOAD_MAX) return QEL_ERROR_WRONG_SIZE;
    qel_qmt15xxx_frame frame;
    qel_qmt15xxx_pkt_init_command(&frame, sensor_id, command, payload, length);
    uint8_t packets[128];
    uint16_t used = 0;
    int rc = QEL_QMT15XXX_PKT_MORE;
    // Each encode call appends one or more packets at packets+used and returns
    // QEL_QMT15XXX_PKT_MORE until the frame is complete.
    while (rc == QEL_QMT15XXX_PKT_MORE) {
        uint16_t written = 0;
        rc = qel_qmt15xxx_pkt_encode(&frame, packets + used, &written, s->custom_pkt_counts);
        used = static_cast<uint16_t>(used + written);
    }
    // The codec's -6 (no packet count for this code) is not the shared table's OS failure.
    if (rc != 0) return QEL_ERROR_INVALID_ARGUMENTS;
    return qel_qmt15xxx_write_command(s, packets, used);
}

int qel_qmt15xxx_send_command_wait(qel_qmt15xxx_state* s, uint8_t sensor_id, uint8_t command, int wait,
                                   int timeout_ms, const void* payload, uint16_t length) {
    // Cleared before sending so that an answer left over from an earlier command is not mistaken
    // for this one.
    if (wait) s->resp_ready = 0;
    int rc = qel_qmt15xxx_send_command(s, sensor_id, command, payload, length);
    // Only negative results are logged, together with the command code and payload size.
    if (rc < 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Error %d while sending command '%d' (payload: %d bytes)", rc, command, length);
        return rc;
    }
    if (!wait) return 0;
    // Each pass reads the status registers chosen by s->status_mask and drains the FIFOs they
    // flag. onResponse and onData set resp_ready when an answer is parsed.
    for (;;) {
        uint8_t status = 0;
        rc = qel_qmt15xxx_get_status(s, s->status_mask, &status);
        if (rc != 0) return rc;
        rc = qel_qmt15xxx_process_fifos(s, status);
        if (rc != 0) return rc;
        // Checked before the time is counted down: an answer that came in the last poll is taken, not lost.
        if (s->resp_ready) break;
        qel_sleep_ms(kAnswerPollMs);
        timeout_ms -= kAnswerPollMs;
        if (timeout_ms <= 0) return QEL_ERROR_TIMEOUT;
    }
    // An answer did arrive, but for another sensor or command. It stays in s->resp, and resp_ready
    // stays set.
    if (s->resp_sensor != sensor_id || s->resp_command != command) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Unexpected response for command");
        qel_msg(QEL_MSG_LEVEL_DEBUG, "sensor %d != %d", s->resp_sensor, sensor_id);
        qel_msg(QEL_MSG_LEVEL_DEBUG, "command %d != %d", s->resp_command, command);
        return QEL_ERROR_UNEXPECTED;
    }
    return 0;
}

int qel_qmt15xxx_send_load_command(qel_qmt15xxx_state* s, uint8_t who, uint8_t what, uint32_t size) {
    // Payload layout: who, what, then size little-endian in bytes 2-5, so size 0x1000 gives 00 10
    // 00 00.
    uint8_t payload[6] = {who, what};
    qel_write_u32_le(size, payload + 2);
    const int timeout =
        (who == 2 && what == 3) ? QEL_QMT15XXX_LOAD_CHECK_TIMEOUT_MS : QEL_QMT15XXX_ANSWER_TIMEOUT_MS;
    int rc = sendWait(s, kHubWide, QEL_QMT15XXX_CMD_LOAD, payload, sizeof(payload), timeout);
    if (rc != 0) return rc;
    // onResponse copies the answer's first two bytes to resp[0] and resp[1], and they must echo
    // who and what.
    if (s->resp[0] != who || s->resp[1] != what) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Unexpected response received.");
        qel_msg(QEL_MSG_LEVEL_DEBUG, "who:  received %d vs %d expected", s->resp[0], who);
        qel_msg(QEL_MSG_LEVEL_DEBUG, "what: received %d vs %d expected", s->resp[1], what);
        return QEL_ERROR_UNEXPECTED;
    }
    return 0;
}

int qel_qmt15xxx_enable_sensor(qel_qmt15xxx_state* s, uint8_t id, int enable) {
    // Enable and disable share one path and differ only in the command code.
    return sendNoWait(s, id, enable ? QEL_QMT15XXX_CMD_ENABLE : QEL_QMT15XXX_CMD_DISABLE, nullptr, 0);
}

int qel_qmt15xxx_set_running_state(qel_qmt15xxx_state* s, int running) {
    // Byte 0 is 1 for running and 0 otherwise; byte 1 is always 0.
    const uint8_t payload[2] = {static_cast<uint8_t>(running ? 1 : 0), 0};
    return sendNoWait(s, kHubWide, QEL_QMT15XXX_CMD_SET_RUNNING_STATE, payload, sizeof(payload));
}

int qel_qmt15xxx_set_sensor_period(qel_qmt15xxx_state* s, uint8_t id, uint32_t period) {
    uint8_t payload[4];
    // The period goes as 4 little-endian bytes, sent without waiting for an answer.
    qel_write_u32_le(period, payload);
    return sendNoWait(s, id, QEL_QMT15XXX_CMD_SET_PERIOD, payload, sizeof(payload));
}

int qel_qmt15xxx_set_sensor_timeout(qel_qmt15xxx_state* s, uint8_t id, uint32_t timeout) {
    uint8_t payload[4];
    qel_write_u32_le(timeout, payload);
    return sendNoWait(s, id, QEL_QMT15XXX_CMD_SET_TIMEOUT, payload, sizeof(payload));
}

int qel_qmt15xxx_flush_sensor(qel_qmt15xxx_state* s, uint8_t id) {
    return sendNoWait(s, id, QEL_QMT15XXX_CMD_FLUSH, nullptr, 0);
}

int qel_qmt15xxx_set_sensor_bias(qel_qmt15xxx_state* s, uint8_t id, const float bias[3]) {
    int32_t fixed[3];
    // Converted to Q16 first, so 1.0 becomes 65536. A value whose magnitude reaches about 32768
    // fails here, and nothing is sent.
    int rc = qel_qmt15xxx_floats_to_q16(bias, fixed);
    if (rc < 0) return rc;
    uint8_t payload[12];
    packLe(fixed, 3, payload);
    return sendNoWait(s, id, QEL_QMT15XXX_CMD_SET_BIAS, payload, sizeof(payload));
}

int qel_qmt15xxx_get_sensor_bias(qel_qmt15xxx_state* s, uint8_t id, float bias[3]) {
    int rc = sendWait(s, id, QEL_QMT15XXX_CMD_GET_BIAS, nullptr, 0);
    // onResponse has already turned the Q16 answer into three floats in resp, so the float bytes
    // are copied as they are.
    if (rc == 0) std::memcpy(bias, s->resp, 3 * sizeof(float));
    return rc;
}

int qel_qmt15xxx_set_mounting_matrix(qel_qmt15xxx_state* s, uint8_t id, const float matrix[9]) {
    int32_t fixed[9];
    // Q30 covers only about -2 to 2. 1.0 becomes 1073741824, while 2.0 would be 2^31 and is
    // rejected.
    int rc = qel_qmt15xxx_floats_to_q30(matrix, fixed);
    if (rc < 0) return rc;
    uint8_t payload[36];
    packLe(fixed, 9, payload);
    return sendNoWait(s, id, QEL_QMT15XXX_CMD_SET_MOUNTING_MATRIX, payload, sizeof(payload));
}

int qel_qmt15xxx_get_fw_info(qel_qmt15xxx_state* s, uint8_t* major, uint8_t* minor, uint8_t* patch,
                             char suffix[9], uint32_t* crc) {
    int rc = sendWait(s, kHubWide, QEL_QMT15XXX_CMD_GET_FW_INFO, nullptr, 0);
    if (rc != 0) return rc;
    uint8_t answer[15];
    // onResponse stored 11 bytes at 0 and 4 bytes at 12, leaving byte 11 zero. These two copies
    // close that gap to give the 15-byte layout unpack expects.
    std::memcpy(answer, s->resp, 11);
    std::memcpy(answer + 11, s->resp + 12, 4);
    qel_qmt15xxx_unpack_fw_info(answer, major, minor, patch, suffix, crc);
    return 0;
}

int qel_qmt15xxx_get_sensor_data(qel_qmt15xxx_state* s, uint8_t id, uint32_t* ticks, uint8_t* payload,
                                 uint16_t* length) {
    int rc = sendWait(s, id, QEL_QMT15XXX_CMD_GET_SENSOR_DATA, nullptr, 0);
    if (rc != 0) return rc;
    *ticks = qel_read_u32_le(s->resp);
    *length = s->resp_length;
    std::memcpy(payload, s->resp + 4, s->resp_length);
    return 0;
}

int qel_qmt15xxx_get_clock_rate(qel_qmt15xxx_state* s, uint32_t* ns_per_tick) {
    int rc = sendWait(s, kHubWide, QEL_QMT15XXX_CMD_GET_CLOCK_RATE, nullptr, 0);
    // The rate is the 4 little-endian bytes onResponse copied.
    if (rc == 0) *ns_per_tick = qel_read_u32_le(s->resp);
    return rc;
}

int qel_qmt15xxx_ping_sensor(qel_qmt15xxx_state* s, uint8_t id, uint8_t* present) {
    int rc = sendWait(s, id, QEL_QMT15XXX_CMD_PING, nullptr, 0);
    // onResponse has already reduced the ping answer to 1 or 0.
    if (rc == 0) *present = s->resp[0];
    return rc;
}

int qel_qmt15xxx_reset_sensor(qel_qmt15xxx_state* s, uint8_t id) {
    return sendNoWait(s, id, QEL_QMT15XXX_CMD_RESET_SENSOR, nullptr, 0);
}

int qel_qmt15xxx_set_sensor_config(qel_qmt15xxx_state* s, uint8_t id, uint8_t type, const uint8_t* data,
                                   uint8_t n) {
    // n is checked before the copy, so the stack payload cannot be overrun. The payload is type,
    // two zero bytes, n, then the data, 4+n bytes in all.
    if (n > QEL_QMT15XXX_CONFIG_DATA_MAX) return QEL_ERROR_WRONG_SIZE;
    uint8_t payload[4 + QEL_QMT15XXX_CONFIG_DATA_MAX] = {type, 0, 0, n};
    if (n > 0) std::memcpy(payload + 4, data, n);
    return sendNoWait(s, id, QEL_QMT15XXX_CMD_SET_CONFIG, payload, static_cast<uint16_t>(4 + n));
}

namespace {

// Copies at most `room` data bytes of a command-18 answer, never past what the answer carried.
void copyConfigData(const qel_qmt15xxx_state* s, uint8_t* out, uint32_t room) {
    // carried is the data after the 4-byte head. The count in resp[3] is limited by room and by
    // carried: resp_length 10, resp[3] 8 and room 16 copy 6 bytes.
    const uint32_t carried = s->resp_length > 4 ? s->resp_length - 4u : 0u;
    uint32_t n = s->resp[3];
    if (n > room) n = room;
    if (n > carried) n = carried;
    if (n > 0) std::memcpy(out, s->resp + 4, n);
}

}  // namespace

int qel_qmt15xxx_get_sensor_config(qel_qmt15xxx_state* s, uint8_t id, uint8_t type, uint8_t* out,
                                   uint8_t buffer_length) {
    // Returns the count the hub reported in resp[3], which can be larger than what fitted in out.
    // Buffers shorter than 2 bytes are refused.
    if (buffer_length < 2) return QEL_ERROR_WRONG_SIZE;
    // buffer_length goes in byte 3 as the count of bytes asked for.
    const uint8_t payload[4] = {type, 0, 0, buffer_length};
    int rc = sendWait(s, id, QEL_QMT15XXX_CMD_GET_CONFIG, payload, sizeof(payload));
    if (rc != 0) return rc;
    copyConfigData(s, out, buffer_length);
    return s->resp[3];
}

int qel_qmt15xxx_write_sensor_reg(qel_qmt15xxx_state* s, uint8_t id, uint16_t reg, const uint8_t* data,
                                  uint8_t n) {
    // Uses the same command as set_sensor_config; only the head differs, carrying the register in
    // place of the type.
    if (n > QEL_QMT15XXX_CONFIG_DATA_MAX) return QEL_ERROR_WRONG_SIZE;
    uint8_t payload[4 + QEL_QMT15XXX_CONFIG_DATA_MAX];
    registerHead(reg, n, payload);
    if (n > 0) std::memcpy(payload + 4, data, n);
    return sendNoWait(s, id, QEL_QMT15XXX_CMD_SET_CONFIG, payload, static_cast<uint16_t>(4 + n));
}

int qel_qmt15xxx_read_sensor_reg(qel_qmt15xxx_state* s, uint8_t id, uint16_t reg, uint8_t* out, uint8_t n) {
    // Either all n bytes are delivered or the call fails with QEL_ERROR_WRONG_SIZE.
    if (n > QEL_QMT15XXX_CONFIG_DATA_MAX) return QEL_ERROR_WRONG_SIZE;
    uint8_t payload[4];
    registerHead(reg, n, payload);
    int rc = sendWait(s, id, QEL_QMT15XXX_CMD_GET_CONFIG, payload, sizeof(payload));
    if (rc != 0) return rc;
    // An answer with fewer bytes than asked would leave the caller's buffer partly unwritten.
    const uint32_t carried = s->resp_length > 4 ? s->resp_length - 4u : 0u;
    if (s->resp[3] < n || carried < n) return QEL_ERROR_WRONG_SIZE;
    copyConfigData(s, out, n);
    return 0;
}

// The wrappers return 12 and 36 bytes on success.
int qel_qmt15xxx_floats_to_q16(const float in[3], int32_t out[3]) { return toFixed(in, 3, 16, out); }
int qel_qmt15xxx_floats_to_q30(const float in[9], int32_t out[9]) { return toFixed(in, 9, 30, out); }

void qel_qmt15xxx_unpack_fw_info(const uint8_t in[15], uint8_t* major, uint8_t* minor, uint8_t* patch,
                                 char suffix[9], uint32_t* crc) {
    *major = in[0];
    *minor = in[1];
    *patch = in[2];
    std::memcpy(suffix, in + 3, 8);
    // Terminated separately, so the suffix is a C string even when all 8 bytes are used.
    suffix[8] = '\0';
    *crc = qel_read_u32_le(in + 11);
}
