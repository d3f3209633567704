/* selvik: the exported interface of the gyro bias tracker (elmsk). It keeps the last bias the
 * caller gave and its accuracy, switches the tracking on and off, keeps the three sampling periods
 * and the two window lengths, derives the window lengths from the accelerometer and magnetometer
 * periods (the samples in 100 ms), and re-applies a caller bias given with a gyro sample.
 *
 * Units as in elmsk.h: biases in gyro rate units (q30, 1.0 = 2000 deg/s), periods in us; the
 * magnetometer is passed to the tracker multiplied by 10. Sampling periods of 1..20000 us are
 * accepted; 0, 20001 and more, and negative ones are refused with -1 and change nothing. */
#ifndef QEL_LIBEXPORT_QELN_CALIBRATION_SELVIK_H
#define QEL_LIBEXPORT_QELN_CALIBRATION_SELVIK_H

#include <stdint.h>

#include "cmodels/motion/calibration/elmsk.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QelnCalibrationGyroBiasTracker {
    Elmsk tracker;
    int32_t stored_bias[3];
    int32_t stored_accuracy; /* used as a signed byte */
    int8_t output_accuracy;
    int8_t reserved[3];
    int32_t gyro_period;
    int32_t acc_period;
    int32_t acc_window;
    int32_t mag_period;
    int32_t mag_window;
    int32_t tracking; /* 1: on */
} QelnCalibrationGyroBiasTracker;

void QelnCalibration_Elmsk_Init(QelnCalibrationGyroBiasTracker* ctx);
int32_t QelnCalibration_Elmsk_SetGyrSamplingPeriod(QelnCalibrationGyroBiasTracker* ctx, int32_t period_us);
int32_t QelnCalibration_Elmsk_SetAccSamplingPeriod(QelnCalibrationGyroBiasTracker* ctx, int32_t period_us);
int32_t QelnCalibration_Elmsk_SetMagSamplingPeriod(QelnCalibrationGyroBiasTracker* ctx, int32_t period_us);
void QelnCalibration_Elmsk_EnableTracking(QelnCalibrationGyroBiasTracker* ctx);
void QelnCalibration_Elmsk_DisableTracking(QelnCalibrationGyroBiasTracker* ctx);
/* Bias 0, accuracy 0; periods, windows and tracking kept. Until the next sampling-period setting
 * the tracker runs with the constants of Elmsk_SetParams(10000 us), not the interface's. */
void QelnCalibration_Elmsk_ResetStates(QelnCalibrationGyroBiasTracker* ctx);
void QelnCalibration_Elmsk_SetBias(QelnCalibrationGyroBiasTracker* ctx, const int32_t bias[3], int32_t accuracy);
int32_t QelnCalibration_Elmsk_GetAccuracy(const QelnCalibrationGyroBiasTracker* ctx);
void QelnCalibration_Elmsk_UpdateAcc(QelnCalibrationGyroBiasTracker* ctx, const int32_t sample[3]);
void QelnCalibration_Elmsk_UpdateMag(QelnCalibrationGyroBiasTracker* ctx, const int32_t m[3], int32_t accuracy);
/* bias_in may be NULL. Returns 0. */
int32_t QelnCalibration_Elmsk_UpdateGyr(QelnCalibrationGyroBiasTracker* ctx, const int32_t rate[3],
                                        const int32_t bias_in[3], int32_t accuracy, int32_t temperature,
                                        int32_t bias_out[3]);

#ifdef __cplusplus
}
#endif

#endif
