// The configuration keys of the sensor-hub clients against HubSim: which keys each client takes,
// the command-17 record the hub receives for a key, the values and sensors a key refuses (nothing
// sent), and what getconfig makes of the hub's answer.
#include <memory>
#include <stdexcept>
#include <string>

#include "adapters/core/host_adapter_client.h"
#include "device/sensor_types.h"
#include "shub_fixture.h"
#include "support/thrown.h"
#include "targets/shub/device_client_qmt15xxx.h"

namespace shubtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Hub numbers of the variant-1 map for the host sensors the keys address.
constexpr uint8_t kHubAcc = 1, kHubGyr = 4, kHubRawAcc = 33, kHubRawGyr = 37, kHubQvarm = 32;
// Command codes for set and get configuration; configCommands keeps only these two, so any other
// traffic the hub sees after set-up is ignored by the checks.
constexpr uint8_t kCmdSetConfig = 17, kCmdGetConfig = 18;

enum class Variant { Qmt1521x, Qmt15205 };

class HubClientConfig : public HubFixture {
protected:
    // Builds a client of the chosen variant (kShubQmt15205 or kShubQmt1521x) wired to the
    // simulator's serial HAL, runs its set-up, then records how many commands the hub has seen and
    // clears the captured log, so later checks see only what the test itself causes.
    void make(Variant variant) {
        start();
        adapter_.serif = serif_->hal();
        TargetSpec spec;
        spec.adapter = &adapter_;
        client_ = std::make_unique<DeviceClientQmt15xxx>(variant == Variant::Qmt15205 ? kShubQmt15205 : kShubQmt1521x,
                                                         spec, 0);
        client_->setup();
        // Taken after setup(), so the commands set-up sends are never counted as configuration
        // traffic.
        sentBefore_ = chip().commands().size();
        captured().clear();
    }
    // The configuration commands the hub received since set-up.
    std::vector<hubsim::Command> configCommands() const {
        std::vector<hubsim::Command> out;
        const auto& all = chip_->commands();
        // Scans only from sentBefore_ onward; earlier commands belong to set-up.
        for (size_t i = sentBefore_; i < all.size(); ++i) {
            if (all[i].code == kCmdSetConfig || all[i].code == kCmdGetConfig) out.push_back(all[i]);
        }
        return out;
    }
    // "true", "false" or the message of the exception.
    std::string set(int sensor, const std::string& key, const std::string& value) {
        std::string result;
        const std::string thrown =
            qeltest::thrownMessage([&] { result = client_->setSensorConfigLocked(sensor, key, value) ? "true" : "false"; });
        // result stays empty only if the call threw before assigning, because a returned bool
        // always becomes "true" or "false"; so an empty result selects the exception text.
        return result.empty() ? thrown : result;
    }
    // Same pattern for getSensorConfigLocked; out is passed straight through, so whatever the
    // client writes there is what the test sees.
    std::string get(int sensor, const std::string& key, std::string& out) {
        std::string result;
        const std::string thrown =
            qeltest::thrownMessage([&] { result = client_->getSensorConfigLocked(sensor, key, out) ? "true" : "false"; });
        return result.empty() ? thrown : result;
    }

    HostAdapterClientDummy adapter_;
    std::unique_ptr<DeviceClientQmt15xxx> client_;
    // Index into the hub's command history where the test's own commands begin.
    size_t sentBefore_ = 0;
};

// The record a command 17 carries: hub sensor, then the payload head (type, 0, 0, n) and n bytes.
Bytes record(uint8_t hubSensor, uint8_t type, const Bytes& data) {
    // The head is hub sensor, type, two zero bytes and the data length; for example
    // record(kHubRawGyr, 1, {0xD0, 0x07}) gives {37, 1, 0, 0, 2, 0xD0, 0x07}.
    Bytes r{hubSensor, type, 0, 0, static_cast<uint8_t>(data.size())};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// Rebuilds the same shape from a received command: its sensor, the four head bytes, then n data
// bytes, where n is payload[3] clamped to what the payload holds. A payload {1, 0, 0, 5, a, b}
// gives n = min(5, 2) = 2 and copies all six bytes; a payload shorter than four bytes copies only
// what exists; bytes past 4 + n are dropped.
Bytes recordOf(const hubsim::Command& c) {
    Bytes r{c.sensor};
    const size_t n = c.payload.size() >= 4 ? std::min<size_t>(c.payload[3], c.payload.size() - 4) : 0;
    r.insert(r.end(), c.payload.begin(), c.payload.begin() + static_cast<long>(std::min<size_t>(4 + n, c.payload.size())));
    return r;
}

// One row of the set table: the host sensor and key/value given to set, the expected result of
// set, and the record the hub must receive.
struct KeyCase {
    const char* label;
    int sensor;
    std::string key;
    std::string value;
    std::string outcome;  // "true", "false" or the exception's message
    Bytes sent;           // the command-17 record; empty: nothing sent
};

// Lets gtest print a case by its label in failure messages.
std::ostream& operator<<(std::ostream& os, const KeyCase& c) { return os << c.label; }

class Qmt15205Keys : public HubClientConfig, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Qmt15205Keys, KeySendsItsRecordOrNothing) {
    const KeyCase& c = GetParam();
    make(Variant::Qmt15205);
    EXPECT_EQ(c.outcome, set(c.sensor, c.key, c.value));
    const auto sent = configCommands();
    if (c.sent.empty()) {
        EXPECT_TRUE(sent.empty()) << "a refused key sends nothing";
        return;
    }
    // An accepted key sends exactly one command, and it must be a set (17).
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kCmdSetConfig, sent[0].code);
    EXPECT_EQ(c.sent, recordOf(sent[0]));
}

// The next two strings sit on either side of a size limit: 63 bytes ends in the wrong-size
// exception, 64 bytes in "false" on the 15205 and in the default-key path on the 1521x.
const std::string k63(63, '\x5A');
const std::string k64(64, '\x5A');

// Numbers travel little-endian: fsr 2000 becomes 0xD0 0x07 and bw 420 becomes 0xA4 0x01. fsr and
// bw on the accelerometer or gyroscope go to the raw hub sensors (33, 37), while CUSTOM goes to 1
// and 4. The PID keys send the value times 1,000,000 as a 32-bit integer: 0.5 gives 0x0007A120 =
// 500000, -1.25 gives 0xFFECED30 = -1250000, and 0.0000009 truncates to 0. 2148 is refused because
// 2,148,000,000 is above the 32-bit maximum of 2,147,483,647.
INSTANTIATE_TEST_SUITE_P(
    Keys, Qmt15205Keys,
    ::testing::Values(
        KeyCase{"fsr_acc_4", SENSOR_ACCELEROMETER, "fsr", "4", "true", record(kHubRawAcc, 1, {4, 0})},
        KeyCase{"fsr_rawacc_16", SENSOR_RAW_ACCELEROMETER, "fsr", "16", "true", record(kHubRawAcc, 1, {16, 0})},
        KeyCase{"fsr_acc_3", SENSOR_ACCELEROMETER, "fsr", "3", "false", {}},
        KeyCase{"fsr_gyr_2000", SENSOR_GYROSCOPE, "fsr", "2000", "true", record(kHubRawGyr, 1, {0xD0, 0x07})},
        KeyCase{"fsr_uncalgyr_250", SENSOR_UNCAL_GYROSCOPE, "fsr", "250", "true", record(kHubRawGyr, 1, {250, 0})},
        KeyCase{"fsr_mag", SENSOR_MAGNETOMETER, "fsr", "4", "false", {}},
        KeyCase{"bw_acc_420", SENSOR_ACCELEROMETER, "bw", "420", "true", record(kHubRawAcc, 2, {0xA4, 0x01})},
        KeyCase{"bw_rawgyr_176", SENSOR_RAW_GYROSCOPE, "bw", "176", "true", record(kHubRawGyr, 2, {176, 0})},
        KeyCase{"bw_gyr_177", SENSOR_GYROSCOPE, "bw", "177", "false", {}},
        KeyCase{"bw_pressure", SENSOR_PRESSURE, "bw", "5", "false", {}},
        KeyCase{"custom_acc", SENSOR_ACCELEROMETER, "CUSTOM", "\x01\xff", "true", record(kHubAcc, 3, {0x01, 0xFF})},
        KeyCase{"custom_60", SENSOR_GYROSCOPE, "CUSTOM", std::string(60, 'x'), "true",
                record(kHubGyr, 3, Bytes(60, 'x'))},
        // The class takes 63 bytes, the 7-packet command carries 60: the driver refuses.
        KeyCase{"custom_61", SENSOR_GYROSCOPE, "CUSTOM", std::string(61, 'x'),
                "Wrong size error: Fail to set the buffer for the sensor", {}},
        KeyCase{"custom_63", SENSOR_GYROSCOPE, "CUSTOM", k63, "Wrong size error: Fail to set the buffer for the sensor",
                {}},
        KeyCase{"custom_64", SENSOR_GYROSCOPE, "CUSTOM", k64, "false", {}},
        KeyCase{"temp_25_on_acc", SENSOR_ACCELEROMETER, "temp", "25", "true", record(kHubQvarm, 4, {25})},
        KeyCase{"temp_300", SENSOR_QVARM, "temp", "300", "false", {}},
        KeyCase{"temp_abc", SENSOR_QVARM, "temp", "abc", "stoi", {}},
        KeyCase{"prop_0_5", SENSOR_QVARM, "prop", "0.5", "true", record(kHubQvarm, 5, {0x20, 0xA1, 0x07, 0x00})},
        KeyCase{"intg_neg", SENSOR_QVARM, "intg", "-1.25", "true", record(kHubQvarm, 6, {0x30, 0xED, 0xEC, 0xFF})},
        KeyCase{"deri_tiny", SENSOR_QVARM, "deri", "0.0000009", "true", record(kHubQvarm, 7, {0, 0, 0, 0})},
        KeyCase{"rpid_1", SENSOR_QVARM, "rpid", "1", "true", record(kHubQvarm, 8, {0x40, 0x42, 0x0F, 0x00})},
        KeyCase{"prop_on_acc", SENSOR_ACCELEROMETER, "prop", "0.5", "false", {}},
        KeyCase{"prop_2148", SENSOR_QVARM, "prop", "2148", "false", {}},
        KeyCase{"prop_nan", SENSOR_QVARM, "prop", "nan", "false", {}},
        KeyCase{"prop_inf", SENSOR_QVARM, "prop", "inf", "false", {}},
        KeyCase{"prop_word", SENSOR_QVARM, "prop", "half", "stof", {}},
        // Keys are compared exactly; anything else is a default key.
        KeyCase{"FSR_default", SENSOR_ACCELEROMETER, "FSR", "4", "true", record(kHubAcc, 5, {4, 0, 0, 0})},
        KeyCase{"custom_lower_default", SENSOR_ACCELEROMETER, "custom", "1", "Invalid arguments: Unknown setting",
                {}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.label); });

// Like KeyCase without a sensor; every 1521x row is set on the accelerometer.
struct Variant0Case {
    const char* label;
    std::string key;
    std::string value;
    std::string outcome;
    Bytes sent;
};

class Qmt1521xKeys : public HubClientConfig, public ::testing::WithParamInterface<Variant0Case> {};

TEST_P(Qmt1521xKeys, OnlyCustomIsItsOwnKey) {
    const Variant0Case& c = GetParam();
    make(Variant::Qmt1521x);
    EXPECT_EQ(c.outcome, set(SENSOR_ACCELEROMETER, c.key, c.value));
    const auto sent = configCommands();
    if (c.sent.empty()) {
        EXPECT_TRUE(sent.empty());
        return;
    }
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(c.sent, recordOf(sent[0]));
}

// The "FSR" row of the 15205 table and "fsr" here send the same type-5 record with four data
// bytes, so the default-key path is shared by both variants.
INSTANTIATE_TEST_SUITE_P(
    Keys, Qmt1521xKeys,
    ::testing::Values(
        // Type 0: the same four head bytes as a register write to register 0.
        Variant0Case{"custom_2", "CUSTOM", "\x01\xff", "true", record(kHubAcc, 0, {0x01, 0xFF})},
        Variant0Case{"custom_63", "CUSTOM", k63, "Wrong size error: Fail to set sensor configuration", {}},
        // 64 bytes pass to the default keys, which take no "CUSTOM".
        Variant0Case{"custom_64", "CUSTOM", k64, "Invalid arguments: Unknown setting", {}},
        // The 15205 keys are not this client's: fsr becomes the default key (type 5, 4 bytes).
        Variant0Case{"fsr_default", "fsr", "4", "true", record(kHubAcc, 5, {4, 0, 0, 0})},
        Variant0Case{"temp_default", "temp", "25", "Invalid arguments: Unknown setting", {}}),
    [](const ::testing::TestParamInfo<Variant0Case>& info) { return std::string(info.param.label); });

// Each byte is written as two lowercase hex digits and a space, and the log then adds " [n]",
// which gives the double space before [3]; the explicit length 3 keeps the trailing NUL in the
// value.
TEST_F(HubClientConfig, CustomLogLineShowsTheBytesInHex) {
    make(Variant::Qmt15205);
    ASSERT_EQ("true", set(SENSOR_ACCELEROMETER, "CUSTOM", std::string("\x01\xab\x00", 3)));
    EXPECT_TRUE(said(QEL_MSG_LEVEL_DEBUG,
                     "Updating QMT15xxx sensor " + std::string(qel_sensor_name(SENSOR_ACCELEROMETER)) +
                         " configuration (CUSTOM=01 ab 00  [3])"));
    EXPECT_EQ("", DeviceClientQmt15xxx::customToHexString(""));
    EXPECT_EQ("ff 7f ", DeviceClientQmt15xxx::customToHexString("\xff\x7f"));
}

// The float is printed with six decimals next to its scaled integer; 500000 matches the 0x0007A120
// payload that prop 0.5 sends.
TEST_F(HubClientConfig, PidParameterLogsTheFloatAndTheInteger) {
    make(Variant::Qmt15205);
    ASSERT_EQ("true", set(SENSOR_QVARM, "prop", "0.5"));
    EXPECT_TRUE(said(QEL_MSG_LEVEL_DEBUG, "setSensorConfigQVARMPIDParameter 0.500000 500000 "));
}

// With transfers failing, set raises a transport error whose text names the key and sensor, and
// get raises one shared retrieval message whatever the key.
TEST_F(HubClientConfig, NegativeHubAnswerRaisesTheKeysMessage) {
    make(Variant::Qmt15205);
    chip().failTransfers(0, 1000);
    EXPECT_EQ("Transport error: Fail to set PID proportional paramter for QVARM", set(SENSOR_QVARM, "prop", "0.5"));
    EXPECT_EQ("Transport error: Fail to set FSR for acc sensor", set(SENSOR_ACCELEROMETER, "fsr", "4"));
    EXPECT_EQ("Transport error: Fail retrieving sensor configuration",
              [&] { std::string out; return get(SENSOR_GYROSCOPE, "fsr", out); }());
    chip().failTransfers(0, 0);
}

// hubSensor 0xFF marks rows where the client must not ask the hub at all; hubType and answer are
// preloaded into the simulator before get.
struct GetCase {
    const char* label;
    int sensor;
    std::string key;
    uint8_t hubSensor;  // where the answer is stored
    uint8_t hubType;
    Bytes answer;
    std::string outcome;
    std::string out;
};

std::ostream& operator<<(std::ostream& os, const GetCase& c) { return os << c.label; }

class Qmt15205Get : public HubClientConfig, public ::testing::WithParamInterface<GetCase> {};

TEST_P(Qmt15205Get, AnswerBecomesTextOrBytes) {
    const GetCase& c = GetParam();
    make(Variant::Qmt15205);
    // Preloads the hub's stored answer for that hub sensor and type, so the client's command 18
    // reads it back.
    chip().setConfig(c.hubSensor, c.hubType, c.answer);
    // Starts as "stale" so a passing row proves that get overwrote out.
    std::string out = "stale";
    EXPECT_EQ(c.outcome, get(c.sensor, c.key, out));
    if (c.outcome == "true") {
        EXPECT_EQ(c.out, out);
    }
    // Only 0xFF rows must send nothing; fsr_three_bytes asks the hub and then refuses the
    // three-byte answer, so it does send commands.
    if (c.outcome == "false" && c.hubSensor == 0xFF) {
        EXPECT_TRUE(configCommands().empty()) << "a refused key asks nothing";
    }
}

// get fsr on the gyroscope reads hub sensor 4, not the raw 37 that set writes. {0xD0, 0x07} reads
// as 2000, a single byte 99 as "99", an empty answer as "0", and three bytes for fsr give "false".
// CUSTOM hands the bytes back unchanged, NULs included, up to 60 bytes.
INSTANTIATE_TEST_SUITE_P(
    Keys, Qmt15205Get,
    ::testing::Values(
        GetCase{"fsr_gyr_2000", SENSOR_GYROSCOPE, "fsr", kHubGyr, 1, {0xD0, 0x07}, "true", "2000"},
        GetCase{"bw_acc_one_byte", SENSOR_ACCELEROMETER, "bw", kHubAcc, 2, {99}, "true", "99"},
        GetCase{"fsr_empty_answer", SENSOR_ACCELEROMETER, "fsr", kHubAcc, 1, {}, "true", "0"},
        GetCase{"fsr_three_bytes", SENSOR_GYROSCOPE, "fsr", kHubGyr, 1, {0xD0, 0x07, 0}, "false", ""},
        GetCase{"custom_raw", SENSOR_MAGNETOMETER, "CUSTOM", 2, 3, {0, 1, 0xFE}, "true", std::string("\x00\x01\xfe", 3)},
        GetCase{"custom_60", SENSOR_MAGNETOMETER, "CUSTOM", 2, 3, Bytes(60, 7), "true", std::string(60, '\x07')},
        GetCase{"fsr_on_mag", SENSOR_MAGNETOMETER, "fsr", 0xFF, 1, {}, "false", ""},
        GetCase{"unknown_key", SENSOR_ACCELEROMETER, "temp", 0xFF, 4, {}, "false", ""}),
    [](const ::testing::TestParamInfo<GetCase>& info) { return std::string(info.param.label); });

// On the 1521x only CUSTOM round-trips: the two bytes written come back as is, and fsr, which set
// accepts as a default key, cannot be read back.
TEST_F(HubClientConfig, Qmt1521xReadsCustomBackAndNothingElse) {
    make(Variant::Qmt1521x);
    ASSERT_EQ("true", set(SENSOR_ACCELEROMETER, "CUSTOM", "\x05\x06"));
    std::string out;
    EXPECT_EQ("true", get(SENSOR_ACCELEROMETER, "CUSTOM", out));
    EXPECT_EQ("\x05\x06", out);
    EXPECT_EQ("false", get(SENSOR_ACCELEROMETER, "fsr", out));
}

}  // namespace
}  // namespace shubtest
