// The qmt45273 build: accelerometer, gyroscope, game rotation vector and wake-on-motion on the
// same chip access as the 9-axis chips, with its own index map, periods (2 to 50 ms), rates
// (dividers written as the base), FIFO framing and timestamps.
//
// Timestamps: a poll's packets of one sensor share one step, (now - last) / n with n its packets
// in the poll's whole backlog, and the sensor's time advances by it on every packet that carries
// its data; the packets kept before a failed FIFO read, the oldest of their backlog, go on from the
// last sample at the step of the polls before; a sensor without a time yet is back-dated from now
// at its nominal period, never before a sample it already delivered (qel_imu9_stamp_index, the
// rule of every build).
#include <cstring>
#include <initializer_list>

#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "targets/imu9/imu9.h"
#include "targets/imu9/imu9_math.h"
#include "targets/imu9/imu9_regs.h"

using namespace imu9;

namespace {

constexpr int kUnknownCode = 8;
constexpr uint16_t kNone = QEL_IMU9_NO_PERIOD;
constexpr uint16_t kMinPeriod = 2;
constexpr uint16_t kMaxPeriod = 50;
constexpr uint16_t kWomPeriod = 50;
constexpr uint16_t REG_WOM_CTRL = 274;
constexpr uint16_t REG_WOM_THRESHOLD = 275;

enum Code { ACCEL = 1, GYRO = 2, GRV = 3, GYRO_UNCAL = 4, RAW_ACCEL = 5, RAW_GYRO = 6, WOM = 7 };

constexpr int kCodeOfIndex[QEL_IMU9_45273_INDEX_COUNT] = {RAW_ACCEL, RAW_GYRO, GYRO, GYRO_UNCAL, GRV, ACCEL, WOM,
                                                          kUnknownCode};
// Output-control bits per code (0 and 7: none).
constexpr uint16_t kBits[8] = {0, 0x8008, 0x4048, 0x0808, 0x4008, 0x8008, 0x4048, 0};

bool on(const qel_imu9* s, int code) { return qel_imu9_45273_is_enabled(s, code) != 0; }

bool anyOn(const qel_imu9* s, std::initializer_list<int> codes) {
    for (int c : codes) {
        if (on(s, c)) return true;
    }
    return false;
}

uint16_t minPeriod(uint16_t a, uint16_t b) { return a < b ? a : b; }

uint16_t slotOf(const qel_imu9* s, int code) {
    switch (code) {
    case ACCEL: case RAW_ACCEL: return s->slot_accel;
    case GYRO_UNCAL: case RAW_GYRO: return s->slot_gyro;
    default: return s->own_period[code];
    }
}

uint16_t minOver(const qel_imu9* s, std::initializer_list<int> codes) {
    uint16_t p = kNone;
    for (int c : codes) {
        if (on(s, c)) p = minPeriod(p, slotOf(s, c));
    }
    return p;
}

// Output kinds of a group: their members and rate word.
int writeKind(qel_imu9* s, uint32_t base, std::initializer_list<int> members, uint16_t word) {
    const uint16_t p = minOver(s, members);
    if (p == kNone || base == 0) return 0;
    uint32_t divider = static_cast<uint32_t>(p) * 1125u / (base * 1000u);
    if (divider < 1) divider = 1;  // 0 would write 0xFFFF
    return qel_imu9_write_word16(s, word, static_cast<uint16_t>(divider - 1));
}

void setSlots(qel_imu9* s, int code, uint16_t p) {
    s->own_period[code] = p;
    if (code == ACCEL || code == RAW_ACCEL) {
        const int other = code == ACCEL ? RAW_ACCEL : ACCEL;
        s->slot_accel = on(s, code) && on(s, other) ? minPeriod(p, s->own_period[other]) : p;
    } else if (code == GYRO_UNCAL || code == RAW_GYRO) {
        const int other = code == GYRO_UNCAL ? RAW_GYRO : GYRO_UNCAL;
        s->slot_gyro = on(s, code) && on(s, other) ? minPeriod(p, s->own_period[other]) : p;
    }
}

// ---- FIFO ----

constexpr uint16_t kHeaderBits = 0xC848;
constexpr uint16_t kHeader2Bits = 0x2000;
// The indices whose data a part carries.
struct PartIndices {
    uint16_t bit;
    int indices[3];
    int count;
};
constexpr PartIndices kPartIndices[] = {{0x8000, {0, 5, 0}, 2}, {0x4000, {1, 2, 3}, 3}, {0x0800, {4, 0, 0}, 1}};

void restartTimestamps(qel_imu9* s, uint64_t now) {
    for (int index = 0; index < QEL_IMU9_45273_WOM_INDEX; ++index) s->last_ts[index] = now;
}

// Walks the buffered packets: framing, and the packets per index. -1 after a framing error.
int check(qel_imu9* s, uint32_t fill, uint32_t* packets, uint32_t counts[]) {
    const uint8_t* buffer = s->fifo_store.buffer;
    uint32_t offset = 0;
    while (offset + 2 <= fill) {
        const uint16_t header = qel_read_u16_be(buffer + offset);
        const uint32_t words = (header & 0x0008) != 0 ? 4 : 2;
        if (offset + words > fill) break;
        const uint16_t header2 = words == 4 ? qel_read_u16_be(buffer + offset + 2) : 0;
        if (qel_imu9_45273_frame_valid(header, header2) == 0) {
            qel_msg(QEL_MSG_LEVEL_WARNING, "FIFO framing error (header 0x%04X, header2 0x%04X): %u bytes dropped",
                    header, header2, static_cast<unsigned>(fill));
            qel_imu9_fifo_reset(s);
            return QEL_ERROR_UNSPECIFIED;
        }
        const uint32_t length = qel_imu9_45273_packet_size(header, header2);
        if (offset + length > fill) break;
        for (const PartIndices& part : kPartIndices) {
            if ((header & part.bit) == 0) continue;
            for (int i = 0; i < part.count; ++i) ++counts[part.indices[i]];
        }
        ++*packets;
        offset += length;
    }
    s->fifo_complete = offset;
    return 0;
}

void stamp(qel_imu9* s, const uint32_t counts[], uint64_t now, qel_imu9_span span) {
    for (int index = 0; index < QEL_IMU9_45273_WOM_INDEX; ++index) {
        qel_imu9_stamp_index(s, index, counts[index], now, span);
    }
}

int enabledIndex(const qel_imu9* s, int index) { return on(s, qel_imu9_45273_code(index)) ? 1 : 0; }

}  // namespace

const qel_imu9_stream qel_imu9_stream_45273 = {
    check, stamp, restartTimestamps, enabledIndex, {5, 0, 2, 1, 3, 4, -1, -1}, 500, 2};

int qel_imu9_45273_code(int index) {
    return index >= 0 && index < QEL_IMU9_45273_INDEX_COUNT ? kCodeOfIndex[index] : kUnknownCode;
}

int qel_imu9_45273_index_of_code(int code) {
    for (int i = 0; i < QEL_IMU9_45273_INDEX_COUNT - 1; ++i) {
        if (kCodeOfIndex[i] == code) return i;
    }
    return QEL_IMU9_45273_INDEX_COUNT - 1;
}

int qel_imu9_45273_is_enabled(const qel_imu9* s, int code) {
    return code >= 1 && code < kUnknownCode ? static_cast<int>((s->enabled[0] >> code) & 1u) : 0;
}

int qel_imu9_45273_frame_valid(uint16_t header, uint16_t header2) {
    if (header == 0 || (header & ~kHeaderBits) != 0) return 0;
    if ((header & 0x0008) != 0 && (header2 == 0 || (header2 & ~kHeader2Bits) != 0)) return 0;
    return 1;
}

uint32_t qel_imu9_45273_packet_size(uint16_t header, uint16_t header2) {
    uint32_t n = 2 + 2;  // header and footer
    if ((header & 0x0008) != 0) n += 2;
    if ((header & 0x8000) != 0) n += 6;
    if ((header & 0x4000) != 0) n += 12;
    if ((header & 0x0800) != 0) n += 12;
    if ((header & 0x0008) != 0 && (header2 & 0x2000) != 0) n += 2;
    return n;
}

int qel_imu9_45273_wom_switch(qel_imu9* s, int enable) {
    uint8_t v = 0;
    int rc = qel_imu9_read_reg(s, REG_INT_ENABLE, 1, &v);
    if (enable != 0) {
        rc |= qel_imu9_write_reg_byte(s, REG_INT_ENABLE, static_cast<uint8_t>(v | 0x08));
        if (s->wom_skip_first == 0xFF) s->wom_skip_first = 1;
        rc |= qel_imu9_write_reg_byte(s, REG_WOM_CTRL, 0x03);
        rc |= qel_imu9_write_reg_byte(s, REG_WOM_THRESHOLD, s->wom_threshold);
        s->wom_on = 1;
    } else {
        rc |= qel_imu9_write_reg_byte(s, REG_INT_ENABLE, static_cast<uint8_t>(v & ~0x08));
        rc |= qel_imu9_write_reg_byte(s, REG_WOM_CTRL, 0xFC);
        s->wom_on = 0;
    }
    return rc;
}

int qel_imu9_45273_update_rates(qel_imu9* s) {
    int rc = 0;
    uint16_t a = minOver(s, {ACCEL, RAW_ACCEL, GRV});
    if (!on(s, ACCEL) && !on(s, RAW_ACCEL) && s->wom_on != 0) a = minPeriod(a, kWomPeriod);
    uint16_t g = minOver(s, {GYRO_UNCAL, RAW_GYRO, GYRO, GRV});
    const uint16_t c = minPeriod(a, g);
    if (c == 1 && s->lp_mode == 1) {
        s->low_noise_forced = 1;
        rc |= qel_imu9_write_reg_byte(s, REG_LP_CONFIG, 0x40);
    } else if (s->low_noise_forced != 0) {
        s->low_noise_forced = 0;
        rc |= qel_imu9_write_reg_byte(s, REG_LP_CONFIG, 0x70);
    }
    if (a != kNone) {
        const uint32_t base = qel_imu9_sample_base(c);
        if (base != s->chip_div_accel) {
            rc |= qel_imu9_write_word32(s, W_ACCEL_GAIN, qel_imu9_accel_gain(base));
            // This build's dividers are the base itself.
            s->accel_div = static_cast<uint16_t>(base);
            uint8_t b[2];
            rc |= qel_imu9_write_reg(s, REG_ACCEL_DIV, 2, qel_write_u16_be(s->accel_div, b));
            s->chip_div_accel = static_cast<uint16_t>(base);
        }
        rc |= writeKind(s, base, {ACCEL, RAW_ACCEL}, W_RATE_ACCEL);
    }
    if (g != kNone) {
        const uint32_t base = qel_imu9_sample_base(c);
        if (base != s->chip_div_gyro) {
            s->gyro_div = static_cast<uint8_t>(base);
            rc |= qel_imu9_write_reg_byte(s, REG_GYRO_DIV, s->gyro_div);
            s->chip_div_gyro = static_cast<uint16_t>(base);
        }
        rc |= writeKind(s, base, {GYRO_UNCAL, GYRO, RAW_GYRO}, W_RATE_GYRO);
        rc |= writeKind(s, base, {GYRO}, W_RATE_GYRO_CALIB);
        rc |= writeKind(s, base, {GRV}, W_RATE_QUAT6);
    }
    return rc;
}

int qel_imu9_45273_enable(qel_imu9* s, int index, int enable) {
    const int code = qel_imu9_45273_code(index);
    const bool wasOn = on(s, code);
    qel_imu9_lp_hold(s);
    int rc = 0;
    if (s->sleep_when_idle != 0) {
        s->sleep_when_idle = 0;
        rc |= qel_imu9_wake_chip(s);
    }
    if (code == WOM) rc |= qel_imu9_45273_wom_switch(s, enable);
    if (enable != 0 && !on(s, code) && code != kUnknownCode) s->skip[index] = 1;  // 1
    if (code < kUnknownCode) {  // 2
        if (enable != 0) {
            s->enabled[0] |= 1u << code;
        } else {
            s->enabled[0] &= ~(1u << code);
        }
    }
    s->out_ctl_1 = 0;
    for (int c = 1; c < kUnknownCode; ++c) {
        if (on(s, c)) s->out_ctl_1 |= kBits[c];
    }
    rc |= qel_imu9_write_word16(s, W_OUT_CTL_1, s->out_ctl_1);  // 3
    rc |= qel_imu9_write_word16(s, W_DATA_INT_CTL, s->out_ctl_1);
    s->out_ctl_2 = 0;
    if ((s->out_ctl_1 & 0x8000) != 0) s->out_ctl_2 |= 0x4000;
    if ((s->out_ctl_1 & (0x0040 | 0x4000)) != 0) s->out_ctl_2 |= 0x2000;
    rc |= qel_imu9_write_word16(s, W_OUT_CTL_2, s->out_ctl_2);
    uint8_t needs = 0;  // 4
    if (anyOn(s, {GYRO, GRV, GYRO_UNCAL, RAW_GYRO})) needs |= 1;
    if (anyOn(s, {ACCEL, GRV, RAW_ACCEL, WOM})) needs |= 2;
    rc |= qel_imu9_write_word16(s, W_MOTION_EVENT_CTL, (needs & 1) != 0 ? 0x0100 : 0);
    rc |= qel_imu9_45273_update_rates(s);  // 5
    rc |= qel_imu9_set_gyro_scale(s, s->gyro_div, s->gyro_fsr);
    if (s->out_ctl_1 == 0) {  // 6
        s->sleep_when_idle = 1;
        rc |= qel_imu9_sleep_if_idle(s);
    }
    rc |= qel_imu9_set_pwr_mgmt_2(s, needs);  // 7
    rc |= qel_imu9_write_word16(s, W_SENSORS_NEEDED, needs);
    rc |= qel_imu9_lp_resume(s);  // 8
    // A new series after a disable or an enable of a sensor that was off, as on the 9-axis builds
    // (qel_imu9_enable); wake-on-motion is dated at its poll whatever its last time.
    if ((enable == 0 || !wasOn) && index >= 0 && index < QEL_IMU9_45273_INDEX_COUNT) s->last_ts[index] = 0;
    return rc != 0 ? QEL_ERROR_UNSPECIFIED : 0;
}

int qel_imu9_45273_set_period(qel_imu9* s, int index, uint32_t ms) {
    const int code = qel_imu9_45273_code(index);
    qel_imu9_lp_hold(s);
    if (ms < kMinPeriod) ms = kMinPeriod;
    if (ms > kMaxPeriod) ms = kMaxPeriod;
    if (code == WOM) ms = kWomPeriod;
    if (code < kUnknownCode) {
        setSlots(s, code, static_cast<uint16_t>(ms));
        s->period_us[index] = static_cast<uint64_t>(ms) * 1000u;
    }
    int rc = qel_imu9_45273_update_rates(s);
    rc |= qel_imu9_set_gyro_scale(s, s->gyro_div, s->gyro_fsr);
    rc |= qel_imu9_lp_resume(s);
    return rc != 0 ? QEL_ERROR_UNSPECIFIED : 0;
}

void qel_imu9_45273_reset_defaults(qel_imu9* s) {
    for (int code = 0; code < kUnknownCode + 1; ++code) s->own_period[code] = 50;
    s->slot_accel = s->slot_gyro = 50;
    for (int index = 0; index < QEL_IMU9_45273_INDEX_COUNT; ++index) s->period_us[index] = 50000;
    s->chip_div_accel = s->chip_div_gyro = 0;
    s->batch_on = 0;
    s->sleep_when_idle = 1;
    s->wom_threshold = 0xFF;
    s->wom_skip_first = 0xFF;
    qel_imu9_reset_bank_cache(s);
    std::memset(s->last_ts, 0, sizeof s->last_ts);
    s->gyro_acc = 0;
}

int qel_imu9_45273_poll(qel_imu9* s, void* owner, qel_imu9_data_cb callback) {
    uint16_t status = 0;
    // A glitch rides through, a chip that stays unreadable is the answer, as in the 9-axis poll.
    const int rc = qel_imu9_status_outcome(s, qel_imu9_get_int_status(s, &status));
    if (rc != 0) return rc;
    // Wake-on-motion is looked at on every poll, FIFO data or not: its status bit is cleared by
    // this read.
    if (s->wom_on != 0 && (status & 0x0008) != 0) {
        if (s->wom_skip_first == 1) {
            s->wom_skip_first = 0;
        } else {
            const uint64_t now = qel_get_time_us();
            const int index = QEL_IMU9_45273_WOM_INDEX;
            s->last_ts[index] = now > s->ts_floor[index] ? now : s->ts_floor[index];
            const int32_t one = 1;
            qel_imu9_emit(s, owner, callback, index, &one, nullptr);
        }
    }
    if ((status & 0x0102) != 0) qel_imu9_fifo_drain(s, owner, callback, qel_get_time_us());
    return 0;
}
