// Default configuration keys of DeviceClient and the routine-layer configuration helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "device/device_config.h"

using namespace devtest;

namespace {

// Copies the floats' in-memory bytes, in host byte order, to form the payload a matrix key is
// expected to send. For example, the nine-value identity becomes 36 bytes.
std::vector<uint8_t> floatBytes(std::vector<float> v) {
    std::vector<uint8_t> b(v.size() * sizeof(float));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Does the same for int32 values. intBytes({-1}) gives four 0xFF bytes, which is how the
// "4294967295" fsr row expects its value to arrive.
std::vector<uint8_t> intBytes(std::vector<int32_t> v) {
    std::vector<uint8_t> b(v.size() * sizeof(int32_t));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Builds space-separated decimal tokens, each followed by a blank. For example, tokens(1, 3) is "1
// 2 3 ".
std::string tokens(int from, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += std::to_string(from + i) + " ";
    return s;
}

// Gives the numbers that tokens with the same arguments spells out, so range(1, 16) is the payload
// expected for tokens(1, 16).
std::vector<int32_t> range(int from, int count) {
    std::vector<int32_t> v;
    for (int i = 0; i < count; ++i) v.push_back(from + i);
    return v;
}

// The two matrices differ in every row, so a payload that is reordered or cut short fails the byte
// comparison.
const std::vector<float> kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const std::vector<float> kSwapFlip = {0, 1, 0, 1, 0, 0, 0, 0, -1};

// Each row describes one setSensorConfigDefault call: the key and value going in, and the expected
// outcome. The fields type, nullValue and bytes are only checked when sent is true.
struct KeyCase {
    const char* key;
    std::string value;
    const char* outcome;  // "true", "false", or the exception text
    bool sent;            // set_sensor_config was called
    // This is the type argument expected in the set_sensor_config call. It is 1 for the
    // mounting-matrix spellings, 2 for gain, 5 for fsr, 9 for powermode and 8 for reset. For
    // numeric keys it is the key's own number.
    int type;
    // Only reset rows set this: their call carries a null data pointer and length 0, whatever
    // value string is given.
    bool nullValue;
    std::vector<uint8_t> bytes;
};

// The table is a function-local static, built on first call and shared afterwards. Key names match
// in any case and with '_' or '-' ("Mounting-Matrix"). Error texts use one name per family:
// 'mmatrix' for "matrix", 'gain' for "soft_iron". fsr accepts a leading '+', a leading blank and
// trailing text (" 16g" gives 16), and wraps 4294967295 to -1 but rejects 4294967296. Power-mode
// words must be all upper or all lower case. A number keeps its low 8 bits, so 258 sends 2.
const std::vector<KeyCase>& keyCases() {
    static const std::vector<KeyCase> cases = {
        // matrices: nine numbers, anything after the ninth ignored
        {"MMatrix", "1 0 0 0 1 0 0 0 1", "true", true, 1, false, floatBytes(kIdentity)},
        {"mounting_matrix", "0 1 0 1 0 0 0 0 -1 trailing", "true", true, 1, false, floatBytes(kSwapFlip)},
        {"matrix", "1 0 0\t0 1 0  0 0 1", "true", true, 1, false, floatBytes(kIdentity)},
        {"Mounting-Matrix", "0 1 0 1 0 0 0 0 -1", "true", true, 1, false, floatBytes(kSwapFlip)},
        {"mmatrix", "1 0 0", "Invalid arguments: Invalid argument for 'mmatrix' setting", false, 0, false, {}},
        {"matrix", "", "Invalid arguments: Invalid argument for 'mmatrix' setting", false, 0, false, {}},
        {"mmatrix", "1 0 0 0 1 0 0 0 x", "Invalid arguments: Invalid argument for 'mmatrix' setting", false, 0, false, {}},
        {"gain", "1 0 0 0 1 0 0 0 1", "true", true, 2, false, floatBytes(kIdentity)},
        {"SOFT_IRON", "0 1 0 1 0 0 0 0 -1", "true", true, 2, false, floatBytes(kSwapFlip)},
        {"soft_iron", "1 2", "Invalid arguments: Invalid argument for 'gain' setting", false, 0, false, {}},
        // full-scale range
        {"fsr", "2000", "true", true, 5, false, intBytes({2000})},
        {"FSR", " 16g", "true", true, 5, false, intBytes({16})},
        {"fsr", "+8", "true", true, 5, false, intBytes({8})},
        {"fsr", "4294967295", "true", true, 5, false, intBytes({-1})},
        {"fsr", "-5", "Invalid arguments: Invalid argument for 'fsr' setting", false, 0, false, {}},
        {"fsr", "4294967296", "Invalid arguments: Invalid argument for 'fsr' setting", false, 0, false, {}},
        {"fsr", "high", "Invalid arguments: Invalid argument for 'fsr' setting", false, 0, false, {}},
        {"fsr", "", "Invalid arguments: Invalid argument for 'fsr' setting", false, 0, false, {}},
        // power mode: four spellings, else a number whose low 8 bits are sent
        {"powermode", "LP", "true", true, 9, false, {0}},
        {"PowerMode", "lp", "true", true, 9, false, {0}},
        {"powermode", "LN", "true", true, 9, false, {1}},
        {"powermode", "ln", "true", true, 9, false, {1}},
        {"powermode", "2", "true", true, 9, false, {2}},
        {"powermode", "258", "true", true, 9, false, {2}},
        {"powermode", "Lp", "Invalid arguments: Invalid argument for 'powermode' setting", false, 0, false, {}},
        {"powermode", "low", "Invalid arguments: Invalid argument for 'powermode' setting", false, 0, false, {}},
        {"powermode", "-1", "Invalid arguments: Invalid argument for 'powermode' setting", false, 0, false, {}},
        // reset: no value at all
        {"reset", "x", "true", true, 8, true, {}},
        {"RESET", "", "true", true, 8, true, {}},
        // numeric keys: up to 16 decimal integers
        {"17", "1 -2 3", "true", true, 17, false, intBytes({1, -2, 3})},
        {"17", "1,000\t2", "true", true, 17, false, intBytes({1000, 2})},
        {"17", "", "true", true, 17, false, {}},
        {"40", tokens(1, 16), "true", true, 40, false, intBytes(range(1, 16))},
        {"40", tokens(1, 20), "true", true, 40, false, intBytes(range(1, 16))},
        {"40", tokens(1, 16) + "x", "true", true, 40, false, intBytes(range(1, 16))},
        {"17", "1 x", "false", false, 0, false, {}},
        {"17", "2147483648", "false", false, 0, false, {}},
        {"abc", "1", "Invalid arguments: Unknown setting", false, 0, false, {}},
        {"1.5", "1", "Invalid arguments: Unknown setting", false, 0, false, {}},
        {"", "1", "Invalid arguments: Unknown setting", false, 0, false, {}},
    };
    return cases;
}

}  // namespace

// Before each row, the fake's calls and the log are cleared, so calls()[0] and logLines()[0]
// belong to that row. The call count is asserted with ASSERT, so a mismatch stops before
// calls()[0] is read. Every row logs the debug line first, even rejected keys. Numeric keys report
// bad input as "false" rather than throwing: for example "1 x", or 2147483648, which does not fit
// int32. They send at most 16 values and ignore the rest.
TEST_F(ClientTest, DefaultConfigurationKeys) {
    for (const KeyCase& c : keyCases()) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        fake.clearCalls();
        logLines().clear();
        EXPECT_EQ(c.outcome, outcome([&] { return client.setSensorConfigDefault(3, c.key, c.value); }));
        ASSERT_EQ(c.sent ? 1u : 0u, fake.calls().size());
        if (c.sent) {
            const FakeDevice::Call call = fake.calls()[0];
            EXPECT_EQ(FakeDevice::SET_SENSOR_CONFIG, call.slot);
            EXPECT_EQ(3, call.sensor);
            // args holds the type and the payload length. A matrix row expects {1, 36}; the reset
            // rows expect {8, 0}.
            EXPECT_EQ((std::vector<long long>{c.type, static_cast<long long>(c.bytes.size())}), call.args);
            EXPECT_EQ(c.nullValue, call.nullData);
            EXPECT_EQ(c.bytes, call.data);
        }
        ASSERT_FALSE(logLines().empty());
        // The logged text repeats key and value exactly as passed, before any normalising of case
        // or spelling.
        EXPECT_EQ((LogLine{QEL_MSG_LEVEL_DEBUG, "Setting sensor config: setting='" + std::string(c.key) +
                                                    "' value='" + c.value + "'"}),
                  logLines()[0]);
    }
}

// Each key is run three times. First, a scripted hardware error must throw with the key's own
// message. Second, a positive result of 3 must give true for named keys and false for the numeric
// key "21". Third, a null slot must throw "Not implemented" with the same message.
TEST_F(ClientTest, ConfigurationRoutineResults) {
    const struct {
        const char* key;
        const char* value;
        const char* failMessage;
    } cases[] = {
        {"mmatrix", "1 0 0 0 1 0 0 0 1", "Fail to set mounting matrix"},
        {"fsr", "4", "Fail to set FSR"},
        {"powermode", "LN", "Fail to set power mode"},
        {"reset", "", "Fail to set reset"},
        {"gain", "1 0 0 0 1 0 0 0 1", "Fail to set gain matrix"},
        {"21", "1 2", "Fail to set unknown setting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        fake.script(FakeDevice::SET_SENSOR_CONFIG, {QEL_ERROR_HARDWARE});
        EXPECT_EQ(std::string("Hardware error: ") + c.failMessage,
                  thrown([&] { client.setSensorConfig(1, c.key, c.value); }));

        // A positive result: success for the named keys, false for a numeric one.
        fake.script(FakeDevice::SET_SENSOR_CONFIG, {3});
        // A key counts as numeric when it starts with a digit. The cast to unsigned char keeps
        // isdigit defined for negative char values.
        const bool numeric = std::isdigit(static_cast<unsigned char>(c.key[0]));
        EXPECT_EQ(!numeric, client.setSensorConfig(1, c.key, c.value));

        fake.setNull(FakeDevice::SET_SENSOR_CONFIG);
        EXPECT_EQ(std::string("Not implemented: ") + c.failMessage,
                  thrown([&] { client.setSensorConfig(1, c.key, c.value); }));
        // The slot is restored, so the next key starts with a present set_sensor_config.
        fake.setNull(FakeDevice::SET_SENSOR_CONFIG, false);
    }
}

// Only the power-mode key can be read. In any case spelling it makes one get_sensor_config call
// with type 9 and length 1, then turns the answered byte into text: 0 and 1 have names, and any
// other byte up to 255 gets the fallback text. Other keys return false, make no call, and leave
// out as it was.
TEST_F(ClientTest, GetConfigurationKnowsOnlyPowerMode) {
    const struct {
        const char* key;
        uint8_t answer;
        bool known;
        const char* text;
    } cases[] = {
        {"powermode", 0, true, "LP (Low Power 0)"},
        {"PowerMode", 1, true, "LN (Low Noise 1)"},
        {"POWERMODE", 7, true, "7? What the heck is this mode?"},
        {"powermode", 255, true, "255? What the heck is this mode?"},
        {"fsr", 0, false, ""},
        {"mmatrix", 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        fake.clearCalls();
        // This sets the byte the fake writes into the caller's buffer on get_sensor_config.
        fake.setConfigAnswer({c.answer});
        std::string out;
        EXPECT_EQ(c.known, client.getSensorConfig(5, c.key, out));
        EXPECT_EQ(c.text, out);
        if (c.known) {
            ASSERT_EQ(1u, fake.calls().size());
            EXPECT_EQ(FakeDevice::GET_SENSOR_CONFIG, fake.calls()[0].slot);
            EXPECT_EQ(5, fake.calls()[0].sensor);
            EXPECT_EQ((std::vector<long long>{9, 1}), fake.calls()[0].args);
        } else {
            EXPECT_TRUE(fake.calls().empty());
        }
    }
    // A transport error from the read is thrown, with the key named in the message.
    fake.script(FakeDevice::GET_SENSOR_CONFIG, {QEL_ERROR_TRANSPORT});
    std::string out;
    EXPECT_EQ("Transport error: Fail to get sensor configuration 'powermode'",
              thrown([&] { client.getSensorConfig(5, "powermode", out); }));
}

// The fake is built with these three slots null. Each helper then returns -2 and records no call.
// Once the slots exist, each helper passes its routine's scripted result through unchanged, and
// get_sensor_config's answer lands in buf.
TEST(DeviceConfigHelpers, NullSlotsAndPassThrough) {
    FakeDevice fake({FakeDevice::SET_SENSOR_CONFIG, FakeDevice::GET_SENSOR_CONFIG, FakeDevice::SET_MOUNTING_MATRIX});
    uint8_t buf[4] = {1, 2, 3, 4};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(-2, device_set_sensor_config(&fake.device, 1, 5, buf, 4));
    EXPECT_EQ(-2, device_get_sensor_config(&fake.device, 1, 9, buf, 1));
    EXPECT_EQ(-2, device_set_mounting_matrix(&fake.device, 1, identity));
    EXPECT_TRUE(fake.calls().empty());

    fake.setNull(FakeDevice::SET_SENSOR_CONFIG, false);
    fake.setNull(FakeDevice::GET_SENSOR_CONFIG, false);
    fake.setNull(FakeDevice::SET_MOUNTING_MATRIX, false);
    fake.script(FakeDevice::SET_SENSOR_CONFIG, {4});
    fake.script(FakeDevice::GET_SENSOR_CONFIG, {-7});
    fake.script(FakeDevice::SET_MOUNTING_MATRIX, {-10});
    fake.setConfigAnswer({0x42});
    EXPECT_EQ(4, device_set_sensor_config(&fake.device, 2, 5, buf, 4));
    EXPECT_EQ(-7, device_get_sensor_config(&fake.device, 2, 9, buf, 1));
    EXPECT_EQ(0x42, buf[0]);
    EXPECT_EQ(-10, device_set_mounting_matrix(&fake.device, 2, identity));
    EXPECT_EQ(3u, fake.calls().size());
}

// The only listed slot is null, yet an entry of 2, an entry of -1.5, a NaN or a null matrix each
// give -11 rather than -2. So the values are checked before the slot is looked at.
TEST(DeviceConfigHelpers, MountingMatrixRangeCheckComesFirst) {
    FakeDevice fake({FakeDevice::SET_MOUNTING_MATRIX});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float bad[][9] = {
        {2, 0, 0, 0, 1, 0, 0, 0, 1},
        {1, 0, 0, 0, 1, 0, 0, 0, -1.5f},
        {nan, 0, 0, 0, 1, 0, 0, 0, 1},
    };
    for (const auto& m : bad) {
        EXPECT_EQ(-11, device_set_mounting_matrix(&fake.device, 1, m));
    }
    EXPECT_EQ(-11, device_set_mounting_matrix(&fake.device, 1, nullptr));
}
