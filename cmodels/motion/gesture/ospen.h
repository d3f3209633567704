/* ospen: wrist rotation detector in fixed point.
 *
 * Units: the acceleration a with 1 g = 2^29 (so that twice its low-passed value, the gravity
 * reference, is a q30 unit vector at rest); the rotation rate g in q30 with 1.0 = 2000 deg/s,
 * one sample every 40 ms. Events are the peaks of the high-passed integrated rate, in q30 with
 * 1.0 = 2000 deg (of integrated rate), signed; 0 when there is no event on the axis.
 *
 * The detector low-passes the acceleration (biquad A), estimates a motion level from the
 * variance of the rate (biquad C), integrates the rate projected on the gravity reference taken
 * at the start of a motion, high-passes the integral (biquad B) and turns each of its three
 * components into a signed event through a pair of hysteresis relays. */
#ifndef QEL_CMODELS_MOTION_GESTURE_OSPEN_H
#define QEL_CMODELS_MOTION_GESTURE_OSPEN_H

#include <stdint.h>

#include "cmodels/outside/signal_blocks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Everything after the threshold base (the part the reset routines take). */
typedef struct OspenStates {
    int32_t reserved[2]; /* not touched by the detector */
    Vardo_Relay relays[6];
    int32_t calm_count;    /* consecutive calm samples, 14 after reset */
    int32_t restart_count; /* active samples since the restart began */
    int32_t restart;       /* 1 after reset: the filters are being primed */
    Kerno_3dBiquadFilter accel_lp;    /* A */
    Kerno_3dBiquadFilter integral_hp; /* B */
    Kerno_1dBiquadFilter level_lp;    /* C */
    int32_t level;       /* output of C */
    int32_t integral[3]; /* w */
    int32_t gravity[3];  /* r, q30 */
    int32_t gravity_set;
    int32_t rate_mean[3];
    int32_t rate_variance[3];
    int32_t direction; /* +1, -1 or 0: sign of the events on the second axis */
    int32_t drift;     /* sum of ((a - f) >> 15) over the second and third axes, saturated */
    int32_t peaks[3];
} OspenStates;

typedef struct OspenState {
    int32_t threshold_base; /* motion threshold added to twice the level */
    OspenStates s;
} OspenState;

/* Restart: the next ten active updates prime the filters. A level outside [500000, 15000000]
 * (a fresh record) becomes 500000. The relays, the drift and the gravity reference are kept. */
void Ospen_ResetStates(OspenStates* s);
/* The same, keeping the rate mean and variance. */
void Ospen_ResetStates_AfterDetection(OspenStates* s);
/* Relay thresholds (upper, lower): axis 0 (p1, p1 - width) and (width - p2, -p2), axis 1 with
 * p3, p4 and axis 2 with p5, p6 likewise; base the motion threshold. */
void Ospen_SetParams(OspenState* st, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t p6,
                     int32_t width, int32_t base);
/* One sample: active 0 restarts the priming while it runs. events and still are written on
 * every call (events 0 and still 1 while priming or calm). */
void Ospen_Update(OspenState* st, int32_t active, const int32_t a[3], const int32_t g[3], int32_t events[3],
                  int32_t still[3]);

#ifdef __cplusplus
}
#endif

#endif
