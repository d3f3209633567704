/* amblin: fixed-point vector, quaternion and matrix utilities, logarithms and exponential, and
 * the four-term recursive least-squares cores (Bierman UD and Carlson square-root forms).
 *
 * 3-vectors are int32[3], quaternions int32[4] (w, x, y, z), 3x3 matrices int32[9] row-major,
 * all q30 unless stated. Nothing here keeps state. */
#ifndef QEL_MATH_AMBLIN_H
#define QEL_MATH_AMBLIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t qel_q16_mult(int32_t a, int32_t b);
/* (a * b + 0x4000) >> 15: the rounded q15 product. */
int32_t qeln_math_mult_q15_v2_fxp(int32_t a, int32_t b);
int32_t qeln_dot_product_q30(const int32_t a[3], const int32_t b[3]);
/* out = a x b; out may be a or b. */
void qeln_cross_product_q30(const int32_t a[3], const int32_t b[3], int32_t out[3]);
void qeln_normalize_vector_q30(const int32_t in[3], int32_t out[3]);
void qeln_normalize_quaternion_q30(int32_t q[4]);
/* |v|, saturating at 0x7FFFFFFE. */
int32_t qel_vector3_norm_Q30(const int32_t v[3]);
int32_t qel_vector3_err_Q30(const int32_t a[3], const int32_t b[3]);
/* out = in / |in|; a zero vector gives (0, 0, 0). out may be in. */
void qel_vector3_normalize_Q30(const int32_t in[3], int32_t out[3]);
/* q15 inverse square root mantissa with its exponent; x < 1 gives 0 and leaves *exponent. */
int32_t inverse_sqrt_q15_with_pow(int32_t x, int32_t* exponent);

void qel_quaternion_to_rotation_R_ItoB(const int32_t q[4], int32_t R[9]);
/* C = A B (sums in 32 bits); C may be A or B. */
void MatrixMult2_fxp(const int32_t A[9], const int32_t B[9], int32_t C[9]);
/* out = A v, each row accumulated in double precision; out may be v. */
void MatrixVectorMult_fxp(const int32_t A[9], const int32_t v[3], int32_t out[3]);
/* B = A^T (A and B distinct). */
void MatrixTranspose_fxp(const int32_t A[9], int32_t B[9]);
/* B = A^-1 of a symmetric A (reads a0, a1, a2, a4, a5, a8); a singular A gives a zero B. */
void MatrixSymm3DInverse_fxp(const int32_t A[9], int32_t B[9]);

/* Tilt quaternion (no heading) from an acceleration vector. */
void qel_compute_quat_from_accel_q30(const int32_t a[3], int32_t q[4]);
/* Exponential mean and variance of a 3-vector, alpha in q30. */
void fxpRecursiveVariance3_q30(const int32_t x[3], int32_t mean[3], int32_t var[3], int32_t alpha);

/* Logarithms of the value *x with n fraction bits (1 <= n <= 30), result with n fraction bits;
 * an n outside 0..30 gives 0. A result beyond the int32 range saturates: at INT32_MIN below it,
 * at INT32_MAX above it (which no input reaches). Only small values with n >= 27 go below the
 * range, since log2 reaches -n while qn holds down to -2^(31-n): log2 and ln from n = 27 (log2 of
 * 1 in q27 is -27.0), log10 from n = 28. ln and log10 are taken from the unsaturated log2, so
 * they keep their value where only log2 saturates (log10 of 2^-27 in q27 is -8.13). */
int32_t qel_log2_fix(const int32_t* x, int32_t n);
int32_t qel_logn_fix(const int32_t* x, int32_t n);
int32_t qel_log10_fix(const int32_t* x, int32_t n);
/* e^x for a q15 x. */
int32_t qeln_exp_q15(int32_t x);

/* Reserved entry point; does nothing. */
void recursiveLeastSqFlt_fxp(void);

/* One measurement update of a four-term RLS estimator; returns |innovation|.
 * x[4] estimate (updated), h[4] regressor, y measurement, qn process noise, r measurement noise.
 * Bierman: d[4] diagonal of D, U[6] = (u01, u02, u12, u03, u13, u23), P = U D U^T, all q15.
 * Carlson: S[10] upper-triangular square root packed by columns, P = S S^T; q15, or q30 in the twin. */
int32_t rls_core_Bierman4_fxp(int32_t x[4], const int32_t h[4], int32_t y, int32_t d[4], int32_t U[6],
                              int32_t qn, int32_t r);
int32_t rls_core_Carlson4_fxp(int32_t x[4], const int32_t h[4], int32_t y, int32_t S[10], int32_t qn,
                              int32_t r);
int32_t rls_core_Carlson4_fxp_Q30(int32_t x[4], const int32_t h[4], int32_t y, int32_t S[10], int32_t qn,
                                  int32_t r);

#ifdef __cplusplus
}
#endif

#endif
