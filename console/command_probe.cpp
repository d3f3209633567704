// "probe": poller timing and event queue levels on the event output.
#include "console/command_probe.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "console/command_line.h"
#include "console/event_output.h"

namespace {

const char* const kShortHelp = "enable or disable monitoring of probes";

const char* const kLongHelp =
    "Enable or disable monitoring of probes. Probe output is written to the default output "
    "stream.\n"
    "Synopsys:\n"
    "  probe [on|off] [type...]\n"
    "Probe types (all of them when none is given):\n"
    "  poll    time in microseconds spent polling the device\n"
    "  buffer  state of the asynchronous buffer when an event is received or consumed";

// Probe lines wait here at most this many bytes; beyond, lines are dropped and counted.
constexpr std::size_t kMaxPendingBytes = 1 << 20;
// Waiting lines are written in records of at most this size (whole lines).
constexpr std::size_t kRecordBytes = 16 * 1024;

}  // namespace

template <typename... Args>
void CommandProbe::queueLine(const char* format, Args... args) {
    char line[96];
    const int n = std::snprintf(line, sizeof line, format, args...);
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (pending_.size() + static_cast<std::size_t>(n) > kMaxPendingBytes) {
        ++droppedLines_;
        return;
    }
    pending_.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

void CommandProbe::writeTo(FILE* file) {
    uint64_t dropped;
    {
        // The two buffers trade places, so that a steady flow of lines allocates nothing.
        std::lock_guard<std::mutex> lock(pendingMutex_);
        writing_.swap(pending_);
        dropped = droppedLines_;
        droppedLines_ = 0;
    }
    if (dropped != 0) {
        std::fprintf(stderr, "%llu probe lines dropped: they came faster than they were written\n",
                     static_cast<unsigned long long>(dropped));
    }
    // Whole lines, in pieces the output takes as one record each.
    for (std::size_t at = 0; at < writing_.size();) {
        std::size_t end = std::min(writing_.size(), at + kRecordBytes);
        if (end < writing_.size()) end = writing_.rfind('\n', end - 1) + 1;
        std::fwrite(writing_.data() + at, 1, end - at, file);
        std::fflush(file);
        at = end;
    }
    writing_.clear();
}

void CommandProbe::writePending() {
    if (output_ != nullptr) {
        EventOutput::ScopedLock lock(*output_);  // writes the backlog, which this is
        return;
    }
    // No output to write to: the lines are dropped, as nobody can read them.
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.clear();
}

CommandProbe::CommandProbe(DevicePoller* poller, AsyncSensorEventsListener* asyncListener,
                           EventOutput* output)
    : Command("probe", kShortHelp, kLongHelp),
      poller_(poller),
      asyncListener_(asyncListener),
      output_(output) {
    if (poller_ == nullptr || asyncListener_ == nullptr) {
        throw Poco::NullPointerException("probe needs the data poller and the event queue");
    }
    if (output_ != nullptr) output_->setBacklog(this);
}

CommandProbe::~CommandProbe() {
    asyncListener_->setProbeListener(nullptr);
    poller_->setProbeListener(nullptr);
    writePending();
    if (output_ != nullptr) output_->setBacklog(nullptr);
}

bool CommandProbe::execute(const std::string& args) {
    std::vector<std::string> words = splitWords(args);
    if (words.empty()) return false;
    bool on = true;
    if (words[0] == "on" || words[0] == "off") {
        on = words[0] == "on";
        words.erase(words.begin());
    }
    bool poll = words.empty();
    bool buffer = words.empty();
    for (const std::string& word : words) {
        if (word == "poll") {
            poll = true;
        } else if (word == "buffer") {
            buffer = true;
        } else {
            throw std::invalid_argument("Invalid probe type '" + word + "'");
        }
    }
    if (poll) poller_->setProbeListener(on ? this : nullptr);
    if (buffer) asyncListener_->setProbeListener(on ? this : nullptr);
    return true;
}

void CommandProbe::onPoll(uint64_t pollingUs, uint64_t sleepingUs) {
    queueLine("polling: %6llu us / sleeping: %6llu us\n", static_cast<unsigned long long>(pollingUs),
              static_cast<unsigned long long>(sleepingUs));
    writePending();
}

// On the producer's thread, which holds the device lock: the line only waits for the next
// writer.
void CommandProbe::onEventPushed(int queueSize) {
    queueLine("buffer: %6i ++\n", queueSize);
}

// Written at once, with the lines of the pushes before it: one write per event measured cheaper
// than one per run of events, as a write that finds the output's reader asleep (it always does
// once per poll) costs far more than one that reaches it still reading.
void CommandProbe::onEventPopped(int queueSize) {
    queueLine("buffer: %6i --\n", queueSize);
    writePending();
}
