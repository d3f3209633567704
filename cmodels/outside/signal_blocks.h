/* Signal blocks of the companion libraries that the gesture modules call: fixed-point biquads,
 * a hysteresis relay and an integer still detector. Like qeln_outside.h, this is our own stand-in
 * for those libraries, built beside the modules (host and target), not a deliverable.
 *
 * Records are caller-owned plain words; their sizes (10 and 18 words for the biquads, 3 for the
 * relay) are the ones the callers' records reserve. */
#ifndef QEL_CMODELS_OUTSIDE_SIGNAL_BLOCKS_H
#define QEL_CMODELS_OUTSIDE_SIGNAL_BLOCKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Biquad, direct form I, coefficients in q30:
 *   y = gain * (b0 x + b1 x1 + b2 x2) - a1 y1 - a2 y2
 * Every product is formed in 64 bits and rounded to the input's unit, so the filter works on
 * any int32 signal; the output saturates at the int32 limits. */
typedef struct Kerno_BiquadCoefficients {
    int32_t gain, b0, b1, b2, a1, a2;
} Kerno_BiquadCoefficients;

typedef struct Kerno_BiquadChannel {
    int32_t x1, x2, y1, y2;
} Kerno_BiquadChannel;

typedef struct Kerno_1dBiquadFilter {
    Kerno_BiquadCoefficients c;
    Kerno_BiquadChannel ch;
} Kerno_1dBiquadFilter;

typedef struct Kerno_3dBiquadFilter {
    Kerno_BiquadCoefficients c;
    Kerno_BiquadChannel ch[3];
} Kerno_3dBiquadFilter;

/* Stores the coefficients and clears the history. */
void Kerno_1dBiquadFilter_reset(Kerno_1dBiquadFilter* f, int32_t gain, int32_t b0, int32_t b1, int32_t b2, int32_t a1,
                                int32_t a2);
void Kerno_3dBiquadFilter_reset(Kerno_3dBiquadFilter* f, int32_t gain, int32_t b0, int32_t b1, int32_t b2, int32_t a1,
                                int32_t a2);
/* History set to the steady state of a constant input v with output v (x1 = x2 = y1 = y2 = v):
 * exact for a filter of DC gain 1, and the zero state for v = 0. */
void Kerno_1dBiquadFilter_setInitialCondition(Kerno_1dBiquadFilter* f, int32_t v);
void Kerno_3dBiquadFilter_setInitialCondition(Kerno_3dBiquadFilter* f, const int32_t v[3]);
void Kerno_1dBiquadFilter_update(Kerno_1dBiquadFilter* f, int32_t in, int32_t* out);
/* out may be the same array as in. */
void Kerno_3dBiquadFilter_update(Kerno_3dBiquadFilter* f, const int32_t in[3], int32_t out[3]);

/* Hysteresis relay: on (1) when the input is above the upper threshold, off (0) when below the
 * lower one, unchanged in between. */
typedef struct Vardo_Relay {
    int32_t upper;
    int32_t lower;
    int32_t state;
} Vardo_Relay;

/* Stores the thresholds and switches the relay off. */
void Vardo_Relay_setParams(Vardo_Relay* r, int32_t upper, int32_t lower);
void Vardo_Relay_update(Vardo_Relay* r, int32_t in, int32_t* out);

/* Still detector on a non-negative variance value: the device is still once the value has
 * stayed at or below the threshold (the detector parameter) for the window length of samples
 * in a row (at once for a window of 0 or less). The noise, the record's first word, is the
 * largest value seen in the current run of such samples, 0 before the first one; a value above
 * the threshold ends the run and clears the still flag. */
typedef struct StillDetection1dV1Int {
    int32_t noise;
    int32_t threshold;
    int32_t window;
    int32_t run;
} StillDetection1dV1Int;

/* The output record: its first byte is the still flag (1 still, 0 moving). */
typedef struct StillDetection1dV1IntOutput {
    uint8_t still;
} StillDetection1dV1IntOutput;

void StillDetection1dV1Int_Reset(StillDetection1dV1Int* d, int32_t threshold, int32_t window);
void StillDetection1dV1Int_Update(StillDetection1dV1Int* d, int32_t value, StillDetection1dV1IntOutput* out);

#ifdef __cplusplus
}
#endif

#endif
