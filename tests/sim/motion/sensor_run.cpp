// Segment trajectories, the gyro model, sensor sampling and the orientation module adapters.
#include "sim/motion/sensor_run.h"

#include <algorithm>
#include <cmath>

namespace qelsim {

namespace {

double norm3(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Vec3 unit(const Vec3& v)
{
    const double n = norm3(v);
    return {v[0] / n, v[1] / n, v[2] / n};
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Angle turned after tau of a segment, and the rate then.
void profile(const Segment& s, double tau, double* angle, double* rate)
{
    // The smooth profile has angle A(u - sin 2πu / 2π) and rate A/D(1 - cos 2πu). Both start and
    // end at rest, and the rate peaks at 2A/D at mid-segment. For example, with A = π/2 and D = 1,
    // at u = 0.5 the angle is π/4 and the rate is π.
    const double u = std::clamp(tau / s.duration, 0.0, 1.0);
    if (s.smooth) {
        *angle = s.angle * (u - std::sin(2 * kPi * u) / (2 * kPi));
        *rate = s.angle / s.duration * (1 - std::cos(2 * kPi * u));
    } else {
        *angle = s.angle * u;
        *rate = s.angle / s.duration;
    }
    // Outside the segment the rate is 0. atTime evaluates times past the end on the last segment,
    // where a constant rate would otherwise persist.
    if (tau < 0 || tau >= s.duration) *rate = 0;
}

int32_t toInt32(double v)
{
    // std::round rounds halves away from zero, unlike nearbyint in scaled.
    const double r = std::round(v);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

}  // namespace

Vec3 rotateBtoI(const Quat& q, const Vec3& v) { return rotateItoB(quatConj(q), v); }

Quat quatNormalised(Quat q)
{
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& c : q) c /= n;
    return q;
}

SegmentTrajectory::SegmentTrajectory(double period, const Quat& start) : Trajectory(period), start_(start) {}

SegmentTrajectory& SegmentTrajectory::then(const Segment& s)
{
    // The start of a new segment is where the trajectory ends so far. atTime(duration()) reaches
    // the last segment with u = 1, which gives its full angle.
    const Quat from = segments_.empty() ? start_ : atTime(duration()).q;
    segments_.push_back(s);
    startOf_.push_back(from);
    return *this;
}

double SegmentTrajectory::duration() const
{
    double d = 0;
    for (const Segment& s : segments_) d += s.duration;
    return d;
}

// The search is a linear scan over segments. A time past the end stays at the final orientation
// with rate 0, and a negative time gives the first segment's start. start_ is returned only when
// there are no segments.
MotionState SegmentTrajectory::atTime(double t) const
{
    double begin = 0;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const Segment& s = segments_[i];
        if (t < begin + s.duration || i + 1 == segments_.size()) {
            double angle, rate;
            profile(s, t - begin, &angle, &rate);
            const Vec3 u = unit(s.axis);
            return {t, quatNormalised(quatMult(startOf_[i], quatAxisAngle(u, angle))),
                    {u[0] * rate, u[1] * rate, u[2] * rate}};
        }
        begin += s.duration;
    }
    return {t, start_, {0, 0, 0}};
}

// This is the rate at the midpoint between samples index-1 and index, standing for the gyro's
// average over that interval. Index 0 has no interval and gives zero.
Vec3 SegmentTrajectory::meanRate(int index) const
{
    if (index <= 0) return {0, 0, 0};
    return atTime((index - 0.5) * period_).rate;
}

SegmentTrajectory SegmentTrajectory::random(double period, uint32_t seed, double duration, double maxRate)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> n(0.0, 1.0);
    SegmentTrajectory t(period, quatNormalised({1 + 0.2 * n(rng), 0.2 * n(rng), 0.2 * n(rng), n(rng)}));
    // With chance 0.3 a pause of 0.5–1.5 s is added. Otherwise a smooth turn of 1–3 s is added,
    // its angle chosen so the peak rate 2·angle/length stays within maxRate. The total can
    // overshoot the requested duration.
    while (t.duration() < duration) {
        if (u(rng) < 0.3) {
            t.still(0.5 + u(rng));
            continue;
        }
        const double length = 1 + 2 * u(rng);
        // The peak rate of a smooth turn is 2 angle / duration.
        const double angle = (u(rng) * 2 - 1) * maxRate * length / 2;
        t.then(Segment{{n(rng), n(rng), n(rng)}, angle, length, true});
    }
    return t;
}

SensorRun::SensorRun(SegmentTrajectory trajectory, uint32_t seed) : trajectory_(std::move(trajectory)), rng_(seed)
{
    // A heading of 90° puts magnetic north on the modules' +y axis.
    mag.headingDeg = 90;  // the modules' north is +y
}

double TemperatureRamp::at(double t) const
{
    const double ramp = start + perSecond * t;
    // A zero swing leaves a plain ramp, and swingPeriod is never used then.
    return swing == 0 ? ramp : ramp + swing * std::sin(2 * kPi * t / swingPeriod);
}

// The rng is drawn in a fixed order: gyro noise, then accelerometer, then magnetometer. Reordering
// these calls changes every noisy sample for a given seed.
SensorSample SensorRun::sample(int k)
{
    SensorSample s;
    s.truth = trajectory_.at(k);
    const double t = s.truth.t;
    s.temperature = temperature.at(t);
    const Vec3 rate = trajectory_.meanRate(k);
    for (int i = 0; i < 3; ++i)
        s.gyro[i] = rate[i] + gyro.bias[i] + gyro.biasPerDegree[i] * (s.temperature - gyro.referenceTemp) +
                    gyro.noise * normal_(rng_);
    s.accel = accel.read(s.truth, rng_);
    if (accelExtras.linear) {
        // The world linear acceleration is seen in the body and added to gravity.
        const Vec3 a = rotateItoB(s.truth.q, accelExtras.linear(t));
        for (int i = 0; i < 3; ++i) s.accel[i] += a[i];
    }
    for (int i = 0; i < 3; ++i) {
        s.accel[i] = std::clamp(s.accel[i], -accelExtras.fullScale, accelExtras.fullScale);
        // The stuck value replaces the clamped reading, so it may lie outside full scale.
        if (i == accelExtras.stuckAxis) s.accel[i] = accelExtras.stuckValue;
    }
    s.mag = mag.read(s.truth, rng_);
    return s;
}

std::array<int32_t, 3> accelToModule(const Vec3& g) { return {toAccUnits(g[0]), toAccUnits(g[1]), toAccUnits(g[2])}; }

std::array<int32_t, 3> gyroRateToModule(const Vec3& r)
{
    // Full scale is 2000 dps, 2000·kDeg in rad/s, which maps to 2^30.
    const double k = 1073741824.0 / (2000.0 * kDeg);
    return {toInt32(r[0] * k), toInt32(r[1] * k), toInt32(r[2] * k)};
}

std::array<int32_t, 3> magToModule(const Vec3& m) { return {toMagUnits(m[0]), toMagUnits(m[1]), toMagUnits(m[2])}; }

// This is half of one period's full-scale angle in Q30.
int32_t gyroHalfAngleScale(double periodS) { return toInt32(2000.0 * kDeg * periodS / 2 * 1073741824.0); }

Quat quatFromQ30(const int32_t q[4])
{
    // The Q30 components are scaled back and renormalised to remove rounding.
    return quatNormalised({q[0] / 1073741824.0, q[1] / 1073741824.0, q[2] / 1073741824.0, q[3] / 1073741824.0});
}

Quat triadStart(const Vec3& accel, const Vec3& mag)
{
    // The columns of R_ItoB are the world axes seen in the body: east, north, up.
    const Vec3 up = unit(accel);
    // Crossing the field with up drops the field's vertical part, and north completes a
    // right-handed frame. A field parallel to gravity makes east zero-length.
    const Vec3 east = unit(cross(mag, up));
    const Vec3 north = cross(up, east);
    // R_BtoI has them as rows; its quaternion by Shepperd's method (largest diagonal term).
    const double m[3][3] = {{east[0], east[1], east[2]}, {north[0], north[1], north[2]}, {up[0], up[1], up[2]}};
    const double tr = m[0][0] + m[1][1] + m[2][2];
    Quat q;
    // The branch is chosen by the trace or the largest diagonal term, which keeps s well away from
    // zero.
    if (tr > 0) {
        const double s = std::sqrt(tr + 1) * 2;
        q = {s / 4, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]) * 2;
        q = {(m[2][1] - m[1][2]) / s, s / 4, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s};
    } else if (m[1][1] > m[2][2]) {
        const double s = std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]) * 2;
        q = {(m[0][2] - m[2][0]) / s, (m[0][1] + m[1][0]) / s, s / 4, (m[1][2] + m[2][1]) / s};
    } else {
        const double s = std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]) * 2;
        q = {(m[1][0] - m[0][1]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, s / 4};
    }
    return quatNormalised(q);
}

}  // namespace qelsim
