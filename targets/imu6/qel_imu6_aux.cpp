// The extras of the 6-axis chip that has them: the auxiliary compass reached through the chip's
// I2C master (slave transactions, probe, start, stop, rate, sample adjustment, self test), OIS
// through a second serial interface, and FSYNC. Register writes go through the build's write path.
#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "targets/imu6/imu6_regs.h"
#include "targets/imu6/qel_imu6.h"

using namespace imu6_reg;

namespace {

// Drives a compass hung off the chip's auxiliary I2C master, and also reads OIS gyro data over a
// second serial interface and handles FSYNC. Every slave transfer goes through transaction(): save
// the power state, wake the chip, program one slave slot, let the master run for a fixed window,
// collect EXT_SENS_DATA, then restore the saved power state. compass_init fills the slot register
// table, so it must run before any slave call. probe checks the ids, loads the adjustment bytes
// and self-test limits, and leaves the compass stopped. start and stop switch continuous sampling
// on and off, tracked by compass_running.
constexpr uint32_t kMasterWindowMs = 60;
// Self test polls at most ten times, 15 ms apart, so it waits about 150 ms for data ready.
constexpr uint32_t kSelfTestPollMs = 15;
constexpr int kSelfTestPolls = 10;

// Registers of the compass models (ids 35 and 36).
constexpr uint8_t kCompassWia1 = 0x00;     // 0x48
constexpr uint8_t kCompassStatus = 0x10;   // bit 0: data ready
constexpr uint8_t kCompassData = 0x11;     // x, y, z little-endian
constexpr uint8_t kCompassCntl1 = 0x30;
constexpr uint8_t kCompassMode = 0x31;
constexpr uint8_t kCompassAsa = 0x60;
constexpr uint8_t kCompassCompanyId = 0x48;
constexpr uint8_t kModePowerDown = 0x00;
constexpr uint8_t kModeSingle = 0x01;
constexpr uint8_t kModeSelfTest = 0x10;
constexpr uint8_t kModeFuse = 0x1F;
constexpr uint8_t kCompassSampleBytes = 9;  // status, x, y, z, two more bytes

// Self-test limits after the adjustment, inclusive: x, y, z.
constexpr int16_t kSt35Max[3] = {30, 30, -50};
constexpr int16_t kSt35Min[3] = {-30, -30, -400};
// probe points st_max and st_min at the pair of tables for the detected model.
constexpr int16_t kSt36Max[3] = {200, 200, -400};
constexpr int16_t kSt36Min[3] = {-200, -200, -1600};

// Only these two ids pass. Start, probe and self test refuse any other id, including 0 for no
// compass.
bool known_compass(uint8_t id) { return id == IMU6_COMPASS_AK09911 || id == IMU6_COMPASS_AK09912; }

// Expected second id byte: 5 for AK09911, 4 for any other id. probe calls this only after
// known_compass has passed.
uint8_t device_id_of(uint8_t id) { return id == IMU6_COMPASS_AK09911 ? 5 : 4; }

// Changes only the master-enable bit in the cached USER_CTRL, then writes the whole cached byte,
// so any other bits init put there survive.
int master(qel_imu6* s, bool on) {
    s->user_ctrl = static_cast<uint8_t>(on ? (s->user_ctrl | USER_I2C_MST_EN) : (s->user_ctrl & ~USER_I2C_MST_EN));
    return qel_imu6_write_u8(s, USER_CTRL, s->user_ctrl);
}

// Clamps to the int16 range; for example, 40000 becomes 32767.
int16_t saturate16(int32_t v) {
    if (v > INT16_MAX) return INT16_MAX;
    if (v < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(v);
}

// The adjusted triple of raw little-endian x, y, z.
void adjust(const qel_imu6* s, const uint8_t* xyz, int16_t out[3]) {
    // Scaling is skipped if any adjustment byte is 0, as it is after attach and before probe; the
    // raw values then pass through unchanged.
    const bool scale = s->compass_asa[0] != 0 && s->compass_asa[1] != 0 && s->compass_asa[2] != 0;
    const int shift = s->compass_id == IMU6_COMPASS_AK09911 ? 7 : 8;
    for (int i = 0; i < 3; ++i) {
        // Each axis is two little-endian bytes, read as a signed value.
        const int32_t v = static_cast<int16_t>(qel_read_u16_le(xyz + 2 * i));
        // Computes value*(asa+128)>>shift. Raw 100 with asa 128 gives 100*256>>7 = 200 on AK09911
        // and 100*256>>8 = 100 on the other model. The result is clamped because the product can
        // exceed int16.
        out[i] = scale ? saturate16((v * (s->compass_asa[i] + 128)) >> shift) : static_cast<int16_t>(v);
    }
}

// One slave transaction; a read leaves `length` bytes of external data in out.
int transaction(qel_imu6* s, int slave, bool read, uint8_t addr, uint8_t reg, uint8_t length_or_value,
                uint8_t* out) {
    // Saved so the end of the transaction can restore exactly the power state the caller had.
    const uint8_t flags = s->power_flags;
    // Errors are ORed rather than returned early, so every step runs even after a failure,
    // including the power restore at the end.
    int rc = qel_imu6_set_chip_power(s, IMU6_POWER_SLEEP, 1);
    rc |= qel_imu6_set_chip_power(s, IMU6_POWER_ACCEL_LP, 0);
    rc |= read ? qel_imu6_i2c_slave_read_setup(s, slave, addr, reg, length_or_value)
               : qel_imu6_i2c_slave_write_setup(s, slave, addr, reg, length_or_value);
    rc |= master(s, true);
    // There is no completion check: the slave transfer must finish within this fixed window while
    // the master is enabled.
    qel_sleep_ms(kMasterWindowMs);
    rc |= master(s, false);
    if (read) {
        // out must have room for length bytes.
        rc |= qel_imu6_read_reg(s, EXT_SENS_DATA, length_or_value, out);
    }
    // Zeroes the slot's control register, the same value init and stop write to leave a slot idle.
    rc |= qel_imu6_write_u8(s, static_cast<uint8_t>(s->slaves[slave].ctrl_reg), 0);
    rc |= qel_imu6_set_chip_power(s, IMU6_POWER_ACCEL_LP, (flags & IMU6_PF_ACCEL_CYCLE) != 0);
    rc |= qel_imu6_set_chip_power(s, IMU6_POWER_SLEEP, (flags & IMU6_PF_AWAKE) != 0);
    return rc;
}

// Bounds are inclusive per axis. probe must have succeeded first, since only probe sets st_min and
// st_max.
bool within_limits(const qel_imu6* s, const int16_t v[3]) {
    for (int i = 0; i < 3; ++i) {
        if (v[i] < s->st_min[i] || v[i] > s->st_max[i]) return false;
    }
    return true;
}

}  // namespace

// A null serif is ignored, and has_secondary keeps its previous value.
void qel_imu6_attach_secondary(qel_imu6* s, const SerifHal* serif) {
    if (serif == nullptr) return;
    s->sec_context = serif->context;
    s->sec_read = serif->read_reg;
    s->sec_write = serif->write_reg;
    s->sec_max_read = serif->max_read_size;
    s->sec_max_write = serif->max_write_size;
    s->sec_is_spi = serif->serif_type == SERIF_TYPE_SPI ? 1 : 0;
    s->has_secondary = 1;
}

// An oversized request fails with QEL_ERROR_WRONG_SIZE before the bus is touched. A missing read
// function or any non-zero transport result gives QEL_ERROR_TRANSPORT.
int qel_imu6_secondary_read(qel_imu6* s, uint8_t reg, uint8_t* data, uint32_t length) {
    if (length > s->sec_max_read) {
        return QEL_ERROR_WRONG_SIZE;
    }
    if (s->sec_read == nullptr || s->sec_read(s->sec_context, reg, data, length) != 0) {
        return QEL_ERROR_TRANSPORT;
    }
    return 0;
}

// compass_id 0 means no compass; probe writes 0 when the ids do not match.
bool qel_imu6_has_compass(const qel_imu6* s) { return s->compass_id != 0; }

// slave must be 0..2, with register numbers already filled in by compass_init; the index is not
// range-checked.
int qel_imu6_i2c_slave_read_setup(qel_imu6* s, int slave, uint8_t addr, uint8_t reg, uint8_t length) {
    const Imu6Slave& sl = s->slaves[slave];
    int rc = qel_imu6_write_u8(s, static_cast<uint8_t>(sl.addr_reg), static_cast<uint8_t>(addr | 0x80));
    rc |= qel_imu6_write_u8(s, static_cast<uint8_t>(sl.reg_reg), reg);
    rc |= qel_imu6_write_u8(s, static_cast<uint8_t>(sl.ctrl_reg), static_cast<uint8_t>(length | 0x80));
    return rc;
}

// The byte to send goes into the slot's data-out register, then the fixed control value 0x81 is
// written.
int qel_imu6_i2c_slave_write_setup(qel_imu6* s, int slave, uint8_t addr, uint8_t reg, uint8_t value) {
    const Imu6Slave& sl = s->slaves[slave];
    int rc = qel_imu6_write_u8(s, static_cast<uint8_t>(sl.addr_reg), addr);
    rc |= qel_imu6_write_u8(s, static_cast<uint8_t>(sl.reg_reg), reg);
    rc |= qel_imu6_write_u8(s, static_cast<uint8_t>(sl.dout_reg), value);
    rc |= qel_imu6_write_u8(s, static_cast<uint8_t>(sl.ctrl_reg), 0x81);
    return rc;
}

int qel_imu6_i2c_slave_read(qel_imu6* s, int slave, uint8_t addr, uint8_t reg, uint8_t length, uint8_t* out) {
    return transaction(s, slave, true, addr, reg, length, out);
}

int qel_imu6_i2c_slave_write(qel_imu6* s, int slave, uint8_t addr, uint8_t reg, uint8_t value) {
    return transaction(s, slave, false, addr, reg, value, nullptr);
}

int qel_imu6_compass_init(qel_imu6* s) {
    // Each slot gets its first register, the two registers after it, and its own data-out register
    // SLV0_DO + n.
    const uint8_t first[3] = {SLV0_ADDR, SLV1_ADDR, SLV2_ADDR};
    for (int i = 0; i < 3; ++i) {
        s->slaves[i] = Imu6Slave{first[i], static_cast<uint16_t>(first[i] + 1), static_cast<uint16_t>(first[i] + 2),
                                 static_cast<uint16_t>(SLV0_DO + i)};
    }
    int rc = 0;
    // All three slots are disabled before probe, so none of them runs when probe enables the
    // master.
    for (int i = 0; i < 3; ++i) {
        rc |= qel_imu6_write_u8(s, static_cast<uint8_t>(s->slaves[i].ctrl_reg), 0);
    }
    // probe runs even if a slot write failed; both error codes are ORed together.
    return rc | qel_imu6_compass_probe(s);
}

int qel_imu6_compass_probe(qel_imu6* s) {
    const uint8_t addr = s->compass_addr;
    uint8_t id[2] = {0, 0};
    // Reads two id bytes from WIA1 through slot 0. A bus error returns before compass_id is
    // changed.
    int rc = qel_imu6_i2c_slave_read(s, 0, addr, kCompassWia1, 2, id);
    if (rc != 0) return rc;
    // compass_id must already be set to one of the two models; otherwise this fails without
    // changing compass_id.
    if (!known_compass(s->compass_id)) return QEL_ERROR_UNSPECIFIED;
    if (id[0] != kCompassCompanyId || id[1] != device_id_of(s->compass_id)) {
        qel_msg(QEL_MSG_LEVEL_WARNING, "Auxiliary AKM compass not found.");
        // Clearing the id makes has_compass false, so start and self test refuse to run later.
        s->compass_id = 0;
        return QEL_ERROR_UNSPECIFIED;
    }
    const bool ak09911 = s->compass_id == IMU6_COMPASS_AK09911;
    s->st_max = ak09911 ? kSt35Max : kSt36Max;
    s->st_min = ak09911 ? kSt35Min : kSt36Min;
    s->compass_mode_reg = kCompassMode;
    // Slave 0 reads the adjustment in the master cycles of the fuse-mode write on slave 1.
    rc = qel_imu6_i2c_slave_read_setup(s, 0, addr, kCompassAsa, 3);
    if (rc != 0) return rc;
    rc = qel_imu6_i2c_slave_write(s, 1, addr, s->compass_mode_reg, kModeFuse);
    if (rc != 0) return rc;
    // The three adjustment bytes reached EXT_SENS_DATA during slot 1's transaction. Slot 0 stays
    // programmed until the stop at the end.
    rc = qel_imu6_read_reg(s, EXT_SENS_DATA, 3, s->compass_asa);
    if (rc != 0) return rc;
    // Only the non-AK09911 model gets the extra CNTL1 write.
    if (!ak09911) {
        rc = qel_imu6_i2c_slave_write(s, 1, addr, kCompassCntl1, 0x20);
        if (rc != 0) return rc;
    }
    rc = qel_imu6_i2c_slave_write(s, 1, addr, s->compass_mode_reg, kModePowerDown);
    if (rc != 0) return rc;
    // Set only so the stop below actually executes. stop returns early when not running, and it
    // disables the master and clears slots 0 and 1.
    s->compass_running = 1;
    return qel_imu6_compass_stop(s);
}

int qel_imu6_compass_start(qel_imu6* s) {
    // Repeated calls do nothing; only the flag is checked, not the chip.
    if (s->compass_running) return 0;
    if (!known_compass(s->compass_id)) return QEL_ERROR_UNSPECIFIED;
    // Slot 0 reads the 9-byte record starting at the status register, and slot 1 writes
    // single-measurement mode.
    int rc = qel_imu6_i2c_slave_read_setup(s, 0, s->compass_addr, kCompassStatus, kCompassSampleBytes);
    rc |= qel_imu6_i2c_slave_write_setup(s, 1, s->compass_addr, s->compass_mode_reg, kModeSingle);
    rc |= master(s, true);
    // Set even when a write failed, so a later stop still undoes the writes that did succeed.
    s->compass_running = 1;
    return rc;
}

int qel_imu6_compass_stop(qel_imu6* s) {
    if (!s->compass_running) return 0;
    int rc = master(s, false);
    rc |= qel_imu6_write_u8(s, static_cast<uint8_t>(s->slaves[0].ctrl_reg), 0);
    rc |= qel_imu6_write_u8(s, static_cast<uint8_t>(s->slaves[1].ctrl_reg), 0);
    // The flag clears only if all three writes succeed, so a failed stop can be retried.
    if (rc == 0) s->compass_running = 0;
    return rc;
}

int qel_imu6_compass_set_rate(qel_imu6* s, uint16_t chip_period_ms, uint16_t compass_period_ms) {
    uint8_t delay = 0;
    uint8_t div = 0;
    // Example: chip 5 ms and compass 100 ms give d = 19, so div is 19 and delay is 7. Chip 1 ms
    // and compass 100 ms give 99, which is capped at 31. A zero chip period, or a compass period
    // not longer than the chip's, writes 0 to both registers.
    if (chip_period_ms != 0 && chip_period_ms < compass_period_ms) {
        const uint32_t d = compass_period_ms / chip_period_ms - 1u;
        delay = 7;
        div = static_cast<uint8_t>(d > 31 ? 31 : d);
    }
    int rc = qel_imu6_write_u8(s, SLV_DELAY_CTRL, delay);
    rc |= qel_imu6_write_u8(s, SLV_DELAY_DIV, div);
    // Cached even when a write failed.
    s->compass_div = div;
    return rc;
}

void qel_imu6_compass_read(const qel_imu6* s, const uint8_t* part, int16_t out[3]) {
    // part+1 skips the status byte at the start of the 9-byte record.
    adjust(s, part + 1, out);
}

uint16_t qel_imu6_compass_record_size(const qel_imu6* s) {
    return known_compass(s->compass_id) ? kCompassSampleBytes : 8;
}

int qel_imu6_compass_self_test(qel_imu6* s) {
    // Without a compass its address is 0, the general call of the auxiliary bus: send nothing.
    if (!known_compass(s->compass_id)) return QEL_ERROR_UNSPECIFIED;
    const uint8_t addr = s->compass_addr;
    uint8_t ignored = 0;
    // The control registers are read and the value discarded, then each is zeroed.
    int rc = qel_imu6_read_reg(s, static_cast<uint8_t>(s->slaves[0].ctrl_reg), 1, &ignored);
    rc |= qel_imu6_write_u8(s, static_cast<uint8_t>(s->slaves[0].ctrl_reg), 0);
    rc |= qel_imu6_read_reg(s, static_cast<uint8_t>(s->slaves[1].ctrl_reg), 1, &ignored);
    rc |= qel_imu6_write_u8(s, static_cast<uint8_t>(s->slaves[1].ctrl_reg), 0);
    // The mode writes go through slot 0; power-down comes first, then self-test mode.
    rc |= qel_imu6_i2c_slave_write(s, 0, addr, s->compass_mode_reg, kModePowerDown);
    rc |= qel_imu6_i2c_slave_write(s, 0, addr, s->compass_mode_reg, kModeSelfTest);
    // Stays an error if data ready never appears within the polls.
    int result = QEL_ERROR_UNSPECIFIED;
    for (int poll = 0; poll < kSelfTestPolls; ++poll) {
        qel_sleep_ms(kSelfTestPollMs);
        uint8_t status = 0;
        const int r = qel_imu6_i2c_slave_read(s, 0, addr, kCompassStatus, 1, &status);
        if (r != 0) {
            result = r;
            break;
        }
        if ((status & 0x01) == 0) continue;
        uint8_t data[6] = {};
        const int d = qel_imu6_i2c_slave_read(s, 0, addr, kCompassData, 6, data);
        if (d != 0) {
            result = d;
            break;
        }
        int16_t v[3];
        adjust(s, data, v);
        // The first ready sample decides the result; no second sample is taken.
        result = within_limits(s, v) ? 0 : QEL_ERROR_UNSPECIFIED;
        break;
    }
    // The compass is powered down whether or not the test passed. Errors are ORed, so a passing
    // test with a failed bus step still returns non-zero.
    rc |= qel_imu6_i2c_slave_write(s, 0, addr, s->compass_mode_reg, kModePowerDown);
    return result | rc;
}

int qel_imu6_ois_read(qel_imu6* s, int16_t out[3]) {
    // Returns 0 and leaves out untouched when OIS is off, there is no secondary interface, or the
    // read fails. Returns 0x10 when out holds three big-endian values.
    if ((s->enabled & IMU6_EN_OIS) == 0 || !s->has_secondary) return 0;
    uint8_t raw[6];
    if (qel_imu6_secondary_read(s, OIS_GYRO_DATA, raw, sizeof raw) != 0) return 0;
    for (int i = 0; i < 3; ++i) out[i] = static_cast<int16_t>(qel_read_u16_be(raw + 2 * i));
    return 0x10;
}

int qel_imu6_fsync_read(qel_imu6* s, int16_t* out) {
    uint8_t status = 0;
    // There is no event unless status bit 0 is set; a failed status read also counts as no event.
    if (qel_imu6_serif_read(s, FSYNC_STATUS, &status, 1) != 0 || (status & 0x01) == 0) return 0;
    uint8_t raw[2];
    // A value that could not be read is no event.
    if (qel_imu6_serif_read(s, FSYNC_VALUE, raw, sizeof raw) != 0) return 0;
    *out = static_cast<int16_t>(qel_read_u16_be(raw));
    // 8 means an event occurred and *out is filled.
    return 8;
}

int qel_imu6_fsync_config(qel_imu6* s, int on) {
    // Awake for the whole sequence, so that no power write lands while bank 1 is selected.
    const uint8_t flags = s->power_flags;
    int rc = qel_imu6_set_chip_power(s, IMU6_POWER_SLEEP, 1);
    rc |= qel_imu6_set_chip_power(s, IMU6_POWER_ACCEL_LP, 0);
    rc |= qel_imu6_write_u8(s, BANK_SEL, 0x20);
    rc |= qel_imu6_update_bits(s, BANK1_FSYNC_MODE, 0x80, 0);
    rc |= qel_imu6_update_bits(s, BANK1_FSYNC_CTRL, 0, 0x40);
    rc |= qel_imu6_write_u8(s, BANK_SEL, 0);
    rc |= qel_imu6_set_chip_power(s, IMU6_POWER_ACCEL_LP, (flags & IMU6_PF_ACCEL_CYCLE) != 0);
    rc |= qel_imu6_set_chip_power(s, IMU6_POWER_SLEEP, (flags & IMU6_PF_AWAKE) != 0);
    // These last two updates run in bank 0, after power is restored, through the build's write
    // path.
    rc |= qel_imu6_update_bits(s, MST_CTRL_FSYNC, 0, 0x80);
    // Only the 0x38 field of CONFIG changes: it becomes 0x08 when on and is cleared when off.
    rc |= qel_imu6_update_bits(s, CONFIG, 0x38, on ? 0x08 : 0x00);
    return rc;
}

int qel_imu6_ois_prologue(qel_imu6* s, uint16_t request) {
    uint8_t value = 0;
    int rc = qel_imu6_read_reg(s, OIS_ENABLE, 1, &value);
    if (rc != 0) return rc;  // its content is unknown: nothing is written
    if (request & IMU6_REQ_OIS) {
        rc |= qel_imu6_update_bits(s, ACCEL_CONFIG, 0x07, static_cast<uint8_t>(s->ois_accel_fsr & 0x07));
        // Example: ois_gyro_fsr 1 puts 0x20 into the top three bits. The ois_accel_fsr of 1 set by
        // init puts 1 into the low three bits of ACCEL_CONFIG.
        rc |= qel_imu6_update_bits(s, OIS_GYRO_CONFIG, 0xE0, static_cast<uint8_t>((s->ois_gyro_fsr & 0x07) << 5));
        value |= 0x02;
    } else {
        // Only bit 0x02 of OIS_ENABLE changes. The value is written even if a config update
        // failed, and rc carries that error.
        value = static_cast<uint8_t>(value & ~0x02);
    }
    return rc | qel_imu6_write_u8(s, OIS_ENABLE, value);
}

int qel_imu6_ois_rate(qel_imu6* s) {
    int rc = qel_imu6_update_bits(s, OIS_GYRO_CONFIG, 0x10, 0x08);
    rc |= qel_imu6_update_bits(s, ACCEL_INTEL_CTRL, 0, 0x30);
    return rc;
}
