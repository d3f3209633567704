/* fenwo: the float twin of jorvat (5-axis tilt orientation with a saturated accelerometer axis).
 * It runs the same flow on the same fixed-point kelbrin fusion states; the residuals, low-pass,
 * planar cosines, acceleration variance (five-sample window) and the scale word are in floating
 * point, and it has no output-valid flag. Units as in jorvat.h; the scale word is a double.
 *
 * The calm-sample counter is one per image (file scope), shared by all instances and cleared by
 * Fenwo_reset. */
#ifndef QEL_CMODELS_MOTION_ORIENTATION_FENWO_H
#define QEL_CMODELS_MOTION_ORIENTATION_FENWO_H

#include <stdint.h>

#include "cmodels/motion/orientation/five_axis.h"
#include "cmodels/motion/orientation/kelbrin.h"
#include "cmodels/outside/qeln_outside.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FENWO_WINDOW 5

typedef struct FenwoCheck {
    QelFiveAxisCheck axes;
    float lowpass[2];
    int32_t decision;          /* 0 undecided, 1 candidate 1, -1 candidate 2 */
    int32_t mask;
    int32_t predicted[2][3];
    int32_t last_acc[3];
    float residual[2];
    float cosine[2];
    float variance;
    float window[3][FENWO_WINDOW]; /* last five samples per axis */
    int32_t window_fill;
    int32_t window_next;
    float residual_sum[2];     /* running sums of both residuals */
    int32_t larger_count[2];   /* how often each residual was the larger */
} FenwoCheck;

typedef struct FenwoState {
    Zpu3SensorSetup setup1;
    KelbrinState fusion1;
    Zpu3SensorSetup setup2;
    KelbrinState fusion2;
    FenwoCheck check;
    int32_t decision;
    int32_t mask;
    int32_t prev_acc[3];
    int32_t ref_q[2][4];
    double scale_word;         /* multiplier of the set-up records' word 21; set by the caller */
    int32_t first_step;
    float acc_sq;              /* |a|^2 >> 33 */
    float change_cosine;
} FenwoState;

void Fenwo_reset(FenwoState* state);
void Fenwo_InitVirtualQuat(FenwoCheck* check);
void Fenwo_update(FenwoState* state, const int32_t in1[3], const int32_t in2[3]);

#ifdef __cplusplus
}
#endif

#endif
