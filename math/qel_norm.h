/* Inline inverse lengths shared by the modules: the inverse length of a fixed-point vector (for
 * the modules that normalise vectors and quaternions) and the q15 inverse square root with its
 * exponent (marbet and amblin). Static inline: nothing is exported. */
#ifndef QEL_MATH_QEL_NORM_H
#define QEL_MATH_QEL_NORM_H

#include <stdint.h>

#include "math/marbet.h"
#include "math/qel_fixed.h"

/* Returns the mantissa y and sets *e so that 1/|c| = y 2^e (q30), from (sum c_i^2) >> 30 formed
 * exactly (also stored in *sum_out when given). A squared length that does not fit the int32
 * argument of the inverse square root (|c| >= sqrt(2)) is quartered first and the exponent
 * corrected, so vectors of any length work. */
static inline int32_t qel_inv_norm_q30(const int32_t* c, int n, uint64_t* sum_out, int32_t* e)
{
    uint64_t s = qel_sum_sq_shr30(c, n);
    int32_t quarterings = 0;
    if (sum_out) *sum_out = s;
    while (s > (uint64_t)INT32_MAX) {
        s >>= 2;
        ++quarterings;
    }
    const int32_t y = qeln_math_inv_sqrt_q30_fxp((int32_t)s, e);
    *e -= quarterings;
    return y;
}

/* out_i = (c_i * y) >> (30 - e): c scaled by a mantissa/exponent pair. out may be c. */
static inline void qel_scale_q30(const int32_t* c, int n, int32_t y, int32_t e, int32_t* out)
{
    for (int i = 0; i < n; ++i) out[i] = qel_low32(qel_shr64((int64_t)c[i] * y, 30 - e));
}

/* Returns the q15 mantissa y and sets *exponent so that 1/sqrt(x) = y 2^exponent, for x >= 1 (q15):
 * x is halved while > 45426 or doubled while < 22713, then two Newton steps y (1.5 - h y^2) with
 * h = x/2; an odd scaling count folds 1/sqrt(2) into the mantissa. */
static inline int32_t qel_inv_sqrt_q15(int32_t x, int32_t* exponent)
{
    int32_t c = 0;
    while (x > 45426) {
        x /= 2;
        --c;
    }
    while (x < 22713) {
        x *= 2;
        ++c;
    }
    const int32_t h = x >> 1;
    int32_t y = 0xC000 - h;
    for (int i = 0; i < 2; ++i) {
        const int32_t hyy = qeln_math_mult_q15_fxp(h, qeln_math_mult_q15_fxp(y, y));
        y = qeln_math_mult_q15_fxp(y, qel_wsub32(0xC000, hyy));
    }
    if (c % 2 != 0) {
        y = qeln_math_mult_q15_fxp(y, 23170); /* 1/sqrt(2) */
        *exponent = (c >> 1) + 1;
    } else {
        *exponent = c >> 1;
    }
    return y;
}

#endif
