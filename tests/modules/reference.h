#pragma once
// Double-precision references for the fixed-point and float module tests: q-format conversions,
// quaternions and rotations, a textbook Kalman/RLS measurement update, small matrices.
#include <array>
#include <cmath>
#include <cstdint>
#include <random>

namespace qelref {

constexpr double kQ30 = 1073741824.0;  // 2^30
constexpr double kQ29 = 536870912.0;
constexpr double kQ15 = 32768.0;

inline double fromQ30(int32_t v) { return v / kQ30; }
inline double fromQ15(int32_t v) { return v / kQ15; }
inline int32_t toQ30(double v) { return static_cast<int32_t>(std::lround(v * kQ30)); }
inline int32_t toQ15(double v) { return static_cast<int32_t>(std::lround(v * kQ15)); }

using Vec3 = std::array<double, 3>;
using Quat = std::array<double, 4>;  // w, x, y, z
using Mat3 = std::array<double, 9>;  // row-major

inline Quat mult(const Quat& a, const Quat& b)
{
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
            a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
            a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

inline Quat conj(const Quat& q) { return {q[0], -q[1], -q[2], -q[3]}; }

inline double norm(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
inline double norm(const Quat& q) { return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]); }

inline Quat normalised(Quat q)
{
    const double n = norm(q);
    for (double& c : q) c /= n;
    return q;
}

// Unit quaternion of a rotation by angle about an axis.
inline Quat axisAngle(Vec3 axis, double angle)
{
    const double n = norm(axis);
    const double s = std::sin(angle / 2) / n;
    return {std::cos(angle / 2), axis[0] * s, axis[1] * s, axis[2] * s};
}

// R_ItoB of q: the transpose of the body-to-inertial rotation matrix of q.
inline Mat3 rotationItoB(const Quat& q)
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),
            2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
            2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y)};
}

inline Vec3 matVec(const Mat3& m, const Vec3& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

inline Mat3 transpose(const Mat3& m) { return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }

inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline Quat quatFromQ30(const int32_t q[4]) { return {fromQ30(q[0]), fromQ30(q[1]), fromQ30(q[2]), fromQ30(q[3])}; }
inline Vec3 vecFromQ30(const int32_t v[3]) { return {fromQ30(v[0]), fromQ30(v[1]), fromQ30(v[2])}; }

inline void toQ30(const Quat& q, int32_t out[4])
{
    for (int i = 0; i < 4; ++i) out[i] = toQ30(q[i]);
}

inline void toQ30(const Vec3& v, int32_t out[3])
{
    for (int i = 0; i < 3; ++i) out[i] = toQ30(v[i]);
}

// Largest component difference between two quaternions, treating q and -q as the same rotation.
inline double quatDistance(const Quat& a, const Quat& b)
{
    double plus = 0, minus = 0;
    for (int i = 0; i < 4; ++i) {
        plus = std::max(plus, std::fabs(a[i] - b[i]));
        minus = std::max(minus, std::fabs(a[i] + b[i]));
    }
    return std::min(plus, minus);
}

inline Quat randomUnitQuat(std::mt19937& rng)
{
    std::normal_distribution<double> n(0.0, 1.0);
    return normalised({n(rng), n(rng), n(rng), n(rng)});
}

inline Vec3 randomUnitVec(std::mt19937& rng)
{
    std::normal_distribution<double> n(0.0, 1.0);
    Vec3 v{n(rng), n(rng), n(rng)};
    const double l = norm(v);
    for (double& c : v) c /= l;
    return v;
}

// Textbook Kalman measurement update of an N-term linear model y = h.x + noise(r):
// K = P h / (r + h^T P h), x += K (y - h.x), P -= K h^T P.
template <int N>
struct Kalman {
    std::array<double, N> x{};
    std::array<double, N * N> P{};

    double update(const std::array<double, N>& h, double y, double r)
    {
        std::array<double, N> ph{};
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) ph[i] += P[i * N + j] * h[j];
        double s = r, pred = 0;
        for (int i = 0; i < N; ++i) {
            s += h[i] * ph[i];
            pred += h[i] * x[i];
        }
        const double e = y - pred;
        for (int i = 0; i < N; ++i) x[i] += ph[i] / s * e;
        std::array<double, N * N> next = P;
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) next[i * N + j] -= ph[i] * ph[j] / s;
        P = next;
        return e;
    }
};

}  // namespace qelref
