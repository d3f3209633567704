#pragma once
// Two published orientation filters in double precision, written from their papers, as yardsticks
// for the fixed-point modules in tests and benchmarks (never in a product):
// - Madgwick's gradient-descent filter (S. Madgwick, "An efficient orientation filter for inertial
//   and inertial/magnetic sensor arrays", 2010), IMU and MARG forms, with the gains of the paper's
//   experiments: beta 0.033 (IMU) and 0.041 (MARG);
// - Mahony's explicit complementary filter (R. Mahony, T. Hamel, J.-M. Pflimlin, "Nonlinear
//   complementary filters on the special orthogonal group", 2008) with kP 1 rad/s, kI 0.3 rad/s.
// Both keep q body to world. The papers put magnetic north on the world x axis; q() turns their
// estimate into the modules' world frame (north on y) so that errors compare directly.
#include "sim/motion/sensor_run.h"

namespace qelsim {

class MadgwickFilter {
public:
    static constexpr double kBetaImu = 0.033;
    static constexpr double kBetaMarg = 0.041;
    MadgwickFilter(double beta, double period) : beta_(beta), period_(period) {}
    void start(const Quat& moduleWorld);  // a start given in the modules' world frame
    void updateImu(const Vec3& gyro, const Vec3& accel);
    void updateMarg(const Vec3& gyro, const Vec3& accel, const Vec3& mag);
    Quat q() const;

private:
    void step(const Vec3& gyro, const double gradient[4]);
    double beta_, period_;
    Quat q_{1, 0, 0, 0};
};

class MahonyFilter {
public:
    static constexpr double kKp = 1.0;
    static constexpr double kKi = 0.3;
    MahonyFilter(double kp, double ki, double period) : kp_(kp), ki_(ki), period_(period) {}
    void start(const Quat& moduleWorld);
    void updateImu(const Vec3& gyro, const Vec3& accel);
    void updateMarg(const Vec3& gyro, const Vec3& accel, const Vec3& mag);
    Quat q() const;

private:
    void step(const Vec3& gyro, const Vec3& error);
    double kp_, ki_, period_;
    Quat q_{1, 0, 0, 0};
    Vec3 integral_{0, 0, 0};
};

}  // namespace qelsim
