/* borsk: fixed-point spherical 9-axis orientation filter. Gyro, accelerometer and magnetometer
 * samples give three orientation outputs in the InterfaceOrientation record: a 6-axis quaternion
 * (gyro and accelerometer), a 9-axis quaternion (with the magnetometer heading) and an
 * accelerometer-plus-magnetometer quaternion without gyro, the last two with an accuracy angle
 * (q27, 421657428 = pi the worst). The gyro integrates into the record's delta quaternion; each
 * output is a filter quaternion multiplied by that delta.
 *
 * Units:
 * - quaternions q30 (w, x, y, z), body to world, world z up (the accelerometer reads +1 g on z at
 *   rest), world y towards magnetic north's horizontal part;
 * - gyro rate q30 with 1.0 = 2000 deg/s; the increment of a step is (rate x word 17) >> 30, a q30
 *   half-angle in radians (word 17 = p x 2^30 x (pi/180) x 1e-3 for a period of p us);
 * - acceleration int32 with 1 g = 0x2000000;
 * - magnetic field int32 in any unit up to about 6.7e6 (e.g. uT x 2^16, 50 uT = 3.3e6), the
 *   expected field magnitude in the same unit.
 *
 * Periods are given in microseconds; the filter works in milliseconds, max(1, (us x 1073742) >> 30),
 * computed in 64 bits. Derived parameter words that do not fit int32 saturate: the gyro angle
 * scale from 114592 us, the variance factors from 321 ms, the gyro variance factor from 2000 ms.
 * Usable periods are 1 us .. 114 ms.
 *
 * The caller owns the context; nothing here allocates or keeps global state. */
#ifndef QEL_CMODELS_MOTION_ORIENTATION_BORSK_H
#define QEL_CMODELS_MOTION_ORIENTATION_BORSK_H

#include <stdint.h>

#include "cmodels/outside/qeln_outside.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status flag bits of BorskState.status. */
#define BORSK_STATUS_GYR_VARIANCE_HIGH 0x01 /* gyro variance above 32000 */
#define BORSK_STATUS_GYR_STEADY 0x02        /* gyro accuracy 3 and every |rate| <= 0.65 */
#define BORSK_STATUS_GYR_FAST 0x04          /* some |rate| > 0.9 */
#define BORSK_STATUS_GYR_ABOVE_LIMIT 0x08   /* some |rate| above parameter word 21 */
#define BORSK_STATUS_GYR_ACCURATE 0x10      /* a gyro sample of accuracy 3 was seen */
#define BORSK_STATUS_ACC_ACCURATE 0x20
#define BORSK_STATUS_MAG_ACCURATE 0x40

#define BORSK_MASK_ACC_MAG 0x1
#define BORSK_MASK_6AXIS 0x2
#define BORSK_MASK_9AXIS 0x4

typedef struct BorskState {
    int32_t am_work[3];         /* 0..2 correction work vector of the accelerometer-plus-magnetometer path */
    int32_t acc_mean[3];        /* 3..5 */
    int32_t mag_mean[3];        /* 6..8 (samples x 10) */
    int32_t acc_var;            /* 9 */
    int32_t mag_var;            /* 10 */
    int32_t acc_time;           /* 11 (ms) */
    int32_t mag_time;           /* 12 */
    int32_t gyr_time;           /* 13 */
    int32_t inc_sat[3];         /* 14..16 saturated scaled increment */
    int32_t inc_mean[3];        /* 17..19 */
    int32_t gyr_var;            /* 20 */
    int32_t inc_sq;             /* 21 (sum of squares of the last increment) >> 30 */
    int32_t inc_last[3];        /* 22..24 */
    int32_t rate_last[3];       /* 25..27 */
    int32_t status;             /* 28 */
    int32_t acc_filter_time;    /* 29 */
    int32_t acc_int[3];         /* 30..32 acceleration in the integration frame */
    int32_t acc_noise;          /* 33 measurement noise */
    int32_t acc_gain;           /* 34 */
    int32_t acc_p;              /* 35 */
    int32_t acc_process;        /* 36 */
    int32_t acc_filt[3];        /* 37..39 */
    int32_t q6[4];              /* 40..43 */
    int32_t grav_pred[3];       /* 44..46 */
    int32_t tilt_corr[3];       /* 47..49 */
    int32_t mag_filter_time;    /* 50 */
    int32_t q9[4];              /* 51..54 */
    int32_t corr9[3];           /* 55..57 averaged 9-axis correction */
    int32_t corr9_tilt[3];      /* 58..60 */
    int32_t corr9_heading[3];   /* 61..63 */
    int32_t mag_int[3];         /* 64..66 magnetometer in the integration frame */
    int32_t mag_process;        /* 67 */
    int32_t mag_noise;          /* 68 */
    int32_t mag_gain;           /* 69 */
    int32_t mag_p;              /* 70 */
    int32_t mag_filt[3];        /* 71..73 */
    int32_t ref_time;           /* 74 reference tracking time (ms) */
    int32_t acc_scaled[3];      /* 75..77 */
    int32_t mag_scaled[3];      /* 78..80 */
    int32_t dot_sq;             /* 81 */
    int32_t cross_sq;           /* 82 */
    int32_t pair[2];            /* 83..84 */
    int32_t ref_pair[2];        /* 85..86 */
    int32_t ref_spread;         /* 87 */
    int32_t pair_mean[2];       /* 88..89 */
    int32_t pair_var;           /* 90 */
    int32_t peak;               /* 91 distance peak */
    int32_t settle;             /* 92 settle timer */
    int32_t acc_at_dist[3];     /* 93..95 */
    int32_t mag_at_dist[3];     /* 96..98 */
    int32_t acc_change;         /* 99 */
    int32_t mag_change;         /* 100 */
    int32_t anchor_q[4];        /* 101..104 */
    int32_t work[3];            /* 105..107 */
    int32_t anchor_dir[3];      /* 108..110 */
    int32_t anchored;           /* 111 */
    int32_t count_am;           /* 112 start-up correction counters */
    int32_t count_9;            /* 113 */
    int32_t count_6;            /* 114 */
} BorskState;

typedef struct BorskParam {
    int32_t ms_gyr, ms_acc, ms_mag;    /* 0..2 */
    int32_t us_gyr, us_acc, us_mag;    /* 3..5 */
    int32_t acc_var_factor;            /* 6 */
    int32_t mag_var_factor;            /* 7 */
    int32_t mag_gain_floor;            /* 8 */
    int32_t mag_gain_slope;            /* 9 */
    int32_t spread_growth;             /* 10 per ms */
    int32_t acc_tolerance;             /* 11 */
    int32_t mag_tolerance;             /* 12 */
    int32_t settle_ms;                 /* 13 */
    int32_t heading_floor;             /* 14 */
    int32_t heading_limit;             /* 15 (0 or less: no limit) */
    int32_t acc_noise_floor;           /* 16 */
    int32_t gyr_angle_scale;           /* 17 */
    int32_t gyr_var_factor;            /* 18 */
    int32_t acc_process;               /* 19 per ms */
    int32_t mag_process;               /* 20 per ms */
    int32_t gyr_rate_limit;            /* 21 */
} BorskParam;

typedef struct Borsk {
    BorskState state;
    BorskParam param;
    InterfaceOrientation iface;
} Borsk;

/* Sample records of the update steps. */
typedef struct BorskGyrSample {
    int32_t increment[3]; /* q30 half-angle of the step */
    int32_t rate[3];      /* q30, 1.0 = 2000 deg/s */
    int32_t accuracy;     /* 0..3, 3 best */
} BorskGyrSample;

typedef struct BorskSample {
    int32_t data[3];
    int32_t accuracy;
    int32_t field;        /* magnetometer: the expected field magnitude */
} BorskSample;

/* Mask 7, state reset, default parameters for 10000 us, then InterfaceOrientation_Reset, whose
 * result is returned. */
int32_t Borsk_Init(Borsk* ctx);
void Borsk_ResetState(BorskState* state);
void Borsk_ResetMagRef(BorskState* state);
void Borsk_Enable(int32_t* mask, int32_t bits);
void Borsk_Disable(int32_t* mask, int32_t bits);

void Borsk_SetDefaultParam(BorskParam* params, int32_t period_us);
void Borsk_SetDefaultParamAcc(BorskParam* params, int32_t period_us);
void Borsk_SetDefaultParamMag(BorskParam* params, int32_t period_us);
void Borsk_SetDefaultParamGyr(BorskParam* params, int32_t period_us);
void Borsk_SetCustomParamAcc(BorskParam* params, int32_t period_us, int32_t var_factor, int32_t noise,
                             int32_t noise_floor, int32_t tolerance);
void Borsk_SetCustomParamMag(BorskParam* params, int32_t period_us, int32_t var_factor, int32_t noise,
                             int32_t gain_floor, int32_t gain_slope, int32_t growth, int32_t tolerance,
                             int32_t settle_ms, int32_t heading_floor, int32_t rate_limit, int32_t heading_limit);
void Borsk_SetCustomParamGyr(BorskParam* params, int32_t period_us, int32_t factor);

void Borsk_UpdateGyr(Borsk* ctx, const BorskGyrSample* sample);
void Borsk_UpdateAcc(Borsk* ctx, const BorskSample* sample);
/* Does nothing before the first accelerometer step. */
void Borsk_UpdateMag(Borsk* ctx, const BorskSample* sample);
void Borsk_UpdateGyrData(Borsk* ctx, const int32_t rate[3], int32_t accuracy);
void Borsk_UpdateAccData(Borsk* ctx, const int32_t acc[3], int32_t accuracy);
void Borsk_UpdateMagData(Borsk* ctx, const int32_t mag[3], int32_t accuracy, int32_t field);
/* Gyro, accelerometer and magnetometer in that order, each with accuracy 3. */
void Borsk_UpdateData(Borsk* ctx, const int32_t acc[3], const int32_t mag[3], int32_t field, const int32_t rate[3]);
void Borsk_IntegrateGyro(const int32_t increment[3], int32_t q[4]);

#ifdef __cplusplus
}
#endif

#endif
