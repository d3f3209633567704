// Banked register access, processor memory, power control, image load and the chip set-up.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "targets/imu9/imu9.h"
#include "targets/imu9/imu9_regs.h"

using namespace imu9;

namespace {

// Each bus transfer in banked access, memory access and image loading carries at most this many
// bytes, so a 40-byte read goes as pieces of 16, 16 and 8.
constexpr uint32_t kPiece = 16;

// Power state comes from the cached flags, not from the chip, so power_ctrl can skip a write when
// the cache already matches the request.
bool awake(const qel_imu9* s) { return (s->power_flags & QEL_IMU9_AWAKE) != 0; }
bool lpEntered(const qel_imu9* s) { return (s->power_flags & QEL_IMU9_LP_ENTERED) != 0; }

// One raw transfer of one piece: -5 above the maximum (nothing sent), -3 when the bus fails.
int rawRead(qel_imu9* s, uint8_t reg, uint8_t* data, uint32_t n) {
    if (n > s->max_read) return QEL_ERROR_WRONG_SIZE;
    return s->read(s->context, reg, data, n) != 0 ? QEL_ERROR_TRANSPORT : 0;
}

int rawWrite(qel_imu9* s, uint8_t reg, const uint8_t* data, uint32_t n) {
    if (n > s->max_write) return QEL_ERROR_WRONG_SIZE;
    return s->write(s->context, reg, data, n) != 0 ? QEL_ERROR_TRANSPORT : 0;
}

// Register 6 from the cache, no wake-up and no low-power handling.
int writePwr1(qel_imu9* s) { return qel_imu9_write_reg_nowake(s, REG_PWR_MGMT_1, s->pwr_mgmt_1); }

// The entered flag is set whatever the write returned, so the cache records the request and a
// later exit still sends the write that clears the enable bit.
int enterLowPower(qel_imu9* s) {
    s->pwr_mgmt_1 |= PWR1_LP_EN;
    const int rc = writePwr1(s);
    s->power_flags |= QEL_IMU9_LP_ENTERED;
    return rc;
}

// Steps 1 and 2 shared by banked and memory access: wake, leave low power when needed.
int prepareAccess(qel_imu9* s, bool lpSafe) {
    int rc = 0;
    if (!awake(s)) rc |= qel_imu9_power_ctrl(s, 1, 1);
    // Nothing is sent unless low power is allowed and was entered (see power_ctrl).
    if (!lpSafe) rc |= qel_imu9_power_ctrl(s, 2, 0);
    return rc;
}

// The upper bits of id (id >> 7) pick the bank and the low 7 bits pick the register: id 274 is
// bank 2, register 18. The order is wake, leave low power for registers that are not low-power
// safe, switch bank, transfer, then go back to low power only if it was left.
int bankedAccess(qel_imu9* s, uint16_t id, uint32_t length, uint8_t* in, const uint8_t* out) {
    const bool safe = qel_imu9_is_lp_safe(s, id) != 0;
    int rc = prepareAccess(s, safe);
    const int bank = qel_imu9_set_bank(s, static_cast<uint8_t>(id >> 7));
    if (bank != 0) {
        return rc | bank;  // nothing may land in the bank the chip is still in
    }
    for (uint32_t offset = 0; offset < length; offset += kPiece) {
        const uint32_t n = length - offset < kPiece ? length - offset : kPiece;
        // Each piece starts at the register offset by the bytes already sent, kept to 8 bits: id
        // 0x70 with 32 bytes sends pieces at 0x70 and 0x80.
        const uint8_t reg = static_cast<uint8_t>(((id & 0x7F) + offset) & 0xFF);
        // Reads land straight in the caller's buffer, piece by piece.
        rc |= in != nullptr ? rawRead(s, reg, in + offset, n) : rawWrite(s, reg, out + offset, n);
        // rc already holds any failure from the wake-up, so a failed preparation also stops the
        // transfer after its first piece. An early return skips the re-entry of low power below.
        if (rc != 0) return rc;
    }
    // Low-power-safe registers are reached without leaving low power, so there is nothing to
    // restore for them.
    if (!safe) rc |= qel_imu9_power_ctrl(s, 2, 1);
    return rc;
}

// Motion-processor memory is reached through bank-0 registers. The memory bank register selects a
// 256-byte page (address >> 8), the start register takes the low byte before each piece, and the
// data register moves the piece's bytes.
int memoryAccess(qel_imu9* s, uint16_t address, uint32_t length, uint8_t* in, const uint8_t* out) {
    if (in == nullptr && out == nullptr) return QEL_ERROR_UNSPECIFIED;
    int rc = prepareAccess(s, false);
    const int bank = qel_imu9_set_bank(s, 0);
    if (bank != 0) return rc | bank;
    const uint8_t memBank = static_cast<uint8_t>(address >> 8);
    // The page register is written only when the cached page differs. reset_bank_cache marks it
    // unknown so the next access writes it.
    if (memBank != s->cur_mem_bank) {
        rc |= s->max_write == 0 ? QEL_ERROR_WRONG_SIZE : rawWrite(s, REG_MEM_BANK, &memBank, 1);
        if (rc != 0) return rc;
        s->cur_mem_bank = memBank;
    }
    uint32_t current = address;
    for (uint32_t offset = 0; offset < length; offset += kPiece) {
        const uint32_t n = length - offset < kPiece ? length - offset : kPiece;
        const uint8_t start = static_cast<uint8_t>(current & 0xFF);
        rc |= rawWrite(s, REG_MEM_START, &start, 1);
        if (rc != 0) return rc;
        rc |= in != nullptr ? rawRead(s, REG_MEM_DATA, in + offset, n)
                            : rawWrite(s, REG_MEM_DATA, out + offset, n);
        if (rc != 0) return rc;
        // current tracks the address so that each piece's start register gets the right low byte.
        current += n;
    }
    // preparation always leaves low power for memory access, so every successful access ends by
    // asking to re-enter it.
    return rc | qel_imu9_power_ctrl(s, 2, 1);
}

// The tables are indexed by full-scale setting 0 to 3. Each step doubles the range and the first
// scale and halves the second. The 45273 tables start one step higher, so setting 1 is 8 g with
// 0x8000000 and 0x20000.
constexpr int32_t kAccelRangeG[4] = {2, 4, 8, 16};
constexpr int32_t kGyroRangeDps[4] = {250, 500, 1000, 2000};
constexpr uint32_t kAccelScale[4] = {0x2000000, 0x4000000, 0x8000000, 0x10000000};
constexpr uint32_t kAccelScale2[4] = {0x80000, 0x40000, 0x20000, 0x10000};
constexpr int32_t k45273AccelRangeG[4] = {4, 8, 16, 30};
constexpr int32_t k45273GyroRangeDps[4] = {500, 1000, 2000, 4000};
constexpr uint32_t k45273AccelScale[4] = {0x4000000, 0x8000000, 0x10000000, 0x20000000};
constexpr uint32_t k45273AccelScale2[4] = {0x40000, 0x20000, 0x10000, 0x8000};

// The qmt45279 row; the others are written as their differences from it.
constexpr qel_imu9_variant makeQmt45279() {
    qel_imu9_variant v{};
    v.name = "Qmt45279";
    v.id_text = "Device Identification fail - QMT45279 chip ID not recognized";
    v.compass = 1;
    v.compass_all_ids = 1;
    v.st_base = 2620;
    v.initial_div = 19;
    v.event_rate_words = 1;
    v.accel_ranges = kAccelRangeG;
    v.gyro_ranges = kGyroRangeDps;
    v.accel_scale = kAccelScale;
    v.accel_scale_2 = kAccelScale2;
    v.reset_defaults = qel_imu9_reset_defaults;
    v.stream = &qel_imu9_stream_9axis;
    return v;
}

// Its built-in compass is the one model of type 3.
constexpr qel_imu9_variant makeQmt45379() {
    // Copies the 45279 row and changes only the name, the identification text and compass_all_ids.
    qel_imu9_variant v = makeQmt45279();
    v.name = "Qmt45379";
    v.id_text = "Device Identification fail - QMT45379 chip ID not recognized";
    v.compass_all_ids = 0;
    return v;
}

// The reduced build: no compass, doubled ranges, its own rates and stream.
constexpr qel_imu9_variant makeQmt45273() {
    qel_imu9_variant v = makeQmt45279();
    v.name = "Qmt45273";
    v.id_text = "Device Identification fail - QMT45273 chip ID not recognized";
    v.compass = 0;
    v.compass_all_ids = 0;
    v.st_base = 1310;
    v.initial_div = 18;
    v.event_rate_words = 0;
    v.accel_ranges = k45273AccelRangeG;
    v.gyro_ranges = k45273GyroRangeDps;
    v.accel_scale = k45273AccelScale;
    v.accel_scale_2 = k45273AccelScale2;
    v.reset_defaults = qel_imu9_45273_reset_defaults;
    v.stream = &qel_imu9_stream_45273;
    return v;
}

}  // namespace

// The rows are constexpr and are built at compile time, before any code runs.
const qel_imu9_variant qel_imu9_qmt45279 = makeQmt45279();
const qel_imu9_variant qel_imu9_qmt45379 = makeQmt45379();
const qel_imu9_variant qel_imu9_qmt45273 = makeQmt45273();

// The memset zeroes every cached register, flag and timestamp, so power_flags starts with the chip
// neither awake nor in low power. The bank caches are then set to unknown, so the first access
// always writes bank select. lp_reentry starts at 1, but low power stays unused until init_chip
// sets LP_ALLOWED.
void qel_imu9_init(qel_imu9* s, const qel_imu9_variant* variant, const SerifHal* serif) {
    std::memset(s, 0, sizeof *s);
    s->variant = variant;
    s->context = serif->context;
    s->read = serif->read_reg;
    s->write = serif->write_reg;
    s->max_read = serif->max_read_size;
    s->max_write = serif->max_write_size;
    s->is_spi = serif->serif_type == SERIF_TYPE_SPI ? 1 : 0;
    s->lp_reentry = 1;
    qel_imu9_reset_bank_cache(s);
}

int qel_imu9_serif_read(qel_imu9* s, uint8_t reg, uint8_t* data, uint32_t length) {
    return rawRead(s, reg, data, length);
}

int qel_imu9_serif_write(qel_imu9* s, uint8_t reg, const uint8_t* data, uint32_t length) {
    return rawWrite(s, reg, data, length);
}

int qel_imu9_whoami(qel_imu9* s, uint8_t* out) { return rawRead(s, REG_WHOAMI, out, 1); }

// Registers listed here are accessed without leaving low power. The power, interrupt-enable and
// FIFO registers count as safe only while batching is off.
int qel_imu9_is_lp_safe(const qel_imu9* s, uint16_t id) {
    switch (id) {
    case REG_INT_STATUS: case REG_INT_STATUS_1: case REG_SETUP_118: case REG_MEM_BANK:
    case REG_BANK_SEL:
        return 1;
    case REG_LP_CONFIG: case REG_PWR_MGMT_1: case REG_PWR_MGMT_2: case 15: case REG_INT_ENABLE:
    case REG_FIFO_COUNT: case REG_FIFO_COUNT + 1: case REG_FIFO_DATA:
        return s->batch_on == 0 ? 1 : 0;
    default:
        return 0;
    }
}

// Bank select is read and written directly, with no bank switch of its own. Masking with 0xCE
// clears bits 0, 4 and 5 and keeps the rest, and bank << 4 fills bits 4 and 5. For example, bank 2
// over a read of 0xFF writes 0xEE.
int qel_imu9_set_bank(qel_imu9* s, uint8_t bank) {
    if (bank == s->cur_bank) return 0;
    // The cache only ever holds a bank the chip is known to be in.
    s->cur_bank = QEL_IMU9_BANK_UNKNOWN;
    if (s->max_read == 0) return QEL_ERROR_WRONG_SIZE;
    if (s->read(s->context, REG_BANK_SEL, &s->bank_sel_cache, 1) != 0) return QEL_ERROR_TRANSPORT;
    s->bank_sel_cache = static_cast<uint8_t>((s->bank_sel_cache & 0xCE) | (bank << 4));
    if (s->max_write == 0) return QEL_ERROR_WRONG_SIZE;
    if (s->write(s->context, REG_BANK_SEL, &s->bank_sel_cache, 1) != 0) return QEL_ERROR_TRANSPORT;
    s->cur_bank = bank;
    return 0;
}

int qel_imu9_read_reg(qel_imu9* s, uint16_t id, uint32_t length, uint8_t* data) {
    return bankedAccess(s, id, length, data, nullptr);
}

int qel_imu9_write_reg(qel_imu9* s, uint16_t id, uint32_t length, const uint8_t* data) {
    return bankedAccess(s, id, length, nullptr, data);
}

int qel_imu9_write_reg_byte(qel_imu9* s, uint16_t id, uint8_t value) {
    return qel_imu9_write_reg(s, id, 1, &value);
}

// This path skips the wake-up and low-power handling. It exists for the power register itself:
// power_ctrl writes through it, and going through banked access would call power_ctrl again.
int qel_imu9_write_reg_nowake(qel_imu9* s, uint16_t id, uint8_t value) {
    const int bank = qel_imu9_set_bank(s, static_cast<uint8_t>(id >> 7));
    if (bank != 0) return bank;
    if (s->max_write == 0) return QEL_ERROR_WRONG_SIZE;
    return s->write(s->context, static_cast<uint8_t>(id & 0x7F), &value, 1) != 0 ? QEL_ERROR_TRANSPORT : 0;
}

int qel_imu9_read_mem(qel_imu9* s, uint16_t address, uint32_t length, uint8_t* data) {
    if (data == nullptr) return QEL_ERROR_UNSPECIFIED;
    return memoryAccess(s, address, length, data, nullptr);
}

int qel_imu9_write_mem(qel_imu9* s, uint16_t address, uint32_t length, const uint8_t* data) {
    if (data == nullptr) return QEL_ERROR_UNSPECIFIED;
    return memoryAccess(s, address, length, nullptr, data);
}

// The value is stored at the memory address high byte first.
int qel_imu9_write_word16(qel_imu9* s, uint16_t address, uint32_t value) {
    uint8_t b[2];
    return qel_imu9_write_mem(s, address, 2, qel_write_u16_be(value, b));
}

int qel_imu9_write_word32(qel_imu9* s, uint16_t address, uint32_t value) {
    uint8_t b[4];
    return qel_imu9_write_mem(s, address, 4, qel_write_u32_be(value, b));
}

// n is counted in 100-microsecond steps.
void qel_imu9_sleep_100us(uint32_t n) { qel_sleep_us(n * 100); }

// which 1 controls the sleep bit and which 2 controls the low-power enable; any other value does
// nothing. Each branch returns without a bus write when the cached flag already matches, and every
// change sent waits 100 µs afterwards.
int qel_imu9_power_ctrl(qel_imu9* s, int which, int on) {
    int rc = 0;
    if (which == 1) {
        if (on != 0) {
            if (awake(s)) return 0;
            s->pwr_mgmt_1 &= static_cast<uint8_t>(~PWR1_SLEEP);
            rc = writePwr1(s);
            s->power_flags |= QEL_IMU9_AWAKE;
        } else {
            if (!awake(s)) return 0;
            s->pwr_mgmt_1 |= PWR1_SLEEP;
            rc = writePwr1(s);
            s->power_flags &= static_cast<uint8_t>(~QEL_IMU9_AWAKE);
        }
        qel_imu9_sleep_100us(1);
        return rc;
    }
    if (which == 2) {
        // Until init_chip sets LP_ALLOWED near its end, low-power requests are ignored.
        if ((s->chip_flags & QEL_IMU9_LP_ALLOWED) == 0) return 0;
        if (on != 0) {
            // While lp_hold is in effect, accesses still leave low power but do not return to it,
            // so a series of writes stays out of low power until lp_resume.
            if (s->lp_reentry == 0 || lpEntered(s)) return 0;
            return enterLowPower(s);
        }
        if (!lpEntered(s)) return 0;
        s->pwr_mgmt_1 &= static_cast<uint8_t>(~PWR1_LP_EN);
        rc = writePwr1(s);
        s->power_flags &= static_cast<uint8_t>(~QEL_IMU9_LP_ENTERED);
        qel_imu9_sleep_100us(1);
        return rc;
    }
    return 0;
}

// Clears sleep, sets SPI-only on SPI, turns on all sensors in power management 2, and enables the
// motion processor and FIFO once an image is loaded. Last, it returns to low power if that is
// allowed and not held.
int qel_imu9_wake_chip(qel_imu9* s) {
    int rc = qel_imu9_power_ctrl(s, 1, 1);
    if (s->is_spi != 0) {
        s->user_ctrl |= USER_CTRL_SPI_ONLY;
        rc |= qel_imu9_write_reg_byte(s, REG_USER_CTRL, s->user_ctrl);
    }
    s->pwr_mgmt_2 = PWR2_ALL_ON;
    rc |= qel_imu9_write_reg_byte(s, REG_PWR_MGMT_2, s->pwr_mgmt_2);
    if ((s->chip_flags & QEL_IMU9_IMAGE_LOADED) != 0) {
        s->user_ctrl |= USER_CTRL_DMP_EN | USER_CTRL_FIFO_EN;
        rc |= qel_imu9_write_reg_byte(s, REG_USER_CTRL, s->user_ctrl);
    }
    if ((s->chip_flags & QEL_IMU9_LP_ALLOWED) != 0 && s->lp_reentry != 0 && !lpEntered(s)) {
        rc |= enterLowPower(s);
    }
    return rc;
}

void qel_imu9_lp_hold(qel_imu9* s) { s->lp_reentry = 0; }

// Clears the hold and enters low power at once when it is allowed and not yet entered.
int qel_imu9_lp_resume(qel_imu9* s) {
    s->lp_reentry = 1;
    if ((s->chip_flags & QEL_IMU9_LP_ALLOWED) != 0 && !lpEntered(s)) return enterLowPower(s);
    return 0;
}

void qel_imu9_reset_bank_cache(qel_imu9* s) {
    s->cur_bank = QEL_IMU9_BANK_UNKNOWN;
    s->cur_mem_bank = QEL_IMU9_MEM_BANK_UNKNOWN;
}

// After the 100 ms wait, the cache is rebuilt to match the chip. power_flags of 0 means the next
// access wakes the chip, and the unknown bank caches force bank select and the memory page to be
// written again.
int qel_imu9_soft_reset(qel_imu9* s) {
    const int rc = qel_imu9_write_reg_byte(s, REG_PWR_MGMT_1, PWR1_RESET);
    qel_sleep_ms(100);
    // The reset puts the chip to sleep out of low power and clears both bank registers.
    s->pwr_mgmt_1 = PWR1_SLEEP | 0x01;
    s->power_flags = 0;
    qel_imu9_reset_bank_cache(s);
    return rc;
}

// Nothing is written while the image-loaded flag is set. init_chip clears that flag first, so each
// setup loads again.
int qel_imu9_zpu_write_verify(qel_imu9* s, const uint8_t* image, uint32_t length, uint16_t address) {
    if ((s->chip_flags & QEL_IMU9_IMAGE_LOADED) != 0) return 0;
    // The sum is taken in 32 bits, so an image that would run past the 64 KiB space is refused
    // instead of wrapping.
    if (static_cast<uint32_t>(address) + length > 65536u) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "Image of %u bytes does not fit in motion-processor memory from address %u", length,
                address);
        return QEL_ERROR_UNSPECIFIED;
    }
    // Pieces of at most 16 bytes, each ending at the latest at the end of its memory bank.
    auto pieceAt = [&](uint32_t offset) {
        // Starting at address 0x90F8 with 40 bytes gives pieces of 8 (to the page end), 16 and 16.
        // A piece must not cross a page because memory access selects the page only once per call.
        const uint32_t toBankEnd = 256 - ((address + offset) & 0xFF);
        uint32_t n = length - offset;
        if (n > kPiece) n = kPiece;
        return n < toBankEnd ? n : toBankEnd;
    };
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t n = pieceAt(offset);
        const int rc = qel_imu9_write_mem(s, static_cast<uint16_t>(address + offset), n, image + offset);
        if (rc != 0) return rc;
        offset += n;
    }
    uint8_t back[kPiece];
    // The whole image is written before any of it is read back. Verification uses the same pieces
    // and reports the address of the first byte that differs.
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t n = pieceAt(offset);
        const int rc = qel_imu9_read_mem(s, static_cast<uint16_t>(address + offset), n, back);
        if (rc != 0) return rc;
        const uint8_t* differs = std::mismatch(back, back + n, image + offset).first;
        if (differs != back + n) {
            qel_msg(QEL_MSG_LEVEL_ERROR, "Motion-processor image differs when read back at address %u",
                    static_cast<unsigned>(address + offset + static_cast<uint32_t>(differs - back)));
            return QEL_ERROR_UNSPECIFIED;
        }
        offset += n;
    }
    return 0;
}

int qel_imu9_zpu_load(qel_imu9* s, const uint8_t* image, uint32_t length) {
    return qel_imu9_zpu_write_verify(s, image, length, IMAGE_ADDRESS);
}

// A null image with length 0 passes these checks and loads nothing. SPI is passed to init_chip as
// kind 2 and any other bus as kind 1. Every failure code becomes QEL_ERROR_UNSPECIFIED.
int qel_imu9_setup(qel_imu9* s, const uint8_t* image, uint32_t length) {
    // An image given with no bytes would start the processor on a program that is not there.
    if (image != nullptr && length == 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Motion-processor image holds no bytes: the motion processor cannot run it");
        return QEL_ERROR_UNSPECIFIED;
    }
    if (length > IMAGE_MAX_SIZE) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "Motion-processor image of %u bytes is too large: at most %u bytes fit from address %u",
                length, IMAGE_MAX_SIZE, IMAGE_ADDRESS);
        return QEL_ERROR_UNSPECIFIED;
    }
    return qel_imu9_init_chip(s, s->is_spi != 0 ? 2 : 1, image, length) != 0 ? QEL_ERROR_UNSPECIFIED : 0;
}

// Clearing power_flags and chip_flags makes the first register access wake the chip and stops low
// power until step 15. The image is marked loaded only when steps 2 to 7 all returned 0, because
// rc accumulates their failures.
int qel_imu9_init_chip(qel_imu9* s, uint8_t serif_kind, const uint8_t* image, uint32_t length) {
    // 1. Fresh power and cache block.
    s->lp_reentry = 1;
    s->compass_present = 0;
    s->power_flags = 0;
    s->lp_mode = 0;
    s->user_ctrl = 0;
    s->gyro_div = 0;
    s->accel_div = 0;
    s->gyro_fsr = 0;
    s->accel_fsr = 0;
    s->chip_flags = 0;
    s->timebase_trim = 0;
    s->pwr_mgmt_1 = 0x01;
    s->pwr_mgmt_2 = PWR2_ALL_OFF;
    s->serif_kind = serif_kind;
    s->gyro_scale_written = 0;  // the image load below rewrites word 304

    // USER_CTRL is read into the cache first, so that wake_chip ORs its bits into the chip's
    // current value.
    int rc = qel_imu9_read_reg(s, REG_USER_CTRL, 1, &s->user_ctrl);  // 2
    rc |= qel_imu9_wake_chip(s);                                     // 3
    uint8_t whoami = 0;
    rc |= qel_imu9_read_reg(s, REG_WHOAMI, 1, &whoami);              // 4
    rc |= qel_imu9_set_power_mode(s, 0);                             // 5
    s->user_ctrl = serif_kind == 2 ? USER_CTRL_SPI_ONLY : 0;         // 6
    rc |= qel_imu9_write_reg_byte(s, REG_USER_CTRL, s->user_ctrl);
    rc |= qel_imu9_zpu_load(s, image, length);                       // 7
    if (rc != 0) return rc;
    s->chip_flags |= QEL_IMU9_IMAGE_LOADED;                          // 8

    uint8_t b[2];
    rc |= qel_imu9_write_reg(s, REG_PROGRAM_START, 2, qel_write_u16_be(PROGRAM_START, b));  // 9
    for (uint16_t word : {W_OUT_CTL_1, W_OUT_CTL_2, W_DATA_INT_CTL, W_MOTION_EVENT_CTL, W_SENSORS_NEEDED}) {
        rc |= qel_imu9_write_word16(s, word, 0);                     // 10
    }
    rc |= qel_imu9_write_word16(s, W_SETUP_510, 800);
    rc |= qel_imu9_write_reg_byte(s, REG_INT_ENABLE, 0x02);          // 11
    rc |= qel_imu9_write_reg_byte(s, REG_INT_ENABLE_2, 0x01);
    rc |= qel_imu9_write_reg_byte(s, REG_SETUP_38, 0xE4);
    uint8_t v117 = 0;
    rc |= qel_imu9_read_reg(s, REG_SETUP_117, 1, &v117);
    rc |= qel_imu9_write_reg_byte(s, REG_SETUP_117, static_cast<uint8_t>(v117 | 0x08));
    // The starting dividers come from the variant (19, or 18 for the 45273) and are written to
    // both the gyro and accel divider registers.
    s->gyro_div = s->variant->initial_div;                           // 12
    rc |= qel_imu9_write_reg_byte(s, REG_GYRO_DIV, s->gyro_div);
    s->accel_div = s->variant->initial_div;
    rc |= qel_imu9_write_reg(s, REG_ACCEL_DIV, 2, qel_write_u16_be(s->accel_div, b));
    // Only variants with event rate words write them, which excludes the 45273.
    if (s->variant->event_rate_words != 0) {
        rc |= qel_imu9_write_word16(s, W_PEDOMETER_RATE, 0);         // 13: 56 Hz
        rc |= qel_imu9_write_word16(s, W_B2S_RATE, 0);
    }
    rc |= qel_imu9_write_reg_byte(s, REG_SETUP_118, 0);              // 14
    // The FIFO reset register is written with bit 0 set, then with it cleared.
    rc |= qel_imu9_write_reg_byte(s, REG_FIFO_RESET, 0x1F);
    rc |= qel_imu9_write_reg_byte(s, REG_FIFO_RESET, 0x1E);
    rc |= qel_imu9_write_reg_byte(s, REG_SETUP_102, 0);
    rc |= qel_imu9_write_reg_byte(s, REG_SETUP_103, 0);
    // Low power becomes allowed only here, so all of the set-up above ran out of low power. The
    // chip is then sent into low power.
    s->chip_flags |= QEL_IMU9_LP_ALLOWED;                            // 15
    rc |= qel_imu9_power_ctrl(s, 2, 1);
    s->pwr_mgmt_2 = PWR2_ALL_OFF;                                    // 16
    rc |= qel_imu9_write_reg_byte(s, REG_PWR_MGMT_2, s->pwr_mgmt_2);
    // With every sensor off and the sleep bit set, the cache records the chip as asleep, so the
    // next register access wakes it.
    rc |= qel_imu9_power_ctrl(s, 1, 0);                             // 17: left asleep
    return rc;
}
