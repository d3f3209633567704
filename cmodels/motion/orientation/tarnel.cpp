// tarnel: the motion processor's 3-axis levelling step from the world direction of the gyro.
#include "cmodels/motion/orientation/tarnel.h"

#include <string.h>

#include "cmodels/motion/orientation/fusion_step.h"
#include "math/qel_fixed.h"

static_assert(sizeof(TarnelState) == 31 * 4, "TarnelState is read up to word 30");
static_assert(sizeof(TarnelOutput) == 28, "the output record is 7 words");

extern "C" {

void tarnel_init(TarnelOutput* out, TarnelState* state)
{
    state->cleared = 0;
    state->gain = QEL_Q30_ONE;
    state->q[0] = QEL_Q30_ONE;
    memset(out, 0, sizeof *out);
}

int32_t tarnel(TarnelOutput* out, TarnelState* state)
{
    int32_t* gw = out->gyro_world;
    qel_fusion_to_world(state->q, state->gyro, gw);
    // The two terms are K times the horizontal part of gw crossed with world up, (gw_y, -gw_x);
    // with K = 0x40000000 (1.0) and gw = (0, 0x10000000, g_z) the correction is (0x10000000, 0).
    out->correction[0] = qel_low32(((int64_t)state->gain * gw[1]) >> 30);
    out->correction[1] = qel_low32((-(int64_t)state->gain * gw[0]) >> 30);
    // The step starts from the correction just written to the output, so the output record must be
    // filled before this call.
    qel_fusion_level(out->correction[0], out->correction[1], state->q);
    state->vertical = gw[2];
    return gw[2];
}

}  // extern "C"
