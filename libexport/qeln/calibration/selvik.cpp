// selvik: exported gyro bias tracker interface (see selvik.h).
#include "libexport/qeln/calibration/selvik.h"

#include "math/qel_fixed.h"

namespace {

#ifdef __arm__
// Checked only in ARM builds, where the tracker interface must fit in 628 bytes.
static_assert(sizeof(QelnCalibrationGyroBiasTracker) <= 628, "the tracker interface fits its 628 bytes");
#endif

const uint32_t kPeriodMax = 20000;
const int32_t kDefaultPeriod = 10000;
const int32_t kDefaultWindow = 5;
const uint32_t kWindowTime = 100000;  // us

// A period is refused when it is zero or above 20000 us. A negative one turns into a large
// unsigned value and is refused too: -1 becomes 0xFFFFFFFF.
bool refused(int32_t period) { return period == 0 || (uint32_t)period > kPeriodMax; }
// A stored period that refused() would reject is passed on as kPeriodMax instead.
int32_t in_range(int32_t period) { return refused(period) ? (int32_t)kPeriodMax : period; }
int32_t window_in_range(int32_t window) { return window < 1 ? kDefaultWindow : window; }

// Samples in 100 ms, rounded; period in 1..20000.
int32_t window_of(int32_t period)
{
    const uint32_t p = (uint32_t)period;
    // Adding half the period rounds to the nearest count: 3000 us gives 101500 / 3000 = 33, 5000
    // us gives 20, and 20000 us gives 5.
    return (int32_t)((p / 2 + kWindowTime) / p);
}

void apply(QelnCalibrationGyroBiasTracker* c, int32_t gyro, int32_t acc, int32_t acc_window, int32_t mag,
           int32_t mag_window)
{
    // Every setter goes through this one call with all five periods and windows, so each call
    // rewrites the tracker's whole parameter set. The remaining arguments are fixed.
    Elmsk_SetCustomParams(&c->tracker, 1, gyro, acc, acc_window, mag, mag_window, 990000, 990000, 100000000, 1000000,
                          1500000, 7079139, 10000, 600000, 1000000, 0x8000, 4000, 2000, 64, 1000, 15, 5368709);
}

bool differs(const int32_t a[3], const int32_t b[3]) { return a[0] != b[0] || a[1] != b[1] || a[2] != b[2]; }

}  // namespace

extern "C" {

void QelnCalibration_Elmsk_Init(QelnCalibrationGyroBiasTracker* c)
{
    // Stored bias and accuracy start at zero, so EnableTracking before any SetBias seeds the
    // tracker with a zero bias.
    c->output_accuracy = 0;
    c->stored_accuracy = 0;
    for (int i = 0; i < 3; ++i) c->stored_bias[i] = 0;
    // Parameters before the reset: Elmsk_Reset seeds the fit from their start covariance, unset in a fresh record.
    apply(c, kDefaultPeriod, kDefaultPeriod, kDefaultWindow, kDefaultPeriod, kDefaultWindow);
    Elmsk_Reset(&c->tracker);
    c->gyro_period = kDefaultPeriod;
    c->acc_period = kDefaultPeriod;
    c->acc_window = kDefaultWindow;
    c->mag_period = kDefaultPeriod;
    c->mag_window = kDefaultWindow;
    c->tracking = 1;
}

int32_t QelnCalibration_Elmsk_SetGyrSamplingPeriod(QelnCalibrationGyroBiasTracker* c, int32_t period_us)
{
    // A refused period returns before any field or tracker parameter changes.
    if (refused(period_us)) return -1;
    // The other periods and windows are checked and written back because apply needs all five. The
    // gyro period itself is stored only after apply.
    c->acc_period = in_range(c->acc_period);
    c->mag_period = in_range(c->mag_period);
    c->acc_window = window_in_range(c->acc_window);
    c->mag_window = window_in_range(c->mag_window);
    apply(c, period_us, c->acc_period, c->acc_window, c->mag_period, c->mag_window);
    c->gyro_period = period_us;
    return 0;
}

int32_t QelnCalibration_Elmsk_SetAccSamplingPeriod(QelnCalibrationGyroBiasTracker* c, int32_t period_us)
{
    if (refused(period_us)) return -1;
    c->gyro_period = in_range(c->gyro_period);
    c->mag_period = in_range(c->mag_period);
    c->mag_window = window_in_range(c->mag_window);
    // The accelerometer window follows the period and replaces whatever acc_window held; 5000 us
    // gives 20 samples.
    const int32_t window = window_of(period_us);
    apply(c, c->gyro_period, period_us, window, c->mag_period, c->mag_window);
    c->acc_period = period_us;
    c->acc_window = window;
    return 0;
}

int32_t QelnCalibration_Elmsk_SetMagSamplingPeriod(QelnCalibrationGyroBiasTracker* c, int32_t period_us)
{
    if (refused(period_us)) return -1;
    c->gyro_period = in_range(c->gyro_period);
    c->acc_period = in_range(c->acc_period);
    c->acc_window = window_in_range(c->acc_window);
    const int32_t window = window_of(period_us);
    apply(c, c->gyro_period, c->acc_period, c->acc_window, period_us, window);
    c->mag_period = period_us;
    c->mag_window = window;
    return 0;
}

void QelnCalibration_Elmsk_EnableTracking(QelnCalibrationGyroBiasTracker* c)
{
    c->tracking = 1;
    // Seeding from the stored bias makes tracking resume from the caller's last bias, not from
    // what the tracker held when it was switched off.
    Elmsk_SetBias(&c->tracker, c->stored_bias, c->stored_accuracy);
    c->output_accuracy = (int8_t)c->stored_accuracy;
}

void QelnCalibration_Elmsk_DisableTracking(QelnCalibrationGyroBiasTracker* c)
{
    // The tracker's state is left as it is; while tracking is off, UpdateGyr reports the stored
    // bias and accuracy instead.
    c->tracking = 0;
    c->output_accuracy = (int8_t)c->stored_accuracy;
}

void QelnCalibration_Elmsk_ResetStates(QelnCalibrationGyroBiasTracker* c)
{
    c->output_accuracy = 0;
    for (int i = 0; i < 3; ++i) c->stored_bias[i] = 0;
    Elmsk_Reset(&c->tracker);
    Elmsk_SetParams(&c->tracker, 10000, 1);
    c->stored_accuracy = 0;
}

void QelnCalibration_Elmsk_SetBias(QelnCalibrationGyroBiasTracker* c, const int32_t bias[3], int32_t accuracy)
{
    // Applied to the tracker even while tracking is off, and kept for EnableTracking and for the
    // output while tracking is off.
    Elmsk_SetBias(&c->tracker, bias, accuracy);
    c->stored_accuracy = accuracy;
    c->output_accuracy = (int8_t)accuracy;
    for (int i = 0; i < 3; ++i) c->stored_bias[i] = bias[i];
}

// output_accuracy is a signed byte, so an accuracy of 200 given to SetBias reads back as -56.
int32_t QelnCalibration_Elmsk_GetAccuracy(const QelnCalibrationGyroBiasTracker* c) { return c->output_accuracy; }

void QelnCalibration_Elmsk_UpdateAcc(QelnCalibrationGyroBiasTracker* c, const int32_t sample[3])
{
    if (c->tracking) Elmsk_UpdateAccData(&c->tracker, sample);
}

void QelnCalibration_Elmsk_UpdateMag(QelnCalibrationGyroBiasTracker* c, const int32_t m[3], int32_t accuracy)
{
    if (!c->tracking) return;
    // Each component is scaled by 10 in 64 bits and saturated, so one beyond about 214.7 million
    // clips at the int32 limit instead of wrapping.
    const int32_t scaled[3] = {qel_sat32((int64_t)m[0] * 10), qel_sat32((int64_t)m[1] * 10),
                               qel_sat32((int64_t)m[2] * 10)};
    Elmsk_UpdateMagData(&c->tracker, scaled, accuracy);
}

int32_t QelnCalibration_Elmsk_UpdateGyr(QelnCalibrationGyroBiasTracker* c, const int32_t rate[3],
                                        const int32_t bias_in[3], int32_t accuracy, int32_t temperature,
                                        int32_t bias_out[3])
{
    // With tracking on, a caller bias is applied only when it differs from the stored one and its
    // accuracy is not below the current output. Example: with output accuracy 2, a new bias at
    // accuracy 3 is applied and the output becomes 3, while a bias at accuracy 1 is ignored. With
    // tracking off, a change of accuracy alone is also applied.
    if (bias_in) {
        const int8_t acc = (int8_t)accuracy;
        bool due = false;
        if (!c->tracking && acc != c->output_accuracy) due = true;
        if (acc >= c->output_accuracy && differs(bias_in, c->stored_bias)) {
            due = true;
            for (int i = 0; i < 3; ++i) c->stored_bias[i] = bias_in[i];
        }
        if (due && !(c->tracking && acc < c->output_accuracy)) {
            Elmsk_SetBias(&c->tracker, bias_in, accuracy);
            c->output_accuracy = acc;
            c->stored_accuracy = accuracy;
        }
    }
    if (c->tracking) {
        // The tracker writes bias_out and may change output_accuracy through the pointer. With
        // tracking off, bias_out gets the stored bias instead. Both branches write bias_out, so it
        // must not be null.
        Elmsk_UpdateGyrData(&c->tracker, rate, temperature, bias_out, &c->output_accuracy);
    } else {
        for (int i = 0; i < 3; ++i) bias_out[i] = c->stored_bias[i];
        c->output_accuracy = (int8_t)c->stored_accuracy;
    }
    return 0;
}

}  // extern "C"
