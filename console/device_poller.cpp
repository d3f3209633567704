#include "console/device_poller.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "device/device_client.h"
#include "device/device_locker.h"
#include "device/qel_msg.h"

PollPause computePollPause(int64_t periodUs, int64_t elapsedUs) {
    if (periodUs <= 0 || elapsedUs >= periodUs) {
        return PollPause{0, 0};
    }
    const int64_t remainingUs = periodUs - std::max<int64_t>(elapsedUs, 0);
    return PollPause{remainingUs, static_cast<long>(remainingUs / 1000)};
}

int64_t pollPeriodUs(int64_t milliseconds) {
    return std::clamp<int64_t>(milliseconds, INT32_MIN, INT32_MAX) * 1000;
}

namespace {

int64_t monotonicUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Brackets one poll for the listener of its batches (when there is one), holding the device lock
// for the whole batch: every producer of events that runs while the pollers run (a poll, the
// flush command) holds that lock, so no event of another thread can fall into the batch and wait
// for its end. (The firmware boards' set-up and clean-up call their routines without the lock,
// so an event they bring is handed over without it; they run before the pollers start or after
// they are joined, when no batch is open.) Ends the batch also when the poll throws.
class PollBatch {
public:
    PollBatch(DeviceClient* device, PollBatchListener* listener)
        : lock_(device->locker), listener_(listener) {
        if (listener_ != nullptr) listener_->onPollBegin();
    }
    ~PollBatch() {
        if (listener_ != nullptr) listener_->onPollEnd();
    }
    PollBatch(const PollBatch&) = delete;
    PollBatch& operator=(const PollBatch&) = delete;

private:
    DeviceLockGuard lock_;
    PollBatchListener* const listener_;
};

// One call of the device operation, as one batch of events for batches when batched; a std::exception from
// it goes to the poller's error handler (once the batch has ended and the device lock is
// released, so that the events before the failure are on their way), or is logged at level 1 as
// "<what>: <text>" when there is none.
void pollReportingErrors(DevicePoller& poller, void (DeviceClient::*operation)(), const char* what,
                         bool batched, PollBatchListener* batches = nullptr) {
    try {
        std::optional<PollBatch> batch;
        if (batched) batch.emplace(poller.device(), batches);
        (poller.device()->*operation)();
    } catch (const std::exception& error) {
        if (DeviceErrorHandler* handler = poller.errorHandler()) {
            handler->onError(poller.device(), error);
        } else {
            qel_msg(QEL_MSG_LEVEL_ERROR, "%s: %s", what, error.what());
        }
    }
}

}  // namespace

// The poller's state; also the thread's body.
//
// period, errorHandler and probe are written by the controlling thread only while no polling
// thread exists (a running poller passes through stopped), so the loop reads them unlocked.
class DevicePoller::Impl : public Poco::Runnable {
public:
    Impl(DevicePoller* owner, DeviceClient* device) : owner(owner), device(device) {}

    void run() override;

    DevicePoller* const owner;
    DeviceClient* const device;
    DeviceErrorHandler* errorHandler = nullptr;
    ProbeListener* probe = nullptr;
    int64_t periodUs = 5000;
    // Exists from start until the thread has been joined.
    std::unique_ptr<Poco::Thread> thread;
    Poco::Event wake{Poco::Event::EVENT_AUTORESET};
    std::atomic<bool> running{false};
};

void DevicePoller::Impl::run() {
    int64_t t0 = monotonicUs();
    while (running.load()) {
        owner->poll();
        const int64_t now = monotonicUs();
        const int64_t elapsed = now - t0;
        const PollPause pause = computePollPause(periodUs, elapsed);  // none without a period
        if (probe != nullptr) {
            probe->onPoll(static_cast<uint64_t>(elapsed), static_cast<uint64_t>(pause.remainingUs));
        }
        if (periodUs > 0) {
            if (pause.waitMs > 0 && wake.tryWait(pause.waitMs) && !running.load()) {
                break;
            }
            t0 = monotonicUs();
        } else {
            t0 = now;
        }
    }
}

DevicePoller::DevicePoller(DeviceClient* device) : impl_(new Impl(this, device)) {}

DevicePoller::~DevicePoller() {
    stop();
}

void DevicePoller::start() {
    if (impl_->device == nullptr) {
        return;
    }
    if (impl_->thread) {
        if (impl_->running.load()) {
            return;
        }
        // Asked to end (requestStop) but perhaps not ended yet: wait for it, then start anew.
        impl_->thread->join();
        impl_->thread.reset();
    }
    if (impl_->device->locker == nullptr) {
        throw std::runtime_error("Cannot start the poller: missing device locker");
    }
    impl_->running.store(true);
    impl_->wake.reset();
    impl_->thread.reset(new Poco::Thread);
    try {
        impl_->thread->start(*impl_);
    } catch (...) {
        impl_->running.store(false);
        impl_->thread.reset();
        throw;
    }
}

void DevicePoller::stop() {
    if (!impl_->thread) {
        return;
    }
    impl_->running.store(false);
    impl_->wake.set();
    impl_->thread->join();
    impl_->thread.reset();
}

void DevicePoller::requestStop() {
    impl_->running.store(false);
    impl_->wake.set();
}

namespace {

// Makes a change that the polling thread reads unlocked: with the thread stopped, starting it
// again afterwards when it was running.
template <typename Change>
void changeWhileStopped(DevicePoller& poller, Change change) {
    const bool wasRunning = poller.isRunning();
    poller.stop();
    change();
    if (wasRunning) {
        poller.start();
    }
}

}  // namespace

void DevicePoller::setPeriod(int64_t milliseconds) {
    changeWhileStopped(*this, [&] { impl_->periodUs = pollPeriodUs(milliseconds); });
}

void DevicePoller::setErrorHandler(DeviceErrorHandler* handler) {
    changeWhileStopped(*this, [&] { impl_->errorHandler = handler; });
}

void DevicePoller::setProbeListener(ProbeListener* probe) {
    changeWhileStopped(*this, [&] { impl_->probe = probe; });
}

DeviceClient* DevicePoller::device() const {
    return impl_->device;
}

DeviceErrorHandler* DevicePoller::errorHandler() const {
    return impl_->errorHandler;
}

bool DevicePoller::isRunning() const {
    return impl_->running.load();
}

DataEventPoller::DataEventPoller(DeviceClient* device, PollBatchListener* batches)
    : DevicePoller(device), batches_(batches) {
    setPeriod(5);
}

DataEventPoller::~DataEventPoller() {
    stop();
}

void DataEventPoller::poll() {
    pollReportingErrors(*this, &DeviceClient::poll, "Polling device error", true, batches_);
}

WatchdogPoller::WatchdogPoller(DeviceClient* device) : DevicePoller(device) {
    setPeriod(2500);
}

WatchdogPoller::~WatchdogPoller() {
    stop();
}

void WatchdogPoller::poll() {
    pollReportingErrors(*this, &DeviceClient::pollWatchdog, "Watchdog error", false);
}
