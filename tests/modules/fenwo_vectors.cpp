// Input table of fenwo for the host/target comparison (tests/modules/vectors/qelv.h): the runs of
// jorvat's table. The float parts (residuals, low-pass, cosines, variance, window) come only from
// +, -, x, / and square roots, which IEEE rounds exactly on both sides, so they must be equal.
#include "cmodels/motion/orientation/fenwo.h"
#include "tests/modules/vectors/qelv.h"
#include "tests/modules/five_axis_run.h"

using namespace qelv;

namespace {

FenwoState state;

void print(Line& line)
{
    const FenwoCheck& c = state.check;
    line.i(state.decision).i(state.mask).v(state.fusion1.q, 4).v(state.fusion2.q, 4).v(state.setup1.accel, 3)
        .v(state.setup2.accel, 3).v(state.setup1.gyro_increment, 3).i(state.setup1.gyro_scale)
        .i(state.setup2.gyro_scale).record(c.axes).fv(c.lowpass, 2).i(c.decision).v(&c.predicted[0][0], 6)
        .fv(c.residual, 2).fv(c.cosine, 2).f(c.variance).fv(&c.window[0][0], 3 * FENWO_WINDOW).fv(c.residual_sum, 2)
        .v(c.larger_count, 2).v(state.prev_acc, 3).v(state.ref_q[0], 4).v(state.ref_q[1], 4).i(state.first_step)
        .f(state.acc_sq).f(state.change_cosine);
}

}  // namespace

extern "C" void qelv_run_fenwo()
{
    Inputs in("Fenwo_update");
    FiveAxisRun run(in);
    uint32_t index = 0;
    for (uint32_t r = 0; r < FiveAxisRun::kRuns; ++r) {
        Fenwo_reset(&state);
        state.scale_word = FiveAxisRun::kScale;
        run.start(r);
        for (int n = 0; n < FiveAxisRun::kSamples; ++n, ++index) {
            int32_t acc[3], rate[3];
            run.next(n, acc, rate);
            Line line("Fenwo_update", index);
            line.v(acc, 3).v(rate, 3);
            Fenwo_update(&state, acc, rate);
            print(line);
        }
    }
}
