/*
 * Q30 quaternion and vector maths for the 9-axis outputs. Every product goes through mul64 on 64
 * bits and every stored result through clamp32, so chip values beyond unit length saturate rather
 * than wrap. The higher functions reuse the lower ones. A rotation is two quat_mul calls.
 * quat_output completes a three-part quaternion and removes the mounting rotation. quat_to_euler
 * reads its angles from the rotation matrix through the Q15 arctangent and the square root.
 */
#include "targets/imu9/imu9_math.h"

#include <cstdint>
#include <cstdlib>

#include "targets/imu9/imu9.h"

namespace {

// 1.0 in Q30; the completed w and the matrix diagonal are measured against it.
constexpr int32_t kOneQ30 = 1 << 30;

// The arctangent's polynomial and π, in Q15.
struct Atan2Table {
    int32_t c1, c3, c5, c7, pi;
};
constexpr Atan2Table kAtan2 = {32740, -10503, 4751, -1254, 102944};

// Degrees per radian × 2^16, halved (a Q15 angle × 2 × this >> 16 is Q16 degrees).
constexpr int64_t kDegreesPerRadianQ16Half = 3754936;
constexpr int32_t k360Q16 = 360 << 16;

// (a × b) >> 30 kept on 64 bits: squares of values from the chip that are not unit length stay exact.
int64_t mul64(int32_t a, int32_t b) { return (static_cast<int64_t>(a) * b) >> 30; }

// Clamped to ±(2^31 − 1), so that a negation stays in range.
int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < -INT32_MAX ? -INT32_MAX : v));
}

// Q15 product: 16384 × 16384 >> 15 = 8192, that is 0.5 × 0.5 = 0.25.
int32_t q15(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 15); }

int32_t degreesQ16(int32_t angleQ15) {
    // Example: π/2 is 51472 in Q15 and gives 5898256, about 90 × 2^16.
    return static_cast<int32_t>((static_cast<int64_t>(angleQ15) * 2 * kDegreesPerRadianQ16Half) >> 16);
}

}  // namespace

int32_t qel_imu9_mul_q30(int32_t a, int32_t b) { return clamp32(mul64(a, b)); }

void qel_imu9_quat_mul(const int32_t a[4], const int32_t b[4], int32_t out[4]) {
    // b ⊗ a
    const int32_t* p = b;
    const int32_t* q = a;
    // Sums on 64 bits, clamped: values from the chip need not be unit length.
    int32_t r[4];
    r[0] = clamp32(mul64(p[0], q[0]) - mul64(p[1], q[1]) - mul64(p[2], q[2]) - mul64(p[3], q[3]));
    r[1] = clamp32(mul64(p[0], q[1]) + mul64(p[1], q[0]) + mul64(p[2], q[3]) - mul64(p[3], q[2]));
    r[2] = clamp32(mul64(p[0], q[2]) - mul64(p[1], q[3]) + mul64(p[2], q[0]) + mul64(p[3], q[1]));
    r[3] = clamp32(mul64(p[0], q[3]) + mul64(p[1], q[2]) - mul64(p[2], q[1]) + mul64(p[3], q[0]));
    for (int i = 0; i < 4; ++i) out[i] = r[i];
}

void qel_imu9_quat_mul_conj(const int32_t a[4], const int32_t b[4], int32_t out[4]) {
    const int32_t conj[4] = {b[0], clamp32(-int64_t{b[1]}), clamp32(-int64_t{b[2]}), clamp32(-int64_t{b[3]})};
    // quat_mul swaps its inputs, so passing (conj, a) yields a ⊗ conj(b).
    qel_imu9_quat_mul(conj, a, out);  // a ⊗ conj(b)
}

void qel_imu9_quat_rotate(const int32_t q[4], const int32_t v[3], int32_t out[3]) {
    const int32_t pure[4] = {0, v[0], v[1], v[2]};
    int32_t qv[4];
    // The same swap: passing (pure, q) yields q ⊗ (0, v).
    qel_imu9_quat_mul(pure, q, qv);  // q ⊗ (0, v)
    int32_t r[4];
    qel_imu9_quat_mul_conj(qv, q, r);  // ... ⊗ conj(q)
    out[0] = r[1];
    out[1] = r[2];
    out[2] = r[3];
}

void qel_imu9_rotate_scale(const qel_imu9* s, const int32_t v[3], float scale, float out[3]) {
    int32_t r[3];
    qel_imu9_quat_rotate(s->mount_quat, v, r);
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(r[i]) * scale;
}

int32_t qel_imu9_sqrt_q30(int32_t a) {
    if (a <= 0) return 0;
    // floor(sqrt(a × 2^30)), bit by bit: the result is below 2^31.
    const uint64_t n = static_cast<uint64_t>(a) << 30;
    uint64_t root = 0;
    // a is below 2^31, so n is below 2^61 and trial below 2^31, which keeps trial² within 64 bits.
    // Example: a = 2^30 (1.0) gives n = 2^60 and root 2^30.
    for (int bit = 30; bit >= 0; --bit) {
        const uint64_t trial = root | (uint64_t{1} << bit);
        if (trial * trial <= n) root = trial;
    }
    return static_cast<int32_t>(root);
}

void qel_imu9_quat_complete(int32_t x, int32_t y, int32_t z, int32_t out[4]) {
    // Past unit length rest is negative, and sqrt_q30 returns 0 for it, so w becomes 0.
    const int64_t rest = int64_t{kOneQ30} - mul64(x, x) - mul64(y, y) - mul64(z, z);
    out[0] = qel_imu9_sqrt_q30(clamp32(rest));
    out[1] = x;
    out[2] = y;
    out[3] = z;
}

void qel_imu9_quat_output(const qel_imu9* s, int32_t x, int32_t y, int32_t z, float out[4]) {
    int32_t q[4];
    qel_imu9_quat_complete(x, y, z, q);
    int32_t m[4];
    qel_imu9_quat_mul_conj(q, s->mount_quat, m);
    // q and −q are the same rotation, so negating all four when w < 0 keeps every output on the w
    // ≥ 0 side.
    const int64_t sign = m[0] < 0 ? -1 : 1;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<float>(sign * m[i]) * (1.0f / static_cast<float>(kOneQ30));
}

void qel_imu9_gravity(const int32_t q[4], int32_t out[3]) {
    const int32_t w = q[0], x = q[1], y = q[2], z = q[3];
    // Shifting the Q30 value right by 14 gives Q16: the level quaternion (1, 0, 0, 0) gives (0, 0,
    // 65536).
    out[0] = clamp32((2 * (mul64(x, z) - mul64(w, y))) >> 14);
    out[1] = clamp32((2 * (mul64(y, z) + mul64(w, x))) >> 14);
    out[2] = clamp32((int64_t{kOneQ30} - 2 * (mul64(x, x) + mul64(y, y))) >> 14);
}

void qel_imu9_quat_to_matrix(const int32_t q[4], int32_t r[9]) {
    const int32_t w = q[0], x = q[1], y = q[2], z = q[3];
    auto m = mul64;
    auto clamp = clamp32;
    r[0] = clamp(2 * (m(w, w) + m(x, x)) - kOneQ30);
    r[1] = clamp(2 * (m(x, y) - m(w, z)));
    r[2] = clamp(2 * (m(x, z) + m(w, y)));
    r[3] = clamp(2 * (m(x, y) + m(w, z)));
    r[4] = clamp(2 * (m(w, w) + m(y, y)) - kOneQ30);
    r[5] = clamp(2 * (m(y, z) - m(w, x)));
    r[6] = clamp(2 * (m(x, z) - m(w, y)));
    r[7] = clamp(2 * (m(y, z) + m(w, x)));
    r[8] = clamp(2 * (m(w, w) + m(z, z)) - kOneQ30);
}

int32_t qel_imu9_atan2_q15(int32_t y, int32_t x) {
    // Taken on long long so that the magnitude of INT32_MIN fits.
    int64_t ay = std::llabs(static_cast<long long>(y));
    int64_t ax = std::llabs(static_cast<long long>(x));
    // Both zero: no direction; 0 rather than a division by zero.
    if (ay == 0 && ax == 0) return 0;
    // Halving both keeps their ratio while bounding the larger one to 8192, so smaller << 15 stays
    // small and t lies in [0, 32768].
    while ((ay > ax ? ay : ax) > 8192) {
        ay /= 2;
        ax /= 2;
    }
    const bool steep = ay > ax;
    const int64_t larger = steep ? ay : ax;
    const int64_t smaller = steep ? ax : ay;
    const int32_t t = static_cast<int32_t>((smaller << 15) / larger);
    const int32_t t2 = q15(t, t);
    int32_t p = kAtan2.c5 + q15(t2, kAtan2.c7);
    p = kAtan2.c3 + q15(t2, p);
    p = kAtan2.c1 + q15(t2, p);
    p = q15(t, p);
    // The polynomial covers ratios up to 1. For a steeper vector the angle is π/2 minus the angle
    // of the swapped ratio.
    if (steep) p = kAtan2.pi / 2 - p;
    if (x >= 0) return y < 0 ? -p : p;
    // Quadrant: x < 0 with y ≥ 0 gives π − p, and x < 0 with y < 0 gives p − π.
    return y >= 0 ? kAtan2.pi - p : p - kAtan2.pi;
}

void qel_imu9_quat_to_euler(const int32_t q[4], int32_t out[3]) {
    int32_t r[9];
    qel_imu9_quat_to_matrix(q, r);
    // Azimuth comes from −R10 and R00. A negative result is moved into [0, 360) by adding 360 ×
    // 2^16.
    int32_t azimuth = degreesQ16(qel_imu9_atan2_q15(-r[3], r[0]));
    if (azimuth < 0) azimuth += k360Q16;
    out[0] = azimuth;
    out[1] = degreesQ16(qel_imu9_atan2_q15(-r[7], r[8]));
    // Cos of roll is taken as sqrt(1 − R20²). An R20 above 1 makes the argument negative, and
    // sqrt_q30 returns 0 for it.
    const int32_t cosRoll = qel_imu9_sqrt_q30(clamp32(int64_t{kOneQ30} - mul64(r[6], r[6])));
    out[2] = degreesQ16(qel_imu9_atan2_q15(r[6], cosRoll));
}
