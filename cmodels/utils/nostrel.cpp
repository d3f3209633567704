// nostrel: float gyro integrators on a q30 quaternion, float gravity and angles between
// orientations.
#include "cmodels/utils/nostrel.h"

#include <math.h>

#include "cmodels/outside/qeln_outside.h"
#include "math/amblin.h"

namespace {

const double kTwoPi = 6.283185307179586;
const float kPiAbove = 3.14159274f;  // the float just above pi
const float kTwoPiF = 6.2831855f;

inline void qel_q_mult(const int32_t a[4], const int32_t b[4], int32_t out[4]) { qeln_math_quat_mult_fxp(a, b, out); }

// q30 holds v times 2^30, so 2^30 reads as 1.0.
float q30_to_float(int32_t v) { return (float)v / powf(2.0f, 30.0f); }

// Truncates toward zero; unit-quaternion components (|v| <= 1) fit in int32.
int32_t float_to_q30(float v) { return (int32_t)((double)v * pow(2.0, 30.0)); }

// q = q (x) p for a float unit quaternion p, then exact renormalisation.
void apply_increment(const float p[4], int32_t q[4])
{
    const int32_t pq[4] = {float_to_q30(p[0]), float_to_q30(p[1]), float_to_q30(p[2]), float_to_q30(p[3])};
    // The increment is multiplied on the right of q, and renormalising removes the rounding added
    // by the q30 conversion.
    qel_q_mult(q, pq, q);
    qeln_normalize_quaternion_q30(q);
}

float length3(const float v[3]) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void cross3(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// fmod(2 atan2(s, c), 2 pi) in double, then wrapped into (-pi, pi).
float doubled_angle(float s, float c)
{
    // atan2 returns [-pi, pi], so the doubled angle lies in [-2pi, 2pi] before wrapping. Example s
    // = 1, c = -1: 2 (3pi/4) ≈ 4.712 >= pi, wrapped to -pi/2.
    float angle = (float)fmod(2.0 * atan2((double)s, (double)c), kTwoPi);
    if (angle >= kPiAbove) angle -= kTwoPiF;
    if (-angle >= kPiAbove) angle += kTwoPiF;
    return angle;
}

}  // namespace

extern "C" {

void qeln_reset_quat_flt(float q[4])
{
    q[0] = 1.0f;
    q[1] = q[2] = q[3] = 0.0f;
}

void qeln_integrate_gyro_eq123mars_flt(const int32_t g[3], int32_t q[4])
{
    const float v[3] = {q30_to_float(g[0]), q30_to_float(g[1]), q30_to_float(g[2])};
    const float theta = length3(v);
    if (!(theta > 0.0f)) return;  // no rotation axis: q stays as it is
    const float s = sinf(theta);
    // g is a half angle, so (cos|g|, sin|g| g/|g|) is a unit quaternion rotating by 2|g|.
    const float p[4] = {cosf(theta), v[0] / theta * s, v[1] / theta * s, v[2] / theta * s};
    apply_increment(p, q);
}

void qeln_integrate_gyro_eq131mars_simplified_flt(const int32_t g_a[3], int32_t q[4], const int32_t g_b[3])
{
    const float a[3] = {q30_to_float(g_a[0]), q30_to_float(g_a[1]), q30_to_float(g_a[2])};
    const float b[3] = {q30_to_float(g_b[0]), q30_to_float(g_b[1]), q30_to_float(g_b[2])};
    const float m[3] = {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f};
    const float theta = length3(m);
    if (!(theta > 0.0f)) return;  // no rotation axis: q stays as it is
    float c[3];
    cross3(b, a, c);
    const float s = sinf(theta);
    // The b x a / 6 commutation term is added to the vector part of the mean increment, which
    // breaks unit length; hence the renormalisation.
    float p[4] = {cosf(theta), m[0] / theta * s + c[0] / 6.0f, m[1] / theta * s + c[1] / 6.0f,
                  m[2] / theta * s + c[2] / 6.0f};
    const float norm = sqrtf(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + p[3] * p[3]);
    for (int i = 0; i < 4; ++i) p[i] /= norm;
    apply_increment(p, q);
}

void qeln_integrate_scaled_gyro_flt(const int32_t g[3], int32_t q[4]) { qeln_integrate_gyro_eq123mars_flt(g, q); }

void qeln_quat_to_gravity_flt(const float q[4], float out[3])
{
    // For a unit quaternion the result has unit length; the identity gives (0, 0, 1).
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    out[0] = 2.0f * (x * z - w * y);
    out[1] = 2.0f * (y * z + w * x);
    out[2] = 2.0f * (z * z + w * w) - 1.0f;
}

float qeln_get_angle_between_quat6x_flt(const float q1[4], const float q2[4])
{
    float g1[3], g2[3], n[3];
    qeln_quat_to_gravity_flt(q1, g1);
    qeln_quat_to_gravity_flt(q2, g2);
    // s = |g2 x g1| is never negative, so atan2 stays in [0, pi] before doubling.
    cross3(g2, g1, n);
    const float s = length3(n);
    const float c = g1[0] * g2[0] + g1[1] * g2[1] + g1[2] * g2[2];
    return doubled_angle(s, c);
}

float qeln_get_angle_between_quat9x_flt(const float q1[4], const float q2[4])
{
    float inv[4], r[4];
    // r = q1 q2^-1; with s its vector length and r[0] its scalar, atan2 is half the relative
    // rotation, and a negative r[0] wraps to a negative angle.
    qeln_quat_invert_flt(q2, inv);
    qeln_quat_mult_flt(q1, inv, r);
    const float s = length3(r + 1);
    return doubled_angle(s, r[0]);
}

}  // extern "C"
