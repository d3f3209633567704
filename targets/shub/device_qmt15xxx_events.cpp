// The payload layouts of hub data frames.
#include <cstring>

#include "device/platform.h"
#include "device/qel_msg.h"
#include "device/sensor_types.h"
#include "targets/shub/device_qmt15xxx.h"

namespace {

// Reads two bytes little-endian and reinterprets them as signed, so bytes 0xFE 0xFF give -2.
int16_t s16(const uint8_t* p) { return static_cast<int16_t>(qel_read_u16_le(p)); }

// The put helpers go through memcpy, so the event's byte array needs no alignment; values land in
// host byte order.
void putF(SensorEvent* e, int offset, float v) { std::memcpy(e->data + offset, &v, 4); }
void putU32(SensorEvent* e, int offset, uint32_t v) { std::memcpy(e->data + offset, &v, 4); }
void putI32(SensorEvent* e, int offset, int32_t v) { std::memcpy(e->data + offset, &v, 4); }
void putU64(SensorEvent* e, int offset, uint64_t v) { std::memcpy(e->data + offset, &v, 8); }
void copy(SensorEvent* e, int offset, const uint8_t* p, int n) { std::memcpy(e->data + offset, p, n); }

// Three int16 at p0, p2, p4 scaled by 2^-q into d0, d4, d8.
void scaled3(SensorEvent* e, const uint8_t* p, int q, int offset = 0) {
    // Fixed point to float: with q = 4 a raw 48 becomes 3.0, with q = 11 the raw value is divided
    // by 2048.
    for (int i = 0; i < 3; ++i) putF(e, offset + 4 * i, static_cast<float>(s16(p + 2 * i)) / static_cast<float>(1 << q));
}

// Sign and magnitude in one byte: bit 7 the sign, bits 0-6 the value.
int32_t signMagnitude(uint8_t b) { return (b & 0x80) ? -static_cast<int32_t>(b & 0x7F) : (b & 0x7F); }

// Sign-extends a 24-bit little-endian value from bit 23: 0xFFFFFF becomes -1 and 0x800000 becomes
// -8388608.
int32_t s24(const uint8_t* p) {
    int32_t v = static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16);
    if (v & 0x800000) v -= 0x1000000;
    return v;
}

}  // namespace

// Q4 fixed point: each int16 is divided by 16, so a raw 40 becomes 2.5.
void DeviceQmt15xxx_unpack_q4(const uint8_t* p, float out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(s16(p + 2 * i)) / 16.0f;
}

// The bias triple follows the value triple, six bytes further on.
void DeviceQmt15xxx_unpack_q4_bias(const uint8_t* p, float out[3]) { DeviceQmt15xxx_unpack_q4(p + 6, out); }

void DeviceQmt15xxx_unpack_quaternion(const uint8_t* p, float* x, float* y, float* z, float* w, float* accuracy) {
    // Q22 scale: a raw 0x400000 (4194304) maps to 1.0. With an accuracy pointer 14 payload bytes
    // are read, the int16 at byte 12 divided by 64.
    constexpr float kQ22 = 1.0f / 4194304.0f;
    *x = static_cast<float>(s24(p)) * kQ22;
    *y = static_cast<float>(s24(p + 3)) * kQ22;
    *z = static_cast<float>(s24(p + 6)) * kQ22;
    *w = static_cast<float>(s24(p + 9)) * kQ22;
    if (accuracy != nullptr) *accuracy = static_cast<float>(s16(p + 12)) / 64.0f;
}

// Writes the event's data for hub numbers below 32 and returns 1, or 0 for a number with no layout
// so build_event drops the frame; acc is placed only where a layout has room for it.
int DeviceQmt15xxx_decode_sensor_data(uint8_t acc, uint8_t n, SensorEvent* e, const uint8_t* p,
                                      const DeviceQmt15xxx* d) {
    switch (n) {
    // Hub number 0 yields an event whose data stays all zero.
    case 0:
        return 1;
    case 1: case 9: case 10:
        scaled3(e, p, 11);
        // The accuracy byte goes right after the three floats' 12 bytes would allow, at byte 24;
        // number 3 puts it at byte 12 instead.
        e->data[24] = acc;
        return 1;
    case 2: case 4:
        scaled3(e, p, 4);
        e->data[24] = acc;
        return 1;
    case 3:
        scaled3(e, p, 6);
        e->data[12] = acc;
        return 1;
    case 5: case 6:
        copy(e, 0, p, 4);
        return 1;
    case 7: case 13:
        // Unsigned Q8: 0x0180 becomes 1.5.
        putF(e, 0, static_cast<float>(qel_read_u16_le(p)) / 256.0f);
        return 1;
    case 8:
        putU32(e, 0, qel_read_u16_le(p));
        return 1;
    case 11: case 15: case 20: {
        float x, y, z, w, a;
        DeviceQmt15xxx_unpack_quaternion(p, &x, &y, &z, &w, &a);
        // The event holds w first, then x, y, z, the accuracy float and the acc byte at 20.
        putF(e, 0, w);
        putF(e, 4, x);
        putF(e, 8, y);
        putF(e, 12, z);
        putF(e, 16, a);
        e->data[20] = acc;
        return 1;
    }
    case 12:
        putF(e, 0, static_cast<float>(qel_read_u16_le(p)) / 512.0f);
        return 1;
    case 14: case 16:
        scaled3(e, p, 4);
        // The second triple, six payload bytes in, fills event bytes 12..23.
        scaled3(e, p + 6, 4, 12);
        e->data[24] = acc;
        return 1;
    case 17: case 18: case 22: case 23: case 24: case 25:
        // These numbers carry no value: the event just holds the constant 1.
        putU32(e, 0, 1);
        return 1;
    case 19:
        // The 32-bit count is widened into an 8-byte slot.
        putU64(e, 0, qel_read_u32_le(p));
        return 1;
    case 21:
        putF(e, 0, static_cast<float>(qel_read_u16_le(p)) / 128.0f);
        // Only builds with sensor21_flags copy the two bytes after the value; on the others bytes
        // 4 and 5 stay zero.
        if (d->build->sensor21_flags) {
            e->data[4] = p[2];
            e->data[5] = p[3];
        }
        return 1;
    case 31:
        // One sign-magnitude byte: 0x85 becomes -5.
        putI32(e, 0, signMagnitude(p[0]));
        return 1;
    default:
        return 0;
    }
}

// Layouts of hub numbers 32 and up on the qmt1521x build; the accuracy byte is not used and
// unknown numbers return 0.
int DeviceQmt15xxx_decode_custom_qmt1521x(uint8_t n, uint8_t, const uint8_t* p, uint16_t length, SensorEvent* e) {
    switch (n) {
    case 32:
        putU32(e, 0, qel_read_u32_le(p));
        e->data[4] = p[4];
        return 1;
    case 33: case 35: case 37: case 56: case 57: case 58: case 59: case 60: case 61: case 62: case 63:
        // Variable-length frames: at most 64 bytes of the already capped, zero-padded payload are
        // copied.
        copy(e, 0, p, length < 64 ? length : 64);
        return 1;
    case 34:
        putI32(e, 0, signMagnitude(p[0]));
        // The 32-bit field at payload byte 4 is widened into the 8-byte slot at 8; event bytes
        // 4..7 stay zero.
        putU64(e, 8, qel_read_u32_le(p + 4));
        putU32(e, 16, qel_read_u32_le(p + 8));
        putU32(e, 20, qel_read_u32_le(p + 12));
        return 1;
    case 36:
        e->data[0] = p[0];
        // Payload byte 1 is skipped, so event byte 1 stays zero.
        copy(e, 2, p + 2, 8);
        return 1;
    case 38:
        e->data[0] = p[0];
        // Event bytes 1..3 stay zero; bytes 4..23 and 24 come straight from the payload.
        copy(e, 4, p + 4, 20);
        e->data[24] = p[24];
        return 1;
    case 39: case 45: case 46: case 47:
        putU32(e, 0, 1);
        return 1;
    case 40:
        putI32(e, 0, signMagnitude(p[0]));
        return 1;
    case 41:
        copy(e, 0, p, 44);
        return 1;
    case 42: case 44:
        copy(e, 0, p, 8);
        return 1;
    case 43:
        copy(e, 0, p, 16);
        return 1;
    case 48:
        copy(e, 0, p, 28);
        return 1;
    case 49:
        copy(e, 0, p, 28);
        // Unsigned Q16: 0x00018000 becomes 1.5.
        putF(e, 28, static_cast<float>(qel_read_u32_le(p + 28)) / 65536.0f);
        copy(e, 32, p + 32, 4);
        return 1;
    default:
        return 0;
    }
}

// Layouts of hub numbers 32 and up on the qmt15205 build.
int DeviceQmt15xxx_decode_custom_qmt15205(uint8_t n, uint8_t, const uint8_t* p, uint16_t length, SensorEvent* e) {
    switch (n) {
    case 32:
        putU32(e, 0, qel_read_u32_le(p));
        std::memcpy(e->data + 4, p + 4, 2);
        return 1;
    case 33: case 35: case 37: case 40:
        // Each int16 is sign-extended into its own int32, without scaling.
        for (int i = 0; i < 3; ++i) putI32(e, 4 * i, s16(p + 2 * i));
        return 1;
    case 34:
        putU32(e, 0, qel_read_u32_le(p));
        return 1;
    case 36:
        scaled3(e, p, 4);
        scaled3(e, p + 6, 4, 12);
        // Two raw bytes follow the two Q4 triples.
        e->data[24] = p[12];
        e->data[25] = p[13];
        return 1;
    case 38:
        // Number 38 yields an event with all-zero data.
        return 1;
    case 39:
        putU32(e, 0, 1);
        return 1;
    case 56: case 57: case 58: case 59: case 60: case 61: case 62: case 63:
        copy(e, 0, p, length < 64 ? length : 64);
        return 1;
    default:
        return 0;
    }
}

int DeviceQmt15xxx_build_event(SensorEvent* e, const DeviceQmt15xxx* d, uint8_t id, uint32_t ticks, uint8_t status,
                               uint8_t acc, const uint8_t* payload, uint16_t length) {
    std::memset(e, 0, sizeof(*e));
    const uint8_t n = id & 0x7F;
    // Decoders read fixed offsets: give them the payload zero-padded to the largest frame.
    uint8_t p[QEL_QMT15XXX_PAYLOAD_MAX] = {};
    // Longer payloads are cut to the maximum, so decoders only ever read the padded buffer.
    if (length > QEL_QMT15XXX_PAYLOAD_MAX) length = QEL_QMT15XXX_PAYLOAD_MAX;
    std::memcpy(p, payload, length);
    // Only data and poll frames are decoded; other statuses still produce an event, with zero
    // data.
    if (status == SENSOR_EVENT_DATA || status == SENSOR_EVENT_POLL) {
        // The build decoder also sees numbers 64..127, which no case handles, so such data frames
        // are dropped.
        const bool decoded = (n >= 32 && d->build->decode_custom(n, acc, p, length, e)) ||
                             (n < 32 && DeviceQmt15xxx_decode_sensor_data(acc, n, e, p, d));
        if (!decoded) {
            qel_msg(QEL_MSG_LEVEL_WARNING, "Unexpected data frame received for sensor id %d. Ignored.", n);
            return 0;
        }
    }
    // These checks keep the index inside the 64-entry map; unmapped numbers get sensor 0xFFFFFFFF.
    if ((n & 0x40) || n >= 64 || d->sensor_map[n] == QEL_QMT15XXX_NO_SENSOR) {
        e->sensor = 0xFFFFFFFFu;
    } else {
        // Bit 7 of the id is the wake-up flag: id 0x81 gives sensor_map[1] | 0x80000000.
        e->sensor = d->sensor_map[n] | ((id & 0x80) ? 0x80000000u : 0u);
    }
    // Widened to 64 bits before multiplying so the product cannot overflow; 3 ticks at 15625 give
    // 46875 / 1000 = 46, truncated.
    e->timestamp = static_cast<uint64_t>(ticks) * d->ns_per_tick / 1000u;
    e->status = status;
    return 1;
}

void DeviceQmt15xxx_on_sensor_data(void* owner, uint8_t id, uint32_t ticks, uint8_t status, uint8_t acc,
                                   const uint8_t* payload, uint16_t length) {
    // owner is the device object the driver was given with this callback.
    auto* d = static_cast<DeviceQmt15xxx*>(owner);
    SensorEvent event;
    if (DeviceQmt15xxx_build_event(&event, d, id, ticks, status, acc, payload, length)) {
        // Dropped frames never reach the listener.
        device_deliver_event(&d->device, &event);
    }
}
