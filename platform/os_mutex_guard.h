#pragma once
// Holds an os_ mutex for one scope.
#include <stdexcept>

#include "platform/os.h"

class OsMutexGuard {
public:
    // Takes the mutex, waiting as long as it takes; throws std::runtime_error(failure) when the
    // lock operation fails (a null mutex included).
    OsMutexGuard(void* mutex, const char* failure) : mutex_(mutex) {
        if (os_mutex_lock(mutex_, -1) != 0) {
            throw std::runtime_error(failure);
        }
    }
    ~OsMutexGuard() { os_mutex_unlock(mutex_); }

    OsMutexGuard(const OsMutexGuard&) = delete;
    OsMutexGuard& operator=(const OsMutexGuard&) = delete;

private:
    void* mutex_;
};
