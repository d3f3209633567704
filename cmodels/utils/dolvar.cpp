// dolvar: gyro integrators, TRIAD, gravity and correction vectors of a q30 quaternion.
#include "cmodels/utils/dolvar.h"

#include "cmodels/outside/qeln_outside.h"
#include "math/amblin.h"
#include "math/marbet.h"
#include "math/qel_fixed.h"
#include "math/qel_norm.h"

namespace {

// Below this (sum g^2) >> 30 (0.0025) the trigonometric step uses (1, g) directly.
const int32_t kTrigSmallAngle = 2684354;
// Largest angle handed to the outside sine and cosine.
const int32_t kTrigArgLimit = 0x2000000;
// Sub-stepped integration splits the increment until (sum g^2) >> 31 is at most this.
const int64_t kLoopStepLimit = 0x40000;
const int32_t kOneAndHalfQ30 = 0x60000000;

// q30 product, (a * b) >> 30 in 64 bits, kept to the low 32 bits.
inline int32_t mq30(int32_t a, int32_t b) { return qel_low32(((int64_t)a * b) >> 30); }
inline int32_t mq29(int32_t a, int32_t b) { return qeln_math_mult_q29_fxp(a, b); }

inline void qel_q_mult(const int32_t a[4], const int32_t b[4], int32_t out[4]) { qeln_math_quat_mult_fxp(a, b, out); }

// Newton renormalisation: k = 1.5 - s/2 with s = |q|^2, q = q k.
void newton_renormalise(int32_t q[4])
{
    // Newton step toward unit length: a length squared of 1.0625 gives k = 0.96875.
    const int64_t s = (int64_t)qel_sum_sq_shr30(q, 4);
    const int32_t k = qel_low32(kOneAndHalfQ30 - (s >> 1));
    for (int i = 0; i < 4; ++i) q[i] = mq30(q[i], k);
}

// q = q + q (x) (0, g), all terms from the old q.
void add_first_order(const int32_t g[3], int32_t q[4])
{
    // The old components are copied first so that every increment is formed from the quaternion
    // before the update.
    const int64_t w = q[0], x = q[1], y = q[2], z = q[3];
    const int64_t gx = g[0], gy = g[1], gz = g[2];
    // The scalar part of q (x) (0, g) is -(x gx + y gy + z gz), which is why dw is subtracted
    // while the vector increments are added.
    const int32_t dw = qel_low32(qel_wadd64(qel_wadd64(x * gx, y * gy), z * gz) >> 30);
    const int32_t dx = qel_low32(qel_wadd64(qel_wadd64(w * gx, y * gz), -(z * gy)) >> 30);
    const int32_t dy = qel_low32(qel_wadd64(qel_wadd64(w * gy, z * gx), -(x * gz)) >> 30);
    const int32_t dz = qel_low32(qel_wadd64(qel_wadd64(w * gz, x * gy), -(y * gx)) >> 30);
    q[0] = qel_wsub32(q[0], dw);
    q[1] = qel_wadd32(q[1], dx);
    q[2] = qel_wadd32(q[2], dy);
    q[3] = qel_wadd32(q[3], dz);
}

// q = q (x) (1 - (sum g^2) >> 31, g); the second-order scalar term taken as INT_MAX when it
// comes out negative if saturate_negative is set.
void multiply_second_order(const int32_t g[3], int32_t q[4], bool saturate_negative)
{
    // t is |g|^2/2 in q30; when that does not fit int32, its low 32 bits can come out negative,
    // and only then does saturate_negative replace it with INT32_MAX.
    int32_t t = qel_low32((int64_t)(qel_sum_sq_shr30(g, 3) >> 1));
    if (saturate_negative && t < 0) t = INT32_MAX;
    const int32_t p[4] = {qel_wsub32(QEL_Q30_ONE, t), g[0], g[1], g[2]};
    // q is both input and output, which the quaternion product allows.
    qel_q_mult(q, p, q);
}

void gravity(const int32_t q[4], int32_t out[3])
{
    const int32_t w = q[0], x = q[1], y = q[2], z = q[3];
    out[0] = qel_wsub32(mq29(x, z), mq29(w, y));
    out[1] = qel_wadd32(mq29(y, z), mq29(w, x));
    // The z component is built from w and z alone, which matches the x and y form only for a unit
    // q, so the quaternion is expected to be normalised.
    out[2] = qel_wsub32(qel_wadd32(mq29(w, w), mq29(z, z)), QEL_Q30_ONE);
}

void north(const int32_t q[4], int32_t out[3])
{
    const int32_t w = q[0], x = q[1], y = q[2], z = q[3];
    out[0] = qel_wsub32(qel_wsub32(QEL_Q30_ONE, mq29(x, x)), mq29(w, w));
    out[1] = qel_wsub32(mq29(z, w), mq29(x, y));
    out[2] = qel_wsub32(qel_wneg32(mq29(x, z)), mq29(y, w));
}

// c_a = unit(acc) x g_q
void tilt_error(const int32_t acc[3], const int32_t g_q[3], int32_t out[3])
{
    int32_t unit_acc[3];
    // Only the direction of acc matters: it is made unit length, so the error does not scale with
    // the acceleration norm.
    qeln_normalize_vector_q30(acc, unit_acc);
    // The cross product of measured and predicted down is zero when they agree; otherwise its
    // direction is the rotation axis between them.
    qeln_cross_product_q30(unit_acc, g_q, out);
}

// c_m = unit(g_q x mag) x n_q
void heading_error(const int32_t mag[3], const int32_t g_q[3], const int32_t n_q[3], int32_t out[3])
{
    int32_t east[3];
    qeln_cross_product_q30(g_q, mag, east);
    // East is normalised so that the magnetic field strength does not scale the heading error.
    qeln_normalize_vector_q30(east, east);
    qeln_cross_product_q30(east, n_q, out);
}

}  // namespace

extern "C" {

void qeln_reset_quat_q30(int32_t q[4])
{
    q[0] = QEL_Q30_ONE;
    q[1] = q[2] = q[3] = 0;
}

void qeln_integrate_gyro_approx1_fxp(const int32_t g[3], int32_t q[4])
{
    // First order plus the cheap Newton step.
    add_first_order(g, q);
    newton_renormalise(q);
}

void qeln_integrate_gyro_approx2_fxp(const int32_t g[3], int32_t q[4])
{
    // First order as in approx1, but with the full normalisation.
    add_first_order(g, q);
    qeln_normalize_quaternion_q30(q);
}

void qeln_integrate_gyro_approx3_fxp(const int32_t g[3], int32_t q[4])
{
    // The second-order product, renormalised by the Newton step.
    multiply_second_order(g, q, false);
    newton_renormalise(q);
}

void qeln_integrate_gyro_approx4_fxp(const int32_t g[3], int32_t q[4])
{
    // The second-order product with the negative-term saturation, fully normalised.
    multiply_second_order(g, q, true);
    qeln_normalize_quaternion_q30(q);
}

void qeln_integrate_gyro_fast_trigo_fxp(const int32_t g[3], int32_t q[4])
{
    // (sum g^2) >> 30, saturated at INT_MAX when it does not fit.
    const uint64_t f64 = qel_sum_sq_shr30(g, 3);
    // The sum is clamped because the inverse square root below takes a 32-bit argument.
    const int32_t f = f64 > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)f64;
    int32_t p[4];
    // Below 0.0025, that is |g| under 0.05, (1, g) is used directly, without trigonometry.
    if (f < kTrigSmallAngle) {
        p[0] = QEL_Q30_ONE;
        p[1] = g[0];
        p[2] = g[1];
        p[3] = g[2];
    } else {
        int32_t e;
        // y with exponent e is used both to make g a unit vector u and to turn f back into a
        // length.
        const int32_t y = qeln_math_inv_sqrt_q30_fxp(f, &e);
        int32_t u[3];
        qel_scale_q30(g, 3, y, e, u);
        // The sine and cosine take their argument in units of 2 rad, so passing |g|/2 yields
        // sin|g| and cos|g|.
        int32_t theta = qel_low32(qel_shr64((int64_t)f * y, 31 - e));  // |g| / 2
        int32_t halvings = 0;
        // Large angles are halved into the range of the sine and cosine and restored by the
        // doublings below; the >> 29 supplies the factor 2 of 2 s c.
        while (theta > kTrigArgLimit) {
            theta >>= 1;
            ++halvings;
        }
        int32_t c = qeln_math_cos_q30_fxp(theta);
        int32_t s = qeln_math_sin_q30_fxp(theta);
        for (int32_t i = 0; i < halvings; ++i) {
            const int32_t s2 = qel_low32(((int64_t)s * c) >> 29);
            const int32_t c2 = qel_low32(((int64_t)c * c - (int64_t)s * s) >> 30);
            s = s2;
            c = c2;
        }
        p[0] = c;
        // p = (cos|g|, sin|g| u), the exact rotation for half-angle vector g.
        for (int i = 0; i < 3; ++i) p[i + 1] = mq30(s, u[i]);
    }
    qel_q_mult(q, p, q);
    qeln_normalize_quaternion_q30(q);
}

void qeln_integrate_scaled_gyro_fxp(const int32_t g[3], int32_t q[4]) { qeln_integrate_gyro_fast_trigo_fxp(g, q); }

void qeln_integrate_gyro_loop_fxp(const int32_t g[3], int32_t q[4])
{
    int64_t d = (int64_t)(qel_sum_sq_shr30(g, 3) >> 1);
    // A zero increment returns at once and leaves q exactly as it was, without renormalising it.
    if (d < 1) return;
    int32_t n = 1;
    int32_t step[3] = {g[0], g[1], g[2]};
    // Each pass halves d and every step component and doubles n; d = 0x100000 takes two passes,
    // ending at d = 0x40000 and n = 4.
    while (d > kLoopStepLimit) {
        d >>= 1;
        for (int i = 0; i < 3; ++i) step[i] >>= 1;
        n *= 2;
    }
    const int32_t p[4] = {(int32_t)(QEL_Q30_ONE - d), step[0], step[1], step[2]};
    // The same small rotation p is applied n times, with a Newton step after each product.
    for (int32_t i = 0; i < n; ++i) {
        qel_q_mult(q, p, q);
        newton_renormalise(q);
    }
}

void qeln_triad_fxp(const int32_t acc[3], const int32_t mag[3], int32_t R[9])
{
    int32_t* row0 = R;
    int32_t* row1 = R + 3;
    int32_t* row2 = R + 6;
    // Row 2 is the unit acceleration; row 1 is unit(acc x mag) and row 0 is row1 x row2.
    qeln_normalize_vector_q30(acc, row2);
    int32_t e[3];
    qeln_cross_product_q30(row2, mag, e);
    int32_t p;
    const int32_t y = qel_inv_norm_q30(e, 3, nullptr, &p);
    // When y is not positive, rows 0 and 1 are not written and keep whatever R held.
    if (y > 0) {
        qel_scale_q30(e, 3, y, p, row1);
        qeln_cross_product_q30(row1, row2, row0);
    }
}

void qeln_android_triad_fxp(const int32_t acc[3], const int32_t mag[3], int32_t R[9])
{
    int32_t* row0 = R;
    int32_t* row1 = R + 3;
    int32_t* row2 = R + 6;
    qeln_normalize_vector_q30(acc, row2);
    int32_t h[3];
    // This variant takes h = mag x acc as row 0 and forms row 1 as row2 x row0.
    qeln_cross_product_q30(mag, row2, h);
    int32_t p;
    const int32_t y = qel_inv_norm_q30(h, 3, nullptr, &p);
    if (y > 0) {
        qel_scale_q30(h, 3, y, p, row0);
        qeln_cross_product_q30(row2, row0, row1);
    }
}

void qeln_quat_to_gravity_fxp(const int32_t q[4], int32_t out[3]) { gravity(q, out); }

void qeln_angle_from_acc_correction_fxp(const int32_t acc[3], const int32_t q[4], int32_t out[3])
{
    int32_t g_q[3];
    gravity(q, g_q);
    tilt_error(acc, g_q, out);
}

void qeln_angle_from_mag_correction_fxp(const int32_t mag[3], const int32_t q[4], int32_t out[3])
{
    int32_t g_q[3], n_q[3];
    gravity(q, g_q);
    north(q, n_q);
    heading_error(mag, g_q, n_q, out);
}

void qeln_quat_6x_correction_fxp(const int32_t acc[3], int32_t q[4], int32_t corr[3], int32_t grav[3])
{
    int32_t g_q[3], c[3];
    gravity(q, g_q);
    tilt_error(acc, g_q, c);
    for (int i = 0; i < 3; ++i) {
        // The tilt error is halved before it is used as the q30 half-angle increment.
        corr[i] = c[i] >> 1;
        grav[i] = g_q[i];
    }
    qeln_integrate_scaled_gyro_fxp(corr, q);
}

void qeln_quat_9x_correction_fxp(const int32_t acc[3], const int32_t mag[3], int32_t q[4], int32_t corr[3],
                                 int32_t threshold)
{
    int32_t g_q[3], n_q[3], c_a[3], c_m[3];
    gravity(q, g_q);
    north(q, n_q);
    tilt_error(acc, g_q, c_a);
    heading_error(mag, g_q, n_q, c_m);
    bool drop_heading = false;
    for (int i = 0; i < 3; ++i) {
        const int64_t magnitude = c_m[i] < 0 ? -(int64_t)c_m[i] : (int64_t)c_m[i];
        // If any single heading component is smaller than the threshold, the whole heading term is
        // dropped; the magnitude is taken in 64 bits so that INT32_MIN can be negated.
        if (magnitude < threshold) drop_heading = true;
    }
    // The sum of the two errors is halved, as in the 6-axis case, before it is integrated into q.
    for (int i = 0; i < 3; ++i) corr[i] = (int32_t)(((int64_t)c_a[i] + (drop_heading ? 0 : c_m[i])) >> 1);
    qeln_integrate_scaled_gyro_fxp(corr, q);
}

}  // extern "C"
