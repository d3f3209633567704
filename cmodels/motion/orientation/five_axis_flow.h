// The flow that the 5-axis twins (jorvat, fenwo) share, on either state record: reset of both
// candidates and the update steps 2 to 6 and 9. C++ only, included by the two module sources;
// nothing here is exported (the templates are static, so no instance becomes a weak global).
#ifndef QEL_CMODELS_MOTION_ORIENTATION_FIVE_AXIS_FLOW_H
#define QEL_CMODELS_MOTION_ORIENTATION_FIVE_AXIS_FLOW_H

#include <string.h>

#include "cmodels/motion/orientation/five_axis.h"
#include "cmodels/motion/orientation/kelbrin.h"

namespace qel_five_axis {

// Clears the state, sets up both sensor records and fusion states, and starts both reference
// quaternions at w = 1.
template <typename State>
static void reset_candidates(State* s)
{
    memset(s, 0, sizeof *s);
    zpu3_sensor_setup_init(&s->setup1, 0x88, 11, 0x88, 0x999999A, 0x3E80000, 1);
    zpu3_sensor_setup_init(&s->setup2, 0x88, 11, 0x88, 0x999999A, 0x3E80000, 1);
    kelbrin_init(&s->fusion1, &s->setup1);
    kelbrin_init(&s->fusion2, &s->setup2);
    s->ref_q[0][0] = QEL_Q30_ONE;
    s->ref_q[1][0] = QEL_Q30_ONE;
}

// Steps 2 to 6: the axis check; not ready, the first-step flag is set and false returned.
// Otherwise both accelerations are corrected, on the first ready step split into the two roots
// (init_roots returns the root; 0 decides candidate 1) and both quaternions started from them
// (from_accel), and both fusion steps run.
template <typename State, typename InitRoots, typename FromAccel>
static bool advance_candidates(State* s, InitRoots init_roots, FromAccel from_accel)
{
    s->mask = qel_five_axis_check(&s->check.axes, s->setup1.accel_check);
    s->check.mask = s->mask;
    if (!s->check.axes.ready) {
        s->first_step = 1;
        return false;
    }
    int32_t* a1 = s->setup1.accel;
    int32_t* a2 = s->setup2.accel;
    qel_five_axis_correct_both(s->fusion1.q, s->fusion2.q, s->mask, a1, a2);
    if (s->first_step) {
        if (init_roots(s->mask, a1, a2) == 0) s->check.decision = 1;
        from_accel(a1, s->fusion1.q);
        from_accel(a2, s->fusion2.q);
        memcpy(s->ref_q[0], s->fusion1.q, sizeof s->ref_q[0]);
        memcpy(s->ref_q[1], s->fusion2.q, sizeof s->ref_q[1]);
        memcpy(s->prev_acc, a1, sizeof s->prev_acc);
    }
    kelbrin(&s->fusion1);
    kelbrin(&s->fusion2);
    return true;
}

// Step 9: the decision kept, the previous acceleration taken, the first-step flag cleared.
template <typename State>
static void finish_step(State* s)
{
    s->decision = s->check.decision;
    memcpy(s->prev_acc, s->setup1.accel, sizeof s->prev_acc);
    s->first_step = 0;
}

}  // namespace qel_five_axis

#endif
