#pragma once
// Helpers shared by the event pipeline and poller tests: numbered events, recording listeners
// with an optional gate that holds the consumer, and a recorder of qel_msg output.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "console/async_sensor_events_listener.h"
#include "device/qel_msg.h"
#include "device/sensor_event.h"
#include "device/sensor_events_listener.h"
#include "support/wait_until.h"

namespace pipelinetest {

// Generous bound for waits on other threads: only reached when something is broken.
constexpr std::chrono::seconds kWaitLimit{20};

// An event numbered n: the number is in the timestamp and, as a check on the copy, in the
// payload.
inline SensorEvent numberedEvent(uint64_t n) {
    SensorEvent e;
    std::memset(&e, 0, sizeof e);
    e.sensor = static_cast<uint32_t>(n % 70);
    e.status = SENSOR_EVENT_DATA;
    e.timestamp = n;
    std::memcpy(e.data, &n, sizeof n);
    std::memcpy(e.data + 56, &n, sizeof n);
    return e;
}

// Blocks callers of pass() while closed; counts the callers that reached it.
class Gate {
public:
    explicit Gate(bool open = true) : open_(open) {}
    void close() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = false;
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(m_);
        ++arrivals_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    // Waits until n callers have reached the gate in total.
    bool waitArrivals(int n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, kWaitLimit, [&] { return arrivals_ >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_;
    int arrivals_ = 0;
};

// Records the number of every event it receives (checking that the copy is intact); can be
// held at a gate, and can run an action for each event.
class RecordingListener : public SensorEventsListener {
public:
    explicit RecordingListener(std::string name = "", std::vector<std::string>* journal = nullptr,
                               std::mutex* journalMutex = nullptr)
        : name_(std::move(name)), journal_(journal), journalMutex_(journalMutex) {}

    void onSensorEvent(const SensorEvent& e) override {
        if (gate != nullptr) {
            gate->pass();
        }
        uint64_t front = 0, back = 0;
        std::memcpy(&front, e.data, sizeof front);
        std::memcpy(&back, e.data + 56, sizeof back);
        {
            std::lock_guard<std::mutex> lock(m_);
            numbers_.push_back(e.timestamp);
            if (front != e.timestamp || back != e.timestamp) {
                ++corrupted_;
            }
            cv_.notify_all();
        }
        if (journal_ != nullptr) {
            std::lock_guard<std::mutex> lock(*journalMutex_);
            journal_->push_back(name_);
        }
        if (action) {
            action(e);
        }
    }

    std::vector<uint64_t> numbers() {
        std::lock_guard<std::mutex> lock(m_);
        return numbers_;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(m_);
        return numbers_.size();
    }
    int corrupted() {
        std::lock_guard<std::mutex> lock(m_);
        return corrupted_;
    }
    bool waitCount(std::size_t n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, kWaitLimit, [&] { return numbers_.size() >= n; });
    }

    Gate* gate = nullptr;                              // set before events flow
    std::function<void(const SensorEvent&)> action;    // set before events flow

private:
    std::string name_;
    std::vector<std::string>* journal_;
    std::mutex* journalMutex_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<uint64_t> numbers_;
    int corrupted_ = 0;
};

// Holds an event queue's delivery thread at its sleep (the queue's sleep hook: it has announced
// its sleep and found the queue empty, and is on its way into its wait) once its target has
// received a given number of events, until the test lets it go: what is pushed meanwhile finds
// it asleep, whatever the load. One at a time (the hook is process-wide); create it before the
// delivery thread starts. Going, it lets a held thread go and removes the hook.
class DeliverySleepHold {
public:
    // Holds the first sleep after `count` events have been received (none when negative).
    DeliverySleepHold(RecordingListener& target, int64_t count) {
        target_ = &target;
        holdAt_ = count;
        heldAt_ = -1;
        released_ = false;
        AsyncSensorEventsListener::sleepHookForTests = &hold;
    }
    ~DeliverySleepHold() {
        AsyncSensorEventsListener::sleepHookForTests = nullptr;
        holdAt_ = -1;
        released_ = true;
        waitFor([] { return heldAt_.load() == -1; });
        target_ = nullptr;
    }
    DeliverySleepHold(const DeliverySleepHold&) = delete;
    DeliverySleepHold& operator=(const DeliverySleepHold&) = delete;

    // Holds the next sleep after `count` events have been received.
    void holdAt(int64_t count) { holdAt_ = count; }
    // Waits until the thread is held after `count` events.
    bool waitHeldAt(int64_t count) {
        return waitFor([count] { return heldAt_.load() == count; });
    }
    // Lets the held thread go on.
    void release() { released_ = true; }

private:
    static void hold() {
        RecordingListener* target = target_.load();
        const int64_t at = holdAt_.load();
        if (target == nullptr || at < 0 || static_cast<int64_t>(target->count()) != at) return;
        holdAt_ = -1;
        heldAt_ = at;
        waitFor([] { return released_.load(); });
        released_ = false;
        heldAt_ = -1;
    }
    template <typename Predicate>
    static bool waitFor(Predicate p) {
        return qeltest::waitUntil(p, std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit));
    }
    static inline std::atomic<RecordingListener*> target_{nullptr};
    static inline std::atomic<int64_t> holdAt_{-1};
    static inline std::atomic<int64_t> heldAt_{-1};
    static inline std::atomic<bool> released_{false};
};

// Installs a qel_msg printer that records "<level>:<text>" lines; the printer is removed again
// when the recorder goes. Create it before any thread that logs starts.
class MessageRecorder {
public:
    explicit MessageRecorder(int level = QEL_MSG_LEVEL_DEBUG) {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        qel_msg_setup(level, &MessageRecorder::print);
    }
    ~MessageRecorder() { qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr); }

    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    std::size_t countOf(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex());
        std::size_t n = 0;
        for (const std::string& l : lines()) {
            n += (l == line);
        }
        return n;
    }
    bool waitFor(const std::string& line, std::size_t times) {
        std::unique_lock<std::mutex> lock(mutex());
        return cv().wait_for(lock, kWaitLimit, [&] {
            std::size_t n = 0;
            for (const std::string& l : lines()) {
                n += (l == line);
            }
            return n >= times;
        });
    }

private:
    static int print(int level, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(std::to_string(level) + ":" + text);
        cv().notify_all();
        return 0;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& cv() {
        static std::condition_variable c;
        return c;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
};

}  // namespace pipelinetest
