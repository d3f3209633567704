// Self test of the accelerometer and gyroscope against the chip's factory codes, and of the
// compass: averages with the built-in excitation off and on, judged against the expected
// response of each axis's code.
#include <cmath>
#include <initializer_list>

#include "device/errors.h"
#include "device/platform.h"
#include "targets/imu9/imu9.h"
#include "targets/imu9/imu9_regs.h"

using namespace imu9;

namespace {

// At 10 ms of sleep after each read, one average of 200 samples takes at least two seconds, and
// the sum of 200 signed 16-bit values fits easily in an int32.
constexpr int kSamples = 200;
constexpr int kAttempts = 2;
// Any sensor value other than kGyro reads the accelerometer registers and uses its excitation row.
constexpr int kAccel = 0;
constexpr int kGyro = 1;

// Registers saved by the preparation, in this order.
constexpr uint16_t kSaved[15] = {REG_SETUP_118, REG_USER_CTRL, REG_LP_CONFIG, REG_INT_ENABLE, 17,
                                 REG_SETUP_102, REG_SETUP_103, REG_FIFO_RESET, REG_GYRO_DIV,
                                 REG_GYRO_CONFIG, REG_GYRO_CONFIG_2, REG_ACCEL_DIV, REG_ACCEL_DIV + 1,
                                 REG_ACCEL_CONFIG, REG_ACCEL_CONFIG_2};

// Maps a register id to its slot in the saved bytes, so the restore can write the registers back
// in its own order; only 15 of the 16 bytes are used.
int savedIndex(uint16_t id) {
    for (int i = 0; i < 15; ++i) {
        if (kSaved[i] == id) return i;
    }
    return -1;
}

// Excitation of a sensor: its register and the values with the excitation off and on.
struct Excitation {
    uint16_t reg;
    uint8_t off;
    uint8_t on;
};
// Indexed by sensor: row 0 is the accelerometer, row 1 the gyroscope, matching kAccel and kGyro.
constexpr Excitation kExcitation[2] = {{REG_ACCEL_CONFIG_2, 0x02, 0x1E}, {REG_GYRO_CONFIG_2, 0x03, 0x3B}};

// The first failed read aborts the whole average. Integer division truncates toward zero.
int averageOnce(qel_imu9* s, int sensor, int32_t out[3]) {
    int32_t sums[3] = {0, 0, 0};
    int count = 0;
    while (count < kSamples) {
        if (qel_imu9_st_sample(s, sums, &count, sensor) != 0) return QEL_ERROR_UNSPECIFIED;
    }
    for (int i = 0; i < 3; ++i) out[i] = sums[i] / count;
    return 0;
}

}  // namespace

// The expected response grows by one percent per code step, floored. For example, with a base of
// 1000, code 1 gives 1000, code 2 gives 1010 and code 3 gives 1020 (1020.1 floored). Code 0 means
// no factory code and gives 0.
uint16_t qel_imu9_st_entry(uint16_t base, uint8_t code) {
    if (code == 0) return 0;
    // Double precision: single precision gets some entries (178, 181) wrong.
    return static_cast<uint16_t>(std::floor(base * std::pow(1.01, code - 1)));
}

// The cast to int16_t sign-extends each big-endian axis. A failed read leaves the sums and the
// count untouched.
int qel_imu9_st_sample(qel_imu9* s, int32_t sums[3], int* count, int sensor) {
    uint8_t b[6];
    const int rc = qel_imu9_read_reg(s, sensor == kGyro ? REG_GYRO_DATA : REG_ACCEL_DATA, sizeof b, b);
    if (rc != 0) return rc;
    for (int i = 0; i < 3; ++i) sums[i] += static_cast<int16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    ++*count;
    qel_sleep_ms(10);
    return 0;
}

// The off average is taken first, then the excitation is switched on and left on, with 20 ms to
// settle before the on average; the restore rewrites the register afterwards.
int qel_imu9_st_average(qel_imu9* s, int sensor, int32_t off[3], int32_t on[3]) {
    if (averageOnce(s, sensor, off) != 0) return QEL_ERROR_UNSPECIFIED;
    const Excitation& e = kExcitation[sensor == kGyro ? 1 : 0];
    int rc = qel_imu9_write_reg_byte(s, e.reg, e.on);
    qel_sleep_ms(20);
    if (rc != 0 || averageOnce(s, sensor, on) != 0) return QEL_ERROR_UNSPECIFIED;
    return 0;
}

// Returns 0 for a pass and 1 for a fail. A zero code on any axis fails. Each axis's response must
// reach half its entry, and only the accelerometer has an upper bound of 1.5 times. For example,
// an entry of 1000 accepts accelerometer responses from 500 to 1500.
int qel_imu9_st_judge(uint16_t base, const uint8_t codes[3], int sensor, const int32_t off[3], const int32_t on[3]) {
    for (int i = 0; i < 3; ++i) {
        if (codes[i] == 0) return 1;
    }
    for (int i = 0; i < 3; ++i) {
        const int32_t e = qel_imu9_st_entry(base, codes[i]);
        const int32_t d = on[i] - off[i];
        if (d < e / 2) return 1;
        if (sensor == kAccel && d > e + e / 2) return 1;
    }
    return 0;
}

int qel_imu9_st_prepare(qel_imu9* s, uint8_t saved[16]) {
    // Cleared first, so factory codes that fail to read stay zero, and the judge rejects them.
    for (uint8_t& code : s->st_codes) code = 0;
    qel_imu9_lp_hold(s);
    // The sleep bit is clear before the registers are read to be saved.
    int rc = qel_imu9_write_reg_byte(s, REG_PWR_MGMT_1, 0x01);
    for (int i = 0; i < 15; ++i) rc |= qel_imu9_read_reg(s, kSaved[i], 1, &saved[i]);
    // Per the register map, this sets both sensors' off bits.
    rc |= qel_imu9_write_reg_byte(s, REG_PWR_MGMT_2, 0x3F);
    rc |= qel_imu9_write_reg_byte(s, REG_PWR_MGMT_1, PWR1_RESET);
    qel_sleep_ms(100);
    // The reset leaves the chip asleep in bank 0; the write below wakes it, and the caches say so.
    qel_imu9_reset_bank_cache(s);
    s->pwr_mgmt_1 = 0x01;
    s->power_flags = QEL_IMU9_AWAKE;
    rc |= qel_imu9_write_reg_nowake(s, REG_PWR_MGMT_1, 0x01);
    // A failure here stops the test before any sensor is configured.
    if (rc != 0) return rc;
    rc |= qel_imu9_write_reg_byte(s, REG_LP_CONFIG, 0x70);
    rc |= qel_imu9_write_reg_byte(s, REG_GYRO_DIV, 10);
    rc |= qel_imu9_write_reg_byte(s, REG_GYRO_CONFIG, 0x01);
    rc |= qel_imu9_write_reg_byte(s, REG_GYRO_CONFIG_2, kExcitation[1].off);
    rc |= qel_imu9_write_reg_byte(s, REG_ACCEL_DIV, 0);
    rc |= qel_imu9_write_reg_byte(s, REG_ACCEL_DIV + 1, 10);
    rc |= qel_imu9_write_reg_byte(s, REG_ACCEL_CONFIG, 0x39);
    rc |= qel_imu9_write_reg_byte(s, REG_ACCEL_CONFIG_2, kExcitation[0].off);
    // Gyroscope codes go to st_codes[0..2] and accelerometer codes to st_codes[3..5], which is how
    // the judge calls index them.
    rc |= qel_imu9_read_reg(s, REG_ST_CODE_GYRO, 3, s->st_codes);
    rc |= qel_imu9_read_reg(s, REG_ST_CODE_ACCEL, 3, s->st_codes + 3);
    qel_sleep_ms(50);
    return rc;
}

int qel_imu9_st_restore(qel_imu9* s, const uint8_t saved[16]) {
    int rc = qel_imu9_write_reg_byte(s, REG_PWR_MGMT_2, PWR2_ALL_OFF);
    for (uint16_t id : {REG_GYRO_DIV, REG_GYRO_CONFIG, REG_GYRO_CONFIG_2, REG_ACCEL_DIV,
                        static_cast<uint16_t>(REG_ACCEL_DIV + 1), REG_ACCEL_CONFIG, REG_ACCEL_CONFIG_2,
                        REG_SETUP_118, REG_LP_CONFIG, REG_INT_ENABLE, static_cast<uint16_t>(17), REG_SETUP_102,
                        REG_SETUP_103}) {
        rc |= qel_imu9_write_reg_byte(s, id, saved[savedIndex(id)]);
    }
    rc |= qel_imu9_write_reg_byte(s, REG_FIFO_RESET, 0x1F);
    rc |= qel_imu9_write_reg_byte(s, REG_FIFO_RESET, saved[savedIndex(REG_FIFO_RESET)]);
    // Clears bit 6 (FIFO enable) of the saved value and sets 0x08; the cached copy in s->user_ctrl
    // is updated with the register.
    s->user_ctrl = static_cast<uint8_t>((saved[savedIndex(REG_USER_CTRL)] & 0xBF) | 0x08);
    rc |= qel_imu9_write_reg_byte(s, REG_USER_CTRL, s->user_ctrl);
    qel_sleep_ms(20);
    uint8_t b[2];
    rc |= qel_imu9_write_reg(s, REG_PROGRAM_START, 2, qel_write_u16_be(PROGRAM_START, b));
    rc |= qel_imu9_i2c_master_settings(s);
    if (s->variant->compass != 0) rc |= qel_imu9_compass_probe(s);
    rc |= qel_imu9_sleep_if_idle(s);
    return rc;
}

// Returns a mask of the passed tests, which is 0 when preparation fails. The restore runs in every
// case, and its result is discarded.
int qel_imu9_self_test(qel_imu9* s) {
    uint8_t saved[16] = {};
    int bits = 0;
    if (qel_imu9_st_prepare(s, saved) == 0) {
        int32_t gyroOff[3], gyroOn[3], accelOff[3], accelOn[3];
        bool gyro = false;
        for (int attempt = 0; attempt < kAttempts && !gyro; ++attempt) {
            // A second attempt starts with the excitation off again: the first may have failed
            // after switching it on.
            if (attempt > 0) qel_imu9_write_reg_byte(s, kExcitation[1].reg, kExcitation[1].off);
            gyro = qel_imu9_st_average(s, kGyro, gyroOff, gyroOn) == 0;
        }
        bool accel = false;
        // The accelerometer is only tried after a gyroscope average has succeeded, and the compass
        // test (below) only after both have.
        for (int attempt = 0; gyro && attempt < kAttempts && !accel; ++attempt) {
            if (attempt > 0) qel_imu9_write_reg_byte(s, kExcitation[0].reg, kExcitation[0].off);
            accel = qel_imu9_st_average(s, kAccel, accelOff, accelOn) == 0;
        }
        if (gyro && accel) {
            const uint16_t base = s->variant->st_base;
            if (qel_imu9_st_judge(base, s->st_codes + 3, kAccel, accelOff, accelOn) == 0) bits |= QEL_IMU9_ST_ACCEL;
            if (qel_imu9_st_judge(base, s->st_codes, kGyro, gyroOff, gyroOn) == 0) bits |= QEL_IMU9_ST_GYRO;
            if (s->variant->compass != 0 && qel_imu9_compass_self_test(s) == 0) bits |= QEL_IMU9_ST_COMPASS;
        }
    }
    qel_imu9_st_restore(s, saved);
    return bits;
}
