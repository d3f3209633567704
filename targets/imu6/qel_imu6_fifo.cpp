// FIFO configuration, count, record read and reset, and the interrupt status of the 6-axis
// driver. The record layout follows the enabled sensors: accel, temperature, gyro (and on the
// chips with an auxiliary compass its data last).
#include "device/errors.h"
#include "device/platform.h"
#include "targets/imu6/imu6_regs.h"
#include "targets/imu6/qel_imu6.h"

using namespace imu6_reg;

namespace {

constexpr uint16_t kAccelPart = 6;
constexpr uint16_t kTempPart = 2;
constexpr uint16_t kGyroPart = 6;

int16_t be16_at(const uint8_t* raw) { return static_cast<int16_t>(qel_read_u16_be(raw)); }

// A sample part of a record: dropped while the sensor's skip counter runs, else taken when
// `take` allows it. Answers whether it was taken.
bool take_part(qel_imu6* s, uint8_t index, bool take) {
    if (s->skip[index] != 0) {
        --s->skip[index];
        return false;
    }
    return take;
}

}  // namespace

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
    if (bits & IMU6_REQ_COMPASS) content |= b.fifo_compass;
    uint8_t user = 0;
    int rc = qel_imu6_read_reg(s, USER_CTRL, 1, &user);
    rc |= qel_imu6_write_u8(s, USER_CTRL, static_cast<uint8_t>((user & ~USER_FIFO_EN) | USER_FIFO_RST));
    rc |= qel_imu6_write_u8(s, FIFO_EN, content);
    rc |= qel_imu6_write_u8(s, USER_CTRL, static_cast<uint8_t>(user | USER_FIFO_EN));
    return rc;
}

int qel_imu6_fifo_get_count(qel_imu6* s, qel_imu6_fifo* fifo, uint8_t status) {
    const Imu6Build& b = *s->build;
    *fifo = qel_imu6_fifo{};
    if (s->enabled & IMU6_EN_ACCEL) {
        fifo->content |= IMU6_FIFO_ACCEL;
        fifo->record_size += kAccelPart;
    }
    if (s->enabled & IMU6_EN_GYRO) {
        fifo->content |= IMU6_FIFO_GYRO;
        fifo->record_size += kGyroPart;
    }
    if (s->enabled & IMU6_EN_TEMP) {
        fifo->content |= IMU6_FIFO_TEMP;
        if (!b.temp_in_every_record) fifo->record_size += kTempPart;
    }
    if (b.temp_in_every_record && (s->enabled & (IMU6_EN_ACCEL | IMU6_EN_GYRO))) {
        fifo->record_size += kTempPart;
    }
    if (b.extras && (s->enabled & IMU6_EN_COMPASS)) {
        fifo->content |= IMU6_FIFO_COMPASS;
        fifo->record_size += qel_imu6_compass_record_size(s);
    }
    if (status & STATUS_FIFO_OVERFLOW) {
        fifo->overflow = 1;
        // Content bit n is chip sensor index n: restart each sensor in the records, which also
        // resets and re-arms the FIFO.
        for (uint8_t index = 0; index <= IMU6_IDX_TEMP; ++index) {
            if (fifo->content & (1u << index)) {
                qel_imu6_enable(s, index, 0);
                qel_imu6_enable(s, index, 1);
            }
        }
        return 1;
    }
    uint8_t raw[2] = {0, 0};
    const int rc = qel_imu6_serif_read(s, FIFO_COUNT_H, raw, sizeof raw);
    if (rc != 0) return rc;
    fifo->records = qel_imu6_fifo_records(s, qel_read_u16_be(raw), fifo->record_size);
    return 0;
}

int qel_imu6_fifo_read_record(qel_imu6* s, qel_imu6_fifo* fifo, int16_t accel[3], int16_t* temperature,
                              int16_t gyro[3], int16_t compass[3]) {
    if (fifo->done >= fifo->records) return 0;
    uint8_t raw[64];
    if (fifo->record_size > sizeof raw) return QEL_ERROR_WRONG_SIZE;
    const int rc = qel_imu6_serif_read(s, FIFO_R_W, raw, fifo->record_size);
    if (rc != 0) {
        qel_imu6_fifo_reset(s);
        return rc;
    }
    const Imu6Build& b = *s->build;
    const bool due = s->fifo_sample_phase == 0;
    int marks = 0;
    uint16_t offset = 0;
    if (fifo->content & IMU6_FIFO_ACCEL) {
        if (take_part(s, IMU6_IDX_ACCEL, due)) {
            for (int i = 0; i < 3; ++i) accel[i] = be16_at(raw + offset + 2 * i);
            marks |= IMU6_FIFO_ACCEL;
        }
        offset += kAccelPart;
    }
    const bool temp_part = b.temp_in_every_record ? (fifo->content & (IMU6_FIFO_ACCEL | IMU6_FIFO_GYRO)) != 0
                                                  : (fifo->content & IMU6_FIFO_TEMP) != 0;
    if (temp_part) {
        if ((fifo->content & IMU6_FIFO_TEMP) && take_part(s, IMU6_IDX_TEMP, b.temp_in_every_record || due)) {
            *temperature = be16_at(raw + offset);
            marks |= IMU6_FIFO_TEMP;
        }
        offset += kTempPart;
    }
    if (fifo->content & IMU6_FIFO_GYRO) {
        if (take_part(s, IMU6_IDX_GYRO, due)) {
            for (int i = 0; i < 3; ++i) gyro[i] = be16_at(raw + offset + 2 * i);
            marks |= IMU6_FIFO_GYRO;
        }
        offset += kGyroPart;
    }
    if (fifo->content & IMU6_FIFO_COMPASS) {
        // One record in (divider + 1) carries a fresh sample: the slaves run that much slower.
        if (s->fifo_compass_phase == 0) {
            qel_imu6_compass_read(s, raw + offset, compass);
            marks |= IMU6_FIFO_COMPASS;
        }
        s->fifo_compass_phase = static_cast<uint8_t>((s->fifo_compass_phase + 1) % (s->compass_div + 1u));
    }
    ++fifo->done;
    // A decimation of 0 (never set by a rate step) counts as 1.
    const uint8_t decimation = s->decimation != 0 ? s->decimation : 1;
    s->fifo_sample_phase = static_cast<uint8_t>((s->fifo_sample_phase + 1) % decimation);
    return marks;
}

// The byte builds divide by the record size. No record sensor enabled means no record,
// whatever the count says.
uint16_t qel_imu6_fifo_records(const qel_imu6* s, uint16_t count, uint16_t record_size) {
    if (record_size == 0) return 0;
    return s->build->fifo_count_in_bytes ? static_cast<uint16_t>(count / record_size) : count;
}

int qel_imu6_fifo_reset(qel_imu6* s) {
    return qel_imu6_update_bits(s, USER_CTRL, 0, USER_FIFO_RST);
}

uint32_t qel_imu6_wom_axes(uint8_t status) {
    uint32_t axes = 0;
    if (status & 0x80) axes |= 1;
    if (status & 0x40) axes |= 2;
    if (status & 0x20) axes |= 4;
    return axes;
}
