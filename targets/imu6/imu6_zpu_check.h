#pragma once
// The liveness check of a loaded motion-processor program: the driver writes a check word made
// from a 15-bit random value at kCheckWordAddress; the program, once started, answers
// imu6_zpu_answer(check word) at kAnswerAddress. Driver, test images and the chip model all take
// the rule from here, so they agree.
#include <cstdint>

namespace imu6_zpu {

constexpr uint16_t kImageAddress = 32;        // where an image is written
constexpr uint16_t kProgramStart = 1200;      // written to registers 112-113
constexpr uint16_t kAnswerAddress = 1120;     // the program's answer, 32-bit big-endian
constexpr uint16_t kCheckWordAddress = 1124;  // the check word, 32-bit big-endian
constexpr uint16_t kBankSize = 256;

// The check word of a 15-bit value: the value in the high half, its complement in the low half.
constexpr uint32_t imu6_zpu_check_word(uint16_t random15) {
    const uint32_t r = random15 & 0x7FFFu;
    return (r << 16) | (~r & 0xFFFFu);
}

// What a live program answers: the word shifted left by 3 plus a constant, modulo 2^32.
constexpr uint32_t imu6_zpu_answer(uint32_t check_word) {
    return (check_word << 3) + 0x5EED1234u;
}

// One draw of the driver's own generator (a 32-bit linear congruential step); the 15 bits above
// the lowest 16 are the value.
constexpr uint16_t imu6_zpu_draw(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return static_cast<uint16_t>((state >> 16) & 0x7FFFu);
}

}  // namespace imu6_zpu
