#pragma once
// Routine-layer driver of the 6-axis chips: register transfers, reset and chip defaults, sensor
// switching, rates, the power-state machine, offsets, wake-on-motion, FIFO configuration and the
// interrupt status. One implementation; what differs per chip comes from the Imu6Build record.
//
// Every operation takes the state first and answers 0 or a negative QEL_ERROR_* code. Where a
// sequence runs several steps their results are ORed and a failing step never stops it, so a
// failed sequence answers "a negative value" that may mix the bits of several codes. Callers hold
// the device lock.
#include <cstdint>

#include "device/serif_hal.h"
#include "targets/imu6/imu6_build.h"

// Bits of a power or FIFO request.
enum Imu6Request : uint16_t {
    IMU6_REQ_GYRO = 0x01,
    IMU6_REQ_ACCEL = 0x02,
    IMU6_REQ_OIS = 0x04,
    IMU6_REQ_LOW_NOISE = 0x10,
    IMU6_REQ_TEMP = 0x20,
    IMU6_REQ_COMPASS = 0x40,
};

// Bits of qel_imu6::enabled.
enum Imu6Enabled : uint32_t {
    IMU6_EN_ACCEL = 1u << 0,
    IMU6_EN_GYRO = 1u << 1,
    IMU6_EN_COMPASS = 1u << 2,
    IMU6_EN_OIS = 1u << 3,
    IMU6_EN_TEMP = 1u << 4,
    IMU6_EN_FSYNC = 1u << 5,
};

// Chip sensor index (a numbering of its own, not the enabled bits).
enum Imu6Index : uint8_t {
    IMU6_IDX_ACCEL = 0,
    IMU6_IDX_GYRO = 1,
    IMU6_IDX_COMPASS = 2,
    IMU6_IDX_FSYNC = 3,
    IMU6_IDX_OIS = 4,
    IMU6_IDX_TEMP = 5,
    IMU6_IDX_NONE = 6,
};

// Bits of qel_imu6::power_flags.
enum Imu6PowerFlag : uint8_t {
    IMU6_PF_AWAKE = 0x01,        // this driver cleared the sleep bit of 107
    IMU6_PF_ACCEL_CYCLE = 0x02,  // accel low-power cycle entered
};

// which of qel_imu6_set_chip_power.
enum Imu6ChipPower : int {
    IMU6_POWER_SLEEP = 1,
    IMU6_POWER_ACCEL_LP = 2,
};

// Registers of one I2C-master slave.
struct Imu6Slave {
    uint16_t addr_reg, reg_reg, ctrl_reg, dout_reg;
};

// Bits of qel_imu6::chip_flags.
enum Imu6ChipFlag : uint8_t {
    IMU6_CF_ACCEL_LP = 0x01,      // the accel low-power control of set_chip_power is allowed
    IMU6_CF_IMAGE_LOADED = 0x02,  // a verified motion-processor image is in the chip
};

struct qel_imu6 {
    const Imu6Build* build;
    // Serial interface.
    void* context;
    int (*read)(void* context, uint8_t reg, uint8_t* buffer, uint32_t length);
    int (*write)(void* context, uint8_t reg, const uint8_t* buffer, uint32_t length);
    uint32_t max_read;
    uint32_t max_write;
    uint32_t is_spi;
    // Power and caches (cleared as one block by qel_imu6_init, power_flags to power_state).
    uint8_t power_flags;
    uint8_t pwr_mgmt_1;
    uint8_t pwr_mgmt_2;
    uint8_t lp_mode_cfg;
    uint8_t smplrt_div;
    uint8_t user_ctrl;
    uint8_t gyro_avg;
    uint8_t accel_avg;
    uint8_t gyro_fsr;
    uint8_t accel_fsr;
    uint8_t gyro_filter;
    uint8_t accel_filter;
    uint8_t chip_flags;  // bit 0: accel low-power control allowed
    uint8_t decimation;
    uint8_t power_state;
    // Sensors.
    uint32_t enabled;
    uint16_t accel_period_ms, gyro_period_ms, compass_period_ms;
    uint8_t skip[6];
    uint8_t offsets_valid;
    uint8_t wom_on;
    int32_t gyro_ofs_ln[3], accel_ofs_ln[3], gyro_ofs_lp[3], accel_ofs_lp[3];
    int16_t accel_reg_ln[3], accel_reg_lp[3];
    uint8_t factory_read;
    // Second serial interface (OIS); all zero until one is attached.
    void* sec_context;
    int (*sec_read)(void* context, uint8_t reg, uint8_t* buffer, uint32_t length);
    int (*sec_write)(void* context, uint8_t reg, const uint8_t* buffer, uint32_t length);
    uint32_t sec_max_read;
    uint32_t sec_max_write;
    uint32_t sec_is_spi;
    uint8_t has_secondary;
    uint8_t ois_gyro_fsr;
    uint8_t ois_accel_fsr;
    // Auxiliary compass on the chip's I2C master.
    Imu6Slave slaves[4];
    uint8_t compass_asa[3];            // sensitivity adjustment x, y, z
    const int16_t* st_max;             // self-test limits of the compass model, x, y, z
    const int16_t* st_min;
    uint8_t compass_id;                // 35 or 36; 0: no compass
    uint8_t compass_addr;              // 7-bit address on the auxiliary bus
    uint8_t compass_running;
    uint8_t compass_mode_reg;
    uint8_t compass_div;               // last value of register 52
    // Motion-processor memory.
    uint8_t zpu_bank;                  // last bank written to register 109
    uint8_t check_seed_set;            // check_seed replaces the time as the seed of the check word
    uint32_t check_seed;
    uint32_t check_rng;                // the check-word generator's state
    // FIFO record counters, carried from poll to poll and across set-ups (zeroed by attach only):
    // where the record stands in the decimation of accel, gyro and temperature, and in the
    // compass divider.
    uint8_t fifo_sample_phase;
    uint8_t fifo_compass_phase;
};

// Zeroes the state and takes the build and the serial interface.
void qel_imu6_attach(qel_imu6* s, const Imu6Build* build, const SerifHal* serif);

// ---- bus layer ----
int qel_imu6_serif_read(qel_imu6* s, uint8_t reg, uint8_t* data, uint32_t length);
int qel_imu6_serif_write(qel_imu6* s, uint8_t reg, const uint8_t* data, uint32_t length);
int qel_imu6_write_reg_byte(qel_imu6* s, uint8_t reg, uint8_t value);
int qel_imu6_read_reg(qel_imu6* s, uint8_t reg, uint32_t length, uint8_t* data);
int qel_imu6_write_reg(qel_imu6* s, uint8_t reg, uint32_t length, const uint8_t* data);
int qel_imu6_write_reg_awake(qel_imu6* s, uint8_t reg, uint32_t length, const uint8_t* data);
// The register write of the build (plain or awake).
int qel_imu6_write(qel_imu6* s, uint8_t reg, uint32_t length, const uint8_t* data);
int qel_imu6_write_u8(qel_imu6* s, uint8_t reg, uint8_t value);
// Reads the register, clears `clear`, sets `set`, writes it through the build's path.
int qel_imu6_update_bits(qel_imu6* s, uint8_t reg, uint8_t clear, uint8_t set);
int qel_imu6_read_whoami(qel_imu6* s, uint8_t* out);
int qel_imu6_read_int_status(qel_imu6* s, uint8_t* out);
int qel_imu6_soft_reset(qel_imu6* s);
int qel_imu6_set_chip_power(qel_imu6* s, int which, int on);
int qel_imu6_init(qel_imu6* s);

// ---- sensors, rates, power ----
// Public sensor type to chip sensor index (IMU6_IDX_NONE for any other).
uint8_t qel_imu6_sensor_index(int sensor);
// The enabled bit of the index; 6 for an index above 5.
int qel_imu6_is_enabled(const qel_imu6* s, uint8_t index);
int qel_imu6_enable(qel_imu6* s, uint8_t index, int on);
int qel_imu6_set_sample_rate(qel_imu6* s, uint8_t index, uint32_t period_ms);
int qel_imu6_update_rate(qel_imu6* s, uint16_t* chip_period_ms);
int qel_imu6_set_power_state(qel_imu6* s, uint16_t request, uint16_t chip_period_ms);
int qel_imu6_set_wom(qel_imu6* s, uint8_t threshold);
bool qel_imu6_is_idle(const qel_imu6* s);
int qel_imu6_apply_accel_offsets(qel_imu6* s);
int qel_imu6_apply_gyro_offsets(qel_imu6* s);
// Offset store of configuration type 128: six int32 (low-noise x, y, z, low-power x, y, z); all
// zeros change nothing.
void qel_imu6_store_accel_offsets(qel_imu6* s, const int32_t in[6]);
void qel_imu6_store_gyro_offsets(qel_imu6* s, const int32_t in[6]);
// Read-back in the form of the store: gyro six, then accel six.
void qel_imu6_read_offsets(const qel_imu6* s, int32_t gyro[6], int32_t accel[6]);

// ---- FIFO and status ----

// Content flags of a FIFO read (and of the samples a record read reports).
enum Imu6Content : uint16_t {
    IMU6_FIFO_ACCEL = 0x01,
    IMU6_FIFO_GYRO = 0x02,
    IMU6_FIFO_COMPASS = 0x04,
    IMU6_FIFO_TEMP = 0x20,
};

// One poll's view of the FIFO, filled by qel_imu6_fifo_get_count.
struct qel_imu6_fifo {
    uint8_t overflow;      // bit 0: the count found an overflow
    uint16_t content;      // Imu6Content flags of the enabled record sensors
    uint16_t done;         // records read so far
    uint16_t records;      // records to read in this poll
    uint16_t record_size;  // bytes per record
};

int qel_imu6_fifo_config(qel_imu6* s, uint16_t request);
// Fills the descriptor from the enabled sensors and the count registers (in the build's unit);
// no count is read when the status shows an overflow: every sensor in the records is switched
// off and on again instead. Answers 0, 1 for an overflow, or a negative error.
int qel_imu6_fifo_get_count(qel_imu6* s, qel_imu6_fifo* fifo, uint8_t status);
// Reads the next record in one transfer and answers the content flags of the samples it
// reports (after the skip and decimation counters), 0 when all records are read or every
// sample of this one was dropped, or a negative error (the FIFO is reset then).
int qel_imu6_fifo_read_record(qel_imu6* s, qel_imu6_fifo* fifo, int16_t accel[3], int16_t* temperature,
                              int16_t gyro[3], int16_t compass[3]);
// 106 bit 2 set (read, modify, write).
int qel_imu6_fifo_reset(qel_imu6* s);
// Records in a value of the count registers 114-115 (bytes or records, per build); 0 when the
// record size is 0.
uint16_t qel_imu6_fifo_records(const qel_imu6* s, uint16_t count, uint16_t record_size);
// Wake-on-motion axes mask of an interrupt status: bit 0 = x (status bit 7), 1 = y, 2 = z.
uint32_t qel_imu6_wom_axes(uint8_t status);

// ---- self test ----

enum Imu6StMode : uint8_t {
    IMU6_ST_NORMAL = 0,
    IMU6_ST_ACCEL_LP = 1,
    IMU6_ST_GYRO_LP = 2,
};

// Registers saved before and restored after the self test, in this order.
constexpr unsigned kImu6StSaved = 11;
extern const uint8_t kImu6StSavedRegs[kImu6StSaved];

// Limit of a factory self-test code (1..255; 0 for code 0).
uint16_t qel_imu6_st_limit(uint8_t code);
// Self test of the accel and gyro (and the auxiliary compass where there is one): answers the pass
// bits (bit 0 gyro, bit 1 accel, bit 2 compass), 0 when
// nothing passed or a collection failed twice. Stores the measured offsets on the way.
int qel_imu6_self_test(qel_imu6* s);
int qel_imu6_st_save(uint8_t save[kImu6StSaved], qel_imu6* s);
int qel_imu6_st_restore(const uint8_t save[kImu6StSaved], qel_imu6* s);
// Averages (x 1000) of 200 records in the mode with the self-test bits; answers the OR of the
// transfer results, or includes QEL_ERROR_TIMEOUT after 20 rounds in a row without a record.
int qel_imu6_st_collect(qel_imu6* s, uint8_t mode, uint8_t st_bits, int32_t gyro[3], int32_t accel[3]);
// 0 pass, 1 fail, or the negative error of the factory-code read.
int qel_imu6_st_check_accel(qel_imu6* s, const int32_t normal[3], const int32_t self_test[3]);
int qel_imu6_st_check_gyro(qel_imu6* s, const int32_t self_test[3], const int32_t normal[3]);
// ---- auxiliary compass, OIS and FSYNC (builds with the extras) ----
// Compass ids of the two models.
constexpr uint8_t IMU6_COMPASS_AK09911 = 35;
constexpr uint8_t IMU6_COMPASS_AK09912 = 36;

// Takes a second interface (OIS).
void qel_imu6_attach_secondary(qel_imu6* s, const SerifHal* serif);
int qel_imu6_secondary_read(qel_imu6* s, uint8_t reg, uint8_t* data, uint32_t length);
bool qel_imu6_has_compass(const qel_imu6* s);
// Slave table, slave controls cleared, then the probe.
int qel_imu6_compass_init(qel_imu6* s);
int qel_imu6_compass_probe(qel_imu6* s);
int qel_imu6_i2c_slave_read_setup(qel_imu6* s, int slave, uint8_t addr, uint8_t reg, uint8_t length);
int qel_imu6_i2c_slave_write_setup(qel_imu6* s, int slave, uint8_t addr, uint8_t reg, uint8_t value);
// One transaction: the chip woken, the slave set up, the master run for 60 ms, the slave
// cleared, the chip's power restored; a read then holds `length` bytes of external data.
int qel_imu6_i2c_slave_read(qel_imu6* s, int slave, uint8_t addr, uint8_t reg, uint8_t length, uint8_t* out);
int qel_imu6_i2c_slave_write(qel_imu6* s, int slave, uint8_t addr, uint8_t reg, uint8_t value);
int qel_imu6_compass_start(qel_imu6* s);
int qel_imu6_compass_stop(qel_imu6* s);
int qel_imu6_compass_set_rate(qel_imu6* s, uint16_t chip_period_ms, uint16_t compass_period_ms);
// The compass part of a FIFO record (status, x, y, z little-endian, ...) as the adjusted triple.
void qel_imu6_compass_read(const qel_imu6* s, const uint8_t* part, int16_t out[3]);
// Bytes of the compass part of a record.
uint16_t qel_imu6_compass_record_size(const qel_imu6* s);
// 0 pass, negative fail.
int qel_imu6_compass_self_test(qel_imu6* s);
// With OIS on and a second interface: 0x10 and the OIS gyro triple; otherwise 0.
int qel_imu6_ois_read(qel_imu6* s, int16_t out[3]);
// With a pulse seen: 8 and the FSYNC value; otherwise 0.
int qel_imu6_fsync_read(qel_imu6* s, int16_t* out);
int qel_imu6_fsync_config(qel_imu6* s, int on);
// Steps of the power machine and the chip rate.
int qel_imu6_ois_prologue(qel_imu6* s, uint16_t request);
int qel_imu6_ois_rate(qel_imu6* s);
int qel_imu6_compass_epilogue(qel_imu6* s, uint16_t request);

// ---- motion-processor image (builds with a memory) ----
int qel_imu6_zpu_write(qel_imu6* s, uint16_t address, uint32_t length, const uint8_t* data);
int qel_imu6_zpu_read(qel_imu6* s, uint16_t address, uint32_t length, uint8_t* data);
// Writes the image at the address and reads it back; -1 on any difference or failed read.
int qel_imu6_zpu3_write_mem(qel_imu6* s, const uint8_t* image, uint32_t size, uint16_t address);
// 0 once the image is in (and, where the build checks it, alive); -5 for an image that does not
// fit; bit 0 set when the program does not answer.
int qel_imu6_zpu3_load(qel_imu6* s, const uint8_t* image, uint32_t size);
// Seeds the check word with this value instead of the time (tests).
void qel_imu6_set_check_seed(qel_imu6* s, uint32_t seed);
