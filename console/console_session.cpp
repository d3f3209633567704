/*
 * Builds, wires, starts and stops the device client and its event pipeline for one console run.
 * The constructor creates every stage without starting anything. setUp links the queue to the
 * dispatcher and the client to the queue, sets up the device, and starts the delivery thread and
 * the pollers. shutDown or the destructor stops the pollers before the client is cleaned up or
 * released. The current-device pointer is set to the client as it is built and cleared by the
 * client's deleter.
 */
#include "console/console_session.h"

#include <cstdio>

#include "console/async_sensor_events_listener.h"
#include "console/command_set.h"
#include "console/current_device.h"
#include "console/data_inj_poller.h"
#include "console/device_logger.h"
#include "console/device_poller.h"
#include "console/event_data_printer.h"
#include "console/event_output.h"
#include "console/sensor_events_dispatcher.h"
#include "device/device_client.h"
#include "device/device_locker.h"

void ConsoleSession::ClientDeleter::operator()(DeviceClient* client) const {
    // The pointer is cleared only when it still names this client, so a different current device
    // is left alone.
    if (currentDevice() == client) {
        setCurrentDevice(nullptr);
    }
    delete client;
}

ConsoleSession::ConsoleSession(const ConsoleProgram& program, const std::string& logFile,
                               TargetSpec spec, const ClientMaker& makeClient)
    : program_(program) {
    logger_ = std::make_unique<FileDeviceLogger>(logFile);
    locker_ = std::make_unique<DeviceLocker>();
    // The logger is placed in spec before the client is made, so the client is built with the
    // session's logger.
    spec.logger = logger_.get();
    // Ownership moves from the maker's unique_ptr into one with ClientDeleter, so releasing the
    // client also clears the current device.
    client_.reset(makeClient(spec).release());
    // The client is handed its lock before anything else sees it.
    client_->locker = locker_.get();
    setCurrentDevice(client_.get());

    printer_ = program.makePrinter();
    output_ = std::make_unique<EventOutput>();
    dispatcher_ = std::make_unique<SensorEventsDispatcher>();
    eventQueue_ = std::make_unique<AsyncSensorEventsListener>(kEventQueueCapacity);
    dataPoller_ = std::make_unique<DataEventPoller>(client_.get(), eventQueue_.get());
    watchdogPoller_ = std::make_unique<WatchdogPoller>(client_.get());
    if (program.dataInjection) {
        dataInjPoller_ = std::make_unique<DataInjPoller>(client_.get());
    }
}

ConsoleSession::~ConsoleSession() {
    // The pollers are stopped before the members go in reverse order of declaration, so none of
    // them polls a released client.
    stopPolling();
}

bool ConsoleSession::setUp(DeviceDebuggerHook* debuggerHook, DeviceErrorHandler* errorHandler,
                           const std::function<void(DeviceClient&)>& afterFailure) {
    const char* failure = nullptr;
    // The message is copied out of the exception because the exception object is gone once its
    // catch block ends, and failure must stay valid for the fprintf.
    std::string what;
    try {
        // These links are set before client_->setup() and before the delivery thread starts, so no
        // event arrives with nowhere to go.
        eventQueue_->setListener(dispatcher_.get());
        client_->setEventsListener(eventQueue_.get());
        if (debuggerHook != nullptr) {
            client_->setDebuggerHook(debuggerHook);
        }
        client_->setup();
        eventQueue_->start();
        dataPoller_->setErrorHandler(errorHandler);
        dataPoller_->start();
        watchdogPoller_->setErrorHandler(errorHandler);
        watchdogPoller_->start();
        return true;
    } catch (const std::exception& e) {
        what = e.what();
        failure = what.c_str();
    } catch (...) {
        failure = "Unknown";
    }
    // However far the start got, every poller is stopped before the hook and afterFailure see the
    // client.
    stopPolling();
    std::fprintf(stderr, "Got '%s' exception while setting-up the device\n", failure);
    std::fflush(stderr);
    // The device is still as the failure left it: a debugger attached now sees that state.
    if (debuggerHook != nullptr) {
        debuggerHook->call(client_.get());
    }
    afterFailure(*client_);
    return false;
}

void ConsoleSession::stopPolling() {
    // dataInjPoller_ is null for a program without data injection.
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

void ConsoleSession::createCommands(const std::string& programDir) {
    commands_ = std::make_unique<CommandSet>();
    program_.addCommands(SessionStages{*commands_, quit_, *printer_, *output_, *dispatcher_,
                                       *eventQueue_, *dataPoller_, *watchdogPoller_,
                                       dataInjPoller_.get(), programDir});
}

int ConsoleSession::shutDown() {
    int result = 0;
    try {
        stopPolling();
        // Clean-up runs only after polling has stopped; if stopPolling throws, clean-up is skipped
        // and 1 is returned.
        client_->cleanup();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught exception '%s' on device clean-up\n", e.what());
        result = 1;
    } catch (...) {
        std::fputs("Caught undefined exception on device clean-up\n", stderr);
        result = 1;
    }
    std::fflush(stdout);
    return result;
}

std::string targetOptionHelp(const char* defaultName, const TargetTable& table) {
    return std::string("selects target (default=") + defaultName + ")\nPossible targets are:\n" +
           targetHelp(table);
}
