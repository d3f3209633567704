// The self-test routine of the 6-axis devices: a soft reset, the driver's self test, and the
// set-up that rebuilds the chip's configuration afterwards.
#include "device/errors.h"
#include "device/qel_msg.h"
#include "targets/imu6/device_imu6.h"

int DeviceImu6_self_test(DeviceImu6* d, int sensor) {
    const bool compass = sensor == 34 && d->driver.build->extras && qel_imu6_has_compass(&d->driver);
    if (sensor != 32 && sensor != 33 && !compass) return QEL_ERROR_INVALID_ARGUMENTS;
    if (d->driver.offsets_valid) {
        qel_msg(QEL_MSG_LEVEL_WARNING, "Self-test already ran once!");
        return 0;
    }
    qel_imu6_soft_reset(&d->driver);
    const int pass = qel_imu6_self_test(&d->driver);
    // One passing sensor is enough; the set-up's own result is not the test's.
    if (pass <= 0) {
        DeviceImu6_setup(d);
        return QEL_ERROR_UNSPECIFIED;
    }
    d->driver.offsets_valid = 1;
    DeviceImu6_setup(d);
    return 0;
}
