// Input table of borsk for the host/target comparison (tests/modules/vectors/qelv.h): the
// parameter setters over the period sweep, then runs of gyro, accelerometer and magnetometer
// steps (near-physical samples, fast rates, accuracies below 3, a field step, any samples) with
// the whole context printed after each step.
#include "cmodels/motion/orientation/borsk.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

const int32_t kG = 0x2000000;
const int32_t kUT = 1 << 16;

// ctx is shared by all four runs; Borsk_Init at the start of each run resets it, and the step loop
// updates it in place.
Borsk ctx;

// Appends the whole state and interface record to a step's line, so each of the three updates per
// sample is followed by a full snapshot.
void print(Line& line) { line.record(ctx.state).record(ctx.iface); }

}  // namespace

extern "C" void qelv_run_borsk()
{
    {
        Inputs in("Borsk_SetParam");
        for (uint32_t k = 0; k < in.count(); ++k) {
            const int32_t p = in.at(k);
            // Value-initialising zeroes every field, so fields that no setter writes print as 0
            // and the recorded line does not depend on stack contents.
            BorskParam params = BorskParam();
            Borsk_SetDefaultParam(&params, p);
            Line("Borsk_SetDefaultParam", k).i(p).record(params);
            int32_t a[6];
            // Six table values per entry; a[0..3] go to the accelerometer setter and come back
            // twice in the magnetometer call, and a[4] also feeds the gyro setter.
            in.vecAt(k, a, 6);
            Borsk_SetCustomParamAcc(&params, p, a[0], a[1], a[2], a[3]);
            Borsk_SetCustomParamMag(&params, p, a[0], a[1], a[2], a[3], a[4], a[5], a[0], a[1], a[2], a[3]);
            Borsk_SetCustomParamGyr(&params, p, a[4]);
            Line("Borsk_SetCustomParam", k).i(p).v(a, 6).record(params);
        }
    }
    Inputs in("Borsk_Update");
    uint32_t index = 0;
    // Runs differ as follows: run 1 widens the rate range tenfold, run 2 flips gravity and steps
    // the field, and run 3 lowers heading_limit and injects arbitrary samples.
    for (uint32_t run = 0; run < 4; ++run) {
        Line("Borsk_Init", run).i(Borsk_Init(&ctx)).record(ctx.state).record(ctx.param).record(ctx.iface);
        // Set after the Init record, so that record still shows the parameters Init itself gives.
        if (run == 3) ctx.param.heading_limit = 0x10000;
        const int32_t rateLimit = run == 1 ? 0x40000000 : 0x4000000;
        // index is not reset per run, so the 1600 steps keep distinct line ids across runs.
        for (int n = 0; n < 400; ++n, ++index) {
            int32_t rate[3], acc[3], mag[3];
            in.rangeN(rate, 3, -rateLimit, rateLimit);
            in.rangeN(acc, 3, -kG / 8, kG / 8);
            // Gravity lands on axis run % 3: +x for runs 0 and 3, +y for run 1, and -z for run 2.
            acc[run % 3] += run == 2 ? -kG : kG;
            in.rangeN(mag, 3, -kUT / 2, kUT / 2);
            mag[1] += 25 * kUT;
            mag[2] -= 43 * kUT;
            if (run == 2 && n >= 200) mag[0] += 30 * kUT;  // a field step
            // Every 7th sample, including n = 0, replaces the near-physical acc and mag values
            // with unconstrained ones.
            if (run == 3 && n % 7 == 0) {
                in.anyN(acc, 3);
                in.anyN(mag, 3);
            }
            // Every 11th sample draws its accuracy from the table; all others use 3. The gyro and
            // magnetometer updates share it, while the accelerometer always gets 3.
            const int32_t accuracy = (int32_t)(n % 11 == 0 ? in.range(0, 3) : 3);
            // Grows by one kUT per run, e.g. 52 * kUT in run 2.
            const int32_t field = 50 * kUT + (int32_t)run * kUT;
            {
                Line line("Borsk_UpdateGyrData", index);
                line.v(rate, 3).i(accuracy);
                Borsk_UpdateGyrData(&ctx, rate, accuracy);
                print(line);
            }
            {
                Line line("Borsk_UpdateAccData", index);
                line.v(acc, 3);
                Borsk_UpdateAccData(&ctx, acc, 3);
                print(line);
            }
            Line line("Borsk_UpdateMagData", index);
            line.v(mag, 3).i(field);
            Borsk_UpdateMagData(&ctx, mag, accuracy, field);
            print(line);
        }
    }
}
