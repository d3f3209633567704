// One poll: the interrupt status, the FIFO's backlog read whole and its samples dated from their
// counts, every output of a packet converted and handed to the data callback with its timestamp
// in packet order, then the status events. The drain and the delivery serve every build (the
// qmt45273's poll too) through its stream row.
#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "targets/imu9/imu9.h"
#include "targets/imu9/imu9_math.h"
#include "targets/imu9/imu9_regs.h"

using namespace imu9;

namespace {

enum Index {
    ACCEL = 0, GYRO = 1, RAW_ACCEL = 2, RAW_GYRO = 3, MAG_UNCAL = 4, GYRO_UNCAL = 5, BAC = 6,
    STEP_DETECTOR = 7, STEP_COUNTER = 8, GRV = 9, RV = 10, GEOMAG_RV = 11, MAG = 12, SMD = 13,
    PICKUP = 14, TILT = 15, GRAVITY = 16, LINACC = 17, ORIENTATION = 18, B2S = 19
};

constexpr int ID_TILT = 41;
constexpr float kQ15 = 1.0f / 32768.0f;
constexpr float kQ16 = 1.0f / 65536.0f;
constexpr float kQ20 = 1.0f / 1048576.0f;
constexpr float kQ29 = 1.0f / 536870912.0f;
constexpr float kQ30 = 1.0f / 1073741824.0f;

struct Poll {
    qel_imu9* s;
    void* owner;
    qel_imu9_data_cb callback;
    const qel_imu9_stream* row;
};

// The build's index of an output, -1 when the build does not have it.
int indexOf(const Poll& p, qel_imu9_output output) { return p.row->index[output]; }

bool enabled(const Poll& p, int index) { return p.row->enabled(p.s, index) != 0; }

void emit(Poll& p, int index, const void* values, const void* accuracy) {
    qel_imu9_emit(p.s, p.owner, p.callback, index, values, accuracy);
}

// A sample of a periodic output: its timestamp advances by the step whether the sample is
// delivered, dropped by the skip counter, or the output is off.
void periodic(Poll& p, int index, const void* values, const void* accuracy) {
    qel_imu9* s = p.s;
    if (index < 0) return;
    s->last_ts[index] += s->step_us[index];
    if (!enabled(p, index)) return;
    if (s->skip[index] != 0) {
        --s->skip[index];
        return;
    }
    emit(p, index, values, accuracy);
}

void rotate(const qel_imu9* s, const int32_t v[3], int32_t out[3]) { qel_imu9_quat_rotate(s->mount_quat, v, out); }

void gyroscope(Poll& p, const qel_imu9_packet& r) {
    qel_imu9* s = p.s;
    const float scale = static_cast<float>(p.row->gyro_dps << s->gyro_fsr);
    const int32_t raw[3] = {r.gyro[0], r.gyro[1], r.gyro[2]};
    const int32_t bias[3] = {r.gyro_bias[0], r.gyro_bias[1], r.gyro_bias[2]};
    int32_t rawRot[3];
    int32_t biasRot[3];
    rotate(s, raw, rawRot);
    rotate(s, bias, biasRot);
    float uncal[6];
    for (int i = 0; i < 3; ++i) {
        uncal[i] = static_cast<float>(rawRot[i]) * scale * kQ15;
        uncal[3 + i] = static_cast<float>(biasRot[i]) * scale * kQ20;
    }
    const int32_t zero = 0;
    periodic(p, indexOf(p, QEL_IMU9_OUT_RAW_GYRO), rawRot, &zero);

    // A changed accuracy is delivered from the packet after the one that changed it.
    if (s->gyro_acc_changed != 0) {
        s->gyro_acc_changed = 0;
        s->gyro_acc = r.gyro_accuracy;
    }
    if (r.gyro_accuracy != s->gyro_acc) s->gyro_acc_changed = 1;

    int32_t calibrated[3];
    for (int i = 0; i < 3; ++i) calibrated[i] = 32 * raw[i] - bias[i];
    int32_t calRot[3];
    rotate(s, calibrated, calRot);
    float dps[3];
    for (int i = 0; i < 3; ++i) dps[i] = static_cast<float>(calRot[i]) * scale * kQ20;
    const int32_t accuracy = s->gyro_acc;
    periodic(p, indexOf(p, QEL_IMU9_OUT_GYRO), dps, &accuracy);
    periodic(p, indexOf(p, QEL_IMU9_OUT_GYRO_UNCAL), uncal, &accuracy);
}

// The accelerometer in g is also what linear acceleration subtracts gravity from: it is
// converted for a sample the skip counter drops while linear acceleration is on.
void accelerometer(Poll& p, const qel_imu9_packet& r) {
    qel_imu9* s = p.s;
    int32_t a[3];
    rotate(s, r.accel_q15, a);
    const int32_t raw[3] = {a[0] >> 15, a[1] >> 15, a[2] >> 15};
    const int32_t zero = 0;
    periodic(p, indexOf(p, QEL_IMU9_OUT_RAW_ACCEL), raw, &zero);

    const int index = indexOf(p, QEL_IMU9_OUT_ACCEL);
    s->last_ts[index] += s->step_us[index];
    const bool accelOn = enabled(p, index);
    bool dropped = false;
    if (accelOn && s->skip[index] != 0) {
        --s->skip[index];
        dropped = true;
    }
    const int linacc = indexOf(p, QEL_IMU9_OUT_LINACC);
    const bool linaccOn = linacc >= 0 && enabled(p, linacc);
    if (!linaccOn && dropped) return;
    const float scale = static_cast<float>(1 << (s->accel_fsr + p.row->accel_g_log2)) * kQ30;
    for (int i = 0; i < 3; ++i) s->accel_g[i] = static_cast<float>(a[i]) * scale;
    const int32_t accuracy = r.accel_accuracy;
    if (accelOn) emit(p, index, s->accel_g, &accuracy);
}

void compass(Poll& p, const qel_imu9_packet& r, uint16_t header) {
    qel_imu9* s = p.s;
    const int32_t accuracy = r.compass_accuracy;
    if ((header & 0x0020) != 0) {
        float ut[3];
        qel_imu9_rotate_scale(s, r.compass_calib, kQ16, ut);
        periodic(p, MAG, ut, &accuracy);
    }
    if ((header & 0x2000) != 0) {
        float out[6] = {};
        for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(r.compass[i]) * kQ16;
        if (enabled(p, MAG_UNCAL)) {
            uint8_t b[12] = {};
            if (qel_imu9_read_mem(s, W_COMPASS_BIAS, sizeof b, b) == 0) {
                for (int i = 0; i < 3; ++i) out[3 + i] = static_cast<float>(static_cast<int32_t>(qel_read_u32_be(b + 4 * i))) * kQ16;
            }
        }
        periodic(p, MAG_UNCAL, out, &accuracy);
    }
}

void quaternion6(Poll& p, const qel_imu9_packet& r) {
    qel_imu9* s = p.s;
    float out[4];
    qel_imu9_quat_output(s, r.quat6[0], r.quat6[1], r.quat6[2], out);
    periodic(p, indexOf(p, QEL_IMU9_OUT_GRV), out, nullptr);
    const int gravityIndex = indexOf(p, QEL_IMU9_OUT_GRAVITY);
    const int linaccIndex = indexOf(p, QEL_IMU9_OUT_LINACC);
    if (gravityIndex < 0 && linaccIndex < 0) return;

    int32_t q[4];
    qel_imu9_quat_complete(r.quat6[0], r.quat6[1], r.quat6[2], q);
    int32_t mounted[4];
    qel_imu9_quat_mul_conj(q, s->mount_quat, mounted);
    int32_t g[3];
    qel_imu9_gravity(mounted, g);
    const int32_t accuracy = r.accel_accuracy;
    float gravity[3];
    float linear[3];
    for (int i = 0; i < 3; ++i) {
        gravity[i] = static_cast<float>(g[i]) * kQ16;
        const float a = s->accel_g[i] * 65536.0f;
        const int32_t aq16 = static_cast<int32_t>(a >= 0 ? a + 0.5f : a - 0.5f);
        linear[i] = static_cast<float>(aq16 - g[i]) * kQ16;
    }
    periodic(p, gravityIndex, gravity, &accuracy);
    periodic(p, linaccIndex, linear, &accuracy);
}

void quaternion9(Poll& p, const qel_imu9_packet& r) {
    qel_imu9* s = p.s;
    float out[4];
    qel_imu9_quat_output(s, r.quat9[0], r.quat9[1], r.quat9[2], out);
    const float accuracy = static_cast<float>(r.quat9_accuracy) * kQ29;
    periodic(p, RV, out, &accuracy);

    int32_t q[4];
    qel_imu9_quat_complete(r.quat9[0], r.quat9[1], r.quat9[2], q);
    int32_t euler[3];
    qel_imu9_quat_to_euler(q, euler);
    const float degrees[3] = {static_cast<float>(euler[0]) * kQ16, static_cast<float>(euler[1]) * kQ16,
                              static_cast<float>(euler[2]) * kQ16};
    periodic(p, ORIENTATION, degrees, nullptr);
}

void geomagnetic(Poll& p, const qel_imu9_packet& r) {
    float out[4];
    qel_imu9_quat_output(p.s, r.geomag[0], r.geomag[1], r.geomag[2], out);
    const float accuracy = static_cast<float>(r.geomag_accuracy) * kQ29;
    periodic(p, GEOMAG_RV, out, &accuracy);
}

struct ActivityCode {
    uint8_t bit;
    int32_t code;
};
constexpr ActivityCode kActivities[] = {{0x01, 1}, {0x02, 2}, {0x04, 3}, {0x08, 4}, {0x20, 6}, {0x10, 5}};

void activity(Poll& p, const qel_imu9_packet& r) {
    qel_imu9* s = p.s;
    const uint8_t started = static_cast<uint8_t>(r.activity_word >> 8);
    const uint8_t ended = static_cast<uint8_t>(r.activity_word);
    const bool bacOn = s->bac_on != 0;
    for (const ActivityCode& a : kActivities) {
        if ((started & a.bit) != 0) {
            if (bacOn) emit(p, BAC, &a.code, nullptr);
            if (a.bit == 0x10 && qel_imu9_is_enabled(s, ID_TILT) != 0) emit(p, TILT, nullptr, nullptr);
        } else if ((ended & a.bit) != 0 && bacOn) {
            const int32_t code = -a.code;
            emit(p, BAC, &code, nullptr);
        }
    }
}

void stepCount(Poll& p) {
    qel_imu9* s = p.s;
    if (!enabled(p, STEP_COUNTER)) return;
    int32_t count = 0;
    if (qel_imu9_get_step_count(s, &count) != 0) return;
    const int32_t d = count - s->step_base;
    if (d == s->step_last) return;
    s->step_last = d;
    const int32_t words[2] = {d, 0};
    emit(p, STEP_COUNTER, words, nullptr);
}

// The parts of a packet in order. Compass, 9-axis and geomagnetic quaternions, activity, pick-up
// and the step count are parts only the 9-axis builds' framing lets through.
void deliver(Poll& p, const qel_imu9_packet& r, uint16_t header, uint16_t header2) {
    if ((header & 0x4000) != 0) gyroscope(p, r);
    if ((header & 0x8000) != 0) accelerometer(p, r);
    if ((header & (0x0020 | 0x2000)) != 0) compass(p, r, header);
    if ((header & 0x0800) != 0) quaternion6(p, r);
    if ((header & 0x0400) != 0) quaternion9(p, r);
    if ((header & 0x0100) != 0) geomagnetic(p, r);
    if ((header2 & 0x0080) != 0) activity(p, r);
    if ((header2 & 0x0400) != 0) {
        const int32_t word = r.pickup;
        emit(p, PICKUP, &word, nullptr);
    }
    if ((header & 0x0010) != 0) stepCount(p);
}

int enabledIndex(const qel_imu9* s, int index) { return qel_imu9_is_enabled(s, qel_imu9_mp_id(index)) != 0 ? 1 : 0; }

struct StatusEvent {
    uint16_t bit;
    int index;
};
constexpr StatusEvent kStatusEvents[] = {{0x0200, SMD}, {0x0400, STEP_DETECTOR}, {0x2000, B2S}};

int check(qel_imu9* s, uint32_t fill, uint32_t* packets, uint32_t counters[]) {
    return qel_imu9_fifo_check(fill, s, packets, counters);
}

}  // namespace

const qel_imu9_stream qel_imu9_stream_9axis = {
    check, qel_imu9_fifo_stamp, qel_imu9_restart_timestamps, enabledIndex,
    {ACCEL, RAW_ACCEL, GYRO, RAW_GYRO, GYRO_UNCAL, GRV, GRAVITY, LINACC}, 250, 1};

// Bytes still missing from the packet at offset: its header words first, then the rest of the
// length they give.
uint32_t qel_imu9_fifo_missing(const qel_imu9* s, uint32_t offset, uint32_t fill) {
    const uint8_t* bytes = s->fifo_store.buffer + offset;
    const uint32_t held = fill - offset;
    if (held < 2) return 2 - held;
    if ((qel_read_u16_be(bytes) & 0x0008) != 0 && held < 4) return 4 - held;
    const uint32_t length = qel_imu9_fifo_packet_size(nullptr, nullptr, bytes, nullptr);
    return length > held ? length - held : 1;
}

void qel_imu9_emit(qel_imu9* s, void* owner, qel_imu9_data_cb callback, int index, const void* values,
                   const void* accuracy) {
    const uint64_t ts = s->last_ts[index];
    s->ts_floor[index] = ts;
    callback(owner, index, static_cast<uint32_t>(ts), static_cast<uint32_t>(ts >> 32), values, accuracy);
}

void qel_imu9_fifo_drain(qel_imu9* s, void* owner, qel_imu9_data_cb callback, uint64_t now) {
    Poll p{s, owner, callback, s->variant->stream};
    uint32_t counters[QEL_IMU9_MP_ID_COUNT] = {};
    uint32_t packets = 0;
    uint32_t fill = 0;
    s->fifo_complete = 0;
    s->fifo_room_cap = 0;
    // The backlog, whole: the buffer takes all the FIFO can announce.
    int rc = qel_imu9_fifo_fill(s, &fill, &packets, counters);
    const bool read = rc == 0;
    // A packet cut at its end: only the bytes that complete it.
    int idle = 0;
    while (rc == 0 && s->fifo_complete < fill) {
        s->fifo_room_cap = qel_imu9_fifo_missing(s, s->fifo_complete, fill);
        const uint32_t before = fill;
        rc = qel_imu9_fifo_fill(s, &fill, &packets, counters);
        if (rc != 0) break;
        idle = fill != before ? 0 : idle + 1;
        if (idle >= QEL_IMU9_STALL_READS) {
            qel_msg(QEL_MSG_LEVEL_WARNING, "FIFO stalled in the middle of a packet: %u bytes dropped",
                    static_cast<unsigned>(fill - s->fifo_complete));
            qel_imu9_fifo_reset(s);
            fill = s->fifo_complete;
            rc = QEL_ERROR_UNSPECIFIED;
        }
    }
    s->fifo_room_cap = 0;
    // Every sample of the backlog counted, those before a failed piece too. After a failed read the
    // counted samples are the oldest of the backlog, the rest went with the FIFO reset: they are
    // dated on from each index's last sample, not spread up to now.
    if (read || packets != 0) p.row->stamp(s, counters, now, rc != 0 ? QEL_IMU9_SPAN_HEAD : QEL_IMU9_SPAN_TO_NOW);
    const qel_imu9_packet& last = s->fifo_store.last;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < packets; ++i) {
        uint16_t header = 0;
        uint16_t header2 = 0;
        if (qel_imu9_fifo_next_packet(s, &header, &header2, &offset, fill) != 0) break;
        deliver(p, last, header, header2);
    }
    // After a failure the next samples are not spread over the failed interval.
    if (rc != 0) p.row->restart_timestamps(s, now);
}

int qel_imu9_get_int_status(qel_imu9* s, uint16_t* status) {
    uint8_t high = 0;
    uint8_t low = 0;
    if (qel_imu9_read_reg(s, REG_INT_STATUS, 1, &high) != 0) high = 0;
    const int rc = qel_imu9_read_reg(s, REG_INT_STATUS_1, 1, &low);
    if (rc != 0) low = 0;
    *status = static_cast<uint16_t>((high << 8) | low);
    return rc;
}

int qel_imu9_status_outcome(qel_imu9* s, int rc) {
    if (rc == 0) {
        s->status_failures = 0;
        return 0;
    }
    if (s->status_failures < QEL_IMU9_STATUS_FAILURE_LIMIT) ++s->status_failures;
    return s->status_failures >= QEL_IMU9_STATUS_FAILURE_LIMIT ? rc : 0;
}

int qel_imu9_poll(qel_imu9* s, void* owner, qel_imu9_data_cb callback) {
    uint16_t status = 0;
    // A failed read is a glitch the poll rides through on the bits it read; one that keeps
    // failing is a chip or adapter gone, the poll's answer, so that the caller ends the run.
    const int rc = qel_imu9_status_outcome(s, qel_imu9_get_int_status(s, &status));
    if (rc != 0) return rc;
    // Bits 0x0200, 0x0400, 0x2000 (SMD, step, B2S) enter alone too: they come without FIFO data and would be lost.
    if ((status & (0x0102 | 0x0200 | 0x0400 | 0x2000)) != 0) {
        const uint64_t now = qel_get_time_us();
        if ((status & 0x0102) != 0) {
            qel_imu9_fifo_drain(s, owner, callback, now);
        } else {
            for (const StatusEvent& e : kStatusEvents) s->last_ts[e.index] = now;
        }
        const int32_t zero = 0;
        for (const StatusEvent& e : kStatusEvents) {
            if ((status & e.bit) != 0) qel_imu9_emit(s, owner, callback, e.index, &zero, nullptr);
        }
    }
    if (s->sleep_when_idle != 0) qel_imu9_sleep_if_idle(s);
    return 0;
}
