/*
 * Turns a sensor hub's serial byte stream into decoded packets and sensor events, and builds the
 * command packets sent back. VexProTransportUart_rxByte strips two sync bytes and a little-endian
 * 16-bit length, then reports each payload byte through its event callback;
 * VexProTransportUart_txPacket frames outgoing bytes the same way, again through events.
 * VexProtocol_processPktByte separately reads a header byte (type in the top two bits, group in
 * the low six), an EID and a payload whose length comes from the tables, then decodes it into a
 * VexPacketRecord handed to the packet callback. encode_command writes the same command layout
 * that decodeCommand reads. The codec's accelQ and gyroQ are set at init and by the
 * full-scale-range helpers, and the decoder and encoder share them, so a range change must come
 * before the packets it affects.
 */
#include "targets/vexfw/protocol.h"

#include <cstring>

#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "device/sensor_types.h"

// ---------------------------------------------------------------------------------------------
// Framing layer

namespace {

// All framing-layer output goes through here, so with a null callback every event, including each
// transmitted byte, is dropped.
void transportEvent(const VexProTransportUart* ctx, int kind, int value) {
    if (ctx->callback != nullptr) {
        ctx->callback(kind, value, ctx->cookie);
    }
}

}  // namespace

// State 0 waits for SYNC0; clearing length and count keeps stale values from leaking into the
// first frame.
void VexProTransportUart_init(VexProTransportUart* ctx, VexProTransportEventCb callback, void* cookie) {
    ctx->callback = callback;
    ctx->cookie = cookie;
    ctx->state = 0;
    ctx->length = 0;
    ctx->count = 0;
}

// Only returns to sync hunting; length and count stay stale but are rewritten by states 2 and 3
// before the next payload byte is counted.
void VexProTransportUart_reset(VexProTransportUart* ctx) {
    ctx->state = 0;
}

// States: 0 SYNC0, 1 SYNC1, 2 length low byte, 3 length high byte, 4 and up payload. Returns 0 for
// a consumed sync or low-length byte, -1 with an ERROR event on a sync mismatch, and 1 for the
// high length byte and each payload byte. Example: SYNC0 SYNC1 03 00 a b c returns 0,0,0,1,1,1,1,
// with PKT_SIZE 3 after 00 and PKT_END 3 after c.
int VexProTransportUart_rxByte(VexProTransportUart* ctx, uint8_t byte) {
    switch (ctx->state) {
    case 0:
        if (byte == VEXPRO_SYNC0) {
            ctx->state = 1;
            return 0;
        }
        qel_msg(QEL_MSG_LEVEL_VERBOSE, "VexProTransportUart: unexpected SYNC0 byte %x recevied", byte);
        ctx->state = 0;
        transportEvent(ctx, VEXPRO_TRANSPORT_EVENT_ERROR, -1);
        return -1;
    case 1:
        if (byte == VEXPRO_SYNC1) {
            ctx->state = 2;
            return 0;
        }
        // The mismatching byte is not re-examined as a possible SYNC0; hunting resumes with the
        // next byte.
        qel_msg(QEL_MSG_LEVEL_VERBOSE, "VexProTransportUart: unexpected SYNC1 byte %x recevied", byte);
        ctx->state = 0;
        transportEvent(ctx, VEXPRO_TRANSPORT_EVENT_ERROR, -1);
        return -1;
    case 2:
        ctx->length = byte;
        ctx->state = 3;
        return 0;
    case 3:
        // Little-endian: 0x34 then 0x12 gives 0x1234 (4660).
        ctx->length = static_cast<uint16_t>(ctx->length | (byte << 8));
        ctx->count = 0;
        ctx->state = 4;
        // PKT_SIZE fires before the zero test, so an empty frame shows PKT_SIZE 0 followed at once
        // by PKT_END 0.
        transportEvent(ctx, VEXPRO_TRANSPORT_EVENT_PKT_SIZE, ctx->length);
        if (ctx->length == 0) {
            ctx->state = 0;
            transportEvent(ctx, VEXPRO_TRANSPORT_EVENT_PKT_END, 0);
        }
        return 1;
    default:
        // count is incremented before the comparison, so PKT_END fires on exactly the length-th
        // byte and carries count equal to length.
        ++ctx->count;
        transportEvent(ctx, VEXPRO_TRANSPORT_EVENT_PKT_BYTE, byte);
        if (ctx->count == ctx->length) {
            ctx->state = 0;
            transportEvent(ctx, VEXPRO_TRANSPORT_EVENT_PKT_END, ctx->count);
        }
        return 1;
    }
}

// Writes nothing itself: emits TX_START with the full frame size n+4, every frame byte as TX_BYTE,
// then TX_END with the last byte sent, and always returns 0. Example n=3: TX_START 7, bytes SYNC0
// SYNC1 03 00 b0 b1 b2, TX_END b2.
int VexProTransportUart_txPacket(VexProTransportUart* ctx, const uint8_t* bytes, uint16_t n) {
    transportEvent(ctx, VEXPRO_TRANSPORT_EVENT_TX_START, n + 4);
    transportEvent(ctx, VEXPRO_TRANSPORT_EVENT_TX_BYTE, VEXPRO_SYNC0);
    transportEvent(ctx, VEXPRO_TRANSPORT_EVENT_TX_BYTE, VEXPRO_SYNC1);
    transportEvent(ctx, VEXPRO_TRANSPORT_EVENT_TX_BYTE, n & 0xFF);
    transportEvent(ctx, VEXPRO_TRANSPORT_EVENT_TX_BYTE, n >> 8);
    // Starting from the length high byte gives TX_END a value when n is 0.
    int last = n >> 8;
    for (uint16_t i = 0; i < n; ++i) {
        transportEvent(ctx, VEXPRO_TRANSPORT_EVENT_TX_BYTE, bytes[i]);
        last = bytes[i];
    }
    transportEvent(ctx, VEXPRO_TRANSPORT_EVENT_TX_END, last);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Tables

namespace {

// Lengths after the EID: command, answer, and the total packet the encoder writes.
struct EidRow {
    uint8_t eid;
    int16_t cmd;
    int16_t resp;
    int16_t encoded;
};

// In every row encoded equals cmd plus 2, the header and EID bytes encode_command writes first.
// EIDs not listed (such as 0x01..0x0F, 0x14, 0x18) make the length lookups return -1.
const EidRow kEidTable[] = {
    {0x00, 0, 16, 2},   {0x10, 0, 1, 2},    {0x11, 0, 1, 2},    {0x12, 0, 1, 2},
    {0x13, 0, 1, 2},    {0x15, 1, 1, 3},    {0x16, 0, 16, 2},   {0x17, 1, 1, 3},
    {0x19, 1, 1, 3},    {0x1A, 1, 1, 3},    {0x1B, 5, 1, 7},    {0x1C, 5, 1, 7},
    {0x1D, 1, 1, 3},    {0x1E, 8, 1, 10},   {0x1F, 2, 9, 4},    {0x20, 38, 1, 40},
    {0x21, 1, 71, 3},   {0x22, 2, 1, 4},    {0x23, 67, 1, 69},  {0x24, 2, 68, 4},
    {0x25, 3, 1, 5},    {0x26, 2, 2, 4},    {0x27, 514, 1, 516},
};

// Linear scan returning the first matching row, or null when the EID is absent.
const EidRow* findEid(uint8_t eid) {
    for (const EidRow& row : kEidTable) {
        if (row.eid == eid) {
            return &row;
        }
    }
    return nullptr;
}

// Bytes after the EID of an ASYNC sensor-data packet, by sensor type; -1 invalid.
const int8_t kSensorDataLength[QEL_SENSOR_TYPE_COUNT] = {
    2,  13, 13, 13, 13, 10, 10, 8,  8,  13,  // 0..9
    13, 17, -1, 8,  19, 15, 19, 10, 10, 14,  // 10..19
    17, 10, 10, 10, 10, 10, 11, -1, 10, 15,  // 20..29
    20, 12, 12, 12, 12, 10, 22, -1, -1, 11,  // 30..39
    16, 31, 10, 50, 14, 22, 14, 10, 10, 71,  // 40..49
    71, 71, 71, 71, 71, 71, 71, 11, 10, 34,  // 50..59
    8,  8,  -1, -1, 15, 15, 12, 10, 10, 11,  // 60..69
};

// decodeSensorData rejects anything shorter, and every per-type field is read at offset 6 or
// later, except type 61.
constexpr size_t kSensorHeaderSize = 6;  // status, type, u32 time stamp

// The cast through uint16_t makes bytes FF FF read as -1 and 00 80 as -32768.
int16_t readI16(const uint8_t* in) {
    return static_cast<int16_t>(static_cast<uint16_t>(in[0] | (in[1] << 8)));
}
uint16_t readU16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}
// Each byte is widened to 32 bits before shifting, so the top byte never shifts into a signed int.
uint32_t readU32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}
// Low byte first, matching readU16.
void writeU16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}
void writeU32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
// 0xFE becomes -2; used for signed status bytes and type 26 values.
int32_t signExtend8(uint8_t v) {
    return static_cast<int8_t>(v);
}

}  // namespace

// These three lookups ignore the variant; callers in this file check knownEid first, so a
// variant's lastEid hides rows above it.
int VexProtocol_cmdLength(uint8_t eid) {
    const EidRow* row = findEid(eid);
    return row != nullptr ? row->cmd : -1;
}

int VexProtocol_respLength(uint8_t eid) {
    const EidRow* row = findEid(eid);
    return row != nullptr ? row->resp : -1;
}

int VexProtocol_encodedSize(uint8_t eid) {
    const EidRow* row = findEid(eid);
    return row != nullptr ? row->encoded : -1;
}

// The two variants differ in the highest EID accepted, how many sensor types ASYNC data may carry,
// the flag deciding how type 67 is decoded, and the payload buffer limit; VexProtocol_init selects
// Quorix.
const VexProtocolVariant kVexProtocolQuorix = {VEXPRO_EID_INJECT_DATA, QEL_SENSOR_TYPE_COUNT, false,
                                               VEXPRO_PAYLOAD_SIZE};
const VexProtocolVariant kVexProtocolPellix = {VEXPRO_EID_READ_MEMS_REGISTER, 68, true, 256};

namespace {

// Only an upper bound: EIDs below lastEid that have no table row pass here and are rejected later
// when the lookup returns -1.
bool knownEid(const VexProtocol* ctx, uint8_t eid) {
    return eid <= ctx->variant->lastEid;
}

bool knownAsyncType(const VexProtocol* ctx, uint32_t type) {
    return type < ctx->variant->asyncTypeCount;
}

}  // namespace

// Lengths include the 6-byte header. Example: type 1 gives 13 = 6 header + three 2-byte samples +
// 1 accuracy byte; type 0 gives 2, status and type only.
int VexProtocol_sensorDataLength(uint32_t type) {
    return type < QEL_SENSOR_TYPE_COUNT ? kSensorDataLength[type] : -1;
}

// Values are kept as native-endian int32 in 4-byte slots; index must stay inside values.
void VexCommandArgs_setValue(VexCommandArgs* args, int index, int32_t value) {
    std::memcpy(args->values + 4 * index, &value, sizeof value);
}

int32_t VexCommandArgs_value(const VexCommandArgs* args, int index) {
    int32_t value;
    std::memcpy(&value, args->values + 4 * index, sizeof value);
    return value;
}

// ---------------------------------------------------------------------------------------------
// Q formats

uint8_t VexProtocol_getSensorQ(uint32_t type, const VexProtocol* ctx) {
    // Q format of a sensor type's 16-bit wire samples: types read through the accelerometer or
    // gyroscope follow the codec's mutable accelQ and gyroQ, the others are fixed, and 0 means the
    // type has no such samples.
    switch (type) {
    case 1: case 9: case 10:
        return ctx->accelQ;
    case 4: case 16:
        return ctx->gyroQ;
    case 2: case 14:
        return 4;
    case 3:
        return 6;
    case 7: case 13:
        return 8;
    case 11: case 15: case 20: case 29: case 64: case 65:
        return 14;
    default:
        return 0;
    }
}

// Only types 1 and 4 are adjustable; types 9 and 10 read accelQ and type 16 reads gyroQ, so they
// follow these settings.
int VexProtocol_setSensorQ(VexProtocol* ctx, uint32_t type, uint8_t q) {
    if (type == 1) {
        ctx->accelQ = q;
        return 0;
    }
    if (type == 4) {
        ctx->gyroQ = q;
        return 0;
    }
    return -1;
}

// Multiplication, not a left shift: a negative sample shifted left is undefined.
int32_t VexProtocol_q16FromSample(int16_t sample, uint8_t q) {
    // Example: sample 1024 at Q11 is multiplied by 1<<5 to give 32768, 0.5 in Q16. At q=0 the
    // factor is 65536, which the decoder uses to turn Q14 quaternions into Q30. For q of 16 or
    // more the right shift truncates.
    if (q < 16) {
        return static_cast<int32_t>(sample) * (int32_t{1} << (16 - q));
    }
    return static_cast<int32_t>(sample) >> (q - 16);
}

int16_t VexProtocol_sampleFromQ16(int32_t value, uint8_t q) {
    // Inverse of q16FromSample: 32768 at Q11 shifts right by 5 to 1024. For q of 16 or more the
    // value is not shifted. Only the low 16 bits are kept, so values out of range wrap.
    const int32_t shifted = q < 16 ? (value >> (16 - q)) : value;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(shifted) & 0xFFFFu));
}

// ---------------------------------------------------------------------------------------------
// Sensor-data decoder

namespace {

int32_t q16At(const uint8_t* p, size_t offset, uint8_t q) {
    return VexProtocol_q16FromSample(readI16(p + offset), q);
}

// Types 49..56 inclusive, each with a 71-byte block in the length table.
bool isCustomType(uint32_t type) {
    return type >= 49 && type <= 56;
}

}  // namespace

// p points at the status byte after the EID and count is the number of bytes available. Returns -1
// for a short header, a type invalid for the variant, a short block, an oversized custom length or
// type 0; otherwise fills the zeroed out, so unused words are 0.
int VexProtocol_decodeSensorData(int kind, const uint8_t* p, const VexProtocol* ctx, uint16_t count,
                                 VexSensorData* out) {
    if (count < kSensorHeaderSize) {
        return -1;
    }
    const uint32_t type = p[1];
    // The variant's type limit is applied before the length table, so a variant with a smaller
    // count rejects the higher types.
    const int len = knownAsyncType(ctx, type) ? VexProtocol_sensorDataLength(type) : -1;
    if (len < 0) {
        return -1;
    }
    // An answer block holds 70 bytes: a custom block there is one byte short of the ASYNC
    // layout and keeps at most 63 data bytes.
    const bool shortCustom = kind == VEXPRO_PACKET_RESP && isCustomType(type);
    // A response passes count-1 bytes, 70 for an answer block, while the table gives custom types
    // 71, so without this exemption their answers would always fail here.
    if (!shortCustom && count < len) {
        return -1;
    }
    std::memset(out, 0, sizeof *out);
    out->type = type;
    // Only the low two bits are kept as status.
    out->status = p[0] & 3u;
    out->timestamp = readU32(p + 2);
    uint32_t* d = out->d;
    // Byte view over d, for types that store single bytes or packed 16-bit values rather than
    // whole words.
    uint8_t* db = reinterpret_cast<uint8_t*>(out->d);
    switch (type) {
    // Three samples at p[6..11] become Q16 words; types 2 and 3 use fixed Q4 and Q6, the others
    // the codec's current Q. Accuracy sits at p[12].
    case 1: case 9: case 10: case 2: case 3: case 4: {
        const uint8_t q = VexProtocol_getSensorQ(type, ctx);
        for (int i = 0; i < 3; ++i) {
            d[i] = static_cast<uint32_t>(q16At(p, 6 + 2 * i, q));
        }
        out->accuracy = p[12];
        break;
    }
    case 5: case 6: case 35: case 42:
        d[0] = readU32(p + 6);
        break;
    case 7: case 13:
        d[0] = static_cast<uint32_t>(q16At(p, 6, 8));
        break;
    case 8: case 60:
        // Plain signed 16-bit value, sign-extended into the word with no Q scaling.
        d[0] = static_cast<uint32_t>(static_cast<int32_t>(readI16(p + 6)));
        break;
    case 11: case 20:
        for (int i = 0; i < 4; ++i) {
            d[i] = static_cast<uint32_t>(q16At(p, 6 + 2 * i, 0));  // Q14 to Q30
        }
        // The fifth value at p[14] is Q7 scaled to Q16; accuracy follows at p[16], the last of the
        // 17 bytes.
        d[4] = static_cast<uint32_t>(q16At(p, 14, 7));
        out->accuracy = p[16];
        break;
    case 14: case 16: {
        const uint8_t q = VexProtocol_getSensorQ(type, ctx);
        for (int i = 0; i < 6; ++i) {
            d[i] = static_cast<uint32_t>(q16At(p, 6 + 2 * i, q));
        }
        out->accuracy = p[18];
        break;
    }
    case 15: case 29: case 64: case 65:
        for (int i = 0; i < 4; ++i) {
            d[i] = static_cast<uint32_t>(q16At(p, 6 + 2 * i, 0));
        }
        out->accuracy = p[14];
        break;
    // With configEvent set, the four bytes after the header are data; otherwise they replace the
    // header timestamp.
    case 67:
        if (ctx->variant->configEvent) {
            d[0] = readU32(p + 6);
        } else {
            out->timestamp = readU32(p + 6);
        }
        break;
    case 17: case 18: case 22: case 23: case 24: case 25: case 28: case 47: case 48: case 58:
    case 68:
        // Event-only types: the second timestamp at p[6] overrides the one in the header, and d
        // stays zero.
        out->timestamp = readU32(p + 6);
        break;
    // A data word, then the timestamp at p[10], 14 bytes in all.
    case 19:
        d[0] = readU32(p + 6);
        out->timestamp = readU32(p + 10);
        break;
    // One Q7 value into d[0], then two raw bytes at db[4] and db[5], inside d[1].
    case 21:
        d[0] = static_cast<uint32_t>(q16At(p, 6, 7));
        db[4] = p[8];
        db[5] = p[9];
        break;
    // One raw byte in the low byte of d[0], then the timestamp at p[7], 11 bytes in all.
    case 26: case 57: case 69:
        db[0] = p[6];
        out->timestamp = readU32(p + 7);
        break;
    // Six samples all at gyroQ, whatever the type's own Q, plus a signed 16-bit value at p[18]; 20
    // bytes in all.
    case 30:
        for (int i = 0; i < 6; ++i) {
            d[i] = static_cast<uint32_t>(q16At(p, 6 + 2 * i, ctx->gyroQ));
        }
        d[6] = static_cast<uint32_t>(static_cast<int32_t>(readI16(p + 18)));
        break;
    case 31: case 32: case 33: case 34: case 66:
        for (int i = 0; i < 3; ++i) {
            d[i] = static_cast<uint32_t>(static_cast<int32_t>(readI16(p + 6 + 2 * i)));
        }
        break;
    case 36: case 45:
        for (int i = 0; i < 4; ++i) {
            d[i] = readU32(p + 6 + 4 * i);
        }
        break;
    case 39:
        d[0] = readU32(p + 6);
        db[4] = p[10];
        break;
    // Two raw bytes, then four 16-bit values decoded little-endian and stored native-endian at
    // db[2..9]; 16 bytes in all.
    case 40:
        db[0] = p[6];
        db[1] = p[7];
        for (int i = 0; i < 4; ++i) {
            const uint16_t v = readU16(p + 8 + 2 * i);
            std::memcpy(db + 2 + 2 * i, &v, sizeof v);
        }
        break;
    // Four raw bytes into d[0], five words from p[10..29] into d[1..5], and one byte from p[30] at
    // db[24], inside d[6].
    case 41:
        std::memcpy(db, p + 6, 4);
        for (int i = 0; i < 5; ++i) {
            d[1 + i] = readU32(p + 10 + 4 * i);
        }
        db[24] = p[30];
        break;
    case 43:
        // Eleven words, 44 bytes, end exactly at the 50-byte length.
        for (int i = 0; i < 11; ++i) {
            d[i] = readU32(p + 6 + 4 * i);
        }
        break;
    case 44: case 46:
        d[0] = readU32(p + 6);
        d[1] = readU32(p + 10);
        break;
    case 59:
        for (int i = 0; i < 7; ++i) {
            d[i] = readU32(p + 6 + 4 * i);
        }
        break;
    // This type has no timestamp: its three samples start at p[2], where the timestamp would be,
    // so the header timestamp is cleared.
    case 61:
        out->timestamp = 0;
        for (int i = 0; i < 3; ++i) {
            d[i] = static_cast<uint32_t>(static_cast<int32_t>(readI16(p + 2 + 2 * i)));
        }
        break;
    default:
        // p[6] holds the block length, kept in accuracy. The copy is limited to the bytes actually
        // present after it: with count 70 and length 40, available is 63 and 40 bytes are copied.
        if (isCustomType(type)) {
            const uint32_t length = p[6];
            if (length > VEXPRO_SETTING_DATA_MAX) {
                return -1;
            }
            out->accuracy = length;
            const size_t available = count > 7 ? count - 7u : 0u;
            std::memcpy(db, p + 7, length < available ? length : available);
            break;
        }
        return -1;  // type 0: the packet ends after the type byte
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Packet decoder

namespace {

// Called when the EID arrives (count 0) and each time count reaches expected. CMD and RESP return
// the table length and then the same value, so the packet ends there. ASYNC sensor data first asks
// for 2 bytes (status and type), then the type's full length. Example: type 1 gives 2, then 13,
// and dispatch comes on the 13th byte.
uint16_t expectedPayload(VexProtocol* ctx) {
    if (ctx->count == 0) {
        int len = -1;
        if (ctx->type == VEXPRO_PKT_TYPE_CMD && knownEid(ctx, ctx->eid)) {
            len = VexProtocol_cmdLength(ctx->eid);
        } else if (ctx->type == VEXPRO_PKT_TYPE_RESP && knownEid(ctx, ctx->eid)) {
            len = VexProtocol_respLength(ctx->eid);
        } else if (ctx->type == VEXPRO_PKT_TYPE_ASYNC && ctx->eid == VEXPRO_EID_SENSOR_DATA) {
            len = 2;
        }
        if (len < 0) {
            // VEXPRO_SIZE_UNKNOWN makes checkFrameSize fail, which drops the packet and resets the
            // state.
            qel_msg(QEL_MSG_LEVEL_WARNING, "VexProtocol: returned payload is -1");
            return VEXPRO_SIZE_UNKNOWN;
        }
        return static_cast<uint16_t>(len);
    }
    if (ctx->type == VEXPRO_PKT_TYPE_ASYNC) {
        const uint8_t type = ctx->payload[1];
        // Type 0 returns the current count, so a 2-byte packet completes at once.
        if (type == 0) {
            return ctx->count;
        }
        const int len = knownAsyncType(ctx, type) ? VexProtocol_sensorDataLength(type) : -1;
        return len < 0 ? VEXPRO_SIZE_UNKNOWN : static_cast<uint16_t>(len);
    }
    return ctx->expected;
}

// frameSize counts the header and EID bytes, so it must be at least expected+2. Example: frameSize
// 13 passes while ASYNC type 1 expects 2, then fails once expected grows to 13 and needs 15. While
// frameSize is unknown this check is skipped.
int checkFrameSize(const VexProtocol* ctx) {
    if (ctx->expected == VEXPRO_SIZE_UNKNOWN) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "VexProtocol: Unknown frame");
        return QEL_ERROR_WRONG_SIZE;
    }
    if (ctx->frameSize != VEXPRO_SIZE_UNKNOWN && ctx->frameSize < ctx->expected + 2) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "VexProtocol: Frame size error. size=%dB (expected %dB)",
                ctx->frameSize, ctx->expected + 2);
        return QEL_ERROR_WRONG_SIZE;
    }
    return 0;
}

// Reads the layout encode_command writes: w[0] sensor, w[1] argument, and values as native int32
// slots. Returns -1 for EIDs without a case or an oversized length.
int decodeCommand(const VexProtocol* ctx, VexPacketRecord* rec) {
    const uint8_t* p = ctx->payload;
    uint32_t* w = rec->word;
    uint8_t* values = VexPacketRecord_bytes(rec) + 12;  // words 3..18
    auto putValue = [values](int index, int32_t v) { std::memcpy(values + 4 * index, &v, sizeof v); };
    switch (ctx->eid) {
    case 0x00: case 0x10: case 0x11: case 0x12: case 0x13: case 0x16:
        return 0;
    case 0x15: case 0x17: case 0x19: case 0x1A: case 0x1D: case 0x21:
        w[0] = p[0];
        return 0;
    case 0x1B: case 0x1C:
        w[0] = p[0];
        w[1] = readU32(p + 1);
        return 0;
    case 0x1E: {
        w[0] = p[0];
        w[1] = p[1];
        // Samples are scaled with the Q of the sensor named in p[0], so the codec's current accelQ
        // and gyroQ apply.
        const uint8_t q = VexProtocol_getSensorQ(p[0], ctx);
        for (int i = 0; i < 3; ++i) {
            putValue(i, q16At(p, 2 + 2 * i, q));
        }
        return 0;
    }
    case 0x1F: case 0x22: case 0x24: case 0x26:
        w[0] = p[0];
        w[1] = p[1];
        return 0;
    case 0x20:
        w[0] = p[0];
        w[1] = p[1];
        for (int i = 0; i < 9; ++i) {
            putValue(i, static_cast<int32_t>(readU32(p + 2 + 4 * i)));
        }
        return 0;
    case 0x23:
        w[0] = p[0];
        w[1] = p[1];
        w[2] = p[2];
        // The bias setting carries three samples after the length byte; any other setting carries
        // p[2] raw bytes, bounded before the copy.
        if (p[1] == VEXPRO_SETTING_BIAS) {
            const uint8_t q = VexProtocol_getSensorQ(p[0], ctx);
            for (int i = 0; i < 3; ++i) {
                putValue(i, q16At(p, 3 + 2 * i, q));
            }
            return 0;
        }
        if (p[2] > VEXPRO_SETTING_DATA_MAX) {
            return -1;
        }
        std::memcpy(values, p + 3, p[2]);
        return 0;
    case 0x25:
        w[0] = p[0];
        // Argument is a little-endian 16-bit value.
        w[1] = static_cast<uint32_t>(p[1] | (p[2] << 8));
        return 0;
    case 0x27: {
        // Length only: the data does not fit the record.
        const uint16_t length = readU16(p);
        if (length > VEXPRO_INJECT_DATA_MAX) {
            return -1;
        }
        w[1] = length;
        return 0;
    }
    default:
        return -1;
    }
}

// For EID 0 and GET_FW_VERSION, the first 15 payload bytes go to record bytes 4..18 and byte 19
// ends the string. For every other EID, w[1] holds the signed status from p[0] and the payload
// follows it.
int decodeResponse(const VexProtocol* ctx, VexPacketRecord* rec) {
    const uint8_t* p = ctx->payload;
    uint32_t* w = rec->word;
    uint8_t* bytes = VexPacketRecord_bytes(rec);
    if (ctx->eid == 0x00 || ctx->eid == VEXPRO_EID_GET_FW_VERSION) {
        std::memcpy(bytes + 4, p, 15);
        bytes[19] = 0;
        return 0;
    }
    // Sign extension keeps negative status codes negative in the 32-bit word.
    w[1] = static_cast<uint32_t>(signExtend8(p[0]));
    switch (ctx->eid) {
    case VEXPRO_EID_GET_SENSOR_VALUES: {
        w[0] = p[1];
        w[2] = p[2];
        const uint8_t q = VexProtocol_getSensorQ(p[1], ctx);
        for (int i = 0; i < 3; ++i) {
            w[4 + i] = static_cast<uint32_t>(q16At(p, 3 + 2 * i, q));
        }
        return 0;
    }
    case VEXPRO_EID_GET_SENSOR_DATA: {
        // A failed answer carries no data; the record keeps only the status and still counts as
        // decoded.
        if (p[0] != 0) {
            return 0;
        }
        VexSensorData data;
        // p+1 and count-1 skip the status byte, so the sensor block starts at its own status byte.
        if (VexProtocol_decodeSensorData(VEXPRO_PACKET_RESP, p + 1, ctx,
                                         static_cast<uint16_t>(ctx->count - 1), &data) != 0) {
            return -1;
        }
        w[0] = data.type;
        // Copies from status to the end of the struct into word 2 onward; this holds only while
        // type is VexSensorData's first member and status follows it directly. Word 1 keeps the
        // answer status.
        std::memcpy(&w[2], &data.status, sizeof data - sizeof data.type);
        return 0;
    }
    // w[2] is the setting id and w[3] its length. Bias answers put the sensor in w[0] and three
    // Q16 values in words 4..6; other settings copy raw bytes into byte 16 onward.
    case VEXPRO_EID_GET_SENSOR_CONFIG: {
        w[2] = p[1];
        w[3] = p[2];
        if (p[1] == VEXPRO_SETTING_BIAS) {
            w[0] = p[3];
            const uint8_t q = VexProtocol_getSensorQ(p[3], ctx);
            for (int i = 0; i < 3; ++i) {
                w[4 + i] = static_cast<uint32_t>(q16At(p, 4 + 2 * i, q));
            }
            return 0;
        }
        if (p[2] > VEXPRO_SETTING_DATA_MAX) {
            return -1;
        }
        std::memcpy(bytes + 16, p + 3, p[2]);
        return 0;
    }
    // The register value lands in byte 8, inside word 2.
    case VEXPRO_EID_READ_MEMS_REGISTER:
        bytes[8] = p[1];
        return 0;
    default:
        return 0;
    }
}

// Returns 1 after a successful decode, whether or not a callback is set, the decoder's nonzero
// code on failure, and -1 for an unknown packet type.
int dispatchPacket(VexProtocol* ctx) {
    // The state is reset first, so the next byte is read as a new header even if decoding fails.
    ctx->state = 0;
    VexPacketRecord record;
    // The record lives on the stack and is zeroed; the callback sees it only for the duration of
    // the call.
    std::memset(&record, 0, sizeof record);
    int kind;
    int rc;
    switch (ctx->type) {
    case VEXPRO_PKT_TYPE_CMD:
        kind = VEXPRO_PACKET_CMD;
        rc = decodeCommand(ctx, &record);
        break;
    case VEXPRO_PKT_TYPE_RESP:
        kind = VEXPRO_PACKET_RESP;
        rc = decodeResponse(ctx, &record);
        break;
    case VEXPRO_PKT_TYPE_ASYNC: {
        kind = VEXPRO_PACKET_ASYNC;
        rc = -1;
        if (ctx->eid == VEXPRO_EID_SENSOR_DATA) {
            VexSensorData data;
            rc = VexProtocol_decodeSensorData(VEXPRO_PACKET_ASYNC, ctx->payload, ctx, ctx->count, &data);
            if (rc == 0) {
                // ASYNC records are the raw VexSensorData from word 0, so their layout differs
                // from response records, where word 1 holds the answer status.
                std::memcpy(record.word, &data, sizeof data);
            }
        }
        break;
    }
    default:
        qel_msg(QEL_MSG_LEVEL_WARNING, "VexProtocol: Unexpected packet type");
        return -1;
    }
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "VexProtocol: Unexpected packet received.");
        return rc;
    }
    if (ctx->callback != nullptr) {
        ctx->callback(kind, ctx->eid, &record, ctx->cookie);
    }
    return 1;
}

}  // namespace

// accelQ 11 and gyroQ 4 match the 16 and 2000 rows of both range tables below.
void VexProtocol_init(VexProtocol* ctx, VexProtocolPacketCb callback, void* cookie) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->callback = callback;
    ctx->cookie = cookie;
    ctx->variant = &kVexProtocolQuorix;
    ctx->frameSize = VEXPRO_SIZE_UNKNOWN;
    ctx->accelQ = 11;
    ctx->gyroQ = 4;
}

// Compared on the EID byte and every payload byte, so it must be set before a frame's bytes
// arrive; VEXPRO_SIZE_UNKNOWN turns the check off.
void VexProtocol_setFrameSize(VexProtocol* ctx, uint16_t size) {
    ctx->frameSize = size;
}

void VexProtocol_setVariant(VexProtocol* ctx, const VexProtocolVariant* variant) {
    // Null falls back to the default variant, so variant is never null.
    ctx->variant = variant != nullptr ? variant : &kVexProtocolQuorix;
}

// States: 0 header, 1 EID, 2 payload. Returns 0 while a packet is incomplete, 1 once one is
// dispatched, and a negative code on error, which also resets to state 0.
int VexProtocol_processPktByte(VexProtocol* ctx, uint8_t byte) {
    switch (ctx->state) {
    case 0:
        // The top two bits are compared with the VEXPRO_PKT_TYPE_* values; the low six must equal
        // VEXPRO_GROUP, or the byte is rejected.
        ctx->type = byte & 0xC0;
        ctx->group = byte & 0x3F;
        ctx->state = 1;
        if (ctx->group == VEXPRO_GROUP) {
            return 0;
        }
        ctx->state = 0;
        qel_msg(QEL_MSG_LEVEL_ERROR, "VexProtocol: Invalid group ID");
        return -1;
    case 1: {
        ctx->eid = byte;
        ctx->state = 2;
        ctx->count = 0;
        ctx->expected = expectedPayload(ctx);
        const int rc = checkFrameSize(ctx);
        if (rc != 0) {
            ctx->state = 0;
            return rc;
        }
        // Packets with no payload, such as CMD EID 0x10, are dispatched straight from the EID
        // byte.
        return ctx->expected == 0 ? dispatchPacket(ctx) : 0;
    }
    default: {
        // Bytes past payloadSize are counted but not stored, so the packet still ends where the
        // length says.
        if (ctx->count < ctx->variant->payloadSize) {
            ctx->payload[ctx->count] = byte;
        } else {
            qel_msg(QEL_MSG_LEVEL_WARNING, "VexProtocol: internal buffer size full");
        }
        ++ctx->count;
        // This is where an ASYNC packet's expected length grows from 2 to its type's full length.
        if (ctx->count == ctx->expected) {
            ctx->expected = expectedPayload(ctx);
        }
        const int rc = checkFrameSize(ctx);
        if (rc != 0) {
            ctx->state = 0;
            return rc;
        }
        return ctx->count == ctx->expected ? dispatchPacket(ctx) : 0;
    }
    }
}

// ---------------------------------------------------------------------------------------------
// Command encoder

int encode_command(VexProtocol* ctx, uint8_t eid, const VexCommandArgs* args, uint8_t* out,
                   size_t outSize, uint16_t* length) {
    *length = 0;
    // total is the whole packet including header and EID; out must hold that many bytes.
    const int total = knownEid(ctx, eid) ? VexProtocol_encodedSize(eid) : -1;
    if (total < 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "VexProtocol: Unexpected argument for encode_command()");
        return -1;
    }
    // Any setting other than bias copies args->len raw bytes, so that length is bounded.
    const bool rawSetting = eid == VEXPRO_EID_SET_SENSOR_CONFIG && args->arg != VEXPRO_SETTING_BIAS;
    // For inject data, arg is the byte count, so data may be null only when it is 0.
    if ((rawSetting && args->len > VEXPRO_SETTING_DATA_MAX) ||
        (eid == VEXPRO_EID_INJECT_DATA &&
         (args->arg > VEXPRO_INJECT_DATA_MAX || (args->arg > 0 && args->data == nullptr)))) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "VexProtocol: Unexpected argument for encode_command()");
        return -1;
    }
    if (outSize < 2 || outSize < static_cast<size_t>(total)) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "VexProtocol: output buffer size too small");
        return -1;
    }
    // Zeroing first leaves unused bytes and fixed-size padding at 0.
    std::memset(out, 0, static_cast<size_t>(total));
    out[0] = VEXPRO_PKT_TYPE_CMD | VEXPRO_GROUP;
    out[1] = eid;
    // Every case below writes this converted value, not args->sensor itself.
    const uint8_t sensor = VexProtocol_wireSensor(args->sensor);
    uint8_t* p = out + 2;
    switch (eid) {
    case 0x15: case 0x17: case 0x19: case 0x1A: case 0x1D: case 0x21:
        p[0] = sensor;
        break;
    case 0x1B: case 0x1C:
        p[0] = sensor;
        writeU32(p + 1, args->arg);
        break;
    case 0x1E: {
        p[0] = sensor;
        p[1] = static_cast<uint8_t>(args->arg);
        const uint8_t q = VexProtocol_getSensorQ(sensor, ctx);
        for (int i = 0; i < 3; ++i) {
            // Q16 values are scaled back to the sensor's wire Q: 32768 with accelQ 11 becomes
            // 1024, written as 00 04.
            writeU16(p + 2 + 2 * i, static_cast<uint16_t>(VexProtocol_sampleFromQ16(VexCommandArgs_value(args, i), q)));
        }
        break;
    }
    case 0x1F: case 0x22: case 0x24: case 0x26:
        p[0] = sensor;
        p[1] = static_cast<uint8_t>(args->arg);
        break;
    case 0x20:
        p[0] = sensor;
        p[1] = static_cast<uint8_t>(args->arg);
        for (int i = 0; i < 9; ++i) {
            writeU32(p + 2 + 4 * i, static_cast<uint32_t>(VexCommandArgs_value(args, i)));
        }
        break;
    case 0x23:
        p[0] = sensor;
        p[1] = static_cast<uint8_t>(args->arg);
        p[2] = static_cast<uint8_t>(args->len);
        if (args->arg == VEXPRO_SETTING_BIAS) {
            const uint8_t q = VexProtocol_getSensorQ(sensor, ctx);
            for (int i = 0; i < 3; ++i) {
                writeU16(p + 3 + 2 * i, static_cast<uint16_t>(VexProtocol_sampleFromQ16(VexCommandArgs_value(args, i), q)));
            }
        } else {
            // Raw setting bytes come from args->values, up to args->len.
            std::memcpy(p + 3, args->values, args->len);
        }
        break;
    case 0x25:
        p[0] = sensor;
        p[1] = static_cast<uint8_t>(args->arg);
        // Argument written as a little-endian 16-bit value.
        p[2] = static_cast<uint8_t>(args->arg >> 8);
        break;
    case 0x27:
        // Length first, then the data; the packet size is fixed by the table, so shorter data
        // leaves zero padding.
        writeU16(p, static_cast<uint16_t>(args->arg));
        if (args->arg > 0) {
            std::memcpy(p + 2, args->data, args->arg);
        }
        break;
    default:
        break;  // no bytes after the EID
    }
    *length = static_cast<uint16_t>(total);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Events

namespace {

// One bit per device index in a uint8_t mask, so each device index must be below 8.
enum : uint8_t {
    M45 = 1u << VEX_DEVICE_QMT45XXX,
    M15 = 1u << VEX_DEVICE_QMT15XXX,
    MC = 1u << VEX_DEVICE_COMMON,
    M79 = 1u << VEX_DEVICE_QMT45X79,
    M273 = 1u << VEX_DEVICE_QMT45273,
};

// Which devices convert each sensor type's data (the others give zero data).
const uint8_t kConverts[QEL_SENSOR_TYPE_COUNT] = {
    /* 0 */ 0,
    /* 1 */ M45 | M15 | MC | M79 | M273,
    /* 2 */ M45 | M15 | MC | M79,
    /* 3 */ M45 | M15 | MC | M79,
    /* 4 */ M45 | M15 | MC | M79 | M273,
    /* 5 */ M45 | M15 | MC,
    /* 6 */ M45 | M15 | MC,
    /* 7 */ M45 | MC,
    /* 8 */ M45 | M15 | MC,
    /* 9 */ M45 | M15 | MC | M79,
    /* 10 */ M45 | M15 | MC | M79,
    /* 11 */ M45 | M15 | MC | M79,
    /* 12 */ 0,
    /* 13 */ M45 | M15 | MC,
    /* 14 */ M45 | M15 | MC | M79,
    /* 15 */ M45 | M15 | MC | M79 | M273,
    /* 16 */ M45 | M15 | MC | M79 | M273,
    /* 17 */ M45 | M15 | MC | M79,
    /* 18 */ M45 | M15 | MC | M79,
    /* 19 */ M45 | M15 | MC | M79,
    /* 20 */ M45 | M15 | MC | M79,
    /* 21 */ M45 | M15 | MC,
    /* 22 */ M45 | M15 | MC | M79,
    /* 23 */ M45 | M15 | MC,
    /* 24 */ M45 | M15 | MC,
    /* 25 */ M45 | M15 | MC | M79,
    /* 26 */ M45 | M15 | MC | M79,
    /* 27 */ 0,
    /* 28 */ M45 | M15 | MC | M79,
    /* 29 */ 0,
    /* 30 */ M45 | M15 | MC,
    /* 31 */ M45 | MC,
    /* 32 */ M45 | M15 | MC | M79 | M273,
    /* 33 */ M45 | M15 | MC | M79 | M273,
    /* 34 */ M45 | M15 | MC,
    /* 35 */ M45 | M15 | MC,
    /* 36 */ M45 | MC,
    /* 37 */ 0,
    /* 38 */ 0,
    /* 39 */ M45 | M15 | MC,
    /* 40 */ M45 | M15 | MC,
    /* 41 */ M45 | M15 | MC,
    /* 42 */ M45 | M15 | MC,
    /* 43 */ M45 | M15 | MC,
    /* 44 */ M45 | M15 | MC,
    /* 45 */ M45 | M15 | MC,
    /* 46 */ M45 | M15 | MC,
    /* 47 */ M45 | M15 | MC,
    /* 48 */ M45 | M15 | MC,
    /* 49 */ M45 | M15 | MC,
    /* 50 */ M45 | M15 | MC,
    /* 51 */ M45 | M15 | MC,
    /* 52 */ M45 | M15 | MC,
    /* 53 */ M45 | M15 | MC,
    /* 54 */ M45 | M15 | MC,
    /* 55 */ M45 | M15 | MC,
    /* 56 */ M45 | M15 | MC,
    /* 57 */ M45 | MC | M79 | M273,
    /* 58 */ M45 | M15 | MC,
    /* 59 */ M45 | M15 | MC,
    /* 60 */ MC,
    /* 61 */ M15 | MC,
    /* 62 */ 0,
    /* 63 */ 0,
    /* 64 */ M45 | MC,
    /* 65 */ M45 | MC,
    /* 66 */ MC,
    /* 67 */ MC,
    /* 68 */ MC,
    /* 69 */ MC,
};

// Native-endian float at a byte offset, unaligned-safe through memcpy.
void putFloat(uint8_t* data, size_t offset, float v) {
    std::memcpy(data + offset, &v, sizeof v);
}
void putWord(uint8_t* data, size_t offset, uint32_t v) {
    std::memcpy(data + offset, &v, sizeof v);
}
// Each word is read as signed and converted on its own at the given Q, with results stored at
// 4-byte steps from offset.
void putFixed(uint8_t* data, size_t offset, const uint32_t* words, uint8_t count, uint8_t q) {
    for (uint8_t i = 0; i < count; ++i) {
        const int32_t w = static_cast<int32_t>(words[i]);
        float f = 0.0f;
        qel_fixedpoint_to_float(&w, 1, q, &f);
        putFloat(data, offset + 4 * i, f);
    }
}

// One conversion per data layout.
void convert(uint32_t type, uint8_t* out, const VexSensorData* r) {
    // Byte view of d, for types the decoder stored as bytes.
    const uint8_t* rb = reinterpret_cast<const uint8_t*>(r->d);
    // Only the low byte of accuracy goes into the event.
    const uint8_t acc = static_cast<uint8_t>(r->accuracy);
    switch (type) {
    // Three Q16 floats at bytes 0..11, with accuracy at byte 24; type 3 below puts it at byte 12.
    case 1: case 2: case 4: case 9: case 10:
        putFixed(out, 0, r->d, 3, 16);
        out[24] = acc;
        break;
    case 3:
        putFixed(out, 0, r->d, 3, 16);
        out[12] = acc;
        break;
    case 14: case 16:
        putFixed(out, 0, r->d, 6, 16);
        out[24] = acc;
        break;
    // Six Q16 floats, then the low 16 bits of the extra value at byte 24.
    case 30: {
        putFixed(out, 0, r->d, 6, 16);
        const uint16_t low = static_cast<uint16_t>(r->d[6]);
        std::memcpy(out + 24, &low, sizeof low);
        break;
    }
    // Four Q30 floats, a Q16 float at byte 16 and accuracy at byte 20.
    case 11: case 20:
        putFixed(out, 0, r->d, 4, 30);
        putFixed(out, 16, r->d + 4, 1, 16);
        out[20] = acc;
        break;
    case 15: case 64: case 65:
        putFixed(out, 0, r->d, 4, 30);
        out[20] = acc;
        break;
    case 7: case 13:
        putFixed(out, 0, r->d, 1, 16);
        break;
    case 31: case 32: case 33: case 34: case 61: case 66:
        for (int i = 0; i < 3; ++i) {
            putWord(out, 4 * i, r->d[i]);
        }
        break;
    case 5: case 6: case 8: case 35: case 42:
        putWord(out, 0, r->d[0]);
        break;
    case 19:
        putWord(out, 0, r->d[0]);
        putWord(out, 4, 0);
        break;
    case 17: case 18: case 22: case 23: case 24: case 25: case 28: case 47: case 48: case 58:
    case 67: case 68:
        // These types have no data, so each event holds the single word 1.
        putWord(out, 0, 1);
        break;
    case 26:
        // Type 26 is sign-extended, 57 zero-extended, and 69 copied as a single byte.
        putWord(out, 0, static_cast<uint32_t>(signExtend8(rb[0])));
        break;
    case 57:
        putWord(out, 0, rb[0]);
        break;
    case 69:
        out[0] = rb[0];
        break;
    case 60: {
        const uint16_t low = static_cast<uint16_t>(r->d[0]);
        std::memcpy(out, &low, sizeof low);
        break;
    }
    case 21:
        putFixed(out, 0, r->d, 1, 16);
        out[4] = rb[4];
        out[5] = rb[5];
        break;
    // Alternating raw words and Q8 floats from the four decoded words.
    case 36:
        putWord(out, 0, r->d[0]);
        putFixed(out, 4, r->d + 1, 1, 8);
        putWord(out, 8, r->d[2]);
        putFixed(out, 12, r->d + 3, 1, 8);
        break;
    case 39:
        putWord(out, 0, r->d[0]);
        out[4] = rb[4];
        break;
    case 40:
        out[0] = rb[0];
        out[1] = 0;
        // Copies the four packed 16-bit values, 8 bytes, unchanged.
        std::memcpy(out + 2, rb + 2, 8);
        break;
    case 41:
        out[0] = rb[0];
        for (int i = 1; i <= 5; ++i) {
            putWord(out, 4 * i, r->d[i]);
        }
        out[24] = rb[24];
        break;
    case 43:
        std::memcpy(out, r->d, 11 * 4);
        break;
    case 44: case 46:
        std::memcpy(out, r->d, 2 * 4);
        break;
    case 45:
        std::memcpy(out, r->d, 4 * 4);
        break;
    case 59:
        std::memcpy(out, r->d, 7 * 4);
        break;
    default:
        if (isCustomType(type)) {
            // The event holds the length byte and at most 63 data bytes.
            uint32_t length = r->accuracy;
            // The data field keeps one length byte and the rest as data, so longer blocks are cut
            // to size minus 1.
            if (length > sizeof(SensorEvent::data) - 1) {
                qel_msg(QEL_MSG_LEVEL_WARNING,
                        "VexProtocol: custom sensor %u block of %u bytes, event keeps %u",
                        static_cast<unsigned>(type), static_cast<unsigned>(length),
                        static_cast<unsigned>(sizeof(SensorEvent::data) - 1));
                length = sizeof(SensorEvent::data) - 1;
            }
            out[0] = static_cast<uint8_t>(length);
            std::memcpy(out + 1, rb, length);
        }
        break;
    }
}

}  // namespace

// Out-of-range device or type gives 0. Example: type 5 has no M79 bit, so the 45X79 device does
// not convert it.
int VexDevice_convertsType(int device, uint32_t type) {
    if (device < 0 || device > VEX_DEVICE_QMT45273 || type >= QEL_SENSOR_TYPE_COUNT) {
        return 0;
    }
    return (kConverts[type] >> device) & 1;
}

void VexDevice_toEvent(int device, uint32_t type, SensorEvent* event, uint32_t status,
                       const VexSensorData* record) {
    // Zeroed first, so an unconverted type still gives an event with sensor, status and timestamp
    // but zero data.
    std::memset(event, 0, sizeof *event);
    event->sensor = type;
    event->status = status;
    event->timestamp = record->timestamp;
    // The NOWAIT device leaves temperature data empty and copies type 67's raw word; every other
    // type is handled as QMT45XXX, which convertsType can range-check.
    if (device == VEX_DEVICE_QMT45XXX_NOWAIT) {
        if (type == SENSOR_TEMPERATURE) {
            return;
        }
        if (type == 67) {
            std::memcpy(event->data, &record->d[0], sizeof record->d[0]);
            return;
        }
        device = VEX_DEVICE_QMT45XXX;
    }
    if (VexDevice_convertsType(device, type)) {
        convert(type, event->data, record);
    }
}

// Each wrapper only fixes the device index for VexDevice_toEvent.
void DeviceKsdWrapperQmt45xxx_to_event(uint32_t type, SensorEvent* event, uint32_t status, const VexSensorData* record) {
    VexDevice_toEvent(VEX_DEVICE_QMT45XXX, type, event, status, record);
}
void DeviceKsdWrapperQmt15xxx_to_event(uint32_t type, SensorEvent* event, uint32_t status, const VexSensorData* record) {
    VexDevice_toEvent(VEX_DEVICE_QMT15XXX, type, event, status, record);
}
void DeviceCommonKsd_to_event(uint32_t type, SensorEvent* event, uint32_t status, const VexSensorData* record) {
    VexDevice_toEvent(VEX_DEVICE_COMMON, type, event, status, record);
}
void DeviceKsdWrapperQmt45x79_to_event(uint32_t type, SensorEvent* event, uint32_t status, const VexSensorData* record) {
    VexDevice_toEvent(VEX_DEVICE_QMT45X79, type, event, status, record);
}
void DeviceKsdWrapperQmt45273_to_event(uint32_t type, SensorEvent* event, uint32_t status, const VexSensorData* record) {
    VexDevice_toEvent(VEX_DEVICE_QMT45273, type, event, status, record);
}

// ---------------------------------------------------------------------------------------------
// Full-scale ranges

namespace {

// A full-scale value and the wire Q its samples use at that range.
struct FsrRow {
    int32_t value;
    uint8_t q;
};

// Only the accelerometer and gyroscope, by wire id, have tables. The value must match a row
// exactly; otherwise -1 is returned and the codec's Q is left unchanged.
int applyFsr(VexProtocol* codec, int sensor, int32_t value, const FsrRow* accel, const FsrRow* gyro) {
    const uint8_t wire = VexProtocol_wireSensor(static_cast<uint32_t>(sensor));
    const FsrRow* rows = wire == 1 ? accel : wire == 4 ? gyro : nullptr;
    if (rows == nullptr) {
        return -1;
    }
    for (int i = 0; i < 4; ++i) {
        if (rows[i].value == value) {
            return VexProtocol_setSensorQ(codec, wire, rows[i].q);
        }
    }
    return -1;
}

// Each step up the range lowers Q by one, so full scale keeps the same 16-bit sample span.
const FsrRow k45273Accel[4] = {{4, 13}, {8, 12}, {16, 11}, {30, 10}};
const FsrRow k45273Gyro[4] = {{500, 6}, {1000, 5}, {2000, 4}, {4000, 3}};
const FsrRow k45x79Accel[4] = {{2, 14}, {4, 13}, {8, 12}, {16, 11}};
const FsrRow k45x79Gyro[4] = {{250, 7}, {500, 6}, {1000, 5}, {2000, 4}};

}  // namespace

int DeviceKsdWrapperQmt45273_apply_fsr(VexProtocol* codec, int sensor, int32_t value) {
    return applyFsr(codec, sensor, value, k45273Accel, k45273Gyro);
}

// The caller's stored range is written before the lookup, so a value applyFsr rejects is still
// kept.
int DeviceKsdWrapperQmt45x79_apply_fsr(VexProtocol* codec, int sensor, int32_t value,
                                       int32_t* storedAccelFsr, int32_t* storedGyroFsr) {
    const uint8_t wire = VexProtocol_wireSensor(static_cast<uint32_t>(sensor));
    if (wire == 1 && storedAccelFsr != nullptr) {
        *storedAccelFsr = value;
    } else if (wire == 4 && storedGyroFsr != nullptr) {
        *storedGyroFsr = value;
    }
    return applyFsr(codec, sensor, value, k45x79Accel, k45x79Gyro);
}
