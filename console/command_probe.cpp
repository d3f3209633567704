// "probe": poller timing and event queue levels on the event output.
#include "console/command_probe.h"

#include <Poco/Exception.h>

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

// Writes one probe line whole to the current event output.
template <typename... Args>
void writeProbeLine(const char* format, Args... args) {
    EventOutput* output = EventOutput::instance();
    if (output == nullptr) return;
    EventOutput::ScopedLock lock(*output);
    std::fprintf(output->file(), format, args...);
}

}  // namespace

CommandProbe::CommandProbe(DevicePoller* poller, AsyncSensorEventsListener* asyncListener)
    : Command("probe", kShortHelp, kLongHelp), poller_(poller), asyncListener_(asyncListener) {
    if (poller_ == nullptr || asyncListener_ == nullptr) {
        throw Poco::NullPointerException("probe needs the data poller and the event queue");
    }
}

CommandProbe::~CommandProbe() {
    asyncListener_->setProbeListener(nullptr);
    poller_->setProbeListener(nullptr);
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
    writeProbeLine("polling: %6llu us / sleeping: %6llu us\n",
                   static_cast<unsigned long long>(pollingUs),
                   static_cast<unsigned long long>(sleepingUs));
}

void CommandProbe::onEventPushed(int queueSize) {
    writeProbeLine("buffer: %6i ++\n", queueSize);
}

void CommandProbe::onEventPopped(int queueSize) {
    writeProbeLine("buffer: %6i --\n", queueSize);
}
