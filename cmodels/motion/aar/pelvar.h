/* pelvar: energy expenditure from an activity class and a speed, one update a second, in q15
 * fixed point (kcal per second; speeds in m/s, q15).
 *
 * The person model (age, gender 0 male / 1 female, height in cm, weight in kg) gives the basal
 * rate by the revised Harris-Benedict equation and the terms of the activity classes 0..11. The
 * module accumulates per class and in total and reports per accumulation period (60 updates
 * after a reset) the total and the per-class carries scaled to one minute, and the same relative
 * to the basal rate per minute. */
#ifndef QEL_CMODELS_MOTION_AAR_PELVAR_H
#define QEL_CMODELS_MOTION_AAR_PELVAR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PELVAR_CLASSES 12
#define PELVAR_REPORT_TOTAL 0x1    /* flag bit 0: total and carries */
#define PELVAR_REPORT_RELATIVE 0x2 /* flag bit 1: the same relative to the basal rate */

typedef struct PelvarState {
    int32_t total;                       /* of the current period */
    int32_t accumulator[PELVAR_CLASSES]; /* per class, carried over 0x8000 */
    int32_t carries[PELVAR_CLASSES];     /* per class, units of 0x8000 */
    int32_t speed;                       /* last positive speed */
    int32_t count;                       /* updates in the current period */
    int32_t age, gender, height, weight; /* age, height, weight << 15; gender 0 or 1 */
    int32_t period;                      /* accumulation period in updates */
    int32_t basal;                       /* basal rate per second */
    int32_t weight_term;
    int32_t class1;
    int32_t class2_slow, class2_fast;
    int32_t class3;
    int32_t class4589; /* classes 4, 5, 8 and 9 */
    int32_t class6, class7;
    int32_t class11;
} PelvarState;

/* Default person (35 years, male, 175 cm, 75 kg), period 60, accumulations cleared, every model
 * term computed. */
void Pelvar_Reset(PelvarState* st);
/* Total, accumulators, carries, speed and update count cleared. */
void Pelvar_ResetStates(PelvarState* st);
/* 1 and the person stored (model terms computed, accumulations cleared) when 0 <= age <= 100,
 * gender 0 or 1, 50 <= height <= 250 and 3 <= weight <= 300; else 0 and nothing changed. */
int32_t Pelvar_SetParams(PelvarState* st, int32_t age, int32_t gender, int32_t height, int32_t weight);
/* Period = max(n, 1) updates; total and update count cleared. */
void Pelvar_SetDuration(PelvarState* st, int32_t n);
int32_t Pelvar_GetDuration(const PelvarState* st);
/* One update: input[0] > 0 becomes the speed. Flags 0 clear the update count and return 0;
 * otherwise the instant value is accumulated, and 2 is returned (with the accumulation written
 * as Pelvar_GetAccumulation does, and total and count cleared) when the count reaches the
 * period, else 1. */
int32_t Pelvar_Update(PelvarState* st, const int8_t* activity_class, const int32_t* input, int32_t flags,
                      int32_t* total, int32_t* carries, int32_t* total_rel, int32_t* carries_rel);
/* The accumulation so far, scaled to 60 updates: with bit 0 total and the sum of the carries,
 * with bit 1 both relative to the basal rate per minute; count the update count. Null outputs
 * are skipped. */
void Pelvar_GetAccumulation(const PelvarState* st, int32_t flags, int32_t* total, int32_t* carries, int32_t* total_rel,
                            int32_t* carries_rel, int32_t* count);
/* The instant value of the class with the stored speed (a speed below 1 replaced by the class
 * default, in the record too), added to the total and the class accumulator. A class outside
 * 0..11 gives -1 and accumulates nothing. */
int32_t Pelvar_UpdateInstantEE(PelvarState* st, const int8_t* activity_class);

#ifdef __cplusplus
}
#endif

#endif
