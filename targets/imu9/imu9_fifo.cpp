// The chip's FIFO: fill, framing, reset, packet split and decoding, and the per-index
// timestamps of a poll's samples.
//
// Bytes from the chip are outside input: a length is only taken from whole header words, a
// packet is only decoded once all its bytes are buffered, and no read goes past the buffered
// bytes or the buffer.
#include <cstring>

#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "targets/imu9/imu9.h"
#include "targets/imu9/imu9_regs.h"

using namespace imu9;

namespace {

constexpr uint32_t kPiece = 16;
constexpr int kResetAttempts = 6;

// Motion-processor ids of the event outputs: their timestamp is the time of the poll.
bool isEventId(int id) {
    return id == 17 || id == 18 || id == 19 || id == 41 || id == 45 || id == 46 || id == 47;
}

struct Part {
    uint16_t bit;
    uint8_t size;
    uint8_t ids[3];  // counters the part feeds (0 = none)
};
// Header parts, in the order they follow each other.
constexpr Part kParts[] = {
    {0x8000, 6, {1, 42, 0}},  {0x4000, 12, {4, 16, 43}}, {0x2000, 6, {14, 0, 0}},
    {0x1000, 8, {5, 0, 0}},   {0x0800, 12, {15, 0, 0}},  {0x0400, 14, {11, 0, 0}},
    {0x0010, 4, {18, 0, 0}},  {0x0100, 14, {20, 0, 0}},  {0x0020, 12, {2, 0, 0}},
    {0x0200, 6, {0, 0, 0}}};
// Header2 parts, in order.
constexpr Part kParts2[] = {
    {0x4000, 2, {0, 0, 0}}, {0x2000, 2, {0, 0, 0}}, {0x1000, 2, {0, 0, 0}},
    {0x0400, 2, {46, 0, 0}}, {0x0080, 6, {47, 0, 0}}};

constexpr uint32_t kFooter = 2;

void count(uint32_t* counters, const Part& p) {
    if (counters == nullptr) return;
    for (uint8_t id : p.ids) {
        if (id != 0) ++counters[id];
    }
}

int16_t be16(const uint8_t* b) { return static_cast<int16_t>(qel_read_u16_be(b)); }
int32_t be32(const uint8_t* b) { return static_cast<int32_t>(qel_read_u32_be(b)); }

// Three big-endian int32 values.
void be32x3(const uint8_t* b, int32_t out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = be32(b + 4 * i);
}

// A quaternion part: x, y, z in Q30 and an int16 accuracy, kept shifted left by 16.
void quatPart(const uint8_t* b, int32_t xyz[3], int32_t* accuracy) {
    be32x3(b, xyz);
    *accuracy = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(be16(b + 12))) << 16);
}

uint32_t headerWords(uint16_t header) { return (header & 0x0008) != 0 ? 4 : 2; }

}  // namespace

int qel_imu9_fifo_bad_framing(uint16_t header, uint16_t header2) {
    if (header == 0 || (header & 0x0087) != 0) return 1;
    if ((header & 0x0008) != 0 && (header2 == 0 || (header2 & 0x8B7F) != 0)) return 1;
    return 0;
}

uint32_t qel_imu9_fifo_packet_size(uint32_t* counters, uint16_t* header, const uint8_t* bytes, uint16_t* header2) {
    const uint16_t h = qel_read_u16_be(bytes);
    const uint16_t h2 = (h & 0x0008) != 0 ? qel_read_u16_be(bytes + 2) : 0;
    if (header != nullptr) *header = h;
    if (header2 != nullptr) *header2 = h2;
    uint32_t length = headerWords(h) + kFooter;
    for (const Part& p : kParts) {
        if ((h & p.bit) == 0) continue;
        length += p.size;
        count(counters, p);
    }
    for (const Part& p : kParts2) {
        if ((h2 & p.bit) == 0) continue;
        length += p.size;
        count(counters, p);
    }
    return length;
}

int qel_imu9_fifo_reset(qel_imu9* s) {
    int rc = 0;
    for (int attempt = 0; attempt < kResetAttempts && rc == 0; ++attempt) {
        s->user_ctrl &= static_cast<uint8_t>(~(USER_CTRL_DMP_EN | USER_CTRL_FIFO_EN));
        rc = qel_imu9_write_reg_byte(s, REG_USER_CTRL, s->user_ctrl);
        uint8_t v = 0;
        if (rc == 0) rc = qel_imu9_read_reg(s, REG_FIFO_RESET, 1, &v);
        if (rc == 0) rc = qel_imu9_write_reg_byte(s, REG_FIFO_RESET, static_cast<uint8_t>(v | 0x1F));
        if (rc == 0) rc = qel_imu9_read_reg(s, REG_FIFO_RESET, 1, &v);
        if (rc == 0) rc = qel_imu9_write_reg_byte(s, REG_FIFO_RESET, static_cast<uint8_t>((v & ~0x01) | 0x1E));
        uint8_t c[2] = {};
        if (rc == 0) rc = qel_imu9_read_reg(s, REG_FIFO_COUNT, 2, c);
        if (rc == 0 && qel_read_u16_be(c) == 0) break;
    }
    // The processor and the FIFO run again even after a failed step: a stopped stream would
    // otherwise look like a still device.
    s->user_ctrl |= USER_CTRL_DMP_EN | USER_CTRL_FIFO_EN;
    const int restart = qel_imu9_write_reg_byte(s, REG_USER_CTRL, s->user_ctrl);
    if (rc != 0 || restart != 0) qel_msg(QEL_MSG_LEVEL_ERROR, "FIFO reset failed (error %d)", rc != 0 ? rc : restart);
    return rc | restart;
}

int qel_imu9_fifo_read_chunks(qel_imu9* s, uint8_t* destination, uint32_t length, uint32_t* done) {
    *done = 0;
    const uint32_t piece = s->max_read < kPiece ? s->max_read : kPiece;
    if (piece == 0) return QEL_ERROR_WRONG_SIZE;
    for (uint32_t offset = 0; offset < length; offset += piece) {
        const uint32_t n = length - offset < piece ? length - offset : piece;
        const int rc = qel_imu9_read_reg(s, REG_FIFO_DATA, n, destination + offset);
        if (rc != 0) return rc;
        *done = offset + n;
    }
    return 0;
}

uint32_t qel_imu9_fifo_read_bytes(qel_imu9* s, int* error, uint32_t room, uint8_t* destination) {
    uint8_t c[2] = {};
    if (qel_imu9_read_reg(s, REG_FIFO_COUNT, 2, c) != 0) return 0;  // adds nothing
    uint32_t n = qel_read_u16_be(c);
    s->fifo_count = n;
    // Only the bytes that complete a packet: the rest stays in the chip for the next poll.
    if (s->fifo_room_cap != 0 && n > s->fifo_room_cap) n = s->fifo_room_cap;
    if (n > room) {
        qel_msg(QEL_MSG_LEVEL_WARNING, "FIFO count %u above the %u bytes of room: FIFO reset", static_cast<unsigned>(n),
                static_cast<unsigned>(room));
        qel_imu9_fifo_reset(s);
        if (error != nullptr) *error = QEL_IMU9_FIFO_OVERRUN;
        return 0;
    }
    if (n == 0) return 0;
    uint32_t done = 0;
    const int rc = qel_imu9_fifo_read_chunks(s, destination, n, &done);
    if (rc != 0) {
        // What the FIFO still held goes with the reset; the pieces read before the failed one are
        // the chip's bytes in order and stay. The packet the failure cut could only be completed
        // by the bytes of another packet: the caller drops it.
        qel_msg(QEL_MSG_LEVEL_WARNING, "FIFO read of %u bytes failed (error %d): FIFO reset", static_cast<unsigned>(n), rc);
        qel_imu9_fifo_reset(s);
        if (error != nullptr) *error = rc;
        return done;
    }
    return n;
}

int qel_imu9_fifo_check(uint32_t bytes, qel_imu9* s, uint32_t* packets, uint32_t counters[QEL_IMU9_MP_ID_COUNT]) {
    const uint8_t* buffer = s->fifo_store.buffer;
    uint32_t offset = 0;
    while (offset + 2 <= bytes) {
        const uint16_t header = qel_read_u16_be(buffer + offset);
        if (offset + headerWords(header) > bytes) break;  // header2 not buffered yet
        const uint16_t header2 = (header & 0x0008) != 0 ? qel_read_u16_be(buffer + offset + 2) : 0;
        if (qel_imu9_fifo_bad_framing(header, header2) != 0) {
            qel_msg(QEL_MSG_LEVEL_WARNING, "FIFO framing error (header 0x%04X, header2 0x%04X): %u bytes dropped", header,
                    header2, static_cast<unsigned>(bytes));
            qel_imu9_fifo_reset(s);
            return QEL_ERROR_UNSPECIFIED;
        }
        const uint32_t length = qel_imu9_fifo_packet_size(nullptr, nullptr, buffer + offset, nullptr);
        if (offset + length > bytes) break;  // incomplete: stays buffered
        qel_imu9_fifo_packet_size(counters, nullptr, buffer + offset, nullptr);
        ++*packets;
        offset += length;
    }
    s->fifo_complete = offset;
    counters[9] += counters[15];
    counters[10] += counters[15];
    counters[3] += counters[11];
    return 0;
}

namespace {

// Nothing buffered is kept: no packet, and no sample to date.
void dropBuffered(qel_imu9* s, uint32_t* fill, uint32_t* packets, uint32_t counters[QEL_IMU9_MP_ID_COUNT]) {
    *fill = 0;
    *packets = 0;
    std::memset(counters, 0, QEL_IMU9_MP_ID_COUNT * sizeof counters[0]);
    s->fifo_complete = 0;
}

}  // namespace

int qel_imu9_fifo_fill(qel_imu9* s, uint32_t* fill, uint32_t* packets, uint32_t counters[QEL_IMU9_MP_ID_COUNT]) {
    uint8_t* buffer = s->fifo_store.buffer;
    int error = 0;
    *fill += qel_imu9_fifo_read_bytes(s, &error, QEL_IMU9_FIFO_BUFFER_SIZE - *fill, buffer + *fill);
    if (error == QEL_IMU9_FIFO_OVERRUN) {
        dropBuffered(s, fill, packets, counters);
        return QEL_ERROR_UNSPECIFIED;
    }
    *packets = 0;
    std::memset(counters, 0, QEL_IMU9_MP_ID_COUNT * sizeof counters[0]);
    if (s->variant->stream->fifo_check(s, *fill, packets, counters) != 0) {
        dropBuffered(s, fill, packets, counters);
        return QEL_ERROR_UNSPECIFIED;
    }
    if (error != 0) {
        // A failed piece loses the packet it cut, whose rest went with the FIFO reset: the
        // complete packets before it, those of the pieces read in this read included, stay counted.
        *fill = s->fifo_complete;
        return QEL_ERROR_UNSPECIFIED;
    }
    return 0;
}

void qel_imu9_restart_timestamps(qel_imu9* s, uint64_t now) {
    for (int id = 0; id < QEL_IMU9_MP_ID_COUNT; ++id) {
        const int index = qel_imu9_index_of_mp_id(id);
        if (index >= 0 && !isEventId(id)) s->last_ts[index] = now;
    }
}

void qel_imu9_stamp_index(qel_imu9* s, int index, uint32_t n, uint64_t now, qel_imu9_span span) {
    if (n == 0) return;
    const uint64_t last = s->last_ts[index];
    if (last != 0 && now >= last) {
        const uint64_t spread = (now - last) / n;
        if (span == QEL_IMU9_SPAN_HEAD) {
            // What the chip wrote after these samples was lost: spread up to now, they would drift
            // late by up to the time lost. They follow the last sample at the chip's pace as the
            // polls before measured it, as long as that does not carry them past now.
            const uint64_t step = s->step_us[index] != 0 ? s->step_us[index] : s->period_us[index];
            if (step != 0 && step <= spread) {
                s->step_us[index] = step;
                return;
            }
        }
        s->step_us[index] = spread;
        return;
    }
    // First samples, or a clock that went back: back-dated from now at the period. The count
    // may hold samples the chip wrote before the index was last disabled, so the span can reach
    // back past what the index already delivered: the series starts after its last sample.
    const uint64_t back = n * s->period_us[index];
    uint64_t start = now > back ? now - back : 0;
    if (start < s->ts_floor[index]) start = s->ts_floor[index];
    if (start > now) start = now;
    s->last_ts[index] = start;
    s->step_us[index] = (now - start) / n;
}

void qel_imu9_fifo_stamp(qel_imu9* s, const uint32_t counters[QEL_IMU9_MP_ID_COUNT], uint64_t now,
                         qel_imu9_span span) {
    for (int id = 0; id < QEL_IMU9_MP_ID_COUNT; ++id) {
        const int index = qel_imu9_index_of_mp_id(id);
        if (index < 0) continue;
        if (isEventId(id)) {
            s->last_ts[index] = now;
            continue;
        }
        qel_imu9_stamp_index(s, index, counters[id], now, span);
    }
}

uint32_t qel_imu9_fifo_decode_packet(qel_imu9* s, qel_imu9_packet* r, const uint8_t* b) {
    const uint16_t h = r->header;
    const uint16_t h2 = r->header2;
    const uint8_t* p = b;
    if ((h & 0x8000) != 0) {
        for (int i = 0; i < 3; ++i) {
            r->accel[i] = be16(p + 2 * i);
            r->accel_q15[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(r->accel[i])) << 15);
        }
        p += 6;
    }
    if ((h & 0x4000) != 0) {
        for (int i = 0; i < 3; ++i) {
            r->gyro[i] = be16(p + 2 * i);
            r->gyro_bias[i] = be16(p + 6 + 2 * i);
        }
        p += 12;
    }
    if ((h & 0x2000) != 0) {
        const int16_t raw[3] = {be16(p), be16(p + 2), be16(p + 4)};
        qel_imu9_compass_convert(s, raw, r->compass);
        p += 6;
    }
    if ((h & 0x1000) != 0) p += 8;
    if ((h & 0x0800) != 0) {
        be32x3(p, r->quat6);
        p += 12;
    }
    if ((h & 0x0400) != 0) {
        quatPart(p, r->quat9, &r->quat9_accuracy);
        p += 14;
    }
    if ((h & 0x0010) != 0) {
        r->step_count = qel_read_u32_be(p);
        p += 4;
    }
    if ((h & 0x0100) != 0) {
        quatPart(p, r->geomag, &r->geomag_accuracy);
        p += 14;
    }
    if ((h & 0x0020) != 0) {
        be32x3(p, r->compass_calib);
        p += 12;
    }
    if ((h2 & 0x4000) != 0) {
        r->accel_accuracy = be16(p);
        p += 2;
    }
    if ((h2 & 0x2000) != 0) {
        r->gyro_accuracy = be16(p);
        p += 2;
    }
    if ((h2 & 0x1000) != 0) {
        r->compass_accuracy = be16(p);
        p += 2;
    }
    if ((h2 & 0x0400) != 0) {
        r->pickup = qel_read_u16_be(p);
        p += 2;
    }
    if ((h2 & 0x0080) != 0) {
        r->activity_word = qel_read_u16_be(p);
        r->activity = qel_read_u32_be(p + 2);
        p += 6;
    }
    if ((h & 0x0200) != 0) p += 6;  // announced, never enabled: skipped
    r->valid = 1;
    return static_cast<uint32_t>(p - b);
}

int qel_imu9_fifo_next_packet(qel_imu9* s, uint16_t* header, uint16_t* header2, uint32_t* offset, uint32_t fill) {
    if (*offset > fill || fill - *offset <= 3) return QEL_ERROR_UNSPECIFIED;
    qel_imu9_fifo_store* m = &s->fifo_store;
    const uint8_t* bytes = m->buffer + *offset;
    uint16_t h = 0;
    uint16_t h2 = 0;
    const uint32_t length = qel_imu9_fifo_packet_size(nullptr, &h, bytes, &h2);
    if (length > fill - *offset) return QEL_ERROR_UNSPECIFIED;  // only whole packets are decoded
    m->last.header = h;
    m->last.header2 = h2;
    qel_imu9_fifo_decode_packet(s, &m->last, bytes + headerWords(h));
    *offset += length;
    *header = h;
    *header2 = h2;
    return 0;
}

int qel_imu9_get_step_count(qel_imu9* s, int32_t* count) {
    uint8_t b[4] = {};
    const int rc = qel_imu9_read_mem(s, W_STEP_COUNT, 4, b);
    if (rc == 0) *count = be32(b);
    return rc;
}

void qel_imu9_compass_convert(qel_imu9* s, const int16_t raw[3], int32_t out[3]) {
    for (int i = 0; i < 3; ++i) {
        int64_t sum = 0;
        for (int j = 0; j < 3; ++j) sum += static_cast<int64_t>(raw[j]) * s->compass_c[3 * i + j];
        out[i] = static_cast<int32_t>(sum >> 14);
    }
}
