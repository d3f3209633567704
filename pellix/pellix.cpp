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
#include "console/app_run.h"
#include "console/async_sensor_events_listener.h"
#include "console/command_cube.h"
#include "console/command_disp.h"
#include "console/command_help.h"
#include "console/command_log.h"
#include "console/command_quit.h"
#include "console/command_set.h"
#include "console/current_device.h"
#include "console/device_logger.h"
#include "console/device_poller.h"
#include "console/event_output.h"
#include "console/exit_codes.h"
#include "console/option_spec.h"
#include "console/sensor_events_dispatcher.h"
#include "console/short_options.h"
#include "device/device_locker.h"
#include "device/qel_msg.h"
#include "pellix/commands.h"
#include "pellix/printer.h"
#include "pellix/prompt.h"
#include "pellix/sensor_names.h"
#include "targets/vexfw/device_client_vexfw.h"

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

const char* const kTargetHelp =
    "selects target (default=commonksd)\n"
    "Possible targets are:\n"
    " - ksdwrapper  (options: port=COM_PORT)\n";

constexpr int kEventQueueCapacity = 4096;

const char* const kCubeHelp =
    "Will look for 'kubivo' executable in this order:\n"
    " - current working directory\n"
    " - location pointed by QEL_KUBIVO_HOME environment variable\n"
    " - current executable location\n"
    "\n"
    "Default background for the cube windows is light gray.\n"
    "\n"
    "This can be changed by specifying r,g,b on the command line, \n"
    "e.g., cube on rv 0.9,0.9,0.9. This color change will take effect for this session only.\n"
    "\n"
    "Or, it can also be changed by exporting the following environment variable: \n"
    "QEL_KUBIVO_BG=r,g,b. This color change will take effect for every session.\n"
    "\n"
    "\n"
    "Synopsys: cube [on] sensor [r,g,b]\n"
    "          cube off sensor\n"
    "          cube setref sensor - will set orientation refercurrent (current quaternion becomes identy)\n"
    "          cube resetref sensor - will clear orientation reference";

// The viewer sits in cube/ two levels above each searched directory; no "euler".
const CubeVariant kPellixCube = {kCubeHelp, "../../cube/kubivo", false};

// The objects of one run, created in this order and released in the reverse order; the pollers
// and the delivery thread stop before what they use goes.
struct Run {
    Run(const std::string& logFile, const std::string& port) {
        logger = std::make_unique<FileDeviceLogger>(logFile);
        locker = std::make_unique<DeviceLocker>();
        client = std::make_unique<DeviceClientKsdWrapQmt45xxx>(hostDeviceTransports().boardLink(port),
                                                               DeviceClientKsdWrapQmt45xxx::Send::NoWait);
        setCurrentDevice(client.get());
        printer = std::make_unique<PellixEventDataPrinter>();
        output = std::make_unique<EventOutput>();
        dispatcher = std::make_unique<SensorEventsDispatcher>();
        asyncListener = std::make_unique<AsyncSensorEventsListener>(kEventQueueCapacity);
        dataPoller = std::make_unique<DataEventPoller>(client.get());
        watchdogPoller = std::make_unique<WatchdogPoller>(client.get());
        client->locker = locker.get();
    }
    ~Run() {
        stopPolling();
        commands.reset();
        watchdogPoller.reset();
        dataPoller.reset();
        asyncListener.reset();
        dispatcher.reset();
        output.reset();
        printer.reset();
        if (currentDevice() == client.get()) setCurrentDevice(nullptr);
        client.reset();
        locker.reset();
        logger.reset();
    }
    void stopPolling() {
        if (dataPoller) dataPoller->stop();
        if (watchdogPoller) watchdogPoller->stop();
    }
    void createCommands(const std::string& programDir) {
        commands = std::make_unique<CommandSet>();
        CommandSet& set = *commands;
        using Ptr = CommandSet::CommandPtr;
        set.add(Ptr(new CommandHelp(&set)));
        set.add(Ptr(new CommandQuit(&quit)));
        set.add(Ptr(new CommandSensorIds));
        set.add(Ptr(new CommandSensorEnable));
        set.add(Ptr(new CommandSensorDisable));
        set.add(Ptr(new CommandSensorOdr));
        set.add(Ptr(new CommandGetFWInfo));
        set.add(Ptr(new CommandSensorSetPowerMode));
        set.add(Ptr(new CommandLogToFile(dispatcher.get())));
        set.add(Ptr(new CommandDisplay(dispatcher.get(), &firmwareLine)));
        set.add(Ptr(new CommandCubeDisplay(dispatcher.get(), programDir, kPellixCube)));
    }

    bool quit = false;
    FirmwareTypeLine firmwareLine;
    std::unique_ptr<FileDeviceLogger> logger;
    std::unique_ptr<DeviceLocker> locker;
    std::unique_ptr<DeviceClientKsdWrapQmt45xxx> client;
    std::unique_ptr<EventDataPrinter> printer;
    std::unique_ptr<EventOutput> output;
    std::unique_ptr<SensorEventsDispatcher> dispatcher;
    std::unique_ptr<AsyncSensorEventsListener> asyncListener;
    std::unique_ptr<DataEventPoller> dataPoller;
    std::unique_ptr<WatchdogPoller> watchdogPoller;
    std::unique_ptr<CommandSet> commands;
};

}  // namespace

Quorix::Quorix() {
    setUnixOptions(true);
    installSensorTables();
}

Quorix::~Quorix() = default;

void Quorix::defineOptions(OptionSet& options) {
    Application::defineOptions(options);
    options.addOption(Option("adapter", "a", kAdapterHelp)
                          .required(true)
                          .repeatable(false)
                          .argument("name[,opt[=val][,...]]")
                          .callback(OptionCallback<Quorix>(this, &Quorix::handleAdapterOption)));
    options.addOption(Option("target", "t", kTargetHelp)
                          .required(false)
                          .repeatable(false)
                          .argument("name[,opt[=val][,...]]")
                          .callback(OptionCallback<Quorix>(this, &Quorix::handleTargetOption)));
}

void Quorix::parseCommandLine(int argc, char** argv) {
    OptionSet definitions;
    defineOptions(definitions);
    init(resolveShortOptionPrefixes(definitions, std::vector<std::string>(argv, argv + argc)));
}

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

void Quorix::handleAdapterOption(const std::string&, const std::string& value) {
    std::vector<std::string> words;
    OptionMap options;
    parseOptionSpec(value, words, options);
    if (words.size() != 1) {
        wrongSyntax();
        return;
    }
    std::unique_ptr<HostAdapterClient> client(createHostAdapterClient(words[0], options));
    if (!client) {
        std::fprintf(stderr, "Adapter '%s' unknown. Aborting.\n", words[0].c_str());
        stopWith(kExitUsage);
        return;
    }
    adapter_ = std::move(client);
}

void Quorix::handleTargetOption(const std::string&, const std::string& value) {
    std::vector<std::string> words;
    parseOptionSpec(value, words, targetOptions_);
    if (words.size() != 1) {
        return;  // no single bare word: the target stays as it was, as quorix does
    }
    if (words[0] == "dummy") {
        targetCode_ = kTargetDummy;
    } else if (words[0] == "ksdwrapper") {
        targetCode_ = kTargetKsdWrapper;
    } else {
        std::fprintf(stderr, "Target '%s' unknown. Aborting.\n", words[0].c_str());
        wrongSyntax();
    }
}

int Quorix::main(const std::vector<std::string>&) {
    try {
        return mainBody();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught unhandled exception\n%s\n", e.what());
    } catch (...) {
        std::fputs("Caught unhandled exception\n", stderr);
    }
    return 1;
}

int Quorix::mainBody() {
    if (stop_) {
        return exitCode_;
    }
    qel_msg_setup(QEL_MSG_LEVEL_WARNING, qel_msg_print_stderr);

    try {
        adapter_->open();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught exception '%s' while openning serial interface\n", e.what());
        return 1;
    } catch (...) {
        std::fputs("Caught undefined exception while openning serial interface\n", stderr);
        return 1;
    }

    const bool debug = isOptionTrue(targetOptions_, "debug") || isOptionTrue(targetOptions_, "jtag");
    // "loglevel" is kept with the target options; nothing reads it.
    Run run(getOptionValue(targetOptions_, "logfile"), getOptionValue(targetOptions_, "port"));

    try {
        run.asyncListener->setListener(run.dispatcher.get());
        run.client->setEventsListener(run.asyncListener.get());
        if (debug) run.client->setDebuggerHook(&debuggerPrompt_);
        run.client->setup();
        run.asyncListener->start();
        run.dataPoller->setErrorHandler(&pollErrorExit_);
        run.dataPoller->start();
        run.watchdogPoller->setErrorHandler(&pollErrorExit_);
        run.watchdogPoller->start();
    } catch (const std::exception& e) {
        run.stopPolling();
        std::fprintf(stderr, "Got '%s' exception while setting-up the device\n", e.what());
        return 1;
    } catch (...) {
        run.stopPolling();
        std::fputs("Got 'Unknown' exception while setting-up the device\n", stderr);
        return 1;
    }

    run.createCommands(Poco::Path(config().getString("application.path")).parent().toString());
    runPrompt(&run.quit, *run.commands);

    return shutDownDevice([&run] { run.stopPolling(); }, *run.client);
}

}  // namespace pellix
