// lomvik: automatic sleep-mode activation (see lomvik.h).
#include "cmodels/motion/aar/lomvik.h"

namespace {

typedef QelnAutoSleepState State;

// Indices into st->p, known here only by use: P0 bounds the activation counter, P1 and P2 the
// awake counter before and after confirmation, P3 the sleep counter and the T2-to-T3 span, P4 the
// movement counter, P5 the rest counter and P6 the level.
enum Param { P0, P1, P2, P3, P4, P5, P6 };
// Copied into st->p by initialise, in P0 to P6 order.
const uint16_t kDefaults[7] = {150, 150, 300, 900, 7, 15, 70};

enum Slot {
    T1 = QELN_AUTOSLEEP_T_START,
    T2 = QELN_AUTOSLEEP_T_ACTIVATION,
    T3 = QELN_AUTOSLEEP_T_AWAKENING,
    T4 = QELN_AUTOSLEEP_T_END,
    T5 = QELN_AUTOSLEEP_T_REST_CANDIDATE,
    T6 = QELN_AUTOSLEEP_T_ACTIVATION_CANDIDATE,
    T7 = QELN_AUTOSLEEP_T_AWAKENING_CANDIDATE,
    T8 = QELN_AUTOSLEEP_T_END_CANDIDATE,
};

const int8_t kNoPhase = -1;
const int8_t kAwake = 0, kLight = 1, kDeep = 2;
// How much the IDLE rest counter drops in an epoch above the rest level.
const uint16_t kRestDecay = 4;
const uint8_t kPhaseChangeLimit = 40;
const uint16_t kDeepSleepReturn = 61;
const uint32_t kClockStep = 4;
// Values of st->closing: the caller writes 1, close_request turns it into 2, and the next update
// closes the state and puts it back to 0.
const uint8_t kClosingRequested = 1, kClosingDone = 2;

const uint16_t kCounterMax = 0xFFFF;
const uint8_t kByteMax = 0xFF;

// Saturating add, so inc(65534, 2) gives 65535 instead of wrapping; dec stops at 0.
uint16_t inc(uint16_t v, uint16_t by = 1) { return v > kCounterMax - by ? kCounterMax : (uint16_t)(v + by); }
uint16_t dec(uint16_t v) { return v > 0 ? (uint16_t)(v - 1) : 0; }

void set(State* st, Slot s, uint32_t time)
{
    st->t[s].time = time;
    st->t[s].set = 1;
}
void unset(State* st, Slot s)
{
    st->t[s].time = 0;
    st->t[s].set = 0;
}
bool is_set(const State* st, Slot s) { return st->t[s].set != 0; }
uint32_t time_of(const State* st, Slot s) { return st->t[s].time; }

void unset_all(State* st)
{
    for (int s = 0; s < QELN_AUTOSLEEP_TIMESTAMPS; ++s) unset(st, (Slot)s);
}

void clear_counters(State* st)
{
    st->activation = st->awake = st->movement = st->rest = st->sleep = 0;
    st->phase_changes = 0;
}

void clear_phases(State* st)
{
    st->last_phase.phase = kNoPhase;
    st->last_phase.time = 0;
    st->previous_phase = st->last_phase;
}

bool movement(uint8_t activity) { return (activity & QELN_AUTOSLEEP_ACTIVITY_MOVEMENT) != 0; }

// The actions.

void start_sleep_mode(State* st)
{
    // A new mode drops any earlier confirmation, timestamps and sleep count.
    st->confirmed = 0;
    unset_all(st);
    st->last_phase.phase = kNoPhase;
    st->sleep = 0;
    st->command = QELN_AUTOSLEEP_START;
}

void stop_sleep_mode(State* st) { st->command = QELN_AUTOSLEEP_STOP; }

void confirm(State* st)
{
    st->confirmed = 1;
    st->command = QELN_AUTOSLEEP_CONFIRM;
}

void infirm(State* st) { st->confirmed = 0; }

void resting(State* st, uint32_t t)
{
    st->state = QELN_AUTOSLEEP_RESTING;
    st->phase_changes = 0;
    // start_sleep_mode clears every timestamp, so T1 is set after it; t is the rest-candidate time
    // the caller read before the clear.
    start_sleep_mode(st);
    set(st, T1, t);
    unset(st, T5);
}

void activate(State* st, uint32_t t)
{
    // From RESTING this is the first activation and records T2; from AWAKENING the sleep resumes
    // with the earlier T2 and drops the wake timestamps.
    if (st->state == QELN_AUTOSLEEP_RESTING) {
        set(st, T2, t);
    } else if (st->state == QELN_AUTOSLEEP_AWAKENING) {
        unset(st, T7);
        unset(st, T8);
        unset(st, T3);
    }
    unset(st, T6);
    st->state = QELN_AUTOSLEEP_ASLEEP;
}

void awakening(State* st, uint32_t t)
{
    // A t of 0, as an unset T7 reads, falls back to the current clock.
    st->state = QELN_AUTOSLEEP_AWAKENING;
    set(st, T3, t != 0 ? t : st->clock);
    unset(st, T7);
}

void deactivate(State* st, uint32_t t)
{
    stop_sleep_mode(st);
    // With T3 at 100, a t of 0 or 80 gives T4 = 100 and a t of 120 gives 120.
    const uint32_t awoke = time_of(st, T3);
    set(st, T4, t != 0 && t >= awoke ? t : awoke);
    // The reset happens at the start of the next update, so this update's state stays visible
    // until then.
    st->deactivated = 1;
}

void post_deactivation(State* st)
{
    // The command is left alone, so a STOP raised before is still returned by getCommand.
    st->state = QELN_AUTOSLEEP_IDLE;
    unset_all(st);
    st->confirmed = 0;
    clear_counters(st);
    clear_phases(st);
    st->deactivated = 0;
}

// The steps of one update.

void follow_phase(State* st, const QelnAutoSleepPhase* reported)
{
    // Only a change to a different real phase counts; null reports and repeats of the same phase
    // change nothing.
    if (!reported || reported->phase == kNoPhase || reported->phase == st->last_phase.phase) return;
    st->last_phase = *reported;
    // Once closed, phases no longer count: forty of them would otherwise deactivate a closed
    // monitor and bring it back to idle on its own.
    if (st->state == QELN_AUTOSLEEP_CLOSED) return;
    if (st->phase_changes < kByteMax) ++st->phase_changes;
    // Fires only on the change that reaches exactly 40 and only while unconfirmed; the count then
    // stays at 40 or more until cleared, so it fires once per count.
    if (st->phase_changes == kPhaseChangeLimit && !st->confirmed) deactivate(st, 0);
}

void keep_previous(State* st)
{
    // count_phase reads previous_phase and the closed branch of update reads previous_command from
    // this snapshot.
    st->previous_phase = st->last_phase;
    st->previous_state = st->state;
    st->previous_command = st->command;
}

void per_state(State* st, uint8_t activity, int32_t level)
{
    // With null levels the level is INT32_MAX and never below the threshold.
    const bool rest_level = level < (int32_t)st->p[P6];
    switch (st->state) {
    case QELN_AUTOSLEEP_IDLE:
        // Each movement epoch moves the rest candidate T5 to now.
        if (movement(activity)) set(st, T5, st->clock);
        if (rest_level) {
            // The first resting epoch of a run sets T5 unless movement already did; T5 becomes T1
            // when resting starts.
            if (st->rest == 0 && !is_set(st, T5)) set(st, T5, st->clock);
            st->rest = inc(st->rest);
        } else {
            // T5 is dropped only when the counter is already 0; otherwise it decays by up to 4,
            // e.g. 6 to 2 then 0.
            if (st->rest == 0) unset(st, T5);
            st->rest = (uint16_t)(st->rest - (st->rest < kRestDecay ? st->rest : kRestDecay));
        }
        break;
    case QELN_AUTOSLEEP_RESTING:
        // A confirmed sleep whose T2-to-T3 span is shorter than P3 loses its confirmation.
        if (st->confirmed && is_set(st, T2) && is_set(st, T3) &&
            time_of(st, T3) - time_of(st, T2) < (uint32_t)st->p[P3])
            infirm(st);
        break;
    case QELN_AUTOSLEEP_ASLEEP:
        // Confirmation needs an activation, no awakening yet and more sleep epochs than P3, and
        // raises CONFIRM.
        if (!st->confirmed && is_set(st, T2) && !is_set(st, T3) && st->sleep > st->p[P3]) confirm(st);
        break;
    case QELN_AUTOSLEEP_AWAKENING:
        // Rest counts only while the phase is awake and the level low; anything else restarts the
        // count.
        if (st->last_phase.phase == kAwake && rest_level)
            st->rest = inc(st->rest);
        else
            st->rest = 0;
        if (st->confirmed && is_set(st, T2) && is_set(st, T3) && st->sleep < st->p[P3]) infirm(st);
        break;
    default:
        break;
    }
}

// The caller asked to end monitoring: an ongoing sleep ends now, the state closes next update.
void close_request(State* st)
{
    if (st->closing != kClosingRequested) return;
    // Asleep first becomes awakening, which the next test then deactivates in the same call.
    if (st->state == QELN_AUTOSLEEP_ASLEEP) awakening(st, time_of(st, T7));
    if (st->state == QELN_AUTOSLEEP_AWAKENING) deactivate(st, time_of(st, T8));
    // Resting has started a sleep mode too: closing there stops it, or the caller is left with a started mode.
    else if (st->state == QELN_AUTOSLEEP_RESTING) deactivate(st, 0);
    st->closing = kClosingDone;
}

void count_phase(State* st, uint8_t activity)
{
    switch (st->last_phase.phase) {
    case kDeep:
        // Outside ASLEEP, deep sleep adds 2 to the activation counter; the wake candidates and
        // counts are dropped.
        st->sleep = inc(st->sleep);
        if (st->state != QELN_AUTOSLEEP_ASLEEP) st->activation = inc(st->activation, 2);
        st->awake = st->movement = 0;
        unset(st, T7);
        unset(st, T8);
        // Enough deep sleep during awakening returns to sleep and forgets the awakening time.
        if (st->state == QELN_AUTOSLEEP_AWAKENING && st->activation >= kDeepSleepReturn) {
            st->state = QELN_AUTOSLEEP_ASLEEP;
            unset(st, T3);
        }
        break;
    case kLight:
        st->sleep = inc(st->sleep);
        if (st->state == QELN_AUTOSLEEP_RESTING) {
            // The first light epoch while resting marks T6 and sets the count to 1; it grows only
            // once a deep epoch has raised it, e.g. 0, light 1, light 1, deep 3, light 4.
            if (st->activation == 0) {
                if (!is_set(st, T6)) set(st, T6, st->clock);
                st->activation = 1;
            } else if (st->activation >= 2) {
                st->activation = inc(st->activation);
            }
        }
        st->awake = dec(st->awake);
        break;
    case kAwake:
        // T7 marks the first awake epoch after sleep while ASLEEP.
        if (st->previous_phase.phase != kAwake && st->state == QELN_AUTOSLEEP_ASLEEP && !is_set(st, T7))
            set(st, T7, st->clock);
        if (movement(activity)) {
            // T8 marks the first movement after T7.
            if (is_set(st, T7) && st->movement == 0) set(st, T8, st->clock);
            st->movement = inc(st->movement);
        } else if (st->movement > 0 && st->movement < st->p[P4]) {
            st->movement = dec(st->movement);
        }
        st->awake = inc(st->awake);
        st->activation = dec(st->activation);
        break;
    default:
        break;
    }
}

// Awake longer than allowed: P1 before the sleep is confirmed, P2 after.
bool awake_too_long(const State* st)
{
    return (!st->confirmed && st->awake > st->p[P1]) || (st->confirmed && st->awake > st->p[P2]);
}

void transitions(State* st)
{
    switch (st->state) {
    case QELN_AUTOSLEEP_IDLE:
        // T1 becomes the rest candidate's time.
        if (st->rest > st->p[P5]) {
            resting(st, time_of(st, T5));
            st->rest = 0;
        }
        // Too long awake in IDLE also deactivates, raising STOP and a reset on the next update.
        if (st->awake > st->p[P1]) {
            deactivate(st, 0);
            st->awake = 0;
        }
        break;
    case QELN_AUTOSLEEP_RESTING:
        if (st->awake <= st->p[P1]) {
            // T2 becomes the activation candidate T6's time.
            if (st->activation > st->p[P0]) {
                activate(st, time_of(st, T6));
                st->activation = 0;
            }
        } else {
            deactivate(st, 0);
            st->awake = 0;
        }
        break;
    case QELN_AUTOSLEEP_ASLEEP:
        if (st->movement <= st->p[P4]) {
            // Up to P4 movement epochs, awakening waits for the awake limit; above P4 it starts at
            // once.
            if (awake_too_long(st)) {
                awakening(st, time_of(st, T7));
                st->awake = 0;
            }
        } else {
            awakening(st, time_of(st, T7));
            st->awake = st->movement = 0;
        }
        break;
    case QELN_AUTOSLEEP_AWAKENING:
        // Twice the rest limit resumes the sleep, and the checks below still run in the same
        // update.
        if (st->rest > 2 * st->p[P5]) {
            activate(st, time_of(st, T2));
            st->rest = 0;
        }
        if (st->movement > st->p[P4] && st->awake > st->p[P1]) {
            deactivate(st, time_of(st, T8));
        } else if (awake_too_long(st)) {
            deactivate(st, time_of(st, T8));
            st->awake = 0;
        }
        break;
    default:
        break;
    }
}

// Resting or awakening after the transitions: awake too long ends the sleep mode.
void end_of_rest(State* st)
{
    // Runs after the transitions, so a state entered in this update is checked too.
    if (st->state != QELN_AUTOSLEEP_RESTING && st->state != QELN_AUTOSLEEP_AWAKENING) return;
    const bool moving = st->movement > st->p[P4];
    if ((moving && (st->awake > st->p[P1] || st->awake > st->p[P2])) || (!moving && st->awake > st->p[P2])) {
        deactivate(st, time_of(st, T8));
        st->awake = 0;
    }
}

}  // namespace

extern "C" {

void qeln_SleepAnalysis_AutoSleep_reset(QelnAutoSleepState* st)
{
    st->state = QELN_AUTOSLEEP_IDLE;
    st->command = QELN_AUTOSLEEP_NONE;
    st->previous_state = 0;
    st->previous_command = 0;
    st->confirmed = 0;
    unset_all(st);
    clear_counters(st);
    clear_phases(st);
}

void qeln_SleepAnalysis_AutoSleep_initialise(QelnAutoSleepState* st)
{
    // Reset first, then the fields reset keeps.
    qeln_SleepAnalysis_AutoSleep_reset(st);
    st->clock = 0;
    for (int i = 0; i < 7; ++i) st->p[i] = kDefaults[i];
    st->deactivated = 0;
    st->closing = 0;
}

void qeln_SleepAnalysis_AutoSleep_setParameters(QelnAutoSleepState* st, uint16_t p0, uint16_t p2, uint16_t p3,
                                                uint16_t p4, uint16_t p5, uint16_t p6)
{
    // Zero keeps the current value, so no parameter can be set to 0 here; P1 is set only as half
    // of p2, e.g. p2 400 gives P1 200.
    if (p0) st->p[P0] = p0;
    if (p2) {
        st->p[P2] = p2;
        st->p[P1] = (uint16_t)(p2 >> 1);
    }
    if (p3) st->p[P3] = p3;
    if (p4) st->p[P4] = p4;
    if (p5) st->p[P5] = p5;
    if (p6) st->p[P6] = p6;
}

int8_t qeln_SleepAnalysis_AutoSleep_getCommand(QelnAutoSleepState* st)
{
    // Only the latest command is kept: a START and a STOP raised in the same update leave just
    // STOP.
    const int8_t c = st->command;
    st->command = QELN_AUTOSLEEP_NONE;
    return c;
}

void qeln_SleepAnalysis_AutoSleep_update(QelnAutoSleepState* st, uint8_t activity, const QelnAutoSleepPhase* phase,
                                         const int32_t* levels)
{
    // The clock advances first, so timestamps taken in this update carry the new value; the first
    // update after initialise stamps 4.
    st->clock += kClockStep;
    // A deactivation from the last update is applied before anything else.
    if (st->deactivated) post_deactivation(st);
    // A close finished in the last update takes effect after post_deactivation, so CLOSED replaces
    // IDLE; no later step of an update leaves CLOSED, only reset or initialise.
    if (st->closing == kClosingDone) {
        st->state = QELN_AUTOSLEEP_CLOSED;
        st->closing = 0;
    }

    follow_phase(st, phase);

    if (st->state == QELN_AUTOSLEEP_CLOSED) {
        // A STOP still pending from the previous update is withdrawn, and the phase record is
        // cleared so each later report is recorded again.
        if (st->previous_command == QELN_AUTOSLEEP_STOP) st->command = QELN_AUTOSLEEP_NONE;
        st->last_phase.phase = kNoPhase;
        keep_previous(st);
        return;
    }
    const int32_t level = levels ? levels[2] : INT32_MAX;
    // The state checks and the close request see last update's counters; count_phase then adds
    // this epoch, and transitions and end_of_rest act on the new counts.
    per_state(st, activity, level);
    close_request(st);
    count_phase(st, activity);
    transitions(st);
    end_of_rest(st);
    keep_previous(st);
}

}  // extern "C"
