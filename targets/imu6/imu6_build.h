#pragma once
// What differs between the builds of the 6-axis driver: one constant record per chip build,
// handed to the one implementation. The core never asks which chip it drives, only what the
// record says.
#include <cstdint>

enum class Imu6WritePath : uint8_t {
    Plain,  // writes need no power handling
    Awake,  // writes outside the awake-safe set wake the chip around them
};

// When the power request carries the low-noise flag.
enum class Imu6LowNoiseRule : uint8_t {
    Period1OrGyro2,  // chip period 1 ms, or 2 ms with the gyro requested
    Period1Only,     // chip period 1 ms only
};

struct Imu6Build {
    const char* name;                // lower-case chip name used in log texts
    Imu6WritePath write_path;
    uint8_t reset_value;             // register 107 once a soft reset is done
    bool chip_power;                 // qel_imu6_set_chip_power does anything at all
    uint8_t lp_bits;                 // bits of 108 for the accel low-power control (0: none)
    bool spi_user_ctrl;              // init sets 106 bit 4 on SPI and writes 106
    bool init_writes_29;
    uint8_t init_29, init_26;        // chip defaults of registers 29 and 26
    uint8_t gyro_fsr, accel_fsr, gyro_filter, accel_filter;  // defaults after init
    Imu6LowNoiseRule low_noise;
    bool low_power_states;           // the power machine enters states 1, 3 and 4
    uint8_t gyro_fsr_shift;          // position of the gyro full-scale code in register 27
    uint8_t gyro_fsr_mask;
    uint8_t fifo_gyro, fifo_accel, fifo_temp;  // register 35 content bits (temp 0: implicit)
    uint8_t fifo_compass;            // register 35 bit of the compass data (slave 0; 0: none)
    bool temp_in_every_record;       // the record holds the temperature with accel or gyro
    bool fifo_count_in_bytes;        // registers 114-115 count bytes, not records
    bool wom;                        // has wake-on-motion (sensor 57)
    bool set_filter_config;          // configuration type 6 accepted
    bool get_fsr_config;             // configuration type 5 readable
    bool fsr_store_only;             // type 5 only stores the code
    uint32_t setup_period_us;        // period given to the sensors at set-up
    uint8_t setup_sensor_count;      // first n of 32, 33, 35, 34 get it
    uint8_t reset_sensor_count;      // first n of 32, 33, 35, 34, 31 are disabled by reset
    // Self test.
    uint8_t gyro_code_reg;           // first of the three gyro factory self-test codes
    uint8_t st_record_size;          // bytes of a collection record (gyro in its last 6)
    uint8_t st_content;              // register 35 while collecting
    uint16_t st_wait_ms, st_wait_lp_ms;  // FIFO fill time, normal and low-power modes
    bool st_fifo_stop;               // register 35 = 0 before the count is read
    uint8_t st_29_set;               // bits added to register 29 in every collection mode
    // The chip's extras: an auxiliary compass on its I2C master, OIS through a second interface,
    // FSYNC, the OIS power prologue, the clock change around the 108 step on the way from a gyro
    // state to an accel-only one, the compass epilogue, and gyro full-scale codes 5-7.
    bool extras;
    uint32_t zpu_memory;             // bytes of motion-processor memory (0: no `load` routine)
    bool zpu_read_wakes;             // a memory read wakes the chip as a write does
    bool zpu_liveness;               // the load runs the loaded program's liveness check
};

extern const Imu6Build kImu6Qmt45254;
extern const Imu6Build kImu6Qmt45251;
extern const Imu6Build kImu6Qmt450xx;
extern const Imu6Build kImu6Qat45295;
extern const Imu6Build kImu6Qmt45258;
extern const Imu6Build kImu6Qmt45253;
extern const Imu6Build kImu6Qmt45235;

// The builds of this family, in the order above.
constexpr unsigned kImu6BuildCount = 7;
extern const Imu6Build* const kImu6Builds[kImu6BuildCount];
