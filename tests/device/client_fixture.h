#pragma once
// A DeviceClient over the scriptable fake device, a locker that counts, and a recording
// message printer: the pieces the device-client tests share.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "device/device_locker.h"
#include "device/qel_msg.h"
#include "sim/fake_client.h"
#include "sim/fake_device.h"
#include "support/thrown.h"

namespace devtest {

using qelsim::FakeDevice;

using TestClient = qelsim::FakeClient;

// A real recursive device lock that also tells how deeply it is held and how often it was taken.
class CountingLocker : public DeviceLocker {
public:
    void lock() override {
        DeviceLocker::lock();
        ++depth;
        ++taken;
    }
    void unlock() override {
        --depth;
        DeviceLocker::unlock();
    }
    std::atomic<int> depth{0};
    std::atomic<int> taken{0};
};

struct LogLine {
    int level;
    std::string text;
    bool operator==(const LogLine& o) const { return level == o.level && text == o.text; }
};

inline std::vector<LogLine>& logLines() {
    static std::vector<LogLine> lines;
    return lines;
}

inline int recordLog(int level, const char* format, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    logLines().push_back({level, buf});
    return 0;
}

inline std::ostream& operator<<(std::ostream& os, const LogLine& l) {
    return os << "[" << l.level << "] " << l.text;
}

class ClientTest : public ::testing::Test {
protected:
    ClientTest() : client(fake) {}
    void SetUp() override {
        logLines().clear();
        qel_msg_setup(QEL_MSG_LEVEL_DEBUG, recordLog);
        client.locker = &locker;
    }
    void TearDown() override { qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr); }

    // The message of the exception f throws, or "(no exception)".
    template <typename F>
    static std::string thrown(F f) {
        return qeltest::thrownMessage(f);
    }

    // "true" or "false" as f returns, or the message of the exception f throws.
    template <typename F>
    static std::string outcome(F f) {
        std::string result;
        const std::string message = qeltest::thrownMessage([&] { result = f() ? "true" : "false"; });
        return result.empty() ? message : result;
    }

    FakeDevice fake;
    CountingLocker locker;
    TestClient client;
};

}  // namespace devtest
