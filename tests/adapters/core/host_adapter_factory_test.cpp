// The adapter factory: which names give which client, and how adapter sub-options are read into
// an adapter's fields.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "adapters/core/adapter_options.h"
#include "adapters/core/host_adapter_client.h"
#include "adapters/core/host_adapter_factory.h"
#include "adapters/core/host_serif.h"
#include "support/capture.h"

namespace {

// Factory-built clients make their adapter current, so TearDown clears it before the base
// fixture's own TearDown runs.
class HostAdapterFactoryTest : public qeltest::CaptureFixture {
protected:
    void TearDown() override {
        setCurrentHostAdapter(nullptr);
        CaptureFixture::TearDown();
    }
};

TEST_F(HostAdapterFactoryTest, DummyGivesAnUnopenedDummyClient) {
    // The factory only constructs: "dummy" gives a client that has not been opened yet.
    std::unique_ptr<HostAdapterClient> client(createHostAdapterClient("dummy", {}));
    ASSERT_NE(client, nullptr);
    EXPECT_STREQ(client->name(), "Dummy");
    EXPECT_FALSE(client->opened());
    EXPECT_EQ(getCurrentHostAdapter(), client->adapter());
}

TEST_F(HostAdapterFactoryTest, DummyIgnoresEveryOption) {
    // Known keys, unknown keys and nonsense keys are all accepted without error for the dummy.
    const AdapterOptions options{{"speed", "100"}, {"port", "COM3"}, {"bogus", "x"}};
    std::unique_ptr<HostAdapterClient> client(createHostAdapterClient("dummy", options));
    ASSERT_NE(client, nullptr);
    EXPECT_STREQ(client->name(), "Dummy");
}

TEST_F(HostAdapterFactoryTest, UnknownNamesGiveNullAndReportNothing) {
    // Matching is exact and case-sensitive. Capitalised forms, surrounding spaces, trailing
    // punctuation, the empty name and other adapter names all give null.
    const char* const names[] = {
        "Dummy", "DUMMY", "dummy ", " dummy", "dummy,", "", "list", "Cheetah", "foo",
        "SpiBridge", "FT4222SPI",
    };
    for (const char* name : names) {
        SCOPED_TRACE(std::string("name '") + name + "'");
        std::unique_ptr<HostAdapterClient> client(createHostAdapterClient(name, {}));
        EXPECT_EQ(client, nullptr);
    }
    // An unknown name must leave no current adapter and print nothing to either stream.
    EXPECT_EQ(getCurrentHostAdapter(), nullptr);
    EXPECT_EQ(capturedOut(), "");
    EXPECT_EQ(capturedErr(), "");
}

TEST(AdapterOptionValue, GivesTheStoredValueOrEmpty) {
    const AdapterOptions options{{"port", "COM12"}, {"empty", ""}};
    EXPECT_EQ(getOptionValue(options, "port"), "COM12");
    // An empty stored value and an absent key both come back as "", so this lookup cannot tell
    // them apart.
    EXPECT_EQ(getOptionValue(options, "empty"), "");
    EXPECT_EQ(getOptionValue(options, "absent"), "");
    EXPECT_EQ(getOptionValue(options, "Port"), "");  // keys are case-sensitive
    EXPECT_EQ(getOptionValue({}, "port"), "");
}

// An option value, and what the reader leaves in a field that held `kept` before.
struct ReadCase {
    const char* value;  // nullptr: the key is absent
    // What the reader returns: true only when it stored a value.
    bool written;
    long long result;   // the field afterwards
};

// Starting value of every field. It lets a case that must leave the field alone be told apart from
// one that writes.
constexpr int kept = 1234;

AdapterOptions optionsWith(const char* key, const char* value) {
    // "other" is always present, so absent-key cases still pass a non-empty map.
    AdapterOptions options{{"other", "9"}};
    if (value != nullptr) {
        options[key] = value;
    }
    return options;
}

TEST(ReadOptionDecimalLow16, SpeedForms) {
    // Decimal text with an optional sign is stored as its low 16 bits. For example, 100000 is
    // 0x186A0, whose low 16 bits 0x86A0 are 34464, and -1 wraps to 65535. Text with other
    // characters, a hex prefix, a value beyond int, or empty text writes nothing.
    const ReadCase cases[] = {
        {"400", true, 400},
        {"4000", true, 4000},
        {"100000", true, 34464},  // low 16 bits of 100000
        {"65535", true, 65535},
        {"65536", true, 0},
        {"0", true, 0},
        {"-1", true, 65535},
        {"+5", true, 5},
        {"fast", false, kept},
        {"0x10", false, kept},
        {"12kHz", false, kept},
        {"99999999999", false, kept},  // beyond int
        {"", false, kept},
        {nullptr, false, kept},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        int field = kept;
        // optionsWith builds a fresh map per case, so an absent key and an empty value are tested
        // separately.
        EXPECT_EQ(readOptionDecimalLow16(optionsWith("speed", c.value), "speed", field), c.written);
        EXPECT_EQ(field, c.result);
    }
}

TEST(ReadOptionHexLow8, AddressAndSlaveModeForms) {
    // Values are read as hexadecimal, with or without 0x, up to 32 bits, and only the low 8 bits
    // are kept: 1FF keeps FF and 100 gives 0. A minus sign, non-hex digits, empty text or more
    // than 32 bits write nothing.
    const ReadCase cases[] = {
        {"6B", true, 0x6B},
        {"68", true, 0x68},  // hexadecimal, not decimal
        {"0x6b", true, 0x6B},
        {"1FF", true, 0xFF},  // low 8 bits
        {"100", true, 0x00},  // slavemode=100: master mode
        {"1", true, 1},
        {"ffffffff", true, 0xFF},
        {"100000000", false, kept},  // beyond 32 bits
        {"-1", false, kept},
        {"zz", false, kept},
        {"", false, kept},
        {nullptr, false, kept},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        int field = kept;
        EXPECT_EQ(readOptionHexLow8(optionsWith("addr", c.value), "addr", field), c.written);
        EXPECT_EQ(field, c.result);
    }
}

TEST(ReadOptionDecimalU32, UidForms) {
    // The whole unsigned 32-bit decimal range is stored unchanged. 4294967296 is one past the
    // maximum and is rejected, as are negatives.
    const ReadCase cases[] = {
        {"0", true, 0},
        {"70000", true, 70000},  // above 65535: every bit kept
        {"2147483648", true, 2147483648LL},
        {"4294967295", true, 4294967295LL},
        {"4294967296", false, kept},
        {"-1", false, kept},
        {"abc", false, kept},
        {"", false, kept},
        {nullptr, false, kept},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        // The field is unsigned, and the expected value is cast the same way, so the large cases
        // compare bit for bit.
        uint32_t field = kept;
        EXPECT_EQ(readOptionDecimalU32(optionsWith("uid", c.value), "uid", field), c.written);
        EXPECT_EQ(field, static_cast<uint32_t>(c.result));
    }
}

TEST(ReadOptions, KeysAreCaseSensitive) {
    const AdapterOptions options{{"Speed", "100"}, {"ADDR", "10"}, {"Uid", "7"}};
    int speed = kept, addr = kept;
    uint32_t uid = kept;
    // Every key differs only in case, and all three readers must refuse and leave their fields at
    // the starting value.
    EXPECT_FALSE(readOptionDecimalLow16(options, "speed", speed));
    EXPECT_FALSE(readOptionHexLow8(options, "addr", addr));
    EXPECT_FALSE(readOptionDecimalU32(options, "uid", uid));
    EXPECT_EQ(speed, kept);
    EXPECT_EQ(addr, kept);
    EXPECT_EQ(uid, static_cast<uint32_t>(kept));
}

}  // namespace
