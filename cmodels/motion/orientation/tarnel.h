/* tarnel: fixed-point model of the motion processor's 3-axis levelling step: the gyro vector is
 * taken into the world frame and the quaternion is turned so that it comes to lie along the world
 * vertical. The step does not advance the quaternion by the gyro itself.
 *
 * Units: q30 quaternion (w, x, y, z), body to world, world z up; the gyro input is any q30 vector
 * (the correction scales with it).
 *
 * The caller owns both records and clears the state before tarnel_init: init sets only w of the
 * quaternion and leaves x, y and z as they are. */
#ifndef QEL_CMODELS_MOTION_ORIENTATION_TARNEL_H
#define QEL_CMODELS_MOTION_ORIENTATION_TARNEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarnelState {
    int32_t reserved[21];   /* words 0..20: not used by the step */
    int32_t gyro[3];        /* words 21..23: gyro input */
    int32_t cleared;        /* word 24: cleared by init */
    int32_t gain;           /* word 25: K */
    int32_t q[4];           /* words 26..29 */
    int32_t vertical;       /* word 30: last vertical world component of the gyro */
} TarnelState;

typedef struct TarnelOutput {
    int32_t cleared[2];     /* words 0, 1: only cleared by init */
    int32_t correction[2];  /* words 2, 3 */
    int32_t gyro_world[3];  /* words 4..6 */
} TarnelOutput;

/* Word 24 = 0, K = 0x40000000, q.w = 0x40000000 (x, y, z kept), the output cleared. */
void tarnel_init(TarnelOutput* out, TarnelState* state);
/* One step; returns the vertical world component of the gyro vector (also in word 30). */
int32_t tarnel(TarnelOutput* out, TarnelState* state);

#ifdef __cplusplus
}
#endif

#endif
