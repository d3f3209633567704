// Stand-in for the companion libraries' biquads, relay and still detector (see signal_blocks.h).
#include "cmodels/outside/signal_blocks.h"

#include "math/qel_fixed.h"

namespace {

// (c * v) / 2^30 rounded to nearest, c a q30 coefficient, |v| < 2^47: v is split so that no
// partial product leaves 64 bits.
int64_t mul_q30(int32_t c, int64_t v)
{
    // v = hi * 2^15 + lo with lo in 0..0x7FFF; c * hi is the product shifted down 15 and c * lo is
    // shifted down 15 separately, so both partial products stay inside 64 bits.
    const int64_t hi = v >> 15;
    const int64_t lo = v & 0x7FFF;
    const int64_t t = (int64_t)c * hi + (((int64_t)c * lo) >> 15);
    // The second 15-bit shift completes the division by 2^30 and the 0x4000 rounds it; c =
    // 0x20000000 (0.5) and v = 3 give 49152 and then (49152 + 16384) >> 15 = 2.
    return (t + 0x4000) >> 15;
}

int32_t biquad_step(const Kerno_BiquadCoefficients* c, Kerno_BiquadChannel* s, int32_t x)
{
    const int64_t feed = mul_q30(c->b0, x) + mul_q30(c->b1, s->x1) + mul_q30(c->b2, s->x2);
    // The gain scales only the feed-forward sum; the feedback terms act on the stored outputs
    // unscaled.
    const int64_t y = mul_q30(c->gain, feed) - mul_q30(c->a1, s->y1) - mul_q30(c->a2, s->y2);
    // The saturated value becomes y1, so the feedback always works on the output the caller
    // actually saw.
    const int32_t out = qel_sat32(y);
    s->x2 = s->x1;
    s->x1 = x;
    s->y2 = s->y1;
    s->y1 = out;
    return out;
}

void set_coefficients(Kerno_BiquadCoefficients* c, int32_t gain, int32_t b0, int32_t b1, int32_t b2, int32_t a1,
                      int32_t a2)
{
    c->gain = gain;
    c->b0 = b0;
    c->b1 = b1;
    c->b2 = b2;
    c->a1 = a1;
    c->a2 = a2;
}

// All four history words take the same value, the steady state of a constant input v.
void set_steady(Kerno_BiquadChannel* s, int32_t v) { s->x1 = s->x2 = s->y1 = s->y2 = v; }

}  // namespace

extern "C" {

void Kerno_1dBiquadFilter_reset(Kerno_1dBiquadFilter* f, int32_t gain, int32_t b0, int32_t b1, int32_t b2, int32_t a1,
                                int32_t a2)
{
    set_coefficients(&f->c, gain, b0, b1, b2, a1, a2);
    set_steady(&f->ch, 0);
}

void Kerno_3dBiquadFilter_reset(Kerno_3dBiquadFilter* f, int32_t gain, int32_t b0, int32_t b1, int32_t b2, int32_t a1,
                                int32_t a2)
{
    set_coefficients(&f->c, gain, b0, b1, b2, a1, a2);
    for (Kerno_BiquadChannel& ch : f->ch) set_steady(&ch, 0);
}

void Kerno_1dBiquadFilter_setInitialCondition(Kerno_1dBiquadFilter* f, int32_t v) { set_steady(&f->ch, v); }

void Kerno_3dBiquadFilter_setInitialCondition(Kerno_3dBiquadFilter* f, const int32_t v[3])
{
    for (int i = 0; i < 3; ++i) set_steady(&f->ch[i], v[i]);
}

void Kerno_1dBiquadFilter_update(Kerno_1dBiquadFilter* f, int32_t in, int32_t* out)
{
    *out = biquad_step(&f->c, &f->ch, in);
}

void Kerno_3dBiquadFilter_update(Kerno_3dBiquadFilter* f, const int32_t in[3], int32_t out[3])
{
    // The input is copied first so that out may be the same array as in.
    const int32_t x[3] = {in[0], in[1], in[2]};
    for (int i = 0; i < 3; ++i) out[i] = biquad_step(&f->c, &f->ch[i], x[i]);
}

void Vardo_Relay_setParams(Vardo_Relay* r, int32_t upper, int32_t lower)
{
    r->upper = upper;
    r->lower = lower;
    r->state = 0;
}

void Vardo_Relay_update(Vardo_Relay* r, int32_t in, int32_t* out)
{
    // Both comparisons are strict, so an input exactly at either threshold keeps the current
    // state.
    if (in > r->upper)
        r->state = 1;
    else if (in < r->lower)
        r->state = 0;
    *out = r->state;
}

void StillDetection1dV1Int_Reset(StillDetection1dV1Int* d, int32_t threshold, int32_t window)
{
    d->noise = 0;
    d->threshold = threshold;
    d->window = window;
    d->run = 0;
}

void StillDetection1dV1Int_Update(StillDetection1dV1Int* d, int32_t value, StillDetection1dV1IntOutput* out)
{
    // A value equal to the threshold still counts as quiet.
    if (value > d->threshold) {
        d->run = 0;
        out->still = 0;
        return;
    }
    // The first sample of a run restarts the noise; later samples only raise it.
    d->noise = d->run == 0 || value > d->noise ? value : d->noise;
    // The count stops at INT32_MAX so a long still period cannot wrap it negative.
    if (d->run < INT32_MAX) ++d->run;
    // A window of 3 flags the first three quiet samples as 0, 0 and 1.
    out->still = d->run >= d->window ? 1 : 0;
}

}  // extern "C"
