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
 * written as a q30 quaternion; the identity for a vector without a usable horizontal part or
 * length. Computed in single precision. */
void qeln_math_quat_from_accel_flt(const int32_t acc[3], int32_t q[4]);
/* Float quaternions: out = a (x) b, out = conjugate of q. out may alias the inputs. */
void qeln_quat_mult_flt(const float a[4], const float b[4], float out[4]);
void qeln_quat_invert_flt(const float q[4], float out[4]);
/* Shifts a positive *x left until bit 30 is its top bit (1.0 <= *x < 2.0 in q30, within one
 * doubling of [744261118, 1488522236]) and returns the number of shifts. A value <= 0 is left
 * as it is and 0 is returned. */
int32_t qeln_get_highest_bit_position(int32_t* x);

#ifdef __cplusplus
}
#endif

#endif
