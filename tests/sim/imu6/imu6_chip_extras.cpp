// The extras of the 6-axis chip model: the I2C master and its auxiliary compass, register bank 1,
// FSYNC, the OIS port of the second interface, and the motion-processor memory and program.
#include <mutex>

#include "sim/imu6/imu6_chip.h"
#include "targets/imu6/imu6_zpu_check.h"

namespace imu6sim {

namespace {

constexpr uint8_t kSmplrtDiv = 25;
constexpr uint8_t kConfig = 26;
constexpr uint8_t kSlave0Addr = 37;     // slave n: 37 + 3n address, 38 + 3n register, 39 + 3n control
constexpr uint8_t kDelayDiv = 52;
constexpr uint8_t kFsyncStatus = 66;
constexpr uint8_t kExtData = 73;
constexpr uint8_t kExtDataEnd = 97;     // external data 73..96
constexpr uint8_t kFsyncValue = 95;
constexpr uint8_t kSlave0Out = 99;
constexpr uint8_t kDelayCtrl = 103;
constexpr uint8_t kUserCtrl = 106;
constexpr uint8_t kMemBank = 109;
constexpr uint8_t kMemAddr = 110;
constexpr uint8_t kOisEnable = 112;     // bit 1 (extras); program start high byte (memory)
constexpr uint8_t kBankSel = 118;
constexpr uint8_t kOisData = 8;         // second interface: 8-13

}  // namespace

void Imu6Chip::configureExtras() {
    compass_.configure(settings_.compass);
    if (build_.memory) memory_.assign(size_t{settings_.memoryBanks} * imu6_zpu::kBankSize, 0);
}

bool Imu6Chip::inBank1(uint8_t reg) const {
    return build_.extras && reg != kBankSel && (regs_[kBankSel] & 0x20) != 0;
}

bool Imu6Chip::masterOnLocked() const {
    return build_.extras && (regs_[kUserCtrl] & 0x20) != 0 && awakeLocked();
}

// With no axis on there are no samples, yet the master keeps its rhythm of one cycle per sample
// period while it is on and the chip awake.
void Imu6Chip::tickMasterAlone(uint64_t t) {
    if (!masterOnLocked()) {
        lastMasterUs_ = t;
        return;
    }
    const uint64_t period = (1u + regs_[kSmplrtDiv]) * 1000u;
    while (t - lastMasterUs_ >= period) {
        lastMasterUs_ += period;
        masterCycle(false);
    }
}

// Slaves 0, 1, 2 in order. A delayed slave (103 bit n) runs only every (52 + 1) cycles; the cycle
// of a rising enable restarts that count. A read slave's bytes land in the external data from 73
// in slave order; a write slave sends its data-out byte.
void Imu6Chip::masterCycle(bool rising) {
    ++masterCycles_;
    if (rising) delayCount_ = 0;
    const bool delayedRun = delayCount_ % (1u + (regs_[kDelayDiv] & 0x1F)) == 0;
    ++delayCount_;
    uint32_t ext = kExtData;
    for (int n = 0; n < 3; ++n) {
        const uint8_t control = regs_[kSlave0Addr + 3 * n + 2];
        if ((control & 0x80) == 0) continue;
        const uint8_t address = regs_[kSlave0Addr + 3 * n];
        const uint8_t reg = regs_[kSlave0Addr + 3 * n + 1];
        const uint8_t length = control & 0x0F;
        const bool read = (address & 0x80) != 0;
        const bool runs = (regs_[kDelayCtrl] & (1u << n)) == 0 || delayedRun;
        if (read) {
            if (ext + length > kExtDataEnd) continue;
            if (runs) {
                uint8_t bytes[16] = {};
                if (compass_.answers(address & 0x7F)) compass_.read(reg, bytes, length);
                for (uint8_t i = 0; i < length; ++i) regs_[ext + i] = bytes[i];
            }
            ext += length;
        } else if (runs && compass_.answers(address & 0x7F)) {
            compass_.write(reg, regs_[kSlave0Out + n]);
        }
    }
}

uint8_t Imu6Chip::compassPartSize() const {
    if (!build_.extras || (regs_[35] & 0x01) == 0) return 0;
    return regs_[kSlave0Addr + 2] & 0x0F;
}

void Imu6Chip::appendCompassPart(std::vector<uint8_t>& rec) const {
    const uint8_t n = compassPartSize();
    for (uint8_t i = 0; i < n; ++i) rec.push_back(regs_[kExtData + i]);
}

void Imu6Chip::tickFsync(uint64_t t) {
    if (!build_.extras || settings_.fsyncEveryMs == 0) {
        lastFsyncUs_ = t;
        return;
    }
    const uint64_t every = uint64_t{settings_.fsyncEveryMs} * 1000;
    while (t - lastFsyncUs_ >= every) {
        lastFsyncUs_ += every;
        if ((regs_[kConfig] & 0x38) != 0) {
            ++fsyncCount_;
            regs_[kFsyncStatus] |= 0x01;
            regs_[kFsyncValue] = static_cast<uint8_t>(fsyncCount_ >> 8);
            regs_[kFsyncValue + 1] = static_cast<uint8_t>(fsyncCount_);
        }
    }
}

bool Imu6Chip::fsync(uint16_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    if (!build_.extras || (regs_[kConfig] & 0x38) == 0) return false;
    regs_[kFsyncStatus] |= 0x01;
    regs_[kFsyncValue] = static_cast<uint8_t>(value >> 8);
    regs_[kFsyncValue + 1] = static_cast<uint8_t>(value);
    return true;
}

bool Imu6Chip::auxRead(uint8_t reg, uint8_t* out, uint32_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    BusTime busTime(totals_);
    advance();
    if (failSecondary_ || !build_.extras) return false;
    ++auxReads_;
    const bool on = (regs_[kOisEnable] & 0x02) != 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t r = static_cast<uint8_t>(reg + i);
        if (r >= kOisData && r < kOisData + 6) {
            const uint16_t v = on ? static_cast<uint16_t>(settings_.ois[(r - kOisData) / 2]) : 0;
            out[i] = static_cast<uint8_t>((r - kOisData) % 2 == 0 ? v >> 8 : v);
        } else {
            out[i] = regs_[r];
        }
    }
    return true;
}

bool Imu6Chip::auxWrite(uint8_t /*reg*/, const uint8_t* /*data*/, uint32_t /*n*/) {
    std::lock_guard<std::mutex> guard(lock_);
    // The OIS port takes no configuration here: writes are acknowledged and dropped.
    return !failSecondary_ && build_.extras;
}

void Imu6Chip::failSecondary(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    failSecondary_ = on;
}

uint64_t Imu6Chip::auxReads() {
    std::lock_guard<std::mutex> guard(lock_);
    return auxReads_;
}

AuxCompass Imu6Chip::compass() {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    return compass_;
}

uint64_t Imu6Chip::masterCycles() {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    return masterCycles_;
}

uint8_t Imu6Chip::bank1(uint8_t r) {
    std::lock_guard<std::mutex> guard(lock_);
    return bank1_[r];
}

void Imu6Chip::setBank1(uint8_t r, uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    bank1_[r] = value;
}

// ---- motion-processor memory ----

uint8_t Imu6Chip::memoryRead() {
    const uint32_t address = uint32_t{regs_[kMemBank]} << 8 | regs_[kMemAddr];
    regs_[kMemAddr] = static_cast<uint8_t>(regs_[kMemAddr] + 1);
    if (address >= memory_.size()) {
        violations_.push_back("memory read beyond the last bank at " + std::to_string(address));
        return 0xFF;
    }
    const uint8_t v = memory_[address];
    return static_cast<int>(address) == settings_.corruptAddress ? static_cast<uint8_t>(v ^ 0x01) : v;
}

void Imu6Chip::memoryWrite(uint8_t value) {
    const uint32_t address = uint32_t{regs_[kMemBank]} << 8 | regs_[kMemAddr];
    regs_[kMemAddr] = static_cast<uint8_t>(regs_[kMemAddr] + 1);
    if (address >= memory_.size()) {
        violations_.push_back("memory write beyond the last bank at " + std::to_string(address));
        return;
    }
    memory_[address] = value;
}

// The loaded program, started at its entry point, answers the check word; a dead one does nothing.
void Imu6Chip::runProgram() {
    ++programRuns_;
    const uint16_t start = static_cast<uint16_t>(regs_[kOisEnable] << 8 | regs_[kOisEnable + 1]);
    if (settings_.programDead || start != imu6_zpu::kProgramStart) return;
    const uint32_t at = imu6_zpu::kCheckWordAddress;
    const uint32_t to = imu6_zpu::kAnswerAddress;
    if (memory_.size() < at + 4) return;
    const uint32_t word = uint32_t{memory_[at]} << 24 | uint32_t{memory_[at + 1]} << 16 |
                          uint32_t{memory_[at + 2]} << 8 | memory_[at + 3];
    const uint32_t answer = imu6_zpu::imu6_zpu_answer(word);
    for (int i = 0; i < 4; ++i) memory_[to + i] = static_cast<uint8_t>(answer >> (24 - 8 * i));
}

std::vector<uint8_t> Imu6Chip::memory(uint32_t address, uint32_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < n && address + i < memory_.size(); ++i) out.push_back(memory_[address + i]);
    return out;
}

void Imu6Chip::setMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < bytes.size() && address + i < memory_.size(); ++i) memory_[address + i] = bytes[i];
}

uint64_t Imu6Chip::programRuns() {
    std::lock_guard<std::mutex> guard(lock_);
    return programRuns_;
}

}  // namespace imu6sim
