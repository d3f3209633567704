// The short-name table, row by row, and the name lookup.
#include "quorix/sensor_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Pins the sensorShortNames table row by row. Each base name is followed directly by its
// w-prefixed wake-up form, whose value adds bit 31. kBaseRows lists the base rows in table order,
// the same order ids prints them. Further tests check that every type 0..70 except 37 has a name,
// that no name repeats, and that findSensorShortName returns a row's value only for its exact,
// case-sensitive name and -1 otherwise.
struct BaseRow {
    const char* name;
    uint32_t value;
};

// The base names in the order "ids" lists them.
const BaseRow kBaseRows[] = {
    {"all", 70},
    {"acc", 1},
    {"atemp", 13},
    {"axis", 29},
    {"lowg", 67},
    {"highg", 68},
    {"pred0", 64},
    {"pred1", 65},
    {"b2s", 28},
    {"bac", 26},
    {"georv", 20},
    {"glance", 24},
    {"gra", 9},
    {"grv", 15},
    {"gyr", 4},
    {"hrm", 21},
    {"humidity", 12},
    {"light", 5},
    {"linacc", 10},
    {"mag", 2},
    {"reserved", 0},
    {"ori", 3},
    {"pdr", 27},
    {"pickup", 25},
    {"pres", 6},
    {"prox", 8},
    {"rv", 11},
    {"smd", 17},
    {"stepc", 19},
    {"stepd", 18},
    {"temp", 7},
    {"tilt", 22},
    {"ugyr", 16},
    {"umag", 14},
    {"wake", 23},
    {"fsync", 60},
    {"eis", 30},
    {"ois", 31},
    {"ois0", 31},
    {"ois1", 66},
    {"racc", 32},
    {"rgyr", 33},
    {"rmag", 34},
    {"rtemp", 35},
    {"custpres", 36},
    {"qvarm", 38},
    {"rppg", 39},
    {"hrv", 40},
    {"sleep", 41},
    {"bacext", 42},
    {"bacstat", 43},
    {"floorcl", 44},
    {"energy", 45},
    {"dist", 46},
    {"shake", 47},
    {"doubletap", 48},
    {"sedentaryremind", 58},
    {"dataencryption", 59},
    {"wom", 57},
    {"tap", 69},
    {"hrgyr", 61},
    {"bscd", 62},
    {"hrmlogger", 63},
    {"cust0", 49},
    {"cust1", 50},
    {"cust2", 51},
    {"cust3", 52},
    {"cust4", 53},
    {"cust5", 54},
    {"cust6", 55},
    {"cust7", 56},
};

TEST(SensorShortNames, EveryBaseRowIsFollowedByItsWakeUpForm) {
    // The table holds exactly two rows per base row, with no extra entries.
    ASSERT_EQ(sizeof kBaseRows / sizeof kBaseRows[0] * 2, kSensorShortNameCount);
    for (std::size_t i = 0; i < sizeof kBaseRows / sizeof kBaseRows[0]; ++i) {
        SCOPED_TRACE(kBaseRows[i].name);
        const SensorShortName& base = sensorShortNames[2 * i];
        const SensorShortName& wake = sensorShortNames[2 * i + 1];
        EXPECT_STREQ(base.name, kBaseRows[i].name);
        EXPECT_EQ(base.value, kBaseRows[i].value);
        EXPECT_EQ(std::string(wake.name), std::string("w") + kBaseRows[i].name);
        EXPECT_EQ(wake.value, kBaseRows[i].value | 0x80000000u);
    }
}

TEST(SensorShortNames, EveryTypeButTheMicrophoneHasAName) {
    std::set<uint32_t> named;
    // Masking drops the wake-up bit, so base and wake-up rows count as one type.
    for (const SensorShortName& row : sensorShortNames) named.insert(row.value & 0x7fffffffu);
    for (uint32_t type = 0; type <= 70; ++type) {
        EXPECT_EQ(named.count(type), type == 37 ? 0u : 1u) << "type " << type;
    }
}

TEST(FindSensorShortName, FindsEveryRowByItsExactName) {
    std::set<std::string> seen;
    for (const SensorShortName& row : sensorShortNames) {
        // insert reports false for a name already seen, which catches duplicates.
        ASSERT_TRUE(seen.insert(row.name).second) << "duplicate name " << row.name;
        EXPECT_EQ(findSensorShortName(row.name), static_cast<int>(row.value)) << row.name;
    }
}

TEST(FindSensorShortName, RefusesAnythingButAnExactName) {
    for (const char* word :
         {"", "ACC", "Acc", "ac", "acc ", " acc", "accx", "mic", "1", "0x1", "ww", "wwacc"}) {
        EXPECT_EQ(findSensorShortName(word), -1) << "'" << word << "'";
    }
}

}  // namespace
