// ospen: wrist rotation detector (see ospen.h).
#include "cmodels/motion/gesture/ospen.h"

#include "math/amblin.h"
#include "math/marbet.h"
#include "math/qel_fixed.h"

// The record is 89 words: the filters 18, 18 and 10, the relays 3 each.
static_assert(sizeof(OspenState) == 89 * sizeof(int32_t), "OspenState is 89 words");

namespace {

// Biquad coefficients in q30: gain, b0, b1, b2, a1, a2.
struct Biquad {
    int32_t gain, b0, b1, b2, a1, a2;
};
const Biquad kAccelLowPass = {13381422, 0x40000000, 0x7FFFFFFF, 0x40000000, -1668014064, 647797929};
const Biquad kIntegralHighPass = {1061881538, 0x40000000, INT32_MIN, 0x40000000, -2123632067, 1050152262};
const Biquad kLevelLowPass = {429999, 0x40000000, 0x7FFFFFFF, 0x40000000, -2061534024, 989512199};

const int32_t kLevelMin = 500000;
const int32_t kLevelMax = 15000000;  // also the cap of the variance sum fed to C
const int32_t kCalmFull = 14;
const int32_t kPrimingSamples = 10;
const int32_t kRateVarianceWeight = 0x6666666;  // 0.1
const int32_t kSamplePeriod = 42949673;         // 0.04 s in q30
const int32_t kStillAccel = 214748366;          // 0.2 in q30

void reset_states(OspenStates* s, bool keep_rate_statistics)
{
    s->restart = 1;
    const Biquad& A = kAccelLowPass;
    const Biquad& B = kIntegralHighPass;
    const Biquad& C = kLevelLowPass;
    Kerno_3dBiquadFilter_reset(&s->accel_lp, A.gain, A.b0, A.b1, A.b2, A.a1, A.a2);
    Kerno_3dBiquadFilter_reset(&s->integral_hp, B.gain, B.b0, B.b1, B.b2, B.a1, B.a2);
    Kerno_1dBiquadFilter_reset(&s->level_lp, C.gain, C.b0, C.b1, C.b2, C.a1, C.a2);
    if (s->level < kLevelMin || s->level > kLevelMax) s->level = kLevelMin;
    Kerno_1dBiquadFilter_setInitialCondition(&s->level_lp, s->level);
    s->restart_count = 0;
    s->gravity_set = 0;
    s->direction = 0;
    s->calm_count = kCalmFull;
    for (int i = 0; i < 3; ++i) {
        s->integral[i] = 0;
        s->peaks[i] = 0;
        if (!keep_rate_statistics) {
            s->rate_mean[i] = 0;
            s->rate_variance[i] = 0;
        }
    }
}

void update_level(OspenStates* s, int32_t capped_sum, int times)
{
    for (int i = 0; i < times; ++i) Kerno_1dBiquadFilter_update(&s->level_lp, capped_sum, &s->level);
}

// w = 0 and B restarted from it.
void clear_integral(OspenStates* s)
{
    for (int32_t& w : s->integral) w = 0;
    Kerno_3dBiquadFilter_setInitialCondition(&s->integral_hp, s->integral);
}

// The priming after a restart; true when the update goes on.
bool primed(OspenStates* s, int32_t active, int32_t capped_sum, const int32_t a[3])
{
    if (!s->restart) return true;
    update_level(s, capped_sum, 2);
    if (active == 0) {
        s->restart_count = 0;
        return false;
    }
    if (s->restart_count < kPrimingSamples) {
        ++s->restart_count;
        return false;
    }
    Kerno_3dBiquadFilter_setInitialCondition(&s->accel_lp, a);
    clear_integral(s);
    s->gravity_set = 0;
    s->restart = 0;
    s->restart_count = 0;
    return true;
}

// The calm test; true when the sample is calm after a full calm run and the update ends.
bool calm(OspenStates* s, int32_t base, int64_t sum, int32_t capped_sum)
{
    if (sum >= (int64_t)base + 2 * (int64_t)s->level) {
        s->calm_count = 0;
        return false;
    }
    if (s->calm_count < kCalmFull) {
        ++s->calm_count;
        return false;
    }
    update_level(s, capped_sum, 2);
    s->gravity_set = 0;
    s->direction = 0;
    for (int32_t& p : s->peaks) p = 0;
    s->calm_count = kCalmFull;
    clear_integral(s);
    return true;
}

// (a - f) >> 15, added to the drift without leaving the int32 range.
void add_drift(OspenStates* s, int32_t a, int32_t f)
{
    s->drift = qel_sat32((int64_t)s->drift + (((int64_t)a - f) >> 15));
}

// The rate projected on the gravity reference r: (g_x, (g x r)_x, g . r). Each product is a q30
// product of its own (shifted before the sum), and the sums wrap in 32 bits like the products.
void project(const int32_t g[3], const int32_t r[3], int32_t u[3])
{
    u[0] = g[0];
    u[1] = qel_wsub32(qeln_math_mult_q30_fxp(g[1], r[2]), qeln_math_mult_q30_fxp(g[2], r[1]));
    u[2] = qel_wadd32(qel_wadd32(qeln_math_mult_q30_fxp(g[0], r[0]), qeln_math_mult_q30_fxp(g[1], r[1])),
                      qeln_math_mult_q30_fxp(g[2], r[2]));
}

// The relay pair of one axis: 1 both on, -1 both off, 0 one on; the peak follows it.
int32_t follow_peak(Vardo_Relay pair[2], int32_t v, int32_t* peak)
{
    int32_t o1, o2;
    Vardo_Relay_update(&pair[0], v, &o1);
    Vardo_Relay_update(&pair[1], v, &o2);
    const int32_t k = o1 + o2 - 1;
    if (k == 1)
        *peak = v > *peak ? v : *peak;
    else if (k == -1)
        *peak = v < *peak ? v : *peak;
    else
        *peak = 0;
    return k;
}

}  // namespace

extern "C" {

void Ospen_ResetStates(OspenStates* s) { reset_states(s, false); }

void Ospen_ResetStates_AfterDetection(OspenStates* s) { reset_states(s, true); }

void Ospen_SetParams(OspenState* st, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t p6,
                     int32_t width, int32_t base)
{
    st->threshold_base = base;
    const int32_t on_positive[3] = {p1, p3, p5};
    const int32_t on_negative[3] = {p2, p4, p6};
    for (int axis = 0; axis < 3; ++axis) {
        const int32_t p = on_positive[axis], n = on_negative[axis];
        Vardo_Relay_setParams(&st->s.relays[2 * axis], p, qel_wsub32(p, width));
        Vardo_Relay_setParams(&st->s.relays[2 * axis + 1], qel_wsub32(width, n), qel_wneg32(n));
    }
}

void Ospen_Update(OspenState* st, int32_t active, const int32_t a[3], const int32_t g[3], int32_t events[3],
                  int32_t still[3])
{
    OspenStates* s = &st->s;
    for (int i = 0; i < 3; ++i) {
        events[i] = 0;
        still[i] = 1;
    }

    fxpRecursiveVariance3_q30(g, s->rate_mean, s->rate_variance, kRateVarianceWeight);
    const int64_t sum = (int64_t)s->rate_variance[0] + s->rate_variance[1] + s->rate_variance[2];
    const int32_t capped_sum = sum > kLevelMax ? kLevelMax : qel_sat32(sum);
    update_level(s, capped_sum, 1);

    if (!primed(s, active, capped_sum, a)) return;

    int32_t f[3];
    Kerno_3dBiquadFilter_update(&s->accel_lp, a, f);

    if (calm(s, st->threshold_base, sum, capped_sum)) return;

    for (int i = 0; i < 3; ++i) still[i] = 0;
    if (!s->gravity_set) {
        for (int i = 0; i < 3; ++i) s->gravity[i] = qel_sat32(2 * (int64_t)f[i]);
        s->gravity_set = 1;
        s->drift = 0;
        s->direction = 0;
    }
    add_drift(s, a[1], f[1]);
    add_drift(s, a[2], f[2]);

    int32_t u[3], v[3];
    project(g, s->gravity, u);
    // The integral saturates rather than wrapping, which B would see as a jump of the full range.
    for (int i = 0; i < 3; ++i)
        s->integral[i] = qel_sat32((int64_t)s->integral[i] + qeln_math_mult_q30_fxp(u[i], kSamplePeriod));
    Kerno_3dBiquadFilter_update(&s->integral_hp, s->integral, v);

    int32_t k[3];
    for (int i = 0; i < 3; ++i) k[i] = follow_peak(&s->relays[2 * i], v[i], &s->peaks[i]);

    events[0] = s->peaks[0];
    still[0] = qel_sat_abs32(f[0]) >= kStillAccel ? 1 : 0;
    if (k[1] != 0 && s->direction == 0) s->direction = s->drift < 0 ? -k[1] : k[1];
    events[1] = qel_sat32((int64_t)s->peaks[1] * s->direction);
    events[2] = s->peaks[2];
}

}  // extern "C"
