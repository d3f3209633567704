#pragma once
// Scripted accelerometer gestures for the gesture detectors, in double precision: a posture
// moving between two gravity directions (body frame), with the magnitude swinging around 1 g as a
// lift or a shake makes it; and the runs of events a detector reports. Rotations come from the
// motion scenario generator (tests/sim/motion).
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "reference.h"

namespace gesture {

using qelref::Vec3;

constexpr double kPi = 3.14159265358979323846;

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
