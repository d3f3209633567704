// Sample runs for the 5-axis twins' input tables (jorvat_vectors.cpp, fenwo_vectors.cpp), in
// integers only: a body still, turning at a constant rate, and still again, its gravity read by an
// accelerometer with one axis stuck beyond the rail (each axis, either sign); a run without a stuck
// axis; a run of any samples. The orientation advances by the same q30 half-angle increment the
// module derives from the rate (rate x kScale >> 30), through outside-layer and amblin routines.
#ifndef QEL_TESTS_MODULES_FIVE_AXIS_RUN_H
#define QEL_TESTS_MODULES_FIVE_AXIS_RUN_H

#include "cmodels/outside/qeln_outside.h"
#include "math/amblin.h"
#include "tests/modules/vectors/qelv.h"

namespace qelv {

class FiveAxisRun {
public:
    static const uint32_t kRuns = 8;
    static const int kSamples = 700;
    static const int32_t kScale = 187403301;  // 10 ms at 1.0 = 2000 deg/s: q30 half angle per step
    static const int32_t kG = 0x2000000;
    static const int32_t kStuck = 0x3333333;  // 1.6 g

    explicit FiveAxisRun(Inputs& in) : in_(in) {}

    void start(uint32_t run)
    {
        run_ = run;
        q_[0] = 0x3A000000;
        q_[1] = 0x8000000 * (int32_t)(run % 4 + 1) / 2;
        q_[2] = -0x6000000;
        q_[3] = 0x4000000 * (int32_t)(run % 3);
        qeln_normalize_quaternion_q30(q_);
        in_.rangeN(turn_, 3, -0x1000000, 0x1000000);  // up to about 30 deg/s
    }

    void next(int n, int32_t acc[3], int32_t rate[3])
    {
        if (run_ == kRuns - 1) {
            in_.anyN(acc, 3);
            in_.anyN(rate, 3);
            return;
        }
        const bool turning = n >= 300 && n < 500;
        for (int k = 0; k < 3; ++k) rate[k] = turning ? turn_[k] + in_.range(-0x1000, 0x1000) : in_.range(-0x1000, 0x1000);
        const int32_t p[4] = {0x40000000, (int32_t)(((int64_t)rate[0] * kScale) >> 30),
                              (int32_t)(((int64_t)rate[1] * kScale) >> 30), (int32_t)(((int64_t)rate[2] * kScale) >> 30)};
        qeln_math_quat_mult_fxp(q_, p, q_);
        qeln_normalize_quaternion_q30(q_);
        const int32_t up[3] = {0, 0, kG};
        qeln_math_quat_rotate_ItoB_fxp(q_, up, acc);
        for (int k = 0; k < 3; ++k) acc[k] += in_.range(-0x20000, 0x20000);
        if (run_ < 6) acc[run_ / 2] = run_ % 2 ? -kStuck : kStuck;
    }

private:
    Inputs& in_;
    uint32_t run_ = 0;
    int32_t q_[4] = {0x40000000, 0, 0, 0};
    int32_t turn_[3] = {0, 0, 0};
};

}  // namespace qelv

#endif
