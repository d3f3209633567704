// Banked registers, LP_EN, power states and the memory window of the sensor hubs.
#include <algorithm>
#include <cstring>

#include "device/errors.h"
#include "device/platform.h"
#include "targets/shub/qmt15xxx.h"
#include "targets/shub/qmt15xxx_lp_guard.h"

namespace {

// A soft reset is given up to 20 polls 100 ms apart for the hub to clear the reset bit.
constexpr int kSoftResetPolls = 20;
constexpr uint32_t kSoftResetPollMs = 100;
constexpr uint32_t kSettleMs = 10;
constexpr uint32_t kM0StartMs = 100;
constexpr uint8_t kM0Start = 0x08;
constexpr uint8_t kM0StartSpi = 0x01;
constexpr uint8_t kM0DebugStart = 5;

// Selects the bank for the access and gives the register as it goes out on the bus.
int selectBank(qel_qmt15xxx_state* s, uint8_t bank, uint8_t reg, uint8_t* busReg) {
    // On SPI only bit 0 of the bank is used. Register bit 7 moves into bank bit 1 and is stripped
    // from the register. For example, FLASH_CFG (252) in bank 0 becomes bank byte 2 and bus
    // register 0x7C. Other buses send bank and register as given.
    uint8_t bankByte = bank;
    *busReg = reg;
    if (s->serif.is_spi) {
        bankByte = bank & 1;
        if (reg & 0x80) {
            bankByte |= 2;
            *busReg = reg & 0x7F;
        }
    }
    // The bank register is written only when the cached bank differs. The cache starts at 0xFF, so
    // the first access always writes it.
    if (bankByte != s->select->bank) {
        if (s->serif.max_write_size == 0) return QEL_ERROR_WRONG_SIZE;
        if (s->serif.write_reg(s->serif.context, QEL_QMT15XXX_REG_BANK, &bankByte, 1) != 0) {
            return QEL_ERROR_TRANSPORT;
        }
        // The cache is updated only after a successful write, so a failed write is retried on the
        // next access.
        s->select->bank = bankByte;
    }
    return 0;
}

// The memory address goes out big-endian, unlike the little-endian fields of the load and DMA
// code.
void writeBe32(uint32_t v, uint8_t* out) {
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

int readPower(qel_qmt15xxx_state* s, uint8_t* v) {
    return qel_qmt15xxx_read_reg(s, 0, QEL_QMT15XXX_REG_POWER, v, 1);
}
int writePower(qel_qmt15xxx_state* s, uint8_t v) {
    return qel_qmt15xxx_write_reg(s, 0, QEL_QMT15XXX_REG_POWER, &v, 1);
}

}  // namespace

qel_qmt15xxx_serif qel_qmt15xxx_serif_from_hal(const SerifHal& hal) {
    return qel_qmt15xxx_serif{hal.context, hal.read_reg, hal.write_reg, hal.max_read_size, hal.max_write_size,
                              hal.serif_type == SERIF_TYPE_SPI ? 1u : 0u};
}

// Clears the whole state, including the LP nesting. The bank and FIFO cache starts at 0xFF so the
// first access of each selects again, and select points at the state's own cache.
void qel_qmt15xxx_init(qel_qmt15xxx_state* s, const qel_qmt15xxx_serif* serif, uint32_t variant,
                       uint8_t* buffer, uint32_t buffer_size, uint8_t status_mask,
                       qel_qmt15xxx_data_cb data_cb, void* data_cb_owner) {
    std::memset(s, 0, sizeof(*s));
    s->serif = *serif;
    s->variant = variant;
    s->buffer = buffer;
    s->buffer_size = buffer_size;
    s->status_mask = status_mask;
    s->data_cb = data_cb;
    s->data_cb_owner = data_cb_owner;
    s->own_select.bank = 0xFF;
    s->own_select.fifo = 0xFF;
    s->select = &s->own_select;
    qel_qmt15xxx_clear_lp_state(s);
}

// s then reads and updates other's bank and FIFO cache through the pointer, so other's state must
// stay alive while s is used.
void qel_qmt15xxx_share_select_cache(qel_qmt15xxx_state* s, qel_qmt15xxx_state* other) {
    s->select = other->select;
}

int qel_qmt15xxx_read_reg(qel_qmt15xxx_state* s, uint8_t bank, uint8_t reg, uint8_t* buf, uint32_t length) {
    uint8_t busReg = 0;
    int rc = selectBank(s, bank, reg, &busReg);
    if (rc != 0) return rc;
    // The size check comes after the bank select, so a refused read may still have changed the
    // bank.
    if (length > s->serif.max_read_size) return QEL_ERROR_WRONG_SIZE;
    return s->serif.read_reg(s->serif.context, busReg, buf, length) == 0 ? 0 : QEL_ERROR_TRANSPORT;
}

int qel_qmt15xxx_write_reg(qel_qmt15xxx_state* s, uint8_t bank, uint8_t reg, const uint8_t* buf,
                           uint32_t length) {
    uint8_t busReg = 0;
    int rc = selectBank(s, bank, reg, &busReg);
    if (rc != 0) return rc;
    if (length > s->serif.max_write_size) return QEL_ERROR_WRONG_SIZE;
    // The power register of bank 0 takes every write twice.
    const int times = (bank == 0 && reg == QEL_QMT15XXX_REG_POWER) ? 2 : 1;
    for (int i = 0; i < times; ++i) {
        if (s->serif.write_reg(s->serif.context, busReg, buf, length) != 0) return QEL_ERROR_TRANSPORT;
    }
    return 0;
}

// A read-modify-write in two bus accesses. On the power register, the write half goes out twice.
int qel_qmt15xxx_set_reg_bits(qel_qmt15xxx_state* s, uint8_t bank, uint8_t reg, uint8_t bits) {
    uint8_t v = 0;
    int rc = qel_qmt15xxx_read_reg(s, bank, reg, &v, 1);
    if (rc != 0) return rc;
    v |= bits;
    return qel_qmt15xxx_write_reg(s, bank, reg, &v, 1);
}

int qel_qmt15xxx_clear_reg_bits(qel_qmt15xxx_state* s, uint8_t bank, uint8_t reg, uint8_t bits) {
    uint8_t v = 0;
    int rc = qel_qmt15xxx_read_reg(s, bank, reg, &v, 1);
    if (rc != 0) return rc;
    v &= static_cast<uint8_t>(~bits);
    return qel_qmt15xxx_write_reg(s, bank, reg, &v, 1);
}

int qel_qmt15xxx_read_whoami(qel_qmt15xxx_state* s, uint8_t* out) {
    return qel_qmt15xxx_read_reg(s, 0, QEL_QMT15XXX_REG_WHOAMI, out, 1);
}

void qel_qmt15xxx_clear_lp_state(qel_qmt15xxx_state* s) {
    s->lp_inhibit_count = 0;
    s->lp_saved = 0;
}

// Only the outermost inhibit reads the power register and clears LP_EN, remembering whether it was
// set. Only the matching outermost release sets it again, and only if it was set and no_lp is
// clear. Inhibit, inhibit, release writes nothing; the second release restores LP_EN.
int qel_qmt15xxx_inhibit_lp_en(qel_qmt15xxx_state* s, int inhibit) {
    if (inhibit) {
        if (++s->lp_inhibit_count != 1) return 0;
        // Cleared before the read, so a failed read leaves nothing to restore, while the count
        // stays raised.
        s->lp_saved = 0;
        uint8_t v = 0;
        int rc = readPower(s, &v);
        if (rc != 0) return rc;
        s->lp_saved = v & QEL_QMT15XXX_POWER_LP_EN;
        if (s->lp_saved) return writePower(s, static_cast<uint8_t>(v & ~QEL_QMT15XXX_POWER_LP_EN));
        return 0;
    }
    if (s->lp_inhibit_count == 0) return 0;  // unbalanced release: nothing held
    if (--s->lp_inhibit_count != 0) return 0;
    if (s->lp_saved && !s->no_lp) {
        return qel_qmt15xxx_set_reg_bits(s, 0, QEL_QMT15XXX_REG_POWER, QEL_QMT15XXX_POWER_LP_EN);
    }
    return 0;
}

int qel_qmt15xxx_set_lp_en(qel_qmt15xxx_state* s, int on) {
    // While inhibited, requests are dropped rather than deferred. The release restores only the
    // saved state.
    if (s->lp_inhibit_count != 0) return 0;
    if (on) {
        if (s->no_lp) return 0;
        return qel_qmt15xxx_set_reg_bits(s, 0, QEL_QMT15XXX_REG_POWER, QEL_QMT15XXX_POWER_LP_EN);
    }
    return qel_qmt15xxx_clear_reg_bits(s, 0, QEL_QMT15XXX_REG_POWER, QEL_QMT15XXX_POWER_LP_EN);
}

// Sets SLEEP4 and clears SLEEP0 in one write, adding LP_EN unless inhibited or no_lp. Any failure
// is reported as a transport error.
int qel_qmt15xxx_sleep(qel_qmt15xxx_state* s) {
    uint8_t v = 0;
    if (readPower(s, &v) != 0) return QEL_ERROR_TRANSPORT;
    v = static_cast<uint8_t>((v & ~QEL_QMT15XXX_POWER_SLEEP0) | QEL_QMT15XXX_POWER_SLEEP4);
    if (s->lp_inhibit_count == 0 && !s->no_lp) v |= QEL_QMT15XXX_POWER_LP_EN;
    return writePower(s, v) == 0 ? 0 : QEL_ERROR_TRANSPORT;
}

// Clears both sleep bits and then gives the hub 10 ms before the next access.
int qel_qmt15xxx_wake(qel_qmt15xxx_state* s) {
    uint8_t v = 0;
    if (readPower(s, &v) != 0) return QEL_ERROR_TRANSPORT;
    v &= static_cast<uint8_t>(~(QEL_QMT15XXX_POWER_SLEEP0 | QEL_QMT15XXX_POWER_SLEEP4));
    if (writePower(s, v) != 0) return QEL_ERROR_TRANSPORT;
    qel_sleep_ms(kSettleMs);
    return 0;
}

int qel_qmt15xxx_soft_reset(qel_qmt15xxx_state* s) {
    // Writes only the reset bit, so every other power bit is written as 0.
    int rc = writePower(s, QEL_QMT15XXX_POWER_SOFT_RESET);
    if (rc != 0) return rc;
    // The reset may clear the FIFO selection; the next FIFO access selects again.
    s->select->fifo = 0xFF;
    qel_sleep_ms(kSettleMs);
    for (int i = 0; i < kSoftResetPolls; ++i) {
        uint8_t v = 0;
        rc = readPower(s, &v);
        if (rc != 0) return rc;
        if ((v & QEL_QMT15XXX_POWER_SOFT_RESET) == 0) return 0;
        qel_sleep_ms(kSoftResetPollMs);
    }
    return QEL_ERROR_TIMEOUT;
}

// Wakes the hub and clears LP_EN unless it is inhibited. It then sets the start bits (plus the SPI
// bit on SPI) and optionally writes the debug start value. set_lp_en(1) does nothing while
// inhibited or with no_lp. A 100 ms wait follows before returning.
int qel_qmt15xxx_start_m0(qel_qmt15xxx_state* s, int debug) {
    int rc = qel_qmt15xxx_wake(s);
    if (rc != 0) return rc;
    if (s->lp_inhibit_count == 0) {
        rc = qel_qmt15xxx_clear_reg_bits(s, 0, QEL_QMT15XXX_REG_POWER, QEL_QMT15XXX_POWER_LP_EN);
        if (rc != 0) return rc;
    }
    const uint8_t bits = s->serif.is_spi ? (kM0Start | kM0StartSpi) : kM0Start;
    if (qel_qmt15xxx_set_reg_bits(s, 0, QEL_QMT15XXX_REG_M0_CTRL, bits) != 0) return QEL_ERROR_TRANSPORT;
    if (debug) {
        const uint8_t v = kM0DebugStart;
        if (qel_qmt15xxx_write_reg(s, 0, QEL_QMT15XXX_REG_M0_DEBUG, &v, 1) != 0) return QEL_ERROR_TRANSPORT;
    }
    rc = qel_qmt15xxx_set_lp_en(s, 1);
    if (rc != 0) return rc;
    qel_sleep_ms(kM0StartMs);
    return 0;
}

namespace {

// Moves length bytes through a streaming window register in chunks of at most maxChunk.
template <typename Buf, typename Move>
int chunked(Buf buf, uint32_t length, uint32_t maxChunk, Move move) {
    // A zero chunk limit with bytes to move would never progress, so it is refused.
    if (length > 0 && maxChunk == 0) return QEL_ERROR_WRONG_SIZE;
    for (uint32_t done = 0; done < length;) {
        // Length 70 with a limit of 32 gives accesses of 32, 32 and 6 bytes, all to the same
        // window register.
        const uint32_t n = std::min(maxChunk, length - done);
        const int rc = move(buf + done, n);
        if (rc != 0) return rc;
        done += n;
    }
    return 0;
}

}  // namespace

int qel_qmt15xxx_read_window(qel_qmt15xxx_state* s, uint8_t reg, uint8_t* buf, uint32_t length) {
    return chunked(buf, length, s->serif.max_read_size,
                   [s, reg](uint8_t* p, uint32_t n) { return qel_qmt15xxx_read_reg(s, 0, reg, p, n); });
}

int qel_qmt15xxx_write_window(qel_qmt15xxx_state* s, uint8_t reg, const uint8_t* buf, uint32_t length) {
    return chunked(buf, length, s->serif.max_write_size,
                   [s, reg](const uint8_t* p, uint32_t n) { return qel_qmt15xxx_write_reg(s, 0, reg, p, n); });
}

namespace {

// The memory window: the address, then the bytes, with LP_EN inhibited around both.
template <typename Buf, typename Window>
int memAccess(qel_qmt15xxx_state* s, uint32_t address, Buf buf, uint32_t length, uint32_t maxChunk,
              Window window) {
    // Checked before the guard so no inhibition is taken for a refused access.
    if (length > 0 && maxChunk == 0) return QEL_ERROR_WRONG_SIZE;
    Qmt15xxxLpInhibit guard(s);
    int rc = guard.result();
    if (rc != 0) return guard.release(rc);
    uint8_t addr[4];
    writeBe32(address, addr);
    // The address goes in one four-byte register write, so max_write_size must be at least 4.
    rc = qel_qmt15xxx_write_reg(s, 0, QEL_QMT15XXX_REG_MEM_ADDR, addr, 4);
    if (rc == 0) rc = window(s, QEL_QMT15XXX_REG_MEM_DATA, buf, length);
    // A negative error from the address or data phase wins. Otherwise the release's own result is
    // returned.
    return guard.release(rc);
}

}  // namespace

int qel_qmt15xxx_read_mem(qel_qmt15xxx_state* s, uint32_t address, uint8_t* buf, uint32_t length) {
    return memAccess(s, address, buf, length, s->serif.max_read_size, qel_qmt15xxx_read_window);
}

int qel_qmt15xxx_write_mem(qel_qmt15xxx_state* s, uint32_t address, const uint8_t* buf, uint32_t length) {
    return memAccess(s, address, buf, length, s->serif.max_write_size, qel_qmt15xxx_write_window);
}
