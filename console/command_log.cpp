// "log": event lines to a text file.
#include "console/command_log.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>
#include <Poco/Timestamp.h>

#include "console/event_data_printer.h"
#include "platform/event_sink.h"
#include "console/sensor_events_dispatcher.h"
#include "device/sensor_types.h"

namespace {

const char* const kShortHelp = "control logging of sensor events to file";

const char* const kLongHelp =
    "Start/Stop logging of sensor event to a text file\n"
    "Synopsys:\n"
    "  log on|start [filename]\n"
    "  log off|stop\n"
    "If 'filename' is given, the file is created when missing and cleared when present; a name\n"
    "holding blanks is written between quotes. Without a name, a file named\n"
    "log_yyyy-mm-dd-H-M-S.txt is created.";

// A verb, then optionally one name: in single quotes, in double quotes, or a word without quotes
// and blanks. Groups: 1 verb, 2 single-quoted, 3 double-quoted, 4 plain name.
const Poco::RegularExpression& argumentExpression() {
    static const Poco::RegularExpression re(
        "^[[:space:]]*(on|start|off|stop)"
        "(?:[[:space:]]+(?:'([^']*)'|\"([^\"]*)\"|([^'\"[:space:]]+)))?"
        "[[:space:]]*$");
    return re;
}

bool matched(const Poco::RegularExpression::MatchVec& m, std::size_t group) {
    return group < m.size() && m[group].offset != std::string::npos;
}

}  // namespace

CommandLogToFile::CommandLogToFile(SensorEventsDispatcher* dispatcher, EventDataPrinter* printer)
    : Command("log", kShortHelp, kLongHelp), dispatcher_(dispatcher), printer_(printer) {
    if (dispatcher_ == nullptr) throw Poco::NullPointerException("log needs a dispatcher");
}

CommandLogToFile::~CommandLogToFile() {
    stop();
}

std::string CommandLogToFile::defaultFileName() {
    return Poco::DateTimeFormatter::format(Poco::Timestamp(), "./log_%Y-%m-%d-%H-%M-%S.txt");
}

bool CommandLogToFile::execute(const std::string& args) {
    Poco::RegularExpression::MatchVec m;
    if (argumentExpression().match(args, 0, m) == 0) return false;
    const std::string verb = args.substr(m[1].offset, m[1].length);

    if (verb == "off" || verb == "stop") {
        stop();
        return true;
    }
    if (file_ != nullptr) {
        std::fputs("Already logging. Ignoring command.\n", stderr);
        return true;
    }
    std::string name = defaultFileName();
    for (std::size_t group = 2; group <= 4; ++group) {
        if (matched(m, group)) {
            name = args.substr(m[group].offset, m[group].length);
            break;
        }
    }
    // Never waits: a regular file, a FIFO with a reader or a character device (a terminal,
    // /dev/null); anything else, a FIFO without reader included, is refused.
    const int fd = openEventFile(name);
    FILE* file = fd != -1 ? openEventStream(fd, name, true) : nullptr;
    if (file == nullptr) {
        std::fprintf(stderr, "Cannot open file '%s'\n", name.c_str());
        return true;
    }
    file_ = file;
    dispatcher_->addListener(this);
    return true;
}

void CommandLogToFile::stop() {
    if (file_ == nullptr) return;
    // Once removed, no delivery is using the file any more.
    dispatcher_->removeListener(this);
    std::fclose(file_);
    file_ = nullptr;
}

void CommandLogToFile::onSensorEvent(const SensorEvent& event) {
    if (file_ == nullptr) return;
    writeLine(file_, event);
    std::fflush(file_);
}

void CommandLogToFile::writeLine(FILE* out, const SensorEvent& event) {
    std::fprintf(out, "%c %s 0x%08x %d %10llu ", qel_sensor_event_status_letter(event.status),
                 qel_sensor_type_name(event.sensor), event.sensor, static_cast<int>(event.status),
                 static_cast<unsigned long long>(event.timestamp));
    if (printer_ != nullptr) printer_->print(event, out);
    std::fputc('\n', out);
}
