// "datainj": data injection sessions.
#include "quorix/command_datainj.h"

#include <Poco/Exception.h>

#include <stdexcept>

#include "console/data_inj_poller.h"

namespace {

const char* const kShortHelp = "A set of commands used to launch a data injection session\n";

const char* const kLongHelp =
    "A set of commands used to launch a data injection session\n"
    "Synopsys:\n"
    "  datainj filepath=path_to_a_file\n"
    "  datainj filedescriptor=descriptor_string\n"
    "  datainj start\n"
    "Each line of the file holds the values of one record, separated by blanks or tabs, in the\n"
    "order of the descriptor's fields. The descriptor is a list of tokens:\n"
    "  [#|-|*]type[le|be][[N]|@N]\n"
    "where a leading '#', '-' or '*' marks a field whose value is skipped, 'type' is one of\n"
    "  u|uint|s|sint|int followed by a width from 0 up to 64 and an optional fraction qQ and _t,\n"
    "  f|flt|float (32 bits), d|dbl|double (64 bits),\n"
    "  char|str|string: a string or character array of 8-bit characters, whose repeat count\n"
    "  gives its maximum length (default 1),\n"
    "'le' or 'be' the byte order and [N] or @N a repeat count.\n"
    "Example: a file input_vectors.txt holds on each line three int16_t values to inject and one\n"
    "to ignore:\n"
    "  datainj filepath=input_vectors.txt\n"
    "  datainj filedescriptor=int16_t[3] #int16_t\n"
    "  datainj start";

}  // namespace

// A null poller is refused at construction, so execute dereferences poller_ without checking it.
CommandDataInjection::CommandDataInjection(DataInjPoller* poller)
    : Command("datainj", kShortHelp, kLongHelp), poller_(poller) {
    if (poller_ == nullptr) throw Poco::NullPointerException("datainj needs its poller");
}

bool CommandDataInjection::execute(const std::string& args) {
    // Any text holding '=' is a setting, never start, and only the first '=' splits it:
    // "filepath=a=b.txt" sets the path "a=b.txt".
    const std::size_t equals = args.find('=');
    if (equals != std::string::npos) {
        const std::string key = args.substr(0, equals);
        const std::string value = args.substr(equals + 1);
        // Setting the path always succeeds, the descriptor's parse answer becomes the command's
        // result, and an unknown key such as "speed=3" returns false with nothing changed.
        if (key == "filepath") {
            poller_->setFilePath(value);
            return true;
        }
        if (key == "filedescriptor") return poller_->setDescriptor(value);
        return false;
    }
    // The text must be exactly "start"; anything else is refused before the poller is touched.
    if (args != "start") return false;
    poller_->start();
    // Waiting here makes the console block until the run ends, so the error read next belongs to
    // this run; a non-empty error text is rethrown as std::runtime_error rather than returned as
    // false.
    poller_->waitDone();
    if (!poller_->runError().empty()) throw std::runtime_error(poller_->runError());
    return true;
}
