#pragma once
// The UART-to-SPI bridge board on the far side of a pseudo-terminal: it parses the framed
// requests (55 AA 55 AA, command, register, 16-bit length, data), performs each as one SPI
// transaction on a chip model (register byte with bit 7 set for a read, then the data) and answers
// with the echoing frame. A chip that answers short gives a short read answer; one that stops
// answering leaves the request without an answer. Faults can be queued for the next requests.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/bridge/pty_pair.h"
#include "sim/chip/chip_model.h"
#include "sim/chip/register_file_chip.h"

namespace qelsim {

// What happens to the answer of one request.
struct BridgeFault {
    enum Kind {
        None,
        NoAnswer,       // stays silent
        Truncate,       // sends only the first `value` bytes of the answer
        BadSync,        // first sync byte replaced by `value`
        BadCommand,     // command byte replaced by `value`
        BadRegister,    // register byte replaced by `value`
        BadLength,      // length field replaced by `value`
        GarbageBefore,  // `value` bytes of 0xEE before the answer
        Delay,          // answer sent `value` ms after the request (late when past the time-out)
        CorruptData,    // data bytes inverted
        Split,          // answer sent in pieces of 4 bytes, `value` ms apart
    };
    Kind kind = None;
    int value = 0;
};

class BridgeBoard {
public:
    static constexpr uint8_t kWrite = 0x02;
    static constexpr uint8_t kRead = 0x03;
    static constexpr uint8_t kReadBoard = 0x05;

    // The board answers on pty.master(); it serves its own register file until setChip.
    explicit BridgeBoard(PtyPair& pty);
    ~BridgeBoard();
    BridgeBoard(const BridgeBoard&) = delete;
    BridgeBoard& operator=(const BridgeBoard&) = delete;

    // Information block: version bytes 2..5, largest read (7..10) and write (11..14), big-endian.
    void setInfo(uint8_t major, uint8_t minor, uint8_t patch, uint8_t build, uint32_t maxRead,
                 uint32_t maxWrite);
    // Baud rates the board answers at (any rate when the list is empty).
    void answerOnlyAt(const std::vector<int>& bauds);
    // The chip behind the board (not owned; null: the board's own register file). Once it
    // returns, the board no longer touches the chip it replaced.
    void setChip(ChipModel* chip);
    RegisterFileChip& registers() { return ownChip_; }

    // Queued faults apply to the next requests, one each, in order.
    void pushFault(BridgeFault fault);

    // Every complete request received, as sent.
    std::vector<std::vector<uint8_t>> requests();
    size_t requestCount();
    // Answers actually sent (late ones included).
    size_t answersSent();
    // Waits until at least count answers were sent; false after timeoutMs.
    bool waitAnswers(size_t count, int timeoutMs);

    // Stops serving and closes the master side, as when the board is unplugged.
    void unplug();

private:
    void run();
    void handleRequest(const std::vector<uint8_t>& request);
    // Sends the bytes; with a gap, in pieces of kPieceSize bytes that many ms apart.
    void send(const std::vector<uint8_t>& bytes, int gapMs = 0);

    PtyPair& pty_;
    RegisterFileChip ownChip_;
    std::mutex chipInUse_;  // held while a request uses the chip; taken before lock_
    std::mutex lock_;
    std::condition_variable changed_;
    ChipModel* chip_;
    uint8_t info_[15] = {};
    std::vector<int> bauds_;
    std::deque<BridgeFault> faults_;
    std::vector<std::vector<uint8_t>> requests_;
    size_t answers_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace qelsim
