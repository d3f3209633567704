// The compass behind the chip's I2C master: model table, slave channels, probe, matrices, on and
// off, and the compass self test.
//
// A slave transfer programs one of the four slave channels, lets the master run for 60 ms and
// switches it off again: the chip fetches (or sends) the bytes itself, reads land in the external
// sensor data from register 59.
#include <cstring>
#include <initializer_list>

#include "device/errors.h"
#include "device/platform.h"
#include "targets/imu9/imu9.h"
#include "targets/imu9/imu9_regs.h"

using namespace imu9;

namespace {

// Drives a compass attached to the chip's own I2C master. A setup call picks a model row from an
// option type and sets compass_state to 1. The init call then programs the slave channels and
// master settings, probes the identity and sensitivity bytes, and writes the scaled axis matrix to
// processor memory. A successful probe moves the state to 2, and only state 2 counts as having a
// compass or permits the self test. compass_on and compass_off start and stop a continuous read on
// channel 0 plus a control write on channel 1, with compass_running making repeated calls do
// nothing.
constexpr uint8_t kIdentity = 0x48;
constexpr uint32_t kSlaveWaitMs = 60;
constexpr uint32_t kSelfTestTries = 10;
constexpr uint32_t kSelfTestWaitMs = 15;
constexpr uint8_t USER_CTRL_I2C_MASTER = 0x20;

// One model per compass id. signs fill only the diagonal of compass_axes in setup, and min and max
// bound the scaled self-test reading per axis.
struct CompassModelRow {
    int32_t id;
    int type;                // the option value's type that selects the row; 0 = none
    int8_t signs[3];         // diagonal of the axis matrix
    uint8_t ctrl_reg;
    uint8_t fuse_value;      // 0 = none (sensitivity fixed at 128)
    uint8_t sens_reg;
    uint8_t self_test_value;
    uint8_t status_reg;
    uint8_t data_reg;
    uint8_t data_shift;
    uint32_t scale;          // a, Q30
    uint8_t sens_shift;
    int16_t min[3];
    int16_t max[3];
};

// Ids 32 to 34 share ctrl_reg 0x0A and ids 35 to 37 use 0x31. Id 37 alone has fuse_value 0, so its
// sensitivity is never read from the compass. Ids 33 and 34 have type 0, so rowOfType can never
// pick them.
constexpr CompassModelRow kModels[] = {
    {32, 4, {1, 1, 1}, 0x0A, 0x0F, 0x10, 0x08, 2, 3, 8, 0x9999999, 22, {-200, -200, -3200}, {200, 200, -800}},
    {33, 0, {1, 1, 1}, 0x0A, 0x0F, 0x10, 0x08, 2, 3, 8, 0x13333333, 22, {-100, -100, -1000}, {100, 100, -300}},
    {34, 0, {1, 1, 1}, 0x0A, 0x0F, 0x10, 0x08, 2, 3, 8, 0x26666666, 22, {-50, -50, -500}, {50, 50, -100}},
    {35, 1, {-1, -1, 1}, 0x31, 0x1F, 0x60, 0x10, 16, 17, 7, 0x26666666, 23, {-30, -30, -400}, {30, 30, -50}},
    {36, 2, {1, 1, 1}, 0x31, 0x1F, 0x60, 0x10, 16, 17, 8, 0x9999999, 22, {-200, -200, -1600}, {200, 200, -400}},
    {37, 3, {1, -1, -1}, 0x31, 0x00, 0x00, 0x10, 16, 17, 8, 0x9999999, 22, {-200, -200, -1000}, {200, 200, -200}},
};

// The row of a compass id the build knows; null for any other.
const CompassModelRow* rowOfId(const qel_imu9* s, int32_t id) {
    for (const CompassModelRow& row : kModels) {
        // When the variant's compass_all_ids is zero only id 37 is accepted, so a matching row for
        // id 32 still yields null.
        if (row.id == id && (s->variant->compass_all_ids != 0 || id == 37)) return &row;
    }
    return nullptr;
}

// Finds the row by type, then re-checks it through rowOfId so the variant's id restriction applies
// here too. A variant with compass 0, or a type of 0, has no compass.
const CompassModelRow* rowOfType(const qel_imu9* s, int type) {
    if (s->variant->compass == 0 || type == 0) return nullptr;
    for (const CompassModelRow& row : kModels) {
        if (row.type == type) return rowOfId(s, row.id);
    }
    return nullptr;
}

// Scale a and sensitivity shift: this build's own for id 37 only.
void scaleOf(const qel_imu9* s, const CompassModelRow& row, uint32_t& a, uint8_t& shift) {
    // Without compass_all_ids only id 37 reaches this point, and its row holds these same two
    // values, so both branches agree for it.
    if (s->variant->compass_all_ids == 0) {
        a = 0x9999999;
        shift = 22;
    } else {
        a = row.scale;
        shift = row.sens_shift;
    }
}

// The byte read is discarded. A failed read skips the zero write and returns its code.
int readThenZero(qel_imu9* s, uint16_t id) {
    uint8_t v = 0;
    const int rc = qel_imu9_read_reg(s, id, 1, &v);
    if (rc != 0) return rc;
    return qel_imu9_write_reg_byte(s, id, 0);
}

}  // namespace

// An unknown or disabled type clears id, address, type and state, so has_compass reports 0 and a
// later probe finds no row.
void qel_imu9_compass_setup(qel_imu9* s, int type, uint8_t address) {
    const CompassModelRow* row = rowOfType(s, type);
    if (row == nullptr) {
        s->compass_id = 0;
        s->compass_addr = 0;
        s->compass_type = 0;
        s->compass_state = 0;
        return;
    }
    s->compass_id = row->id;
    s->compass_addr = address;
    s->compass_type = static_cast<uint8_t>(type);
    std::memset(s->compass_axes, 0, sizeof s->compass_axes);
    // Index 4*i walks the diagonal 0, 4, 8 of the row-major 3x3; for example, id 35 gives the
    // diagonal -1, -1, 1.
    for (int i = 0; i < 3; ++i) s->compass_axes[4 * i] = row->signs[i];
    s->compass_state = 1;
}

// State 1 from setup alone does not count; only a probed compass does.
int qel_imu9_has_compass(const qel_imu9* s) { return s->compass_state == 2 ? 1 : 0; }

int qel_imu9_compass_present(const qel_imu9* s) { return s->compass_present; }

int qel_imu9_slave_init(qel_imu9* s) {
    int rc = 0;
    for (int n = 0; n < 4; ++n) {
        // Each channel's four registers are consecutive from REG_I2C_SLAVE0_ADDR + 4n, so channel
        // 2 starts 8 past channel 0. The setup calls use index 0 for the address, 1 for the
        // register, 2 for control and 3 for the value written.
        for (int r = 0; r < 4; ++r) s->slave_regs[n][r] = static_cast<uint16_t>(REG_I2C_SLAVE0_ADDR + 4 * n + r);
        // Zeroing each control register leaves all four channels disabled. The codes of the four
        // writes are ORed into one.
        rc |= qel_imu9_write_reg_byte(s, s->slave_regs[n][2], 0);
    }
    return rc;
}

int qel_imu9_slave_read_setup(qel_imu9* s, int slave, uint8_t address, uint8_t reg, uint8_t control) {
    // slave & 3 keeps any channel number within the four channels; for example, 5 maps to channel
    // 1.
    const uint16_t* r = s->slave_regs[slave & 3];
    // Read setup sets bit 7 of both the address and the control byte. Control's low bits carry the
    // length that slave_read passes.
    int rc = qel_imu9_write_reg_byte(s, r[0], static_cast<uint8_t>(address | 0x80));
    rc |= qel_imu9_write_reg_byte(s, r[1], reg);
    rc |= qel_imu9_write_reg_byte(s, r[2], static_cast<uint8_t>(control | 0x80));
    return rc;
}

int qel_imu9_slave_write_setup(qel_imu9* s, int slave, uint8_t address, uint8_t reg, uint8_t value) {
    const uint16_t* r = s->slave_regs[slave & 3];
    int rc = qel_imu9_write_reg_byte(s, r[0], address);
    rc |= qel_imu9_write_reg_byte(s, r[1], reg);
    rc |= qel_imu9_write_reg_byte(s, r[3], value);
    // The control write comes last, after address, register and value, and is always 0x81.
    rc |= qel_imu9_write_reg_byte(s, r[2], 0x81);
    return rc;
}

int qel_imu9_slave_disable(qel_imu9* s, int slave) {
    // Only the control register is zeroed; the address and register stay programmed.
    return qel_imu9_write_reg_byte(s, s->slave_regs[slave & 3][2], 0);
}

int qel_imu9_i2c_master_on(qel_imu9* s) {
    // user_ctrl is the cached register copy. Only the master bit changes, so bits set elsewhere
    // are written back unchanged.
    s->user_ctrl |= USER_CTRL_I2C_MASTER;
    return qel_imu9_write_reg_byte(s, REG_USER_CTRL, s->user_ctrl);
}

int qel_imu9_i2c_master_off(qel_imu9* s) {
    s->user_ctrl &= static_cast<uint8_t>(~USER_CTRL_I2C_MASTER);
    return qel_imu9_write_reg_byte(s, REG_USER_CTRL, s->user_ctrl);
}

int qel_imu9_i2c_master_settings(qel_imu9* s) {
    // Written at every set-up: a chip reset clears them.
    return qel_imu9_write_reg_byte(s, REG_I2C_MASTER_CTRL, 0x10) | qel_imu9_write_reg_byte(s, REG_I2C_MASTER_ODR, 4);
}

int qel_imu9_slave_read(qel_imu9* s, int slave, uint8_t address, uint8_t reg, uint8_t length, uint8_t* out) {
    int rc = qel_imu9_slave_read_setup(s, slave, address, reg, length);
    rc |= qel_imu9_i2c_master_on(s);
    // Nothing polls for completion. The result is whatever the master fetched in the fixed 60 ms.
    qel_sleep_ms(kSlaveWaitMs);
    rc |= qel_imu9_i2c_master_off(s);
    // The master is already off when the bytes are taken from the external data block, so out must
    // hold length bytes.
    rc |= qel_imu9_read_reg(s, REG_EXT_SENS_DATA, length, out);
    rc |= qel_imu9_slave_disable(s, slave);
    return rc;
}

int qel_imu9_slave_write(qel_imu9* s, int slave, uint8_t address, uint8_t reg, uint8_t value) {
    int rc = qel_imu9_slave_write_setup(s, slave, address, reg, value);
    rc |= qel_imu9_i2c_master_on(s);
    qel_sleep_ms(kSlaveWaitMs);
    rc |= qel_imu9_i2c_master_off(s);
    rc |= qel_imu9_slave_disable(s, slave);
    return rc;
}

int qel_imu9_compass_init(qel_imu9* s) {
    // compass_present starts at 1 and drops to 0 if the probe or the matrix fails. The matrix is
    // written even when the probe failed.
    s->lp_reentry = 0;
    s->compass_present = 1;
    int rc = qel_imu9_slave_init(s);
    rc |= qel_imu9_i2c_master_settings(s);
    const int probe = qel_imu9_compass_probe(s);
    const int matrix = qel_imu9_compass_matrix(s, s->mount, s->compass_axes);
    if (probe != 0 || matrix != 0) s->compass_present = 0;
    rc |= probe | matrix;
    // lp_resume runs whatever happened before, and its code is ORed into the result.
    return rc | qel_imu9_lp_resume(s);
}

int qel_imu9_compass_probe(qel_imu9* s) {
    // A failed probe therefore leaves the sensitivity at zero and the compass matrix cleared.
    std::memset(s->compass_c, 0, sizeof s->compass_c);
    std::memset(s->compass_sens, 0, sizeof s->compass_sens);
    // compass_on uses this flag to start its data read one register earlier.
    s->compass_read_from_03 = 1;
    // A compass found by an earlier set-up must be found again.
    if (s->compass_state == 2) s->compass_state = 1;
    uint8_t identity = 0;
    // Channel 0 fetches one byte from compass register 0. A bus error returns before the identity
    // is checked.
    int rc = qel_imu9_slave_read(s, 0, s->compass_addr, 0, 1, &identity);
    if (rc != 0) return rc;
    // Any other identity fails and leaves the state at 1.
    if (identity != kIdentity) return QEL_ERROR_UNSPECIFIED;
    const CompassModelRow* row = rowOfId(s, s->compass_id);
    if (row == nullptr) return QEL_ERROR_UNSPECIFIED;
    // compass_min and compass_max point into the constant table and are not copies.
    s->compass_min = row->min;
    s->compass_max = row->max;
    s->compass_ctrl_reg = row->ctrl_reg;
    if (row->fuse_value == 0) {
        std::memset(s->compass_sens, 128, sizeof s->compass_sens);
    } else {
        // Channel 0 is left armed to read three bytes at sens_reg. The channel 1 write of
        // fuse_value then runs the master for 60 ms, during which channel 0 also fetches, and the
        // three bytes are taken from external data without disabling channel 0.
        rc = qel_imu9_slave_read_setup(s, 0, s->compass_addr, row->sens_reg, 3);
        rc |= qel_imu9_slave_write(s, 1, s->compass_addr, s->compass_ctrl_reg, row->fuse_value);
        rc |= qel_imu9_read_reg(s, REG_EXT_SENS_DATA, 3, s->compass_sens);
        if (rc != 0) return rc;
    }
    // Id 36 alone gets an extra write of 0x20 to compass register 0x30.
    if (s->compass_id == 36) rc |= qel_imu9_slave_write(s, 1, s->compass_addr, 0x30, 0x20);
    // Zeroing the control register leaves the compass stopped after the fuse read.
    rc |= qel_imu9_slave_write(s, 1, s->compass_addr, s->compass_ctrl_reg, 0);
    // Forcing compass_running to 1 makes compass_off really disable both channels and turn the
    // master off. That also clears channel 0, which is still armed from the fuse read.
    s->compass_running = 1;
    s->compass_state = 2;
    return rc | qel_imu9_compass_off(s);
}

int qel_imu9_compass_matrix(qel_imu9* s, const int8_t mount[9], const int8_t axes[9]) {
    const CompassModelRow* row = rowOfId(s, s->compass_id);
    int64_t scale[3] = {0, 0, 0};
    if (row != nullptr) {
        uint32_t a = 0;
        uint8_t shift = 0;
        scaleOf(s, *row, a, shift);
        for (int i = 0; i < 3; ++i) {
            // For example, a sensitivity byte of 128 gives 256 << 22 = 2^30, so the scale equals
            // a. A byte of 0 gives 2^29, so the scale is a/2. With no row, all three scales stay 0
            // and C and K come out zero.
            scale[i] = ((static_cast<int64_t>(s->compass_sens[i]) + 128) << shift) * static_cast<int64_t>(a) >> 30;
        }
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Column c of the axis matrix is multiplied by that axis's scale. With a diagonal axis
            // matrix only entries 0, 4 and 8 are nonzero.
            s->compass_c[3 * r + c] = static_cast<int32_t>(scale[c] * axes[3 * r + c]);
        }
    }
    // The processor's matrix: K = mount transposed times C.
    uint8_t bytes[36];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            int64_t k = 0;
            // For an identity mount K equals C. The sum is kept in 64 bits but truncated to 32
            // bits before big-endian packing.
            for (int i = 0; i < 3; ++i) k += static_cast<int64_t>(mount[3 * i + r]) * s->compass_c[3 * i + c];
            qel_write_u32_be(static_cast<uint32_t>(static_cast<int32_t>(k)), bytes + 4 * (3 * r + c));
        }
    }
    return qel_imu9_write_mem(s, W_COMPASS_MATRIX, sizeof bytes, bytes);
}

int qel_imu9_compass_on(qel_imu9* s) {
    // Already running: returns 0 with no bus traffic.
    if (s->compass_running != 0) return 0;
    uint8_t first = 0;
    uint8_t length = 0;
    uint8_t value = 0;
    switch (s->compass_id) {
    case 35: case 36: case 37:
        // The flag, which the probe always sets, adds one byte at an earlier register. For
        // example, ids 35 to 37 read 10 bytes from 0x03 instead of 9 from 0x10.
        first = s->compass_read_from_03 != 0 ? 0x03 : 0x10;
        length = s->compass_read_from_03 != 0 ? 10 : 9;
        value = 0x01;
        break;
    case 32: case 33: case 34:
        first = s->compass_read_from_03 != 0 ? 0x01 : 0x02;
        length = s->compass_read_from_03 != 0 ? 9 : 8;
        value = s->compass_id == 32 ? 0x11 : 0x01;
        break;
    default:
        return QEL_ERROR_UNSPECIFIED;
    }
    // length | 0x50 adds control bits to the byte count, and read setup adds bit 7, so a length of
    // 10 gives control 0xDA.
    int rc = qel_imu9_slave_read_setup(s, 0, s->compass_addr, first, static_cast<uint8_t>(length | 0x50));
    rc |= qel_imu9_slave_write_setup(s, 1, s->compass_addr, s->compass_ctrl_reg, value);
    // Unlike slave_read, the master stays on, so channel 0 keeps reading until compass_off.
    rc |= qel_imu9_i2c_master_on(s);
    s->compass_running = 1;
    return rc;
}

int qel_imu9_compass_off(qel_imu9* s) {
    if (s->compass_running == 0) return 0;
    int rc = qel_imu9_slave_disable(s, 0);
    rc |= qel_imu9_slave_disable(s, 1);
    // A failed disable returns early with the master on and compass_running still 1, so a later
    // call repeats the whole sequence.
    if (rc != 0) return rc;
    rc = qel_imu9_i2c_master_off(s);
    s->compass_running = 0;
    return rc;
}

int qel_imu9_compass_self_test(qel_imu9* s) {
    // Only a compass that answered its probe has limit rows to judge against: -1, with no transfer.
    if (s->compass_state != 2) return QEL_ERROR_UNSPECIFIED;
    const CompassModelRow* row = rowOfId(s, s->compass_id);
    if (row == nullptr) return QEL_ERROR_UNSPECIFIED;
    const uint8_t addr = s->compass_addr;
    // Registers 389 and 393 and the master rate register are each read and zeroed. The first
    // failure returns its code before any compass transfer.
    for (uint16_t id : {static_cast<uint16_t>(389), static_cast<uint16_t>(393), REG_I2C_MASTER_ODR}) {
        const int rc = readThenZero(s, id);
        if (rc != 0) return rc;
    }
    int rc = qel_imu9_slave_write(s, 0, addr, s->compass_ctrl_reg, 0);
    const bool newFamily = s->compass_id == 35 || s->compass_id == 36;
    // Ids 32, 33, 34 and 37 get 0x40 in compass register 0x0C before the self-test value; ids 35
    // and 36 skip it.
    if (!newFamily) rc |= qel_imu9_slave_write(s, 0, addr, 0x0C, 0x40);
    rc |= qel_imu9_slave_write(s, 0, addr, s->compass_ctrl_reg, row->self_test_value);

    int result = QEL_ERROR_UNSPECIFIED;
    // Up to ten polls run 15 ms apart, each also running the master for 60 ms, so the wait is at
    // most 750 ms. Bit 0 of the status byte ends it, and bus errors collect in rc without stopping
    // the loop.
    for (uint32_t attempt = 0; attempt < kSelfTestTries; ++attempt) {
        qel_sleep_ms(kSelfTestWaitMs);
        uint8_t status = 0;
        rc |= qel_imu9_slave_read(s, 0, addr, row->status_reg, 1, &status);
        if ((status & 0x01) != 0) {
            result = 0;
            break;
        }
    }
    if (result == 0) {
        uint8_t data[6] = {};
        rc |= qel_imu9_slave_read(s, 0, addr, row->data_reg, 6, data);
        int32_t v[3];
        for (int i = 0; i < 3; ++i) {
            // Each axis is a little-endian 16-bit pair.
            const auto raw = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
            // For example, sensitivity 128, raw 100 and data_shift 8 give 256 * 100 >> 8 = 100.
            v[i] = ((static_cast<int32_t>(s->compass_sens[i]) + 128) * raw) >> row->data_shift;
        }
        if (s->compass_id == 32) {
            uint8_t control = 0;
            rc |= qel_imu9_slave_read(s, 0, addr, s->compass_ctrl_reg, 1, &control);
            // For id 32, a clear bit 4 in the read-back control byte multiplies all three axes by
            // 4 before the limit check.
            if ((control & 0x10) == 0) {
                for (int32_t& x : v) x *= 4;
            }
        }
        for (int i = 0; i < 3; ++i) {
            // The bounds are inclusive, and one axis outside its range fails the whole test.
            if (v[i] < s->compass_min[i] || v[i] > s->compass_max[i]) result = QEL_ERROR_UNSPECIFIED;
        }
    }
    // Ids 35, 36 and 37 only zero the control register; ids 32 to 34 zero register 0x0C first.
    if (newFamily || s->compass_id == 37) {
        rc |= qel_imu9_slave_write(s, 0, addr, s->compass_ctrl_reg, 0);
    } else {
        rc |= qel_imu9_slave_write(s, 0, addr, 0x0C, 0);
        rc |= qel_imu9_slave_write(s, 0, addr, s->compass_ctrl_reg, 0);
    }
    // The two codes are ORed, so a passing test still reports a bus error, and a failure is
    // combined with any bus error code.
    return result | rc;
}
