// UartSpiBridgeAdapter against the simulated bridge board on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/com_port.h"
#include "adapters/core/host_adapter_factory.h"
#include "adapters/bridge/uart_spi_bridge.h"
#include "platform/usb_serial_lookup.h"
#include "support/serial_test_support.h"
#include "sim/bridge/bridge_board.h"
#include "sim/bridge/pty_pair.h"
#include "sim/chip/register_file_chip.h"

namespace {

using qelsim::BridgeFault;
using serialtest::MsgLog;
using serialtest::SleepRecorder;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The frame each open sends to ask for the information block; the board records every request, so
// tests compare against it to count opens and probes.
const Bytes kInfoRequest = {0x55, 0xAA, 0x55, 0xAA, 0x05, 0x00, 0x0F, 0x00};

// Whole milliseconds since start, truncated; the timeout tests use it only as a lower bound on how
// long a failing transfer took.
long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Each test gets a fresh pseudo-terminal with the simulated board serving one side and the adapter
// set to the slave path. Members are built in declaration order, so the message log and sleep
// recorder exist before any open, and the board is built on the pty it serves; teardown runs in
// reverse, so the adapter goes before the board and the pty.
class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() { adapter.setPort(pty.slavePath()); }

    // A failing ASSERT inside this helper returns only from the helper, so the calling test
    // carries on and fails on its later checks.
    void openAdapter() { ASSERT_NO_THROW(adapter.open()); }

    MsgLog log;
    SleepRecorder sleeps;
    qelsim::PtyPair pty;
    qelsim::BridgeBoard board{pty};
    UartSpiBridgeAdapter adapter;
};

// setInfo(2, 1, 0, 7, 4096, 16) gives version 2.1.0-7 with a 4096-byte read limit and a 16-byte
// write limit; a board that answers at the first rate costs one request at 2000000 baud.
TEST_F(BridgeTest, OpenReadsTheInformationBlock) {
    board.setInfo(2, 1, 0, 7, 4096, 16);
    openAdapter();
    const std::vector<Bytes> requests = board.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], kInfoRequest);
    EXPECT_EQ(pty.baud(), 2000000);
    EXPECT_EQ(adapter.maxReadSize(), 4096u);
    EXPECT_EQ(adapter.maxWriteSize(), 16u);
    EXPECT_EQ(Bytes(adapter.fwVersion(), adapter.fwVersion() + 4), (Bytes{2, 1, 0, 7}));
    EXPECT_EQ(adapter.serifType(), HostAdapter::BUS_SPI);
    EXPECT_TRUE(log.contains(" [I] current spi-bridge-fw-version: 2.1.0-7\n"));
    EXPECT_TRUE(log.contains(" [D] current arduino-fw-serif-max-read-size: 4096 bytes\n"));
    EXPECT_TRUE(log.contains(" [D] current arduino-fw-serif-max-write-size: 16 bytes\n"));
    // Exactly one 500 ms wait is recorded when the first rate works.
    EXPECT_EQ(sleeps.waits(), std::vector<uint32_t>{500});
}

// The read limit is capped at 4096 and the write limit at 48. With major version 1 the write limit
// is taken from the read limit and then capped, so 8192 gives 48 and 32 gives 32. The last case
// shows the write cap does not depend on the read limit in version 2: 100 and 49 give 100 and 48.
TEST_F(BridgeTest, LimitsFromTheInformationBlockAreCapped) {
    const struct {
        uint8_t major;
        uint32_t maxRead, maxWrite;
        uint32_t expectRead, expectWrite;
    } cases[] = {
        {2, 4096, 48, 4096, 48},
        {1, 8192, 5, 4096, 48},         // version 1: the write limit is the read limit
        {2, 8192, 16, 4096, 16},
        {1, 32, 999, 32, 32},
        {2, 0xFFFFFFFFu, 0x80000000u, 4096, 48},  // compared unsigned
        {2, 100, 49, 100, 48},
    };
    // Each case opens a new adapter on the same pty and closes it, so the next case can take the
    // port again.
    for (const auto& c : cases) {
        board.setInfo(c.major, 0, 0, 0, c.maxRead, c.maxWrite);
        UartSpiBridgeAdapter a;
        a.setPort(pty.slavePath());
        ASSERT_NO_THROW(a.open());
        EXPECT_EQ(a.maxReadSize(), c.expectRead) << c.maxRead;
        EXPECT_EQ(a.maxWriteSize(), c.expectWrite) << c.maxWrite;
        a.close();
    }
}

// The board answers only at 921600, so the request at 2000000 times out and is logged as an error.
// Open then retries once at 921600 after a second 500 ms wait.
TEST_F(BridgeTest, FallsBackTo921600WhenTheBoardIsSilent) {
    board.answerOnlyAt({921600});
    openAdapter();
    EXPECT_EQ(pty.baud(), 921600);
    const std::vector<Bytes> requests = board.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], kInfoRequest);
    EXPECT_EQ(sleeps.waits(), (std::vector<uint32_t>{500, 500}));
    EXPECT_TRUE(log.contains(
        " [E] UartSpiBridgeAdapterImpl::readBridgeReg() - timeout while waiting for answer\n"));

    // The slower rate serves transfers too.
    const uint8_t data[2] = {0xA5, 0x5A};
    ASSERT_NO_THROW(adapter.writeReg(0x30, data, 2));
    // A two-byte write at 0x30 puts its second byte in 0x31: the data fills consecutive registers.
    EXPECT_EQ(board.registers().get(0x31), 0x5A);
}

TEST_F(BridgeTest, SecondOpenReleasesThePortItHeld) {
    // The port is held exclusively: a reopen that kept the first descriptor could not open it.
    openAdapter();
    openAdapter();
    // Both opens send the information request. The register read after the second open proves the
    // reopened descriptor works.
    EXPECT_EQ(board.requests(), (std::vector<Bytes>{kInfoRequest, kInfoRequest}));
    board.registers().set(0x05, 0x5A);
    uint8_t back[1] = {};
    ASSERT_NO_THROW(adapter.readReg(0x05, back, 1)) << log.text();
    EXPECT_EQ(back[0], 0x5A);
}

// 9600 is neither rate open tries, so both probes go unanswered. The client turns that into a
// ProtocolException, stays closed, and the adapter's read limit stays 0.
TEST_F(BridgeTest, SilentAtBothRatesIsAProtocolFailureAfterTwoTries) {
    board.answerOnlyAt({9600});
    HostAdapterClientUartSpiBridge client;
    client.bridge().setPort(pty.slavePath());
    try {
        client.open();
        FAIL() << "open succeeded";
    } catch (const HostAdapterClient::ProtocolException& e) {
        EXPECT_STREQ(e.what(), "Cannot communicate with the device");
    }
    EXPECT_EQ(board.requestCount(), 2u);
    EXPECT_FALSE(client.opened());
    EXPECT_EQ(client.bridge().maxReadSize(), 0u);
}

TEST_F(BridgeTest, PortThatCannotBeOpened) {
    UartSpiBridgeAdapter missing;
    missing.setPort("/nonexistent/ttyACM9");
    // A path that does not exist throws OpenExcept and logs the path it tried.
    EXPECT_THROW(missing.open(), HostAdapter::OpenExcept);
    EXPECT_TRUE(log.contains(
        " [E] UartSpiBridgeAdapterImpl::open() fail to open COM Port /nonexistent/ttyACM9\n"));

    // A port another program holds is not shared.
    comport_handle holder = comport_open(pty.slavePath().c_str(), 2000000, 0, 0);
    // The port is held at the adapter's own rate, so only the exclusive hold can make the next
    // open fail.
    ASSERT_NE(holder, COMPORT_INVALID_HANDLE);
    EXPECT_THROW(adapter.open(), HostAdapter::OpenExcept);
    comport_close(holder);
    // The same adapter object opens once the holder lets go: a failed open leaves it usable.
    EXPECT_NO_THROW(adapter.open());
}

// With no port set, open takes the port from kUsbSerialPortVariable. The inner block scopes that
// variable so it is restored before the second half.
TEST_F(BridgeTest, NoPortGivenUsesTheUsbSerialLookup) {
    {
        serialtest::ScopedEnv env(kUsbSerialPortVariable, pty.slavePath().c_str());
        UartSpiBridgeAdapter found;
        EXPECT_NO_THROW(found.open());
        EXPECT_EQ(found.maxReadSize(), 4096u);
    }
    // The not-found case holds only when no USB serial device is present, so a machine with one
    // skips it instead of failing.
    if (!findUsbSerialPortIn("/sys/class/tty").empty()) {
        GTEST_SKIP() << "this machine has a USB serial device";
    }
    serialtest::ScopedEnv env(kUsbSerialPortVariable, nullptr);
    HostAdapterClientUartSpiBridge client;
    // Through the client, the missing port surfaces as NotFoundException rather than the adapter's
    // OpenExcept.
    EXPECT_THROW(client.open(), HostAdapterClient::NotFoundException);
    EXPECT_TRUE(log.contains(" [E] UartSpiBridgeAdapterImpl::open() COM Port  not found\n"));
}

// Request 0 is the information request from open. Both transfers start with the four-byte header
// that verifyAnswer checks, then 0x02 for a write or 0x03 for a read, the register, and the length
// 4 as 0x04 0x00. Only the write carries data.
TEST_F(BridgeTest, RegisterWriteAndReadFrames) {
    openAdapter();
    const uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
    adapter.writeReg(0x20, data, 4);
    uint8_t back[4] = {};
    adapter.readReg(0x20, back, 4);
    EXPECT_EQ(Bytes(back, back + 4), Bytes(data, data + 4));
    const std::vector<Bytes> requests = board.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1], (Bytes{0x55, 0xAA, 0x55, 0xAA, 0x02, 0x20, 0x04, 0x00, 0x11, 0x22, 0x33,
                                  0x44}));
    EXPECT_EQ(requests[2], (Bytes{0x55, 0xAA, 0x55, 0xAA, 0x03, 0x20, 0x04, 0x00}));
}

// A round trip of arbitrary payload bytes checks that the port alters none of them in either
// direction.
TEST_F(BridgeTest, RawPayloadBytesRoundTrip) {
    openAdapter();
    const uint8_t data[8] = {0x0A, 0x0D, 0x03, 0x04, 0x11, 0x13, 0x7F, 0xFF};
    adapter.writeReg(0x40, data, 8);
    uint8_t back[8] = {};
    adapter.readReg(0x40, back, 8);
    EXPECT_EQ(Bytes(back, back + 8), Bytes(data, data + 8));
}

// The default information block allows 48-byte writes; those go out as 56-byte requests, with 8
// bytes of header, command, register and length before the data.
TEST_F(BridgeTest, TransferLimits) {
    openAdapter();
    std::vector<uint8_t> data(49, 0x42);
    ASSERT_NO_THROW(adapter.writeReg(0x00, data.data(), 48));
    EXPECT_EQ(board.requests().back().size(), 56u);

    const size_t before = board.requestCount();
    EXPECT_THROW(adapter.writeReg(0x00, data.data(), 49), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains(
        " [E] UartSpiBridgeAdapterImpl::doWriteReg() - data length too big (49 > 48)\n"));

    // The buffer holds 4097 bytes so the over-limit read has room. The register file has 256
    // entries, so in a 4096-byte read from 0, byte 4095 is register 255 and byte 256 is register 0
    // again.
    std::vector<uint8_t> big(4097);
    for (size_t i = 0; i < 256; ++i) board.registers().set(static_cast<uint8_t>(i), uint8_t(i));
    ASSERT_NO_THROW(adapter.readReg(0x00, big.data(), 4096));
    EXPECT_EQ(big[4095], 0xFF);
    EXPECT_EQ(big[256], 0x00);  // the register file wraps
    EXPECT_THROW(adapter.readReg(0x00, big.data(), 4097), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains(
        " [E] UartSpiBridgeAdapterImpl::doReadReg() - data length too big (4097 > 4096)\n"));
    // Only the 4096-byte read added a request since before; both refused transfers threw before
    // sending anything.
    EXPECT_EQ(board.requestCount(), before + 1);  // the refused ones never went out
}

// The client's serif HAL takes its limits and bus type from the information block, 1024 and 32
// here. It reports failure by return code: a 33-byte write over the 32-byte limit gives -1 instead
// of throwing.
TEST_F(BridgeTest, TransfersThroughTheClientSerifHal) {
    HostAdapterClientUartSpiBridge client;
    client.bridge().setPort(pty.slavePath());
    board.setInfo(2, 0, 0, 0, 1024, 32);
    ASSERT_NO_THROW(client.open());
    EXPECT_EQ(client.serif.max_read_size, 1024u);
    EXPECT_EQ(client.serif.max_write_size, 32u);
    EXPECT_EQ(client.serif.serif_type, static_cast<uint32_t>(SERIF_TYPE_SPI));
    const uint8_t data[3] = {7, 8, 9};
    EXPECT_EQ(client.serif.write_reg(client.serif.context, 0x70, data, 3), 0);
    uint8_t back[3] = {};
    EXPECT_EQ(client.serif.read_reg(client.serif.context, 0x70, back, 3), 0);
    EXPECT_EQ(Bytes(back, back + 3), Bytes(data, data + 3));
    EXPECT_EQ(client.serif.write_reg(client.serif.context, 0x70, data, 33), -1);
}

// Each broken echo fails its transfer with the check that caught it, and the next transfer works.
TEST_F(BridgeTest, BrokenEchoesAreRefusedAndTheLinkRecovers) {
    // The registers are set once before the loop; each case's recovery read must return these two
    // values.
    openAdapter();
    board.registers().set(0x10, 0xAB);
    board.registers().set(0x11, 0xCD);
    const struct {
        BridgeFault fault;
        const char* message;
        const char* frame;
    } cases[] = {
        {{BridgeFault::BadCommand, 0x03},
         "bad command (got 0x03 expected 0x83)",
         "0x55 0xaa 0x55 0xaa 0x03 0x10 0x02 0x00 \n"},
        {{BridgeFault::BadSync, 0x54},
         "bad header (got 0x54 0xaa 0x55 0xaa expected 0x55 0xaa 0x55 0xaa)",
         "0x54 0xaa 0x55 0xaa 0x83 0x10 0x02 0x00 \n"},
        {{BridgeFault::BadRegister, 0x11}, "bad reg (got 0x11 expected 0x10)", nullptr},
        {{BridgeFault::BadLength, 3}, "bad length (got 3 expected 2)", nullptr},
        {{BridgeFault::GarbageBefore, 3},
         "bad header (got 0xee 0xee 0xee 0x55 expected 0x55 0xaa 0x55 0xaa)",
         nullptr},
    };
    // The log is cleared per case, so each message check sees only this transfer. The received
    // frame is expected in the log only for the command and header faults, the cases with a
    // non-null frame.
    for (const auto& c : cases) {
        log.clear();
        board.pushFault(c.fault);
        uint8_t back[2] = {};
        // Every fault is reported twice: by verifyAnswer with the check that failed, then by
        // doReadReg as a NACK.
        EXPECT_THROW(adapter.readReg(0x10, back, 2), HostAdapter::TransportExcept) << c.message;
        EXPECT_TRUE(log.contains(std::string(" [E] UartSpiBridgeAdapterImpl::verifyAnswer() - ") +
                                 c.message + "\n"))
            << log.text();
        EXPECT_TRUE(log.contains(" [E] UartSpiBridgeAdapterImpl::doReadReg() - ERROR NACK\n"));
        if (c.frame != nullptr) {
            EXPECT_TRUE(log.contains(std::string(" [D] UartSpiBridgeAdapterImpl::verifyAnswer() - "
                                                 "frame received '") +
                                     c.frame + "'\n"))
                << log.text();
        }
        uint8_t good[2] = {};
        // The read right after the fault must succeed, so the adapter leaves no leftover state
        // from the refused answer.
        ASSERT_NO_THROW(adapter.readReg(0x10, good, 2)) << c.message << "\n" << log.text();
        EXPECT_EQ(Bytes(good, good + 2), (Bytes{0xAB, 0xCD}));
    }
}

// An answer command is the request command with 0x80 set (read 0x03 gives 0x83, write 0x02 gives
// 0x82), so a write answered with 0x83 is a NACK.
TEST_F(BridgeTest, WriteAnswerWithAWrongCommandIsANack) {
    openAdapter();
    board.pushFault({BridgeFault::BadCommand, 0x83});
    const uint8_t data[1] = {1};
    EXPECT_THROW(adapter.writeReg(0x05, data, 1), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains("bad command (got 0x83 expected 0x82)"));
    EXPECT_TRUE(log.contains(" [E] UartSpiBridgeAdapterImpl::doWriteReg() - ERROR NACK\n"));
}

// The board performs each request as an SPI transaction on its chip: a chip that answers short
// gives a short answer frame, one that stops answering leaves the request unanswered; the adapter
// refuses both, and the next read works.
TEST_F(BridgeTest, ChipFailuresFailTheRead) {
    // The failing chip reads 0x42 at 0x50, which lets each case's retry confirm the read went
    // through the chip.
    qelsim::FailingRegisterFileChip failing;
    failing.set(0x50, 0x42);
    board.setChip(&failing);
    openAdapter();
    const struct {
        qelsim::ChipXfer failure;
        const char* message;
    } cases[] = {
        {qelsim::ChipXfer::shortBy(2), "UartSpiBridgeAdapterImpl::doReadReg() - timeout while receiving the answer"},
        {qelsim::ChipXfer::timeout(), "UartSpiBridgeAdapterImpl::doReadReg() - timeout while waiting for answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        log.clear();
        // failNext affects only the next transaction, so the read right after it must succeed.
        failing.failNext(c.failure);
        uint8_t back[4] = {};
        EXPECT_THROW(adapter.readReg(0x50, back, 4), HostAdapter::TransportExcept);
        EXPECT_TRUE(log.contains(std::string(" [E] ") + c.message + "\n")) << log.text();
        ASSERT_NO_THROW(adapter.readReg(0x50, back, 4)) << log.text();
        EXPECT_EQ(back[0], 0x42);
    }
    // failing is local to this test while board is a fixture member, so the board drops the
    // pointer before failing goes out of scope.
    board.setChip(nullptr);
}

// The adapter waits up to 10 times 20 ms for an answer to start, so a 120 ms delay passes for both
// directions while no answer fails. A truncated answer fails in the later wait for the rest. Reads
// and writes log different messages for each stage.
TEST_F(BridgeTest, AnswerTimeouts) {
    openAdapter();
    const uint8_t data[2] = {1, 2};
    uint8_t back[2];
    struct Case {
        BridgeFault fault;
        bool write;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {{BridgeFault::Delay, 120}, false, true, nullptr},  // within 10 waits of 20 ms
        {{BridgeFault::Delay, 120}, true, true, nullptr},
        {{BridgeFault::NoAnswer, 0}, false, false,
         "UartSpiBridgeAdapterImpl::doReadReg() - timeout while waiting for answer"},
        {{BridgeFault::NoAnswer, 0}, true, false,
         "UartSpiBridgeAdapterImpl::doWriteReg() - timeout while waiting for ACK"},
        {{BridgeFault::Truncate, 5}, false, false,
         "UartSpiBridgeAdapterImpl::doReadReg() - timeout while receiving the answer"},
        {{BridgeFault::Truncate, 5}, true, false,
         "UartSpiBridgeAdapterImpl::doWriteReg() - timeout during reception of ACK"},
    };
    for (const Case& c : cases) {
        log.clear();
        board.pushFault(c.fault);
        // The clock starts just before the transfer, so the measured time covers only its waits.
        const Clock::time_point start = Clock::now();
        bool ok = true;
        try {
            if (c.write) {
                adapter.writeReg(0x50, data, 2);
            } else {
                adapter.readReg(0x50, back, 2);
            }
        } catch (const HostAdapter::TransportExcept&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << log.text();
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(std::string(" [E] ") + c.message + "\n")) << log.text();
        }
        if (c.fault.kind == BridgeFault::NoAnswer) {
            // 190 ms is a lower bound a little under the 200 ms of waits for the answer to start.
            EXPECT_GE(msSince(start), 190);
        }
        // Rest of the answer: 10 waits of (len + 7) * 10000 / 2000000 + 10 = 10 ms.
        if (c.fault.kind == BridgeFault::Truncate) {
            // For len 2: (2 + 7) * 10000 / 2000000 is 0 in integer arithmetic, plus 10 gives 10 ms
            // per wait, so ten waits take at least about 90 ms.
            EXPECT_GE(msSince(start), 90);
        }
    }
}

// The rest of an answer is read in up to 10 waits of 10 ms, each ending 10 ms after the last
// byte: an answer arriving in pieces is collected across them, as long as it is complete
// within those waits.
TEST_F(BridgeTest, AnswerInPiecesIsCollectedAcrossTheWaits) {
    openAdapter();
    board.registers().set(0x40, 0x12);
    board.registers().set(0x41, 0x34);
    const uint8_t data[2] = {0x56, 0x78};
    uint8_t back[2] = {0, 0};

    // A 12 ms gap is longer than the 10 ms a wait lasts after the last byte, so each piece is
    // picked up by the next wait rather than the current one.
    board.pushFault({BridgeFault::Split, 12});  // 10 bytes: pieces at 0, 12 and 24 ms
    ASSERT_NO_THROW(adapter.readReg(0x40, back, 2)) << log.text();
    EXPECT_EQ(Bytes(back, back + 2), (Bytes{0x12, 0x34}));

    board.pushFault({BridgeFault::Split, 12});  // 8 bytes: pieces at 0 and 12 ms
    ASSERT_NO_THROW(adapter.writeReg(0x44, data, 2)) << log.text();
    EXPECT_EQ(board.registers().get(0x45), 0x78);

    // Pieces 300 ms apart: the waits run out after the first one.
    log.clear();
    // The answer count is taken before the fault, so waitAnswers can tell when the board has
    // finished sending the slow pieces.
    const size_t answered = board.answersSent();
    board.pushFault({BridgeFault::Split, 300});
    // 10 waits of about 10 ms run out long before the second piece, 300 ms later.
    EXPECT_THROW(adapter.readReg(0x40, back, 2), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains(
        " [E] UartSpiBridgeAdapterImpl::doReadReg() - timeout while receiving the answer\n"))
        << log.text();
    ASSERT_TRUE(board.waitAnswers(answered + 1, 3000));
    // The 6 bytes after the first 4-byte piece wait in the port (handed over asynchronously).
    ASSERT_TRUE(pty.waitForSlaveInput(6));
    back[0] = back[1] = 0;
    // This read succeeds even though 6 stale bytes of the earlier answer sit in the port ahead of
    // its own answer.
    ASSERT_NO_THROW(adapter.readReg(0x40, back, 2)) << log.text();
    EXPECT_EQ(Bytes(back, back + 2), (Bytes{0x12, 0x34}));
}

// A 300 ms delay outlasts the 200 ms of waits for the answer to start, so the read fails, and its
// answer arrives while nothing is waiting for it.
TEST_F(BridgeTest, LateAnswerDoesNotCorruptTheNextTransfer) {
    openAdapter();
    board.registers().set(0x20, 0x01);
    board.registers().set(0x60, 0x66);
    board.pushFault({BridgeFault::Delay, 300});
    const size_t answered = board.answersSent();
    uint8_t back[4] = {};
    EXPECT_THROW(adapter.readReg(0x20, back, 2), HostAdapter::TransportExcept);
    ASSERT_TRUE(board.waitAnswers(answered + 1, 2000));
    // The late answer (8-byte header and 2 data bytes) waits in the port before the next request:
    // the kernel hands pty bytes over asynchronously, so the board having sent them is not enough.
    ASSERT_TRUE(pty.waitForSlaveInput(10));

    // Reading another register first shows that the stale answer for 0x20 is not taken as the
    // answer to 0x60. The read of 0x20 after it shows the link is still in step.
    ASSERT_NO_THROW(adapter.readReg(0x60, back, 1)) << log.text();
    EXPECT_EQ(back[0], 0x66);
    ASSERT_NO_THROW(adapter.readReg(0x20, back, 1));
    EXPECT_EQ(back[0], 0x01);
}

// Once the board is unplugged, both transfers fail already when sending the request, logged as a
// serial write error.
TEST_F(BridgeTest, UnplugMidRun) {
    openAdapter();
    const uint8_t data[1] = {9};
    ASSERT_NO_THROW(adapter.writeReg(0x01, data, 1));
    board.unplug();
    uint8_t back[1];
    EXPECT_THROW(adapter.readReg(0x01, back, 1), HostAdapter::TransportExcept);
    EXPECT_THROW(adapter.writeReg(0x01, data, 1), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains(" [E] UartSpiBridgeAdapterImpl::doReadReg() - ERROR serial write\n"))
        << log.text();
    // A second close on an already closed adapter must not throw.
    adapter.close();
    adapter.close();  // harmless twice
}

// Here the noise is 64 bytes, so all four header bytes checked are noise; one later read must
// still find a proper answer.
TEST_F(BridgeTest, GarbageOnlyBoard) {
    openAdapter();
    // A burst of noise where the answer should be.
    board.pushFault({BridgeFault::GarbageBefore, 64});
    uint8_t back[2];
    EXPECT_THROW(adapter.readReg(0x00, back, 2), HostAdapter::TransportExcept);
    EXPECT_TRUE(log.contains("bad header (got 0xee 0xee 0xee 0xee expected"));
    board.registers().set(0x00, 0x12);
    ASSERT_NO_THROW(adapter.readReg(0x00, back, 1));
    EXPECT_EQ(back[0], 0x12);
}

// In these cases a bare name gains /dev/ and names containing a slash are kept as given. The same
// rule applies through setOption and through each of the three factory names, which all build the
// SPI_Bridge client. setOption accepts only "port".
TEST(BridgePortNames, SetPortAndFactoryOptions) {
    const std::pair<const char*, const char*> cases[] = {
        {"ttyACM0", "/dev/ttyACM0"},
        {"/dev/pts/3", "/dev/pts/3"},
        {"serial/by-id/usb-bridge", "serial/by-id/usb-bridge"},
    };
    for (const auto& c : cases) {
        UartSpiBridgeAdapter adapter;
        adapter.setPort(c.first);
        EXPECT_EQ(adapter.port(), c.second);
        UartSpiBridgeAdapter viaOption;
        EXPECT_TRUE(viaOption.setOption("port", c.first));
        EXPECT_EQ(viaOption.port(), c.second);
        EXPECT_FALSE(viaOption.setOption("speed", "9600"));
        for (const char* name : {"spibridge", "arduino", "nucleo"}) {
            std::unique_ptr<HostAdapterClient> client(
                createHostAdapterClient(name, {{"port", c.first}}));
            ASSERT_NE(client, nullptr) << name;
            EXPECT_STREQ(client->name(), "SPI_Bridge");
            EXPECT_EQ(static_cast<UartSpiBridgeAdapter*>(client->adapter())->port(), c.second);
        }
    }
    // An empty port option is stored as given; open then falls back to the USB serial lookup.
    std::unique_ptr<HostAdapterClient> empty(createHostAdapterClient("spibridge", {{"port", ""}}));
    EXPECT_EQ(static_cast<UartSpiBridgeAdapter*>(empty->adapter())->port(), "");
    // Factory names are matched exactly, so a differently cased name gives no client.
    EXPECT_EQ(createHostAdapterClient("SpiBridge", {}), nullptr);
}

}  // namespace
