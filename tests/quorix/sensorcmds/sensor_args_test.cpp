// Sensor, period, timeout and number arguments, and the all-sensors loop.
#include "console/sensor_args.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sensorcmd_fixture.h"

namespace {

// Tests the argument readers on their own. A sensor word becomes an id by short name, decimal, or
// hexadecimal, and -1 means refused. Periods and timeouts read as Ok, Wrong or Absent. The plain
// number readers refuse anything that does not fit. The AllSensorsLoop tests use the fake-device
// fixture to show forEachSensor: a single id goes straight to the callback, while an all id (type
// part 70) becomes the types 1..69 that answer ping, with the wake-up bit kept.
struct SensorCase {
    const char* word;
    int expected;
};

// Decimal is tried before hex, so 45 stays 45, and hex is used only when decimal fails, as for 1f.
// Anything fitting 32 bits wraps into int, so 2147483649 and -2147483647 both name the wake-up
// accelerometer. Type part 70 counts as all only by name. A number whose type part is above 69 is
// refused, which covers ACC read as 0xacc and cafe.
const SensorCase kSensorCases[] = {
    {"acc", 1},
    {"wacc", static_cast<int>(0x80000001u)},
    {"ois0", 31},
    {"all", 70},
    {"wall", static_cast<int>(0x80000046u)},
    {"0", 0},
    {"69", 69},
    {"45", 45},   // decimal before hexadecimal
    {"1,0", 10},  // thousands separator
    {"+5", 5},
    {"1f", 0x1f},  // not decimal: hexadecimal
    {"0x45", 0x45},
    {"0X45", 0x45},
    {"0x80000001", static_cast<int>(0x80000001u)},  // a wake-up variant by number
    {"2147483649", static_cast<int>(0x80000001u)},
    {"-2147483647", static_cast<int>(0x80000001u)},  // as %d prints it
    {"70", -1},                                      // "all" only by name
    {"0x46", -1},
    {"0x80000046", -1},
    {"100", -1},
    {"-1", -1},
    {"cafe", -1},
    {"ACC", -1},         // 0xacc: type part too large
    {"ffffffffff", -1},  // beyond 32 bits
    {"4294967296", -1},
    {"xyz", -1},
    {"", -1},
    {"0x", -1},
    {"-", -1},
    {"1.0", -1},
};

TEST(ParseSensorArg, ReadsNamesDecimalAndHexadecimalNumbers) {
    for (const SensorCase& c : kSensorCases) {
        EXPECT_EQ(parseSensorArg(c.word), c.expected) << "'" << c.word << "'";
    }
}

TEST(IsAllSensors, MeansTypePart70) {
    // The check ignores the wake-up bit; only the type part decides.
    EXPECT_TRUE(isAllSensors(70));
    EXPECT_TRUE(isAllSensors(static_cast<int>(0x80000046u)));
    EXPECT_FALSE(isAllSensors(1));
    EXPECT_FALSE(isAllSensors(static_cast<int>(0x80000001u)));
}

struct NumberCase {
    const char* word;
    // Absent means the word is not a number and the caller treats it as not given. Wrong means a
    // number outside the allowed range.
    ArgRead read;
    uint32_t value;  // when read is Ok
};

// A plain number is milliseconds times 1000, and 1/x is a rate in hertz giving 1e6/x microseconds,
// truncated toward zero. 4294967 ms is the largest period that fits 32-bit microseconds, while
// 4294968 does not. A zero or negative rate is Wrong, but nan or trailing text is Absent.
const NumberCase kPeriodCases[] = {
    {"20", ArgRead::Ok, 20000},
    {"1/50", ArgRead::Ok, 20000},
    {"2.5", ArgRead::Ok, 2500},
    {"1,000", ArgRead::Ok, 1000000},
    {"0", ArgRead::Ok, 0},
    {"0.0005", ArgRead::Ok, 0},    // truncated
    {"1/3", ArgRead::Ok, 333333},  // truncated
    {"1/0.5", ArgRead::Ok, 2000000},
    {"1/1,000", ArgRead::Ok, 1000},
    {"4294967", ArgRead::Ok, 4294967000u},
    {"4294968", ArgRead::Wrong, 0},  // beyond 32 bits of microseconds
    {"1/0.0001", ArgRead::Wrong, 0},
    {"1/0", ArgRead::Wrong, 0},
    {"1/-5", ArgRead::Wrong, 0},
    {"-5", ArgRead::Wrong, 0},
    {"-0.001", ArgRead::Wrong, 0},
    {"1e999", ArgRead::Wrong, 0},
    {"xyz", ArgRead::Absent, 0},
    {"1/", ArgRead::Absent, 0},
    {"1/abc", ArgRead::Absent, 0},
    {"", ArgRead::Absent, 0},
    {"nan", ArgRead::Absent, 0},
    {"1/nan", ArgRead::Absent, 0},
    {"20ms", ArgRead::Absent, 0},
};

TEST(ParsePeriodArg, MillisecondsOrRateInHertz) {
    for (const NumberCase& c : kPeriodCases) {
        // us starts at a nonzero sentinel and is compared only when the read is Ok.
        uint32_t us = 12345;
        EXPECT_EQ(parsePeriodArg(c.word, us), c.read) << "'" << c.word << "'";
        if (c.read == ArgRead::Ok) {
            EXPECT_EQ(us, c.value) << "'" << c.word << "'";
        }
    }
}

// Only whole decimal milliseconds are accepted. A fraction is Absent, not Wrong, while negatives
// and values past 32 bits are Wrong.
const NumberCase kTimeoutCases[] = {
    {"1000", ArgRead::Ok, 1000},
    {"1,000", ArgRead::Ok, 1000},
    {"0", ArgRead::Ok, 0},
    {"+7", ArgRead::Ok, 7},
    {"4294967295", ArgRead::Ok, 4294967295u},
    {"4294967296", ArgRead::Wrong, 0},
    {"99999999999999999999", ArgRead::Wrong, 0},
    {"-5", ArgRead::Wrong, 0},
    {"-1", ArgRead::Wrong, 0},
    {"1.5", ArgRead::Absent, 0},
    {"xyz", ArgRead::Absent, 0},
    {"", ArgRead::Absent, 0},
    {"-", ArgRead::Absent, 0},
};

TEST(ParseTimeoutArg, DecimalMillisecondsWithin32Bits) {
    for (const NumberCase& c : kTimeoutCases) {
        uint32_t ms = 12345;
        EXPECT_EQ(parseTimeoutArg(c.word, ms), c.read) << "'" << c.word << "'";
        if (c.read == ArgRead::Ok) {
            EXPECT_EQ(ms, c.value) << "'" << c.word << "'";
        }
    }
}

TEST(NumberReaders, RefuseWhatDoesNotFit) {
    int i = 0;
    // parseDecimalInt takes the whole int range with separators, but no hex prefix, lone sign or
    // lone separator.
    EXPECT_TRUE(parseDecimalInt("-1", i));
    EXPECT_EQ(i, -1);
    EXPECT_TRUE(parseDecimalInt("2,147,483,647", i));
    EXPECT_EQ(i, 2147483647);
    for (const char* w : {"2147483648", "-2147483649", "-", "+", ",", "1 2", "0x10", ""})
        EXPECT_FALSE(parseDecimalInt(w, i)) << "'" << w << "'";

    uint32_t u = 0;
    // The 0x prefix is optional for parseHexArg, but values past 32 bits and signs are refused.
    EXPECT_TRUE(parseHexArg("0xffffffff", u));
    EXPECT_EQ(u, 0xffffffffu);
    EXPECT_TRUE(parseHexArg("6b", u));
    EXPECT_EQ(u, 0x6bu);
    for (const char* w : {"0x100000000", "zz", "0x", "-1", ""})
        EXPECT_FALSE(parseHexArg(w, u)) << "'" << w << "'";

    float f = 0;
    // Values beyond the float range, nan, inf and trailing text are refused.
    EXPECT_TRUE(parseFloatArg("-1.5", f));
    EXPECT_FLOAT_EQ(f, -1.5f);
    EXPECT_TRUE(parseFloatArg("1,000.25", f));
    EXPECT_FLOAT_EQ(f, 1000.25f);
    for (const char* w : {"1e39", "1e999", "nan", "inf", "x", "1.5x", ""})
        EXPECT_FALSE(parseFloatArg(w, f)) << "'" << w << "'";
}

using sensorcmdtest::CommandTest;
using sensorcmdtest::FakeDevice;
using AllSensorsLoop = CommandTest;

TEST_F(AllSensorsLoop, OneSensorIsActedOnWithoutAPing) {
    std::vector<int> seen;
    // A non-all id is passed straight to the callback, with no ping at all.
    forEachSensor(client, 32, [&](int s) { seen.push_back(s); });
    EXPECT_EQ(seen, std::vector<int>{32});
    EXPECT_EQ(fake.count(FakeDevice::PING_SENSOR), 0u);
}

TEST_F(AllSensorsLoop, AllVisitsTheTypesThatAnswerInIncreasingOrder) {
    pingOkOnly({1, 4, 32});
    std::vector<int> seen;
    // Answering types are visited in increasing order. Type 0 is never asked.
    forEachSensor(client, 70, [&](int s) { seen.push_back(s); });
    EXPECT_EQ(seen, (std::vector<int>{1, 4, 32}));
    // Types 1..69 are asked; type 0 never.
    const auto pings = fake.callsTo(FakeDevice::PING_SENSOR);
    ASSERT_EQ(pings.size(), 69u);
    EXPECT_EQ(pings.front().sensor, 1);
    EXPECT_EQ(pings.back().sensor, 69);
}

TEST_F(AllSensorsLoop, WallCarriesTheWakeUpBit) {
    const int wakeAcc = static_cast<int>(0x80000001u);
    const int wakeGyr = static_cast<int>(0x80000004u);
    pingOkOnly({wakeAcc, wakeGyr});
    std::vector<int> seen;
    // Each ping is sent the type with the wake-up bit set, so only wake-up ids can answer.
    forEachSensor(client, static_cast<int>(0x80000046u), [&](int s) { seen.push_back(s); });
    EXPECT_EQ(seen, (std::vector<int>{wakeAcc, wakeGyr}));
}

TEST_F(AllSensorsLoop, APingErrorEndsTheLoopAndKeepsWhatWasDone) {
    // -11 only skips a type. -2 at type 5 throws after types 1 and 4 ran, and type 5 is the last
    // ping made.
    fake.onCall(FakeDevice::PING_SENSOR, [](const FakeDevice::Call& c) {
        if (c.sensor == 5) return -2;
        return (c.sensor == 1 || c.sensor == 4 || c.sensor == 6) ? 0 : -11;
    });
    std::vector<int> seen;
    EXPECT_EQ(thrown([&] { forEachSensor(client, 70, [&](int s) { seen.push_back(s); }); }),
              "Not implemented: Device setting command fail");
    EXPECT_EQ(seen, (std::vector<int>{1, 4}));
    EXPECT_EQ(fake.callsTo(FakeDevice::PING_SENSOR).back().sensor, 5);
}

TEST(CommandDevice, ThrowsWithoutACurrentDevice) {
    setCurrentDevice(nullptr);
    // commandDevice throws std::runtime_error when no current device is set.
    EXPECT_THROW(commandDevice(), std::runtime_error);
}

}  // namespace
