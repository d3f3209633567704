/*
 * Runs a VexFwModel against the master side of a pseudo-terminal on its own thread, so a program
 * under test can talk to it through the slave. run() polls and reads the master, feeds the model,
 * ticks it and writes out what it queued. The test thread reaches the model only through
 * withModel() and the frame snapshots, all under mutex_. stop_ and closeRequested_ are atomics
 * that the loop checks each turn.
 */
#include "sim/vexfw/vexfw_board.h"

#include <cerrno>
#include <chrono>

#include <poll.h>
#include <unistd.h>

namespace qelsim {

VexFwBoard::VexFwBoard(const VexFwKnobs& knobs)
    : model_(knobs), start_(std::chrono::steady_clock::now()) {
    // The thread starts in the body, after pty_, model_ and start_ are built, because run() uses
    // all three at once.
    thread_ = std::thread([this] { run(); });
}

VexFwBoard::~VexFwBoard() {
    stop_ = true;
    // run() checks stop_ each turn, and each turn waits at most about 1 ms in poll or sleep, so
    // join returns soon after.
    thread_.join();
}

// Time in microseconds since construction, so the model's clock starts near 0.
uint64_t VexFwBoard::nowUs() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count());
}

void VexFwBoard::withModel(const std::function<void(VexFwModel&)>& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f(model_);
}

std::vector<bool> VexFwBoard::hostFrameRtsCts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rtscts_;
}

std::vector<int> VexFwBoard::hostFrameBaud() {
    std::lock_guard<std::mutex> lock(mutex_);
    return baud_;
}

void VexFwBoard::closeMaster() {
    closeRequested_ = true;
}

void VexFwBoard::run() {
    uint8_t buffer[4096];
    bool open = true;
    while (!stop_) {
        if (closeRequested_ && open) {
            pty_.closeMaster();
            open = false;
        }
        if (!open) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // The 1 ms timeout keeps the loop ticking the model for timed answers and streams even
        // when the host sends nothing.
        struct pollfd pfd{pty_.master(), POLLIN, 0};
        ::poll(&pfd, 1, 1);
        std::vector<std::vector<uint8_t>> writes;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (;;) {
                // Reads until read returns zero or less, handing every chunk to the model before
                // the tick.
                const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
                if (n <= 0) break;
                const size_t framesBefore = model_.hostFrameCount();
                model_.receive(buffer, static_cast<size_t>(n), nowUs());
                const size_t framesAfter = model_.hostFrameCount();
                struct termios t{};
                // The slave's flow setting and baud are sampled once per read, so all frames
                // completed by one read share the same values.
                const bool flow = pty_.settings(&t) && (t.c_cflag & CRTSCTS) != 0;
                const int baud = framesAfter > framesBefore ? pty_.baud() : 0;
                for (size_t i = framesBefore; i < framesAfter; ++i) {
                    rtscts_.push_back(flow);
                    baud_.push_back(baud);
                }
            }
            model_.tick(nowUs());
            writes = model_.takeWrites();
        }
        // Writes happen outside the lock, so a slow or blocked master never holds up withModel()
        // on the test thread.
        for (const auto& w : writes) {
            size_t done = 0;
            while (done < w.size() && !stop_) {
                const ssize_t n = ::write(pty_.master(), w.data() + done, w.size() - done);
                if (n > 0) {
                    done += static_cast<size_t>(n);
                    bytesWritten_ += static_cast<uint64_t>(n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    break;
                } else {
                    struct pollfd out{pty_.master(), POLLOUT, 0};
                    ::poll(&out, 1, 5);
                }
            }
        }
    }
}

}  // namespace qelsim
