#pragma once
// Pollers: threads that call one operation of a DeviceClient at a fixed period. Each cycle is
// timed with the monotonic clock and followed by a pause for the rest of the period only; a
// stop ends the pause at once.
#include <cstdint>
#include <exception>
#include <memory>

class DeviceClient;

// Receives the failures of polls (the application).
class DeviceErrorHandler {
public:
    virtual ~DeviceErrorHandler() = default;
    // Called on the poller's thread.
    virtual void onError(DeviceClient* client, const std::exception& error) = 0;
};

// The listener that is told where each poll of the data poller begins and ends (the event queue
// behind the device, which wakes its delivery thread once per poll instead of once per event).
// The data poller is given it at construction; both calls run on the poller's thread with the
// device lock held, the end also when the poll throws, before the error handler is called.
class PollBatchListener {
public:
    virtual void onPollBegin() = 0;
    virtual void onPollEnd() = 0;

protected:
    ~PollBatchListener() = default;
};

// Pause after one polling cycle.
struct PollPause {
    int64_t remainingUs;  // period minus the cycle's time, 0 when the cycle took the period or more
    long waitMs;          // remainingUs in whole milliseconds (the rest is dropped)
};

// The pause after a cycle of elapsedUs with a period of periodUs; a period of 0 or less gives no
// pause.
PollPause computePollPause(int64_t periodUs, int64_t elapsedUs);

// A period given in milliseconds, in microseconds. Computed in 64 bits; values beyond what the
// pause can wait (INT32_MAX ms either way) are clamped, so a huge period never wraps around into
// back-to-back polling.
int64_t pollPeriodUs(int64_t milliseconds);

class DevicePoller {
public:
    // Observer of the timing of each cycle (the probe command).
    class ProbeListener {
    public:
        // Called on the poller's thread after each poll: the cycle's time and the pause that
        // follows it (0 when none), in microseconds.
        virtual void onPoll(uint64_t pollingUs, uint64_t sleepingUs) = 0;

    protected:
        ~ProbeListener() = default;
    };

    // device is not owned; the thread is not started; the period is 5 ms.
    explicit DevicePoller(DeviceClient* device);
    // Stops the thread. A subclass must call stop() in its own destructor: once the subclass
    // part is gone its poll() cannot be called any more.
    virtual ~DevicePoller();

    DevicePoller(const DevicePoller&) = delete;
    DevicePoller& operator=(const DevicePoller&) = delete;

    // One polling step, on the poller's thread.
    virtual void poll() = 0;

    // Starts the thread. Does nothing without a device or while the poller runs; a thread that
    // is only ending after requestStop is joined first and a new one started. Throws
    // std::runtime_error when the device has no DeviceLocker.
    void start();
    // Ends the thread and waits for it; returns at once when it does not run.
    void stop();
    // Asks the thread to end without waiting for it (from inside poll()).
    void requestStop();

    // The setters pass a running poller through stopped and back.
    void setPeriod(int64_t milliseconds);
    void setErrorHandler(DeviceErrorHandler* handler);
    void setProbeListener(ProbeListener* probe);

    DeviceClient* device() const;
    DeviceErrorHandler* errorHandler() const;
    bool isRunning() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Calls DeviceClient::poll every 5 ms, each poll one batch for batches (when not null: the events
// listener of the device, which then sees where each poll's events begin and end).
class DataEventPoller : public DevicePoller {
public:
    explicit DataEventPoller(DeviceClient* device, PollBatchListener* batches = nullptr);
    ~DataEventPoller() override;
    // A std::exception from the device goes to the error handler, or is logged at level 1 as
    // "Polling device error: <text>" when there is none; polling goes on.
    void poll() override;

private:
    PollBatchListener* const batches_;  // not owned
};

// Calls DeviceClient::pollWatchdog every 2500 ms.
class WatchdogPoller : public DevicePoller {
public:
    explicit WatchdogPoller(DeviceClient* device);
    ~WatchdogPoller() override;
    // As DataEventPoller::poll, with the log text "Watchdog error: <text>".
    void poll() override;
};
