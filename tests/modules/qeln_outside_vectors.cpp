// Input table of the outside routines layer for the host/target comparison
// (tests/modules/vectors/qelv.h).
#include "cmodels/outside/interface_calibration_gyr.h"
#include "cmodels/outside/qeln_outside.h"
#include "cmodels/outside/signal_blocks.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

// f(const int32_t a[na], const int32_t b[nb], int32_t out[m]).
template <int NA, int NB, int M>
void fixedRoutine(const char* entry, void (*f)(const int32_t*, const int32_t*, int32_t*))
{
    // Runs a three-array routine over every entry of the named table: the first operand is the
    // table's k-th vector, the second is fresh random words, and each line records both inputs and
    // the output.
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
    // Fills byte by byte from random bits, so padding and every field start unpredictable, and any
    // word a reset leaves unwritten differs between the two builds.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(record);
    for (uint32_t b = 0; b < sizeof(T); ++b) bytes[b] = (unsigned char)in.bits();
}

}  // namespace

extern "C" void qelv_run_qeln_outside()
{
    // The same template serves the product (4, 4 → 4) and both rotations (4, 3 → 3).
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
        // The acceleration vectors come from the table, including the zero and vertical cases of
        // the exact tests.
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
            // Floats in [-2, 2] keep every product finite and of moderate size, so both builds
            // round the same operations.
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
            // x0 is kept so that the line records both the input and the normalised value.
            const int32_t x0 = in.at(k);
            int32_t x = x0;
            const int32_t n = qeln_get_highest_bit_position(&x);
            Line("qeln_get_highest_bit_position", k).i(x0).i(x).i(n);
        }
    }
    {
        Inputs in("InterfaceCalibrationGyrFxp");
        // One record lives across the loop: every 100th entry refills it with random bytes and
        // resets it, and the updates in between build on each other's state.
        InterfaceCalibrationGyrFxp iface;
        for (uint32_t k = 0; k < in.count(); ++k) {
            if (k % 100 == 0) {
                recordWordsFill(in, &iface);
                InterfaceCalibrationGyrFxp_Reset(&iface);
                Line("InterfaceCalibrationGyrFxp_Reset", k / 100).record(iface);
                // rate_scale is any word on every 300th entry and otherwise from 0 to 2^24.
                iface.rate_scale = k % 300 == 0 ? in.any() : in.range(0, 1 << 24);
            }
            // The first kEdgeCount entries and every 7th take the table's edge vectors; the others
            // stay within ±2^20.
            if (k < kEdgeCount || k % 7 == 0)
                in.vecAt(k, iface.calibrated, 3);
            else
                in.rangeN(iface.calibrated, 3, -(1 << 20), 1 << 20);
            // The same record serves as input and output, with a null second argument.
            InterfaceCalibrationGyrFxp_UpdateQuaternion(&iface, nullptr, &iface);
            Line("InterfaceCalibrationGyrFxp_UpdateQuaternion", k).record(iface);
        }
    }
    {
        // Biquads: runs with coefficients near a stable low-pass (q30) and, now and then, any
        // words at all; the whole record after every call.
        Inputs in("Kerno_BiquadFilter");
        Kerno_1dBiquadFilter f1;
        Kerno_3dBiquadFilter f3;
        uint32_t index = 0;
        for (uint32_t run = 0; run < 40; ++run) {
            int32_t c[6];
            // Every fifth run takes any coefficient words at all; the others use c[1], c[2] and
            // c[3] in the ratio 1:2:1, a negative c[4] and a positive c[5].
            if (run % 5 == 4) {
                in.anyN(c, 6);
            } else {
                c[0] = in.range(0x10000000, 0x40000000);
                c[1] = in.range(0, 0x4000000);
                c[2] = 2 * c[1];
                c[3] = c[1];
                c[4] = -in.range(0x40000000, 0x70000000);
                c[5] = in.range(0x10000000, 0x30000000);
            }
            // Both filters get the same coefficients, so the 1d filter's record can be compared
            // with the first channel of the 3d one.
            Kerno_1dBiquadFilter_reset(&f1, c[0], c[1], c[2], c[3], c[4], c[5]);
            Kerno_3dBiquadFilter_reset(&f3, c[0], c[1], c[2], c[3], c[4], c[5]);
            Line("Kerno_1dBiquadFilter_reset", run).v(c, 6).record(f1);
            Line("Kerno_3dBiquadFilter_reset", run).v(c, 6).record(f3);
            int32_t v[3];
            in.rangeN(v, 3, -0x1000000, 0x1000000);
            Kerno_1dBiquadFilter_setInitialCondition(&f1, v[0]);
            Kerno_3dBiquadFilter_setInitialCondition(&f3, v);
            Line("Kerno_1dBiquadFilter_setInitialCondition", run).i(v[0]).record(f1);
            Line("Kerno_3dBiquadFilter_setInitialCondition", run).v(v, 3).record(f3);
            for (int n = 0; n < 50; ++n, ++index) {
                // Outputs preset to 0x5A5A5A5A show any that an update leaves unwritten.
                int32_t x[3], y1 = 0x5A5A5A5A, y3[3] = {0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A};
                // Every seventh run feeds any words, pushing the filter arithmetic to overflow;
                // the others stay within ±2^24.
                if (run % 7 == 6)
                    in.anyN(x, 3);
                else
                    in.rangeN(x, 3, -0x1000000, 0x1000000);
                Kerno_1dBiquadFilter_update(&f1, x[0], &y1);
                Kerno_3dBiquadFilter_update(&f3, x, y3);
                Line("Kerno_1dBiquadFilter_update", index).i(x[0]).i(y1).record(f1);
                Line("Kerno_3dBiquadFilter_update", index).v(x, 3).v(y3, 3).record(f3);
            }
        }
    }
    {
        Inputs in("Vardo_Relay");
        // Zero-initialised, so the first setParams acts on defined words.
        Vardo_Relay r = {};
        uint32_t index = 0;
        for (uint32_t run = 0; run < 40; ++run) {
            int32_t upper = in.any(), lower = in.any();
            // Three runs in four order the bounds so that lower <= upper; every fourth keeps a
            // band that may be inverted.
            if (run % 4 != 3 && lower > upper) {
                const int32_t t = lower;
                lower = upper;
                upper = t;
            }
            Vardo_Relay_setParams(&r, upper, lower);
            Line("Vardo_Relay_setParams", run).i(upper).i(lower).record(r);
            for (int n = 0; n < 50; ++n, ++index) {
                // Around the band: half its width beyond each edge, kept within int32.
                const int64_t half = ((int64_t)upper - lower) / 2;
                const int64_t lo = (int64_t)lower - (half < 0 ? -half : half), hi = (int64_t)upper + (half < 0 ? -half : half);
                // Every ninth input is one of the table's edge values; the rest are clamped to the
                // int32 range.
                const int32_t x = n % 9 == 0 ? in.at(index % kEdgeCount)
                                             : in.range((int32_t)(lo < INT32_MIN ? INT32_MIN : lo),
                                                        (int32_t)(hi > INT32_MAX ? INT32_MAX : hi));
                int32_t out = 0x5A5A5A5A;
                Vardo_Relay_update(&r, x, &out);
                Line("Vardo_Relay_update", index).i(x).i(out).record(r);
            }
        }
    }
    {
        Inputs in("StillDetection1dV1Int");
        // Zero-initialised, so the first reset acts on defined words.
        StillDetection1dV1Int d = {};
        uint32_t index = 0;
        for (uint32_t run = 0; run < 40; ++run) {
            // Run 4 of each five takes any threshold and run 3 any window; otherwise the threshold
            // is 0 to 2^20 and the window 0 to 60.
            const int32_t threshold = run % 5 == 4 ? in.any() : in.range(0, 1 << 20);
            const int32_t window = run % 5 == 3 ? in.any() : in.range(0, 60);
            StillDetection1dV1Int_Reset(&d, threshold, window);
            Line("StillDetection1dV1Int_Reset", run).i(threshold).i(window).record(d);
            for (int n = 0; n < 50; ++n, ++index) {
                // Values mostly lie from 0 to twice the threshold, so both outcomes occur; a
                // threshold of zero or below uses 1, giving values from 0 to 2.
                const int32_t value = n % 11 == 0 ? in.any() : in.range(0, 2 * (threshold > 0 ? threshold : 1));
                // The 0x5A preset shows whether the update writes the still flag.
                StillDetection1dV1IntOutput out = {0x5A};
                StillDetection1dV1Int_Update(&d, value, &out);
                Line("StillDetection1dV1Int_Update", index).i(value).i(out.still).record(d);
            }
        }
    }
    {
        Inputs in("InterfaceOrientation_Reset");
        // 100 resets, each of a record filled with different random bytes, recording the return
        // value and every word afterwards.
        for (uint32_t k = 0; k < 100; ++k) {
            InterfaceOrientation rec;
            recordWordsFill(in, &rec);
            const int32_t r = InterfaceOrientation_Reset(&rec);
            Line("InterfaceOrientation_Reset", k).i(r).record(rec);
        }
    }
    {
        Inputs in("Zpu3SensorSetup");
        // The record is reused across runs, but each run refills it with random bytes before init,
        // so init has to write every field it owns.
        Zpu3SensorSetup rec;
        uint32_t index = 0;
        for (uint32_t run = 0; run < 20; ++run) {
            recordWordsFill(in, &rec);
            int32_t codes[6];
            in.anyN(codes, 6);
            // Three runs in four limit the last init argument to 0 to 2^24; every fourth takes any
            // word.
            if (run % 4 != 3) codes[5] = in.range(0, 1 << 24);
            zpu3_sensor_setup_init(&rec, codes[0], codes[1], codes[2], codes[3], codes[4], codes[5]);
            Line("zpu3_sensor_setup_init", run).v(codes, 6).record(rec);
            for (int n = 0; n < 100; ++n, ++index) {
                int32_t accel[3], gyro[3];
                in.vecAt(index, accel, 3);
                if (n % 5 == 0)
                    in.anyN(gyro, 3);
                else
                    in.rangeN(gyro, 3, -0x40000000, 0x40000000);
                // Only the first field of the extra input varies; the last three arguments are
                // fixed at 1, 2 and 3.
                const Zpu3Extra extra = {in.any(), 0};
                zpu3_setup_sensors(&rec, accel, gyro, extra, 1, 2, 3);
                Line("zpu3_setup_sensors", index).v(accel, 3).v(gyro, 3).record(rec);
            }
        }
    }
}
