// Madgwick's gradient-descent and Mahony's explicit complementary orientation filters.
#include "sim/motion/reference_filters.h"

#include <cmath>

namespace qelsim {

namespace {

double norm3(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// A zero vector is left unchanged and reported as false, so callers skip the correction instead of
// dividing by zero.
bool normalise(Vec3& v)
{
    const double n = norm3(v);
    if (n == 0) return false;
    for (double& c : v) c /= n;
    return true;
}

// The papers' world (north on x) to the modules' world (north on y): a quarter turn about z.
Quat toModuleWorld(const Quat& q) { return quatMult(quatAxisAngle({0, 0, 1}, kPi / 2), q); }
// This is the inverse of toModuleWorld, so start() followed by q() gives back the module-frame
// quaternion.
Quat fromModuleWorld(const Quat& q) { return quatMult(quatAxisAngle({0, 0, 1}, -kPi / 2), q); }

// Earth-field reference (bx, 0, bz) in the papers' frame from a body field m: m taken to the
// world by q and its horizontal part put on x.
void earthReference(const Quat& q, const Vec3& m, double* bx, double* bz)
{
    // The field taken to the world by the current estimate has its horizontal magnitude put on x.
    // That gives the reference no y part, and its heading follows the estimate.
    const Vec3 h = rotateBtoI(q, m);
    *bx = std::sqrt(h[0] * h[0] + h[1] * h[1]);
    *bz = h[2];
}

}  // namespace

// The rate of change is ½·q⊗(0, g) minus beta times the unit gradient. A zero gradient, which
// happens when the accelerometer read zero, leaves pure gyro integration. One Euler step over
// period is followed by renormalising.
void MadgwickFilter::step(const Vec3& g, const double grad[4])
{
    const Quat& q = q_;
    Quat dot = quatMult(q, {0, g[0], g[1], g[2]});
    for (double& c : dot) c *= 0.5;
    const double n = std::sqrt(grad[0] * grad[0] + grad[1] * grad[1] + grad[2] * grad[2] + grad[3] * grad[3]);
    if (n > 0)
        for (int i = 0; i < 4; ++i) dot[i] -= beta_ * grad[i] / n;
    for (int i = 0; i < 4; ++i) q_[i] += dot[i] * period_;
    q_ = quatNormalised(q_);
}

void MadgwickFilter::updateImu(const Vec3& gyro, const Vec3& accel)
{
    Vec3 a = accel;
    double grad[4] = {0, 0, 0, 0};
    if (normalise(a)) {
        const double q0 = q_[0], q1 = q_[1], q2 = q_[2], q3 = q_[3];
        // f is gravity predicted by q in the body minus the measured unit gravity. J is its
        // Jacobian, and grad = Jᵀf is the steepest-descent direction.
        const double f[3] = {2 * (q1 * q3 - q0 * q2) - a[0], 2 * (q0 * q1 + q2 * q3) - a[1],
                             2 * (0.5 - q1 * q1 - q2 * q2) - a[2]};
        const double J[3][4] = {{-2 * q2, 2 * q3, -2 * q0, 2 * q1}, {2 * q1, 2 * q0, 2 * q3, 2 * q2},
                                {0, -4 * q1, -4 * q2, 0}};
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 3; ++r) grad[c] += J[r][c] * f[r];
    }
    step(gyro, grad);
}

void MadgwickFilter::updateMarg(const Vec3& gyro, const Vec3& accel, const Vec3& mag)
{
    Vec3 a = accel, m = mag;
    // If either the acceleration or the field is zero, the update falls back to the IMU form. That
    // form in turn skips the correction when the acceleration is zero.
    if (!normalise(a) || !normalise(m)) {
        updateImu(gyro, accel);
        return;
    }
    const double q0 = q_[0], q1 = q_[1], q2 = q_[2], q3 = q_[3];
    double bx, bz;
    earthReference(q_, m, &bx, &bz);
    // The first three rows are the IMU residual. The last three compare the field predicted from
    // the reference (bx, 0, bz) with the measured unit field.
    const double f[6] = {2 * (q1 * q3 - q0 * q2) - a[0],
                         2 * (q0 * q1 + q2 * q3) - a[1],
                         2 * (0.5 - q1 * q1 - q2 * q2) - a[2],
                         2 * bx * (0.5 - q2 * q2 - q3 * q3) + 2 * bz * (q1 * q3 - q0 * q2) - m[0],
                         2 * bx * (q1 * q2 - q0 * q3) + 2 * bz * (q0 * q1 + q2 * q3) - m[1],
                         2 * bx * (q0 * q2 + q1 * q3) + 2 * bz * (0.5 - q1 * q1 - q2 * q2) - m[2]};
    const double J[6][4] = {{-2 * q2, 2 * q3, -2 * q0, 2 * q1},
                            {2 * q1, 2 * q0, 2 * q3, 2 * q2},
                            {0, -4 * q1, -4 * q2, 0},
                            {-2 * bz * q2, 2 * bz * q3, -4 * bx * q2 - 2 * bz * q0, -4 * bx * q3 + 2 * bz * q1},
                            {-2 * bx * q3 + 2 * bz * q1, 2 * bx * q2 + 2 * bz * q0, 2 * bx * q1 + 2 * bz * q3,
                             -2 * bx * q0 + 2 * bz * q2},
                            {2 * bx * q2, 2 * bx * q3 - 4 * bz * q1, 2 * bx * q0 - 4 * bz * q2, 2 * bx * q1}};
    double grad[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 6; ++r) grad[c] += J[r][c] * f[r];
    step(gyro, grad);
}

void MadgwickFilter::start(const Quat& q) { q_ = quatNormalised(fromModuleWorld(q)); }

Quat MadgwickFilter::q() const { return toModuleWorld(q_); }

// The integral of ki·e accumulates across calls and is cleared only by start(). The corrected rate
// w is then integrated as ½·q⊗(0, w) over one period.
void MahonyFilter::step(const Vec3& gyro, const Vec3& e)
{
    Vec3 w = gyro;
    for (int i = 0; i < 3; ++i) {
        integral_[i] += ki_ * e[i] * period_;
        w[i] += kp_ * e[i] + integral_[i];
    }
    Quat dot = quatMult(q_, {0, w[0], w[1], w[2]});
    for (int i = 0; i < 4; ++i) q_[i] += 0.5 * dot[i] * period_;
    q_ = quatNormalised(q_);
}

void MahonyFilter::updateImu(const Vec3& gyro, const Vec3& accel)
{
    Vec3 a = accel, e{0, 0, 0};
    if (normalise(a)) {
        const Vec3 v = rotateItoB(q_, {0, 0, 1});  // estimated gravity direction
        // The error is the cross product of measured and estimated gravity. It is zero when they
        // align, and its direction is the axis that turns one onto the other.
        e = {a[1] * v[2] - a[2] * v[1], a[2] * v[0] - a[0] * v[2], a[0] * v[1] - a[1] * v[0]};
    }
    step(gyro, e);
}

void MahonyFilter::updateMarg(const Vec3& gyro, const Vec3& accel, const Vec3& mag)
{
    Vec3 a = accel, m = mag;
    if (!normalise(a) || !normalise(m)) {
        updateImu(gyro, accel);
        return;
    }
    double bx, bz;
    earthReference(q_, m, &bx, &bz);
    const Vec3 v = rotateItoB(q_, {0, 0, 1});
    // w is the reference field seen in the body. Its cross product with the measured field adds
    // the heading error to the tilt error.
    const Vec3 w = rotateItoB(q_, {bx, 0, bz});
    const Vec3 e{a[1] * v[2] - a[2] * v[1] + m[1] * w[2] - m[2] * w[1],
                 a[2] * v[0] - a[0] * v[2] + m[2] * w[0] - m[0] * w[2],
                 a[0] * v[1] - a[1] * v[0] + m[0] * w[1] - m[1] * w[0]};
    step(gyro, e);
}

void MahonyFilter::start(const Quat& q)
{
    q_ = quatNormalised(fromModuleWorld(q));
    // The integral is reset so that a restart carries no bias correction over from a previous run.
    integral_ = {0, 0, 0};
}

Quat MahonyFilter::q() const { return toModuleWorld(q_); }

}  // namespace qelsim
