#pragma once
// Packet codec of the sensor hubs: a frame (one logical message) is cut into one to seven fixed
// 14-byte packets and reassembled from them. Pure computation over caller-owned records; it
// reports and never logs.
//
// Packet layout: byte 0 0xEF, byte 13 0xBE, byte 1 the sensor id (bit 6 set for command and
// response packets, bit 7 the wake-up bit), byte 2 bits 0-2 the packet index. First packet:
// data frames carry accuracy (bits 3-4) and status (bits 5-6) in byte 2 and hub ticks in bytes
// 3-6; command/response frames carry the code in byte 3; payload bytes 0-5 sit in bytes 7-12.
// Later packets carry 10 payload bytes each in bytes 3-12.
#include <cstdint>

enum : uint32_t {
    QEL_QMT15XXX_FRAME_DATA = 0,
    QEL_QMT15XXX_FRAME_COMMAND = 1,
    QEL_QMT15XXX_FRAME_RESPONSE = 2,
};

constexpr uint16_t PACKET_SIZE = 14;
constexpr uint16_t QEL_QMT15XXX_PAYLOAD_MAX = 66;
constexpr uint8_t QEL_QMT15XXX_PKT_HEADER = 0xEF;
constexpr uint8_t QEL_QMT15XXX_PKT_FOOTER = 0xBE;

// Codec results beside 0 (frame complete / last packet written). They are the codec's own
// meanings and must not reach the shared error table as they are.
enum : int {
    QEL_QMT15XXX_PKT_MORE = -5,       // more packets are needed / follow
    QEL_QMT15XXX_PKT_BAD_COUNT = -6,  // packet count 0 or above 7, or input shorter than 14
    QEL_QMT15XXX_PKT_SEQUENCE = -8,   // packet does not continue or start a frame
};

struct qel_qmt15xxx_frame {
    uint32_t kind;          // QEL_QMT15XXX_FRAME_*
    uint8_t sensor_id;      // packet byte 1 without bit 6 (wake-up bit 7 kept)
    uint8_t code;           // command code, or the status (0..3) of a data frame
    uint8_t accuracy;       // data frames
    uint32_t timestamp;     // data frames: hub ticks
    uint8_t payload[QEL_QMT15XXX_PAYLOAD_MAX];
    uint16_t length;        // payload bytes held
    uint8_t packet_count;   // packets of this frame
    uint8_t packet_index;   // next packet expected / to be written; 0 between frames
};

// Stores the count of custom data id 32..63 (bit 7 ignored; the caller guarantees the range).
// Returns the id without bit 7.
int qel_qmt15xxx_pkt_set_custom_count(uint8_t id, uint8_t count, uint8_t custom_pkt_counts[32]);

// Packets of a data frame for the id (1..7): ids 0..31 from the fixed table, 32..63 from the
// custom table, 0 or no entry meaning 7.
uint8_t qel_qmt15xxx_pkt_get_data_count(uint8_t id, const uint8_t custom_pkt_counts[32]);

// Command and response frame counts by code (0 for codes above 20 and for the codes without
// such a frame).
uint8_t qel_qmt15xxx_pkt_command_count(uint8_t code);
uint8_t qel_qmt15xxx_pkt_response_count(uint8_t code);

void qel_qmt15xxx_pkt_reset(qel_qmt15xxx_frame* frame);

// Feeds one packet: 0 complete, -5 more needed, -6 bad count or short input, -8 sequence error
// (the frame is then ready for a fresh first packet). Header and footer are not checked here.
int qel_qmt15xxx_pkt_decode(qel_qmt15xxx_frame* frame, const uint8_t* packet, uint16_t length,
                            const uint8_t custom_pkt_counts[32]);

// Prepares a command frame; the payload is at most 66 bytes (caller's guarantee).
void qel_qmt15xxx_pkt_init_command(qel_qmt15xxx_frame* frame, uint8_t sensor_id, uint8_t command,
                                   const void* payload, uint16_t length);

// Writes the next packet into out and sets *written to 14: 0 last packet, -5 more follow, -6
// invalid count (*written untouched, out unusable).
int qel_qmt15xxx_pkt_encode(qel_qmt15xxx_frame* frame, uint8_t out[PACKET_SIZE], uint16_t* written,
                            const uint8_t custom_pkt_counts[32]);
