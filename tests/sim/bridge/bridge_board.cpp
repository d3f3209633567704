/*
 * Simulates a serial bridge board on the master side of a pseudo-terminal, so tests can drive a
 * client over a real tty. A thread started by the constructor polls the master and collects bytes.
 * It cuts them into frames that begin with a sync pattern and answers each one by running SPI
 * transactions on a chip model. Tests set the info block, accepted baud rates, chip and a queue of
 * faults, and read back requests and answer counts; all of this shared state is guarded by lock_.
 * chipInUse_ is held for each whole request, so setChip returns only once no request still uses
 * the old chip.
 */
#include "sim/bridge/bridge_board.h"

#include <algorithm>

#include <cerrno>
#include <chrono>

#include <poll.h>
#include <unistd.h>

namespace qelsim {

namespace {

using Clock = std::chrono::steady_clock;

// Every frame in either direction starts with these four bytes. Bytes 4 to 7 then hold the
// command, register and 16-bit little-endian length.
constexpr uint8_t kSync[4] = {0x55, 0xAA, 0x55, 0xAA};
constexpr int kHeaderSize = 8;
// A frame left unfinished for this long is dropped.
constexpr int kAbandonMs = 100;
// Piece size of an answer sent in pieces.
constexpr size_t kPieceSize = 4;

// Writes the most significant byte first; for example 4096 (0x00001000) becomes 00 00 10 00.
void putBigEndian(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

}  // namespace

// chip_ starts on the built-in model. The thread is started last, so run sees pty_, chip_ and
// info_ already set up.
BridgeBoard::BridgeBoard(PtyPair& pty) : pty_(pty), chip_(&ownChip_) {
    setInfo(2, 0, 0, 0, 4096, 48);
    thread_ = std::thread(&BridgeBoard::run, this);
}

// run and send check stop_ at least every 10 ms, so join returns quickly unless a Delay fault is
// sleeping.
BridgeBoard::~BridgeBoard() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// info_ layout: bytes 2 to 5 hold the version, 7 to 10 hold maxRead and 11 to 14 hold maxWrite,
// both big-endian. Other bytes keep their initial values. A read-board request for register 0
// returns this block.
void BridgeBoard::setInfo(uint8_t major, uint8_t minor, uint8_t patch, uint8_t build,
                          uint32_t maxRead, uint32_t maxWrite) {
    std::lock_guard<std::mutex> guard(lock_);
    info_[2] = major;
    info_[3] = minor;
    info_[4] = patch;
    info_[5] = build;
    putBigEndian(info_ + 7, maxRead);
    putBigEndian(info_ + 11, maxWrite);
}

// An empty list means answer at any speed. Otherwise a request gets an answer only if the pty's
// current baud rate is listed, checked afresh for each request.
void BridgeBoard::answerOnlyAt(const std::vector<int>& bauds) {
    std::lock_guard<std::mutex> guard(lock_);
    bauds_ = bauds;
}

// Takes chipInUse_ before lock_, the same order as handleRequest, so the two cannot deadlock. A
// null argument restores the built-in model.
void BridgeBoard::setChip(ChipModel* chip) {
    std::lock_guard<std::mutex> inUse(chipInUse_);
    std::lock_guard<std::mutex> guard(lock_);
    chip_ = chip != nullptr ? chip : &ownChip_;
}

// Faults are consumed one per received frame in FIFO order, including frames that end up
// unanswered.
void BridgeBoard::pushFault(BridgeFault fault) {
    std::lock_guard<std::mutex> guard(lock_);
    faults_.push_back(fault);
}

// Returns a copy, so the caller can inspect it while the thread keeps appending.
std::vector<std::vector<uint8_t>> BridgeBoard::requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

size_t BridgeBoard::requestCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_.size();
}

// Counts only answers that send finished writing.
size_t BridgeBoard::answersSent() {
    std::lock_guard<std::mutex> guard(lock_);
    return answers_;
}

// count is a running total since construction, not since this call. Returns false if it is not
// reached within timeoutMs.
bool BridgeBoard::waitAnswers(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return answers_ >= count; });
}

// The thread is joined before the master is closed, so run never polls or writes a closed
// descriptor.
void BridgeBoard::unplug() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    pty_.closeMaster();
}

void BridgeBoard::run() {
    std::vector<uint8_t> pending;
    Clock::time_point lastByte = Clock::now();
    while (!stop_) {
        struct pollfd p {pty_.master(), POLLIN, 0};
        // The 10 ms timeout bounds how long a stop_ request waits to be seen.
        const int rc = poll(&p, 1, 10);
        // Any poll error other than an interrupted call ends the thread for good.
        if (rc < 0 && errno != EINTR) break;
        if (rc > 0 && (p.revents & POLLIN)) {
            uint8_t buf[4096];
            const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
            if (n > 0) {
                pending.insert(pending.end(), buf, buf + n);
                lastByte = Clock::now();
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // No slave open at the moment (between a close and a reopen): wait.
                usleep(2000);
            }
        } else if (rc > 0) {
            // Without a slave, poll reports a hang-up at once on every call. The sleep keeps the
            // loop from spinning until a slave reopens.
            usleep(2000);  // hang-up only
        }

        // Drop whatever precedes a sync pattern.
        for (;;) {
            size_t start = 0;
            while (start + 4 <= pending.size() &&
                   !(pending[start] == kSync[0] && pending[start + 1] == kSync[1] &&
                     pending[start + 2] == kSync[2] && pending[start + 3] == kSync[3])) {
                ++start;
            }
            // No complete sync in the buffer. The last up to three bytes are kept, since they may
            // start a sync split across reads; for example a tail of 55 AA 55 survives.
            if (start + 4 > pending.size()) {
                // Keep a possible beginning of a sync pattern.
                const size_t keep = pending.size() < 3 ? pending.size() : 3;
                pending.erase(pending.begin(), pending.end() - static_cast<long>(keep));
                break;
            }
            // Drops the noise before the sync so the frame starts at index 0.
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(start));
            if (pending.size() < kHeaderSize) break;
            const uint8_t command = pending[4];
            // Little-endian: bytes 6 and 7 of 0x30 0x00 give a length of 48.
            const size_t length = pending[6] | (pending[7] << 8);
            // Only writes carry data after the header. A read of 48 bytes is an 8-byte frame.
            const size_t size = kHeaderSize + (command == kWrite ? length : 0);
            // The frame is incomplete; wait for more bytes, or for the abandon timeout.
            if (pending.size() < size) break;
            std::vector<uint8_t> request(pending.begin(), pending.begin() + static_cast<long>(size));
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
            // Runs on this thread, so a Delay or Split answer holds up the parsing of the next
            // frame.
            handleRequest(request);
        }
        // lastByte moves only when data arrives, so a partial frame, or a kept sync tail, is
        // discarded 100 ms after the last byte.
        if (!pending.empty() &&
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastByte).count() >
                kAbandonMs) {
            pending.clear();
        }
    }
}

void BridgeBoard::handleRequest(const std::vector<uint8_t>& request) {
    const uint8_t command = request[4];
    const uint8_t reg = request[5];
    const uint16_t length = static_cast<uint16_t>(request[6] | (request[7] << 8));
    BridgeFault fault;
    ChipModel* chip = nullptr;
    bool speedOk = true;
    std::vector<uint8_t> info;
    // The chip stays in use until the request is done: the test may end its life right after
    // setChip.
    std::lock_guard<std::mutex> inUse(chipInUse_);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Every complete frame is recorded, even one later left unanswered or carrying an unknown
        // command.
        requests_.push_back(request);
        if (!faults_.empty()) {
            fault = faults_.front();
            faults_.pop_front();
        }
        chip = chip_;
        if (!bauds_.empty()) {
            const int baud = pty_.baud();
            speedOk = false;
            // Passes if any listed rate equals the current one.
            for (int b : bauds_) speedOk = speedOk || b == baud;
        }
        // The info block is copied under the lock, so a concurrent setInfo cannot change it
        // halfway through an answer.
        info.assign(info_, info_ + sizeof info_);
    }
    // Wakes waiters even though answers_ has not changed; their predicate simply checks again.
    changed_.notify_all();
    // The fault was already taken from the queue, so a NoAnswer or wrong-speed frame still uses
    // one up.
    if (!speedOk || fault.kind == BridgeFault::NoAnswer) return;
    if (command != kWrite && command != kRead && command != kReadBoard) return;

    std::vector<uint8_t> answer(request.begin(), request.begin() + kHeaderSize);
    // The answer echoes the request header, including its length, with bit 7 of the command set.
    answer[4] = static_cast<uint8_t>(command | 0x80);
    if (command == kWrite) {
        // One SPI transaction: the register byte as given (bit 7 set makes it a read on the bus),
        // then the data.
        std::vector<uint8_t> mosi(1 + length);
        // The register goes to the bus unchanged, so the client decides read or write by bit 7. A
        // write answer is the bare header.
        mosi[0] = reg;
        std::copy(request.begin() + kHeaderSize, request.begin() + kHeaderSize + length, mosi.begin() + 1);
        // A null receive buffer makes the transaction write-only.
        if (chip->spiTransaction(mosi.data(), nullptr, static_cast<uint32_t>(mosi.size())).status ==
            ChipXfer::Timeout) {
            return;  // the board hangs on the chip and never answers
        }
    } else if (command == kRead) {
        // One SPI transaction: the register with the read flag, then a byte clocked per datum.
        std::vector<uint8_t> mosi(1 + length, 0), miso(1 + length, 0);
        mosi[0] = static_cast<uint8_t>(reg | 0x80);
        const ChipXfer xfer = chip->spiTransaction(mosi.data(), miso.data(), static_cast<uint32_t>(mosi.size()));
        if (xfer.status == ChipXfer::Timeout) return;
        // A short answer from the chip gives a short answer frame.
        const size_t got = xfer.status == ChipXfer::Short ? (xfer.count > 0 ? xfer.count - 1 : 0) : length;
        // Caps the data at the requested length even if the chip reports more.
        answer.insert(answer.end(), miso.begin() + 1, miso.begin() + 1 + static_cast<long>(got < length ? got : length));
    } else {
        // The answer is zero-filled to the requested length. Only register 0 gets the info block,
        // cut to the shorter of the length and the block size.
        answer.resize(kHeaderSize + length, 0);
        if (reg == 0) {
            for (size_t i = 0; i < length && i < info.size(); ++i) answer[kHeaderSize + i] = info[i];
        }
    }

    switch (fault.kind) {
    case BridgeFault::Truncate:
        // Can cut into the header as well. A value at or above the size leaves the answer whole.
        if (fault.value < static_cast<int>(answer.size())) answer.resize(fault.value);
        break;
    case BridgeFault::BadSync: answer[0] = static_cast<uint8_t>(fault.value); break;
    case BridgeFault::BadCommand: answer[4] = static_cast<uint8_t>(fault.value); break;
    case BridgeFault::BadRegister: answer[5] = static_cast<uint8_t>(fault.value); break;
    case BridgeFault::BadLength:
        answer[6] = static_cast<uint8_t>(fault.value);
        answer[7] = static_cast<uint8_t>(fault.value >> 8);
        break;
    case BridgeFault::GarbageBefore:
        // Prepends value bytes of 0xEE, so the client has to resynchronise on the sync pattern.
        answer.insert(answer.begin(), static_cast<size_t>(fault.value), 0xEE);
        break;
    case BridgeFault::Delay:
        // Sleeps on the reader thread, and stop_ does not cut the sleep short.
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.value));
        break;
    case BridgeFault::CorruptData:
        // Inverts only the data bytes after the header; the header stays valid.
        for (size_t i = kHeaderSize; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(~answer[i]);
        break;
    case BridgeFault::Split:
        // Sends in 4-byte pieces with fault.value milliseconds between them, and counts the answer
        // inside send.
        send(answer, fault.value);
        return;
    default: break;
    }
    send(answer);
}

// With no gap the whole answer is one piece. Partial writes are resumed. A hard write error
// returns without counting the answer.
void BridgeBoard::send(const std::vector<uint8_t>& bytes, int gapMs) {
    size_t done = 0;
    // For example, a 14-byte answer with a gap goes out as bytes 0–4, 4–8, 8–12 and 12–14, with
    // three waits between them.
    size_t pieceEnd = gapMs > 0 ? kPieceSize : bytes.size();
    while (done < bytes.size() && !stop_) {
        // done reaches pieceEnd exactly, because no single write goes past end.
        if (done == pieceEnd) {
            // Between two pieces: wait the gap in small steps, so that stopping stays quick.
            const Clock::time_point resume = Clock::now() + std::chrono::milliseconds(gapMs);
            while (!stop_ && Clock::now() < resume) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            pieceEnd += kPieceSize;
            continue;
        }
        const size_t end = pieceEnd < bytes.size() ? pieceEnd : bytes.size();
        const ssize_t n = ::write(pty_.master(), bytes.data() + done, end - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            struct pollfd p {pty_.master(), POLLOUT, 0};
            // When nothing was written, wait up to 10 ms for the master to become writable instead
            // of spinning.
            poll(&p, 1, 10);
        }
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++answers_;
    }
    changed_.notify_all();
}

}  // namespace qelsim
