#pragma once
// Platform hooks of the routine layer: sleeps, the clock, byte-order access, fixed-point
// conversions and two checks on 3x3 matrices. Plain functions with no state.
#include <cstdint>

void qel_sleep_ms(uint32_t ms);
// Sleeps us / 1000 ms, one more when there is a remainder (1 us sleeps 1 ms; 0 does not sleep).
void qel_sleep_us(uint32_t us);
// Wall-clock time in microseconds since 1970-01-01 00:00 UTC.
uint64_t qel_get_time_us();

void qel_write_u32_le(uint32_t value, uint8_t* out);
uint32_t qel_read_u32_le(const uint8_t* in);
uint16_t qel_read_u16_be(const uint8_t* in);
// Most significant byte first: the 32-bit value as 4 bytes, or the low 16 bits as 2 bytes;
// both return out.
uint8_t* qel_write_u32_be(uint32_t value, uint8_t* out);
uint8_t* qel_write_u16_be(uint32_t value, uint8_t* out);
uint32_t qel_read_u32_be(const uint8_t* in);
uint16_t qel_read_u16_le(const uint8_t* in);

// out[i] = in[i] / 2^q in single precision; returns count. q must be below 31: for a larger q
// nothing is converted and 0 is returned.
uint8_t qel_fixedpoint_to_float(const int32_t* in, uint8_t count, uint8_t q, float* out);
// out[i] = in[i] * 2^q rounded to nearest, halves away from zero; computed in double and
// saturated at the int32 range (NaN gives 0).
void qel_float_to_fixedpoint(const float* in, uint8_t count, uint8_t q, int32_t* out);

// 1 when transpose(m) * m, each element rounded to float, is exactly the identity; else 0.
int qel_matrix_is_orthonormal(const float m[9]);
// Determinant of the row-major matrix by expansion along the first row.
float qel_matrix_determinant(const float m[9]);
