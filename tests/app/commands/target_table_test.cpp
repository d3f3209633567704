// The target names, their client family, and the auxiliary compass of the targets that have one.
#include "app/target_table.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// One row of the expected name table: a name the console must accept and the client type number
// that lookupTargetType must write for it.
struct NameCase {
    const char* name;
    int type;
};

// Every name the console accepts, with the type that selects its device client.
const NameCase kNames[] = {
    {"commonksd", 0},       {"ksdwrapqmt75xxx", 0},
    {"dummy", 1},           {"dummycmodel", 1},
    {"qmt15215", 2},        {"varnok", 2},           {"qmt15218", 2},
    {"qmt15214", 2},        {"qmt1521x", 2},
    {"qmt15205", 3},        {"sarvik", 3},           {"sarvik+", 3},
    {"quesselksd", 4},
    {"qmt45279", 5},
    {"qmt45379", 6},
    {"qmt45273", 7},
    {"qmt45254", 8},        {"qmt45254+", 8},        {"qmt45254velsync", 8},
    {"qmt45255", 8},        {"qmt45255+", 8},        {"qmt45255velsync", 8},
    {"pelmor", 8},          {"pelmor+", 8},          {"pelmorvelsync", 8},
    {"qmt45251", 9},        {"qmt45251+", 9},        {"qmt45251velsync", 9},
    {"qmt45235", 10},       {"qmt45235+", 10},       {"qmt45235velsync", 10},
    {"kovrada", 10},        {"kovrada+", 10},        {"kovradavelsync", 10},
    {"qmt450xx", 11},       {"qmt450xx+", 11},       {"qmt450xxvelsync", 11},
    {"tesnol", 11},         {"tesnol+", 11},         {"tesnolvelsync", 11},
    {"qat45295", 12},       {"qat45295+", 12},       {"qat45295velsync", 12},
    {"brimelplus", 12},     {"brimelplus+", 12},     {"brimelplusvelsync", 12},
    {"qmt45258", 13},
    {"qmt45253", 14},       {"qmt45253+", 14},       {"qmt45253velsync", 14},
    {"brimel253", 14},      {"brimel253+", 14},      {"brimel253velsync", 14},
    {"ksdwrapper", 15},     {"ksdwrapqmt45xxx", 15},
    {"ksdwrapqmt45273", 16},
    {"ksdwrapqmt45x79", 17},
    {"ksdwrapqmt15xxx", 18},
    {"chre", 19},
    {"rvk", 20},
};

}  // namespace

TEST(TargetTable, EverySixtyNamesSelectsItsType) {
    // The count is checked first, so a row dropped from kNames fails here instead of quietly
    // shrinking what the loop covers.
    ASSERT_EQ(sizeof(kNames) / sizeof(kNames[0]), 60u);
    for (const NameCase& c : kNames) {
        // Starting at -1, which is not a valid type, makes a lookup that returns true without
        // writing the type fail the next check.
        int type = -1;
        EXPECT_TRUE(lookupTargetType(c.name, type)) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
}

// Two things are checked: the set size equal to kTargetNameCount shows that kTargetNames holds no
// name twice, and set equality with kNames shows that no name is missing or extra.
TEST(TargetTable, HoldsExactlyTheseNamesOnce) {
    EXPECT_EQ(kTargetNameCount, 60u);
    std::set<std::string> expected, actual;
    for (const NameCase& c : kNames) expected.insert(c.name);
    for (std::size_t i = 0; i < kTargetNameCount; ++i) actual.insert(kTargetNames[i].name);
    EXPECT_EQ(actual.size(), kTargetNameCount);
    EXPECT_EQ(actual, expected);
}

// The near misses cover case changes, a surrounding blank, a "+" or "velsync" suffix on names that
// have no such variant, a bare suffix, a prefix of a real name and the empty string.
TEST(TargetTable, UnknownNamesLeaveTheTypeAlone) {
    for (const char* name : {"", "Dummy", "DUMMY", " dummy", "dummy ", "qmt45258+", "qmt45258velsync",
                             "sarvikvelsync", "qmt15215+", "qmt45279+", "chre+", "rvkvelsync",
                             "velsync", "+", "qmt4525", "nonexistent", "list"}) {
        // Seven is a valid type, so the check after the call proves a failed lookup leaves the
        // output untouched rather than writing some default.
        int type = 7;
        EXPECT_FALSE(lookupTargetType(name, type)) << "'" << name << "'";
        EXPECT_EQ(type, 7) << "'" << name << "'";
    }
}

TEST(TargetTable, DefaultIsCommonKsd) {
    int type = -1;
    ASSERT_TRUE(lookupTargetType("commonksd", type));
    // Per kNames, "commonksd" selects type 0, so this pins kDefaultTargetType to 0 without naming
    // the number.
    EXPECT_EQ(type, kDefaultTargetType);
}

TEST(TargetTable, TargetsOnASerialPortOfTheirOwnNeedNoAdapter) {
    // These types reach their device on a serial port of their own, and every other type in range
    // needs an adapter.
    const std::set<int> ownPort = {0, 15, 16, 17, 18, 20};
    for (int type = 0; type < kTargetTypeCount; ++type)
        EXPECT_EQ(targetNeedsAdapter(type), ownPort.count(type) == 0) << type;
    // Out-of-range types on either side, -1 and kTargetTypeCount, must answer false rather than
    // index past the table.
    EXPECT_FALSE(targetNeedsAdapter(-1));
    EXPECT_FALSE(targetNeedsAdapter(kTargetTypeCount));
}

TEST(TargetTable, OnlyQmt45279AndQmt45235HaveAnAuxiliaryCompass) {
    // The loop runs from -1 through kTargetTypeCount inclusive, so both out-of-range ends are
    // checked to be false as well.
    for (int type = -1; type <= kTargetTypeCount; ++type)
        EXPECT_EQ(targetHasAuxCompass(type), type == 5 || type == 10) << type;
}

namespace {

// The warnings are compared byte for byte, so this text has to match the resolver's message
// exactly as written.
const char* const kUnknownPart = "Unkown value for 'auxcompass' option. Ignored.";

// The resolver reports the default it fell back to as two lowercase hex digits with a "0x" prefix;
// for example, addressWarning("0x0e") is the sentence followed by "0x0e".
std::string addressWarning(const char* hex) {
    return std::string("Cannot successfuly parse value of 'auxcompassaddr' option. Default value "
                       "will be used: ") + hex;
}

// One resolver scenario: the target type, the option map given, the expected numeric part kind and
// 7-bit address, and the warnings expected in order.
struct CompassCase {
    int type;
    OptionMap options;
    int kind;
    int address;
    std::vector<std::string> warnings;
};

// Traced from the rows: for type 5 the default address depends on the part, 0x0E for ak08963 and
// ak09912 and 0x0C for ak09911 or an unknown part. Naming a part without "auxcompassaddr" warns,
// and part names are case-sensitive ("AK09911" is unknown, kind 0). An address parses with or
// without "0x" or "0X" and as one digit, while "0x" alone, "zz", a value of 0x80 or above, "-1"
// and an overflowing value each fall back to the default with a warning.
const CompassCase kCompassCases[] = {
    // qmt45279: each part has its own default address.
    {5, {}, 0, 0x0C, {}},
    {5, {{"auxcompass", "ak08963"}}, 4, 0x0E, {addressWarning("0x0e")}},
    {5, {{"auxcompass", "ak09911"}}, 1, 0x0C, {addressWarning("0x0c")}},
    {5, {{"auxcompass", "ak09912"}}, 2, 0x0E, {addressWarning("0x0e")}},
    {5, {{"auxcompass", "ak09916"}}, 0, 0x0C, {kUnknownPart, addressWarning("0x0c")}},
    {5, {{"auxcompass", "AK09911"}, {"auxcompassaddr", "0x0d"}}, 0, 0x0D, {kUnknownPart}},
    {5, {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0x0d"}}, 1, 0x0D, {}},
    {5, {{"auxcompass", "ak08963"}, {"auxcompassaddr", "0C"}}, 4, 0x0C, {}},
    // Without "auxcompass" the address is not looked at.
    {5, {{"auxcompassaddr", "0x0d"}}, 0, 0x0C, {}},
    {5, {{"auxcompassaddr", "zz"}}, 0, 0x0C, {}},
    // qmt45235: the default address is 0x0E in every case.
    {10, {}, 0, 0x0E, {}},
    {10, {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0x0d"}}, 1, 0x0D, {}},
    {10, {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0X0D"}}, 1, 0x0D, {}},
    {10, {{"auxcompass", "ak09911"}, {"auxcompassaddr", "d"}}, 1, 0x0D, {}},
    {10, {{"auxcompass", "ak09911"}, {"auxcompassaddr", "zz"}}, 1, 0x0E, {addressWarning("0x0e")}},
    {10, {{"auxcompass", "ak09911"}}, 1, 0x0E, {addressWarning("0x0e")}},
    {10, {{"auxcompass", "ak09912"}, {"auxcompassaddr", "0x"}}, 2, 0x0E, {addressWarning("0x0e")}},
    {10, {{"auxcompass", "ak09912"}, {"auxcompassaddr", "0x7f"}}, 2, 0x7F, {}},
    {10, {{"auxcompass", "ak08963"}}, 0, 0x0E, {kUnknownPart, addressWarning("0x0e")}},
    {10, {{"auxcompass", "ak08963"}, {"auxcompassaddr", "0x1e"}}, 0, 0x1E, {kUnknownPart}},
    // An address that does not fit in 7 bits is not used.
    {10, {{"auxcompass", "ak09912"}, {"auxcompassaddr", "0x80"}}, 2, 0x0E, {addressWarning("0x0e")}},
    {10, {{"auxcompass", "ak09912"}, {"auxcompassaddr", "0x10d"}}, 2, 0x0E, {addressWarning("0x0e")}},
    {5, {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0x10000000d"}}, 1, 0x0C, {addressWarning("0x0c")}},
    {5, {{"auxcompass", "ak09911"}, {"auxcompassaddr", "-1"}}, 1, 0x0C, {addressWarning("0x0c")}},
    // Targets without an auxiliary compass get kind 0 and address 0 whatever the options say.
    {6, {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0x0d"}}, 0, 0, {}},
    {8, {{"auxcompass", "bogus"}}, 0, 0, {}},
    {0, {}, 0, 0, {}},
};

}  // namespace

// Resolving the same options for each row compares all three outputs, so a wrong kind, address or
// warning list each fail separately.
TEST(AuxCompass, KindAddressAndWarningsFromTheTargetOptions) {
    for (const CompassCase& c : kCompassCases) {
        AuxCompass compass = resolveAuxCompass(c.type, c.options);
        std::string context = "type " + std::to_string(c.type);
        // The context lists the type and every option as key=value, so a failing row can be found
        // in the table.
        for (const auto& o : c.options) context += " " + o.first + "=" + o.second;
        EXPECT_EQ(compass.kind, c.kind) << context;
        EXPECT_EQ(compass.address, c.address) << context;
        EXPECT_EQ(compass.warnings, c.warnings) << context;
    }
}
