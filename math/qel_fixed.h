/* Inline helpers for the fixed-point modules: wrap-around arithmetic without undefined
 * behaviour, shifts by a signed count, saturating magnitudes and exact sums of squares.
 * Everything here is static inline, so no module exports these names. */
#ifndef QEL_MATH_QEL_FIXED_H
#define QEL_MATH_QEL_FIXED_H

#include <stdint.h>

#define QEL_Q30_ONE ((int32_t)0x40000000)
#define QEL_Q29_ONE ((int32_t)0x20000000)
#define QEL_Q16_ONE ((int32_t)0x10000)
#define QEL_Q15_ONE ((int32_t)0x8000)

/* Low 32 bits of a 64-bit value, read as signed (two's complement wrap). */
static inline int32_t qel_low32(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }

static inline int32_t qel_wadd32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
static inline int32_t qel_wsub32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
static inline int32_t qel_wneg32(int32_t a) { return (int32_t)(0u - (uint32_t)a); }
static inline int64_t qel_wadd64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }

/* |x| with INT32_MIN taken as INT32_MAX. */
static inline int32_t qel_sat_abs32(int32_t x)
{
    if (x >= 0) return x;
    if (x == INT32_MIN) return INT32_MAX;
    return -x;
}

/* x * 2^n in 32 bits: a left shift that wraps for n >= 0, an arithmetic right shift for n < 0. */
static inline int32_t qel_shl32(int32_t x, int32_t n)
{
    if (n >= 0) return n >= 32 ? 0 : (int32_t)((uint32_t)x << n);
    n = -n;
    return x >> (n >= 31 ? 31 : n);
}

/* v / 2^n rounded toward minus infinity for n >= 0, v * 2^-n (wrapping) for n < 0. */
static inline int64_t qel_shr64(int64_t v, int32_t n)
{
    if (n >= 0) return v >> (n >= 63 ? 63 : n);
    n = -n;
    return n >= 64 ? 0 : (int64_t)((uint64_t)v << n);
}

/* Saturate a 64-bit value to the int32 range. */
static inline int32_t qel_sat32(int64_t v)
{
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

/* (sum of c[i]^2) >> 30, exact and without overflow for any int32 inputs (n <= 4). */
static inline uint64_t qel_sum_sq_shr30(const int32_t* c, int n)
{
    uint64_t hi = 0, lo = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t sq = (uint64_t)((int64_t)c[i] * c[i]);
        hi += sq >> 30;
        lo += sq & 0x3FFFFFFFu;
    }
    return hi + (lo >> 30);
}

#endif
