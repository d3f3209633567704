// The hub client on a bus of the test's own: SPI link and control lines given as the contract's
// tables, driving the hub model on a simulated clock. The device reaches its hub through them
// alone: what it opens, drives and releases is all seen here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_hub_bus.h"
#include "targets/chre/device_client_chre.h"

namespace chretest {
namespace {

class ChreBusContractTest : public FakeHubBusTest {
protected:
    void TearDown() override {
        client.reset();
        FakeHubBusTest::TearDown();
    }

    std::unique_ptr<DeviceClientChre> client = std::make_unique<DeviceClientChre>(FakeBus::kLink, FakeBus::kLines);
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
