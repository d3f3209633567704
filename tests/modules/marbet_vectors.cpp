// Input table of marbet for the host/target comparison (tests/modules/vectors/qelv.h).
#include "math/marbet.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

extern "C" void qelv_run_marbet()
{
    binary("qeln_math_mult_q15_fxp", qeln_math_mult_q15_fxp);
    binary("qeln_math_mult_q29_fxp", qeln_math_mult_q29_fxp);
    binary("qeln_math_mult_q30_fxp", qeln_math_mult_q30_fxp);
    // Both three-argument products share the loop below, which walks a table of entry names and
    // function pointers.
    struct Shifted {
        const char* entry;
        int32_t (*f)(int32_t, int32_t, int32_t);
    };
    const Shifted shifted[] = {{"qeln_math_mult_qfix_fxp", qeln_math_mult_qfix_fxp},
                               {"qeln_math_shift_mult_fxp", qeln_math_shift_mult_fxp}};
    for (const Shifted& s : shifted) {
        Inputs in(s.entry);
        for (uint32_t k = 0; k < in.pairCount(); ++k) {
            int32_t a, b;
            in.pairAt(k, &a, &b);
            // The shift follows the pair index modulo 64, so shifts vary across the pairs and
            // repeat every 64.
            const int32_t n = (int32_t)(k % 64);  // the documented 0..63
            Line(s.entry, k).i(a).i(b).i(n).i(s.f(a, b, n));
        }
    }
    binary("qeln_math_fast_divide_q30_fxp", qeln_math_fast_divide_q30_fxp);
    {
        Inputs in("qeln_math_gyro_square_norm_fxp");
        for (uint32_t k = 0; k < in.count(); ++k) {
            // Only the first component comes from the indexed table values; the other two are
            // drawn with any().
            int32_t v[3] = {in.at(k), in.any(), in.any()};
            Line("qeln_math_gyro_square_norm_fxp", k).v(v, 3).i(qeln_math_gyro_square_norm_fxp(v));
        }
    }
    {
        Inputs in("qeln_math_test_limits_and_scale_fxp");
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t x = in.at(k);
            // The call overwrites x in place, so the input is kept for the log.
            const int32_t x0 = x;
            // e is preset to a fixed pattern, so the logged exponent is the same on host and
            // target even on a path that does not write it.
            int32_t e = 0x5A5A5A5A;
            const int32_t n = qeln_math_test_limits_and_scale_fxp(&x, &e);
            Line("qeln_math_test_limits_and_scale_fxp", k).i(x0).i(x).i(e).i(n);
        }
    }
    withExponent("qeln_math_inv_sqrt_fxp", qeln_math_inv_sqrt_fxp);
    unary("qeln_math_fast_sqrt_fxp", qeln_math_fast_sqrt_fxp);
    withExponent("qeln_math_inverse_fxp", qeln_math_inverse_fxp);
    withExponent("qeln_math_inv_sqrt_q30_fxp", qeln_math_inv_sqrt_q30_fxp);
    unary("qeln_math_sqrt_q30_fxp", qeln_math_sqrt_q30_fxp);
    withExponent("qeln_math_inverse_q30_fxp", qeln_math_inverse_q30_fxp);
    {
        Inputs in("qeln_math_divide_q30_fxp");
        for (uint32_t k = 0; k < in.pairCount(); ++k) {
            // The exponent is preset to the same pattern, for the same reason.
            int32_t a, b, e = 0x5A5A5A5A;
            in.pairAt(k, &a, &b);
            const int32_t q = qeln_math_divide_q30_fxp(a, b, &e);
            Line("qeln_math_divide_q30_fxp", k).i(a).i(b).i(q).i(e);
        }
    }
    unary("qeln_math_inv_sqrt_q15_fxp", qeln_math_inv_sqrt_q15_fxp);
    unary("qeln_math_sqrt_q15_fxp", qeln_math_sqrt_q15_fxp);
    unary("qeln_math_inverse_q15_fxp", qeln_math_inverse_q15_fxp);
    // The abacus root takes uint32_t; the wrapper casts the int32_t input, so negative inputs
    // reach it as values of 2^31 and above.
    unary("qeln_math_abacus_sqrt_fxp", [](int32_t x) { return qeln_math_abacus_sqrt_fxp((uint32_t)x); });
    unary("qeln_math_abacus_inv_sqrt_q15_fxp", qeln_math_abacus_inv_sqrt_q15_fxp);
    {
        Inputs in("qeln_math_matrix_to_scalar_fxp");
        for (uint32_t k = 0; k < in.count(); ++k) {
            int8_t m[9];
            // An entry is non-zero only when bits() % 3 == 0, so zero entries, leading zeros and
            // all-zero rows occur often.
            for (int8_t& c : m) c = (int8_t)((in.bits() % 3 == 0) ? in.range(-128, 127) : 0);
            int32_t packed[9];
            // The int8_t entries are widened into an int32_t array for the v() logger.
            for (int c = 0; c < 9; ++c) packed[c] = m[c];
            Line("qeln_math_matrix_to_scalar_fxp", k).v(packed, 9).i(qeln_math_matrix_to_scalar_fxp(m));
        }
    }
}
