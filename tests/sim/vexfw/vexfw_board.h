#pragma once
// The firmware model on the far side of a pseudo-terminal: a thread of the test process works the
// master while the program under test opens slavePath() as its serial port. The model drains the
// line all the time and writes each reply in one write unless its knobs say otherwise.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/bridge/pty_pair.h"
#include "sim/vexfw/vexfw_model.h"

namespace qelsim {

class VexFwBoard {
public:
    explicit VexFwBoard(const VexFwKnobs& knobs = VexFwKnobs());
    ~VexFwBoard();
    VexFwBoard(const VexFwBoard&) = delete;
    VexFwBoard& operator=(const VexFwBoard&) = delete;

    const std::string& port() const { return pty_.slavePath(); }

    // Runs f on the model under the board's lock (knobs, transcript, observations).
    void withModel(const std::function<void(VexFwModel&)>& f);
    // For each host frame so far, whether the slave had RTS/CTS flow control when it arrived.
    std::vector<bool> hostFrameRtsCts();
    // For each host frame so far, the baud rate the slave was set to when it arrived.
    std::vector<int> hostFrameBaud();
    // Closes the master at the board's next turn: the program's reads fail as after an unplug.
    void closeMaster();
    // Bytes the board wrote to the master.
    uint64_t bytesWritten() const { return bytesWritten_; }

private:
    void run();
    uint64_t nowUs() const;

    PtyPair pty_;
    VexFwModel model_;
    std::mutex mutex_;
    std::vector<bool> rtscts_;
    std::vector<int> baud_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<uint64_t> bytesWritten_{0};
    std::chrono::steady_clock::time_point start_;
    std::thread thread_;
};

}  // namespace qelsim
