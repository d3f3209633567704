/*
 * Stateless platform helpers. Sleeps and the clock pass straight to the OS layer, and the
 * byte-order functions build or split integers with shifts, so the host's own endianness never
 * matters. Fixed-point conversions scale by powers of two, and the two 3x3 matrix checks compute
 * in double before rounding to float.
 */
#include "device/platform.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/os.h"

void qel_sleep_ms(uint32_t ms) {
    os_sleep_ms(ms);
}

void qel_sleep_us(uint32_t us) {
    os_sleep_us(us);
}

uint64_t qel_get_time_us() {
    return os_get_time_us();
}

// Least significant byte first: 0x12345678 is written as 78 56 34 12.
void qel_write_u32_le(uint32_t value, uint8_t* out) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t qel_read_u32_le(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

uint16_t qel_read_u16_be(const uint8_t* in) {
    // in[0] is the high byte: bytes 12 34 read as 0x1234.
    return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

uint8_t* qel_write_u32_be(uint32_t value, uint8_t* out) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
    return out;
}

uint8_t* qel_write_u16_be(uint32_t value, uint8_t* out) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
    return out;
}

uint32_t qel_read_u32_be(const uint8_t* in) {
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

uint16_t qel_read_u16_le(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

uint8_t qel_fixedpoint_to_float(const int32_t* in, uint8_t count, uint8_t q, float* out) {
    if (q > 30) {
        return 0;  // 2^q no longer fits the 32-bit divisor
    }
    const int32_t divisor = static_cast<int32_t>(1) << q;
    for (uint8_t i = 0; i < count; ++i) {
        // Example: q = 16 and an input of 98304 give 1.5.
        out[i] = static_cast<float>(in[i]) / static_cast<float>(divisor);
    }
    return count;
}

void qel_float_to_fixedpoint(const float* in, uint8_t count, uint8_t q, int32_t* out) {
    constexpr double kMin = std::numeric_limits<int32_t>::min();
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    for (uint8_t i = 0; i < count; ++i) {
        // ldexp multiplies by 2^q exactly; 1.5 with q = 16 gives 98304.
        const double scaled = std::ldexp(static_cast<double>(in[i]), q);
        // Adding or subtracting one half before the truncating cast rounds halves away from zero:
        // 0.625 with q = 2 is 2.5, becomes 3.0 and stores 3, and -2.5 becomes -3.0.
        const double rounded = scaled >= 0.0 ? scaled + 0.5 : scaled - 0.5;
        if (std::isnan(rounded)) {
            out[i] = 0;
        } else if (rounded >= kMax) {
            out[i] = std::numeric_limits<int32_t>::max();
        } else if (rounded <= kMin) {
            out[i] = std::numeric_limits<int32_t>::min();
        } else {
            out[i] = static_cast<int32_t>(rounded);  // truncates toward zero
        }
    }
}

int qel_matrix_is_orthonormal(const float m[9]) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Element (r, c) of transpose(m) * m: column r of m dotted with column c.
            const double sum = static_cast<double>(m[r]) * m[c] +
                               static_cast<double>(m[3 + r]) * m[3 + c] +
                               static_cast<double>(m[6 + r]) * m[6 + c];
            const float element = static_cast<float>(sum);
            // The comparison is exact, so a rotation whose products round to 0.99999994f is
            // rejected; signed axis permutations, whose products are exactly 0 and 1, pass.
            if (element != (r == c ? 1.0f : 0.0f)) {
                return 0;
            }
        }
    }
    return 1;
}

float qel_matrix_determinant(const float m[9]) {
    const double a[9] = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
    // Row-major, with a[0..2] the first row; for the identity the three terms give 1 - 0 + 0 = 1.
    const double det = a[0] * (a[4] * a[8] - a[7] * a[5]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[7] * a[3] - a[4] * a[6]);
    return static_cast<float>(det);
}
