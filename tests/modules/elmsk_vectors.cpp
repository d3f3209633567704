// Input table of elmsk for the host/target comparison (tests/modules/vectors/qelv.h): the
// parameter and bias entries over edge and random values, the rate flags, then tracker runs in
// integers (a slowly turning device with a gyro bias and noise, gravity and a field consistent
// with its orientation, random restarts and temperatures) and runs of random samples. Each call
// prints what it changes, the whole record every 25 samples. Fixed point: every value exact.
#include "cmodels/motion/calibration/elmsk.h"
#include "cmodels/outside/qeln_outside.h"
#include "math/amblin.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

Elmsk r;
const int32_t kG = 1 << 25;
const int32_t kIncrementPerRate = 187403300;  // s of a 10 ms gyro period: increment = rate * s >> 30

void parameters(uint32_t* index)
{
    Inputs in("elmsk parameters");
    for (uint32_t k = 0; k < in.count(); ++k, ++*index) {
        const int32_t p = in.at(k);
        Elmsk_SetParams(&r, p, (int32_t)(k & 1));
        Line("Elmsk_SetParams", *index).i(p).record(r.acc_param).record(r.mag_param).i(r.temperature_factor);
        int32_t v[6];
        in.vecAt(k, v, 6);
        ElmskSensorParam s;
        Elmsk_SetCustomParamsSensor(&s, 0, v[0], v[1], v[2], v[3], v[4], v[5]);
        Line("Elmsk_SetCustomParamsSensor", *index).v(v, 6).record(s);
    }
}

void biases(uint32_t* index)
{
    Inputs in("elmsk bias");
    for (uint32_t k = 0; k < in.count(); ++k, ++*index) {
        int32_t b[3];
        in.vecAt(k, b, 3);
        const int32_t accuracy = in.range(-2, 6);
        Elmsk_SetParams(&r, 10000, (int32_t)(k % 3 != 0));
        Elmsk_Reset(&r);
        Elmsk_SetBias(&r, b, accuracy);
        Line("Elmsk_SetBias", *index)
            .v(b, 3)
            .i(accuracy)
            .v(r.running_bias, 3)
            .v(r.spread, 3)
            .v(r.validated_bias, 3)
            .v(r.set_bias, 3)
            .v(r.candidate_mean, 3)
            .v(r.accuracy, 3)
            .v(r.previous_level, 3)
            .record(r.rls);
        int32_t rate[3];
        in.vecAt(k + 7, rate, 3);
        Line("Elmsk_GetFlag", *index).v(rate, 3).i(Elmsk_GetFlag(rate));
    }
}

// A device turning at small q30 half-angle increments that change axis now and then, with
// still stretches; the gyro reads the rate plus a bias and noise.
void trackerRun(Inputs& in, uint32_t* index, int32_t period, int32_t mag_accuracy, bool random_samples)
{
    Elmsk_SetCustomParams(&r, 1, period, period, 100000 / period, period, 100000 / period, 990000, 990000, 100000000,
                          1000000, 1500000, 7079139, 10000, 600000, 1000000, 0x8000, 4000, 2000, 64, 1000, 15,
                          5368709);
    Elmsk_Reset(&r);
    int32_t q[4] = {0x40000000, 0, 0, 0}, g[3] = {0, 0, 0}, bias[3];
    in.rangeN(bias, 3, -500000, 500000);
    const int32_t field[3] = {25 * 65536 * 10, 0, -43 * 65536 * 10};
    const int32_t gravity[3] = {0, 0, kG};
    const int32_t temperature0 = in.range(-2000, 2000);
    for (int n = 0; n < 1200; ++n, ++*index) {
        if (n % 400 == 0) {
            int32_t axis[3];
            in.rangeN(axis, 3, -0x40000000, 0x40000000);
            qel_vector3_normalize_Q30(axis, axis);
            const bool still = (n / 400) % 2 == 0;
            for (int k = 0; k < 3; ++k) g[k] = still ? 0 : (int32_t)(((int64_t)axis[k] * 700000) >> 30);
        }
        const int32_t inc[4] = {0x40000000, g[0], g[1], g[2]};
        qeln_math_quat_mult_fxp(q, inc, q);
        qeln_normalize_quaternion_q30(q);
        int32_t rate[3], acc[3], mag[3];
        for (int k = 0; k < 3; ++k)
            rate[k] = (int32_t)((int64_t)g[k] * 1073741824 / kIncrementPerRate) + bias[k] + in.range(-20000, 20000);
        qeln_math_quat_rotate_ItoB_fxp(q, gravity, acc);
        qeln_math_quat_rotate_ItoB_fxp(q, field, mag);
        for (int k = 0; k < 3; ++k) {
            acc[k] += in.range(-60000, 60000);
            mag[k] += in.range(-100000, 100000);
        }
        if (random_samples) {
            in.anyN(rate, 3);
            in.anyN(acc, 3);
            in.anyN(mag, 3);
        }
        const int32_t temperature = temperature0 + n / 5 + (random_samples ? in.any() : 0);
        int32_t out[3] = {0, 0, 0};
        int8_t accuracy = -7;
        Elmsk_UpdateGyrData(&r, rate, temperature, out, &accuracy);
        Line("Elmsk_UpdateGyrData", *index).v(rate, 3).i(temperature).v(out, 3).i(accuracy).v(r.quaternion, 4);
        Elmsk_UpdateAccData(&r, acc);
        Line("Elmsk_UpdateAccData", *index).v(acc, 3).i(r.flags).i(r.acc.count).i(r.acc.error).v(r.acc.mean, 3)
            .v(r.rls.estimate, 3).v(r.rls.accuracy, 3).v(r.running_bias, 3);
        if (n % 2 == 0) {
            Elmsk_UpdateMagData(&r, mag, mag_accuracy);
            Line("Elmsk_UpdateMagData", *index).v(mag, 3).i(mag_accuracy).i(r.flags).i(r.mag.count).i(r.mag.error)
                .v(r.mag.mean, 3).v(r.rls.estimate, 3).v(r.rls.accuracy, 3).v(r.running_bias, 3);
        }
        if (n % 25 == 24) Line("Elmsk record", *index).record(r);  // the whole state now and then
    }
}

}  // namespace

extern "C" void qelv_run_elmsk()
{
    uint32_t index = 0;
    parameters(&index);
    biases(&index);
    Inputs in("elmsk runs");
    trackerRun(in, &index, 10000, 3, false);
    trackerRun(in, &index, 10000, 0, false);
    trackerRun(in, &index, 5000, 2, false);
    trackerRun(in, &index, 10000, 3, true);
}
