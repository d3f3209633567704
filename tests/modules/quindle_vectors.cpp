// Input table of quindle for the host/target comparison (tests/modules/vectors/qelv.h): runs of
// snap and pick-up updates with random windows and norms on accelerations around 1 g, beyond
// the 2 g clamp and now and then NaN. Single-precision arithmetic and sqrtf, which IEEE 754 and
// both C libraries round correctly: every value exact.
#include "cmodels/motion/gesture/quindle.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

QuindleState st;

void counters(Line& line)
{
    line.i(st.first).i(st.down).u(st.calm_count).i(st.high_count).i(st.low_count).u(st.down_timer).i(st.delay)
        .i(st.still.still).i(st.upper_bound).i(st.lower_bound).i(st.detector.noise);
}

}  // namespace

extern "C" void qelv_run_quindle()
{
    Inputs in("Quindle");
    uint32_t index = 0;
    for (uint32_t run = 0; run < 30; ++run) {
        const int32_t period = run % 7 == 6 ? in.range(-2, 2) : in.range(5, 40);
        int32_t t[9];
        in.rangeN(t, 9, 0, 3000);
        if (run % 5 == 4) t[run % 9] = in.any();
        Quindle_SetTimeParams(&st, period, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]);
        int32_t n[7];
        in.rangeN(n, 7, 0, 2000);
        n[5] = in.range(0, 400);
        n[6] = in.range(0, 20);
        Quindle_SetNormParams(&st, n[0], n[1], n[2], n[3], n[4], n[5], n[6]);
        const int32_t upper = in.range(10000, 16000);
        const int32_t lower = in.range(5000, 9000);
        Quindle_Reset(&st, upper, lower);
        {
            int32_t windows[9];
            for (int k = 0; k < 9; ++k) windows[k] = st.t[k];
            Line line("Quindle_Reset", run);
            line.i(period).v(t, 9).v(windows, 9).i(st.upper_limit).i(st.lower_limit);
            counters(line);
        }
        const bool snap = run % 2 == 0;
        float acc[3] = {0.0f, 1.0f, 0.0f};
        for (int k = 0; k < 200; ++k, ++index) {
            // A posture held with noise, swings of the magnitude, a turn now and then.
            const float swing = (k / 25) % 3 == 1 ? in.real(-0.6f, 0.6f) : in.real(-0.01f, 0.01f);
            if (k % 50 == 0) {
                acc[0] = in.real(-0.3f, 0.3f);
                acc[1] = in.real(-1.0f, 1.0f);
                acc[2] = in.real(-1.0f, 1.0f);
            }
            float a[3] = {acc[0] * (1.0f + swing), acc[1] * (1.0f + swing), acc[2] * (1.0f + swing)};
            if (run % 10 == 9 && k % 17 == 3) a[k % 3] = k % 2 ? in.real(-9.0f, 9.0f) : __builtin_nanf("");
            int8_t detected = -7;
            const int32_t r = snap ? Quindle_UpdateSnap(&st, a, &detected) : Quindle_UpdatePickUp(&st, a, &detected);
            Line line(snap ? "Quindle_UpdateSnap" : "Quindle_UpdatePickUp", index);
            line.fv(a, 3).i(r).i(detected);
            counters(line);
        }
    }
}
