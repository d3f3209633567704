// Host time per update of the gesture and activity modules, on inputs that keep them in their
// working paths (a moving wrist, a shaken device, a flagged energy update, a night's epochs).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cmodels/motion/aar/lomvik.h"
#include "cmodels/motion/aar/pelvar.h"
#include "cmodels/motion/gesture/ospen.h"
#include "cmodels/motion/gesture/quindle.h"

namespace {

// Length of each precomputed input table; the loops below wrap their index modulo this, so the
// inputs repeat every 1024 updates.
const int kSamples = 1024;

void BM_OspenUpdate(benchmark::State& state)
{
    OspenState st;
    // Zeroing the whole state first leaves every field that the calls below do not set at zero.
    std::memset(&st, 0, sizeof st);
    Ospen_SetParams(&st, 5368709, 5368709, 5368709, 5368709, 5368709, 5368709, 2684354, 20000);
    // Called only after the parameters are set, and on the state's s member rather than the whole
    // state.
    Ospen_ResetStates(&st.s);
    std::vector<int32_t> a(3 * kSamples), g(3 * kSamples);
    for (int i = 0; i < kSamples; ++i) {
        // t steps by 0.04 per sample. Gyro axes are sines of amplitude 0.1, phase-shifted by k and
        // scaled by 2^30; accel z stays at 1.0 and x, y are cosines of amplitude 0.2, scaled by
        // 2^29.
        const double t = i * 0.04;
        for (int k = 0; k < 3; ++k) {
            g[3 * i + k] = (int32_t)(0.1 * std::sin(3.0 * t + k) * 1073741824.0);
            a[3 * i + k] = (int32_t)((k == 2 ? 1.0 : 0.2 * std::cos(2.0 * t + k)) * 536870912.0);
        }
    }
    int32_t events[3], still[3];
    int i = 0;
    for (auto _ : state) {
        // One sample triple per iteration: both pointers advance three values, and the index wraps
        // at kSamples.
        Ospen_Update(&st, 1, &a[3 * i], &g[3 * i], events, still);
        benchmark::DoNotOptimize(events);
        i = (i + 1) % kSamples;
    }
}
BENCHMARK(BM_OspenUpdate);

// Templated on the update routine, so snap and pick-up get the same parameters, reset and input
// and differ only in the routine timed.
template <int32_t (*Update)(QuindleState*, const float*, int8_t*)>
void BM_QuindleUpdate(benchmark::State& state)
{
    QuindleState st;
    std::memset(&st, 0, sizeof st);
    Quindle_SetTimeParams(&st, 20, 300, 100, 3000, 100, 0, 1000, 200, 1000, 200);
    Quindle_SetNormParams(&st, 1300, 700, 300, 500, 300, 10, 5);
    Quindle_Reset(&st, 12100, 8100);
    std::vector<float> acc(3 * kSamples);
    for (int i = 0; i < kSamples; ++i) {
        // Only the y axis moves, swinging between 0.7 and 1.3 with a period of about 25 samples
        // (2π / 0.25); x and z stay near zero.
        const float swing = 1.0f + 0.3f * std::sin(0.25f * (float)i);
        acc[3 * i] = 0.01f;
        acc[3 * i + 1] = swing;
        acc[3 * i + 2] = 0.02f;
    }
    int8_t detected;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Update(&st, &acc[3 * i], &detected));
        i = (i + 1) % kSamples;
    }
}
BENCHMARK_TEMPLATE(BM_QuindleUpdate, Quindle_UpdateSnap)->Name("BM_QuindleUpdateSnap");
BENCHMARK_TEMPLATE(BM_QuindleUpdate, Quindle_UpdatePickUp)->Name("BM_QuindleUpdatePickUp");

void BM_PelvarUpdate(benchmark::State& state)
{
    PelvarState st;
    Pelvar_Reset(&st);
    const int32_t speed[1] = {0x10000};
    int32_t total, carries, rel, carriesRel;
    int8_t c = 0;
    for (auto _ : state) {
        // c runs 1, 2, ..., 11, 0 and repeats, so every update sees a changed value.
        c = (int8_t)((c + 1) % 12);
        benchmark::DoNotOptimize(
            Pelvar_Update(&st, &c, speed, PELVAR_REPORT_TOTAL | PELVAR_REPORT_RELATIVE, &total, &carries, &rel, &carriesRel));
    }
}
BENCHMARK(BM_PelvarUpdate);

void BM_AutoSleepUpdate(benchmark::State& state)
{
    QelnAutoSleepState st;
    qeln_SleepAnalysis_AutoSleep_initialise(&st);
    int i = 0;
    for (auto _ : state) {
        // A cycling night: rest, light and deep sleep, awake and moving.
        const int phaseOf[4] = {-1, 1, 2, 0};
        // Each phase lasts 300 updates and the cycle repeats every 1200; only part 3 passes flag
        // 0x02 and a level of 200, the others pass 0 and 10.
        const int part = (i / 300) % 4;
        // The phase is stamped with the state's own clock field.
        const QelnAutoSleepPhase phase{(int8_t)phaseOf[part], st.clock};
        const int32_t levels[3] = {0, 0, part == 3 ? 200 : 10};
        qeln_SleepAnalysis_AutoSleep_update(&st, part == 3 ? 0x02 : 0, &phase, levels);
        benchmark::DoNotOptimize(qeln_SleepAnalysis_AutoSleep_getCommand(&st));
        ++i;
    }
}
BENCHMARK(BM_AutoSleepUpdate);

}  // namespace

BENCHMARK_MAIN();
