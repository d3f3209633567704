// Input table of ulvest for the host/target comparison (tests/modules/vectors/qelv.h): the
// parameter setters (clamped exponents, the sampling-period rule over edge and random periods),
// then runs of still windows with noise around random offsets, outliers, wobbles, tag drifts and
// recalibrations, under each preset and random custom parameters, and runs of full-scale random
// samples. The interface record is printed after every update, the whole context every 16. Fixed point: every value exact.
#include "cmodels/motion/calibration/ulvest.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

Ulvest ctx;

void parameters(uint32_t* index)
{
    Inputs in("ulvest parameters");
    for (uint32_t k = 0; k < in.count(); ++k, ++*index) {
        int32_t v[8];
        in.vecAt(k, v, 8);
        Ulvest_SetCustomParam(&ctx.param, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        int32_t got[8];
        Ulvest_GetCustomParam(&ctx.param, &got[0], &got[1], &got[2], &got[3], &got[4], &got[5], &got[6], &got[7]);
        Line("Ulvest_SetCustomParam", *index).v(v, 8).v(got, 8).i(ctx.param.window_length);
        const int32_t period = in.at(k);
        Ulvest_SetSamplingPeriod(&ctx.param, period);
        Line("Ulvest_SetSamplingPeriod", *index).i(period).i(ctx.param.decimation);
    }
}

void window(Inputs& in, uint32_t* index, int preset, bool random_samples)
{
    Ulvest_Init(&ctx);
    switch (preset) {
    case 0: Ulvest_SetMobileLowPowerParam(&ctx.param); break;
    case 1: Ulvest_SetMobileLowNoiseParam(&ctx.param); break;
    case 2: Ulvest_SetHMDParam(&ctx.param); break;
    default: {
        // One draw a statement: the order of a call's arguments is the compiler's.
        int32_t k[8];
        k[0] = in.range(0, 3000000);
        k[1] = in.range(-1, 3);
        k[2] = in.range(-2, 17);
        k[3] = in.range(1, 60);
        k[4] = in.range(-2, 17);
        k[5] = in.range(0, 100);
        k[6] = in.range(0, 1 << 28);
        k[7] = in.range(0, 5000);
        Ulvest_SetCustomParam(&ctx.param, k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7]);
    }
    }
    Ulvest_SetSamplingPeriod(&ctx.param, in.range(1000, 20000));
    int32_t offset[3];
    in.rangeN(offset, 3, -2000, 2000);
    int32_t tag = in.range(-100000, 100000);
    for (int n = 0; n < 600; ++n, ++*index) {
        int32_t g[3];
        for (int k = 0; k < 3; ++k) g[k] = offset[k] + in.range(-4, 4);
        const int32_t event = in.range(0, 199);
        if (event == 0) {  // an outlier
            const int32_t axis = in.range(0, 2);
            g[axis] += in.range(-60, 60);
        }
        if (event == 1) tag += in.range(-6000, 6000);                  // a tag jump
        if (event == 2) Ulvest_Recalibrate(&ctx.iface);
        if (n % 300 >= 200) g[1] += (n % 8 < 4) ? 7 : -7;              // a wobble
        if (random_samples) in.anyN(g, 3);
        tag += 10;
        Ulvest_UpdateData(&ctx, g, tag);
        Line("Ulvest_UpdateData", *index).v(g, 3).i(tag).i(event).record(ctx.iface).v(&ctx.state.count, 1);
        if (n % 16 == 15) Line("Ulvest record", *index).record(ctx);  // the moments now and then
    }
}

}  // namespace

extern "C" void qelv_run_ulvest()
{
    uint32_t index = 0;
    parameters(&index);
    Inputs in("ulvest runs");
    for (int preset = 0; preset < 4; ++preset) window(in, &index, preset, false);
    for (int run = 0; run < 4; ++run) window(in, &index, 3, false);
    window(in, &index, 0, true);
}
