// pelvar: the person model against the revised Harris-Benedict equation and the class formulas
// in double, the refusals, the classes outside 0..11, the reporting period and its scaling to a
// minute, the carries and the outputs relative to the basal rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cmodels/motion/aar/pelvar.h"
#include "reference.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace pelvar_test {

using namespace qelref;

// Person fields in the units SetParams takes: age in years, gender 0 for male and 1 for female (as
// PrintTo and harrisBenedict read it), height in cm and weight in kg.
struct Person {
    int32_t age, gender, height, weight;
};

// gtest printer, so that failing parameterised cases and PrintToString show the person readably
// instead of raw bytes.
void PrintTo(const Person& p, std::ostream* os)
{
    *os << (p.gender ? "female " : "male ") << p.age << " y " << p.height << " cm " << p.weight << " kg";
}

// Basal rate per day (kcal), the revised Harris-Benedict equation.
double harrisBenedict(const Person& p)
{
    // Only gender 0 takes the male coefficients; SetParams accepts nothing but 0 and 1, so the
    // else branch is the female equation.
    if (p.gender == 0) return 88.362 + 13.397 * p.weight + 4.799 * p.height - 5.677 * p.age;
    return 447.593 + 9.247 * p.weight + 3.098 * p.height - 4.330 * p.age;
}

// A class term as the model writes it, in double: (c + ka A + kg G + kh H + kw W) / 2^15.
double classTerm(double c, double ka, double kg, double kh, double kw, const Person& p)
{
    // The coefficients are integers scaled by 2^15, so the division gives the term in the model's
    // own units, to be compared with the stored integer.
    return (c + ka * p.age + kg * p.gender + kh * p.height + kw * p.weight) / kQ15;
}

// Builds a state through Reset and then SetParams, and fails the calling test if SetParams does
// not return 1 (accepted).
PelvarState personState(const Person& p)
{
    PelvarState st;
    Pelvar_Reset(&st);
    EXPECT_EQ(Pelvar_SetParams(&st, p.age, p.gender, p.height, p.weight), 1);
    return st;
}

// Wraps UpdateInstantEE, which takes the class through a pointer and uses the speed already stored
// in the state; this wrapper does not advance st->count, as the accumulation test shows.
int32_t instant(PelvarState* st, int8_t c) { return Pelvar_UpdateInstantEE(st, &c); }

class PelvarPerson : public ::testing::TestWithParam<Person> {};

TEST_P(PelvarPerson, BasalRateIsHarrisBenedictPerSecond)
{
    const Person p = GetParam();
    const PelvarState st = personState(p);
    // The daily equation divided by 86400 seconds and scaled by kQ15 gives the stored basal rate
    // in Q15 kcal per second; 2 counts of slack cover the model's integer rounding.
    EXPECT_NEAR(st.basal, harrisBenedict(p) / 86400.0 * kQ15, 2.0);
}

// Each person term must match its formula within one count of rounding; class11 must equal exactly
// 8 times basal. Worked example: weight 75 kg gives a weight term of 966368·75 − 58518929 =
// 13958671, and class6 ≈ 13958671·68813/2^30 ≈ 895.
TEST_P(PelvarPerson, ClassTermsMatchTheirFormulas)
{
    const Person p = GetParam();
    const PelvarState st = personState(p);
    EXPECT_NEAR(st.class1, classTerm(-13895472, -19880, -769443, 154642, 180907, p), 1.0);
    EXPECT_NEAR(st.class2_slow, classTerm(-142830927, 208717, 2632636, 572430, 630429, p), 1.0);
    EXPECT_NEAR(st.class2_fast, classTerm(-153507500, -223338, -3992351, 406304, 829680, p), 1.0);
    EXPECT_NEAR(st.class3, classTerm(-550017330, 450859, 8408759, 3989858, 596297, p), 1.0);
    EXPECT_NEAR(st.class4589, 1.8 * st.basal, 1.0);
    const double weightTerm = 966368.0 * p.weight - 58518929.0;
    EXPECT_NEAR(st.weight_term, weightTerm, 0.5);
    EXPECT_NEAR(st.class6, weightTerm * 68813.0 / kQ30, 1.0);
    EXPECT_NEAR(st.class7, weightTerm * 0x6666 / kQ30, 1.0);
    EXPECT_EQ(st.class11, st.basal * 8);
}

// The persons cover both genders at the default, the corners of the accepted ranges (age 0 to 100,
// height 50 to 250, weight 3 to 300) and mixed extremes, so the formula arithmetic is checked at
// its limits.
INSTANTIATE_TEST_SUITE_P(Persons, PelvarPerson,
                         ::testing::Values(Person{35, 0, 175, 75}, Person{35, 1, 175, 75}, Person{0, 0, 50, 3},
                                           Person{0, 1, 50, 3}, Person{100, 0, 250, 300}, Person{100, 1, 250, 300},
                                           Person{0, 0, 250, 300}, Person{100, 1, 50, 3}, Person{60, 1, 160, 55}));

// Reset alone selects the default person (male, 35 years, 175 cm, 75 kg) and a reporting period of
// 60; 0.020072 kcal/s times 2^15 is about 657.7, the 658 of the name.
TEST(Pelvar, DefaultPersonBasalRateIsAbout658)
{
    PelvarState st;
    Pelvar_Reset(&st);
    // (88.362 + 13.397 * 75 + 4.799 * 175 - 5.677 * 35) / 86400 = 0.020072 kcal/s.
    EXPECT_NEAR(st.basal, 0.020072 * kQ15, 2.0);
    EXPECT_EQ(Pelvar_GetDuration(&st), 60);
}

TEST(Pelvar, PlainResetComputesTheClassTerms)
{
    PelvarState fresh;
    // The 0xA5 fill together with the byte-wise comparison below makes any word that Reset leaves
    // unwritten visible.
    std::memset(&fresh, 0xA5, sizeof fresh);
    Pelvar_Reset(&fresh);
    PelvarState other = personState({70, 1, 150, 120});
    // A second Reset after another person must overwrite every person-derived term.
    Pelvar_Reset(&other);  // back to the default person: no term of the previous one stays
    const PelvarState expected = personState({35, 0, 175, 75});
    for (const PelvarState* st : {&fresh, &other}) {
        // Byte-wise equality with a state built through SetParams(35, 0, 175, 75) means that Reset
        // and SetParams for the default person produce identical states.
        EXPECT_EQ(std::memcmp(st, &expected, sizeof expected), 0);
        PelvarState copy = *st;
        EXPECT_EQ(instant(&copy, 1), expected.class1);
        EXPECT_EQ(instant(&copy, 11), expected.class11);
    }
}

// Each refused person, whether one field is out by one or every field is INT32_MAX, must make
// SetParams return 0 and leave the state byte for byte as it was.
TEST(Pelvar, SetParamsRefusesPersonsOutsideTheModelAndChangesNothing)
{
    const Person refused[] = {{35, 0, 251, 75}, {35, 0, 175, 2},   {101, 0, 175, 75}, {35, 2, 175, 75},
                              {-1, 0, 175, 75}, {35, -1, 175, 75}, {35, 0, 49, 75},   {35, 0, 175, 301},
                              {INT32_MAX, 0, INT32_MAX, INT32_MAX}};
    for (const Person& p : refused) {
        SCOPED_TRACE(::testing::PrintToString(p));
        PelvarState st = personState({60, 1, 160, 55});
        int8_t c = 11;
        const int32_t speed[1] = {0};
        // One flagged update first, so the state carries accumulation that a partial overwrite
        // would disturb.
        Pelvar_Update(&st, &c, speed, 1, nullptr, nullptr, nullptr, nullptr);
        const PelvarState before = st;
        EXPECT_EQ(Pelvar_SetParams(&st, p.age, p.gender, p.height, p.weight), 0);
        EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0);
    }
}

// Classes outside 0 to 11, both just outside and at the int8 extremes, must return -1 and leave
// even the accumulators of an earlier class 4 update untouched.
TEST(Pelvar, ClassesOutsideTheModelGiveMinusOneAndAccumulateNothing)
{
    for (int8_t c : {int8_t(-1), int8_t(-128), int8_t(12), int8_t(127)}) {
        SCOPED_TRACE(int(c));
        PelvarState st;
        Pelvar_Reset(&st);
        instant(&st, 4);
        const PelvarState before = st;
        EXPECT_EQ(Pelvar_UpdateInstantEE(&st, &c), -1);
        EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0);
    }
}

TEST(Pelvar, InstantValuesPerClass)
{
    PelvarState st;
    Pelvar_Reset(&st);
    // Classes 0 and 10 contribute nothing; the other classes without speed return their stored
    // person term unchanged.
    EXPECT_EQ(instant(&st, 0), 0);
    EXPECT_EQ(instant(&st, 10), 0);
    EXPECT_EQ(instant(&st, 1), st.class1);
    for (int8_t c : {int8_t(4), int8_t(5), int8_t(8), int8_t(9)}) EXPECT_EQ(instant(&st, c), st.class4589);
    EXPECT_EQ(instant(&st, 11), st.class11);
    // Moving classes grow with the speed; walking switches to the fast formula at 1.8 m/s.
    const int32_t slow = 0xE665, fast = 0xE666;
    st.speed = slow;
    EXPECT_EQ(instant(&st, 2), (int32_t)(((int64_t)slow * 32534377) >> 30) + st.class2_slow);
    st.speed = fast;
    EXPECT_EQ(instant(&st, 2), (int32_t)(((int64_t)fast * 57015691) >> 30) + st.class2_fast);
    for (int8_t c : {int8_t(2), int8_t(3), int8_t(6), int8_t(7)}) {
        SCOPED_TRACE(int(c));
        // 0x8000 is 1 m/s and 0x18000 is 3 m/s; each moving class must give more at 3 m/s than at
        // 1 m/s.
        st.speed = 0x8000;
        const int32_t at1 = instant(&st, c);
        st.speed = 0x18000;
        EXPECT_GT(instant(&st, c), at1);
    }
}

// With no speed stored (0 after Reset) the moving classes substitute a default and keep it in
// st.speed: 0xE666 ≈ 1.8, 0x14000 = 2.5, 0xC000 = 1.5 and 0xCCCD ≈ 1.6 m/s in Q15.
TEST(Pelvar, MissingSpeedTakesTheClassDefaultInTheRecordToo)
{
    struct Case {
        int8_t c;
        int32_t speed;
    };
    for (const Case& k : {Case{2, 0xE666}, Case{3, 0x14000}, Case{6, 0xC000}, Case{7, 0xCCCD}}) {
        SCOPED_TRACE(int(k.c));
        PelvarState st;
        Pelvar_Reset(&st);
        instant(&st, k.c);
        EXPECT_EQ(st.speed, k.speed);
    }
    // Other classes leave a missing speed missing; a negative input keeps the last speed.
    PelvarState st;
    Pelvar_Reset(&st);
    instant(&st, 1);
    EXPECT_EQ(st.speed, 0);
    int8_t c = 0;
    const int32_t given[1] = {0x9000}, negative[1] = {-5};
    // A speed passed through Update is stored, and the negative one that follows is ignored, so
    // 0x9000 remains.
    Pelvar_Update(&st, &c, given, 1, nullptr, nullptr, nullptr, nullptr);
    Pelvar_Update(&st, &c, negative, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(st.speed, 0x9000);
}

// A period of 0 is raised to 1. With period 1, each flagged update completes a report, returns 2,
// writes the outputs preset to -7 and clears count and total; an unflagged update returns 0.
TEST(Pelvar, PeriodOneReportsEveryFlaggedUpdate)
{
    PelvarState st;
    Pelvar_Reset(&st);
    Pelvar_SetDuration(&st, 0);
    EXPECT_EQ(Pelvar_GetDuration(&st), 1);
    Pelvar_SetDuration(&st, 1);
    int8_t c = 11;
    const int32_t speed[1] = {0};
    for (int i = 0; i < 5; ++i) {
        int32_t total = -7, carries = -7, rel = -7, carriesRel = -7;
        EXPECT_EQ(Pelvar_Update(&st, &c, speed, PELVAR_REPORT_TOTAL | PELVAR_REPORT_RELATIVE, &total, &carries, &rel,
                                &carriesRel),
                  2);
        // One update scaled to a minute: 60 times the instant value.
        EXPECT_NEAR(total, 60.0 * st.class11, 60.0);
        // The 60-count tolerance above is one count of instant rounding multiplied by 60; count
        // and total start again from zero after each report.
        EXPECT_EQ(st.count, 0);
        EXPECT_EQ(st.total, 0);
    }
    EXPECT_EQ(Pelvar_Update(&st, &c, speed, 0, nullptr, nullptr, nullptr, nullptr), 0);
}

// A flagged update returns 1 while the period is still open; a following unflagged update clears
// the count but keeps the total already accumulated.
TEST(Pelvar, UnflaggedUpdateClearsTheCountAndAccumulatesNothing)
{
    PelvarState st;
    Pelvar_Reset(&st);
    int8_t c = 4;
    const int32_t speed[1] = {0};
    EXPECT_EQ(Pelvar_Update(&st, &c, speed, 1, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(st.count, 1);
    const int32_t total = st.total;
    EXPECT_EQ(Pelvar_Update(&st, &c, speed, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(st.count, 0);
    EXPECT_EQ(st.total, total);
}

// instant() does not count updates, so count is set by hand; for every count from 1 to 60 the
// report must be total·60/count within 0.2 percent plus 2, and the count output must equal
// st.count.
TEST(Pelvar, AccumulationIsScaledToOneMinute)
{
    for (int32_t count = 1; count <= 60; ++count) {
        SCOPED_TRACE(count);
        PelvarState st;
        Pelvar_Reset(&st);
        int8_t c = 11;
        for (int i = 0; i < count; ++i) instant(&st, c);
        st.count = count;
        int32_t total = 0, carries = 0, n = 0;
        Pelvar_GetAccumulation(&st, PELVAR_REPORT_TOTAL, &total, &carries, nullptr, nullptr, &n);
        const double expected = st.total * 60.0 / count;
        EXPECT_NEAR(total, expected, expected * 0.002 + 2.0);
        EXPECT_EQ(n, count);
    }
    PelvarState st;
    Pelvar_Reset(&st);
    instant(&st, 11);
    int32_t total = -1;
    Pelvar_GetAccumulation(&st, PELVAR_REPORT_TOTAL, &total, nullptr, nullptr, nullptr, nullptr);
    // With a count of zero the total output is 0 instead of a division by zero.
    EXPECT_EQ(total, 0) << "no update counted yet";
}

// Each class accumulator stays at or below 0x8000 (one kcal in Q15) and the excess moves into
// carries, so accumulator + carries·0x8000 always equals the exact sum; at the default, class11 ≈
// 8·658 ≈ 5264 per update gives about 32 carries in 200 updates.
TEST(Pelvar, AccumulatorsCarryOver0x8000)
{
    PelvarState st;
    Pelvar_Reset(&st);
    const int8_t c = 11;
    int64_t sum = 0;
    for (int i = 0; i < 200; ++i) {
        sum += instant(&st, c);
        ASSERT_LE(st.accumulator[c], 0x8000);
        ASSERT_EQ(st.accumulator[c] + (int64_t)st.carries[c] * 0x8000, sum);
    }
    EXPECT_GT(st.carries[c], 0);
    // A single value larger than 0x8000 (an extreme speed) carries as often as it needs.
    st.speed = 0x7FFFFFFF;
    const int32_t big = instant(&st, 3);
    EXPECT_GT(big, 2 * 0x8000);
    EXPECT_LE(st.accumulator[3], 0x8000);
    EXPECT_EQ(st.accumulator[3] + (int64_t)st.carries[3] * 0x8000, big);
}

// Class 4 is 1.8 times basal, and 60 updates complete one default period. Worked example: basal
// per minute ≈ 60·657.7/32768 ≈ 1.2 kcal, the total ≈ 2.17 kcal gives 2 carries, so carriesRel ≈
// 2/1.2 ≈ 1.7, which the integer output matches within 1.
TEST(Pelvar, RelativeOutputsAreInUnitsOfTheBasalRatePerMinute)
{
    PelvarState st;
    Pelvar_Reset(&st);
    int8_t c = 4;  // 1.8 times the basal rate
    const int32_t speed[1] = {0};
    int32_t total = 0, carries = 0, rel = 0, carriesRel = 0;
    int32_t result = 0;
    for (int i = 0; i < 60; ++i)
        result = Pelvar_Update(&st, &c, speed, PELVAR_REPORT_TOTAL | PELVAR_REPORT_RELATIVE, &total, &carries, &rel,
                               &carriesRel);
    EXPECT_EQ(result, 2);
    EXPECT_NEAR(total, 60 * 1.8 * st.basal, 60.0);
    EXPECT_NEAR(rel / kQ15, 1.8, 0.01);
    // The carries (whole kcal) relative to the basal rate per minute.
    EXPECT_EQ(carries, st.carries[4]);
    // carriesRel divides the whole kcal carried by the basal kcal of one minute.
    const double basalPerMinute = 60.0 * st.basal / kQ15;
    EXPECT_NEAR(carriesRel, carries / basalPerMinute, 1.0);
    // Only the flagged outputs are written.
    int32_t untouched = -7, relOnly = -7;
    // A second period with only the relative flag must leave the total and carries outputs at -7,
    // and it passes a null carriesRel output while that flag is set.
    for (int i = 0; i < 60; ++i)
        Pelvar_Update(&st, &c, speed, PELVAR_REPORT_RELATIVE, &untouched, &untouched, &relOnly, nullptr);
    EXPECT_EQ(untouched, -7);
    EXPECT_NEAR(relOnly / kQ15, 1.8, 0.01);
}

}  // namespace pelvar_test
}  // namespace
