// ByteStream::read's wait for the first byte, on a virtual clock: a stream whose bytes arrive at a
// chosen time, and whose transport may fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/byte_stream.h"
#include "platform/os.h"

namespace {

// Virtual time in microseconds. Only the sleep hook advances it and only the time hook reads it;
// readAvailable compares it with the arrival time.
uint64_t g_nowUs = 0;

// Bytes that arrive at a virtual time; every read that returns at once is counted.
class ScriptedStream : public ByteStream {
public:
    ScriptedStream(std::string bytes, uint64_t arrivalUs, int failure)
        : bytes_(std::move(bytes)), arrivalUs_(arrivalUs), failure_(failure) {}
    int open(int) override { return BYTE_STREAM_OPENED; }
    void close() override {}
    bool isOpen() const override { return true; }
    std::string portName() const override { return "scripted"; }
    int write(const uint8_t*, uint32_t length) override { return static_cast<int>(length); }
    int immediateReads = 0;

protected:
    // A set failure code is returned before anything else. Otherwise it returns 0 until virtual
    // time reaches the arrival time, then up to n bytes, which it removes so a later read sees
    // only the rest.
    int readAvailable(uint8_t* buffer, uint32_t n) override {
        ++immediateReads;
        if (failure_ != 0) return failure_;
        if (g_nowUs < arrivalUs_ || bytes_.empty()) return 0;
        const uint32_t count = n < bytes_.size() ? n : static_cast<uint32_t>(bytes_.size());
        bytes_.copy(reinterpret_cast<char*>(buffer), count);
        bytes_.erase(0, count);
        return static_cast<int>(count);
    }

private:
    std::string bytes_;
    uint64_t arrivalUs_;
    int failure_;
};

class ByteStreamReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_nowUs = 1000000;
        // The hooks make every sleep advance the virtual clock by ms * 1000 µs and every time
        // query return it. The hooks in place before are kept so TearDown can put them back.
        previousSleep_ = os_set_sleep_hook([](uint32_t ms) { g_nowUs += uint64_t{ms} * 1000; });
        previousTime_ = os_set_time_hook([] { return g_nowUs; });
    }
    void TearDown() override {
        os_set_sleep_hook(previousSleep_);
        os_set_time_hook(previousTime_);
    }

private:
    os_sleep_hook_t previousSleep_ = nullptr;
    os_time_hook_t previousTime_ = nullptr;
};

struct ReadCase {
    const char* name;
    std::string bytes;
    uint64_t arrivalMs;  // after the read starts
    int failure;         // the transport's answer, 0: none
    uint32_t n;
    uint32_t timeoutMs;
    int result;
    std::string received;
    uint64_t waitedMs;
    int immediateReads;
};

TEST_F(ByteStreamReadTest, WaitsForTheFirstByteNoLongerThanTheTimeOut) {
    // Worked example from the table: with bytes arriving at 4 ms and a 10 ms time-out, the read
    // waits 4 ms and makes 5 immediate reads. With nothing by 10 ms, it makes 11 reads and waits
    // 10 ms. Both counts match one immediate read at the start and one per virtual millisecond
    // waited.
    const ReadCase cases[] = {
        {"no time-out, nothing there", "abc", 5, 0, 8, 0, 0, "", 0, 1},
        {"no time-out, bytes there", "abc", 0, 0, 8, 0, 3, "abc", 0, 1},
        {"bytes arrive within the time-out", "abc", 4, 0, 8, 10, 3, "abc", 4, 5},
        {"no more than n bytes", "abcdef", 2, 0, 4, 10, 4, "abcd", 2, 3},
        {"nothing within the time-out", "abc", 20, 0, 8, 10, 0, "", 10, 11},
        {"a failed read is answered at once", "abc", 0, -1, 8, 10, -1, "", 0, 1},
        {"nothing asked for: no wait", "abc", 4, 0, 0, 10, 0, "", 0, 1},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The arrival time is relative to the start of this read. g_nowUs is not reset between
        // cases, which is why start is taken fresh each time.
        ScriptedStream stream(c.bytes, g_nowUs + c.arrivalMs * 1000, c.failure);
        const uint64_t start = g_nowUs;
        std::vector<uint8_t> buffer(16, 0);
        const int got = stream.read(buffer.data(), c.n, c.timeoutMs);
        EXPECT_EQ(c.result, got);
        // Only the first got bytes of the buffer are compared; a result of 0 or below compares an
        // empty string.
        EXPECT_EQ(c.received, std::string(buffer.begin(), buffer.begin() + (got > 0 ? got : 0)));
        EXPECT_EQ(c.waitedMs * 1000, g_nowUs - start);
        EXPECT_EQ(c.immediateReads, stream.immediateReads);
    }
}

}  // namespace
