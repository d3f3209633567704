// marbet: fixed-point products, reciprocals, square roots and inverse square roots.
#include "math/marbet.h"

#include "cmodels/outside/qeln_outside.h"
#include "math/qel_fixed.h"
#include "math/qel_norm.h"

namespace {

// Normalisation window of the iterative functions, about 0.693 to 1.386 in q30.
const int32_t kWindowLow = 744261118;
// kWindowHigh is exactly twice kWindowLow, so the window spans one octave and a single halving or
// doubling moves a value that lies just outside it back inside.
const int32_t kWindowHigh = 1488522236;
// Newton step counts: 3 outside [0.9, 1.1], 1 inside [0.99, 1.01], else 2.
const int32_t kNear09 = 966367642;
const int32_t kNear11 = 1181116006;
const int32_t kNear099 = 1063004406;
const int32_t kNear101 = 1084479242;

const int32_t kInvSqrt2Q30 = 759250125;
const int32_t kSqrt2Q30 = 1518500250;
// 1.5 in q30, the constant term of the Newton step and of the first guess 1.5 - x/2.
const int32_t kOneAndHalfQ30 = 0x60000000;
// 2.0 in q30 is 2^31, which does not fit int32, so it is held in 64 bits and the reciprocal
// products are formed in int64.
const int64_t kTwoQ30 = 0x80000000LL;

// Reciprocal pre-scaling of inverse_fxp: factors that move the mantissa closer to 1.0.
const int32_t kInverseLowLimit = 873697835;
const int32_t kInverseHighLimit = 1268000423;
const int32_t kInverseUpFactor = 1425155444;   // ~1.3273
const int32_t kInverseDownFactor = 836504283;  // ~0.7791
const int32_t kInverseOneStepLow = 1067299374;
const int32_t kInverseOneStepHigh = 1080184274;

// The arithmetic right shift rounds toward minus infinity, and bits above 32 are dropped by
// wrapping.
inline int32_t mq30(int32_t a, int32_t b) { return qel_low32(((int64_t)a * b) >> 30); }
inline int32_t mq15(int32_t a, int32_t b) { return qel_low32(((int64_t)a * b) >> 15); }

// c odd when c modulo 2, taken toward zero, is not 0 (so -1 is odd).
inline bool is_odd(int32_t c) { return c % 2 != 0; }

// One Newton step of the inverse square root in q30: y (1.5 - h y^2).
inline int32_t inv_sqrt_step_q30(int32_t y, int32_t h)
{
    // With h = x/2 this is y(1.5 - x y^2 / 2); for x = 1.0, h = 0.5 and y = 1.0 stays 1.0.
    return mq30(y, qel_wsub32(kOneAndHalfQ30, mq30(h, mq30(y, y))));
}

// Turns the scaling exponent c of an inverse square root into the out exponent, applying 1/sqrt(2)
// to the q30 mantissa for an odd c.
inline int32_t inv_sqrt_exponent(int32_t c, int32_t* y)
{
    // For odd c, 2^(c/2) needs a half power: c = 3 gives exponent (3>>1)+1 = 2 with the mantissa
    // times 1/sqrt(2), since 2^1.5 = 2^2 / sqrt(2); c = -1 gives exponent 0.
    if (is_odd(c)) {
        *y = mq30(*y, kInvSqrt2Q30);
        return (c >> 1) + 1;
    }
    return c >> 1;
}

}  // namespace

extern "C" {

int32_t qeln_math_mult_q15_fxp(int32_t a, int32_t b) { return qel_low32(((int64_t)a * b) >> 15); }
int32_t qeln_math_mult_q29_fxp(int32_t a, int32_t b) { return qel_low32(((int64_t)a * b) >> 29); }
int32_t qeln_math_mult_q30_fxp(int32_t a, int32_t b) { return qel_low32(((int64_t)a * b) >> 30); }
int32_t qeln_math_mult_qfix_fxp(int32_t a, int32_t b, int32_t n) { return qel_low32(((int64_t)a * b) >> n); }
int32_t qeln_math_shift_mult_fxp(int32_t a, int32_t b, int32_t n) { return qeln_math_mult_qfix_fxp(a, b, n); }

// A quotient of magnitude 2.0 or more does not fit and wraps to the low 32 bits; for example a ==
// b gives 2^30.
int32_t qeln_math_fast_divide_q30_fxp(int32_t a, int32_t b)
{
    if (b == 0) {
        // No quotient exists: saturate toward the sign of the dividend.
        if (a > 0) return INT32_MAX;
        if (a < 0) return INT32_MIN;
        return 0;
    }
    return qel_low32(((int64_t)a * (1LL << 30)) / b);
}

int32_t qeln_math_gyro_square_norm_fxp(const int32_t v[3])
{
    uint32_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        // A negative component becomes a large unsigned value, but its unsigned square still
        // equals the signed square modulo 2^32; both the squares and the sum wrap.
        const uint32_t s = (uint32_t)(v[i] >> 13);
        sum += s * s;
    }
    return (int32_t)sum;
}

int32_t qeln_math_test_limits_and_scale_fxp(int32_t* x, int32_t* exponent)
{
    int32_t v = *x;
    int32_t e = 0;
    // One halving is always enough here, because INT32_MAX / 2 already lies inside the window.
    if (v >= kWindowHigh + 1) {
        v >>= 1;
        e = -1;
    } else if (v >= kWindowLow) {
        e = 0;
    } else if (v > 0) {
        // The helper gives the exponent and may rewrite *x, so v is reloaded; a result that lands
        // one step outside the window is then corrected once.
        e = qeln_get_highest_bit_position(x);
        v = *x;
        if (v >= kWindowHigh) {
            v >>= 1;
            --e;
        } else if (v < kWindowLow) {
            v <<= 1;
            ++e;
        }
    }
    *x = v;
    *exponent = e;
    // A value of 1.0 (1073741824) lies within the 0.99 to 1.01 band and gets count 1, so no
    // further Newton step is taken.
    if (v < kNear09 || v > kNear11) return 3;
    if (v >= kNear099 && v <= kNear101) return 1;
    return 2;
}

int32_t qeln_math_inv_sqrt_fxp(int32_t x, int32_t* exponent)
{
    if (x <= 0) {
        *exponent = 0;
        return QEL_Q30_ONE;
    }
    int32_t c;
    const int32_t count = qeln_math_test_limits_and_scale_fxp(&x, &c);
    const int32_t h = x / 2;
    // The initial guess 1.5 - x/2 is one Newton step from y = 1, so the loop runs count - 1 more
    // steps.
    int32_t y = kOneAndHalfQ30 - h;
    for (int32_t i = 1; i < count; ++i) y = inv_sqrt_step_q30(y, h);
    *exponent = inv_sqrt_exponent(c, &y);
    return y;
}

int32_t qeln_math_fast_sqrt_fxp(int32_t x)
{
    if (x < 1) return 0;
    int32_t c;
    const int32_t count = qeln_math_test_limits_and_scale_fxp(&x, &c);
    // An odd positive c is made even and its half power is applied later as 1/sqrt(2); for c = 3,
    // sqrt(x) = sqrt(8x) / (2 sqrt(2)), which is u times 1/sqrt(2) shifted right by 1.
    const int32_t t = (c > 0 && is_odd(c)) ? 1 : 0;
    c -= t;
    const int32_t v = x - QEL_Q30_ONE;
    // x(1 - (x-1)/2) = x(1.5 - x/2): x times the first inverse-square-root guess, which approaches
    // sqrt(x) near 1.
    int32_t u = x - mq30(x, v) / 2;
    if (count >= 2) {
        const int32_t w = mq30(v, mq30(v, v / 2 - kOneAndHalfQ30)) / 2;
        u = u - mq30(u, w) / 2;
        if (count == 3) {
            const int32_t w2 = mq30(w, mq30(w, w / 2 - kOneAndHalfQ30)) / 2;
            u = u - mq30(u, w2) / 2;
        }
    }
    if (t) u = mq30(u, kInvSqrt2Q30);
    if (c >= 1)
        u >>= c / 2;
    else if (c == -1)
        u = mq30(u, kSqrt2Q30);
    return u;
}

int32_t qeln_math_inverse_fxp(int32_t x, int32_t* exponent)
{
    *exponent = 0;
    if (x == 0) return 0;
    const bool negative = x < 0;
    // INT32_MIN is taken as INT32_MAX so that the negation cannot overflow; the sign is put back
    // at the end.
    int32_t v = qel_sat_abs32(x);
    int32_t c;
    int32_t count = qeln_math_test_limits_and_scale_fxp(&v, &c);
    int32_t factor = 0;
    // A mantissa too far from 1.0 is multiplied by a factor before the iteration and the result is
    // multiplied by the same factor again, since 1/(v f) * f = 1/v; the step count is then taken
    // from the narrower one-step band.
    if (v < kInverseLowLimit)
        factor = kInverseUpFactor;
    else if (v >= kInverseHighLimit)
        factor = kInverseDownFactor;
    if (factor != 0) {
        v = mq30(v, factor);
        count = (v >= kInverseOneStepLow && v <= kInverseOneStepHigh) ? 1 : 2;
    }
    // Reciprocal Newton iteration y(2 - v y) starting at y = 2 - v; the line below is the first
    // step and the loop adds count - 1 more.
    int32_t y = qel_low32(kTwoQ30 - v);
    y = qel_low32(((int64_t)y * (kTwoQ30 - mq30(v, y))) >> 30);
    for (int32_t i = 1; i < count; ++i) y = qel_low32(((int64_t)y * (kTwoQ30 - mq30(v, y))) >> 30);
    if (factor != 0) y = mq30(y, factor);
    *exponent = c;
    return negative ? -y : y;
}

int32_t qeln_math_inv_sqrt_q30_fxp(int32_t x, int32_t* exponent)
{
    *exponent = 0;
    if (x <= 0) return QEL_Q30_ONE;
    int32_t c = 0;
    // Plain loops take the place of the window helper, and exactly two Newton steps follow; the
    // doubling cannot overflow because x is below kWindowLow.
    while (x > kWindowHigh) {
        x /= 2;
        --c;
    }
    while (x < kWindowLow) {
        x *= 2;
        ++c;
    }
    const int32_t h = x / 2;
    int32_t y = kOneAndHalfQ30 - h;
    y = inv_sqrt_step_q30(y, h);
    y = inv_sqrt_step_q30(y, h);
    *exponent = inv_sqrt_exponent(c, &y);
    return y;
}

int32_t qeln_math_sqrt_q30_fxp(int32_t x)
{
    if (x <= 0) return 0;
    int32_t e;
    const int32_t y = qeln_math_inv_sqrt_q30_fxp(x, &e);
    int32_t r = mq30(x, y);
    // sqrt(x) = x / sqrt(x) = x y 2^e; doubling wraps, and halving truncates toward zero.
    for (; e > 0; --e) r = qel_wadd32(r, r);
    for (; e < 0; ++e) r /= 2;
    return r;
}

int32_t qeln_math_inverse_q30_fxp(int32_t x, int32_t* exponent)
{
    *exponent = 0;
    if (x == 0) return 0;
    int32_t e;
    const int32_t y = qeln_math_inv_sqrt_q30_fxp(qel_sat_abs32(x), &e);
    // y at or above sqrt(2) would square to 2.0 or more, which does not fit q30 (sqrt(2) squared
    // gives 2^31), so the result saturates.
    const int32_t r = y < kSqrt2Q30 ? mq30(y, y) : INT32_MAX;
    *exponent = 2 * e;
    return x < 0 ? -r : r;
}

int32_t qeln_math_divide_q30_fxp(int32_t a, int32_t b, int32_t* exponent)
{
    *exponent = 0;
    if (a == 0 || b == 0) return 0;
    const bool negative = (a < 0) != (b < 0);
    int32_t ma = qel_sat_abs32(a);
    const int32_t mb = qel_sat_abs32(b);
    // A divisor of 1.0 returns |a| with its sign and exponent 0, without taking a reciprocal.
    if (mb == QEL_Q30_ONE) return negative ? -ma : ma;
    int32_t e;
    const int32_t r = qeln_math_inverse_q30_fxp(mb, &e);
    // Together the loops leave ma in (0x10000000, 0x20000000], that is (0.25, 0.5] in q30, and
    // keep a = ma * 2^(change in e); ma = 1 ends at 2^29 with e lowered by 29, and each halving of
    // an odd ma drops its low bit.
    while (ma <= 0x20000000) {
        ma *= 2;
        --e;
    }
    while (ma >= 0x20000001) {
        ma /= 2;
        ++e;
    }
    *exponent = e;
    const int32_t q = mq30(ma, r);
    return negative ? -q : q;
}

int32_t qeln_math_inv_sqrt_q15_fxp(int32_t x)
{
    if (x <= 0) return 0;
    int32_t k;
    const int32_t y = qel_inv_sqrt_q15(x, &k);
    // k is a power-of-two exponent: left shifts wrap and right shifts are arithmetic, giving plain
    // q15; x = 32768 (1.0) returns 32768.
    return qel_shl32(y, k);
}

int32_t qeln_math_sqrt_q15_fxp(int32_t x)
{
    if (x <= 0) return 0;
    return mq15(x, qeln_math_inv_sqrt_q15_fxp(x));
}

int32_t qeln_math_inverse_q15_fxp(int32_t x)
{
    if (x == 0) return 0;
    const int32_t m = qel_sat_abs32(x);
    // Above 0x3FFFFFFF the reciprocal is below one q15 step, so ±1 is returned.
    if (m > 0x3FFFFFFF) return x < 0 ? -1 : 1;
    const int32_t s = qeln_math_inv_sqrt_q15_fxp(m);
    const int32_t r = mq15(s, s);
    return x < 0 ? -r : r;
}

int32_t qeln_math_abacus_sqrt_fxp(uint32_t x)
{
    uint32_t b = 0x40000000u;
    // x and b move together until x reaches b; x = 0 drives b to 0, so the digit loop is skipped
    // and 0 is returned.
    while (x < b) {
        x <<= 1;
        b >>= 1;
    }
    x >>= 1;
    uint32_t r = 0;
    // Restoring square root, one bit per pass; the remainder stays in x and is shifted left after
    // each trial subtraction.
    for (uint32_t c = b >> 1; c != 0; c >>= 1) {
        if (x >= r + c) {
            x -= r + c;
            r += 2 * c;
        }
        x <<= 1;
    }
    return (int32_t)r;
}

int32_t qeln_math_abacus_inv_sqrt_q15_fxp(int32_t x)
{
    if (x == 0) return 0;
    // The root is widened through uint32 so that it stays non-negative in the 64-bit division.
    const int64_t r = (uint32_t)qeln_math_abacus_sqrt_fxp((uint32_t)x);
    return qel_low32(((int64_t)1 << 60) / r >> 15);
}

int32_t qeln_math_matrix_to_scalar_fxp(const int8_t m[9])
{
    int32_t code = 0;
    for (int row = 0; row < 3; ++row) {
        int32_t row_code = 7;
        for (int col = 0; col < 3; ++col) {
            const int8_t v = m[row * 3 + col];
            if (v != 0) {
                // Only the first nonzero entry of a row counts: its column, plus 4 when negative,
                // or 7 for an all-zero row; the identity gives 0 | 1<<3 | 2<<6 = 136.
                row_code = v > 0 ? col : 4 + col;
                break;
            }
        }
        code |= row_code << (3 * row);
    }
    return code;
}

}  // extern "C"
