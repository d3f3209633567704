/* Inline four-term Bierman UD measurement update, shared by amblin's exported RLS core and the
 * compass calibration of the motion-processor model, which differ only in how they take
 * reciprocals. Static inline: nothing is exported. */
#ifndef QEL_MATH_QEL_BIERMAN_H
#define QEL_MATH_QEL_BIERMAN_H

#include <stdint.h>

#include "math/marbet.h"
#include "math/qel_fixed.h"

/* One update of x[4] with regressor h[4] and measurement y; d[4] the diagonal of D, U[6] the
 * strictly upper part of U packed by columns (u01, u02, u12, u03, u13, u23), P = U D U^T, all q15.
 * qn is added to each d first; r is the measurement noise and inv_r its reciprocal; reciprocal(a)
 * gives 1/a in q15. Returns |innovation|. */
static inline int32_t qel_bierman4_update(int32_t x[4], const int32_t h[4], int32_t y, int32_t d[4], int32_t U[6],
                                          int32_t qn, int32_t r, int32_t inv_r, int32_t (*reciprocal)(int32_t))
{
    int32_t inv = inv_r;
    for (int i = 0; i < 4; ++i) d[i] = qel_wadd32(d[i], qn);

    int32_t f[4];
    f[0] = h[0];
    f[1] = qel_wadd32(qeln_math_mult_q15_fxp(U[0], h[0]), h[1]);
    f[2] = qel_wadd32(qel_low32(qel_wadd64((int64_t)h[0] * U[1], (int64_t)h[1] * U[2]) >> 15), h[2]);
    const int64_t f3 = qel_wadd64(qel_wadd64((int64_t)h[0] * U[3], (int64_t)h[1] * U[4]), (int64_t)h[2] * U[5]);
    f[3] = qel_wadd32(qel_low32(f3 >> 15), h[3]);

    int32_t v[4], g[4];
    for (int i = 0; i < 4; ++i) g[i] = v[i] = qeln_math_mult_q15_fxp(d[i], f[i]);

    int64_t predicted = 0;
    for (int i = 0; i < 4; ++i) predicted = qel_wadd64(predicted, (int64_t)x[i] * h[i]);
    const int32_t e = qel_wsub32(y, qel_low32(predicted >> 15));

    int32_t alpha = r;
    for (int i = 0; i < 4; ++i) {
        const int32_t alpha_next = qel_wadd32(alpha, qeln_math_mult_q15_fxp(f[i], v[i]));
        const int32_t p = qel_wneg32(qeln_math_mult_q15_fxp(f[i], inv));
        inv = reciprocal(alpha_next);
        d[i] = qeln_math_mult_q15_fxp(alpha, qeln_math_mult_q15_fxp(inv, d[i]));
        for (int j = 0; j < i; ++j) {
            const int k = i * (i - 1) / 2 + j; /* entry (row j, column i) */
            const int32_t b = U[k];
            U[k] = qel_wadd32(b, qeln_math_mult_q15_fxp(g[j], p));
            g[j] = qel_wadd32(g[j], qeln_math_mult_q15_fxp(v[i], b));
        }
        alpha = alpha_next;
    }

    const int32_t k = qeln_math_mult_q15_fxp(inv, e);
    for (int i = 0; i < 4; ++i) x[i] = qel_wadd32(x[i], qeln_math_mult_q15_fxp(k, g[i]));
    return qel_sat_abs32(e);
}

#endif
