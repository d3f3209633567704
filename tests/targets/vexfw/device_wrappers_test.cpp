// The four wrapper firmware devices over the in-memory line on simulated time: what each offers,
// how long it waits, which answers it keeps, and how the full-scale ranges steer the samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/check_rc.h"
#include "device/errors.h"
#include "firmware_line.h"
#include "targets/vexfw/device_vexfw.h"
#include "vex_wire.h"

using qelsim::VexFwKnobs;
using qelsim::VexFwModel;
using qelsim::VexFwPersonality;
using vextest::Bytes;

namespace {

// One wrapper device under test: its init, the model personality that answers it, the routine slot
// indexes it must fill, its self-test time-out in ms, and whether it keeps a firmware version
// answer.
struct Wrapper {
    const char* name;
    VexFwDeviceInit init;
    VexFwPersonality personality;
    std::vector<int> slots;   // the routine slots it fills
    uint32_t selfTestMs;
    bool keepsVersion;
};

// The self-test waits are 5 s, 10 s, 10 s and 100 s. Only the Qmt45xxx and the Qmt15xxx keep the
// version answer.
const Wrapper kWrappers[] = {
    {"Qmt45xxx", DeviceKsdWrapperQmt45xxx_init, VexFwPersonality::Qmt45xxx,
     {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 14, 15, 16, 18, 19}, 5000, true},
    {"Qmt45273", DeviceKsdWrapperQmt45273_init, VexFwPersonality::Qmt45273,
     {0, 1, 2, 3, 5, 6, 8, 10, 11, 16, 18, 19}, 10000, false},
    {"Qmt45x79", DeviceKsdWrapperQmt45x79_init, VexFwPersonality::Qmt45x79,
     {0, 1, 2, 3, 5, 6, 8, 10, 11, 12, 14, 15, 16, 18, 19}, 10000, false},
    {"Qmt15xxx", DeviceKsdWrapperQmt15xxx_init, VexFwPersonality::Qmt15xxx,
     {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 16, 17, 18, 19}, 100000, true},
};

class WrapperDevice : public vextest::FirmwareLine, public ::testing::WithParamInterface<Wrapper> {
public:
    // The base SetUp first builds the default common device. start then rebuilds both the model
    // and the device for this case's wrapper.
    void SetUp() override {
        FirmwareLine::SetUp();
        start(GetParam().init, VexFwModel::knobsFor(GetParam().personality));
    }
};

// Names each instantiated case after its wrapper, so failures show which device broke.
std::string wrapperName(const ::testing::TestParamInfo<Wrapper>& info) {
    return info.param.name;
}

TEST_P(WrapperDevice, FillsExactlyItsSlots) {
    // The device's routine table is read as pointer slots. Every listed index must be filled and
    // every other index left empty.
    const auto* slots = reinterpret_cast<void* const*>(device_.header.vt);
    for (int i = 0; i < QEL_DEVICE_ROUTINE_COUNT; ++i) {
        SCOPED_TRACE(i);
        const bool listed = std::find(GetParam().slots.begin(), GetParam().slots.end(), i) != GetParam().slots.end();
        EXPECT_EQ(listed, slots[i] != nullptr);
    }
    // A slot it lacks answers "Not implemented" and sends nothing.
    uint8_t reg[1];
    EXPECT_EQ(QEL_ERROR_NOT_IMPLEMENTED,
              call(&DeviceRoutines::read_mems_register, 1, uint16_t{0x10}, reg, uint16_t{1}));
    EXPECT_TRUE(writes_.empty());
    // checkRc turns the code into an exception whose text is "Not implemented: " followed by the
    // given context, so reaching the next line means no throw.
    try {
        checkRc(QEL_ERROR_NOT_IMPLEMENTED, "x");
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string("Not implemented: x"), e.what());
    }
}

TEST_P(WrapperDevice, SelfTestWaitsItsOwnTimeOut) {
    // Silencing EID 0x15 makes self-test run out its own time-out, which must equal the whole
    // simulated sleep.
    model_.knobs().silentEids = {0x15};
    vextest::MessageLog log;
    EXPECT_EQ(QEL_ERROR_TIMEOUT, call(&DeviceRoutines::self_test, 1));
    EXPECT_EQ(GetParam().selfTestMs, slept_);
    EXPECT_TRUE(log.contains(std::string("DeviceKsdWrapper") + GetParam().name + ": timeout while waiting for response"));
    // An answer just before the end is taken; the status is the result.
    model_.knobs().silentEids.clear();
    model_.knobs().selfTestStatus[4] = -1;
    // A status of -1, arriving 20 ms before the wrapper's time-out, is still taken and yields
    // QEL_ERROR_UNSPECIFIED.
    model_.knobs().selfTestDelayUs[4] = (GetParam().selfTestMs - 20) * 1000;
    EXPECT_EQ(QEL_ERROR_UNSPECIFIED, call(&DeviceRoutines::self_test, 4));
}

TEST_P(WrapperDevice, OtherCommandsWaitOneSecondInTenMillisecondCycles) {
    // whoami waits a total of 1000 ms of simulated sleep in every wrapper, whatever its self-test
    // time-out.
    model_.knobs().silentEids = {0x10};
    uint8_t who = 0;
    EXPECT_EQ(QEL_ERROR_TIMEOUT, call(&DeviceRoutines::whoami, &who));
    EXPECT_EQ(1000u, slept_);
    model_.knobs().silentEids.clear();
    EXPECT_EQ(0, call(&DeviceRoutines::whoami, &who));
    EXPECT_EQ(0x45, who);
}

TEST_P(WrapperDevice, KeepsTheVersionAnswerOnlyWhereItReadsVersions) {
    VexCommandArgs args{};
    // Sends the version command directly with a timeout argument of 1000. A wrapper that does not
    // read versions lets the answer pass and times out.
    const int rc = VexFwDevice_send_command(&device_, 0, VEXPRO_EID_GET_FW_VERSION, &args, 1000);
    EXPECT_EQ(GetParam().keepsVersion ? 0 : QEL_ERROR_TIMEOUT, rc);
}

TEST_P(WrapperDevice, SettingReadCopiesAtMostTheAskedLengthAndAnswersTheCount) {
    Bytes stored(12);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(0, call(&DeviceRoutines::set_sensor_config, 1, 4, static_cast<const void*>(stored.data()),
                      uint16_t{12}));
    uint8_t out[64];
    // The 0x55 filler shows where the copy stopped.
    std::memset(out, 0x55, sizeof out);
    // 12 stored bytes and 64 asked: 12 are copied, 12 is returned and byte 12 keeps its filler.
    EXPECT_EQ(12, call(&DeviceRoutines::get_sensor_config, 1, 4, static_cast<void*>(out), uint16_t{64}));
    EXPECT_EQ(stored, Bytes(out, out + 12));
    EXPECT_EQ(0x55, out[12]);
    std::memset(out, 0x55, sizeof out);
    // Asking 8 copies the first 8 stored bytes and returns 8, not the stored 12.
    EXPECT_EQ(8, call(&DeviceRoutines::get_sensor_config, 1, 4, static_cast<void*>(out), uint16_t{8}));
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 8), Bytes(out, out + 8));
    EXPECT_EQ(0x55, out[8]);
    // A status other than 0 is the result; a silent board -4.
    scripted_ = true;
    onWrite_ = [](vextest::FirmwareLine& self) {
        // The scripted answer to EID 0x24 carries status 0xF5 ahead of 70 bytes in all. The test
        // expects the status, not the data, to be the result.
        Bytes answer{0x43, 0x24, 0xF5, 0x04, 0x00};
        answer.resize(70, 0);
        self.script(vextest::frame(answer));
    };
    EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS,
              call(&DeviceRoutines::get_sensor_config, 1, 4, static_cast<void*>(out), uint16_t{64}));
    onWrite_ = nullptr;
    // Resetting slept_ makes the check count only this call's wait: 1500 ms for a setting read,
    // against 1000 ms for whoami.
    slept_ = 0;
    EXPECT_EQ(QEL_ERROR_TIMEOUT, call(&DeviceRoutines::get_sensor_config, 1, 4, static_cast<void*>(out), uint16_t{64}));
    EXPECT_EQ(1500u, slept_);
}

TEST_P(WrapperDevice, MatrixLeavesAsIeeeFloats) {
    const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    EXPECT_EQ(0, call(&DeviceRoutines::set_mounting_matrix, 1, m));
    const Bytes& w = writes_.back();
    // A 69-byte setting payload behind the 4-byte frame header.
    ASSERT_EQ(69u + 4u, w.size());
    // 1.0 as an IEEE float is 0x3F800000, sent little-endian as 00 00 80 3F.
    EXPECT_EQ(Bytes({0x03, 0x23, 0x01, 0x01, 36, 0x00, 0x00, 0x80, 0x3F}), Bytes(w.begin() + 4, w.begin() + 13));
    // The ninth element, -1.0, starts at byte 41: 4 header bytes, 5 setting bytes and eight 4-byte
    // floats lie before it. Its form 0xBF800000 goes little-endian.
    EXPECT_EQ(Bytes({0x00, 0x00, 0x80, 0xBF}), Bytes(w.begin() + 41, w.begin() + 45));
}

// A read that fails is the poll's answer (the board is gone), logged once; a read that finds
// nothing is a quiet board, not a failure.
TEST_P(WrapperDevice, AFailedReadIsLoggedAndFailsThePoll) {
    vextest::MessageLog log;
    // With nothing to read, the poll returns 0 and logs nothing about the read callback.
    EXPECT_EQ(0, call(&DeviceRoutines::poll));
    EXPECT_FALSE(log.contains("serial_read_cb()"));
    readFails_ = true;
    // The read callback's -5 turns into QEL_ERROR_TRANSPORT and is named in the log.
    EXPECT_EQ(QEL_ERROR_TRANSPORT, call(&DeviceRoutines::poll));
    EXPECT_TRUE(log.contains("serial_read_cb() returned -5"));
}

TEST_P(WrapperDevice, ABiasThatDoesNotFitTheWireIsRefused) {
    // 20 000 units of any sensor's Q format are beyond an i16.
    const int32_t q16[3] = {20000 * 65536, 0, 0};
    EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS,
              call(&DeviceRoutines::set_sensor_config, 4, 3, static_cast<const void*>(q16), uint16_t{12}));
    EXPECT_TRUE(writes_.empty());
}

INSTANTIATE_TEST_SUITE_P(Wrappers, WrapperDevice, ::testing::ValuesIn(kWrappers), wrapperName);

// ---- one device at a time

using Wrappers = vextest::FirmwareLine;

// The hub wrapper decodes a binary version answer: 2.7.1, suffix "-hubsim" and crc 0xC0DE1234.
TEST_F(Wrappers, HubWrapperReadsABinaryVersion) {
    start(DeviceKsdWrapperQmt15xxx_init, VexFwModel::knobsFor(VexFwPersonality::Qmt15xxx));
    FwVersion v;
    std::memset(&v, 0x5A, sizeof v);
    EXPECT_EQ(0, call(&DeviceRoutines::get_fw_version, &v));
    EXPECT_EQ(2, v.major);
    EXPECT_EQ(7, v.minor);
    EXPECT_EQ(1, v.patch);
    EXPECT_EQ(std::string("-hubsim"), std::string(v.suffix));
    // The 0x5A fill would show in suffix bytes 8 to 15 if the suffix were not cleared past its
    // text.
    EXPECT_EQ(Bytes(8, 0), Bytes(v.suffix + 8, v.suffix + 16));
    EXPECT_EQ(0xC0DE1234u, v.crc);
}

TEST_F(Wrappers, ImuWrapperReadsATextVersion) {
    // This wrapper parses the model's text version as the common device does, and crc stays 0.
    start(DeviceKsdWrapperQmt45xxx_init, VexFwModel::knobsFor(VexFwPersonality::Qmt45xxx));
    FwVersion v;
    EXPECT_EQ(0, call(&DeviceRoutines::get_fw_version, &v));
    EXPECT_EQ(1, v.major);
    EXPECT_EQ(3, v.patch);
    EXPECT_STREQ("-sim", v.suffix);
    EXPECT_EQ(0u, v.crc);
}

// Copies the first four data bytes of an event as a float, which is the first axis.
float firstFloat(const SensorEvent& e) {
    float x;
    std::memcpy(&x, e.data, sizeof x);
    return x;
}

TEST_F(Wrappers, Qmt45x79BiasIsBoundByTheFullScaleRange) {
    start(DeviceKsdWrapperQmt45x79_init, VexFwModel::knobsFor(VexFwPersonality::Qmt45x79));
    // The device starts at 4 g and Q13. An i16 at Q13 reaches 32767/8192, about 4 g.
    EXPECT_EQ(4, device_.accelFsr);
    EXPECT_EQ(2000, device_.gyroFsr);
    EXPECT_EQ(13, device_.codec.accelQ);
    const float bias[3] = {-5, 0, 0};
    // -5 g lies outside the 4 g range, so the bias is refused and no frame is sent.
    EXPECT_EQ(QEL_ERROR_UNSPECIFIED, call(&DeviceRoutines::set_sensor_bias, 1, bias));
    EXPECT_TRUE(writes_.empty());
    const int32_t eight = 8;
    // A type-5 setting of 8 moves the device to 8 g and Q12, and the model's full scale follows.
    EXPECT_EQ(0, call(&DeviceRoutines::set_sensor_config, 1, 5, static_cast<const void*>(&eight), uint16_t{4}));
    EXPECT_EQ(8, device_.accelFsr);
    EXPECT_EQ(12, device_.codec.accelQ);
    EXPECT_EQ(8, model_.fullScale(1));
    // At 8 g the same -5 g is accepted, which is -20480 at Q12, and it reads back unchanged.
    EXPECT_EQ(0, call(&DeviceRoutines::set_sensor_bias, 1, bias));
    float back[3];
    EXPECT_EQ(0, call(&DeviceRoutines::get_sensor_bias, 1, back));
    EXPECT_FLOAT_EQ(-5.0f, back[0]);
    // The gyroscope's bound is 2000 dps, for sensor 4 and 16 alike.
    const float fast[3] = {0, 2000, 0};
    EXPECT_EQ(QEL_ERROR_UNSPECIFIED, call(&DeviceRoutines::set_sensor_bias, 16, fast));
    // Sample 0x1000 is now 1.0 g.
    scripted_ = true;
    script(vextest::frame({0x83, 0x30, 0x00, 0x01, 1, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 3}));
    EXPECT_EQ(0, call(&DeviceRoutines::poll));
    ASSERT_EQ(1u, events_.size());
    EXPECT_FLOAT_EQ(1.0f, firstFloat(events_[0]));
}

// The status the scripted board answers a range with.
uint8_t g_rangeStatus = 0;

// The board switches range when it answers, whatever status it answers with; a sample it sends
// right behind the answer, in the same read, is already in the new range.
TEST_F(Wrappers, ASampleRightBehindTheRangeAnswerDecodesInTheNewRange) {
    struct Answer {
        uint8_t status;
        int rc;
    };
    // The answer statuses 0, 0xFF and 0x04 give the results 0, QEL_ERROR_UNSPECIFIED and 4. Each
    // pass restarts the device, so accelQ starts again at 13.
    for (const Answer& a : {Answer{0x00, 0}, Answer{0xFF, QEL_ERROR_UNSPECIFIED}, Answer{0x04, 4}}) {
        SCOPED_TRACE(a.rc);
        start(DeviceKsdWrapperQmt45x79_init, VexFwModel::knobsFor(VexFwPersonality::Qmt45x79));
        events_.clear();
        scripted_ = true;
        g_rangeStatus = a.status;
        onWrite_ = [](vextest::FirmwareLine& self) {
            self.script(vextest::frame({0x83, 0x30, 0x00, 0x01, 1, 0, 0, 0, 0x00, 0x20, 0, 0, 0, 0, 3}));  // 1 g at Q13
            self.script(vextest::frame({0x43, 0x23, g_rangeStatus}));
            self.script(vextest::frame({0x83, 0x30, 0x00, 0x01, 2, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 3}));  // 1 g at Q12
        };
        const int32_t eight = 8;
        EXPECT_EQ(a.rc, call(&DeviceRoutines::set_sensor_config, 1, 5, static_cast<const void*>(&eight), uint16_t{4}));
        ASSERT_EQ(2u, events_.size());
        // The first sample, 0x2000 at Q13, and the second, 0x1000 at Q12, both give 1.0. So the
        // second was decoded in the new range although it came in the same read as the answer.
        EXPECT_FLOAT_EQ(1.0f, firstFloat(events_[0]));
        EXPECT_FLOAT_EQ(1.0f, firstFloat(events_[1]));
    }
    onWrite_ = nullptr;
}

TEST_F(Wrappers, Qmt45x79KeepsAnInvalidRangeButNotItsQ) {
    start(DeviceKsdWrapperQmt45x79_init, VexFwModel::knobsFor(VexFwPersonality::Qmt45x79));
    const int32_t five = 5;
    // 5 g is refused with QEL_ERROR_INVALID_ARGUMENTS, yet the test expects it stored in accelFsr
    // while the Q format stays 13.
    EXPECT_EQ(QEL_ERROR_INVALID_ARGUMENTS,
              call(&DeviceRoutines::set_sensor_config, 1, 5, static_cast<const void*>(&five), uint16_t{4}));
    EXPECT_EQ(5, device_.accelFsr);
    EXPECT_EQ(13, device_.codec.accelQ);
    const int32_t dps = 250;
    // 250 dps gives gyro Q7, and 32767/128 is about 256 dps.
    EXPECT_EQ(0, call(&DeviceRoutines::set_sensor_config, 4, 5, static_cast<const void*>(&dps), uint16_t{4}));
    EXPECT_EQ(250, device_.gyroFsr);
    EXPECT_EQ(7, device_.codec.gyroQ);
}

TEST_F(Wrappers, Qmt45273StartsAtQ10And3AndFollowsItsTable) {
    start(DeviceKsdWrapperQmt45273_init, VexFwModel::knobsFor(VexFwPersonality::Qmt45273));
    EXPECT_EQ(10, device_.codec.accelQ);
    EXPECT_EQ(3, device_.codec.gyroQ);
    struct Step {
        int sensor;
        int32_t value;
        uint8_t accelQ, gyroQ;
    };
    // Each step gives the sensor, the range, and the Q pair expected after it. 250 dps keeps gyro
    // Q6 like 500, and 30 on the accelerometer gives Q10.
    const Step steps[] = {{1, 4, 13, 3}, {1, 30, 10, 3}, {4, 500, 10, 6}, {4, 250, 10, 6}, {1, 8, 12, 6}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        // Only the Q formats are checked; the call's result is ignored.
        call(&DeviceRoutines::set_sensor_config, s.sensor, 5, static_cast<const void*>(&s.value), uint16_t{4});
        EXPECT_EQ(s.accelQ, device_.codec.accelQ);
        EXPECT_EQ(s.gyroQ, device_.codec.gyroQ);
    }
    // The range is followed whatever the answer, also when there is none.
    model_.knobs().silentEids = {0x23};
    const int32_t sixteen = 16;
    EXPECT_EQ(QEL_ERROR_TIMEOUT,
              call(&DeviceRoutines::set_sensor_config, 1, 5, static_cast<const void*>(&sixteen), uint16_t{4}));
    // 16 g gives Q11 even though the call timed out.
    EXPECT_EQ(11, device_.codec.accelQ);
}

// A range that went out is followed whatever the firmware answers, or when it does not answer;
// the answer is still the result. Only a frame that could not be written leaves the Q format and
// the stored range as they were.
TEST_F(Wrappers, ARangeThatWentOutIsFollowedWhateverTheAnswer) {
    struct Device {
        const char* name;
        VexFwDeviceInit init;
        VexFwPersonality personality;
        int32_t range;   // an accelerometer range with a Q format other than the first one
        uint8_t qBefore, qAfter;
        int32_t storedBefore;  // the Qmt45x79's stored range (0: the device stores none)
    };
    const Device devices[] = {
        {"Qmt45x79", DeviceKsdWrapperQmt45x79_init, VexFwPersonality::Qmt45x79, 8, 13, 12, 4},
        {"Qmt45273", DeviceKsdWrapperQmt45273_init, VexFwPersonality::Qmt45273, 16, 10, 11, 0},
    };
    struct Outcome {
        const char* name;
        void (*arrange)(vextest::FirmwareLine& line);
        int rc;
        bool throws;
        bool followed;
    };
    // For each outcome: what arrange does before the call, the expected result or a throw, and
    // whether the Q format and the stored range must follow the new range.
    const Outcome outcomes[] = {
        {"taken", [](vextest::FirmwareLine&) {}, 0, false, true},
        {"taken, answered -1", [](vextest::FirmwareLine& line) { line.model_.knobs().settingStatus[5] = -1; },
         QEL_ERROR_UNSPECIFIED, false, true},
        {"taken, answered 4", [](vextest::FirmwareLine& line) { line.model_.knobs().settingStatus[5] = 4; }, 4,
         false, true},
        {"refused", [](vextest::FirmwareLine& line) { line.model_.knobs().refuseSettings[5] = -1; },
         QEL_ERROR_UNSPECIFIED, false, true},
        {"unanswered", [](vextest::FirmwareLine& line) { line.model_.knobs().silentEids = {0x23}; },
         QEL_ERROR_TIMEOUT, false, true},
        {"write short",
         [](vextest::FirmwareLine& line) {
             line.scripted_ = true;  // nothing reaches the board
             line.shortBy_ = 1;
         },
         QEL_ERROR_TRANSPORT, false, false},
        {"write failed",
         [](vextest::FirmwareLine& line) {
             line.scripted_ = true;
             line.writeFails_ = true;
         },
         QEL_ERROR_TRANSPORT, false, false},
        {"write threw",
         [](vextest::FirmwareLine& line) {
             line.scripted_ = true;
             // The write records the frame and then throws. The model never sees the frame, and
             // the exception comes out of call.
             line.writeThrows_ = true;
         },
         0, true, false},
    };
    for (const Device& d : devices) {
        for (const Outcome& o : outcomes) {
            SCOPED_TRACE(std::string(d.name) + " " + o.name);
            start(d.init, VexFwModel::knobsFor(d.personality));
            // arrange runs after start, so its knob changes apply to the freshly built model.
            o.arrange(*this);
            if (o.throws) {
                EXPECT_THROW(call(&DeviceRoutines::set_sensor_config, 1, 5, static_cast<const void*>(&d.range),
                                  uint16_t{4}),
                             std::runtime_error);
            } else {
                EXPECT_EQ(o.rc, call(&DeviceRoutines::set_sensor_config, 1, 5, static_cast<const void*>(&d.range),
                                     uint16_t{4}));
            }
            EXPECT_EQ(o.followed ? d.qAfter : d.qBefore, device_.codec.accelQ);
            // Only the Qmt45x79 case has a stored range to check.
            if (d.storedBefore != 0) {
                EXPECT_EQ(o.followed ? d.range : d.storedBefore, device_.accelFsr);
            }
            // The next setting's answer does not bring a dropped range back.
            scripted_ = false;
            // Clears every fault, so the next setting goes through the model normally.
            shortBy_ = 0;
            writeFails_ = false;
            writeThrows_ = false;
            model_.knobs().silentEids.clear();
            const int32_t one = 1;
            // A type-4 setting of 1, unrelated to the range. Its answer must not bring the range's
            // Q format back.
            call(&DeviceRoutines::set_sensor_config, 1, 4, static_cast<const void*>(&one), uint16_t{4});
            EXPECT_EQ(o.followed ? d.qAfter : d.qBefore, device_.codec.accelQ);
        }
    }
}

TEST_F(Wrappers, Qmt45273DeliversTypesItDoesNotConvertWithZeroData) {
    // The packet is for sensor 36 at timestamp 7. Its 16 data bytes run 0x11, 0x22, and so on up
    // to 0xFF, and the sixteenth, 0x110, wraps to 0x10.
    Bytes packet{0x83, 0x30, 0x00, 36, 7, 0, 0, 0};
    for (int i = 0; i < 16; ++i) packet.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
    for (auto init : {DeviceKsdWrapperQmt45273_init, DeviceKsdWrapperQmt45xxx_init}) {
        // Without knobs, start uses the default ones.
        start(init);
        events_.clear();
        scripted_ = true;
        script(vextest::frame(packet));
        EXPECT_EQ(0, call(&DeviceRoutines::poll));
        ASSERT_EQ(1u, events_.size());
        EXPECT_EQ(36u, events_[0].sensor);
        EXPECT_EQ(7u, events_[0].timestamp);
        const bool converted = init == DeviceKsdWrapperQmt45xxx_init;
        // The Qmt45xxx event carries nonzero data. The Qmt45273 event's 64 data bytes are all
        // zero.
        EXPECT_EQ(converted, Bytes(events_[0].data, events_[0].data + 64) != Bytes(64, 0));
    }
}

TEST_F(Wrappers, OnlyTheHubWrapperKeepsPolledSensorData) {
    start(DeviceKsdWrapperQmt15xxx_init, VexFwModel::knobsFor(VexFwPersonality::Qmt15xxx));
    SensorEvent e;
    // The hub wrapper answers a sensor-data read for sensor 1.
    EXPECT_EQ(0, call(&DeviceRoutines::get_sensor_data, 1, &e));
    EXPECT_EQ(1u, e.sensor);
    start(DeviceKsdWrapperQmt45xxx_init);
    VexCommandArgs args{};
    // The Qmt45xxx lets a sensor-data answer pass, so even a direct send times out.
    EXPECT_EQ(QEL_ERROR_TIMEOUT, VexFwDevice_send_command(&device_, 1, VEXPRO_EID_GET_SENSOR_DATA, &args, 1000));
}

TEST_F(Wrappers, AShortBiasAnswerIsATransportError) {
    start(DeviceKsdWrapperQmt45xxx_init);
    float bias[3];
    EXPECT_EQ(QEL_ERROR_TRANSPORT, call(&DeviceRoutines::get_sensor_bias, 1, bias));  // never set: 0 bytes
}

TEST_F(Wrappers, WrapperMessagesCarryTheirPrefixAndIgnoreFrameSizes) {
    start(DeviceKsdWrapperQmt45xxx_init);
    vextest::MessageLog log;
    scripted_ = true;
    // A frame that claims 2 bytes around a 3-byte answer: the wrappers do not check sizes, so the
    // codec still takes the answer from the bytes of the next frame.
    script({0x12});
    script({0x55, 0xAA, 0x02, 0x00, 0x43, 0x10, 0x55, 0xAA, 0x01, 0x00, 0x07});
    uint8_t who = 0;
    EXPECT_EQ(0, call(&DeviceRoutines::whoami, &who));
    EXPECT_EQ(7, who);
    // The log line carries the wrapper's own prefix.
    EXPECT_TRUE(log.contains("DeviceKsdWrapperQmt45xxx: ERROR event with value -1 received from VexPro transport"));
}

}  // namespace
