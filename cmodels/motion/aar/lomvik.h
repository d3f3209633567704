/* lomvik: automatic sleep-mode activation for a wearable. Fed once an epoch with activity bits,
 * the sleep phase a sleep analysis reports (with its time) and a level value, it decides when to
 * start the sleep mode, when the sleep is confirmed and when to stop, and raises each as a
 * one-shot command.
 *
 * Sleep phases: -1 none, 0 awake, 1 light sleep, 2 deep sleep. Activity bits 1..3 (mask 0x0E)
 * mark movement. Counters saturate at their type's largest value. */
#ifndef QEL_CMODELS_MOTION_AAR_LOMVIK_H
#define QEL_CMODELS_MOTION_AAR_LOMVIK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* States. */
#define QELN_AUTOSLEEP_CLOSED ((int8_t)-1)
#define QELN_AUTOSLEEP_IDLE 0
#define QELN_AUTOSLEEP_RESTING 1
#define QELN_AUTOSLEEP_ASLEEP 2
#define QELN_AUTOSLEEP_AWAKENING 3

/* Commands. */
#define QELN_AUTOSLEEP_NONE 0
#define QELN_AUTOSLEEP_START 1
#define QELN_AUTOSLEEP_CONFIRM 2
#define QELN_AUTOSLEEP_STOP ((int8_t)-1)

#define QELN_AUTOSLEEP_ACTIVITY_MOVEMENT 0x0E

typedef struct QelnAutoSleepTimestamp {
    uint32_t time;
    uint8_t set;
} QelnAutoSleepTimestamp;

/* A sleep phase and the time it was reported. */
typedef struct QelnAutoSleepPhase {
    int8_t phase;
    uint32_t time;
} QelnAutoSleepPhase;

/* Timestamp slots. */
enum {
    QELN_AUTOSLEEP_T_START,      /* T1 */
    QELN_AUTOSLEEP_T_ACTIVATION, /* T2 */
    QELN_AUTOSLEEP_T_AWAKENING,  /* T3 */
    QELN_AUTOSLEEP_T_END,        /* T4 */
    QELN_AUTOSLEEP_T_REST_CANDIDATE,
    QELN_AUTOSLEEP_T_ACTIVATION_CANDIDATE,
    QELN_AUTOSLEEP_T_AWAKENING_CANDIDATE,
    QELN_AUTOSLEEP_T_END_CANDIDATE,
    QELN_AUTOSLEEP_TIMESTAMPS
};

typedef struct QelnAutoSleepState {
    int8_t state;
    int8_t command; /* pending: 0 none, 1 started, 2 confirmed, -1 stopped */
    uint8_t confirmed;
    uint32_t clock; /* advances by 4 an update */
    QelnAutoSleepTimestamp t[QELN_AUTOSLEEP_TIMESTAMPS];
    int8_t previous_state, previous_command;
    uint16_t activation; /* A */
    uint16_t awake;      /* B */
    uint16_t movement;   /* C */
    uint16_t rest;       /* D */
    uint16_t sleep;      /* E */
    uint8_t phase_changes;
    uint16_t p[7]; /* P0 .. P6 */
    uint8_t deactivated;
    uint8_t closing; /* the caller writes 1 to end sleep monitoring */
    QelnAutoSleepPhase last_phase, previous_phase;
} QelnAutoSleepState;

/* reset, clock 0, default parameters (150, 150, 300, 900, 7, 15, 70), deactivated and closing 0. */
void qeln_SleepAnalysis_AutoSleep_initialise(QelnAutoSleepState* st);
/* State, commands, confirmation, timestamps, counters and phase records cleared; the clock, the
 * parameters, deactivated and closing kept. */
void qeln_SleepAnalysis_AutoSleep_reset(QelnAutoSleepState* st);
/* Each non-zero argument replaces its parameter; p2 also sets P1 = p2 >> 1. */
void qeln_SleepAnalysis_AutoSleep_setParameters(QelnAutoSleepState* st, uint16_t p0, uint16_t p2, uint16_t p3,
                                                uint16_t p4, uint16_t p5, uint16_t p6);
/* The pending command (1, 2 or -1), cleared by the call; 0 when none. */
int8_t qeln_SleepAnalysis_AutoSleep_getCommand(QelnAutoSleepState* st);
/* One epoch; the level is levels[2]. A null phase record reads as no phase, null levels as a
 * level above every rest threshold. */
void qeln_SleepAnalysis_AutoSleep_update(QelnAutoSleepState* st, uint8_t activity, const QelnAutoSleepPhase* phase,
                                         const int32_t* levels);

#ifdef __cplusplus
}
#endif

#endif
