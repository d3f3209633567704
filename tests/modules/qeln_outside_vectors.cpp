// Input table of the outside routines layer for the host/target comparison
// (tests/modules/vectors/qelv.h).
#include "cmodels/outside/interface_calibration_gyr.h"
#include "cmodels/outside/qeln_outside.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

// f(const int32_t a[na], const int32_t b[nb], int32_t out[m]).
template <int NA, int NB, int M>
void fixedRoutine(const char* entry, void (*f)(const int32_t*, const int32_t*, int32_t*))
{
    Inputs in(entry);
    for (uint32_t k = 0; k < in.count(); ++k) {
        int32_t a[NA], b[NB], out[M];
        in.vecAt(k, a, NA);
        in.anyN(b, NB);
        f(a, b, out);
        Line(entry, k).v(a, NA).v(b, NB).v(out, M);
    }
}

// Fills a record with random words, so that a reset is seen to write every field it should.
template <typename T>
void recordWordsFill(Inputs& in, T* record)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(record);
    for (uint32_t b = 0; b < sizeof(T); ++b) bytes[b] = (unsigned char)in.bits();
}

}  // namespace

extern "C" void qelv_run_qeln_outside()
{
    fixedRoutine<4, 4, 4>("qeln_math_quat_mult_fxp", qeln_math_quat_mult_fxp);
    {
        Inputs in("qeln_math_quat_invert_fxp");
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t q[4], out[4];
            in.vecAt(k, q, 4);
            qeln_math_quat_invert_fxp(q, out);
            Line("qeln_math_quat_invert_fxp", k).v(q, 4).v(out, 4);
        }
    }
    fixedRoutine<4, 3, 3>("qeln_math_quat_rotate_ItoB_fxp", qeln_math_quat_rotate_ItoB_fxp);
    fixedRoutine<4, 3, 3>("qeln_math_quat_rotate_BtoI_fxp", qeln_math_quat_rotate_BtoI_fxp);
    {
        Inputs in("qeln_math_scalar_product_fxp");
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t a[3], b[3];
            in.vecAt(k, a, 3);
            in.anyN(b, 3);
            Line("qeln_math_scalar_product_fxp", k).v(a, 3).v(b, 3).i(qeln_math_scalar_product_fxp(a, b));
        }
    }
    unary("qeln_math_sin_q30_fxp", qeln_math_sin_q30_fxp);
    unary("qeln_math_cos_q30_fxp", qeln_math_cos_q30_fxp);
    {
        // Single precision with sqrtf only, which both C libraries round correctly: exact.
        Inputs in("qeln_math_quat_from_accel_flt");
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t a[3], q[4];
            in.vecAt(k, a, 3);
            qeln_math_quat_from_accel_flt(a, q);
            Line("qeln_math_quat_from_accel_flt", k).v(a, 3).v(q, 4);
        }
    }
    {
        Inputs in("qeln_quat_mult_flt");
        for (uint32_t k = 0; k < in.count(); ++k) {
            float a[4], b[4], out[4];
            in.realN(a, 4, -2.0f, 2.0f);
            in.realN(b, 4, -2.0f, 2.0f);
            qeln_quat_mult_flt(a, b, out);
            Line("qeln_quat_mult_flt", k).fv(a, 4).fv(b, 4).fv(out, 4);
        }
    }
    {
        Inputs in("qeln_quat_invert_flt");
        for (uint32_t k = 0; k < in.count(); ++k) {
            float q[4], out[4];
            in.realN(q, 4, -2.0f, 2.0f);
            qeln_quat_invert_flt(q, out);
            Line("qeln_quat_invert_flt", k).fv(q, 4).fv(out, 4);
        }
    }
    {
        Inputs in("qeln_get_highest_bit_position");
        for (uint32_t k = 0; k < in.count(); ++k) {
            const int32_t x0 = in.at(k);
            int32_t x = x0;
            const int32_t n = qeln_get_highest_bit_position(&x);
            Line("qeln_get_highest_bit_position", k).i(x0).i(x).i(n);
        }
    }
    {
        Inputs in("InterfaceCalibrationGyrFxp");
        InterfaceCalibrationGyrFxp iface;
        for (uint32_t k = 0; k < in.count(); ++k) {
            if (k % 100 == 0) {
                recordWordsFill(in, &iface);
                InterfaceCalibrationGyrFxp_Reset(&iface);
                Line("InterfaceCalibrationGyrFxp_Reset", k / 100).record(iface);
                iface.rate_scale = k % 300 == 0 ? in.any() : in.range(0, 1 << 24);
            }
            if (k < kEdgeCount || k % 7 == 0)
                in.vecAt(k, iface.calibrated, 3);
            else
                in.rangeN(iface.calibrated, 3, -(1 << 20), 1 << 20);
            InterfaceCalibrationGyrFxp_UpdateQuaternion(&iface, nullptr, &iface);
            Line("InterfaceCalibrationGyrFxp_UpdateQuaternion", k).record(iface);
        }
    }
}
