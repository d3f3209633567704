/* rostam: fixed-point signal blocks: a fractional-rate decimator, linear interpolators built on
 * it, an adaptive first-order filter, scale-and-saturate and running variances. Records are owned
 * by the caller; arrays are processed from the last element down to the first. */
#ifndef QEL_CMODELS_UTILS_ROSTAM_H
#define QEL_CMODELS_UTILS_ROSTAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Steps are stored shifted left by 22, so in and out must stay below 512. */
typedef struct QelnDecimatorFxp {
    int32_t phase;
    int32_t step_scale; /* 0x40000000 / in: turns a phase into the fraction of an input step */
    int32_t in_step;    /* in << 22 */
    int32_t out_step;   /* out << 22 */
} QelnDecimatorFxp;

typedef struct Qeln1DLinearInterpolationFxp {
    int32_t prev;
    QelnDecimatorFxp decimator;
} Qeln1DLinearInterpolationFxp;

typedef struct Qeln3DLinearInterpolationFxp {
    int32_t prev[3];
    QelnDecimatorFxp decimator;
} Qeln3DLinearInterpolationFxp;

/* 1 on success; 0 (both steps 0) when in <= 0, out < in or out >= 512. */
int32_t QelnDecimatorFxp_SetParams(QelnDecimatorFxp* d, int32_t in, int32_t out);
int32_t QelnDecimatorFxp_Reset(QelnDecimatorFxp* d, int32_t in, int32_t out);
/* 1 when an output sample is due. */
int32_t QelnDecimatorFxp_Update(QelnDecimatorFxp* d);

int32_t Qeln1DLinearInterpolationFxp_SetParams(Qeln1DLinearInterpolationFxp* r, int32_t in, int32_t out);
int32_t Qeln1DLinearInterpolationFxp_Reset(Qeln1DLinearInterpolationFxp* r, int32_t in, int32_t out);
int32_t Qeln1DLinearInterpolationFxp_Update(Qeln1DLinearInterpolationFxp* r, int32_t x, int32_t* out);
int32_t Qeln3DLinearInterpolationFxp_SetParams(Qeln3DLinearInterpolationFxp* r, int32_t in, int32_t out);
int32_t Qeln3DLinearInterpolationFxp_Reset(Qeln3DLinearInterpolationFxp* r, int32_t in, int32_t out);
int32_t Qeln3DLinearInterpolationFxp_Update(Qeln3DLinearInterpolationFxp* r, const int32_t x[3], int32_t out[3]);
/* cur + (((cur - prev) f) >> 30) 256 for a fraction f = -phase/in scaled by 2^22, saturated to int32. */
int32_t QelnLinearInterpolation1DFxp_function(int32_t prev, int32_t cur, int32_t f);

void fxpAdaptiveFilter(const int32_t x[], int32_t y[], int32_t* gain, int32_t* p, int32_t q, int32_t r, int32_t n,
                       int32_t mode);
/* dst = src << shift, saturated to [-1.0, 1.0] q30; 1 when any element saturated. A negative
 * shift shifts right. */
int32_t fxpScaleAndSaturate(const int32_t src[], int32_t dst[], int32_t shift, int32_t n);
int32_t fxpRecursiveVariance(const int32_t x[], int32_t mean[], int32_t* var, int32_t alpha, int32_t n);
void fxpRecursiveVarianceVector_q16(const int32_t x[], int32_t mean[], int32_t var[], int32_t alpha, int32_t n);
int32_t fxpRecursiveVarianceQuickIR(const int32_t x[], int32_t mean[], int32_t* var, int32_t alpha, int32_t n);

#ifdef __cplusplus
}
#endif

#endif
