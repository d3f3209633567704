// amblin: measurement update of a four-term recursive least-squares estimator, in the Bierman UD
// form (q15) and the Carlson square-root form (q15, and a q30 twin).
#include "math/amblin.h"

#include "math/marbet.h"
#include "math/qel_bierman.h"
#include "math/qel_fixed.h"

namespace {

const int kTerms = 4;

inline int32_t mq15(int32_t a, int32_t b) { return qeln_math_mult_q15_fxp(a, b); }
inline int32_t mq30(int32_t a, int32_t b) { return qeln_math_mult_q30_fxp(a, b); }

// 1/a of a q15 value in q15: the q30 reciprocal's mantissa shifted right by (30 - exponent).
// (This holds for q15 only, which is the only format it is used in.)
int32_t reciprocal_q15(int32_t a)
{
    int32_t e;
    const int32_t m = qeln_math_inverse_q30_fxp(a, &e);
    return qel_low32(qel_shr64(m, 30 - e));
}

// (a * b) >> n for a 64-bit a (floor, exact): a is split at bit n so that no product overflows.
// Equal to the plain product in the core's format whenever a fits 32 bits.
int64_t mul_wide(int64_t a, int32_t b, int32_t n)
{
    const int64_t high = a >> n;
    const int64_t low = a & (((int64_t)1 << n) - 1);
    return qel_wadd64((int64_t)((uint64_t)high * (uint64_t)(int64_t)b), (low * b) >> n);
}

// Index of the entry (row l, column k), l <= k, of the packed upper-triangular S.
inline int s_index(int l, int k) { return k * (k + 1) / 2 + l; }

// Shared Carlson sweep. q30 selects the twin's arithmetic. Returns the innovation; K gets the
// unnormalised gain and *alpha_out the final alpha.
int32_t carlson_sweep(const int32_t x[4], const int32_t h[4], int32_t y, int32_t S[10], int32_t qn, int32_t r,
                      bool q30, int32_t K[4], int32_t* alpha_out)
{
    int32_t (*mul)(int32_t, int32_t) = q30 ? mq30 : mq15;
    const int32_t frac_bits = q30 ? 30 : 15;
    for (int k = 0; k < kTerms; ++k) S[s_index(k, k)] = qel_wadd32(S[s_index(k, k)], qn);
    int32_t alpha = r;
    int32_t e = y;
    for (int k = 0; k < kTerms; ++k) {
        e = qel_wsub32(e, mul(h[k], x[k]));
        int32_t d = 0;
        for (int l = 0; l <= k; ++l) d = qel_wadd32(d, mul(S[s_index(l, k)], h[l]));
        const int32_t alpha_next = qel_wadd32(alpha, mul(d, d));
        int32_t p = 0;
        const int32_t m = q30 ? qeln_math_inv_sqrt_q30_fxp(mul(alpha_next, alpha), &p)
                              : inverse_sqrt_q15_with_pow(mul(alpha_next, alpha), &p);
        // beta = sqrt(alpha / alpha') <= 1, but gamma = d / sqrt(alpha alpha') exceeds the 32-bit
        // range (2.0 in q30) as soon as d is large against a small alpha: both are kept in 64 bits.
        const int64_t beta = qel_shr64((int64_t)m * alpha, frac_bits - p);
        const int64_t gamma = qel_shr64((int64_t)m * d, frac_bits - p);
        K[k] = 0;
        for (int l = 0; l <= k; ++l) {
            const int32_t s = S[s_index(l, k)];
            S[s_index(l, k)] = qel_low32(qel_wadd64(mul_wide(beta, s, frac_bits), -mul_wide(gamma, K[l], frac_bits)));
            K[l] = qel_wadd32(K[l], mul(s, d));
        }
        alpha = alpha_next;
    }
    *alpha_out = alpha;
    return e;
}

}  // namespace

extern "C" {

int32_t rls_core_Bierman4_fxp(int32_t x[4], const int32_t h[4], int32_t y, int32_t d[4], int32_t U[6],
                              int32_t qn, int32_t r)
{
    return qel_bierman4_update(x, h, y, d, U, qn, r, reciprocal_q15(r), reciprocal_q15);
}

int32_t rls_core_Carlson4_fxp(int32_t x[4], const int32_t h[4], int32_t y, int32_t S[10], int32_t qn,
                              int32_t r)
{
    int32_t K[4], alpha;
    const int32_t e = carlson_sweep(x, h, y, S, qn, r, false, K, &alpha);
    const int32_t w = mq15(e, reciprocal_q15(alpha));
    for (int l = 0; l < kTerms; ++l) x[l] = qel_wadd32(x[l], mq15(w, K[l]));
    return qel_sat_abs32(e);
}

int32_t rls_core_Carlson4_fxp_Q30(int32_t x[4], const int32_t h[4], int32_t y, int32_t S[10], int32_t qn,
                                  int32_t r)
{
    int32_t K[4], alpha;
    const int32_t e = carlson_sweep(x, h, y, S, qn, r, true, K, &alpha);
    int32_t p;
    const int32_t u = qeln_math_divide_q30_fxp(e, alpha, &p);
    for (int l = 0; l < kTerms; ++l) x[l] = qel_wadd32(x[l], qel_low32(qel_shr64((int64_t)K[l] * u, 30 - p)));
    return qel_sat_abs32(e);
}

}  // extern "C"
