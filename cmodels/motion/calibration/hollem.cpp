// hollem: compass hard-iron calibration of the motion-processor model.
//
// The motion processor keeps its working fit and work values in fixed memory; this model keeps
// them in the file-scope variables below (internal linkage, so their short names never meet
// another module's in a firmware image). hollem_init sets every one of them back.
#include "cmodels/motion/calibration/hollem.h"

#include <stddef.h>

#include "math/marbet.h"
#include "math/qel_bierman.h"
#include "math/qel_fixed.h"

static_assert(sizeof(HollemState) == 304, "HollemState is 304 bytes");

// Thresholds (input >> 5 units unless stated).
static int32_t distMeanThrs = 409600;  // a jump of the sample from the reference: restart
static int32_t Tdiff_c = 8192;         // smallest change between data points
static int32_t maxInno_thr = 120000;   // innovation that restarts the warm-up
static int32_t maxInno_thr_L = 25000;  // innovation that ends a collecting phase
static int32_t RADIUS_SHIFT2 = 6;      // input shift of the magnitude
static int32_t Tcovariance_c = 316;    // covariance bar of a publication (q15)
static int32_t TmagJump = 20480;       // magnitude change refused against the published one
static int32_t n2_magnitude;

// Working fit: X (radius term, centre), D diagonal, U packed (u01, u02, u12, u03, u13, u23).
static int32_t X0, X1, X2, X3;
static int32_t D0, D1, D2, D3;
static int32_t U0, U1, U2, U3, U4, U5;
static int32_t sqrtQ;
static int32_t P1, P2, P3;
static int32_t compass_bias[3];
static int32_t compass_body[3];
static int32_t n2_vec[3];
static int32_t rec_x, rec_y;
static int16_t n2_return_code, rls_return_code, rec_return_code;

namespace {

const int32_t kWarmupLength = 50;
const int32_t kDReset = 0x800000;
const int32_t kProcessNoise = 2;
const int32_t kMeasNoise = 0x20000;
const int32_t kMeasNoiseInverse = 8192;
const int32_t kMagnitudeTolerance = 5632;
const int32_t kInputShift = 5;
const int32_t kBiasScale = 32;  // 1 << kInputShift
const int32_t kNewtonSteps = 9;

inline int32_t mq15(int32_t a, int32_t b) { return qeln_math_mult_q15_fxp(a, b); }

inline int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

void copy(const int32_t* from, int32_t* to, int n)
{
    for (int i = 0; i < n; ++i) to[i] = from[i];
}

// 1/x in q15 by Newton's method y = y (2 - x y), from a start chosen by the size of x.
int32_t reciprocal_q15(int32_t x)
{
    rec_x = x;
    if (x < 2) {
        rec_return_code = 1;
        rec_y = 0x40000000;
        return rec_y;
    }
    int32_t y = 1;
    if (x < 0x40000) y = 4096;
    else if (x < 0x400000) y = 256;
    else if (x < 0x4000000) y = 16;
    if (x <= 0x40000000) {
        for (int i = 0; i < kNewtonSteps; ++i) y = mq15(y, qel_wsub32(0x10000, mq15(x, y)));
        rec_return_code = 0;
    } else {
        rec_return_code = 2;
    }
    rec_y = y;
    return y;
}

// Magnitude of s >> RADIUS_SHIFT2: M (1 + R / (2 M^2 + R / 2)) with M the largest component and R
// the sum of squares of the other two, the [1/1] Pade form of M sqrt(1 + R / M^2). Exact along
// an axis, about 3.8% short when the three components are equal.
int32_t magnitude(const int32_t s[3])
{
    int largest = 0;
    for (int i = 0; i < 3; ++i) {
        n2_vec[i] = qel_sat_abs32(s[i] >> RADIUS_SHIFT2);
        if (n2_vec[i] > n2_vec[largest]) largest = i;
    }
    const int32_t m = n2_vec[largest];
    int64_t rest = 0;
    for (int i = 0; i < 3; ++i)
        if (i != largest) rest += (int64_t)n2_vec[i] * n2_vec[i];
    const int32_t r = qel_sat32(rest >> 15);
    const int32_t x = qel_sat32((((int64_t)m * m) >> 13) + r);
    n2_return_code = (int16_t)(x == INT32_MAX || r == INT32_MAX);
    const int32_t y = reciprocal_q15(x);
    n2_magnitude = mq15(m, qel_wadd32(0x8000, qel_low32(((int64_t)y * r) >> 14)));
    return n2_magnitude;
}

void reset_working_fit(HollemState* s)
{
    for (int i = 0; i < 4; ++i) {
        s->x[i] = 0;
        s->d[i] = s->d_reset;
    }
    for (int i = 0; i < 6; ++i) s->u[i] = 0;
}

void restore_accepted(HollemState* s)
{
    copy(s->accepted_x, s->x, 4);
    copy(s->accepted_d, s->d, 4);
    copy(s->accepted_u, s->u, 6);
    copy(s->accepted_reference, s->reference, 3);
}

// One Bierman measurement update on the file-scope fit, with the module's own Newton
// reciprocals and the stored reciprocal of the measurement noise. Returns |innovation|.
int32_t rls_point(const HollemState* s, const int32_t h[4], int32_t y)
{
    int32_t x[4] = {X0, X1, X2, X3};
    int32_t d[4] = {D0, D1, D2, D3};
    int32_t u[6] = {U0, U1, U2, U3, U4, U5};
    const int32_t innovation =
        qel_bierman4_update(x, h, y, d, u, sqrtQ, s->meas_noise, s->meas_noise_inverse, reciprocal_q15);
    X0 = x[0], X1 = x[1], X2 = x[2], X3 = x[3];
    D0 = d[0], D1 = d[1], D2 = d[2], D3 = d[3];
    U0 = u[0], U1 = u[1], U2 = u[2], U3 = u[3], U4 = u[4], U5 = u[5];
    rls_return_code = (int16_t)(rec_return_code != 0);
    return innovation;
}

void load_fit(const HollemState* s)
{
    X0 = s->x[0], X1 = s->x[1], X2 = s->x[2], X3 = s->x[3];
    D0 = s->d[0], D1 = s->d[1], D2 = s->d[2], D3 = s->d[3];
    U0 = s->u[0], U1 = s->u[1], U2 = s->u[2], U3 = s->u[3], U4 = s->u[4], U5 = s->u[5];
}

void store_fit(HollemState* s)
{
    s->x[0] = X0, s->x[1] = X1, s->x[2] = X2, s->x[3] = X3;
    s->d[0] = D0, s->d[1] = D1, s->d[2] = D2, s->d[3] = D3;
    s->u[0] = U0, s->u[1] = U1, s->u[2] = U2, s->u[3] = U3, s->u[4] = U4, s->u[5] = U5;
}

// Largest diagonal entry of P = U D U^T, from the file-scope fit.
int32_t covariance_metric()
{
    P1 = qel_wadd32(D1, qel_low32(qel_wadd64((int64_t)mq15(U2, U2) * D2, (int64_t)mq15(U4, U4) * D3) >> 15));
    P2 = qel_wadd32(D2, mq15(D3, mq15(U5, U5)));
    P3 = D3;
    int32_t m = P1;
    if (P2 > m) m = P2;
    if (P3 > m) m = P3;
    return m;
}

}  // namespace

extern "C" {

void hollem_init(HollemState* state)
{
    int32_t* words = reinterpret_cast<int32_t*>(state);
    for (size_t i = 0; i < sizeof(*state) / sizeof(int32_t); ++i) words[i] = 0;
    state->status = 1;
    state->warmup_counter = 1;
    state->collecting_counter = 1;
    state->d_reset = kDReset;
    for (int i = 0; i < 4; ++i) state->d[i] = kDReset;
    state->process_noise = kProcessNoise;
    state->first_point = 1;
    state->fresh = 1;
    state->meas_noise = kMeasNoise;
    state->meas_noise_inverse = kMeasNoiseInverse;
    state->warmup_length = kWarmupLength;
    state->magnitude_tolerance = kMagnitudeTolerance;

    distMeanThrs = 409600;
    Tdiff_c = 8192;
    maxInno_thr = 120000;
    maxInno_thr_L = 25000;
    RADIUS_SHIFT2 = 6;
    Tcovariance_c = 316;
    TmagJump = 20480;
    n2_magnitude = 0;
    X0 = X1 = X2 = X3 = 0;
    D0 = D1 = D2 = D3 = 0;
    U0 = U1 = U2 = U3 = U4 = U5 = 0;
    sqrtQ = 0;
    P1 = P2 = P3 = 0;
    for (int i = 0; i < 3; ++i) compass_bias[i] = compass_body[i] = n2_vec[i] = 0;
    rec_x = rec_y = 0;
    n2_return_code = rls_return_code = rec_return_code = 0;
}

int32_t hollem(HollemState* s)
{
    // 2. Sample, restarts and warm-up.
    bool jump = false;
    for (int i = 0; i < 3; ++i) {
        s->sample[i] = s->input[i] >> kInputShift;
        if (abs64((int64_t)s->sample[i] - s->reference[i]) > distMeanThrs) jump = true;
    }
    if (jump) {
        s->warmup_counter = 1;
        s->fresh = 1;
        s->collecting = 0;
    }
    if (s->innovation >= maxInno_thr) {
        s->innovation = 0;
        s->warmup_counter = 1;
    }
    if (s->warmup_counter < s->warmup_length) {
        ++s->warmup_counter;
        copy(s->sample, s->reference, 3);
        reset_working_fit(s);
        s->status = 2;
        s->point_pending = 1;
        return 0;
    }

    // 3. Consistency of the calibrated sample with the published magnitude.
    s->status = 1;
    s->point_pending = 0;
    s->magnitude = magnitude(s->calibrated_sample);
    if (!s->fresh && abs64((int64_t)s->accepted_magnitude - s->magnitude) > s->magnitude_tolerance) {
        if (!s->collecting) {
            s->step = HOLLEM_STEP_COLLECT_START;
            s->collecting = 1;
            s->warmup_counter = 1;
            reset_working_fit(s);
            return 0;
        }
        s->step = HOLLEM_STEP_COLLECTING;
    } else if (s->collecting) {
        if (s->innovation >= maxInno_thr_L || s->collecting_counter >= s->warmup_length) {
            restore_accepted(s);
            s->step = HOLLEM_STEP_RESTORED;
            s->collecting_counter = 1;
            s->collecting = 0;
            return 0;
        }
        ++s->collecting_counter;
        s->step = HOLLEM_STEP_COLLECT_GROW;
    } else {
        s->step = HOLLEM_STEP_CONSISTENT;
    }

    // 4. A new data point only when the sample moved far enough.
    s->point_pending = (int16_t)(s->point_pending || s->collecting || s->fresh);
    bool moved = false;
    for (int i = 0; i < 3; ++i) {
        s->point_change[i] = qel_wsub32(s->sample[i], s->last_point[i]);
        if (abs64((int64_t)s->sample[i] - s->last_point[i]) >= Tdiff_c) moved = true;
    }
    if (!moved) return 0;
    copy(s->sample, s->last_point, 3);
    for (int i = 0; i < 3; ++i) s->sample[i] = qel_wsub32(s->sample[i], s->reference[i]);
    if (s->first_point) {
        s->first_point = 0;
        return HOLLEM_FIRST_REFERENCE;
    }

    // 5. RLS point: |c|^2 = 2 c . centre - x0.
    load_fit(s);
    sqrtQ = s->process_noise;
    const int32_t* c = s->sample;
    const int32_t h[4] = {-QEL_Q15_ONE, qel_wadd32(c[0], c[0]), qel_wadd32(c[1], c[1]), qel_wadd32(c[2], c[2])};
    int64_t sq = 0;
    for (int i = 0; i < 3; ++i) sq = qel_wadd64(sq, (int64_t)c[i] * c[i]);
    s->innovation = rls_point(s, h, qel_low32(sq >> 15));
    store_fit(s);

    // 6. Covariance and innovation gate.
    s->cov_metric = covariance_metric();
    if (s->cov_metric >= Tcovariance_c || s->innovation >= maxInno_thr) return 0;

    // 7. Candidate bias and its magnitude.
    const int32_t centre[3] = {X1, X2, X3};
    for (int i = 0; i < 3; ++i) {
        compass_bias[i] = (int32_t)((uint32_t)qel_wadd32(s->reference[i], centre[i]) * (uint32_t)kBiasScale);
        compass_body[i] = qel_wsub32(s->input[i], compass_bias[i]);
    }
    const int32_t candidate = magnitude(compass_body);
    if (!s->fresh && abs64((int64_t)candidate - s->accepted_magnitude) >= TmagJump) return 0;
    s->accepted_magnitude = candidate;
    copy(compass_bias, s->bias, 3);
    copy(s->x, s->accepted_x, 4);
    copy(s->d, s->accepted_d, 4);
    copy(s->u, s->accepted_u, 6);
    copy(s->reference, s->accepted_reference, 3);
    s->calibrated = 1;
    s->collecting = 0;
    s->fresh = 0;
    return 0;
}

}  // extern "C"
