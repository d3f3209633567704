/* hollem: the motion-processor model of the compass hard-iron calibration. A sphere fit by a
 * UD-factorised (Bierman) recursive least-squares step on widely spaced compass samples, with a
 * warm-up, restarts on disturbances, a covariance and innovation gate, and a field-magnitude
 * check before a new bias is published.
 *
 * Units: the compass input is int32 in uT * 2^16 (the fit works on input >> 5 read as q15, the
 * magnitude on >> 6); the published bias is in input units.
 *
 * Single instance: the working fit and the work values live in file-scope variables of this
 * module, beside the caller's HollemState. Two HollemState records would share one working fit;
 * hollem_init starts the one instance over (state and file-scope variables). */
#ifndef QEL_CMODELS_MOTION_CALIBRATION_HOLLEM_H
#define QEL_CMODELS_MOTION_CALIBRATION_HOLLEM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Return of hollem: 0, or 5 when the sample only set the first reference. */
#define HOLLEM_FIRST_REFERENCE 5

/* Step codes (state.step). */
#define HOLLEM_STEP_COLLECT_START 1
#define HOLLEM_STEP_COLLECTING 2
#define HOLLEM_STEP_CONSISTENT 4
#define HOLLEM_STEP_RESTORED 6
#define HOLLEM_STEP_COLLECT_GROW 7

/* 304 bytes. */
typedef struct HollemState {
    int32_t reference[3];          /* centre the samples are measured from (input >> 5) */
    int32_t accepted_reference[3]; /* reference of the last published bias */
    int16_t status;                /* 1 running, 2 warming up */
    int16_t step;                  /* HOLLEM_STEP_* */
    int16_t collecting;
    int16_t warmup_counter;
    int16_t collecting_counter;
    int16_t point_pending;
    int32_t accepted_magnitude;
    int32_t magnitude;             /* of the current calibrated sample */
    int32_t accepted_x[4];
    int32_t accepted_d[4];
    int32_t accepted_u[6];
    int32_t x[4];                  /* working fit: x[0] radius term, x[1..3] centre */
    int32_t d[4];
    int32_t u[6];                  /* u01, u02, u12, u03, u13, u23 */
    int32_t process_noise;
    int32_t innovation;
    int32_t cov_metric;
    int16_t calibrated;            /* a bias was published */
    int16_t first_point;
    int16_t fresh;                 /* no magnitude reference yet */
    int16_t reserved16;
    int32_t meas_noise;            /* q15 */
    int32_t meas_noise_inverse;    /* q15 */
    int16_t warmup_length;
    int16_t reserved16b;
    int32_t magnitude_tolerance;
    int32_t last_point[3];
    int32_t point_change[3];
    int32_t sample[3];             /* input >> 5, then centred */
    int32_t input[3];              /* raw compass sample, written by the caller */
    int32_t bias[3];               /* published bias, input units */
    int32_t calibrated_sample[3];  /* input minus the current bias, written by the caller */
    int32_t d_reset;
    int32_t reserved[9];
} HollemState;

void hollem_init(HollemState* state);
/* One compass sample: the caller writes state->input and state->calibrated_sample first and reads
 * state->bias and state->calibrated after. Returns 0 or HOLLEM_FIRST_REFERENCE. */
int32_t hollem(HollemState* state);

#ifdef __cplusplus
}
#endif

#endif
