/* dolvar: fixed-point orientation primitives shared by the filters: gyro integration of a q30
 * quaternion (w, x, y, z), TRIAD matrices, the gravity of a quaternion, and tilt and heading
 * corrections. Gyro increments g are q30 half-angle vectors: a small increment is the rotation
 * quaternion (1, g). No state is kept; q is updated in place. */
#ifndef QEL_CMODELS_UTILS_DOLVAR_H
#define QEL_CMODELS_UTILS_DOLVAR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void qeln_reset_quat_q30(int32_t q[4]);
void qeln_integrate_gyro_approx1_fxp(const int32_t g[3], int32_t q[4]);
void qeln_integrate_gyro_approx2_fxp(const int32_t g[3], int32_t q[4]);
void qeln_integrate_gyro_approx3_fxp(const int32_t g[3], int32_t q[4]);
void qeln_integrate_gyro_approx4_fxp(const int32_t g[3], int32_t q[4]);
void qeln_integrate_gyro_fast_trigo_fxp(const int32_t g[3], int32_t q[4]);
void qeln_integrate_scaled_gyro_fxp(const int32_t g[3], int32_t q[4]);
void qeln_integrate_gyro_loop_fxp(const int32_t g[3], int32_t q[4]);

void qeln_triad_fxp(const int32_t acc[3], const int32_t mag[3], int32_t R[9]);
void qeln_android_triad_fxp(const int32_t acc[3], const int32_t mag[3], int32_t R[9]);
void qeln_quat_to_gravity_fxp(const int32_t q[4], int32_t out[3]);
void qeln_angle_from_acc_correction_fxp(const int32_t acc[3], const int32_t q[4], int32_t out[3]);
void qeln_angle_from_mag_correction_fxp(const int32_t mag[3], const int32_t q[4], int32_t out[3]);
void qeln_quat_6x_correction_fxp(const int32_t acc[3], int32_t q[4], int32_t corr[3], int32_t grav[3]);
void qeln_quat_9x_correction_fxp(const int32_t acc[3], const int32_t mag[3], int32_t q[4], int32_t corr[3],
                                 int32_t threshold);

#ifdef __cplusplus
}
#endif

#endif
