// Motion scenario generator: trajectories, sensor models, module-unit adapters, error measures.
#include "sim/motion/scenario.h"

#include <algorithm>
#include <cmath>

namespace qelsim::motion {

Quat mult(const Quat& a, const Quat& b)
{
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
            a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
            a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

Quat conj(const Quat& q) { return {q[0], -q[1], -q[2], -q[3]}; }

Quat normalised(Quat q)
{
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& c : q) c /= n;
    return q;
}

double norm(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Quat axisAngle(const Vec3& axis, double angleRad)
{
    const double n = norm(axis);
    const double s = std::sin(angleRad / 2) / n;
    return {std::cos(angleRad / 2), axis[0] * s, axis[1] * s, axis[2] * s};
}

Vec3 rotateBtoI(const Quat& q, const Vec3& v)
{
    const Quat r = mult(mult(q, {0, v[0], v[1], v[2]}), conj(q));
    return {r[1], r[2], r[3]};
}

Vec3 rotateItoB(const Quat& q, const Vec3& v) { return rotateBtoI(conj(q), v); }

Quat tilted(const Vec3& axis, double tiltRad) { return axisAngle(axis, tiltRad); }

Quat triadStart(const Vec3& accel, const Vec3& mag)
{
    const auto cross = [](const Vec3& a, const Vec3& b) {
        return Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const auto unitOf = [](const Vec3& v) {
        const double n = norm(v);
        return Vec3{v[0] / n, v[1] / n, v[2] / n};
    };
    // Columns of R_ItoB are the world axes seen in the body: east, north, up.
    const Vec3 up = unitOf(accel);
    const Vec3 east = unitOf(cross(mag, up));
    const Vec3 north = cross(up, east);
    // R_BtoI has them as rows; its quaternion (Shepperd's method on the largest diagonal term).
    const double m[3][3] = {{east[0], east[1], east[2]}, {north[0], north[1], north[2]}, {up[0], up[1], up[2]}};
    const double tr = m[0][0] + m[1][1] + m[2][2];
    Quat q;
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
    return normalised(q);
}

namespace {

// Angle turned after tau of a segment, and the rate then.
void profile(const Segment& s, double tau, double* angle, double* rate)
{
    const double u = std::clamp(tau / s.duration, 0.0, 1.0);
    if (s.smooth) {
        *angle = s.angle * (u - std::sin(2 * kPi * u) / (2 * kPi));
        *rate = s.angle / s.duration * (1 - std::cos(2 * kPi * u));
    } else {
        *angle = s.angle * u;
        *rate = s.angle / s.duration;
    }
    if (tau >= s.duration) *rate = 0;
}

Vec3 unit(const Vec3& v)
{
    const double n = norm(v);
    return {v[0] / n, v[1] / n, v[2] / n};
}

}  // namespace

Trajectory& Trajectory::then(const Segment& s)
{
    const Quat from = segments_.empty() ? start_ : at(duration()).q;
    segments_.push_back(s);
    startOf_.push_back(from);
    return *this;
}

double Trajectory::duration() const
{
    double d = 0;
    for (const Segment& s : segments_) d += s.duration;
    return d;
}

Truth Trajectory::at(double t) const
{
    double begin = 0;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const Segment& s = segments_[i];
        const bool last = i + 1 == segments_.size();
        if (t < begin + s.duration || last) {
            double angle, rate;
            profile(s, t - begin, &angle, &rate);
            const Vec3 u = unit(s.axis);
            return {t, normalised(mult(startOf_[i], axisAngle(u, angle))), {u[0] * rate, u[1] * rate, u[2] * rate}};
        }
        begin += s.duration;
    }
    return {t, start_, {0, 0, 0}};
}

Trajectory Trajectory::random(uint32_t seed, double duration, double maxRate)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> n(0.0, 1.0);
    Trajectory t(normalised({1 + 0.2 * n(rng), 0.2 * n(rng), 0.2 * n(rng), n(rng)}));
    while (t.duration() < duration) {
        if (u(rng) < 0.3) {
            t.still(0.5 + u(rng));
            continue;
        }
        const double length = 1 + 2 * u(rng);
        // Peak rate of a smooth turn is 2 angle / duration.
        const double angle = (u(rng) * 2 - 1) * maxRate * length / 2;
        t.then(Segment{{n(rng), n(rng), n(rng)}, angle, length, true});
    }
    return t;
}

Vec3 MagModel::worldField() const
{
    const double dip = dipDeg * kDeg;
    return {0, strength * std::cos(dip), -strength * std::sin(dip)};
}

Scenario::Scenario(Trajectory trajectory, double rateHz, uint32_t seed)
    : trajectory_(std::move(trajectory)), rateHz_(rateHz), rng_(seed)
{
}

std::size_t Scenario::count() const { return static_cast<std::size_t>(trajectory_.duration() * rateHz_) + 1; }

Sample Scenario::sample(std::size_t k)
{
    const double t = static_cast<double>(k) * period();
    Sample s;
    s.truth = trajectory_.at(t);
    s.temperature = temperature.at(t);
    // The gyro reports the mean rate of the period that ends at t (its midpoint rate); before the
    // trajectory starts the body is still.
    const Vec3 rate = k == 0 ? Vec3{0, 0, 0} : trajectory_.at(t - period() / 2).rate;
    for (int i = 0; i < 3; ++i)
        s.gyro[i] = rate[i] + gyro.bias[i] + gyro.biasPerDegree[i] * (s.temperature - gyro.referenceTemp) +
                    gyro.noise * normal_(rng_);

    Vec3 force{0, 0, 1};
    if (accel.linear) {
        const Vec3 a = accel.linear(t);
        for (int i = 0; i < 3; ++i) force[i] += a[i];
    }
    s.accel = rotateItoB(s.truth.q, force);
    for (int i = 0; i < 3; ++i) {
        s.accel[i] = std::clamp(s.accel[i] + accel.noise * normal_(rng_), -accel.fullScale, accel.fullScale);
        if (i == accel.stuckAxis) s.accel[i] = accel.stuckValue;
    }

    Vec3 field = mag.worldField();
    for (const MagDisturbance& d : mag.disturbances)
        if (t >= d.from && t < d.to)
            for (int i = 0; i < 3; ++i) field[i] += d.field[i];
    s.mag = rotateItoB(s.truth.q, field);
    for (int i = 0; i < 3; ++i) s.mag[i] += mag.hardIron[i] + mag.noise * normal_(rng_);
    return s;
}

namespace {

int32_t toInt32(double v)
{
    const double r = std::round(v);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

}  // namespace

std::array<int32_t, 3> accelToModule(const Vec3& g)
{
    return {toInt32(g[0] * kAccelOneG), toInt32(g[1] * kAccelOneG), toInt32(g[2] * kAccelOneG)};
}

std::array<int32_t, 3> gyroRateToModule(const Vec3& r)
{
    const double k = 1073741824.0 / (kGyroFullScaleDps * kDeg);
    return {toInt32(r[0] * k), toInt32(r[1] * k), toInt32(r[2] * k)};
}

std::array<int32_t, 3> magToModule(const Vec3& m)
{
    return {toInt32(m[0] * kMagPerMicroTesla), toInt32(m[1] * kMagPerMicroTesla), toInt32(m[2] * kMagPerMicroTesla)};
}

int32_t magFieldToModule(double microTesla) { return toInt32(microTesla * kMagPerMicroTesla); }

int32_t gyroHalfAngleScale(double periodS) { return toInt32(kGyroFullScaleDps * kDeg * periodS / 2 * 1073741824.0); }

Quat quatFromQ30(const int32_t q[4])
{
    return normalised({q[0] / 1073741824.0, q[1] / 1073741824.0, q[2] / 1073741824.0, q[3] / 1073741824.0});
}

double angleDeg(const Quat& a, const Quat& b)
{
    const Quat na = normalised(a), nb = normalised(b);
    const double d = std::fabs(na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2] + na[3] * nb[3]);
    return 2 * std::acos(std::min(1.0, d)) / kDeg;
}

double tiltErrorDeg(const Quat& estimate, const Quat& truth)
{
    const Vec3 ge = rotateItoB(normalised(estimate), {0, 0, 1});
    const Vec3 gt = rotateItoB(normalised(truth), {0, 0, 1});
    const double c = std::clamp(ge[0] * gt[0] + ge[1] * gt[1] + ge[2] * gt[2], -1.0, 1.0);
    return std::acos(c) / kDeg;
}

double headingErrorDeg(const Quat& estimate, const Quat& truth)
{
    // Error in the world frame, estimate = err (x) truth; its twist about the world z axis.
    const Quat e = mult(normalised(estimate), conj(normalised(truth)));
    double h = 2 * std::atan2(e[3], e[0]) / kDeg;
    while (h > 180) h -= 360;
    while (h < -180) h += 360;
    return h;
}

ErrorStats errorStats(const std::vector<double>& errors, double period, double fromS, double settleBound)
{
    ErrorStats st;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t k = 0; k < errors.size(); ++k) {
        const double e = std::fabs(errors[k]);
        if (static_cast<double>(k) * period >= fromS) {
            sum += e * e;
            ++n;
            st.largest = std::max(st.largest, e);
        }
    }
    st.rms = n ? std::sqrt(sum / static_cast<double>(n)) : 0;
    // Settled from the first sample after which every error stays within the bound.
    std::size_t lastOutside = errors.size();
    for (std::size_t k = errors.size(); k-- > 0;)
        if (std::fabs(errors[k]) > settleBound) {
            lastOutside = k;
            break;
        }
    if (lastOutside == errors.size())
        st.settleS = 0;
    else if (lastOutside + 1 < errors.size())
        st.settleS = static_cast<double>(lastOutside + 1) * period;
    return st;
}

}  // namespace qelsim::motion
