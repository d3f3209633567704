// Input table of hollem for the host/target comparison (tests/modules/vectors/qelv.h): compass
// runs tumbling through many orientations with a hard-iron offset (the fit converges and publishes
// a bias), a disturbance step, and runs of random samples. The whole state is printed after every
// sample, so the module's file-scope working values show through what they publish.
#include "cmodels/motion/calibration/hollem.h"
#include "tests/modules/vectors/qelv.h"
#include "tests/modules/vectors/tumble.h"

using namespace qelv;

namespace {

const int32_t kUT = 1 << 16;  // input units: uT * 2^16

HollemState state;

int32_t feed(const int32_t input[3])
{
    for (int k = 0; k < 3; ++k) {
        state.input[k] = input[k];
        state.calibrated_sample[k] = input[k] - state.bias[k];
    }
    return hollem(&state);
}

}  // namespace

extern "C" void qelv_run_hollem()
{
    Inputs in("hollem");
    uint32_t index = 0;
    for (uint32_t run = 0; run < 3; ++run) {
        hollem_init(&state);
        Line("hollem_init", run).record(state);
        const int32_t field[3] = {(int32_t)(20 + 10 * run) * kUT, 0, -(int32_t)(40 - 5 * run) * kUT};
        const int32_t offset[3] = {20 * kUT, -35 * kUT, (int32_t)(10 + 20 * run) * kUT};
        Tumble tumble(in, field, offset, kUT / 4, 0x800000 + (int32_t)run * 0x400000);
        for (int n = 0; n < 1500; ++n, ++index) {
            tumble.next();
            int32_t sample[3];
            for (int k = 0; k < 3; ++k) sample[k] = tumble.sample()[k] + (n >= 1000 && run == 1 ? 30 * kUT : 0);
            Line line("hollem", index);
            line.v(sample, 3);
            line.i(feed(sample)).record(state);
        }
    }
    hollem_init(&state);
    for (int n = 0; n < 500; ++n, ++index) {
        int32_t sample[3];
        if (n % 2)
            in.anyN(sample, 3);
        else
            in.rangeN(sample, 3, -200 * kUT, 200 * kUT);
        Line line("hollem", index);
        line.v(sample, 3);
        line.i(feed(sample)).record(state);
    }
}
