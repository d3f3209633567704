// Motion scenario generator (see scenario.h).
#include "sim/motion/scenario.h"

#include <cmath>

namespace qelsim {

namespace {

double norm(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Quat normalised(Quat q)
{
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& c : q) c /= n;
    return q;
}

// q advanced by a constant body rate over dt.
Quat advance(const Quat& q, const Vec3& rate, double dt)
{
    const double angle = norm(rate) * dt;
    // A zero rate returns q unchanged, because quatAxisAngle would otherwise divide by a zero axis
    // length.
    if (angle == 0.0) return q;
    return normalised(quatMult(q, quatAxisAngle(rate, angle)));
}

// nearbyint rounds in the current rounding mode, then the value saturates to the int32 range. For
// example, toAccUnits(70 g) = 70·2^25 exceeds 2^31-1 and gives INT32_MAX.
int32_t scaled(double v, double unit)
{
    const double r = std::nearbyint(v * unit);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

}  // namespace

// This is the Hamilton product with w first. Composition order matters, so quatMult(a, b) applies
// b in a's frame.
Quat quatMult(const Quat& a, const Quat& b)
{
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
            a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
            a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

Quat quatConj(const Quat& q) { return {q[0], -q[1], -q[2], -q[3]}; }

// The axis need not be unit length because s divides by its norm.
Quat quatAxisAngle(const Vec3& axis, double angle)
{
    const double n = norm(axis);
    const double s = std::sin(angle / 2) / n;
    return {std::cos(angle / 2), axis[0] * s, axis[1] * s, axis[2] * s};
}

// The product q*·v·q takes a world vector into the body.
Vec3 rotateItoB(const Quat& q, const Vec3& v)
{
    const Quat r = quatMult(quatMult(quatConj(q), {0, v[0], v[1], v[2]}), q);
    return {r[1], r[2], r[3]};
}

Quat quatPointingZ(const Vec3& dir, double yaw)
{
    const double n = norm(dir);
    const Vec3 d{dir[0] / n, dir[1] / n, dir[2] / n};
    // Rotation taking (0, 0, 1) to d: axis z x d, angle acos(d_z).
    const Vec3 axis{-d[1], d[0], 0.0};
    Quat tilt{1, 0, 0, 0};
    if (norm(axis) > 1e-12) tilt = quatAxisAngle(axis, std::acos(std::max(-1.0, std::min(1.0, d[2]))));
    else if (d[2] < 0) tilt = quatAxisAngle({1, 0, 0}, M_PI);
    // Yaw multiplies on the left, so it turns about the world z axis after the tilt.
    return normalised(quatMult(quatAxisAngle({0, 0, 1}, yaw), tilt));
}

// The rng is drawn for the three phases and then for the start angle, so a seed fixes the whole
// trajectory. The number of samples is seconds/period truncated.
TumbleTrajectory::TumbleTrajectory(double period, double seconds, double rate, uint32_t seed) : Trajectory(period)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 2 * M_PI);
    const double p[3] = {phase(rng), phase(rng), phase(rng)};
    // The √2 and √3 factors keep the frequencies incommensurate, so the axis never repeats
    // exactly.
    const double w[3] = {0.21, 0.13 * std::sqrt(2.0), 0.17 * std::sqrt(3.0)};
    auto rateAt = [&](double t) {
        return Vec3{rate * std::sin(w[0] * t + p[0]), rate * std::sin(w[1] * t + p[1]),
                    rate * std::cos(w[2] * t + p[2])};
    };
    const int n = static_cast<int>(seconds / period);
    Quat q = quatAxisAngle({1, 2, 3}, phase(rng));
    states_.reserve(n);
    for (int i = 0; i < n; ++i) {
        const double t = i * period;
        states_.push_back({t, q, rateAt(t)});
        // The stored rate is the one at t, while the step uses the rate at t + period/2.
        q = advance(q, rateAt(t + period / 2), period);  // midpoint rate: second-order exact
    }
}

HoldAndTurnTrajectory::HoldAndTurnTrajectory(double period, const std::vector<Quat>& holds, double holdSeconds,
                                             double turnSeconds)
    : Trajectory(period)
{
    // The counts are truncated, so a quotient that falls just below an integer loses one sample.
    const int holdSamples = static_cast<int>(holdSeconds / period);
    const int turnSamples = static_cast<int>(turnSeconds / period);
    double t = 0;
    for (size_t h = 0; h < holds.size(); ++h) {
        for (int i = 0; i < holdSamples; ++i, t += period) states_.push_back({t, holds[h], {0, 0, 0}});
        // No turn follows the last hold.
        if (h + 1 == holds.size()) break;
        // Constant body rate from holds[h] to holds[h + 1]: delta = q_h^-1 q_{h+1} in the body.
        Quat delta = quatMult(quatConj(holds[h]), holds[h + 1]);
        // Flipping to a non-negative w makes the turn take the short way, 180° at most.
        if (delta[0] < 0)
            for (double& c : delta) c = -c;
        const double angle = 2 * std::acos(std::min(1.0, delta[0]));
        const double s = std::sqrt(std::max(0.0, 1 - delta[0] * delta[0]));
        // When s is tiny the delta is the identity and the angle is 0, so any axis works.
        const Vec3 axis = s > 1e-12 ? Vec3{delta[1] / s, delta[2] / s, delta[3] / s} : Vec3{1, 0, 0};
        // The rate covers the angle in turnSamples steps. The last turn state is one step short of
        // holds[h + 1], and the next hold stores that orientation exactly.
        const double w = angle / (turnSamples * period);
        const Vec3 rate{axis[0] * w, axis[1] * w, axis[2] * w};
        Quat q = holds[h];
        for (int i = 0; i < turnSamples; ++i, t += period) {
            states_.push_back({t, q, rate});
            q = advance(q, rate, period);
        }
    }
}

Vec3 MagnetometerModel::worldField() const
{
    // Positive dip points the field down, so z is negative. For example, 50 µT at dip 60° and
    // heading 0 gives (25, 0, -43.3).
    const double dip = dipDeg * M_PI / 180, heading = headingDeg * M_PI / 180;
    const double horizontal = fieldUT * std::cos(dip);
    return {horizontal * std::cos(heading), horizontal * std::sin(heading), -fieldUT * std::sin(dip)};
}

Vec3 MagnetometerModel::read(const MotionState& s, std::mt19937& rng) const
{
    // Standard deviation 1.0 stands in when noise is off because the distribution needs a positive
    // sigma. No draw is made in that case, so the rng stream is left unchanged.
    std::normal_distribution<double> noise(0.0, noiseUT > 0 ? noiseUT : 1.0);
    Vec3 b = rotateItoB(s.q, worldField());
    // The step is added after rotation into the body, so it turns with the device.
    for (const Step& step : steps)
        if (s.t >= step.fromSecond)
            for (int i = 0; i < 3; ++i) b[i] += step.extraUT[i];
    for (int i = 0; i < 3; ++i) b[i] += offsetUT[i] + (noiseUT > 0 ? noise(rng) : 0.0);
    return b;
}

Vec3 AccelerometerModel::read(const MotionState& s, std::mt19937& rng) const
{
    std::normal_distribution<double> noise(0.0, noiseG > 0 ? noiseG : 1.0);
    Vec3 a = rotateItoB(s.q, {0, 0, 1});
    for (int i = 0; i < 3; ++i) a[i] += offsetG[i] + (noiseG > 0 ? noise(rng) : 0.0);
    return a;
}

// Unit factors: the field scale is 2^16 per µT, acceleration 2^25 per g and quaternions 2^30.
int32_t toMagUnits(double uT) { return scaled(uT, 65536.0); }
double fromMagUnits(int32_t v) { return v / 65536.0; }
int32_t toAccUnits(double g) { return scaled(g, 33554432.0); }
double fromAccUnits(int32_t v) { return v / 33554432.0; }

void toQ30(const Quat& q, int32_t out[4])
{
    for (int i = 0; i < 4; ++i) out[i] = scaled(q[i], 1073741824.0);
}

int32_t toHalfAngleRateUnits(double radPerSecond) { return scaled(radPerSecond, 70368744177664.0 / 1e6); }

}  // namespace qelsim
