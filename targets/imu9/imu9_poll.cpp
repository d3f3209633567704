// The status path of the poll: interrupt status and the idle sleep. Draining the FIFO into
// samples is not part of this build yet: a status that reports queued packets leaves them queued.
#include "targets/imu9/imu9.h"
#include "targets/imu9/imu9_regs.h"

using namespace imu9;

int qel_imu9_get_int_status(qel_imu9* s, uint16_t* status) {
    uint8_t high = 0;
    uint8_t low = 0;
    qel_imu9_read_reg(s, REG_INT_STATUS, 1, &high);
    const int rc = qel_imu9_read_reg(s, REG_INT_STATUS_1, 1, &low);
    *status = static_cast<uint16_t>((high << 8) | low);
    return rc;
}

int qel_imu9_poll(qel_imu9* s, void* /*owner*/, qel_imu9_data_cb /*callback*/) {
    uint16_t status = 0;
    qel_imu9_get_int_status(s, &status);
    if (s->sleep_when_idle != 0) qel_imu9_sleep_if_idle(s);
    return 0;
}
