// Every transition of the qmt45254 power machine, (target, current state) by (target, current
// state), written as the named steps of the chip family's transition lists and expanded here into
// the register transfers each named step makes. The expansion follows the named-step
// definitions: register 107, 108 and 30 steps write the whole cached byte; range, filter and gyro
// configuration read-modify-write the chip register.
#include <gtest/gtest.h>

#include <sstream>

#include "imu6_fixture.h"
#include "targets/imu6/qel_imu6.h"

using namespace imu6test;
using Trace = std::vector<std::string>;

namespace {

// Caches and chip register 30 in each starting state, as the power machine leaves them.
struct StartState {
    // Register caches as the driver holds them. Bit 0 of flags is set by a wake step, and bit 1 is
    // set by an accelerometer-on step and cleared by wake or accelerometer-off. pwr1 caches
    // register 107, pwr2 caches register 108, and lp is the value of register 30.
    uint8_t flags, pwr1, pwr2, lp;
};
// Indexed by power state 0 to 6. State 0 has pwr2 0x3F, meaning all six axis-off bits are set
// (0x38 accelerometer, 0x07 gyro). States 3 and 4 have bit 7 of register 30 set, the bit that gcon
// sets.
const StartState kStart[7] = {
    {0, 0x41, 0x3F, 0x00}, {3, 0x21, 0x07, 0x00}, {1, 0x01, 0x07, 0x00}, {1, 0x01, 0x38, 0x80},
    {1, 0x01, 0x00, 0x80}, {1, 0x01, 0x38, 0x00}, {1, 0x01, 0x00, 0x00},
};

// Two uppercase hex digits plus the terminator fit in the four-byte buffer, so 0x0F becomes "0F".
std::string hex(uint8_t v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

// Expands named steps into transfers, starting from the state's caches; chip registers 27, 28,
// 29 and 26 hold their values after set-up (0, 0, 0, 0xC0).
struct Expander {
    // A copy of the start state that the steps change in place. After the last step it is compared
    // with the driver's caches.
    StartState c;
    // Tracks chip register 30 so that the read-modify-write in gconfig writes back whatever gcon
    // or gcoff left there earlier in the list.
    uint8_t chip30;
    Trace trace;
    // Sum of the waits the steps imply. The test converts it to microseconds of virtual time.
    uint64_t waitMs = 0;

    // Register 107 and 108 steps write the whole cached byte, never a read-modify-write.
    void w107() { trace.push_back("W107=" + hex(c.pwr1)); }
    void w108() { trace.push_back("W108=" + hex(c.pwr2)); }
    void w30(uint8_t v) {
        trace.push_back("W30=" + hex(v));
        chip30 = v;
    }
    // Reads register 29 twice and writes it twice. The last value depends on whether acon ran
    // earlier in the same list: {1, 2, "acon afilter"} sets flags bit 1 first, so it ends with
    // W29=0F.
    void filter() {
        trace.insert(trace.end(), {"R29", "W29=08", "R29", (c.flags & 2) ? "W29=0F" : "W29=09"});
    }
    void step(const std::string& s) {
        if (s == "wake") {
            // Clears bits 0x60, so state 0's 0x41 becomes 0x01. The wake also clears flags bit 1
            // and costs 2 ms.
            c.pwr1 &= ~0x60;
            w107();
            c.flags = (c.flags | 1) & ~2;
            waitMs += 2;
        } else if (s == "acon") {
            // Sets 0x20 and clears 0x40, so 0x01 becomes 0x21, as in state 1's cache.
            c.pwr1 = (c.pwr1 | 0x20) & ~0x40;
            w107();
            c.flags |= 2;
        } else if (s == "acoff" || s == "acoff2") {
            c.pwr1 &= ~0x20;
            w107();
            c.flags &= ~2;
            if (s == "acoff2") waitMs += 2;
        } else if (s == "gcon") {
            c.lp |= 0x80;
            w30(c.lp);
        } else if (s == "gcoff") {
            c.lp &= ~0x80;
            w30(c.lp);
        } else if (s == "aoff") {
            c.pwr2 |= 0x38;
            w108();
        } else if (s == "aon") {
            c.pwr2 &= ~0x38;
            w108();
        } else if (s == "gon") {
            c.pwr2 &= ~0x07;
            w108();
        } else if (s == "aoff+gon") {
            // Only the low six bits change: from state 0's 0x3F this yields 0x38.
            c.pwr2 = (c.pwr2 & ~0x07) | 0x38;
            w108();
        } else if (s == "goff+aon") {
            c.pwr2 = (c.pwr2 & ~0x38) | 0x07;
            w108();
        } else if (s == "both") {
            c.pwr2 &= ~0x3F;
            w108();
        } else if (s == "arange") {
            // Register 28 reads 0 after set-up, so the range step always writes 0x08.
            trace.insert(trace.end(), {"R28", "W28=08"});
        } else if (s == "afilter") {
            filter();
        } else if (s == "aconfig") {
            trace.insert(trace.end(), {"R28", "W28=08"});
            filter();
        } else if (s == "gconfig") {
            // Writes 0x18 to register 27 and clears bits 0x70 of the tracked register 30. It then
            // turns register 26 from its set-up 0xC0 into 0xC1. In {3, 2, "gconfig gcon aoff+gon"}
            // this writes W30=00 before gcon writes W30=80.
            trace.insert(trace.end(), {"R27", "W27=18", "R30", "W30=" + hex(chip30 & ~0x70)});
            chip30 &= ~0x70;
            trace.insert(trace.end(), {"R26", "W26=C1"});
        } else if (s == "w20") {
            waitMs += 20;
        } else if (s == "w50") {
            waitMs += 50;
        } else {
            // A misspelt step name fails the test instead of being skipped silently.
            ADD_FAILURE() << "unknown step " << s;
        }
    }
};

struct Pair {
    uint8_t target, from;
    const char* steps;
};

// The transition lists. From state 0 the targets 4 and 6 also switch both sensors' axes on
// ("both"), which the lists leave out although state 0 has every axis off.
const Pair kPairs[] = {
    {3, 0, "gcon aoff+gon wake gconfig w50"}, {3, 1, "gcon aoff+gon acoff2 gconfig"},
    {3, 2, "gconfig gcon aoff+gon"}, {3, 3, ""}, {3, 4, "aoff"}, {3, 5, "gconfig gcon"},
    {3, 6, "gconfig aoff gcon"},
    {5, 0, "gcoff aoff+gon wake gconfig w50"}, {5, 1, "gcoff aoff+gon acoff2 gconfig"},
    {5, 2, "gconfig gcoff aoff+gon"}, {5, 3, "gconfig gcoff"}, {5, 4, "gconfig aoff gcoff"}, {5, 5, ""},
    {5, 6, "aoff"},
    {1, 0, "goff+aon wake arange acon afilter w20"}, {1, 1, ""}, {1, 2, "acon afilter"},
    {1, 3, "arange acon goff+aon afilter"}, {1, 5, "arange acon goff+aon afilter"},
    {1, 4, "acon goff+aon afilter"}, {1, 6, "acon goff+aon afilter"},
    {2, 0, "goff+aon wake aconfig w20"}, {2, 1, "acoff2 afilter"}, {2, 2, ""},
    {2, 3, "afilter goff+aon"}, {2, 5, "afilter goff+aon"}, {2, 4, "goff+aon"}, {2, 6, "goff+aon"},
    {4, 0, "gcon both wake aconfig gconfig w50"}, {4, 1, "gcon both acoff2 gconfig"},
    {4, 2, "gconfig gcon gon"}, {4, 3, "aconfig aon"}, {4, 4, ""}, {4, 5, "aconfig gconfig aon gcon"},
    {4, 6, "gconfig gcon"},
    {6, 0, "gcoff both wake aconfig gconfig w50"}, {6, 1, "gcoff both acoff2 gconfig"},
    {6, 2, "gconfig gcoff gon"}, {6, 3, "aconfig gconfig aon gcoff"}, {6, 4, "gconfig gcoff"},
    {6, 5, "aconfig aon"}, {6, 6, ""},
};

// A request and chip period that ask for each target on the qmt45254.
struct Request {
    uint16_t bits, period;
};
// Indexed by target state. Entry 0 is the all-off request that the second test sends.
const Request kRequestFor[7] = {{0, 0},
                                {IMU6_REQ_ACCEL, 20},
                                {IMU6_REQ_ACCEL, 1},
                                {IMU6_REQ_GYRO, 10},
                                {IMU6_REQ_GYRO | IMU6_REQ_ACCEL, 10},
                                {IMU6_REQ_GYRO, 1},
                                {IMU6_REQ_GYRO | IMU6_REQ_ACCEL, 1}};

TEST(Qmt45254Transitions, EveryPairRunsItsNamedStepsThenTheFinalStep) {
    // 6 targets times 7 starting states. Target 0 is covered by the second test.
    ASSERT_EQ(42u, sizeof kPairs / sizeof kPairs[0]);
    for (const Pair& p : kPairs) {
        SCOPED_TRACE("target " + std::to_string(p.target) + " from " + std::to_string(p.from) + ": " + p.steps);
        VirtualClock clock;
        Imu6Bench bench(kImu6Qmt45254);
        // Set-up must run first so that registers 26 to 29 hold the values the Expander assumes.
        ASSERT_EQ(0, device_call(&bench.device().header, &DeviceRoutines::setup));
        qel_imu6& s = bench.driver();
        const StartState& st = kStart[p.from];
        // Forces the driver straight into the starting state, with chip register 30 matching, so
        // that gconfig's R30 reads the expected byte.
        s.power_state = p.from;
        s.power_flags = st.flags;
        s.pwr_mgmt_1 = st.pwr1;
        s.pwr_mgmt_2 = st.pwr2;
        s.lp_mode_cfg = st.lp;
        bench.chip().setReg(30, st.lp);
        // Discards the set-up transfers so that only the transition's own transfers are compared.
        bench.take();

        Expander e{st, st.lp, {}, 0};
        std::istringstream words(p.steps);
        // Splits the list on whitespace. An empty list, such as the same-state pairs, expands to
        // the final step alone.
        for (std::string step; words >> step;) e.step(step);
        // Every transition ends by clearing bit 0x08 of register 107 and writing it.
        e.c.pwr1 &= ~0x08;  // final step
        e.w107();

        const uint64_t start = virtualUs();
        EXPECT_EQ(0, qel_imu6_set_power_state(&s, kRequestFor[p.target].bits, kRequestFor[p.target].period));
        EXPECT_EQ(e.trace, bench.take());
        EXPECT_EQ(e.waitMs * 1000, virtualUs() - start);
        EXPECT_EQ(p.target, s.power_state);
        EXPECT_EQ(e.c.pwr1, s.pwr_mgmt_1);
        EXPECT_EQ(e.c.pwr2, s.pwr_mgmt_2);
        EXPECT_EQ(e.c.flags, s.power_flags);
    }
}

TEST(Qmt45254Transitions, TargetZeroFromEveryStateSleepsAndSwitchesEveryAxisOff) {
    for (uint8_t from = 0; from < 7; ++from) {
        SCOPED_TRACE(from);
        VirtualClock clock;
        Imu6Bench bench(kImu6Qmt45254);
        ASSERT_EQ(0, device_call(&bench.device().header, &DeviceRoutines::setup));
        qel_imu6& s = bench.driver();
        s.power_state = from;
        s.power_flags = kStart[from].flags;
        // Bit 0x08 is set here so the sleep path has it to clear. From state 2: 0x01 | 0x48 = 0x49
        // is written first, then 0x41, which is state 0's cache.
        s.pwr_mgmt_1 = kStart[from].pwr1 | 0x08;
        s.pwr_mgmt_2 = kStart[from].pwr2;
        s.offsets_valid = 1;  // no offsets in target 0
        bench.take();
        EXPECT_EQ(0, qel_imu6_set_power_state(&s, 0, 0));
        const uint8_t asleep = kStart[from].pwr1 | 0x48;
        EXPECT_EQ((Trace{"W107=" + hex(asleep), "W108=3F", "W107=" + hex(asleep & ~0x08)}), bench.take());
        EXPECT_EQ(0, s.power_state);
        // Only flags bit 0 drops; bit 1 is kept as it was.
        EXPECT_EQ(kStart[from].flags & ~1, s.power_flags);
    }
}

}  // namespace
