#pragma once
// One run of a console program on its target: the device logger, the device lock, the device
// client and the event pipeline behind it (printer, output, dispatcher, event queue, pollers),
// then the program's command set. Both programs run this one type; what differs between them is
// their ConsoleProgram: the target table, the printer, whether data injection exists, and the
// commands.
//
// The members are created in a fixed order and released in the reverse order. The pollers and
// the event delivery thread use the client, the lock and the pipeline behind them; they are
// created after those, so whatever ends the run (a normal shut-down, a failed set-up, an
// exception from a constructor, a command-list entry or a clean-up) stops them before anything
// they use goes away.
#include <functional>
#include <memory>
#include <string>

#include "targets/target_registry.h"

class AsyncSensorEventsListener;
class CommandSet;
class DataEventPoller;
class DataInjPoller;
class DeviceClient;
class DeviceDebuggerHook;
class DeviceErrorHandler;
class DeviceLocker;
class EventDataPrinter;
class EventOutput;
class FileDeviceLogger;
class SensorEventsDispatcher;
class WatchdogPoller;

// The stages of a session a program's commands are made from; all of them outlive the commands.
struct SessionStages {
    CommandSet& commands;
    bool& quit;  // the flag the prompt watches ("quit")
    EventDataPrinter& printer;
    EventOutput& output;
    SensorEventsDispatcher& dispatcher;
    AsyncSensorEventsListener& eventQueue;
    DataEventPoller& dataPoller;
    WatchdogPoller& watchdogPoller;
    DataInjPoller* dataInjPoller;  // null for a program without data injection
    const std::string& programDir;  // folder of the running program (where viewers are looked for)
};

// What makes a console program of the shared frame: fixed for the program's lifetime.
struct ConsoleProgram {
    // The families the "target" option chooses from; the chosen row builds the client.
    const TargetTable& targets;
    // The event printer of the run (the program's payload formats).
    std::unique_ptr<EventDataPrinter> (*makePrinter)();
    // Whether the run has the data-injection poller (after the watchdog poller).
    bool dataInjection;
    // Adds the program's commands to stages.commands, in the program's order.
    void (*addCommands)(const SessionStages& stages);
};

class ConsoleSession {
public:
    // Builds the device client of the target described by spec (whose logger is the session's).
    // The target registry's createDeviceClient by default.
    using ClientMaker = std::function<std::unique_ptr<DeviceClient>(const TargetSpec& spec)>;

    // Capacity of the queue between the device and the event consumers.
    static constexpr int kEventQueueCapacity = 4096;

    // Creates, in this order: the device logger on logFile, the device lock, the client (made
    // from spec with the logger, holding the lock from the moment it exists, and made the current
    // device of the commands), the printer, the event output, the dispatcher, the event queue, the
    // data poller (5 ms) feeding its polls to the queue in batches, the watchdog poller (2500 ms)
    // and, when the program has one, the data-injection poller (100 ms). Nothing runs yet. Throws
    // what a constructor throws, after releasing what was already created.
    ConsoleSession(const ConsoleProgram& program, const std::string& logFile, TargetSpec spec,
                   const ClientMaker& makeClient);
    // Stops the pollers, then releases everything in the reverse order of creation.
    ~ConsoleSession();

    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // The guarded set-up: the queue delivers to the dispatcher, the client to the queue,
    // debuggerHook (when not null) becomes the client's hook, the device is set up, the delivery
    // thread starts, then the data and the watchdog poller with errorHandler. When any of it
    // throws: the pollers are stopped, "Got '<what>' exception while setting-up the device" goes
    // to standard error ("Unknown" for an exception that is not a std::exception), debuggerHook
    // (when not null) is called with the client, then afterFailure runs with the client (what it
    // throws leaves the call) and the result is false.
    bool setUp(DeviceDebuggerHook* debuggerHook, DeviceErrorHandler* errorHandler,
               const std::function<void(DeviceClient&)>& afterFailure);

    // Creates the command set and lets the program fill it. programDir is the folder of the
    // running program.
    void createCommands(const std::string& programDir);

    // The end of a run: the pollers stop (and are waited for), then the client's clean-up.
    // 0, or 1 after "Caught exception '%s' on device clean-up" / "Caught undefined exception on
    // device clean-up" on standard error. Standard output is flushed.
    int shutDown();

    // Stops the pollers (and waits for them); nothing polls the device afterwards.
    void stopPolling();

    DeviceClient& client() { return *client_; }
    CommandSet& commands() { return *commands_; }
    const bool* quitFlag() const { return &quit_; }
    EventDataPrinter& printer() { return *printer_; }
    SensorEventsDispatcher& dispatcher() { return *dispatcher_; }
    AsyncSensorEventsListener& eventQueue() { return *eventQueue_; }

private:
    // Clears the current device of the commands before its client goes.
    struct ClientDeleter {
        void operator()(DeviceClient* client) const;
    };

    const ConsoleProgram& program_;
    bool quit_ = false;  // set by "quit"

    // In order of creation.
    std::unique_ptr<FileDeviceLogger> logger_;
    std::unique_ptr<DeviceLocker> locker_;
    std::unique_ptr<DeviceClient, ClientDeleter> client_;
    std::unique_ptr<EventDataPrinter> printer_;
    std::unique_ptr<EventOutput> output_;
    std::unique_ptr<SensorEventsDispatcher> dispatcher_;
    std::unique_ptr<AsyncSensorEventsListener> eventQueue_;
    std::unique_ptr<DataEventPoller> dataPoller_;
    std::unique_ptr<WatchdogPoller> watchdogPoller_;
    std::unique_ptr<DataInjPoller> dataInjPoller_;
    std::unique_ptr<CommandSet> commands_;
};

// The "--target" help of a program: the default it names, then the lines of every row of the
// table, in table order.
std::string targetOptionHelp(const char* defaultName, const TargetTable& table);
