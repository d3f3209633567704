// Input table of amblin for the host/target comparison (tests/modules/vectors/qelv.h).
#include "math/amblin.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

const int32_t kQ15 = 0x8000;

// f(const int32_t a[n], int32_t out[m]) over edge and random vectors.
template <int N, int M, typename F>
void vectorToVector(const char* entry, F f)
{
    Inputs in(entry);
    for (uint32_t k = 0; k < in.count(); ++k) {
        int32_t a[N], out[M];
        in.vecAt(k, a, N);
        // Fills the output before the call, so any word the function leaves unwritten shows up as
        // 0x5A5A5A5A in the printed line rather than as an indeterminate value.
        for (int32_t& o : out) o = 0x5A5A5A5A;
        f(a, out);
        Line(entry, k).v(a, N).v(out, M);
    }
}

// f(const int32_t a[n], const int32_t b[n], int32_t out[m]).
template <int N, int M, typename F>
void twoVectorsToVector(const char* entry, F f)
{
    Inputs in(entry);
    for (uint32_t k = 0; k < in.count(); ++k) {
        int32_t a[N], b[N], out[M];
        in.vecAt(k, a, N);
        // Only a comes from row k, which may be an edge or a random row; b is always drawn at
        // random.
        in.anyN(b, N);
        for (int32_t& o : out) o = 0x5A5A5A5A;
        f(a, b, out);
        Line(entry, k).v(a, N).v(b, N).v(out, M);
    }
}

// Each row pairs an input x with a format n; x is passed by address, and the result is printed
// after both.
void logarithm(const char* entry, int32_t (*f)(const int32_t*, int32_t))
{
    Inputs in(entry);
    for (uint32_t k = 0; k < in.count(); ++k) {
        const int32_t x = in.at(k);
        const int32_t n = in.range(-1, 31);  // the formats 0..30 and one beyond each end
        Line(entry, k).i(x).i(n).i(f(&x, n));
    }
}

// The RLS cores on runs of steps with the state carried from step to step: a linear model with
// noise in the core's format (one = 1 << bits), then fully random inputs and states.
template <typename Step, typename Reset>
void rlsRuns(const char* entry, int32_t one, Reset reset, Step step)
{
    Inputs in(entry);
    uint32_t index = 0;
    // With one = 32768 the model weights are 10922, -6553, 16384 and 4681, so y is the weighted
    // sum of h plus noise within +-512.
    const int32_t truth[4] = {one / 3, -one / 5, one / 2, one / 7};
    for (int run = 0; run < 3; ++run) {
        int32_t x[4] = {0, 0, 0, 0};
        // Each run restarts from x = 0 and a state of one/2; x and the state then carry across the
        // run's 600 steps because step updates them in place.
        reset(one / 2);
        // The measurement noise term is one/100, one/10 and one/1000 per run (327, 3276 and 32 in
        // Q15). Only the third run adds process noise, one/10000 (3 in Q15).
        const int32_t r = one / (run == 0 ? 100 : run == 1 ? 10 : 1000);
        const int32_t qn = run == 2 ? one / 10000 : 0;
        for (int n = 0; n < 600; ++n, ++index) {
            int32_t h[4];
            int64_t y = 0;
            for (int i = 0; i < 4; ++i) {
                h[i] = in.range(-one, one);
                y += ((int64_t)h[i] * truth[i]) / one;
            }
            y += in.range(-one / 64, one / 64);
            Line line(entry, index);
            // The inputs are printed before step is called, and step then appends the state, the
            // error and the updated x.
            line.v(x, 4).v(h, 4).i((int32_t)y);
            step(line, x, h, (int32_t)y, qn, r);
        }
    }
    for (int n = 0; n < 400; ++n, ++index) {
        int32_t x[4], h[4];
        in.anyN(x, 4);
        in.anyN(h, 4);
        // In the random phase each step draws a fresh x, h and state, so nothing carries between
        // steps; index keeps counting on from the 1800 model steps.
        reset(0);
        const int32_t y = in.any(), qn = in.any(), r = in.any();
        Line line(entry, index);
        line.v(x, 4).v(h, 4).i(y).i(qn).i(r);
        step(line, x, h, y, qn, r);
    }
}

// Bierman state; reset(v) gives d = v and U = 0, reset(0) random states.
int32_t bd[4], bU[6];
// The Carlson state has ten words. reset(v) puts v at 0, 2, 5 and 9, the diagonal slots of a 4x4
// triangle packed column by column, and zeroes the rest.
int32_t cS[10];
// The captureless reset lambdas reach the state inputs through this pointer. It is set to a local
// of qelv_run_amblin, so it is used only while that function runs.
Inputs* stateInputs = nullptr;

}  // namespace

// Emits every amblin table in turn. The variance and RLS tables carry state from row to row, so
// their rows must stay in this order.
extern "C" void qelv_run_amblin()
{
    binary("qel_q16_mult", qel_q16_mult);
    binary("qeln_math_mult_q15_v2_fxp", qeln_math_mult_q15_v2_fxp);
    {
        Inputs in("qeln_dot_product_q30");
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t a[3], b[3];
            in.vecAt(k, a, 3);
            in.anyN(b, 3);
            Line("qeln_dot_product_q30", k).v(a, 3).v(b, 3).i(qeln_dot_product_q30(a, b));
        }
    }
    twoVectorsToVector<3, 3>("qeln_cross_product_q30", qeln_cross_product_q30);
    vectorToVector<3, 3>("qeln_normalize_vector_q30", qeln_normalize_vector_q30);
    // The quaternion is normalised in place, so it is first copied to out to keep a unchanged for
    // the printed line.
    vectorToVector<4, 4>("qeln_normalize_quaternion_q30", [](const int32_t* a, int32_t* out) {
        for (int i = 0; i < 4; ++i) out[i] = a[i];
        qeln_normalize_quaternion_q30(out);
    });
    vectorToVector<3, 1>("qel_vector3_norm_Q30", [](const int32_t* a, int32_t* out) { out[0] = qel_vector3_norm_Q30(a); });
    twoVectorsToVector<3, 1>("qel_vector3_err_Q30",
                             [](const int32_t* a, const int32_t* b, int32_t* out) { out[0] = qel_vector3_err_Q30(a, b); });
    vectorToVector<3, 3>("qel_vector3_normalize_Q30", qel_vector3_normalize_Q30);
    withExponent("inverse_sqrt_q15_with_pow", inverse_sqrt_q15_with_pow);
    vectorToVector<4, 9>("qel_quaternion_to_rotation_R_ItoB", qel_quaternion_to_rotation_R_ItoB);
    twoVectorsToVector<9, 9>("MatrixMult2_fxp", MatrixMult2_fxp);
    {
        Inputs in("MatrixVectorMult_fxp");
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t A[9], v[3], out[3];
            in.vecAt(k, A, 9);
            in.anyN(v, 3);
            MatrixVectorMult_fxp(A, v, out);
            Line("MatrixVectorMult_fxp", k).v(A, 9).v(v, 3).v(out, 3);
        }
    }
    vectorToVector<9, 9>("MatrixTranspose_fxp", MatrixTranspose_fxp);
    vectorToVector<9, 9>("MatrixSymm3DInverse_fxp", MatrixSymm3DInverse_fxp);
    vectorToVector<3, 4>("qel_compute_quat_from_accel_q30", qel_compute_quat_from_accel_q30);
    {
        Inputs in("fxpRecursiveVariance3_q30");
        // mean and var carry from row to row, so each row's result depends on all earlier rows.
        int32_t mean[3] = {0, 0, 0}, var[3] = {0, 0, 0};
        for (uint32_t k = 0; k < in.count(); ++k) {
            int32_t x[3];
            in.vecAt(k, x, 3);
            // Edge rows take alpha from the edge table, and later rows take a random alpha between
            // 0 and 0x40000000.
            const int32_t alpha = k < kEdgeCount ? in.at(k) : in.range(0, 0x40000000);
            fxpRecursiveVariance3_q30(x, mean, var, alpha);
            Line("fxpRecursiveVariance3_q30", k).v(x, 3).i(alpha).v(mean, 3).v(var, 3);
        }
    }
    logarithm("qel_log2_fix", qel_log2_fix);
    logarithm("qel_logn_fix", qel_logn_fix);
    logarithm("qel_log10_fix", qel_log10_fix);
    unary("qeln_exp_q15", qeln_exp_q15);
    // The function is called without arguments, and the empty line only records that it ran.
    recursiveLeastSqFlt_fxp();
    Line("recursiveLeastSqFlt_fxp", 0);

    Inputs states("rls states");
    stateInputs = &states;
    rlsRuns(
        "rls_core_Bierman4_fxp", kQ15,
        [](int32_t v) {
            // Random d words are non-negative. U is zero after a model reset and random otherwise.
            for (int32_t& d : bd) d = v ? v : stateInputs->range(0, 0x7FFFFFFF);
            for (int32_t& u : bU) u = v ? 0 : stateInputs->any();
        },
        [](Line& line, int32_t* x, const int32_t* h, int32_t y, int32_t qn, int32_t r) {
            line.v(bd, 4).v(bU, 6);
            const int32_t e = rls_core_Bierman4_fxp(x, h, y, bd, bU, qn, r);
            line.i(e).v(x, 4).v(bd, 4).v(bU, 6);
        });
    // Both Carlson tables share this reset; they differ only in their unit and their core.
    const auto carlsonReset = [](int32_t v) {
        for (int k = 0; k < 10; ++k) cS[k] = v ? ((k == 0 || k == 2 || k == 5 || k == 9) ? v : 0) : stateInputs->any();
    };
    rlsRuns("rls_core_Carlson4_fxp", kQ15, carlsonReset,
            [](Line& line, int32_t* x, const int32_t* h, int32_t y, int32_t qn, int32_t r) {
                line.v(cS, 10);
                const int32_t e = rls_core_Carlson4_fxp(x, h, y, cS, qn, r);
                line.i(e).v(x, 4).v(cS, 10);
            });
    // These are the same runs with one = 0x40000000 (1 << 30), so the model weights, noise and r
    // scale up to match.
    rlsRuns("rls_core_Carlson4_fxp_Q30", 0x40000000, carlsonReset,
            [](Line& line, int32_t* x, const int32_t* h, int32_t y, int32_t qn, int32_t r) {
                line.v(cS, 10);
                const int32_t e = rls_core_Carlson4_fxp_Q30(x, h, y, cS, qn, r);
                line.i(e).v(x, 4).v(cS, 10);
            });
}
