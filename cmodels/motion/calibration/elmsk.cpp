// elmsk: gyro bias tracker (see elmsk.h).
#include "cmodels/motion/calibration/elmsk.h"

#include <stddef.h>
#include <string.h>

#include "cmodels/outside/qeln_outside.h"
#include "cmodels/utils/dolvar.h"
#include "cmodels/utils/rostam.h"
#include "math/amblin.h"
#include "math/marbet.h"
#include "math/qel_fixed.h"

namespace {

#ifdef __arm__
// These checks run only in ARM builds. Elmsk_Reset depends on the layout, because it clears
// everything from the reserved word to the end of the record.
static_assert(sizeof(Elmsk) <= 584, "Elmsk fits its 584 bytes");
static_assert(sizeof(ElmskSensor) == 116, "ElmskSensor is 29 words");
static_assert(sizeof(ElmskRls) == 72, "ElmskRls is 72 bytes");
#endif

const int32_t kToRateUnits = 30760437;  // (180 / pi) / 2000 in q30: rad/s to rate units
const int32_t kIncrementScale = 18740330;  // pi / 180 in q30
// Used at the increment scale: period_us * 1073742 >> 15 gives the period in ms as q15. For 10000
// us that is 10737420000 >> 15 = 327680, which is 10 * 2^15.
const int32_t kMsPerUs = 1073742;          // 2^30 / 1000
// Used as c in the temperature smoothing factor P / (P + 990000).
const int32_t kTemperatureC = 990000;
const int32_t kSensorVarianceFactor = 322122547;  // 0.3
const int32_t kRateVarianceFactor = 0x20000000;
const int32_t kAfterResetRateVariance = 200000;
const int32_t kAfterResetCandidateVariance = 0x8000;
const int32_t kStartVariance = 1073740;
const int32_t kNoiseMin = 2500;
const int32_t kNoiseMax = 1073742;
const int32_t kNoiseDrop = 30000;
const int32_t kDiagonalCap = 26214;
const int32_t kErrorWrapped = 0x3FEF9DA1;
const int32_t kRateSlow = 697932186;  // 0.65
const int32_t kRateFast = 966367641;  // 0.9
const int32_t kEstimateStep = 10737418;
const int32_t kStillRateVariance = 19999;
const int32_t kStillRateNorm = 0xFFFFFF;
const int32_t kLevel4Spread = 500;
const int32_t kLevel4Variance = 7;
const int32_t kAccuracyMax = 3;

// Flag bits for one sensor's window. Elmsk_UpdateMagData moves the magnetometer's bits up by
// kMagShift, so bits 0..2 hold the accelerometer and 3..5 the magnetometer.
enum : int32_t {
    kWindowDue = 1,      // count divisible by R
    kWindowSecond = 2,   // count > 2R
    kWindowFirst = 4,    // count > R
    kMagShift = 3,
    kObservationUsed = 0x40,
    kStill = 0x80,
};

// Packed column j of S starts at j (j + 1) / 2, so its diagonal entry is at j (j + 1) / 2 + j: 0,
// 2, 5, 9.
const int kDiagonal[4] = {0, 2, 5, 9};

inline int32_t mq30(int32_t a, int32_t b) { return qeln_math_mult_q30_fxp(a, b); }
inline int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// An idle sensor returns no flags from Elmsk_UpdateSensor, so it never feeds the fit or the
// validation.
bool idle(const ElmskSensorParam* p) { return p->period <= 0 || p->window <= 0; }

// P / (P + c) in q30, 0 when it has no meaning.
int32_t period_factor(int32_t period, int32_t c)
{
    const int64_t den = (int64_t)period + c;
    // The check on den also catches a c that is negative enough to cancel the period.
    if (period <= 0 || den <= 0) return 0;
    // Example: period 10000 and c 990000 give (10000 << 30) / 1000000 = 10737418, which is about
    // 0.01 in q30.
    return qel_sat32(((int64_t)period << 30) / den);
}

int32_t to_rate_units(int32_t bias) { return mq30(bias, kToRateUnits); }

// Rate units into the tracker's: bias / 30760437 in q30, saturated.
int32_t from_rate_units(int32_t bias) { return qel_sat32((int64_t)bias * QEL_Q30_ONE / kToRateUnits); }

void set_limits(Elmsk* r, int32_t limit1, int32_t limit2, int32_t variance2, int32_t limit3, int32_t variance3,
                int32_t change_limit)
{
    r->spread_limit1 = limit1;
    r->spread_limit2 = limit2;
    r->variance_limit2 = variance2;
    r->spread_limit3 = limit3;
    r->variance_limit3 = variance3;
    r->change_limit = change_limit;
}

// Count 0 sends both sensors back to collecting a first window. Their observations and window
// flags then stop until the count passes R again.
void restart_windows(Elmsk* r)
{
    r->acc.count = 0;
    r->mag.count = 0;
}

// Largest of the three variances, clamped to [2500, 1073742].
int32_t clamped_noise(const int32_t var[3], int32_t shift)
{
    // The shift applies after the maximum is taken. Example: {4000, 12000, 8000} with shift 2
    // gives 3000, which is inside the clamp.
    int32_t v = var[0];
    for (int i = 1; i < 3; ++i)
        if (var[i] > v) v = var[i];
    v >>= shift;
    if (v > kNoiseMax) v = kNoiseMax;
    if (v < kNoiseMin) v = kNoiseMin;
    return v;
}

// accuracy[i] is row i's sum of squares, which is the diagonal of S S^T. A q15 S gives a q30 sum,
// and the shift by 15 brings it back to q15. A 32-bit sum whose top bit is set reads as negative
// and becomes 0xFFFF.
void fit_accuracy_words(ElmskRls* rls)
{
    // Row i of the upper-triangular factor: S(i, j) for j >= i, at S[j (j + 1) / 2 + i].
    for (int i = 0; i < 3; ++i) {
        uint32_t sum = 0;
        for (int j = i; j < 4; ++j) {
            const int32_t s = rls->S[j * (j + 1) / 2 + i];
            sum += (uint32_t)s * (uint32_t)s;
        }
        const int32_t v = (int32_t)sum;
        rls->accuracy[i] = v < 0 ? 0xFFFF : v >> 15;
    }
}

// The gates are cumulative, and each level needs all the tests below it. Example with the default
// limits: fit 1500, variance 10 and still passes level 1 (1500 < 4000) and level 2 (1500 < 2000,
// 10 < 64), then fails level 3 (1500 >= 1000), so the result is 2.
int32_t level_of(const Elmsk* r, int32_t fit, int32_t variance, bool still)
{
    if (!(fit < r->spread_limit1 && still)) return 0;
    if (!(fit < r->spread_limit2 && variance < r->variance_limit2)) return 1;
    if (!(fit < r->spread_limit3 && variance < r->variance_limit3)) return 2;
    if (!(fit < kLevel4Spread && variance < kLevel4Variance)) return 3;
    return 4;
}

// The spread kept at acceptance is at least the limit of the level reached. Level 4 has no limit,
// so the fit itself is the floor.
int32_t spread_floor(const Elmsk* r, int32_t level, int32_t fit)
{
    switch (level) {
    case 0: return r->spread_limit1;
    case 1: return r->spread_limit2;
    case 2: return r->spread_limit3;
    case 3: return kLevel4Spread;
    default: return fit;
    }
}

void validate_axis(Elmsk* r, int i, bool observation_used, bool still, int32_t* level_out)
{
    const int32_t fit = r->rls.accuracy[i];
    // Once an axis has any accuracy, the fit has to be twice as tight before its estimate is
    // taken.
    const int32_t limit = r->accuracy[i] == 0 ? r->fit_accuracy_limit : r->fit_accuracy_limit / 2;
    if (fit > 0 && fit < limit) {
        // With a nonzero flag, the fit estimates only what remains after the running bias. Each
        // step is clamped to ±10737418 and moved into the running bias, then the estimate restarts
        // from 0.
        if (r->flag != 0) {
            int32_t e = r->rls.estimate[i];
            if (e > kEstimateStep) e = kEstimateStep;
            if (e < -kEstimateStep) e = -kEstimateStep;
            r->running_bias[i] = qel_wadd32(r->running_bias[i], e);
            r->rls.estimate[i] = 0;
        } else {
            r->validated_bias[i] = r->rls.estimate[i];
        }
    }
    *level_out = r->previous_level[i];
    if (!observation_used) return;

    // The candidate mean and variance track the running bias. They are the values that acceptance
    // compares and takes.
    fxpRecursiveVariance(&r->running_bias[i], &r->candidate_mean[i], &r->candidate_variance[i],
                         r->bias_variance_factor, 1);
    const int32_t level = level_of(r, fit, r->candidate_variance[i], still);
    // A rise in level restarts the count. Acceptance needs more than 5, so it needs six windows in
    // a row without a rise.
    if (r->previous_level[i] < level)
        r->confirmations[i] = 0;
    else
        r->confirmations[i] = qel_wadd32(r->confirmations[i], 1);
    *level_out = level;

    if (!(level >= r->accuracy[i] && (level > 0 || still) && r->confirmations[i] > 5)) return;
    // set_bias is written only by Elmsk_SetBias with a nonzero flag. Otherwise it stays 0, so the
    // change is measured from zero.
    const int32_t change = qel_sat32(abs64((int64_t)r->candidate_mean[i] - r->set_bias[i]));
    const int32_t t = mq30(change, kToRateUnits);
    const int64_t drift = abs64((int64_t)r->accepted_temperature[i] - r->temperature);
    // The spread accepted earlier, widened by three times the temperature drift since then, has to
    // reach the current fit. Example: spread 2000, drift 100 and fit 2200 give 2300 >= 2200. A
    // still axis at level 0 passes regardless.
    const bool covers = (int64_t)r->spread[i] + 3 * drift >= fit || (still && level == 0);
    if (!(covers && fit > 0 && t < r->change_limit)) return;
    r->validated_bias[i] = r->candidate_mean[i];
    r->accepted_temperature[i] = r->temperature;
    const int32_t floor = spread_floor(r, level, fit);
    r->spread[i] = fit > floor ? fit : floor;
    r->accuracy[i] = level < kAccuracyMax ? level : kAccuracyMax;
    // At level 3 and above, a floor within 15 of the fit snaps to the fit.
    if (level >= 3 && abs64((int64_t)r->spread[i] - fit) <= 15) r->spread[i] = fit;
}

void fit_and_validate(Elmsk* r, ElmskSensor* s, int32_t noise, int32_t source, bool use)
{
    // If the observation is not used, the bit is cleared, so the validation that follows treats
    // this window as having no observation.
    if ((r->flags & kObservationUsed) && use)
        Elmsk_UpdateRLSQ15(r, s, noise, 7, source);
    else
        r->flags &= ~kObservationUsed;
    // Elmsk_UpdateAccData and Elmsk_UpdateMagData keep only the calling sensor's window bits, so
    // this tests only the sensor just updated.
    if (r->flags & (kWindowDue | (kWindowDue << kMagShift))) Elmsk_ValidateBias(r);
}

}  // namespace

extern "C" {

// Starts with an identity quaternion and the start variance. first_window is set so the first
// statistics window seeds the mean.
void Elmsk_ResetSensor(ElmskSensor* s)
{
    memset(s, 0, sizeof(*s));
    s->quaternion[0] = QEL_Q30_ONE;
    for (int i = 0; i < 3; ++i) s->variance[i] = kStartVariance;
    s->first_window = 1;
}

// The diagonal of S and the accuracy words start at start_covariance, and every off-diagonal entry
// is 0.
void Elmsk_ResetRLS(ElmskRls* rls, int32_t start_covariance)
{
    memset(rls, 0, sizeof(*rls));
    for (int d : kDiagonal) rls->S[d] = start_covariance;
    for (int i = 0; i < 3; ++i) rls->accuracy[i] = start_covariance;
}

// The parameters before the reserved word survive. start_covariance is read from them, so the
// parameters must be set before a reset for a new value to take effect.
void Elmsk_Reset(Elmsk* r)
{
    // The state follows the parameters, from the spare word on.
    memset(&r->reserved, 0, sizeof(*r) - offsetof(Elmsk, reserved));
    Elmsk_ResetSensor(&r->acc);
    Elmsk_ResetSensor(&r->mag);
    Elmsk_ResetRLS(&r->rls, r->start_covariance);
    for (int i = 0; i < 3; ++i) {
        r->spread[i] = r->start_covariance;
        r->candidate_variance[i] = kAfterResetCandidateVariance;
    }
    r->rate_variance = kAfterResetRateVariance;
    r->quaternion[0] = QEL_Q30_ONE;
    r->first_temperature = 1;
    // window_count goes to the fit as its forgetting count. Elmsk_ValidateBias lowers it to 12 or
    // 6 as the levels rise.
    r->window_count = 24;
}

void Elmsk_SetCustomParamsSensor(ElmskSensorParam* p, int32_t ignored, int32_t period, int32_t window, int32_t c,
                                 int32_t variance_factor, int32_t restart, int32_t error_limit)
{
    (void)ignored;
    p->period = period;
    p->factor = period_factor(period, c);
    p->variance_factor = variance_factor;
    p->restart = restart;
    p->error_limit = error_limit;
    p->window = window;
    // Window time R P in 64 bits; the scale saturates (it overflows for R P <= 3906).
    const int64_t rp = (int64_t)window * period;
    // Example: R 5 and P 10000 give rp 50000, then 2000000 / 50000 = 40, and 40 << 22 = 167772160.
    // The integer division drops remainders.
    p->correction_scale = rp <= 0 ? 0 : qel_sat32((2000000 / rp) << 22);
}

void Elmsk_SetParams(Elmsk* r, int32_t period_us, int32_t flag)
{
    r->flag = flag;
    r->gyro_period = period_us;
    r->bias_variance_factor = 53700000;
    r->temperature_factor = period_factor(period_us, kTemperatureC);
    r->still_threshold = 0x2222222;
    r->fit_accuracy_limit = 10000;
    r->start_covariance = 0x8000;
    set_limits(r, 4000, 2000, 64, 1000, 15, 1073742);
    // The window covers about 50 ms. Example: 10000 us gives R = 5. A period above 50000 gives R =
    // 0, which leaves both sensors idle.
    const int32_t window = period_us > 0 ? 50000 / period_us : 0;
    Elmsk_SetCustomParamsSensor(&r->acc_param, 0, period_us, window, 990000, kSensorVarianceFactor, 800000, 1000000);
    Elmsk_SetCustomParamsSensor(&r->mag_param, 0, period_us, window, 990000, kSensorVarianceFactor, 1200000,
                                12000000);
}

void Elmsk_SetCustomParams(Elmsk* r, int32_t flag, int32_t gyro_period, int32_t acc_period, int32_t acc_window,
                           int32_t mag_period, int32_t mag_window, int32_t acc_c, int32_t mag_c,
                           int32_t bias_variance_factor, int32_t acc_error_limit, int32_t mag_error_limit,
                           int32_t still_threshold, int32_t fit_accuracy_limit, int32_t acc_restart,
                           int32_t mag_restart, int32_t start_covariance, int32_t limit1, int32_t limit2,
                           int32_t variance2, int32_t limit3, int32_t variance3, int32_t change_limit)
{
    r->flag = flag;
    r->gyro_period = gyro_period;
    r->bias_variance_factor = bias_variance_factor;
    r->temperature_factor = period_factor(gyro_period, kTemperatureC);
    r->still_threshold = still_threshold;
    r->fit_accuracy_limit = fit_accuracy_limit;
    r->start_covariance = start_covariance;
    set_limits(r, limit1, limit2, variance2, limit3, variance3, change_limit);
    Elmsk_SetCustomParamsSensor(&r->acc_param, 0, acc_period, acc_window, acc_c, kSensorVarianceFactor, acc_restart,
                                acc_error_limit);
    Elmsk_SetCustomParamsSensor(&r->mag_param, 0, mag_period, mag_window, mag_c, kSensorVarianceFactor, mag_restart,
                                mag_error_limit);
}

// The tables seed the fit for accuracies 1..3. Their spreads match the default limits 4000, 2000
// and 1000.
void Elmsk_SetBias(Elmsk* r, const int32_t bias[3], int32_t accuracy)
{
    static const int32_t kDiagonalOf[4] = {0, 16190, 11448, 9914};
    static const int32_t kSpreadOf[4] = {0, 4000, 2000, 1000};
    static const int32_t kFitOf[4] = {0, 8000, 4000, 2000};
    if (accuracy < 0) accuracy = 0;
    if (accuracy > kAccuracyMax) accuracy = kAccuracyMax;
    // The reset clears the whole state first, so every fit, window and temperature history
    // restarts.
    Elmsk_Reset(r);
    r->first_temperature = 1;
    for (int i = 0; i < 3; ++i) {
        const int32_t b = from_rate_units(bias[i]);
        // With flag 0, the given bias starts as the fit estimate. validated_bias stays 0 until the
        // fit's accuracy passes its limit.
        if (r->flag == 0) {
            r->rls.estimate[i] = b;
        } else {
            r->validated_bias[i] = b;
            r->set_bias[i] = b;
            r->candidate_mean[i] = b;
            r->running_bias[i] = b;
        }
        r->accuracy[i] = accuracy;
        r->previous_level[i] = accuracy;
        r->spread[i] = 0x8000;
        r->rls.accuracy[i] = 0x8000;
        if (accuracy > 0) {
            r->rls.S[kDiagonal[i]] = kDiagonalOf[accuracy];
            r->spread[i] = kSpreadOf[accuracy];
            r->rls.accuracy[i] = kFitOf[accuracy];
        }
    }
}

// In degrees the thresholds are 0.65 and 0.9 of 2000 deg/s, which are 1300 and 1800 deg/s.
int32_t Elmsk_GetFlag(const int32_t rate[3])
{
    int32_t slow = 1, fast = 0;
    for (int i = 0; i < 3; ++i) {
        const int32_t a = qel_sat_abs32(rate[i]);
        if (a >= kRateSlow) slow = 0;
        if (a > kRateFast) fast = 1;
    }
    return slow | (fast << 2);
}

void Elmsk_UpdateGyrData(Elmsk* r, const int32_t rate[3], int32_t temperature, int32_t bias_out[3],
                         int8_t* accuracy_out)
{
    // The tracker is corrected with the running bias when the flag is nonzero. bias_out below
    // always reports the validated bias.
    const int32_t* bias = r->flag != 0 ? r->running_bias : r->validated_bias;
    int32_t corrected[3];
    for (int i = 0; i < 3; ++i) corrected[i] = qel_wsub32(rate[i], to_rate_units(bias[i]));

    if (r->first_temperature) {
        r->first_temperature = 0;
        r->temperature = temperature;
        for (int i = 0; i < 3; ++i) r->accepted_temperature[i] = temperature;
    }
    const int64_t dt = (int64_t)temperature - r->temperature;
    // A first-order low-pass filter. Each call moves the temperature by temperature_factor times
    // the gap to the new reading.
    r->temperature = qel_sat32(r->temperature + ((dt * r->temperature_factor) >> 30));
    for (int i = 0; i < 3; ++i) {
        const int64_t drift = abs64((int64_t)r->accepted_temperature[i] - r->temperature);
        // The two tests run in order, so a drift above 600 takes an axis from 3 to 1 in one call.
        if (drift > 300 && r->accuracy[i] == 3) r->accuracy[i] = 2;
        if (drift > 600 && r->accuracy[i] == 2) r->accuracy[i] = 1;
    }

    // s is the period in ms times pi/180, in q30. The product with a q30 rate where 1.0 is 2000
    // deg/s is then half the rotation angle in radians, q30. Example: 10000 us gives ms 327680 and
    // s 187403300.
    const int64_t ms = ((int64_t)r->gyro_period * kMsPerUs) >> 15;
    const int64_t s = (ms * kIncrementScale) >> 15;
    int32_t increment[3];
    // For periods above about 229 ms s passes 2^32 and a full-scale product 2^63: it wraps, defined.
    for (int i = 0; i < 3; ++i) increment[i] = qel_low32((int64_t)((uint64_t)(int64_t)corrected[i] * (uint64_t)s) >> 30);
    qeln_integrate_gyro_approx4_fxp(increment, r->quaternion);

    // Any axis above 1800 deg/s restarts both sensor windows.
    if (Elmsk_GetFlag(rate) & 4) restart_windows(r);

    // The still test uses the raw rate, before bias correction.
    r->rate_norm = qel_vector3_norm_Q30(rate);
    if (r->rate_norm < r->still_threshold)
        r->flags |= kStill;
    else
        r->flags &= ~kStill;
    fxpRecursiveVariance(&r->rate_norm, &r->rate_mean, &r->rate_variance, kRateVarianceFactor, 1);

    int32_t accuracy = kAccuracyMax;
    for (int i = 0; i < 3; ++i) {
        bias_out[i] = to_rate_units(r->validated_bias[i]);
        if (r->accuracy[i] < accuracy) accuracy = r->accuracy[i];
    }
    if (accuracy_out) *accuracy_out = (int8_t)accuracy;
}

void Elmsk_UpdateQuat6x(ElmskSensor* s, const int32_t tracker[4], int32_t correction_scale)
{
    int32_t shifted[3], unit[3], gravity[3], correction[3];
    // The reference is shifted down by 2 before it is normalised.
    for (int i = 0; i < 3; ++i) shifted[i] = s->reference[i] >> 2;
    qel_vector3_normalize_Q30(shifted, unit);
    qeln_quat_to_gravity_fxp(s->quaternion, gravity);
    // The cross product of the reference direction and the sensor quaternion's gravity direction
    // is the levelling correction. It is halved to form a half angle, then integrated into the
    // sensor's own quaternion.
    qeln_cross_product_q30(unit, gravity, correction);
    for (int i = 0; i < 3; ++i) correction[i] >>= 1;
    qeln_integrate_gyro_approx4_fxp(correction, s->quaternion);
    // The same correction, rotated by the tracker into the body frame, becomes the observation.
    // correction_scale divides it by the window time R P.
    qeln_math_quat_rotate_ItoB_fxp(tracker, correction, s->observation);
    qeln_math_quat_rotate_ItoB_fxp(tracker, gravity, s->direction);
    for (int i = 0; i < 3; ++i) {
        const int32_t scaled = qel_low32(((int64_t)s->observation[i] * correction_scale) >> 30);
        s->observation[i] = qel_wneg32(qel_shl32(scaled, 8));
    }
}

int32_t Elmsk_UpdateSensor(Elmsk* r, ElmskSensor* s, const ElmskSensorParam* p, const int32_t sample[3],
                           int32_t still)
{
    if (idle(p)) return 0;
    const int32_t R = p->window;
    const int64_t limit = (int64_t)p->error_limit * R;
    int32_t v[3];
    // The sample is rotated into the inertial frame with the tracker quaternion. With a correct
    // bias it should stay constant.
    qeln_math_quat_rotate_BtoI_fxp(r->quaternion, sample, v);

    bool restarted = false;
    if (s->error > limit) {
        // A negative count makes the sensor skip samples. Example: restart 800000 and P 10000 give
        // count -80, which skips 80 samples. Negative counts still move the reference but add no
        // sums.
        s->count = qel_wneg32(p->restart / p->period);  // P >= 1 here
        s->error = 0;
        restarted = true;
    }
    if (s->count < R) {
        for (int i = 0; i < 3; ++i) {
            s->reference[i] = v[i];
            // Each sample is divided by R before it is added, which keeps the sum within 32 bits.
            // The remainders are lost.
            if (s->count >= 0) s->sums[i] = qel_wadd32(s->sums[i], v[i] / R);
        }
        s->error = 0;
    } else {
        // At count R the window mean replaces the reference. From then on the reference low-passes
        // toward each sample with factor.
        if (s->count == R)
            for (int i = 0; i < 3; ++i) {
                s->reference[i] = s->sums[i];
                s->sums[i] = 0;
            }
        for (int i = 0; i < 3; ++i)
            s->reference[i] = qel_sat32((int64_t)s->reference[i] +
                                        ((((int64_t)v[i] - s->reference[i]) * p->factor) >> 30));
    }
    // The accumulated error in 64 bits: past INT32_MAX it takes the value a 32-bit wrap gave.
    int64_t error = (int64_t)s->error + qel_vector3_err_Q30(s->reference, v);
    // Capping at limit + 1 makes the restart test fire on the next sample.
    if (error > INT32_MAX)
        error = kErrorWrapped;
    else if (error > limit + 1)
        error = limit + 1;
    s->error = (int32_t)error;

    int32_t flags = 0;
    // At count R the due bit is set without the first-window bit. The first observation therefore
    // comes at count 2R and statistics start at 3R. With R 5 these are counts 10 and 15.
    if (s->count % R == 0) flags |= kWindowDue;
    if (s->count > 2 * (int64_t)R) flags |= kWindowSecond;
    if (s->count > R) flags |= kWindowFirst;

    if ((flags & (kWindowDue | kWindowFirst)) == (kWindowDue | kWindowFirst))
        Elmsk_UpdateQuat6x(s, r->quaternion, p->correction_scale);
    // While the count is R or less, including after a restart, the next statistics window reseeds
    // the mean from its observation.
    if (!(flags & kWindowFirst)) s->first_window = 1;
    if ((flags & (kWindowDue | kWindowSecond)) == (kWindowDue | kWindowSecond)) {
        if (s->first_window) {
            s->first_window = 0;
            for (int i = 0; i < 3; ++i) {
                s->mean[i] = s->observation[i];
                s->variance[i] = kStartVariance;
            }
        }
        for (int i = 0; i < 3; ++i)
            fxpRecursiveVariance(&s->observation[i], &s->mean[i], &s->variance[i], p->variance_factor, 1);
    }
    // An observation is used only when the sensor is still, all three window bits are set, and no
    // restart happened on this sample. The error is cleared at every due window.
    if (still && (flags & 7) == 7 && !restarted) {
        s->noise = clamped_noise(s->variance, 0);
        flags |= kObservationUsed;
        s->error = 0;
    } else if (flags & kWindowDue) {
        s->error = 0;
    }
    s->count = qel_wadd32(s->count, 1);
    return flags;
}

void Elmsk_UpdateRLSQ15(Elmsk* r, ElmskSensor* s, int32_t noise, int32_t mask, int32_t source)
{
    // A change of sensor since the last fit gives the fit a count of 0.
    const int32_t qn = r->fit_source != source ? 0 : r->window_count;
    const int32_t* d = s->direction;
    for (int i = 0; i < 3; ++i) {
        if (!(mask & (1 << i))) {
            s->innovation[i] = INT32_MAX;
            continue;
        }
        int32_t h[4];
        // -(d_j d_i) / 2^45 rounded down: the product is negated, then shifted.
        for (int j = 0; j < 3; ++j) h[j] = qel_low32((-((int64_t)d[j] * d[i])) >> 45);
        // With d in q30, d_j d_i is q60, and the shift by 45 makes it q15. For a unit d, row i is
        // then row i of I - d d^T, the part of the bias perpendicular to the sensor direction.
        // h[3] = 0 leaves the fourth term unobserved.
        h[i] = qel_wadd32(h[i], 0x8000);
        h[3] = 0;
        // The noise passed in is doubled. The diagonal of S is capped at 26214 after each axis.
        s->innovation[i] = rls_core_Carlson4_fxp(r->rls.estimate, h, s->mean[i], r->rls.S, qn, qel_wadd32(noise, noise));
        for (int k : kDiagonal)
            if (r->rls.S[k] > kDiagonalCap) r->rls.S[k] = kDiagonalCap;
    }
    r->fit_source = source;
    fit_accuracy_words(&r->rls);
}

void Elmsk_ValidateBias(Elmsk* r)
{
    const bool used = (r->flags & kObservationUsed) != 0;
    // The stillness here uses the rate variance and norm, and can differ from the still bit set in
    // Elmsk_UpdateGyrData.
    const bool still = r->rate_variance <= kStillRateVariance && r->rate_norm <= kStillRateNorm;
    int32_t levels[3];
    for (int i = 0; i < 3; ++i) validate_axis(r, i, used, still, &levels[i]);
    // Levels are stored after all three axes, so each axis compares only with its own level from
    // the last window.
    for (int i = 0; i < 3; ++i) r->previous_level[i] = levels[i];
    r->flags &= ~kObservationUsed;
    int32_t sum = levels[0] + levels[1] + levels[2];
    // Example: levels {2, 2, 1} sum to 5, minus 1 because all are nonzero, which gives 4 and a
    // count of 6. Levels {1, 0, 0} give 1 and a count of 24.
    if (levels[0] && levels[1] && levels[2]) --sum;
    r->window_count = sum <= 1 ? 24 : (sum <= 3 ? 12 : 6);
}

void Elmsk_UpdateAccData(Elmsk* r, const int32_t sample[3])
{
    const int32_t flags = Elmsk_UpdateSensor(r, &r->acc, &r->acc_param, sample, r->flags & kStill);
    // The magnetometer's window bits are cleared, so fit_and_validate acts on this sensor's window
    // alone. The observation bit stays set until a fit or validation clears it.
    r->flags = (r->flags & ~(7 | (7 << kMagShift))) | (flags & 7);
    if (flags & kObservationUsed) r->flags |= kObservationUsed;
    // acc.noise is refreshed only when an observation is used. Otherwise the previous value gates
    // the fit.
    fit_and_validate(r, &r->acc, r->acc.noise, 1, r->acc.noise < kNoiseDrop);
}

void Elmsk_UpdateMagData(Elmsk* r, const int32_t sample[3], int32_t accuracy)
{
    const int32_t flags = Elmsk_UpdateSensor(r, &r->mag, &r->mag_param, sample, r->flags & kStill);
    r->flags = (r->flags & ~(7 | (7 << kMagShift))) | ((flags & 7) << kMagShift);
    if (flags & kObservationUsed) r->flags |= kObservationUsed;
    // Unlike the accelerometer, the magnetometer's noise is recomputed on every sample, from its
    // variances shifted down by 2.
    const int32_t noise = clamped_noise(r->mag.variance, 2);
    // While the rate exceeds a quarter of the still threshold, the sample is refused unless the
    // given accuracy is 3. An accuracy of 0 refuses it in every case.
    const bool moving = r->rate_norm >= r->still_threshold / 4 && accuracy != 3;
    fit_and_validate(r, &r->mag, noise, 2, noise < kNoiseDrop && accuracy != 0 && !moving);
}

}  // extern "C"
