// Full scale, bias, power mode, mounting matrix and the gyroscope scale word.
#include <cmath>
#include <cstring>

#include "device/errors.h"
#include "device/platform.h"
#include "targets/imu9/imu9.h"
#include "targets/imu9/imu9_regs.h"

using namespace imu9;

namespace {

// Maps full-scale ranges, biases, power mode and mounting orientation onto chip registers and
// processor memory words. A range goes through the variant's four-entry tables to a code that sets
// both the config registers and the scale words. The gyro code also feeds the gyro scale word,
// which comes from the timebase trim and is rewritten only when it changes. Bias calls scale Q16
// values by a per-sensor shift and keep the written words in the state. Mounting calls turn a
// float matrix into 2^30-based words and an int8 axis matrix, refresh the mounting quaternion and
// rebuild the compass matrix.
constexpr uint64_t kGyroScaleNumerator = 0xF083566675AFull;

bool isAccelIndex(int index) { return index == 0 || index == 2; }
bool isGyroIndex(int index) { return index == 1 || index == 3 || index == 5; }

// A value's position in the four-entry table is its register code, and a duplicate entry returns
// its first position.
int codeOf(const int32_t* table, int32_t value) {
    for (int code = 0; code < 4; ++code) {
        if (table[code] == value) return code;
    }
    return -1;
}

// Words and scaling shift of the bias of a driver index; false for an index without bias.
bool biasWords(const qel_imu9* s, int index, uint16_t& word, int& shift, int32_t*& kept,
               qel_imu9* mutableState) {
    // The gyro shift falls as the range code rises: code 0 gives 6 and code 3 gives 3. kept always
    // points into mutableState, which both callers pass as s itself.
    switch (index) {
    case 0:
        word = W_ACCEL_BIAS;
        shift = 9;
        kept = mutableState->accel_bias;
        return true;
    case 1: case 5:
        word = W_GYRO_BIAS;
        shift = 6 - s->gyro_fsr;
        kept = mutableState->gyro_bias;
        return true;
    case 4: case 12:
        word = W_COMPASS_BIAS;
        shift = 0;
        kept = mutableState->compass_bias;
        return true;
    default:
        return false;
    }
}

// Q30 of a float component, rounded half away from zero.
int32_t toQ30(float value) {
    // 0.5 gives exactly 536870912, and 1.0 gives 2^30, which fits.
    const double scaled = static_cast<double>(value) * 1073741824.0;
    return static_cast<int32_t>(scaled >= 0.0 ? scaled + 0.5 : scaled - 0.5);
}

}  // namespace

int qel_imu9_set_accel_fsr(qel_imu9* s, uint8_t code) {
    s->accel_fsr = code;
    uint8_t v = 0;
    int rc = qel_imu9_read_reg(s, REG_ACCEL_CONFIG, 1, &v);
    // The top two bits are kept and the code goes into bits 1 and 2; code 1 gives 0x02 in the low
    // bits. The table lookups below use code & 3.
    rc |= qel_imu9_write_reg_byte(s, REG_ACCEL_CONFIG, static_cast<uint8_t>((v & 0xC0) | (code << 1)));
    rc |= qel_imu9_read_reg(s, REG_ACCEL_CONFIG_2, 1, &v);
    rc |= qel_imu9_write_reg_byte(s, REG_ACCEL_CONFIG_2, static_cast<uint8_t>(v & 0xFC));
    rc |= qel_imu9_write_word32(s, W_ACCEL_SCALE, s->variant->accel_scale[code & 3]);
    rc |= qel_imu9_write_word32(s, W_ACCEL_SCALE_2, s->variant->accel_scale_2[code & 3]);
    return rc;
}

int qel_imu9_set_gyro_fsr(qel_imu9* s, uint8_t code) {
    s->gyro_fsr = code;
    uint8_t v = 0;
    int rc = qel_imu9_read_reg(s, REG_GYRO_CONFIG, 1, &v);
    // Bits 7, 6 and 0 are kept, the code goes into bits 1 and 2, and bit 0 is forced to 1, so code
    // 3 gives low bits 0x07.
    rc |= qel_imu9_write_reg_byte(s, REG_GYRO_CONFIG, static_cast<uint8_t>((v & 0xC1) | (code << 1) | 1));
    rc |= qel_imu9_read_reg(s, REG_GYRO_CONFIG_2, 1, &v);
    rc |= qel_imu9_write_reg_byte(s, REG_GYRO_CONFIG_2, static_cast<uint8_t>(v & 0xF8));
    // The scale word depends on the code, so it is recomputed with the stored divider.
    rc |= qel_imu9_set_gyro_scale(s, s->gyro_div, code);
    return rc;
}

int qel_imu9_set_gyro_scale(qel_imu9* s, uint8_t divider, uint8_t code) {
    int rc = 0;
    // A trim of 0 counts as unread, so a register that really holds 0 is read on every call.
    if (s->timebase_trim == 0) rc |= qel_imu9_read_reg(s, REG_TIMEBASE_TRIM, 1, &s->timebase_trim);
    const uint8_t trim = s->timebase_trim;
    // With bit 7 set the low seven bits are subtracted from 1270, otherwise the trim is added:
    // 0x85 gives 1265 and 0x05 gives 1275.
    const uint64_t t = (trim & 0x80) != 0 ? 1270u - (trim & 0x7Fu) : 1270u + trim;
    // The result grows with divider + 1 and doubles per code step. Divider 0 and code 3 multiply
    // the numerator by 8 before the divisions by t and 100000.
    uint64_t v = (static_cast<uint64_t>(divider) + 1) * (1ull << code) * kGyroScaleNumerator / t / 100000u;
    if (v > 0x7FFFFFFFu) v = 0x7FFFFFFFu;
    // gyro_scale_written makes the first call always write. Later calls skip an unchanged value.
    if (s->gyro_scale_written != 0 && s->gyro_scale_last == v) return rc;
    rc |= qel_imu9_write_word32(s, W_GYRO_SCALE, static_cast<uint32_t>(v));
    s->gyro_scale_last = static_cast<uint32_t>(v);
    s->gyro_scale_written = 1;
    return rc;
}

// An index that is neither accelerometer nor gyroscope returns 0 and changes nothing. A value
// missing from the table fails before the chip is touched.
int qel_imu9_set_fsr(qel_imu9* s, int index, const int32_t* value) {
    if (isAccelIndex(index)) {
        const int code = codeOf(s->variant->accel_ranges, *value);
        return code < 0 ? QEL_ERROR_UNSPECIFIED : qel_imu9_set_accel_fsr(s, static_cast<uint8_t>(code));
    }
    if (isGyroIndex(index)) {
        const int code = codeOf(s->variant->gyro_ranges, *value);
        return code < 0 ? QEL_ERROR_UNSPECIFIED : qel_imu9_set_gyro_fsr(s, static_cast<uint8_t>(code));
    }
    return 0;
}

int qel_imu9_fsr_valid(const qel_imu9* s, int index, int32_t value) {
    if (isAccelIndex(index)) return codeOf(s->variant->accel_ranges, value) >= 0;
    if (isGyroIndex(index)) return codeOf(s->variant->gyro_ranges, value) >= 0;
    return 1;
}

// The return value is the number of bytes written to out: 1 for the accelerometer, 2 for the
// gyroscope in native byte order, and 0 otherwise.
int qel_imu9_get_fsr(qel_imu9* s, int index, void* out) {
    if (isAccelIndex(index)) {
        if (s->accel_fsr > 3) return QEL_ERROR_UNSPECIFIED;
        *static_cast<uint8_t*>(out) = static_cast<uint8_t>(s->variant->accel_ranges[s->accel_fsr]);
        return 1;
    }
    if (isGyroIndex(index)) {
        if (s->gyro_fsr > 3) return QEL_ERROR_UNSPECIFIED;
        const uint16_t dps = static_cast<uint16_t>(s->variant->gyro_ranges[s->gyro_fsr]);
        std::memcpy(out, &dps, sizeof dps);
        return 2;
    }
    return 0;
}

int qel_imu9_set_bias(qel_imu9* s, int index, const int32_t q16[3]) {
    uint16_t word = 0;
    int shift = 0;
    int32_t* kept = nullptr;
    if (!biasWords(s, index, word, shift, kept, s)) return QEL_ERROR_UNSPECIFIED;
    int32_t scaled[3];
    for (int i = 0; i < 3; ++i) {
        // q16 times 2^shift must fit int32, so the accelerometer's shift of 9 allows magnitudes
        // below about 2^22. One component out of range rejects all three with nothing written.
        const int64_t v = static_cast<int64_t>(q16[i]) * (int64_t{1} << shift);
        if (v > INT32_MAX || v < INT32_MIN) return QEL_ERROR_INVALID_ARGUMENTS;
        scaled[i] = static_cast<int32_t>(v);
    }
    uint8_t bytes[12];
    for (int i = 0; i < 3; ++i) qel_write_u32_be(static_cast<uint32_t>(scaled[i]), bytes + 4 * i);
    const int rc = qel_imu9_write_mem(s, word, sizeof bytes, bytes);
    // The kept copy holds the scaled words and is updated even when the memory write returned an
    // error.
    std::memcpy(kept, scaled, sizeof scaled);
    return rc;
}

int qel_imu9_get_bias(qel_imu9* s, int index, int32_t q16[3]) {
    uint16_t word = 0;
    int shift = 0;
    int32_t* kept = nullptr;
    if (!biasWords(s, index, word, shift, kept, s)) return QEL_ERROR_UNSPECIFIED;
    uint8_t bytes[12];
    const int rc = qel_imu9_read_mem(s, word, sizeof bytes, bytes);
    if (rc != 0) return rc;
    for (int i = 0; i < 3; ++i) {
        // Arithmetic shift of the signed word.
        q16[i] = static_cast<int32_t>(qel_read_u32_be(bytes + 4 * i)) >> shift;
    }
    // Success returns the byte count 12, not 0.
    return 12;
}

int qel_imu9_set_power_mode(qel_imu9* s, int mode) {
    // Mode 0 gives lp_mode 1 and register value 0x70; any other mode gives 0x40.
    s->low_noise_forced = 0;
    s->lp_mode = mode == 0 ? 1 : 0;
    return qel_imu9_write_reg_byte(s, REG_LP_CONFIG, mode == 0 ? 0x70 : 0x40);
}

void qel_imu9_mounting_quat(qel_imu9* s, const int8_t mount[9]) {
    float m[9];
    for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(mount[i]);
    // A negative argument clamps to 0, giving a zero component instead of NaN.
    auto root = [](float v) { return std::sqrt(v > 0.0f ? v : 0.0f); };
    float w = root((1.0f + m[0] + m[4] + m[8]) / 4.0f);
    float x = root((1.0f + m[0] - m[4] - m[8]) / 4.0f);
    float y = root((1.0f - m[0] + m[4] - m[8]) / 4.0f);
    float z = root((1.0f - m[0] - m[4] + m[8]) / 4.0f);
    // The largest component is kept, and the others come from off-diagonal sums and differences
    // divided by 4 times it, which keeps the divisor away from zero. The identity matrix gives w =
    // 1 and x = y = z = 0.
    if (w >= x && w >= y && w >= z) {
        x = (m[5] - m[7]) / (4.0f * w);
        y = (m[6] - m[2]) / (4.0f * w);
        z = (m[1] - m[3]) / (4.0f * w);
    } else if (x >= y && x >= z) {
        w = (m[5] - m[7]) / (4.0f * x);
        y = (m[1] + m[3]) / (4.0f * x);
        z = (m[2] + m[6]) / (4.0f * x);
    } else if (y >= z) {
        w = (m[6] - m[2]) / (4.0f * y);
        x = (m[1] + m[3]) / (4.0f * y);
        z = (m[5] + m[7]) / (4.0f * y);
    } else {
        w = (m[1] - m[3]) / (4.0f * z);
        x = (m[2] + m[6]) / (4.0f * z);
        y = (m[5] + m[7]) / (4.0f * z);
    }
    // Stored conjugated.
    s->mount_quat[0] = toQ30(w);
    s->mount_quat[1] = -toQ30(x);
    s->mount_quat[2] = -toQ30(y);
    s->mount_quat[3] = -toQ30(z);
}

int qel_imu9_set_mounting_matrix(qel_imu9* s, const float m[9], int index) {
    const bool motion = index == 0 || index == 1 || index == 2 || index == 3 || index == 5;
    const bool compass = index == 4 || index == 12;
    if (!motion && !compass) {
        // Other in-range indices report not implemented; out-of-range ones report invalid
        // arguments.
        return index >= 0 && index < QEL_IMU9_INDEX_UNKNOWN ? QEL_ERROR_NOT_IMPLEMENTED
                                                             : QEL_ERROR_INVALID_ARGUMENTS;
    }
    int32_t e[9];
    int8_t axes[9];
    for (int i = 0; i < 9; ++i) {
        // A NaN or any entry outside -1..1 rejects the whole matrix before any state changes.
        if (std::isnan(m[i]) || m[i] > 1.0f || m[i] < -1.0f) return QEL_ERROR_INVALID_ARGUMENTS;
        // Truncation toward zero; 1.0 gives 2^30, which fits.
        e[i] = static_cast<int32_t>(m[i] * 1073741824.0f);
        // Only whole units survive the shift: 1.0 gives 1 and 0.5 gives 0, while -0.5 gives -2^29,
        // which shifts to -1.
        axes[i] = static_cast<int8_t>(e[i] >> 30);
    }
    if (compass) {
        // A compass index stores only the axes and rebuilds against the current mount; the motion
        // matrix words are not written.
        std::memcpy(s->compass_axes, axes, sizeof axes);
        return qel_imu9_compass_matrix(s, s->mount, s->compass_axes);
    }
    std::memcpy(s->mount, axes, sizeof axes);
    qel_imu9_mounting_quat(s, s->mount);
    uint8_t bytes[36];
    // The memory words hold the truncated 2^30 values, not the int8 axes.
    for (int i = 0; i < 9; ++i) qel_write_u32_be(static_cast<uint32_t>(e[i]), bytes + 4 * i);
    const int rc = qel_imu9_write_mem(s, W_MOUNT_MATRIX, sizeof bytes, bytes);
    return rc | qel_imu9_compass_matrix(s, s->mount, s->compass_axes);
}

int qel_imu9_fsr_defaults(qel_imu9* s) {
    // Codes, not ranges: 4 g and 2000 dps on qmt45279, 8 g and 4000 dps on qmt45273.
    return qel_imu9_set_accel_fsr(s, 1) | qel_imu9_set_gyro_fsr(s, 3);
}

void qel_imu9_mounting_defaults(qel_imu9* s) {
    // The mount quaternion is set directly to the identity, 2^30 in w, and then recomputed from
    // the identity mount, which yields the same four values.
    s->mount_quat[0] = 1 << 30;
    s->mount_quat[1] = s->mount_quat[2] = s->mount_quat[3] = 0;
    const int8_t identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(s->mount, identity, sizeof identity);
    qel_imu9_mounting_quat(s, s->mount);
}
