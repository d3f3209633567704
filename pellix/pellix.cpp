/*
 * Drives the pellix application: the constructor picks the default target and installs the sensor
 * tables, the option callbacks fill in the adapter and target while the command line is parsed,
 * and main then opens the adapter, sets up a console session, runs the gated prompt and shuts
 * down. A callback that rejects its value calls stopWith, which sets stop_ and exitCode_ and ends
 * option processing, so mainBody returns that code before touching the device. The adapter client,
 * target family, target name and target options are the state carried from option parsing to the
 * run.
 */
#include "pellix/pellix.h"

#include <Poco/Path.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <Poco/Util/OptionSet.h>

#include <cstdio>
#include <vector>

#include "adapters/core/device_transports.h"
#include "adapters/core/host_adapter_client.h"
#include "adapters/core/host_adapter_factory.h"
#include "console/console_session.h"
#include "console/exit_codes.h"
#include "console/option_spec.h"
#include "console/short_options.h"
#include "device/qel_msg.h"
#include "pellix/pellix_program.h"
#include "pellix/prompt.h"
#include "pellix/sensor_names.h"
#include "pellix/target_table.h"

using Poco::Util::Option;
using Poco::Util::OptionCallback;
using Poco::Util::OptionSet;

namespace pellix {

namespace {

const char* const kAdapterHelp =
    "selects adapter (recquired).\n"
    "Possible adapters are:\n"
    " - nucleo      (options: port=<com_port_val>)\n"
    "Special value:\n"
    " - list (will list all connected adapter and exit)\n";

// Built from the target table on the first call and kept in a function-local static; it names
// kPellixHelpDefaultTarget as the default, not the target a run takes.
const std::string& pellixTargetHelp() {
    static const std::string help = targetOptionHelp(kPellixHelpDefaultTarget, kPellixTargets);
    return help;
}

}  // namespace

// A run without --target keeps kPellixDefaultTarget's family. Sensor tables are installed here,
// before any option or command can look up sensor names.
Quorix::Quorix()
    : targetFamily_(findTargetFamily(kPellixTargets, kPellixDefaultTarget)),
      targetName_(kPellixDefaultTarget) {
    setUnixOptions(true);
    installSensorTables();
}

Quorix::~Quorix() = default;

// The base options come first. Both options take one argument and go to a callback; --adapter is
// required, so the framework rejects a command line without it.
void Quorix::defineOptions(OptionSet& options) {
    Application::defineOptions(options);
    options.addOption(Option("adapter", "a", kAdapterHelp)
                          .required(true)
                          .repeatable(false)
                          .argument("name[,opt[=val][,...]]")
                          .callback(OptionCallback<Quorix>(this, &Quorix::handleAdapterOption)));
    options.addOption(Option("target", "t", pellixTargetHelp())
                          .required(false)
                          .repeatable(false)
                          .argument("name[,opt[=val][,...]]")
                          .callback(OptionCallback<Quorix>(this, &Quorix::handleTargetOption)));
}

// The local option set only supplies the option names, so resolveShortOptionPrefixes can rewrite
// the arguments before init parses them and runs the callbacks.
void Quorix::parseCommandLine(int argc, char** argv) {
    OptionSet definitions;
    defineOptions(definitions);
    init(resolveShortOptionPrefixes(definitions, std::vector<std::string>(argv, argv + argc)));
}

// Keeps the exit code for mainBody and tells the framework to handle no further options, so later
// callbacks do not run.
void Quorix::stopWith(int exitCode) {
    stop_ = true;
    exitCode_ = exitCode;
    stopOptionsProcessing();
}

void Quorix::wrongSyntax() {
    std::fputs("Wrong syntax", stderr);
    std::fflush(stderr);
    stopWith(kExitUsage);
}

// The adapter name must be the only bare word of the value; the rest goes into the options handed
// to the client factory.
void Quorix::handleAdapterOption(const std::string&, const std::string& value) {
    std::vector<std::string> words;
    OptionMap options;
    parseOptionSpec(value, words, options);
    if (words.size() != 1) {
        wrongSyntax();
        return;
    }
    // An unknown name gives a null client; the run then ends with kExitUsage and adapter_ stays
    // empty.
    std::unique_ptr<HostAdapterClient> client(createHostAdapterClient(words[0], options));
    if (!client) {
        std::fprintf(stderr, "Adapter '%s' unknown. Aborting.\n", words[0].c_str());
        stopWith(kExitUsage);
        return;
    }
    adapter_ = std::move(client);
}

// Options are parsed straight into targetOptions_, so keys such as "port", "debug" and "logfile"
// are kept even when the name is then rejected.
void Quorix::handleTargetOption(const std::string&, const std::string& value) {
    std::vector<std::string> words;
    parseOptionSpec(value, words, targetOptions_);
    if (words.size() != 1) {
        return;  // no single bare word: the target stays as it was, as quorix does
    }
    // A known name replaces family and name together; an unknown one prints its own message and
    // then "Wrong syntax", ending the run with kExitUsage.
    if (const TargetFamily* family = findTargetFamily(kPellixTargets, words[0])) {
        targetFamily_ = family;
        targetName_ = words[0];
    } else {
        std::fprintf(stderr, "Target '%s' unknown. Aborting.\n", words[0].c_str());
        wrongSyntax();
    }
}

// The fixed first line, then what was thrown: the line alone does not say what failed.
int Quorix::main(const std::vector<std::string>&) {
    // mainBody's own handlers cover only opening the adapter, so exceptions from session set-up,
    // the prompt or shut-down end here.
    try {
        return mainBody();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught unhandled exception\n%s\n", e.what());
    } catch (...) {
        std::fputs("Caught unhandled exception\n", stderr);
    }
    return 1;
}

// stop_, set by an option callback, wins before anything else; messages are set up before the
// adapter opens, and the session is built only on an opened adapter.
int Quorix::mainBody() {
    if (stop_) {
        return exitCode_;
    }
    qel_msg_setup(QEL_MSG_LEVEL_WARNING, qel_msg_print_stderr);

    try {
        // A failure to open is reported and returns 1 at once, before any session exists.
        adapter_->open();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught exception '%s' while openning serial interface\n", e.what());
        return 1;
    } catch (...) {
        std::fputs("Caught undefined exception while openning serial interface\n", stderr);
        return 1;
    }

    // Either key among the target options turns on the debugger prompt for a failed set-up.
    const bool debug = isOptionTrue(targetOptions_, "debug") || isOptionTrue(targetOptions_, "jtag");
    // "loglevel" is kept with the target options; nothing reads it.
    TargetSpec spec;
    spec.name = targetName_;
    spec.family = targetFamily_;
    spec.options = targetOptions_;
    // The session gets a raw pointer; adapter_ owns the client and outlives the session, which is
    // local to this function.
    spec.adapter = adapter_.get();
    spec.transports = &hostDeviceTransports();
    ConsoleSession session(kPellixProgram, getOptionValue(targetOptions_, "logfile"), spec,
                           createDeviceClient);
    // A failed set-up is reported (then, with the debug flag, the debugger hook is called, as in
    // quorix) and ends the run; the board is left as it is.
    if (!session.setUp(debug ? &debuggerPrompt_ : nullptr, &pollErrorExit_, [](DeviceClient&) {})) {
        return 1;
    }

    // The commands get the executable's directory, the parent of "application.path", which
    // addCommands passes to the cube display as programDir.
    session.createCommands(Poco::Path(config().getString("application.path")).parent().toString());
    // Returns when the quit flag is set or the input ends.
    runPrompt(session.quitFlag(), session.commands(), session.printer());

    // The session's shut-down result becomes the exit code.
    return session.shutDown();
}

}  // namespace pellix
