/* marbet: fixed-point scalar algebra of the algorithm modules.
 *
 * All values are int32 in q30 (1.0 = 0x40000000), q29 (1.0 = 0x20000000) or q15 (1.0 = 0x8000).
 * Products are formed in 64 bits, shifted right arithmetically and wrap in the low 32 bits.
 * Functions with an exponent out-argument return a mantissa m and an exponent e; the value is
 * m * 2^e. Nothing here keeps state or reports errors. */
#ifndef QEL_MATH_MARBET_H
#define QEL_MATH_MARBET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t qeln_math_mult_q15_fxp(int32_t a, int32_t b);
int32_t qeln_math_mult_q29_fxp(int32_t a, int32_t b);
int32_t qeln_math_mult_q30_fxp(int32_t a, int32_t b);
/* (a * b) >> n, 0 <= n <= 63. */
int32_t qeln_math_mult_qfix_fxp(int32_t a, int32_t b, int32_t n);
int32_t qeln_math_shift_mult_fxp(int32_t a, int32_t b, int32_t n);
/* (a << 30) / b truncated toward zero, low 32 bits. b = 0 saturates by the sign of a (0 for a = 0). */
int32_t qeln_math_fast_divide_q30_fxp(int32_t a, int32_t b);
/* Sum of (v[i] >> 13)^2, summed in 32 bits. */
int32_t qeln_math_gyro_square_norm_fxp(const int32_t v[3]);

/* Scales *x into [744261118, 1488522236], stores the number of doublings applied (negative for
 * halvings) and returns the Newton step count 1, 2 or 3. A value <= 0 cannot be scaled: it is left
 * as it is with exponent 0 (count 3). */
int32_t qeln_math_test_limits_and_scale_fxp(int32_t* x, int32_t* exponent);
int32_t qeln_math_inv_sqrt_fxp(int32_t x, int32_t* exponent);
int32_t qeln_math_fast_sqrt_fxp(int32_t x);
int32_t qeln_math_inverse_fxp(int32_t x, int32_t* exponent);
int32_t qeln_math_inv_sqrt_q30_fxp(int32_t x, int32_t* exponent);
int32_t qeln_math_sqrt_q30_fxp(int32_t x);
int32_t qeln_math_inverse_q30_fxp(int32_t x, int32_t* exponent);
int32_t qeln_math_divide_q30_fxp(int32_t a, int32_t b, int32_t* exponent);
int32_t qeln_math_inv_sqrt_q15_fxp(int32_t x);
int32_t qeln_math_sqrt_q15_fxp(int32_t x);
int32_t qeln_math_inverse_q15_fxp(int32_t x);
int32_t qeln_math_abacus_sqrt_fxp(uint32_t x);
int32_t qeln_math_abacus_inv_sqrt_q15_fxp(int32_t x);
/* 9-bit code of a signed axis-permutation matrix (row-major): 3 bits a row, row 0 lowest. */
int32_t qeln_math_matrix_to_scalar_fxp(const int8_t m[9]);

#ifdef __cplusplus
}
#endif

#endif
