// Routines of the 6-axis device objects, per build and sensor, with their log texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "device/errors.h"
#include "device/qel_msg.h"
#include "imu6_fixture.h"

using namespace imu6test;
using Trace = std::vector<std::string>;

namespace {

// Each test captures the log lines and runs on its own virtual clock.
class DeviceTest : public ::testing::Test {
protected:
    LogCapture log_;
    VirtualClock clock_;
};

// ---- set-up ----

struct WhoamiCase {
    const char* name;
    // -1 arms a fault on register 117, so the WHOAMI read fails.
    int whoami;  // -1: the read fails
    int rc;
    std::vector<std::string> log;
    // True when set-up goes on into init, whose second transfer is the soft reset.
    bool initRuns;
};

class SetupTest : public DeviceTest, public ::testing::WithParamInterface<WhoamiCase> {};

// Only 0x00 and 0xFF are rejected, with -1, after a single traced R117. A failed read returns the
// transport error, logs its code and leaves an empty trace. Any other value, here 0x5A, is
// accepted and init runs.
TEST_P(SetupTest, ChecksOnlyZeroAndAllOnes) {
    const WhoamiCase& c = GetParam();
    Imu6Bench bench(kImu6Qmt45254);
    if (c.whoami >= 0) {
        bench.chip().setWhoami(static_cast<uint8_t>(c.whoami));
    } else {
        bench.chip().failRegister(117);
    }
    EXPECT_EQ(c.rc, device_call(dev(bench), &DeviceRoutines::setup));
    EXPECT_EQ(c.log, logged());
    const Trace trace = bench.take();
    if (c.initRuns) {
        EXPECT_EQ("W107=80", trace.at(1));
    } else {
        EXPECT_EQ(c.whoami >= 0 ? Trace{"R117"} : Trace{}, trace) << "nothing written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupTest,
    ::testing::Values(
        WhoamiCase{"Zero", 0x00, -1, {"3 Booting up qmt45254...", "4 Reading WHOAMI...", "1 Unexpected WHOAMI value 0x0. Aborting setup."}, false},
        WhoamiCase{"AllOnes", 0xFF, -1, {"3 Booting up qmt45254...", "4 Reading WHOAMI...", "1 Unexpected WHOAMI value 0xff. Aborting setup."}, false},
        WhoamiCase{"ReadFails", -1, QEL_ERROR_TRANSPORT, {"3 Booting up qmt45254...", "4 Reading WHOAMI...", "1 Error -3 when reading WHOAMI value"}, false},
        WhoamiCase{"AnyOtherValue", 0x5A, 0, {"3 Booting up qmt45254...", "4 Reading WHOAMI...", "3 WHOAMI value: 0x5a", "4 Putting qmt45254 in sleep mode...", "4 We're good to go !"}, true}),
    [](const ::testing::TestParamInfo<WhoamiCase>& info) { return info.param.name; });

class PerBuildTest : public DeviceTest, public ::testing::WithParamInterface<const Imu6Build*> {};

TEST_P(PerBuildTest, SetupNamesTheChipAndGivesTheSetupPeriods) {
    const Imu6Build& b = *GetParam();
    Imu6Bench bench(b);
    const uint64_t start = virtualUs();
    EXPECT_EQ(0, device_call(dev(bench), &DeviceRoutines::setup));
    const uint64_t elapsedUs = virtualUs() - start;
    EXPECT_EQ("3 Booting up " + std::string(b.name) + "...", logged().at(0));
    EXPECT_EQ("4 Putting " + std::string(b.name) + " in sleep mode...", logged().at(3));
    const qel_imu6& s = bench.driver();
    const uint16_t ms = static_cast<uint16_t>(b.setup_period_us / 1000);
    EXPECT_EQ(ms, s.accel_period_ms);
    EXPECT_EQ(ms, s.gyro_period_ms);
    EXPECT_EQ(1, s.compass_period_ms) << "no compass: 34 refused";
    EXPECT_EQ(0, s.power_state);
    EXPECT_TRUE(bench.chip().asleep());
    EXPECT_TRUE(bench.chip().violations().empty()) << bench.chip().violations()[0];
    // Soft reset 50 ms + 3 polls of 1 ms; every wake of the awake path waits 1 ms each way.
    std::printf("[ set-up time ] %s: %.3f ms of the model's clock\n", b.name, elapsedUs / 1000.0);
    EXPECT_GE(elapsedUs, 53000u);
}

// Reset turns off every enabled sensor, soft-resets, then runs set-up again. The trace therefore
// holds two resets, and the log shows "Booting up" right after "Reseting device...".
TEST_P(PerBuildTest, ResetDisablesTheBuildsSensorsResetsAndSetsUpAgain) {
    const Imu6Build& b = *GetParam();
    Imu6Bench bench(b);
    ASSERT_EQ(0, device_call(dev(bench), &DeviceRoutines::setup));
    ASSERT_EQ(0, device_call(dev(bench), &DeviceRoutines::enable_sensor, 32, uint8_t{1}));
    logged().clear();
    bench.take();
    EXPECT_EQ(0, device_call(dev(bench), &DeviceRoutines::reset));
    EXPECT_EQ("4 Reseting device...", logged().at(0));
    EXPECT_EQ(0u, bench.driver().enabled);
    const Trace trace = bench.take();
    EXPECT_EQ(2, std::count(trace.begin(), trace.end(), "W107=80")) << "reset, then the set-up's init";
    EXPECT_EQ("3 Booting up " + std::string(b.name) + "...", logged().at(1));
}

// The reset never completes, so reset returns the timeout and logs it. No set-up follows, which
// leaves exactly two log lines.
TEST_P(PerBuildTest, ResetWithAFailingSoftResetSkipsTheSetup) {
    const Imu6Build& b = *GetParam();
    imu6sim::ChipSettings settings;
    Imu6Bench bench(b, SERIF_TYPE_I2C, settings);
    bench.chip().setResetNeverCompletes(true);
    EXPECT_EQ(QEL_ERROR_TIMEOUT, device_call(dev(bench), &DeviceRoutines::reset));
    EXPECT_EQ(std::string("1 ") + b.name + " soft reset returned -4", logged().back());
    EXPECT_EQ(2u, logged().size());
}

// Cleanup works even without set-up; its first transfer is the soft reset.
TEST_P(PerBuildTest, CleanupIsASoftReset) {
    Imu6Bench bench(*GetParam());
    EXPECT_EQ(0, device_call(dev(bench), &DeviceRoutines::cleanup));
    EXPECT_EQ("W107=80", bench.take().at(0));
}

// ---- routines by sensor ----

TEST_P(PerBuildTest, SensorsOfTheBuildAndTheirAnswers) {
    // Sensors 32 and 33 always answer. Temperature (35) pings but has no matrix. Wake-on-motion
    // (57) depends on b.wom, and 31 and 60 depend on b.extras. 34, 1 and 32 with bit 31 set are
    // refused. A sensor whose ping fails also has enable and period refused, before any bus
    // traffic.
    const Imu6Build& b = *GetParam();
    Imu6Bench bench(b);
    ASSERT_EQ(0, device_call(dev(bench), &DeviceRoutines::setup));
    bench.take();
    const int wom = b.wom ? 0 : QEL_ERROR_INVALID_ARGUMENTS;
    // OIS and FSYNC on the chip with the extras: sensors without a matrix of their own.
    const int extra = b.extras ? 0 : QEL_ERROR_INVALID_ARGUMENTS;
    const int extraMatrix = b.extras ? QEL_ERROR_NOT_IMPLEMENTED : QEL_ERROR_INVALID_ARGUMENTS;
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const struct {
        int sensor;
        int ping, matrix;
    } cases[] = {
        {32, 0, 0},
        {33, 0, 0},
        {35, 0, QEL_ERROR_NOT_IMPLEMENTED},
        {57, wom, b.wom ? QEL_ERROR_NOT_IMPLEMENTED : QEL_ERROR_INVALID_ARGUMENTS},
        {34, QEL_ERROR_INVALID_ARGUMENTS, QEL_ERROR_INVALID_ARGUMENTS},
        {31, extra, extraMatrix},
        {60, extra, extraMatrix},
        {1, QEL_ERROR_INVALID_ARGUMENTS, QEL_ERROR_INVALID_ARGUMENTS},
        {static_cast<int>(0x80000020u), QEL_ERROR_INVALID_ARGUMENTS, QEL_ERROR_INVALID_ARGUMENTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sensor);
        EXPECT_EQ(c.ping, device_call(dev(bench), &DeviceRoutines::ping_sensor, c.sensor));
        EXPECT_EQ(c.matrix, device_call(dev(bench), &DeviceRoutines::set_mounting_matrix, c.sensor, identity));
        if (c.ping != 0) {
            EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS,
                      device_call(dev(bench), &DeviceRoutines::enable_sensor, c.sensor, uint8_t{1}));
            EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS,
                      device_call(dev(bench), &DeviceRoutines::set_sensor_period, c.sensor, uint32_t{20000}));
            EXPECT_TRUE(bench.take().empty()) << "no bus traffic";
        }
    }
    EXPECT_EQ(QEL_ERROR_NOT_IMPLEMENTED, device_call(dev(bench), &DeviceRoutines::flush_sensor, 32));
    EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS, device_call(dev(bench), &DeviceRoutines::self_test, 35)) << "no self test of the temperature";
}

// The matrix is stored in Q30 and shared by sensors 32 and 33. 1.5 becomes 3 << 29. The largest
// float below 2 is 2 - 2^-23, which becomes 2^31 - 128 = 2147483520. An element of magnitude 2 or
// more, an infinity or a NaN is refused and leaves the stored matrix as it was. Config type 1
// takes the same nine floats but needs 36 bytes.
TEST_P(PerBuildTest, OneMatrixForAccelAndGyroInQ30BelowTwoInMagnitude) {
    Imu6Bench bench(*GetParam());
    // Elements of magnitude below 2 convert whole, the largest floats below 2 included.
    const float below2 = std::nextafter(2.0f, 0.0f);
    const float m[9] = {0, 1, 0, -1, 0, 0, 1.5f, -below2, below2};
    EXPECT_EQ(0, device_call(dev(bench), &DeviceRoutines::set_mounting_matrix, 33, m));
    const int32_t expected[9] = {0, 1 << 30, 0, -(1 << 30), 0, 0, 3 << 29, -2147483520, 2147483520};
    EXPECT_EQ(0, std::memcmp(expected, bench.device().ag_matrix, sizeof expected));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {2.0f, -2.0f, 2.5f, -inf, nan}) {
        float worse[9] = {1, 0, 0, 0, 1, 0, 0, 0, bad};
        EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS, device_call(dev(bench), &DeviceRoutines::set_mounting_matrix, 32, worse));
        EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS,
                  device_call(dev(bench), &DeviceRoutines::set_sensor_config, 32, 1, worse, uint16_t{36}));
    }
    EXPECT_EQ(0, std::memcmp(expected, bench.device().ag_matrix, sizeof expected)) << "unchanged";
    EXPECT_EQ(0, device_call(dev(bench), &DeviceRoutines::set_sensor_config, 32, 1, m, uint16_t{36}));
    EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS,
              device_call(dev(bench), &DeviceRoutines::set_sensor_config, 32, 1, m, uint16_t{32}));
}

// ---- configuration ----

struct ConfigCase {
    const char* name;
    int sensor;
    int type;
    // Values passed to set_sensor_config; length gives how many of their bytes count.
    std::vector<int32_t> value;
    uint16_t length;
    // Answer per build: qmt45254, qmt45251, qmt450xx, qat45295, qmt45258, qmt45253, qmt45235.
    int rc[7];
};

// Short name for the refusal, so the per-build answer rows stay readable.
constexpr int E = QEL_ERROR_INVALID_ARGUMENTS;

class ConfigTest : public DeviceTest, public ::testing::WithParamInterface<ConfigCase> {};

// Each build gets a fresh bench and runs set-up before the call. On any refusal, the driver struct
// must be byte-for-byte equal to before, and the stored threshold unchanged. Since nothing is
// enabled, even accepted settings send nothing.
TEST_P(ConfigTest, AnswersPerBuild) {
    const ConfigCase& c = GetParam();
    for (unsigned b = 0; b < kImu6BuildCount; ++b) {
        SCOPED_TRACE(kImu6Builds[b]->name);
        Imu6Bench bench(*kImu6Builds[b]);
        ASSERT_EQ(0, device_call(dev(bench), &DeviceRoutines::setup));
        bench.take();
        const qel_imu6 before = bench.driver();
        const uint8_t threshold = bench.device().wom_threshold;
        EXPECT_EQ(c.rc[b], device_call(dev(bench), &DeviceRoutines::set_sensor_config, c.sensor, c.type,
                                       c.value.data(), c.length));
        if (c.rc[b] != 0) {
            EXPECT_EQ(0, std::memcmp(&before, &bench.driver(), sizeof before)) << "nothing changed";
            EXPECT_EQ(threshold, bench.device().wom_threshold);
        }
        EXPECT_TRUE(bench.take().empty()) << "no bus traffic while nothing streams";
    }
}

// Range 8000 is accepted on every build, but gyro range 125 only on the last build. Filters go up
// to 7 for accel and 6 for gyro, and qmt450xx and qmt45253 refuse them. Offsets need all 24 bytes.
// Threshold type 129 belongs to sensor 57 alone, needs at least one byte, and is refused on
// qmt45253.
INSTANTIATE_TEST_SUITE_P(
    Types, ConfigTest,
    ::testing::Values(
        ConfigCase{"AccelFsr8000", 32, 5, {8000}, 4, {0, 0, 0, 0, 0, 0, 0}},
        ConfigCase{"AccelFsr3000", 32, 5, {3000}, 4, {E, E, E, E, E, E, E}},
        ConfigCase{"GyroFsr2000", 33, 5, {2000}, 4, {0, 0, 0, 0, 0, 0, 0}},
        ConfigCase{"GyroFsr125", 33, 5, {125}, 4, {E, E, E, E, E, E, 0}},
        ConfigCase{"TemperatureFsr", 35, 5, {2000}, 4, {E, E, E, E, E, E, E}},
        ConfigCase{"FsrShortValue", 32, 5, {8000}, 0, {E, E, E, E, E, E, E}},
        ConfigCase{"AccelFilter7", 32, 6, {7}, 4, {0, 0, E, 0, 0, E, 0}},
        ConfigCase{"AccelFilter8", 32, 6, {8}, 4, {E, E, E, E, E, E, E}},
        ConfigCase{"GyroFilter6", 33, 6, {6}, 4, {0, 0, E, 0, 0, E, 0}},
        ConfigCase{"GyroFilter7", 33, 6, {7}, 4, {E, E, E, E, E, E, E}},
        ConfigCase{"FilterShortValue", 32, 6, {1}, 3, {E, E, E, E, E, E, E}},
        ConfigCase{"OffsetsTwentyBytes", 32, 128, {1, 2, 3, 4, 5}, 20, {E, E, E, E, E, E, E}},
        ConfigCase{"OffsetsSixZeros", 32, 128, {0, 0, 0, 0, 0, 0}, 24, {0, 0, 0, 0, 0, 0, 0}},
        ConfigCase{"OffsetsOfTemperature", 35, 128, {1, 2, 3, 4, 5, 6}, 24, {E, E, E, E, E, E, E}},
        ConfigCase{"WomThreshold", 57, 129, {44}, 1, {0, 0, 0, 0, 0, E, 0}},
        ConfigCase{"WomThresholdEmpty", 57, 129, {44}, 0, {E, E, E, E, E, E, E}},
        ConfigCase{"ThresholdOfAccel", 32, 129, {44}, 4, {E, E, E, E, E, E, E}},
        ConfigCase{"UnknownType", 32, 9, {1}, 4, {E, E, E, E, E, E, E}},
        ConfigCase{"CompassGain", 34, 10, {1}, 4, {E, E, E, E, E, E, E}}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

// Range 8000 is stored as code 2. Builds that only store the range send nothing. The others turn
// the accel off (108 all off) and back on, which puts the new range in register 28. With writes
// refused, the same call answers negative.
TEST_P(PerBuildTest, FullScaleWhileStreamingRestartsTheSensor) {
    const Imu6Build& b = *GetParam();
    Imu6Bench bench(b);
    ASSERT_EQ(0, device_call(dev(bench), &DeviceRoutines::setup));
    ASSERT_EQ(0, device_call(dev(bench), &DeviceRoutines::enable_sensor, 32, uint8_t{1}));
    bench.take();
    const int32_t fsr = 8000;
    EXPECT_EQ(0, device_call(dev(bench), &DeviceRoutines::set_sensor_config, 32, 5, &fsr, uint16_t{4}));
    EXPECT_EQ(2, bench.driver().accel_fsr);
    const Trace trace = bench.take();
    if (b.fsr_store_only) {
        EXPECT_TRUE(trace.empty());
        return;
    }
    // A disable (target 0: 108 all off) and an enable (the range reaches register 28).
    EXPECT_NE(trace.end(), std::find(trace.begin(), trace.end(), "W108=3F"));
    EXPECT_NE(trace.end(), std::find(trace.begin(), trace.end(), "W28=10"));
    EXPECT_TRUE(bench.chip().accelSampling());
    // A failing bus makes the answer negative.
    bench.chip().failWrites(true);
    EXPECT_LT(device_call(dev(bench), &DeviceRoutines::set_sensor_config, 32, 5, &fsr, uint16_t{4}), 0);
}

// A successful get answers the number of bytes written to out. The range get is only on builds
// with get_fsr_config, and the defaults are 4000 and 2000. Offsets need 24 bytes. Offsets set on
// the accel are not seen on the gyro.
TEST_P(PerBuildTest, GetConfigAnswersTheByteCount) {
    const Imu6Build& b = *GetParam();
    Imu6Bench bench(b);
    ASSERT_EQ(0, device_call(dev(bench), &DeviceRoutines::setup));
    int32_t out[6] = {};
    const int fsrAnswer = b.get_fsr_config ? 4 : E;
    EXPECT_EQ(fsrAnswer, device_call(dev(bench), &DeviceRoutines::get_sensor_config, 32, 5, out, uint16_t{4}));
    if (b.get_fsr_config) {
        EXPECT_EQ(4000, out[0]);
    }
    EXPECT_EQ(fsrAnswer, device_call(dev(bench), &DeviceRoutines::get_sensor_config, 33, 5, out, uint16_t{4}));
    if (b.get_fsr_config) {
        EXPECT_EQ(2000, out[0]);
    }
    EXPECT_EQ(E, device_call(dev(bench), &DeviceRoutines::get_sensor_config, 35, 5, out, uint16_t{4}));
    EXPECT_EQ(E, device_call(dev(bench), &DeviceRoutines::get_sensor_config, 34, 10, out, uint16_t{4}));
    EXPECT_EQ(E, device_call(dev(bench), &DeviceRoutines::get_sensor_config, 32, 128, out, uint16_t{20}));
    EXPECT_EQ(24, device_call(dev(bench), &DeviceRoutines::get_sensor_config, 32, 128, out, uint16_t{24}));
    EXPECT_EQ((std::vector<int32_t>(6, 0)), (std::vector<int32_t>(out, out + 6)));
    const int32_t offsets[6] = {32768, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, device_call(dev(bench), &DeviceRoutines::set_sensor_config, 32, 128, offsets, uint16_t{24}));
    EXPECT_EQ(24, device_call(dev(bench), &DeviceRoutines::get_sensor_config, 32, 128, out, uint16_t{24}));
    EXPECT_EQ(32768, out[0]);
    EXPECT_EQ(24, device_call(dev(bench), &DeviceRoutines::get_sensor_config, 33, 128, out, uint16_t{24}));
    EXPECT_EQ(0, out[0]);
}

// ---- register commands ----

TEST_P(PerBuildTest, RegisterCommandsReachOnlyWhatTheBusCanAddress) {
    // 0x75 is 117, so the read returns the build's WHOAMI, and an address above 0xFF is refused.
    // On SPI, bit 7 of the address marks a read, so 0x80 is refused there, while I2C reaches
    // register 128. 0x1F writes register 31 on both buses.
    for (uint32_t bus : {uint32_t{SERIF_TYPE_I2C}, uint32_t{SERIF_TYPE_SPI}}) {
        SCOPED_TRACE(bus);
        Imu6Bench bench(*GetParam(), bus);
        uint8_t value = 0;
        EXPECT_EQ(0, device_call(dev(bench), &DeviceRoutines::read_mems_register, 32, uint16_t{0x75}, &value, uint16_t{1}));
        EXPECT_EQ(imu6sim::chipBuild(GetParam()->name)->whoami, value);
        EXPECT_EQ(E, device_call(dev(bench), &DeviceRoutines::read_mems_register, 32, uint16_t{0x175}, &value, uint16_t{1}));
        const uint8_t data = 0x12;
        const int high = bus == SERIF_TYPE_SPI ? E : 0;
        EXPECT_EQ(high, device_call(dev(bench), &DeviceRoutines::write_mems_register, 32, uint16_t{0x80}, &data, uint16_t{1}));
        EXPECT_EQ(high, device_call(dev(bench), &DeviceRoutines::read_mems_register, 32, uint16_t{0x80}, &value, uint16_t{1}));
        EXPECT_EQ(0, device_call(dev(bench), &DeviceRoutines::write_mems_register, 32, uint16_t{0x1F}, &data, uint16_t{1}));
        const Trace expected = bus == SERIF_TYPE_SPI ? Trace{"R117", "W31=12"} : Trace{"R117", "W128=12", "R128", "W31=12"};
        EXPECT_EQ(expected, bench.take());
    }
}

// ---- poll: status path ----

TEST_P(PerBuildTest, PollWhenIdleTouchesNothing) {
    // With nothing enabled, poll does not read the status register.
    Imu6Bench bench(*GetParam());
    ASSERT_EQ(0, device_call(dev(bench), &DeviceRoutines::setup));
    bench.take();
    EXPECT_EQ(0, device_call(dev(bench), &DeviceRoutines::poll));
    EXPECT_TRUE(bench.take().empty());
}

// Status bits 7, 6 and 5 become axis mask bits 1, 2 and 4 of a sensor-57 event stamped with the
// current time. 0xA1 gives 5, with the data-ready bit left out of the mask. 0x01 alone raises no
// motion event. A refused status read makes poll return the transport error.
TEST_P(PerBuildTest, PollReportsMotionAxesAndFailedStatusReads) {
    // The one build without wake-on-motion reports nothing for status bits 5-7.
    const bool wom = GetParam() != &kImu6Qmt45253;
    Imu6Bench bench(*GetParam());
    ASSERT_EQ(0, device_call(dev(bench), &DeviceRoutines::setup));
    ASSERT_EQ(0, device_call(dev(bench), &DeviceRoutines::enable_sensor, 32, uint8_t{1}));
    bench.take();
    bench.chip().setReg(58, 0xE0);
    virtualUs() += 1;
    EXPECT_EQ(0, device_call(dev(bench), &DeviceRoutines::poll));
    ASSERT_EQ(wom ? 1u : 0u, bench.events().size());
    if (wom) {
        const SensorEvent& e = bench.events()[0];
        EXPECT_EQ(57u, e.sensor);
        EXPECT_EQ(0u, e.status);
        EXPECT_EQ(virtualUs(), e.timestamp);
        EXPECT_EQ((std::vector<uint8_t>{7, 0, 0, 0}), std::vector<uint8_t>(e.data, e.data + 4));
    }
    EXPECT_EQ(Trace{"R58"}, bench.take());

    const struct {
        uint8_t status;
        uint8_t mask;
    } axes[] = {{0x80, 1}, {0x40, 2}, {0x20, 4}, {0xA1, 5}, {0x01, 0}};
    for (const auto& a : axes) {
        bench.events().clear();
        bench.chip().setReg(58, a.status);
        EXPECT_EQ(0, device_call(dev(bench), &DeviceRoutines::poll));
        EXPECT_EQ(a.mask && wom ? 1u : 0u, bench.events().size()) << int(a.status);
        if (a.mask && wom) {
            EXPECT_EQ(a.mask, bench.events()[0].data[0]);
        }
    }

    bench.chip().failRegister(58);
    EXPECT_EQ(QEL_ERROR_TRANSPORT, device_call(dev(bench), &DeviceRoutines::poll));
}

// Runs every per-build test on each entry of kImu6Builds, named by buildName.
INSTANTIATE_TEST_SUITE_P(Builds, PerBuildTest, ::testing::ValuesIn(kImu6Builds, kImu6Builds + kImu6BuildCount), buildName);

}  // namespace
