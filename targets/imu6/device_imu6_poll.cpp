// The data path of the 6-axis devices: interrupt status, wake-on-motion, the FIFO drain and the
// timestamps spread over its records.
#include <cstring>

#include "device/platform.h"
#include "device/qel_msg.h"
#include "device/sensor_event.h"
#include "targets/imu6/device_imu6.h"
#include "targets/imu6/imu6_regs.h"

namespace {

constexpr int kAccel = 32;
constexpr int kGyro = 33;
constexpr int kCompass = 34;
constexpr int kTemperature = 35;
constexpr int kOis = 31;
constexpr int kWakeOnMotion = 57;
constexpr int kFsync = 60;
constexpr int kOverflowHandled = 255;

void deliver_triple(DeviceImu6* d, int sensor, uint64_t t, const int16_t raw[3], const int32_t* matrix) {
    int32_t out[3];
    DeviceImu6_rotate(matrix, raw, out);
    DeviceImu6_deliver(d, sensor, t, out, sizeof out);
}

void deliver_triple(DeviceImu6* d, int sensor, uint64_t t, const int16_t raw[3]) {
    deliver_triple(d, sensor, t, raw, d->ag_matrix);
}

// The events of one record, in their order.
void deliver_record(DeviceImu6* d, int marks, uint64_t t, const int16_t accel[3], int16_t temperature,
                    const int16_t gyro[3], const int16_t compass[3]) {
    if (d->driver.build->extras && (d->driver.enabled & IMU6_EN_FSYNC)) {
        int16_t value = 0;
        if (qel_imu6_fsync_read(&d->driver, &value) & 8) DeviceImu6_deliver(d, kFsync, t, &value, sizeof value);
    }
    if (marks & IMU6_FIFO_ACCEL) deliver_triple(d, kAccel, t, accel);
    if (marks & IMU6_FIFO_TEMP) {
        const int32_t value = temperature;
        DeviceImu6_deliver(d, kTemperature, t, &value, sizeof value);
    }
    if (marks & IMU6_FIFO_GYRO) deliver_triple(d, kGyro, t, gyro);
    if (marks & IMU6_FIFO_COMPASS) deliver_triple(d, kCompass, t, compass, d->compass_matrix);
}

// The OIS sample of the second interface, at its own time.
void deliver_ois(DeviceImu6* d) {
    int16_t raw[3];
    if (qel_imu6_ois_read(&d->driver, raw) == 0) return;
    deliver_triple(d, kOis, qel_get_time_us(), raw);
}

// Where the timestamps of this poll's records start and how far apart they are. With an earlier
// poll time the records share the interval since it; with none (first poll, or after an idle
// spell) or a clock that went back, they sit one chip period apart, the last at now: spread from
// time 0 they would be dated back towards the clock's start, far before they were sampled.
void spread(const DeviceImu6* d, uint64_t now, uint16_t records, uint64_t* first_minus_step, uint64_t* step) {
    if (records == 1) {
        *first_minus_step = now;
        *step = 0;
        return;
    }
    if (d->last_poll_us != 0 && now >= d->last_poll_us) {
        *first_minus_step = d->last_poll_us;
        *step = (now - d->last_poll_us) / records;
        return;
    }
    const uint64_t period_us = (uint64_t{d->driver.smplrt_div} + 1) * 1000;
    const uint64_t span = period_us * records;
    *step = period_us;
    *first_minus_step = now > span ? now - span : 0;
}

// Count and drain of a data-ready poll: the records counted, 255 after an overflow, or an error.
// *overflow tells the overflow's 255 from a count of 255 records.
int drain(DeviceImu6* d, uint8_t status, uint64_t now, bool* overflow) {
    qel_imu6_fifo fifo;
    const int rc = qel_imu6_fifo_get_count(&d->driver, &fifo, status);
    if (rc == 1) {
        *overflow = true;
        qel_msg(QEL_MSG_LEVEL_WARNING, "FIFO overflow detected!");
        const int reset = qel_imu6_fifo_reset(&d->driver);
        if (reset != 0) {
            qel_msg(QEL_MSG_LEVEL_ERROR, "FIFO could not be reset");
            return reset;
        }
        return kOverflowHandled;
    }
    if (rc < 0) return rc;
    if (fifo.records == 0 || fifo.record_size == 0) return fifo.records;
    uint64_t t = 0;
    uint64_t step = 0;
    spread(d, now, fifo.records, &t, &step);
    int16_t accel[3] = {0, 0, 0};
    int16_t gyro[3] = {0, 0, 0};
    int16_t compass[3] = {0, 0, 0};
    int16_t temperature = 0;
    for (;;) {
        // A read error ends the drain unreported: the records read so far stay delivered.
        const int marks = qel_imu6_fifo_read_record(&d->driver, &fifo, accel, &temperature, gyro, compass);
        if (marks <= 0) break;
        t += step;
        deliver_record(d, marks, t, accel, temperature, gyro, compass);
    }
    d->last_poll_us = t;
    return fifo.records;
}

}  // namespace

void DeviceImu6_rotate(const int32_t m[9], const int16_t r[3], int32_t out[3]) {
    for (int i = 0; i < 3; ++i) {
        uint32_t sum = 0;
        for (int j = 0; j < 3; ++j) {
            const int64_t product = static_cast<int64_t>(m[i * 3 + j]) * r[j];
            // Arithmetic shift: floor division by 2^30, also for negative products.
            const int64_t shifted = product >= 0 ? product >> 30 : ~((~product) >> 30);
            sum += static_cast<uint32_t>(static_cast<int32_t>(shifted));
        }
        out[i] = static_cast<int32_t>(sum);
    }
}

void DeviceImu6_deliver(DeviceImu6* d, int sensor, uint64_t timestamp, const void* data, size_t size) {
    SensorEvent event;
    std::memset(&event, 0, sizeof event);
    event.sensor = static_cast<uint32_t>(sensor);
    event.status = SENSOR_EVENT_DATA;
    event.timestamp = timestamp;
    std::memcpy(event.data, data, size);
    device_deliver_event(&d->header, &event);
}

int DeviceImu6_poll(DeviceImu6* d) {
    if (qel_imu6_is_idle(&d->driver)) {
        // Nothing runs: the next records start a new stretch of time.
        d->last_poll_us = 0;
        return 0;
    }
    uint8_t status = 0;
    const int rc = qel_imu6_read_int_status(&d->driver, &status);
    if (rc != 0) return rc;
    // Status bits 5-7 mean wake-on-motion only on a build that has it.
    const uint32_t axes = d->driver.build->wom ? qel_imu6_wom_axes(status) : 0;
    const bool data_ready = (status & imu6_reg::STATUS_DATA_READY) != 0;
    int records = 0;
    if (axes != 0 || data_ready) {
        const uint64_t now = qel_get_time_us();
        if (axes != 0) {
            uint8_t data[4];
            qel_write_u32_le(axes, data);
            DeviceImu6_deliver(d, kWakeOnMotion, now, data, sizeof data);
        }
        if (data_ready) {
            // An overflow answers at once; a drain of any count, 255 included, goes on to OIS.
            bool overflow = false;
            records = drain(d, status, now, &overflow);
            if (records < 0 || overflow) return records;
        }
    }
    if (d->driver.build->extras) deliver_ois(d);
    return records;
}
