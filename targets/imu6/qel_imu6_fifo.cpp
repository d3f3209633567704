// FIFO configuration and interrupt status of the 6-axis driver.
#include "targets/imu6/imu6_regs.h"
#include "targets/imu6/qel_imu6.h"

using namespace imu6_reg;

int qel_imu6_fifo_config(qel_imu6* s, uint16_t request) {
    const uint16_t bits = request & (IMU6_REQ_GYRO | IMU6_REQ_ACCEL | IMU6_REQ_TEMP | IMU6_REQ_COMPASS);
    if (bits == 0) {
        // FIFO off; these results are not reported.
        qel_imu6_update_bits(s, USER_CTRL, USER_FIFO_EN, 0);
        qel_imu6_write_u8(s, FIFO_EN, 0);
        return 0;
    }
    const Imu6Build& b = *s->build;
    uint8_t content = 0;
    if (bits & IMU6_REQ_GYRO) content |= b.fifo_gyro;
    if (bits & IMU6_REQ_ACCEL) content |= b.fifo_accel;
    if (bits & IMU6_REQ_TEMP) content |= b.fifo_temp;
    uint8_t user = 0;
    int rc = qel_imu6_read_reg(s, USER_CTRL, 1, &user);
    rc |= qel_imu6_write_u8(s, USER_CTRL, static_cast<uint8_t>((user & ~USER_FIFO_EN) | USER_FIFO_RST));
    rc |= qel_imu6_write_u8(s, FIFO_EN, content);
    rc |= qel_imu6_write_u8(s, USER_CTRL, static_cast<uint8_t>(user | USER_FIFO_EN));
    return rc;
}

uint32_t qel_imu6_wom_axes(uint8_t status) {
    uint32_t axes = 0;
    if (status & 0x80) axes |= 1;
    if (status & 0x40) axes |= 2;
    if (status & 0x20) axes |= 4;
    return axes;
}
