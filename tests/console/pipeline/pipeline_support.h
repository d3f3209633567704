#pragma once
// Helpers shared by the event pipeline and poller tests: numbered events, recording listeners
// with an optional gate that holds the consumer, and a recorder of qel_msg output.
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

#include "device/qel_msg.h"
#include "device/sensor_event.h"
#include "device/sensor_events_listener.h"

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
