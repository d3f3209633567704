// Input table of kelbrin for the host/target comparison (tests/modules/vectors/qelv.h): runs of
// steps from init with accelerations inside and outside the plausibility window, the test on and
// off, small and large gyro increments, then steps from any state words. The state is printed
// without its set-up pointer (an address, not a result).
#include "cmodels/motion/orientation/kelbrin.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

const int32_t kG = 0x2000000;

Zpu3SensorSetup setup;
KelbrinState state;

void print(Line& line)
{
    line.v(state.q, 4).i(state.gain_plausible).i(state.gain_full).i(state.gain).v(state.correction, 2)
        .v(state.accel_world, 3).i(state.accel_world_sq).i(state.plausibility_test).i(state.first_step);
}

}  // namespace

extern "C" void qelv_run_kelbrin()
{
    Inputs in("kelbrin");
    uint32_t index = 0;
    for (uint32_t run = 0; run < 6; ++run) {
        kelbrin_init(&state, &setup);
        state.plausibility_test = run % 3 == 2 ? 0 : 1;
        const int32_t spread = run < 2 ? kG / 4 : run < 4 ? kG : 0x7FFFFFFF;
        const int32_t gyro = run % 2 ? 0x400000 : 0x20000;
        for (int n = 0; n < 300; ++n, ++index) {
            in.rangeN(setup.accel, 3, -spread, spread);
            if (n % 3 == 0) setup.accel[2] = kG + in.range(-kG / 4, kG / 4);  // near level, often plausible
            in.rangeN(setup.gyro_increment, 3, -gyro, gyro);
            Line line("kelbrin", index);
            line.v(setup.accel, 3).v(setup.gyro_increment, 3);
            kelbrin(&state);
            print(line);
        }
    }
    for (uint32_t k = 0; k < in.count(); ++k, ++index) {
        kelbrin_init(&state, &setup);
        in.vecAt(k, state.q, 4);
        state.first_step = 0;
        in.vecAt(k + 1, setup.accel, 3);
        in.vecAt(k + 2, setup.gyro_increment, 3);
        state.plausibility_test = (int32_t)(k % 2);
        Line line("kelbrin", index);
        line.v(state.q, 4).v(setup.accel, 3).v(setup.gyro_increment, 3);
        kelbrin(&state);
        print(line);
    }
}
