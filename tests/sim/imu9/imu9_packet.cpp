/*
 * Turns Packet values into the FIFO's big-endian bytes and gives the length of each header part.
 * header() and header2() build the flag words from which optional parts are set, and bytes()
 * appends those parts in one fixed order. rawPacket uses the kParts tables instead, so it makes a
 * zero-filled packet of matching length from header words alone. For the two to agree, the sizes
 * in the tables must equal what bytes() writes for each part.
 */
#include "imu9_packet.h"

namespace imu9sim {

namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
}

template <size_t N>
void put16s(std::vector<uint8_t>& out, const std::array<int16_t, N>& v) {
    for (int16_t x : v) put16(out, static_cast<uint16_t>(x));
}

void put32s(std::vector<uint8_t>& out, const std::array<int32_t, 3>& v) {
    for (int32_t x : v) put32(out, static_cast<uint32_t>(x));
}

struct Bit {
    uint16_t bit;
    int size;
};
// Header parts in the order they follow each other.
constexpr Bit kParts[] = {{0x8000, 6}, {0x4000, 12}, {0x2000, 6}, {0x1000, 8}, {0x0800, 12},
                          {0x0400, 14}, {0x0010, 4}, {0x0100, 14}, {0x0020, 12}};
// Each header2 part is one 16-bit word, except activity, which is its word plus a 32-bit extra.
constexpr Bit kParts2[] = {{0x4000, 2}, {0x2000, 2}, {0x1000, 2}, {0x0400, 2}, {0x0080, 6}};

}  // namespace

// Bit 0x0200 is handled before the table lookup because it is not in kParts. Bits 0x0040 and
// 0x0008 return 0, since they add no body bytes of their own.
int partSize(uint16_t headerBit) {
    if (headerBit == 0x0200) return 6;
    for (const Bit& b : kParts) {
        if (b.bit == headerBit) return b.size;
    }
    return 0;
}

int part2Size(uint16_t header2Bit) {
    for (const Bit& b : kParts2) {
        if (b.bit == header2Bit) return b.size;
    }
    return 0;
}

// For example, an accuracy for the accelerometer plus a pick-up gives 0x4000 | 0x0400 = 0x4400.
uint16_t Packet::header2() const {
    uint16_t h = 0;
    if (accelAccuracy) h |= 0x4000;
    if (gyroAccuracy) h |= 0x2000;
    if (compassAccuracy) h |= 0x1000;
    if (pickup) h |= 0x0400;
    if (activity) h |= 0x0080;
    return h;
}

uint16_t Packet::header() const {
    uint16_t h = 0;
    if (accel) h |= 0x8000;
    if (gyro) h |= 0x4000;
    if (compass) h |= 0x2000;
    if (part1000) h |= 0x1000;
    if (quat6) h |= 0x0800;
    if (quat9) h |= 0x0400;
    if (stepCount) h |= 0x0010;
    if (geomag) h |= 0x0100;
    if (compassCalib) h |= 0x0020;
    if (part0200) h |= 0x0200;
    if (echo0040) h |= 0x0040;
    // bytes() and rawPacket both write header2 only when this bit is set, so it must follow
    // header2() exactly.
    if (header2() != 0) h |= 0x0008;
    return h;
}

// Example: an accelerometer part with an accelerometer accuracy gives header 0x8008, header2
// 0x4000, 6 sample bytes, 2 accuracy bytes and a 2-byte footer, 14 bytes in all.
std::vector<uint8_t> Packet::bytes() const {
    std::vector<uint8_t> out;
    put16(out, header());
    if (header2() != 0) put16(out, header2());
    if (accel) put16s(out, *accel);
    if (gyro) put16s(out, *gyro);
    if (compass) put16s(out, *compass);
    if (part1000) out.insert(out.end(), 8, 0);
    if (quat6) put32s(out, *quat6);
    if (quat9) {
        put32s(out, quat9->xyz);
        put16(out, static_cast<uint16_t>(quat9->accuracy));
    }
    if (stepCount) put32(out, *stepCount);
    if (geomag) {
        put32s(out, geomag->xyz);
        put16(out, static_cast<uint16_t>(geomag->accuracy));
    }
    if (compassCalib) put32s(out, *compassCalib);
    if (accelAccuracy) put16(out, *accelAccuracy);
    if (gyroAccuracy) put16(out, *gyroAccuracy);
    if (compassAccuracy) put16(out, *compassAccuracy);
    if (pickup) put16(out, *pickup);
    if (activity) {
        put16(out, activity->word);
        put32(out, activity->extra);
    }
    if (part0200) out.insert(out.end(), 6, 0);
    put16(out, footer);
    return out;
}

// The header2 argument is ignored unless header bit 0x0008 is set. Example: header 0x8008 with
// header2 0x0080 gives 2 + 2 + 6 + 6 + 2 = 18 bytes.
std::vector<uint8_t> rawPacket(uint16_t header, uint16_t header2) {
    std::vector<uint8_t> out;
    put16(out, header);
    size_t body = 0;
    for (const Bit& b : kParts) {
        if ((header & b.bit) != 0) body += static_cast<size_t>(b.size);
    }
    if ((header & 0x0200) != 0) body += 6;
    if ((header & 0x0008) != 0) {
        put16(out, header2);
        for (const Bit& b : kParts2) {
            if ((header2 & b.bit) != 0) body += static_cast<size_t>(b.size);
        }
    }
    // The 2 extra bytes are the footer, which is zero like the body.
    out.insert(out.end(), body + 2, 0);
    return out;
}

}  // namespace imu9sim
