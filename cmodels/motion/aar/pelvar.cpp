// pelvar: energy expenditure (see pelvar.h).
#include "cmodels/motion/aar/pelvar.h"

#include "math/marbet.h"
#include "math/qel_fixed.h"

// The record is the 42 words the caller reserves.
static_assert(sizeof(PelvarState) == 42 * sizeof(int32_t), "PelvarState is 42 words");

namespace {

// Revised Harris-Benedict coefficients in q15: constant, weight, height, age.
struct BasalModel {
    // Coefficients of the daily basal rate, q15; `compute_model` uses the weight and height terms
    // with a plus sign and the age term with a minus sign.
    int32_t c, w, h, a;
};
// Row 0 is used for gender 0 and row 1 for any nonzero gender, as `compute_model` selects it.
const BasalModel kBasal[2] = {
    {2895446, 438993, 157254, 186024},    // 88.362, 13.397, 4.799, 5.677
    {14666727, 303006, 101515, 141885},  // 447.593, 9.247, 3.098, 4.330
};
// Multiplying the daily basal rate in q15 by this q30 factor gives the rate per second, still in
// q15.
const int32_t kPerSecond = 12428;  // 1/86400 in q30

// Class terms: (c + ka A + kg G + kh H + kw W) >> 15, the products with A, H, W in q15.
struct ClassModel {
    int32_t c, ka, kg, kh, kw;
};
const ClassModel kClass1 = {-13895472, -19880, -769443, 154642, 180907};
const ClassModel kClass2Slow = {-142830927, 208717, 2632636, 572430, 630429};
const ClassModel kClass2Fast = {-153507500, -223338, -3992351, 406304, 829680};
const ClassModel kClass3 = {-550017330, 450859, 8408759, 3989858, 596297};

const int32_t kWeightSlope = 966368;
const int32_t kWeightOffset = 58518929;
const int32_t kLightFactor = 0xE666;  // 1.8 times the basal rate
const int32_t kClass6Weight = 68813;  // q30
const int32_t kClass7Weight = 0x6666; // q30

// Speed slopes, q30 products with the speed.
const int32_t kClass2SlowSlope = 32534377;
const int32_t kClass2FastSlope = 57015691;
const int32_t kClass3Slope = 719920;
const int32_t kClass6Slope = 75484050;
const int32_t kClass7Slope = 28776281;
const int32_t kFastWalk = 0xE666;  // 1.8 m/s

// Class defaults for a speed not given.
const int32_t kDefaultSpeed2 = 0xE666;
const int32_t kDefaultSpeed3 = 0x14000;
const int32_t kDefaultSpeed6 = 0xC000;
const int32_t kDefaultSpeed7 = 0xCCCD;

const int32_t kCarry = 0x8000;
const int32_t kMinutes = 60;

const int32_t kDefaultAge = 35, kDefaultHeight = 175, kDefaultWeight = 75, kDefaultPeriod = 60;

int32_t q15(int32_t a, int32_t b) { return qeln_math_mult_q15_fxp(a, b); }
int32_t q30(int32_t a, int32_t b) { return qeln_math_mult_q30_fxp(a, b); }

// The constant and the four products are summed in 64 bits, so they cannot overflow before the
// shift by 15 and saturation. The gender is a plain 0 or 1 rather than q15, so it is multiplied
// directly and not through `q15`.
int32_t class_term(const ClassModel& m, const PelvarState* st)
{
    const int64_t sum = (int64_t)m.c + q15(m.ka, st->age) + (int64_t)m.kg * st->gender + q15(m.kh, st->height) +
                        q15(m.kw, st->weight);
    return qel_sat32(sum >> 15);
}

// Computes every person-dependent term once, so each update only adds a speed term. The basal rate
// must come first because `class4589` and `class11` are derived from it. For the same reason
// `weight_term` must come before `class6` and `class7`. For the default male (75 kg, 175 cm, 35
// years) the daily rate is 88.362 + 1004.775 + 839.825 - 198.695 = 1734.267 kcal, which is about
// 0.0201 kcal per second.
void compute_model(PelvarState* st)
{
    const BasalModel& b = kBasal[st->gender ? 1 : 0];
    const int64_t daily = (int64_t)b.c + q15(b.w, st->weight) + q15(b.h, st->height) - q15(b.a, st->age);
    st->basal = q30(qel_sat32(daily), kPerSecond);
    st->weight_term = qel_wsub32(q15(kWeightSlope, st->weight), kWeightOffset);
    st->class1 = class_term(kClass1, st);
    st->class2_slow = class_term(kClass2Slow, st);
    st->class2_fast = class_term(kClass2Fast, st);
    st->class3 = class_term(kClass3, st);
    st->class4589 = q15(kLightFactor, st->basal);
    st->class6 = q30(st->weight_term, kClass6Weight);
    st->class7 = q30(st->weight_term, kClass7Weight);
    // Eight times the basal rate (shift by 3), saturating.
    st->class11 = qel_shl32(st->basal, 3);
}

// The stored speed, a missing one replaced by the class default.
int32_t speed_for(PelvarState* st, int32_t fallback)
{
    // The fallback is written back into the record. Later updates keep it until `Pelvar_Update`
    // stores a positive input speed.
    if (st->speed < 1) st->speed = fallback;
    return st->speed;
}

// Classes 0 and 10 yield nothing, and any class outside 0..11 yields -1. Classes 2, 3, 6 and 7 add
// a speed slope to the stored person term. Class 2 switches from its slow model to its fast model
// at 1.8 m/s, so a speed of exactly `kFastWalk` already uses the fast pair.
int32_t instant_value(PelvarState* st, int32_t c)
{
    switch (c) {
    case 0:
    case 10:
        return 0;
    case 1:
        return st->class1;
    case 2: {
        const int32_t s = speed_for(st, kDefaultSpeed2);
        if (s < kFastWalk) return qel_wadd32(q30(s, kClass2SlowSlope), st->class2_slow);
        return qel_wadd32(q30(s, kClass2FastSlope), st->class2_fast);
    }
    case 3:
        return qel_wadd32(q30(speed_for(st, kDefaultSpeed3), kClass3Slope), st->class3);
    case 4:
    case 5:
    case 8:
    case 9:
        return st->class4589;
    case 6:
        return qel_wadd32(q30(speed_for(st, kDefaultSpeed6), kClass6Slope), st->class6);
    case 7:
        return qel_wadd32(q30(speed_for(st, kDefaultSpeed7), kClass7Slope), st->class7);
    case 11:
        return st->class11;
    default:
        return -1;
    }
}

// The scale of the total to one minute: 60/count in q15.
int32_t minute_scale(int32_t count)
{
    // A full minute gives exactly 1.0 in q15, with no rounding from the inverse. No updates give
    // 0, so an empty period reports a zero total.
    if (count == kMinutes) return kCarry;
    if (count == 0) return 0;
    return (qeln_math_inverse_q15_fxp(count) >> 15) * kMinutes;
}

}  // namespace

extern "C" {

// Leaves the person, the period and the model terms untouched; only the accumulation state is
// cleared.
void Pelvar_ResetStates(PelvarState* st)
{
    st->total = 0;
    for (int i = 0; i < PELVAR_CLASSES; ++i) st->accumulator[i] = st->carries[i] = 0;
    st->speed = 0;
    st->count = 0;
}

// The integer defaults are moved into q15 before `compute_model` reads them.
void Pelvar_Reset(PelvarState* st)
{
    st->age = kDefaultAge << 15;
    st->gender = 0;
    st->height = kDefaultHeight << 15;
    st->weight = kDefaultWeight << 15;
    st->period = kDefaultPeriod;
    Pelvar_ResetStates(st);
    compute_model(st);
}

int32_t Pelvar_SetParams(PelvarState* st, int32_t age, int32_t gender, int32_t height, int32_t weight)
{
    // Every range is checked before any field is written, so a refused call changes nothing.
    if (age < 0 || age > 100 || gender < 0 || gender > 1 || height < 50 || height > 250 || weight < 3 || weight > 300)
        return 0;
    st->age = age << 15;
    st->gender = gender;
    st->height = height << 15;
    st->weight = weight << 15;
    compute_model(st);
    Pelvar_ResetStates(st);
    return 1;
}

void Pelvar_SetDuration(PelvarState* st, int32_t n)
{
    // Per-class accumulators and carries survive a new duration; only the period total and update
    // count restart.
    st->period = n > 1 ? n : 1;
    st->total = 0;
    st->count = 0;
}

int32_t Pelvar_GetDuration(const PelvarState* st) { return st->period; }

int32_t Pelvar_UpdateInstantEE(PelvarState* st, const int8_t* activity_class)
{
    // The class is a signed byte, so negative classes reach `instant_value` and fall into its -1
    // case.
    const int32_t c = *activity_class;
    const int32_t value = instant_value(st, c);
    // The range test comes after `instant_value`, so an in-range speed class may already have
    // stored its default speed.
    if (c < 0 || c >= PELVAR_CLASSES) return value;
    st->total = qel_wadd32(st->total, value);
    int32_t& acc = st->accumulator[c];
    acc = qel_wadd32(acc, value);
    // One instant value can exceed 0x8000 (a high speed): carry as often as it takes.
    while (acc > kCarry) {
        acc -= kCarry;
        st->carries[c] = qel_wadd32(st->carries[c], 1);
    }
    return value;
}

void Pelvar_GetAccumulation(const PelvarState* st, int32_t flags, int32_t* total, int32_t* carries, int32_t* total_rel,
                            int32_t* carries_rel, int32_t* count)
{
    // The period total is rescaled to one minute from the number of updates it actually holds.
    const int32_t t = q15(st->total, minute_scale(st->count));
    if (flags & PELVAR_REPORT_TOTAL) {
        int32_t sum = 0;
        for (int i = 0; i < PELVAR_CLASSES; ++i) sum = qel_wadd32(sum, st->carries[i]);
        if (total) *total = t;
        if (carries) *carries = sum;
    }
    if (flags & PELVAR_REPORT_RELATIVE) {
        // The inverse of the basal rate per minute (60 times the per-second rate). Multiplying by
        // it expresses each quantity as a multiple of resting expenditure.
        const int32_t r = qeln_math_inverse_q15_fxp(qel_sat32((int64_t)kMinutes * st->basal));
        int64_t sum = 0;
        // Summed in 64 bits because each carry count is multiplied by a q15 inverse before the
        // shift.
        for (int i = 0; i < PELVAR_CLASSES; ++i) sum += (int64_t)r * st->carries[i];
        if (total_rel) *total_rel = q15(t, r);
        if (carries_rel) *carries_rel = qel_sat32(sum >> 15);
    }
    if (count) *count = st->count;
}

int32_t Pelvar_Update(PelvarState* st, const int8_t* activity_class, const int32_t* input, int32_t flags,
                      int32_t* total, int32_t* carries, int32_t* total_rel, int32_t* carries_rel)
{
    // A zero or negative input keeps the previous speed.
    if (input[0] > 0) st->speed = input[0];
    if (flags == 0) {
        // Clears only the count; the running total, accumulators and carries are kept.
        st->count = 0;
        return 0;
    }
    Pelvar_UpdateInstantEE(st, activity_class);
    ++st->count;
    // With the default period of 60, updates 1 through 59 return 1 and the 60th reports and
    // returns 2.
    if (st->count < st->period) return 1;
    // Reports through `Pelvar_GetAccumulation` before the total and count are cleared, so the
    // report covers exactly this period.
    Pelvar_GetAccumulation(st, flags, total, carries, total_rel, carries_rel, nullptr);
    st->total = 0;
    st->count = 0;
    return 2;
}

}  // extern "C"
