#pragma once
// The device lock: one recursive, process-local mutex that serialises every device operation.
// It hands over in arrival order, so a command never waits behind a poller that takes it again
// and again.
#include "platform/fair_mutex.h"

class DeviceLocker {
public:
    DeviceLocker() = default;
    virtual ~DeviceLocker() = default;

    DeviceLocker(const DeviceLocker&) = delete;
    DeviceLocker& operator=(const DeviceLocker&) = delete;

    // Recursive: the thread that holds the lock may take it again and releases it as often.
    virtual void lock();
    virtual void unlock();

private:
    FairRecursiveMutex mutex_;
};

// Scoped guard over a locker that may be null: locks at construction when there is a locker,
// unlocks what it locked when the scope ends (normally or by an exception).
class DeviceLockGuard {
public:
    explicit DeviceLockGuard(DeviceLocker* locker) : locker_(locker) {
        if (locker_ != nullptr) {
            locker_->lock();
        }
    }
    ~DeviceLockGuard() {
        if (locker_ != nullptr) {
            locker_->unlock();
        }
    }

    DeviceLockGuard(const DeviceLockGuard&) = delete;
    DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;

private:
    DeviceLocker* locker_;
};
