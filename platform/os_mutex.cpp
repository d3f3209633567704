// Recursive mutexes with time-outs of the OS layer.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "device/errors.h"
#include "platform/os.h"

namespace {

// A recursive lock with timed attempts, built on a plain mutex and a condition variable: the
// owner and the depth are explicit, so a release by a thread that does not hold the lock is
// refused instead of corrupting it.
class OsMutex {
public:
    // timeout_ms -1: wait; 0 or other negative values: one attempt; else wait up to timeout_ms.
    bool lock(int timeout_ms) {
        const std::thread::id me = std::this_thread::get_id();
        std::unique_lock<std::mutex> guard(mutex_);
        if (depth_ > 0 && owner_ == me) {
            ++depth_;
            return true;
        }
        const auto isFree = [this] { return depth_ == 0; };
        if (timeout_ms == -1) {
            released_.wait(guard, isFree);
        } else if (timeout_ms <= 0) {
            if (!isFree()) return false;
        } else if (!released_.wait_for(guard, std::chrono::milliseconds(timeout_ms), isFree)) {
            return false;
        }
        owner_ = me;
        depth_ = 1;
        return true;
    }

    bool unlock() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
            return false;
        }
        if (--depth_ == 0) {
            owner_ = std::thread::id();
            released_.notify_one();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    unsigned depth_ = 0;
};

}  // namespace

int os_mutex_create(void** out) {
    if (out == nullptr) {
        return -1;
    }
    *out = new (std::nothrow) OsMutex();
    return 0;
}

int os_mutex_lock(void* mutex, int timeout_ms) {
    if (mutex == nullptr) {
        return -1;
    }
    try {
        return static_cast<OsMutex*>(mutex)->lock(timeout_ms) ? 0 : QEL_ERROR_TIMEOUT;
    } catch (const std::exception&) {
        return -1;
    }
}

int os_mutex_unlock(void* mutex) {
    if (mutex == nullptr) {
        return -1;
    }
    return static_cast<OsMutex*>(mutex)->unlock() ? 0 : -1;
}

int os_mutex_destroy(void* mutex) {
    delete static_cast<OsMutex*>(mutex);
    return 0;
}
