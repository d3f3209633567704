// The 6-axis device clients: set-up and clean-up through the routines, the keys "threshold" and
// "stbias", and the text of the stored offsets.
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <limits>

#include "adapters/core/host_adapter_client.h"
#include "imu6_fixture.h"
#include "targets/imu6/device_client_imu6.h"

using namespace imu6test;

namespace {

// POCO writes the shortest digits that read back as the same float, in fixed notation.
TEST(FormatSelfTestBias, ShortestFloatTextOfEachQ16Value) {
    // The values are Q16: 32768 is 0.5, -81920 is -1.25, and 1 is 1/65536, printed in the shortest
    // form that reads back the same. INT32_MIN becomes -32768. The first three values go under LN
    // and the last three under LP.
    const int32_t values[6] = {32768, -81920, 0, 65536, 1, std::numeric_limits<int32_t>::min()};
    EXPECT_EQ("<LN mode> 0.5, -1.25, 0 <LP mode> 1, 0.000015258789, -32768", formatSelfTestBias(values));
    const int32_t zeros[6] = {};
    EXPECT_EQ("<LN mode> 0, 0, 0 <LP mode> 0, 0, 0", formatSelfTestBias(zeros));
}

// A client of the build on an adapter whose SerifHal reaches the chip model; the target names an
// image, which no 6-axis client loads.
class ClientBench {
public:
    // The adapter gets a copy of the ChipSerif's HAL, so the client's register traffic lands on
    // chip_ and appears in its trace.
    explicit ClientBench(const Imu6Build& build)
        : chip_(chipBuildOf(build), {}, [] { return virtualUs(); }), serif_(chip_) {
        adapter_.serif = *serif_.hal();
        TargetSpec spec;
        spec.name = build.name;
        spec.adapter = &adapter_;
        spec.zpu3Path = "image.bin";
        client_ = std::make_unique<DeviceClientImu6>(build, spec);
    }
    DeviceClientImu6& client() { return *client_; }
    imu6sim::Imu6Chip& chip() { return chip_; }
    // Runs the client's destructor now, so the reset it sends can be checked while the chip is
    // still alive.
    void destroy() { client_.reset(); }

private:
    // Members are destroyed in reverse order, so client_ goes first, and its destructor's reset
    // reaches a chip and adapter that still exist. The clock outlives all of them.
    VirtualClock clock_;
    imu6sim::Imu6Chip chip_;
    imu6sim::ChipSerif serif_;
    HostAdapterClientDummy adapter_;
    std::unique_ptr<DeviceClientImu6> client_;
};

// Counts soft-reset writes (0x80 to 107) in a trace.
size_t countResets(const std::vector<imu6sim::Transfer>& trace) {
    size_t n = 0;
    for (const auto& t : trace) n += describe(t) == "W107=80";
    return n;
}

// WHOAMI 0xFF makes set-up fail. The exception text is only the error name, with no context added.
TEST(Imu6Client, SetupFailsWithTheErrorTextAlone) {
    ClientBench bench(kImu6Qmt45254);
    bench.chip().setWhoami(0xFF);
    try {
        bench.client().setup();
        ADD_FAILURE() << "set-up passed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Unspecified error", e.what());
    }
}

// After set-up the trace is cleared. Cleanup resets the chip once and the destructor resets it
// again, which makes two.
TEST(Imu6Client, CleanupAndTheDestructorEachResetTheChip) {
    ClientBench bench(kImu6Qmt45258);
    bench.client().setup();
    bench.chip().clearTrace();
    bench.client().cleanup();
    bench.destroy();
    EXPECT_EQ(2u, countResets(bench.chip().trace()));
}

// 300 keeps its low byte, 300 - 256 = 44. "1,023" is taken as 1023, and its low byte is 0xFF. The
// key is refused on sensor 32. A value that does not parse throws before any bus traffic, and keys
// are matched by exact case.
TEST(Imu6Client, ThresholdKeepsTheLowByteOfAnInteger) {
    ClientBench bench(kImu6Qmt45254);
    bench.client().setup();
    EXPECT_TRUE(bench.client().setSensorConfigLocked(57, "threshold", "300"));
    EXPECT_EQ(44, bench.client().imu6().wom_threshold);
    EXPECT_TRUE(bench.client().setSensorConfigLocked(57, "threshold", "1,023"));
    EXPECT_EQ(0xFF, bench.client().imu6().wom_threshold);
    EXPECT_THROW(bench.client().setSensorConfigLocked(32, "threshold", "5"), std::runtime_error)
        << "only the wake-on-motion sensor has a threshold";
    bench.chip().clearTrace();
    EXPECT_THROW(bench.client().setSensorConfigLocked(57, "threshold", "abc"), Poco::SyntaxException);
    EXPECT_TRUE(bench.chip().trace().empty());
    try {
        bench.client().setSensorConfigLocked(57, "Threshold", "300");
        ADD_FAILURE() << "the capital key was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Invalid arguments: Unknown setting", e.what());
    }
}

// On qmt45253 the threshold key answers false with no bus traffic, while the shared keys such as
// fsr still answer true.
TEST(Imu6Client, Qmt45253HasNoThreshold) {
    ClientBench bench(kImu6Qmt45253);
    bench.client().setup();
    bench.chip().clearTrace();
    EXPECT_FALSE(bench.client().setSensorConfigLocked(57, "threshold", "300"));
    EXPECT_TRUE(bench.chip().trace().empty());
    EXPECT_TRUE(bench.client().setSensorConfigLocked(32, "fsr", "8000")) << "default keys still work";
}

// Key "128" stores six Q16 offsets, and stbias prints them back, so 32768 shows as 0.5. Unknown
// keys and a differently cased key answer false and leave out unchanged. stbias on sensor 35
// throws.
TEST(Imu6Client, StbiasShowsTheStoredOffsetsAndPowermodeIsNotAKey) {
    ClientBench bench(kImu6Qat45295);
    bench.client().setup();
    std::string out;
    EXPECT_TRUE(bench.client().getSensorConfigLocked(32, "stbias", out));
    EXPECT_EQ("<LN mode> 0, 0, 0 <LP mode> 0, 0, 0", out);
    EXPECT_TRUE(bench.client().setSensorConfigLocked(32, "128", "32768 0 0 0 0 0"));
    EXPECT_TRUE(bench.client().getSensorConfigLocked(32, "stbias", out));
    EXPECT_EQ("<LN mode> 0.5, 0, 0 <LP mode> 0, 0, 0", out);
    out = "unchanged";
    EXPECT_FALSE(bench.client().getSensorConfigLocked(32, "powermode", out));
    EXPECT_FALSE(bench.client().getSensorConfigLocked(32, "STBIAS", out));
    EXPECT_EQ("unchanged", out);
    EXPECT_THROW(bench.client().getSensorConfigLocked(35, "stbias", out), std::runtime_error);
}

// A numeric key needs a value with enough numbers: an empty value and two numbers are both
// refused. A matrix element of 2 is out of range.
TEST(Imu6Client, NumericKeysWithShortValuesAreRefused) {
    ClientBench bench(kImu6Qmt45254);
    bench.client().setup();
    EXPECT_THROW(bench.client().setSensorConfigLocked(32, "5", ""), std::runtime_error);
    EXPECT_THROW(bench.client().setSensorConfigLocked(32, "1", "1 0"), std::runtime_error);
    EXPECT_THROW(bench.client().setSensorConfigLocked(32, "mmatrix", "2 0 0 0 1 0 0 0 1"), std::runtime_error);
}

}  // namespace
