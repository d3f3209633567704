/* kelbrin: fixed-point model of the motion processor's 6-axis fusion step: gyro integration of a
 * q30 quaternion (w, x, y, z) and a levelling correction from the accelerometer.
 *
 * Units: the set-up record holds the acceleration with 1 g = 0x2000000 (words 5..7) and the gyro
 * increment of the step as a q30 half-angle vector in radians (words 14..16); the quaternion takes
 * body vectors to the world frame, whose z axis is up (the accelerometer reads +1 g on z at rest).
 *
 * The caller owns the state and the set-up record; nothing here allocates or keeps global state. */
#ifndef QEL_CMODELS_MOTION_ORIENTATION_KELBRIN_H
#define QEL_CMODELS_MOTION_ORIENTATION_KELBRIN_H

#include <stdint.h>

#include "cmodels/outside/qeln_outside.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KelbrinState {
    int32_t q[4];               /* words 0..3: quaternion */
    int32_t gain_plausible;     /* word 4: gain when the acceleration is plausible, 0x3E03300 */
    int32_t gain_full;          /* word 5: gain without the plausibility test, 0x40000000 */
    int32_t gain;               /* word 6: gain of the current step */
    int32_t correction[2];      /* words 7, 8 */
    int32_t accel_world[3];     /* words 9..11: the acceleration in the world frame */
    int32_t accel_world_sq;     /* word 12: its squared norm (>> 30) */
    int32_t plausibility_test;  /* word 13: 1 on, 0 off */
    int16_t first_step;         /* word 14: 1 after init */
    int16_t reserved14;
    Zpu3SensorSetup* setup;     /* word 15 */
} KelbrinState;

/* Clears the state, stores setup, q = identity, gains 0x3E03300 and 0x40000000, test on, first
 * step pending. */
void kelbrin_init(KelbrinState* state, Zpu3SensorSetup* setup);
/* One step on the set-up record's current acceleration and gyro increment. The first step after
 * init starts q from the tilt of the acceleration. An acceleration whose squared norm lies outside
 * [0.81, 1.21) g^2 skips the correction while the test is on. */
void kelbrin(KelbrinState* state);

#ifdef __cplusplus
}
#endif

#endif
