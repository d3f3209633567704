#pragma once
// The hub model on a bus of the test's own, given to the device as the contract's tables: an SPI
// link and control lines that drive the model directly on a simulated clock (a transfer takes
// 8 us a byte, as at 1 MHz). A call the test makes fail answers -1 and reaches nothing. One bus
// at a time (the tables are plain functions).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device/spi_gpio_hal.h"
#include "hub_link_fixture.h"

namespace chretest {

struct FakeBus {
    chresim::ChreHub hub;
    SimClock clock;
    std::vector<std::string> calls;  // opens and releases
    std::vector<std::string> lines;  // "wake=1", "reset=0", ...
    int transfers = 0;
    bool linkFails = false;   // the link's open answers null
    bool linesFails = false;  // the lines' open answers null
    // Whether a call fails: "select", "deselect", "transfer" (the link), "wake", "reset" (the
    // lines). Null: every call goes through.
    std::function<bool(const std::string& call)> fails;

    static inline FakeBus* current = nullptr;
    static inline int linkRecord = 0;
    static inline int linesRecord = 0;

    bool failed(const std::string& call) const { return fails && fails(call); }

    static std::string handleText(void* handle, const void* expected) {
        return handle == nullptr ? " null" : handle == expected ? "" : " foreign";
    }
    static void* openLink(int bitrateKhz, int spiMode, int powerTarget, uint32_t uid) {
        current->calls.push_back("link open " + std::to_string(bitrateKhz) + " " + std::to_string(spiMode) + " " +
                                 std::to_string(powerTarget) + " " + std::to_string(uid));
        return current->linkFails ? nullptr : &linkRecord;
    }
    static void releaseLink(void* link) { current->calls.push_back("link release" + handleText(link, &linkRecord)); }
    static int select(void* link, int on) {
        EXPECT_EQ(&linkRecord, link);
        if (current->failed(on != 0 ? "select" : "deselect")) return -1;
        current->hub.spiSelect(on != 0);
        return 0;
    }
    static int transfer(void* link, const uint8_t* tx, uint8_t* rx, int n) {
        EXPECT_EQ(&linkRecord, link);
        if (current->failed("transfer")) return -1;
        ++current->transfers;
        current->clock.ns += static_cast<uint64_t>(n) * 8000;
        current->hub.spiShift(tx, rx, static_cast<uint32_t>(n));
        return n;
    }
    static void* openLines(int address, int bitrateKhz, int powerTarget, uint32_t uid) {
        current->calls.push_back("lines open " + std::to_string(address) + " " + std::to_string(bitrateKhz) + " " +
                                 std::to_string(powerTarget) + " " + std::to_string(uid));
        return current->linesFails ? nullptr : &linesRecord;
    }
    static void releaseLines(void* lines) { current->calls.push_back("lines release" + handleText(lines, &linesRecord)); }
    static int wake(void* lines, int level) {
        EXPECT_EQ(&linesRecord, lines);
        current->lines.push_back("wake=" + std::to_string(level));
        if (current->failed("wake")) return -1;
        current->hub.setWake(level != 0);
        return 0;
    }
    static int reset(void* lines, int level) {
        EXPECT_EQ(&linesRecord, lines);
        current->lines.push_back("reset=" + std::to_string(level));
        if (current->failed("reset")) return -1;
        current->hub.setReset(level != 0);
        return 0;
    }
    static constexpr SpiLinkHal kLink = {openLink, releaseLink, select, transfer};
    static constexpr GpioLinesHal kLines = {openLines, releaseLines, wake, reset};
};

// A fresh bus with the nanohub clock on it, and the hub's reset line as the board holds it
// before the host drives it.
class FakeHubBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeBus::current = &bus;
        clockRecord_ = {&SimClock::now, &SimClock::wait, &bus.clock};
        nanohub_set_clock(&clockRecord_);
        bus.hub.setReset(true);
    }
    void TearDown() override {
        nanohub_set_clock(nullptr);
        nanohub_set_log(0, nullptr);
        FakeBus::current = nullptr;
        EXPECT_TRUE(bus.hub.violations().empty()) << (bus.hub.violations().empty() ? "" : bus.hub.violations().front());
    }

    FakeBus bus;

private:
    nanohub_clock clockRecord_{};
};

}  // namespace chretest
