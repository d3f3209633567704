// The wrapper clients against the firmware model on a pseudo-terminal, in process: the direct
// port and its lookup, set-up failures, and the hub wrapper's self test.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "adapters/uart/serial_impl.h"
#include "adapters/uart/uart_streams.h"
#include "platform/com_port.h"
#include "sim/bridge/pty_pair.h"
#include "sim/vexfw/vexfw_board.h"
#include "targets/vexfw/device_client_vexfw.h"
#include "vex_wire.h"

using qelsim::VexFwBoard;
using qelsim::VexFwModel;
using qelsim::VexFwPersonality;

namespace {

using Bytes = std::vector<uint8_t>;

// Lookup callback standing for a search that finds no port.
std::string nothingFound() {
    return "";
}

// Returns the exception text from setup, or an empty string when setup succeeds, so each test can
// compare the full message.
std::string setupError(DeviceClient& client) {
    try {
        client.setup();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// With no port name and an empty lookup, setup throws the cannot-find message, the state stays 0
// and no port is open.
TEST(DirectPortClient, NoPortAndNoBoardFound) {
    DeviceClientKsdWrapQmt45x79 client(
        std::make_unique<DirectPortStream>(DeviceClientKsdWrapQmt45x79::kPortName, "", nothingFound));
    EXPECT_EQ("Unspecified error: Cannot find COM port", setupError(client));
    EXPECT_EQ(0, client.state());
    EXPECT_FALSE(client.port().isOpen());
}

// A path that does not exist fails setup with the same message for both wrappers. Only the logged
// text, which names each wrapper's serial implementation, tells them apart.
TEST(DirectPortClient, APortThatCannotBeOpened) {
    const struct {
        bool qmt45x79;
        const char* message;
    } cases[] = {
        {true, "SerialImplQmt45x79::open() fail to open COM Port /nonexistent/tty"},
        {false, "SerialImplQmt45273::open() fail to open COM Port /nonexistent/tty"},
    };
    for (const auto& c : cases) {
        vextest::MessageLog log;
        std::unique_ptr<VexFwDirectPortClient> client;
        if (c.qmt45x79) {
            client.reset(new DeviceClientKsdWrapQmt45x79(
                std::make_unique<DirectPortStream>(DeviceClientKsdWrapQmt45x79::kPortName, "/nonexistent/tty", nothingFound)));
        } else {
            client.reset(new DeviceClientKsdWrapQmt45273(
                std::make_unique<DirectPortStream>(DeviceClientKsdWrapQmt45273::kPortName, "/nonexistent/tty", nothingFound)));
        }
        EXPECT_EQ("Unspecified error: Cannot open COM port", setupError(*client));
        EXPECT_TRUE(log.contains(c.message)) << c.message;
    }
}

// The lambda captures nothing, so the board's port name is kept in a static that it can reach.
// Setup gives state 1 with the looked-up port open; cleanup gives state 2 and closes it.
TEST(DirectPortClient, TheLookupNamesThePortWhenNoneIsGiven) {
    VexFwBoard board(VexFwModel::knobsFor(VexFwPersonality::Qmt45x79));
    static std::string boardPort;
    boardPort = board.port();
    DeviceClientKsdWrapQmt45x79 client(std::make_unique<DirectPortStream>(DeviceClientKsdWrapQmt45x79::kPortName, "",
                                                                          [] { return boardPort; }));
    client.setup();
    EXPECT_EQ(1, client.state());
    EXPECT_EQ(board.port(), client.portName());
    EXPECT_TRUE(client.port().isOpen());
    client.cleanup();
    EXPECT_EQ(2, client.state());
    EXPECT_FALSE(client.port().isOpen());
}

// A set-up status of 2 fails setup just as a negative one would. Cleanup on a client that was
// never set up keeps the port open. Only destroying the client releases it, which the successful
// reopen at 115200 baud shows. The model's last host packet is the 03 12 set-up packet.
TEST(DirectPortClient, AFailedFirmwareSetUpLeavesThePortOpenUntilTheClientGoes) {
    qelsim::VexFwKnobs knobs = VexFwModel::knobsFor(VexFwPersonality::Qmt45273);
    knobs.setupStatus = 2;  // a positive status is a failure too
    VexFwBoard board(knobs);
    auto client = std::make_unique<DeviceClientKsdWrapQmt45273>(
        std::make_unique<DirectPortStream>(DeviceClientKsdWrapQmt45273::kPortName, board.port(), nothingFound));
    EXPECT_EQ("Unspecified error: KsdWrapper firmware did not start properly", setupError(*client));
    EXPECT_TRUE(client->port().isOpen());
    client->cleanup();  // not set up: the firmware's clean-up is not sent
    EXPECT_TRUE(client->port().isOpen());
    client.reset();
    // The port was released: it can be opened again.
    comport_handle again = comport_open(board.port().c_str(), 115200, COMPORT_PARITY_NONE, COMPORT_FLOW_NONE);
    EXPECT_NE(COMPORT_INVALID_HANDLE, again);
    comport_close(again);
    std::vector<Bytes> packets;
    board.withModel([&](VexFwModel& m) { packets = m.hostPackets(); });
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(Bytes({0x03, 0x12}), packets.back());
}

// Opens at 2000000 baud and checks that the pseudo-terminal took that speed. A read with nothing
// waiting returns 0 at once, and the write reports all six bytes. The master side is polled up to
// 200 times with 1 ms sleeps, about 200 ms in all, since the bytes may arrive in pieces.
TEST(SerialImpl, ReadsReturnAtOnceAndWritesSendEverything) {
    qelsim::PtyPair pty;
    SerialImpl port("SerialImplQmt45x79");
    ASSERT_EQ(0, port.open(2000000, pty.slavePath(), COMPORT_FLOW_NONE));
    EXPECT_EQ(2000000, pty.baud());
    uint8_t buffer[16];
    EXPECT_EQ(0, port.read(buffer, sizeof buffer));
    const uint8_t frame[] = {0x55, 0xAA, 0x02, 0x00, 0x03, 0x10};
    EXPECT_EQ(6, port.write(frame, sizeof frame));
    uint8_t seen[6] = {};
    size_t got = 0;
    for (int i = 0; i < 200 && got < sizeof seen; ++i) {
        const ssize_t n = ::read(pty.master(), seen + got, sizeof seen - got);
        if (n > 0) got += static_cast<size_t>(n);
        else ::usleep(1000);
    }
    EXPECT_EQ(Bytes(frame, frame + 6), Bytes(seen, seen + got));
    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(-1, port.read(buffer, sizeof buffer));  // no handle: a failed read
}

// ---- the hub wrapper's self test

struct SelfTestCase {
    const char* name;
    // Sensor code sent in the test packet, also used as the index into the model's self-test
    // status table.
    int sensor;
    // Status the model answers to the self-test packet.
    int8_t testStatus;
    // Status the model answers to the set-up that follows the test.
    int8_t setupStatus;
    bool passed;
    const char* error;  // "" when it does not throw
    // Whether the set-up packet must follow the test packet as the last host packet.
    bool setupSent;
};

class HubSelfTest : public ::testing::TestWithParam<SelfTestCase> {};

// After a normal setup, the model's answers are changed and one selfTest is run. The test packet
// is 03 15 followed by the sensor code. When a set-up follows it, that set-up's status is checked
// first, so a failing set-up throws its own error even when the test itself failed too.
TEST_P(HubSelfTest, TheSetUpAfterTheTestDecidesFirst) {
    const SelfTestCase& c = GetParam();
    VexFwBoard board(VexFwModel::knobsFor(VexFwPersonality::Qmt15xxx));
    DeviceClientKsdWrapQmt15xxx client(makeBoardLink(board.port()));
    client.setup();
    board.withModel([&](VexFwModel& m) {
        m.knobs().selfTestStatus[static_cast<uint8_t>(c.sensor)] = c.testStatus;
        m.knobs().setupStatus = c.setupStatus;
    });
    bool passed = false;
    std::string error;
    try {
        passed = client.selfTest(c.sensor);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(c.error, error);
    if (error.empty()) {
        EXPECT_EQ(c.passed, passed);
    }
    std::vector<Bytes> packets;
    board.withModel([&](VexFwModel& m) { packets = m.hostPackets(); });
    ASSERT_GE(packets.size(), 3u);
    const Bytes test{0x03, 0x15, static_cast<uint8_t>(c.sensor)};
    if (c.setupSent) {
        EXPECT_EQ(test, packets[packets.size() - 2]);
        EXPECT_EQ(Bytes({0x03, 0x12}), packets.back());
    } else {
        EXPECT_EQ(test, packets.back());
    }
}

// The rows show the status mapping. Test statuses of -1 or above 0 give false without throwing,
// and -4 throws the timeout text. A set-up status of -11 throws the invalid-arguments text, and a
// positive one throws the unspecified text. Sensor 38 sends no set-up after its test, so its -11
// set-up status never matters.
INSTANTIATE_TEST_SUITE_P(
    Cases, HubSelfTest,
    ::testing::Values(SelfTestCase{"Passes", 1, 0, 0, true, "", true},
                      SelfTestCase{"FailsWithMinusOne", 33, -1, 0, false, "", true},
                      SelfTestCase{"FailsWithAPositiveStatus", 4, 3, 0, false, "", true},
                      SelfTestCase{"ATestErrorThrows", 32, -4, 0, false,
                                   "Timeout, action did not complete in time: Device setting command fail", true},
                      SelfTestCase{"ASetUpErrorThrowsItsOwnText", 1, -4, -11, false,
                                   "Invalid arguments: Device setting command fail", true},
                      SelfTestCase{"APositiveSetUpStatusThrows", 1, 0, 5, false,
                                   "Unspecified error: Device setting command fail", true},
                      SelfTestCase{"OtherSensorsRunNoSetUp", 38, 0, -11, true, "", false}),
    [](const ::testing::TestParamInfo<SelfTestCase>& info) { return std::string(info.param.name); });

}  // namespace
