// borsk: spherical 9-axis orientation filter (gyro, accelerometer and magnetometer paths, the
// magnetic reference tracker, disturbance and heading anchor logic, and the accuracy angles).
#include "cmodels/motion/orientation/borsk.h"

#include <string.h>

#include "cmodels/utils/dolvar.h"
#include "cmodels/utils/rostam.h"
#include "math/amblin.h"
#include "math/marbet.h"
#include "math/qel_fixed.h"

#ifdef __arm__
static_assert(sizeof(BorskState) == 460, "BorskState is 115 words");
static_assert(sizeof(BorskParam) == 88, "BorskParam is 22 words");
#endif
// The word indices listed beside each field in the header only hold because every member is a
// plain int32_t with no padding between them.
static_assert(sizeof(BorskState) == 115 * 4 && sizeof(BorskParam) == 22 * 4, "records are plain int32 words");

namespace {

// Starting value of acc_p after Borsk_ResetState. kMagPReset plays the same part for mag_p in
// Borsk_ResetMagRef.
const int32_t kAccPReset = 0x6666666;
const int32_t kMagPReset = 21474800;
// Larger than both reset values. Borsk_UpdateGyr writes it into acc_p and mag_p on every step that
// sets BORSK_STATUS_GYR_FAST.
const int32_t kFastP = 0x3999999A;
const int32_t kPairVarReset = 0x10000;
const int32_t kSpreadReset = 0x20000000;
// Borsk_UpdateGyr sets BORSK_STATUS_GYR_VARIANCE_HIGH when gyr_var is strictly above this.
const int32_t kGyrVarianceHigh = 32000;
const int32_t kRateSteady = 0x29999999;  // 0.65
const int32_t kRateFast = 0x39999999;    // 0.9
// Start-up length of run_corrections. A counter at 0 makes the first call run its step this many
// times.
const int32_t kCorrectionRuns = 5;
// track_reference keeps tracking for this many ms after ref_time is reset, whatever the gyro
// status flags say.
const int32_t kRefTrackMs = 3000;
// Both filter times must pass this before limit_heading limits anything. Until both reach it,
// update_nine_axis always computes the heading correction.
const int32_t kFilterSettledMs = 5000;
const int32_t kAccuracyWorst = QELN_ACCURACY_WORST;

// Parameter defaults for one period.
const int32_t kVarFactorPerMs = 6710886;
// Like kVarFactorPerMs, this is multiplied by the period in ms by the default setters.
const int32_t kProcessNoisePerMs = 20;
const int32_t kAccNoiseFloor = 0x8000;
const int32_t kAccTolerance = 944;
const int32_t kMagGainFloor = 0x10000;
const int32_t kMagGainSlope = 0x40000000;
const int32_t kSpreadGrowth = 2;
const int32_t kMagTolerance = 900;
const int32_t kSettleMs = 5000;
// Default gyro variance factor per ms. Borsk_SetCustomParamGyr multiplies it by the period in ms.
const int32_t kGyrFactor = 1073742;

// Product of two q30 values, kept in q30. For example, 0x20000000 x 0x20000000 (0.5 x 0.5) gives
// 0x10000000 (0.25).
inline int32_t mq30(int32_t a, int32_t b) { return qel_low32(((int64_t)a * b) >> 30); }

// max(1, (us x 1073742) >> 30) in 64 bits (the product overflows int32 from 2000 us).
int32_t period_ms(int32_t us)
{
    // For 10000 us the product is 10737420000, and shifting by 30 gives 10 ms. For 999 us the
    // product stays below 2^30, so the result is 0 and the clamp raises it to 1.
    const int64_t ms = ((int64_t)us * 1073742) >> 30;
    return ms < 1 ? 1 : qel_sat32(ms);
}

// Used for the per-period parameter words. For example, sat_mul(10, 6710886) is 67108860, and a
// product beyond the int32 range is clamped to it.
int32_t sat_mul(int32_t a, int32_t b) { return qel_sat32((int64_t)a * b); }

// p x 18740 + ((p x 354490676) >> 30): p x 2^30 x (pi/180) x 1e-3, saturated.
int32_t gyro_angle_scale(int32_t us)
{
    // Whole and fractional parts of the factor are applied separately to keep precision. For 10000
    // us this gives 187400000 + 3301 = 187403301.
    return qel_sat32((int64_t)us * 18740 + (((int64_t)us * 354490676) >> 30));
}

void set_identity(int32_t q[4])
{
    q[0] = QEL_Q30_ONE;
    q[1] = q[2] = q[3] = 0;
}

// Axis 1, 2 or 3 gives the 180-degree rotation about x, y or z respectively. The other components
// are cleared first, so the result is always a unit quaternion.
void set_unit_axis(int32_t q[4], int axis)
{
    q[0] = q[1] = q[2] = q[3] = 0;
    q[axis] = QEL_Q30_ONE;
}

// Starting quaternion of the accelerometer-plus-magnetometer and 9-axis outputs from the signs of
// the field's y and the acceleration's z; the other cases keep q.
void start_from_signs(int32_t mag_y, int32_t acc_z, int32_t q[4])
{
    // A half turn about z flips y and keeps z, one about x flips both y and z, and one about y
    // flips z only. So each case picks the turn that brings the observed signs to y positive and z
    // up.
    if (mag_y < 0 && acc_z > 0)
        set_unit_axis(q, 3);
    else if (mag_y < 0 && acc_z < 0)
        set_unit_axis(q, 1);
    else if (mag_y > 0 && acc_z < 0)
        set_unit_axis(q, 2);
}

// Local name of the correction integrator; internal, so it never clashes with dolvar's global.
inline void integrate_scaled_gyro(const int32_t g[3], int32_t q[4]) { qeln_integrate_gyro_fast_trigo_fxp(g, q); }

// (sum (a_i - b_i)^2) >> 30 over n components: the squares are summed first and the sum shifted
// once, saturated at INT32_MAX. Each square (below 2^64) is split at bit 30 so that the sum of
// three cannot overflow; the result is the floor of the exact sum.
int32_t sq_change(const int32_t* a, const int32_t* b, int n)
{
    uint64_t hi = 0, lo = 0;
    for (int i = 0; i < n; ++i) {
        const int64_t d = (int64_t)a[i] - b[i];
        const uint64_t m = (uint64_t)(d < 0 ? -d : d);  // below 2^32, so m^2 fits
        const uint64_t sq = m * m;
        // For example, a difference of 2^15 gives sq = 2^30, which adds 1 to hi and nothing to lo.
        // The function then returns 1.
        hi += sq >> 30;
        lo += sq & 0x3FFFFFFFu;
    }
    const uint64_t sum = hi + (lo >> 30);
    return sum > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)sum;
}

int32_t sum_sq_sat(const int32_t* v, int n)
{
    // Clamped in the same way as sq_change. This gives inc_sq and cross_sq.
    const uint64_t s = qel_sum_sq_shr30(v, n);
    return s > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)s;
}

// out = R_BtoI(delta) (R_ItoB(anchor) m): a sample seen through the heading anchor.
void through_anchor(const BorskState* s, const InterfaceOrientation* io, const int32_t m[3], int32_t work[3],
                    int32_t out[3])
{
    // s->work is only scratch and is overwritten. The sample is first taken into the anchor's body
    // frame, then back out through the current gyro delta.
    qeln_math_quat_rotate_ItoB_fxp(s->anchor_q, m, work);
    qeln_math_quat_rotate_BtoI_fxp(io->delta, work, out);
}

// |err| x pi >> 27 for a relative magnitude error in q27; an error of 1.0 or more is the worst value.
int64_t magnitude_term(int64_t err)
{
    // For example, a half error of 0x4000000 gives half of the worst value. Any sign of error
    // counts the same.
    const int64_t e = err < 0 ? -err : err;
    if (e >= 0x8000000) return kAccuracyWorst;
    return e * kAccuracyWorst >> 27;
}

// Accuracy of the accelerometer-plus-magnetometer output from the means and the expected field:
// the dip term, the gravity magnitude term and the field magnitude term, at most the worst value.
int32_t acc_mag_accuracy(const BorskState* s, int32_t field)
{
    int64_t g2_64 = 0, m2_64 = 0;
    for (int i = 0; i < 3; ++i) {
        // Squares of the means are summed in 64 bits. g2 and m2 then keep different scalings
        // through their different shifts.
        g2_64 = qel_wadd64(g2_64, (int64_t)s->acc_mean[i] * s->acc_mean[i]);
        m2_64 = qel_wadd64(m2_64, (int64_t)s->mag_mean[i] * s->mag_mean[i]);
    }
    const int32_t g2 = qel_sat32((int64_t)((uint64_t)g2_64 >> 25));
    const int32_t m2 = qel_sat32((int64_t)((uint64_t)m2_64 >> 32));
    const int32_t dot = qeln_math_scalar_product_fxp(s->acc_mean, s->mag_mean);
    // (field^2 x 100) >> 32 without overflow: field^2 split at bit 32.
    const uint64_t field_sq = (uint64_t)((int64_t)field * field);
    const int32_t f2 =
        qel_sat32((int64_t)((field_sq >> 32) * 100 + (((field_sq & 0xFFFFFFFFu) * 100) >> 32)));
    // The chain below divides the dot product by the gravity norm and then by the field norm. dip
    // is therefore the squared cosine of the angle between the two means, while g1 and m1 are
    // their norms.
    const int32_t y1 = qeln_math_inv_sqrt_q15_fxp(g2);
    const int32_t dot1 = qel_low32(((int64_t)y1 * dot) >> 10);
    const int32_t g1 = qel_low32(((int64_t)y1 * g2) >> 8);
    const int32_t y2 = qeln_math_inv_sqrt_q15_fxp(m2 >> 1);
    const int32_t dot2 = qel_low32(((int64_t)y2 * dot1) >> 4);
    const int32_t dip = mq30(dot2, dot2);
    const int32_t m1 = qel_low32(((int64_t)y2 * m2) >> 7);
    int64_t t1 = 0;
    // The dip term is zero below the threshold and grows linearly in dip above it.
    if (dip >= 929860420) t1 = ((((int64_t)1001624836 * dip) >> 30) - 867407108) * 505988914 >> 27;
    // Here 0x8000000 is 1.0 in q27, so t2 measures how far the gravity norm lies from its unit.
    const int64_t t2 = magnitude_term((int64_t)g1 - 0x8000000);
    const int32_t y3 = qeln_math_inv_sqrt_q15_fxp(f2 >> 1);
    // y3 is the inverse square root of the scaled expected field, so this compares the measured
    // field norm with that field, relative to 1.0.
    const int64_t t3 = magnitude_term((((int64_t)y3 * m1) >> 12) - 0x8000000);
    const int64_t total = t1 + t2 + t3;
    // A negative sum is reported as the worst value, the same as an overflowing one.
    if (total > kAccuracyWorst || total < 0) return kAccuracyWorst;
    return (int32_t)total;
}

// Runs fn(q) once, and again until the counter has reached the number of start-up runs.
template <typename Step>
void run_corrections(int32_t* counter, Step step)
{
    // Counter 0 runs the step five times and leaves the counter at 5. Once it is at 5, each call
    // runs the step once and leaves the counter unchanged. Only Borsk_ResetState brings the
    // counter back to 0.
    do {
        step();
        if (*counter < kCorrectionRuns) ++*counter;
    } while (*counter < kCorrectionRuns);
}

void update_acc_mag_output(Borsk* ctx, int32_t field)
{
    BorskState* s = &ctx->state;
    InterfaceOrientation* io = &ctx->iface;
    int32_t* q = io->acc_mag;
    // The sign-based start is applied only before the first correction of this output.
    if (s->count_am == 0) start_from_signs(s->mag_mean[1], s->acc_mean[2], q);
    run_corrections(&s->count_am, [&] {
        int32_t c_a[3];
        qeln_angle_from_acc_correction_fxp(s->acc_mean, q, c_a);
        qeln_angle_from_mag_correction_fxp(s->mag_mean, q, s->am_work);
        // Each sum is formed in 64 bits before halving, so two large corrections cannot overflow.
        // am_work then holds the averaged correction that is integrated into q.
        for (int i = 0; i < 3; ++i) s->am_work[i] = qel_low32(((int64_t)s->am_work[i] + c_a[i]) >> 1);
        integrate_scaled_gyro(s->am_work, q);
    });
    // The accuracy uses the same means as the corrections, and field is the expected magnitude
    // passed with this sample.
    io->acc_mag_accuracy = acc_mag_accuracy(s, field);
}

// Reference pair of the filtered acceleration and the rotated field: squared dot product and
// squared cross-product norm; tracked while the gyro is steady or busy or tracking has just begun.
void track_reference(BorskState* s, const BorskParam* p)
{
    fxpScaleAndSaturate(s->acc_filt, s->acc_scaled, 4, 3);
    fxpScaleAndSaturate(s->mag_int, s->mag_scaled, 4, 3);
    const int32_t* a = s->acc_scaled;
    const int32_t* m = s->mag_scaled;
    int64_t dot64 = 0;
    for (int i = 0; i < 3; ++i) dot64 += (int64_t)a[i] * m[i];
    // All three products are summed in 64 bits before the single shift.
    const int32_t dot = qel_low32(dot64 >> 30);
    s->dot_sq = mq30(dot, dot);
    int32_t cross[3];
    qeln_cross_product_q30(a, m, cross);
    // For the two scaled vectors, dot_sq + cross_sq equals |a|^2 |m|^2, so the pair splits that
    // product into its parallel and perpendicular parts.
    s->cross_sq = sum_sq_sat(cross, 3);
    const int32_t raw_pair[2] = {s->dot_sq, s->cross_sq};
    fxpScaleAndSaturate(raw_pair, s->pair, 3, 2);
    // Right after Borsk_ResetMagRef, the mean restarts from the current pair so the variance
    // measures only new samples.
    if (s->ref_time == 0) {
        s->pair_mean[0] = s->pair[0];
        s->pair_mean[1] = s->pair[1];
    }
    if ((s->status & (BORSK_STATUS_GYR_VARIANCE_HIGH | BORSK_STATUS_GYR_STEADY)) != 0 || s->ref_time < kRefTrackMs) {
        // ref_time grows only inside this branch, so after 3000 ms tracking continues only while a
        // gyro flag allows it.
        s->ref_time = qel_wadd32(s->ref_time, p->ms_mag);
        fxpRecursiveVariance(s->pair, s->pair_mean, &s->pair_var, sat_mul(p->ms_mag, 268435), 2);
        const int32_t all_accurate =
            BORSK_STATUS_GYR_ACCURATE | BORSK_STATUS_ACC_ACCURATE | BORSK_STATUS_MAG_ACCURATE;
        // For 10 ms and the default growth of 2, the spread grows 20 per step. Until all three
        // accurate flags are set, it grows 4000 per step instead.
        int64_t growth = (int64_t)p->ms_mag * p->spread_growth;
        if ((s->status & all_accurate) != all_accurate) growth *= 200;
        s->ref_spread = qel_sat32((int64_t)s->ref_spread + growth);
        // A new reference is taken whenever the variance drops under the spread, which then
        // restarts from that variance. A later equally quiet period can therefore replace the
        // reference once the spread has grown back.
        if (s->pair_var < s->ref_spread) {
            s->ref_spread = s->pair_var;
            s->ref_pair[0] = s->pair_mean[0];
            s->ref_pair[1] = s->pair_mean[1];
        }
    }
    // Distance from the reference, its peak and the magnetometer measurement noise.
    uint64_t d = 0;
    for (int i = 0; i < 2; ++i) {
        const int64_t e = (int64_t)s->pair[i] - s->ref_pair[i];
        d += (uint64_t)(e * e);
    }
    // Squared distance of the pair from the reference, shifted down by 35 to fit int32.
    const int32_t dist = qel_sat32((int64_t)(d >> 35));
    // The peak jumps up to a larger distance at once but decays toward a smaller one. For 10 ms
    // the factor is 18790480, about 1.75% of the gap per step.
    if (dist > s->peak)
        s->peak = dist;
    else
        s->peak = qel_low32(s->peak + ((((int64_t)dist - s->peak) * sat_mul(p->ms_mag, 1879048)) >> 30));
    // In 32 bits as the filter keeps it; a sum that wraps below the floor means a huge distance.
    const int32_t peak_sq = qel_low32(((int64_t)s->peak * s->peak) >> 18);
    const int32_t noise =
        qel_wadd32(p->mag_gain_floor, qel_low32(((int64_t)p->mag_gain_slope * peak_sq) >> 30));
    // The result becomes the measurement noise of the magnetometer filter in update_nine_axis.
    s->mag_noise = noise < p->mag_gain_floor ? QEL_Q30_ONE : noise;
}

// Disturbance test on the means, the settle timer and the heading anchor.
void track_disturbance(Borsk* ctx)
{
    BorskState* s = &ctx->state;
    const BorskParam* p = &ctx->param;
    const InterfaceOrientation* io = &ctx->iface;
    // Change since the means stored at the last disturbance. After a reset those stores are zero,
    // so the first call almost always counts as a disturbance and stores the first means.
    s->acc_change = sq_change(s->acc_mean, s->acc_at_dist, 3);
    s->mag_change = sq_change(s->mag_mean, s->mag_at_dist, 3);
    if (s->acc_change > p->acc_tolerance || s->mag_change > p->mag_tolerance) {
        memcpy(s->acc_at_dist, s->acc_mean, sizeof s->acc_at_dist);
        memcpy(s->mag_at_dist, s->mag_mean, sizeof s->mag_at_dist);
        s->settle = 0;
        if (s->anchored != 0) {
            // anchor_dir holds the filtered field in q9's body frame, saved when anchoring. This
            // puts mag_filt back in the integration frame before the anchor is dropped.
            qeln_math_quat_rotate_BtoI_fxp(s->q9, s->anchor_dir, s->mag_filt);
            s->anchored = 0;
        }
    }
    // The settle timer counts ms without disturbance. Anchoring happens once, when it reaches
    // settle_ms, and again only after a new disturbance.
    if (s->settle < p->settle_ms) {
        s->settle = qel_wadd32(s->settle, p->ms_mag);
    } else if (s->anchored == 0) {
        int32_t inverse[4];
        qeln_math_quat_invert_fxp(io->acc_mag, inverse);
        // anchor_q = inverse(acc_mag) x nine_axis, which is the rotation between the two outputs
        // at this moment. io->acc_mag is the value Borsk_UpdateMag updated just before in the same
        // step.
        qeln_math_quat_mult_fxp(inverse, io->nine_axis, s->anchor_q);
        qeln_math_quat_rotate_ItoB_fxp(s->q9, s->mag_filt, s->anchor_dir);
        // From here, samples pass through the anchor, and mag_filt restarts from the mean seen the
        // same way.
        through_anchor(s, io, s->mag_mean, s->work, s->mag_filt);
        s->anchored = 1;
    }
}

// Heading part of the 9-axis correction: dropped below the floor of word 14; limited by the last
// rate of each axis when word 15 is positive, the state is not anchored and both filters settled.
void limit_heading(Borsk* ctx, int32_t c_m[3])
{
    const BorskState* s = &ctx->state;
    const BorskParam* p = &ctx->param;
    // One small component clears the whole correction. With the default floor of -1 no component
    // is below it, so nothing is dropped.
    for (int i = 0; i < 3; ++i)
        if (qel_sat_abs32(c_m[i]) < p->heading_floor) {
            c_m[0] = c_m[1] = c_m[2] = 0;
            return;
        }
    if (p->heading_limit <= 0 || s->anchored != 0 || s->acc_filter_time <= kFilterSettledMs ||
        s->mag_filter_time <= kFilterSettledMs)
        return;
    // Capped at int32: a larger limit already exceeds every component for any rate but 0.
    int64_t limit = ((int64_t)p->heading_limit * p->ms_mag * 65) >> 16;
    if (limit > INT32_MAX) limit = INT32_MAX;
    for (int i = 0; i < 3; ++i) {
        // The threshold the component is compared with is also the value it is limited to.
        const int64_t threshold = limit * qel_sat_abs32(s->rate_last[i]);
        // Only the upper 16 bits of the component are compared with the threshold shifted down by
        // 16. The second test is upper < -(threshold >> 16).
        const int32_t upper = c_m[i] >> 16;
        if (upper > (threshold >> 16))
            c_m[i] = qel_sat32(threshold);
        else if (upper + (threshold >> 16) < 0)
            c_m[i] = qel_sat32(-threshold);
    }
}

void update_nine_axis(Borsk* ctx, const BorskSample* sample, const int32_t m[3])
{
    BorskState* s = &ctx->state;
    const BorskParam* p = &ctx->param;
    InterfaceOrientation* io = &ctx->iface;

    // When anchored, the field goes through the anchor instead of only through the gyro delta.
    if (s->anchored != 0)
        through_anchor(s, io, m, s->work, s->mag_int);
    else
        qeln_math_quat_rotate_BtoI_fxp(io->delta, m, s->mag_int);
    // Before any accurate gyro sample, the process noise is 5000 times the parameter, so the field
    // filter follows the measurement more.
    if ((s->status & BORSK_STATUS_GYR_ACCURATE) != 0)
        s->mag_process = qel_wadd32(p->mag_process, s->inc_sq >> 4);
    else
        s->mag_process = qel_sat32((int64_t)p->mag_process * 5000 + (s->inc_sq >> 15));
    // BORSK_STATUS_MAG_ACCURATE is set only at the end of Borsk_UpdateMag, so this resets the
    // reference tracker once, on the first magnetometer sample of accuracy 3.
    if (sample->accuracy == 3 && (s->status & BORSK_STATUS_MAG_ACCURATE) == 0) Borsk_ResetMagRef(s);

    // The order matters here. track_reference sets mag_noise for the filter below, and
    // track_disturbance may replace mag_filt before it is filtered.
    track_reference(s, p);
    track_disturbance(ctx);

    if (s->mag_filter_time < 1)
        memcpy(s->mag_filt, s->mag_int, sizeof s->mag_filt);
    else
        fxpAdaptiveFilter(s->mag_int, s->mag_filt, &s->mag_gain, &s->mag_p, s->mag_process, s->mag_noise, 3, 1);
    s->mag_filter_time = qel_wadd32(s->mag_filter_time, p->ms_mag);

    // q9 is seeded once, before any 9-axis correction and only after both filters have run. The
    // accelerometer filter runs only when the 6-axis or 9-axis mask is set.
    if (s->count_9 == 0 && s->acc_filter_time > 0 && s->mag_filter_time > 0)
        start_from_signs(s->mag_filt[1], s->acc_filt[2], s->q9);
    run_corrections(&s->count_9, [&] {
        qeln_angle_from_acc_correction_fxp(s->acc_filt, s->q9, s->corr9_tilt);
        int32_t* c_m = s->corr9_heading;
        // With the default gyr_rate_limit of -1 the above-limit flag is set on every gyro step, so
        // the heading correction is always computed. Otherwise, once unanchored and settled, only
        // the tilt corrects q9.
        if ((s->status & BORSK_STATUS_GYR_ABOVE_LIMIT) != 0 || s->anchored != 0 ||
            s->acc_filter_time < kFilterSettledMs || s->mag_filter_time < kFilterSettledMs) {
            qeln_angle_from_mag_correction_fxp(s->mag_filt, s->q9, c_m);
            limit_heading(ctx, c_m);
        } else {
            c_m[0] = c_m[1] = c_m[2] = 0;
        }
        // Tilt and heading corrections are averaged the same way as in the
        // accelerometer-plus-magnetometer path.
        for (int i = 0; i < 3; ++i) s->corr9[i] = qel_low32(((int64_t)c_m[i] + s->corr9_tilt[i]) >> 1);
        integrate_scaled_gyro(s->corr9, s->q9);
    });

    // The output is recomposed here because q9 changed. Borsk_UpdateGyr only recomposes it with
    // the new delta.
    qeln_math_quat_mult_fxp(s->q9, io->delta, io->nine_axis);
    const int64_t sqrt_pa = qeln_math_sqrt_q30_fxp(s->acc_p);
    const int64_t sqrt_pm = qeln_math_sqrt_q30_fxp(s->mag_p);
    const int64_t sqrt_gv = qeln_math_sqrt_q30_fxp(s->gyr_var);
    int64_t t = ((sqrt_pa * sqrt_gv) >> 30) + ((sqrt_pm * s->peak) >> 27) + (sqrt_pa >> 5);
    if (t > INT32_MAX) t = INT32_MAX;  // far beyond the worst value already
    // Even with every term zero the accuracy is 9370165. Larger covariances, gyro variance or
    // distance peak raise it up to the worst value.
    const int64_t accuracy = ((t * 843314857) >> 27) + 9370165;
    io->nine_axis_accuracy = accuracy > kAccuracyWorst ? kAccuracyWorst : (int32_t)accuracy;
}

}  // namespace

extern "C" {

int32_t Borsk_Init(Borsk* ctx)
{
    ctx->iface.mask = BORSK_MASK_ACC_MAG | BORSK_MASK_6AXIS | BORSK_MASK_9AXIS;
    Borsk_ResetState(&ctx->state);
    Borsk_SetDefaultParam(&ctx->param, 10000);
    return InterfaceOrientation_Reset(&ctx->iface);
}

void Borsk_ResetState(BorskState* state)
{
    // The memset zeroes every time, counter, status flag and the anchored word. The next steps
    // therefore redo their first-sample seeding and start-up runs.
    memset(state, 0, sizeof *state);
    state->acc_p = kAccPReset;
    set_identity(state->q6);
    set_identity(state->q9);
    set_identity(state->anchor_q);
    // This also sets mag_p, so the magnetometer filter covariance restarts together with the
    // reference.
    Borsk_ResetMagRef(state);
}

void Borsk_ResetMagRef(BorskState* state)
{
    // The large spread lets the first tracked variance below it become the reference. ref_pair and
    // peak are not cleared here.
    state->pair_var = kPairVarReset;
    state->ref_spread = kSpreadReset;
    state->ref_time = 0;
    state->mag_p = kMagPReset;
}

// Works on any mask word, e.g. &ctx->iface.mask, to turn outputs on. Borsk_Disable turns them off.
void Borsk_Enable(int32_t* mask, int32_t bits) { *mask |= bits; }

void Borsk_Disable(int32_t* mask, int32_t bits) { *mask &= ~bits; }

void Borsk_SetDefaultParam(BorskParam* params, int32_t period_us)
{
    // All three sensors get the same period. Only the gyro setter stores its period in
    // microseconds.
    Borsk_SetDefaultParamAcc(params, period_us);
    Borsk_SetDefaultParamMag(params, period_us);
    Borsk_SetDefaultParamGyr(params, period_us);
}

// The table's default words of the accelerometer; word 4 is stored only by the custom setter.
void Borsk_SetDefaultParamAcc(BorskParam* params, int32_t period_us)
{
    const int32_t ms = period_ms(period_us);
    params->ms_acc = ms;
    // For 10 ms this is 67108860.
    params->acc_var_factor = sat_mul(ms, kVarFactorPerMs);
    params->acc_tolerance = kAccTolerance;
    params->acc_noise_floor = kAccNoiseFloor;
    params->acc_process = sat_mul(ms, kProcessNoisePerMs);
}

// The table's default words of the magnetometer; word 5 is stored only by the custom setter.
void Borsk_SetDefaultParamMag(BorskParam* params, int32_t period_us)
{
    const int32_t ms = period_ms(period_us);
    params->ms_mag = ms;
    params->mag_var_factor = sat_mul(ms, kVarFactorPerMs);
    params->mag_gain_floor = kMagGainFloor;
    params->mag_gain_slope = kMagGainSlope;
    params->spread_growth = kSpreadGrowth;
    params->mag_tolerance = kMagTolerance;
    params->settle_ms = kSettleMs;
    // The -1 values mean: no component is dropped, no heading limit is applied, and every gyro
    // step sets the above-limit flag.
    params->heading_floor = -1;
    params->heading_limit = -1;
    params->mag_process = sat_mul(ms, kProcessNoisePerMs);
    params->gyr_rate_limit = -1;
}

void Borsk_SetDefaultParamGyr(BorskParam* params, int32_t period_us)
{
    Borsk_SetCustomParamGyr(params, period_us, kGyrFactor);
}

void Borsk_SetCustomParamAcc(BorskParam* params, int32_t period_us, int32_t var_factor, int32_t noise,
                             int32_t noise_floor, int32_t tolerance)
{
    const int32_t ms = period_ms(period_us);
    params->us_acc = period_us;
    params->ms_acc = ms;
    // Per-ms values are multiplied by the period in ms and saturated. The floor and tolerance are
    // stored as given.
    params->acc_var_factor = sat_mul(var_factor, ms);
    params->acc_process = sat_mul(noise, ms);
    params->acc_noise_floor = noise_floor;
    params->acc_tolerance = tolerance;
}

void Borsk_SetCustomParamMag(BorskParam* params, int32_t period_us, int32_t var_factor, int32_t noise,
                             int32_t gain_floor, int32_t gain_slope, int32_t growth, int32_t tolerance,
                             int32_t settle_ms, int32_t heading_floor, int32_t rate_limit, int32_t heading_limit)
{
    const int32_t ms = period_ms(period_us);
    params->us_mag = period_us;
    params->ms_mag = ms;
    params->mag_var_factor = sat_mul(var_factor, ms);
    params->mag_process = sat_mul(noise, ms);
    params->mag_gain_floor = gain_floor;
    params->mag_gain_slope = gain_slope;
    params->spread_growth = growth;
    params->mag_tolerance = tolerance;
    params->settle_ms = settle_ms;
    params->heading_floor = heading_floor;
    params->gyr_rate_limit = rate_limit;
    params->heading_limit = heading_limit;
}

void Borsk_SetCustomParamGyr(BorskParam* params, int32_t period_us, int32_t factor)
{
    const int32_t ms = period_ms(period_us);
    params->us_gyr = period_us;
    // The angle scale is taken from the microseconds directly, so periods under 1 ms keep their
    // precision. The ms word is clamped to at least 1.
    params->gyr_angle_scale = gyro_angle_scale(period_us);
    params->ms_gyr = ms;
    params->gyr_var_factor = sat_mul(factor, ms);
}

void Borsk_IntegrateGyro(const int32_t increment[3], int32_t q[4]) { qeln_integrate_gyro_fast_trigo_fxp(increment, q); }

void Borsk_UpdateGyr(Borsk* ctx, const BorskGyrSample* sample)
{
    BorskState* s = &ctx->state;
    const BorskParam* p = &ctx->param;
    InterfaceOrientation* io = &ctx->iface;

    // io->delta accumulates every gyro step. The filter quaternions are later multiplied by it to
    // give the outputs.
    Borsk_IntegrateGyro(sample->increment, io->delta);
    // limit_heading uses the last rates as its per-axis bound.
    memcpy(s->rate_last, sample->rate, sizeof s->rate_last);

    fxpScaleAndSaturate(sample->increment, s->inc_sat, 3, 3);
    fxpRecursiveVariance(s->inc_sat, s->inc_mean, &s->gyr_var, p->gyr_var_factor, 3);
    s->inc_sq = sum_sq_sat(sample->increment, 3);

    // The four per-sample flags are cleared and rebuilt from this sample. The accurate flags stay
    // set once seen.
    int32_t status = s->status & ~(BORSK_STATUS_GYR_VARIANCE_HIGH | BORSK_STATUS_GYR_STEADY | BORSK_STATUS_GYR_FAST |
                                   BORSK_STATUS_GYR_ABOVE_LIMIT);
    if (s->gyr_var > kGyrVarianceHigh) status |= BORSK_STATUS_GYR_VARIANCE_HIGH;
    bool steady = sample->accuracy == 3;
    for (int i = 0; i < 3; ++i) {
        const int32_t r = qel_sat_abs32(sample->rate[i]);
        if (r > kRateSteady) steady = false;
        if (r > kRateFast) status |= BORSK_STATUS_GYR_FAST;
        // The default limit of -1 is below every absolute rate, so this flag is then always set.
        if (r > p->gyr_rate_limit) status |= BORSK_STATUS_GYR_ABOVE_LIMIT;
    }
    if (steady) status |= BORSK_STATUS_GYR_STEADY;
    if (sample->accuracy == 3) status |= BORSK_STATUS_GYR_ACCURATE;
    s->status = status;
    // Fast rotation raises both filter covariances to kFastP, the largest of the start values.
    if ((status & BORSK_STATUS_GYR_FAST) != 0) s->acc_p = s->mag_p = kFastP;

    memcpy(s->inc_last, sample->increment, sizeof s->inc_last);
    s->gyr_time = qel_wadd32(s->gyr_time, p->ms_gyr);
    // Each enabled output follows the new delta at once, without waiting for an accelerometer or
    // magnetometer step.
    if ((io->mask & BORSK_MASK_6AXIS) != 0) qeln_math_quat_mult_fxp(s->q6, io->delta, io->six_axis);
    if ((io->mask & BORSK_MASK_9AXIS) != 0) qeln_math_quat_mult_fxp(s->q9, io->delta, io->nine_axis);
}

void Borsk_UpdateAcc(Borsk* ctx, const BorskSample* sample)
{
    BorskState* s = &ctx->state;
    const BorskParam* p = &ctx->param;
    InterfaceOrientation* io = &ctx->iface;

    if (sample->accuracy == 3) s->status |= BORSK_STATUS_ACC_ACCURATE;
    // The first sample after a reset seeds the mean.
    if (s->acc_time == 0) memcpy(s->acc_mean, sample->data, sizeof s->acc_mean);
    fxpRecursiveVariance(sample->data, s->acc_mean, &s->acc_var, p->acc_var_factor, 3);
    s->acc_time = qel_wadd32(s->acc_time, p->ms_acc);

    // With neither quaternion output enabled, the step ends after the mean. acc_filt and
    // acc_filter_time then stay unchanged.
    if ((io->mask & (BORSK_MASK_6AXIS | BORSK_MASK_9AXIS)) == 0) return;
    qeln_math_quat_rotate_BtoI_fxp(io->delta, sample->data, s->acc_int);
    const int32_t gyr_noise = s->gyr_var >> 10;
    // A steady gyro keeps the accelerometer process noise low. Otherwise it is 2000 times the
    // parameter plus the gyro noise term.
    if ((s->status & BORSK_STATUS_GYR_STEADY) != 0)
        s->acc_process = qel_wadd32(gyr_noise, p->acc_process);
    else
        s->acc_process = qel_sat32((int64_t)p->acc_process * 2000 + gyr_noise);
    s->acc_noise = qel_wadd32(p->acc_noise_floor, s->inc_sq >> 4);

    // The first filter step copies the sample. If gravity points down, it seeds q6 with the half
    // turn about y.
    if (s->acc_filter_time < 1) {
        memcpy(s->acc_filt, s->acc_int, sizeof s->acc_filt);
        if (s->acc_int[2] < 0) set_unit_axis(s->q6, 2);
    } else {
        fxpAdaptiveFilter(s->acc_int, s->acc_filt, &s->acc_gain, &s->acc_p, s->acc_process, s->acc_noise, 3, 1);
    }
    if ((io->mask & BORSK_MASK_6AXIS) != 0) {
        run_corrections(&s->count_6,
                        [&] { qeln_quat_6x_correction_fxp(s->acc_filt, s->q6, s->tilt_corr, s->grav_pred); });
        qeln_math_quat_mult_fxp(s->q6, io->delta, io->six_axis);
    }
    // The time advances after filtering, so the copy branch above runs only on the first call.
    s->acc_filter_time = qel_wadd32(s->acc_filter_time, p->ms_acc);
}

void Borsk_UpdateMag(Borsk* ctx, const BorskSample* sample)
{
    BorskState* s = &ctx->state;
    const BorskParam* p = &ctx->param;
    InterfaceOrientation* io = &ctx->iface;

    // Without an accelerometer mean, no magnetometer data is taken, not even the mean.
    if (s->acc_time == 0) return;
    int32_t m[3];
    for (int i = 0; i < 3; ++i) m[i] = qel_low32((int64_t)sample->data[i] * 10);
    if (s->mag_time == 0) memcpy(s->mag_mean, m, sizeof s->mag_mean);
    fxpRecursiveVariance(m, s->mag_mean, &s->mag_var, p->mag_var_factor, 3);
    s->mag_time = qel_wadd32(s->mag_time, p->ms_mag);

    if ((io->mask & BORSK_MASK_ACC_MAG) != 0 && s->acc_time > 0 && s->mag_time > 0)
        update_acc_mag_output(ctx, sample->field);
    // The acc-mag output is updated first, because anchoring in update_nine_axis reads
    // io->acc_mag.
    if ((io->mask & BORSK_MASK_9AXIS) != 0) update_nine_axis(ctx, sample, m);
    // This is set after update_nine_axis, so that function still sees the flag cleared on the
    // first accurate sample.
    if (sample->accuracy == 3) s->status |= BORSK_STATUS_MAG_ACCURATE;
}

void Borsk_UpdateGyrData(Borsk* ctx, const int32_t rate[3], int32_t accuracy)
{
    BorskGyrSample sample;
    for (int i = 0; i < 3; ++i) {
        sample.rate[i] = rate[i];
        // For a rate of 0x40000000 (1000 deg/s) and the 10000 us scale of 187403301, the increment
        // is 93701650.
        sample.increment[i] = qel_low32(((int64_t)rate[i] * ctx->param.gyr_angle_scale) >> 30);
    }
    sample.accuracy = accuracy;
    Borsk_UpdateGyr(ctx, &sample);
}

void Borsk_UpdateAccData(Borsk* ctx, const int32_t acc[3], int32_t accuracy)
{
    BorskSample sample;
    memcpy(sample.data, acc, sizeof sample.data);
    sample.accuracy = accuracy;
    // The accelerometer path never reads field.
    sample.field = 0;
    Borsk_UpdateAcc(ctx, &sample);
}

void Borsk_UpdateMagData(Borsk* ctx, const int32_t mag[3], int32_t accuracy, int32_t field)
{
    BorskSample sample;
    memcpy(sample.data, mag, sizeof sample.data);
    sample.accuracy = accuracy;
    sample.field = field;
    Borsk_UpdateMag(ctx, &sample);
}

void Borsk_UpdateData(Borsk* ctx, const int32_t acc[3], const int32_t mag[3], int32_t field, const int32_t rate[3])
{
    // The gyro runs first, so the accelerometer and magnetometer steps use the delta and status of
    // this sample's rate.
    Borsk_UpdateGyrData(ctx, rate, 3);
    Borsk_UpdateAccData(ctx, acc, 3);
    Borsk_UpdateMagData(ctx, mag, 3, field);
}

}  // extern "C"
