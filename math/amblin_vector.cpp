// amblin: vectors, quaternions, matrices, tilt from acceleration, running variance, logarithms
// and the exponential, all in fixed point.
#include "math/amblin.h"

#include "math/marbet.h"
#include "math/qel_fixed.h"
#include "math/qel_norm.h"
#include "math/qel_rotation.h"

namespace {

const int32_t kNormSaturated = 0x7FFFFFFE;

// Floors of log2 of 0 (log2 1e-20 ~ -66.44) in the formats that have one.
const int32_t kLog2ZeroQ15 = -2177058;
const int32_t kLog2ZeroQ20 = -69665881;
// These are ln 2 and log10 2 in q31, as their names give; scale_log2 multiplies log2 by one of
// them to get ln or log10.
const int32_t kLn2Q31 = 1488522234;
const int32_t kLog10Of2Q31 = 646456993;

// Inputs beyond ±10.0 are not evaluated. Inside that range, x is moved by whole units until it
// lies within ±0.5.
const int32_t kExpLimitQ15 = 0x50000;  // 10.0
const int32_t kExpReduceQ15 = 0x4000;  // 0.5
// Multiplied into the result once per unit step of the reduction: kInvEQ15 for each unit added to
// x, kEQ15 for each unit subtracted.
const int32_t kInvEQ15 = 12055;
const int32_t kEQ15 = 89073;

inline int32_t mq30(int32_t a, int32_t b) { return qel_low32(((int64_t)a * b) >> 30); }

// log2 of *x with n fraction bits, kept whole: from -30.0 (x = 1 with n = 30) to just below
// 31 - n, up to 36 bits in q30.
int64_t log2_full(const int32_t* x, int32_t n)
{
    if (n < 0 || n > 30) return 0;  // no such format
    const uint32_t ux = (uint32_t)*x;
    const int64_t one = (int64_t)1 << n;
    if (ux == 0) {
        if (n == 15) return kLog2ZeroQ15;
        if (n == 20) return kLog2ZeroQ20;
        return -one;
    }
    if (ux & 0x80000000u) return one;
    const uint64_t unit = (uint64_t)one, two = (uint64_t)one << 1;
    uint64_t v = ux;
    int64_t result = 0;
    // The whole part comes first: v is doubled or halved into [1.0, 2.0), and each step moves the
    // result by 1.0. Example: 3.0 in q15 (98304) is halved once to 49152 (1.5), giving 1.0; 1 in
    // q30 needs 30 doublings, giving -30.0.
    while (v < unit) {
        v <<= 1;
        result -= one;
    }
    while (v >= two) {
        v >>= 1;
        result += one;
    }
    // Then one fraction bit per pass: squaring v doubles its log2, so a square that reaches 2.0
    // means the bit is 1 and v is halved. For 1.5, the square 2.25 sets the 0.5 bit and leaves
    // 1.125, and the result approaches log2 3 = 1.585.
    for (int64_t c = one >> 1; c != 0; c >>= 1) {
        v = (v * v) >> n;
        if (v > 0xFFFFFFFFu || v >= two) {
            v >>= 1;
            result += c;
        }
    }
    return result;
}

// (log2 * factor) >> 31 saturated to int32, factor a positive q31 constant. A log2 past
// INT64_MAX / factor would overflow the 64-bit product, and its result lies far outside int32
// anyway, so it saturates before the product is formed.
template <int32_t kFactorQ31>
int32_t scale_log2(int64_t log2)
{
    const int64_t limit = INT64_MAX / kFactorQ31;
    if (log2 > limit) return INT32_MAX;
    if (log2 < -limit) return INT32_MIN;
    return qel_sat32((log2 * kFactorQ31) >> 31);
}

}  // namespace

extern "C" {

int32_t qel_q16_mult(int32_t a, int32_t b) { return qel_low32(((int64_t)a * b) >> 16); }

int32_t qeln_math_mult_q15_v2_fxp(int32_t a, int32_t b) { return qel_low32(((int64_t)a * b + 0x4000) >> 15); }

int32_t qeln_dot_product_q30(const int32_t a[3], const int32_t b[3])
{
    // The products are summed in 64 bits and shifted once, so they are not truncated one by one.
    int64_t acc = 0;
    for (int i = 0; i < 3; ++i) acc = qel_wadd64(acc, (int64_t)a[i] * b[i]);
    return qel_low32(acc >> 30);
}

void qeln_cross_product_q30(const int32_t a[3], const int32_t b[3], int32_t out[3])
{
    // All three components are computed before out is written, which is what lets out be a or b.
    const int32_t x = qel_low32(((int64_t)a[1] * b[2] - (int64_t)a[2] * b[1]) >> 30);
    const int32_t y = qel_low32(((int64_t)a[2] * b[0] - (int64_t)a[0] * b[2]) >> 30);
    const int32_t z = qel_low32(((int64_t)a[0] * b[1] - (int64_t)a[1] * b[0]) >> 30);
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void qeln_normalize_vector_q30(const int32_t in[3], int32_t out[3])
{
    int32_t e;
    // Goes through the shared inverse norm and scaling; this function adds no zero-vector case of
    // its own.
    const int32_t y = qel_inv_norm_q30(in, 3, nullptr, &e);
    qel_scale_q30(in, 3, y, e, out);
}

void qeln_normalize_quaternion_q30(int32_t q[4])
{
    int32_t e;
    const int32_t y = qel_inv_norm_q30(q, 4, nullptr, &e);
    qel_scale_q30(q, 4, y, e, q);
}

int32_t qel_vector3_norm_Q30(const int32_t v[3])
{
    int64_t s = 0;
    for (int i = 0; i < 3; ++i) {
        // Components are quartered first so the squares sum within int64 and the shifted sum fits
        // the int32 square-root input; the root is then |v| / 4. Example: v = (1.0, 0, 0) gives c
        // = 2^28, s >> 30 = 0.0625, root 0.25 and result 1.0.
        const int64_t c = v[i] >> 2;
        s += c * c;
    }
    const int32_t r = qeln_math_sqrt_q30_fxp((int32_t)(s >> 30));
    return r > 0x1FFFFFFE ? kNormSaturated : 4 * r;
}

int32_t qel_vector3_err_Q30(const int32_t a[3], const int32_t b[3])
{
    // The difference saturates: a norm that large saturates anyway.
    const int32_t d[3] = {qel_sat32((int64_t)a[0] - b[0]), qel_sat32((int64_t)a[1] - b[1]),
                          qel_sat32((int64_t)a[2] - b[2])};
    return qel_vector3_norm_Q30(d);
}

void qel_vector3_normalize_Q30(const int32_t in[3], int32_t out[3])
{
    int64_t s = 0;
    for (int i = 0; i < 3; ++i) {
        const int64_t c = in[i] >> 1;
        s += c * c;
    }
    s >>= 32;
    // Zeros come out for more than the zero vector. Any vector whose halved squares sum below 2^32
    // shifts to s = 0; for example, in = (2^16, 0, 0) gives c² = 2^30.
    if (s == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    int32_t e;
    const int32_t y = qeln_math_inv_sqrt_q30_fxp((int32_t)s, &e);
    // Each component depends only on its own input, so out may be in.
    for (int i = 0; i < 3; ++i) out[i] = qel_low32(qel_shr64((int64_t)in[i] * y, 32 - e));
}

int32_t inverse_sqrt_q15_with_pow(int32_t x, int32_t* exponent)
{
    // An x below 1 returns 0 before qel_inv_sqrt_q15 is called and leaves *exponent unchanged, so
    // callers set it first (carlson_sweep starts p at 0).
    if (x < 1) return 0;
    return qel_inv_sqrt_q15(x, exponent);
}

void qel_quaternion_to_rotation_R_ItoB(const int32_t q[4], int32_t R[9]) { qel_rotation_itob_q30(q, R); }

void MatrixMult2_fxp(const int32_t A[9], const int32_t B[9], int32_t C[9])
{
    // Results are built in res and copied at the end, so C may be A or B.
    int32_t res[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            int32_t sum = 0;
            for (int k = 0; k < 3; ++k) sum = qel_wadd32(sum, qeln_math_mult_q30_fxp(A[i * 3 + k], B[k * 3 + j]));
            res[i * 3 + j] = sum;
        }
    for (int i = 0; i < 9; ++i) C[i] = res[i];
}

void MatrixVectorMult_fxp(const int32_t A[9], const int32_t v[3], int32_t out[3])
{
    int32_t res[3];
    for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (int j = 0; j < 3; ++j) sum += (double)qeln_math_mult_q30_fxp(A[i * 3 + j], v[j]);
        // Truncation toward zero; a row sum beyond the int32 range saturates (as the target's
        // conversion does) instead of being undefined.
        if (sum >= 2147483647.0)
            res[i] = INT32_MAX;
        else if (sum <= -2147483648.0)
            res[i] = INT32_MIN;
        else
            res[i] = (int32_t)sum;
    }
    for (int i = 0; i < 3; ++i) out[i] = res[i];
}

void MatrixTranspose_fxp(const int32_t A[9], int32_t B[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) B[j * 3 + i] = A[i * 3 + j];
}

void MatrixSymm3DInverse_fxp(const int32_t A[9], int32_t B[9])
{
    // Only the upper triangle is read. Cofactors come from 64-bit products shifted back to q30,
    // and the determinant expands along the first row as a0 c00 - a1 c01 + a2 c02.
    const int64_t a0 = A[0], a1 = A[1], a2 = A[2], a4 = A[4], a5 = A[5], a8 = A[8];
    const int32_t c00 = qel_low32((a4 * a8 - a5 * a5) >> 30);
    const int32_t c01 = qel_low32((a1 * a8 - a5 * a2) >> 30);
    const int32_t c02 = qel_low32((a5 * a1 - a4 * a2) >> 30);
    const int32_t c11 = qel_low32((a0 * a8 - a2 * a2) >> 30);
    const int32_t c12 = qel_low32((a0 * a5 - a1 * a2) >> 30);
    const int32_t c22 = qel_low32((a0 * a4 - a1 * a1) >> 30);
    const int64_t det64 = qel_wadd64(qel_wadd64(a0 * c00, a2 * c02), -(a1 * c01));
    int32_t e;
    const int32_t m = qeln_math_inverse_q30_fxp(qel_low32(det64 >> 30), &e);
    // The exponent is applied as a shift in either direction: a determinant above ~1.386 gives a
    // negative exponent.
    B[0] = qel_shl32(mq30(c00, m), e);
    // The two off-diagonal cofactors that carry a minus sign in the adjugate are negated; the
    // lower triangle is then copied from the upper.
    B[1] = qel_shl32(qel_wneg32(mq30(c01, m)), e);
    B[2] = qel_shl32(mq30(c02, m), e);
    B[4] = qel_shl32(mq30(c11, m), e);
    B[5] = qel_shl32(qel_wneg32(mq30(c12, m)), e);
    B[8] = qel_shl32(mq30(c22, m), e);
    B[3] = B[1];
    B[6] = B[2];
    B[7] = B[5];
}

void qel_compute_quat_from_accel_q30(const int32_t a[3], int32_t q[4])
{
    // The identity is the default, and it is what a vector too short to normalise (n < 2) or with
    // no horizontal part returns.
    q[0] = QEL_Q30_ONE;
    q[1] = q[2] = q[3] = 0;
    uint64_t n;
    int32_t e;
    const int32_t y = qel_inv_norm_q30(a, 3, &n, &e);
    if (n < 2) return;
    const int32_t t = qel_shl32(mq30(a[2], y), e);  // cosine of the tilt
    const int64_t one_minus = (int64_t)QEL_Q30_ONE - t;
    const int64_t one_plus = (int64_t)QEL_Q30_ONE + t;
    // By the half-angle identities, s and c are the sine and cosine of half the tilt. A t pushed
    // past ±1.0 by rounding clamps to 0 inside the root.
    const int32_t s = qeln_math_sqrt_q30_fxp(one_minus > 0 ? (int32_t)(one_minus / 2) : 0);
    const int32_t c = qeln_math_sqrt_q30_fxp(one_plus > 0 ? (int32_t)(one_plus / 2) : 0);
    // Horizontal length; quartered (and the reciprocal's exponent corrected) when too long for int32.
    uint64_t h2 = qel_sum_sq_shr30(a, 2);
    // Each quartering halves h and so doubles its reciprocal; e2 is lowered by one per quartering
    // to undo this.
    int32_t quarterings = 0;
    while (h2 > (uint64_t)INT32_MAX) {
        h2 >>= 2;
        ++quarterings;
    }
    const int32_t h = qeln_math_sqrt_q30_fxp((int32_t)h2);
    if (quarterings == 0 && h < 2) return;
    int32_t e2;
    const int32_t r = qeln_math_inverse_q30_fxp(h, &e2);
    e2 -= quarterings;
    // The rotation axis is horizontal and perpendicular to a: (a_y, -a_x, 0) / h, scaled by s.
    // Example: a = (1.0, 0, 0) gives t = 0, s = c = 0.7071 and q = (0.7071, 0, -0.7071, 0).
    q[0] = c;
    q[1] = qel_shl32(mq30(s, mq30(a[1], r)), e2);
    q[2] = qel_shl32(mq30(qel_wneg32(s), mq30(a[0], r)), e2);
    q[3] = 0;
}

void fxpRecursiveVariance3_q30(const int32_t x[3], int32_t mean[3], int32_t var[3], int32_t alpha)
{
    // Mean and var are kept by the caller between calls. The mean moves by alpha·diff, and var
    // becomes (1 - alpha)(var + alpha·diff²). Example: alpha 0.5, mean 0, var 0 and x 1.0 give
    // mean 0.5 and var 0.25.
    const int32_t keep = qel_wsub32(QEL_Q30_ONE, alpha);
    for (int i = 0; i < 3; ++i) {
        const int32_t diff = qel_wsub32(x[i], mean[i]);
        const int32_t d = mq30(alpha, diff);
        mean[i] = qel_wadd32(mean[i], d);
        var[i] = mq30(keep, qel_wadd32(var[i], mq30(diff, d)));
    }
}

int32_t qel_log2_fix(const int32_t* x, int32_t n) { return qel_sat32(log2_full(x, n)); }

int32_t qel_logn_fix(const int32_t* x, int32_t n) { return scale_log2<kLn2Q31>(log2_full(x, n)); }

int32_t qel_log10_fix(const int32_t* x, int32_t n) { return scale_log2<kLog10Of2Q31>(log2_full(x, n)); }

int32_t qeln_exp_q15(int32_t x)
{
    if (x < -kExpLimitQ15) return 0;
    if (x > kExpLimitQ15) return QEL_Q30_ONE;
    int32_t k = 0;
    // Example: x = -1.5 (-49152) gains 1.0 once to reach -0.5 with k = 1, so the polynomial's
    // e^-0.5 is later multiplied once by kInvEQ15.
    while (x < -kExpReduceQ15) {
        x += 0x8000;
        ++k;
    }
    while (x > kExpReduceQ15) {
        x -= 0x8000;
        --k;
    }
    // Five rounded q15 multiply-adds evaluate a fifth-degree polynomial in the reduced x by
    // Horner's rule.
    int32_t p = qeln_math_mult_q15_v2_fxp(276, x) + 1381;
    p = qeln_math_mult_q15_v2_fxp(p, x) + 5461;
    p = qeln_math_mult_q15_v2_fxp(p, x) + 0x3FFF;
    p = qeln_math_mult_q15_v2_fxp(p, x) + 0x8000;
    p = qeln_math_mult_q15_v2_fxp(p, x) + 0x8000;
    for (; k > 0; --k) p = qeln_math_mult_q15_v2_fxp(p, kInvEQ15);
    for (; k < 0; ++k) p = qeln_math_mult_q15_v2_fxp(p, kEQ15);
    return p;
}

void recursiveLeastSqFlt_fxp(void) {}

}  // extern "C"
