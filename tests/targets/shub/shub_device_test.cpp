// The hub device object: set-up sequence, sensor addressing, routines, event decoding and the
// trace ring, against HubSim.
#include <cmath>
#include <cstring>

#include "device/platform.h"
#include "device/sensor_types.h"
#include "shub_fixture.h"
#include "targets/shub/device_qmt15xxx.h"

namespace shubtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Unlike the bus-parameterised fixtures, nothing is started in SetUp: each test calls make()
// first. Events from the device's listener collect in seen_.
class ShubDevice : public HubFixture {
protected:
    // Any variant other than QMT15205 gets the qmt1521x descriptor. listener_ is a fixture member
    // whose address init keeps, so it is set before init. The device works in the fixture's
    // 65536-byte buffer_.
    void make(uint32_t variant, hubsim::Knobs knobs = {}, bool spi = false) {
        start(spi, 4096, 4096, knobs);
        listener_ = DeviceListener{&ShubDevice::onEvent, this};
        if (variant == QEL_QMT15XXX_VARIANT_QMT15205) {
            DeviceQmt15xxx_init(&dev_, &kDeviceQmt15205, &serif_->hal(), &listener_, buffer_.data(), 65536, 0);
        } else {
            DeviceQmt15xxx_init(&dev_, &kDeviceQmt1521x, &serif_->hal(), &listener_, buffer_.data(), 65536, 0);
        }
    }
    // Runs the device's setup routine through the generic device_call dispatch, as the other
    // routine calls in these tests do.
    int call_setup() { return device_call(&dev_.device, &DeviceRoutines::setup); }
    // ctx is the fixture itself, so each delivered event is copied into seen_ in delivery order.
    static void onEvent(const SensorEvent* e, void* ctx) { static_cast<ShubDevice*>(ctx)->seen_.push_back(*e); }
    // Each captured log message becomes "<level> <text>", the form the expected list in
    // SetupLogsItsStepsInOrder compares against.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& m : captured()) out.push_back(std::to_string(m.level) + " " + m.text);
        return out;
    }

    DeviceQmt15xxx dev_{};
    DeviceListener listener_{};
    std::vector<SensorEvent> seen_;
};

TEST_F(ShubDevice, SetupLogsItsStepsInOrder) {
    make(QEL_QMT15XXX_VARIANT_QMT15205);
    ASSERT_EQ(call_setup(), 0);
    const std::vector<std::string> expected = {
        "3 Booting up Qmt15xxx...",
        "4 Reseting device...",
        "4 Reading WHOAMI...",
        "3 WHOAMI value: 0x5b",
        "4 Starting M0 (debug=off)",
        "4 Putting Qmt15xxx in sleep mode...",
        "4 Retrieving FIFOs configuration...",
        "4 Ping system to see if it is responding...",
        "3 System responded OK to ping",
        "3 Getting clock rate...",
        "4 System clock rate is 30518 ns/tick",
        "4 Reading firmware version...",
        "4 Firmware version: 5.0.0-sim",
        "4 We're good to go !",
    };
    std::vector<std::string> got;
    for (const auto& t : texts()) {
        if (t[0] != '5') got.push_back(t);  // debug lines of the driver aside
    }
    EXPECT_EQ(got, expected);
    // ns_per_tick is filled from the clock rate answer read during setup.
    EXPECT_EQ(dev_.ns_per_tick, 30518u);
    EXPECT_EQ(dev_.drv.no_lp, 1);
    EXPECT_EQ(chip().softResets(), 2u);  // one reset (its write reaches the chip twice)
    captured().clear();
    // A second setup on the same device skips the reset, so the chip's count stays at 2.
    ASSERT_EQ(call_setup(), 0);  // reset_done: no second reset
    EXPECT_EQ(chip().softResets(), 2u);
}

TEST_F(ShubDevice, UnusableWhoamiAbortsTheSetup) {
    // Both 0x00 and 0xFF are rejected. The %x format in the expected text prints them as 0x0 and
    // 0xff.
    for (uint8_t who : {0x00, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(who));
        hubsim::Knobs k;
        k.whoami = who;
        make(QEL_QMT15XXX_VARIANT_QMT1521X, k);
        char text[64];
        std::snprintf(text, sizeof(text), "Unexpected WHOAMI value 0x%x. Aborting setup.", who);
        EXPECT_EQ(call_setup(), -1);
        EXPECT_TRUE(said(1, text));
        // The M0 core is never started when the WHOAMI check fails.
        EXPECT_FALSE(chip().m0Running());
        // The chip is dropped so that the next make() can start a fresh one with the next WHOAMI.
        chip_.reset();
    }
}

TEST_F(ShubDevice, HubAnsweringPingWithZeroFailsTheSetup) {
    hubsim::Knobs k;
    // Sensor 0 answering 0 to the ping makes setup fail with -1 and log two level-1 errors.
    k.pingAnswers[0] = 0;
    make(QEL_QMT15XXX_VARIANT_QMT15205, k);
    EXPECT_EQ(call_setup(), -1);
    EXPECT_TRUE(said(1, "System not responding. Something went wrong."));
    EXPECT_TRUE(said(1, "Error -1 while setting-up device."));
}

TEST_F(ShubDevice, DebuggerHookRunsDuringSetup) {
    make(QEL_QMT15XXX_VARIANT_QMT15205);
    int calls = 0;
    // A lambda without captures converts to the plain function pointer the hook takes. calls
    // counts how many times the hook is invoked.
    DeviceQmt15xxx_set_debugger_hook(&dev_, [](void* u) { ++*static_cast<int*>(u); }, &calls);
    ASSERT_EQ(call_setup(), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(said(4, "Calling debugger hook..."));
}

// Firmware version reported by HubSim, and the period word expected on the bus for a 20000 us
// request.
struct PeriodCase {
    uint8_t major, minor, patch;
    uint32_t sent;
};

class ShubPeriod : public ShubDevice, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(ShubPeriod, PeriodUnitFollowsTheFirmwareMajor) {
    hubsim::Knobs k;
    k.fwMajor = GetParam().major;
    k.fwMinor = GetParam().minor;
    k.fwPatch = GetParam().patch;
    make(QEL_QMT15XXX_VARIANT_QMT15205, k);
    ASSERT_EQ(call_setup(), 0);
    ASSERT_EQ(device_call(&dev_.device, &DeviceRoutines::set_sensor_period, SENSOR_GYROSCOPE, 20000u), 0);
    const auto& cmd = chip().commands().back();
    EXPECT_EQ(cmd.code, 5);
    EXPECT_EQ(cmd.sensor, SENSOR_GYROSCOPE);
    EXPECT_EQ(qel_read_u32_le(cmd.payload.data()), GetParam().sent);
}

// Firmware 5.x sends the period in microseconds (20000), while 4.9.9 sends 20000 / 1000 = 20.
INSTANTIATE_TEST_SUITE_P(Versions, ShubPeriod,
                         ::testing::Values(PeriodCase{5, 0, 0, 20000}, PeriodCase{4, 9, 9, 20}));

TEST_F(ShubDevice, SensorAddressing) {
    make(QEL_QMT15XXX_VARIANT_QMT15205);
    ASSERT_EQ(call_setup(), 0);
    const size_t before = chip().commands().size();
    // No hub number: the sensor routines refuse without sending.
    EXPECT_EQ(device_call(&dev_.device, &DeviceRoutines::enable_sensor, SENSOR_HRV, uint8_t{1}), -11);
    EXPECT_EQ(chip().commands().size(), before);
    // Configuration routines still send, to sensor id 0xFF, with class types 129.. as 1..
    const uint8_t v[2] = {4, 0};
    ASSERT_EQ(device_call(&dev_.device, &DeviceRoutines::set_sensor_config, SENSOR_HRV, 129,
                          static_cast<const void*>(v), uint16_t{2}), 0);
    EXPECT_EQ(chip().commands().back().sensor, 0xFF & 0xBF);  // bit 6 is the command marker
    // Class type 129 goes out as 1 in the first payload byte.
    EXPECT_EQ(chip().commands().back().payload[0], 1);
    // Wake-up: bit 7 of the hub number.
    ASSERT_EQ(device_call(&dev_.device, &DeviceRoutines::enable_sensor, static_cast<int>(0x80000000u | SENSOR_ACCELEROMETER),
                          uint8_t{1}), 0);
    // The accelerometer is hub sensor 1; setting bit 31 of the type asks for the wake-up copy,
    // 0x80 | 1 = 0x81.
    EXPECT_EQ(chip().commands().back().sensor, 0x81);
    // Custom types by the variant's map: QVARM is hub 32 on qmt15205.
    ASSERT_EQ(device_call(&dev_.device, &DeviceRoutines::flush_sensor, static_cast<int>(SENSOR_QVARM)), 0);
    EXPECT_EQ(chip().commands().back().sensor, 32);
    // Type 8 resets the sensor instead.
    ASSERT_EQ(device_call(&dev_.device, &DeviceRoutines::set_sensor_config, SENSOR_ACCELEROMETER, 8,
                          static_cast<const void*>(v), uint16_t{0}), 0);
    // Configuration type 8 is sent as command code 15, a reset, instead of a configuration write.
    EXPECT_EQ(chip().commands().back().code, 15);
}

// On qmt1521x the high-rate gyro has no hub number, so the enable is refused with -11.
TEST_F(ShubDevice, HighRateGyroHasNoHubNumberOnQmt1521x) {
    make(QEL_QMT15XXX_VARIANT_QMT1521X);
    ASSERT_EQ(call_setup(), 0);
    EXPECT_EQ(device_call(&dev_.device, &DeviceRoutines::enable_sensor, static_cast<int>(SENSOR_HIGH_RATE_GYRO),
                          uint8_t{1}), -11);
}

TEST_F(ShubDevice, QvarmHoldsOneInhibitionWhileEnabled) {
    make(QEL_QMT15XXX_VARIANT_QMT15205);
    ASSERT_EQ(call_setup(), 0);
    // Enabling QVARM twice must not stack a second inhibition; one disable brings the count back
    // to 0.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(device_call(&dev_.device, &DeviceRoutines::enable_sensor, static_cast<int>(SENSOR_QVARM), uint8_t{1}), 0);
    }
    EXPECT_EQ(dev_.drv.lp_inhibit_count, 1);
    ASSERT_EQ(device_call(&dev_.device, &DeviceRoutines::enable_sensor, static_cast<int>(SENSOR_QVARM), uint8_t{0}), 0);
    EXPECT_EQ(dev_.drv.lp_inhibit_count, 0);
}

// An enable that fails on the bus leaves the host's view as it was: a QVARM inhibition that could
// not be taken is not held (a retry takes it and clears LP_EN), and the poll reads the raw FIFO
// only once the hub was told to fill the high-rate gyro's samples into it.
TEST_F(ShubDevice, FailedEnableLeavesTheHostStateAsItWas) {
    // Each row gives the sensor, the inhibition count it should hold once enabled, and the
    // raw_fifo value it should leave once enabled.
    const struct {
        const char* name;
        uint32_t sensor;
        uint8_t inhibitions;  // held once enabled
        uint32_t rawFifo;     // once enabled
    } cases[] = {
        {"qvarm", SENSOR_QVARM, 1, 0},
        {"high_rate_gyro", SENSOR_HIGH_RATE_GYRO, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device per row, so the first row's state cannot leak into the second.
        make(QEL_QMT15XXX_VARIANT_QMT15205);
        ASSERT_EQ(call_setup(), 0);
        // LP_EN is forced on so that a retry clearing it can be observed.
        chip().setReg(0, 6, static_cast<uint8_t>(chip().reg(0, 6) | 0x04));  // LP_EN on
        const size_t sent = chip().commands().size();
        const int sensor = static_cast<int>(c.sensor);
        // Going by the arguments used in ReadFailureEmptiesTheMirrorAndReportsIt, this lets 0
        // transfers pass and fails the next 1000; (0, 0) then ends the failures.
        chip().failTransfers(0, 1000);
        EXPECT_LT(device_call(&dev_.device, &DeviceRoutines::enable_sensor, sensor, uint8_t{1}), 0);
        chip().failTransfers(0, 0);
        EXPECT_EQ(dev_.drv.lp_inhibit_count, 0);
        EXPECT_EQ(dev_.qvarm_lp_inhibit, 0u);
        EXPECT_EQ(dev_.raw_fifo, 0u);
        ASSERT_EQ(chip().commands().size(), sent);

        ASSERT_EQ(device_call(&dev_.device, &DeviceRoutines::enable_sensor, sensor, uint8_t{1}), 0);
        EXPECT_EQ(dev_.drv.lp_inhibit_count, c.inhibitions);
        EXPECT_EQ(dev_.raw_fifo, c.rawFifo);
        if (c.inhibitions != 0) {
            EXPECT_EQ(chip().reg(0, 6) & 0x04, 0) << "the retry cleared LP_EN";
        }
        // The successful retry adds exactly one command, code 1.
        ASSERT_EQ(chip().commands().size(), sent + 1);
        EXPECT_EQ(chip().commands().back().code, 1);

        // A disable that fails leaves the raw FIFO read: the hub still fills it.
        chip().failTransfers(0, 1000);
        EXPECT_LT(device_call(&dev_.device, &DeviceRoutines::enable_sensor, sensor, uint8_t{0}), 0);
        chip().failTransfers(0, 0);
        EXPECT_EQ(dev_.raw_fifo, c.rawFifo);
    }
}

TEST_F(ShubDevice, PingRoutineMapsTheAnswer) {
    hubsim::Knobs k;
    k.pingAnswers[SENSOR_MAGNETOMETER] = 0;
    make(QEL_QMT15XXX_VARIANT_QMT15205, k);
    ASSERT_EQ(call_setup(), 0);
    // An answer of 1 maps to 0; the magnetometer's answer of 0 maps to -1.
    EXPECT_EQ(device_call(&dev_.device, &DeviceRoutines::ping_sensor, static_cast<int>(SENSOR_ACCELEROMETER)), 0);
    EXPECT_EQ(device_call(&dev_.device, &DeviceRoutines::ping_sensor, static_cast<int>(SENSOR_MAGNETOMETER)), -1);
}

TEST_F(ShubDevice, UnknownImageKindIsAnArgumentErrorAndTouchesNothing) {
    make(QEL_QMT15XXX_VARIANT_QMT15205);
    // Setup is never run and the log is cleared, so any bus traffic afterwards would come from the
    // load calls.
    chip().clearLog();
    const uint8_t image[4] = {1, 2, 3, 4};
    // -1 and 4 lie just outside the accepted image kinds on each side.
    for (int what : {-1, 4}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(device_call(&dev_.device, &DeviceRoutines::load, what, static_cast<const uint8_t*>(image), 4u,
                              uint8_t{1}, uint8_t{0}), QEL_ERROR_INVALID_ARGUMENTS);
    }
    EXPECT_TRUE(chip().busLog().empty());
}

TEST_F(ShubDevice, StreamedSamplesBecomeEventsWithMicrosecondTimestamps) {
    make(QEL_QMT15XXX_VARIANT_QMT15205);
    ASSERT_EQ(call_setup(), 0);
    ASSERT_EQ(device_call(&dev_.device, &DeviceRoutines::set_sensor_period, static_cast<int>(SENSOR_ACCELEROMETER), 20000u), 0);
    ASSERT_EQ(device_call(&dev_.device, &DeviceRoutines::enable_sensor, static_cast<int>(SENSOR_ACCELEROMETER), uint8_t{1}), 0);
    // 100 ms at a 20 ms period gives 5 samples.
    simUs() += 100000;
    ASSERT_EQ(device_call(&dev_.device, &DeviceRoutines::poll), 0);
    ASSERT_EQ(seen_.size(), 5u);
    for (size_t i = 1; i < seen_.size(); ++i) {
        const uint64_t step = seen_[i].timestamp - seen_[i - 1].timestamp;
        // Consecutive timestamps differ by the 20000 us period, within 31 us (one hub tick is
        // 30.518 us).
        EXPECT_NEAR(static_cast<double>(step), 20000.0, 31.0);  // one hub tick
    }
    EXPECT_EQ(seen_[0].sensor, static_cast<uint32_t>(SENSOR_ACCELEROMETER));
    float x;
    std::memcpy(&x, seen_[0].data, 4);
    // The first sample is decoded as Q11 (100 / 2048), the same scaling the accel_q11 row of the
    // decode table checks.
    EXPECT_FLOAT_EQ(x, 100.0f / 2048.0f);  // HubSim's first sample of hub sensor 1
    // Byte 24 follows the three floats and 12 zero bytes, and carries the accuracy, here 3.
    EXPECT_EQ(seen_[0].data[24], 3);
}

TEST_F(ShubDevice, GetSensorDataGivesAPollEvent) {
    make(QEL_QMT15XXX_VARIANT_QMT15205);
    ASSERT_EQ(call_setup(), 0);
    SensorEvent e{};
    ASSERT_EQ(device_call(&dev_.device, &DeviceRoutines::get_sensor_data, static_cast<int>(SENSOR_ACCELEROMETER), &e), 0);
    // A sample fetched on request carries the poll status instead of a stream status.
    EXPECT_EQ(e.status, SENSOR_EVENT_POLL);
    EXPECT_EQ(e.sensor, static_cast<uint32_t>(SENSOR_ACCELEROMETER));
}

TEST_F(ShubDevice, TraceRingIsDrainedIntoTheSink) {
    make(QEL_QMT15XXX_VARIANT_QMT15205);
    std::string traced;
    // Installs the trace sink (first argument 6) before setup, so the commands setup sends are all
    // traced. The sink appends each byte to traced.
    DeviceQmt15xxx_set_trace(&dev_, 6, [](void* u, uint8_t b) { static_cast<std::string*>(u)->push_back(static_cast<char>(b)); },
                             &traced);
    ASSERT_EQ(call_setup(), 0);
    ASSERT_EQ(device_call(&dev_.device, &DeviceRoutines::poll), 0);
    // The ring holds one line per command setup sent, in order: 14 (ping), 13 (clock rate), 11
    // (firmware info).
    EXPECT_EQ(traced, "cmd 14 id 0\ncmd 13 id 0\ncmd 11 id 0\n");
}

TEST_F(ShubDevice, TraceRingWrapsAround) {
    make(QEL_QMT15XXX_VARIANT_QMT15205);
    Bytes ring(256);
    for (int i = 0; i < 256; ++i) ring[i] = static_cast<uint8_t>(i);
    // A 256-byte ring at 0x20009F00 whose bytes equal their own index, which makes the read order
    // visible.
    chip().setMemory(0x20009F00, ring);
    // The two bytes just below the ring are 4 and 250. Reading runs from index 250 up to, but not
    // including, 4, wrapping at 256: 250..255, then 0..3, which is 10 bytes.
    chip().setMemory(0x20009EFE, {4, 250});
    Bytes got;
    ASSERT_EQ(qel_qmt15xxx_read_trace(&dev_.drv, [](void* u, uint8_t b) { static_cast<Bytes*>(u)->push_back(b); }, &got), 0);
    EXPECT_EQ(got, (Bytes{250, 251, 252, 253, 254, 255, 0, 1, 2, 3}));
    // Afterwards the second byte has caught up to 4, so the next read starts empty.
    EXPECT_EQ(chip().memory(0x20009EFF, 1)[0], 4);
}

// ---- event decoding, one row per layout ----

struct DecodeCase {
    // One decode row: the descriptor variant (1 = qmt15205), the hub id, status and accuracy, the
    // raw payload, whether an event is expected, and the expected sensor type and leading data
    // bytes.
    const char* name;
    uint32_t variant;
    uint8_t id;
    uint8_t status;
    uint8_t acc;
    Bytes payload;
    bool delivered;
    uint32_t sensor;
    Bytes data;  // expected first bytes of the event data
};

// The float's raw bytes in host order, the form the decoder writes into event data.
Bytes f32(float v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// Concatenates the parts in order into one byte vector.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class ShubDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ShubDecode, BuildsTheEvent) {
    const DecodeCase& c = GetParam();
    hubsim::HubChip chip;
    hubsim::HubSerif serif(chip);
    std::vector<uint8_t> buffer(65536);
    DeviceQmt15xxx d{};
    // Variant 1 picks qmt15205 and any other value picks qmt1521x. No listener is given, since
    // build_event fills e directly.
    if (c.variant == 1) {
        DeviceQmt15xxx_init(&d, &kDeviceQmt15205, &serif.hal(), nullptr, buffer.data(), 65536, 0);
    } else {
        DeviceQmt15xxx_init(&d, &kDeviceQmt1521x, &serif.hal(), nullptr, buffer.data(), 65536, 0);
    }
    // With 250 ns per tick, the 400 ticks passed below become 400 * 250 / 1000 = 100 us.
    d.ns_per_tick = 250;
    SensorEvent e;
    Bytes payload = c.payload;
    const int got = DeviceQmt15xxx_build_event(&e, &d, c.id, 400, c.status, c.acc, payload.data(),
                                               static_cast<uint16_t>(payload.size()));
    ASSERT_EQ(got, c.delivered ? 1 : 0);
    if (!c.delivered) return;
    EXPECT_EQ(e.sensor, c.sensor);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.timestamp, 100u);
    EXPECT_EQ(Bytes(e.data, e.data + c.data.size()), c.data);
    // Every data byte after the expected prefix must be zero, up to all 64.
    for (size_t i = c.data.size(); i < 64; ++i) ASSERT_EQ(e.data[i], 0) << "byte " << i;
}

// Worked rows: in Q11, 0x0800 = 2048 -> 1.0 and 0x0400 -> 0.5. In Q4, 0x0010 = 16 -> 1.0 and
// 0xFFF0 -> -1.0. In Q6, 0x40 -> 1.0. In Q8, 0x1900 = 6400 -> 25.0. BAC 0x83 gives -3 and 0x03
// gives 3: bit 7 is the sign and the low bits are the magnitude. The step count widens to 8 bytes.
// Raw gyro int16 values widen to int32. Hub 56 maps to type 49 on qmt15205, hub 27 is dropped
// there, and hub 33 on qmt1521x comes out raw as type 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Table, ShubDecode,
    ::testing::Values(
        DecodeCase{"accel_q11", 1, 1, 0, 2, {0x00, 0x08, 0x00, 0xF8, 0x00, 0x04}, true, 1,
                   cat({f32(1.0f), f32(-1.0f), f32(0.5f), Bytes(12, 0), {2}})},
        DecodeCase{"wakeup_accel", 1, 0x81, 0, 0, {0, 0, 0, 0, 0, 0}, true, 0x80000001u, Bytes(25, 0)},
        DecodeCase{"mag_q4", 0, 2, 0, 3, {0x10, 0x00, 0xF0, 0xFF, 0x20, 0x00}, true, 2,
                   cat({f32(1.0f), f32(-1.0f), f32(2.0f), Bytes(12, 0), {3}})},
        DecodeCase{"orientation_q6", 0, 3, 0, 1, {0x40, 0, 0, 0, 0, 0}, true, 3,
                   cat({f32(1.0f), f32(0), f32(0), {1}})},
        DecodeCase{"rotation_vector_w_one", 1, 11, 0, 3,
                   {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x40, 0x40, 0x00}, true, 11,
                   cat({f32(1.0f), f32(0), f32(0), f32(0), f32(1.0f), {3}})},
        DecodeCase{"temperature_q8", 0, 13, 0, 0, {0x00, 0x19}, true, 13, f32(25.0f)},
        DecodeCase{"step_counter_u64", 0, 19, 0, 0, {0x78, 0x56, 0x34, 0x12}, true, 19,
                   {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}},
        DecodeCase{"bac_negative", 1, 31, 0, 0, {0x83}, true, SENSOR_BAC, {0xFD, 0xFF, 0xFF, 0xFF}},
        DecodeCase{"bac_positive", 1, 31, 0, 0, {0x03}, true, SENSOR_BAC, {3, 0, 0, 0}},
        DecodeCase{"hub33_raw_on_variant0", 0, 33, 0, 0, {9, 8, 7}, true, 0xFFFFFFFFu, {9, 8, 7}},
        DecodeCase{"hub27_dropped", 1, 27, 0, 0, {1, 2, 3}, false, 0, {}},
        DecodeCase{"flush_marker_zero_data", 1, 1, 2, 0, {5, 5, 5, 5, 5, 5}, true, 1, {}},
        DecodeCase{"raw_gyro_hub40_variant1", 1, 40, 0, 0, {0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00}, true,
                   SENSOR_HIGH_RATE_GYRO, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}},
        DecodeCase{"light_raw", 0, 5, 0, 0, {1, 2, 3, 4}, true, 5, {1, 2, 3, 4}},
        DecodeCase{"custom_hub56", 1, 56, 0, 0, {0xAA, 0xBB}, true, 49, {0xAA, 0xBB}}),
    [](const auto& info) { return std::string(info.param.name); });

// 0xFFFFFFFF ticks * 30518 is about 1.3e14, far beyond 32 bits. The timestamp is only right if the
// product is formed in 64 bits before dividing by 1000.
TEST(ShubDecodeTime, TicksTimesNsPerTickIsFormedIn64Bits) {
    hubsim::HubChip chip;
    hubsim::HubSerif serif(chip);
    std::vector<uint8_t> buffer(65536);
    DeviceQmt15xxx d{};
    DeviceQmt15xxx_init(&d, &kDeviceQmt15205, &serif.hal(), nullptr, buffer.data(), 65536, 0);
    d.ns_per_tick = 30518;
    SensorEvent e;
    const uint8_t p[6] = {};
    ASSERT_EQ(DeviceQmt15xxx_build_event(&e, &d, 1, 0xFFFFFFFFu, 0, 0, p, 6), 1);
    EXPECT_EQ(e.timestamp, 0xFFFFFFFFull * 30518 / 1000);
}

}  // namespace
}  // namespace shubtest
