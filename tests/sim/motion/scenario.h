#pragma once
// Motion scenario generator: a known orientation trajectory with analytic ground truth and the
// readings of a gyro, an accelerometer and a magnetometer that would see it, in double precision
// and seeded, plus adapters into the algorithm modules' units and error measures in degrees.
//
// Frames: quaternions (w, x, y, z) take body vectors to the world frame. The world frame is the
// modules': z up (the accelerometer reads +1 g on z at rest), y along the horizontal part of the
// Earth field (magnetic north), x east. Rates are body-frame, rad/s.
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace qelsim::motion {

using Vec3 = std::array<double, 3>;
using Quat = std::array<double, 4>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

Quat mult(const Quat& a, const Quat& b);
Quat conj(const Quat& q);
Quat normalised(Quat q);
Quat axisAngle(const Vec3& axis, double angleRad);
Vec3 rotateBtoI(const Quat& q, const Vec3& v);  // body to world
Vec3 rotateItoB(const Quat& q, const Vec3& v);  // world to body
double norm(const Vec3& v);

// One piece of a trajectory: a turn of `angle` about a body axis over `duration` seconds with a
// smooth (raised-cosine) rate profile, or a constant rate when `smooth` is false. angle 0 is a
// still piece.
struct Segment {
    Vec3 axis{0, 0, 1};
    double angle = 0;  // rad
    double duration = 1;
    bool smooth = true;
};

struct Truth {
    double t;
    Quat q;     // body to world
    Vec3 rate;  // body frame, rad/s
};

class Trajectory {
public:
    explicit Trajectory(const Quat& start = {1, 0, 0, 0}) : start_(start) {}
    Trajectory& then(const Segment& s);
    Trajectory& still(double duration) { return then(Segment{{0, 0, 1}, 0, duration, true}); }
    Trajectory& constantRate(const Vec3& axis, double rateRad, double duration)
    {
        return then(Segment{axis, rateRad * duration, duration, false});
    }
    // A seeded random sequence of smooth turns and still pieces over `duration` seconds.
    static Trajectory random(uint32_t seed, double duration, double maxRate);
    double duration() const;
    Truth at(double t) const;

private:
    Quat start_;
    std::vector<Segment> segments_;
    std::vector<Quat> startOf_;  // orientation at the start of each segment
};

// Orientation from one accelerometer and magnetometer reading (TRIAD: up from the acceleration,
// east from field x up), in the modules' world frame: the start a user gives a filter.
Quat triadStart(const Vec3& accel, const Vec3& mag);

// Tilt quaternion of a start with the body turned by `tiltRad` about `axis` (horizontal).
Quat tilted(const Vec3& axis, double tiltRad);

struct GyroModel {
    Vec3 bias{0, 0, 0};          // rad/s at the reference temperature
    Vec3 biasPerDegree{0, 0, 0}; // rad/s per deg C from the reference
    double referenceTemp = 25;
    double noise = 0;            // rad/s, standard deviation
};

struct AccelModel {
    double noise = 0;       // g
    double fullScale = 16;  // g; readings clamp there
    int stuckAxis = -1;     // an axis that reads stuckValue whatever the motion
    double stuckValue = 0;  // g
    std::function<Vec3(double)> linear;  // world-frame linear acceleration in g, or empty
};

struct MagDisturbance {
    double from, to;  // s
    Vec3 field;       // world-frame field added, uT
};

struct MagModel {
    double strength = 50;  // uT
    double dipDeg = 60;    // below the horizon
    Vec3 hardIron{0, 0, 0};
    double noise = 0;      // uT
    std::vector<MagDisturbance> disturbances;
    Vec3 worldField() const;  // (0, cos dip, -sin dip) x strength
};

struct TemperatureRamp {
    double start = 25;
    double perSecond = 0;
    double at(double t) const { return start + perSecond * t; }
};

struct Sample {
    Truth truth;
    Vec3 gyro;   // rad/s
    Vec3 accel;  // g
    Vec3 mag;    // uT
    double temperature;
};

class Scenario {
public:
    Scenario(Trajectory trajectory, double rateHz, uint32_t seed = 1);
    GyroModel gyro;
    AccelModel accel;
    MagModel mag;
    TemperatureRamp temperature;
    double period() const { return 1.0 / rateHz_; }
    std::size_t count() const;
    Sample sample(std::size_t k);  // samples in order share one noise stream
    const Trajectory& trajectory() const { return trajectory_; }

private:
    Trajectory trajectory_;
    double rateHz_;
    std::mt19937 rng_;
    std::normal_distribution<double> normal_{0.0, 1.0};
};

// Module units.
constexpr double kAccelOneG = 33554432.0;        // 0x2000000
constexpr double kGyroFullScaleDps = 2000.0;     // q30 1.0
constexpr double kMagPerMicroTesla = 65536.0;    // uT x 2^16
std::array<int32_t, 3> accelToModule(const Vec3& g);
std::array<int32_t, 3> gyroRateToModule(const Vec3& radPerS);  // q30, 1.0 = 2000 deg/s
std::array<int32_t, 3> magToModule(const Vec3& microTesla);
int32_t magFieldToModule(double microTesla);
// The scale word s for which (rate_q30 x s) >> 30 is the half-angle increment (q30, rad) of a step.
int32_t gyroHalfAngleScale(double periodS);
Quat quatFromQ30(const int32_t q[4]);

// Error measures in degrees.
double angleDeg(const Quat& estimate, const Quat& truth);     // full rotation between them
double tiltErrorDeg(const Quat& estimate, const Quat& truth);  // between the gravity directions
double headingErrorDeg(const Quat& estimate, const Quat& truth);  // about the world vertical, signed

// RMS, largest and settling time of an error series sampled at a fixed rate.
struct ErrorStats {
    double rms = 0, largest = 0, settleS = -1;
};
ErrorStats errorStats(const std::vector<double>& errors, double period, double fromS, double settleBound);

}  // namespace qelsim::motion
