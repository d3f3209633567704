// ulvest: fast no-motion gyro calibration (see ulvest.h).
#include "cmodels/motion/calibration/ulvest.h"

#include <string.h>

#include "math/qel_fixed.h"

namespace {

#ifdef __arm__
static_assert(sizeof(UlvestParam) == 36, "UlvestParam is 9 words");
static_assert(sizeof(UlvestState) <= 120, "UlvestState fits its 120 bytes");
#endif

// Values written to iface->status. kIdle makes the next decision start a new window, kCollecting
// feeds samples to no_motion_step, and kCalibrated means iface->bias holds an accepted window
// mean.
enum { kIdle = 0, kCollecting = 1, kCalibrated = 2 };
const int32_t kShiftMax = 15;
const int32_t kQ15 = 0x8000;

// Keeps n and a within 0..15, so window_length = 1 << n is at most 32768 and kShiftMax - n in
// no_motion_step is never negative.
int32_t clamp_shift(int32_t v) { return v < 0 ? 0 : (v > kShiftMax ? kShiftMax : v); }

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// The high word goes through uint32_t so that its sign does not spread into the low half before
// the OR. For example, high -1 and low 5 give 0xFFFFFFFF00000005, which is -4294967291.
int64_t s4_of(const UlvestMoments& m) { return (int64_t)(((uint64_t)(uint32_t)m.s4_high << 32) | m.s4_low); }

void set_s4(UlvestMoments& m, int64_t v)
{
    m.s4_low = (uint32_t)(uint64_t)v;
    m.s4_high = (int32_t)(uint32_t)((uint64_t)v >> 32);
}

// Multiplying as unsigned gives the wrapped product without signed overflow; the 32- and 64-bit
// sums are wrapped the same way.
int32_t wmul32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
int64_t wmul64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); }

// The current raw sample becomes the reference, so a window's first sample adds d = 0. Only the
// last statistic survives the reset.
void reset_window(UlvestState* s, const InterfaceCalibrationGyrFxp* iface)
{
    s->count = 0;
    for (int i = 0; i < 3; ++i) {
        s->sums[i] = 0;
        s->reference[i] = iface->raw[i];
        s->moments[i] = UlvestMoments{0, 0, 0, 0u, 0, s->moments[i].statistic};
    }
}

// The fourth-cumulant statistic of one axis: bits 31..62 of
// M = N^3 S4 - 4N^2 S1 S3 + 12N S1^2 S2 - 6 S1^4 - 3N^2 S2^2 with N = 2^a, the sums shifted by a - n
// first; the 32-bit terms wrap as on the target.
int32_t moment_statistic(const UlvestMoments& m, int32_t n, int32_t a)
{
    // shift = a - n may be negative; s1..s3 go through qel_shl32 and s4 through qel_shr64 with the
    // negated shift, so all four sums move by the same power of two.
    const int32_t shift = a - n;
    const int32_t s1 = qel_shl32(m.s1, shift);
    const int32_t s2 = qel_shl32(m.s2, shift);
    const int32_t s3 = qel_shl32(m.s3, shift);
    const int64_t s4 = qel_shr64(s4_of(m), -shift);

    // How the terms map to M: t3 = 6 s1^2 (2 N s2 - s1^2) = 12N s1^2 s2 - 6 s1^4, t4 = 3 (N s2)^2,
    // t2 = s3 * (s1 << (2a + 2)) = 4N^2 s1 s3, and n3_s4 = s4 << 3a.
    const int32_t s1sq = wmul32(s1, s1);
    const int32_t six_s1sq = wmul32(6, s1sq);
    const int32_t n_s2 = qel_shl32(s2, a);
    const int32_t four_n2_s1 = qel_shl32(s1, 2 * a + 2);
    const int64_t n3_s4 = qel_shr64(s4, -3 * a);
    const int64_t t2 = wmul64(s3, four_n2_s1);
    const int64_t t3 = wmul64(six_s1sq, qel_wsub32(wmul32(2, n_s2), s1sq));
    const int64_t t4 = wmul64(wmul32(3, n_s2), n_s2);
    const int64_t M = qel_wadd64(qel_wadd64(n3_s4, -t2), qel_wadd64(t3, -t4));
    return qel_low32(M >> 31);
}

void no_motion_step(UlvestState* s, const UlvestParam* p, InterfaceCalibrationGyrFxp* iface)
{
    int64_t d[3];
    for (int i = 0; i < 3; ++i) {
        // The difference is taken in 64 bits, so two int32 values cannot overflow it. One axis at
        // or beyond k3 drops the whole sample, and the idle status restarts the window at the next
        // decision.
        d[i] = (int64_t)iface->raw[i] - s->reference[i];
        if (abs64(d[i]) >= p->deviation_limit) {
            iface->status = kIdle;
            return;
        }
    }
    for (int i = 0; i < 3; ++i) {
        // |d| < k3 <= INT32_MAX here, so d fits 32 bits.
        const int32_t di = (int32_t)d[i];
        UlvestMoments& m = s->moments[i];
        const int32_t d2 = wmul32(di, di);
        m.s1 = qel_wadd32(m.s1, di);
        m.s2 = qel_wadd32(m.s2, d2);
        m.s3 = qel_wadd32(m.s3, wmul32(d2, di));
        const int64_t sq = (int64_t)di * di;
        set_s4(m, qel_wadd64(s4_of(m), wmul64(sq, sq)));
        s->sums[i] = qel_wadd32(s->sums[i], iface->raw[i]);
    }
    ++s->count;
    iface->status = kCollecting;
    // The statistics and the bias are tested only once 2^n samples have been summed.
    if (s->count < p->window_length) return;

    bool pass = true;
    for (int i = 0; i < 3; ++i) {
        const int32_t stat = moment_statistic(s->moments[i], p->window_exponent, p->moment_shift);
        s->moments[i].statistic = stat;
        // One failing axis rejects the window; the statistic is still stored for every axis.
        if (abs64(stat) >= p->moment_limit) pass = false;
    }
    int32_t b[3];
    for (int i = 0; i < 3; ++i) {
        // The mean is sums / 2^n, and in raw * 2^15 units it is sums << (15 - n). For example, n =
        // 6 and sums = 640 give a mean of 10 raw, which is 640 << 9 = 327680.
        b[i] = qel_shl32(s->sums[i], kShiftMax - p->window_exponent);
        if (abs64(b[i]) >= p->bias_limit) pass = false;
    }
    if (!pass) {
        iface->status = kIdle;
        return;
    }
    for (int i = 0; i < 3; ++i) iface->bias[i] = b[i];
    iface->accuracy = 3;
    // The tag of the accepting sample lets Ulvest_Update end the calibration once later tags move
    // more than k7 away from it.
    s->calibration_tag = iface->tag;
    iface->status = kCalibrated;
}

}  // namespace

extern "C" {

void Ulvest_Init(Ulvest* ctx)
{
    InterfaceCalibrationGyrFxp_Reset(&ctx->iface);
    Ulvest_ResetState(&ctx->state);
    Ulvest_SetDefaultParam(&ctx->param);
}

// Zeroing the state sets decision_counter to 0, so the first Ulvest_Update decrements it to -1 and
// runs a decision at once.
void Ulvest_ResetState(UlvestState* state) { memset(state, 0, sizeof(*state)); }

void Ulvest_SetDefaultParam(UlvestParam* p) { Ulvest_SetMobileLowPowerParam(p); }

void Ulvest_SetMobileLowPowerParam(UlvestParam* p)
{
    Ulvest_SetCustomParam(p, 500000, 0, 6, 20, 6, 3, 21474836, 3334);
}

void Ulvest_SetMobileLowNoiseParam(UlvestParam* p)
{
    Ulvest_SetCustomParam(p, 500000, 0, 6, 8, 6, 2, 21474836, 3334);
}

void Ulvest_SetHMDParam(UlvestParam* p) { Ulvest_SetCustomParam(p, 2000000, 0, 8, 38, 8, 50, 21474836, 3334); }

void Ulvest_SetCustomParam(UlvestParam* p, int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5,
                           int32_t k6, int32_t k7)
{
    p->duration_us = k0;
    p->decimation = k1;
    p->window_exponent = clamp_shift(k2);
    p->moment_shift = clamp_shift(k4);
    p->moment_limit = k5;
    p->bias_limit = k6;
    p->tag_limit = k7;
    // Derived after the clamp, so it is always 1..32768.
    p->window_length = 1 << p->window_exponent;
    p->deviation_limit = k3;
}

void Ulvest_GetCustomParam(const UlvestParam* p, int32_t* k0, int32_t* k1, int32_t* k2, int32_t* k3, int32_t* k4,
                           int32_t* k5, int32_t* k6, int32_t* k7)
{
    *k0 = p->duration_us;
    *k1 = p->decimation;
    *k2 = p->window_exponent;
    *k3 = p->deviation_limit;
    *k4 = p->moment_shift;
    *k5 = p->moment_limit;
    *k6 = p->bias_limit;
    *k7 = p->tag_limit;
}

void Ulvest_SetSamplingPeriod(UlvestParam* p, int32_t period_us)
{
    if (period_us < 1) return;
    // W and T in 64 bits: at n = 15 a period above 65535 us overflows 32 bits.
    const int64_t w = ((int64_t)period_us << p->window_exponent) + (period_us >> 1);
    const int64_t t = (int64_t)p->duration_us + (period_us >> 1);
    int64_t k = t <= w ? 0 : (t + w - 1) / w - 1;  // smallest k >= 0 with (k + 1) W >= T
    p->decimation = k > INT32_MAX ? INT32_MAX : (int32_t)k;
}

void Ulvest_Recalibrate(InterfaceCalibrationGyrFxp* iface) { iface->status = kIdle; }

void Ulvest_Update(UlvestState* state, const UlvestParam* p, InterfaceCalibrationGyrFxp* iface)
{
    // A decision runs each time the counter drops below 0, which is every k1 + 1 calls; the
    // counter is then reloaded with k1.
    state->decision_counter = qel_wsub32(state->decision_counter, 1);
    if (state->decision_counter < 0) {
        state->decision_counter = p->decimation;
        if (iface->status == kCalibrated) {
            // A tag moving more than k7 away from the calibration tag lowers accuracy to 2 and
            // starts a new window in this same call.
            if (abs64((int64_t)iface->tag - state->calibration_tag) > p->tag_limit) {
                iface->accuracy = 2;
                iface->status = kIdle;
            } else {
                iface->accuracy = 3;
            }
        }
        // A window starts in the same call that found the status idle, so the current sample is
        // its reference and its first sample.
        if (iface->status == kIdle) {
            reset_window(state, iface);
            iface->status = kCollecting;
        }
        if (iface->status == kCollecting) no_motion_step(state, p, iface);
    }
    // The outputs are computed on every call, not only on decisions: scaled is raw * 2^15 wrapped,
    // and calibrated is scaled minus the last accepted bias.
    for (int i = 0; i < 3; ++i) {
        iface->scaled[i] = wmul32(iface->raw[i], kQ15);
        iface->calibrated[i] = qel_wsub32(iface->scaled[i], iface->bias[i]);
    }
}

void Ulvest_UpdateData(Ulvest* ctx, const int32_t g[3], int32_t tag)
{
    ctx->iface.tag = tag;
    for (int i = 0; i < 3; ++i) ctx->iface.raw[i] = g[i];
    Ulvest_Update(&ctx->state, &ctx->param, &ctx->iface);
}

}  // extern "C"
