/* ulvest: fast no-motion gyro calibration. The gyro offset is the mean of a window of 2^n raw
 * samples taken while the device is still: every sample stays within k3 of the window's first
 * sample and, per axis, a fourth-cumulant statistic of the deviations is small.
 *
 * Units: raw gyro samples (any integer scale, typically 16-bit counts); scaled, calibrated and bias
 * words are raw * 2^15. The context is caller-owned; nothing is kept elsewhere. */
#ifndef QEL_CMODELS_MOTION_CALIBRATION_ULVEST_H
#define QEL_CMODELS_MOTION_CALIBRATION_ULVEST_H

#include <stdint.h>

#include "cmodels/outside/interface_calibration_gyr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UlvestParam {
    int32_t duration_us;     /* k0: shortest window duration */
    int32_t decimation;      /* k1: a decision runs on every (k1 + 1)-th update */
    int32_t window_exponent; /* n = k2, 0..15 */
    int32_t moment_shift;    /* a = k4, 0..15 */
    int32_t moment_limit;    /* k5: an axis passes when |statistic| < k5 */
    int32_t bias_limit;      /* k6: largest accepted |bias| (raw * 2^15) */
    int32_t tag_limit;       /* k7: tag drift that ends a calibration */
    int32_t window_length;   /* 2^n */
    int32_t deviation_limit; /* k3: largest |sample - reference| in a window (raw units) */
} UlvestParam;

typedef struct UlvestMoments {
    int32_t s1, s2, s3;  /* sums of d, d^2, d^3 (wrapping) */
    uint32_t s4_low;     /* sum of d^4, 64 bits, low word first */
    int32_t s4_high;
    int32_t statistic;   /* M >> 31 of the last test */
} UlvestMoments;

typedef struct UlvestState {
    int32_t decision_counter;
    int32_t calibration_tag;
    int32_t count;
    int32_t sums[3];
    int32_t reference[3];
    UlvestMoments moments[3];
    int32_t reserved[3];
} UlvestState;

typedef struct Ulvest {
    InterfaceCalibrationGyrFxp iface;
    UlvestParam param;
    UlvestState state;
} Ulvest;

void Ulvest_Init(Ulvest* ctx);
void Ulvest_ResetState(UlvestState* state);
void Ulvest_SetDefaultParam(UlvestParam* p);
void Ulvest_SetMobileLowPowerParam(UlvestParam* p);
void Ulvest_SetMobileLowNoiseParam(UlvestParam* p);
void Ulvest_SetHMDParam(UlvestParam* p);
/* k2 (n) and k4 (a) are clamped to 0..15. */
void Ulvest_SetCustomParam(UlvestParam* p, int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5,
                           int32_t k6, int32_t k7);
void Ulvest_GetCustomParam(const UlvestParam* p, int32_t* k0, int32_t* k1, int32_t* k2, int32_t* k3, int32_t* k4,
                           int32_t* k5, int32_t* k6, int32_t* k7);
/* Sets k1 so that 2^n decimated samples last at least k0; a period below 1 is ignored. */
void Ulvest_SetSamplingPeriod(UlvestParam* p, int32_t period_us);
/* Status 0: a new window starts at the next decision. */
void Ulvest_Recalibrate(InterfaceCalibrationGyrFxp* iface);
void Ulvest_Update(UlvestState* state, const UlvestParam* p, InterfaceCalibrationGyrFxp* iface);
/* Stores the tag and the raw sample, then Ulvest_Update. */
void Ulvest_UpdateData(Ulvest* ctx, const int32_t g[3], int32_t tag);

#ifdef __cplusplus
}
#endif

#endif
