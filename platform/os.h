#pragma once
// Thin OS layer for the routine layer and the console: heap, sleeping, wall-clock time and
// recursive mutexes with time-outs.
#include <cstddef>
#include <cstdint>

void* os_malloc(size_t size);
void os_free(void* pointer);

void os_sleep_ms(uint32_t ms);
// Sleeps us / 1000 ms, plus one when us is not a multiple of 1000; 0 does not sleep.
void os_sleep_us(uint32_t us);
// The system's UTC time in microseconds since 1970-01-01 00:00.
uint64_t os_get_time_us();

// Test seam: replaces the real sleep of os_sleep_ms/os_sleep_us (and so of qel_sleep_ms and
// qel_sleep_us) by a function that receives the milliseconds. Null restores the real sleep.
// Returns the previous hook.
typedef void (*os_sleep_hook_t)(uint32_t ms);
os_sleep_hook_t os_set_sleep_hook(os_sleep_hook_t hook);

// Test seam beside the sleep hook: replaces the clock read by os_get_time_us (and so by
// qel_get_time_us) by a function returning microseconds, so that one virtual clock, advanced by
// the sleep hook, drives both. Null restores the system clock. Returns the previous hook.
typedef uint64_t (*os_time_hook_t)();
os_time_hook_t os_set_time_hook(os_time_hook_t hook);

// Recursive, process-local mutexes: the thread that holds one may take it again and must
// release it as often.

// os_mutex_lock's answer when the lock stays held elsewhere. The same value as the routine
// layer's time-out code, so that a routine may pass it on unchanged (device/errors.h checks that).
constexpr int OS_ERROR_TIMEOUT = -4;

// -1 when out is null; otherwise stores a new mutex in *out (null when it cannot be allocated)
// and returns 0.
int os_mutex_create(void** out);
// timeout_ms -1: wait until acquired; 0 (or any other negative value): one attempt; otherwise
// try for up to timeout_ms milliseconds. 0 when acquired, OS_ERROR_TIMEOUT when the lock
// stays held elsewhere, -1 when the lock operation fails or the mutex is null.
int os_mutex_lock(void* mutex, int timeout_ms);
// Releases one level; 0 (-1 for a null mutex or when the calling thread does not hold it).
int os_mutex_unlock(void* mutex);
// Deletes the mutex (null accepted); 0.
int os_mutex_destroy(void* mutex);
