// Stand-in for the companion libraries' gyro-calibration interface record routines.
#include "cmodels/outside/interface_calibration_gyr.h"

#include "cmodels/outside/qeln_outside.h"
#include "math/qel_fixed.h"

static_assert(sizeof(InterfaceCalibrationGyrFxp) == 100, "the record is 100 bytes");
static_assert(__builtin_offsetof(InterfaceCalibrationGyrFxp, accuracy) == 64, "accuracy at byte 64");
static_assert(__builtin_offsetof(InterfaceCalibrationGyrFxp, quat) == 84, "quaternion at byte 84");

namespace {

// 1.5 in q30, the constant term of the Newton factor.
const int32_t kOneAndHalfQ30 = 0x60000000;

// One Newton step towards unit length: q = q (1.5 - |q|^2 / 2).
void renormalise(int32_t q[4])
{
    const int64_t s = (int64_t)qel_sum_sq_shr30(q, 4);
    // For |q|^2 = 1 + e the factor is about 1 - e/2; s = 0x44000000 (1.0625) gives k = 0x60000000
    // - 0x22000000 = 0x3E000000 (0.96875).
    const int32_t k = qel_low32(kOneAndHalfQ30 - (s >> 1));
    for (int i = 0; i < 4; ++i) q[i] = qel_low32(((int64_t)q[i] * k) >> 30);
}

}  // namespace

extern "C" {

void InterfaceCalibrationGyrFxp_Reset(InterfaceCalibrationGyrFxp* iface)
{
    int32_t* words = reinterpret_cast<int32_t*>(iface);
    // The static_assert above fixes the record at 25 words, so this loop clears every field.
    for (unsigned i = 0; i < sizeof(*iface) / sizeof(int32_t); ++i) words[i] = 0;
    // The identity has to be set after the clear, or the quaternion would be all zero.
    iface->quat[0] = QEL_Q30_ONE;
}

void InterfaceCalibrationGyrFxp_UpdateQuaternion(InterfaceCalibrationGyrFxp* iface, const void* params,
                                                 InterfaceCalibrationGyrFxp* out)
{
    (void)params;
    (void)out;
    int32_t g[3];
    for (int i = 0; i < 3; ++i) g[i] = qel_low32(((int64_t)iface->calibrated[i] * iface->rate_scale) >> 30);
    const int32_t half_sq = qel_low32((int64_t)(qel_sum_sq_shr30(g, 3) >> 1));
    // (1 - |g|^2/2, g) is the second-order form of (cos|g|, sin|g| g/|g|); g = (0x100000, 0, 0)
    // gives |g|^2 >> 30 = 0x400 and w = 0x3FFFFE00.
    const int32_t p[4] = {qel_wsub32(QEL_Q30_ONE, half_sq), g[0], g[1], g[2]};
    qeln_math_quat_mult_fxp(iface->quat, p, iface->quat);
    // A q30 product of two near-unit quaternions is only near unit, so each call pulls the length
    // back toward 1.
    renormalise(iface->quat);
}

}  // extern "C"
