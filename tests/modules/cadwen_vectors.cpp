// Input table of cadwen for the host/target comparison (tests/modules/vectors/qelv.h): the
// parameter entries over edge and random values, then magnetometer and accelerometer runs
// tumbling through many orientations with an offset, each with one way of giving the orientation
// (true quaternion, gyro rate, the calibration interface record, none), and a run of random
// samples. The whole context is printed after every call.
#include "cmodels/motion/calibration/cadwen.h"
#include "tests/modules/vectors/qelv.h"
#include "tests/modules/vectors/tumble.h"

using namespace qelv;

namespace {

const int32_t kUT = 1 << 16;  // magnetometer units: uT * 2^16
const int32_t kG = 1 << 25;   // accelerometer units: 1 g = 2^25
// kPeriod is the single period given to Cadwen_Init, both default-parameter setters and the gyro
// update in each run, and it fixes the rate scaling below through kPeriod >> 1 = 10000.
const int32_t kPeriod = 20000;

// Both records are file-level and reused: run re-initialises ctx with a zero offset and resets
// iface at its start, so one run's state does not carry into the next, while the state section and
// the random block reuse the same ctx.
Cadwen ctx;
InterfaceCalibrationGyrFxp iface;

// Chooses which orientation update, if any, comes before each sample in run; NoOrientation gives
// the estimator the samples alone.
enum Orientation { TrueQuaternion, GyroRate, InterfaceRecord, NoOrientation };

// Runs 1200 tumble samples through a freshly initialised context, advancing *index once per sample
// so that line indices stay consecutive across every run sharing the counter.
void run(Inputs& in, uint32_t* index, bool accelerometer, Orientation source, int32_t step)
{
    const int32_t zero[3] = {0, 0, 0};
    Cadwen_Init(&ctx, zero, kPeriod);
    if (accelerometer)
        Cadwen_SetDefaultParamAcc(&ctx.params, kPeriod);
    else
        Cadwen_SetDefaultParamMag(&ctx.params, kPeriod);
    InterfaceCalibrationGyrFxp_Reset(&iface);
    iface.accuracy = 3;
    // With kPeriod = 20000 this is 10000 << 14 = 163840000, which still fits in int32_t.
    iface.rate_scale = (kPeriod >> 1) << 14;  // (rate * scale) >> 30 = rate * (period >> 1) >> 16
    const int32_t unit = accelerometer ? kG : kUT;
    // The reference field is 20 uT along x and -45 uT along z for the magnetometer, or 1 g along z
    // for the accelerometer; the offset added is 20, -35, 10 uT or about 0.02, -0.025, 0.033 g.
    const int32_t field[3] = {accelerometer ? 0 : 20 * kUT, 0, accelerometer ? kG : -45 * kUT};
    const int32_t offset[3] = {accelerometer ? kG / 50 : 20 * kUT, accelerometer ? -kG / 40 : -35 * kUT,
                               accelerometer ? kG / 30 : 10 * kUT};
    Tumble tumble(in, field, offset, unit / 200, step);
    for (int n = 0; n < 1200; ++n, ++*index) {
        tumble.next();
        Line line("cadwen run", *index);
        line.i(accelerometer).i(source).v(tumble.sample(), 3);
        // The rate whose increment rate * (period >> 1) >> 16 is the tumble's half angle.
        int32_t rate[3];
        // The 64-bit product keeps g * 65536 from overflowing; for example, a half angle of 10000
        // gives a rate of 65536, and 65536 * 10000 >> 16 returns 10000.
        for (int k = 0; k < 3; ++k) rate[k] = (int32_t)((int64_t)tumble.g()[k] * 65536 / (kPeriod >> 1));
        switch (source) {
        case TrueQuaternion: Cadwen_UpdateQuatData(&ctx, tumble.q(), 3); break;
        case GyroRate: Cadwen_UpdateGyrData(&ctx, rate, kPeriod, 3); break;
        case InterfaceRecord:
            // Every 50th sample, starting with the first, hands the interface record the true
            // quaternion; the others pass only the rate through calibrated, so 24 of the 1200
            // samples carry a quaternion.
            if (n % 50 == 0) {
                for (int k = 0; k < 4; ++k) iface.quat[k] = tumble.q()[k];
                Cadwen_UpdateQuat(&ctx.state, &ctx.params, &iface);
            } else {
                for (int k = 0; k < 3; ++k) iface.calibrated[k] = rate[k];
                Cadwen_UpdateGyr(&ctx.state, &ctx.params, &iface);
            }
            break;
        case NoOrientation: break;
        }
        // -7 is a sentinel: if a call leaves accuracy or norm unwritten, the recorded line shows
        // -7 instead of whatever the stack held.
        int32_t off[3], accuracy = -7, norm = -7;
        // The third argument n / 100 runs from 0 to 11, changing every 100 samples.
        const int32_t result = Cadwen_UpdateUncalibratedData(&ctx, tumble.sample(), n / 100, off, &accuracy);
        const int32_t normResult = Cadwen_GetFieldNorm(&ctx.state, &norm);
        line.i(result).v(off, 3).i(accuracy).i(normResult).i(norm).record(ctx).record(iface);
    }
}

}  // namespace

extern "C" void qelv_run_cadwen()
{
    {
        // Every third entry (k = 0, 3, 6, ...) takes a 24-value vector straight from the table;
        // the rest are random values from 0 up to 1 << 20, reshaped below.
        Inputs in("Cadwen_SetCustomParam");
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t p[24];
            // Valid-looking sets (small non-negative values in order) and anything at all.
            if (k % 3 == 0) {
                in.vecAt(k, p, 24);
            } else {
                in.rangeN(p, 24, 0, 1 << 20);
                p[2] = in.range(0, 31);
                p[4] = in.range(0, 0x40000000);
                // These swaps impose p[7] >= p[16] and p[19] >= p[20]; because the last check runs
                // after the one before it, they also give the chain p[21] >= p[22] >= p[23].
                if (p[7] < p[16]) p[7] = p[16];
                if (p[19] < p[20]) p[19] = p[20];
                if (p[21] < p[22]) p[21] = p[22];
                if (p[22] < p[23]) p[23] = p[22];
            }
            CadwenParam params = {};
            // Because every set starts from the magnetometer defaults, the record shows which
            // fields Cadwen_SetCustomParam writes and which it leaves, whatever r is.
            Cadwen_SetDefaultParamMag(&params, kPeriod);
            const int32_t r = Cadwen_SetCustomParam(&params, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8],
                                                    p[9], p[10], p[11], p[12], p[13], p[14], p[15], p[16], p[17],
                                                    p[18], p[19], p[20], p[21], p[22], p[23]);
            Line("Cadwen_SetCustomParam", k).v(p, 24).i(r).record(params);
        }
    }
    {
        Inputs in("Cadwen parameters");
        for (uint32_t k = 0; k < in.count(); ++k) {
            // The first kEdgeCount entries take the shared edge values; later ones draw periods
            // from -1000 to 200000, so zero and negative periods appear too.
            const int32_t period = k < kEdgeCount ? kEdges[k] : in.range(-1000, 200000);
            // Zeroed first: a period <= 0 leaves the period word as the caller had it.
            CadwenParam mag = {}, acc = {}, stamped = {};
            Cadwen_SetDefaultParamMag(&mag, period);
            Cadwen_SetDefaultParamAcc(&acc, period);
            // stamped starts from the defaults at kPeriod, so its record shows what
            // Cadwen_SetTimeStamp alone changes for the same period.
            Cadwen_SetDefaultParamMag(&stamped, kPeriod);
            Cadwen_SetTimeStamp(&stamped, period);
            Line("Cadwen_SetDefaultParamMag", k).i(period).record(mag);
            Line("Cadwen_SetDefaultParamAcc", k).i(period).record(acc);
            Line("Cadwen_SetTimeStamp", k).i(period).record(stamped);
        }
    }
    {
        Inputs in("Cadwen state");
        // This section runs exactly 200 entries whatever in.count() is.
        for (uint32_t k = 0; k < 200; ++k) {
            int32_t offset[3];
            in.vecAt(k, offset, 3);
            // Every 7th entry passes a null offset and every 5th an arbitrary period, and k = 0
            // does both; the printed offset is the table vector even when null was passed.
            Cadwen_Init(&ctx, k % 7 ? offset : nullptr, k % 5 ? kPeriod : in.any());
            Line("Cadwen_Init", k).v(offset, 3).record(ctx);
            // The accuracy drawn runs from -1 to 4 and is passed unchanged to Cadwen_SetAccuracy.
            const int32_t accuracy = in.range(-1, 4);
            Cadwen_SetAccuracy(&ctx.state, &ctx.params, accuracy);
            Line("Cadwen_SetAccuracy", k).i(accuracy).record(ctx.state);
            int32_t norm = -7;
            const int32_t r = Cadwen_GetFieldNorm(&ctx.state, &norm);
            Line("Cadwen_GetFieldNorm", k).i(r).i(norm);
            // The two resets act in this order on the same state, each one recorded, so the second
            // starts from what the first left.
            Cadwen_RLS_Reset0(&ctx.state);
            Line("Cadwen_RLS_Reset0", k).record(ctx.state);
            Cadwen_ResetState(&ctx.state, offset);
            Line("Cadwen_ResetState", k).record(ctx.state);
        }
    }
    Inputs in("cadwen runs");
    uint32_t index = 0;
    const Orientation sources[] = {TrueQuaternion, GyroRate, InterfaceRecord, NoOrientation};
    // Four magnetometer runs, one per orientation source, then two accelerometer runs; all six
    // share index, so their lines follow on from one another.
    for (Orientation s : sources) run(in, &index, false, s, 0x500000);
    run(in, &index, true, TrueQuaternion, 0x500000);
    run(in, &index, true, NoOrientation, 0x300000);
    {
        // Here 400 unrelated random samples and quaternions, none necessarily of unit length,
        // arrive with accuracy from -1 to 4 and an arbitrary third argument; ctx is initialised
        // only once, so state accumulates across them.
        const int32_t zero[3] = {0, 0, 0};
        Cadwen_Init(&ctx, zero, kPeriod);
        Cadwen_SetDefaultParamMag(&ctx.params, kPeriod);
        for (int n = 0; n < 400; ++n, ++index) {
            int32_t sample[3], q[4], off[3], accuracy = -7;
            in.anyN(sample, 3);
            in.anyN(q, 4);
            Cadwen_UpdateQuatData(&ctx, q, in.range(-1, 4));
            const int32_t result = Cadwen_UpdateUncalibratedData(&ctx, sample, in.any(), off, &accuracy);
            Line("cadwen random", index).v(sample, 3).v(q, 4).i(result).v(off, 3).i(accuracy).record(ctx);
        }
    }
}
