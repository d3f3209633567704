// Host cost of one update of the gyro calibration modules: the bias tracker's gyro, accelerometer
// and magnetometer steps (with and without a fit), its exported interface, the no-motion
// calibration (plain sample and window end) and the temperature compensation (with and without a
// slope fit). Each case restarts from a saved state, so "StateCopy" gives the copy's share.
#include <benchmark/benchmark.h>

#include <cstring>
#include <array>
#include <functional>
#include <vector>

#include "cmodels/motion/calibration/elmsk.h"
#include "cmodels/motion/calibration/istrev.h"
#include "cmodels/motion/calibration/ulvest.h"
#include "libexport/qeln/calibration/selvik.h"
#include "sim/motion/sensor_run.h"


namespace {

// Tracker states captured right before chosen updates, each paired with the input that update
// received, so a benchmark can replay exactly that update.
struct TrackerSnapshots {
    QelnCalibrationGyroBiasTracker before_acc_fit{}, before_acc_plain{}, before_mag_fit{}, before_mag_plain{};
    // The accelerometer and magnetometer inputs matching the four states above.
    int32_t acc_fit[3]{}, acc_plain[3]{}, mag_fit[3]{}, mag_plain[3]{};
    // `any` is overwritten after every gyro update, so it ends as the state after the last
    // sample's gyro step, and `rate` holds that sample's gyro rate.
    QelnCalibrationGyroBiasTracker any{};
    int32_t rate[3]{};
};

// Treats any byte change in rls.S across an update as a run of the fit.
bool fitRan(const Elmsk& before, const Elmsk& after) { return std::memcmp(before.rls.S, after.rls.S, sizeof(before.rls.S)) != 0; }

// Runs the tracker scenario and keeps states right before an accelerometer or magnetometer
// update that runs the fit, and before one in mid-window.
const TrackerSnapshots& trackerSnapshots()
{
    // Built once, on first call, and shared by every benchmark; the callers reach it before their
    // timed loop, so the simulation stays out of the timing.
    static const TrackerSnapshots snaps = [] {
        TrackerSnapshots s;
        bool acc_fit = false, acc_plain = false, mag_fit = false, mag_plain = false;
        qelsim::SegmentTrajectory trajectory(0.01, qelsim::quatNormalised({0.9, 0.2, -0.3, 0.25}));
        const qelsim::Vec3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, -1, 1}, {-1, 0, 1}};
        trajectory.still(6.0);
        // Six seconds still, then six four-second turns about the listed axes, each followed by
        // six seconds still: 66 seconds in all.
        for (const qelsim::Vec3& axis : axes) trajectory.constantRate(axis, 8.0 * qelsim::kDeg, 4.0).still(6.0);
        qelsim::SensorRun run(trajectory, 7);
        run.gyro.bias = {0.5 * qelsim::kDeg, -0.3 * qelsim::kDeg, 0.2 * qelsim::kDeg};
        run.gyro.noise = 0.05 * qelsim::kDeg;
        run.accel.noiseG = 0.002;
        run.mag.noiseUT = 0.2;
        QelnCalibrationGyroBiasTracker ctx;
        QelnCalibration_Elmsk_Init(&ctx);
        QelnCalibration_Elmsk_SetAccSamplingPeriod(&ctx, 10000);
        int32_t bias[3];
        for (int k = 0; k < run.count(); ++k) {
            const qelsim::SensorSample sample = run.sample(k);
            int32_t rate[3], acc[3], mag[3];
            const std::array<int32_t, 3> r = qelsim::gyroRateToModule(sample.gyro), a = qelsim::accelToModule(sample.accel),
                                         m = qelsim::magToModule(sample.mag);
            for (int i = 0; i < 3; ++i) {
                rate[i] = r[i];
                acc[i] = a[i];
                mag[i] = m[i];
            }
            QelnCalibration_Elmsk_UpdateGyr(&ctx, rate, nullptr, 0, 2500, bias);
            s.any = ctx;
            std::memcpy(s.rate, rate, sizeof(rate));
            QelnCalibrationGyroBiasTracker before = ctx;
            QelnCalibration_Elmsk_UpdateAcc(&ctx, acc);
            // Only the first fit is kept; the else-if keeps a fit update from also being taken as
            // the plain case.
            if (fitRan(before.tracker, ctx.tracker) && !acc_fit) {
                s.before_acc_fit = before;
                std::memcpy(s.acc_fit, acc, sizeof(acc));
                acc_fit = true;
            } else if (before.tracker.acc.count % before.tracker.acc_param.window == 3 && !acc_plain) {
                s.before_acc_plain = before;
                std::memcpy(s.acc_plain, acc, sizeof(acc));
                acc_plain = true;
            }
            before = ctx;
            QelnCalibration_Elmsk_UpdateMag(&ctx, mag, 3);
            // The snapshots keep ten times the reading, the form the magnetometer benchmarks pass
            // to Elmsk_UpdateMagData directly, while the exported call here gets the raw reading.
            const int32_t scaled[3] = {mag[0] * 10, mag[1] * 10, mag[2] * 10};
            if (fitRan(before.tracker, ctx.tracker) && !mag_fit) {
                s.before_mag_fit = before;
                std::memcpy(s.mag_fit, scaled, sizeof(scaled));
                mag_fit = true;
            } else if (before.tracker.mag.count % before.tracker.mag_param.window == 3 && !mag_plain) {
                s.before_mag_plain = before;
                std::memcpy(s.mag_plain, scaled, sizeof(scaled));
                mag_plain = true;
            }
        }
        return s;
    }();
    return snaps;
}

// Times the state copy alone; subtracting it from the other cases gives the cost of the update
// itself.
void StateCopy(benchmark::State& state)
{
    const QelnCalibrationGyroBiasTracker& from = trackerSnapshots().any;
    QelnCalibrationGyroBiasTracker work;
    for (auto _ : state) {
        std::memcpy(&work, &from, sizeof(work));
        benchmark::DoNotOptimize(&work);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(StateCopy);

// The inner gyro step without the exported layer; set beside SelvikUpdateGyr it shows what that
// layer adds.
void ElmskUpdateGyrData(benchmark::State& state)
{
    const TrackerSnapshots& s = trackerSnapshots();
    QelnCalibrationGyroBiasTracker work;
    int32_t bias[3];
    int8_t accuracy;
    for (auto _ : state) {
        std::memcpy(&work, &s.any, sizeof(work));
        Elmsk_UpdateGyrData(&work.tracker, s.rate, 2500, bias, &accuracy);
        benchmark::DoNotOptimize(bias);
    }
}
BENCHMARK(ElmskUpdateGyrData);

// Shared loop of the accelerometer and magnetometer cases; the std::function call adds one
// indirect call per iteration to each of them.
void run(benchmark::State& state, const QelnCalibrationGyroBiasTracker& from, const std::function<void(Elmsk*)>& step)
{
    QelnCalibrationGyroBiasTracker work;
    for (auto _ : state) {
        std::memcpy(&work, &from, sizeof(work));
        step(&work.tracker);
        benchmark::DoNotOptimize(&work);
        benchmark::ClobberMemory();
    }
}

void ElmskUpdateAccData_Fit(benchmark::State& state)
{
    const TrackerSnapshots& s = trackerSnapshots();
    run(state, s.before_acc_fit, [&](Elmsk* r) { Elmsk_UpdateAccData(r, s.acc_fit); });
}
BENCHMARK(ElmskUpdateAccData_Fit);

void ElmskUpdateAccData_Plain(benchmark::State& state)
{
    const TrackerSnapshots& s = trackerSnapshots();
    run(state, s.before_acc_plain, [&](Elmsk* r) { Elmsk_UpdateAccData(r, s.acc_plain); });
}
BENCHMARK(ElmskUpdateAccData_Plain);

void ElmskUpdateMagData_Fit(benchmark::State& state)
{
    const TrackerSnapshots& s = trackerSnapshots();
    run(state, s.before_mag_fit, [&](Elmsk* r) { Elmsk_UpdateMagData(r, s.mag_fit, 3); });
}
BENCHMARK(ElmskUpdateMagData_Fit);

void ElmskUpdateMagData_Plain(benchmark::State& state)
{
    const TrackerSnapshots& s = trackerSnapshots();
    run(state, s.before_mag_plain, [&](Elmsk* r) { Elmsk_UpdateMagData(r, s.mag_plain, 3); });
}
BENCHMARK(ElmskUpdateMagData_Plain);

void SelvikUpdateGyr(benchmark::State& state)
{
    const TrackerSnapshots& s = trackerSnapshots();
    QelnCalibrationGyroBiasTracker work;
    int32_t bias[3];
    for (auto _ : state) {
        std::memcpy(&work, &s.any, sizeof(work));
        QelnCalibration_Elmsk_UpdateGyr(&work, s.rate, nullptr, 0, 2500, bias);
        benchmark::DoNotOptimize(bias);
    }
}
BENCHMARK(SelvikUpdateGyr);

// A still gyro with a few counts of noise, the window at a given count.
Ulvest ulvestAt(int count)
{
    Ulvest u;
    Ulvest_Init(&u);
    for (int i = 0; i < count; ++i) {
        const int32_t g[3] = {100 + (i * 7) % 5 - 2, -40 + (i * 3) % 5 - 2, 12 + (i * 11) % 5 - 2};
        Ulvest_UpdateData(&u, g, 1);
    }
    return u;
}

void UlvestUpdateData(benchmark::State& state)
{
    // The window is rebuilt outside the timed loop, and each iteration times one more sample from
    // that count.
    const Ulvest from = ulvestAt((int)state.range(0));
    const int32_t g[3] = {101, -41, 13};
    Ulvest work;
    for (auto _ : state) {
        std::memcpy(&work, &from, sizeof(work));
        Ulvest_UpdateData(&work, g, 1);
        benchmark::DoNotOptimize(&work);
        benchmark::ClobberMemory();
    }
    // The label marks 63 as the window end and any other count as a plain sample.
    state.SetLabel(state.range(0) == 63 ? "window end" : "plain sample");
}
BENCHMARK(UlvestUpdateData)->Arg(10)->Arg(63);

// Eight bins of a linear bias; the next sample refines the current bin or opens a new one (a fit
// of all three axes).
void GtcUpdate(benchmark::State& state)
{
    // The states are static, and each call re-initializes `from` and refeeds the eight bins.
    static QelGtcState from;
    qel_init_gyro_tc_lib(&from);
    for (int i = 0; i < 8; ++i) {
        // Each bin's temperature is 37768 above the previous one: 655360 for bin 0, 693128 for bin
        // 1, 919736 for bin 7.
        from.in.temperature = (20 + i) * 32768 + 5000 * i;
        for (int k = 0; k < 3; ++k) from.in.no_motion_bias[k] = 1000 * k + 300 * i;
        from.in.new_no_motion = 1;
        from.in.tag = i + 1;
        qel_update_gyro_tc_lib(&from);
    }
    const bool fit = state.range(0) != 0;
    // From bin 7's 919736 the slope-fit case moves to 985272, past the bin spacing, while the
    // other moves to 920736, inside bin 7. The timed update reuses bin 7's bias, tag and
    // new_no_motion flag.
    from.in.temperature += fit ? 2 * 32768 : 1000;
    static QelGtcState work;
    for (auto _ : state) {
        std::memcpy(&work, &from, sizeof(work));
        qel_update_gyro_tc_lib(&work);
        benchmark::DoNotOptimize(&work);
        benchmark::ClobberMemory();
    }
    state.SetLabel(fit ? "slope fit" : "no fit");
}
BENCHMARK(GtcUpdate)->Arg(0)->Arg(1);

void GtcStateCopy(benchmark::State& state)
{
    // Copy baseline for GtcUpdate: same state type and copy, from a freshly initialized state.
    static QelGtcState from, work;
    qel_init_gyro_tc_lib(&from);
    for (auto _ : state) {
        std::memcpy(&work, &from, sizeof(work));
        benchmark::DoNotOptimize(&work);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(GtcStateCopy);

}  // namespace

// The exit status comes from Google Benchmark alone; these cases report no floor or loss.
BENCHMARK_MAIN();
