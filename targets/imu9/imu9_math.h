#pragma once
// Fixed-point maths of the 9-axis outputs: Q30 products and quaternions, the Q30 square root, the
// Q15 arctangent, the rotation matrix and Euler angles of a quaternion, gravity, and the mounting
// rotation of vectors and quaternions. Quaternions are w, x, y, z. Products are taken on 64 bits
// and shifted right by 30 (rounding toward minus infinity).
#include <cstdint>

struct qel_imu9;

// (a × b) >> 30 on a 64-bit product, clamped to ±(2^31 − 1) (two Q30 values of magnitude above 1
// can give a product beyond Q30's range).
int32_t qel_imu9_mul_q30(int32_t a, int32_t b);
// out = b ⊗ a.
void qel_imu9_quat_mul(const int32_t a[4], const int32_t b[4], int32_t out[4]);
// out = a ⊗ conj(b).
void qel_imu9_quat_mul_conj(const int32_t a[4], const int32_t b[4], int32_t out[4]);
// out = vector part of q ⊗ (0, v) ⊗ conj(q).
void qel_imu9_quat_rotate(const int32_t q[4], const int32_t v[3], int32_t out[3]);
// v rotated by the mounting quaternion of the state, then each component × scale.
void qel_imu9_rotate_scale(const qel_imu9* s, const int32_t v[3], float scale, float out[3]);
// Q30 square root of a Q30 value; 0 for 0 or less.
int32_t qel_imu9_sqrt_q30(int32_t a);
// out = (sqrt(1 − x² − y² − z²), x, y, z); w is 0 when x² + y² + z² reaches 1.
void qel_imu9_quat_complete(int32_t x, int32_t y, int32_t z, int32_t out[4]);
// A rotation-vector output: the completed quaternion times the conjugate of the mounting
// quaternion, all four negated when w < 0, each × 2^-30.
void qel_imu9_quat_output(const qel_imu9* s, int32_t x, int32_t y, int32_t z, float out[4]);
// Gravity of a Q30 quaternion in Q16 g: (2(xz − wy), 2(yz + wx), 1 − 2(x² + y²)).
void qel_imu9_gravity(const int32_t q[4], int32_t out[3]);
// Row-major Q30 rotation matrix of a Q30 quaternion (R00 = 2(w² + x²) − 1, ...).
void qel_imu9_quat_to_matrix(const int32_t q[4], int32_t r[9]);
// atan2(y, x) in Q15 radians (π = 102944); 0 for (0, 0).
int32_t qel_imu9_atan2_q15(int32_t y, int32_t x);
// Azimuth (in [0, 360)), pitch and roll of a Q30 quaternion, in Q16 degrees.
void qel_imu9_quat_to_euler(const int32_t q[4], int32_t out[3]);
