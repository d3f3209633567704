#pragma once
// FIFO packets of the 9-axis motion processor: which parts a packet holds, and its bytes. One
// builder serves the chip model's generator and the tests that push packets by hand.
//
// Parts are laid out in this order, every field big-endian: header, header2 (only when a header2
// part is present; header bit 0x0008 says so), accelerometer, gyroscope with its bias, compass,
// the 8-byte part of header bit 0x1000, 6-axis quaternion, 9-axis quaternion with its accuracy,
// step count, geomagnetic quaternion with its accuracy, calibrated compass, the accelerometer,
// gyroscope and compass accuracies, pick-up, activity, the 6 bytes of header bit 0x0200, footer.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace imu9sim {

struct QuatPart {
    std::array<int32_t, 3> xyz{};  // Q30
    int16_t accuracy = 0;
};

struct ActivityPart {
    uint16_t word = 0;  // high byte: activities started, low byte: activities ended
    uint32_t extra = 0;
};

struct Packet {
    std::optional<std::array<int16_t, 3>> accel;
    std::optional<std::array<int16_t, 6>> gyro;     // x, y, z, then the bias x, y, z
    std::optional<std::array<int16_t, 3>> compass;
    bool part1000 = false;                          // 8 bytes the driver skips
    std::optional<std::array<int32_t, 3>> quat6;    // Q30
    std::optional<QuatPart> quat9;
    std::optional<uint32_t> stepCount;
    std::optional<QuatPart> geomag;
    std::optional<std::array<int32_t, 3>> compassCalib;  // Q16
    std::optional<uint16_t> accelAccuracy;
    std::optional<uint16_t> gyroAccuracy;
    std::optional<uint16_t> compassAccuracy;
    std::optional<uint16_t> pickup;
    std::optional<ActivityPart> activity;
    bool part0200 = false;   // 6 bytes before the footer
    bool echo0040 = false;   // header bit 0x0040, which adds nothing
    uint16_t footer = 0;

    uint16_t header2() const;
    uint16_t header() const;
    std::vector<uint8_t> bytes() const;
};

// A packet of only these header words and nothing else (framing tests): header, header2 when
// header bit 0x0008 is set, then as many zero bytes as the parts the bits announce, and a footer.
std::vector<uint8_t> rawPacket(uint16_t header, uint16_t header2 = 0);

// Length of the parts each header / header2 bit announces (0 for bits that announce none).
int partSize(uint16_t headerBit);
int part2Size(uint16_t header2Bit);

}  // namespace imu9sim
