// The text-protocol hub device against HubSim's text firmware: the exact command bytes, the
// refusals that send nothing, the FIFO 1 stream (text lines and records, split across reads),
// the records turned into events, the two waits and the full-mirror rule.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/sensor_types.h"
#include "shub_fixture.h"
#include "sim/shub/hub_text_firmware.h"
#include "targets/shub/device_quessel_ksd.h"

namespace shubtest {
namespace {

using hubsim::TextFirmware;
using Bytes = std::vector<uint8_t>;

// Fixture for the text-protocol device. It holds the device, its listener and every event the
// device delivered, in order, in seen_.
class QuesselDevice : public HubFixture {
public:
    template <typename Slot, typename... Args>
    int call(Slot DeviceRoutines::*slot, Args... args) {
        // Arguments are taken by value, so each test must pass them with the exact type of the
        // routine slot (uint8_t{1}, uint32_t{20000}, and so on).
        return device_call(&dev_.device, slot, args...);
    }

protected:
    // The device on HubSim's text firmware, set up.
    void make(hubsim::Knobs knobs = {}, uint32_t bufferSize = 65536, bool spi = false) {
        // Forced on, so a caller's knobs can change anything except running the text firmware.
        knobs.textFirmware = true;
        start(spi, 4096, 4096, knobs);
        // This buffer becomes the FIFO 1 mirror, as the set-up test checks, so bufferSize limits
        // how much unfinished stream the device can hold. Tests pass 64 or 256 to reach the
        // full-mirror rule.
        buffer_.assign(bufferSize, 0);
        listener_ = DeviceListener{&QuesselDevice::onEvent, this};
        // The last argument is the debug flag: with 1, set-up logs "Starting M0 (debug=on)" and
        // the chip reports m0Debug.
        DeviceQuesselKsd_init(&dev_, &serif_->hal(), &listener_, buffer_.data(), bufferSize, 0);
        ASSERT_EQ(0, call(&DeviceRoutines::setup));
        // The bus log and messages from set-up are dropped, so later checks see only what a
        // routine or poll did. The firmware's boot line is still in FIFO 1 and is logged on the
        // first poll.
        chip().clearLog();
        captured().clear();
    }
    int poll() { return call(&DeviceRoutines::poll); }
    // The bytes written to FIFO 0 since the last clearLog.
    std::string fifo0Bytes() const {
        std::string out;
        for (const auto& e : chip_->busLog()) {
            if (e.write && e.reg == 120) out.append(e.bytes.begin(), e.bytes.end());
        }
        return out;
    }
    static void onEvent(const SensorEvent* e, void* ctx) { static_cast<QuesselDevice*>(ctx)->seen_.push_back(*e); }
    // memcpy copies four event bytes into a float in host byte order without an aligned or
    // aliasing access; i32 below does the same for a signed word.
    float f(const SensorEvent& e, int offset) const {
        float v = 0;
        std::memcpy(&v, e.data + offset, 4);
        return v;
    }
    int32_t i32(const SensorEvent& e, int offset) const {
        int32_t v = 0;
        std::memcpy(&v, e.data + offset, 4);
        return v;
    }
    std::vector<std::string> linesAt(int level) const {
        std::vector<std::string> out;
        for (const auto& m : captured()) {
            if (m.level == level) out.push_back(m.text);
        }
        return out;
    }

    DeviceQuesselKsd dev_{};
    DeviceListener listener_{};
    std::vector<SensorEvent> seen_;
};

TEST_F(QuesselDevice, SetupResetsIdentifiesSleepsStartsTheM0AndReadsTheFifos) {
    hubsim::Knobs knobs;
    knobs.textFirmware = true;
    start(false, 4096, 4096, knobs);
    listener_ = DeviceListener{&QuesselDevice::onEvent, this};
    DeviceQuesselKsd_init(&dev_, &serif_->hal(), &listener_, buffer_.data(), 65536, 1);
    ASSERT_EQ(0, call(&DeviceRoutines::setup));
    std::vector<std::string> steps;
    for (const auto& m : captured()) {
        // Only messages at levels up to VERBOSE are kept, each prefixed with its numeric level, to
        // compare with the expected boot sequence.
        if (m.level <= QEL_MSG_LEVEL_VERBOSE) steps.push_back(std::to_string(m.level) + " " + m.text);
    }
    EXPECT_EQ((std::vector<std::string>{"3 Booting up Qmt15xxx...", "4 Reseting device...", "4 Reading WHOAMI...",
                                        "3 WHOAMI value: 0x5b", "4 Putting Qmt15xxx in sleep mode...",
                                        "4 Starting M0 (debug=on)", "4 Retrieving FIFOs configuration...",
                                        "4 We're good to go !"}),
              steps);
    EXPECT_EQ(2u, chip().softResets()) << "one reset: the power register takes each write twice";
    EXPECT_TRUE(chip().m0Running());
    EXPECT_TRUE(chip().m0Debug());
    // A packet size of 1 means FIFO 1 is read as a byte stream, not in fixed packets.
    EXPECT_EQ(1, dev_.hub.drv.fifos[1].pkt_size);
    EXPECT_EQ(buffer_.data(), dev_.hub.drv.fifos[1].mirror);
    EXPECT_EQ(65536u, dev_.hub.drv.fifos[1].mirror_size);
    // The set-up sends no command: the firmware is only spoken to by the routines.
    EXPECT_TRUE(chip().text().commands().empty());
}

// With WHOAMI 0xFF, set-up returns -1 and never starts the M0.
TEST_F(QuesselDevice, UnusableWhoamiAbortsTheSetupAfterTheReset) {
    hubsim::Knobs knobs;
    knobs.textFirmware = true;
    knobs.whoami = 0xFF;
    start(false, 4096, 4096, knobs);
    DeviceQuesselKsd_init(&dev_, &serif_->hal(), &listener_, buffer_.data(), 65536, 0);
    EXPECT_EQ(-1, call(&DeviceRoutines::setup));
    EXPECT_TRUE(said(QEL_MSG_LEVEL_ERROR, "Unexpected WHOAMI value 0xff. Aborting setup."));
    EXPECT_FALSE(chip().m0Running());
}

struct CommandCase {
    const char* label;
    std::function<int(QuesselDevice&)> run;
    std::string bytes;  // written to FIFO 0
};

std::ostream& operator<<(std::ostream& os, const CommandCase& c) { return os << c.label; }

class QuesselCommands : public QuesselDevice, public ::testing::WithParamInterface<CommandCase> {};

// The firmware keeps each command without its closing CR, so the expected text is the written
// bytes minus their last byte.
TEST_P(QuesselCommands, RoutineWritesExactlyItsTextCommand) {
    make();
    EXPECT_EQ(0, GetParam().run(*this));
    EXPECT_EQ(GetParam().bytes, fifo0Bytes());
    // The firmware read the command (and only it) when its CR came.
    ASSERT_EQ(1u, chip().text().commands().size());
    EXPECT_EQ(GetParam().bytes.substr(0, GetParam().bytes.size() - 1), chip().text().commands()[0]);
}

// The cases show the mapping. Sensor 1 is 'a', 4 is 'g' and 26 is 'b'. A period of 20000 µs is
// written as 20, in milliseconds, and 1999 µs for sensor 16 is written as 1 with 'G'. A timeout
// and a flush carry no sensor letter, and get_fw_version and self_test send fixed "e i" and "e T".
INSTANTIATE_TEST_SUITE_P(
    Routines, QuesselCommands,
    ::testing::Values(
        CommandCase{"enable_acc", [](QuesselDevice& t) { return t.call(&DeviceRoutines::enable_sensor, 1, uint8_t{1}); },
                    "e a\r"},
        CommandCase{"disable_gyro", [](QuesselDevice& t) { return t.call(&DeviceRoutines::enable_sensor, 4, uint8_t{0}); },
                    "d g\r"},
        CommandCase{"enable_activity", [](QuesselDevice& t) { return t.call(&DeviceRoutines::enable_sensor, 26, uint8_t{1}); },
                    "e b\r"},
        CommandCase{"period_gyro_20ms",
                    [](QuesselDevice& t) { return t.call(&DeviceRoutines::set_sensor_period, 4, uint32_t{20000}); },
                    "o g 20\r"},
        CommandCase{"period_below_1ms",
                    [](QuesselDevice& t) { return t.call(&DeviceRoutines::set_sensor_period, 16, uint32_t{1999}); },
                    "o G 1\r"},
        CommandCase{"timeout_without_letter",
                    [](QuesselDevice& t) { return t.call(&DeviceRoutines::set_sensor_timeout, 15, uint32_t{500}); },
                    "b 500\r"},
        CommandCase{"flush", [](QuesselDevice& t) { return t.call(&DeviceRoutines::flush_sensor, 1); }, "f\r"},
        CommandCase{"information",
                    [](QuesselDevice& t) {
                        // v is only an output here; the case checks the command bytes, not the
                        // version.
                        FwVersion v;
                        return t.call(&DeviceRoutines::get_fw_version, &v);
                    },
                    "e i\r"},
        CommandCase{"self_test", [](QuesselDevice& t) { return t.call(&DeviceRoutines::self_test, 1); }, "e T\r"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.label); });

// Each refused sensor must fail in all four routines before any bus transfer, so the bus log stays
// empty. 0x80000001 is the accelerometer number with the top bit set.
TEST_F(QuesselDevice, SensorsWithoutAUsableLetterAreRefusedAndNothingIsWritten) {
    make();
    struct Refused {
        int sensor;
        const char* why;
    };
    const Refused cases[] = {
        {static_cast<int>(0x80000001u), "wake-up accelerometer"},
        {SENSOR_LIGHT, "letter '0'"},
        {SENSOR_RESERVED, "type 0"},
        {SENSOR_EIS, "type 30, no letter"},
        {SENSOR_QVARM, "type 38, no letter"},
        {69, "type 69, no letter"},
        {70, "type 70, beyond the table"},
        {1000, "type 1000"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS, call(&DeviceRoutines::enable_sensor, c.sensor, uint8_t{1}));
        EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS, call(&DeviceRoutines::set_sensor_period, c.sensor, uint32_t{20000}));
        EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS, call(&DeviceRoutines::set_sensor_timeout, c.sensor, uint32_t{0}));
        EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS, call(&DeviceRoutines::flush_sensor, c.sensor));
    }
    EXPECT_EQ("", fifo0Bytes());
    EXPECT_TRUE(chip().busLog().empty()) << "a refusal touches nothing";
}

TEST_F(QuesselDevice, UnknownCommandNumberWritesNothing) {
    make();
    // Command number 7 has no text form: it is refused, logged, and nothing is written.
    EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS, DeviceQuesselKsd_send_command(&dev_, 0, 'a', 7));
    EXPECT_TRUE(said(QEL_MSG_LEVEL_ERROR, "Error while sending command '7'"));
    EXPECT_TRUE(chip().busLog().empty());
}

TEST_F(QuesselDevice, FailedWriteIsReturnedWithTheSendersMessage) {
    make();
    // While transfers fail, the write error -3 is logged by the sender with the command number and
    // payload length, and returned as QEL_ERROR_TRANSPORT.
    chip().failTransfers(0, 1000);
    EXPECT_EQ(QEL_ERROR_TRANSPORT, call(&DeviceRoutines::enable_sensor, 1, uint8_t{1}));
    chip().failTransfers(0, 0);
    EXPECT_TRUE(said(QEL_MSG_LEVEL_ERROR, "Error -3 while sending command '1' (payload: 0 bytes)"));
}

TEST_F(QuesselDevice, UnsupportedRoutinesAnswerNotImplemented) {
    make();
    float bias[3] = {};
    float m[9] = {};
    SensorEvent e{};
    // Unsupported routines return -2 without touching the bus. Two slots are left null in the
    // routine table instead.
    EXPECT_EQ(-2, call(&DeviceRoutines::ping_sensor, 1));
    EXPECT_EQ(-2, call(&DeviceRoutines::set_running_state, uint8_t{1}));
    EXPECT_EQ(-2, call(&DeviceRoutines::set_sensor_bias, 1, static_cast<const float*>(bias)));
    EXPECT_EQ(-2, call(&DeviceRoutines::get_sensor_bias, 1, static_cast<float*>(bias)));
    EXPECT_EQ(-2, call(&DeviceRoutines::set_mounting_matrix, 1, static_cast<const float*>(m)));
    EXPECT_EQ(-2, call(&DeviceRoutines::get_sensor_data, 1, &e));
    EXPECT_EQ(nullptr, kDeviceQuesselKsdRoutines.set_sensor_config);
    EXPECT_EQ(nullptr, kDeviceQuesselKsdRoutines.read_mems_register);
    EXPECT_TRUE(chip().busLog().empty());
}

TEST_F(QuesselDevice, InformationRecordGivesTheVersion) {
    hubsim::Knobs knobs;
    knobs.fwMajor = 3;
    knobs.fwMinor = 14;
    knobs.fwPatch = 15;
    knobs.fwSuffix = "-rc9xyz";  // four characters travel
    knobs.fwCrc = 0xDEADBEEF;
    make(knobs);
    FwVersion v;
    // Filling v with 0x55 first proves the routine writes the suffix terminator and clears byte
    // 15, not leaving earlier contents.
    std::memset(&v, 0x55, sizeof v);
    ASSERT_EQ(0, call(&DeviceRoutines::get_fw_version, &v));
    EXPECT_EQ(3, v.major);
    EXPECT_EQ(14, v.minor);
    EXPECT_EQ(15, v.patch);
    EXPECT_STREQ("-rc9", v.suffix);
    EXPECT_EQ(0u, static_cast<uint8_t>(v.suffix[15]));
    EXPECT_EQ(0xDEADBEEFu, v.crc);
}

TEST_F(QuesselDevice, ShortSuffixIsCutAtItsNul) {
    hubsim::Knobs knobs;
    knobs.fwSuffix = "b";
    make(knobs);
    FwVersion v;
    ASSERT_EQ(0, call(&DeviceRoutines::get_fw_version, &v));
    EXPECT_STREQ("b", v.suffix);
}

TEST_F(QuesselDevice, AccelerometerRecordDuringTheInformationWaitIsDeliveredAndDoesNotEndIt) {
    hubsim::Knobs knobs;
    // With textNoInfo the firmware never answers "e i". The accelerometer record queued before the
    // call is delivered while waiting, but it is not the answer, so the wait runs its full 1000 ms
    // of simulated time.
    knobs.textNoInfo = true;
    make(knobs);
    chip().pushFifo(1, TextFirmware::record(1, 777, {TextFirmware::floatBits(1.5f), TextFirmware::floatBits(-2.0f),
                                                     TextFirmware::floatBits(9.75f), 2}));
    const uint64_t before = simUs();
    FwVersion v;
    EXPECT_EQ(QEL_ERROR_TIMEOUT, call(&DeviceRoutines::get_fw_version, &v));
    EXPECT_EQ(1000000u, simUs() - before) << "the wait lasts 1000 ms";
    ASSERT_EQ(1u, seen_.size());
    EXPECT_EQ(static_cast<uint32_t>(SENSOR_ACCELEROMETER), seen_[0].sensor);
    EXPECT_EQ(777u, seen_[0].timestamp);
    EXPECT_EQ(1.5f, f(seen_[0], 0));
    EXPECT_EQ(-2.0f, f(seen_[0], 4));
    EXPECT_EQ(9.75f, f(seen_[0], 8));
    // The fourth record field (2) becomes the accuracy byte at offset 24.
    EXPECT_EQ(2, seen_[0].data[24]);
}

TEST_F(QuesselDevice, AnswerAfterAnAccelerometerRecordInTheSameReadEndsTheWait) {
    make();
    chip().pushFifo(1, TextFirmware::record(1, 5, {0, 0, 0, 1}));
    FwVersion v;
    EXPECT_EQ(0, call(&DeviceRoutines::get_fw_version, &v));
    EXPECT_EQ(1u, seen_.size());
    // A record after the answer does not overwrite what the wait took.
    chip().pushFifo(1, TextFirmware::record(48, 6, {0x00010203, 0x41414141, 7}));
    chip().pushFifo(1, TextFirmware::record(4, 6, {9, 9, 9, 9}));
    EXPECT_EQ(0, call(&DeviceRoutines::get_fw_version, &v));
    EXPECT_EQ(1, v.major);
    EXPECT_EQ(2, v.minor);
    EXPECT_EQ(3, v.patch);
    EXPECT_EQ(7u, v.crc);
}

struct QuesselSelfTestCase {
    uint8_t result;
    int rc;
};

class QuesselSelfTest : public QuesselDevice, public ::testing::WithParamInterface<QuesselSelfTestCase> {};

TEST_P(QuesselSelfTest, ResultByteZeroPassesAnyOtherFails) {
    hubsim::Knobs knobs;
    knobs.textSelfTestResult = GetParam().result;
    make(knobs);
    // A result byte of 0 returns 0 and any other value returns -1; the result is logged at INFO
    // level in both cases.
    EXPECT_EQ(GetParam().rc, call(&DeviceRoutines::self_test, 4));
    EXPECT_TRUE(said(QEL_MSG_LEVEL_INFO, "SelfTest result is " + std::to_string(GetParam().result)));
}

INSTANTIATE_TEST_SUITE_P(Results, QuesselSelfTest,
                         ::testing::Values(QuesselSelfTestCase{0, 0}, QuesselSelfTestCase{1, -1},
                                           QuesselSelfTestCase{255, -1}));

TEST_F(QuesselDevice, SelfTestWithoutItsRecordTimesOutAfterTenSeconds) {
    make();
    const uint8_t halt = 0;
    // Clearing register 2 stops the M0, whose run bit is 0x08, so no self-test record ever comes.
    ASSERT_TRUE(chip().write(2, &halt, 1));  // the M0 stops: nothing answers any more
    ASSERT_FALSE(chip().m0Running());
    captured().clear();
    const uint64_t before = simUs();
    EXPECT_EQ(QEL_ERROR_TIMEOUT, DeviceQuesselKsd_run_self_test(&dev_));
    // The self-test wait is 10 s of simulated time, ten times the information wait, and it ends
    // with no result message.
    EXPECT_EQ(10000000u, simUs() - before);
    EXPECT_FALSE(said(QEL_MSG_LEVEL_INFO, "SelfTest result is 0"));
}

TEST_F(QuesselDevice, TextLineSplitAcrossReadsIsLoggedOnceWhenItsEndArrives) {
    hubsim::Knobs knobs;
    knobs.countLimit = 7;  // bytes per read
    make(knobs);
    // The NUL inside the text is dropped, and the parts around it are logged as one line, "hub
    // says hello!".
    chip().pushFifo(1, TextFirmware::line(std::string("hub says hello") + '\0' + "!"));
    int polls = 0;
    // Polling stops as soon as the line has been logged, with at most 10 polls; the extra polls
    // below check that it is not logged again and that the mirror ends empty.
    while (countSaid("hub says hello!") == 0 && polls < 10) {
        ASSERT_EQ(0, poll());
        ++polls;
    }
    // "ksd firmware ready" (20 bytes) came first; the 17 bytes of this line need the rest.
    EXPECT_EQ(6, polls);
    EXPECT_EQ(1, countSaid("ksd firmware ready"));
    EXPECT_EQ(1, countSaid("hub says hello!"));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, poll());
    EXPECT_EQ(1, countSaid("hub says hello!"));
    EXPECT_EQ(0u, dev_.hub.drv.fifos[1].fill);
}

TEST_F(QuesselDevice, LongTextLineIsCutAt255Characters) {
    make();
    const std::string text(300, 'x');
    chip().pushFifo(1, TextFirmware::line(text));
    ASSERT_EQ(0, poll());
    // A 300-character line is logged as its first 255 characters.
    EXPECT_EQ(1, countSaid(std::string(255, 'x')));
}

TEST_F(QuesselDevice, RecordsSplitAcrossReadsArriveOnceEachInOrder) {
    hubsim::Knobs knobs;
    knobs.countLimit = 20;  // a record takes two reads
    make(knobs);
    ASSERT_EQ(0, call(&DeviceRoutines::set_sensor_period, 1, uint32_t{10000}));
    ASSERT_EQ(0, call(&DeviceRoutines::enable_sensor, 1, uint8_t{1}));
    // 200 polls, 2000 µs apart, cover 400 ms of simulated time at a 10000 µs period, so about 40
    // records should arrive; at least 20 are required.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(0, poll());
        simUs() += 2000;
    }
    ASSERT_GE(seen_.size(), 20u);
    for (size_t i = 0; i < seen_.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<uint32_t>(SENSOR_ACCELEROMETER), seen_[i].sensor);
        // Record i carries x = 0.25·i, so any lost or repeated record breaks the sequence.
        // Successive timestamps must differ by exactly the period in µs.
        EXPECT_EQ(0.25f * static_cast<float>(i), f(seen_[i], 0)) << "no record lost or repeated";
        EXPECT_EQ(9.75f, f(seen_[i], 8));
        if (i > 0) {
            EXPECT_EQ(10000u, seen_[i].timestamp - seen_[i - 1].timestamp);
        }
    }
}

TEST_F(QuesselDevice, RecordWithoutFormatIsConsumedSilently) {
    make();
    // Id 99 has no known layout: its bytes must be skipped whole so the step-counter record after
    // it is still parsed. Its 41 is read as a 64-bit count.
    Bytes stream = TextFirmware::record(99, 1, {1, 2, 3});
    const Bytes next = TextFirmware::record(19, 2, {41});
    stream.insert(stream.end(), next.begin(), next.end());
    chip().pushFifo(1, stream);
    ASSERT_EQ(0, poll());
    ASSERT_EQ(1u, seen_.size());
    EXPECT_EQ(static_cast<uint32_t>(SENSOR_STEP_COUNTER), seen_[0].sensor);
    uint64_t steps = 0;
    std::memcpy(&steps, seen_[0].data, 8);
    EXPECT_EQ(41u, steps);
}

// data lists only the leading event bytes; the test pads it with zeros to 64, so every byte after
// them must be zero.
struct RecordCase {
    const char* label;
    uint8_t id;
    std::vector<uint32_t> fields;
    uint32_t type;
    Bytes data;  // the event's first bytes
};

std::ostream& operator<<(std::ostream& os, const RecordCase& c) { return os << c.label; }

// Turns each word into four little-endian bytes, low byte first.
Bytes le(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return out;
}

class QuesselRecords : public QuesselDevice, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(QuesselRecords, RecordBecomesItsEvent) {
    const RecordCase& c = GetParam();
    make();
    chip().pushFifo(1, TextFirmware::record(c.id, 0x12345678, c.fields));
    ASSERT_EQ(0, poll());
    ASSERT_EQ(1u, seen_.size());
    EXPECT_EQ(c.type, seen_[0].sensor);
    EXPECT_EQ(0x12345678u, seen_[0].timestamp);
    EXPECT_EQ(0u, seen_[0].status);
    Bytes expected = c.data;
    expected.resize(64, 0);
    EXPECT_EQ(expected, Bytes(seen_[0].data, seen_[0].data + 64));
}

// IEEE-754 single-precision bit patterns of 1.0, 2.0 and 0.5.
const uint32_t kOne = 0x3F800000, kTwo = 0x40000000, kHalf = 0x3F000000;

// Three floats, zeros up to offset 24, then accuracy 3. The accelerometer case sends 0x103 and
// only its low byte 0x03 is kept.
Bytes accelLike() {
    Bytes d = le({kOne, kTwo, kHalf});
    d.resize(24, 0);
    d.push_back(0x03);
    return d;
}

// Gyroscope and magnetometer layout: three floats, three zero words (24 bytes), then the accuracy
// byte at offset 24.
Bytes magLike() {
    Bytes d = le({kOne, kTwo, kHalf, 0, 0, 0});
    d.push_back(0x03);
    return d;
}

// In the rotation vector, 0x1FF keeps only its low byte 0xFF at offset 16. Pressure keeps only its
// first field, and the step counter widens 0xFFFFFFFF to 64 bits with a zero high word. For smd,
// step detector, tilt and pick-up the event value is 1 whatever the field holds.
INSTANTIATE_TEST_SUITE_P(
    Ids, QuesselRecords,
    ::testing::Values(
        RecordCase{"accel", 1, {kOne, kTwo, kHalf, 0x103}, SENSOR_ACCELEROMETER, accelLike()},
        RecordCase{"gyro", 4, {kOne, kTwo, kHalf, 3}, SENSOR_GYROSCOPE, magLike()},
        RecordCase{"mag", 2, {kOne, kTwo, kHalf, 3}, SENSOR_MAGNETOMETER, magLike()},
        RecordCase{"gravity", 9, {kOne, kTwo, kHalf}, SENSOR_GRAVITY, le({kOne, kTwo, kHalf})},
        RecordCase{"linearacc", 10, {kOne, kTwo, kHalf}, SENSOR_LINEAR_ACCELERATION, le({kOne, kTwo, kHalf})},
        RecordCase{"orientation", 3, {kOne, kTwo, kHalf}, SENSOR_ORIENTATION, le({kOne, kTwo, kHalf})},
        RecordCase{"gyroraw", 16, {1, 2, 3, 4, 5, 6}, SENSOR_UNCAL_GYROSCOPE, le({1, 2, 3, 4, 5, 6})},
        RecordCase{"magraw", 14, {1, 2, 3, 4, 5, 6}, SENSOR_UNCAL_MAGNETOMETER, le({1, 2, 3, 4, 5, 6})},
        RecordCase{"rv", 11, {1, 2, 3, 4, 0x1FF}, SENSOR_ROTATION_VECTOR, [] {
                       Bytes d = le({1, 2, 3, 4});
                       d.push_back(0xFF);
                       return d;
                   }()},
        RecordCase{"gmrv", 20, {1, 2, 3, 4, 7}, SENSOR_GEOMAG_ROTATION_VECTOR, [] {
                       Bytes d = le({1, 2, 3, 4});
                       d.push_back(7);
                       return d;
                   }()},
        RecordCase{"grv", 15, {1, 2, 3, 4}, SENSOR_GAME_ROTATION_VECTOR, le({1, 2, 3, 4})},
        RecordCase{"pressure", 6, {101325, kOne}, SENSOR_PRESSURE, le({101325})},
        RecordCase{"stepcounter", 19, {0xFFFFFFFF}, SENSOR_STEP_COUNTER, le({0xFFFFFFFF, 0})},
        RecordCase{"smd", 17, {9}, SENSOR_SMD, le({1})},
        RecordCase{"stepdetect", 18, {9}, SENSOR_STEP_DETECTOR, le({1})},
        RecordCase{"tilt", 41, {9, 9}, SENSOR_TILT_DETECTOR, le({1})},
        RecordCase{"pickup", 44, {9}, SENSOR_PICK_UP_GESTURE, le({1})}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.label); });

// Ids 47 and 48 are command answers and are consumed without any event.
TEST_F(QuesselDevice, AnswerRecordsMakeNoEvent) {
    make();
    chip().pushFifo(1, TextFirmware::record(47, 1, {0}));
    chip().pushFifo(1, TextFirmware::record(48, 1, {1, 2, 3, 4, 5}));
    ASSERT_EQ(0, poll());
    EXPECT_TRUE(seen_.empty());
}

struct ActivityCase {
    const char* label;
    uint8_t b[6];  // b0..b5
    std::vector<int32_t> events;
};

std::ostream& operator<<(std::ostream& os, const ActivityCase& c) { return os << c.label; }

class QuesselActivity : public QuesselDevice, public ::testing::WithParamInterface<ActivityCase> {};

TEST_P(QuesselActivity, RoundsGiveTheActivityEvents) {
    const ActivityCase& c = GetParam();
    make();
    // b[3] is widened to uint32_t before the 24-bit shift, so bytes of 0x80 or more cannot
    // overflow an int. The other bytes shift as int within range.
    const uint32_t w0 = c.b[0] | c.b[1] << 8 | c.b[2] << 16 | static_cast<uint32_t>(c.b[3]) << 24;
    const uint32_t w1 = c.b[4] | c.b[5] << 8;
    chip().pushFifo(1, TextFirmware::record(45, 3, {w0, w1}));
    ASSERT_EQ(0, poll());
    std::vector<int32_t> got;
    for (const SensorEvent& e : seen_) {
        EXPECT_EQ(static_cast<uint32_t>(SENSOR_BAC), e.sensor);
        got.push_back(i32(e, 0));
    }
    // Values are compared in delivery order, one SENSOR_BAC event each. In these cases, a zero b5
    // yields no event at all.
    EXPECT_EQ(c.events, got);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, QuesselActivity,
    ::testing::Values(
        ActivityCase{"example", {0, 0, 0, 0, 0x01, 0x04}, {3, -1}},
        ActivityCase{"all_rounds", {0x20, 0x10, 0x08, 0x02, 0x01, 0x03}, {1, -1, -2, -4, -5, -6}},
        ActivityCase{"zero_ends", {0x01, 0x01, 0x00, 0x01, 0x02, 0x01}, {1, -2, -1}},
        ActivityCase{"no_start", {0x01, 0x01, 0x01, 0x01, 0x01, 0x00}, {}},
        ActivityCase{"high_bits_only", {0, 0, 0, 0, 0xC0, 0x40}, {0, 0}},
        ActivityCase{"nothing", {0, 0, 0, 0, 0, 0}, {}}),
    [](const ::testing::TestParamInfo<ActivityCase>& info) { return std::string(info.param.label); });

TEST_F(QuesselDevice, FullMirrorDropsTheLineWhoseEndNeverCameAndGoesOn) {
    // 64-byte mirror; the first poll reads the firmware's boot line so the mirror starts empty.
    make({}, 64);
    ASSERT_EQ(0, poll());  // the boot line
    ASSERT_EQ(1, countSaid("ksd firmware ready"));
    Bytes open = TextFirmware::line(std::string(63, 'z'));
    // The line has no end byte, so it stays pending and fills the mirror exactly. Filling alone
    // logs no warning: the drop happens only when more data must come in.
    open.pop_back();  // 0xFE and 63 characters fill the 64-byte mirror
    chip().pushFifo(1, open);
    ASSERT_EQ(0, poll());
    EXPECT_EQ(64u, dev_.hub.drv.fifos[1].fill);
    EXPECT_TRUE(linesAt(QEL_MSG_LEVEL_WARNING).empty());
    chip().pushFifo(1, TextFirmware::line("after"));
    chip().pushFifo(1, TextFirmware::record(19, 1, {5}));
    // On this poll the 64 pending bytes are dropped with one warning, and then the "after" line
    // and the step record are both handled normally.
    ASSERT_EQ(0, poll());
    EXPECT_EQ((std::vector<std::string>{"Text line without end filled the FIFO mirror: 64 bytes dropped"}),
              linesAt(QEL_MSG_LEVEL_WARNING));
    EXPECT_EQ(1, countSaid("after"));
    ASSERT_EQ(1u, seen_.size());
    EXPECT_EQ(static_cast<uint32_t>(SENSOR_STEP_COUNTER), seen_[0].sensor);
    EXPECT_EQ(0u, dev_.hub.drv.fifos[1].fill);
}

TEST_F(QuesselDevice, StreamGoesOnAfterTheFirmwaresBrokenLine) {
    hubsim::Knobs knobs;
    knobs.textBrokenLine = true;
    // textBrokenLine makes the firmware emit a line with no end, and the 256-byte mirror lets the
    // drop rule come into play during the run.
    make(knobs, 256);
    ASSERT_EQ(0, call(&DeviceRoutines::set_sensor_period, 19, uint32_t{5000}));
    ASSERT_EQ(0, call(&DeviceRoutines::enable_sensor, 19, uint8_t{1}));
    // Without the drop the mirror would stay full, nothing more would be read and the hub's
    // FIFO would overflow (a violation the fixture reports).
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(0, poll());
        // The hub FIFO must stay at 33 bytes or less after every poll, with one step record
        // produced per 5000 µs between polls.
        EXPECT_LE(chip().fifoBytes(1), 33u) << "poll " << i << " left the hub's FIFO growing";
        simUs() += 5000;
    }
    EXPECT_FALSE(linesAt(QEL_MSG_LEVEL_WARNING).empty());
}

}  // namespace
}  // namespace shubtest
