/* Routines of the companion embedded libraries that the algorithm modules call. This is our
 * own small stand-in for those libraries: it is built beside the modules (host and target) so
 * that they can be tested and linked, but it is not one of the deliverable modules.
 *
 * Formats: q30 (1.0 = 0x40000000); quaternions are (w, x, y, z), w first. */
#ifndef QEL_CMODELS_OUTSIDE_QELN_OUTSIDE_H
#define QEL_CMODELS_OUTSIDE_QELN_OUTSIDE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* out = a (x) b, Hamilton product in q30. out may be the same buffer as a or b. */
void qeln_math_quat_mult_fxp(const int32_t a[4], const int32_t b[4], int32_t out[4]);
/* out = conjugate of q (the inverse of a unit quaternion). out may be q. */
void qeln_math_quat_invert_fxp(const int32_t q[4], int32_t out[4]);
/* out = R_ItoB(q) v: v rotated from the inertial to the body frame, R_ItoB being the matrix of
 * qel_quaternion_to_rotation_R_ItoB, so that rotating (0, 0, 1) gives the gravity of q. */
void qeln_math_quat_rotate_ItoB_fxp(const int32_t q[4], const int32_t v[3], int32_t out[3]);
/* out = R_ItoB(q)^T v: v rotated from the body to the inertial frame. */
void qeln_math_quat_rotate_BtoI_fxp(const int32_t q[4], const int32_t v[3], int32_t out[3]);
/* (a . b) >> 30 with a 64-bit sum: the q30 dot product of two q30 vectors. */
int32_t qeln_math_scalar_product_fxp(const int32_t a[3], const int32_t b[3]);
/* sin(2t) and cos(2t) in q30 for a q30 t: the argument unit is 2 rad, so that a half angle
 * passed by the gyro integrators gives the sine and cosine of the full angle. Accurate to a few
 * LSB for |t| <= 0x2000000; larger arguments are reduced by halving and doubling. */
int32_t qeln_math_sin_q30_fxp(int32_t t);
int32_t qeln_math_cos_q30_fxp(int32_t t);
/* Tilt quaternion (no heading) of an acceleration vector given as int32 (any common scale),
 * written as a q30 quaternion. A vertical vector gives the identity when it points up (+z) and
 * the half turn about x, (0, 1, 0, 0), when it points down, so that a start upside down is
 * upside down; a zero vector gives the identity. Computed in single precision. */
void qeln_math_quat_from_accel_flt(const int32_t acc[3], int32_t q[4]);
/* Float quaternions: out = a (x) b, out = conjugate of q. out may alias the inputs. */
void qeln_quat_mult_flt(const float a[4], const float b[4], float out[4]);
void qeln_quat_invert_flt(const float q[4], float out[4]);
/* Shifts a positive *x left until bit 30 is its top bit (1.0 <= *x < 2.0 in q30, within one
 * doubling of [744261118, 1488522236]) and returns the number of shifts. A value <= 0 is left
 * as it is and 0 is returned. */
int32_t qeln_get_highest_bit_position(int32_t* x);

/* Orientation output record of the orientation filters (19 words). Quaternions q30 (w, x, y, z);
 * accuracies are angles in q27 with 421657428 (pi) the worst value. */
typedef struct InterfaceOrientation {
    int32_t mask;              /* bit 0 accelerometer-plus-magnetometer, bit 1 6-axis, bit 2 9-axis */
    int32_t delta[4];          /* gyro delta quaternion, only ever integrated */
    int32_t acc_mag[4];        /* accelerometer-plus-magnetometer quaternion */
    int32_t acc_mag_accuracy;
    int32_t six_axis[4];
    int32_t nine_axis[4];
    int32_t nine_axis_accuracy;
} InterfaceOrientation;

#define QELN_ACCURACY_WORST ((int32_t)421657428)

/* Keeps the enable mask; sets the delta and the three output quaternions to the identity and both
 * accuracies to the worst value. Returns 0. */
int32_t InterfaceOrientation_Reset(InterfaceOrientation* rec);

/* Motion-processor sensor set-up record (40 words). The algorithm modules read words 2..4 and
 * 5..7, the acceleration with 1 g = 0x2000000, and words 14..16, the gyro increment of the step
 * (q30 half-angle, radians); word 21 is the gyro angle scale that the caller sets before each
 * zpu3_setup_sensors call. The other words are this stand-in's own. */
typedef struct Zpu3SensorSetup {
    int32_t accel_orientation; /* word 0: axis code (0x88 the identity) */
    int32_t accel_config;      /* word 1 */
    int32_t accel_check[3];    /* words 2..4 */
    int32_t accel[3];          /* words 5..7 */
    int32_t gyro_orientation;  /* word 8 */
    int32_t gyro_config[3];    /* words 9..11 */
    int32_t reserved12[2];
    int32_t gyro_increment[3]; /* words 14..16 */
    int32_t reserved17[4];
    int32_t gyro_scale;        /* word 21: increment = (rate x scale) >> 30 */
    int32_t reserved22[18];
} Zpu3SensorSetup;

/* Extra inputs of zpu3_setup_sensors that this stand-in does not use. */
typedef struct Zpu3Extra {
    int32_t first;
    int32_t second;
} Zpu3Extra;

/* Clears the record and stores the set-up codes; the gyro scale (word 21) becomes scale. */
void zpu3_sensor_setup_init(Zpu3SensorSetup* rec, int32_t accel_orientation, int32_t accel_config,
                            int32_t gyro_orientation, int32_t gyro_config0, int32_t gyro_config1, int32_t scale);
/* One sample: accel (int32, 1 g = 0x2000000) is copied to words 2..4 and 5..7; the gyro rate
 * (q30) gives words 14..16 = (rate_i x word 21) >> 30, in 64 bits. */
void zpu3_setup_sensors(Zpu3SensorSetup* rec, const int32_t accel[3], const int32_t gyro[3], Zpu3Extra extra,
                        int32_t arg4, int32_t arg5, int32_t arg6);

#ifdef __cplusplus
}
#endif

#endif
