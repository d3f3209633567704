// cadwen: sphere-fit RLS calibration of a magnetometer or accelerometer offset.
#include "cmodels/motion/calibration/cadwen.h"

#include <stddef.h>

#include "cmodels/outside/qeln_outside.h"
#include "cmodels/utils/dolvar.h"
#include "math/amblin.h"
#include "math/marbet.h"
#include "math/qel_fixed.h"

static_assert(sizeof(CadwenState) == 336, "CadwenState is 336 bytes");
static_assert(sizeof(CadwenParam) == 26 * sizeof(int32_t), "CadwenParam is 26 words");
// `Cadwen_GetFieldNorm` reaches the parameters from a state pointer, which requires the parameters
// to sit directly after the state inside `Cadwen`.
static_assert(offsetof(Cadwen, params) == sizeof(CadwenState), "the parameters follow the state");

namespace {

// Initial diagonal of the RLS covariance factor. A large value lets the first measurements move
// the estimate freely.
const int32_t kWorkingDiagonal = 500000;
// The covariance level used when no accuracy is set. `covariance_bar` maps it to the loosest bar,
// `cov_level1`.
const int32_t kUnsetLevel = 500000;
// The time base that gap, disturbance and collecting timers are compared against. Each timer
// advances by `period` per sample.
const int32_t kTimeBase = 1000000;
// Consecutive innovation rejections allowed in `try_accept` before the fit is restarted.
const int32_t kMaxRetries = 5;
const int32_t kRadiusNewWeight = 6554;   // 0.2 in q15
const int32_t kRadiusOldWeight = 26214;  // 0.8 in q15
// Number of data points queued per trigger in accelerometer mode; magnetometer mode queues 1 or 2.
const int32_t kAccPoints = 10;

enum Mode { kMagnetometer = 0, kAccelerometer = 1 };

inline void qel_q_rotate_ItoB(const int32_t q[4], const int32_t v[3], int32_t out[3])
{
    qeln_math_quat_rotate_ItoB_fxp(q, v, out);
}

inline int32_t mq15(int32_t a, int32_t b) { return qeln_math_mult_q15_fxp(a, b); }
inline int32_t mq30(int32_t a, int32_t b) { return qeln_math_mult_q30_fxp(a, b); }

inline bool accelerometer(const CadwenParam* p) { return p->mode == kAccelerometer; }

// The input shift, held to 0..31 for records written without the checked setter.
inline int32_t input_shift(const CadwenParam* p)
{
    const int32_t k2 = p->input_shift;
    return k2 < 0 ? 0 : (k2 > 31 ? 31 : k2);
}

inline int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// |v| = sqrt(sum of q15 squares); the sum saturates instead of wrapping, so that a huge vector
// never looks short.
int32_t norm3(const int32_t v[3])
{
    int64_t sum = 0;
    for (int i = 0; i < 3; ++i) sum += ((int64_t)v[i] * v[i]) >> 15;
    return qeln_math_sqrt_q15_fxp(sum > INT32_MAX ? INT32_MAX : (int32_t)sum);
}

// Per-axis test with a strict bound: a change equal to `limit` does not count.
bool any_change_above(const int32_t a[3], const int32_t b[3], int32_t limit)
{
    for (int i = 0; i < 3; ++i)
        if (abs64((int64_t)a[i] - b[i]) > limit) return true;
    return false;
}

void copy(const int32_t* from, int32_t* to, int n)
{
    for (int i = 0; i < n; ++i) to[i] = from[i];
}

// In accelerometer mode the reference is always zero, so the fit works on absolute samples. In
// magnetometer mode it is the current shifted mean, so the fit works on differences from it.
void renew_reference(CadwenState* s, const CadwenParam* p)
{
    for (int i = 0; i < 3; ++i) s->reference[i] = accelerometer(p) ? 0 : s->shifted_mean[i];
}

// Saturating, so long-running timers stop at the maximum instead of wrapping negative.
inline int32_t add_period(int32_t timer, int32_t period) { return qel_sat32((int64_t)timer + period); }

// Gyro-time accounting of the three quaternion entries.
void account_gyro_time(CadwenState* s, const CadwenParam* p, int32_t new_accuracy)
{
    s->gyro_time = add_period(s->gyro_time, p->period);
    const int64_t twice_base = 2 * (int64_t)p->time_base;
    // The gap timer stops growing at the time base (exactly there when the period divides it), so
    // a gap is the timer having reached the time base.
    if (s->gyro_gap_timer >= p->time_base || (twice_base < s->gyro_time && new_accuracy != 3)) {
        s->take_reference = 1;
        s->gyro_time = qel_sat32(twice_base);
    }
    s->gyro_gap_timer = 0;
}

// Largest eigen-direction proxy of the working covariance P = U D U^T.
int32_t covariance_metric(const CadwenState* s, const CadwenParam* p)
{
    const int32_t* d = s->d;
    const int32_t* u = s->u;  // u01, u02, u12, u03, u13, u23
    if (accelerometer(p)) {
        int32_t m = d[1];
        if (d[2] > m) m = d[2];
        if (d[3] > m) m = d[3];
        return m;
    }
    const int32_t p3 = d[3];
    const int32_t p2 = qel_wadd32(d[2], mq15(d[3], mq15(u[5], u[5])));
    const int64_t cross = qel_wadd64((int64_t)d[2] * mq15(u[2], u[2]), (int64_t)d[3] * mq15(u[4], u[4]));
    const int32_t p1 = qel_wadd32(d[1], qel_low32(cross >> 15));
    int32_t m = p3;
    if (p2 > m) m = p2;
    if (p1 > m) m = p1;
    return m;
}

// Picks the covariance threshold one step tighter than the current level. With levels 10000, 5000
// and 2500, a level of 1000 gives a bar of 1250, 2499 gives 2500, 4999 gives 5000, and 9999 or the
// unset level gives 10000. Level 0 gives the loosest bar.
int32_t covariance_bar(int32_t level, const CadwenParam* p)
{
    if (level == 0) return p->cov_level1;
    if (level < p->cov_level3 / 2) return p->cov_level3 / 2;
    if (level < p->cov_level3) return p->cov_level3;
    if (level < p->cov_level2) return p->cov_level2;
    return p->cov_level1;
}

void raise_innovation(CadwenState* s, int32_t innovation)
{
    if (innovation > s->largest_innovation) s->largest_innovation = innovation;
}

// A data point: the sphere equation |c|^2 = 2 c . centre - x0 as one RLS measurement.
void fit_point(CadwenState* s, const CadwenParam* p, const int32_t c[3], bool gyro_fresh)
{
    const int32_t h[4] = {-QEL_Q15_ONE, qel_wadd32(c[0], c[0]), qel_wadd32(c[1], c[1]), qel_wadd32(c[2], c[2])};
    int64_t sq = 0;
    for (int i = 0; i < 3; ++i) sq = qel_wadd64(sq, (int64_t)c[i] * c[i]);
    int32_t qn = p->point_process_noise;
    int32_t r = p->point_meas_noise;
    if (gyro_fresh) {
        qn = (int32_t)(((int64_t)qn * 2) / 3);
        r /= 3;
    }
    raise_innovation(s, rls_core_Bierman4_fxp(s->x, h, qel_low32(sq >> 15), s->d, s->u, qn, r));
}

// Orientation constraint: the inertial field seen at the constraint orientation and now is the
// same, so (a_prev - a_cur) . centre = a_prev . m_prev - a_cur . c for each rotated unit axis.
void fit_constraint(CadwenState* s, const CadwenParam* p, const int32_t c[3])
{
    int32_t r = p->constraint_meas_noise;
    if (s->quat_accuracy == 1) r = qel_wadd32(r, r / 4);
    else if (s->quat_accuracy == 0) r = qel_wadd32(r, r / 2);
    for (int k = 0; k < 3; ++k) {
        int32_t axis[3] = {0, 0, 0};
        axis[k] = QEL_Q30_ONE;
        int32_t a_prev[3], a_cur[3];
        qel_q_rotate_ItoB(s->constraint_quat, axis, a_prev);
        qel_q_rotate_ItoB(s->quat, axis, a_cur);
        int32_t h[4] = {0, 0, 0, 0};
        int32_t y = 0;
        for (int i = 0; i < 3; ++i) {
            h[i + 1] = qel_low32(((int64_t)a_prev[i] - a_cur[i]) >> 15);
            y = qel_wadd32(y, qel_wsub32(mq30(a_prev[i], s->previous_mean[i]), mq30(a_cur[i], c[i])));
        }
        raise_innovation(s, rls_core_Bierman4_fxp(s->x, h, y, s->d, s->u, p->constraint_process_noise, r));
    }
    copy(s->quat, s->constraint_quat, 4);
    copy(c, s->previous_mean, 3);
}

// The timer is set to one period rather than 0, so the disturbance phase that follows still runs.
// The first-sample tag handling, which keys on a timer of 0, is not triggered again.
void restart_collecting(CadwenState* s, const CadwenParam* p)
{
    s->disturbance_timer = p->period;
    renew_reference(s, p);
    Cadwen_RLS_Reset0(s);
}

// Step 10: the candidate offset and its radius; 2 when accepted.
int32_t try_accept(CadwenState* s, const CadwenParam* p, CadwenData* data, int32_t metric, int32_t result)
{
    if (s->largest_innovation >= p->innovation_accept) {
        if (++s->retries > kMaxRetries) {
            s->retries = 0;
            renew_reference(s, p);
            Cadwen_RLS_Reset0(s);
        }
        return result;
    }
    s->retries = 0;
    const int32_t k2 = input_shift(p);
    int32_t offset[3], centred[3];
    for (int i = 0; i < 3; ++i) {
        offset[i] = qel_shl32(qel_wadd32(s->x[i + 1], s->reference[i]), k2);
        centred[i] = qel_low32(((int64_t)data->sample[i] - offset[i]) >> k2);
    }
    const int32_t radius = norm3(centred);
    if (!s->fresh_start && abs64((int64_t)radius - s->accepted_radius) >= p->radius_change) return result;
    if (!(radius > p->radius_min && radius < p->radius_max)) return result;

    s->cov_level = metric;
    s->accepted_radius = s->fresh_start ? radius
                                        : qel_low32(((int64_t)kRadiusNewWeight * radius +
                                                     (int64_t)kRadiusOldWeight * s->accepted_radius) >> 15);
    copy(s->x, s->accepted_x, 4);
    copy(s->d, s->accepted_d, 4);
    copy(s->u, s->accepted_u, 6);
    copy(offset, s->offset, 3);
    copy(s->reference, s->reference_at_acceptance, 3);
    s->tag_at_acceptance = data->tag;
    s->collecting = 0;
    s->fresh_start = 0;
    // Metrics below `cov_level3` earn accuracy 3, below `cov_level2` accuracy 2, otherwise 1.
    s->accuracy = metric < p->cov_level3 ? 3 : (metric < p->cov_level2 ? 2 : 1);
    copy(offset, data->offset, 3);
    data->accuracy = s->accuracy;
    data->field_norm = qel_shl32(s->accepted_radius, k2);
    s->step = CADWEN_STEP_ACCEPTANCE;
    return CADWEN_OFFSET_ACCEPTED;
}

// Element k[i] goes to the field of custom argument k(i+1). The field `unused15` takes no argument
// and is always zeroed.
void set_defaults(CadwenParam* p, int32_t period, const int32_t (&k)[23])
{
    Cadwen_SetTimeStamp(p, period);
    p->mode = k[0];
    p->input_shift = k[1];
    p->variance_max = k[2];
    p->forgetting = k[3];
    p->mean_jump = k[4];
    p->radius_tolerance = k[5];
    p->innovation_restart = k[6];
    p->tag_step = k[7];
    p->quat_dot_max = k[8];
    p->change_fresh = k[9];
    p->change = k[10];
    p->point_process_noise = k[11];
    p->point_meas_noise = k[12];
    p->unused15 = 0;
    p->constraint_process_noise = k[13];
    p->constraint_meas_noise = k[14];
    p->innovation_accept = k[15];
    p->radius_change = k[16];
    p->k18 = k[17];
    p->radius_max = k[18];
    p->radius_min = k[19];
    p->cov_level1 = k[20];
    p->cov_level2 = k[21];
    p->cov_level3 = k[22];
}

}  // namespace

extern "C" {

// Zeroes the state, clears the unit triangular factor U to identity (off-diagonals zero) and sets
// every diagonal of D to `kWorkingDiagonal`.
void Cadwen_RLS_Reset0(CadwenState* state)
{
    for (int i = 0; i < 4; ++i) {
        state->x[i] = 0;
        state->d[i] = kWorkingDiagonal;
    }
    for (int i = 0; i < 6; ++i) state->u[i] = 0;
}

// Zeroes the state word by word, which relies on its size being a whole number of 32-bit words. It
// then sets the identity quaternion. A null offset leaves the stored offset at zero.
void Cadwen_ResetState(CadwenState* state, const int32_t offset[3])
{
    int32_t* words = reinterpret_cast<int32_t*>(state);
    for (size_t i = 0; i < sizeof(*state) / sizeof(int32_t); ++i) words[i] = 0;
    Cadwen_RLS_Reset0(state);
    state->status = 1;
    state->disturbance_timer = 0;
    state->fresh_start = 1;
    state->take_reference = 1;
    state->quat[0] = QEL_Q30_ONE;
    if (offset) copy(offset, state->offset, 3);
}

void Cadwen_SetTimeStamp(CadwenParam* params, int32_t period)
{
    // A zero or negative period leaves both the period and the time base as they were.
    if (period <= 0) return;
    params->period = period;
    params->time_base = kTimeBase;
}

void Cadwen_Init(Cadwen* ctx, const int32_t offset[3], int32_t period)
{
    Cadwen_ResetState(&ctx->state, offset);
    Cadwen_SetTimeStamp(&ctx->params, period);
}

// The level is set one below the accuracy's threshold, so `covariance_bar` returns exactly that
// threshold. For example, accuracy 3 with `cov_level3` 2500 gives level 2499 and bar 2500. Any
// other value becomes accuracy 0. The fit restarts in every case.
void Cadwen_SetAccuracy(CadwenState* state, const CadwenParam* params, int32_t accuracy)
{
    switch (accuracy) {
    case 1:
        state->cov_level = params->cov_level1 - 1;
        break;
    case 2:
        state->cov_level = params->cov_level2 - 1;
        break;
    case 3:
        state->cov_level = params->cov_level3 - 1;
        break;
    default:
        accuracy = 0;
        state->cov_level = kUnsetLevel;
        break;
    }
    state->accuracy = accuracy;
    Cadwen_RLS_Reset0(state);
}

int32_t Cadwen_SetCustomParam(CadwenParam* params, int32_t period, int32_t k1, int32_t k2, int32_t k3, int32_t k4,
                              int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9, int32_t k10, int32_t k11,
                              int32_t k12, int32_t k13, int32_t k14, int32_t k15, int32_t k16, int32_t k17,
                              int32_t k18, int32_t k19, int32_t k20, int32_t k21, int32_t k22, int32_t k23)
{
    const int32_t k[23] = {k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11, k12,
                           k13, k14, k15, k16, k17, k18, k19, k20, k21, k22, k23};
    // Nothing is written when a check fails. The mode (k1) is the only argument allowed to be
    // negative.
    if (period < 0) return CADWEN_REFUSED;
    for (int i = 1; i < 23; ++i)
        if (k[i] < 0) return CADWEN_REFUSED;
    // sample >> k2 and radius << k2 need a shift below the word width.
    if (k2 >= 32 || k4 > QEL_Q30_ONE || k7 < k16 || k19 < k20 || k21 < k22 || k22 < k23) return CADWEN_REFUSED;
    set_defaults(params, period, k);
    return 0;
}

void Cadwen_SetDefaultParamMag(CadwenParam* params, int32_t period)
{
    static const int32_t kMag[23] = {0,     5,     100000, 0x40000000, 409600, 30720,  600000, 4000,
                                     0x3E99F865, 10240, 30720, 3,      400000,     1,      5000,   30000,
                                     40960, 2560000, 256000, 0x9000, 10000, 5000,  2500};
    set_defaults(params, period, kMag);
}

void Cadwen_SetDefaultParamAcc(CadwenParam* params, int32_t period)
{
    static const int32_t kAcc[23] = {1,    10,    157,   0,     INT32_MAX, INT32_MAX, INT32_MAX, 1500,
                                     0x3E99F865, 6554, 26214, 3,     0x8000,    1,         0x8000,    1638,
                                     19660, 19660, 34406, 31129, 10000, 5000,  2500};
    set_defaults(params, period, kAcc);
    // Forgetting grows with the period (shifted by 13) and is capped at 0.5 in q30. For example, a
    // period of 100000 gives 819200000, which is capped to 0x20000000.
    const int64_t forgetting = (int64_t)params->period << 13;
    params->forgetting = forgetting > 0x20000000 ? 0x20000000 : (int32_t)forgetting;
}

int32_t Cadwen_UpdateUncalibrated(CadwenState* s, const CadwenParam* p, CadwenData* data)
{
    const int32_t k2 = input_shift(p);
    const int32_t period = p->period;
    const int32_t time_base = p->time_base;

    // 1. Offset out; input mean and variance.
    copy(s->offset, data->offset, 3);
    // Running mean and variance of the raw samples with the configured forgetting factor. Every
    // later step works on that mean shifted down by the input shift.
    fxpRecursiveVariance3_q30(data->sample, s->mean, s->variance, p->forgetting);
    int32_t shifted[3];
    for (int i = 0; i < 3; ++i) {
        s->shifted_mean[i] = s->mean[i] >> k2;
        shifted[i] = data->sample[i] >> k2;
    }

    // 2. Accuracy upkeep.
    int32_t reported = s->accuracy;
    int32_t against_accepted[3];
    for (int i = 0; i < 3; ++i)
        against_accepted[i] =
            qel_low32((int64_t)shifted[i] - s->accepted_x[i + 1] - s->reference_at_acceptance[i]);
    // Radius of the current sample about the last accepted centre. Used only to report accuracy 2
    // in place of 3 without changing the stored accuracy.
    const int32_t accepted_sample_radius = norm3(against_accepted);
    if (!accelerometer(p) && s->accuracy == 3 && !s->fresh_start &&
        abs64((int64_t)s->accepted_radius - accepted_sample_radius) >= p->radius_tolerance)
        reported = 2;
    // The timer is 0 only on the first sample after a reset: an accuracy that the caller sets at
    // start ages from that sample's tag.
    if (s->disturbance_timer == 0) s->tag_at_acceptance = data->tag;
    // The tag distance since the last acceptance lowers the accuracy by steps. With a step of
    // 4000, a drift of 9000 drops accuracy 3 or 2 to 1. Each drop restarts the fit through
    // `Cadwen_SetAccuracy`.
    const int64_t drift = abs64((int64_t)data->tag - s->tag_at_acceptance);
    const int64_t step = p->tag_step;
    if (drift > 4 * step && s->accuracy > 0) {
        Cadwen_SetAccuracy(s, p, 0);
        reported = 0;
    } else if (drift > 2 * step && s->accuracy > 1) {
        Cadwen_SetAccuracy(s, p, 1);
        reported = 1;
    } else if (drift > step && s->accuracy > 2) {
        Cadwen_SetAccuracy(s, p, 2);
        reported = 2;
    }
    data->accuracy = reported;

    // 3. Gyro gap; input variance gate.
    if (s->gyro_gap_timer < time_base) s->gyro_gap_timer = add_period(s->gyro_gap_timer, period);
    if (s->variance[0] > p->variance_max || s->variance[1] > p->variance_max ||
        (int64_t)s->variance[2] > 2 * (int64_t)p->variance_max) {
        s->step = CADWEN_STEP_INPUT_VARIANCE;
        return CADWEN_NO_POINT;
    }

    // 4. Restarts: a jump of the mean, an innovation too large; then a disturbance phase. A reset
    // leaves the timer at 0, so the first time base after it settles the same way before any fit.
    if (any_change_above(s->shifted_mean, s->reference, p->mean_jump)) {
        s->disturbance_timer = period;
        s->fresh_start = 1;
        s->accuracy = 0;
        data->accuracy = 0;
        s->collecting = 0;
        s->cov_level = kUnsetLevel;
    }
    if (s->largest_innovation >= p->innovation_restart) {
        s->largest_innovation = 0;
        s->disturbance_timer = period;
    }
    // Each sample of the phase adds one period, so with a period of 20000 against the time base of
    // 1000000 the phase lasts 50 samples. During it the reference and RLS state are renewed on
    // every sample.
    if (s->disturbance_timer < time_base) {
        s->disturbance_timer = add_period(s->disturbance_timer, period);
        renew_reference(s, p);
        s->take_reference = 1;
        Cadwen_RLS_Reset0(s);
        s->status = 2;
        s->step = CADWEN_STEP_RESTART;
        return CADWEN_NO_POINT;
    }
    s->status = 1;

    // 5. Consistency of the sample with the accepted radius; the collecting phase.
    int32_t centred_sample[3];
    for (int i = 0; i < 3; ++i)
        centred_sample[i] = qel_low32((int64_t)shifted[i] - s->x[i + 1] - s->reference[i]);
    s->radius = norm3(centred_sample);
    // A consistent radius, a fresh start or a loose covariance continues fitting. An inconsistent
    // radius starts a collecting phase that restarts the fit. A collecting phase ends after one
    // time base or on a large innovation.
    if (s->fresh_start || s->cov_metric > p->cov_level1 ||
        abs64((int64_t)s->accepted_radius - s->radius) <= p->radius_tolerance) {
        if (s->collecting) {
            if (s->largest_innovation >= p->innovation_accept || s->collecting_timer >= time_base) {
                s->collecting_timer = period;
                s->take_reference = 1;
                s->collecting = 0;
                s->step = CADWEN_STEP_COLLECTING;
                return CADWEN_NO_POINT;
            }
            s->collecting_timer = add_period(s->collecting_timer, period);
        }
    } else if (!s->collecting) {
        s->collecting = 1;
        restart_collecting(s, p);
        s->step = CADWEN_STEP_COLLECTING;
        return CADWEN_NO_POINT;
    }

    // 6. Data points and orientation constraints.
    int32_t c[3];
    for (int i = 0; i < 3; ++i) c[i] = qel_wsub32(s->shifted_mean[i], s->reference[i]);
    int64_t dot = 0;
    for (int i = 0; i < 4; ++i) dot = qel_wadd64(dot, (int64_t)s->quat[i] * s->constraint_quat[i]);
    // The product of two q30 quaternions is q60; the shift brings their dot product back to q30. A
    // smaller value means a larger rotation since the last constraint.
    s->quat_dot = qel_low32(dot >> 30);
    const bool gyro_fresh = s->gyro_gap_timer < time_base;
    bool due = false;
    // A constraint is due only with fresh gyro data and enough rotation. The mean must also have
    // moved or the quaternion must be at accuracy 3. Otherwise a plain mean change just queues
    // points.
    if (gyro_fresh && s->quat_dot < p->quat_dot_max &&
        (any_change_above(c, s->last_point, p->change_fresh) || s->quat_accuracy == 3)) {
        due = true;
        s->pending_points = accelerometer(p) ? kAccPoints : 1;
        s->gyro_time = 0;
        copy(c, s->last_point, 3);
    } else if (any_change_above(c, s->last_point, p->change)) {
        s->pending_points = accelerometer(p) ? kAccPoints : 2;
        copy(c, s->last_point, 3);
    }
    if (!due && s->pending_points == 0) {
        s->step = CADWEN_STEP_NO_POINT;
        return CADWEN_NO_POINT;
    }
    // The first fitting sample after a reference request only records the constraint base, so
    // later constraints have an orientation to compare against.
    if (s->take_reference) {
        s->take_reference = 0;
        copy(s->quat, s->constraint_quat, 4);
        copy(c, s->previous_mean, 3);
        s->step = CADWEN_STEP_REFERENCE;
        return CADWEN_NO_POINT;
    }
    // Cleared here so the innovation gates later see only the fits of this sample.
    s->largest_innovation = 0;

    // 7. A pending data point.
    int32_t result = CADWEN_NO_POINT;
    if (s->pending_points > 0) {
        // `CADWEN_POINT_USED` is returned only when the last queued point is fitted.
        if (--s->pending_points == 0) result = CADWEN_POINT_USED;
        fit_point(s, p, c, gyro_fresh);
    }
    // 8. A due orientation constraint.
    if (due) fit_constraint(s, p, c);

    // 9. Covariance gate.
    const int32_t metric = covariance_metric(s, p);
    s->cov_metric = metric;
    if (metric >= covariance_bar(s->cov_level, p)) {
        s->step = CADWEN_STEP_COVARIANCE;
        return result;
    }

    // 10. Acceptance.
    return try_accept(s, p, data, metric, result);
}

int32_t Cadwen_UpdateUncalibratedData(Cadwen* ctx, const int32_t sample[3], int32_t tag, int32_t offset_out[3],
                                      int32_t* accuracy_out)
{
    ctx->data.tag = tag;
    copy(sample, ctx->data.sample, 3);
    const int32_t result = Cadwen_UpdateUncalibrated(&ctx->state, &ctx->params, &ctx->data);
    if (offset_out) copy(ctx->data.offset, offset_out, 3);
    if (accuracy_out) *accuracy_out = ctx->data.accuracy;
    return result;
}

void Cadwen_UpdateQuat(CadwenState* state, const CadwenParam* params, const InterfaceCalibrationGyrFxp* iface)
{
    (void)params;
    copy(iface->quat, state->quat, 4);
    state->quat_accuracy = iface->accuracy;
}

void Cadwen_UpdateGyr(CadwenState* state, const CadwenParam* params, InterfaceCalibrationGyrFxp* iface)
{
    InterfaceCalibrationGyrFxp_UpdateQuaternion(iface, params, iface);
    account_gyro_time(state, params, iface->accuracy);
    Cadwen_UpdateQuat(state, params, iface);
}

void Cadwen_UpdateGyrData(Cadwen* ctx, const int32_t rate[3], int32_t period, int32_t accuracy)
{
    account_gyro_time(&ctx->state, &ctx->params, accuracy);
    const int32_t half_period = period >> 1;
    int32_t increment[3];
    // Each increment is rate times half the period, shifted by 16, before integration into the
    // stored quaternion.
    for (int i = 0; i < 3; ++i) increment[i] = qel_low32(((int64_t)rate[i] * half_period) >> 16);
    qeln_integrate_scaled_gyro_fxp(increment, ctx->state.quat);
    ctx->state.quat_accuracy = accuracy;
}

void Cadwen_UpdateQuatData(Cadwen* ctx, const int32_t q[4], int32_t accuracy)
{
    account_gyro_time(&ctx->state, &ctx->params, accuracy);
    copy(q, ctx->state.quat, 4);
    ctx->state.quat_accuracy = accuracy;
}

int32_t Cadwen_GetFieldNorm(const CadwenState* state, int32_t* norm_out)
{
    // With no accuracy the output is left unwritten.
    if (state->accuracy == 0) return CADWEN_REFUSED;
    const Cadwen* ctx = reinterpret_cast<const Cadwen*>(state);
    *norm_out = qel_shl32(state->accepted_radius, input_shift(&ctx->params));
    return 0;
}

}  // extern "C"
