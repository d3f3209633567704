#pragma once
// Orientation scenarios on top of the motion generator (scenario.h): trajectories made of still
// pieces, constant-rate turns and smooth (raised-cosine) turns with analytic ground truth, a gyro
// model (rate + bias, constant or linear in temperature, + noise), an accelerometer with linear
// acceleration, full-scale clamping and a stuck axis, a temperature ramp (with a swing), and
// adapters into the orientation modules' units.
//
// The orientation modules' world frame is z up (the accelerometer reads +1 g on z at rest) with
// magnetic north on +y (x east): a SensorRun's magnetometer model therefore starts at heading 90.
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "sim/motion/scenario.h"

namespace qelsim {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

Vec3 rotateBtoI(const Quat& q, const Vec3& body);
Quat quatNormalised(Quat q);

// One piece of a trajectory: a turn of `angle` (rad) about a body axis over `duration` seconds
// with a smooth (raised-cosine) rate profile, or at a constant rate when `smooth` is false.
// angle 0 is a still piece.
struct Segment {
    Vec3 axis{0, 0, 1};
    double angle = 0;
    double duration = 1;
    bool smooth = true;
};

class SegmentTrajectory : public Trajectory {
public:
    explicit SegmentTrajectory(double period, const Quat& start = {1, 0, 0, 0});
    SegmentTrajectory& then(const Segment& s);
    SegmentTrajectory& still(double duration) { return then(Segment{{0, 0, 1}, 0, duration, true}); }
    SegmentTrajectory& constantRate(const Vec3& axis, double rateRad, double duration)
    {
        return then(Segment{axis, rateRad * duration, duration, false});
    }
    // A seeded random sequence of smooth turns (peak rate at most maxRate rad/s) and still pieces.
    static SegmentTrajectory random(double period, uint32_t seed, double duration, double maxRate);

    MotionState at(int index) const override { return atTime(index * period_); }
    int samples() const override { return static_cast<int>(duration() / period_ + 1e-9) + 1; }
    // Mean body rate over the period that ends at sample `index` (the midpoint rate); the body is
    // still before the first sample.
    Vec3 meanRate(int index) const;
    double duration() const;
    MotionState atTime(double t) const;

private:
    Quat start_;
    std::vector<Segment> segments_;
    std::vector<Quat> startOf_;
};

struct GyroModel {
    Vec3 bias{0, 0, 0};           // rad/s at the reference temperature
    Vec3 biasPerDegree{0, 0, 0};  // rad/s per deg C away from it
    double referenceTemp = 25;
    double noise = 0;             // rad/s, standard deviation
};

// What the accelerometer model of scenario.h leaves out.
struct AccelExtras {
    std::function<Vec3(double)> linear;  // world-frame linear acceleration (g), or empty
    double fullScale = 16;               // g; readings clamp there
    int stuckAxis = -1;                  // an axis reading stuckValue whatever the motion
    double stuckValue = 0;               // g
};

// A linear ramp, with an optional sinusoidal swing about it (a device at room temperature).
struct TemperatureRamp {
    double start = 25;
    double perSecond = 0;
    double swing = 0;        // amplitude, deg C
    double swingPeriod = 1;  // seconds
    double at(double t) const;
};

struct SensorSample {
    MotionState truth;
    Vec3 gyro;   // rad/s
    Vec3 accel;  // g
    Vec3 mag;    // uT
    double temperature;
};

// The sensors along a trajectory, sample by sample in order (one seeded noise stream).
class SensorRun {
public:
    explicit SensorRun(SegmentTrajectory trajectory, uint32_t seed = 1);
    GyroModel gyro;
    AccelerometerModel accel;
    AccelExtras accelExtras;
    MagnetometerModel mag;
    TemperatureRamp temperature;
    double period() const { return trajectory_.period(); }
    int count() const { return trajectory_.samples(); }
    SensorSample sample(int k);
    const SegmentTrajectory& trajectory() const { return trajectory_; }

private:
    SegmentTrajectory trajectory_;
    std::mt19937 rng_;
    std::normal_distribution<double> normal_{0.0, 1.0};
};

// Orientation module units.
std::array<int32_t, 3> accelToModule(const Vec3& g);           // 1 g = 0x2000000
std::array<int32_t, 3> gyroRateToModule(const Vec3& radPerS);  // q30, 1.0 = 2000 deg/s
std::array<int32_t, 3> magToModule(const Vec3& microTesla);    // uT x 2^16
// The scale s for which (rate_q30 x s) >> 30 is the q30 half-angle increment (rad) of a step.
int32_t gyroHalfAngleScale(double periodS);
Quat quatFromQ30(const int32_t q[4]);

// Orientation from one accelerometer and magnetometer reading (TRIAD: up from the acceleration,
// east from field x up), in the modules' world frame: the start a user gives a filter.
Quat triadStart(const Vec3& accel, const Vec3& mag);

}  // namespace qelsim
