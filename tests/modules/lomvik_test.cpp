// lomvik: the automatic sleep mode on scripted epoch sequences: set-up and parameters, the
// one-shot commands, resting, activation and confirmation, the phase-change limit, closing from
// every state, the clock and the saturating counters, and a whole night.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cmodels/motion/aar/lomvik.h"

namespace {

const uint8_t kMoving = 0x02;
const int32_t kRestLevel = 10, kActiveLevel = 200;

// `count` epochs with the same activity, phase (-1 none) and level.
struct Epochs {
    int count;
    uint8_t activity;
    int8_t phase;
    int32_t level;
};

struct Command {
    int epoch;  // 0-based index of the update after which it was read
    int8_t command;
    bool operator==(const Command& o) const { return epoch == o.epoch && command == o.command; }
};

std::ostream& operator<<(std::ostream& os, const Command& c)
{
    return os << "{epoch " << c.epoch << ", " << int(c.command) << "}";
}

class AutoSleep : public ::testing::Test {
protected:
    void SetUp() override { qeln_SleepAnalysis_AutoSleep_initialise(&st); }

    // Runs the epochs, reading the command after each update; returns the commands seen.
    std::vector<Command> run(std::initializer_list<Epochs> script)
    {
        std::vector<Command> seen;
        for (const Epochs& e : script) {
            for (int i = 0; i < e.count; ++i) {
                const QelnAutoSleepPhase phase{e.phase, st.clock};
                const int32_t levels[3] = {0, 0, e.level};
                qeln_SleepAnalysis_AutoSleep_update(&st, e.activity, &phase, levels);
                const int8_t c = qeln_SleepAnalysis_AutoSleep_getCommand(&st);
                if (c != 0) seen.push_back({epoch, c});
                ++epoch;
            }
        }
        return seen;
    }

    // Idle until the rest starts the sleep mode (state 1, command 1).
    void rest()
    {
        const int last = epoch + 15;
        ASSERT_EQ(run({{16, 0, -1, kRestLevel}}), (std::vector<Command>{{last, QELN_AUTOSLEEP_START}}));
        ASSERT_EQ(st.state, QELN_AUTOSLEEP_RESTING);
    }

    // Resting, then light and deep sleep until activation (state 2).
    void fallAsleep()
    {
        rest();
        run({{1, 0, 1, kRestLevel}, {75, 0, 2, kRestLevel}});
        ASSERT_EQ(st.state, QELN_AUTOSLEEP_ASLEEP);
    }

    QelnAutoSleepState st;
    int epoch = 0;
};

TEST_F(AutoSleep, InitialiseAndResetValues)
{
    QelnAutoSleepState dirty;
    std::memset(&dirty, 0x5A, sizeof dirty);
    qeln_SleepAnalysis_AutoSleep_initialise(&dirty);
    EXPECT_EQ(dirty.state, 0);
    EXPECT_EQ(dirty.command, 0);
    EXPECT_EQ(dirty.confirmed, 0);
    EXPECT_EQ(dirty.clock, 0u);
    EXPECT_EQ(dirty.deactivated, 0);
    EXPECT_EQ(dirty.closing, 0);
    const uint16_t defaults[7] = {150, 150, 300, 900, 7, 15, 70};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(dirty.p[i], defaults[i]) << "P" << i;
    for (const QelnAutoSleepTimestamp& t : dirty.t) {
        EXPECT_EQ(t.set, 0);
        EXPECT_EQ(t.time, 0u);
    }
    EXPECT_EQ(dirty.activation + dirty.awake + dirty.movement + dirty.rest + dirty.sleep + dirty.phase_changes, 0);
    EXPECT_EQ(dirty.last_phase.phase, -1);
    EXPECT_EQ(dirty.previous_phase.phase, -1);

    // reset keeps the clock, the parameters, deactivated and closing.
    rest();
    qeln_SleepAnalysis_AutoSleep_setParameters(&st, 0, 0, 0, 9, 0, 0);
    st.closing = 1;
    st.deactivated = 1;
    const uint32_t clock = st.clock;
    qeln_SleepAnalysis_AutoSleep_reset(&st);
    EXPECT_EQ(st.state, 0);
    EXPECT_EQ(st.command, 0);
    EXPECT_EQ(st.rest, 0);
    EXPECT_EQ(st.t[QELN_AUTOSLEEP_T_START].set, 0);
    EXPECT_EQ(st.clock, clock);
    EXPECT_EQ(st.p[4], 9);
    EXPECT_EQ(st.closing, 1);
    EXPECT_EQ(st.deactivated, 1);
}

TEST_F(AutoSleep, ParametersOfZeroAreKeptAndP2SetsP1)
{
    qeln_SleepAnalysis_AutoSleep_setParameters(&st, 0, 0, 0, 0, 0, 0);
    const uint16_t defaults[7] = {150, 150, 300, 900, 7, 15, 70};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(st.p[i], defaults[i]) << "P" << i;
    qeln_SleepAnalysis_AutoSleep_setParameters(&st, 0, 400, 0, 0, 0, 0);
    EXPECT_EQ(st.p[2], 400);
    EXPECT_EQ(st.p[1], 200);
    qeln_SleepAnalysis_AutoSleep_setParameters(&st, 11, 0, 13, 14, 15, 16);
    const uint16_t set[7] = {11, 200, 400, 13, 14, 15, 16};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(st.p[i], set[i]) << "P" << i;
}

TEST_F(AutoSleep, CommandIsReadOnceAndStopReadsMinusOne)
{
    EXPECT_EQ(qeln_SleepAnalysis_AutoSleep_getCommand(&st), 0);
    st.command = QELN_AUTOSLEEP_START;
    EXPECT_EQ(qeln_SleepAnalysis_AutoSleep_getCommand(&st), 1);
    EXPECT_EQ(qeln_SleepAnalysis_AutoSleep_getCommand(&st), 0);
    st.command = QELN_AUTOSLEEP_STOP;
    EXPECT_EQ(qeln_SleepAnalysis_AutoSleep_getCommand(&st), -1);
    EXPECT_EQ(qeln_SleepAnalysis_AutoSleep_getCommand(&st), 0);
}

TEST_F(AutoSleep, RestBelowP6ForMoreThanP5EpochsStartsTheSleepMode)
{
    // Fifteen rest epochs are not enough, and a level at P6 is no rest.
    EXPECT_TRUE(run({{15, 0, -1, kRestLevel}}).empty());
    EXPECT_EQ(st.state, QELN_AUTOSLEEP_IDLE);
    EXPECT_TRUE(run({{8, 0, -1, 70}}).empty());
    EXPECT_EQ(st.rest, 0) << "decays by 4 an epoch";
    const uint32_t restStart = st.clock + 4;
    EXPECT_EQ(run({{16, 0, -1, kRestLevel}}), (std::vector<Command>{{38, QELN_AUTOSLEEP_START}}));
    EXPECT_EQ(st.state, QELN_AUTOSLEEP_RESTING);
    EXPECT_EQ(st.t[QELN_AUTOSLEEP_T_START].set, 1);
    EXPECT_EQ(st.t[QELN_AUTOSLEEP_T_START].time, restStart);
}

TEST_F(AutoSleep, SleepPhasesActivateAndConfirmAfterP3SleepEpochs)
{
    rest();
    const uint32_t lightStart = st.clock + 4;
    EXPECT_TRUE(run({{1, 0, 1, kRestLevel}, {74, 0, 2, kRestLevel}}).empty());
    EXPECT_EQ(st.state, QELN_AUTOSLEEP_RESTING) << "A = 149";
    EXPECT_TRUE(run({{1, 0, 2, kRestLevel}}).empty());
    EXPECT_EQ(st.state, QELN_AUTOSLEEP_ASLEEP);
    EXPECT_EQ(st.t[QELN_AUTOSLEEP_T_ACTIVATION].time, lightStart) << "activation dates from the first light sleep";
    // E = 76 now; confirmation once E exceeds 900, read at the start of the following update.
    const int confirmAt = epoch + (901 - 76);
    EXPECT_EQ(run({{900, 0, 2, kRestLevel}}), (std::vector<Command>{{confirmAt, QELN_AUTOSLEEP_CONFIRM}}));
    EXPECT_EQ(st.confirmed, 1);
}

TEST_F(AutoSleep, FortyPhaseChangesWithoutConfirmationStopTheSleepMode)
{
    rest();
    std::vector<Command> seen;
    for (int i = 0; i < 20; ++i) {
        for (const Command& c : run({{1, 0, 1, kRestLevel}, {1, 0, 2, kRestLevel}})) seen.push_back(c);
    }
    const int last = epoch - 1;
    EXPECT_EQ(seen, (std::vector<Command>{{last, QELN_AUTOSLEEP_STOP}}));
    EXPECT_EQ(st.deactivated, 1);
    run({{1, 0, 2, kRestLevel}});
    EXPECT_EQ(st.state, QELN_AUTOSLEEP_IDLE);
    EXPECT_EQ(st.phase_changes, 1) << "cleared by the clean-up, then this epoch's change";
}

struct ClosingCase {
    const char* name;
    int8_t from;
    bool stops;
};

class AutoSleepClosing : public AutoSleep, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(AutoSleepClosing, ReachesStateMinusOneAtTheNextUpdate)
{
    const ClosingCase& c = GetParam();
    if (c.from >= QELN_AUTOSLEEP_RESTING) rest();
    if (c.from >= QELN_AUTOSLEEP_ASLEEP) run({{1, 0, 1, kRestLevel}, {75, 0, 2, kRestLevel}});
    if (c.from == QELN_AUTOSLEEP_AWAKENING) run({{8, kMoving, 0, kActiveLevel}});
    ASSERT_EQ(st.state, c.from);

    st.closing = 1;
    const int closingEpoch = epoch;
    const std::vector<Command> closing = run({{1, 0, -1, kRestLevel}});
    if (c.stops) {
        EXPECT_EQ(closing, (std::vector<Command>{{closingEpoch, QELN_AUTOSLEEP_STOP}}));
        EXPECT_EQ(st.t[QELN_AUTOSLEEP_T_END].set, 1);
    } else {
        EXPECT_TRUE(closing.empty());
    }
    EXPECT_EQ(st.closing, 2);
    EXPECT_NE(st.state, QELN_AUTOSLEEP_CLOSED);

    run({{1, 0, -1, kRestLevel}});
    EXPECT_EQ(st.state, QELN_AUTOSLEEP_CLOSED);
    EXPECT_EQ(st.closing, 0);
    EXPECT_EQ(st.deactivated, 0);
    // Closed stays closed, whatever the sleep analysis goes on reporting.
    EXPECT_TRUE(run({{30, kMoving, 0, kActiveLevel}, {30, 0, 1, kRestLevel}, {30, 0, 2, kRestLevel}}).empty());
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(run({{1, 0, 1, kRestLevel}, {1, 0, 2, kRestLevel}}).empty());
    EXPECT_EQ(st.state, QELN_AUTOSLEEP_CLOSED);
}

// Closing stops the sleep mode wherever one was started (resting, asleep, awakening); idle has none to stop.
INSTANTIATE_TEST_SUITE_P(States, AutoSleepClosing,
                         ::testing::Values(ClosingCase{"Idle", QELN_AUTOSLEEP_IDLE, false},
                                           ClosingCase{"Resting", QELN_AUTOSLEEP_RESTING, true},
                                           ClosingCase{"Asleep", QELN_AUTOSLEEP_ASLEEP, true},
                                           ClosingCase{"Awakening", QELN_AUTOSLEEP_AWAKENING, true}),
                         [](const ::testing::TestParamInfo<ClosingCase>& info) { return info.param.name; });

TEST_F(AutoSleep, StopCommandPendingWhenClosedIsClearedByTheClosedState)
{
    fallAsleep();
    st.closing = 1;
    const QelnAutoSleepPhase none{-1, 0};
    const int32_t levels[3] = {0, 0, kRestLevel};
    qeln_SleepAnalysis_AutoSleep_update(&st, 0, &none, levels);
    EXPECT_EQ(st.command, QELN_AUTOSLEEP_STOP);
    qeln_SleepAnalysis_AutoSleep_update(&st, 0, &none, levels);
    EXPECT_EQ(st.state, QELN_AUTOSLEEP_CLOSED);
    EXPECT_EQ(qeln_SleepAnalysis_AutoSleep_getCommand(&st), 0) << "the stop was the previous update's command";
}

TEST_F(AutoSleep, ClockAdvancesByFourInEveryState)
{
    for (int i = 1; i <= 5; ++i) {
        run({{1, 0, -1, kActiveLevel}});
        EXPECT_EQ(st.clock, 4u * i);
    }
    st.state = QELN_AUTOSLEEP_CLOSED;
    run({{1, 0, -1, kActiveLevel}});
    EXPECT_EQ(st.clock, 24u);
    st.clock = 0xFFFFFFFEu;
    run({{1, 0, -1, kActiveLevel}});
    EXPECT_EQ(st.clock, 2u) << "the 32-bit clock wraps";
}

TEST_F(AutoSleep, CountersHoldAtTheirLargestValue)
{
    // Deep sleep in idle raises A by 2 an epoch without end; the sleep count E grows likewise.
    st.activation = 65534;
    st.sleep = 65535;
    run({{1, kMoving, 2, kActiveLevel}});
    EXPECT_EQ(st.activation, 65535);
    EXPECT_EQ(st.sleep, 65535);
    run({{1, kMoving, 2, kActiveLevel}});
    EXPECT_EQ(st.activation, 65535);
    st.rest = 65535;
    st.p[5] = 65535;  // no resting
    run({{1, 0, -1, kRestLevel}});
    EXPECT_EQ(st.rest, 65535);
    st.phase_changes = 254;
    run({{1, 0, 1, kActiveLevel}, {1, 0, 2, kActiveLevel}});
    EXPECT_EQ(st.phase_changes, 255);
}

TEST_F(AutoSleep, NullInputsReadAsNoPhaseAndNoRest)
{
    for (int i = 0; i < 40; ++i) qeln_SleepAnalysis_AutoSleep_update(&st, 0, nullptr, nullptr);
    EXPECT_EQ(st.state, QELN_AUTOSLEEP_IDLE);
    EXPECT_EQ(st.rest, 0);
    EXPECT_EQ(st.last_phase.phase, -1);
}

TEST_F(AutoSleep, ANightGivesStartConfirmAndStopInOrder)
{
    const std::vector<Command> commands = run({
        {30, kMoving, -1, kActiveLevel},  // evening: moving, no sleep analysis yet
        {20, 0, -1, kRestLevel},          // lying down: the rest starts the sleep mode at its 16th epoch
        {10, 0, 1, kRestLevel},           // light sleep
        {1000, 0, 2, kRestLevel},         // deep sleep: activation, then confirmation once E > 900
        {200, kMoving, 0, kActiveLevel},  // awake and moving: awakening, then the end
        {5, kMoving, 0, kActiveLevel},
    });
    // Activation after 75 deep epochs (A = 1 + 2n > 150); E = 10 + n reaches 901 at n = 891 and
    // is read at the next epoch; awake, C passes P4 on the 8th epoch (awakening) and B passes P1
    // with C above P4 at the 159th: the end.
    EXPECT_EQ(commands, (std::vector<Command>{{45, QELN_AUTOSLEEP_START},
                                              {60 + 891, QELN_AUTOSLEEP_CONFIRM},
                                              {1060 + 158, QELN_AUTOSLEEP_STOP}}));
    EXPECT_EQ(st.state, QELN_AUTOSLEEP_IDLE);
}

}  // namespace
