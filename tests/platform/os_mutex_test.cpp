// Recursive OS mutexes with time-outs, seen from the holding thread and from another one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstring>
#include <thread>

#include "device/errors.h"
#include "platform/os.h"
#include "support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class OsMutexTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, os_mutex_create(&mutex_)); ASSERT_NE(nullptr, mutex_); }
    void TearDown() override { EXPECT_EQ(0, os_mutex_destroy(mutex_)); }

    // Runs f on another thread and returns its result.
    template <typename F>
    int onOtherThread(F f) {
        return std::async(std::launch::async, f).get();
    }

    void* mutex_ = nullptr;
};

}  // namespace

TEST(OsMutexArgs, NullArguments) {
    EXPECT_EQ(-1, os_mutex_create(nullptr));
    EXPECT_EQ(0, os_mutex_destroy(nullptr));
    EXPECT_EQ(-1, os_mutex_lock(nullptr, 0));
    EXPECT_EQ(-1, os_mutex_unlock(nullptr));
}

TEST_F(OsMutexTest, FreeMutexIsAcquiredWithEveryTimeout) {
    for (int timeout : {-1, 0, 1, 50, -5}) {
        EXPECT_EQ(0, os_mutex_lock(mutex_, timeout)) << timeout;
        EXPECT_EQ(0, os_mutex_unlock(mutex_)) << timeout;
    }
}

TEST_F(OsMutexTest, HolderTakesItAgainAndReleasesAsOften) {
    ASSERT_EQ(0, os_mutex_lock(mutex_, -1));
    EXPECT_EQ(0, os_mutex_lock(mutex_, 0));
    EXPECT_EQ(0, os_mutex_lock(mutex_, 10));
    EXPECT_EQ(0, os_mutex_unlock(mutex_));
    EXPECT_EQ(0, os_mutex_unlock(mutex_));
    // Still held once: another thread cannot take it.
    EXPECT_EQ(QEL_ERROR_TIMEOUT, onOtherThread([this] { return os_mutex_lock(mutex_, 0); }));
    EXPECT_EQ(0, os_mutex_unlock(mutex_));
    // Released as often as taken: now it can.
    EXPECT_EQ(0, onOtherThread([this] {
        const int rc = os_mutex_lock(mutex_, 0);
        if (rc == 0) os_mutex_unlock(mutex_);
        return rc;
    }));
}

TEST_F(OsMutexTest, HeldElsewhereTimesOut) {
    ASSERT_EQ(0, os_mutex_lock(mutex_, -1));
    const struct {
        int timeout;
        milliseconds atLeast;
    } cases[] = {
        {0, milliseconds(0)},    // one attempt
        {-5, milliseconds(0)},   // any other negative value: one attempt too
        {30, milliseconds(30)},  // timed attempt
    };
    for (const auto& c : cases) {
        const auto t0 = Clock::now();
        EXPECT_EQ(QEL_ERROR_TIMEOUT, onOtherThread([&] { return os_mutex_lock(mutex_, c.timeout); }))
            << c.timeout;
        const auto took = Clock::now() - t0;
        EXPECT_GE(took, c.atLeast) << c.timeout;
        if (c.timeout <= 0) {
            EXPECT_LT(took, std::chrono::seconds(5)) << "a single attempt must not wait";
        }
    }
    EXPECT_EQ(0, os_mutex_unlock(mutex_));
}

TEST_F(OsMutexTest, WaitingLockGetsItWhenReleased) {
    ASSERT_EQ(0, os_mutex_lock(mutex_, -1));
    std::atomic<bool> started{false};
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        started = true;
        if (os_mutex_lock(mutex_, -1) == 0) {
            acquired = true;
            os_mutex_unlock(mutex_);
        }
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(acquired.load());
    EXPECT_EQ(0, os_mutex_unlock(mutex_));
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

TEST_F(OsMutexTest, TimedLockSucceedsWhenReleasedInTime) {
    ASSERT_EQ(0, os_mutex_lock(mutex_, -1));
    auto result = std::async(std::launch::async, [this] {
        const int rc = os_mutex_lock(mutex_, 10000);
        if (rc == 0) os_mutex_unlock(mutex_);
        return rc;
    });
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(0, os_mutex_unlock(mutex_));
    EXPECT_EQ(0, result.get());
}

TEST_F(OsMutexTest, ReleaseByAThreadThatDoesNotHoldItIsRefused) {
    EXPECT_EQ(-1, os_mutex_unlock(mutex_));  // held by nobody
    ASSERT_EQ(0, os_mutex_lock(mutex_, -1));
    EXPECT_EQ(-1, onOtherThread([this] { return os_mutex_unlock(mutex_); }));
    EXPECT_EQ(QEL_ERROR_TIMEOUT, onOtherThread([this] { return os_mutex_lock(mutex_, 0); }));
    EXPECT_EQ(0, os_mutex_unlock(mutex_));
    EXPECT_EQ(-1, os_mutex_unlock(mutex_));
}

// A thread that releases the mutex and at once takes it again (a poller at a short period) does
// not keep a waiting thread out: the waiter is next.
TEST_F(OsMutexTest, AThreadTakingItAgainAndAgainLetsTheWaiterGoFirst) {
    std::atomic<int> rounds{0};
    std::atomic<bool> stop{false};
    std::thread looper([&] {
        while (!stop.load() && rounds.load() < 5000) {
            if (os_mutex_lock(mutex_, -1) != 0) return;
            const auto until = Clock::now() + milliseconds(1);
            while (Clock::now() < until) {
            }
            ++rounds;
            os_mutex_unlock(mutex_);
        }
    });
    ASSERT_TRUE(qeltest::waitUntil([&] { return rounds.load() >= 3; }, milliseconds(10000)));
    const int before = rounds.load();
    ASSERT_EQ(0, os_mutex_lock(mutex_, -1));
    const int after = rounds.load();
    stop = true;
    EXPECT_EQ(0, os_mutex_unlock(mutex_));
    looper.join();
    // The round running when the waiter queued, and perhaps the one it had just asked for.
    EXPECT_LE(after - before, 2);
}

// A waiter that gives up leaves its place: the threads behind it, and a later attempt, are not
// held up by it.
TEST_F(OsMutexTest, AWaiterThatGivesUpHoldsNobodyUp) {
    ASSERT_EQ(0, os_mutex_lock(mutex_, -1));
    auto first = std::async(std::launch::async, [this] { return os_mutex_lock(mutex_, 50); });
    std::atomic<bool> secondGotIt{false};
    std::thread second([&] {
        if (os_mutex_lock(mutex_, -1) == 0) {
            secondGotIt = true;
            os_mutex_unlock(mutex_);
        }
    });
    EXPECT_EQ(QEL_ERROR_TIMEOUT, first.get());
    EXPECT_EQ(0, os_mutex_unlock(mutex_));
    second.join();
    EXPECT_TRUE(secondGotIt.load());
    EXPECT_EQ(0, onOtherThread([this] {
        const int rc = os_mutex_lock(mutex_, 0);
        if (rc == 0) os_mutex_unlock(mutex_);
        return rc;
    }));
}

TEST(OsHeap, MallocAndFree) {
    void* p = os_malloc(64);
    ASSERT_NE(nullptr, p);
    std::memset(p, 0xAB, 64);
    os_free(p);
    os_free(nullptr);
}
