// Host time per call of the sphere-fit calibration modules, path by path: cadwen's update with a
// plain sample, a data point, an orientation constraint and an acceptance; hollem with a plain
// sample and an RLS point. Every iteration starts from the same calibrated state (copied in; the
// copy alone is measured as a baseline).
#include <benchmark/benchmark.h>

#include <array>
#include <random>

#include "cmodels/motion/calibration/cadwen.h"
#include "cmodels/motion/calibration/hollem.h"
#include "sim/motion/scenario.h"

namespace {

// Sample period, passed to cadwen as is and to the trajectory as kPeriod * 1e-6, so 20000 here is
// 0.02 s.
const int32_t kPeriod = 20000;

// The state of both modules after the whole tumble trajectory, with the orientation of its last
// step, built once and copied from by every benchmark below.
struct Calibrated {
    Cadwen cadwen;
    HollemState hollem;
    qelsim::Quat q;
    std::array<int32_t, 3> sample;  // the last sample, on the sphere
};

const Calibrated& calibrated()
{
    // Built by the lambda on the first call only, so every benchmark and every path starts from
    // the same calibrated state whatever order they run in.
    static const Calibrated c = [] {
        Calibrated r;
        qelsim::TumbleTrajectory trajectory(kPeriod * 1e-6, 90, 0.5, 3);
        qelsim::MagnetometerModel mag;
        mag.offsetUT = {20, -35, 10};
        std::mt19937 rng(1);
        Cadwen_Init(&r.cadwen, nullptr, kPeriod);
        Cadwen_SetDefaultParamMag(&r.cadwen.params, kPeriod);
        hollem_init(&r.hollem);
        for (int i = 0; i < trajectory.samples(); ++i) {
            const qelsim::MotionState s = trajectory.at(i);
            int32_t q[4];
            qelsim::toQ30(s.q, q);
            // Each step gives cadwen the step's orientation before its magnetometer sample.
            Cadwen_UpdateQuatData(&r.cadwen, q, 3);
            const qelsim::Vec3 b = mag.read(s, rng);
            for (int k = 0; k < 3; ++k) r.sample[k] = qelsim::toMagUnits(b[k]);
            int32_t off[3], accuracy;
            Cadwen_UpdateUncalibratedData(&r.cadwen, r.sample.data(), 0, off, &accuracy);
            for (int k = 0; k < 3; ++k) {
                r.hollem.input[k] = r.sample[k];
                // Uses the bias from before this step's hollem call, which may then change it.
                r.hollem.calibrated_sample[k] = r.sample[k] - r.hollem.bias[k];
            }
            hollem(&r.hollem);
            // Kept for the constraint path, which turns away from this orientation.
            r.q = s.q;
        }
        return r;
    }();
    return c;
}

enum CadwenPath { kPlain, kPoint, kConstraint, kAcceptance };

void BM_CadwenUpdate(benchmark::State& state)
{
    const Calibrated& base = calibrated();
    Cadwen start = base.cadwen;
    start.state.take_reference = 0;
    const auto path = static_cast<CadwenPath>(state.range(0));
    int32_t expected = CADWEN_NO_POINT;
    if (path == kPoint || path == kConstraint) {
        // Stop at the covariance gate: every bar is 0.
        start.params.cov_level1 = start.params.cov_level2 = start.params.cov_level3 = 0;
        start.state.cov_level = 1;
    }
    // The point and acceptance paths start with one pending point.
    if (path == kPoint || path == kAcceptance) start.state.pending_points = 1;
    if (path == kPoint) expected = CADWEN_POINT_USED;
    if (path == kAcceptance) expected = CADWEN_OFFSET_ACCEPTED;
    if (path == kConstraint) {
        // Turned 40 degrees from the constraint orientation, gyro fresh and accurate.
        int32_t q[4];
        // 0.7 rad about x, applied on the right of the last orientation.
        qelsim::toQ30(qelsim::quatMult(base.q, qelsim::quatAxisAngle({1, 0, 0}, 0.7)), q);
        for (int k = 0; k < 4; ++k) start.state.quat[k] = q[k];
        start.state.quat_accuracy = 3;
        start.state.gyro_gap_timer = 0;
        expected = CADWEN_POINT_USED;
    }
    Cadwen c = start;
    int32_t off[3], accuracy;
    // One untimed run checks the return code, so a state that takes another path skips the
    // benchmark instead of timing the wrong path.
    if (Cadwen_UpdateUncalibratedData(&c, base.sample.data(), 0, off, &accuracy) != expected) {
        state.SkipWithError("the prepared state does not take the path");
        return;
    }
    for (auto _ : state) {
        // The copy is timed with the update; BM_CadwenStateCopy measures it alone.
        c = start;
        benchmark::DoNotOptimize(Cadwen_UpdateUncalibratedData(&c, base.sample.data(), 0, off, &accuracy));
        benchmark::ClobberMemory();
    }
}
// One case for each CadwenPath value, 0 to 3 in enum order.
BENCHMARK(BM_CadwenUpdate)->ArgName("plain0_point1_constraint2_acceptance3")->DenseRange(0, 3);

void BM_CadwenStateCopy(benchmark::State& state)
{
    const Cadwen start = calibrated().cadwen;
    Cadwen c;
    for (auto _ : state) {
        c = start;
        // Keeps the compiler from dropping the copy as unused.
        benchmark::DoNotOptimize(&c);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CadwenStateCopy);

void BM_Hollem(benchmark::State& state)
{
    const Calibrated& base = calibrated();
    HollemState start = base.hollem;
    const bool point = state.range(0) == 1;
    // Plain path: the input is the last point scaled by 32; the point path moves x by a further
    // 8192 * 32.
    for (int k = 0; k < 3; ++k) start.input[k] = start.last_point[k] * 32;
    if (point) start.input[0] += 8192 * 32;
    for (int k = 0; k < 3; ++k) start.calibrated_sample[k] = start.input[k] - start.bias[k];
    HollemState h = start;
    hollem(&h);
    // last_point[0] must change on the point path and stay the same on the plain one; either
    // mismatch skips.
    if ((h.last_point[0] != start.last_point[0]) != point) {
        state.SkipWithError("the prepared state does not take the path");
        return;
    }
    for (auto _ : state) {
        h = start;
        benchmark::DoNotOptimize(hollem(&h));
        benchmark::ClobberMemory();
    }
}
// Cases 0 (plain) and 1 (point).
BENCHMARK(BM_Hollem)->ArgName("plain0_point1")->DenseRange(0, 1);

}  // namespace

BENCHMARK_MAIN();
