// The nanohub I2C bus layer (not used by the CHRE device, which talks SPI): master_recv drops the
// hub's 0xFF fill within its budget and reads one packet.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/chre/chre_hub.h"
#include "targets/chre/nanohub_link.h"

namespace {

struct I2cBus {
    std::vector<uint8_t> stream;
    size_t pos = 0;
    int shortAt = -1;  // the read that starts at this position answers 1 byte short
    std::vector<std::vector<uint8_t>> writes;
};

int i2cWrite(void* user, const uint8_t* bytes, int n) {
    static_cast<I2cBus*>(user)->writes.emplace_back(bytes, bytes + n);
    return n;
}

int i2cRead(void* user, uint8_t* buffer, int n) {
    auto* bus = static_cast<I2cBus*>(user);
    int count = n;
    if (bus->shortAt >= 0 && static_cast<size_t>(bus->shortAt) == bus->pos) count = n - 1;
    for (int i = 0; i < count; ++i) buffer[i] = bus->pos < bus->stream.size() ? bus->stream[bus->pos++] : 0xFF;
    return count;
}

// The hub's packet of these tests, and a context on a bus that answers the given fill bytes
// before it.
std::vector<uint8_t> testPacket() { return chresim::hubPacket(4, 0x1000, std::vector<uint8_t>(12, 0x5A)); }

nanohub_context* contextOn(I2cBus& bus, size_t fill, const std::vector<uint8_t>& packet) {
    bus.stream.assign(fill, 0xFF);
    bus.stream.insert(bus.stream.end(), packet.begin(), packet.end());
    nanohub_hal hal{};
    hal.i2c_write = i2cWrite;
    hal.i2c_read = i2cRead;
    hal.bus_user = &bus;
    return nanohub_create(&hal, NANOHUB_BUS_I2C);
}

struct I2cCase {
    const char* name;
    size_t fill;
    int budget;
    int capacity;
    int shortAt;
    int expected;  // -2: the packet's length
};

class I2cRecv : public ::testing::TestWithParam<I2cCase> {};

TEST_P(I2cRecv, ReadsOnePacketAfterTheFill) {
    const I2cCase& c = GetParam();
    const std::vector<uint8_t> packet = testPacket();
    I2cBus bus;
    bus.shortAt = c.shortAt;
    nanohub_context* ctx = contextOn(bus, c.fill, packet);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> out(300, 0);
    const int r = ctx->read(ctx, out.data(), c.capacity, c.budget);
    const int expected = c.expected == -2 ? static_cast<int>(packet.size()) : c.expected;
    EXPECT_EQ(r, expected);
    if (c.expected == -2) {
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + r), packet);
    }
    EXPECT_EQ(ctx->write(ctx, packet.data(), static_cast<int>(packet.size())), static_cast<int>(packet.size()));
    EXPECT_EQ(bus.writes.size(), 1u);
    nanohub_destroy(ctx);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, I2cRecv,
    ::testing::Values(I2cCase{"noFill", 0, 128, 269, -1, -2}, I2cCase{"fillWithinBudget", 20, 128, 269, -1, -2},
                      I2cCase{"fillSplitAcrossReads", 17, 128, 269, -1, -2},
                      I2cCase{"budgetUsedUp", 200, 128, 269, -1, 0},
                      I2cCase{"packetBeyondCapacity", 0, 128, 20, -1, -1},
                      I2cCase{"capacityBelowAHeader", 0, 128, 10, -1, -1},
                      I2cCase{"shortReadGivesTheBytesCollected", 0, 128, 269, 14, 25}),
    [](const auto& info) { return std::string(info.param.name); });

std::string g_trace;

void traceSink(const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    g_trace += line;
}

std::string hex(const std::vector<uint8_t>& bytes, size_t from, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = from; i < from + n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// With the protocol traces on, each read is traced with what the buffer holds so far (its first
// 23 bytes at most), then the fill bytes dropped and the result.
TEST(I2cRecvTrace, EachReadShowsTheBytesHeldSoFar) {
    const std::vector<uint8_t> packet = testPacket();
    ASSERT_EQ(packet.size(), 26u);
    I2cBus bus;
    nanohub_context* ctx = contextOn(bus, 3, packet);
    ASSERT_NE(ctx, nullptr);
    g_trace.clear();
    nanohub_set_log(2, traceSink);
    std::vector<uint8_t> out(300, 0);
    const int r = ctx->read(ctx, out.data(), 269, 128);
    nanohub_set_log(0, nullptr);
    nanohub_destroy(ctx);
    EXPECT_EQ(r, 26);
    EXPECT_EQ(g_trace, "master_recv: read_len=14, read_cnt=14, read_total=0\n"
                       "data: ffffff" + hex(packet, 0, 11) + "\n"
                       "i=3, read_cnt - i = 11\n"
                       "master_recv: read_len=3, read_cnt=3, read_total=11\n"
                       "data: " + hex(packet, 0, 14) + "\n"
                       "master_recv: read_len=12, read_cnt=12, read_total=14\n"
                       "data: " + hex(packet, 0, 23) + "\n"
                       "master_recv: ret=26\n");
}

}  // namespace
