/*
 * Implements the 9-axis chip's bus behaviour. Each read and write first runs the I2C master and
 * motion catch-up. It then goes through faulted, which counts every transfer and may answer -1,
 * and through the strict-mode checks, which record violations. Finally it goes to the memory port,
 * the FIFO port or readOne/writeOne register by register. Everything observable lives in
 * Imu9State, which is either the chip's own or external storage, so counters can be read back
 * later through readStateFile. serifFor puts the chip behind a SerifHal through two plain
 * callbacks.
 */
#include "imu9_chip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace imu9sim {

namespace {

// Bank-0 register numbers: FIFO data port, memory address, memory data port and memory bank, plus
// the bank select, which is seen in every bank.
constexpr uint8_t kFifoPort = 114;
constexpr uint8_t kMemStart = 124;
constexpr uint8_t kMemPort = 125;
constexpr uint8_t kMemBank = 126;
constexpr uint8_t kBankSel = 127;

// Ids are bank * 128 + register, and writeOne refuses writes to any of these as violations.
bool readOnly(uint16_t id) {
    return id == 0 || id == 24 || id == 25 || (id >= 45 && id <= 56) || (id >= 59 && id <= 82) ||
           id == 112 || id == 113 || (id >= 130 && id <= 132) || (id >= 142 && id <= 144) || id == 168;
}

// Formats a byte as 0x with at least two upper-case hex digits, for violation messages.
std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

}  // namespace

// With null state the embedded own_ is used. Counters are zeroed here and not in powerOnReset, so
// a reset written by the host through register 6 keeps the run's statistics. attachCompass runs
// after the registers are reset.
Imu9Chip::Imu9Chip(Imu9State* state) : state_(state != nullptr ? state : &own_) {
    powerOnReset();
    state_->transfers = state_->memBankWrites = state_->resets = state_->violations = 0;
    state_->transfersAtFirstSleep = 0;
    state_->packetsQueued = state_->packetsDropped = state_->fifoResets = state_->fifoBytesRead = 0;
    state_->statusReads = state_->countReads = state_->countsNonZero = state_->fifoReads = state_->lpExits = 0;
    state_->transfersAtFirstStatus = 0;
    state_->atLastPoll = {};
    std::memset(state_->partsQueued, 0, sizeof state_->partsQueued);
    std::memset(state_->partsRead, 0, sizeof state_->partsRead);
    state_->everRan = 0;
    attachCompass(0x0C, 37);
}

// Restores registers, processor memory, bank select, the program flag, the FIFO and sensor group
// timing. It then reapplies the configured WHO_AM_I, trim and factory codes, so setWhoami, setTrim
// and setFactoryCodes survive a reset. Counters, faults and the log are not touched.
void Imu9Chip::powerOnReset() {
    // The magic is what readStateFile checks to accept the block.
    std::memcpy(state_->magic, "IMU9SIM1", 8);
    std::memset(state_->regs, 0, sizeof state_->regs);
    std::memset(state_->mem, 0, sizeof state_->mem);
    state_->bankSel = 0;
    state_->programValid = 0;
    emptyFifo();
    accel_ = Group{};
    gyro_ = Group{};
    // Reset values; the full-scale registers reset to codes other than the set-up's.
    state_->regs[0][0] = whoami_;
    state_->regs[0][6] = 0x41;            // asleep
    state_->regs[2][1] = 0x80;            // 257: gyroscope code 0, bit 7 kept by the driver
    state_->regs[2][20] = 0x40;           // 276: accelerometer code 0, bit 6 kept
    state_->regs[2][2] = 0x3F;            // 258: self-test bits set
    state_->regs[2][21] = 0x1F;           // 277
    state_->regs[1][40] = trim_;          // 168
    for (int i = 0; i < 3; ++i) {
        state_->regs[1][2 + i] = gyroCodes_[static_cast<size_t>(i)];    // 130-132
        state_->regs[1][14 + i] = accelCodes_[static_cast<size_t>(i)];  // 142-144
    }
}

void Imu9Chip::setBus(bool spi, uint32_t maxRead, uint32_t maxWrite) {
    spi_ = spi;
    maxRead_ = maxRead;
    maxWrite_ = maxWrite;
}

void Imu9Chip::setWhoami(uint8_t value) {
    whoami_ = value;
    state_->regs[0][0] = value;
}

void Imu9Chip::setTrim(uint8_t value) {
    trim_ = value;
    state_->regs[1][40] = value;
}

void Imu9Chip::setStatus(uint8_t r24, uint8_t r25) {
    state_->regs[0][24] = r24;
    state_->regs[0][25] = r25;
}

// Stored as a big-endian 32-bit word at memory address 864; a negative count keeps its
// two's-complement bits.
void Imu9Chip::setStepCount(int32_t count) { setWord32(864, static_cast<uint32_t>(count)); }

// Big-endian: address a gets the high byte. The uint16_t cast wraps a + 1, so a = 0xFFFF puts the
// low byte at address 0.
void Imu9Chip::setWord16(uint16_t a, uint16_t value) {
    state_->mem[a] = static_cast<uint8_t>(value >> 8);
    state_->mem[static_cast<uint16_t>(a + 1)] = static_cast<uint8_t>(value);
}

void Imu9Chip::setWord32(uint16_t a, uint32_t value) {
    setWord16(a, static_cast<uint16_t>(value >> 16));
    setWord16(static_cast<uint16_t>(a + 2), static_cast<uint16_t>(value));
}

// Transfer numbers are absolute: after 10 transfers, failTransfer(1) fails transfer 11, the next
// one faulted counts.
void Imu9Chip::failTransfer(uint32_t n) { failAt_.insert(state_->transfers + n); }
void Imu9Chip::failRegister(uint8_t bank, uint8_t reg) { failRegs_.insert({bank, reg}); }
void Imu9Chip::failAfter(uint64_t timeUs) { failAfter_ = timeUs; }
// A count of 0 would be decremented past zero in faulted and never expire, so it is not stored.
void Imu9Chip::failSpan(uint64_t timeUs, uint32_t count) {
    if (count != 0) failSpans_.push_back({timeUs, count});
}
void Imu9Chip::failAccess(uint8_t bank, uint8_t reg, uint32_t nth) { failNth_.push_back({{bank, reg}, nth}); }
void Imu9Chip::corruptReadback(uint16_t address, uint8_t xorMask) { corrupt_.push_back({address, xorMask}); }

void Imu9Chip::clearFaults() {
    failAt_.clear();
    failRegs_.clear();
    failAfter_ = UINT64_MAX;
    failSpans_.clear();
    failNth_.clear();
    corrupt_.clear();
}

// Bits 7-8 of id pick the bank and bits 0-6 the register, and register 127 of any bank is the
// shared bankSel. Example: id 336 is bank 2, register 80.
uint8_t Imu9Chip::reg(uint16_t id) const {
    const uint8_t r = id & 0x7F;
    return r == kBankSel ? state_->bankSel : state_->regs[(id >> 7) & 3][r];
}

void Imu9Chip::setReg(uint16_t id, uint8_t value) {
    const uint8_t r = id & 0x7F;
    if (r == kBankSel) {
        state_->bankSel = value;
    } else {
        state_->regs[(id >> 7) & 3][r] = value;
    }
}

uint16_t Imu9Chip::word16(uint16_t a) const {
    return static_cast<uint16_t>((state_->mem[a] << 8) | state_->mem[static_cast<uint16_t>(a + 1)]);
}

uint32_t Imu9Chip::word32(uint16_t a) const {
    return (static_cast<uint32_t>(word16(a)) << 16) | word16(static_cast<uint16_t>(a + 2));
}

// Running needs a program loaded through the memory port, ids 336 and 337 at 0x10 and 0x00, both
// top bits of register 3 set, and the chip awake.
bool Imu9Chip::processorRunning() const {
    return state_->programValid != 0 && reg(336) == 0x10 && reg(337) == 0x00 && (reg(3) & 0xC0) == 0xC0 &&
           !asleep();
}

void Imu9Chip::violation(const std::string& text) {
    violations_.push_back(text);
    ++state_->violations;
}

// The transfer is counted first, so failAt_ compares against this transfer's own number. Every
// failNth_ entry for the register is decremented up to the first that reaches zero, which fires
// and is removed. Only the first failSpans_ entry whose start time has passed uses up one
// transfer. Any single rule firing fails the transfer.
bool Imu9Chip::faulted(uint8_t bank, uint8_t reg) {
    ++state_->transfers;
    bool nth = false;
    for (auto it = failNth_.begin(); it != failNth_.end(); ++it) {
        if (it->first == std::make_pair(bank, reg) && --it->second == 0) {
            failNth_.erase(it);
            nth = true;
            break;
        }
    }
    bool span = false;
    for (auto it = failSpans_.begin(); it != failSpans_.end(); ++it) {
        if (now_ >= it->first) {
            // The loop breaks right after the erase, so the erased iterator is never advanced.
            if (--it->second == 0) failSpans_.erase(it);
            span = true;
            break;
        }
    }
    return nth || span || failAt_.count(state_->transfers) != 0 || failRegs_.count({bank, reg}) != 0 ||
           now_ >= failAfter_;
}

// Failed transfers are logged too; a failed read passes n = 0 because its buffer holds nothing.
void Imu9Chip::record(bool write, uint8_t reg, const uint8_t* bytes, uint32_t n, bool failed) {
    if (!logEnabled_) return;
    log_.push_back(Transfer{write, bank(), reg, std::vector<uint8_t>(bytes, bytes + n), now_, failed});
}

// Registers the chip serves in low-power mode; the second set only while not batching. The
// power register itself and the bank select are always reachable: they are how the host leaves
// low power.
bool Imu9Chip::lpSafe(uint8_t bank, uint8_t reg, bool write) const {
    if (reg == kBankSel || (bank == 0 && reg == 6 && write)) return true;
    if (bank != 0) return false;
    switch (reg) {
    case 24: case 25: case 118: case 126:
        return true;
    case 5: case 6: case 7: case 15: case 16: case 112: case 113: case 114:
        return !batchMode();
    default:
        return false;
    }
}

// The memory registers 124-126 are refused both asleep and in low power. Other registers are
// refused only in low power, when lpSafe says no. At most one violation is recorded per transfer,
// named by its starting register.
void Imu9Chip::checkAccess(uint8_t bank, uint8_t reg, bool write) {
    const uint16_t id = static_cast<uint16_t>(bank * 128 + reg);
    if (bank == 0 && reg >= kMemStart && reg <= kMemBank && (asleep() || lowPower())) {
        violation("memory register " + std::to_string(id) + (asleep() ? " while asleep" : " in low power"));
    } else if (lowPower() && !lpSafe(bank, reg, write)) {
        violation("register " + std::to_string(id) + " in low power" + (batchMode() ? " (batching)" : ""));
    }
}

// Status registers clear on read and 45-56 come from the self-test model. 112-113 return the count
// latched in read, not the live FIFO size.
uint8_t Imu9Chip::readOne(uint8_t bank, uint8_t reg) {
    if (reg == kBankSel) return state_->bankSel;
    if (bank == 0) {
        switch (reg) {
        case 24: case 25: {
            const uint8_t v = state_->regs[0][reg];
            state_->regs[0][reg] = 0;  // read to clear
            return v;
        }
        case 45: case 46: case 47: case 48: case 49: case 50:
        case 51: case 52: case 53: case 54: case 55: case 56:
            return selfTestByte(reg);
        case 112: return latchedCount_[0];
        case 113: return latchedCount_[1];
        default: break;
        }
    }
    return state_->regs[bank][reg];
}

// Bank select is handled before the read-only check because 127 is writable in every bank. A write
// with the reset bit (id 6 bit 7) reinitialises the chip and discards the rest of the value. The
// first sleep with a program loaded records the transfer count once. Clearing bit 5 while it was
// set counts one low-power exit.
void Imu9Chip::writeOne(uint8_t bank, uint8_t reg, uint8_t value) {
    const uint16_t id = static_cast<uint16_t>(bank * 128 + reg);
    if (reg == kBankSel) {
        state_->bankSel = value;
        return;
    }
    if (readOnly(id)) {
        violation("write of read-only register " + std::to_string(id));
        return;
    }
    if (id == 6 && (value & 0x80) != 0) {
        ++state_->resets;
        powerOnReset();
        return;
    }
    if (id == 6 && (value & 0x40) != 0 && state_->programValid != 0 && state_->transfersAtFirstSleep == 0) {
        state_->transfersAtFirstSleep = state_->transfers;
    }
    if (id == 6 && (state_->regs[0][6] & 0x20) != 0 && (value & 0x20) == 0) ++state_->lpExits;
    // The FIFO reset is counted even when setFifoResetIgnored keeps the bytes.
    if (id == 104 && (value & 0x01) != 0) {
        ++state_->fifoResets;
        if (!resetIgnored_) emptyFifo();
    }
    // The value is stored before masterSwitched so the master sees the new setting. The early
    // return skips the generic store below.
    if (id == 3) {
        const uint8_t before = state_->regs[0][3];
        state_->regs[0][3] = value;
        masterSwitched(before, value);
        return;
    }
    if (id == kMemBank) ++state_->memBankWrites;
    state_->regs[bank][reg] = value;
}

// The address is register 126 * 256 + register 124, and 124 advances after each byte, wrapping
// inside the bank. Example: bank 3, start 0xFE, n = 3 accesses 0x3FE, 0x3FF, then 0x300, with one
// violation at the wrap. Writing address 144 marks the program valid. Reads XOR every matching
// corrupt mask into the returned byte, leaving memory unchanged.
void Imu9Chip::memoryPort(bool write, uint8_t* inout, uint32_t n) {
    uint8_t& start = state_->regs[0][kMemStart];
    const uint8_t memBank = state_->regs[0][kMemBank];
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t address = static_cast<uint16_t>(memBank * 256 + start);
        if (write) {
            state_->mem[address] = inout[i];
            if (address == 144) state_->programValid = 1;
        } else {
            uint8_t v = state_->mem[address];
            for (const auto& c : corrupt_) {
                if (c.first == address) v ^= c.second;
            }
            inout[i] = v;
        }
        if (start == 0xFF && i + 1 < n) violation("memory access crosses the end of bank " + std::to_string(memBank));
        start = static_cast<uint8_t>(start + 1);
    }
}

// Catch-up runs before the fault check, so time-driven state advances even for a failed transfer,
// and a failed read leaves out untouched. Reads starting at 24, 25, 112 or 113 first generate the
// packets due, so status and count reflect now.
int Imu9Chip::read(uint8_t reg, uint8_t* out, uint32_t n) {
    masterCatchUp();
    motionCatchUp();
    const uint8_t b = bank();
    const uint8_t r = reg & 0x7F;
    if (faulted(b, r)) {
        record(false, reg, out, 0, true);
        return -1;
    }
    if (n > maxRead_) violation("read of " + std::to_string(n) + " bytes above the maximum");
    if (reg & 0x80) violation("read of bus register " + hex(reg) + " outside the bank");
    checkAccess(b, r, false);
    if (b == 0 && (r == 24 || r == 25 || r == 112 || r == 113)) generate();
    if (b == 0 && r == 24) {
        // faulted already counted this read, so subtracting one gives the transfers before it.
        if (state_->statusReads == 0) state_->transfersAtFirstStatus = state_->transfers - 1;
        ++state_->statusReads;
    }
    if (b == 0 && r == kFifoPort) ++state_->fifoReads;
    const bool windowEnds = b == 0 && (r == 24 || r == kFifoPort);
    // True whenever the read covers 112 or 113, e.g. r = 110 with n = 4, or r = 113 with n = 1
    // (but not r = 111 with n = 1). The count is latched once here, and readOne serves both bytes
    // from the latch.
    if (b == 0 && r <= 113 && r + n > 112) {
        if (beforeCountRead_) beforeCountRead_();
        const uint16_t count = fifoCount();
        ++state_->countReads;
        if (count != 0) ++state_->countsNonZero;
        latchedCount_[0] = static_cast<uint8_t>(count >> 8);
        latchedCount_[1] = static_cast<uint8_t>(count);
    }
    if (b == 0 && r == kMemPort) {
        memoryPort(false, out, n);
    } else if (b == 0 && r == kFifoPort) {
        // Past the bytes queued the port reads zeros.
        const uint32_t queued = static_cast<uint32_t>(std::min<size_t>(n, fifo_.size()));
        std::copy(fifo_.begin(), fifo_.begin() + queued, out);
        fifo_.erase(fifo_.begin(), fifo_.begin() + queued);
        dequeue(queued);
        std::fill(out + queued, out + n, uint8_t{0});
        state_->fifoBytesRead += queued;
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            // One violation is recorded, then the index wraps to register 0 of the same bank.
            if (r + i == 128) violation("read runs past register 127");
            out[i] = readOne(b, static_cast<uint8_t>((r + i) & 0x7F));
        }
    }
    record(false, reg, out, n, false);
    // The snapshot is taken after this read's counters changed, so atLastPoll includes it.
    if (windowEnds) {
        state_->atLastPoll = {state_->transfers, state_->statusReads, state_->countReads, state_->countsNonZero,
                              state_->fifoReads, state_->fifoBytesRead, state_->lpExits};
    }
    return 0;
}

// The SPI bit-7 case skips faulted but still counts a transfer. Unlike a read, a successful write
// is logged before its checks and effects.
int Imu9Chip::write(uint8_t reg, const uint8_t* data, uint32_t n) {
    masterCatchUp();
    motionCatchUp();
    if (spi_ && (reg & 0x80) != 0) {
        // On the wire this is a read: nothing is written.
        ++state_->transfers;
        violation("SPI write with bit 7 set in register " + hex(reg));
        record(true, reg, data, n, true);
        return 0;
    }
    const uint8_t b = bank();
    const uint8_t r = reg & 0x7F;
    if (faulted(b, r)) {
        record(true, reg, data, n, true);
        return -1;
    }
    record(true, reg, data, n, false);
    if (n > maxWrite_) violation("write of " + std::to_string(n) + " bytes above the maximum");
    if (reg & 0x80) violation("write of bus register " + hex(reg) + " outside the bank");
    checkAccess(b, r, true);
    if (b == 0 && r == kMemPort) {
        // memoryPort takes a mutable buffer, so the const data is copied.
        std::vector<uint8_t> copy(data, data + n);
        memoryPort(true, copy.data(), n);
    } else if (b == 0 && r == kFifoPort) {
        violation("write of the FIFO port");
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            if (r + i == 128) violation("write runs past register 127");
            writeOne(b, static_cast<uint8_t>((r + i) & 0x7F), data[i]);
        }
    }
    // everRan latches on once any write leaves the processor running.
    if (processorRunning()) state_->everRan = 1;
    generate();  // what was due before this write, and a group switched on starts ticking now
    return 0;
}

// The struct is read as raw bytes. A short file or a wrong magic fails, while bytes beyond the
// struct's size are not read.
bool readStateFile(const std::string& path, Imu9State& out, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot open " + path;
        return false;
    }
    const size_t got = std::fread(&out, 1, sizeof out, f);
    std::fclose(f);
    if (got != sizeof out || std::memcmp(out.magic, "IMU9SIM1", 8) != 0) {
        error = path + " is not a 9-axis chip state file";
        return false;
    }
    return true;
}

namespace {

// The context is the chip pointer serifFor places in the HAL.
int serifRead(void* context, uint8_t reg, uint8_t* buffer, uint32_t length) {
    return static_cast<Imu9Chip*>(context)->read(reg, buffer, length);
}

int serifWrite(void* context, uint8_t reg, const uint8_t* buffer, uint32_t length) {
    return static_cast<Imu9Chip*>(context)->write(reg, buffer, length);
}

}  // namespace

// The chip learns the bus type and maxima before the HAL is returned, so the strict SPI and size
// checks apply from the first transfer.
SerifHal serifFor(Imu9Chip& chip, uint32_t serifType, uint32_t maxRead, uint32_t maxWrite) {
    chip.setBus(serifType == SERIF_TYPE_SPI, maxRead, maxWrite);
    return SerifHal{serifRead, serifWrite, maxRead, maxWrite, serifType, &chip};
}

}  // namespace imu9sim
