// kelbrin: the motion processor's 6-axis fusion step (gyro, then accelerometer levelling).
#include "cmodels/motion/orientation/kelbrin.h"

#include <string.h>

#include "cmodels/motion/orientation/fusion_step.h"
#include "math/qel_fixed.h"

#ifdef __arm__
static_assert(sizeof(KelbrinState) == 64, "KelbrinState is 16 words on the target");
#endif

namespace {

const int32_t kGainPlausible = 0x3E03300;
// |a|^2 window [0.81, 1.21) g^2 at 1 g = 0x2000000, as (|a|^2 >> 30) - low < width unsigned.
const uint32_t kPlausibleLow = 849347;
const uint32_t kPlausibleWidth = 419431;

// Old name of the tilt quaternion routine; local, so no second global definition exists.
inline void qel_compute_quat_from_accel(const int32_t acc[3], int32_t q[4]) { qeln_math_quat_from_accel_flt(acc, q); }

// q = q + q (x) (0, g): w -= x g0 + y g1 + z g2, and so on, all from the old q.
void integrate_gyro(const int32_t g[3], int32_t q[4])
{
    const int64_t w = q[0], x = q[1], y = q[2], z = q[3];
    const int64_t g0 = g[0], g1 = g[1], g2 = g[2];
    const int32_t dw = qel_low32(qel_wadd64(qel_wadd64(x * g0, y * g1), z * g2) >> 30);
    const int32_t dx = qel_low32(qel_wadd64(qel_wadd64(w * g0, y * g2), -(z * g1)) >> 30);
    const int32_t dy = qel_low32(qel_wadd64(qel_wadd64(w * g1, -(x * g2)), z * g0) >> 30);
    const int32_t dz = qel_low32(qel_wadd64(qel_wadd64(w * g2, x * g1), -(y * g0)) >> 30);
    q[0] = qel_wsub32(q[0], dw);
    q[1] = qel_wadd32(q[1], dx);
    q[2] = qel_wadd32(q[2], dy);
    q[3] = qel_wadd32(q[3], dz);
    qel_fusion_renormalise(q);
}

}  // namespace

extern "C" {

void kelbrin_init(KelbrinState* state, Zpu3SensorSetup* setup)
{
    memset(state, 0, sizeof *state);
    state->setup = setup;
    state->q[0] = QEL_Q30_ONE;
    state->gain_plausible = kGainPlausible;
    state->gain_full = QEL_Q30_ONE;
    state->plausibility_test = 1;
    state->first_step = 1;
}

void kelbrin(KelbrinState* state)
{
    const Zpu3SensorSetup* setup = state->setup;
    int32_t* q = state->q;
    if (state->first_step != 0) {
        state->first_step = 0;
        qel_compute_quat_from_accel(setup->accel, q);
    }
    integrate_gyro(setup->gyro_increment, q);

    int32_t* aw = state->accel_world;
    qel_fusion_to_world(q, setup->accel, aw);

    state->gain = state->gain_full;
    if (state->plausibility_test != 0) {
        state->gain = qel_low32(qel_wadd64((int64_t)aw[0] * aw[0], (int64_t)aw[1] * aw[1]) >> 30);
        state->accel_world_sq = qel_wadd32(state->gain, qel_low32(((int64_t)aw[2] * aw[2]) >> 30));
        if ((uint32_t)state->accel_world_sq - kPlausibleLow >= kPlausibleWidth) return;
        state->gain = state->gain_plausible;
    }
    state->correction[0] = qel_low32(((int64_t)state->gain * aw[1]) >> 30);
    state->correction[1] = qel_low32((-(int64_t)state->gain * aw[0]) >> 30);
    qel_fusion_level(state->correction[0], state->correction[1], q);
}

}  // extern "C"
