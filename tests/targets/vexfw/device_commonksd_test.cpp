// DeviceCommonKsd over an in-memory serial line on simulated time: the firmware model answers,
// or the test scripts the bytes the board sends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/os.h"
#include "device/qel_msg.h"
#include "sim/vexfw/vexfw_model.h"
#include "targets/vexfw/device_vexfw.h"
#include "firmware_line.h"
#include "vex_wire.h"

using qelsim::VexFwModel;

namespace {

using Bytes = std::vector<uint8_t>;

// The common firmware's device; FirmwareLine builds it by default.
using CommonKsd = vextest::FirmwareLine;

// The whoami command leaves as one six-byte frame. Its third and fourth bytes, 0x02 0x00, are the
// little-endian count of the two payload bytes that follow, and the default model answers 0x45.
TEST_F(CommonKsd, WhoamiFrameAndAnswer) {
    uint8_t who = 0;
    EXPECT_EQ(0, call(&DeviceRoutines::whoami, &who));
    EXPECT_EQ(0x45, who);
    ASSERT_EQ(1u, writes_.size());
    EXPECT_EQ(Bytes({0x55, 0xAA, 0x02, 0x00, 0x03, 0x10}), writes_[0]);
}

// With EID 0x10 silenced, the call returns -4 and leaves who at its earlier 0x11. The simulated
// sleeps add up to exactly 1000 ms before the device gives up.
TEST_F(CommonKsd, SilentBoardTimesOutAfterItsCycles) {
    vextest::MessageLog log;
    model_.knobs().silentEids = {0x10};
    uint8_t who = 0x11;
    EXPECT_EQ(-4, call(&DeviceRoutines::whoami, &who));
    EXPECT_EQ(0x11, who);
    EXPECT_EQ(1000u, slept_);
    EXPECT_TRUE(log.contains("DeviceCommonKsd: timeout while waiting for response"));
}

TEST_F(CommonKsd, EventsAreDeliveredInsideTheWait) {
    scripted_ = true;
    // The samples and the answer reach the line only once the command has been written, so the two
    // events can only come from reads made while the device waits for the answer.
    onWrite_ = [](vextest::FirmwareLine& self) {
        const Bytes sample = vextest::frame({0x83, 0x30, 0x00, 0x01, 1, 0, 0, 0, 0x00, 0x08, 0, 0, 0, 0, 3});
        self.script(sample);
        self.script(sample);
        self.script(vextest::frame({0x43, 0x1B, 0x00}));
    };
    EXPECT_EQ(0, call(&DeviceRoutines::set_sensor_period, 1, uint32_t{20000}));
    // 20000 is 0x4E20, so it goes out as the little-endian 32-bit bytes 0x20 0x4E 0x00 0x00. The
    // 0x07 0x00 before the payload counts its seven bytes.
    EXPECT_EQ(Bytes({0x55, 0xAA, 0x07, 0x00, 0x03, 0x1B, 0x01, 0x20, 0x4E, 0x00, 0x00}), writes_.at(0));
    ASSERT_EQ(2u, events_.size());
    float x;
    // The sample's first axis is 0x0800, or 2048, and the test expects it to decode to 1.0 at Q11.
    std::memcpy(&x, events_[0].data, sizeof x);
    EXPECT_FLOAT_EQ(1.0f, x);
}

TEST_F(CommonKsd, OnlyTheAnswerToTheSentEidIsTaken) {
    vextest::MessageLog log;
    scripted_ = true;
    onWrite_ = [](vextest::FirmwareLine& self) {
        self.script(vextest::frame({0x43, 0x19, 0x00}));  // a late answer to another command
        // The status byte 0xF5, read as a signed byte, is -11, and that becomes the call's result.
        self.script(vextest::frame({0x43, 0x1A, 0xF5}));
    };
    EXPECT_EQ(-11, call(&DeviceRoutines::enable_sensor, 1, uint8_t{0}));
    EXPECT_TRUE(log.contains("DeviceCommonKsd: answer to EID 0x19 while waiting for 0x1a, dropped"));
}

TEST_F(CommonKsd, ALateAnswerToTheSameEidServesTheNextCommand) {
    // The answer comes 1.5 s after the command, so the first call times out at 1 s. The second
    // call's wait starts about then and meets that stale EID 0x19 answer half a second in. That is
    // why it succeeds even with the model silenced.
    model_.knobs().delayUs[0x19] = 1500000;  // after the 1000-cycle time-out
    EXPECT_EQ(-4, call(&DeviceRoutines::enable_sensor, 1, uint8_t{1}));
    model_.knobs().silentEids = {0x19};
    EXPECT_EQ(0, call(&DeviceRoutines::enable_sensor, 1, uint8_t{1}));
}

TEST_F(CommonKsd, AnAnswerArrivingInTheLastCycleIsNoTimeout) {
    // 999 ms still lies inside the 1000 ms wait, so the answer counts.
    model_.knobs().delayUs[0x11] = 999000;
    EXPECT_EQ(0, call(&DeviceRoutines::reset));
}

TEST_F(CommonKsd, ShortWriteFailsTheCommand) {
    // Each write reports one byte fewer than the frame length.
    shortBy_ = 1;
    EXPECT_EQ(-3, call(&DeviceRoutines::reset));
    EXPECT_EQ(0u, slept_);  // no wait for an answer to a command that did not leave
}

TEST_F(CommonKsd, SettingLengthMustMatch) {
    // The model itself receives a set-setting frame for a type-4 setting of declared length 0x0C,
    // padded with 0x11 to a 69-byte payload. The device's reads then find a 12-byte setting.
    Bytes set{0x03, 0x23, 0x01, 0x04, 0x0C};
    set.resize(69, 0x11);
    const Bytes f = vextest::frame(set);
    model_.receive(f.data(), f.size(), 0);
    // Drops the model's answer to that frame, so it cannot be read back as the answer to the first
    // get.
    model_.takeWrites();
    uint8_t out[64];
    // Asking 64 bytes of the 12-byte setting fails with -3. Asking exactly 12 returns 12, with the
    // last byte being the 0x11 padding. Asking 8 is refused with -5.
    EXPECT_EQ(-3, call(&DeviceRoutines::get_sensor_config, 1, 4, static_cast<void*>(out), uint16_t{64}));
    EXPECT_EQ(12, call(&DeviceRoutines::get_sensor_config, 1, 4, static_cast<void*>(out), uint16_t{12}));
    EXPECT_EQ(0x11, out[11]);
    EXPECT_EQ(-5, call(&DeviceRoutines::get_sensor_config, 1, 4, static_cast<void*>(out), uint16_t{8}));
}

TEST_F(CommonKsd, BiasRoundTripAndItsRange) {
    const float bias[3] = {0.5f, -0.25f, 1.0f};
    EXPECT_EQ(0, call(&DeviceRoutines::set_sensor_bias, 1, bias));
    // The bias goes out as i16 at Q11. 0.5·2048 = 1024 = 0x0400, -0.25·2048 = -512 = 0xFE00 and
    // 1.0·2048 = 0x0800, each little-endian. They follow the type 3 and length 12 bytes, and the
    // slice starts at byte 4 to skip the frame header.
    EXPECT_EQ(Bytes({0x03, 0x23, 0x01, 0x03, 0x0C, 0x00, 0x04, 0x00, 0xFE, 0x00, 0x08}),
              Bytes(writes_.back().begin() + 4, writes_.back().begin() + 15));
    float back[3] = {};
    EXPECT_EQ(12, call(&DeviceRoutines::get_sensor_bias, 1, back));
    EXPECT_FLOAT_EQ(0.5f, back[0]);
    EXPECT_FLOAT_EQ(-0.25f, back[1]);
    EXPECT_FLOAT_EQ(1.0f, back[2]);
    // From here, each refused call must leave without writing a frame, which is checked against
    // this count.
    const size_t sent = writes_.size();
    const float tooLarge[3] = {20.0f, 0, 0};  // 20 g does not fit an i16 at Q11
    EXPECT_EQ(-11, call(&DeviceRoutines::set_sensor_bias, 1, tooLarge));
    // A NaN in any axis is refused the same way as an out-of-range value.
    const float nan[3] = {0, NAN, 0};
    EXPECT_EQ(-11, call(&DeviceRoutines::set_sensor_bias, 1, nan));
    const int32_t q16[3] = {20 * 65536, 0, 0};  // the same through the setting of type 3
    EXPECT_EQ(-11, call(&DeviceRoutines::set_sensor_config, 1, 3, static_cast<const void*>(q16), uint16_t{12}));
    EXPECT_EQ(sent, writes_.size());
    float gyro[3];
    EXPECT_EQ(-3, call(&DeviceRoutines::get_sensor_bias, 4, gyro));  // never set: length 0
}

TEST_F(CommonKsd, FifoSizeFromParametersFiveAndSix) {
    uint16_t size = 0;
    // Called directly rather than through the routine table. The expected frames read parameters 5
    // and 6 in that order, one frame each.
    EXPECT_EQ(0, DeviceCommonKsd_get_fifo_size(&device_, &size));
    EXPECT_EQ(512, size);
    ASSERT_EQ(2u, writes_.size());
    EXPECT_EQ(Bytes({0x03, 0x22, 0x00, 0x05}), Bytes(writes_[0].begin() + 4, writes_[0].end()));
    EXPECT_EQ(Bytes({0x03, 0x22, 0x00, 0x06}), Bytes(writes_[1].begin() + 4, writes_[1].end()));
}

TEST_F(CommonKsd, MemsRegistersOneCommandAByte) {
    const uint8_t values[4] = {1, 2, 3, 4};
    // Four bytes from 0x4B go out as four single-register writes, so register 0x4E, the fourth,
    // holds the last value 4.
    EXPECT_EQ(0, call(&DeviceRoutines::write_mems_register, 1, uint16_t{0x4B}, values, uint16_t{4}));
    EXPECT_EQ(4, model_.reg(1, 0x4E));
    uint8_t out[4] = {};
    EXPECT_EQ(0, call(&DeviceRoutines::read_mems_register, 1, uint16_t{0x4B}, out, uint16_t{4}));
    EXPECT_EQ(Bytes({1, 2, 3, 4}), Bytes(out, out + 4));
    // Four write frames plus four read frames make eight.
    EXPECT_EQ(8u, writes_.size());
    EXPECT_EQ(Bytes({0x03, 0x26, 0x01, 0x4E}), Bytes(writes_.back().begin() + 4, writes_.back().end()));
    const size_t sent = writes_.size();
    // Three bytes from 0xFE would run to address 0x100. The call is refused with -11 before any
    // frame is sent.
    EXPECT_EQ(-11, call(&DeviceRoutines::read_mems_register, 1, uint16_t{0xFE}, out, uint16_t{3}));
    EXPECT_EQ(sent, writes_.size());
    // A failing byte does not stop the loop; the errors are or-ed, the later values not stored.
    model_.knobs().silentEids = {0x26};
    out[0] = out[1] = 0x77;
    // Both read frames still leave and both time out, and -4 or-ed with -4 stays -4. out[1] keeps
    // its 0x77 filler.
    EXPECT_EQ(-4, call(&DeviceRoutines::read_mems_register, 1, uint16_t{0x4B}, out, uint16_t{2}));
    EXPECT_EQ(sent + 2, writes_.size());
    EXPECT_EQ(0x77, out[1]);
}

// One case: the version text the model reports and the fields expected to be parsed from it.
struct VersionCase {
    const char* text;
    int major, minor, patch;
    const char* suffix;
};

class CommonKsdVersion : public CommonKsd, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(CommonKsdVersion, ParsesTheText) {
    model_.knobs().version = GetParam().text;
    FwVersion v;
    // Filling with 0x5A shows that each checked field, crc included, was written by the call
    // rather than left over.
    std::memset(&v, 0x5A, sizeof v);
    EXPECT_EQ(0, call(&DeviceRoutines::get_fw_version, &v));
    EXPECT_EQ(GetParam().major, v.major);
    EXPECT_EQ(GetParam().minor, v.minor);
    EXPECT_EQ(GetParam().patch, v.patch);
    EXPECT_STREQ(GetParam().suffix, v.suffix);
    EXPECT_EQ(0u, v.crc);
}

// Text without dotted numbers and an over-long run of digits both parse to 0.0.0 with an empty
// suffix, and the call still returns 0.
INSTANTIATE_TEST_SUITE_P(Texts, CommonKsdVersion,
                         ::testing::Values(VersionCase{"1.2.3-beta", 1, 2, 3, "-beta"},
                                           VersionCase{"1.2.3-sim", 1, 2, 3, "-sim"},
                                           VersionCase{"4.5.6", 4, 5, 6, ""}, VersionCase{"abc", 0, 0, 0, ""},
                                           VersionCase{"123456789012345", 0, 0, 0, ""}));

TEST_F(CommonKsd, MatrixGoesAsQ30Words) {
    const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(0, call(&DeviceRoutines::set_mounting_matrix, 1, m));
    const Bytes& w = writes_.back();
    // 1.0 at Q30 is 0x40000000, sent little-endian as 00 00 00 40. The ninth word, read back at
    // offset 32, is 1.0 again.
    EXPECT_EQ(Bytes({0x03, 0x23, 0x01, 0x01, 36, 0x00, 0x00, 0x00, 0x40}), Bytes(w.begin() + 4, w.begin() + 13));
    uint8_t back[36];
    EXPECT_EQ(36, call(&DeviceRoutines::get_sensor_config, 1, 1, static_cast<void*>(back), uint16_t{36}));
    EXPECT_EQ(Bytes({0x00, 0x00, 0x00, 0x40}), Bytes(back + 32, back + 36));
}

TEST_F(CommonKsd, GetSensorDataGivesThePolledEvent) {
    SensorEvent e;
    // The default model answers a sensor-data read for sensor 1 with status 3, and the third axis
    // at data + 8 is 1.0.
    EXPECT_EQ(0, call(&DeviceRoutines::get_sensor_data, 1, &e));
    EXPECT_EQ(1u, e.sensor);
    EXPECT_EQ(3u, e.status);
    float z;
    std::memcpy(&z, e.data + 8, sizeof z);
    EXPECT_FLOAT_EQ(1.0f, z);
}

TEST_F(CommonKsd, PollReadsOnceAndFailsOnAReadError) {
    model_.knobs().clockStartUs = 0;
    scripted_ = true;
    // The scripted sample is for sensor 4 and carries timestamp 9, which the event keeps.
    script(vextest::frame({0x83, 0x30, 0x00, 0x04, 9, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 2}));
    EXPECT_EQ(0, call(&DeviceRoutines::poll));
    ASSERT_EQ(1u, events_.size());
    EXPECT_EQ(4u, events_[0].sensor);
    EXPECT_EQ(9u, events_[0].timestamp);
    readFails_ = true;
    // The read callback's -5 makes the poll return -3.
    EXPECT_EQ(-3, call(&DeviceRoutines::poll));
}

TEST_F(CommonKsd, InjectAndHandshake) {
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    // 300 bytes counting 0..255 and wrapping. The last frame written is 520 bytes, a 4-byte header
    // plus 516, and the model ends up holding exactly the 300 bytes.
    EXPECT_EQ(0, DeviceCommonKsd_inject_data(&device_, data.data(), 300));
    EXPECT_EQ(516u + 4u, writes_.back().size());
    EXPECT_EQ(data, model_.injectedBytes());
    // The handshake mode is asked of the model on each call: 0 by default, then 1 once the knob
    // changes.
    EXPECT_EQ(0, DeviceCommonKsd_get_handshake_mode(&device_));
    model_.knobs().handshake = 1;
    EXPECT_EQ(1, DeviceCommonKsd_get_handshake_mode(&device_));
}

TEST_F(CommonKsd, TwentyRoutines) {
    int present = 0;
    // Reads the routine table as QEL_DEVICE_ROUTINE_COUNT pointer slots and counts the filled
    // ones. This relies on the table holding only pointer-sized members.
    const auto* slots = reinterpret_cast<void* const*>(&DeviceCommonKsd_routines);
    for (int i = 0; i < QEL_DEVICE_ROUTINE_COUNT; ++i) present += slots[i] != nullptr;
    EXPECT_EQ(20, present);
    EXPECT_EQ(nullptr, DeviceCommonKsd_routines.load);
    EXPECT_EQ(nullptr, DeviceCommonKsd_routines.set_running_state);
}

}  // namespace
