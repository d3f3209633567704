/*
 * Cuts frames into 14-byte packets and reassembles them, keeping progress in the frame's
 * packet_index between calls. Decode and encode each handle one packet per call, return MORE until
 * the last one, then set packet_index back to 0. The packet count is chosen by frame kind: by code
 * for command and response frames, by sensor id for data frames using the fixed or the caller's
 * custom table. The first packet carries 6 payload bytes and later ones 10 each, so packet i
 * starts at payload offset 10*i - 4.
 */
#include "targets/shub/qmt15xxx_pkt.h"

#include <cassert>
#include <cstring>

#include "device/platform.h"

namespace {

constexpr uint8_t kCodeCount = 21;

// Packets per command frame and per response frame, by command code 0..20.
constexpr uint8_t kCommandCounts[kCodeCount] = {1, 1, 1, 1, 1, 1, 4, 1, 2, 1, 4,
                                                1, 1, 1, 1, 1, 2, 7, 7, 1, 2};
// A 0 here is not replaced by 7, so such a code yields BAD_COUNT in decode and encode.
constexpr uint8_t kResponseCounts[kCodeCount] = {1, 1, 1, 1, 1, 1, 1, 4, 1, 2, 1,
                                                 2, 1, 1, 1, 1, 2, 0, 7, 1, 0};

// Data packets for hub ids 0..31; 0 means 7.
constexpr uint8_t kDataCounts[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 2, 2,
                                     2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1};

// Keeps bits 0-5 and the wake-up bit 7.
constexpr uint8_t kIdMask = 0x3F | 0x80;  // byte 1 without bit 6
constexpr uint8_t kBitCommand = 0x40;
// Seven packets hold 6 + 6*10 = 66 payload bytes, which is QEL_QMT15XXX_PAYLOAD_MAX.
constexpr uint8_t kMaxPackets = 7;

uint8_t frameCount(const qel_qmt15xxx_frame* f, const uint8_t custom[32]) {
    switch (f->kind) {
    case QEL_QMT15XXX_FRAME_COMMAND: return qel_qmt15xxx_pkt_command_count(f->code);
    case QEL_QMT15XXX_FRAME_RESPONSE: return qel_qmt15xxx_pkt_response_count(f->code);
    default: return qel_qmt15xxx_pkt_get_data_count(f->sensor_id, custom);
    }
}

}  // namespace

int qel_qmt15xxx_pkt_set_custom_count(uint8_t id, uint8_t count, uint8_t custom_pkt_counts[32]) {
    // For example, id 0xA1 becomes 33 and is stored in slot 1.
    const uint8_t plain = id & 0x7F;
    assert(plain >= 32 && plain <= 63);
    custom_pkt_counts[plain - 32] = count;
    return plain;
}

// Id 0x8B masks to 11 and gives 2. Ids that mask to 64..127 have no entry and give 7.
uint8_t qel_qmt15xxx_pkt_get_data_count(uint8_t id, const uint8_t custom_pkt_counts[32]) {
    const uint8_t plain = id & 0x7F;
    uint8_t count = 0;
    if (plain < 32) {
        count = kDataCounts[plain];
    } else if (plain < 64) {
        count = custom_pkt_counts[plain - 32];
    }
    return count == 0 ? kMaxPackets : count;
}

uint8_t qel_qmt15xxx_pkt_command_count(uint8_t code) {
    return code < kCodeCount ? kCommandCounts[code] : 0;
}

uint8_t qel_qmt15xxx_pkt_response_count(uint8_t code) {
    return code < kCodeCount ? kResponseCounts[code] : 0;
}

void qel_qmt15xxx_pkt_reset(qel_qmt15xxx_frame* frame) { frame->packet_index = 0; }

int qel_qmt15xxx_pkt_decode(qel_qmt15xxx_frame* f, const uint8_t* p, uint16_t length,
                            const uint8_t custom_pkt_counts[32]) {
    if (length < PACKET_SIZE) {
        f->packet_index = 0;
        return QEL_QMT15XXX_PKT_BAD_COUNT;
    }
    // The packet index sits in the low three bits of byte 2.
    const uint8_t index = p[2] & 0x07;
    const bool commandBit = (p[1] & kBitCommand) != 0;
    if (f->packet_index != 0) {
        // A continuation must repeat the first packet's id and command bit and carry exactly the
        // expected index. Anything else drops the partial frame.
        const bool wantCommandBit = f->kind != QEL_QMT15XXX_FRAME_DATA;
        if ((p[1] & kIdMask) != f->sensor_id || index != f->packet_index || commandBit != wantCommandBit) {
            f->packet_index = 0;
            return QEL_QMT15XXX_PKT_SEQUENCE;
        }
        // Packet 1 fills payload[6..15] and packet 6 fills payload[56..65].
        std::memcpy(f->payload + 10 * f->packet_index - 4, p + 3, 10);
        f->length = static_cast<uint16_t>(f->length + 10);
    } else {
        // A stray continuation is rejected while no frame is in progress; packet_index is already
        // 0 here.
        if (index != 0) return QEL_QMT15XXX_PKT_SEQUENCE;
        f->sensor_id = p[1] & kIdMask;
        // A kind preset to COMMAND demands the command bit. Any other kind is reclassified from
        // the bit: clear means data, set means response.
        if (f->kind == QEL_QMT15XXX_FRAME_COMMAND) {
            if (!commandBit) return QEL_QMT15XXX_PKT_SEQUENCE;
            f->code = p[3];
        } else if (!commandBit) {
            f->kind = QEL_QMT15XXX_FRAME_DATA;
            f->accuracy = (p[2] >> 3) & 3;
            f->code = (p[2] >> 5) & 3;
            f->timestamp = qel_read_u32_le(p + 3);
        } else {
            f->kind = QEL_QMT15XXX_FRAME_RESPONSE;
            f->code = p[3];
        }
        // Counted only after kind, code and sensor_id are set, since the count depends on them.
        f->packet_count = frameCount(f, custom_pkt_counts);
        std::memcpy(f->payload, p + 7, 6);
        f->length = 6;
        // The first six payload bytes are already copied when a bad count is reported.
        if (f->packet_count == 0 || f->packet_count > kMaxPackets) {
            f->packet_index = 0;
            return QEL_QMT15XXX_PKT_BAD_COUNT;
        }
    }
    f->packet_index++;
    if (f->packet_index < f->packet_count) return QEL_QMT15XXX_PKT_MORE;
    f->packet_index = 0;
    return 0;
}

// Zeroes the whole record first, so accuracy, timestamp and unused payload bytes start at 0.
void qel_qmt15xxx_pkt_init_command(qel_qmt15xxx_frame* f, uint8_t sensor_id, uint8_t command,
                                   const void* payload, uint16_t length) {
    assert(length <= QEL_QMT15XXX_PAYLOAD_MAX);
    std::memset(f, 0, sizeof(*f));
    f->kind = QEL_QMT15XXX_FRAME_COMMAND;
    f->sensor_id = sensor_id;
    f->code = command;
    if (length > 0) std::memcpy(f->payload, payload, length);
    f->length = length;
    f->packet_index = 0;
}

int qel_qmt15xxx_pkt_encode(qel_qmt15xxx_frame* f, uint8_t out[PACKET_SIZE], uint16_t* written,
                            const uint8_t custom_pkt_counts[32]) {
    out[0] = QEL_QMT15XXX_PKT_HEADER;
    out[13] = QEL_QMT15XXX_PKT_FOOTER;
    // Command and response packets both carry bit 6 in byte 1.
    out[1] = f->kind == QEL_QMT15XXX_FRAME_DATA ? f->sensor_id : (f->sensor_id | kBitCommand);
    out[2] = 0;
    if (f->packet_index == 0) {
        if (f->kind == QEL_QMT15XXX_FRAME_DATA) {
            out[2] = static_cast<uint8_t>((f->accuracy & 3) << 3 | (f->code & 3) << 5);
            qel_write_u32_le(f->timestamp, out + 3);
        } else {
            out[3] = f->code;
            out[4] = out[5] = out[6] = 0;
        }
        // The count is recomputed at every first packet, so changing the id or code between frames
        // takes effect.
        f->packet_count = frameCount(f, custom_pkt_counts);
        std::memcpy(out + 7, f->payload, 6);
        if (f->packet_count == 0 || f->packet_count > kMaxPackets) {
            f->packet_index = 0;
            return QEL_QMT15XXX_PKT_BAD_COUNT;
        }
    } else {
        std::memcpy(out + 3, f->payload + 10 * f->packet_index - 4, 10);
    }
    // Merges the index into bits 0-2 after the data fields were written into bits 3-6.
    out[2] |= f->packet_index;
    *written = PACKET_SIZE;
    f->packet_index++;
    if (f->packet_index < f->packet_count) return QEL_QMT15XXX_PKT_MORE;
    f->packet_index = 0;
    return 0;
}
