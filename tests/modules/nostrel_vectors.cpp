// Input table of nostrel for the host/target comparison (tests/modules/vectors/qelv.h).
#include "cmodels/utils/nostrel.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

const int32_t kOne = 0x40000000;

// Quaternion increments from sinf/cosf, and angles from atan2 and fmod: results that depend on
// the C library. BOUND_* are the written bounds, with their reasons, beside the values they cover.
//
// The integrators turn the rotation increment into q30 after sinf and cosf, which glibc and
// newlib may round one unit in the last place apart (2^-24 relative, 64 q30 LSB at 1.0); the
// product with the quaternion and the exact renormalisation carry that over one to one, plus a
// rounding of each: 80 LSB of q30 covers it.
const uint32_t kIncrementLsb = 80;
// An angle from 2 atan2(s, c) in double, rounded to float: the double atan2 of the two libraries
// may differ by an ulp of double, which changes the float only where it lies at a rounding tie;
// one float ulp covers that.
const uint32_t kAngleUlps = 1;

// A quaternion near unit length: one component large, the others small enough.
void quaternion(Inputs& in, int32_t q[4])
{
    in.rangeN(q, 4, -kOne / 2, kOne / 2);
    const uint32_t large = in.bits() % 4;
    q[large] = kOne - in.range(0, kOne / 4);
}

// Single steps from generated quaternions (not a carried state, so that a bounded difference
// cannot grow along a run), with increments of four magnitudes, then edge and random ones.
void integrator(const char* entry, void (*f)(const int32_t*, int32_t*))
{
    Inputs in(entry);
    uint32_t index = 0;
    const int32_t limits[] = {0x10000, 0x200000, 0x2000000, 0x10000000};
    for (int32_t limit : limits) {
        for (int n = 0; n < 300; ++n, ++index) {
            int32_t g[3], q[4];
            in.rangeN(g, 3, -limit, limit);
            quaternion(in, q);
            Line line(entry, index);
            line.v(g, 3).v(q, 4);
            f(g, q);
            line.iv(q, 4, kIncrementLsb);
        }
    }
    for (uint32_t k = 0; k < in.count(); ++k, ++index) {
        int32_t g[3], q[4];
        in.vecAt(k, g, 3);
        quaternion(in, q);
        Line line(entry, index);
        line.v(g, 3).v(q, 4);
        f(g, q);
        line.iv(q, 4, kIncrementLsb);
    }
}

}  // namespace

extern "C" void qelv_run_nostrel()
{
    {
        float q[4] = {2.0f, 3.0f, 4.0f, 5.0f};
        qeln_reset_quat_flt(q);
        Line("qeln_reset_quat_flt", 0).fv(q, 4);
    }
    integrator("qeln_integrate_gyro_eq123mars_flt", qeln_integrate_gyro_eq123mars_flt);
    integrator("qeln_integrate_scaled_gyro_flt", qeln_integrate_scaled_gyro_flt);
    {
        const char* entry = "qeln_integrate_gyro_eq131mars_simplified_flt";
        Inputs in(entry);
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t a[3], b[3], q[4];
            const int32_t limit = k % 2 ? 0x200000 : 0x4000000;
            in.rangeN(a, 3, -limit, limit);
            in.rangeN(b, 3, -limit, limit);
            quaternion(in, q);
            Line line(entry, k);
            line.v(a, 3).v(b, 3).v(q, 4);
            qeln_integrate_gyro_eq131mars_simplified_flt(a, q, b);
            line.iv(q, 4, kIncrementLsb);
        }
    }
    {
        Inputs in("qeln_quat_to_gravity_flt");
        for (uint32_t k = 0; k < in.count(); ++k) {
            float q[4], out[3];
            in.realN(q, 4, -1.0f, 1.0f);
            qeln_quat_to_gravity_flt(q, out);
            Line("qeln_quat_to_gravity_flt", k).fv(q, 4).fv(out, 3);
        }
    }
    struct Angle {
        const char* entry;
        float (*f)(const float*, const float*);
    };
    const Angle angles[] = {{"qeln_get_angle_between_quat6x_flt", qeln_get_angle_between_quat6x_flt},
                            {"qeln_get_angle_between_quat9x_flt", qeln_get_angle_between_quat9x_flt}};
    for (const Angle& a : angles) {
        Inputs in(a.entry);
        for (uint32_t k = 0; k < in.count(); ++k) {
            float q1[4], q2[4];
            in.realN(q1, 4, -1.0f, 1.0f);
            // Half of the pairs close together: small angles, where the rounding matters most.
            if (k % 2)
                for (int i = 0; i < 4; ++i) q2[i] = q1[i] + in.real(-0.01f, 0.01f);
            else
                in.realN(q2, 4, -1.0f, 1.0f);
            Line(a.entry, k).fv(q1, 4).fv(q2, 4).f(a.f(q1, q2), kAngleUlps);
        }
    }
}
