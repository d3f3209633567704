// Input table of selvik for the host/target comparison (tests/modules/vectors/qelv.h): the three
// sampling-period setters over edge and random periods, then runs of gyro, accelerometer and
// magnetometer updates with caller biases of random accuracy, tracking switched off and on,
// resets and bias settings in between. Each call prints what it changes, the whole record every
// 25 steps. Fixed point: every value exact.
#include "libexport/qeln/calibration/selvik.h"
#include "tests/modules/vectors/qelv.h"

using namespace qelv;

namespace {

// One context is shared by setters() and runs(), and each re-initializes it before use.
QelnCalibrationGyroBiasTracker ctx;

void setters(uint32_t* index)
{
    typedef int32_t (*Setter)(QelnCalibrationGyroBiasTracker*, int32_t);
    const Setter set[3] = {QelnCalibration_Elmsk_SetGyrSamplingPeriod, QelnCalibration_Elmsk_SetAccSamplingPeriod,
                           QelnCalibration_Elmsk_SetMagSamplingPeriod};
    const char* names[3] = {"QelnCalibration_Elmsk_SetGyrSamplingPeriod", "QelnCalibration_Elmsk_SetAccSamplingPeriod",
                            "QelnCalibration_Elmsk_SetMagSamplingPeriod"};
    for (int s = 0; s < 3; ++s) {
        Inputs in(names[s]);
        QelnCalibration_Elmsk_Init(&ctx);
        // The index runs on through all three setters and into runs(), so every line in this table
        // has its own number.
        for (uint32_t k = 0; k < in.count(); ++k, ++*index) {
            if (k % 3 != 0 && k >= kEdgeCount) continue;  // a third of the random periods
            // Odd k draw a valid period, and even k take the table value at k, which covers the
            // edges.
            const int32_t period = k % 2 == 1 ? in.range(1, 20000) : in.at(k);
            const int32_t result = set[s](&ctx, period);
            // Each setter also rewrites the other periods and windows, so all of them are printed
            // along with both parameter records.
            Line(names[s], *index)
                .i(period)
                .i(result)
                .i(ctx.gyro_period)
                .i(ctx.acc_period)
                .i(ctx.acc_window)
                .i(ctx.mag_period)
                .i(ctx.mag_window)
                .i(ctx.tracker.gyro_period)
                .i(ctx.tracker.temperature_factor)
                .record(ctx.tracker.acc_param)
                .record(ctx.tracker.mag_param);
        }
    }
}

void runs(uint32_t* index)
{
    Inputs in("selvik runs");
    QelnCalibration_Elmsk_Init(&ctx);
    Line("QelnCalibration_Elmsk_Init", *index).record(ctx);
    for (int n = 0; n < 2000; ++n, ++*index) {
        // Each of actions 0 to 4 occurs in about one step in 100. Otherwise a step only feeds
        // samples.
        const int32_t action = in.range(0, 99);
        if (action == 0) {
            QelnCalibration_Elmsk_DisableTracking(&ctx);
            Line("QelnCalibration_Elmsk_DisableTracking", *index).record(ctx);
        } else if (action == 1) {
            QelnCalibration_Elmsk_EnableTracking(&ctx);
            Line("QelnCalibration_Elmsk_EnableTracking", *index).record(ctx);
        } else if (action == 2) {
            QelnCalibration_Elmsk_ResetStates(&ctx);
            Line("QelnCalibration_Elmsk_ResetStates", *index).record(ctx);
        } else if (action == 3) {
            int32_t b[3];
            in.rangeN(b, 3, -600000, 600000);
            const int32_t accuracy = in.range(-1, 4);
            QelnCalibration_Elmsk_SetBias(&ctx, b, accuracy);
            Line("QelnCalibration_Elmsk_SetBias", *index).v(b, 3).i(accuracy).record(ctx);
        } else if (action == 4) {
            // The range crosses both the lower and the upper refusal bound.
            const int32_t period = in.range(-10, 25000);
            const int32_t result = QelnCalibration_Elmsk_SetAccSamplingPeriod(&ctx, period);
            Line("QelnCalibration_Elmsk_SetAccSamplingPeriod", *index).i(period).i(result).record(ctx);
        }
        // Each step then updates the gyro, the accelerometer and the magnetometer, in that order.
        int32_t rate[3], acc[3], mag[3], bias_in[3], out[3] = {0, 0, 0};
        in.rangeN(rate, 3, -3000000, 3000000);
        in.rangeN(acc, 3, -(1 << 25), 1 << 25);
        in.rangeN(mag, 3, -(50 << 16), 50 << 16);
        in.rangeN(bias_in, 3, -600000, 600000);
        // A caller bias is passed in one step in 20.
        const bool with_bias = in.range(0, 19) == 0;
        // One accuracy, from -1 to 4, serves both the caller bias and the magnetometer sample.
        const int32_t accuracy = in.range(-1, 4), temperature = in.range(-3000, 3000);
        const int32_t result =
            QelnCalibration_Elmsk_UpdateGyr(&ctx, rate, with_bias ? bias_in : nullptr, accuracy, temperature, out);
        Line("QelnCalibration_Elmsk_UpdateGyr", *index)
            .v(rate, 3)
            .i(with_bias)
            .v(bias_in, 3)
            .i(accuracy)
            .i(temperature)
            .i(result)
            .v(out, 3)
            .i(QelnCalibration_Elmsk_GetAccuracy(&ctx))
            .v(ctx.stored_bias, 3)
            .i(ctx.stored_accuracy)
            .i(ctx.tracking)
            .v(ctx.tracker.quaternion, 4);
        QelnCalibration_Elmsk_UpdateAcc(&ctx, acc);
        Line("QelnCalibration_Elmsk_UpdateAcc", *index).v(acc, 3).i(ctx.tracker.acc.count).i(ctx.tracker.acc.error)
            .v(ctx.tracker.acc.reference, 3);
        QelnCalibration_Elmsk_UpdateMag(&ctx, mag, accuracy);
        Line("QelnCalibration_Elmsk_UpdateMag", *index).v(mag, 3).i(accuracy).i(ctx.tracker.mag.count)
            .i(ctx.tracker.mag.error).v(ctx.tracker.mag.reference, 3);
        if (n % 25 == 24) Line("selvik record", *index).record(ctx);  // the whole state now and then
    }
}

}  // namespace

extern "C" void qelv_run_selvik()
{
    uint32_t index = 0;
    // setters() runs first, and runs() re-initializes the context before its own sequence.
    setters(&index);
    runs(&index);
}
