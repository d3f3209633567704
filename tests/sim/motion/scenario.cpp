#include "sim/motion/scenario.h"

#include <cmath>

namespace qelsim::motion {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

Quat normalised(Quat q)
{
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& c : q) c /= n;
    return q;
}

int32_t clampRound(double v)
{
    const double r = std::round(v);
    if (r > 2147483647.0) return INT32_MAX;
    if (r < -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

}  // namespace

Quat multiply(const Quat& a, const Quat& b)
{
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
            a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
            a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

Vec3 rotateToWorld(const Quat& q, const Vec3& v)
{
    const Quat p = multiply(multiply(q, {0.0, v[0], v[1], v[2]}), {q[0], -q[1], -q[2], -q[3]});
    return {p[1], p[2], p[3]};
}

Vec3 rotateToBody(const Quat& q, const Vec3& v) { return rotateToWorld({q[0], -q[1], -q[2], -q[3]}, v); }

Scenario::Scenario(Config config) : config_(std::move(config)), rng_(config_.seed), q_(normalised(config_.initial))
{
    for (const Segment& s : config_.segments) total_ += s.seconds;
}

bool Scenario::next(Sample& out)
{
    while (segment_ < config_.segments.size() && segment_t_ >= config_.segments[segment_].seconds - 1e-12) {
        ++segment_;
        segment_t_ = 0.0;
    }
    if (segment_ >= config_.segments.size()) return false;
    const Config& c = config_;
    const Segment& seg = c.segments[segment_];
    const double wobble = std::sin(2.0 * kPi * seg.wobble_hz * segment_t_);
    const Vec3 w{seg.rate_dps[0] + seg.wobble_dps[0] * wobble, seg.rate_dps[1] + seg.wobble_dps[1] * wobble,
                 seg.rate_dps[2] + seg.wobble_dps[2] * wobble};
    const double dt = c.period_s;

    out.t = t_;
    out.truth = q_;
    out.rate_dps = w;
    out.temperature_c = total_ > 0.0 ? c.start_c + (c.end_c - c.start_c) * (t_ / total_) : c.start_c;
    for (int i = 0; i < 3; ++i) {
        out.bias_dps[i] = c.gyro_bias_dps[i] + c.gyro_bias_dps_per_c[i] * (out.temperature_c - c.reference_c);
        out.gyro_dps[i] = w[i] + out.bias_dps[i] + c.gyro_noise_dps * gauss_(rng_);
    }
    const Vec3 gravity = rotateToBody(q_, {0.0, 0.0, 1.0});
    const double dip = c.dip_deg * kDeg, heading = c.heading_deg * kDeg;
    const Vec3 field{c.field_ut * std::cos(dip) * std::cos(heading), -c.field_ut * std::cos(dip) * std::sin(heading),
                     -c.field_ut * std::sin(dip)};
    const Vec3 body_field = rotateToBody(q_, field);
    for (int i = 0; i < 3; ++i) {
        out.acc_g[i] = gravity[i] + c.acc_noise_g * gauss_(rng_);
        out.mag_ut[i] = body_field[i] + c.hard_iron_ut[i] + c.mag_noise_ut * gauss_(rng_);
    }

    // Step at the rate of the sample: q <- q (x) exp(w dt / 2) (exact for a constant rate).
    const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) * kDeg * dt;
    if (angle > 0.0) {
        const double s = std::sin(angle / 2) / (angle / (kDeg * dt));
        q_ = normalised(multiply(q_, {std::cos(angle / 2), w[0] * s, w[1] * s, w[2] * s}));
    }
    t_ += dt;
    segment_t_ += dt;
    return true;
}

std::vector<Segment> turnsAndStills(int turns, double turn_s, double still_s, double rate_dps)
{
    static const Vec3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, -1, 1}, {-1, 0, 1}};
    std::vector<Segment> out;
    out.push_back({still_s, {}});
    for (int i = 0; i < turns; ++i) {
        const Vec3& a = axes[i % 6];
        const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        const double sign = (i / 6) % 2 ? -1.0 : 1.0;
        out.push_back({turn_s, {sign * rate_dps * a[0] / n, sign * rate_dps * a[1] / n, sign * rate_dps * a[2] / n}});
        out.push_back({still_s, {}});
    }
    return out;
}

int32_t rateQ30(double dps) { return clampRound(dps / 2000.0 * 1073741824.0); }
double rateDps(int32_t q30) { return q30 / 1073741824.0 * 2000.0; }
int32_t accQ25(double g) { return clampRound(g * 33554432.0); }
int32_t magQ16(double ut) { return clampRound(ut * 65536.0); }
int32_t temperatureQ15(double c) { return clampRound(c * 32768.0); }

void rateQ30(const Vec3& dps, int32_t out[3])
{
    for (int i = 0; i < 3; ++i) out[i] = rateQ30(dps[i]);
}

void accQ25(const Vec3& g, int32_t out[3])
{
    for (int i = 0; i < 3; ++i) out[i] = accQ25(g[i]);
}

void magQ16(const Vec3& ut, int32_t out[3])
{
    for (int i = 0; i < 3; ++i) out[i] = magQ16(ut[i]);
}

}  // namespace qelsim::motion
