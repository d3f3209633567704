/* Inline quaternion steps shared by the motion-processor fusion models (kelbrin, tarnel): the
 * one-Newton-step renormalisation and the levelling correction applied on the world side.
 * Static inline: nothing is exported. */
#ifndef QEL_CMODELS_MOTION_ORIENTATION_FUSION_STEP_H
#define QEL_CMODELS_MOTION_ORIENTATION_FUSION_STEP_H

#include <stdint.h>

#include "math/qel_fixed.h"

/* q30 quaternions (w, x, y, z). k = 1.5 - (|q|^2 >> 1), |q|^2 summed exactly; q = k q. */
static inline void qel_fusion_renormalise(int32_t q[4])
{
    const int64_t s = (int64_t)qel_sum_sq_shr30(q, 4);
    const int32_t k = qel_low32((int64_t)0x60000000 - (s >> 1));
    for (int i = 0; i < 4; ++i) q[i] = qel_low32(((int64_t)q[i] * k) >> 30);
}

/* q = q + (0, cx, cy, 0) (x) q: a small rotation about a horizontal world axis, then the
 * renormalisation. Each component is one 64-bit sum >> 30 of the old q. */
static inline void qel_fusion_level(int32_t cx, int32_t cy, int32_t q[4])
{
    const int64_t w = q[0], x = q[1], y = q[2], z = q[3];
    const int32_t dw = qel_low32(qel_wadd64(x * cx, y * cy) >> 30);
    const int32_t dx = qel_low32(qel_wadd64(w * cx, z * cy) >> 30);
    const int32_t dy = qel_low32(qel_wadd64(w * cy, -(z * cx)) >> 30);
    const int32_t dz = qel_low32(qel_wadd64(y * cx, -(x * cy)) >> 30);
    q[0] = qel_wsub32(q[0], dw);
    q[1] = qel_wadd32(q[1], dx);
    q[2] = qel_wadd32(q[2], dy);
    q[3] = qel_wadd32(q[3], dz);
    qel_fusion_renormalise(q);
}

/* out = vector part of q (x) (0, v) (x) q*: v taken from the body to the world frame, each
 * stage a 64-bit sum >> 30. */
static inline void qel_fusion_to_world(const int32_t q[4], const int32_t v[3], int32_t out[3])
{
    const int64_t w = q[0], x = q[1], y = q[2], z = q[3];
    const int64_t a = v[0], b = v[1], c = v[2];
    /* t = q (x) (0, v) */
    const int64_t tw = qel_low32(qel_wadd64(qel_wadd64(-(x * a), -(y * b)), -(z * c)) >> 30);
    const int64_t tx = qel_low32(qel_wadd64(qel_wadd64(w * a, y * c), -(z * b)) >> 30);
    const int64_t ty = qel_low32(qel_wadd64(qel_wadd64(w * b, z * a), -(x * c)) >> 30);
    const int64_t tz = qel_low32(qel_wadd64(qel_wadd64(w * c, x * b), -(y * a)) >> 30);
    /* vector part of t (x) (w, -x, -y, -z) */
    out[0] = qel_low32(qel_wadd64(qel_wadd64(-(tw * x), tx * w), qel_wadd64(-(ty * z), tz * y)) >> 30);
    out[1] = qel_low32(qel_wadd64(qel_wadd64(-(tw * y), tx * z), qel_wadd64(ty * w, -(tz * x))) >> 30);
    out[2] = qel_low32(qel_wadd64(qel_wadd64(-(tw * z), -(tx * y)), qel_wadd64(ty * x, tz * w)) >> 30);
}

#endif
