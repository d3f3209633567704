// fenwo: float twin of jorvat (5-axis tilt orientation with a saturated accelerometer axis).
#include "cmodels/motion/orientation/fenwo.h"

#include "cmodels/motion/orientation/five_axis_flow.h"

#include <math.h>
#include <string.h>

#include "math/qel_fixed.h"

// Consecutive calm samples, capped at kCalmSamples. Internal linkage: jorvat has its own, and both
// link into one image.
static int32_t shake_count = 0;

namespace {

const int32_t kCalmSamples = 15;
const float kCalmVariance = 3.93216e12f;
// Keep and take add to one, so the low-pass is a weighted mean: low-pass 100 and residual 200 give
// 95 + 10 = 105.
const float kLowpassKeep = 0.95f;
const float kLowpassTake = 0.05f;
// A residual gap below this makes PickQuat return 0 before any low-pass, cosine, variance or count
// update.
const float kResidualTie = 6710886.0f;
const float kChangeCosine = 0.98481f;  // cos 10 deg, 0x3F7C1C83
const float kPlanarCosine = 0.984808f;
const float kCalmAccSq = 250000.0f;    // |a|^2 >> 33, about 1.38 g
const float kOneGSquared = 1125899906842624.0f;  // (0x2000000)^2
const float kRatioDivisorMin = 0.0001f;
const float kRatioMin = 0.999f;

// Old name of the float tilt quaternion routine; local, so no second global definition exists.
inline void qel_compute_quat_from_accel(const int32_t acc[3], int32_t q[4]) { qeln_math_quat_from_accel_flt(acc, q); }

// Word 21 times the double scale word, truncated; saturated where the product leaves int32.
int32_t scaled_word(int32_t word, double scale)
{
    // The pass through float rounds words above 2^24, e.g. 16777217 becomes 16777216.
    const double v = (double)(float)word * scale;
    // Only NaN compares unequal to itself, so a NaN product yields 0.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return (int32_t)v;
}

// Zeroes the masked axes of a1, copies it to a2, then writes the root +s into a1's masked axes and
// -s into a2's, with s = sqrt(max(0, 1 g^2 - |a1|^2)) truncated; returns -1 with no axis masked.
// Example: unmasked part zero gives s = sqrt(2^50) = 2^25 = 1 g; unmasked part already at 1 g
// gives 0, which advance_candidates takes as deciding candidate 1.
int32_t Fenwo_InitAccForQuat(int32_t mask, int32_t a1[3], int32_t a2[3])
{
    qel_five_axis_split(mask, a1, a2);
    if (mask == 0) return -1;
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i) sum += (float)a1[i] * (float)a1[i];
    const float rest = kOneGSquared - sum;
    const int32_t s = (int32_t)sqrtf(rest > 0.0f ? rest : 0.0f);
    qel_five_axis_roots(mask, s, a1, a2);
    return s;
}

// Cosine of the angle between the unmasked parts, in double; 1.0 when either part is zero, so a
// zero previous sample never blocks PickQuat.
float Fenwo_CheckAccChange(const int32_t prev[3], const int32_t cur[3], int32_t mask)
{
    double dot = 0.0, np = 0.0, nc = 0.0;
    for (int i = 0; i < 3; ++i)
        if (!(mask & (1 << i))) {
            dot += (double)prev[i] * cur[i];
            np += (double)prev[i] * prev[i];
            nc += (double)cur[i] * cur[i];
        }
    // Zero length on either side counts as no change.
    if (np == 0.0 || nc == 0.0) return 1.0f;
    return (float)(dot / (sqrt(np) * sqrt(nc)));
}

// Sum over the unmasked axes of (a_i - p_i)^2.
float Fenwo_ResidualSqr(const int32_t a[3], const int32_t p[3], int32_t mask)
{
    float r = 0.0f;
    for (int i = 0; i < 3; ++i)
        if (!(mask & (1 << i))) {
            const float d = (float)a[i] - (float)p[i];
            r += d * d;
        }
    return r;
}

float Fenwo_CosinePlanarAngle(const int32_t q[4], const int32_t ref[4], int32_t mask)
{
    int32_t d[4];
    const uint64_t n = qel_five_axis_planar_delta(q, ref, mask, d);
    if (n < 1) return 0.0f;
    // n is |d|^2 >> 30, so multiplying by 2^30 restores |d|^2 before the root; the result is
    // clamped to 1.
    const float c = fabsf((float)d[0]) / sqrtf((float)n * 1073741824.0f);
    return c > 1.0f ? 1.0f : c;
}

// Largest five-sample variance (sum of squared deviations / 5) of the unmasked axes.
float Fenwo_ComputeVar(FenwoCheck* c, const int32_t a[3], int32_t mask)
{
    // The window is circular; until five samples have arrived, the slots cleared by
    // Fenwo_InitVirtualQuat still enter the mean.
    for (int i = 0; i < 3; ++i) c->window[i][c->window_next] = (float)a[i];
    c->window_next = (c->window_next + 1) % FENWO_WINDOW;
    if (c->window_fill < FENWO_WINDOW) ++c->window_fill;
    // With every axis masked the result stays -1, which is below kCalmVariance and counts as calm.
    float largest = -1.0f;
    for (int i = 0; i < 3; ++i) {
        if (mask & (1 << i)) continue;
        float mean = 0.0f;
        for (int k = 0; k < FENWO_WINDOW; ++k) mean += c->window[i][k];
        mean /= (float)FENWO_WINDOW;
        float v = 0.0f;
        for (int k = 0; k < FENWO_WINDOW; ++k) v += (c->window[i][k] - mean) * (c->window[i][k] - mean);
        v /= (float)FENWO_WINDOW;
        if (v > largest) largest = v;
    }
    return largest;
}

int32_t Fenwo_PickQuat(FenwoState* s, const int32_t a[3])
{
    FenwoCheck* c = &s->check;
    const int32_t mask = s->mask;
    const int32_t* q[2] = {s->fusion1.q, s->fusion2.q};
    for (int k = 0; k < 2; ++k) {
        qel_five_axis_predict(q[k], c->predicted[k]);
        c->residual[k] = Fenwo_ResidualSqr(a, c->predicted[k], mask);
    }
    // Returning here leaves the sums, counts and shake_count untouched.
    if (fabsf(c->residual[0] - c->residual[1]) < kResidualTie) return 0;
    for (int k = 0; k < 2; ++k) {
        c->lowpass[k] = c->lowpass[k] == 0.0f ? c->residual[k]
                                               : kLowpassKeep * c->lowpass[k] + kLowpassTake * c->residual[k];
        c->cosine[k] = Fenwo_CosinePlanarAngle(q[k], s->ref_q[k], mask);
    }
    c->variance = Fenwo_ComputeVar(c, a, mask);
    // shake_count is file-scope, shared by every FenwoState and cleared only by Fenwo_reset.
    shake_count = c->variance < kCalmVariance ? (shake_count < kCalmSamples ? shake_count + 1 : kCalmSamples) : 0;
    c->residual_sum[0] += c->residual[0];
    c->residual_sum[1] += c->residual[1];
    if (c->residual[0] > c->residual[1]) ++c->larger_count[0];
    if (c->residual[1] > c->residual[0]) ++c->larger_count[1];
    const float larger = c->lowpass[0] > c->lowpass[1] ? c->lowpass[0] : c->lowpass[1];
    const float smaller = c->lowpass[0] > c->lowpass[1] ? c->lowpass[1] : c->lowpass[0];
    // Both low-passes come from squared sums, so the ratio is at least 1 unless the smaller is
    // under kRatioDivisorMin; the ratio test thus only rejects a near-zero low-pass.
    const float ratio = fabsf(smaller) < kRatioDivisorMin ? 0.0f : larger / smaller;
    // Decides once: -1 selects candidate 2 when its low-pass residual is smaller, otherwise 1.
    if (c->decision == 0 && mask != 0 && (c->cosine[0] < kPlanarCosine || c->cosine[1] < kPlanarCosine) &&
        shake_count == kCalmSamples && fabsf(ratio) >= kRatioMin)
        c->decision = c->lowpass[1] < c->lowpass[0] ? -1 : 1;
    return c->decision;
}

}  // namespace

extern "C" {

void Fenwo_InitVirtualQuat(FenwoCheck* check) { memset(check, 0, sizeof *check); }

void Fenwo_reset(FenwoState* state)
{
    // reset_candidates clears the whole state first; the check record is cleared again through
    // Fenwo_InitVirtualQuat.
    qel_five_axis::reset_candidates(state);
    Fenwo_InitVirtualQuat(&state->check);
    shake_count = 0;
}

void Fenwo_update(FenwoState* s, const int32_t in1[3], const int32_t in2[3])
{
    qel_five_axis_setup(&s->setup1, &s->setup2, scaled_word(s->setup1.gyro_scale, s->scale_word), in1, in2);

    // During warm-up this returns false and the step ends with nothing chosen.
    if (!qel_five_axis::advance_candidates(s, Fenwo_InitAccForQuat, qel_compute_quat_from_accel)) return;
    const int32_t* a1 = s->setup1.accel;

    // Shifting by 3 turns the >> 30 sum into >> 33, the scale of kCalmAccSq.
    s->acc_sq = (float)(qel_sum_sq_shr30(a1, 3) >> 3);
    s->change_cosine = Fenwo_CheckAccChange(s->prev_acc, a1, s->mask);
    // A choice is only tried near 1 g, with the direction within about 10 degrees of the previous
    // sample, and while undecided.
    if (s->acc_sq < kCalmAccSq && s->change_cosine >= kChangeCosine && s->check.decision == 0)
        s->check.decision = Fenwo_PickQuat(s, a1);
    qel_five_axis::finish_step(s);
}

}  // extern "C"
