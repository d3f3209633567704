// Input table of istrev for the host/target comparison (tests/modules/vectors/qelv.h): runs of
// no-motion and tracker samples over temperature ramps (up, down and back, around 25 and 60
// degrees and below zero), linear biases with noise and outliers, suppression switched now and
// then, full rings, and runs of random temperatures and biases. The outputs, the slopes and the
// whole state are printed. Fixed point plus one double division of integers (the mean fit
// error), exact on both sides.
#include "cmodels/motion/calibration/istrev.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

QelGtcState s;

void run(Inputs& in, uint32_t* index, int32_t centre, int32_t span, bool random_samples)
{
    qel_init_gyro_tc_lib(&s);
    Line("qel_init_gyro_tc_lib", *index).record(s);
    int32_t slope[3], offset[3];
    in.rangeN(slope, 3, -20000, 20000);
    in.rangeN(offset, 3, -3000000, 3000000);
    int32_t tag = 0;
    for (int n = 0; n < 1200; ++n, ++*index) {
        // Up and down the span twice.
        const int32_t phase = n % 600;
        const int32_t T = centre - span / 2 + (int32_t)((int64_t)span * (phase < 300 ? phase : 600 - phase) / 300) +
                          in.range(-200, 200);
        QelGtcInputs& i = s.in;
        i.temperature = random_samples ? in.any() : T;
        for (int k = 0; k < 3; ++k) {
            const int32_t b = (int32_t)(((int64_t)slope[k] * (T - centre)) >> 15) + offset[k];
            i.no_motion_bias[k] = random_samples ? in.any() : b + in.range(-30, 30);
            const int32_t noise = in.range(-300, 300);
            const int32_t outlier = in.range(0, 99) == 0 ? 50000 : 0;
            i.tracker_bias[k] = random_samples ? in.any() : b + noise + outlier;
            i.new_tracker[k] = (int16_t)(in.range(0, 3) == 0);
        }
        i.new_no_motion = (int16_t)(n % 5 == 0);
        i.suppress_slope = (int16_t)(in.range(0, 49) == 0 ? in.range(0, 2) : 0);
        i.tag = ++tag;
        qel_update_gyro_tc_lib(&s);
        Line("qel_update_gyro_tc_lib", *index).record(s.in).record(s.out);
        if (n % 100 == 99) {
            int32_t slopes[3] = {0, 0, 0}, bias[3] = {0, 0, 0};
            const int32_t status = qel_get_gyro_ts(&s, slopes);
            const int32_t at = in.any();
            qel_gtc_data_cb(&s, bias, at);
            Line("qel_get_gyro_ts", *index).i(status).v(slopes, 3).i(at).v(bias, 3).record(s);
        }
    }
}

}  // namespace

extern "C" void qelv_run_istrev()
{
    uint32_t index = 0;
    Inputs in("istrev runs");
    const int32_t degree = 32768;
    run(in, &index, 25 * degree, 8 * degree, false);
    run(in, &index, 60 * degree, 20 * degree, false);
    run(in, &index, -15 * degree, 3 * degree, false);
    run(in, &index, 25 * degree, 40 * degree, false);
    run(in, &index, 0, 0, true);
    qel_reset_gyro_tc_lib(&s);
    Line("qel_reset_gyro_tc_lib", index).record(s);
}
