/*
 * Runs the qmt15xxx driver against an in-process HubChip model, with shared statics standing in
 * for the clock and the log. SetUp puts the simulated clock at one second and installs a sleep
 * hook that advances it. Because the model reads the same clock, every driver delay moves time for
 * both sides. A test calls start to build the chip, the serial wrapper and the driver state, may
 * call boot to reach a running state with empty logs, and then inspects chip(), events_ and
 * captured(). TearDown restores the previous hook and fails the test if the model recorded any
 * rule violations.
 */
#pragma once
// The hub driver against HubSim in-process: a SerifHal over the model, simulated time through
// the sleep hook (the model's clock is the same), and the driver's messages captured.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/os.h"
#include "device/qel_msg.h"
#include "sim/shub/hub_chip.h"
#include "sim/shub/hub_serif.h"
#include "targets/shub/qmt15xxx.h"

namespace shubtest {

struct Message {
    int level;
    std::string text;
};

struct Event {
    uint8_t id;
    uint32_t ticks;
    uint8_t status;
    uint8_t accuracy;
    std::vector<uint8_t> payload;
};

// The function-local static gives one counter for every file that includes this header. It counts
// microseconds, is shared by the sleep hook and the model's clock lambda, and is reset only in
// SetUp.
inline uint64_t& simUs() {
    static uint64_t us = 0;
    return us;
}

inline std::vector<Message>& captured() {
    static std::vector<Message> m;
    return m;
}

// Messages are cut to 511 characters by vsnprintf, so said() can never match a longer text.
inline int capturePrinter(int level, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    captured().push_back(Message{level, text});
    return 0;
}

class HubFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts from the same clock value, so durations measured from simUs() repeat
        // exactly.
        simUs() = 1000000;
        captured().clear();
        // Milliseconds become microseconds: a 2 ms sleep adds 2000. The cast to 64 bits comes
        // before the multiply so large sleeps cannot overflow 32 bits.
        previousHook_ = os_set_sleep_hook([](uint32_t ms) { simUs() += static_cast<uint64_t>(ms) * 1000; });
        qel_msg_setup(QEL_MSG_LEVEL_DEBUG, capturePrinter);
    }
    void TearDown() override {
        os_set_sleep_hook(previousHook_);
        qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr);
        // A test that never called start has no chip, so there are no violations to check.
        if (chip_) {
            EXPECT_EQ(chip_->violations(), std::vector<std::string>()) << "hub rule violations";
        }
    }

    // Builds the model and the driver state on it.
    void start(bool spi = false, uint32_t maxRead = 4096, uint32_t maxWrite = 4096, hubsim::Knobs knobs = {}) {
        // The spi argument always overrides whatever knobs.spi held.
        knobs.spi = spi;
        chip_ = std::make_unique<hubsim::HubChip>(knobs, [] { return simUs(); });
        serif_ = std::make_unique<hubsim::HubSerif>(*chip_, maxRead, maxWrite);
        const qel_qmt15xxx_serif s = qel_qmt15xxx_serif_from_hal(serif_->hal());
        buffer_.assign(65536, 0);
        // The driver gets the 64 KiB zeroed buffer and this fixture as owner, and onData casts the
        // owner back to reach events_.
        qel_qmt15xxx_init(&st_, &s, QEL_QMT15XXX_VARIANT_QMT15205, buffer_.data(),
                          static_cast<uint32_t>(buffer_.size()), 1, &HubFixture::onData, this);
    }

    // Starts the M0 and reads the FIFO configuration, as the device set-up does.
    void boot() {
        // ASSERT in a helper returns only from boot, so a test that must stop on failure has to
        // check HasFatalFailure itself.
        ASSERT_EQ(qel_qmt15xxx_start_m0(&st_, 0), 0);
        ASSERT_EQ(qel_qmt15xxx_config_fifos(&st_), 0);
        // Both logs are cleared so a test sees only the traffic and messages that follow boot.
        chip_->clearLog();
        captured().clear();
    }

    // Needs an exact match of both the level and the whole text; countSaid ignores the level.
    bool said(int level, const std::string& text) const {
        for (const auto& m : captured()) {
            if (m.level == level && m.text == text) return true;
        }
        return false;
    }
    int countSaid(const std::string& text) const {
        int n = 0;
        for (const auto& m : captured()) n += m.text == text ? 1 : 0;
        return n;
    }

    hubsim::HubChip& chip() { return *chip_; }

    static void onData(void* owner, uint8_t id, uint32_t ticks, uint8_t status, uint8_t accuracy,
                       const uint8_t* payload, uint16_t length) {
        // The payload is copied, so each Event stays valid after the callback returns.
        static_cast<HubFixture*>(owner)->events_.push_back(
            Event{id, ticks, status, accuracy, std::vector<uint8_t>(payload, payload + length)});
    }

    std::unique_ptr<hubsim::HubChip> chip_;
    std::unique_ptr<hubsim::HubSerif> serif_;
    std::vector<uint8_t> buffer_;
    qel_qmt15xxx_state st_{};
    std::vector<Event> events_;
    os_sleep_hook_t previousHook_ = nullptr;
};

// Hand-written packet: header, byte 1, byte 2, ten body bytes, footer.
inline std::vector<uint8_t> packet(uint8_t b1, uint8_t b2, std::vector<uint8_t> body10) {
    // Always 14 bytes long, because resize pads a short body with zeros and truncates a long one.
    std::vector<uint8_t> p{0xEF, b1, b2};
    body10.resize(10, 0);
    p.insert(p.end(), body10.begin(), body10.end());
    p.push_back(0xBE);
    return p;
}

}  // namespace shubtest
