#pragma once
// A recursive mutex that hands over in arrival order: a thread that releases it and at once asks
// for it again queues behind the threads already waiting, so a thread looping over the lock (a
// poller at a short period, the event delivery thread) cannot keep a command waiting.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

class FairRecursiveMutex {
public:
    FairRecursiveMutex() = default;
    FairRecursiveMutex(const FairRecursiveMutex&) = delete;
    FairRecursiveMutex& operator=(const FairRecursiveMutex&) = delete;

    // Takes the mutex (again, when the calling thread holds it). timeoutMs -1: waits as long as
    // it takes; 0 or another negative value: one attempt; else waits up to timeoutMs. False when
    // not taken; a waiter that gives up leaves its place in the queue.
    bool lock(int timeoutMs);
    // Releases one level; false (and nothing changes) when the calling thread does not hold it.
    bool unlock();

    // The standard Lockable shape, for std::lock_guard and std::unique_lock.
    void lock() { lock(-1); }
    bool try_lock() { return lock(0); }

private:
    std::mutex state_;
    std::condition_variable changed_;
    std::thread::id owner_;
    unsigned depth_ = 0;
    std::deque<uint64_t> waiting_;  // tickets of the waiting threads, oldest first
    uint64_t nextTicket_ = 0;
};
