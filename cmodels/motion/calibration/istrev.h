/* istrev: gyro temperature compensation. Bias samples from a no-motion detector (three axes at
 * once) and from a bias tracker (per axis) are collected into 16 temperature bins per source; a
 * least-squares line bias = slope * T + c per axis is fitted over the bins and its slope
 * low-passed; the compensated bias is the last no-motion bias moved along that slope to the
 * current temperature.
 *
 * Units: temperatures in q15 degrees Celsius (1 degree = 0x8000), biases in any q15-scaled integer
 * unit, slopes q15 (bias units per degree times 2^15), factors q30. Bins count as filled while
 * their tag is non-zero, so the caller's tags must be non-zero. The state is caller-owned; the
 * inputs and outputs of qel_update_gyro_tc_lib are fields of it. */
#ifndef QEL_CMODELS_MOTION_CALIBRATION_ISTREV_H
#define QEL_CMODELS_MOTION_CALIBRATION_ISTREV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QEL_GTC_BINS 16

typedef struct QelGtcBin {
    int32_t temperature;
    int32_t tag;         /* non-zero: filled */
    int32_t model_error; /* |b - model(T)| at the last fit */
} QelGtcBin;

typedef struct QelGtcBinning {
    int32_t lowest;
    int32_t highest;
    int32_t range;
    int32_t width;        /* 32768 */
    int16_t count;        /* filled bins, at most 16 */
    int16_t ring_index;   /* the bin being written */
    int32_t started;
    int32_t current_temperature;
    int32_t slope_factor;       /* q30 */
    int32_t temperature_factor; /* q30 */
    int32_t bias_factor;        /* q30 */
    int32_t valid;
    int32_t largest_error;
    int16_t largest_index;
    int16_t slope_filter_started;
} QelGtcBinning;

typedef struct QelGtcInputs {
    int32_t temperature;
    int32_t no_motion_bias[3];
    int16_t suppress_slope;    /* 1: the compensation returns the offset alone */
    int16_t new_no_motion;     /* non-zero: no_motion_bias is a new sample */
    int16_t new_tracker[3];    /* non-zero: tracker_bias[i] is a new sample */
    int32_t tracker_bias[3];
    int32_t tag;               /* non-zero */
} QelGtcInputs;

typedef struct QelGtcOutputs {
    int32_t bias[3];           /* compensated bias at the input temperature */
    int32_t slopes[3];         /* slopes in use */
    int32_t status;            /* 0..3 tracker axes in use, 4 the no-motion model */
    int32_t tag_present;
    int16_t active[3];         /* per axis: the compensation follows a slope */
    int32_t update_counter;
} QelGtcOutputs;

typedef struct QelGtcState {
    QelGtcBin no_motion_bins[QEL_GTC_BINS];
    int32_t no_motion_bin_bias[3][QEL_GTC_BINS];
    QelGtcBin tracker_bins[3][QEL_GTC_BINS];
    int32_t tracker_bin_bias[3][QEL_GTC_BINS];
    int32_t slope_lp[3];            /* the slopes in use */
    int32_t no_motion_slope[3];
    int32_t no_motion_error[3];     /* mean fit errors */
    int32_t tracker_slope[3];
    int32_t tracker_error[3];
    int32_t largest_error[3];       /* per axis, of the no-motion fit */
    int16_t largest_index[3];
    int32_t offset[3];              /* the last no-motion bias */
    int32_t reference_temperature;
    int32_t reference_tag;
    QelGtcBinning no_motion;
    QelGtcBinning tracker[3];
    int32_t status;
    int32_t suppress_slope;
    QelGtcInputs in;
    QelGtcOutputs out;
} QelGtcState;

void qel_init_gyro_ts(QelGtcState* state);
void qel_init_gyro_tc_lib(QelGtcState* state);
void qel_reset_gyro_tc_lib(QelGtcState* state);
/* One step on state->in; writes state->out. */
void qel_update_gyro_tc_lib(QelGtcState* state);
/* Starts the slope filters whose models became valid, copies the slopes in use to slopes_out
 * (when given) and returns the status. */
int32_t qel_get_gyro_ts(QelGtcState* state, int32_t slopes_out[3]);
/* Compensated bias for temperature T. */
void qel_gtc_data_cb(QelGtcState* state, int32_t bias_out[3], int32_t T);

#ifdef __cplusplus
}
#endif

#endif
