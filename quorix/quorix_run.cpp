/*
 * Builds and tears down the objects of one quorix run around a single device client. The
 * constructor creates the logger, lock, client, event pipeline and pollers without starting
 * anything. setUp routes device events through the async listener to the dispatcher, sets the
 * device up, and starts the delivery thread and the two pollers. createCommands then fills the
 * command set with pointers into those objects. stopPolling halts the pollers; the destructor
 * calls it before the members are released in reverse order.
 */
#include "quorix/quorix_run.h"

#include "console/async_sensor_events_listener.h"
#include "console/command_alias.h"
#include "console/command_cube.h"
#include "quorix/command_datainj.h"
#include "console/command_decode.h"
#include "console/command_disp.h"
#include "console/command_help.h"
#include "console/command_log.h"
#include "console/command_probe.h"
#include "console/command_quit.h"
#include "console/command_set.h"
#include "console/command_skybox.h"
#include "console/command_udpfwd.h"
#include "quorix/commands_config.h"
#include "quorix/commands_sensor.h"
#include "console/current_device.h"
#include "quorix/data_inj_poller.h"
#include "console/device_logger.h"
#include "console/device_poller.h"
#include "console/event_data_printer.h"
#include "console/event_output.h"
#include "console/sensor_events_dispatcher.h"
#include "device/device_client.h"
#include "device/device_locker.h"

// The current device is cleared only if it is still this client, so a client made current by
// someone else is left alone.
void QuorixRun::ClientDeleter::operator()(DeviceClient* client) const {
    if (currentDevice() == client) {
        setCurrentDevice(nullptr);
    }
    delete client;
}

QuorixRun::QuorixRun(const std::string& logFile, const ClientMaker& makeClient) {
    logger_ = std::make_unique<FileDeviceLogger>(logFile);
    locker_ = std::make_unique<DeviceLocker>();
    // The maker's unique_ptr is moved into client_ by release, so ClientDeleter runs when client_
    // goes. If the maker throws, logger_ and locker_ are destroyed as already-built members.
    client_.reset(makeClient(*logger_).release());
    // The client becomes the current device as soon as it exists, before any command is created.
    setCurrentDevice(client_.get());

    printer_ = std::make_unique<EventDataPrinter>();
    output_ = std::make_unique<EventOutput>();
    dispatcher_ = std::make_unique<SensorEventsDispatcher>();
    asyncListener_ = std::make_unique<AsyncSensorEventsListener>(kEventQueueCapacity);
    // The pollers keep the raw client pointer. They are declared after client_, so they are
    // destroyed before it.
    dataPoller_ = std::make_unique<DataEventPoller>(client_.get());
    watchdogPoller_ = std::make_unique<WatchdogPoller>(client_.get());
    dataInjPoller_ = std::make_unique<DataInjPoller>(client_.get());

    // The lock is handed over last. No poller is started until setUp, so no poll reaches the
    // client before it has its lock.
    client_->locker = locker_.get();
}

QuorixRun::~QuorixRun() {
    // Polling stops before any member is released, so no poller thread still uses the client, lock
    // or pipeline while they are destroyed.
    stopPolling();
}

void QuorixRun::setUp(DeviceDebuggerHook* debuggerHook, DeviceErrorHandler* errorHandler) {
    // The chain (client, then async listener, then dispatcher) is wired before setup, so events
    // raised during set-up already have somewhere to go.
    asyncListener_->setListener(dispatcher_.get());
    client_->setEventsListener(asyncListener_.get());
    if (debuggerHook != nullptr) {
        client_->setDebuggerHook(debuggerHook);
    }
    // If setup throws, neither the delivery thread nor any poller has been started yet.
    client_->setup();
    asyncListener_->start();
    // Each error handler is installed before its poller starts, so the first poll already reports
    // through it. A null handler is passed on unchecked.
    dataPoller_->setErrorHandler(errorHandler);
    dataPoller_->start();
    watchdogPoller_->setErrorHandler(errorHandler);
    watchdogPoller_->start();
}

void QuorixRun::stopPolling() {
    // The data-injection poller stops first. This class never starts it; it is driven through its
    // command.
    if (dataInjPoller_) {
        dataInjPoller_->stop();
    }
    if (dataPoller_) {
        dataPoller_->stop();
    }
    if (watchdogPoller_) {
        watchdogPoller_->stop();
    }
}

void QuorixRun::createCommands(const std::string& programDir) {
    // A second call replaces the earlier set and destroys it, along with the commands in it.
    commands_ = std::make_unique<CommandSet>();
    CommandSet& set = *commands_;
    using Ptr = CommandSet::CommandPtr;

    // Fixed order; commands that are listeners register with the dispatcher themselves.
    set.add(Ptr(new CommandHelp(&set)));
    set.add(Ptr(new CommandProbe(dataPoller_.get(), asyncListener_.get())));
    // Quit writes quit_, which the caller reads through quitFlag().
    set.add(Ptr(new CommandQuit(&quit_)));
    set.add(Ptr(new CommandSleep));
    set.add(Ptr(new CommandSensorIds));
    set.add(Ptr(new CommandSensorEnable));
    set.add(Ptr(new CommandSensorDisable));
    set.add(Ptr(new CommandSensorOdr));
    set.add(Ptr(new CommandSensorBatch));
    set.add(Ptr(new CommandSensorFlush));
    set.add(Ptr(new CommandSensorPing));
    set.add(Ptr(new CommandSensorGetData));
    set.add(Ptr(new CommandPower));
    set.add(Ptr(new CommandSensorSetBias));
    set.add(Ptr(new CommandSensorGetBias));
    set.add(Ptr(new CommandSensorSetMatrix));
    set.add(Ptr(new CommandGetVersion));
    set.add(Ptr(new CommandDumpFlash));
    set.add(Ptr(new CommandSelfTest));
    set.add(Ptr(new CommandPollingPeriod(dataPoller_.get())));
    set.add(Ptr(new CommandSetConfig));
    set.add(Ptr(new CommandGetConfig));
    set.add(Ptr(new CommandWriteMemsReg));
    set.add(Ptr(new CommandReadMemsReg));
    set.add(Ptr(new CommandDecode));
    // These commands get the dispatcher so they can register themselves as listeners when used.
    set.add(Ptr(new CommandLogToFile(dispatcher_.get())));
    set.add(Ptr(new CommandUdpForward(dispatcher_.get())));
    set.add(Ptr(new CommandDisplay(dispatcher_.get())));
    set.add(Ptr(new CommandCubeDisplay(dispatcher_.get(), programDir)));
    set.add(Ptr(new CommandSkybox(dispatcher_.get(), programDir)));
    set.add(Ptr(new CommandWatchdogPollPeriod(watchdogPoller_.get())));
    set.add(Ptr(new CommandAliasMngr(&set)));
    set.add(Ptr(new CommandAlias(&set, "exit", "quit")));
    set.add(Ptr(new CommandAlias(&set, "start", "en")));
    set.add(Ptr(new CommandAlias(&set, "stop", "dis")));
    set.add(Ptr(new CommandAlias(&set, "timeout", "batch")));
    set.add(Ptr(new CommandAlias(&set, "period", "odr")));
    // Data injection is the only command given dataInjPoller_.
    set.add(Ptr(new CommandDataInjection(dataInjPoller_.get())));
}
