// Stand-in for the companion libraries' maths and quaternion routines (see qeln_outside.h).
#include "cmodels/outside/qeln_outside.h"

#include <math.h>
#include <string.h>

#include "math/qel_fixed.h"
#include "math/qel_rotation.h"

// The sizes are pinned to the word counts the callers reserve for these records.
static_assert(sizeof(InterfaceOrientation) == 19 * 4, "InterfaceOrientation is 19 words");
static_assert(sizeof(Zpu3SensorSetup) == 160, "Zpu3SensorSetup is 40 words");

namespace {

// (a * b) >> 30, rounded to nearest, low 32 bits.
int32_t mul_q30_round(int64_t a, int64_t b)
{
    // 0x20000000 is half of 2^30, so the shift rounds to nearest: 0x60000000 (1.5 in q30) times 1
    // becomes 0x80000000 >> 30 = 2.
    return qel_low32((int64_t)(((uint64_t)(a * b) + 0x20000000u)) >> 30);
}

// out_i = sum_j m(i, j) v_j >> 30, where m(i, j) is r[i*ri + j*rj].
void apply_q30(const int32_t r[9], int ri, int rj, const int32_t v[3], int32_t out[3])
{
    // The rows are summed into res and copied out afterwards, so out may be the same array as v.
    int32_t res[3];
    for (int i = 0; i < 3; ++i) {
        int64_t acc = 0;
        for (int j = 0; j < 3; ++j)
            acc = qel_wadd64(acc, (int64_t)r[i * ri + j * rj] * v[j]);
        res[i] = qel_low32(acc >> 30);
    }
    for (int i = 0; i < 3; ++i) out[i] = res[i];
}

const int32_t kTrigDirectLimit = 0x2000000;

// sin(2t) and cos(2t) in q30 by Taylor series (|2t| <= 1/16 rad, the error terms are below
// one LSB), with halving of larger arguments and doubling of the result.
void sin_cos_2t(int32_t t, int32_t* s_out, int32_t* c_out)
{
    int halvings = 0;
    // Each halving must be undone by a doubling below; t = 0x8000000 halves twice to 0x2000000 and
    // the result is then doubled twice.
    while (t > kTrigDirectLimit || t < -kTrigDirectLimit) {
        t >>= 1;
        ++halvings;
    }
    // The argument unit is 2 rad, so the series runs on a = 2t.
    const int64_t a = (int64_t)t * 2;
    const int64_t a2 = mul_q30_round(a, a);
    const int64_t a3 = mul_q30_round(a2, a);
    const int64_t a4 = mul_q30_round(a2, a2);
    const int64_t a5 = mul_q30_round(a4, a);
    const int64_t a6 = mul_q30_round(a4, a2);
    int64_t s = a - a3 / 6 + a5 / 120;
    int64_t c = (int64_t)QEL_Q30_ONE - a2 / 2 + a4 / 24 - a6 / 720;
    for (int i = 0; i < halvings; ++i) {
        // Double-angle step on the reduced result: sin 2x = 2 s c and cos 2x = c^2 - s^2.
        const int64_t s2 = mul_q30_round(2 * s, c);
        const int64_t c2 = mul_q30_round(c, c) - mul_q30_round(s, s);
        s = s2;
        c = c2;
    }
    *s_out = (int32_t)s;
    *c_out = (int32_t)c;
}

int32_t float_to_q30(float v)
{
    const double scaled = (double)v * 1073741824.0;
    // The value is rounded half away from zero, then clamped to the int32 range so that values at
    // or past 2.0 cannot overflow the cast.
    const double rounded = scaled >= 0.0 ? scaled + 0.5 : scaled - 0.5;
    if (rounded >= 2147483647.0) return INT32_MAX;
    if (rounded <= -2147483648.0) return INT32_MIN;
    return (int32_t)rounded;
}

}  // namespace

extern "C" {

void qeln_math_quat_mult_fxp(const int32_t a[4], const int32_t b[4], int32_t out[4])
{
    const int64_t aw = a[0], ax = a[1], ay = a[2], az = a[3];
    const int64_t bw = b[0], bx = b[1], by = b[2], bz = b[3];
    // Every term is read from the local copies before out is written, which is what lets out alias
    // a or b.
    const int64_t w = qel_wadd64(qel_wadd64(aw * bw, -(ax * bx)), qel_wadd64(-(ay * by), -(az * bz)));
    const int64_t x = qel_wadd64(qel_wadd64(aw * bx, ax * bw), qel_wadd64(ay * bz, -(az * by)));
    const int64_t y = qel_wadd64(qel_wadd64(aw * by, -(ax * bz)), qel_wadd64(ay * bw, az * bx));
    const int64_t z = qel_wadd64(qel_wadd64(aw * bz, ax * by), qel_wadd64(-(ay * bx), az * bw));
    out[0] = qel_low32(w >> 30);
    out[1] = qel_low32(x >> 30);
    out[2] = qel_low32(y >> 30);
    out[3] = qel_low32(z >> 30);
}

void qeln_math_quat_invert_fxp(const int32_t q[4], int32_t out[4])
{
    out[0] = q[0];
    out[1] = qel_wneg32(q[1]);
    out[2] = qel_wneg32(q[2]);
    out[3] = qel_wneg32(q[3]);
}

void qeln_math_quat_rotate_ItoB_fxp(const int32_t q[4], const int32_t v[3], int32_t out[3])
{
    int32_t r[9];
    qel_rotation_itob_q30(q, r);
    // Strides (3, 1) read r row by row, giving R_ItoB v; the BtoI routine below passes (1, 3) to
    // apply the transpose from the same matrix.
    apply_q30(r, 3, 1, v, out);
}

void qeln_math_quat_rotate_BtoI_fxp(const int32_t q[4], const int32_t v[3], int32_t out[3])
{
    int32_t r[9];
    qel_rotation_itob_q30(q, r);
    apply_q30(r, 1, 3, v, out);
}

int32_t qeln_math_scalar_product_fxp(const int32_t a[3], const int32_t b[3])
{
    int64_t acc = 0;
    for (int i = 0; i < 3; ++i) acc = qel_wadd64(acc, (int64_t)a[i] * b[i]);
    return qel_low32(acc >> 30);
}

int32_t qeln_math_sin_q30_fxp(int32_t t)
{
    int32_t s, c;
    sin_cos_2t(t, &s, &c);
    return s;
}

int32_t qeln_math_cos_q30_fxp(int32_t t)
{
    int32_t s, c;
    sin_cos_2t(t, &s, &c);
    return c;
}

void qeln_math_quat_from_accel_flt(const int32_t acc[3], int32_t q[4])
{
    const float ax = (float)acc[0], ay = (float)acc[1], az = (float)acc[2];
    // The horizontal length is the sine of the tilt times the norm; it sets the length of the tilt
    // axis (ay, -ax, 0) below.
    const float horizontal = sqrtf(ax * ax + ay * ay);
    const float norm = sqrtf(ax * ax + ay * ay + az * az);
    q[0] = QEL_Q30_ONE;
    q[1] = q[2] = q[3] = 0;
    if (!(norm > 0.0f)) return;  // no direction
    // A horizontal part under one millionth of the norm leaves no usable axis, so the vector is
    // handled as vertical.
    if (!(horizontal > norm * 1e-6f)) {
        // Vertical: no tilt axis. Straight down is the half turn about x, not the identity.
        if (az < 0.0f) {
            q[0] = 0;
            q[1] = QEL_Q30_ONE;
        }
        return;
    }
    // t is the cosine of the tilt, and the half-angle cosine and sine come from (1 + t)/2 and (1 -
    // t)/2; 1 g along x gives t = 0 and q about (0.7071, 0, -0.7071, 0).
    const float t = az / norm;
    const float half_down = (1.0f - t) * 0.5f, half_up = (1.0f + t) * 0.5f;
    // Float rounding can push t just past 1 or -1, so a negative half term is clamped to 0 before
    // the square root.
    const float s = sqrtf(half_down > 0.0f ? half_down : 0.0f);
    const float c = sqrtf(half_up > 0.0f ? half_up : 0.0f);
    q[0] = float_to_q30(c);
    q[1] = float_to_q30(s * ay / horizontal);
    // q[3] keeps the 0 written above, so the result has no heading.
    q[2] = float_to_q30(-s * ax / horizontal);
}

void qeln_quat_mult_flt(const float a[4], const float b[4], float out[4])
{
    const float w = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    const float x = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    const float y = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    const float z = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}

void qeln_quat_invert_flt(const float q[4], float out[4])
{
    out[0] = q[0];
    out[1] = -q[1];
    out[2] = -q[2];
    out[3] = -q[3];
}

int32_t qeln_get_highest_bit_position(int32_t* x)
{
    const int32_t v = *x;
    if (v <= 0) return 0;
    // One less than the leading zeros brings the top set bit to bit 30: x = 1 gives 30 shifts and
    // x = 0x40000000 gives 0.
    const int32_t shifts = __builtin_clz((uint32_t)v) - 1;
    *x = (int32_t)((uint32_t)v << shifts);
    return shifts;
}

int32_t InterfaceOrientation_Reset(InterfaceOrientation* rec)
{
    // The delta is only ever integrated and the outputs are only ever corrected: zeroed, they
    // would stay zero.
    int32_t* quats[] = {rec->delta, rec->acc_mag, rec->six_axis, rec->nine_axis};
    // The mask word is not written, so the enable bits survive a reset.
    for (int32_t* q : quats) {
        q[0] = QEL_Q30_ONE;
        q[1] = q[2] = q[3] = 0;
    }
    rec->acc_mag_accuracy = QELN_ACCURACY_WORST;
    rec->nine_axis_accuracy = QELN_ACCURACY_WORST;
    return 0;
}

void zpu3_sensor_setup_init(Zpu3SensorSetup* rec, int32_t accel_orientation, int32_t accel_config,
                            int32_t gyro_orientation, int32_t gyro_config0, int32_t gyro_config1, int32_t scale)
{
    // The clear covers every word not set below, including gyro_config[2] and the sample words.
    memset(rec, 0, sizeof *rec);
    rec->accel_orientation = accel_orientation;
    rec->accel_config = accel_config;
    rec->gyro_orientation = gyro_orientation;
    rec->gyro_config[0] = gyro_config0;
    rec->gyro_config[1] = gyro_config1;
    rec->gyro_scale = scale;
}

void zpu3_setup_sensors(Zpu3SensorSetup* rec, const int32_t accel[3], const int32_t gyro[3], Zpu3Extra extra,
                        int32_t arg4, int32_t arg5, int32_t arg6)
{
    (void)extra;
    (void)arg4;
    (void)arg5;
    (void)arg6;
    for (int i = 0; i < 3; ++i) {
        rec->accel_check[i] = accel[i];
        rec->accel[i] = accel[i];
        // With a scale of 0x100000, a rate of 0x40000000 (1.0) gives an increment of 0x100000.
        rec->gyro_increment[i] = qel_low32(((int64_t)gyro[i] * rec->gyro_scale) >> 30);
    }
}

}  // extern "C"
