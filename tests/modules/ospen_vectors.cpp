// Input table of ospen for the host/target comparison (tests/modules/vectors/qelv.h): runs of
// updates with random thresholds and a moving wrist (rate walks with pulses, gravity plus
// random acceleration, now and then an inactive call). Fixed point: every value exact.
#include "cmodels/motion/gesture/ospen.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

OspenState st;

}  // namespace

extern "C" void qelv_run_ospen()
{
    Inputs in("Ospen_Update");
    uint32_t index = 0;
    for (uint32_t run = 0; run < 30; ++run) {
        int32_t p[6];
        in.rangeN(p, 6, 1000000, 60000000);
        const int32_t width = in.range(0, 30000000), base = in.range(0, 2000000);
        Ospen_SetParams(&st, p[0], p[1], p[2], p[3], p[4], p[5], width, base);
        st.s.level = run % 3 == 0 ? in.any() : in.range(0, 20000000);
        Ospen_ResetStates(&st.s);
        Line("Ospen_ResetStates", run).i(st.s.level).i(st.s.calm_count).i(st.s.restart);
        int32_t g[3] = {0, 0, 0};
        for (int n = 0; n < 150; ++n, ++index) {
            // The rate walks, with a pulse now and then; full-scale values in some runs.
            for (int k = 0; k < 3; ++k) g[k] = g[k] / 2 + in.range(-20000000, 20000000);
            if (n % 37 == 20) g[in.range(0, 2)] = in.range(-400000000, 400000000);
            int32_t a[3];
            in.rangeN(a, 3, -100000000, 100000000);
            a[2] += 1 << 29;
            if (run % 10 == 9) {
                a[n % 3] = in.any();
                g[(n + 1) % 3] = in.any();
            }
            const int32_t active = n % 53 == 5 ? 0 : 1;
            int32_t events[3], still[3];
            Ospen_Update(&st, active, a, g, events, still);
            Line("Ospen_Update", index)
                .i(active).v(a, 3).v(g, 3).v(events, 3).v(still, 3)
                .i(st.s.level).i(st.s.drift).i(st.s.direction).i(st.s.calm_count).v(st.s.integral, 3);
        }
        Ospen_ResetStates_AfterDetection(&st.s);
        Line("Ospen_ResetStates_AfterDetection", run).v(st.s.rate_mean, 3).v(st.s.rate_variance, 3);
    }
}
