/* jorvat: fixed-point 5-axis tilt orientation that survives one or two accelerometer axes stuck
 * beyond +-1.5 g. An axis beyond the rail for 181 consecutive samples is masked; its value is
 * rebuilt from the others assuming a 1 g total, which leaves two candidates (positive and negative
 * root), each run through its own kelbrin 6-axis step. Once the device has turned far enough and
 * then stays calm, the candidate whose predicted gravity explains the unmasked axes better is
 * chosen, once, until reset.
 *
 * Units: in1 of Jorvat_update is the int32 acceleration (1 g = 0x2000000), in2 the q30 gyro rate;
 * the caller sets scale_word so that (rate x scale_word) >> 30 is the step's q30 half-angle
 * increment in radians (for 1.0 = 2000 deg/s and a period T s: T x 2000 x pi/360 x 2^30).
 * The caller reads the candidate quaternion from the fusion state that the decision selects:
 * fusion1 for 1 (and while undecided), fusion2 for -1.
 *
 * The calm-sample counter is one per image (file scope), shared by all instances and cleared by
 * Jorvat_reset. */
#ifndef QEL_CMODELS_MOTION_ORIENTATION_JORVAT_H
#define QEL_CMODELS_MOTION_ORIENTATION_JORVAT_H

#include <stdint.h>

#include "cmodels/motion/orientation/five_axis.h"
#include "cmodels/motion/orientation/kelbrin.h"
#include "cmodels/outside/qeln_outside.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Axis-check and choice record. */
typedef struct JorvatCheck {
    QelFiveAxisCheck axes;     /* saturation counters, warm-up counter, ready flag */
    int32_t output_valid;      /* ready and (a decision or no axis masked) */
    int32_t lowpass[2];        /* low-passed residuals */
    int32_t decision;          /* 0 undecided, 1 candidate 1, -1 candidate 2 */
    int32_t mask;
    int32_t predicted[2][3];   /* predicted gravity of both candidates */
    int32_t last_acc[3];
    int32_t residual[2];
    int32_t acc_mean[3];
    int32_t acc_var[3];
    int32_t var_factor;
    int32_t cosine[2];         /* planar-angle cosines (q30) */
    int32_t variance;          /* largest acceleration variance of the unmasked axes */
} JorvatCheck;

typedef struct JorvatState {
    Zpu3SensorSetup setup1;
    KelbrinState fusion1;
    Zpu3SensorSetup setup2;
    KelbrinState fusion2;
    JorvatCheck check;
    int32_t decision;          /* the decision as the update keeps it */
    int32_t mask;              /* bit 0 x, bit 1 y, bit 2 z */
    int32_t prev_acc[3];
    int32_t ref_q[2][4];       /* start quaternions of the candidates */
    int32_t scale_word;        /* multiplier of the set-up records' word 21; set by the caller */
    int32_t first_step;
    int32_t acc_sq;            /* |a|^2 >> 30 */
    int32_t change_cosine;     /* q30 */
} JorvatState;

void Jorvat_reset(JorvatState* state);
void Jorvat_InitVirtualQuat(JorvatCheck* check);
/* One step; in1 and in2 go unchanged to zpu3_setup_sensors. */
void Jorvat_update(JorvatState* state, const int32_t in1[3], const int32_t in2[3]);

#ifdef __cplusplus
}
#endif

#endif
