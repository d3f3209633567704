// Instruction-count image: single calls of three hot entry points between calls of an empty
// marker function. Run under QEMU with one instruction per translation block and the execution
// trace on, the instructions traced between two marker entries are those of one call (argument
// set-up, call, body, return) plus the marker call itself, which two back-to-back markers
// measure. Read by tests/modules/icount_test.cpp.
#include "cmodels/outside/qeln_outside.h"
#include "math/amblin.h"
#include "math/marbet.h"
#include "tests/modules/vectors/qelv.h"

extern "C" __attribute__((noinline, used)) void qel_icount_mark() { __asm__ volatile("" ::: "memory"); }

namespace {

volatile int32_t sink;

const int kCalls = 64;

}  // namespace

namespace qelv {

void runSuite()
{
    Inputs in("icount");
    qel_icount_mark();
    qel_icount_mark();  // the baseline: one marker call
    Line("baseline", 0);

    for (int k = 0; k < kCalls; ++k) {
        int32_t a[4], b[4], out[4];
        in.rangeN(a, 4, -0x40000000, 0x40000000);
        in.rangeN(b, 4, -0x40000000, 0x40000000);
        qel_icount_mark();
        qeln_math_quat_mult_fxp(a, b, out);
        qel_icount_mark();
        sink = out[0];
    }
    Line("qeln_math_quat_mult_fxp", kCalls);

    for (int k = 0; k < kCalls; ++k) {
        // Spread over the whole positive range: the scaling loop runs up to 30 times.
        const int32_t x = in.range(0x40000000, 0x7FFFFFFF) >> (k % 31);
        int32_t e;
        qel_icount_mark();
        const int32_t y = qeln_math_inv_sqrt_q30_fxp(x, &e);
        qel_icount_mark();
        sink = y + e;
    }
    Line("qeln_math_inv_sqrt_q30_fxp", kCalls);

    int32_t x[4] = {0, 0, 0, 0}, d[4] = {0x4000, 0x4000, 0x4000, 0x4000}, U[6] = {0, 0, 0, 0, 0, 0};
    for (int k = 0; k < kCalls; ++k) {
        int32_t h[4];
        in.rangeN(h, 4, -0x8000, 0x8000);
        const int32_t y = in.range(-0x8000, 0x8000);
        qel_icount_mark();
        const int32_t e = rls_core_Bierman4_fxp(x, h, y, d, U, 1, 0x147);
        qel_icount_mark();
        sink = e;
    }
    Line("rls_core_Bierman4_fxp", kCalls);
}

}  // namespace qelv
