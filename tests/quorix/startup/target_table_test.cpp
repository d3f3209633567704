// The target names, their client family, and the auxiliary compass of the targets that have one.
#include "quorix/target_table.h"

#include "targets/chre/chre_target.h"
#include "targets/dummy/dummy_target.h"
#include "targets/imu6/imu6_target.h"
#include "targets/imu9/imu9_target.h"
#include "targets/shub/shub_target.h"
#include "targets/vexfw/vexfw_target.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// One expected pairing: an accepted console name and the name that must sit first in the row it
// selects. Several names map to one family string, and the tests check that they all land on the
// very same row.
struct NameCase {
    const char* name;
    const char* family;  // the first name of the family's row
};

// Every name the console accepts, with the family (device client) it selects.
const NameCase kNames[] = {
    {"commonksd", "commonksd"},       {"ksdwrapqmt75xxx", "commonksd"},
    {"dummy", "dummy"},           {"dummycmodel", "dummy"},
    {"qmt15215", "qmt15215"},        {"varnok", "qmt15215"},           {"qmt15218", "qmt15215"},
    {"qmt15214", "qmt15215"},        {"qmt1521x", "qmt15215"},
    {"qmt15205", "qmt15205"},        {"sarvik", "qmt15205"},           {"sarvik+", "qmt15205"},
    {"quesselksd", "quesselksd"},
    {"qmt45279", "qmt45279"},
    {"qmt45379", "qmt45379"},
    {"qmt45273", "qmt45273"},
    {"qmt45254", "qmt45254"},        {"qmt45254+", "qmt45254"},        {"qmt45254velsync", "qmt45254"},
    {"qmt45255", "qmt45254"},        {"qmt45255+", "qmt45254"},        {"qmt45255velsync", "qmt45254"},
    {"pelmor", "qmt45254"},          {"pelmor+", "qmt45254"},          {"pelmorvelsync", "qmt45254"},
    {"qmt45251", "qmt45251"},        {"qmt45251+", "qmt45251"},        {"qmt45251velsync", "qmt45251"},
    {"qmt45235", "qmt45235"},       {"qmt45235+", "qmt45235"},       {"qmt45235velsync", "qmt45235"},
    {"kovrada", "qmt45235"},        {"kovrada+", "qmt45235"},        {"kovradavelsync", "qmt45235"},
    {"qmt450xx", "qmt450xx"},       {"qmt450xx+", "qmt450xx"},       {"qmt450xxvelsync", "qmt450xx"},
    {"tesnol", "qmt450xx"},         {"tesnol+", "qmt450xx"},         {"tesnolvelsync", "qmt450xx"},
    {"qat45295", "qat45295"},       {"qat45295+", "qat45295"},       {"qat45295velsync", "qat45295"},
    {"brimelplus", "qat45295"},     {"brimelplus+", "qat45295"},     {"brimelplusvelsync", "qat45295"},
    {"qmt45258", "qmt45258"},
    {"qmt45253", "qmt45253"},       {"qmt45253+", "qmt45253"},       {"qmt45253velsync", "qmt45253"},
    {"brimel253", "qmt45253"},      {"brimel253+", "qmt45253"},      {"brimel253velsync", "qmt45253"},
    {"ksdwrapper", "ksdwrapper"},     {"ksdwrapqmt45xxx", "ksdwrapper"},
    {"ksdwrapqmt45273", "ksdwrapqmt45273"},
    {"ksdwrapqmt45x79", "ksdwrapqmt45x79"},
    {"ksdwrapqmt15xxx", "ksdwrapqmt15xxx"},
    {"chre", "chre"},
    {"rvk", "rvk"},
};

}  // namespace

// Looks the name up in the real target table and returns that row's address, or null when no row
// lists the name. Tests compare rows by these pointers, so two names belong to one family exactly
// when both calls return the same pointer.
const TargetFamily* family(const std::string& name) { return findTargetFamily(kQuorixTargets, name); }

// For each name the test checks three things: it selects a row, that row is the one its family
// name selects, and that row's first name is the family string. For example, "sarvik+" must give
// the same row as "qmt15205", and that row's names[0] must read "qmt15205".
TEST(TargetTable, EverySixtyNamesSelectsItsFamily) {
    // The count ties kNames to the table. Because the next test also expects 60 table names,
    // adding a name to one list but not the other fails one of the two tests.
    ASSERT_EQ(sizeof(kNames) / sizeof(kNames[0]), 60u);
    for (const NameCase& c : kNames) {
        const TargetFamily* selected = family(c.name);
        // ASSERT rather than EXPECT, so a null row ends the test before names[0] is read through
        // it.
        ASSERT_NE(selected, nullptr) << c.name;
        EXPECT_EQ(selected, family(c.family)) << c.name;
        EXPECT_STREQ(selected->names[0], c.family) << c.name;
    }
}

// This is the reverse direction: the table's full name list must equal kNames.
TEST(TargetTable, HoldsExactlyTheseNamesOnce) {
    const std::vector<std::string> names = targetNames(kQuorixTargets);
    EXPECT_EQ(names.size(), 60u);
    std::set<std::string> expected, actual(names.begin(), names.end());
    for (const NameCase& c : kNames) expected.insert(c.name);
    // A set smaller than the vector means some name appears in two places in the table.
    EXPECT_EQ(actual.size(), names.size());
    EXPECT_EQ(actual, expected);
}

// Lookup is exact and case-sensitive, with no trimming. The "+" and "velsync" suffixes only count
// for names listed with them, so "qmt45258+" fails even though "qmt45258" exists. A prefix such as
// "qmt4525", the empty string and "list" select nothing.
TEST(TargetTable, UnknownNamesSelectNoFamily) {
    for (const char* name : {"", "Dummy", "DUMMY", " dummy", "dummy ", "qmt45258+", "qmt45258velsync",
                             "sarvikvelsync", "qmt15215+", "qmt45279+", "chre+", "rvkvelsync",
                             "velsync", "+", "qmt4525", "nonexistent", "list"}) {
        EXPECT_EQ(family(name), nullptr) << "'" << name << "'";
    }
}

// The default name must itself be a valid name, otherwise starting with no target given would
// select no family.
TEST(TargetTable, DefaultIsCommonKsd) {
    EXPECT_STREQ(kDefaultTargetName, "commonksd");
    EXPECT_NE(family(kDefaultTargetName), nullptr);
}

// Rows whose family appears in ownPort must report needsAdapter false. Every other family must
// report true.
TEST(TargetTable, TargetsOnASerialPortOfTheirOwnNeedNoAdapter) {
    const std::set<std::string> ownPort = {"commonksd", "ksdwrapper", "ksdwrapqmt45273",
                                           "ksdwrapqmt45x79", "ksdwrapqmt15xxx", "rvk"};
    std::set<std::string> families;
    for (const NameCase& c : kNames) families.insert(c.family);
    // Every table row must have at least one name in kNames, so the loop below reaches each row
    // once.
    EXPECT_EQ(families.size(), kQuorixTargets.count);
    for (const std::string& name : families)
        EXPECT_EQ(family(name)->needsAdapter, ownPort.count(name) == 0) << name;
}

// The check runs over the table rows, not over names, so a row added later without a kNames entry
// is still checked. Its auxCompass must be null unless its first name is one of the two allowed.
TEST(TargetTable, OnlyQmt45279AndQmt45235HaveAnAuxiliaryCompass) {
    for (std::size_t r = 0; r < kQuorixTargets.count; ++r) {
        const TargetFamily& row = kQuorixTargets.rows[r];
        const std::string name = row.names[0];
        EXPECT_EQ(row.auxCompass != nullptr, name == "qmt45279" || name == "qmt45235") << name;
    }
}

// A family's row and folder are the whole of what names it: a built family's row holds its builder,
// every other row none.
TEST(TargetTable, OnlyTheBuiltFamiliesHaveABuilder) {
    // Maps a row's first name to the builder it must hold. A template builder is told apart by its
    // argument, so a row with the right builder function but the wrong variant, for example
    // kShubQmt15205 in place of kShubQmt1521x, still fails.
    const std::map<std::string, TargetBuilder> built = {
        {"dummy", &buildDummyTarget},
        {"chre", &buildChreTarget},
        {"qmt45254", &buildImu6Target<kImu6Qmt45254>},
        {"qmt45251", &buildImu6Target<kImu6Qmt45251>},
        {"qmt450xx", &buildImu6Target<kImu6Qmt450xx>},
        {"qat45295", &buildImu6Target<kImu6Qat45295>},
        {"qmt45258", &buildImu6Target<kImu6Qmt45258>},
        {"qmt45253", &buildImu6Target<kImu6Qmt45253>},
        {"qmt45235", &buildImu6Target<kImu6Qmt45235>},
        {"qmt15215", &buildShubTarget<kShubQmt1521x>},
        {"qmt15205", &buildShubTarget<kShubQmt15205>},
        {"quesselksd", &buildShubTarget<kShubQuesselKsd>},
        {"qmt45279", &buildImu9Target<DeviceImu9_qmt45279>},
        {"qmt45379", &buildImu9Target<DeviceImu9_qmt45379>},
        {"qmt45273", &buildImu9Target<DeviceImu9_qmt45273>},
        {"commonksd", &buildCommonKsdTarget},
        {"rvk", &buildRvkTarget},
        {"ksdwrapper", &buildKsdWrapQmt45xxxTarget},
        {"ksdwrapqmt45273", &buildKsdWrapQmt45273Target},
        {"ksdwrapqmt45x79", &buildKsdWrapQmt45x79Target},
        {"ksdwrapqmt15xxx", &buildKsdWrapQmt15xxxTarget},
    };
    for (std::size_t r = 0; r < kQuorixTargets.count; ++r) {
        const TargetFamily& row = kQuorixTargets.rows[r];
        const std::string name = row.names[0];
        const auto it = built.find(name);
        // A row missing from the map must hold a null builder.
        const TargetBuilder expected = it == built.end() ? nullptr : it->second;
        EXPECT_EQ(row.builder, expected) << name;
    }
}

namespace {

// Expected text for an unrecognised part name. Warnings are compared as whole strings, so this
// text must match the resolver's output character for character.
const char* const kUnknownPart = "Unkown value for 'auxcompass' option. Ignored.";

// Expected warning when the address option is missing or rejected; hex is the default address the
// resolver falls back to, in the form it prints.
std::string addressWarning(const char* hex) {
    return std::string("Cannot successfuly parse value of 'auxcompassaddr' option. Default value "
                       "will be used: ") + hex;
}

// One resolver case. kind is the number expected for the part, address the expected bus address,
// and warnings the exact messages expected, in order.
struct CompassCase {
    const char* target;
    OptionMap options;
    int kind;
    int address;
    std::vector<std::string> warnings;
};

// Traced cases: qmt45279 with "ak08963" and no address gives kind 4 and that part's default 0x0E,
// plus one address warning. An unknown part gives kind 0 and the target default, with the
// unknown-part warning first and then the address warning. Hex is read with or without a "0x"
// prefix ("0C", "d"). "0x", "zz", "-1" and anything above 0x7F are rejected and fall back to the
// default.
const CompassCase kCompassCases[] = {
    // qmt45279: each part has its own default address.
    {"qmt45279", {}, 0, 0x0C, {}},
    {"qmt45279", {{"auxcompass", "ak08963"}}, 4, 0x0E, {addressWarning("0x0e")}},
    {"qmt45279", {{"auxcompass", "ak09911"}}, 1, 0x0C, {addressWarning("0x0c")}},
    {"qmt45279", {{"auxcompass", "ak09912"}}, 2, 0x0E, {addressWarning("0x0e")}},
    {"qmt45279", {{"auxcompass", "ak09916"}}, 0, 0x0C, {kUnknownPart, addressWarning("0x0c")}},
    {"qmt45279", {{"auxcompass", "AK09911"}, {"auxcompassaddr", "0x0d"}}, 0, 0x0D, {kUnknownPart}},
    {"qmt45279", {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0x0d"}}, 1, 0x0D, {}},
    {"qmt45279", {{"auxcompass", "ak08963"}, {"auxcompassaddr", "0C"}}, 4, 0x0C, {}},
    // Without "auxcompass" the address is not looked at.
    {"qmt45279", {{"auxcompassaddr", "0x0d"}}, 0, 0x0C, {}},
    {"qmt45279", {{"auxcompassaddr", "zz"}}, 0, 0x0C, {}},
    // qmt45235: the default address is 0x0E in every case.
    {"qmt45235", {}, 0, 0x0E, {}},
    {"qmt45235", {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0x0d"}}, 1, 0x0D, {}},
    {"qmt45235", {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0X0D"}}, 1, 0x0D, {}},
    {"qmt45235", {{"auxcompass", "ak09911"}, {"auxcompassaddr", "d"}}, 1, 0x0D, {}},
    {"qmt45235", {{"auxcompass", "ak09911"}, {"auxcompassaddr", "zz"}}, 1, 0x0E, {addressWarning("0x0e")}},
    {"qmt45235", {{"auxcompass", "ak09911"}}, 1, 0x0E, {addressWarning("0x0e")}},
    {"qmt45235", {{"auxcompass", "ak09912"}, {"auxcompassaddr", "0x"}}, 2, 0x0E, {addressWarning("0x0e")}},
    {"qmt45235", {{"auxcompass", "ak09912"}, {"auxcompassaddr", "0x7f"}}, 2, 0x7F, {}},
    {"qmt45235", {{"auxcompass", "ak08963"}}, 0, 0x0E, {kUnknownPart, addressWarning("0x0e")}},
    {"qmt45235", {{"auxcompass", "ak08963"}, {"auxcompassaddr", "0x1e"}}, 0, 0x1E, {kUnknownPart}},
    // An address that does not fit in 7 bits is not used.
    {"qmt45235", {{"auxcompass", "ak09912"}, {"auxcompassaddr", "0x80"}}, 2, 0x0E, {addressWarning("0x0e")}},
    {"qmt45235", {{"auxcompass", "ak09912"}, {"auxcompassaddr", "0x10d"}}, 2, 0x0E, {addressWarning("0x0e")}},
    {"qmt45279", {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0x10000000d"}}, 1, 0x0C, {addressWarning("0x0c")}},
    {"qmt45279", {{"auxcompass", "ak09911"}, {"auxcompassaddr", "-1"}}, 1, 0x0C, {addressWarning("0x0c")}},
    // Targets without an auxiliary compass get kind 0 and address 0 whatever the options say.
    {"qmt45379", {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0x0d"}}, 0, 0, {}},
    {"qmt45254", {{"auxcompass", "bogus"}}, 0, 0, {}},
    {"commonksd", {}, 0, 0, {}},
};

}  // namespace

// Runs each case through the resolver and compares kind, address and the full warnings vector.
TEST(AuxCompass, KindAddressAndWarningsFromTheTargetOptions) {
    for (const CompassCase& c : kCompassCases) {
        // The resolver receives the family row, not the name, so aliases of a family resolve the
        // same way.
        AuxCompass compass = resolveAuxCompass(family(c.target), c.options);
        std::string context = c.target;
        // Builds a failure label such as "qmt45235 auxcompass=ak09911 auxcompassaddr=0x0d", so a
        // failing case can be identified.
        for (const auto& o : c.options) context += " " + o.first + "=" + o.second;
        EXPECT_EQ(compass.kind, c.kind) << context;
        EXPECT_EQ(compass.address, c.address) << context;
        EXPECT_EQ(compass.warnings, c.warnings) << context;
    }
}
