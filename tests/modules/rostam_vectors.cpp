// Input table of rostam for the host/target comparison (tests/modules/vectors/qelv.h).
#include "cmodels/utils/rostam.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

// 1.0 in Q30, the bound of the in-range samples below.
const int32_t kOne = 0x40000000;

// Rates for the decimators: valid ones (in <= out < 512) and the refused ones around them.
void rates(Inputs& in, uint32_t k, int32_t* rateIn, int32_t* rateOut)
{
    // Every fourth run draws both rates from -2 to 600, which reaches zero, negative, in > out and
    // >= 512 pairs. The other runs draw 1 <= in <= out <= 511.
    if (k % 4 == 3) {
        *rateIn = in.range(-2, 600);
        *rateOut = in.range(-2, 600);
    } else {
        *rateIn = in.range(1, 300);
        *rateOut = in.range(*rateIn, 511);
    }
}

// All four decimator fields are printed after each call, in a fixed order.
void lineOf(Line& line, const QelnDecimatorFxp& d) { line.i(d.phase).i(d.step_scale).i(d.in_step).i(d.out_step); }

}  // namespace

// C linkage keeps this entry point callable by its plain name.
extern "C" void qelv_run_rostam()
{
    {
        Inputs in("QelnDecimatorFxp");
        // The Update lines are numbered across all runs, so each of the 40 * 50 lines has its own
        // index. SetParams and Reset lines are numbered by run.
        uint32_t index = 0;
        for (uint32_t run = 0; run < 40; ++run) {
            int32_t rateIn, rateOut;
            rates(in, run, &rateIn, &rateOut);
            // The 0x5A5A5A5A fill shows which fields SetParams writes, whether it accepts the
            // rates or refuses them.
            QelnDecimatorFxp d = {0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A};
            {
                Line line("QelnDecimatorFxp_SetParams", run);
                // Reset runs on the state SetParams left, and each line records the state after
                // its own call.
                line.i(rateIn).i(rateOut).i(QelnDecimatorFxp_SetParams(&d, rateIn, rateOut));
                lineOf(line, d);
            }
            {
                Line line("QelnDecimatorFxp_Reset", run);
                line.i(rateIn).i(rateOut).i(QelnDecimatorFxp_Reset(&d, rateIn, rateOut));
                lineOf(line, d);
            }
            for (int n = 0; n < 50; ++n, ++index) {
                Line line("QelnDecimatorFxp_Update", index);
                line.i(QelnDecimatorFxp_Update(&d));
                lineOf(line, d);
            }
        }
    }
    {
        Inputs in("Qeln1DLinearInterpolationFxp");
        uint32_t index = 0;
        for (uint32_t run = 0; run < 40; ++run) {
            int32_t rateIn, rateOut;
            rates(in, run, &rateIn, &rateOut);
            Qeln1DLinearInterpolationFxp r = {};
            Line("Qeln1DLinearInterpolationFxp_SetParams", run)
                .i(rateIn).i(rateOut).i(Qeln1DLinearInterpolationFxp_SetParams(&r, rateIn, rateOut));
            Line("Qeln1DLinearInterpolationFxp_Reset", run)
                .i(rateIn).i(rateOut).i(Qeln1DLinearInterpolationFxp_Reset(&r, rateIn, rateOut)).i(r.prev);
            for (int n = 0; n < 50; ++n, ++index) {
                // Every fifth run feeds arbitrary 32-bit samples to reach saturation, and the
                // others stay within +/-1.0.
                const int32_t x = run % 5 == 4 ? in.any() : in.range(-kOne, kOne);
                // The fill shows whether out is written on inputs where no output is due.
                int32_t out = 0x5A5A5A5A;
                const int32_t due = Qeln1DLinearInterpolationFxp_Update(&r, x, &out);
                Line("Qeln1DLinearInterpolationFxp_Update", index).i(x).i(due).i(out).i(r.prev);
            }
        }
    }
    {
        Inputs in("Qeln3DLinearInterpolationFxp");
        uint32_t index = 0;
        for (uint32_t run = 0; run < 40; ++run) {
            int32_t rateIn, rateOut;
            rates(in, run, &rateIn, &rateOut);
            Qeln3DLinearInterpolationFxp r = {};
            Line("Qeln3DLinearInterpolationFxp_SetParams", run)
                .i(rateIn).i(rateOut).i(Qeln3DLinearInterpolationFxp_SetParams(&r, rateIn, rateOut));
            Line("Qeln3DLinearInterpolationFxp_Reset", run)
                .i(rateIn).i(rateOut).i(Qeln3DLinearInterpolationFxp_Reset(&r, rateIn, rateOut)).v(r.prev, 3);
            for (int n = 0; n < 50; ++n, ++index) {
                int32_t x[3], out[3] = {0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A};
                if (run % 5 == 4)
                    in.anyN(x, 3);
                else
                    in.rangeN(x, 3, -kOne, kOne);
                const int32_t due = Qeln3DLinearInterpolationFxp_Update(&r, x, out);
                Line("Qeln3DLinearInterpolationFxp_Update", index).v(x, 3).i(due).v(out, 3).v(r.prev, 3);
            }
        }
    }
    {
        Inputs in("QelnLinearInterpolation1DFxp_function");
        for (uint32_t k = 0; k < in.pairCount(); ++k) {
            int32_t prev, cur;
            in.pairAt(k, &prev, &cur);
            // Two pairs in three use fractions in [-2^22, 0], the range the interpolators produce.
            // Every third pair uses an arbitrary value.
            const int32_t f = k % 3 ? in.range(-(1 << 22), 0) : in.any();
            Line("QelnLinearInterpolation1DFxp_function", k).i(prev).i(cur).i(f).i(QelnLinearInterpolation1DFxp_function(prev, cur, f));
        }
    }
    {
        Inputs in("fxpAdaptiveFilter");
        // y, gain and p carry over between calls so the filter state evolves. Every 500 calls they
        // restart, with p drawn in [0, 1.0].
        int32_t y[6] = {0, 0, 0, 0, 0, 0}, gain = 0, p = 0;
        for (uint32_t k = 0; k < in.count(); ++k) {
            if (k % 500 == 0) {
                gain = 0;
                p = in.range(0, kOne);
                for (int32_t& v : y) v = 0;
            }
            int32_t x[6];
            // The first kEdgeCount calls and every seventh call take edge vectors together with
            // unrestricted q and r.
            const bool wild = k < kEdgeCount || k % 7 == 0;
            if (wild)
                in.vecAt(k, x, 6);
            else
                in.rangeN(x, 6, -kOne, kOne);
            const int32_t q = wild ? in.any() : in.range(0, 1 << 20);
            const int32_t r = wild ? in.any() : in.range(1, 1 << 24);
            // n runs from 0 to the full six elements, and mode is 0 or 1.
            const int32_t n = in.range(0, 6);
            const int32_t mode = in.range(0, 1);
            Line line("fxpAdaptiveFilter", k);
            line.v(x, 6).i(q).i(r).i(n).i(mode);
            fxpAdaptiveFilter(x, y, &gain, &p, q, r, n, mode);
            line.v(y, 6).i(gain).i(p);
        }
    }
    {
        Inputs in("fxpScaleAndSaturate");
        for (uint32_t k = 0; k < in.count(); ++k) {
            // The fill shows what happens to the elements past n.
            int32_t src[5], dst[5] = {0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A};
            in.vecAt(k, src, 5);
            // Shifts reach +/-40, beyond the 31 bits of the data.
            const int32_t shift = in.range(-40, 40), n = in.range(0, 5);
            const int32_t saturated = fxpScaleAndSaturate(src, dst, shift, n);
            Line("fxpScaleAndSaturate", k).v(src, 5).i(shift).i(n).i(saturated).v(dst, 5);
        }
    }
    // Both variance functions share one signature, so a single loop drives them, each with its own
    // input table.
    struct Variance {
        const char* entry;
        int32_t (*f)(const int32_t*, int32_t*, int32_t*, int32_t, int32_t);
    };
    const Variance variances[] = {{"fxpRecursiveVariance", fxpRecursiveVariance},
                                  {"fxpRecursiveVarianceQuickIR", fxpRecursiveVarianceQuickIR}};
    for (const Variance& v : variances) {
        Inputs in(v.entry);
        // The mean and variance restart for each function.
        int32_t mean[4] = {0, 0, 0, 0}, var = 0;
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t x[4];
            if (k < kEdgeCount || k % 11 == 0)
                in.vecAt(k, x, 4);
            else
                in.rangeN(x, 4, -kOne, kOne);
            // One alpha in 13 is arbitrary, and the rest lie in [0, 1.0].
            const int32_t alpha = k % 13 == 0 ? in.any() : in.range(0, kOne);
            const int32_t n = in.range(0, 4);
            const int32_t r = v.f(x, mean, &var, alpha, n);
            Line(v.entry, k).v(x, 4).i(alpha).i(n).i(r).v(mean, 4).i(var);
        }
    }
    {
        Inputs in("fxpRecursiveVarianceVector_q16");
        int32_t mean[4] = {0, 0, 0, 0}, var[4] = {0, 0, 0, 0};
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t x[4];
            if (k < kEdgeCount || k % 11 == 0)
                in.vecAt(k, x, 4);
            else
                in.rangeN(x, 4, -(1 << 24), 1 << 24);
            // Alpha spans 0 to 1.0 in Q16, with one in 13 arbitrary.
            const int32_t alpha = k % 13 == 0 ? in.any() : in.range(0, 0x10000);
            const int32_t n = in.range(0, 4);
            fxpRecursiveVarianceVector_q16(x, mean, var, alpha, n);
            Line("fxpRecursiveVarianceVector_q16", k).v(x, 4).i(alpha).i(n).v(mean, 4).v(var, 4);
        }
    }
}
