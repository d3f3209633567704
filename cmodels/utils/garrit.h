/* garrit: single-precision signal blocks: an integer fractional-rate decimator with float linear
 * interpolators, first- and second-order IIR filters (transposed direct form II) and their
 * bilinear designs, exponential mean/variance, adaptive filters, a running variance and a
 * three-term Bierman UD least-squares step in double precision. Records are caller-owned. */
#ifndef QEL_CMODELS_UTILS_GARRIT_H
#define QEL_CMODELS_UTILS_GARRIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QelnDecimatorInt {
    int32_t phase;
    int32_t in_step;
    int32_t out_step;
} QelnDecimatorInt;

typedef struct QelnLinearInterpolationFlt {
    float prev;
    QelnDecimatorInt decimator;
} QelnLinearInterpolationFlt;

typedef struct Qeln3DLinearInterpolationFlt {
    float prev[3];
    QelnDecimatorInt decimator;
} Qeln3DLinearInterpolationFlt;

/* Filter records: state first, then the coefficients in the order the designs write them
 * (first order b0, b1, a1; second order b0, b1, b2, a1, a2), so that a design fills
 * record.coeff directly. */
typedef struct Qeln1DLinearFilter1stOrder {
    float s;
    float coeff[3];
} Qeln1DLinearFilter1stOrder;

typedef struct Qeln3DLinearFilter1stOrder {
    float s[3];
    float coeff[3];
} Qeln3DLinearFilter1stOrder;

typedef struct Qeln1DLinearFilter2ndOrder {
    float s1, s2;
    float coeff[5];
} Qeln1DLinearFilter2ndOrder;

typedef struct Qeln3DLinearFilter2ndOrder {
    float s[6]; /* s1, s2 of x, then of y, then of z */
    float coeff[5];
} Qeln3DLinearFilter2ndOrder;

typedef struct QelnVarianceExponentialFlt {
    float lambda;
    float one_minus_lambda;
    float mean;
    float variance;
} QelnVarianceExponentialFlt;

/* 1 on success; 0 (steps 0) when in <= 0 or out < in. */
int32_t QelnDecimatorInt_SetParams(QelnDecimatorInt* d, int32_t in, int32_t out);
int32_t QelnDecimatorInt_Reset(QelnDecimatorInt* d, int32_t in, int32_t out);
int32_t QelnDecimatorInt_Update(QelnDecimatorInt* d);
int32_t Qeln1DLinearInterpolationFlt_SetParams(QelnLinearInterpolationFlt* r, int32_t in, int32_t out);
int32_t Qeln1DLinearInterpolationFlt_Reset(QelnLinearInterpolationFlt* r, int32_t in, int32_t out);
int32_t Qeln1DLinearInterpolationFlt_Update(QelnLinearInterpolationFlt* r, float x, float* out);
int32_t Qeln3DLinearInterpolationFlt_SetParams(Qeln3DLinearInterpolationFlt* r, int32_t in, int32_t out);
int32_t Qeln3DLinearInterpolationFlt_Reset(Qeln3DLinearInterpolationFlt* r, int32_t in, int32_t out);
int32_t Qeln3DLinearInterpolationFlt_Update(Qeln3DLinearInterpolationFlt* r, const float x[3], float out[3]);
float QelnLinearInterpolation1DFlt_function(float prev, float cur, float f);

/* First order, c = {b0, b1, a1}; x = omega_c (T = 1). 0, nothing written, for x = -2. */
int32_t QelnLinearFilter1stOrderParam_LowPassDesign(float c[3], float x);
int32_t QelnLinearFilter1stOrderParam_HighPassDesign(float c[3], float x);
/* Second order, c = {b0, b1, b2, a1, a2}, f the corner as a fraction of the sampling rate, zeta
 * the damping. 0, nothing written, unless 0 < f < 0.5 and zeta > 0. */
int32_t QelnLinearFilter2ndOrder_Design(float c[5], float* w2, float f, float zeta);
int32_t QelnLinearFilter2ndOrderParam_LowPassDesign(float c[5], float f, float zeta);
int32_t QelnLinearFilter2ndOrderParam_HighPassDesign(float c[5], float f, float zeta);

void Qeln1DLinearFilter1stOrder_Reset(Qeln1DLinearFilter1stOrder* r, float x);
void Qeln1DLinearFilter1stOrder_Update(Qeln1DLinearFilter1stOrder* r, float x, float* y);
/* v may be NULL: all states 0. */
void Qeln3DLinearFilter1stOrder_Reset(Qeln3DLinearFilter1stOrder* r, const float* v);
void Qeln3DLinearFilter1stOrder_Update(Qeln3DLinearFilter1stOrder* r, const float v[3], float y[3]);
void Qeln1DLinearFilter2ndOrder_Reset(Qeln1DLinearFilter2ndOrder* r, float x);
void Qeln1DLinearFilter2ndOrder_Update(Qeln1DLinearFilter2ndOrder* r, float x, float* y);
void Qeln3DLinearFilter2ndOrder_Reset(Qeln3DLinearFilter2ndOrder* r, const float* v);
void Qeln3DLinearFilter2ndOrder_Update(Qeln3DLinearFilter2ndOrder* r, const float v[3], float y[3]);
void Qeln3DLinearFilter2ndOrder_SetParams(Qeln3DLinearFilter2ndOrder* r, float g, float b0, float b1, float b2,
                                          float a1, float a2);

void QelnVarianceExponentialFlt_Reset(QelnVarianceExponentialFlt* r, float lambda);
void QelnVarianceExponentialFlt_Update(QelnVarianceExponentialFlt* r, float x);
/* Element counts are 8-bit. */
void fltAdaptiveFilter(const float x[], float y[], float* k, float* p, float q, float r, uint8_t n);
void fltSqrtAdaptiveFilter(const float x[], float y[], float* k, float* s, float q, float r, uint8_t n);
void fltRecursiveVariance(const float x[], float mean[], float* var, uint8_t n, float alpha);
/* U is a full 3x3 row-major array of which the strict upper part is used (unit diagonal). */
void biermanCore3D_update_dbl(const double h[3], double x[3], double U[9], double d[3], double y, double q,
                              double r, double y_predicted, int32_t mode);

#ifdef __cplusplus
}
#endif

#endif
