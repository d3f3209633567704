/* quindle: pocket-to-eye gestures from the accelerometer alone, in single precision.
 *
 * A snap is a sharp flick after the device was lying down (its z axis horizontal, as in a
 * pocket); a pick-up lifts it from there toward the eyes (z up). The acceleration is given in g,
 * low-passed, and converted to centi-g integers; its magnitude is followed inside a band around
 * 1 g whose width adapts to the noise a still detector measures, and a gesture fires when the
 * counters of samples above, below and inside the band fall inside the configured windows.
 *
 * Parameters: time parameters in any unit, divided by the sample period given with them (a
 * quotient is kept within 0..32767, so that no window silently becomes negative); norm
 * parameters in milli-g (n1, n2 the limits of the band, n3 lateral, n4 vertical and n5 down
 * thresholds), n6 the noise factor and n7 the still detector's threshold on the variance value
 * (the variance of the magnitude in 1e-3 g^2); the thresholds, n6 and n7 are kept within
 * 0..32767 and the squared limits at most INT32_MAX.
 *
 * The band's lower bound is (max(0, 100 - m))^2 for a noise margin m in centi-g, so that a large
 * margin widens the band instead of shutting 1 g out of it. Acceleration values that are NaN
 * read as 0.
 * The module has no defaults for them: set them, then call Quindle_Reset. */
#ifndef QEL_CMODELS_MOTION_GESTURE_QUINDLE_H
#define QEL_CMODELS_MOTION_GESTURE_QUINDLE_H

#include <stdint.h>

#include "cmodels/outside/signal_blocks.h"
#include "cmodels/utils/garrit.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuindleState {
    uint8_t first;          /* 1 after reset: the counters are cleared on the next step */
    uint8_t down;           /* the device was seen lying down on the last step */
    uint16_t calm_count;    /* consecutive samples with the magnitude inside the band */
    int16_t high_count;     /* samples above the band in the current excursion */
    int16_t low_count;      /* samples below the band in the current excursion */
    uint16_t down_timer;    /* samples since the device lay down, up to 65535 */
    int16_t delay;          /* negative count-down after a detection */
    StillDetection1dV1IntOutput still;
    int32_t upper_bound;    /* band for the squared magnitude, centi-g^2 */
    int32_t lower_bound;
    int32_t upper_limit;    /* (n1/10)^2 */
    int32_t lower_limit;    /* (n2/10)^2 */
    int16_t lateral_threshold, vertical_threshold, down_threshold; /* centi-g */
    int16_t noise_factor, detector_parameter;
    int16_t t[9]; /* t1 .. t9 in samples */
    StillDetection1dV1Int detector;
    QelnVarianceExponentialFlt variance;
    Qeln3DLinearFilter1stOrder filter;
} QuindleState;

/* Flags and counters cleared (first flag 1), band bounds = upper, lower (centi-g^2), the
 * variance and the filter restarted, the still detector reset with n7 and t9. */
void Quindle_Reset(QuindleState* st, int32_t upper, int32_t lower);
/* t_k / period, each kept within 0..32767; every window 0 when the period is 0. */
void Quindle_SetTimeParams(QuindleState* st, int32_t period, int32_t t1, int32_t t2, int32_t t3, int32_t t4,
                           int32_t t5, int32_t t6, int32_t t7, int32_t t8, int32_t t9);
void Quindle_SetNormParams(QuindleState* st, int32_t n1, int32_t n2, int32_t n3, int32_t n4, int32_t n5, int32_t n6,
                           int32_t n7);
/* One sample acc (g). Return 1 when the step ran; *detected is then 1 for a gesture, else 0.
 * Return 0 during the t8 samples after a detection, *detected left as it is. */
int32_t Quindle_UpdateSnap(QuindleState* st, const float acc[3], int8_t* detected);
int32_t Quindle_UpdatePickUp(QuindleState* st, const float acc[3], int8_t* detected);

#ifdef __cplusplus
}
#endif

#endif
