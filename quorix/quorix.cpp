// Start-up, run and shut-down of quorix.
#include "quorix/quorix.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <cstdio>

#include "adapters/core/device_transports.h"
#include "adapters/core/host_adapter_client.h"
#include "console/command_line.h"
#include "console/console_session.h"
#include "console/event_output.h"
#include "console/prompt.h"
#include "device/qel_msg.h"
#include "quorix/quorix_program.h"
#include "quorix/sensor_names.h"
#include "quorix/target_table.h"

// The family is looked up from the same default name that targetName holds, so the two fields
// agree before any option runs; checkAdapterOption later dereferences targetFamily without a null
// check.
QuorixSettings::QuorixSettings()
    : targetFamily(findTargetFamily(kQuorixTargets, kDefaultTargetName)),
      targetName(kDefaultTargetName) {}

// By default both protected pointers aim at members of this object, and tests can reassign them
// before the run starts.
Quorix::Quorix() : debuggerHook_(&debuggerPrompt_), pollErrorHandler_(&pollErrorExit_) {
    // Unix-style options give the long names a "--" prefix and the short names a "-" prefix, as
    // kUsage shows.
    setUnixOptions(true);
    setSensorNameTable(kQuorixSensorNames);
}

Quorix::~Quorix() = default;  // the adapter clients go in the reverse order of their declaration

// The fixed first line, then what was thrown: the line alone does not say what failed.
int Quorix::main(const std::vector<std::string>&) {
    // Poco::Exception derives from std::exception, so it has to be caught first; in the other
    // order its displayText, which adds the exception's name to the message, would never be
    // printed.
    try {
        return mainBody();
    } catch (const Poco::Exception& e) {
        std::fprintf(stderr, "Caught unhandled exception\n%s\n", e.displayText().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught unhandled exception\n%s\n", e.what());
    } catch (...) {
        std::fputs("Caught unhandled exception\n", stderr);
    }
    // Only reached after one of the catch blocks, since a normal return leaves from inside the
    // try.
    return 1;
}

// The leading :: calls the free target-registry function rather than this virtual member of the
// same name, which would otherwise recurse.
std::unique_ptr<DeviceClient> Quorix::createDeviceClient(const TargetSpec& spec) {
    return ::createDeviceClient(spec);
}

// The clients are opened in a fixed order, adapter, adapter2 and then i2cslave. The first failure
// returns false, so later clients are never opened.
bool Quorix::openAdapters() {
    struct Slot {
        HostAdapterClient* client;
        const char* spelling;  // the i2cslave report spells "opening"
    };
    const Slot slots[] = {
        {adapter_.get(), "openning"},
        {adapter2_.get(), "openning"},
        {i2cslave_.get(), "opening"},
    };
    for (const Slot& slot : slots) {
        // adapter2 and i2cslave exist only when their options were given; adapter is also created
        // by checkAdapterOption.
        if (slot.client == nullptr) {
            continue;
        }
        try {
            slot.client->open();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Caught exception '%s' while %s serial interface\n", e.what(),
                         slot.spelling);
            return false;
        } catch (...) {
            std::fprintf(stderr, "Caught undefined exception while %s serial interface\n",
                         slot.spelling);
            return false;
        }
    }
    return true;
}

int Quorix::mainBody() {
    // stop is set by help, version, adapter listing or a rejected option; exitCode is then 0 for
    // the first three and kExitUsage otherwise.
    if (settings_.stop) {
        return settings_.exitCode;
    }
    qel_msg_setup(settings_.level, qel_msg_print_stderr);

    // This has to run before openAdapters, because it may create the dummy adapter that then gets
    // opened.
    const int adapterCheck = checkAdapterOption();
    if (adapterCheck != 0) {
        return adapterCheck;
    }
    if (!openAdapters()) {
        return 1;
    }

    const OptionMap& targetOptions = settings_.targetOptions;
    // Either target option turns on the debugger hook, just as the "debug" option does.
    if (isOptionTrue(targetOptions, "debug") || isOptionTrue(targetOptions, "jtag")) {
        settings_.debug = true;
    }
    // "loglevel" is read by the builders of the clients that use it, from the target options.
    const std::string& logFile = getOptionValue(targetOptions, "logfile");

    TargetSpec spec;
    spec.name = settings_.targetName;
    spec.family = settings_.targetFamily;
    spec.options = settings_.targetOptions;
    // The adapters are passed as raw pointers. Quorix owns them and outlives the session built
    // below.
    spec.adapter = adapter_.get();
    spec.adapter2 = adapter2_.get();
    spec.i2cslave = i2cslave_.get();
    spec.fwPath = settings_.fwPath;
    spec.fwRamPath = settings_.fwRamPath;
    spec.zpu3Path = settings_.zpu3Path;
    spec.zpu4Path = settings_.zpu4Path;
    spec.force = settings_.force;
    spec.verify = settings_.verify;
    spec.transports = &hostDeviceTransports();

    // The factory lambda calls the virtual createDeviceClient, so a subclass override is the one
    // the session uses.
    ConsoleSession session(kQuorixProgram, logFile, spec,
                           [this](const TargetSpec& made) { return createDeviceClient(made); });
    if (!session.setUp(settings_.debug ? debuggerHook_ : nullptr, pollErrorHandler_,
                       [this](DeviceClient& client) { onSetupFailure(client); })) {
        return 1;
    }

    session.createCommands(Poco::Path(config().getString("application.path")).parent().toString());

    // The -c and -x commands run in command-line order before the prompt. The inner braces limit
    // the ConsoleText to the single announcing printf.
    for (const std::string& entry : settings_.commands) {
        {
            ConsoleText text;
            std::printf("Executing command '%s'...\n", entry.c_str());
        }
        executeCommandLine(entry, session.commands());
    }
    settings_.commands.clear();

    // Runs until the session's quit flag is set; the exit code then comes from shutDown.
    runPrompt(session.quitFlag(), session.commands());

    return session.shutDown();
}

void Quorix::onSetupFailure(DeviceClient& client) {
    client.cleanup();
}
