// The hub client on a bus of the test's own: SPI link and control lines given as the contract's
// tables, driving the hub model on a simulated clock. The device reaches its hub through them
// alone: what it opens, drives and releases is all seen here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/spi_gpio_hal.h"
#include "hub_link_fixture.h"
#include "targets/chre/device_client_chre.h"

namespace chretest {
namespace {

struct FakeBus {
    chresim::ChreHub hub;
    SimClock clock;
    std::vector<std::string> calls;  // opens and releases
    std::vector<std::string> lines;  // "wake=1", "reset=0", ...
    int transfers = 0;
    bool linkFails = false;
    bool linesFails = false;
};

FakeBus* g_bus = nullptr;
int g_linkRecord = 0;
int g_linesRecord = 0;

std::string handleText(void* handle, const void* expected) {
    return handle == nullptr ? " null" : handle == expected ? "" : " foreign";
}

void* openLink(int bitrateKhz, int spiMode, int powerTarget, uint32_t uid) {
    g_bus->calls.push_back("link open " + std::to_string(bitrateKhz) + " " + std::to_string(spiMode) + " " +
                           std::to_string(powerTarget) + " " + std::to_string(uid));
    return g_bus->linkFails ? nullptr : &g_linkRecord;
}
void releaseLink(void* link) { g_bus->calls.push_back("link release" + handleText(link, &g_linkRecord)); }
int select(void* link, int on) {
    EXPECT_EQ(&g_linkRecord, link);
    g_bus->hub.spiSelect(on != 0);
    return 0;
}
int transfer(void* link, const uint8_t* tx, uint8_t* rx, int n) {
    EXPECT_EQ(&g_linkRecord, link);
    ++g_bus->transfers;
    g_bus->clock.ns += static_cast<uint64_t>(n) * 8000;
    g_bus->hub.spiShift(tx, rx, static_cast<uint32_t>(n));
    return n;
}

void* openLines(int address, int bitrateKhz, int powerTarget, uint32_t uid) {
    g_bus->calls.push_back("lines open " + std::to_string(address) + " " + std::to_string(bitrateKhz) + " " +
                           std::to_string(powerTarget) + " " + std::to_string(uid));
    return g_bus->linesFails ? nullptr : &g_linesRecord;
}
void releaseLines(void* lines) { g_bus->calls.push_back("lines release" + handleText(lines, &g_linesRecord)); }
int wake(void* lines, int level) {
    EXPECT_EQ(&g_linesRecord, lines);
    g_bus->lines.push_back("wake=" + std::to_string(level));
    g_bus->hub.setWake(level != 0);
    return 0;
}
int reset(void* lines, int level) {
    EXPECT_EQ(&g_linesRecord, lines);
    g_bus->lines.push_back("reset=" + std::to_string(level));
    g_bus->hub.setReset(level != 0);
    return 0;
}

const SpiLinkHal kLink = {openLink, releaseLink, select, transfer};
const GpioLinesHal kLines = {openLines, releaseLines, wake, reset};

class ChreBusContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bus = &bus;
        clockRecord_ = {&SimClock::now, &SimClock::wait, &bus.clock};
        nanohub_set_clock(&clockRecord_);
        bus.hub.setReset(true);  // the line as the board holds it before the host drives it
    }
    void TearDown() override {
        client.reset();
        nanohub_set_clock(nullptr);
        nanohub_set_log(0, nullptr);
        g_bus = nullptr;
        EXPECT_TRUE(bus.hub.violations().empty()) << (bus.hub.violations().empty() ? "" : bus.hub.violations().front());
    }

    FakeBus bus;
    std::unique_ptr<DeviceClientChre> client = std::make_unique<DeviceClientChre>(kLink, kLines);

private:
    nanohub_clock clockRecord_{};
};

TEST_F(ChreBusContractTest, TheHubIsSetUpUsedAndReleasedThroughTheGivenTables) {
    const int pulses = bus.hub.resetPulses();
    client->setup();
    EXPECT_EQ("hw type: 0001 hw ver: 0002 bl ver: 0003 os ver: 0004 variant ver: 12345678\n", client->versionText());
    EXPECT_EQ((std::vector<std::string>{"link open 1000 0 1 0", "lines open 85 400 0 0"}), bus.calls);
    EXPECT_EQ(pulses + 1, bus.hub.resetPulses());
    ASSERT_FALSE(bus.lines.empty());
    EXPECT_GT(bus.transfers, 0);

    const size_t before = bus.hub.requests().size();
    client->startSensor(1);
    EXPECT_EQ(before + 1, bus.hub.requests().size()) << "one configuration record for the accelerometer";

    bus.calls.clear();
    client->cleanup();
    EXPECT_EQ((std::vector<std::string>{"lines release", "link release"}), bus.calls);
    EXPECT_EQ(pulses + 2, bus.hub.resetPulses()) << "clean-up resets the hub before releasing its bus";
}

TEST_F(ChreBusContractTest, AFailedOpenReleasesBothAndTouchesNothing) {
    const struct {
        const char* name;
        bool linkFails;
        bool linesFails;
        std::vector<std::string> calls;
    } cases[] = {
        {"no SPI link", true, false,
         {"link open 1000 0 1 0", "lines open 85 400 0 0", "lines release", "link release null"}},
        {"no control lines", false, true,
         {"link open 1000 0 1 0", "lines open 85 400 0 0", "lines release null", "link release"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.calls.clear();
        bus.linkFails = c.linkFails;
        bus.linesFails = c.linesFails;
        try {
            client->setup();
            ADD_FAILURE() << "set up without its bus";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string("Unspecified error: Cannot setup CHRE device. Is device connected ?"), e.what());
        }
        EXPECT_EQ(c.calls, bus.calls);
        EXPECT_TRUE(bus.lines.empty());
        EXPECT_EQ(0, bus.transfers);
    }
}

}  // namespace
}  // namespace chretest
