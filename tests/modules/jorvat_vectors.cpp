// Input table of jorvat for the host/target comparison (tests/modules/vectors/qelv.h): runs with
// an axis beyond the rail from the start (each axis, either sign, turning and resting so that the
// choice is made), without a saturated axis, and with any samples; the fixed-point parts of the
// state are printed after each update (not the set-up pointers, which are addresses).
#include "cmodels/motion/orientation/jorvat.h"
#include "tests/modules/vectors/qelv.h"
#include "tests/modules/five_axis_run.h"

using namespace qelv;

namespace {

JorvatState state;

void print(Line& line)
{
    line.i(state.decision).i(state.mask).v(state.fusion1.q, 4).v(state.fusion2.q, 4).v(state.setup1.accel, 3)
        .v(state.setup2.accel, 3).v(state.setup1.gyro_increment, 3).i(state.setup1.gyro_scale)
        .i(state.setup2.gyro_scale).record(state.check).v(state.prev_acc, 3).v(state.ref_q[0], 4)
        .v(state.ref_q[1], 4).i(state.first_step).i(state.acc_sq).i(state.change_cosine);
}

}  // namespace

extern "C" void qelv_run_jorvat()
{
    Inputs in("Jorvat_update");
    FiveAxisRun run(in);
    uint32_t index = 0;
    for (uint32_t r = 0; r < FiveAxisRun::kRuns; ++r) {
        Jorvat_reset(&state);
        state.scale_word = FiveAxisRun::kScale;
        run.start(r);
        for (int n = 0; n < FiveAxisRun::kSamples; ++n, ++index) {
            int32_t acc[3], rate[3];
            run.next(n, acc, rate);
            Line line("Jorvat_update", index);
            line.v(acc, 3).v(rate, 3);
            Jorvat_update(&state, acc, rate);
            print(line);
        }
    }
}
