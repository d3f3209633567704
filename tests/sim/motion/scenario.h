#pragma once
// Motion scenarios for the algorithm modules: orientation trajectories with their true
// quaternions and body rates, and the sensors a device would read along them (magnetometer with a
// hard-iron offset, accelerometer with an offset), with seeded noise; adapters into the modules'
// fixed-point units.
//
// Frames: the world frame has z up. A quaternion q (w, x, y, z) takes body vectors to the world
// (v_world = q v_body q*); a world vector is seen in the body as R_ItoB(q) v_world, R_ItoB being
// the transpose of q's rotation matrix (the modules' qel_quaternion_to_rotation_R_ItoB). Body
// rates integrate as q' = q (x) (0, w / 2). The accelerometer at rest reads +1 g along world z.
#include <array>
#include <cstdint>
#include <algorithm>
#include <random>
#include <vector>

namespace qelsim {

using Vec3 = std::array<double, 3>;
using Quat = std::array<double, 4>;

Quat quatMult(const Quat& a, const Quat& b);
Quat quatConj(const Quat& q);
// Rotation by angle (rad) about axis.
Quat quatAxisAngle(const Vec3& axis, double angle);
Vec3 rotateItoB(const Quat& q, const Vec3& world);
// Unit quaternion that rotates the body z axis onto dir (world), then turns by yaw about world z.
Quat quatPointingZ(const Vec3& dir, double yaw);

// One instant of a trajectory: the true orientation and body rate (rad/s).
struct MotionState {
    double t;
    Quat q;
    Vec3 rate;
};

// An orientation trajectory sampled at a fixed period.
class Trajectory {
public:
    virtual ~Trajectory() = default;
    virtual MotionState at(int index) const = 0;
    virtual int samples() const = 0;
    double period() const { return period_; }

protected:
    explicit Trajectory(double period) : period_(period) {}
    double period_;
};

// Slow tumbling through many orientations: body rate of magnitude about `rate` rad/s whose axis
// wanders (three incommensurate sinusoids), integrated exactly between samples.
class TumbleTrajectory : public Trajectory {
public:
    TumbleTrajectory(double period, double seconds, double rate, uint32_t seed);
    MotionState at(int index) const override { return states_[index]; }
    int samples() const override { return static_cast<int>(states_.size()); }

private:
    std::vector<MotionState> states_;
};

// Holds at a list of orientations with turns between them (constant rate about one axis per
// turn): the accelerometer calibration's "place it on each face" motion.
class HoldAndTurnTrajectory : public Trajectory {
public:
    HoldAndTurnTrajectory(double period, const std::vector<Quat>& holds, double holdSeconds, double turnSeconds);
    MotionState at(int index) const override { return states_[index]; }
    int samples() const override { return static_cast<int>(states_.size()); }

private:
    std::vector<MotionState> states_;
};

// Earth field (uT) at a dip (deg, positive downward) and a heading of magnetic north (deg about
// world z), seen through a hard-iron offset with Gaussian noise; disturbance steps add a world
// field from a given time on.
struct MagnetometerModel {
    double fieldUT = 50.0;
    double dipDeg = 60.0;
    double headingDeg = 0.0;
    Vec3 offsetUT{0, 0, 0};
    double noiseUT = 0.0;
    struct Step {
        double fromSecond;
        Vec3 extraUT;  // body-fixed field added from then on (a magnetised part)
    };
    std::vector<Step> steps;

    Vec3 worldField() const;
    Vec3 read(const MotionState& s, std::mt19937& rng) const;
};

// Gravity (+1 g along world z) with an offset and Gaussian noise, in g.
struct AccelerometerModel {
    Vec3 offsetG{0, 0, 0};
    double noiseG = 0.0;
    Vec3 read(const MotionState& s, std::mt19937& rng) const;
};

// Units of the modules.
int32_t toMagUnits(double uT);              // uT * 2^16
double fromMagUnits(int32_t v);
int32_t toAccUnits(double g);               // 1 g = 2^25
double fromAccUnits(int32_t v);
void toQ30(const Quat& q, int32_t out[4]);  // q30, w first
// Rate for an increment rate * (period >> 1) >> 16 = q30 half angle: 2^46 / 10^6 per rad/s.
int32_t toHalfAngleRateUnits(double radPerSecond);

}  // namespace qelsim
