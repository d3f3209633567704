#pragma once
// Helpers of the serial-transport tests: a capture of qel_msg lines (with the level tags the
// console prints), a sleep hook that records the fixed waits instead of sleeping, an
// environment variable set for the length of a test, the simulated FTDI library's call log, and
// a simulated FT232R on a socketpair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/os.h"
#include "device/qel_msg.h"
#include "sim/ftdi/fake_ftdi.h"

namespace serialtest {

// Collects every message up to the given level as " [E] text\n" lines.
class MsgLog {
public:
    explicit MsgLog(int level = QEL_MSG_LEVEL_DEBUG) {
        clear();
        qel_msg_setup(level, &MsgLog::print);
    }
    ~MsgLog() { qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr); }
    MsgLog(const MsgLog&) = delete;
    MsgLog& operator=(const MsgLog&) = delete;

    static std::string text() {
        std::lock_guard<std::mutex> guard(lock());
        return buffer();
    }
    static bool contains(const std::string& piece) { return text().find(piece) != std::string::npos; }
    static void clear() {
        std::lock_guard<std::mutex> guard(lock());
        buffer().clear();
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::string& buffer() {
        static std::string b;
        return b;
    }
    static int print(int level, const char* format, va_list args) {
        static const char* const kTags[] = {"", " [E] ", " [W] ", " [I] ", " [V] ", " [D] "};
        char text[8192];
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard<std::mutex> guard(lock());
        buffer() += (level >= 0 && level <= 5) ? kTags[level] : "";
        buffer() += text;
        buffer() += "\n";
        return 0;
    }
};

// Replaces the fixed waits by a record of them: the tests do not sleep.
class SleepRecorder {
public:
    SleepRecorder() {
        clear();
        previous_ = os_set_sleep_hook(&SleepRecorder::record);
    }
    ~SleepRecorder() { os_set_sleep_hook(previous_); }
    SleepRecorder(const SleepRecorder&) = delete;
    SleepRecorder& operator=(const SleepRecorder&) = delete;

    static std::vector<uint32_t> waits() {
        std::lock_guard<std::mutex> guard(lock());
        return list();
    }
    static void clear() {
        std::lock_guard<std::mutex> guard(lock());
        list().clear();
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<uint32_t>& list() {
        static std::vector<uint32_t> l;
        return l;
    }
    static void record(uint32_t ms) {
        std::lock_guard<std::mutex> guard(lock());
        list().push_back(ms);
    }
    os_sleep_hook_t previous_;
};

// Sets (or, with a null value, removes) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// The simulated FTDI library's calls so far, one "Name(args)" line each.
inline std::vector<std::string> ftdiCallLog() {
    std::vector<std::string> lines;
    std::istringstream in(fake_ftdi_call_log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whether the simulated FTDI library saw exactly this call.
inline bool ftdiLogged(const std::string& call) {
    const std::vector<std::string> lines = ftdiCallLog();
    return std::find(lines.begin(), lines.end(), call) != lines.end();
}

// A free simulated FT232R "FT01" on the given COM port number, its serial line one end of a
// socketpair: line[1] is the far end the test reads and writes. Messages are captured and the
// fixed waits recorded.
class Ft232LineTest : public ::testing::Test {
protected:
    explicit Ft232LineTest(int comPort) : comPort_(comPort) {}
    void SetUp() override {
        fake_ftdi_reset();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
        chip = fake_ftdi_add_node(5, 0, "FT01", "FT232R USB UART", comPort_);
        fake_ftdi_set_stream_fd(chip, line[0]);
    }
    void TearDown() override {
        fake_ftdi_reset();
        ::close(line[0]);
        ::close(line[1]);
    }

    MsgLog log;
    SleepRecorder sleeps;
    int line[2] = {-1, -1};
    int chip = -1;

private:
    int comPort_;
};

}  // namespace serialtest
