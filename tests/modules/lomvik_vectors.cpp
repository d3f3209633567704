// Input table of lomvik for the host/target comparison (tests/modules/vectors/qelv.h): random
// nights (phases held for a while, activity bits, levels around the rest threshold), random
// parameters, closing requests in every state. Integer state machine: every value exact.
#include "cmodels/motion/aar/lomvik.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

// The one state every call works on; it is initialised at the start of each run, so no run
// inherits the previous run's state.
QelnAutoSleepState st;

// Logs every field, each timestamp pair in st.t included, so the comparison sees the whole state
// after a call and not only the command.
void state(Line& line)
{
    line.i(st.state).i(st.confirmed).u(st.clock).u(st.activation).u(st.awake).u(st.movement).u(st.rest)
        .u(st.sleep).u(st.phase_changes).u(st.deactivated).u(st.closing).i(st.last_phase.phase);
    for (const QelnAutoSleepTimestamp& t : st.t) line.u(t.time).u(t.set);
}

}  // namespace

extern "C" void qelv_run_lomvik()
{
    Inputs in("lomvik");
    uint32_t index = 0;
    for (uint32_t run = 0; run < 20; ++run) {
        qeln_SleepAnalysis_AutoSleep_initialise(&st);
        // Only odd runs draw parameters; even runs keep what initialise sets.
        if (run % 2 == 1) {
            const uint16_t p0 = (uint16_t)in.range(0, 200), p2 = (uint16_t)in.range(0, 400);
            const uint16_t p3 = (uint16_t)in.range(0, 300), p4 = (uint16_t)in.range(0, 10);
            const uint16_t p5 = (uint16_t)in.range(0, 20), p6 = (uint16_t)in.range(0, 100);
            qeln_SleepAnalysis_AutoSleep_setParameters(&st, p0, p2, p3, p4, p5, p6);
            Line line("qeln_SleepAnalysis_AutoSleep_setParameters", run);
            line.u(p0).u(p2).u(p3).u(p4).u(p5).u(p6);
            // The stored st.p is logged as well, so how the arguments land in the state is
            // compared too.
            for (uint16_t p : st.p) line.u(p);
        }
        QelnAutoSleepPhase phase{-1, 0};
        int32_t level = 0;
        for (int n = 0; n < 1500; ++n, ++index) {
            // Phase and level are redrawn every 60 steps and held in between.
            if (n % 60 == 0) {
                phase.phase = (int8_t)in.range(-1, 2);
                level = in.range(0, 150);
            }
            // The phase time is refreshed to the current clock every 7 steps and goes stale in
            // between.
            if (n % 7 == 0) phase.time = st.clock;
            const uint8_t activity = (uint8_t)(n % 3 == 0 ? in.range(0, 15) : 0);
            // Runs with run % 3 == 2 (2, 5, 8, ...) never request closing, so runs with and
            // without a closing request are both covered.
            if (n == 1200 && run % 3 != 2) st.closing = 1;
            const int32_t levels[3] = {0, 0, level + in.range(-10, 10)};
            qeln_SleepAnalysis_AutoSleep_update(&st, activity, &phase, levels);
            // index keeps counting across runs, so run 1 starts at 1500 and each update line has
            // its own key.
            Line line("qeln_SleepAnalysis_AutoSleep_update", index);
            line.u(activity).i(phase.phase).u(phase.time).i(levels[2]).i(qeln_SleepAnalysis_AutoSleep_getCommand(&st));
            state(line);
        }
        qeln_SleepAnalysis_AutoSleep_reset(&st);
        Line line("qeln_SleepAnalysis_AutoSleep_reset", run);
        state(line);
    }
}
