// Recursive mutexes with time-outs of the OS layer.
#include <exception>
#include <new>

#include "platform/fair_mutex.h"
#include "platform/os.h"

namespace {

// The OS layer's mutexes hand over in arrival order, as a waiting thread expects of them; a
// release by a thread that does not hold the lock is refused instead of corrupting it.
using OsMutex = FairRecursiveMutex;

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
        return static_cast<OsMutex*>(mutex)->lock(timeout_ms) ? 0 : OS_ERROR_TIMEOUT;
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
