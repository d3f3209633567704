// Device routines of the sensor hubs around the firmware itself: image loading, the flash dump,
// the self tests and the watchdog.
#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "device/sensor_types.h"
#include "targets/shub/device_qmt15xxx.h"

namespace {

// Selectors passed to the driver's ZPU load for the two targets.
constexpr uint8_t kWhoZpu3 = 1;
constexpr uint8_t kWhoZpu4 = 2;
// Hub number pinged to find the high-rate gyro.
constexpr uint8_t kHighRateGyro = 40;

constexpr uint32_t kOscHz = 32768;
constexpr int kOscTolerancePercent = 5;
// Accepted counts per second; the range is fixed here, kOscTolerancePercent only appears in the
// message.
constexpr uint32_t kOscMin = 31131, kOscMax = 34405;
constexpr uint32_t kOscWaitMs = 1000;

constexpr uint8_t kWatchdogAnswer = 0x40;  // register 32
// 100 polls 10 ms apart give the 1000 ms answer window, plus the read times.
constexpr int kWatchdogPolls = 100;
constexpr uint32_t kWatchdogPollMs = 10;

// After a ZPU4 load: a hub with the high-rate gyro must never be put in low power.
int checkHighRateGyro(DeviceQmt15xxx* d) {
    qel_msg(QEL_MSG_LEVEL_INFO, "Ping system to see if high-rate gyro is available...");
    uint8_t present = 0;
    const int rc = qel_qmt15xxx_ping_sensor(&d->drv, kHighRateGyro, &present);
    // A failed ping clears no_lp and returns the error, so a hub that could not be asked may still
    // sleep.
    if (rc != 0) {
        d->drv.no_lp = 0;
        return rc;
    }
    if (present != 0) {
        qel_msg(QEL_MSG_LEVEL_INFO, "High rate gyro is available. Do not set the chip to low power mode.");
        d->drv.no_lp = 1;
    } else {
        qel_msg(QEL_MSG_LEVEL_INFO, "High rate gyro is not available.");
        d->drv.no_lp = 0;
    }
    return 0;
}

bool isImuSensor(int sensor) {
    return sensor == SENSOR_ACCELEROMETER || sensor == SENSOR_GYROSCOPE || sensor == SENSOR_RAW_ACCELEROMETER ||
           sensor == SENSOR_RAW_GYROSCOPE;
}

}  // namespace

int DeviceQmt15xxx_load(void* instance, int what, const uint8_t* image, uint32_t size, uint8_t verify,
                        uint8_t force) {
    DeviceQmt15xxx* d = static_cast<DeviceQmt15xxx*>(instance);
    switch (what) {
    case 0:
        qel_msg(QEL_MSG_LEVEL_INFO, "Attempting to load %u bytes into FLASH...", size);
        return qel_qmt15xxx_load_flash(&d->drv, image, size, verify, force);
    case 1:
        qel_msg(QEL_MSG_LEVEL_INFO, "Attempting to load %u bytes into SRAM...", size);
        return qel_qmt15xxx_load_sram(&d->drv, image, size, verify);
    case 2:
        qel_msg(QEL_MSG_LEVEL_INFO, "Attempting to load %u bytes into ZPU3...", size);
        return qel_qmt15xxx_load_zpu(&d->drv, kWhoZpu3, image, size);
    case 3: {
        qel_msg(QEL_MSG_LEVEL_INFO, "Attempting to load %u bytes into ZPU4...", size);
        const int rc = qel_qmt15xxx_load_zpu(&d->drv, kWhoZpu4, image, size);
        // A failed load, or a build without the probe, returns the load result unchanged;
        // otherwise the probe's result is returned.
        if (rc != 0 || !d->build->zpu4_probes_high_rate_gyro) return rc;
        return checkHighRateGyro(d);
    }
    default:
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
}

int DeviceQmt15xxx_dump_flash(DeviceQmt15xxx* d, uint8_t* buf) { return qel_qmt15xxx_dump_flash(&d->drv, buf); }

int DeviceQmt15xxx_check_oscillator(DeviceQmt15xxx* d) {
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Checking oscillator frequency. Expected value: %d Hz with %d%s tolerance",
            static_cast<int>(kOscHz), kOscTolerancePercent, "%");
    uint32_t first = 0, second = 0;
    int rc = qel_qmt15xxx_read_osc_counter(&d->drv, &first);
    if (rc != 0) return rc;
    qel_sleep_ms(kOscWaitMs);
    rc = qel_qmt15xxx_read_osc_counter(&d->drv, &second);
    if (rc != 0) return rc;
    // A counter that wrapped (or stood still) counts one less.
    const uint32_t count = second > first ? second - first : second - first - 1u;
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Measured oscillator frequency: %d Hz", static_cast<int>(count));
    return count >= kOscMin && count <= kOscMax ? 0 : QEL_ERROR_UNSPECIFIED;
}

int DeviceQmt15xxx_self_test(void* instance, int sensor) {
    DeviceQmt15xxx* d = static_cast<DeviceQmt15xxx*>(instance);
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Self Tests QMT15xxx sensor %s ", qel_sensor_name(sensor));
    // Sensor 0 is tested on every build.
    if (sensor == 0) return DeviceQmt15xxx_check_oscillator(d);
    // IMU sensors on builds without imu_self_test fall through to QEL_ERROR_NOT_IMPLEMENTED.
    if (isImuSensor(sensor) && d->build->imu_self_test) {
        return qel_qmt15xxx_run_self_test(&d->drv);
    }
    return QEL_ERROR_NOT_IMPLEMENTED;
}

int DeviceQmt15xxx_check_watchdog(DeviceQmt15xxx* d) {
    // LP_EN is cleared first so the hub stays awake to answer; it is set again only after an
    // answer is seen.
    int rc = qel_qmt15xxx_set_lp_en(&d->drv, 0);
    if (rc == 0) rc = qel_qmt15xxx_signal_hub(&d->drv, QEL_QMT15XXX_SIGNAL_WATCHDOG);
    if (rc != 0) return rc;
    for (int i = 0; i < kWatchdogPolls; ++i) {
        uint8_t status = 0;
        rc = qel_qmt15xxx_read_reg(&d->drv, 0, QEL_QMT15XXX_REG_STATUS1, &status, 1);
        if (rc != 0) return rc;
        if (status & kWatchdogAnswer) return qel_qmt15xxx_set_lp_en(&d->drv, 1);
        qel_sleep_ms(kWatchdogPollMs);
    }
    // Reset goes through the routine table; a successful reset still reports QEL_ERROR_WATCHDOG.
    rc = d->device.vt->reset(d);
    return rc != 0 ? rc : QEL_ERROR_WATCHDOG;
}
