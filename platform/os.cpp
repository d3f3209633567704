// Heap, sleeping and wall-clock time of the OS layer.
#include "platform/os.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// The hook is read atomically on every sleep, so a test may install or remove it while other
// threads sleep; os_set_sleep_hook's exchange hands back the old hook so it can be restored.
std::atomic<os_sleep_hook_t> g_sleepHook{nullptr};
std::atomic<os_time_hook_t> g_timeHook{nullptr};

}  // namespace

void* os_malloc(size_t size) {
    return std::malloc(size);
}

void os_free(void* pointer) {
    std::free(pointer);
}

os_sleep_hook_t os_set_sleep_hook(os_sleep_hook_t hook) {
    return g_sleepHook.exchange(hook);
}

void os_sleep_ms(uint32_t ms) {
    // An installed hook takes every call, a 0 ms one included, and the real sleep is then skipped
    // entirely.
    if (const os_sleep_hook_t hook = g_sleepHook.load()) {
        hook(ms);
        return;
    }
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void os_sleep_us(uint32_t us) {
    // Rounds up so a short wait never becomes no wait: 1500 us gives 1 + 1 = 2 ms, 2000 us gives 2
    // ms, and 0 us gives 0 and skips the call.
    const uint32_t ms = us / 1000 + (us % 1000 != 0 ? 1 : 0);
    if (ms > 0) {
        os_sleep_ms(ms);
    }
}

os_time_hook_t os_set_time_hook(os_time_hook_t hook) {
    return g_timeHook.exchange(hook);
}

uint64_t os_get_time_us() {
    if (const os_time_hook_t hook = g_timeHook.load()) {
        return hook();
    }
    // Without a hook, the system clock's count since its epoch is converted to whole microseconds.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}
