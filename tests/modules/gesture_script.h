#pragma once
// Scripted motions for the gesture detectors, in double precision: rotation-rate pulses about a
// body or a world axis (gyro and accelerometer of the rotating device), and accelerometer
// gestures (a posture moving between two gravity directions, with the magnitude swinging around
// 1 g as a lift or a shake makes it). The world frame has z up, as the accelerometer reads at
// rest.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "reference.h"

namespace gesture {

using qelref::Quat;
using qelref::Vec3;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;

// One rotation segment at a constant rate.
struct Rotation {
    Vec3 axis;      // unit axis
    bool worldAxis; // about a fixed world axis (else about a body axis)
    double dps;     // signed rate
    double seconds;
};

// A sample of the rotating device: body rate (deg/s) and the accelerometer (g).
struct ImuSample {
    Vec3 rateDps;
    Vec3 accelG;
};

struct ImuNoise {
    double rateDps = 0.0;
    double accelG = 0.0;
    unsigned seed = 1;
};

// Samples every dt seconds over the segments, starting at the attitude `start` (body to world).
inline std::vector<ImuSample> rotate(Quat start, const std::vector<Rotation>& segments, double dt,
                                     const ImuNoise& noise = {})
{
    std::mt19937 rng(noise.seed);
    std::normal_distribution<double> n(0.0, 1.0);
    std::vector<ImuSample> out;
    Quat q = start;
    const Vec3 up{0.0, 0.0, 1.0};
    for (const Rotation& s : segments) {
        const int steps = (int)std::lround(s.seconds / dt);
        for (int i = 0; i < steps; ++i) {
            const qelref::Mat3 itob = qelref::rotationItoB(q);
            const Vec3 bodyAxis = s.worldAxis ? qelref::matVec(itob, s.axis) : s.axis;
            ImuSample sample;
            const Vec3 g = qelref::matVec(itob, up);
            for (int k = 0; k < 3; ++k) {
                sample.rateDps[k] = bodyAxis[k] * s.dps + noise.rateDps * n(rng);
                sample.accelG[k] = g[k] + noise.accelG * n(rng);
            }
            out.push_back(sample);
            const Quat step = qelref::axisAngle(s.axis, s.dps * kDegToRad * dt);
            q = qelref::normalised(s.worldAxis ? qelref::mult(step, q) : qelref::mult(q, step));
        }
    }
    return out;
}

// One accelerometer segment: gravity moves (body frame) from `from` to `to`, and the magnitude
// is 1 + swing * sin(2 pi cycles t / T) g (a lift: one cycle, up then down).
struct Posture {
    Vec3 from, to;
    double seconds;
    double swing = 0.0;
    double cycles = 1.0;
};

inline std::vector<Vec3> accelerate(const std::vector<Posture>& segments, double dt, double noiseG = 0.0,
                                    unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, 1.0);
    std::vector<Vec3> out;
    for (const Posture& s : segments) {
        const int steps = (int)std::lround(s.seconds / dt);
        for (int i = 0; i < steps; ++i) {
            const double t = (double)i / steps;
            Vec3 dir;
            for (int k = 0; k < 3; ++k) dir[k] = s.from[k] + (s.to[k] - s.from[k]) * t;
            const double len = qelref::norm(dir);
            const double magnitude = 1.0 + s.swing * std::sin(2 * kPi * s.cycles * t);
            Vec3 a;
            for (int k = 0; k < 3; ++k) a[k] = dir[k] / len * magnitude + noiseG * n(rng);
            out.push_back(a);
        }
    }
    return out;
}

// Maximal runs of non-zero values in a sequence, with their sign and first index.
struct EventRun {
    int start;
    int sign;
};

inline std::vector<EventRun> runs(const std::vector<int32_t>& v)
{
    std::vector<EventRun> out;
    for (size_t i = 0; i < v.size(); ++i) {
        const int sign = v[i] > 0 ? 1 : v[i] < 0 ? -1 : 0;
        const int before = i > 0 ? (v[i - 1] > 0 ? 1 : v[i - 1] < 0 ? -1 : 0) : 0;
        if (sign != 0 && sign != before) out.push_back({(int)i, sign});
    }
    return out;
}

}  // namespace gesture
