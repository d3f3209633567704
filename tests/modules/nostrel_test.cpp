// nostrel: float integrators on a q30 quaternion, float gravity and angles between orientations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "cmodels/utils/nostrel.h"
#include "reference.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace nostrel_test {

using namespace qelref;

const double kPi = 3.14159265358979323846;

struct AngleFloats {
    float q[4];
    explicit AngleFloats(const Quat& d) : q{float(d[0]), float(d[1]), float(d[2]), float(d[3])} {}
};

TEST(NostrelIntegrators, Eq123FollowsTheExactRotation)
{
    const Vec3 axis = {0.267261, 0.534522, 0.801784};
    for (double half : {0.001, 0.05, 0.3}) {
        int32_t g[3], q[4] = {0x40000000, 0, 0, 0}, s[4] = {0x40000000, 0, 0, 0};
        for (int k = 0; k < 3; ++k) g[k] = toQ30(axis[k] * half);
        const int steps = static_cast<int>(1.0 / half);
        for (int i = 0; i < steps; ++i) {
            qeln_integrate_gyro_eq123mars_flt(g, q);
            qeln_integrate_scaled_gyro_flt(g, s);
        }
        const double a = half * steps;
        const Quat ref{std::cos(a), std::sin(a) * axis[0], std::sin(a) * axis[1], std::sin(a) * axis[2]};
        EXPECT_LT(quatDistance(quatFromQ30(q), ref), 5e-5) << half;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(q[k], s[k]);
    }
}

TEST(NostrelIntegrators, ZeroIncrementLeavesTheQuaternionAlone)
{
    const int32_t zero[3] = {0, 0, 0};
    int32_t q[4] = {0x30000000, 0x1000000, 0, -5};
    qeln_integrate_gyro_eq123mars_flt(zero, q);
    qeln_integrate_gyro_eq131mars_simplified_flt(zero, q, zero);
    // Opposite increments average to zero as well.
    const int32_t a[3] = {1000000, -2000000, 3000000}, b[3] = {-1000000, 2000000, -3000000};
    qeln_integrate_gyro_eq131mars_simplified_flt(a, q, b);
    EXPECT_EQ(q[0], 0x30000000);
    EXPECT_EQ(q[1], 0x1000000);
    EXPECT_EQ(q[2], 0);
    EXPECT_EQ(q[3], -5);
}

TEST(NostrelIntegrators, Eq131AveragesTwoIncrementsWithACommutationTerm)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> u(-0.05, 0.05);
    for (int i = 0; i < 100; ++i) {
        const Vec3 a{u(rng), u(rng), u(rng)}, b{u(rng), u(rng), u(rng)};
        int32_t ga[3], gb[3], q[4];
        toQ30(a, ga);
        toQ30(b, gb);
        const Quat start = randomUnitQuat(rng);
        toQ30(start, q);
        qeln_integrate_gyro_eq131mars_simplified_flt(ga, q, gb);
        const Vec3 m{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
        const double th = norm(m);
        const Vec3 c = cross(b, a);
        Quat p{std::cos(th), m[0] / th * std::sin(th) + c[0] / 6, m[1] / th * std::sin(th) + c[1] / 6,
               m[2] / th * std::sin(th) + c[2] / 6};
        const Quat ref = mult(start, normalised(p));
        ASSERT_LT(quatDistance(quatFromQ30(q), ref), 5e-5);
    }
    // Equal increments: the commutation term vanishes and the step is eq123's.
    int32_t g[3] = {3000000, -1000000, 2000000}, q1[4] = {0x40000000, 0, 0, 0}, q2[4] = {0x40000000, 0, 0, 0};
    qeln_integrate_gyro_eq131mars_simplified_flt(g, q1, g);
    qeln_integrate_gyro_eq123mars_flt(g, q2);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(q1[k], q2[k], 64);
}

TEST(NostrelGravity, OfTheIdentityAndOfARotation)
{
    float q[4], out[3];
    qeln_reset_quat_flt(q);
    EXPECT_EQ(q[0], 1.0f);
    qeln_quat_to_gravity_flt(q, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 1.0f);
    const Quat d = axisAngle({1, 0, 0}, 0.4);
    const AngleFloats f(d);
    qeln_quat_to_gravity_flt(f.q, out);
    const Vec3 ref = matVec(rotationItoB(d), Vec3{0, 0, 1});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], ref[k], 1e-6);
}

TEST(NostrelAngles, FullAngleOfAKnownRotation)
{
    std::mt19937 rng(22);
    for (double alpha : {0.0, 0.01, 0.5, 1.0, 2.0, 3.0, -1.2}) {
        const Quat q1 = randomUnitQuat(rng);
        const Quat q2 = mult(conj(axisAngle(randomUnitVec(rng), alpha)), q1);  // q1 (x) q2^-1 = rotation by alpha
        const float angle = qeln_get_angle_between_quat9x_flt(AngleFloats(q1).q, AngleFloats(q2).q);
        EXPECT_NEAR(std::fabs(angle), std::fabs(alpha), 2e-5) << alpha;  // q and -q are the same rotation
        EXPECT_FALSE(std::isnan(angle));
    }
    // Beyond pi the angle wraps to the other side.
    const Quat r = axisAngle({0, 0, 1}, 4.0);
    const float wrapped = qeln_get_angle_between_quat9x_flt(AngleFloats(r).q, AngleFloats({1, 0, 0, 0}).q);
    EXPECT_NEAR(wrapped, 4.0 - 2 * kPi, 1e-5);
}

TEST(NostrelAngles, EqualQuaternionsGiveZero)
{
    std::mt19937 rng(23);
    for (int i = 0; i < 20; ++i) {
        const AngleFloats q(randomUnitQuat(rng));
        EXPECT_NEAR(qeln_get_angle_between_quat9x_flt(q.q, q.q), 0.0f, 1e-3);
        EXPECT_NEAR(qeln_get_angle_between_quat6x_flt(q.q, q.q), 0.0f, 1e-3);
    }
}

TEST(NostrelAngles, TiltAngleIsTwiceTheAngleBetweenTheGravityVectors)
{
    // The angle without heading is 2 atan2(|g2 x g1|, g1 . g2) of the two gravity directions,
    // wrapped into (-pi, pi): a 30 degree tilt difference reads 60 degrees, 100 reads -160.
    struct Case {
        double tilt, expected;
    };
    const Case cases[] = {{0.5236, 1.0472}, {1.7453, 3.4907 - 2 * kPi}, {0.1, 0.2}};
    for (const Case& c : cases) {
        const Quat q1 = axisAngle({0, 0, 1}, 0.7);  // heading only
        const Quat q2 = mult(q1, axisAngle({1, 0, 0}, c.tilt));
        const float angle = qeln_get_angle_between_quat6x_flt(AngleFloats(q1).q, AngleFloats(q2).q);
        EXPECT_NEAR(angle, c.expected, 2e-4) << c.tilt;
    }
    // A heading difference alone gives no angle.
    const Quat h1 = axisAngle({0, 0, 1}, 0.2), h2 = axisAngle({0, 0, 1}, 2.5);
    EXPECT_NEAR(qeln_get_angle_between_quat6x_flt(AngleFloats(h1).q, AngleFloats(h2).q), 0.0f, 1e-3);
}

}  // namespace nostrel_test
}  // namespace
