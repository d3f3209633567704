// jorvat: fixed-point 5-axis tilt orientation with a saturated accelerometer axis.
#include "cmodels/motion/orientation/jorvat.h"

#include "cmodels/motion/orientation/five_axis_flow.h"

#include <string.h>

#include "math/amblin.h"
#include "math/marbet.h"
#include "math/qel_fixed.h"

// Consecutive calm samples, capped at kCalmSamples. Internal linkage: fenwo has its own, and both
// link into one image.
static int32_t shake_count = 0;

namespace {

const int32_t kCalmSamples = 15;
const int32_t kCalmVariance = 3662;
const int32_t kVarFactor = 0xCCCCCCC;          // 0.2
const int32_t kLowpassKeep = 1020054732;       // 0.95
const int32_t kLowpassTake = 53687092;         // 0.05
const int32_t kResidualTie = 2591;
const int32_t kChangeCosine = 1057431687;      // cos 10 deg
const int32_t kPlanarCosine = 1057431686;
const int32_t kCalmAccSq = 2000000;            // |a|^2 >> 30, about 1.38 g
const int64_t kOneGSquared = (int64_t)1 << 50; // (0x2000000)^2

// Gravity of a candidate in the body frame: (0, 0, 1 g) rotated inertial to body.
void Jorvat_PredictBodyAccel(const int32_t q[4], int32_t out[3]) { qel_five_axis_predict(q, out); }

// Zeroes the masked axes of a1, copies it to a2 and writes the root +s into a1's masked axes, -s
// into a2's, s = sqrt(max(0, 1 g^2 - |a1|^2)). Returns s, or -1 (all ones) with no axis masked.
int32_t Jorvat_InitAccForQuat(int32_t mask, int32_t a1[3], int32_t a2[3])
{
    qel_five_axis_split(mask, a1, a2);
    if (mask == 0) return -1;
    uint64_t sum = 0;  // at most 2 x 2^62: one axis at least is masked
    for (int i = 0; i < 3; ++i) sum += (uint64_t)((int64_t)a1[i] * a1[i]);
    const int64_t rest = sum >= (uint64_t)kOneGSquared ? 0 : (kOneGSquared - (int64_t)sum) >> 30;
    const int32_t s = qeln_math_sqrt_q30_fxp((int32_t)rest);
    qel_five_axis_roots(mask, s, a1, a2);
    return s;
}

// Cosine (q30) between two accelerations over the unmasked axes. 1.0 when either inverse square
// root has the mantissa 0x40000000 exactly: a zero vector, and any whose (sum a^2) >> 30 is a
// power of four, 1 g among them.
int32_t Jorvat_CheckAccChange(const int32_t prev[3], const int32_t cur[3], int32_t mask)
{
    int32_t p[3], c[3];
    for (int i = 0; i < 3; ++i) {
        const bool masked = (mask & (1 << i)) != 0;
        p[i] = masked ? 0 : prev[i];
        c[i] = masked ? 0 : cur[i];
    }
    const uint64_t np = qel_sum_sq_shr30(p, 3), nc = qel_sum_sq_shr30(c, 3);
    int32_t ep, ec;
    const int32_t yp = qeln_math_inv_sqrt_q30_fxp(qel_sat32((int64_t)np), &ep);
    const int32_t yc = qeln_math_inv_sqrt_q30_fxp(qel_sat32((int64_t)nc), &ec);
    if (yp == QEL_Q30_ONE || yc == QEL_Q30_ONE) return QEL_Q30_ONE;
    int64_t dot = 0;
    for (int i = 0; i < 3; ++i) dot += ((int64_t)p[i] * c[i]) >> 2;  // three terms below 2^61 each
    const int32_t d = qel_sat32(dot >> 28);
    const int32_t scaled = qel_sat32(qel_shr64((int64_t)d * yp, 30 - ep));
    return qel_sat32(qel_shr64((int64_t)scaled * yc, 30 - ec));
}

// Sum over the unmasked axes of |a_i - p_i|.
int32_t Jorvat_ResidualAbs(const int32_t a[3], const int32_t p[3], int32_t mask)
{
    int64_t r = 0;
    for (int i = 0; i < 3; ++i)
        if (!(mask & (1 << i))) {
            const int64_t d = (int64_t)a[i] - p[i];
            r += d < 0 ? -d : d;
        }
    return qel_sat32(r);
}

// |w| / |d| of d = q^-1 (x) q_ref with the masked axes' vector components zeroed (q30, at most
// 1.0); 0 for a vanishing d.
int32_t Jorvat_CosinePlanarAngle(const int32_t q[4], const int32_t ref[4], int32_t mask)
{
    int32_t d[4];
    const uint64_t n = qel_five_axis_planar_delta(q, ref, mask, d);
    if (n < 1) return 0;
    int32_t e;
    const int32_t y = qeln_math_inv_sqrt_q30_fxp(qel_sat32((int64_t)n), &e);
    const int64_t c = qel_shr64((int64_t)qel_sat_abs32(d[0]) * y, 30 - e);
    return c > QEL_Q30_ONE ? QEL_Q30_ONE : (int32_t)c;
}

// Largest running variance of the unmasked axes.
int32_t Jorvat_ComputeVar(JorvatCheck* check, const int32_t a[3], int32_t mask)
{
    fxpRecursiveVariance3_q30(a, check->acc_mean, check->acc_var, check->var_factor);
    int32_t largest = INT32_MIN;
    for (int i = 0; i < 3; ++i)
        if (!(mask & (1 << i)) && check->acc_var[i] > largest) largest = check->acc_var[i];
    return largest;
}

int32_t Jorvat_PickQuat(JorvatState* s, const int32_t a[3])
{
    JorvatCheck* c = &s->check;
    const int32_t mask = s->mask;
    const int32_t* q[2] = {s->fusion1.q, s->fusion2.q};
    for (int k = 0; k < 2; ++k) {
        Jorvat_PredictBodyAccel(q[k], c->predicted[k]);
        c->residual[k] = Jorvat_ResidualAbs(a, c->predicted[k], mask);
    }
    const int64_t gap = (int64_t)c->residual[0] - c->residual[1];
    if (gap < kResidualTie && gap > -kResidualTie) return 0;
    for (int k = 0; k < 2; ++k) {
        if (c->lowpass[k] == 0)
            c->lowpass[k] = c->residual[k];
        else
            c->lowpass[k] =
                qel_low32(((int64_t)kLowpassKeep * c->lowpass[k] + (int64_t)kLowpassTake * c->residual[k]) >> 30);
        c->cosine[k] = Jorvat_CosinePlanarAngle(q[k], s->ref_q[k], mask);
    }
    c->variance = Jorvat_ComputeVar(c, a, mask);
    shake_count = c->variance < kCalmVariance ? (shake_count < kCalmSamples ? shake_count + 1 : kCalmSamples) : 0;
    if (c->decision == 0 && mask != 0 && (c->cosine[0] < kPlanarCosine || c->cosine[1] < kPlanarCosine) &&
        shake_count == kCalmSamples)
        c->decision = c->lowpass[1] < c->lowpass[0] ? -1 : 1;
    return c->decision;
}

}  // namespace

extern "C" {

void Jorvat_InitVirtualQuat(JorvatCheck* check)
{
    memset(check, 0, sizeof *check);
    check->var_factor = kVarFactor;
}

void Jorvat_reset(JorvatState* state)
{
    qel_five_axis::reset_candidates(state);
    Jorvat_InitVirtualQuat(&state->check);
    shake_count = 0;
}

void Jorvat_update(JorvatState* s, const int32_t in1[3], const int32_t in2[3])
{
    qel_five_axis_setup(&s->setup1, &s->setup2, qel_low32((int64_t)s->setup1.gyro_scale * s->scale_word), in1, in2);

    if (!qel_five_axis::advance_candidates(s, Jorvat_InitAccForQuat, qel_compute_quat_from_accel_q30)) return;
    const int32_t* a1 = s->setup1.accel;

    s->acc_sq = qel_sat32((int64_t)qel_sum_sq_shr30(a1, 3));
    s->change_cosine = Jorvat_CheckAccChange(s->prev_acc, a1, s->mask);
    if (s->acc_sq < kCalmAccSq && s->change_cosine >= kChangeCosine && s->check.decision == 0)
        s->check.decision = Jorvat_PickQuat(s, a1);
    qel_five_axis::finish_step(s);
    s->check.output_valid = s->check.axes.ready && (s->decision != 0 || s->mask == 0) ? 1 : 0;
}

}  // extern "C"
