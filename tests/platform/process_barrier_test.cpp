// The process-wide memory barrier, in the store-then-load pattern it is made for: one thread
// stores x and loads y with no fence, the other stores y, passes the barrier and loads x. Without
// a barrier the processor may let both loads miss the other's store (each store still waits in its
// thread's store buffer); with it, at least one of them must see it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/process_barrier.h"

namespace {

using Clock = std::chrono::steady_clock;

// The rounds' code is compiled optimised, as the code the barrier serves is: the tests are built
// without optimisation, and code that slow leaves no store waiting when the load comes.
#pragma GCC push_options
#pragma GCC optimize("O2")

struct Round {
    alignas(64) std::atomic<int> x{0};
    alignas(64) std::atomic<int> y{0};
    alignas(64) std::atomic<int> go{0};  // the round to run; -1 ends the threads
    alignas(64) std::atomic<int> doneA{0};
    alignas(64) std::atomic<int> doneB{0};
};

// One thread's side: round i stores i into mine, runs middle, and loads theirs into seen[i] (less
// than i: it missed the other thread's store).
void side(Round& r, std::atomic<int>& mine, std::atomic<int>& theirs, int* seen, std::atomic<int>& done,
          void (*middle)(bool&), bool& refused) {
    for (int i = 1;; ++i) {
        int signal;
        while ((signal = r.go.load(std::memory_order_acquire)) < i && signal >= 0) {
        }
        if (signal < 0) return;
        mine.store(i, std::memory_order_relaxed);
        middle(refused);
        seen[i] = theirs.load(std::memory_order_relaxed);
        done.store(i, std::memory_order_release);
    }
}

void noBarrier(bool&) { std::atomic_signal_fence(std::memory_order_seq_cst); }
void withBarrier(bool& refused) { refused |= !processBarrier(); }

// Runs rounds of the pattern until `rounds` have run, `budget` has passed, or (stopAtFirst) a
// round had both loads miss. Returns the rounds in which both missed; `ran` is set to the rounds
// run. The second thread runs between between its store and its load; refused is set when a
// barrier failed. The two threads start each round together, at a signal of the calling thread,
// which waits for both yielding, so that it takes no processor from them.
int bothMissed(void (*between)(bool&), int rounds, Clock::duration budget, bool stopAtFirst, int& ran,
               bool& refused) {
    Round r;
    std::vector<int> seenByA(rounds + 1), seenByB(rounds + 1);
    bool unused = false;
    std::thread a([&] { side(r, r.x, r.y, seenByA.data(), r.doneA, noBarrier, unused); });
    std::thread b([&] { side(r, r.y, r.x, seenByB.data(), r.doneB, between, refused); });
    const Clock::time_point end = Clock::now() + budget;
    int missed = 0;
    ran = 0;
    for (int i = 1; i <= rounds && Clock::now() < end && !(stopAtFirst && missed != 0); ++i) {
        r.go.store(i, std::memory_order_release);
        while (r.doneA.load(std::memory_order_acquire) < i || r.doneB.load(std::memory_order_acquire) < i) {
            std::this_thread::yield();
        }
        ran = i;
        if (seenByA[i] < i && seenByB[i] < i) ++missed;
    }
    r.go.store(-1, std::memory_order_release);
    a.join();
    b.join();
    return missed;
}

#pragma GCC pop_options

TEST(ProcessBarrierTest, OneOfTwoThreadsSeesTheOthersStoreWhenOneSidePassesTheBarrier) {
    // Two threads that spin must each have a processor.
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "a single processor";
    ASSERT_TRUE(processBarrierAvailable()) << "the kernel offers no process-wide barrier";
    int ran = 0;
    bool refused = false;
    // Only a machine that shows the reordering can show that the barrier prevents it.
    const int unordered = bothMissed(noBarrier, 200000, std::chrono::seconds(2), true, ran, refused);
    if (unordered == 0) GTEST_SKIP() << "no store passed a load in " << ran << " rounds without a barrier";
    EXPECT_EQ(bothMissed(withBarrier, 20000, std::chrono::seconds(3), false, ran, refused), 0)
        << "in " << ran << " rounds";
    EXPECT_FALSE(refused);
    EXPECT_GT(ran, 100);
}

}  // namespace
