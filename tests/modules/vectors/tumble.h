// A magnetometer (or accelerometer) tumbling slowly through many orientations, in integers only,
// for the input tables of the calibration modules: the orientation advances by a q30 half-angle
// increment each sample (the axis changes now and then), the body field is the inertial field
// rotated into the body frame plus the hard-iron offset and a little noise. Built on outside-layer
// and amblin routines, which the same comparison proves equal on host and target.
#ifndef QEL_TESTS_MODULES_VECTORS_TUMBLE_H
#define QEL_TESTS_MODULES_VECTORS_TUMBLE_H

#include "cmodels/outside/qeln_outside.h"
#include "math/amblin.h"
#include "tests/modules/vectors/qelv.h"

namespace qelv {

class Tumble {
public:
    // field: inertial field in sample units; offset: added in the body frame; noise: +- range.
    Tumble(Inputs& in, const int32_t field[3], const int32_t offset[3], int32_t noise, int32_t step)
        : in_(in), noise_(noise), step_(step)
    {
        for (int k = 0; k < 3; ++k) {
            field_[k] = field[k];
            offset_[k] = offset[k];
        }
        newAxis();
    }

    // Advances one sample: the increment g (q30 half angle), the orientation q and the sample.
    void next()
    {
        if (++count_ % 100 == 0) newAxis();
        int32_t inc[4] = {0x40000000, g_[0], g_[1], g_[2]};
        qeln_math_quat_mult_fxp(q_, inc, q_);
        qeln_normalize_quaternion_q30(q_);
        int32_t body[3];
        qeln_math_quat_rotate_ItoB_fxp(q_, field_, body);
        for (int k = 0; k < 3; ++k) sample_[k] = body[k] + offset_[k] + in_.range(-noise_, noise_);
    }

    const int32_t* g() const { return g_; }
    const int32_t* q() const { return q_; }
    const int32_t* sample() const { return sample_; }

private:
    void newAxis()
    {
        int32_t axis[3];
        in_.rangeN(axis, 3, -0x40000000, 0x40000000);
        qel_vector3_normalize_Q30(axis, axis);
        for (int k = 0; k < 3; ++k) g_[k] = (int32_t)(((int64_t)axis[k] * step_) >> 30);
    }

    Inputs& in_;
    int32_t field_[3], offset_[3], noise_, step_;
    int32_t g_[3] = {0, 0, 0};
    int32_t q_[4] = {0x40000000, 0, 0, 0};
    int32_t sample_[3] = {0, 0, 0};
    uint32_t count_ = 0;
};

}  // namespace qelv

#endif
