// Self test and bias measurement of the 6-axis driver: the chip's built-in self test checked
// against its factory codes, with the biases of the low-noise and low-power configurations
// measured on the way. Every write here is a single raw byte, never through the awake path.
#include <cstdlib>

#include "device/errors.h"
#include "device/platform.h"
#include "targets/imu6/imu6_regs.h"
#include "targets/imu6/qel_imu6.h"

using namespace imu6_reg;

namespace {

// floor(2620 * 1.01^(n - 1)) for the factory codes n = 1..255, computed exactly.
constexpr uint16_t kLimits[255] = {
    2620, 2646, 2672, 2699, 2726, 2753, 2781, 2808, 2837, 2865, 2894, 2923,
    2952, 2981, 3011, 3041, 3072, 3102, 3133, 3165, 3196, 3228, 3261, 3293,
    3326, 3359, 3393, 3427, 3461, 3496, 3531, 3566, 3602, 3638, 3674, 3711,
    3748, 3786, 3823, 3862, 3900, 3939, 3979, 4019, 4059, 4099, 4140, 4182,
    4224, 4266, 4308, 4352, 4395, 4439, 4483, 4528, 4574, 4619, 4665, 4712,
    4759, 4807, 4855, 4903, 4953, 5002, 5052, 5103, 5154, 5205, 5257, 5310,
    5363, 5417, 5471, 5525, 5581, 5636, 5693, 5750, 5807, 5865, 5924, 5983,
    6043, 6104, 6165, 6226, 6289, 6351, 6415, 6479, 6544, 6609, 6675, 6742,
    6810, 6878, 6946, 7016, 7086, 7157, 7229, 7301, 7374, 7448, 7522, 7597,
    7673, 7750, 7828, 7906, 7985, 8065, 8145, 8227, 8309, 8392, 8476, 8561,
    8647, 8733, 8820, 8909, 8998, 9088, 9178, 9270, 9363, 9457, 9551, 9647,
    9743, 9841, 9939, 10038, 10139, 10240, 10343, 10446, 10550, 10656, 10763, 10870,
    10979, 11089, 11200, 11312, 11425, 11539, 11654, 11771, 11889, 12008, 12128, 12249,
    12371, 12495, 12620, 12746, 12874, 13002, 13132, 13264, 13396, 13530, 13666, 13802,
    13940, 14080, 14221, 14363, 14506, 14652, 14798, 14946, 15096, 15247, 15399, 15553,
    15709, 15866, 16024, 16184, 16346, 16510, 16675, 16842, 17010, 17180, 17352, 17526,
    17701, 17878, 18057, 18237, 18420, 18604, 18790, 18978, 19167, 19359, 19553, 19748,
    19946, 20145, 20347, 20550, 20756, 20963, 21173, 21385, 21598, 21814, 22033, 22253,
    22475, 22700, 22927, 23156, 23388, 23622, 23858, 24097, 24338, 24581, 24827, 25075,
    25326, 25579, 25835, 26093, 26354, 26618, 26884, 27153, 27424, 27699, 27976, 28255,
    28538, 28823, 29112, 29403, 29697, 29994, 30294, 30597, 30903, 31212, 31524, 31839,
    32157, 32479, 32804,
};

constexpr uint8_t kAccelCodeReg = 13;
constexpr uint8_t kStBitsOn = 0xE0;
constexpr uint32_t kSamples = 200;
constexpr int kEmptyRoundsMax = 20;
constexpr int kTries = 2;

// Fixed limits when a factory code is 0 (x 1000, as the averages).
constexpr int64_t kAccelWindowLow = 3686000;
constexpr int64_t kAccelWindowHigh = 11059000;
constexpr int64_t kGyroFixedMin = 7860000;
constexpr int64_t kGyroBiasMax = 2620000;
constexpr int64_t kAccelRatioSlack = 500;

struct ModeRegs {
    uint8_t pwr2, lp_cfg, accel_cfg2, divider, pwr1;
};

// Registers 108, 30, 29, 25 and 107 while sampling, per collection mode.
constexpr ModeRegs kModes[3] = {
    {0x00, 0x00, 0x02, 0, 0x01},  // normal
    {0x07, 0x00, 0x08, 4, 0x21},  // accel low power (107 back to 0x01 after the wait)
    {0x38, 0x80, 0x02, 4, 0x01},  // gyro low power
};

int wb(qel_imu6* s, uint8_t reg, uint8_t value) { return qel_imu6_write_reg_byte(s, reg, value); }

int16_t be16(const uint8_t* p) { return static_cast<int16_t>(qel_read_u16_be(p)); }

// Reads the three codes from reg; answers the read's result.
int read_codes(qel_imu6* s, uint8_t reg, uint8_t codes[3]) { return qel_imu6_read_reg(s, reg, 3, codes); }

bool all_codes(const uint8_t codes[3]) { return codes[0] != 0 && codes[1] != 0 && codes[2] != 0; }

// One mode with its tries: 0 when a collection succeeded.
int collect_tries(qel_imu6* s, uint8_t mode, uint8_t bits, int32_t gyro[3], int32_t accel[3]) {
    for (int i = 0; i < kTries; ++i) {
        if (qel_imu6_st_collect(s, mode, bits, gyro, accel) == 0) return 0;
    }
    return -1;
}

}  // namespace

const uint8_t kImu6StSavedRegs[kImu6StSaved] = {INT_ENABLE, FIFO_EN, USER_CTRL, CONFIG, GYRO_CONFIG, ACCEL_CONFIG,
                                                ACCEL_CONFIG2, SMPLRT_DIV, LP_MODE_CFG, PWR_MGMT_1, PWR_MGMT_2};

uint16_t qel_imu6_st_limit(uint8_t code) { return code == 0 ? 0 : kLimits[code - 1]; }

int qel_imu6_st_save(uint8_t save[kImu6StSaved], qel_imu6* s) {
    // 107 first, then the chip is woken on its own clock to read the rest.
    int rc = qel_imu6_read_reg(s, PWR_MGMT_1, 1, &save[9]);
    rc |= wb(s, PWR_MGMT_1, PWR1_CLOCK_AUTO);
    for (unsigned i = 0; i < kImu6StSaved; ++i) {
        if (kImu6StSavedRegs[i] == PWR_MGMT_1) continue;
        rc |= qel_imu6_read_reg(s, kImu6StSavedRegs[i], 1, &save[i]);
    }
    return rc;
}

int qel_imu6_st_restore(const uint8_t save[kImu6StSaved], qel_imu6* s) {
    int rc = wb(s, PWR_MGMT_2, PWR2_ALL_OFF);
    qel_sleep_ms(200);
    for (unsigned i = 0; i < kImu6StSaved; ++i) rc |= wb(s, kImu6StSavedRegs[i], save[i]);
    return rc;
}

int qel_imu6_st_collect(qel_imu6* s, uint8_t mode, uint8_t st_bits, int32_t gyro[3], int32_t accel[3]) {
    const Imu6Build& b = *s->build;
    const ModeRegs& m = kModes[mode < 3 ? mode : 0];
    int rc = wb(s, PWR_MGMT_2, m.pwr2);
    qel_sleep_ms(50);
    rc |= wb(s, USER_CTRL, 0x01);
    qel_sleep_ms(30);
    rc |= wb(s, INT_ENABLE, 0);
    rc |= wb(s, FIFO_EN, 0);
    rc |= wb(s, USER_CTRL, 0);
    rc |= wb(s, CONFIG, 0x02);
    rc |= wb(s, LP_MODE_CFG, m.lp_cfg);
    rc |= wb(s, ACCEL_CONFIG2, static_cast<uint8_t>(m.accel_cfg2 | b.st_29_set));
    rc |= wb(s, SMPLRT_DIV, m.divider);
    qel_sleep_ms(50);
    rc |= wb(s, GYRO_CONFIG, st_bits);
    rc |= wb(s, ACCEL_CONFIG, st_bits);
    qel_sleep_ms(20);

    int64_t gsum[3] = {0, 0, 0};
    int64_t asum[3] = {0, 0, 0};
    uint32_t n = 0;
    int empty_rounds = 0;
    const uint8_t size = b.st_record_size;
    const uint16_t wait = mode == IMU6_ST_NORMAL ? b.st_wait_ms : b.st_wait_lp_ms;
    // A failed transfer fails the try: no point sampling on.
    while (n < kSamples && rc == 0) {
        rc |= wb(s, USER_CTRL, USER_FIFO_RST);
        rc |= wb(s, USER_CTRL, USER_FIFO_EN);
        rc |= wb(s, FIFO_EN, b.st_content);
        rc |= wb(s, PWR_MGMT_1, m.pwr1);
        qel_sleep_ms(wait);
        if (mode == IMU6_ST_ACCEL_LP) rc |= wb(s, PWR_MGMT_1, PWR1_CLOCK_AUTO);
        if (b.st_fifo_stop) rc |= wb(s, FIFO_EN, 0);
        uint8_t raw[16] = {0};
        const int count_rc = qel_imu6_read_reg(s, FIFO_COUNT_H, 2, raw);
        rc |= count_rc;
        if (count_rc != 0) break;
        // The count in the chip's own unit, as the poll takes it: a record count divided by the
        // record size finds too few records, and none at all within the 5 ms and 50 ms waits.
        const uint16_t records = qel_imu6_fifo_records(s, qel_read_u16_be(raw), size);
        uint16_t got = 0;
        for (; got < records && n < kSamples; ++got) {
            const int read_rc = qel_imu6_serif_read(s, FIFO_R_W, raw, size);
            rc |= read_rc;
            if (read_rc != 0) break;
            for (int i = 0; i < 3; ++i) {
                asum[i] += be16(raw + 2 * i);
                gsum[i] += be16(raw + size - 6 + 2 * i);
            }
            ++n;
        }
        if (got != 0) {
            empty_rounds = 0;
        } else if (++empty_rounds >= kEmptyRoundsMax) {
            rc |= QEL_ERROR_TIMEOUT;
        }
    }
    if (n == 0) return rc != 0 ? rc : QEL_ERROR_TIMEOUT;  // no average over nothing
    for (int i = 0; i < 3; ++i) {
        gyro[i] = static_cast<int32_t>(gsum[i] / static_cast<int64_t>(n) * 1000);
        accel[i] = static_cast<int32_t>(asum[i] / static_cast<int64_t>(n) * 1000);
    }
    return rc;
}

int qel_imu6_st_check_accel(qel_imu6* s, const int32_t normal[3], const int32_t self_test[3]) {
    uint8_t codes[3] = {0, 0, 0};
    const int rc = read_codes(s, kAccelCodeReg, codes);
    if (rc != 0) return rc;
    bool failed = false;
    for (int i = 0; i < 3; ++i) {
        const int64_t response = int64_t{self_test[i]} - normal[i];
        if (all_codes(codes)) {
            const int64_t ratio = response / qel_imu6_st_limit(codes[i]);
            failed |= std::llabs(ratio - 1000) > kAccelRatioSlack;
        } else {
            const int64_t magnitude = std::llabs(response);
            failed |= magnitude < kAccelWindowLow || magnitude > kAccelWindowHigh;
        }
    }
    return failed ? 1 : 0;
}

int qel_imu6_st_check_gyro(qel_imu6* s, const int32_t self_test[3], const int32_t normal[3]) {
    uint8_t codes[3] = {0, 0, 0};
    const int rc = read_codes(s, s->build->gyro_code_reg, codes);
    if (rc != 0) return rc;
    bool failed[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        const int64_t response = int64_t{self_test[i]} - normal[i];
        const int64_t minimum = all_codes(codes) ? int64_t{qel_imu6_st_limit(codes[i])} * 500 : kGyroFixedMin;
        failed[i] = response < minimum;
    }
    if (failed[2] || failed[0] || failed[1]) return 1;
    for (int i = 0; i < 3; ++i) {
        if (std::llabs(int64_t{normal[i]}) > kGyroBiasMax) return 1;
    }
    return 0;
}

int qel_imu6_self_test(qel_imu6* s) {
    uint8_t save[kImu6StSaved] = {0};
    qel_imu6_st_save(save, s);
    wb(s, PWR_MGMT_2, 0x00);
    qel_sleep_ms(50);
    int32_t gyro_n[3], accel_n[3], gyro_s[3], accel_s[3], gyro[3], accel[3];
    int pass = 0;
    do {
        if (collect_tries(s, IMU6_ST_NORMAL, 0, gyro_n, accel_n) != 0) break;
        for (int i = 0; i < 3; ++i) {
            s->gyro_ofs_ln[i] = gyro_n[i] / 1000;
            s->accel_ofs_ln[i] = accel_n[i] / 1000;
        }
        if (collect_tries(s, IMU6_ST_NORMAL, kStBitsOn, gyro_s, accel_s) != 0) break;
        if (collect_tries(s, IMU6_ST_ACCEL_LP, 0, gyro, accel) != 0) break;
        for (int i = 0; i < 3; ++i) s->accel_ofs_lp[i] = accel[i] / 1000;
        if (collect_tries(s, IMU6_ST_GYRO_LP, 0, gyro, accel) != 0) break;
        for (int i = 0; i < 3; ++i) s->gyro_ofs_lp[i] = gyro[i] / 1000;
        const bool accel_pass = qel_imu6_st_check_accel(s, accel_n, accel_s) == 0;
        const bool gyro_pass = qel_imu6_st_check_gyro(s, gyro_s, gyro_n) == 0;
        pass = (gyro_pass ? 1 : 0) | (accel_pass ? 2 : 0);
        // The auxiliary compass, where there is one (without one nothing goes on its bus).
        if (s->build->extras && qel_imu6_has_compass(s) && qel_imu6_compass_self_test(s) == 0) pass |= 4;
    } while (false);
    qel_imu6_st_restore(save, s);
    s->factory_read = 0;  // the accel offset registers follow the new offsets
    return pass;
}
