/*
 * Carries SPI register reads and writes to a bridge board over a serial port. UartSpiBridgeAdapter
 * forwards open, close, readReg and writeReg to UartSpiBridgeAdapterImpl and turns its nonzero
 * returns into TransportExcept. The engine holds the port handle, the current baud rate, the read
 * and write limits and one answer buffer shared by every exchange. Each exchange purges the port,
 * writes an 8-byte header (plus the data of a write), waits for the first answer byte, reads the
 * rest with a time-out scaled to the length, then checks the echoed header. open sets the baud
 * rate and the limits that later transfers use.
 */
#include "adapters/bridge/uart_spi_bridge.h"

#include <cstring>

#include "platform/com_port.h"
#include "platform/usb_serial_lookup.h"
#include "platform/os.h"
#include "device/qel_msg.h"

namespace {

// Start bytes of every request; verifyAnswer requires every answer to begin with the same four.
constexpr uint8_t kSync[4] = {0x55, 0xAA, 0x55, 0xAA};
// Sync (4 bytes), command, register and a 16-bit length: 4 + 1 + 1 + 2 = 8.
constexpr uint32_t kHeaderSize = 8;

constexpr uint8_t kCmdWriteReg = 2;
constexpr uint8_t kCmdReadReg = 3;
constexpr uint8_t kCmdReadBoardReg = 5;
// ORed into the request's command to form the answer's command byte, so a read (3) is answered
// with 0x83.
constexpr uint8_t kAnswerBit = 0x80;

// open tries this rate first and falls back to kFallbackBaud only when the information block
// cannot be read.
constexpr uint32_t kFastBaud = 2000000;
constexpr uint32_t kFallbackBaud = 921600;
constexpr uint32_t kSettleMs = 500;  // after opening the port, before talking to the board

// Information block (board register 0).
constexpr uint8_t kInfoRegister = 0;
// Offsets in the block: the version takes bytes 2 to 5, the read limit bytes 7 to 10 and the write
// limit bytes 11 to 14, so 15 bytes end exactly after the write limit.
constexpr uint32_t kInfoSize = 15;
constexpr uint32_t kInfoVersion = 2;
constexpr uint32_t kInfoMaxRead = 7;
constexpr uint32_t kInfoMaxWrite = 11;

// Time-outs of one exchange (ms), and how many reads or writes each step may take.
struct ReadWait {
    // interval, multiplier and constant are copied into the port's read time-outs; attempts bounds
    // how many read calls readBytes makes before giving up.
    uint32_t interval;
    uint32_t multiplier;
    uint32_t constant;
    int attempts;
};
// Writes get 5 ms per byte, no constant part, and at most 5 write calls.
constexpr uint32_t kWriteMsPerByte = 5;
constexpr int kWriteAttempts = 5;
// Wait for the first answer byte of an ordinary exchange: a 20 ms constant and up to 10 read
// calls.
constexpr ReadWait kFirstByteWait = {COMPORT_MAXDWORD, COMPORT_MAXDWORD, 20, 10};
// Board-register answers get a longer wait: a 100 ms constant and up to 4 read calls.
constexpr ReadWait kFirstByteWaitBoard = {COMPORT_MAXDWORD, COMPORT_MAXDWORD, 100, 4};
// After the first byte, the rest is read with a 10 ms interval, a constant of the transfer time
// plus this margin, and up to 10 read calls.
constexpr uint32_t kRestIntervalMs = 10;
constexpr uint32_t kRestMarginMs = 10;
constexpr int kRestAttempts = 10;

// Most significant byte first; bytes 00 00 10 00 give 4096.
uint32_t readBigEndian32(const uint8_t* in) {
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | in[3];
}

}  // namespace

// The protocol engine behind UartSpiBridgeAdapter.
class UartSpiBridgeAdapterImpl {
public:
    // closePort ignores an unopened handle, so destroying an engine that never opened does nothing
    // to the port.
    ~UartSpiBridgeAdapterImpl() { closePort(); }

    // On success version holds the four bytes from the information block and both limit outputs
    // hold the reported limits capped at kMaxReadCap and kMaxWriteCap; failures throw.
    void open(const std::string& port, uint8_t version[4], uint32_t* maxRead, uint32_t* maxWrite);
    void closePort();

    int doWriteReg(uint8_t reg, const uint8_t* data, uint32_t len);
    int doReadReg(uint8_t reg, uint8_t* out, uint32_t len);
    int readBridgeReg(uint8_t reg, uint8_t* out, uint32_t len);

private:
    int openPort(const std::string& port);
    int verifyAnswer(uint8_t cmd, uint8_t reg, uint32_t len, const uint8_t* frame);
    int writeBytes(const uint8_t* buf, uint32_t n, uint32_t multiplier, uint32_t constant,
                   int attempts);
    int readBytes(uint8_t* buf, uint32_t n, const ReadWait& wait);
    // One read request (command 3 or 5): send, wait for the first byte, read the rest, check.
    int readRequest(uint8_t cmd, uint8_t reg, uint8_t* out, uint32_t len, uint32_t limit,
                    const ReadWait& firstByte, const char* who, const char* waitText,
                    const char* restText);

    // Used both for opening the port and for scaling the rest time-outs; open resets it to
    // kFastBaud before each attempt.
    uint32_t baud = kFastBaud;
    // Until open reads the board's limits, transfers are checked against the buffer caps.
    uint32_t maxRead = UartSpiBridgeAdapter::kMaxReadCap;
    uint32_t maxWrite = UartSpiBridgeAdapter::kMaxWriteCap;
    comport_handle handle = COMPORT_INVALID_HANDLE;
    // Answer buffer shared by every exchange; readRequest keeps len at or below maxRead, itself at
    // most kMaxReadCap, so header plus data always fits.
    uint8_t frame[kHeaderSize + UartSpiBridgeAdapter::kMaxReadCap];
};

// Resetting the handle makes a second call harmless, which matters because both close and the
// destructor call it.
void UartSpiBridgeAdapterImpl::closePort() {
    if (handle != COMPORT_INVALID_HANDLE) {
        comport_close(handle);
        handle = COMPORT_INVALID_HANDLE;
    }
}

// Opens at the current baud without parity or flow control, waits kSettleMs, then purges whatever
// arrived meanwhile so it cannot be read as an answer.
int UartSpiBridgeAdapterImpl::openPort(const std::string& port) {
    handle = comport_open(port.c_str(), static_cast<int>(baud), COMPORT_PARITY_NONE,
                          COMPORT_FLOW_NONE);
    if (handle == COMPORT_INVALID_HANDLE) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "UartSpiBridgeAdapterImpl::open() fail to open COM Port %s",
                port.c_str());
        return -1;
    }
    os_sleep_ms(kSettleMs);
    comport_purge(handle);
    return 0;
}

void UartSpiBridgeAdapterImpl::open(const std::string& requestedPort, uint8_t version[4],
                                    uint32_t* maxReadOut, uint32_t* maxWriteOut) {
    closePort();  // a second open starts afresh instead of leaking the first port
    std::string port = requestedPort;
    // Only an empty port triggers the USB serial lookup; a set port is tried as given.
    if (port.empty() && !findUsbSerialComPort(port)) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "UartSpiBridgeAdapterImpl::open() COM Port %s not found",
                port.c_str());
        throw HostAdapter::NotFoundExcept();
    }

    // Reset so that a reopen after an earlier fallback tries the fast rate again.
    baud = kFastBaud;
    if (openPort(port) != 0) throw HostAdapter::OpenExcept();

    uint8_t info[kInfoSize];
    if (readBridgeReg(kInfoRegister, info, kInfoSize) != 0) {
        // The board may run the slower rate: one more try there.
        closePort();
        // One retry only; a failure to open or read at the slower rate is reported as
        // TransportExcept, not OpenExcept.
        baud = kFallbackBaud;
        if (openPort(port) != 0 || readBridgeReg(kInfoRegister, info, kInfoSize) != 0) {
            throw HostAdapter::TransportExcept();
        }
    }

    // Version bytes are major, minor, patch and build, as the log line prints them.
    std::memcpy(version, info + kInfoVersion, 4);
    qel_msg(QEL_MSG_LEVEL_INFO, "current spi-bridge-fw-version: %d.%d.%d-%d", version[0],
            version[1], version[2], version[3]);

    const uint32_t reportedRead = readBigEndian32(info + kInfoMaxRead);
    qel_msg(QEL_MSG_LEVEL_DEBUG, "current arduino-fw-serif-max-read-size: %d bytes",
            static_cast<int>(reportedRead));
    // A major version of 1 reports a single limit used for both directions; for example a reported
    // 64 becomes the write limit as well, then is capped to 48.
    const uint32_t reportedWrite =
        version[0] == 1 ? reportedRead : readBigEndian32(info + kInfoMaxWrite);
    qel_msg(QEL_MSG_LEVEL_DEBUG, "current arduino-fw-serif-max-write-size: %d bytes",
            static_cast<int>(reportedWrite));

    // For example a reported read limit of 8192 becomes 4096, while a write limit of 32 stays 32.
    maxRead = reportedRead > UartSpiBridgeAdapter::kMaxReadCap ? UartSpiBridgeAdapter::kMaxReadCap
                                                               : reportedRead;
    maxWrite = reportedWrite > UartSpiBridgeAdapter::kMaxWriteCap
                   ? UartSpiBridgeAdapter::kMaxWriteCap
                   : reportedWrite;
    *maxReadOut = maxRead;
    *maxWriteOut = maxWrite;
}

// Sets only the write time-outs, leaving the read ones as they are. Zero or negative write returns
// just use up an attempt; the result is the number of bytes sent, which the caller compares with
// the full length, or -1 when the time-outs cannot be read or set.
int UartSpiBridgeAdapterImpl::writeBytes(const uint8_t* buf, uint32_t n, uint32_t multiplier,
                                         uint32_t constant, int attempts) {
    CommTimeouts t;
    if (comport_get_timeouts(handle, &t) != 0) return -1;
    t.writeMultiplier = multiplier;
    t.writeConstant = constant;
    if (comport_set_timeouts(handle, &t) != 0) return -1;
    uint32_t sent = 0;
    for (int i = 0; i < attempts && sent < n; ++i) {
        const int rc = comport_write(handle, buf + sent, static_cast<int>(n - sent));
        if (rc > 0) sent += static_cast<uint32_t>(rc);
    }
    return static_cast<int>(sent);
}

// Same scheme as writeBytes for reads; fewer than n bytes returned means the wait ran out.
int UartSpiBridgeAdapterImpl::readBytes(uint8_t* buf, uint32_t n, const ReadWait& wait) {
    CommTimeouts t;
    if (comport_get_timeouts(handle, &t) != 0) return -1;
    t.readInterval = wait.interval;
    t.readMultiplier = wait.multiplier;
    t.readConstant = wait.constant;
    if (comport_set_timeouts(handle, &t) != 0) return -1;
    uint32_t got = 0;
    for (int i = 0; i < wait.attempts && got < n; ++i) {
        const int rc = comport_read(handle, buf + got, static_cast<int>(n - got));
        if (rc > 0) got += static_cast<uint32_t>(rc);
    }
    return static_cast<int>(got);
}

// Checks sync, command with the answer bit, register and length, in that order; the first mismatch
// is logged, then the header is hex-dumped and -1 returned.
int UartSpiBridgeAdapterImpl::verifyAnswer(uint8_t cmd, uint8_t reg, uint32_t len,
                                           const uint8_t* answer) {
    const uint8_t expectedCmd = static_cast<uint8_t>(cmd | kAnswerBit);
    // Little-endian like the request: bytes 0x0F 0x00 give 15.
    const uint32_t gotLength = static_cast<uint32_t>(answer[6] | (answer[7] << 8));
    if (std::memcmp(answer, kSync, sizeof kSync) != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "UartSpiBridgeAdapterImpl::verifyAnswer() - bad header (got 0x%02x 0x%02x 0x%02x "
                "0x%02x expected 0x%02x 0x%02x 0x%02x 0x%02x)",
                answer[0], answer[1], answer[2], answer[3], kSync[0], kSync[1], kSync[2], kSync[3]);
    } else if (answer[4] != expectedCmd) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "UartSpiBridgeAdapterImpl::verifyAnswer() - bad command (got 0x%02x expected "
                "0x%02x)",
                answer[4], expectedCmd);
    } else if (answer[5] != reg) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "UartSpiBridgeAdapterImpl::verifyAnswer() - bad reg (got 0x%02x expected 0x%02x)",
                answer[5], reg);
    } else if (gotLength != len) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "UartSpiBridgeAdapterImpl::verifyAnswer() - bad length (got %d expected %d)",
                static_cast<int>(gotLength), static_cast<int>(len));
    } else {
        return 0;
    }
    char dump[128];
    // The dump covers only the 8 header bytes, never the data.
    comport_hex_dump(answer, kHeaderSize, 8, dump, sizeof dump);
    qel_msg(QEL_MSG_LEVEL_DEBUG, "UartSpiBridgeAdapterImpl::verifyAnswer() - frame received '%s'",
            dump);
    return -1;
}

// Sends a write frame and waits for a header-only answer echoing command 2, the register and the
// length.
int UartSpiBridgeAdapterImpl::doWriteReg(uint8_t reg, const uint8_t* data, uint32_t len) {
    // Rejects before anything is sent; since maxWrite never exceeds kMaxWriteCap, this also keeps
    // the copy inside request.
    if (len > maxWrite) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "UartSpiBridgeAdapterImpl::doWriteReg() - data length too big (%d > %d)",
                static_cast<int>(len), static_cast<int>(maxWrite));
        return -1;
    }
    uint8_t request[kHeaderSize + UartSpiBridgeAdapter::kMaxWriteCap];
    std::memcpy(request, kSync, sizeof kSync);
    request[4] = kCmdWriteReg;
    request[5] = reg;
    // Low byte first; a length of 40 gives 0x28 0x00.
    request[6] = static_cast<uint8_t>(len & 0xFF);
    request[7] = static_cast<uint8_t>(len >> 8);
    if (len > 0) std::memcpy(request + kHeaderSize, data, len);

    // Whatever a late or stray answer left behind must not be taken for this answer.
    comport_purge(handle);
    // A partial write fails the exchange; the frame is never resumed later.
    if (writeBytes(request, kHeaderSize + len, kWriteMsPerByte, 0, kWriteAttempts) <
        static_cast<int>(kHeaderSize + len)) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "UartSpiBridgeAdapterImpl::doWriteReg() - ERROR serial write");
        return -1;
    }
    // Only the header comes back for a write: one first byte, then the remaining 7.
    if (readBytes(frame, 1, kFirstByteWait) < 1) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "UartSpiBridgeAdapterImpl::doWriteReg() - timeout while waiting for ACK");
        return -1;
    }
    // Ten bits per byte take 10000/baud ms per byte; for len 48 at 2000000 baud, 55 * 10000 /
    // 2000000 rounds down to 0, so the constant is the 10 ms margin.
    const ReadWait rest = {kRestIntervalMs, 0, (len + 7) * 10000 / baud + kRestMarginMs,
                           kRestAttempts};
    if (readBytes(frame + 1, kHeaderSize - 1, rest) < static_cast<int>(kHeaderSize - 1)) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "UartSpiBridgeAdapterImpl::doWriteReg() - timeout during reception of ACK");
        return -1;
    }
    if (verifyAnswer(kCmdWriteReg, reg, len, frame) != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "UartSpiBridgeAdapterImpl::doWriteReg() - ERROR NACK");
        return -1;
    }
    return 0;
}

// Shared by both read commands, which differ only in command, limit, first-byte wait and log
// texts. The answer is the 8-byte header followed by len data bytes; out is written only after the
// whole answer has arrived and passed verifyAnswer, so a failure leaves it untouched.
int UartSpiBridgeAdapterImpl::readRequest(uint8_t cmd, uint8_t reg, uint8_t* out, uint32_t len,
                                          uint32_t limit, const ReadWait& firstByte,
                                          const char* who, const char* waitText,
                                          const char* restText) {
    if (len > limit) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "UartSpiBridgeAdapterImpl::%s() - data length too big (%d > %d)",
                who, static_cast<int>(len), static_cast<int>(limit));
        return -1;
    }
    const uint8_t request[kHeaderSize] = {kSync[0],
                                          kSync[1],
                                          kSync[2],
                                          kSync[3],
                                          cmd,
                                          reg,
                                          static_cast<uint8_t>(len & 0xFF),
                                          static_cast<uint8_t>(len >> 8)};
    // Same reason as in doWriteReg: leftovers of an earlier exchange must not be read as this
    // answer.
    comport_purge(handle);
    if (writeBytes(request, kHeaderSize, kWriteMsPerByte, 0, kWriteAttempts) <
        static_cast<int>(kHeaderSize)) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "UartSpiBridgeAdapterImpl::%s() - ERROR serial write", who);
        return -1;
    }
    if (readBytes(frame, 1, firstByte) < 1) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "UartSpiBridgeAdapterImpl::%s() - %s", who, waitText);
        return -1;
    }
    // For len 4096 at 921600 baud: 4103 * 10000 / 921600 = 44, plus 10 gives a 54 ms constant; at
    // 2000000 baud it is 30 ms.
    const ReadWait rest = {kRestIntervalMs, 0, (len + 7) * 10000 / baud + kRestMarginMs,
                           kRestAttempts};
    // The 7 header bytes after the first, then the data.
    if (readBytes(frame + 1, len + 7, rest) < static_cast<int>(len + 7)) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "UartSpiBridgeAdapterImpl::%s() - %s", who, restText);
        return -1;
    }
    if (verifyAnswer(cmd, reg, len, frame) != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "UartSpiBridgeAdapterImpl::%s() - ERROR NACK", who);
        return -1;
    }
    // A zero-length read copies nothing.
    if (len > 0) std::memcpy(out, frame + kHeaderSize, len);
    return 0;
}

// Command 3 reads a sensor register through the board, with the short first-byte wait.
int UartSpiBridgeAdapterImpl::doReadReg(uint8_t reg, uint8_t* out, uint32_t len) {
    return readRequest(kCmdReadReg, reg, out, len, maxRead, kFirstByteWait, "doReadReg",
                       "timeout while waiting for answer", "timeout while receiving the answer");
}

// Command 5 reads the board's own register with the longer first-byte wait, still limited by
// maxRead.
int UartSpiBridgeAdapterImpl::readBridgeReg(uint8_t reg, uint8_t* out, uint32_t len) {
    return readRequest(kCmdReadBoardReg, reg, out, len, maxRead, kFirstByteWaitBoard,
                       "readBridgeReg", "timeout while waiting for answer",
                       "timeout while receiving the answer");
}

// ---------------------------------------------------------------------------------------------

UartSpiBridgeAdapter::UartSpiBridgeAdapter() : impl_(new UartSpiBridgeAdapterImpl()) {}

// Destroying impl_ runs its destructor, which closes the port.
UartSpiBridgeAdapter::~UartSpiBridgeAdapter() = default;

// Results land in locals first, so when impl_->open throws, fwVersion_ and both limits keep their
// previous values.
void UartSpiBridgeAdapter::open() {
    uint8_t version[4] = {0, 0, 0, 0};
    uint32_t maxRead = 0;
    uint32_t maxWrite = 0;
    impl_->open(port_, version, &maxRead, &maxWrite);
    std::memcpy(fwVersion_, version, sizeof fwVersion_);
    maxRead_ = maxRead;
    maxWrite_ = maxWrite;
}

void UartSpiBridgeAdapter::close() { impl_->closePort(); }

// Any failure, including a length above the limit, becomes TransportExcept.
void UartSpiBridgeAdapter::readReg(uint8_t reg, uint8_t* buf, uint32_t len) {
    if (impl_->doReadReg(reg, buf, len) != 0) throw TransportExcept();
}

void UartSpiBridgeAdapter::writeReg(uint8_t reg, const uint8_t* buf, uint32_t len) {
    if (impl_->doWriteReg(reg, buf, len) != 0) throw TransportExcept();
}

// Only "port" is accepted; every other key is declined.
bool UartSpiBridgeAdapter::setOption(const std::string& key, const std::string& value) {
    if (key != "port") return false;
    setPort(value);
    return true;
}

void UartSpiBridgeAdapter::setPort(const std::string& port) {
    // An empty name stays empty so the lookup runs at open; any other goes through
    // comport_device_path.
    port_ = port.empty() ? port : comport_device_path(port);
}

// The base stores the adapter and makes it current; nothing is opened here.
HostAdapterClientUartSpiBridge::HostAdapterClientUartSpiBridge()
    : HostAdapterClient(std::make_unique<UartSpiBridgeAdapter>()) {}

const char* HostAdapterClientUartSpiBridge::name() const { return "SPI_Bridge"; }

// The cast holds because this class's constructor always hands the base a UartSpiBridgeAdapter.
UartSpiBridgeAdapter& HostAdapterClientUartSpiBridge::bridge() {
    return *static_cast<UartSpiBridgeAdapter*>(adapter());
}
