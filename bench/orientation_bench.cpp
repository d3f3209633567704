// Host nanoseconds per update of the orientation modules (kelbrin and tarnel steps, each borsk
// step and a full gyro-accelerometer-magnetometer step, the jorvat and fenwo updates) beside the
// Madgwick and Mahony reference filters, on samples of a noisy random motion scenario.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cmodels/motion/orientation/borsk.h"
#include "cmodels/motion/orientation/fenwo.h"
#include "cmodels/motion/orientation/jorvat.h"
#include "cmodels/motion/orientation/kelbrin.h"
#include "cmodels/motion/orientation/tarnel.h"
#include "sim/motion/reference_filters.h"
#include "sim/motion/measures.h"
#include "sim/motion/sensor_run.h"

using namespace qelsim;

namespace {

// One record per time step of the scenario: the raw sample beside its conversions to module units,
// with index i of each vector belonging to the same step.
struct Samples {
    std::vector<SensorSample> raw;
    std::vector<std::array<int32_t, 3>> acc, rate, mag, accStuck;
};

// Builds the samples on first call and then hands every benchmark the same set, so every module is
// fed identical input.
const Samples& samples()
{
    static const Samples s = [] {
        Samples out;
        // Random segment trajectory at a 0.01 s period; the noise levels below are set before any
        // sample is drawn.
        SensorRun sc(SegmentTrajectory::random(0.01, 3, 20, 120 * kDeg), 5);
        sc.gyro.noise = 0.1 * kDeg;
        sc.accel.noiseG = 0.005;
        sc.mag.noiseUT = 0.3;
        for (int i = 0; i < sc.count(); ++i) {
            const SensorSample x = sc.sample(i);
            out.raw.push_back(x);
            out.acc.push_back(accelToModule(x.accel));
            out.rate.push_back(gyroRateToModule(x.gyro));
            out.mag.push_back(magToModule(x.mag));
            // Forces the accelerometer's x axis to 1.6 while y and z keep their scenario values;
            // the five-axis benchmarks feed this input.
            Vec3 stuck = x.accel;
            stuck[0] = 1.6;
            out.accStuck.push_back(accelToModule(stuck));
        }
        return out;
    }();
    return s;
}

// Field strength of 50 in magnetometer module units, passed to every borsk magnetometer step.
const int32_t kField = toMagUnits(50);

void BM_Kelbrin(benchmark::State& state)
{
    const Samples& s = samples();
    Zpu3SensorSetup setup;
    zpu3_sensor_setup_init(&setup, 0x88, 11, 0x88, 0x999999A, 0x3E80000, gyroHalfAngleScale(0.01));
    KelbrinState k;
    kelbrin_init(&k, &setup);
    std::size_t i = 0;
    for (auto _ : state) {
        // Loads the sample into the setup before each kelbrin step, so the timed cost includes
        // this call.
        zpu3_setup_sensors(&setup, s.acc[i].data(), s.rate[i].data(), Zpu3Extra{0, 0}, 0, 0, 0);
        kelbrin(&k);
        benchmark::DoNotOptimize(k.q);
        // Wraps back to the first sample, with the filter state carried over, when the loop runs
        // more iterations than there are samples.
        if (++i == s.acc.size()) i = 0;
    }
}
BENCHMARK(BM_Kelbrin);

void BM_Tarnel(benchmark::State& state)
{
    const Samples& s = samples();
    TarnelState t;
    TarnelOutput out;
    // Zeroes the whole state before tarnel_init, so any field the init leaves alone starts at
    // zero.
    memset(&t, 0, sizeof t);
    tarnel_init(&out, &t);
    std::size_t i = 0;
    for (auto _ : state) {
        memcpy(t.gyro, s.rate[i].data(), sizeof t.gyro);
        benchmark::DoNotOptimize(tarnel(&out, &t));
        if (++i == s.rate.size()) i = 0;
    }
}
BENCHMARK(BM_Tarnel);

// mode 0: gyro step, 1: accelerometer step, 2: magnetometer step, 3: the three in a row.
void BM_Borsk(benchmark::State& state)
{
    const Samples& s = samples();
    Borsk b;
    Borsk_Init(&b);
    // Runs full updates on the first 200 samples, so the timed steps start from a state that has
    // already taken 200 updates.
    for (std::size_t k = 0; k < 200; ++k) Borsk_UpdateData(&b, s.acc[k].data(), s.mag[k].data(), kField, s.rate[k].data());
    const int mode = static_cast<int>(state.range(0));
    std::size_t i = 0;
    for (auto _ : state) {
        switch (mode) {
        case 0: Borsk_UpdateGyrData(&b, s.rate[i].data(), 3); break;
        case 1: Borsk_UpdateAccData(&b, s.acc[i].data(), 3); break;
        case 2: Borsk_UpdateMagData(&b, s.mag[i].data(), 3, kField); break;
        // Any argument other than 0, 1 or 2 runs the full update; the registered argument 3 lands
        // here.
        default: Borsk_UpdateData(&b, s.acc[i].data(), s.mag[i].data(), kField, s.rate[i].data());
        }
        benchmark::DoNotOptimize(b.iface);
        if (++i == s.acc.size()) i = 0;
    }
}
BENCHMARK(BM_Borsk)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("gyr0_acc1_mag2_full3");

// Both candidates running: x stuck beyond the rail, past the warm-up.
template <typename State, void (*Reset)(State*), void (*Update)(State*, const int32_t*, const int32_t*)>
void BM_FiveAxis(benchmark::State& state)
{
    const Samples& s = samples();
    State st;
    Reset(&st);
    // Set after Reset, so the reset cannot overwrite the scale for the 0.01 s period.
    st.scale_word = gyroHalfAngleScale(0.01);
    for (std::size_t k = 0; k < 200; ++k) Update(&st, s.accStuck[k].data(), s.rate[k].data());
    std::size_t i = 0;
    for (auto _ : state) {
        Update(&st, s.accStuck[i].data(), s.rate[i].data());
        benchmark::DoNotOptimize(st.fusion1.q);
        if (++i == s.acc.size()) i = 0;
    }
}
BENCHMARK(BM_FiveAxis<JorvatState, Jorvat_reset, Jorvat_update>)->Name("BM_Jorvat");
BENCHMARK(BM_FiveAxis<FenwoState, Fenwo_reset, Fenwo_update>)->Name("BM_Fenwo");

template <typename Filter>
void BM_Reference(benchmark::State& state)
{
    const Samples& s = samples();
    const bool marg = state.range(0) != 0;
    // Madgwick gets a different gain with and without the magnetometer, while Mahony gets kKp
    // either way, so for Mahony the argument only chooses updateMarg or updateImu.
    Filter f(marg ? (std::is_same<Filter, MadgwickFilter>::value ? MadgwickFilter::kBetaMarg : MahonyFilter::kKp)
                  : (std::is_same<Filter, MadgwickFilter>::value ? MadgwickFilter::kBetaImu : MahonyFilter::kKp),
             0.01);
    std::size_t i = 0;
    for (auto _ : state) {
        const SensorSample& x = s.raw[i];
        if (marg)
            f.updateMarg(x.gyro, x.accel, x.mag);
        else
            f.updateImu(x.gyro, x.accel);
        benchmark::DoNotOptimize(f);
        if (++i == s.raw.size()) i = 0;
    }
}

// Mahony takes (kp, ki, period), Madgwick (beta, period).
struct MahonyDefault : MahonyFilter {
    // Gives Mahony the (gain, period) constructor BM_Reference calls, filling the integral gain
    // with kKi.
    MahonyDefault(double kp, double period) : MahonyFilter(kp, MahonyFilter::kKi, period) {}
};
BENCHMARK(BM_Reference<MadgwickFilter>)->Arg(0)->Arg(1)->ArgName("marg")->Name("BM_Madgwick");
BENCHMARK(BM_Reference<MahonyDefault>)->Arg(0)->Arg(1)->ArgName("marg")->Name("BM_Mahony");

}  // namespace

BENCHMARK_MAIN();
