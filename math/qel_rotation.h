/* Inline rotation matrix of a q30 quaternion, shared by amblin and the outside routines layer so
 * that both rotate with the same matrix. Static inline: nothing is exported. */
#ifndef QEL_MATH_QEL_ROTATION_H
#define QEL_MATH_QEL_ROTATION_H

#include <stdint.h>

#include "math/qel_fixed.h"

/* (a b) >> 29: 2ab in q30 for q30 a and b. */
static inline int32_t qel_twice_q30(int32_t a, int32_t b) { return qel_low32(((int64_t)a * b) >> 29); }

/* R_ItoB of q = (w, x, y, z), row-major, q30. */
static inline void qel_rotation_itob_q30(const int32_t q[4], int32_t R[9])
{
    const int32_t w = q[0], x = q[1], y = q[2], z = q[3];
    const int32_t ww = qel_twice_q30(w, w);
    R[0] = qel_wsub32(qel_wadd32(qel_twice_q30(x, x), ww), QEL_Q30_ONE);
    R[1] = qel_wadd32(qel_twice_q30(x, y), qel_twice_q30(z, w));
    R[2] = qel_wsub32(qel_twice_q30(x, z), qel_twice_q30(y, w));
    R[3] = qel_wsub32(qel_twice_q30(x, y), qel_twice_q30(z, w));
    R[4] = qel_wsub32(qel_wadd32(qel_twice_q30(y, y), ww), QEL_Q30_ONE);
    R[5] = qel_wadd32(qel_twice_q30(y, z), qel_twice_q30(x, w));
    R[6] = qel_wadd32(qel_twice_q30(x, z), qel_twice_q30(y, w));
    R[7] = qel_wsub32(qel_twice_q30(y, z), qel_twice_q30(x, w));
    R[8] = qel_wsub32(qel_wadd32(qel_twice_q30(z, z), ww), QEL_Q30_ONE);
}

#endif
