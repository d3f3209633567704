// Platform hooks: sleep rounding, clock, byte helpers, fixed point and matrix checks.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/os.h"
#include "device/platform.h"
#include "device/self_test_trim.h"

namespace {

// Every millisecond value the sleep hook receives, in call order. Each test clears it, so a check
// sees only the sleeps of its own call.
std::vector<uint32_t> g_sleeps;
// Stands in for the real sleep as the hook, so a test sees the rounded milliseconds at once
// instead of waiting for them.
void recordSleep(uint32_t ms) { g_sleeps.push_back(ms); }

class SleepHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_sleeps.clear();
        // os_set_sleep_hook returns the hook it replaces. Keeping it lets TearDown put it back, so
        // later tests sleep for real again.
        previous_ = os_set_sleep_hook(recordSleep);
    }
    void TearDown() override { os_set_sleep_hook(previous_); }

private:
    os_sleep_hook_t previous_ = nullptr;
};

}  // namespace

TEST_F(SleepHookTest, MicrosecondSleepsRoundUpToWholeMilliseconds) {
    const struct {
        uint32_t us;
        uint32_t ms;  // 0: no sleep at all
    } cases[] = {{0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {2500, 3}, {3000, 3},
                 {4294967295u, 4294968}};
    // For 0 us the hook must not be called at all, not even with 0. Worked values: 1001 us is
    // 1.001 ms and rounds up to 2; 2500 rounds to 3. The largest uint32 value, 4294967295 us, is
    // 4294967.295 ms, so the expected 4294968 shows the round-up does not wrap at the top of the
    // 32-bit range.
    for (const auto& c : cases) {
        g_sleeps.clear();
        qel_sleep_us(c.us);
        if (c.ms == 0) {
            EXPECT_TRUE(g_sleeps.empty()) << c.us;
        } else {
            EXPECT_EQ(std::vector<uint32_t>{c.ms}, g_sleeps) << c.us;
        }
        g_sleeps.clear();
        // For os_sleep_us only the number of hook calls is checked, not the value: one call for
        // every non-zero duration and none for 0.
        os_sleep_us(c.us);
        EXPECT_EQ(c.ms == 0 ? 0u : 1u, g_sleeps.size()) << c.us;
    }
}

TEST_F(SleepHookTest, MillisecondSleepReachesTheHook) {
    qel_sleep_ms(25);
    EXPECT_EQ(std::vector<uint32_t>{25}, g_sleeps);
}

namespace {
uint64_t g_virtualUs = 0;
uint64_t virtualTime() { return g_virtualUs; }
// The sleep hook moves the same microsecond counter that the time hook reads, so a sleep advances
// the virtual time just as a real sleep would.
void advanceVirtualTime(uint32_t ms) { g_virtualUs += uint64_t{ms} * 1000; }
}  // namespace

TEST(TimeHook, OneVirtualClockDrivesTimeAndSleepsUntilRestored) {
    g_virtualUs = 5;
    const os_time_hook_t previousTime = os_set_time_hook(virtualTime);
    const os_sleep_hook_t previousSleep = os_set_sleep_hook(advanceVirtualTime);
    EXPECT_EQ(5u, qel_get_time_us());
    qel_sleep_us(100);  // rounded up to 1 ms
    qel_sleep_ms(50);
    // 5 to start, plus 100 us rounded up to 1000, plus 50 ms = 51005.
    EXPECT_EQ(51005u, qel_get_time_us());
    // os_set_time_hook also returns the hook it replaces, which proves virtualTime was the active
    // one when it is restored.
    EXPECT_EQ(virtualTime, os_set_time_hook(previousTime));
    os_set_sleep_hook(previousSleep);
    // The system clock again: far beyond the virtual one.
    EXPECT_GT(qel_get_time_us(), uint64_t{1000000000} * 1000000);
}

TEST(RealSleep, BlocksAtLeastTheRoundedTime) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    // Only a lower bound is checked, because the scheduler may sleep longer than asked but never
    // shorter.
    os_sleep_us(1001);  // 2 ms
    const auto t1 = Clock::now();
    EXPECT_GE(t1 - t0, std::chrono::milliseconds(2));
    qel_sleep_ms(3);
    EXPECT_GE(Clock::now() - t1, std::chrono::milliseconds(3));
}

TEST(Clock, WallClockMicrosecondsSinceEpoch) {
    const uint64_t before = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch()).count());
    // Reading the time between two system_clock reads pins it to the wall clock in microseconds
    // since the epoch, not to a monotonic clock.
    const uint64_t t = qel_get_time_us();
    const uint64_t after = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch()).count());
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    EXPECT_GT(t, 1600000000000000ull);  // after September 2020
}

TEST(ByteHelpers, ReadAndWriteInBothOrders) {
    const uint8_t be[2] = {0x12, 0x34};
    EXPECT_EQ(0x1234, qel_read_u16_be(be));
    EXPECT_EQ(0x3412, qel_read_u16_le(be));
    const uint8_t high[2] = {0xFF, 0x80};
    EXPECT_EQ(0xFF80, qel_read_u16_be(high));
    EXPECT_EQ(0x80FF, qel_read_u16_le(high));

    const uint32_t values[] = {0x11223344u, 0u, 0xFFFFFFFFu, 0x80000001u};
    for (uint32_t v : values) {
        // The 0xEE guards at both ends catch a write of more or fewer than four bytes.
        uint8_t out[6] = {0xEE, 0, 0, 0, 0, 0xEE};
        qel_write_u32_le(v, out + 1);
        // In little-endian order the lowest byte goes first, at out[1], and the highest last, at
        // out[4].
        EXPECT_EQ(static_cast<uint8_t>(v), out[1]);
        EXPECT_EQ(static_cast<uint8_t>(v >> 24), out[4]);
        EXPECT_EQ(0xEE, out[0]);  // nothing written outside the 4 bytes
        EXPECT_EQ(0xEE, out[5]);
        EXPECT_EQ(v, qel_read_u32_le(out + 1));
    }
    uint8_t out[4];
    qel_write_u32_le(0x11223344u, out);
    const uint8_t expected[4] = {0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(0, std::memcmp(expected, out, 4));
}

TEST(FixedPoint, FloatToFixedRoundsHalvesAwayFromZeroAndSaturates) {
    const struct {
        float in;
        uint8_t q;
        int32_t out;
    } cases[] = {
        {1.5f, 16, 98304},
        {-1.5f, 16, -98304},
        {-0.00001f, 16, -1},        // -0.65536 - 0.5 truncated
        {0.0000076f, 16, 0},        // 0.498 + 0.5 truncated
        {0.0f, 16, 0},
        {1.0f, 30, 0x40000000},
        {-1.0f, 30, -0x40000000},
        {0.5f / 65536.0f, 16, 1},   // exactly one half rounds up
        {-0.5f / 65536.0f, 16, -1}, // and down for negatives
        {0.49999997f, 0, 0},        // the sum done in float would give 1
        {2.0f, 30, INT32_MAX},      // 2^31 saturates
        {-2.0f, 30, INT32_MIN},
        {-3.0f, 30, INT32_MIN},
        {40000.0f, 16, INT32_MAX},
        {std::numeric_limits<float>::infinity(), 16, INT32_MAX},
        {-std::numeric_limits<float>::infinity(), 16, INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 16, 0},
    };
    for (const auto& c : cases) {
        // out starts at 12345, so a case that leaves it untouched fails. NaN, for example, must
        // write 0 explicitly.
        int32_t out = 12345;
        qel_float_to_fixedpoint(&c.in, 1, c.q, &out);
        EXPECT_EQ(c.out, out) << c.in << " q" << int(c.q);
    }
}

TEST(FixedPoint, FixedToFloatDividesByPowerOfTwo) {
    const int32_t in[] = {1073741824, -1073741824, 98304, 1, 0, INT32_MIN};
    float out[6] = {};
    // The return value is the count converted. At Q30, 1073741824 / 2^30 = 1.0.
    EXPECT_EQ(1, qel_fixedpoint_to_float(in, 1, 30, out));
    EXPECT_EQ(1.0f, out[0]);
    // At Q16, 1073741824 / 65536 = 16384, and INT32_MIN / 65536 = -32768 exactly.
    EXPECT_EQ(6, qel_fixedpoint_to_float(in, 6, 16, out));
    EXPECT_EQ(16384.0f, out[0]);
    EXPECT_EQ(-16384.0f, out[1]);
    EXPECT_EQ(1.5f, out[2]);
    EXPECT_EQ(1.0f / 65536.0f, out[3]);
    EXPECT_EQ(0.0f, out[4]);
    EXPECT_EQ(-32768.0f, out[5]);
    // Starting at in + 2 with Q8: 98304 / 256 = 384.
    EXPECT_EQ(3, qel_fixedpoint_to_float(in + 2, 3, 8, out));
    EXPECT_EQ(384.0f, out[0]);
}

TEST(FixedPoint, FixedToFloatRefusesQAbove30) {
    const int32_t in[] = {5};
    float out[1] = {7.0f};
    // Q31 is refused with a count of 0, and the output keeps its 7.0.
    EXPECT_EQ(0, qel_fixedpoint_to_float(in, 1, 31, out));
    EXPECT_EQ(7.0f, out[0]);
}

TEST(FixedPoint, ArraysConvertElementByElement) {
    const float in[3] = {0.25f, -0.75f, 1.0f};
    int32_t fixed[3];
    // At Q16, 0.25 gives 16384 and -0.75 gives -49152. These are exact multiples of 1/65536, so
    // converting back gives the inputs bit for bit.
    qel_float_to_fixedpoint(in, 3, 16, fixed);
    EXPECT_EQ(16384, fixed[0]);
    EXPECT_EQ(-49152, fixed[1]);
    EXPECT_EQ(65536, fixed[2]);
    float back[3];
    EXPECT_EQ(3, qel_fixedpoint_to_float(fixed, 3, 16, back));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(in[i], back[i]);
}

TEST(Matrix, OrthonormalIsExactWithoutTolerance) {
    const struct {
        float m[9];
        int orthonormal;
        float det;
    } cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, 1, 1.0f},
        {{0, 1, 0, 1, 0, 0, 0, 0, 1}, 1, -1.0f},    // swaps two axes
        {{1, 0, 0, 0, 1, 0, 0, 0, -1}, 1, -1.0f},   // a reflection passes
        {{0, -1, 0, 1, 0, 0, 0, 0, 1}, 1, 1.0f},    // 90 degrees about z
        {{2, 0, 0, 0, 2, 0, 0, 0, 2}, 0, 8.0f},
        {{1, 0, 0, 0, 1, 0, 0, 0, 0}, 0, 0.0f},
        {{1, 1, 0, 0, 1, 0, 0, 0, 1}, 0, 1.0f},     // shear: off-diagonal product 1
        {{1, 2, 3, 4, 5, 6, 7, 8, 10}, 0, -3.0f},
    };
    // For the last matrix the determinant is 1*(50-48) - 2*(40-42) + 3*(32-35) = 2 + 4 - 9 = -3. A
    // determinant of -1 does not prevent the orthonormal result.
    for (const auto& c : cases) {
        EXPECT_EQ(c.orthonormal, qel_matrix_is_orthonormal(c.m)) << c.m[0] << "," << c.m[1];
        EXPECT_FLOAT_EQ(c.det, qel_matrix_determinant(c.m)) << c.m[0] << "," << c.m[1];
    }
}

TEST(SelfTestTrim, CodesStandForTheFactoryShiftValues) {
    const struct {
        uint8_t code;
        uint32_t value;
    } cases[] = {{0, 0}, {1, 2620}, {2, 2646}, {3, 2672}, {100, 7016}, {255, 32804}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.code));
        // Code 0 gives 0. The other codes are checked only at these listed points.
        EXPECT_EQ(qel_self_test_trim_value(c.code), c.value);
    }
}
