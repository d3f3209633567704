/* elmsk: gyro bias tracker. The bias-corrected gyro is integrated into a tracker quaternion;
 * accelerometer and magnetometer samples rotated into the inertial frame with it should stay
 * constant. Each sensor keeps a window reference and a quaternion of its own levelled toward it;
 * the levelling correction of a window, divided by the window time, observes the residual bias
 * across the sensor vector. A per-axis Carlson least-squares fit turns the observations into a
 * bias estimate, validated per axis into accuracies 0..3.
 *
 * Units: gyro rates q30 with 1.0 = 2000 deg/s; periods in microseconds; the bias inside the
 * tracker is q30 rad/s and leaves it as rate units (a q30 product with 30760437, entering divided
 * by it). Accelerometer and magnetometer samples in any common scale (1 g = 2^25 suits the
 * defaults). A sensor whose period P or window length R is 0 or less is idle: its samples are
 * ignored (Elmsk_SetParams with a period of 0 or above 50000 us gives such sensors). */
#ifndef QEL_CMODELS_MOTION_CALIBRATION_ELMSK_H
#define QEL_CMODELS_MOTION_CALIBRATION_ELMSK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ElmskSensorParam {
    int32_t period;           /* P, us */
    int32_t factor;           /* P / (P + c), q30 */
    int32_t variance_factor;  /* q30 */
    int32_t restart;          /* a restart sets the count to -(restart / P) */
    int32_t error_limit;      /* per sample: the window restarts past error_limit * R */
    int32_t window;           /* R, samples */
    int32_t correction_scale; /* (2000000 / (R P)) << 22, saturated; 0 when R P is 0 */
} ElmskSensorParam;

typedef struct ElmskSensor {
    int32_t reference[3];
    int32_t sums[3];
    int32_t quaternion[4];
    int32_t observation[3];
    int32_t direction[3]; /* reference direction in the body frame */
    int32_t variance[3];
    int32_t mean[3];
    int32_t noise;
    int32_t error;
    int32_t count;
    int32_t first_window;
    int32_t innovation[3];
} ElmskSensor;

typedef struct ElmskRls {
    int32_t estimate[4];
    int32_t S[10];       /* square-root covariance, packed by columns; diagonal S[0], S[2], S[5], S[9] */
    int32_t accuracy[3]; /* diagonal of S S^T, q15 */
    int32_t reserved;
} ElmskRls;

typedef struct Elmsk {
    /* 0: the estimate replaces the validated bias; else it adds into the running bias. The candidate
     * mean follows the running bias either way, so with 0 (where the running bias stays 0) an
     * accepted candidate sets the validated bias back to 0, at any accuracy up to 3. */
    int32_t flag;
    int32_t gyro_period;
    int32_t bias_variance_factor;
    int32_t temperature_factor;
    int32_t still_threshold;
    int32_t fit_accuracy_limit;
    int32_t start_covariance;
    int32_t spread_limit1;
    int32_t spread_limit2;
    int32_t variance_limit2;
    int32_t spread_limit3;
    int32_t variance_limit3;
    int32_t change_limit;
    ElmskSensorParam acc_param;
    ElmskSensorParam mag_param;
    int32_t reserved;
    int32_t running_bias[3];
    int32_t spread[3];
    int32_t validated_bias[3];
    int32_t set_bias[3];
    int32_t rate_mean;
    int32_t rate_variance;
    int32_t quaternion[4];
    int32_t rate_norm;
    int32_t first_temperature;
    int32_t accepted_temperature[3];
    int32_t temperature;
    int32_t candidate_variance[3];
    int32_t candidate_mean[3];
    int32_t accuracy[3];
    int32_t window_count;
    int32_t flags; /* bits 0..2 accelerometer window, 3..5 magnetometer window, 6 observation used, 7 still */
    int32_t previous_level[3];
    int32_t confirmations[3];
    int32_t fit_source; /* 1 accelerometer, 2 magnetometer */
    ElmskSensor acc;
    ElmskSensor mag;
    ElmskRls rls;
} Elmsk;

void Elmsk_Reset(Elmsk* r);
void Elmsk_ResetSensor(ElmskSensor* s);
void Elmsk_ResetRLS(ElmskRls* rls, int32_t start_covariance);
void Elmsk_SetParams(Elmsk* r, int32_t period_us, int32_t flag);
void Elmsk_SetCustomParams(Elmsk* r, int32_t flag, int32_t gyro_period, int32_t acc_period, int32_t acc_window,
                           int32_t mag_period, int32_t mag_window, int32_t acc_c, int32_t mag_c,
                           int32_t bias_variance_factor, int32_t acc_error_limit, int32_t mag_error_limit,
                           int32_t still_threshold, int32_t fit_accuracy_limit, int32_t acc_restart,
                           int32_t mag_restart, int32_t start_covariance, int32_t limit1, int32_t limit2,
                           int32_t variance2, int32_t limit3, int32_t variance3, int32_t change_limit);
void Elmsk_SetCustomParamsSensor(ElmskSensorParam* p, int32_t ignored, int32_t period, int32_t window, int32_t c,
                                 int32_t variance_factor, int32_t restart, int32_t error_limit);
/* bias in rate units; accuracy clamped to 0..3. */
void Elmsk_SetBias(Elmsk* r, const int32_t bias[3], int32_t accuracy);
void Elmsk_UpdateAccData(Elmsk* r, const int32_t sample[3]);
void Elmsk_UpdateMagData(Elmsk* r, const int32_t sample[3], int32_t accuracy);
void Elmsk_UpdateGyrData(Elmsk* r, const int32_t rate[3], int32_t temperature, int32_t bias_out[3],
                         int8_t* accuracy_out);
/* One sensor sample; returns the window flags (bits 0..2) and bit 6 when an observation is ready. */
int32_t Elmsk_UpdateSensor(Elmsk* r, ElmskSensor* s, const ElmskSensorParam* p, const int32_t sample[3],
                           int32_t still);
void Elmsk_UpdateQuat6x(ElmskSensor* s, const int32_t tracker[4], int32_t correction_scale);
/* Bit 0: every |rate_i| < 697932186; bit 2: some |rate_i| > 966367641. */
int32_t Elmsk_GetFlag(const int32_t rate[3]);
/* The fit on one sensor's observation; axes outside mask (bits 0..2) are skipped. */
void Elmsk_UpdateRLSQ15(Elmsk* r, ElmskSensor* s, int32_t noise, int32_t mask, int32_t source);
void Elmsk_ValidateBias(Elmsk* r);

#ifdef __cplusplus
}
#endif

#endif
