// Input table of garrit for the host/target comparison (tests/modules/vectors/qelv.h). Basic
// single- and double-precision arithmetic and sqrtf, which IEEE 754 and both C libraries round
// correctly: every result is compared exactly.
#include "cmodels/utils/garrit.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

// Every fourth run draws both rates from -2 to 1000, which allows zero, negative and inverted
// pairs. The other runs draw an input rate from 1 to 400 and an output rate no smaller than it.
void rates(Inputs& in, uint32_t run, int32_t* rateIn, int32_t* rateOut)
{
    if (run % 4 == 3) {
        *rateIn = in.range(-2, 1000);
        *rateOut = in.range(-2, 1000);
    } else {
        *rateIn = in.range(1, 400);
        *rateOut = in.range(*rateIn, 1000);
    }
}

// All three decimator fields are recorded after each call, so a difference in phase or in either
// step shows.
void decimator(Line& line, const QelnDecimatorInt& d) { line.i(d.phase).i(d.in_step).i(d.out_step); }

// Runs of a filter: a design (or coefficients) per run, then samples through it.
template <typename Setup, typename Step>
void filterRuns(const char* entry, Setup setup, Step step)
{
    Inputs in(entry);
    uint32_t index = 0;
    for (uint32_t run = 0; run < 40; ++run) {
        setup(in, run);
        for (int n = 0; n < 50; ++n, ++index) step(in, index);
    }
}

// The filters live at file scope so that the setup and step lambdas, which capture nothing, share
// one state across a run.
Qeln1DLinearFilter1stOrder f1;
Qeln3DLinearFilter1stOrder f3;
Qeln1DLinearFilter2ndOrder s1;
Qeln3DLinearFilter2ndOrder s3;

// Corners: inside (0, 0.5), and now and then at or beyond the ends of the range.
float corner(Inputs& in, uint32_t run) { return run % 8 == 7 ? in.real(-0.1f, 0.7f) : in.real(0.001f, 0.49f); }

}  // namespace

extern "C" void qelv_run_garrit()
{
    {
        Inputs in("QelnDecimatorInt");
        uint32_t index = 0;
        for (uint32_t run = 0; run < 40; ++run) {
            int32_t rateIn, rateOut;
            rates(in, run, &rateIn, &rateOut);
            // The struct is filled with a repeated pattern, so any field that SetParams or Reset
            // leaves unset is recorded as the pattern.
            QelnDecimatorInt d = {0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A};
            {
                // SetParams and then Reset act on the same struct, and each result is recorded
                // before the 50 updates that follow.
                Line line("QelnDecimatorInt_SetParams", run);
                line.i(rateIn).i(rateOut).i(QelnDecimatorInt_SetParams(&d, rateIn, rateOut));
                decimator(line, d);
            }
            {
                Line line("QelnDecimatorInt_Reset", run);
                line.i(rateIn).i(rateOut).i(QelnDecimatorInt_Reset(&d, rateIn, rateOut));
                decimator(line, d);
            }
            for (int n = 0; n < 50; ++n, ++index) {
                Line line("QelnDecimatorInt_Update", index);
                line.i(QelnDecimatorInt_Update(&d));
                decimator(line, d);
            }
        }
    }
    {
        Inputs in("Qeln1DLinearInterpolationFlt");
        uint32_t index = 0;
        for (uint32_t run = 0; run < 40; ++run) {
            int32_t rateIn, rateOut;
            rates(in, run, &rateIn, &rateOut);
            // out starts at -7 below, so a step that is not due and leaves it untouched is
            // recorded as -7.
            QelnLinearInterpolationFlt r = {};
            Line("Qeln1DLinearInterpolationFlt_SetParams", run)
                .i(rateIn).i(rateOut).i(Qeln1DLinearInterpolationFlt_SetParams(&r, rateIn, rateOut));
            Line("Qeln1DLinearInterpolationFlt_Reset", run)
                .i(rateIn).i(rateOut).i(Qeln1DLinearInterpolationFlt_Reset(&r, rateIn, rateOut)).f(r.prev);
            for (int n = 0; n < 50; ++n, ++index) {
                const float x = in.real(-100.0f, 100.0f);
                float out = -7.0f;
                const int32_t due = Qeln1DLinearInterpolationFlt_Update(&r, x, &out);
                Line("Qeln1DLinearInterpolationFlt_Update", index).f(x).i(due).f(out).f(r.prev);
            }
        }
    }
    {
        Inputs in("Qeln3DLinearInterpolationFlt");
        uint32_t index = 0;
        for (uint32_t run = 0; run < 40; ++run) {
            int32_t rateIn, rateOut;
            rates(in, run, &rateIn, &rateOut);
            Qeln3DLinearInterpolationFlt r = {};
            Line("Qeln3DLinearInterpolationFlt_SetParams", run)
                .i(rateIn).i(rateOut).i(Qeln3DLinearInterpolationFlt_SetParams(&r, rateIn, rateOut));
            Line("Qeln3DLinearInterpolationFlt_Reset", run)
                .i(rateIn).i(rateOut).i(Qeln3DLinearInterpolationFlt_Reset(&r, rateIn, rateOut)).fv(r.prev, 3);
            for (int n = 0; n < 50; ++n, ++index) {
                float x[3], out[3] = {-7.0f, -7.0f, -7.0f};
                in.realN(x, 3, -100.0f, 100.0f);
                const int32_t due = Qeln3DLinearInterpolationFlt_Update(&r, x, out);
                Line("Qeln3DLinearInterpolationFlt_Update", index).fv(x, 3).i(due).fv(out, 3).fv(r.prev, 3);
            }
        }
    }
    {
        Inputs in("QelnLinearInterpolation1DFlt_function");
        for (uint32_t k = 0; k < in.count(); ++k) {
            // f is drawn from -1 to 0, the span of the test's example, where -0.25 lands between
            // prev and cur.
            const float prev = in.real(-1e4f, 1e4f), cur = in.real(-1e4f, 1e4f), f = in.real(-1.0f, 0.0f);
            Line("QelnLinearInterpolation1DFlt_function", k).f(prev).f(cur).f(f).f(QelnLinearInterpolation1DFlt_function(prev, cur, f));
        }
    }
    struct FirstDesign {
        const char* entry;
        int32_t (*f)(float*, float);
    };
    const FirstDesign firstDesigns[] = {{"QelnLinearFilter1stOrderParam_LowPassDesign", QelnLinearFilter1stOrderParam_LowPassDesign},
                                        {"QelnLinearFilter1stOrderParam_HighPassDesign", QelnLinearFilter1stOrderParam_HighPassDesign}};
    for (const FirstDesign& d : firstDesigns) {
        Inputs in(d.entry);
        for (uint32_t k = 0; k < in.count(); ++k) {
            // The first call always uses -2, the value the test shows refused. Every fifth call
            // reaches negative corners, and the rest draw from 0 to 3.
            const float x = k == 0 ? -2.0f : k % 5 == 0 ? in.real(-10.0f, 10.0f) : in.real(0.0f, 3.0f);
            // A refused design must leave the -7 fill in place, and the record shows whether it
            // did.
            float c[3] = {-7.0f, -7.0f, -7.0f};
            const int32_t ok = d.f(c, x);
            Line(d.entry, k).f(x).i(ok).fv(c, 3);
        }
    }
    {
        Inputs in("QelnLinearFilter2ndOrder_Design");
        for (uint32_t k = 0; k < in.count(); ++k) {
            // Every ninth call draws zero or negative damping, which the test shows refused.
            const float f = corner(in, k), zeta = k % 9 == 8 ? in.real(-1.0f, 0.0f) : in.real(0.05f, 2.0f);
            float c[5] = {-7.0f, -7.0f, -7.0f, -7.0f, -7.0f}, w2 = -7.0f;
            const int32_t ok = QelnLinearFilter2ndOrder_Design(c, &w2, f, zeta);
            Line("QelnLinearFilter2ndOrder_Design", k).f(f).f(zeta).i(ok).fv(c, 5).f(w2);
        }
    }
    struct SecondDesign {
        const char* entry;
        int32_t (*f)(float*, float, float);
    };
    const SecondDesign secondDesigns[] = {
        {"QelnLinearFilter2ndOrderParam_LowPassDesign", QelnLinearFilter2ndOrderParam_LowPassDesign},
        {"QelnLinearFilter2ndOrderParam_HighPassDesign", QelnLinearFilter2ndOrderParam_HighPassDesign}};
    for (const SecondDesign& d : secondDesigns) {
        Inputs in(d.entry);
        for (uint32_t k = 0; k < in.count(); ++k) {
            const float f = corner(in, k), zeta = k % 9 == 8 ? in.real(-1.0f, 0.0f) : in.real(0.05f, 2.0f);
            float c[5] = {-7.0f, -7.0f, -7.0f, -7.0f, -7.0f};
            const int32_t ok = d.f(c, f, zeta);
            Line(d.entry, k).f(f).f(zeta).i(ok).fv(c, 5);
        }
    }

    filterRuns(
        "Qeln1DLinearFilter1stOrder",
        [](Inputs& in, uint32_t run) {
            // The drawn corners lie in the span the test shows accepted, so the design's result is
            // not recorded.
            QelnLinearFilter1stOrderParam_LowPassDesign(f1.coeff, in.real(0.01f, 2.0f));
            const float x0 = in.real(-10.0f, 10.0f);
            Qeln1DLinearFilter1stOrder_Reset(&f1, x0);
            Line("Qeln1DLinearFilter1stOrder_Reset", run).f(x0).f(f1.s).fv(f1.coeff, 3);
        },
        [](Inputs& in, uint32_t index) {
            const float x = in.real(-10.0f, 10.0f);
            float y = -7.0f;
            Qeln1DLinearFilter1stOrder_Update(&f1, x, &y);
            Line("Qeln1DLinearFilter1stOrder_Update", index).f(x).f(y).f(f1.s);
        });
    filterRuns(
        "Qeln3DLinearFilter1stOrder",
        [](Inputs& in, uint32_t run) {
            QelnLinearFilter1stOrderParam_HighPassDesign(f3.coeff, in.real(0.01f, 2.0f));
            float v[3];
            in.realN(v, 3, -10.0f, 10.0f);
            // Every third run, starting with run 0, resets to a zero state. v is still drawn so
            // that the input sequence stays the same.
            Qeln3DLinearFilter1stOrder_Reset(&f3, run % 3 ? v : nullptr);
            Line("Qeln3DLinearFilter1stOrder_Reset", run).fv(v, 3).fv(f3.s, 3).fv(f3.coeff, 3);
        },
        [](Inputs& in, uint32_t index) {
            float v[3], y[3];
            in.realN(v, 3, -10.0f, 10.0f);
            Qeln3DLinearFilter1stOrder_Update(&f3, v, y);
            Line("Qeln3DLinearFilter1stOrder_Update", index).fv(v, 3).fv(y, 3).fv(f3.s, 3);
        });
    filterRuns(
        "Qeln1DLinearFilter2ndOrder",
        [](Inputs& in, uint32_t run) {
            // Drawn in separate statements: the order of evaluation of arguments is unspecified.
            const float f = in.real(0.01f, 0.45f);
            const float zeta = in.real(0.3f, 1.5f);
            QelnLinearFilter2ndOrderParam_LowPassDesign(s1.coeff, f, zeta);
            const float x0 = in.real(-10.0f, 10.0f);
            Qeln1DLinearFilter2ndOrder_Reset(&s1, x0);
            Line("Qeln1DLinearFilter2ndOrder_Reset", run).f(x0).f(s1.s1).f(s1.s2).fv(s1.coeff, 5);
        },
        [](Inputs& in, uint32_t index) {
            const float x = in.real(-10.0f, 10.0f);
            float y = -7.0f;
            Qeln1DLinearFilter2ndOrder_Update(&s1, x, &y);
            Line("Qeln1DLinearFilter2ndOrder_Update", index).f(x).f(y).f(s1.s1).f(s1.s2);
        });
    filterRuns(
        "Qeln3DLinearFilter2ndOrder",
        [](Inputs& in, uint32_t run) {
            float p[6];
            in.realN(p, 6, -2.0f, 2.0f);
            // a1 is narrowed to (-1, 1) and a2 to (-0.4, 0.4). The first argument scales the
            // numerator.
            Qeln3DLinearFilter2ndOrder_SetParams(&s3, p[0], p[1], p[2], p[3], p[4] * 0.5f, p[5] * 0.2f);
            Line("Qeln3DLinearFilter2ndOrder_SetParams", run).fv(p, 6).fv(s3.coeff, 5);
            float v[3];
            in.realN(v, 3, -10.0f, 10.0f);
            // As above, every third run resets to a zero state.
            Qeln3DLinearFilter2ndOrder_Reset(&s3, run % 3 ? v : nullptr);
            Line("Qeln3DLinearFilter2ndOrder_Reset", run).fv(v, 3).fv(s3.s, 6);
        },
        [](Inputs& in, uint32_t index) {
            float v[3], y[3];
            in.realN(v, 3, -10.0f, 10.0f);
            Qeln3DLinearFilter2ndOrder_Update(&s3, v, y);
            Line("Qeln3DLinearFilter2ndOrder_Update", index).fv(v, 3).fv(y, 3).fv(s3.s, 6);
        });
    {
        Inputs in("QelnVarianceExponentialFlt");
        QelnVarianceExponentialFlt r;
        uint32_t index = 0;
        for (uint32_t run = 0; run < 40; ++run) {
            // lambda is drawn between 0.5 and 1. one_minus_lambda is recorded too, so its rounding
            // is compared.
            const float lambda = in.real(0.5f, 1.0f);
            QelnVarianceExponentialFlt_Reset(&r, lambda);
            Line("QelnVarianceExponentialFlt_Reset", run).f(lambda).f(r.lambda).f(r.one_minus_lambda).f(r.mean).f(r.variance);
            for (int n = 0; n < 50; ++n, ++index) {
                const float x = in.real(-5.0f, 5.0f);
                QelnVarianceExponentialFlt_Update(&r, x);
                Line("QelnVarianceExponentialFlt_Update", index).f(x).f(r.mean).f(r.variance);
            }
        }
    }
    struct Adaptive {
        const char* entry;
        void (*f)(const float*, float*, float*, float*, float, float, uint8_t);
    };
    const Adaptive adaptives[] = {{"fltAdaptiveFilter", fltAdaptiveFilter}, {"fltSqrtAdaptiveFilter", fltSqrtAdaptiveFilter}};
    for (const Adaptive& a : adaptives) {
        Inputs in(a.entry);
        // y, k and p carry over from step to step. Every 500 steps p is redrawn and y zeroed,
        // while k keeps its last value.
        float y[5] = {0, 0, 0, 0, 0}, k = 0.0f, p = 1.0f;
        for (uint32_t step = 0; step < in.count(); ++step) {
            if (step % 500 == 0) {
                p = in.real(0.0f, 2.0f);
                for (float& v : y) v = 0.0f;
            }
            float x[5];
            in.realN(x, 5, -10.0f, 10.0f);
            const float q = in.real(0.0f, 0.1f), r = in.real(0.001f, 1.0f);
            // Up to five elements are drawn. With zero, no element changes but the gain and p
            // still update.
            const uint8_t n = (uint8_t)in.range(0, 5);
            Line line(a.entry, step);
            // The inputs are recorded before the call because y, k and p are updated in place.
            line.fv(x, 5).f(q).f(r).i(n);
            a.f(x, y, &k, &p, q, r, n);
            line.fv(y, 5).f(k).f(p);
        }
    }
    {
        Inputs in("fltRecursiveVariance");
        // mean and var carry over all steps and are never reset. Steps with fewer elements leave
        // the later means as they were.
        float mean[4] = {0, 0, 0, 0}, var = 0.0f;
        for (uint32_t step = 0; step < in.count(); ++step) {
            float x[4];
            in.realN(x, 4, -10.0f, 10.0f);
            const float alpha = in.real(0.0f, 1.0f);
            const uint8_t n = (uint8_t)in.range(0, 4);
            fltRecursiveVariance(x, mean, &var, n, alpha);
            Line("fltRecursiveVariance", step).fv(x, 4).f(alpha).i(n).fv(mean, 4).f(var);
        }
    }
    {
        Inputs in("biermanCore3D_update_dbl");
        double x[3], U[9], d[3];
        // Measurements come from h . truth plus small noise, so the estimate has a fixed target to
        // converge to.
        const double truth[3] = {0.3, -0.7, 1.1};
        for (uint32_t step = 0; step < in.count(); ++step) {
            // Every 400 steps the filter restarts with x = 0, d = 1 and U all zero.
            if (step % 400 == 0) {
                for (int i = 0; i < 3; ++i) {
                    x[i] = 0.0;
                    d[i] = 1.0;
                }
                for (double& u : U) u = 0.0;
            }
            double h[3], y = 0.0;
            for (int i = 0; i < 3; ++i) {
                h[i] = (double)in.real(-1.0f, 1.0f);
                y += h[i] * truth[i];
            }
            y += (double)in.real(-0.01f, 0.01f);
            // Process noise is added only on every third step. The other steps run the measurement
            // update alone.
            const double q = step % 3 == 0 ? 1e-6 : 0.0, r = 1e-4;
            const double predicted = h[0] * x[0] + h[1] * x[1] + h[2] * x[2];
            // The last step of each block uses the correction-only mode. The correction it writes
            // over x never feeds a later step, because the next step restarts the filter.
            const int32_t mode = step % 400 == 399 ? 1 : 0;
            Line line("biermanCore3D_update_dbl", step);
            // The inputs are recorded before the call because x, U and d are overwritten in place.
            line.dv(h, 3).d(y).d(q).d(r).d(predicted).i(mode);
            biermanCore3D_update_dbl(h, x, U, d, y, q, r, predicted, mode);
            line.dv(x, 3).dv(U, 9).dv(d, 3);
        }
    }
}
