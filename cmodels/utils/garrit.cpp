// garrit: float decimator and interpolators, IIR filters and designs, estimators and a double
// precision Bierman step.
#include "cmodels/utils/garrit.h"

#include <math.h>

namespace {

// Turns a corner given as a fraction of the sampling rate into radians per sample: f = 0.1 gives w
// ≈ 0.628.
const float kTwoPiF = 6.283185f;
const float kNyquist = 0.5f;

// Zero steps mark a refused setup; with phase also 0, Update finds 0 >= 0 on every call, so each
// input is reported due and passed through unchanged.
void disable(QelnDecimatorInt* d)
{
    d->in_step = 0;
    d->out_step = 0;
}

// After a due Update, phase is how far the input instant has passed the output instant, so
// -phase/in_step lies in (-1, 0]. Example in = 2, out = 3: Reset gives phase 1; Update 1 gives
// phase 0 and outputs cur; Update 2 gives phase 2 and no output; Update 3 gives phase 1, f = -0.5,
// the midpoint of prev and cur.
float interpolate(const QelnDecimatorInt* d, float prev, float cur)
{
    if (d->phase == 0) return cur;
    return QelnLinearInterpolation1DFlt_function(prev, cur, (float)(-d->phase) / (float)d->in_step);
}

// y = s + b0 x; s = b1 x - a1 y
inline float first_order_step(float* s, const float* c, float x)
{
    const float b0 = c[0], b1 = c[1], a1 = c[2];
    const float y = *s + b0 * x;
    *s = b1 * x - a1 * y;
    return y;
}

// y = s1 + b0 x; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y
inline float second_order_step(float* s1, float* s2, const float* c, float x)
{
    const float b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    const float y = *s1 + b0 * x;
    *s1 = b1 * x - a1 * y + *s2;
    *s2 = b2 * x - a2 * y;
    return y;
}

// Loads the states of a settled section whose output equals x, so the next Update with input x
// returns (b0 + b1 + b2 - a1 - a2) x, which is x only for unity DC gain, as the low-pass design
// has.
inline void second_order_reset(float* s1, float* s2, const float* c, float x)
{
    if (x == 0.0f) {
        *s1 = *s2 = 0.0f;
        return;
    }
    const float b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    *s2 = (b2 - a2) * x;
    *s1 = *s2 + (b1 - a1) * x;
}

}  // namespace

extern "C" {

int32_t QelnDecimatorInt_SetParams(QelnDecimatorInt* d, int32_t in, int32_t out)
{
    // out < in is refused, so at most one output falls due per input and the block only lowers the
    // rate.
    if (in <= 0 || out < in) {
        disable(d);
        return 0;
    }
    d->in_step = in;
    d->out_step = out;
    return 1;
}

int32_t QelnDecimatorInt_Reset(QelnDecimatorInt* d, int32_t in, int32_t out)
{
    const int32_t ok = QelnDecimatorInt_SetParams(d, in, out);
    // Starting at out - in makes the first Update due at phase 0, so the first input passes
    // through unchanged.
    d->phase = ok ? out - in : 0;
    return ok;
}

int32_t QelnDecimatorInt_Update(QelnDecimatorInt* d)
{
    // Each input adds in_step; an output is due when phase reaches out_step, which is then
    // subtracted, giving in outputs per out inputs. For example, with in = 1 and out = 4, every
    // fourth call returns 1.
    const int64_t phase = (int64_t)d->phase + d->in_step;
    if (phase >= d->out_step) {
        d->phase = (int32_t)(phase - d->out_step);
        return 1;
    }
    d->phase = (int32_t)phase;
    return 0;
}

int32_t Qeln1DLinearInterpolationFlt_SetParams(QelnLinearInterpolationFlt* r, int32_t in, int32_t out)
{
    return QelnDecimatorInt_SetParams(&r->decimator, in, out);
}

int32_t Qeln1DLinearInterpolationFlt_Reset(QelnLinearInterpolationFlt* r, int32_t in, int32_t out)
{
    r->prev = 0.0f;
    return QelnDecimatorInt_Reset(&r->decimator, in, out);
}

int32_t Qeln1DLinearInterpolationFlt_Update(QelnLinearInterpolationFlt* r, float x, float* out)
{
    const int32_t due = QelnDecimatorInt_Update(&r->decimator);
    if (due) *out = interpolate(&r->decimator, r->prev, x);
    r->prev = x;
    return due;
}

int32_t Qeln3DLinearInterpolationFlt_SetParams(Qeln3DLinearInterpolationFlt* r, int32_t in, int32_t out)
{
    return QelnDecimatorInt_SetParams(&r->decimator, in, out);
}

int32_t Qeln3DLinearInterpolationFlt_Reset(Qeln3DLinearInterpolationFlt* r, int32_t in, int32_t out)
{
    r->prev[0] = r->prev[1] = r->prev[2] = 0.0f;
    return QelnDecimatorInt_Reset(&r->decimator, in, out);
}

int32_t Qeln3DLinearInterpolationFlt_Update(Qeln3DLinearInterpolationFlt* r, const float x[3], float out[3])
{
    const int32_t due = QelnDecimatorInt_Update(&r->decimator);
    for (int i = 2; i >= 0; --i) {
        if (due) out[i] = interpolate(&r->decimator, r->prev[i], x[i]);
        r->prev[i] = x[i];
    }
    return due;
}

float QelnLinearInterpolation1DFlt_function(float prev, float cur, float f) { return cur + (cur - prev) * f; }

// Bilinear transform (T = 1) of x / (s + x), normalised by x + 2, giving DC gain 1. Example x = 2:
// b0 = b1 = 0.5, a1 = 0.
int32_t QelnLinearFilter1stOrderParam_LowPassDesign(float c[3], float x)
{
    if (x + 2.0f == 0.0f) return 0;
    const float a = 1.0f / (x + 2.0f);
    c[0] = x * a;
    c[1] = x * a;
    c[2] = (x - 2.0f) * a;
    return 1;
}

// Same transform of s / (s + x): same a1, b1 = -b0, zero gain at DC.
int32_t QelnLinearFilter1stOrderParam_HighPassDesign(float c[3], float x)
{
    if (x + 2.0f == 0.0f) return 0;
    const float a = 1.0f / (x + 2.0f);
    c[0] = 2.0f * a;
    c[1] = -2.0f * a;
    c[2] = (x - 2.0f) * a;
    return 1;
}

int32_t QelnLinearFilter2ndOrder_Design(float c[5], float* w2, float f, float zeta)
{
    // Corners at 0 (division by zero) and at or beyond Nyquist have no design.
    if (!(f > 0.0f) || !(f < kNyquist) || !(zeta > 0.0f)) return 0;
    // Bilinear transform (T = 1) of w^2 / (s^2 + 2 zeta w s + w^2): the denominator z-terms are 1
    // + 4 zeta/w + k, 2 - 8/w^2 and 1 - 4 zeta/w + k with k = 4/w^2, d divides by the first, and
    // the numerator is d (1 + 2 z^-1 + z^-2).
    const float w = kTwoPiF * f;
    const float k = 4.0f / (w * w);
    const float d = 1.0f / (4.0f * zeta / w + 1.0f + k);
    c[0] = d;
    c[1] = 2.0f * d;
    c[2] = d;
    c[3] = (2.0f - 8.0f / (w * w)) * d;
    c[4] = (1.0f - 4.0f * zeta / w + k) * d;
    *w2 = w * w;
    return 1;
}

int32_t QelnLinearFilter2ndOrderParam_LowPassDesign(float c[5], float f, float zeta)
{
    float w2;
    return QelnLinearFilter2ndOrder_Design(c, &w2, f, zeta);
}

int32_t QelnLinearFilter2ndOrderParam_HighPassDesign(float c[5], float f, float zeta)
{
    float w2;
    if (!QelnLinearFilter2ndOrder_Design(c, &w2, f, zeta)) return 0;
    // A high-pass numerator s^2 maps to (4/w^2)(1 - 2 z^-1 + z^-2) over the same denominator, so
    // the low-pass b0 = d is scaled by 4/w^2 and a1, a2 stay.
    const float a = c[0] * 4.0f / w2;
    c[0] = a;
    c[1] = -2.0f * a;
    c[2] = a;
    return 1;
}

void Qeln1DLinearFilter1stOrder_Reset(Qeln1DLinearFilter1stOrder* r, float x)
{
    // A settled output y = x needs y = s + b0 x = (b0 + b1 - a1) x; for b0 = b1 = 0.5 and a1 = 0
    // this gives s = 0.5 x.
    r->s = x == 0.0f ? 0.0f : (r->coeff[1] - r->coeff[2]) * x;
}

void Qeln1DLinearFilter1stOrder_Update(Qeln1DLinearFilter1stOrder* r, float x, float* y)
{
    *y = first_order_step(&r->s, r->coeff, x);
}

void Qeln3DLinearFilter1stOrder_Reset(Qeln3DLinearFilter1stOrder* r, const float* v)
{
    for (int i = 0; i < 3; ++i) r->s[i] = v ? (r->coeff[1] - r->coeff[2]) * v[i] : 0.0f;
}

void Qeln3DLinearFilter1stOrder_Update(Qeln3DLinearFilter1stOrder* r, const float v[3], float y[3])
{
    for (int i = 0; i < 3; ++i) y[i] = first_order_step(&r->s[i], r->coeff, v[i]);
}

void Qeln1DLinearFilter2ndOrder_Reset(Qeln1DLinearFilter2ndOrder* r, float x)
{
    second_order_reset(&r->s1, &r->s2, r->coeff, x);
}

void Qeln1DLinearFilter2ndOrder_Update(Qeln1DLinearFilter2ndOrder* r, float x, float* y)
{
    *y = second_order_step(&r->s1, &r->s2, r->coeff, x);
}

void Qeln3DLinearFilter2ndOrder_Reset(Qeln3DLinearFilter2ndOrder* r, const float* v)
{
    for (int i = 0; i < 3; ++i) second_order_reset(&r->s[2 * i], &r->s[2 * i + 1], r->coeff, v ? v[i] : 0.0f);
}

void Qeln3DLinearFilter2ndOrder_Update(Qeln3DLinearFilter2ndOrder* r, const float v[3], float y[3])
{
    for (int i = 0; i < 3; ++i) y[i] = second_order_step(&r->s[2 * i], &r->s[2 * i + 1], r->coeff, v[i]);
}

void Qeln3DLinearFilter2ndOrder_SetParams(Qeln3DLinearFilter2ndOrder* r, float g, float b0, float b1, float b2,
                                          float a1, float a2)
{
    r->coeff[0] = g * b0;
    r->coeff[1] = g * b1;
    r->coeff[2] = g * b2;
    r->coeff[3] = a1;
    r->coeff[4] = a2;
}

void QelnVarianceExponentialFlt_Reset(QelnVarianceExponentialFlt* r, float lambda)
{
    r->lambda = lambda;
    r->one_minus_lambda = 1.0f - lambda;
    r->mean = 0.0f;
    r->variance = 0.0f;
}

void QelnVarianceExponentialFlt_Update(QelnVarianceExponentialFlt* r, float x)
{
    // d is taken against the old mean. Example lambda = 0.9 from reset with x = 1: d = 1, a = 0.1,
    // mean 0.1, variance 0.9 (0 + 0.1) = 0.09.
    const float d = x - r->mean;
    const float a = r->one_minus_lambda * d;
    r->mean += a;
    r->variance = (r->variance + d * a) * r->lambda;
}

// One scalar Kalman step shared by all n elements. Example p = 0, q = 1, r = 1: p = 1, k = 0.5, p
// = 0.5, and each y moves halfway to x.
void fltAdaptiveFilter(const float x[], float y[], float* k, float* p, float q, float r, uint8_t n)
{
    *p += q;
    *k = *p / (*p + r);
    *p = (1.0f - *k) * *p;
    for (int i = n - 1; i >= 0; --i) y[i] = *k * x[i] + (1.0f - *k) * y[i];
}

// s is the square root of p, with q and r entering squared; the new s^2 = s^2 r^2 / (r^2 + s^2) =
// (1 - k) s^2, matching the plain filter.
void fltSqrtAdaptiveFilter(const float x[], float y[], float* k, float* s, float q, float r, uint8_t n)
{
    *s = sqrtf(*s * *s + q * q);
    const float s2 = *s * *s;
    *k = s2 / (s2 + r * r);
    *s = *s * r / sqrtf(r * r + s2);
    for (int i = n - 1; i >= 0; --i) y[i] = *k * x[i] + (1.0f - *k) * y[i];
}

// The n elements share one variance: each adds alpha d^2, with d against its mean before the
// update, and the total is scaled by 1 - alpha once.
void fltRecursiveVariance(const float x[], float mean[], float* var, uint8_t n, float alpha)
{
    for (int i = n - 1; i >= 0; --i) {
        const float d = x[i] - mean[i];
        mean[i] += alpha * d;
        *var += alpha * d * d;
    }
    *var = (1.0f - alpha) * *var;
}

// Bierman update of P = U D U^T for a scalar observation y = h x: each d first gains q, f = U^T h,
// v = D f; alpha accumulates r + f^T v, the innovation variance, while d and U change column by
// column and b gathers the unnormalised gain.
void biermanCore3D_update_dbl(const double h[3], double x[3], double U[9], double d[3], double y, double q,
                              double r, double y_predicted, int32_t mode)
{
    const double e0 = y - y_predicted;
    for (int i = 0; i < 3; ++i) d[i] += q;
    double f[3], v[3], b[3];
    for (int i = 0; i < 3; ++i) {
        f[i] = h[i];
        for (int j = 0; j < i; ++j) f[i] += U[j * 3 + i] * h[j];
    }
    for (int i = 0; i < 3; ++i) b[i] = v[i] = d[i] * f[i];
    double alpha = r;
    for (int i = 0; i < 3; ++i) {
        const double alpha_next = alpha + f[i] * v[i];
        const double lambda = f[i] / alpha;
        d[i] = alpha / alpha_next * d[i];
        for (int j = 0; j < i; ++j) {
            const double u_old = U[j * 3 + i];
            U[j * 3 + i] = u_old - lambda * b[j];
            b[j] += u_old * v[i];
        }
        alpha = alpha_next;
    }
    const double e = e0 / alpha;
    // A nonzero mode stores only the correction e0 b / alpha in x; mode 0 adds it to x.
    for (int j = 0; j < 3; ++j) x[j] = mode != 0 ? e * b[j] : x[j] + e * b[j];
}

}  // extern "C"
