#pragma once
// Motion scenarios for the algorithm modules: a trajectory of segments (still or turning at a
// constant body rate), the true orientation, and the sensors it produces with known errors:
// gyro = true rate + bias (constant plus a slope in temperature) + Gaussian noise; accelerometer =
// gravity as read at rest + noise; magnetometer = the Earth field at a dip and heading + hard-iron
// offset + noise; temperature on a linear ramp. Seeded and deterministic.
//
// Frames: the world is x north, y west, z up; the accelerometer at rest reads +1 g along world z.
// The true quaternion (w, x, y, z) rotates body vectors into the world: v_world = R(q) v_body.
// Units of the modules are produced by the converters at the end.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace qelsim::motion {

using Vec3 = std::array<double, 3>;
using Quat = std::array<double, 4>;

struct Segment {
    double seconds = 0.0;
    Vec3 rate_dps{};  // body-frame angular rate held over the segment
    Vec3 wobble_dps{};  // plus wobble * sin(2 pi f t), t from the segment start
    double wobble_hz = 0.0;
};

struct Config {
    double period_s = 0.01;
    std::vector<Segment> segments;
    Quat initial{1.0, 0.0, 0.0, 0.0};
    Vec3 gyro_bias_dps{};
    Vec3 gyro_bias_dps_per_c{};  // bias slope in temperature around reference_c
    double reference_c = 25.0;
    double gyro_noise_dps = 0.0;
    double acc_noise_g = 0.0;
    double field_ut = 50.0;
    double dip_deg = 60.0;
    double heading_deg = 0.0;
    Vec3 hard_iron_ut{};
    double mag_noise_ut = 0.0;
    double start_c = 25.0;
    double end_c = 25.0;  // temperature reached at the end of the last segment
    uint32_t seed = 1;
};

struct Sample {
    double t = 0.0;
    Quat truth{1.0, 0.0, 0.0, 0.0};
    Vec3 rate_dps{};  // true body rate
    Vec3 gyro_dps{};  // measured
    Vec3 bias_dps{};  // true gyro bias at this temperature
    Vec3 acc_g{};
    Vec3 mag_ut{};
    double temperature_c = 25.0;
};

class Scenario {
public:
    explicit Scenario(Config config);
    // False once every segment has run.
    bool next(Sample& out);
    double duration() const { return total_; }
    // The true orientation the next sample will carry.
    const Quat& orientation() const { return q_; }
    const Config& config() const { return config_; }

private:
    Config config_;
    std::mt19937 rng_;
    std::normal_distribution<double> gauss_{0.0, 1.0};
    Quat q_;
    double t_ = 0.0;
    double total_ = 0.0;
    size_t segment_ = 0;
    double segment_t_ = 0.0;
};

// Segments alternating slow turns about changing axes with still periods.
std::vector<Segment> turnsAndStills(int turns, double turn_s, double still_s, double rate_dps);

Quat multiply(const Quat& a, const Quat& b);
Vec3 rotateToWorld(const Quat& q, const Vec3& v);
Vec3 rotateToBody(const Quat& q, const Vec3& v);

// Module units.
int32_t rateQ30(double dps);        // q30, 1.0 = 2000 deg/s
double rateDps(int32_t q30);
int32_t accQ25(double g);           // 1 g = 2^25
int32_t magQ16(double ut);          // uT * 2^16
int32_t temperatureQ15(double c);   // degrees * 2^15
void rateQ30(const Vec3& dps, int32_t out[3]);
void accQ25(const Vec3& g, int32_t out[3]);
void magQ16(const Vec3& ut, int32_t out[3]);

}  // namespace qelsim::motion
