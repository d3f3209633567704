/*
 * Makes the seven constant chip records the driver reads instead of asking which chip it drives.
 * makeBuild sets every field to the common defaults. makeOlder, makeQmt450xx, makeQmt45253 and
 * makeQmt45235 start from it and override only where their chip differs, while qat45295 and
 * qmt45258 take the defaults unchanged. kImu6Builds lists the records by pointer in the header's
 * order.
 */
#include "targets/imu6/imu6_build.h"

namespace {

// Processor memory taken as 16 banks of 256 bytes, beyond the program's fixed places (image from 32,
// words at 1120-1127, start 1200: banks 0-4); an image running past its end is refused unwritten.
constexpr uint32_t kZpuMemoryBytes = 16 * 256;

// Every field is set here, so a variant maker only needs its differences. The defaults are
// awake-path writes, chip-power control, FIFO counts in bytes, wake-on-motion, no extras and no
// motion-processor memory, which leaves no load routine.
constexpr Imu6Build makeBuild(const char* name) {
    Imu6Build b{};
    b.name = name;
    b.write_path = Imu6WritePath::Awake;
    b.reset_value = 0x40;
    b.chip_power = true;
    b.lp_bits = 0xC0;
    b.spi_user_ctrl = true;
    b.init_writes_29 = true;
    b.init_29 = 0x00;
    b.init_26 = 0x40;
    b.gyro_fsr = 3;
    b.accel_fsr = 1;
    b.gyro_filter = 1;
    b.accel_filter = 7;
    b.low_noise = Imu6LowNoiseRule::Period1Only;
    b.low_power_states = true;
    b.gyro_fsr_shift = 3;
    b.gyro_fsr_mask = 0x18;
    b.fifo_gyro = 0x70;
    b.fifo_accel = 0x08;
    b.fifo_temp = 0x80;
    b.fifo_compass = 0;
    b.temp_in_every_record = false;
    b.fifo_count_in_bytes = true;
    b.wom = true;
    b.set_filter_config = true;
    b.get_fsr_config = true;
    b.fsr_store_only = false;
    b.setup_period_us = 200000;
    b.setup_sensor_count = 4;
    b.reset_sensor_count = 5;
    b.gyro_code_reg = 0;
    b.st_record_size = 12;
    b.st_content = 0x78;
    b.st_wait_ms = 60;
    b.st_wait_lp_ms = 300;
    b.st_fifo_stop = true;
    b.st_29_set = 0;
    b.extras = false;
    b.zpu_memory = 0;
    b.zpu_read_wakes = false;
    b.zpu_liveness = false;
    return b;
}

// The two older chips: plain writes, no chip-power control, temperature in every record.
constexpr Imu6Build makeOlder(const char* name, bool lowPowerStates) {
    Imu6Build b = makeBuild(name);
    b.write_path = Imu6WritePath::Plain;
    b.reset_value = 0x41;
    b.chip_power = false;
    b.lp_bits = 0;
    b.spi_user_ctrl = false;
    b.init_writes_29 = false;
    b.init_26 = 0xC0;
    b.low_noise = Imu6LowNoiseRule::Period1OrGyro2;
    // The flag comes from the caller: qmt45254 gets power states 1, 3 and 4, qmt45251 does not.
    b.low_power_states = lowPowerStates;
    b.fifo_gyro = 0x10;
    b.fifo_temp = 0;
    // A temperature bit of 0 together with temperature in every record means the temperature rides
    // along with accel or gyro and has no content bit of its own.
    b.temp_in_every_record = true;
    b.fifo_count_in_bytes = false;
    b.gyro_code_reg = 80;
    b.st_record_size = 14;
    b.st_content = 0x18;
    b.st_wait_ms = 5;
    b.st_wait_lp_ms = 50;
    b.st_fifo_stop = false;
    return b;
}

// Has 16 banks of memory where a read wakes the chip as a write does, with no liveness check;
// configuration type 6 is refused.
constexpr Imu6Build makeQmt450xx() {
    Imu6Build b = makeBuild("qmt450xx");
    b.init_29 = 0xC0;
    b.st_29_set = 0xC0;
    b.set_filter_config = false;
    b.zpu_memory = kZpuMemoryBytes;
    b.zpu_read_wakes = true;
    return b;
}

// The only build without wake-on-motion: set-up gives 10000 us to the first three of 32, 33, 35,
// type 5 only stores the code, and the load runs the liveness check.
constexpr Imu6Build makeQmt45253() {
    Imu6Build b = makeBuild("qmt45253");
    b.lp_bits = 0;
    b.init_26 = 0xC0;
    b.gyro_fsr = 1;
    b.gyro_filter = 3;
    b.accel_filter = 3;
    b.low_noise = Imu6LowNoiseRule::Period1OrGyro2;
    b.low_power_states = false;
    b.fifo_count_in_bytes = false;
    b.wom = false;
    b.set_filter_config = false;
    b.get_fsr_config = false;
    b.fsr_store_only = true;
    b.setup_period_us = 10000;
    b.setup_sensor_count = 3;
    b.reset_sensor_count = 3;
    b.st_wait_ms = 5;
    b.st_wait_lp_ms = 50;
    b.zpu_memory = kZpuMemoryBytes;
    b.zpu_liveness = true;
    return b;
}

// The chip with the extras: 107 resets to 0x41, accel low-power control by 108 bit 7 alone, no
// SPI bit in 106, the gyro full-scale code in bits 2-4 of 27, the FIFO count in records.
constexpr Imu6Build makeQmt45235() {
    Imu6Build b = makeBuild("qmt45235");
    b.reset_value = 0x41;
    b.lp_bits = 0x80;
    b.spi_user_ctrl = false;
    b.init_29 = 0xC0;
    b.init_26 = 0xC0;
    b.low_noise = Imu6LowNoiseRule::Period1OrGyro2;
    b.gyro_fsr_shift = 2;
    b.gyro_fsr_mask = 0x1C;
    b.fifo_count_in_bytes = false;
    // Compass data sits at content bit 0; this is the only build that sets extras.
    b.fifo_compass = 0x01;
    b.st_29_set = 0xC0;
    b.extras = true;
    return b;
}

}  // namespace

const Imu6Build kImu6Qmt45254 = makeOlder("qmt45254", true);
const Imu6Build kImu6Qmt45251 = makeOlder("qmt45251", false);
const Imu6Build kImu6Qmt450xx = makeQmt450xx();
const Imu6Build kImu6Qat45295 = makeBuild("qat45295");
const Imu6Build kImu6Qmt45258 = makeBuild("qmt45258");
const Imu6Build kImu6Qmt45253 = makeQmt45253();
const Imu6Build kImu6Qmt45235 = makeQmt45235();

// The order and count must match kImu6BuildCount and the header's declarations.
const Imu6Build* const kImu6Builds[kImu6BuildCount] = {&kImu6Qmt45254, &kImu6Qmt45251, &kImu6Qmt450xx,
                                        &kImu6Qat45295, &kImu6Qmt45258, &kImu6Qmt45253,
                                        &kImu6Qmt45235};
