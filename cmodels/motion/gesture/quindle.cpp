// quindle: pocket-to-eye gestures (see quindle.h).
#include "cmodels/motion/gesture/quindle.h"

#include <math.h>

namespace {

const float kFilterB = 0.086364f;
const float kFilterA1 = -0.827272f;
const float kVarianceLambda = 0.975f;

const float kClampAbove = 2.0000002f;  // g
const float kClampBelow = -2.0f;
const int32_t kClampCentiG = 200;
const float kVarianceLimit = 3.0000002f;
const int32_t kVarianceValueMax = 3000;

const int32_t kOneGCenti = 100;
const int32_t kMinMargin = 10;  // centi-g
const uint16_t kCountMax = 65535;
const int16_t kInt16Max = 32767;

enum TimeParam { T1, T2, T3, T4, T5, T6, T7, T8, T9 };

// Centi-g of a filtered axis, clamped to +-2 g; NaN reads as 0.
int32_t centi_g(float f)
{
    // Comparisons with NaN are false, so NaN passes both clamps and is caught by f == f. A value
    // at or above kClampAbove reads 200, and one below -2 reads -200.
    if (f >= kClampAbove) return kClampCentiG;
    if (f < kClampBelow) return -kClampCentiG;
    if (!(f == f)) return 0;
    return (int32_t)(100.0f * f);
}

// The variance value in 1e-3 g^2, 3000 from 3 g^2 on (and for NaN).
int32_t variance_value(float v)
{
    // The negated tests also send NaN to 3000. Zero and negative values read 0; for example,
    // 0.0125 reads 12.
    if (!(v < kVarianceLimit)) return kVarianceValueMax;
    if (!(v > 0.0f)) return 0;
    return (int32_t)(1000.0f * v);
}

int16_t to_int16_window(int64_t v)
{
    // Negative values read 0 and values above 32767 read 32767.
    if (v < 0) return 0;
    return v > kInt16Max ? kInt16Max : (int16_t)v;
}

int32_t square_sat(int64_t v)
{
    // For example, a 1200 milli-g limit becomes 120 centi-g and then 14400.
    const int64_t s = v * v;
    return s > INT32_MAX ? INT32_MAX : (int32_t)s;
}

int16_t inc16(int16_t v) { return v < kInt16Max ? (int16_t)(v + 1) : v; }
uint16_t inc_u16(uint16_t v) { return v < kCountMax ? (uint16_t)(v + 1) : v; }

int32_t abs_centi(int32_t v) { return v < 0 ? -v : v; }

struct Sample {
    int32_t x, y, z;
};

// Step 1: filter, centi-g conversion, the exponential variance of the magnitude.
Sample preprocess(QuindleState* st, const float acc[3], int32_t* var_value)
{
    float f[3];
    Qeln3DLinearFilter1stOrder_Update(&st->filter, acc, f);
    const float magnitude = sqrtf(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    QelnVarianceExponentialFlt_Update(&st->variance, magnitude);
    *var_value = variance_value(st->variance.variance);
    return {centi_g(f[0]), centi_g(f[1]), centi_g(f[2])};
}

// The band around 1 g follows the noise the still detector measured while the device is still.
void adapt_band(QuindleState* st)
{
    // The margin m is noise * factor / 10, at least 10 centi-g. For example, noise 5 and factor 30
    // give m = 15, so the bounds are 85^2 = 7225 and 115^2 = 13225, then held within lower_limit
    // and upper_limit.
    int64_t m = ((int64_t)st->detector.noise * st->noise_factor) / 10;
    if (m < kMinMargin) m = kMinMargin;
    const int64_t below = kOneGCenti - m > 0 ? kOneGCenti - m : 0;
    const int32_t lower = square_sat(below);
    const int32_t upper = square_sat(kOneGCenti + m);
    st->lower_bound = lower > st->lower_limit ? lower : st->lower_limit;
    st->upper_bound = upper < st->upper_limit ? upper : st->upper_limit;
}

void clear_counters(QuindleState* st)
{
    st->down = 0;
    st->calm_count = 0;
    st->high_count = 0;
    st->low_count = 0;
    st->down_timer = 0;
}

// Step 2: 0 while the delay after a detection runs, else the counters follow the sample and 1.
int32_t state_machine(QuindleState* st, const Sample& s, int32_t var_value)
{
    // After a detection with t8 = 25, delay -25 reaches 0 on the 25th call, so 25 calls return 0.
    // The last one sets first, so the counters are cleared on the next call.
    if (st->delay < 0) {
        ++st->delay;
        if (st->delay == 0) st->first = 1;
        return 0;
    }
    if (st->first) {
        st->first = 0;
        clear_counters(st);
    }
    // Each axis lies within ±200 centi-g, so n2 is at most 120000 and fits in 32 bits.
    const int32_t n2 = s.x * s.x + s.y * s.y + s.z * s.z;
    StillDetection1dV1Int_Update(&st->detector, var_value, &st->still);
    // The band adapts only while the detector reports the device still.
    if (st->still.still) adapt_band(st);

    if (st->lower_bound < n2 && n2 < st->upper_bound) {
        // A calm run longer than T1 ends the current excursion: both counters are cleared before
        // this calm sample is counted.
        if (st->calm_count > st->t[T1]) st->high_count = st->low_count = 0;
        st->calm_count = inc_u16(st->calm_count);
        return 1;
    }
    bool high_step = false, low_step = false;
    // An excursion counts samples above the band only while no low sample has been seen, then
    // samples below only after a high one. A calm run longer than T7 before a low sample cancels
    // it.
    if (n2 > st->upper_bound && st->low_count == 0) {
        st->high_count = inc16(st->high_count);
        high_step = true;
    }
    if (n2 < st->lower_bound && st->high_count != 0 && !high_step) {
        if (st->calm_count > st->t[T7]) {
            st->high_count = 0;
            st->low_count = 0;
        } else {
            st->low_count = inc16(st->low_count);
            low_step = true;
        }
    }
    // A new rise above the band after the low phase, once the down timer has passed T2, cancels
    // the excursion.
    if (n2 > st->upper_bound && st->high_count != 0 && st->low_count != 0 && !high_step && !low_step &&
        st->down_timer > st->t[T2])
        st->high_count = st->low_count = 0;
    st->calm_count = 0;
    return 1;
}

// The timing tests shared by both gestures.
bool timing_ok(const QuindleState* st)
{
    // The high count is not tested, and every bound is strict, so a window with T5 >= T6 never
    // passes.
    return st->t[T2] < st->down_timer && st->down_timer < st->t[T3] && st->calm_count > st->t[T4] &&
           st->t[T5] < st->low_count && st->low_count < st->t[T6];
}

void detect(QuindleState* st, bool posture, int8_t* detected)
{
    if (timing_ok(st) && posture) {
        *detected = 1;
        // The negative delay makes state_machine return 0 for the next t8 calls. It also skips
        // down_check in this call, so the down timer does not move on the detection sample.
        st->delay = (int16_t)-st->t[T8];
    }
}

// Step 5: lying down (calm, z horizontal) restarts the down timer, which then runs.
void down_check(QuindleState* st, const Sample& s)
{
    if (st->delay != 0) return;
    // A long calm run with z nearly horizontal marks the device as lying down. The timer is zeroed
    // on every such sample, so it counts from the last one.
    if (st->calm_count > st->t[T1] && abs_centi(s.z) < st->down_threshold) {
        st->down = 1;
        st->down_timer = 0;
        return;
    }
    // The timer runs only once it was started, and it saturates at 65535.
    if (st->down || st->down_timer > 0) st->down_timer = inc_u16(st->down_timer);
    st->down = 0;
}

template <typename Posture>
int32_t update(QuindleState* st, const float acc[3], int8_t* detected, Posture posture)
{
    // The posture is judged on the current sample before down_check moves the timer. *detected is
    // cleared only when the step ran.
    int32_t var_value;
    const Sample s = preprocess(st, acc, &var_value);
    if (!state_machine(st, s, var_value)) return 0;
    *detected = 0;
    detect(st, posture(st, s), detected);
    down_check(st, s);
    return 1;
}

}  // namespace

extern "C" {

void Quindle_Reset(QuindleState* st, int32_t upper, int32_t lower)
{
    st->first = 1;
    clear_counters(st);
    st->delay = 0;
    st->still.still = 0;
    st->upper_bound = upper;
    st->lower_bound = lower;
    // The still detector reset reads detector_parameter and t[T9], so the norm and time parameters
    // must be set before this call.
    QelnVarianceExponentialFlt_Reset(&st->variance, kVarianceLambda);
    StillDetection1dV1Int_Reset(&st->detector, st->detector_parameter, st->t[T9]);
    // The coefficients are stored before Qeln3DLinearFilter1stOrder_Reset restarts the filter.
    st->filter.coeff[0] = kFilterB;
    st->filter.coeff[1] = kFilterB;
    st->filter.coeff[2] = kFilterA1;
    Qeln3DLinearFilter1stOrder_Reset(&st->filter, nullptr);
}

void Quindle_SetTimeParams(QuindleState* st, int32_t period, int32_t t1, int32_t t2, int32_t t3, int32_t t4,
                           int32_t t5, int32_t t6, int32_t t7, int32_t t8, int32_t t9)
{
    const int32_t t[9] = {t1, t2, t3, t4, t5, t6, t7, t8, t9};
    // For example, period 20 and t1 = 500 give 25 samples, and a negative quotient gives 0.
    for (int k = 0; k < 9; ++k) st->t[k] = period == 0 ? 0 : to_int16_window((int64_t)t[k] / period);
}

void Quindle_SetNormParams(QuindleState* st, int32_t n1, int32_t n2, int32_t n3, int32_t n4, int32_t n5, int32_t n6,
                           int32_t n7)
{
    // Milli-g is divided by 10 to get centi-g, then squared to match n2 in state_machine.
    st->upper_limit = square_sat(n1 / 10);
    st->lower_limit = square_sat(n2 / 10);
    st->lateral_threshold = to_int16_window(n3 / 10);
    st->vertical_threshold = to_int16_window(n4 / 10);
    st->down_threshold = to_int16_window(n5 / 10);
    st->noise_factor = to_int16_window(n6);
    st->detector_parameter = to_int16_window(n7);
}

int32_t Quindle_UpdateSnap(QuindleState* st, const float acc[3], int8_t* detected)
{
    return update(st, acc, detected, [](const QuindleState* q, const Sample& s) {
        const int32_t v = q->vertical_threshold, l = q->lateral_threshold;
        // Snap posture: |z| < 100 - v, with x or y beyond the lateral threshold.
        return v - kOneGCenti < s.z && s.z < kOneGCenti - v && (abs_centi(s.x) > l || abs_centi(s.y) > l);
    });
}

int32_t Quindle_UpdatePickUp(QuindleState* st, const float acc[3], int8_t* detected)
{
    return update(st, acc, detected, [](const QuindleState* q, const Sample& s) {
        const int32_t v = q->vertical_threshold, l = q->lateral_threshold;
        // Pick-up posture: z above v and |y| < 100 - l.
        return s.z > v && l - kOneGCenti < s.y && s.y < kOneGCenti - l;
    });
}

}  // extern "C"
