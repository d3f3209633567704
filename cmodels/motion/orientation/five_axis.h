/* Inline steps shared by the 5-axis orientation twins (jorvat, fenwo): the saturated-axis check,
 * the predicted body gravity of a candidate and the correction of the masked axes. Static inline:
 * nothing is exported. Accelerations are int32 with 1 g = 0x2000000. */
#ifndef QEL_CMODELS_MOTION_ORIENTATION_FIVE_AXIS_H
#define QEL_CMODELS_MOTION_ORIENTATION_FIVE_AXIS_H

#include <stdint.h>

#include "cmodels/outside/qeln_outside.h"
#include "math/qel_fixed.h"

#define QEL_FIVE_AXIS_ONE_G ((int32_t)0x2000000)
#define QEL_FIVE_AXIS_RAIL ((int32_t)0x3000000) /* 1.5 g */
#define QEL_FIVE_AXIS_COUNT 181                 /* samples beyond the rail that mask an axis; warm-up */

/* Per-axis saturation counters, the warm-up counter and the ready flag. */
typedef struct QelFiveAxisCheck {
    int32_t count[3];
    int32_t warmup;
    int32_t ready;
} QelFiveAxisCheck;

/* Counts each axis while |a| >= 1.5 g (0 otherwise, held at 181) and returns the mask of the axes
 * at 181 (bit 0 x, bit 1 y, bit 2 z); the warm-up counter grows to 181 and then sets ready. */
static inline int32_t qel_five_axis_check(QelFiveAxisCheck* c, const int32_t a[3])
{
    int32_t mask = 0;
    for (int i = 0; i < 3; ++i) {
        if (a[i] >= QEL_FIVE_AXIS_RAIL || a[i] <= -QEL_FIVE_AXIS_RAIL) {
            if (c->count[i] < QEL_FIVE_AXIS_COUNT) ++c->count[i];
        } else {
            c->count[i] = 0;
        }
        if (c->count[i] >= QEL_FIVE_AXIS_COUNT) mask |= 1 << i;
    }
    if (c->warmup < QEL_FIVE_AXIS_COUNT) ++c->warmup;
    if (c->warmup >= QEL_FIVE_AXIS_COUNT) c->ready = 1;
    return mask;
}

/* Gravity (0, 0, 1 g) rotated from the inertial to the body frame by a candidate's quaternion. */
static inline void qel_five_axis_predict(const int32_t q[4], int32_t out[3])
{
    const int32_t gravity[3] = {0, 0, QEL_FIVE_AXIS_ONE_G};
    qeln_math_quat_rotate_ItoB_fxp(q, gravity, out);
}

/* The masked axes of a take the predicted gravity of q times scale. */
static inline void qel_five_axis_correct(const int32_t q[4], int32_t mask, int32_t a[3], int32_t scale)
{
    int32_t p[3];
    qel_five_axis_predict(q, p);
    for (int i = 0; i < 3; ++i)
        if (mask & (1 << i)) a[i] = (int32_t)((uint32_t)p[i] * (uint32_t)scale);
}

/* d = q^-1 (x) ref with the masked axes' vector components zeroed; returns |d|^2 >> 30. */
static inline uint64_t qel_five_axis_planar_delta(const int32_t q[4], const int32_t ref[4], int32_t mask, int32_t d[4])
{
    int32_t inv[4];
    qeln_math_quat_invert_fxp(q, inv);
    qeln_math_quat_mult_fxp(inv, ref, d);
    for (int i = 0; i < 3; ++i)
        if (mask & (1 << i)) d[i + 1] = 0;
    return qel_sum_sq_shr30(d, 4);
}

/* Update step 1: both set-up records take the sample with word 21 = scale; the first record's
 * word 21 gets its old value back. */
static inline void qel_five_axis_setup(Zpu3SensorSetup* s1, Zpu3SensorSetup* s2, int32_t scale, const int32_t in1[3],
                                       const int32_t in2[3])
{
    const int32_t saved = s1->gyro_scale;
    const Zpu3Extra none = {0, 0};
    s1->gyro_scale = scale;
    s2->gyro_scale = scale;
    zpu3_setup_sensors(s1, in1, in2, none, 0, 0, 0);
    zpu3_setup_sensors(s2, in1, in2, none, 0, 0, 0);
    s1->gyro_scale = saved;
}

/* Update step 4: the masked axes of candidate 1's acceleration a1 from its quaternion q1; a1 is
 * copied to a2, whose masked axes then come from q2. */
static inline void qel_five_axis_correct_both(const int32_t q1[4], const int32_t q2[4], int32_t mask, int32_t a1[3],
                                              int32_t a2[3])
{
    qel_five_axis_correct(q1, mask, a1, 1);
    for (int i = 0; i < 3; ++i) a2[i] = a1[i];
    qel_five_axis_correct(q2, mask, a2, 1);
}

/* Zeroes the masked axes of a1 and copies it to a2. */
static inline void qel_five_axis_split(int32_t mask, int32_t a1[3], int32_t a2[3])
{
    for (int i = 0; i < 3; ++i) {
        if (mask & (1 << i)) a1[i] = 0;
        a2[i] = a1[i];
    }
}

/* Writes +s into the masked axes of a1 and -s into those of a2. */
static inline void qel_five_axis_roots(int32_t mask, int32_t s, int32_t a1[3], int32_t a2[3])
{
    for (int i = 0; i < 3; ++i)
        if (mask & (1 << i)) {
            a1[i] = s;
            a2[i] = -s;
        }
}

#endif
