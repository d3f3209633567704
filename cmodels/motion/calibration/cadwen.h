/* cadwen: offset (hard iron) and field norm of a magnetometer, or offset of an accelerometer, by a
 * recursive least-squares sphere fit (Bierman UD form, four terms: a radius term and the three
 * centre coordinates) on the window means of the uncalibrated samples, with constraints from the
 * device orientation. A new offset is accepted only when the fit's covariance, its innovations and
 * its radius pass their tests; acceptance gives an accuracy of 1 to 3.
 *
 * Units. Samples are int32 in the sensor's own units; the fit works on sample >> k2 (the input
 * shift) read as q15. The defaults assume a magnetometer in uT * 2^16 (k2 = 5, radius window
 * 18..125 uT) and an accelerometer with 1 g = 2^25 (k2 = 10, radius window 0.95..1.05 g).
 * Quaternions are q30 (w, x, y, z) and rotate the inertial frame into the body frame: a body
 * sample is R_ItoB(q) times the inertial field, plus the offset. Periods are in microseconds.
 *
 * Cadwen_UpdateGyrData takes a rate whose increment is rate * (period >> 1) >> 16 as a q30
 * half angle: its unit is 2^46 / 10^6 per rad/s (about 70368744 per rad/s), not the q30 2000 deg/s
 * of the gyro bias tracker.
 *
 * Every record is caller-owned; nothing is kept elsewhere. */
#ifndef QEL_CMODELS_MOTION_CALIBRATION_CADWEN_H
#define QEL_CMODELS_MOTION_CALIBRATION_CADWEN_H

#include <stdint.h>

#include "cmodels/outside/interface_calibration_gyr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of an update. */
#define CADWEN_NO_POINT 0
#define CADWEN_POINT_USED 1
#define CADWEN_OFFSET_ACCEPTED 2
/* Refusal of Cadwen_SetCustomParam and "no norm yet" of Cadwen_GetFieldNorm. */
#define CADWEN_REFUSED 32

/* Step codes recorded in the state (informative only): where the last update ended. */
#define CADWEN_STEP_INPUT_VARIANCE 1
#define CADWEN_STEP_RESTART 2
#define CADWEN_STEP_COLLECTING 4
#define CADWEN_STEP_NO_POINT 6
#define CADWEN_STEP_REFERENCE 7
#define CADWEN_STEP_COVARIANCE 10
#define CADWEN_STEP_ACCEPTANCE 16

/* 336 bytes. */
typedef struct CadwenState {
    int32_t accepted_x[4]; /* accepted fit: x, D diagonal, U packed (u01, u02, u12, u03, u13, u23) */
    int32_t accepted_d[4];
    int32_t accepted_u[6];
    int32_t x[4];          /* working fit: x[0] radius term, x[1..3] centre (q15, shifted units) */
    int32_t d[4];
    int32_t u[6];
    int32_t accepted_radius; /* q15, shifted units */
    int32_t radius;          /* radius of the current sample against the working centre */
    int32_t cov_metric;
    int32_t cov_level;
    int32_t accuracy;        /* 0..3 */
    int32_t tag_at_acceptance;
    int32_t offset[3];       /* input units */
    int32_t reference[3];    /* shifted units, subtracted before the fit */
    int32_t reference_at_acceptance[3];
    int32_t shifted_mean[3];
    int32_t previous_mean[3]; /* centred mean at the last orientation constraint */
    int32_t last_point[3];    /* centred mean of the last data point */
    int32_t quat[4];          /* current orientation */
    int32_t constraint_quat[4];
    int32_t quat_dot;
    int32_t quat_accuracy;
    int32_t disturbance_timer; /* us; 0 after reset, so the first time base is settling too */
    int32_t gyro_gap_timer;    /* us since the last quaternion entry, up to the time base */
    int32_t collecting_timer;  /* us */
    int32_t fresh_start;
    int32_t collecting;
    int32_t take_reference;
    int32_t status;            /* 1 fitting, 2 restarting */
    int32_t step;              /* CADWEN_STEP_* */
    int32_t largest_innovation;
    int32_t variance[3];       /* of the input, raw units^2 >> 30 */
    int32_t mean[3];           /* of the input, raw units */
    int32_t gyro_time;         /* us since the last due constraint */
    int32_t pending_points;
    int32_t retries;
    int32_t reserved[4];
} CadwenState;

/* 26 int32 words: period, time base, then k1..k23 (word 15 unused). */
typedef struct CadwenParam {
    int32_t period;            /* word 0, us */
    int32_t time_base;         /* word 1, 1000000 */
    int32_t mode;              /* k1: 0 magnetometer, 1 accelerometer (reference fixed at 0) */
    int32_t input_shift;       /* k2: 0..31 */
    int32_t variance_max;      /* k3: largest input variance (z: 2 k3) */
    int32_t forgetting;        /* k4: q30, <= 1.0 */
    int32_t mean_jump;         /* k5 */
    int32_t radius_tolerance;  /* k6 */
    int32_t innovation_restart;/* k7 */
    int32_t tag_step;          /* k8 */
    int32_t quat_dot_max;      /* k9 */
    int32_t change_fresh;      /* k10 */
    int32_t change;            /* k11 */
    int32_t point_process_noise;   /* k12 */
    int32_t point_meas_noise;      /* k13 */
    int32_t unused15;
    int32_t constraint_process_noise; /* k14 */
    int32_t constraint_meas_noise;    /* k15 */
    int32_t innovation_accept; /* k16 */
    int32_t radius_change;     /* k17 */
    int32_t k18;               /* stored, not used */
    int32_t radius_max;        /* k19 (exclusive) */
    int32_t radius_min;        /* k20 (exclusive) */
    int32_t cov_level1;        /* k21 */
    int32_t cov_level2;        /* k22 */
    int32_t cov_level3;        /* k23 */
} CadwenParam;

typedef struct CadwenData {
    int32_t tag;
    int32_t sample[3];
    int32_t offset[3];   /* out, input units */
    int32_t field_norm;  /* out, input units, written at acceptance */
    int32_t accuracy;    /* out, 0..3 */
} CadwenData;

typedef struct Cadwen {
    CadwenState state;
    CadwenParam params;
    CadwenData data;
} Cadwen;

/* offset may be null. Resets the state and sets the period (a period <= 0 leaves it). */
void Cadwen_Init(Cadwen* ctx, const int32_t offset[3], int32_t period);
void Cadwen_ResetState(CadwenState* state, const int32_t offset[3]);
void Cadwen_RLS_Reset0(CadwenState* state);
/* 1, 2, 3 set that accuracy; anything else sets 0. The working fit restarts. */
void Cadwen_SetAccuracy(CadwenState* state, const CadwenParam* params, int32_t accuracy);
void Cadwen_SetTimeStamp(CadwenParam* params, int32_t period);
/* 0, or CADWEN_REFUSED with nothing stored when: period < 0, any of k2..k23 < 0, k2 >= 32,
 * k4 > 0x40000000, k7 < k16, k19 < k20, or not k21 >= k22 >= k23. */
int32_t Cadwen_SetCustomParam(CadwenParam* params, int32_t period, int32_t k1, int32_t k2, int32_t k3, int32_t k4,
                              int32_t k5, int32_t k6, int32_t k7, int32_t k8, int32_t k9, int32_t k10, int32_t k11,
                              int32_t k12, int32_t k13, int32_t k14, int32_t k15, int32_t k16, int32_t k17,
                              int32_t k18, int32_t k19, int32_t k20, int32_t k21, int32_t k22, int32_t k23);
void Cadwen_SetDefaultParamMag(CadwenParam* params, int32_t period);
/* k4 = period << 13, at most 0x20000000, from the period in force after the period setting. */
void Cadwen_SetDefaultParamAcc(CadwenParam* params, int32_t period);

/* One sample (data->tag, data->sample); writes data->offset and data->accuracy, and at acceptance
 * data->field_norm. Returns CADWEN_NO_POINT, CADWEN_POINT_USED or CADWEN_OFFSET_ACCEPTED. */
int32_t Cadwen_UpdateUncalibrated(CadwenState* state, const CadwenParam* params, CadwenData* data);
/* The same on the context's records; offset_out and accuracy_out may be null. */
int32_t Cadwen_UpdateUncalibratedData(Cadwen* ctx, const int32_t sample[3], int32_t tag, int32_t offset_out[3],
                                      int32_t* accuracy_out);

/* Orientation entries. Each first accounts the gyro time (with params->period). */
void Cadwen_UpdateGyr(CadwenState* state, const CadwenParam* params, InterfaceCalibrationGyrFxp* iface);
/* Takes the record's quaternion and accuracy as the current ones (no time accounting). */
void Cadwen_UpdateQuat(CadwenState* state, const CadwenParam* params, const InterfaceCalibrationGyrFxp* iface);
void Cadwen_UpdateGyrData(Cadwen* ctx, const int32_t rate[3], int32_t period, int32_t accuracy);
void Cadwen_UpdateQuatData(Cadwen* ctx, const int32_t q[4], int32_t accuracy);

/* CADWEN_REFUSED while the accuracy is 0; else 0 and *norm_out = accepted radius << k2. The state
 * must be the one of a Cadwen context: k2 is read from the parameter record that follows it. */
int32_t Cadwen_GetFieldNorm(const CadwenState* state, int32_t* norm_out);

#ifdef __cplusplus
}
#endif

#endif
