// Input table of dolvar for the host/target comparison (tests/modules/vectors/qelv.h).
#include "cmodels/utils/dolvar.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

// 2^30. Each integrator run starts from {kOne, 0, 0, 0}, and the random quaternions and vectors
// are drawn as fractions of it.
const int32_t kOne = 0x40000000;

// A quaternion near unit length, or any four values for the sweep's edge steps.
void quaternion(Inputs& in, uint32_t k, int32_t q[4])
{
    // The first kEdgeCount steps take all four values from the table's vector at k, so those
    // quaternions need not be near unit length.
    if (k < kEdgeCount) {
        in.vecAt(k, q, 4);
        return;
    }
    // One component large, the others small enough that the length stays near one.
    in.rangeN(q, 4, -kOne / 2, kOne / 2);
    // The large component's index comes from random bits; % 4 keeps it within 0..3.
    const uint32_t large = in.bits() % 4;
    // The large component falls between kOne - kOne/4 and kOne (range 0 gives exactly kOne), while
    // the other three stay within ±kOne/2.
    q[large] = kOne - in.range(0, kOne / 4);
}

// Gyro integration: runs of increments applied to one quaternion, then single steps from any
// quaternion with any increment.
void integrator(const char* entry, void (*f)(const int32_t*, int32_t*))
{
    Inputs in(entry);
    // Shared by both phases, so the single steps number their lines after the 4 × 300 run lines
    // and no index repeats within the entry.
    uint32_t index = 0;
    for (int run = 0; run < 4; ++run) {
        // Each run restarts from the identity, and f updates q in place, so every step builds on
        // the previous result and any rounding adds up over 300 steps.
        int32_t q[4] = {kOne, 0, 0, 0};
        // The increment limit widens run by run, from 2^16 to 2^28.
        const int32_t limit = run == 0 ? 0x10000 : run == 1 ? 0x200000 : run == 2 ? 0x2000000 : 0x10000000;
        for (int n = 0; n < 300; ++n, ++index) {
            int32_t g[3];
            in.rangeN(g, 3, -limit, limit);
            Line line(entry, index);
            // The inputs go on the line before f changes q, and the updated q is appended
            // afterwards.
            line.v(g, 3).v(q, 4);
            f(g, q);
            line.v(q, 4);
        }
    }
    // Unlike the runs, each step here is independent: the increment comes from the table and the
    // quaternion from quaternion().
    for (uint32_t k = 0; k < in.count(); ++k, ++index) {
        int32_t g[3], q[4];
        in.vecAt(k, g, 3);
        quaternion(in, k, q);
        Line line(entry, index);
        line.v(g, 3).v(q, 4);
        f(g, q);
        line.v(q, 4);
    }
}

// f(const int32_t a[3], const int32_t b[3], int32_t out[m]) for vectors a and b.
template <int M>
void twoVectors(const char* entry, void (*f)(const int32_t*, const int32_t*, int32_t*))
{
    Inputs in(entry);
    for (uint32_t k = 0; k < in.count(); ++k) {
        int32_t a[3], b[3], out[M];
        in.vecAt(k, a, 3);
        // Edge steps pair the edge vector a with any b. Later steps keep b within ±kOne.
        if (k < kEdgeCount)
            in.anyN(b, 3);
        else
            in.rangeN(b, 3, -kOne, kOne);
        f(a, b, out);
        Line(entry, k).v(a, 3).v(b, 3).v(out, M);
    }
}

// f(const int32_t v[3], const int32_t q[4], int32_t out[3]).
void vectorAndQuaternion(const char* entry, void (*f)(const int32_t*, const int32_t*, int32_t*))
{
    Inputs in(entry);
    for (uint32_t k = 0; k < in.count(); ++k) {
        int32_t v[3], q[4], out[3];
        in.vecAt(k, v, 3);
        quaternion(in, k, q);
        f(v, q, out);
        Line(entry, k).v(v, 3).v(q, 4).v(out, 3);
    }
}

}  // namespace

extern "C" void qelv_run_dolvar()
{
    {
        // Starts from non-identity values, so the line records what the reset leaves in all four
        // words.
        int32_t q[4] = {1, 2, 3, 4};
        qeln_reset_quat_q30(q);
        Line("qeln_reset_quat_q30", 0).v(q, 4);
    }
    integrator("qeln_integrate_gyro_approx1_fxp", qeln_integrate_gyro_approx1_fxp);
    integrator("qeln_integrate_gyro_approx2_fxp", qeln_integrate_gyro_approx2_fxp);
    integrator("qeln_integrate_gyro_approx3_fxp", qeln_integrate_gyro_approx3_fxp);
    integrator("qeln_integrate_gyro_approx4_fxp", qeln_integrate_gyro_approx4_fxp);
    integrator("qeln_integrate_gyro_fast_trigo_fxp", qeln_integrate_gyro_fast_trigo_fxp);
    integrator("qeln_integrate_scaled_gyro_fxp", qeln_integrate_scaled_gyro_fxp);
    integrator("qeln_integrate_gyro_loop_fxp", qeln_integrate_gyro_loop_fxp);
    // Both TRIAD entries write nine output words per call.
    twoVectors<9>("qeln_triad_fxp", qeln_triad_fxp);
    twoVectors<9>("qeln_android_triad_fxp", qeln_android_triad_fxp);
    {
        Inputs in("qeln_quat_to_gravity_fxp");
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t q[4], out[3];
            // Only a quaternion goes in, drawn with the same edge and random scheme as the other
            // entries.
            quaternion(in, k, q);
            qeln_quat_to_gravity_fxp(q, out);
            Line("qeln_quat_to_gravity_fxp", k).v(q, 4).v(out, 3);
        }
    }
    vectorAndQuaternion("qeln_angle_from_acc_correction_fxp", qeln_angle_from_acc_correction_fxp);
    vectorAndQuaternion("qeln_angle_from_mag_correction_fxp", qeln_angle_from_mag_correction_fxp);
    {
        Inputs in("qeln_quat_6x_correction_fxp");
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t acc[3], q[4], corr[3], grav[3];
            in.vecAt(k, acc, 3);
            quaternion(in, k, q);
            Line line("qeln_quat_6x_correction_fxp", k);
            // q is printed before and after the call, so any change the correction makes to it
            // shows up on the line.
            line.v(acc, 3).v(q, 4);
            qeln_quat_6x_correction_fxp(acc, q, corr, grav);
            line.v(q, 4).v(corr, 3).v(grav, 3);
        }
    }
    {
        Inputs in("qeln_quat_9x_correction_fxp");
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t acc[3], mag[3], q[4], corr[3];
            in.vecAt(k, acc, 3);
            // The magnetometer vector is always random within ±kOne. The threshold on the next
            // line is drawn within 0..kOne.
            in.rangeN(mag, 3, -kOne, kOne);
            quaternion(in, k, q);
            const int32_t threshold = in.range(0, kOne);
            Line line("qeln_quat_9x_correction_fxp", k);
            line.v(acc, 3).v(mag, 3).v(q, 4).i(threshold);
            qeln_quat_9x_correction_fxp(acc, mag, q, corr, threshold);
            line.v(q, 4).v(corr, 3);
        }
    }
}
