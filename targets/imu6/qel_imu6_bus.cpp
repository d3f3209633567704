// Bus layer of the 6-axis driver: raw transfers, transfers in pieces, the awake write path, chip
// power, soft reset and chip defaults.
#include <cstring>

#include "device/errors.h"
#include "device/platform.h"
#include "targets/imu6/imu6_regs.h"
#include "targets/imu6/qel_imu6.h"

using namespace imu6_reg;

namespace {

// Moves bytes between the driver and the chip's serial interface and keeps the cached power
// registers in step with the chip. Transfers are split into pieces of at most MAX_PIECE bytes.
// Writes either go straight out or, with the awake write path, are wrapped in a wake-up and a
// return to the previous power state. set_chip_power keeps power_flags and the PWR_MGMT caches
// consistent. init clears those caches, soft-resets the chip and writes the defaults in a fixed
// order.
constexpr uint32_t kResetSettleMs = 50;
constexpr uint32_t kResetPollMs = 1;
// Together with the 50 ms settle and 1 ms per poll, this bounds the reset wait to roughly one
// second.
constexpr int kResetMaxReads = 1001;
constexpr uint32_t kPowerSettleUs = 100;

uint8_t piece_register(uint8_t reg, uint32_t offset) {
    // The top bit is dropped, the offset added, and the result wrapped to 8 bits; for example, reg
    // 0xF0 at offset 0x20 gives 0x70 + 0x20 = 0x90.
    return static_cast<uint8_t>(((reg & 0x7Fu) + offset) & 0xFFu);
}

// Runs transfer(piece register, offset, piece length) over the pieces; the first non-zero
// answer, ORed into rc, ends it.
template <typename Transfer>
int in_pieces(uint8_t reg, uint32_t length, int rc, Transfer&& transfer) {
    // A length of 0 runs no transfer and returns rc unchanged. A non-zero incoming rc still lets
    // the first piece run before the check ends the loop.
    for (uint32_t offset = 0; offset < length; offset += MAX_PIECE) {
        // The last piece takes the remainder; a length of 2*MAX_PIECE + 1 gives pieces of
        // MAX_PIECE, MAX_PIECE and 1.
        const uint32_t n = length - offset < MAX_PIECE ? length - offset : MAX_PIECE;
        rc |= transfer(piece_register(reg, offset), offset, n);
        if (rc != 0) {
            return rc;
        }
    }
    return rc;
}

int write_pieces(qel_imu6* s, uint8_t reg, uint32_t length, const uint8_t* data, int rc) {
    return in_pieces(reg, length, rc, [&](uint8_t r, uint32_t offset, uint32_t n) {
        return qel_imu6_serif_write(s, r, data + offset, n);
    });
}

}  // namespace

void qel_imu6_attach(qel_imu6* s, const Imu6Build* build, const SerifHal* serif) {
    // Zeroes the whole state, including compass_id and the secondary interface, so any field the
    // caller sets must come after attach. With a null serif, read and write stay null and every
    // transfer fails with QEL_ERROR_TRANSPORT.
    std::memset(s, 0, sizeof *s);
    s->build = build;
    if (serif != nullptr) {
        s->context = serif->context;
        s->read = serif->read_reg;
        s->write = serif->write_reg;
        s->max_read = serif->max_read_size;
        s->max_write = serif->max_write_size;
        s->is_spi = serif->serif_type == SERIF_TYPE_SPI ? 1 : 0;
    }
}

int qel_imu6_serif_read(qel_imu6* s, uint8_t reg, uint8_t* data, uint32_t length) {
    // max_read is checked per call, which means per piece when called from read_reg.
    if (length > s->max_read) {
        return QEL_ERROR_WRONG_SIZE;
    }
    if (s->read == nullptr || s->read(s->context, reg, data, length) != 0) {
        return QEL_ERROR_TRANSPORT;
    }
    return 0;
}

int qel_imu6_serif_write(qel_imu6* s, uint8_t reg, const uint8_t* data, uint32_t length) {
    if (length > s->max_write) {
        return QEL_ERROR_WRONG_SIZE;
    }
    if (s->write == nullptr || s->write(s->context, reg, data, length) != 0) {
        return QEL_ERROR_TRANSPORT;
    }
    return 0;
}

int qel_imu6_write_reg_byte(qel_imu6* s, uint8_t reg, uint8_t value) {
    // Drops the top bit and writes one byte, with no piece loop and no power wrap.
    return qel_imu6_serif_write(s, static_cast<uint8_t>(reg & 0x7F), &value, 1);
}

int qel_imu6_read_reg(qel_imu6* s, uint8_t reg, uint32_t length, uint8_t* data) {
    return in_pieces(reg, length, 0, [&](uint8_t r, uint32_t offset, uint32_t n) {
        return qel_imu6_serif_read(s, r, data + offset, n);
    });
}

int qel_imu6_write_reg(qel_imu6* s, uint8_t reg, uint32_t length, const uint8_t* data) {
    return write_pieces(s, reg, length, data, 0);
}

int qel_imu6_write_reg_awake(qel_imu6* s, uint8_t reg, uint32_t length, const uint8_t* data) {
    const uint8_t flags = s->power_flags;
    // Registers that is_awake_safe accepts are written without any power change.
    const bool wrap = !is_awake_safe(reg);
    // Wakes the chip only if it is asleep, and leaves the accel cycle only if it is in it. Only
    // the changes made here are undone afterwards, in reverse order.
    const bool woke = wrap && (flags & IMU6_PF_AWAKE) == 0;
    const bool left_cycle = wrap && (flags & IMU6_PF_ACCEL_CYCLE) != 0;
    int rc = 0;
    if (woke) {
        rc |= qel_imu6_set_chip_power(s, IMU6_POWER_SLEEP, 1);
    }
    if (left_cycle) {
        rc |= qel_imu6_set_chip_power(s, IMU6_POWER_ACCEL_LP, 0);
    }
    rc = write_pieces(s, reg, length, data, rc);
    if (rc != 0) {
        return rc;
    }
    if (left_cycle) {
        rc |= qel_imu6_set_chip_power(s, IMU6_POWER_ACCEL_LP, 1);
    }
    if (woke) {
        rc |= qel_imu6_set_chip_power(s, IMU6_POWER_SLEEP, 0);
    }
    return rc;
}

int qel_imu6_write(qel_imu6* s, uint8_t reg, uint32_t length, const uint8_t* data) {
    // build->write_path decides the path for every qel_imu6_write_u8 and update_bits write in the
    // driver.
    return s->build->write_path == Imu6WritePath::Awake ? qel_imu6_write_reg_awake(s, reg, length, data)
                                                       : qel_imu6_write_reg(s, reg, length, data);
}

int qel_imu6_write_u8(qel_imu6* s, uint8_t reg, uint8_t value) {
    return qel_imu6_write(s, reg, 1, &value);
}

int qel_imu6_update_bits(qel_imu6* s, uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    const int rc = qel_imu6_read_reg(s, reg, 1, &value);
    if (rc != 0) {
        return rc;  // the register's content is unknown: nothing is written
    }
    // Example: value 0x3C, clear 0x38 and set 0x08 write 0x0C.
    return qel_imu6_write_u8(s, reg, static_cast<uint8_t>((value & ~clear) | set));
}

int qel_imu6_read_whoami(qel_imu6* s, uint8_t* out) {
    return qel_imu6_serif_read(s, WHO_AM_I, out, 1);
}

int qel_imu6_read_int_status(qel_imu6* s, uint8_t* out) {
    return qel_imu6_serif_read(s, INT_STATUS, out, 1);
}

int qel_imu6_set_chip_power(qel_imu6* s, int which, int on) {
    // Builds without chip_power turn every power request into a no-op that returns 0.
    if (!s->build->chip_power) {
        return 0;
    }
    uint8_t reg = 0;
    uint8_t* cache = nullptr;
    uint8_t bits = 0;
    uint8_t flag = 0;
    if (which == IMU6_POWER_SLEEP) {
        reg = PWR_MGMT_1;
        cache = &s->pwr_mgmt_1;
        bits = PWR1_SLEEP;
        flag = IMU6_PF_AWAKE;
    } else if (which == IMU6_POWER_ACCEL_LP) {
        // Accel low power is handled only when chip_flags bit 0 is set, as init sets it, and the
        // build defines lp_bits.
        if ((s->chip_flags & 0x01) == 0 || s->build->lp_bits == 0) {
            return 0;
        }
        reg = PWR_MGMT_2;
        cache = &s->pwr_mgmt_2;
        bits = s->build->lp_bits;
        flag = IMU6_PF_ACCEL_CYCLE;
    } else {
        return 0;
    }
    const bool flag_set = (s->power_flags & flag) != 0;
    // Nothing is written when the flag already matches the request.
    if ((on != 0) == flag_set) {
        return 0;
    }
    // Sleep control "on" means awake (sleep bit clear); accel control "on" means in the cycle
    // (low-power bits clear). Both clear the bits when switched on.
    if (on) {
        *cache = static_cast<uint8_t>(*cache & ~bits);
        s->power_flags |= flag;
    } else {
        *cache = static_cast<uint8_t>(*cache | bits);
        s->power_flags = static_cast<uint8_t>(s->power_flags & ~flag);
    }
    // Calls serif_write directly rather than qel_imu6_write, because the awake write path itself
    // calls this function. The cache and flag are updated before the write, even if the write then
    // fails.
    const int rc = qel_imu6_serif_write(s, reg, cache, 1);
    qel_sleep_us(kPowerSettleUs);
    return rc;
}

int qel_imu6_soft_reset(qel_imu6* s) {
    s->pwr_mgmt_1 = PWR1_RESET;
    int rc = qel_imu6_serif_write(s, PWR_MGMT_1, &s->pwr_mgmt_1, 1);
    if (rc != 0) {
        return rc;
    }
    qel_sleep_ms(kResetSettleMs);
    // Each read is followed by a 1 ms sleep. The count check comes before the comparison, so read
    // 1001 returns QEL_ERROR_TIMEOUT whatever it holds.
    for (int reads = 1;; ++reads) {
        rc = qel_imu6_serif_read(s, PWR_MGMT_1, &s->pwr_mgmt_1, 1);
        if (rc != 0) {
            return rc;
        }
        qel_sleep_ms(kResetPollMs);
        if (reads == kResetMaxReads) {
            return QEL_ERROR_TIMEOUT;
        }
        // Done when PWR_MGMT_1 reads back the build's reset value.
        if (s->pwr_mgmt_1 == s->build->reset_value) {
            return 0;
        }
    }
}

int qel_imu6_init(qel_imu6* s) {
    const Imu6Build& b = *s->build;
    // Step 1: the power and cache block, wake-on-motion, chip flags and periods.
    s->power_flags = 0;
    s->pwr_mgmt_1 = 0;
    s->lp_mode_cfg = 0;
    s->smplrt_div = 0;
    s->user_ctrl = 0;
    s->gyro_avg = s->accel_avg = 0;
    s->gyro_fsr = s->accel_fsr = s->gyro_filter = s->accel_filter = 0;
    s->decimation = 0;
    s->power_state = 0;
    s->wom_on = 0;
    // Bit 0 of chip_flags enables accel low-power handling in set_chip_power. power_flags 0 means
    // neither awake nor in the cycle, so the first switch-on call actually writes.
    s->chip_flags = 0x01;
    s->pwr_mgmt_2 = PWR2_ALL_OFF;
    s->accel_period_ms = s->gyro_period_ms = s->compass_period_ms = 1;
    s->zpu_bank = 0;  // the reset clears the chip's bank register too

    // A failed reset does not stop init: its error is ORed in and the defaults are still written.
    int rc = qel_imu6_soft_reset(s);

    s->pwr_mgmt_1 = PWR1_CLOCK_AUTO;
    rc |= qel_imu6_serif_write(s, PWR_MGMT_1, &s->pwr_mgmt_1, 1);
    if (b.spi_user_ctrl) {
        if (s->is_spi) {
            s->user_ctrl |= USER_I2C_IF_DIS;
        }
        rc |= qel_imu6_write_u8(s, USER_CTRL, s->user_ctrl);
    }
    rc |= qel_imu6_serif_write(s, PWR_MGMT_2, &s->pwr_mgmt_2, 1);
    uint8_t whoami = 0;
    // WHO_AM_I is read but not compared; only the read's error counts.
    rc |= qel_imu6_read_whoami(s, &whoami);

    s->smplrt_div = 9;
    s->gyro_avg = 1;
    s->accel_avg = 1;
    rc |= qel_imu6_write_u8(s, SMPLRT_DIV, s->smplrt_div);

    s->gyro_fsr = b.gyro_fsr;
    s->accel_fsr = b.accel_fsr;
    s->gyro_filter = b.gyro_filter;
    s->accel_filter = b.accel_filter;
    if (b.extras) {
        s->ois_gyro_fsr = 0;
        s->ois_accel_fsr = 1;
    }

    rc |= qel_imu6_update_bits(s, USER_CTRL, USER_FIFO_EN, 0);
    rc |= qel_imu6_write_u8(s, FIFO_EN, 0);

    if (b.init_writes_29) {
        rc |= qel_imu6_write_u8(s, ACCEL_CONFIG2, b.init_29);
    }
    rc |= qel_imu6_write_u8(s, CONFIG, b.init_26);
    // compass_id and compass_addr must be set between attach and init, since attach clears them
    // and init never sets them.
    if (b.extras && qel_imu6_has_compass(s)) {
        rc |= qel_imu6_compass_init(s);
    }
    rc |= qel_imu6_write_u8(s, INT_ENABLE, INT_DATA_READY);
    return rc;
}
