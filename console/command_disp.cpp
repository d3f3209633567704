// "disp": EVENT and STATS lines, hidden sensors, host time and output redirection.
#include "console/command_disp.h"

#include "console/command_line.h"
#include "console/event_data_printer.h"
#include "console/event_output.h"
#include "console/event_text.h"
#include "platform/event_sink.h"
#include "console/sensor_args.h"
#include "console/sensor_events_dispatcher.h"

#include <Poco/Exception.h>
#include <Poco/Timestamp.h>

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

const char* const kShortHelp = "enable or disable display of sensor event to sdtout or pipe";

// Three sentences, then the synopsis. The pipe form is written the way the command takes it
// (">|"); a help naming "|>" would send the user to a form that is refused.
const char* const kLongHelp =
    "\"disp on|off\" chooses which sensor events are displayed, without changing which sensors "
    "are on at device level. Output can be redirected to an existing named pipe with "
    "\"disp >| named_pipe\". \"disp stats\" switches statistics on sensor event timestamps.\n"
    "Synopsys:\n"
    "  disp on [sensor1] [sensor2]    display events of every sensor, or of the given ones\n"
    "  disp off [sensor1] [sensor2]   hide events of every sensor, or of the given ones\n"
    "  disp stats on|off|reset        switch timestamp statistics on or off, or clear them\n"
    "  disp hosttime on|off           add the host time to each event, or stop\n"
    "  disp >| named_pipe             send events to an existing named pipe\n"
    "  disp >| off                    stop sending events to the named pipe\n"
    "  disp > filename                write events to a file\n"
    "  disp > off                     stop writing events to the file";

bool isFileForm(const std::string& w) { return w == ">" || w == "file"; }
bool isPipeForm(const std::string& w) { return w == ">|" || w == "pipe"; }

}  // namespace

CommandDisplay::CommandDisplay(SensorEventsDispatcher* dispatcher, EventOutput* output,
                               EventDataPrinter* printer, std::unique_ptr<DisplayLineHooks> hooks)
    : Command("disp", kShortHelp, kLongHelp),
      dispatcher_(dispatcher),
      output_(output),
      printer_(printer),
      hooks_(std::move(hooks)) {
    if (!dispatcher_) throw Poco::NullPointerException("disp needs a dispatcher");
    resetStats();
    dispatcher_->addListener(this);
}

CommandDisplay::~CommandDisplay() {
    if (output_ != nullptr) output_->setFile(stdout);
    dispatcher_->removeListener(this);
    if (file_) std::fclose(file_);
    // pipe_ closes its own descriptor; the stream above had a duplicate of it.
}

void CommandDisplay::onSensorEvent(const SensorEvent& event) {
    print(event, true);
}

void CommandDisplay::printEvent(const SensorEvent& event) {
    print(event, false);
}

// The switches are read while the output is held: a switch changed by a command takes effect
// for every line written after the command, as the command's own text is written under the same
// lock. A hidden event is first skipped without taking the output (with the display off, the
// stream of events costs no lock of the output): it was hidden at that moment, before any later
// change, and a sensor shown at that moment is checked again under the output's lock.
void CommandDisplay::print(const SensorEvent& event, bool unlessHidden) {
    EventOutput* output = output_;
    if (!output) return;
    if (unlessHidden) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (hidden_.count(event.sensor)) return;
    }
    EventOutput::ScopedLock outputLock(*output);
    FILE* out = output->file();

    bool hostTime;
    bool withStats = false;
    TimestampStats slot;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (unlessHidden && hidden_.count(event.sensor)) return;
        hostTime = hostTimeOn_;
        const uint32_t type = event.sensor & QEL_SENSOR_TYPE_MASK;
        if (statsOn_ && event.status == SENSOR_EVENT_DATA && type < qel_sensor_type_count()) {
            TimestampStats& s = stats_[(event.sensor & QEL_SENSOR_WAKEUP_FLAG) ? 1 : 0][type];
            updateStats(s, event.timestamp);
            slot = s;
            withStats = true;
        }
    }

    // The event's text is built in memory and handed to the output in one piece.
    thread_local EventText text;
    text.clear();
    if (hooks_ == nullptr || !hooks_->writeHeader(out, event)) {
        text.add("EVENT %c %s id: 0x%08x t: %10llu us", qel_sensor_event_status_letter(event.status),
                 qel_sensor_type_name(event.sensor), event.sensor,
                 static_cast<unsigned long long>(event.timestamp));
        if (hostTime) text.add(" wt: %10llu us", static_cast<unsigned long long>(hostTimeUs()));
        text.add(": %d data: ", static_cast<int>(event.status));
    }
    if (printer_ != nullptr) printer_->append(event, text);
    text.add('\n');
    if (withStats) addStats(text, slot);
    if (hooks_ == nullptr) {
        output->writeRecord(text.data(), text.size());
        return;
    }
    // Behind the program's header, and before what the program writes after the line.
    std::fwrite(text.data(), 1, text.size(), out);
    hooks_->afterLine(out, event);
}

void CommandDisplay::addStats(EventText& text, const TimestampStats& slot) {
    const float mean = static_cast<float>(statsMean(slot) / 1000.0);
    const float rate = mean != 0.0f ? 1000.0f / mean : 0.0f;
    text.add("    STATS cnt: %llu dt: %.3f ms mean: %.3f ms (%.3f Hz) std: %.3f ms "
             "min/max: %.3f/%.3f ms\n",
             static_cast<unsigned long long>(slot.count),
             static_cast<double>(static_cast<float>(slot.last / 1000.0)),
             static_cast<double>(mean), static_cast<double>(rate),
             static_cast<double>(static_cast<float>(statsStdDev(slot) / 1000.0)),
             static_cast<double>(static_cast<float>(slot.min / 1000.0)),
             static_cast<double>(static_cast<float>(slot.max / 1000.0)));
}

void CommandDisplay::updateStats(TimestampStats& slot, uint64_t timestamp) {
    if (slot.count != 0) {
        const int64_t interval = static_cast<int64_t>(timestamp - slot.previous);
        const double d = static_cast<double>(interval);
        slot.last = interval;
        slot.sum += d;
        slot.sumSquares += d * d;
        if (slot.count == 1 || interval < slot.min) slot.min = interval;
        if (slot.count == 1 || interval > slot.max) slot.max = interval;
    }
    ++slot.count;
    slot.previous = timestamp;
}

double CommandDisplay::statsMean(const TimestampStats& slot) {
    if (slot.count > 1) return slot.sum / static_cast<double>(slot.count - 1);
    return static_cast<double>(slot.last);
}

double CommandDisplay::statsStdDev(const TimestampStats& slot) {
    if (slot.count < 2) return 0.0;
    const double mean = statsMean(slot);
    return std::sqrt(std::fabs(slot.sumSquares / static_cast<double>(slot.count - 1) - mean * mean));
}

uint64_t CommandDisplay::hostTimeUs() {
    return static_cast<uint64_t>(Poco::Timestamp().utcTime() / 10);
}

void CommandDisplay::resetStats() {
    for (auto& row : stats_) {
        for (TimestampStats& s : row) s = TimestampStats();
    }
}

bool CommandDisplay::execute(const std::string& args) {
    const std::vector<std::string> words = splitWords(args);
    if (words.empty()) return false;
    const std::string& form = words[0];
    const std::string second = words.size() > 1 ? words[1] : std::string();

    if (form == "on" || form == "off") {
        const bool hide = form == "off";
        const auto apply = [&](uint32_t sensor) {
            if (hide) {
                hidden_.insert(sensor);
            } else {
                hidden_.erase(sensor);
            }
        };
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (words.size() == 1) {
            for (uint32_t type = 0; type < qel_sensor_type_count(); ++type) apply(type);
            return true;
        }
        for (std::size_t i = 1; i < words.size(); ++i) {
            const int sensor = parseSensorArg(words[i]);
            if (sensor != -1) apply(static_cast<uint32_t>(sensor));  // not a sensor: skipped
        }
        return true;
    }
    if (form == "stats") {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (second.empty() || second == "on") {
            if (!statsOn_) {
                resetStats();
                statsOn_ = true;
            }
        } else if (second == "reset") {
            resetStats();
        } else if (second == "off") {
            statsOn_ = false;
        } else {
            return false;
        }
        return true;
    }
    if (form == "hosttime") {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (second.empty() || second == "on") {
            hostTimeOn_ = true;
        } else if (second == "off") {
            hostTimeOn_ = false;
        } else {
            return false;
        }
        return true;
    }
    if ((isFileForm(form) || isPipeForm(form)) && !second.empty()) {
        return redirect(form, second);
    }
    return false;
}

bool CommandDisplay::redirect(const std::string& form, const std::string& name) {
    EventOutput* output = output_;
    if (!output) throw std::runtime_error("No event output");
    const bool toPipe = isPipeForm(form);

    if (name == "off") {
        if (toPipe ? pipe_.isOpen() : (file_ && !pipe_.isOpen())) {
            output->setFile(stdout);  // no line is in flight once this returns
            std::fclose(file_);
            file_ = nullptr;
            if (toPipe) pipe_.close();
        }
        return true;
    }
    if (file_ || pipe_.isOpen()) return true;  // one redirection at a time: "off" first

    FILE* stream;
    if (toPipe) {
        pipe_.open(name, true, false, false);  // throws "Cannot open pipe '<name>'"
        FILE* raw = pipe_.file();
        stream = openEventStreamCopy(raw, name);
        if (raw) std::fclose(raw);
        if (!stream) {
            pipe_.close();
            throw std::runtime_error("Cannot open pipe '" + name + "'");
        }
    } else {
        // Never waits: a regular file, a FIFO with a reader or a character device (a terminal,
        // /dev/null); anything else, a FIFO without reader included, is refused.
        const int fd = openEventFile(name);
        stream = fd != -1 ? openEventStream(fd, name, true) : nullptr;
        if (!stream) throw std::runtime_error("Cannot open file '" + name + "'");
    }
    file_ = stream;
    output->setFile(stream);
    return true;
}
