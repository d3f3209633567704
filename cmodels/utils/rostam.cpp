// rostam: fixed-point decimator, interpolators, adaptive filter, saturation and variances.
#include "cmodels/utils/rostam.h"

#include "math/marbet.h"
#include "math/qel_fixed.h"

namespace {

// 511 << 22 = 2143289344 is below INT32_MAX, which is why SetParams refuses out >= kStepLimit.
const int32_t kStepShift = 22;
const int32_t kStepLimit = 512;             // steps are kept as value << 22 in an int32
const int32_t kGainMax = 966367642;         // 0.9
const int32_t kRestartCovariance = 0x6666666;  // 0.1
// 2^(30 - 22): it restores the 8 bits dropped when the interpolation fraction, carried at the <<
// 22 phase scale, is shifted by 30.
const int32_t kInterpolationGranule = 256;

inline int32_t mq30(int32_t a, int32_t b) { return qeln_math_mult_q30_fxp(a, b); }

void disable(QelnDecimatorFxp* d)
{
    d->in_step = 0;
    d->out_step = 0;
    d->step_scale = 0;
}

// Interpolated sample at the due output: the current sample at phase 0, else the line through
// prev and cur at -phase/in.
int32_t interpolate(const QelnDecimatorFxp* d, int32_t prev, int32_t cur)
{
    if (d->phase == 0) return cur;
    // phase still carries the << kStepShift scaling, so f is read as a q22 fraction by the
    // interpolation function.
    const int32_t f = mq30(-d->phase, d->step_scale);
    return QelnLinearInterpolation1DFxp_function(prev, cur, f);
}

// k scaled by 2^e and clamped to [0, kGainMax], without overflow on the way.
int32_t scale_and_clamp_gain(int32_t k, int32_t e)
{
    if (k <= 0) return 0;
    int64_t v;
    // e >= 31 goes straight to the limit, and right shifts stop at 31, so a positive k shifted
    // down far enough becomes 0. Example k = 2^29, e = 1: 2^30 exceeds kGainMax and gives 0.9.
    if (e >= 31)
        v = kGainMax;
    else if (e >= 0)
        v = (int64_t)k << e;
    else
        v = k >> (-e >= 31 ? 31 : -e);
    return v > kGainMax ? kGainMax : (int32_t)v;
}

}  // namespace

extern "C" {

int32_t QelnDecimatorFxp_SetParams(QelnDecimatorFxp* d, int32_t in, int32_t out)
{
    if (in <= 0 || out < in || out >= kStepLimit) {
        disable(d);
        return 0;
    }
    d->in_step = in << kStepShift;
    d->out_step = out << kStepShift;
    // With QEL_Q30_ONE as 1.0, in = 3 gives 357913941, one third.
    d->step_scale = QEL_Q30_ONE / in;
    return 1;
}

int32_t QelnDecimatorFxp_Reset(QelnDecimatorFxp* d, int32_t in, int32_t out)
{
    const int32_t ok = QelnDecimatorFxp_SetParams(d, in, out);
    d->phase = ok ? d->out_step - d->in_step : 0;
    return ok;
}

int32_t QelnDecimatorFxp_Update(QelnDecimatorFxp* d)
{
    // The sum can pass INT32_MAX when in + out > 512; it is kept in 64 bits.
    const int64_t phase = (int64_t)d->phase + d->in_step;
    if (phase >= d->out_step) {
        d->phase = (int32_t)(phase - d->out_step);
        return 1;
    }
    d->phase = (int32_t)phase;
    return 0;
}

int32_t Qeln1DLinearInterpolationFxp_SetParams(Qeln1DLinearInterpolationFxp* r, int32_t in, int32_t out)
{
    return QelnDecimatorFxp_SetParams(&r->decimator, in, out);
}

int32_t Qeln1DLinearInterpolationFxp_Reset(Qeln1DLinearInterpolationFxp* r, int32_t in, int32_t out)
{
    r->prev = 0;
    return QelnDecimatorFxp_Reset(&r->decimator, in, out);
}

int32_t Qeln1DLinearInterpolationFxp_Update(Qeln1DLinearInterpolationFxp* r, int32_t x, int32_t* out)
{
    const int32_t due = QelnDecimatorFxp_Update(&r->decimator);
    if (due) *out = interpolate(&r->decimator, r->prev, x);
    r->prev = x;
    return due;
}

int32_t Qeln3DLinearInterpolationFxp_SetParams(Qeln3DLinearInterpolationFxp* r, int32_t in, int32_t out)
{
    return QelnDecimatorFxp_SetParams(&r->decimator, in, out);
}

int32_t Qeln3DLinearInterpolationFxp_Reset(Qeln3DLinearInterpolationFxp* r, int32_t in, int32_t out)
{
    r->prev[0] = r->prev[1] = r->prev[2] = 0;
    return QelnDecimatorFxp_Reset(&r->decimator, in, out);
}

int32_t Qeln3DLinearInterpolationFxp_Update(Qeln3DLinearInterpolationFxp* r, const int32_t x[3], int32_t out[3])
{
    const int32_t due = QelnDecimatorFxp_Update(&r->decimator);
    for (int i = 2; i >= 0; --i) {
        if (due) out[i] = interpolate(&r->decimator, r->prev[i], x[i]);
        r->prev[i] = x[i];
    }
    return due;
}

// f is a q22 fraction: (cur - prev) f >> 30 then times 256 is (cur - prev) f / 2^22 with the low 8
// bits dropped. Example cur = 1024, prev = 0, f = -2^21: delta = -2, times 256 gives -512, result
// 512, the midpoint.
int32_t QelnLinearInterpolation1DFxp_function(int32_t prev, int32_t cur, int32_t f)
{
    const int64_t delta = (((int64_t)cur - prev) * f) >> 30;
    return qel_sat32((int64_t)cur + delta * kInterpolationGranule);
}

void fxpAdaptiveFilter(const int32_t x[], int32_t y[], int32_t* gain, int32_t* p, int32_t q, int32_t r, int32_t n,
                       int32_t mode)
{
    // A negative sum restarts the covariance at 0.1 rather than carrying a wrapped value.
    int32_t cov = qel_wadd32(*p, q);
    if (cov < 0) cov = kRestartCovariance;
    // cov enters the denominator shifted down by 15, and the exponent e - 15 below undoes that
    // scale on the gain.
    int32_t den = qel_wadd32(r, cov >> 15);
    if (den < 0) den = QEL_Q30_ONE;
    int32_t e;
    const int32_t k_raw = qeln_math_divide_q30_fxp(cov, den, &e);
    const int32_t k = scale_and_clamp_gain(k_raw, e - 15);
    // k is at most 0.9, so keep is at least 0.1 and p never drops to zero in one step.
    const int32_t keep = QEL_Q30_ONE - k;
    *p = mq30(keep, cov);
    *gain = k;
    for (int32_t i = n - 1; i >= 0; --i) {
        // A nonzero mode blends y toward x by k; mode 0 adds k x to y, treating x as a correction.
        if (mode != 0)
            y[i] = qel_low32(((int64_t)k * x[i] + (int64_t)keep * y[i]) >> 30);
        else
            y[i] = qel_wadd32(y[i], qel_low32(((int64_t)k * x[i]) >> 30));
    }
}

int32_t fxpScaleAndSaturate(const int32_t src[], int32_t dst[], int32_t shift, int32_t n)
{
    int32_t saturated = 0;
    for (int32_t i = n - 1; i >= 0; --i) {
        int64_t v;
        if (shift >= 0)
            v = (int64_t)src[i] * ((int64_t)1 << (shift > 31 ? 31 : shift));
        else
            v = src[i] >> (-shift > 31 ? 31 : -shift);
        if (v > QEL_Q30_ONE) {
            dst[i] = QEL_Q30_ONE;
            saturated = 1;
        } else if (v < -(int64_t)QEL_Q30_ONE) {
            dst[i] = -QEL_Q30_ONE;
            saturated = 1;
        } else {
            dst[i] = (int32_t)v;
        }
    }
    // 1 if any element was clamped to the q30 range [-1, 1].
    return saturated;
}

int32_t fxpRecursiveVariance(const int32_t x[], int32_t mean[], int32_t* var, int32_t alpha, int32_t n)
{
    int32_t v = *var;
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t d = qel_wsub32(x[i], mean[i]);
        const int32_t c = mq30(alpha, d);
        mean[i] = qel_wadd32(mean[i], c);
        v = qel_wadd32(v, mq30(d, c));
    }
    // Clamped at 0, and the result is both stored and returned.
    v = mq30(qel_wsub32(QEL_Q30_ONE, alpha), v);
    if (v < 0) v = 0;
    *var = v;
    return v;
}

void fxpRecursiveVarianceVector_q16(const int32_t x[], int32_t mean[], int32_t var[], int32_t alpha, int32_t n)
{
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t d = qel_wsub32(x[i], mean[i]);
        // alpha and the one here are q16, and each element keeps its own variance.
        const int32_t c = qel_low32(((int64_t)d * alpha) >> 16);
        mean[i] = qel_wadd32(mean[i], c);
        int32_t v = qel_wadd32(var[i], qel_low32(((int64_t)d * c) >> 16));
        v = qel_low32((((int64_t)QEL_Q16_ONE - alpha) * v) >> 16);
        var[i] = v < 0 ? 0 : v;
    }
}

int32_t fxpRecursiveVarianceQuickIR(const int32_t x[], int32_t mean[], int32_t* var, int32_t alpha, int32_t n)
{
    int32_t v = *var;
    int32_t s = 0;
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t d = qel_wsub32(x[i], mean[i]);
        mean[i] = qel_wadd32(mean[i], mq30(alpha, d));
        s = mq30(d, d);
        // When the new squared deviation exceeds v, v jumps up to it at once; otherwise it grows
        // by alpha d^2 as in fxpRecursiveVariance.
        if (v < s)
            v = s;
        else
            v = qel_wadd32(v, mq30(d, mq30(alpha, d)));
        // Any input above 1.0 sets v to 1.0 at that step.
        if (x[i] > QEL_Q30_ONE) v = QEL_Q30_ONE;
    }
    // s ends as d^2 of element 0, the last processed, and is added once more before scaling; a
    // negative result becomes 1.0, not 0.
    v = mq30(qel_wsub32(QEL_Q30_ONE, alpha), qel_wadd32(v, s));
    if (v < 0) v = QEL_Q30_ONE;
    *var = v;
    return v;
}

}  // extern "C"
