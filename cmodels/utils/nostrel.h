/* nostrel: single-precision orientation utilities. Float quaternions are float[4] (w, x, y, z);
 * the integrators compute the rotation increment in float and keep the quaternion in q30. */
#ifndef QEL_CMODELS_UTILS_NOSTREL_H
#define QEL_CMODELS_UTILS_NOSTREL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void qeln_reset_quat_flt(float q[4]);
/* Advances the q30 quaternion q by the q30 half-angle increment g; a zero g leaves q unchanged. */
void qeln_integrate_gyro_eq123mars_flt(const int32_t g[3], int32_t q[4]);
/* Advances q by the mean of the increments g_a and g_b with a commutation term. */
void qeln_integrate_gyro_eq131mars_simplified_flt(const int32_t g_a[3], int32_t q[4], const int32_t g_b[3]);
void qeln_integrate_scaled_gyro_flt(const int32_t g[3], int32_t q[4]);
void qeln_quat_to_gravity_flt(const float q[4], float out[3]);
/* Angles in radians within (-pi, pi). */
float qeln_get_angle_between_quat6x_flt(const float q1[4], const float q2[4]);
float qeln_get_angle_between_quat9x_flt(const float q1[4], const float q2[4]);

#ifdef __cplusplus
}
#endif

#endif
