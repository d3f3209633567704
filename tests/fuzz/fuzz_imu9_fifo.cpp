// Arbitrary 9-axis chip FIFO bytes and FIFO counts through the fill, the framing check, the packet
// split, the decoder and the delivery of every output. The input is what the chip answers, in the
// order the driver asks: each FIFO count read takes the next 2 bytes, each FIFO data read the next
// bytes (zeros once the input is spent); the first byte picks the full scales, the mounting and
// the status bits.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/os.h"
#include "targets/imu9/device_imu9.h"

namespace {

struct Chip {
    const uint8_t* data;
    size_t size;
    size_t at;
    uint8_t status;
    uint32_t countReads;
};

uint8_t next(Chip& c) { return c.at < c.size ? c.data[c.at++] : 0; }

int chipRead(void* context, uint8_t reg, uint8_t* out, uint32_t n) {
    Chip& c = *static_cast<Chip*>(context);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t r = static_cast<uint8_t>(reg + i);
        if (reg == 114) {
            out[i] = next(c);
        } else if (r == 112) {
            // A poll ends: every count read past a bound reads 0.
            out[i] = ++c.countReads < 64 ? next(c) : 0;
        } else if (r == 113) {
            out[i] = c.countReads < 64 ? next(c) : 0;
        } else if (r == 24) {
            out[i] = c.status;
        } else {
            out[i] = 0;
        }
    }
    return 0;
}

int chipWrite(void*, uint8_t, const uint8_t*, uint32_t) { return 0; }

void sink(const SensorEvent* e, void* context) {
    // Touch the whole event so that an uninitialised byte shows under the sanitizers.
    uint8_t sum = 0;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(e);
    for (size_t i = 0; i < sizeof(*e); ++i) sum = static_cast<uint8_t>(sum + b[i]);
    *static_cast<uint8_t*>(context) ^= sum;
}

void noSleep(uint32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    os_set_sleep_hook(noSleep);
    static DeviceImu9 device;
    static uint8_t checksum = 0;
    Chip chip{data, size, 1, static_cast<uint8_t>(0x01 | (data[0] & 0x26)), 0};
    const SerifHal serif{chipRead, chipWrite, 16, 16, SERIF_TYPE_I2C, &chip};
    const DeviceListener listener{sink, &checksum};
    DeviceImu9_init(&device, &DeviceImu9_qmt45279, &serif, &listener, nullptr, 0);
    qel_imu9* s = &device.state;
    s->power_flags = QEL_IMU9_AWAKE;
    s->sleep_when_idle = 0;
    s->gyro_fsr = data[0] & 3;
    s->accel_fsr = (data[0] >> 3) & 3;
    if ((data[0] & 0x80) != 0) {
        const int8_t mount[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
        qel_imu9_mounting_quat(s, mount);
    }
    // Every output on, a compass matrix in place.
    s->enabled[0] = s->enabled[1] = 0xFFFFFFFFu;
    s->bac_on = 1;
    s->pickup_on = 1024;
    s->b2s_on = 32;
    for (int i = 0; i < 9; ++i) s->compass_c[i] = (i % 4 == 0) ? 161061273 : 0;
    for (int i = 0; i < QEL_IMU9_INDEX_COUNT; ++i) s->period_us[i] = 5000;
    qel_imu9_poll(s, &device, DeviceImu9_on_data);
    qel_imu9_poll(s, &device, DeviceImu9_on_data);
    return 0;
}
