/*
 * Implements the arrival-order handover. A plain mutex guards the owner, the depth and a queue of
 * tickets. A waiter goes on only when the lock is free and its own ticket heads the queue. Unlock
 * and every timed-out waiter wake all waiters, so the new head can check its turn.
 */
#include "platform/fair_mutex.h"

#include <algorithm>
#include <chrono>

bool FairRecursiveMutex::lock(int timeoutMs) {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(state_);
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return true;
    }
    // Taking the lock directly only when nobody queues is what keeps a releasing thread from
    // jumping ahead of waiters.
    if (depth_ == 0 && waiting_.empty()) {
        owner_ = me;
        depth_ = 1;
        return true;
    }
    if (timeoutMs != -1 && timeoutMs <= 0) {
        return false;
    }
    const uint64_t ticket = nextTicket_++;
    waiting_.push_back(ticket);
    // All waiters wake on each notify; every one but the front ticket sleeps again.
    const auto myTurn = [&] { return depth_ == 0 && waiting_.front() == ticket; };
    if (timeoutMs == -1) {
        changed_.wait(guard, myTurn);
    } else if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), myTurn)) {
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
        // The next in line may be free to go now that this one has left the queue.
        changed_.notify_all();
        return false;
    }
    waiting_.pop_front();
    owner_ = me;
    depth_ = 1;
    return true;
}

bool FairRecursiveMutex::unlock() {
    std::lock_guard<std::mutex> guard(state_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
        return false;
    }
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        if (!waiting_.empty()) {
            changed_.notify_all();
        }
    }
    return true;
}
