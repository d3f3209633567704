// Input table of tarnel for the host/target comparison (tests/modules/vectors/qelv.h): runs of
// levelling steps from init with small and large gyro vectors, then single steps from any
// quaternion, gain and gyro.
#include "cmodels/motion/orientation/tarnel.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

TarnelState state;
TarnelOutput out;

void print(Line& line, int32_t vertical) { line.i(vertical).record(out).v(state.q, 4).i(state.vertical); }

}  // namespace

extern "C" void qelv_run_tarnel()
{
    Inputs in("tarnel");
    uint32_t index = 0;
    for (uint32_t run = 0; run < 4; ++run) {
        state = TarnelState();
        tarnel_init(&out, &state);
        const int32_t limit = run == 0 ? 0x10000 : run == 1 ? 0x400000 : run == 2 ? 0x4000000 : 0x40000000;
        for (int n = 0; n < 300; ++n, ++index) {
            in.rangeN(state.gyro, 3, -limit, limit);
            Line line("tarnel", index);
            line.v(state.gyro, 3);
            print(line, tarnel(&out, &state));
        }
    }
    for (uint32_t k = 0; k < in.count(); ++k, ++index) {
        state = TarnelState();
        tarnel_init(&out, &state);
        in.vecAt(k, state.q, 4);
        in.vecAt(k + 1, state.gyro, 3);
        state.gain = in.at(k);
        Line line("tarnel", index);
        line.v(state.q, 4).v(state.gyro, 3).i(state.gain);
        print(line, tarnel(&out, &state));
    }
}
