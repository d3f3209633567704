/* Inline inverse length of a fixed-point vector, shared by the modules that normalise vectors
 * and quaternions. Static inline: nothing is exported. */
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

#endif
