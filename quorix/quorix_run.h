#pragma once
// The objects of one quorix run, from the device logger to the command set, created in a fixed
// order and released in the reverse order.
//
// The pollers and the event delivery thread use the client, the lock and the pipeline behind
// them; they are declared after those, so whatever ends the run (a normal shut-down, a failed
// set-up, an exception from a constructor, a command-list entry or a clean-up) stops them before
// anything they use goes away.
#include <functional>
#include <memory>
#include <string>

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

class QuorixRun {
public:
    // Builds the device client of the target, given the run's device logger.
    using ClientMaker = std::function<std::unique_ptr<DeviceClient>(FileDeviceLogger& logger)>;

    // Capacity of the queue between the device and the event consumers.
    static constexpr int kEventQueueCapacity = 4096;

    // Creates, in this order: the device logger on logFile, the device lock, the client (made the
    // current device of the commands), the event pipeline and the pollers (data every 5 ms,
    // watchdog every 2500 ms); then hands the lock to the client. Nothing runs yet. Throws what a
    // constructor throws, after releasing what was already created.
    QuorixRun(const std::string& logFile, const ClientMaker& makeClient);
    // Stops the pollers, then releases everything in the reverse order of creation.
    ~QuorixRun();

    QuorixRun(const QuorixRun&) = delete;
    QuorixRun& operator=(const QuorixRun&) = delete;

    // Wires the pipeline, sets the device up and starts the delivery thread and the pollers (with
    // errorHandler). debuggerHook, when not null, becomes the client's debugger hook before the
    // set-up. Throws what fails; the caller then reports and ends the run.
    void setUp(DeviceDebuggerHook* debuggerHook, DeviceErrorHandler* errorHandler);

    // Creates the command set and fills it. programDir is the folder of the quorix program (the
    // viewer commands start their viewer from there).
    void createCommands(const std::string& programDir);

    // Stops the pollers (and waits for them); nothing polls the device afterwards.
    void stopPolling();

    DeviceClient& client() { return *client_; }
    CommandSet& commands() { return *commands_; }
    const bool* quitFlag() const { return &quit_; }
    SensorEventsDispatcher& dispatcher() { return *dispatcher_; }
    AsyncSensorEventsListener& eventQueue() { return *asyncListener_; }

private:
    // Clears the current device of the commands before its client goes.
    struct ClientDeleter {
        void operator()(DeviceClient* client) const;
    };

    bool quit_ = false;  // set by "quit"

    // In order of creation.
    std::unique_ptr<FileDeviceLogger> logger_;
    std::unique_ptr<DeviceLocker> locker_;
    std::unique_ptr<DeviceClient, ClientDeleter> client_;
    std::unique_ptr<EventDataPrinter> printer_;
    std::unique_ptr<EventOutput> output_;
    std::unique_ptr<SensorEventsDispatcher> dispatcher_;
    std::unique_ptr<AsyncSensorEventsListener> asyncListener_;
    std::unique_ptr<DataEventPoller> dataPoller_;
    std::unique_ptr<WatchdogPoller> watchdogPoller_;
    std::unique_ptr<DataInjPoller> dataInjPoller_;
    std::unique_ptr<CommandSet> commands_;
};
