#pragma once
// The nanohub link of the product against the hub model, on a simulated clock: the HAL's SPI
// functions drive the model directly (chip select, full-duplex shifts that take 8 us a byte at
// 1 MHz), its line functions drive the model's wake and reset lines. Every wait advances the
// clock instead of spinning, so retries, BUSY pauses and the reset run in no real time. An adapter
// that has gone is a switch: the select, the transfers from a given one on, or the lines answer -1
// (and reach nothing); a glitch is one such call that fails once.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/chre/chre_hub.h"
#include "targets/chre/nanohub_link.h"

namespace chretest {

struct SimClock {
    uint64_t ns = 1000000000ull;  // 1 s: the time the hub sees never starts at 0
    std::vector<uint64_t> waits;  // every wait, in us

    static uint64_t now(void* user) { return static_cast<SimClock*>(user)->ns; }
    static void wait(void* user, uint64_t us) {
        auto* c = static_cast<SimClock*>(user);
        c->waits.push_back(us);
        c->ns += us * 1000;
    }
};

// Lines and bus calls as the HAL saw them.
struct HalTrace {
    std::vector<std::string> lines;   // "wake=1", "reset=0", ...
    std::vector<int> transfers;       // sizes
    int selects = 0;                  // select and deselect calls
};

class HubLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        clockRecord_ = {&SimClock::now, &SimClock::wait, &clock};
        nanohub_set_clock(&clockRecord_);
        logged.clear();
        nanohub_set_log(2, &HubLinkTest::sink);
        hub.setReset(true);
        hub.clearRecords();
        nanohub_hal hal{};
        hal.wake = &HubLinkTest::wakeLine;
        hal.wake_user = this;
        hal.reset = &HubLinkTest::resetLine;
        hal.reset_user = this;
        hal.spi_select = &HubLinkTest::select;
        hal.spi_transfer = &HubLinkTest::transfer;
        hal.bus_user = this;
        ctx = nanohub_create(&hal, NANOHUB_BUS_SPI);
        ASSERT_NE(ctx, nullptr);
    }

    void TearDown() override {
        nanohub_destroy(ctx);
        nanohub_set_clock(nullptr);
        nanohub_set_log(0, nullptr);
        EXPECT_TRUE(hub.violations().empty()) << (hub.violations().empty() ? "" : hub.violations().front());
    }

    static int wakeLine(void* user, int level) {
        auto* t = static_cast<HubLinkTest*>(user);
        t->trace.lines.push_back("wake=" + std::to_string(level));
        if (t->lineGone()) return -1;
        t->hub.setWake(level != 0);
        return 0;
    }
    static int resetLine(void* user, int level) {
        auto* t = static_cast<HubLinkTest*>(user);
        t->trace.lines.push_back("reset=" + std::to_string(level));
        if (t->lineGone()) return -1;
        t->hub.setReset(level != 0);
        return 0;
    }
    static int select(void* user, int on) {
        auto* t = static_cast<HubLinkTest*>(user);
        ++t->trace.selects;
        const int index = t->trace.selects - 1;
        if ((t->selectGoneFrom >= 0 && index >= t->selectGoneFrom) || index == t->selectGlitchAt) return -1;
        t->hub.spiSelect(on != 0);
        return 0;
    }
    static int transfer(void* user, const uint8_t* tx, uint8_t* rx, int n) {
        auto* t = static_cast<HubLinkTest*>(user);
        t->trace.transfers.push_back(n);
        if (t->transfersGoneFrom >= 0 && t->trace.transfers.size() > static_cast<size_t>(t->transfersGoneFrom)) {
            return -1;
        }
        if (static_cast<int>(t->trace.transfers.size()) - 1 == t->transferGlitchAt) return -1;
        t->clock.ns += static_cast<uint64_t>(n) * 8000;
        t->hub.spiShift(tx, rx, static_cast<uint32_t>(n));
        return n;
    }
    static void sink(const char* format, va_list args) {
        char line[512];
        std::vsnprintf(line, sizeof line, format, args);
        logged += line;
    }

    // Sum of the waits of at least `us`.
    uint64_t longWaits(uint64_t us) const {
        uint64_t sum = 0;
        for (uint64_t w : clock.waits) {
            if (w >= us) sum += w;
        }
        return sum;
    }

    chresim::ChreHub hub;
    SimClock clock;
    HalTrace trace;
    nanohub_context* ctx = nullptr;
    // The adapter gone: select calls (selects and deselects counted together), transfers, or line
    // calls answer -1 from the one of this index on (0: the first; -1: never).
    int selectGoneFrom = -1;
    int transfersGoneFrom = -1;
    int linesGoneFrom = -1;
    // One glitch: the select call (selects and deselects counted together), the transfer, or the
    // line call of this index answers -1 and reaches nothing, once (-1: none).
    int selectGlitchAt = -1;
    int transferGlitchAt = -1;
    int lineGlitchAt = -1;
    bool lineGone() const {
        return (linesGoneFrom >= 0 && trace.lines.size() > static_cast<size_t>(linesGoneFrom)) ||
               static_cast<int>(trace.lines.size()) - 1 == lineGlitchAt;
    }
    static inline std::string logged;

private:
    nanohub_clock clockRecord_{};
};

inline std::vector<uint8_t> bytesOf(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

}  // namespace chretest
