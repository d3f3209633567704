// The SerifHal glue: what serif_init fills in, and the two register functions that must never let
// an exception reach the chip drivers.
#include <gtest/gtest.h>

#include "adapters/core/serif_glue.h"
#include "mock_host_adapter.h"

namespace {

using qeltest::MockHostAdapter;
using qeltest::MockLog;
using qeltest::Raise;

// The sizes are set away from the mock's defaults of 16 and 8, so matching values prove serif_init
// copies them from the adapter; the zero counters show that init only queries the adapter and
// never opens it or touches the bus.
TEST(SerifInit, FillsFunctionsSizesAndContextFromTheAdapter) {
    MockLog log;
    MockHostAdapter adapter(log);
    adapter.busKind = HostAdapter::BUS_I2C;
    adapter.maxRead = 4096;
    adapter.maxWrite = 48;

    SerifHal serif{};
    serif_init(&adapter, &serif);
    EXPECT_EQ(serif.read_reg, &serif_read_reg);
    EXPECT_EQ(serif.write_reg, &serif_write_reg);
    EXPECT_EQ(serif.max_read_size, 4096u);
    EXPECT_EQ(serif.max_write_size, 48u);
    EXPECT_EQ(serif.serif_type, static_cast<uint32_t>(SERIF_TYPE_I2C));
    EXPECT_EQ(serif.context, &adapter);
    EXPECT_EQ(log.opens + log.reads + log.writes, 0);  // no bus access
}

// Each row maps the adapter's answer to the expected serif_type: 0, 1 and 2 pass through
// unchanged, and any other value, including 3, 4 and -1, becomes 0.
TEST(SerifInit, PassesOnlyI2cAndSpiAsBusKinds) {
    const struct {
        int answered;
        uint32_t coded;
    } cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 0}, {-1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answered);
        MockLog log;
        MockHostAdapter adapter(log);
        adapter.busKind = c.answered;
        SerifHal serif{};
        serif_init(&adapter, &serif);
        EXPECT_EQ(serif.serif_type, c.coded);
    }
}

// The mock's readReg fills buf[i] with reg + i, so reading 4 bytes at 0x10 yields 0x10 to 0x13;
// together with lastBuf this proves the caller's own buffer reached the adapter.
TEST(SerifRegisterFunctions, ForwardToTheAdapterInTheContext) {
    MockLog log;
    MockHostAdapter adapter(log);
    SerifHal serif{};
    serif_init(&adapter, &serif);

    uint8_t in[4] = {};
    EXPECT_EQ(serif.read_reg(serif.context, 0x10, in, 4), 0);
    EXPECT_EQ(log.reads, 1);
    EXPECT_EQ(log.lastReg, 0x10);
    EXPECT_EQ(log.lastLen, 4u);
    EXPECT_EQ(log.lastBuf, in);
    EXPECT_EQ(in[0], 0x10);
    EXPECT_EQ(in[3], 0x13);

    const uint8_t out[2] = {1, 2};
    EXPECT_EQ(serif.write_reg(serif.context, 0x7F, out, 2), 0);
    EXPECT_EQ(log.writes, 1);
    EXPECT_EQ(log.lastReg, 0x7F);
    EXPECT_EQ(log.lastLen, 2u);
    EXPECT_EQ(log.lastBuf, out);
}

// This covers every failure, including the non-std throw 42. The counts of 1 show the adapter was
// reached before it threw, so the -1 comes from catching the exception and not from refusing the
// call early.
TEST(SerifRegisterFunctions, TurnEveryKindOfExceptionIntoMinusOne) {
    for (Raise failure : qeltest::kEveryFailure) {
        SCOPED_TRACE(qeltest::raiseName(failure));
        MockLog log;
        MockHostAdapter adapter(log);
        adapter.onRead = failure;
        adapter.onWrite = failure;
        uint8_t buf[2] = {};
        EXPECT_EQ(serif_read_reg(&adapter, 1, buf, 2), -1);
        EXPECT_EQ(serif_write_reg(&adapter, 1, buf, 2), -1);
        EXPECT_EQ(log.reads, 1);
        EXPECT_EQ(log.writes, 1);
    }
}

// A null context must give -1 and not be dereferenced.
TEST(SerifRegisterFunctions, WithoutAnAdapterAnswerMinusOne) {
    uint8_t buf[2] = {};
    EXPECT_EQ(serif_read_reg(nullptr, 1, buf, 2), -1);
    EXPECT_EQ(serif_write_reg(nullptr, 1, buf, 2), -1);
}

}  // namespace
