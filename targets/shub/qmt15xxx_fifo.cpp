// The hub's hardware FIFOs, their host mirrors and the packet parser that feeds the answer area
// and the data callback.
#include <algorithm>
#include <cstring>

#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "targets/shub/qmt15xxx.h"

namespace {

// FIFOs 0 to 3: 0 takes commands, and only 1 and 3 get host mirrors in config_fifos.
constexpr uint8_t kFifoCount = 4;
constexpr uint8_t kCommandFifo = 0;
// This FIFO is read as fixed raw packets once a secondary interface has been set.
constexpr uint8_t kRawFifo = 3;
// Watermark code written while a poll drains a FIFO at or above its watermark, and replaced by the
// configured code afterwards.
constexpr uint8_t kWmRaised = 255;
// Length of one secondary-interface message; the read buffer has one more byte for the received
// count.
constexpr uint32_t kSecondaryMessage = 15;
constexpr uint32_t kSecondaryIdleLimitMs = 100;
constexpr uint32_t kSecondaryMaxMessages = 4096;

// The top 3 bits of the code are an exponent and the low 5 bits a multiplier minus one. With code
// 0x21 and pkt 16 that is 2*2*16-1 = 63. The result is cut to 16 bits.
uint16_t codeToSize(uint8_t code, uint8_t pktSize) {
    return static_cast<uint16_t>((1u << (code >> 5)) * ((code & 31u) + 1u) * pktSize - 1u);
}

int selectFifo(qel_qmt15xxx_state* s, uint8_t fifo) {
    if (fifo >= kFifoCount) return QEL_ERROR_INVALID_ARGUMENTS;
    // The selected FIFO is cached, so the register is written only on a change, and the cache is
    // updated only after the write succeeded.
    if (s->select->fifo == fifo) return 0;
    int rc = qel_qmt15xxx_write_reg(s, 0, QEL_QMT15XXX_REG_FIFO_SEL, &fifo, 1);
    if (rc == 0) s->select->fifo = fifo;
    return rc;
}

bool rawMode(const qel_qmt15xxx_state* s, uint8_t fifo) { return fifo == kRawFifo && s->serif2_present; }

void onResponse(qel_qmt15xxx_state* s, const qel_qmt15xxx_frame& f) {
    // Converts each known answer into the host layout in s->resp and marks it ready. For unknown
    // codes it logs and returns without touching resp_ready, so a waiting sender keeps polling.
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Receive response (id=%d, command=%d, payload=%d)", f.sensor_id, f.code,
            f.length);
    uint8_t* r = s->resp;
    uint16_t length = 0;
    switch (f.code) {
    case QEL_QMT15XXX_CMD_GET_MOUNTING_MATRIX:
    case QEL_QMT15XXX_CMD_GET_BIAS: {
        // Bias answers carry 3 Q16 values and mounting-matrix answers 9 Q30 values, stored as
        // floats.
        const uint8_t count = f.code == QEL_QMT15XXX_CMD_GET_BIAS ? 3 : 9;
        const uint8_t q = f.code == QEL_QMT15XXX_CMD_GET_BIAS ? 16 : 30;
        int32_t fixed[9];
        for (uint8_t i = 0; i < count; ++i) fixed[i] = static_cast<int32_t>(qel_read_u32_le(f.payload + 4 * i));
        float values[9];
        qel_fixedpoint_to_float(fixed, count, q, values);
        length = static_cast<uint16_t>(count * sizeof(float));
        std::memcpy(r, values, length);
        break;
    }
    case QEL_QMT15XXX_CMD_GET_FW_INFO:
        // Byte 11 stays zero in this layout; get_fw_info removes it again.
        std::memset(r, 0, 16);
        std::memcpy(r, f.payload, 11);
        std::memcpy(r + 12, f.payload + 11, 4);
        length = 16;
        break;
    case QEL_QMT15XXX_CMD_GET_CLOCK_RATE:
        std::memcpy(r, f.payload, 4);
        length = 4;
        break;
    case QEL_QMT15XXX_CMD_PING:
        r[0] = f.payload[0] != 0 ? 1 : 0;
        length = 1;
        break;
    case QEL_QMT15XXX_CMD_LOAD:
        // Load answers: who and what at 0-1, zeros at 2-3, and 4 payload bytes at 4-7.
        r[0] = f.payload[0];
        r[1] = f.payload[1];
        r[2] = r[3] = 0;
        std::memcpy(r + 4, f.payload + 2, 4);
        length = 8;
        break;
    case QEL_QMT15XXX_CMD_GET_CONFIG:
        // Capped at 64 bytes, whatever the frame length says.
        length = std::min<uint16_t>(f.length, 64);
        std::memcpy(r, f.payload, length);
        break;
    default:
        qel_msg(QEL_MSG_LEVEL_WARNING, "Unexpected response data frame received for command id %d. Ignored.",
                f.code);
        return;
    }
    // The answer fields are filled last, and only for recognised codes.
    s->resp_sensor = f.sensor_id;
    s->resp_command = f.code;
    s->resp_length = length;
    s->resp_ready = 1;
}

void onData(qel_qmt15xxx_state* s, const qel_qmt15xxx_frame& f) {
    // Status-answer frames are replies to get-sensor-data and go to the answer area; every other
    // data frame goes to the callback.
    if (f.code == QEL_QMT15XXX_STATUS_ANSWER) {
        uint16_t length = f.length;
        if (length > 64) {
            qel_msg(QEL_MSG_LEVEL_WARNING, "Response from command longer than expected. Dropping %d bytes",
                    length - 64);
            length = 64;
        }
        s->resp_sensor = f.sensor_id;
        s->resp_command = QEL_QMT15XXX_CMD_GET_SENSOR_DATA;
        // Timestamp at bytes 0-3, then the payload from byte 4, matching what get_sensor_data
        // reads.
        qel_write_u32_le(f.timestamp, s->resp);
        std::memcpy(s->resp + 4, f.payload, length);
        s->resp_length = length;
        s->resp_ready = 1;
        return;
    }
    // Without a callback, the frame is dropped.
    if (s->data_cb != nullptr) {
        s->data_cb(s->data_cb_owner, f.sensor_id, f.timestamp, f.code, f.accuracy, f.payload, f.length);
    }
}

// Parses whole packets with a frame record that may carry an incomplete frame between calls.
// Returns the bytes left at the end that must be kept (with the packets of an incomplete frame).
uint32_t parsePackets(qel_qmt15xxx_state* s, qel_qmt15xxx_frame* f, const uint8_t* data, uint32_t n) {
    // Less than one packet cannot be parsed, so everything is kept.
    if (n < PACKET_SIZE) return n;
    uint32_t pos = 0;
    int last = 0;
    while (n - pos >= PACKET_SIZE) {
        const uint8_t* p = data + pos;
        // A bad header or footer moves on by one byte, so the parser resyncs on the next byte that
        // could start a packet.
        if (p[0] != QEL_QMT15XXX_PKT_HEADER || p[PACKET_SIZE - 1] != QEL_QMT15XXX_PKT_FOOTER) {
            qel_msg(QEL_MSG_LEVEL_VERBOSE, "Bad header/footer in fifo packet, dropping one byte...");
            pos += 1;
            continue;
        }
        int rc = qel_qmt15xxx_pkt_decode(f, p, PACKET_SIZE, s->custom_pkt_counts);
        if (rc == QEL_QMT15XXX_PKT_SEQUENCE) {
            qel_msg(QEL_MSG_LEVEL_VERBOSE, "Error parsing fifo packet. One packet lost. Retrying with current packet...");
            // After a sequence error, the same packet is decoded a second time with the same frame
            // record.
            rc = qel_qmt15xxx_pkt_decode(f, p, PACKET_SIZE, s->custom_pkt_counts);
        }
        if (rc == QEL_QMT15XXX_PKT_BAD_COUNT || rc == QEL_QMT15XXX_PKT_SEQUENCE) {
            qel_msg(QEL_MSG_LEVEL_VERBOSE, "Error parsing fifo packet. Dropping full packet...");
        } else if (rc == 0) {
            if (f->kind == QEL_QMT15XXX_FRAME_RESPONSE) {
                onResponse(s, *f);
            } else {
                onData(s, *f);
            }
        }
        last = rc;
        pos += PACKET_SIZE;
    }
    uint32_t left = n - pos;
    // When the last packet left the frame incomplete, the frame's packets already consumed are
    // kept as well, packet_index times PACKET_SIZE bytes. They are decoded again next time,
    // because parse_fifo starts with a fresh frame.
    if (last == QEL_QMT15XXX_PKT_MORE) left += static_cast<uint32_t>(PACKET_SIZE) * f->packet_index;
    return left;
}

void resetFrame(qel_qmt15xxx_frame* f) {
    qel_qmt15xxx_pkt_reset(f);
    // Frames start as data frames.
    f->kind = QEL_QMT15XXX_FRAME_DATA;
}

// Moves the tail the parser could not use yet to the start of the mirror.
void keepTail(qel_qmt15xxx_fifo* fifo, uint32_t left) {
    // left is limited to fill. memmove is used because the kept tail and the start of the mirror
    // can overlap.
    if (left > fifo->fill) left = fifo->fill;
    if (left > 0 && left != fifo->fill) std::memmove(fifo->mirror, fifo->mirror + fifo->fill - left, left);
    fifo->fill = left;
}

int failRead(qel_qmt15xxx_state* s, qel_qmt15xxx_fifo* fifo, int rc) {
    // The mirror is emptied, low power is re-enabled and the read error is passed on.
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Error (%d) while reading HW FIFO. Resetting buffer.", rc);
    fifo->fill = 0;
    qel_qmt15xxx_set_lp_en(s, 1);
    return rc;
}

}  // namespace

uint32_t qel_qmt15xxx_parse_fifo(qel_qmt15xxx_state* s, const uint8_t* data, uint32_t n) {
    qel_qmt15xxx_frame f;
    // A fresh frame for each call, so parsing always starts at the mirror's beginning, where
    // keepTail put any unfinished frame.
    resetFrame(&f);
    return parsePackets(s, &f, data, n);
}

uint32_t qel_qmt15xxx_parse_raw_packets(qel_qmt15xxx_state* s, const uint8_t* data, uint32_t n) {
    uint32_t pos = 0;
    // Raw packets go to the callback as they are, with the raw sensor id and zero timestamp, code
    // and accuracy. The bytes left over are returned to be kept.
    for (; n - pos >= QEL_QMT15XXX_RAW_PACKET; pos += QEL_QMT15XXX_RAW_PACKET) {
        if (s->data_cb != nullptr) {
            s->data_cb(s->data_cb_owner, QEL_QMT15XXX_RAW_SENSOR, 0, 0, 0, data + pos, QEL_QMT15XXX_RAW_PACKET);
        }
    }
    return n - pos;
}

int qel_qmt15xxx_fifo_get_config(qel_qmt15xxx_state* s, uint8_t fifo) {
    if (fifo >= kFifoCount) return QEL_ERROR_INVALID_ARGUMENTS;
    qel_qmt15xxx_fifo* d = &s->fifos[fifo];
    uint8_t pkt = 0, size = 0, wm = 0;
    // The registers for FIFO i sit at each base minus i, so FIFO 2 uses BASE-2.
    int rc = qel_qmt15xxx_read_reg(s, 0, static_cast<uint8_t>(QEL_QMT15XXX_REG_FIFO_PKT_BASE - fifo), &pkt, 1);
    if (rc == 0) rc = qel_qmt15xxx_read_reg(s, 0, static_cast<uint8_t>(QEL_QMT15XXX_REG_FIFO_SIZE_BASE - fifo), &size, 1);
    if (rc == 0) rc = qel_qmt15xxx_read_reg(s, 0, static_cast<uint8_t>(QEL_QMT15XXX_REG_FIFO_WM_BASE - fifo), &wm, 1);
    if (rc != 0) return rc;
    // The packet size is the code plus one in a uint8_t, and 255 would wrap to 0.
    if (pkt == 255) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "fifo %d pkt_size value=%u (maximum supported value is 254).\n\tThis was unexpected and something is probaly wrong.",
                fifo, pkt);
        return QEL_ERROR_UNSPECIFIED;
    }
    d->id = fifo;
    d->pkt_size_code = pkt;
    d->pkt_size = static_cast<uint8_t>(pkt + 1);
    d->size_code = size;
    d->size = codeToSize(size, d->pkt_size);
    d->wm_code = wm;
    d->wm = codeToSize(wm, d->pkt_size);
    qel_msg(QEL_MSG_LEVEL_DEBUG, "fifo %d config: pkt_size=%d size=%d wm=%d", fifo, d->pkt_size, d->size, d->wm);
    return 0;
}

int qel_qmt15xxx_config_fifos(qel_qmt15xxx_state* s) {
    // A poll reads whole packets; an adapter that cannot read one packet could never progress.
    if (s->serif.max_read_size < PACKET_SIZE) return QEL_ERROR_WRONG_SIZE;
    // Zeroing leaves FIFOs 0 and 2 without a mirror, so fifo_poll rejects them.
    std::memset(s->fifos, 0, sizeof(s->fifos));
    for (uint8_t i = 0; i < kFifoCount; ++i) {
        int rc = qel_qmt15xxx_fifo_get_config(s, i);
        if (rc != 0) return rc;
    }
    // The shared buffer is split between FIFOs 1 and 3, so 4096 bytes gives 2048 each.
    const uint32_t half = s->buffer_size / 2;
    s->fifos[1].mirror = s->buffer;
    s->fifos[1].mirror_size = half;
    s->fifos[3].mirror = s->buffer + half;
    s->fifos[3].mirror_size = half;
    return 0;
}

int qel_qmt15xxx_fifo_get_count(qel_qmt15xxx_state* s, uint8_t fifo, uint16_t* count) {
    int rc = selectFifo(s, fifo);
    if (rc != 0) return rc;
    uint8_t b[2];
    rc = qel_qmt15xxx_read_reg(s, 0, QEL_QMT15XXX_REG_FIFO_COUNT, b, 2);
    // The count is two big-endian bytes in packets; fifo_poll multiplies it by the packet size.
    if (rc == 0) *count = qel_read_u16_be(b);
    return rc;
}

int qel_qmt15xxx_fifo_set_wm(qel_qmt15xxx_state* s, uint8_t fifo, uint8_t code) {
    if (fifo >= kFifoCount) return QEL_ERROR_INVALID_ARGUMENTS;
    // Writes the raw watermark code, not a byte size.
    return qel_qmt15xxx_write_reg(s, 0, static_cast<uint8_t>(QEL_QMT15XXX_REG_FIFO_WM_BASE - fifo), &code, 1);
}

int qel_qmt15xxx_fifo_read(qel_qmt15xxx_state* s, uint8_t fifo, uint8_t* buf, uint32_t length) {
    int rc = selectFifo(s, fifo);
    if (rc != 0) return rc;
    return qel_qmt15xxx_read_window(s, QEL_QMT15XXX_REG_FIFO_DATA, buf, length);
}

int qel_qmt15xxx_fifo_write(qel_qmt15xxx_state* s, uint8_t fifo, const uint8_t* buf, uint32_t length) {
    int rc = selectFifo(s, fifo);
    if (rc != 0) return rc;
    return qel_qmt15xxx_write_window(s, QEL_QMT15XXX_REG_FIFO_DATA, buf, length);
}

int qel_qmt15xxx_get_status(qel_qmt15xxx_state* s, uint8_t mask, uint8_t* status) {
    // Mask bits 0-2 choose STATUS0 to STATUS2, and the chosen values are OR-ed. A mask of 0 yields
    // status 0.
    static const uint8_t kRegs[3] = {QEL_QMT15XXX_REG_STATUS0, QEL_QMT15XXX_REG_STATUS1, QEL_QMT15XXX_REG_STATUS2};
    *status = 0;
    for (int i = 0; i < 3; ++i) {
        if ((mask & (1u << i)) == 0) continue;
        uint8_t v = 0;
        int rc = qel_qmt15xxx_read_reg(s, 0, kRegs[i], &v, 1);
        if (rc != 0) return rc;
        *status |= v;
    }
    return 0;
}

int qel_qmt15xxx_process_fifos(qel_qmt15xxx_state* s, uint8_t status) {
    int rc = 0;
    // Bit 0x02 drains FIFO 1 and bit 0x08 drains FIFO 3. FIFO 3 is skipped if FIFO 1 failed.
    if (status & 0x02) rc = qel_qmt15xxx_fifo_poll(s, 1);
    if (rc == 0 && (status & 0x08)) rc = qel_qmt15xxx_fifo_poll(s, 3);
    return rc;
}

int qel_qmt15xxx_fifo_poll(qel_qmt15xxx_state* s, uint8_t fifo) {
    if (fifo >= kFifoCount || s->fifos[fifo].mirror == nullptr) return QEL_ERROR_INVALID_ARGUMENTS;
    qel_qmt15xxx_fifo* d = &s->fifos[fifo];
    int rc = qel_qmt15xxx_set_lp_en(s, 0);
    if (rc != 0) return rc;
    uint16_t count = 0;
    rc = qel_qmt15xxx_fifo_get_count(s, fifo, &count);
    if (rc != 0) {
        d->fill = 0;
        qel_msg(QEL_MSG_LEVEL_DEBUG, "qel_qmt15xxx_fifo_get_count() = %d", rc);
        qel_qmt15xxx_set_lp_en(s, 1);
        return rc;
    }
    const bool raw = rawMode(s, fifo);
    // Bytes waiting, e.g. count 10 with pkt_size 16 gives 160. A count at or above the watermark
    // raises it for the whole drain.
    uint32_t remaining = static_cast<uint32_t>(count) * (raw ? QEL_QMT15XXX_RAW_PACKET : d->pkt_size);
    const bool raised = remaining >= d->wm;
    if (raised) {
        rc = qel_qmt15xxx_fifo_set_wm(s, fifo, kWmRaised);
        if (rc != 0) {
            qel_msg(QEL_MSG_LEVEL_DEBUG, "qel_qmt15xxx_fifo_set_wm() = %d", rc);
            d->fill = 0;
            qel_qmt15xxx_set_lp_en(s, 1);
            return rc;
        }
    }
    // Largest multiple of PACKET_SIZE not above max_read_size, e.g. 96 for 100 and 16.
    // config_fifos keeps it from being 0.
    const uint32_t chunkMax = s->serif.max_read_size / PACKET_SIZE * PACKET_SIZE;
    while (remaining > 0) {
        // Each pass reads a chunk after the kept tail, parses the whole mirror and moves the
        // unused tail to the front.
        uint32_t room = d->mirror_size - d->fill;
        uint32_t want = remaining;
        if (want > room) {
            qel_msg(QEL_MSG_LEVEL_VERBOSE, "FIFO miror is full. Reading only %d/%d", want, room);
            want = room;
        }
        // When less than a packet of room is left, the mirror is emptied and the kept tail is
        // lost.
        if (room < PACKET_SIZE) {
            qel_msg(QEL_MSG_LEVEL_VERBOSE,
                    "FIFO miror remaining size below < PACKET_SIZE. Something bad happen. Resetting buffer.");
            d->fill = 0;
            want = std::min(remaining, d->mirror_size);
        }
        // A request equal to max_read_size is also cut to chunkMax.
        if (want >= s->serif.max_read_size) want = chunkMax;
        if (want == 0) break;  // no room at all: nothing can be read
        rc = qel_qmt15xxx_fifo_read(s, fifo, d->mirror + d->fill, want);
        // failRead returns without restoring the watermark code.
        if (rc != 0) return failRead(s, d, rc);
        d->fill += want;
        remaining -= want;
        const uint32_t left = raw ? qel_qmt15xxx_parse_raw_packets(s, d->mirror, d->fill)
                                  : qel_qmt15xxx_parse_fifo(s, d->mirror, d->fill);
        keepTail(d, left);
    }
    if (raised) {
        rc = qel_qmt15xxx_fifo_set_wm(s, fifo, d->wm_code);
        if (rc != 0) {
            qel_msg(QEL_MSG_LEVEL_DEBUG, "qel_qmt15xxx_fifo_set_wm() = %d", rc);
            d->fill = 0;
            qel_qmt15xxx_set_lp_en(s, 1);
            return rc;
        }
    }
    return qel_qmt15xxx_set_lp_en(s, 1);
}

int qel_qmt15xxx_fifo_poll_raw(qel_qmt15xxx_state* s, uint8_t fifo) {
    if (fifo >= kFifoCount || s->fifos[fifo].mirror == nullptr) return QEL_ERROR_INVALID_ARGUMENTS;
    qel_qmt15xxx_fifo* d = &s->fifos[fifo];
    int rc = qel_qmt15xxx_set_lp_en(s, 0);
    if (rc != 0) return rc;
    // One packet per poll, read without asking the FIFO's count first.
    if (d->mirror_size - d->fill < QEL_QMT15XXX_RAW_PACKET) d->fill = 0;
    rc = qel_qmt15xxx_fifo_read(s, fifo, d->mirror + d->fill, QEL_QMT15XXX_RAW_PACKET);
    if (rc != 0) return failRead(s, d, rc);
    d->fill += QEL_QMT15XXX_RAW_PACKET;
    keepTail(d, qel_qmt15xxx_parse_raw_packets(s, d->mirror, d->fill));
    return qel_qmt15xxx_set_lp_en(s, 1);
}

void qel_qmt15xxx_set_secondary_serif(qel_qmt15xxx_state* s, const qel_qmt15xxx_serif* serif2) {
    // The interface is copied into the state. From here on, FIFO 3 is treated as raw.
    s->serif2 = *serif2;
    s->serif2_present = 1;
}

int qel_qmt15xxx_poll_secondary(qel_qmt15xxx_state* s) {
    if (!s->serif2_present) return 0;
    // The interface must be able to read one whole message.
    if (s->serif2.max_read_size < kSecondaryMessage) return QEL_ERROR_WRONG_SIZE;
    qel_qmt15xxx_frame f;
    // One frame record persists across the messages of this call, so a frame may span several
    // messages.
    resetFrame(&f);
    uint32_t idleMs = 0;
    // Bounded so that a peer that never stops sending cannot hold the device lock for good; what
    // is left waits for the next poll.
    for (uint32_t messages = 0; messages < kSecondaryMaxMessages;) {
        // The adapter puts the received count in byte 0 and the message from byte 1 on.
        uint8_t buf[kSecondaryMessage + 1] = {};
        // A failed read ends the call with QEL_ERROR_TRANSPORT, dropping any partial frame.
        if (s->serif2.read_reg(s->serif2.context, 0, buf, kSecondaryMessage) != 0) return QEL_ERROR_TRANSPORT;
        if (buf[0] != 0) {
            ++messages;
            idleMs = 0;
            // Only full 15-byte messages are parsed; shorter ones are logged and dropped.
            if (buf[0] == kSecondaryMessage) {
                // Byte 1 (the message's first byte) carries no packet data.
                parsePackets(s, &f, buf + 2, PACKET_SIZE);
            } else {
                qel_msg(QEL_MSG_LEVEL_VERBOSE, "Secondary interface: dropping a message of %d bytes", buf[0]);
            }
            continue;
        }
        // Nothing arrived and no frame is in progress, so the call is done.
        if (f.packet_index == 0) return 0;
        // A frame is still incomplete: give its next packet a bounded time to arrive.
        if (idleMs >= kSecondaryIdleLimitMs) {
            qel_msg(QEL_MSG_LEVEL_VERBOSE, "Secondary interface: incomplete frame dropped");
            return 0;
        }
        // Idle time is counted in 1 ms sleeps and reset whenever any message arrives.
        qel_sleep_ms(1);
        idleMs += 1;
    }
    return 0;
}
