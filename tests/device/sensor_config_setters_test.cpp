// The shared hub configuration setters over a scripted device: which value texts each accepts,
// the record it sends (sensor, type, bytes), what a refused value sends (nothing), the exact
// message of a failed device answer, and the device lock around the call.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/sensor_config_setters.h"
#include "client_fixture.h"

namespace devtest {
namespace {

using Setter = std::function<bool(DeviceClient&, const std::string&)>;

// Pairs a setter with a name for messages and traces. call adapts every setter to the (client,
// value) form.
struct NamedSetter {
    const char* name;
    Setter call;
};

// Except for Custom, each setter sends to a fixed sensor: 32 for the accelerometer, 33 for the
// gyroscope and 38 for the temperature, as the table below shows.
const NamedSetter kAccFsr{"AccFSR", setSensorConfigAccFSR};
const NamedSetter kGyroFsr{"GyroFSR", setSensorConfigGyroFSR};
const NamedSetter kAccBw{"AccBW", setSensorConfigAccBW};
const NamedSetter kGyroBw{"GyroBW", setSensorConfigGyroBW};
const NamedSetter kTemp{"QVARMPIDTemp", setSensorConfigQVARMPIDTemp};
// Custom on sensor 5: the only setter that sends to the sensor it is given.
const NamedSetter kCustom5{"Custom(5)", [](DeviceClient& c, const std::string& v) {
                               // The lambda fixes sensor 5, so Custom fits the two-argument Setter
                               // form.
                               return setSensorConfigCustom(c, 5, v);
                           }};

// For a refused value, sensor, type and bytes are left at zero or empty, because they are not
// checked.
struct SetterCase {
    NamedSetter setter;
    std::string value;
    bool accepted;
    int sensor;                  // of the record sent when accepted
    int type;
    std::vector<uint8_t> bytes;
};

// Gives gtest a readable name for each parameter in failure output.
std::ostream& operator<<(std::ostream& os, const SetterCase& c) {
    return os << c.setter.name << "(\"" << c.value << "\")";
}

class SetterTable : public ClientTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(SetterTable, SendsTheRecordOfAnAcceptedValueAndNothingOtherwise) {
    const SetterCase& c = GetParam();
    // -1 means the routine was never reached. Otherwise it holds the lock depth seen inside the
    // routine.
    int depthInRoutine = -1;
    fake.onCall(FakeDevice::SET_SENSOR_CONFIG, [&](const FakeDevice::Call&) {
        depthInRoutine = locker.depth;
        return 0;
    });
    EXPECT_EQ(c.accepted, c.setter.call(client, c.value));
    const auto calls = fake.callsTo(FakeDevice::SET_SENSOR_CONFIG);
    if (!c.accepted) {
        EXPECT_TRUE(calls.empty());
        return;
    }
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(c.sensor, calls[0].sensor);
    // args[0] is the config type and args[1] the byte count. data holds the bytes themselves.
    ASSERT_EQ(2u, calls[0].args.size());
    EXPECT_EQ(c.type, calls[0].args[0]);
    EXPECT_EQ(static_cast<long long>(c.bytes.size()), calls[0].args[1]);
    EXPECT_EQ(c.bytes, calls[0].data);
    // The lock is held exactly once while the routine runs and is released afterwards.
    EXPECT_EQ(1, depthInRoutine) << "the routine runs under the device lock";
    EXPECT_EQ(0, locker.depth);
}

// A 16-bit value in little-endian order: 420 = 0x01A4, so u16(420) = {0xA4, 0x01}.
std::vector<uint8_t> u16(unsigned v) { return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)}; }

// The types are 129 for FSR, 130 for BW, 131 for custom and 132 for temperature. FSR and BW values
// are matched as text, so "04", " 4" and "4 " are refused even though they read as 4. The
// temperature is one byte and accepts -128..255, so both -1 and 255 give 0xFF. An empty custom
// buffer is accepted and sends zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Setters, SetterTable,
    ::testing::Values(
        // Accelerometer full scale: the four ranges, compared as text.
        SetterCase{kAccFsr, "2", true, 32, 129, u16(2)},
        SetterCase{kAccFsr, "4", true, 32, 129, u16(4)},
        SetterCase{kAccFsr, "8", true, 32, 129, u16(8)},
        SetterCase{kAccFsr, "16", true, 32, 129, {0x10, 0x00}},
        SetterCase{kAccFsr, "04", false, 0, 0, {}},
        SetterCase{kAccFsr, " 4", false, 0, 0, {}},
        SetterCase{kAccFsr, "4 ", false, 0, 0, {}},
        SetterCase{kAccFsr, "3", false, 0, 0, {}},
        SetterCase{kAccFsr, "", false, 0, 0, {}},
        SetterCase{kAccFsr, "250", false, 0, 0, {}},
        // Gyroscope full scale.
        SetterCase{kGyroFsr, "250", true, 33, 129, u16(250)},
        SetterCase{kGyroFsr, "500", true, 33, 129, u16(500)},
        SetterCase{kGyroFsr, "1000", true, 33, 129, u16(1000)},
        SetterCase{kGyroFsr, "2000", true, 33, 129, {0xD0, 0x07}},
        SetterCase{kGyroFsr, "16", false, 0, 0, {}},
        SetterCase{kGyroFsr, "2000.0", false, 0, 0, {}},
        // Accelerometer bandwidth.
        SetterCase{kAccBw, "420", true, 32, 130, {0xA4, 0x01}},
        SetterCase{kAccBw, "218", true, 32, 130, u16(218)},
        SetterCase{kAccBw, "99", true, 32, 130, u16(99)},
        SetterCase{kAccBw, "45", true, 32, 130, u16(45)},
        SetterCase{kAccBw, "21", true, 32, 130, u16(21)},
        SetterCase{kAccBw, "10", true, 32, 130, u16(10)},
        SetterCase{kAccBw, "5", true, 32, 130, u16(5)},
        SetterCase{kAccBw, "176", false, 0, 0, {}},
        // Gyroscope bandwidth.
        SetterCase{kGyroBw, "176", true, 33, 130, {176, 0}},
        SetterCase{kGyroBw, "92", true, 33, 130, u16(92)},
        SetterCase{kGyroBw, "41", true, 33, 130, u16(41)},
        SetterCase{kGyroBw, "20", true, 33, 130, u16(20)},
        SetterCase{kGyroBw, "10", true, 33, 130, u16(10)},
        SetterCase{kGyroBw, "5", true, 33, 130, u16(5)},
        SetterCase{kGyroBw, "177", false, 0, 0, {}},
        SetterCase{kGyroBw, "420", false, 0, 0, {}},
        // PID temperature: one byte, the signed and unsigned byte ranges both pass.
        SetterCase{kTemp, "25", true, 38, 132, {25}},
        SetterCase{kTemp, "255", true, 38, 132, {0xFF}},
        SetterCase{kTemp, "-128", true, 38, 132, {0x80}},
        SetterCase{kTemp, "-1", true, 38, 132, {0xFF}},
        SetterCase{kTemp, "0", true, 38, 132, {0}},
        SetterCase{kTemp, "300", false, 0, 0, {}},
        SetterCase{kTemp, "256", false, 0, 0, {}},
        SetterCase{kTemp, "-129", false, 0, 0, {}},
        // Custom: the bytes as they are, to the sensor given.
        SetterCase{kCustom5, std::string("\x01\xff\x00", 3), true, 5, 131, {0x01, 0xFF, 0x00}},
        SetterCase{kCustom5, "", true, 5, 131, {}}));

TEST_F(ClientTest, SettersIgnoreTheSensorOfTheCommandExceptCustom) {
    ASSERT_TRUE(setSensorConfigAccFSR(client, "4"));
    ASSERT_TRUE(setSensorConfigCustom(client, 38, "ab"));
    // The sensor value 0x80000001 is passed on unchanged, seen as an int.
    ASSERT_TRUE(setSensorConfigCustom(client, 0x80000001, "ab"));  // a wake-up sensor value
    const auto calls = fake.callsTo(FakeDevice::SET_SENSOR_CONFIG);
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(32, calls[0].sensor);
    EXPECT_EQ(38, calls[1].sensor);
    EXPECT_EQ(static_cast<int>(0x80000001), calls[2].sensor);
}

TEST_F(ClientTest, TempThatIsNoNumberRaisesTheConversionErrorAndSendsNothing) {
    // The standard conversion exceptions pass through: invalid_argument for "abc" and out_of_range
    // for too many digits. In both cases nothing is sent and the lock depth is back at 0.
    EXPECT_THROW(setSensorConfigQVARMPIDTemp(client, "abc"), std::invalid_argument);
    EXPECT_THROW(setSensorConfigQVARMPIDTemp(client, "99999999999999999999"), std::out_of_range);
    EXPECT_EQ(0u, fake.count(FakeDevice::SET_SENSOR_CONFIG));
    EXPECT_EQ(0, locker.depth);
}

TEST_F(ClientTest, TempLogsTheNumberAtDebugLevelBeforeSending) {
    ASSERT_TRUE(setSensorConfigQVARMPIDTemp(client, "42"));
    // The logged text ends with a space after the number.
    EXPECT_EQ((std::vector<LogLine>{{QEL_MSG_LEVEL_DEBUG, "setSensorConfigQVARMPIDTemp 42 "}}), logLines());
}

struct FailCase {
    NamedSetter setter;
    std::string value;
    int rc;
    std::string message;
};

class SetterFailure : public ClientTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(SetterFailure, NegativeAnswerRaisesTheSettersMessageAndReleasesTheLock) {
    const FailCase& c = GetParam();
    SCOPED_TRACE(std::string(c.setter.name) + " " + c.value);
    fake.script(FakeDevice::SET_SENSOR_CONFIG, {c.rc});
    // The message is the error text for rc, then ": ", then the setter's own text. The lock is
    // released even though the setter throws.
    EXPECT_EQ(c.message, thrown([&] { c.setter.call(client, c.value); }));
    EXPECT_EQ(0, locker.depth);
}

INSTANTIATE_TEST_SUITE_P(
    Setters, SetterFailure,
    ::testing::Values(
        FailCase{kAccFsr, "4", -3, "Transport error: Fail to set FSR for acc sensor"},
        FailCase{kGyroFsr, "250", -4, "Timeout, action did not complete in time: Fail to set FSR for gyro sensor"},
        FailCase{kAccBw, "5", -3, "Transport error: Fail to set BW for acc sensor"},
        FailCase{kGyroBw, "176", -3, "Transport error: Fail to set BW for gyro sensor"},
        FailCase{kCustom5, "x", -5, "Wrong size error: Fail to set the buffer for the sensor"},
        FailCase{kTemp, "20", -1, "Unspecified error: Fail to set PID temperature for QVARM"}));

TEST_F(ClientTest, SetterOnADeviceWithoutTheRoutineRaisesNotImplemented) {
    // A missing routine gives the "Not implemented" text with the same message form.
    fake.setNull(FakeDevice::SET_SENSOR_CONFIG);
    EXPECT_EQ("Not implemented: Fail to set FSR for acc sensor",
              thrown([&] { setSensorConfigAccFSR(client, "2"); }));
}

TEST_F(ClientTest, PositiveDeviceAnswerIsSuccess) {
    // Only a negative answer fails; a positive one such as 3 counts as success.
    fake.script(FakeDevice::SET_SENSOR_CONFIG, {3});
    EXPECT_TRUE(setSensorConfigGyroFSR(client, "500"));
}

}  // namespace
}  // namespace devtest
