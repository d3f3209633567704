#include "sim/imu6/imu6_chip.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace imu6sim {

namespace {

// Registers with a behaviour of their own.
constexpr uint8_t kSmplrtDiv = 25;
constexpr uint8_t kAccelConfig = 28;
constexpr uint8_t kFifoEn = 35;
constexpr uint8_t kIntEnable = 56;
constexpr uint8_t kIntStatus = 58;
constexpr uint8_t kIntelCtrl = 105;
constexpr uint8_t kUserCtrl = 106;
constexpr uint8_t kPwrMgmt1 = 107;
constexpr uint8_t kPwrMgmt2 = 108;
constexpr uint8_t kMemPort = 111;
constexpr uint8_t kFifoCountH = 114;
constexpr uint8_t kFifoCountL = 115;
constexpr uint8_t kFifoData = 116;
constexpr uint8_t kWhoami = 117;

constexpr uint8_t kResetBit = 0x80;
constexpr uint8_t kSleepBit = 0x40;


bool awakeSafe(uint8_t reg) {
    switch (reg) {
        case 25: case 29: case 30: case 55: case 56: case 107: case 108: case 114: case 115: case 116:
            return true;
        default:
            return false;
    }
}

bool isPort(uint8_t reg) { return reg == kMemPort || reg == kFifoData; }

void putBe16(std::vector<uint8_t>& out, int16_t v) {
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

unsigned long parseNumber(const std::string& text) {
    size_t used = 0;
    const unsigned long v = std::stoul(text, &used, 0);
    if (used != text.size()) throw std::invalid_argument("bad number '" + text + "'");
    return v;
}

}  // namespace

// A function-local table: the simulated vendor library builds chips from its configuration while
// it is loaded, before the statics of this file may be initialised.
const std::vector<ChipBuild>& chipBuilds() {
    static const std::vector<ChipBuild> builds = {
        {"qmt45254", 0x71, 0x41, false, true, false},
        {"qmt45251", 0x73, 0x41, false, true, false},
        {"qmt450xx", 0x98, 0x40, true, false, true},
        {"qat45295", 0x12, 0x40, true, false, true},
        {"qmt45258", 0x19, 0x40, true, false, true},
        {"qmt45253", 0x68, 0x40, true, false, false},
    };
    return builds;
}

const ChipBuild* chipBuild(const std::string& name) {
    for (const ChipBuild& b : chipBuilds()) {
        if (name == b.name) return &b;
    }
    return nullptr;
}

Imu6Chip::Imu6Chip(const ChipBuild& build, ChipSettings settings, Clock clock)
    : build_(build), settings_(settings), clock_(std::move(clock)), whoami_(build.whoami) {
    resetRegisters();
    resetBusy_ = 0;  // powered up and settled
    lastSampleUs_ = lastMotionUs_ = now();
}

uint64_t Imu6Chip::now() const {
    if (clock_) return clock_();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void Imu6Chip::resetRegisters() {
    for (uint8_t& r : regs_) r = 0;
    regs_[kPwrMgmt1] = build_.resetValue;
    fifo_.clear();
    resetBusy_ = settings_.resetBusyReads;
}

bool Imu6Chip::awakeLocked() const { return (regs_[kPwrMgmt1] & (kSleepBit | kResetBit)) == 0 && resetBusy_ == 0; }
bool Imu6Chip::accelOnLocked() const { return (regs_[kPwrMgmt2] & 0x38) != 0x38; }
bool Imu6Chip::anyAxisOnLocked() const { return (regs_[kPwrMgmt2] & 0x3F) != 0x3F; }

bool Imu6Chip::armed() const {
    return (regs_[kIntelCtrl] & 0xC0) == 0xC0 && (regs_[kIntEnable] & 0xE0) == 0xE0;
}

void Imu6Chip::advance() {
    const uint64_t t = now();
    if (!awakeLocked() || !anyAxisOnLocked()) {
        lastSampleUs_ = t;
        lastMotionUs_ = t;
        return;
    }
    const uint64_t period = (1u + regs_[kSmplrtDiv]) * 1000u;
    while (t - lastSampleUs_ >= period) {
        lastSampleUs_ += period;
        sampleOnce();
    }
    if (settings_.motionEveryMs != 0) {
        const uint64_t every = uint64_t{settings_.motionEveryMs} * 1000;
        while (t - lastMotionUs_ >= every) {
            lastMotionUs_ += every;
            if (armed() && accelOnLocked()) regs_[kIntStatus] |= 0xE0;
        }
    }
}

void Imu6Chip::sampleOnce() {
    ++samples_;
    regs_[kIntStatus] |= 0x01;
    if ((regs_[kUserCtrl] & 0x40) != 0 && regs_[kFifoEn] != 0) appendRecord();
}

void Imu6Chip::appendRecord() {
    const uint8_t content = regs_[kFifoEn];
    const bool accelOn = accelOnLocked();
    const bool gyroOn = (regs_[kPwrMgmt2] & 0x07) != 0x07;
    const int16_t oneG = static_cast<int16_t>(16384 >> ((regs_[kAccelConfig] >> 3) & 3));
    const int16_t accel[3] = {accelOn ? int16_t{12} : int16_t{0}, accelOn ? int16_t{-8} : int16_t{0},
                              accelOn ? oneG : int16_t{0}};
    const int16_t gyro[3] = {gyroOn ? int16_t{5} : int16_t{0}, gyroOn ? int16_t{-3} : int16_t{0},
                             gyroOn ? int16_t{2} : int16_t{0}};
    const int16_t temperature = 0x0F00;
    std::vector<uint8_t> rec;
    if (content & 0x08) for (int16_t v : accel) putBe16(rec, v);
    if (build_.olderRecord) {
        if (content & 0x18) putBe16(rec, temperature);
        if (content & 0x10) for (int16_t v : gyro) putBe16(rec, v);
    } else {
        if (content & 0x80) putBe16(rec, temperature);
        if (content & 0x40) putBe16(rec, gyro[0]);
        if (content & 0x20) putBe16(rec, gyro[1]);
        if (content & 0x10) putBe16(rec, gyro[2]);
    }
    if (fifo_.size() + rec.size() > settings_.fifoCapacity) {
        regs_[kIntStatus] |= 0x10;  // overflow: the new record is dropped
        return;
    }
    fifo_.insert(fifo_.end(), rec.begin(), rec.end());
}

bool Imu6Chip::faulted(bool isWrite, uint8_t reg) {
    ++transfers_;
    if (failAt_ != 0 && transfers_ == failAt_) return true;
    if (failRegister_ >= 0 && failRegister_ == reg) return true;
    return isWrite ? failWrites_ : failReads_;
}

void Imu6Chip::record(bool isWrite, uint8_t reg, const uint8_t* data, uint32_t n) {
    Transfer t{isWrite, reg, std::vector<uint8_t>(data, data + n), now()};
    if (n > settings_.maxTransfer) {
        violations_.push_back(std::string(isWrite ? "write" : "read") + " of " + std::to_string(n) +
                              " bytes at register " + std::to_string(reg) + " above the maximum of " +
                              std::to_string(settings_.maxTransfer));
    }
    if (!tracePath_.empty()) {
        if (FILE* f = std::fopen(tracePath_.c_str(), "a")) {
            std::fprintf(f, "%llu %c 0x%02x", static_cast<unsigned long long>(t.timeUs), isWrite ? 'W' : 'R', reg);
            for (uint8_t b : t.bytes) std::fprintf(f, " %02x", b);
            std::fprintf(f, "\n");
            std::fclose(f);
        }
    }
    trace_.push_back(std::move(t));
}

uint8_t Imu6Chip::readOne(uint8_t reg) {
    switch (reg) {
        case kPwrMgmt1:
            if (settings_.resetNeverCompletes || resetBusy_ > 0) {
                if (resetBusy_ > 0) --resetBusy_;
                return kResetBit;
            }
            return regs_[kPwrMgmt1];
        case kIntStatus: {
            const uint8_t v = regs_[kIntStatus];
            regs_[kIntStatus] = 0;
            return v;
        }
        case kFifoData:
            if (fifo_.empty()) {
                ++underflows_;
                return 0xFF;
            } else {
                const uint8_t v = fifo_.front();
                fifo_.erase(fifo_.begin());
                return v;
            }
        case kWhoami: return whoami_;
        default: return regs_[reg];
    }
}

void Imu6Chip::writeOne(uint8_t reg, uint8_t value) {
    switch (reg) {
        case kPwrMgmt1:
            if (value & kResetBit) {
                resetRegisters();
                return;
            }
            regs_[reg] = value;
            return;
        case kUserCtrl:
            if (value & 0x04) fifo_.clear();
            regs_[reg] = static_cast<uint8_t>(value & ~0x04);
            return;
        case kIntStatus:
        case kFifoCountH:
        case kFifoCountL:
        case kWhoami:
            return;  // read-only
        case kFifoData:
            return;  // the host does not feed the FIFO
        default:
            regs_[reg] = value;
    }
}

bool Imu6Chip::read(uint8_t reg, uint8_t* out, uint32_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    if (faulted(false, reg)) return false;
    // The FIFO count is one snapshot per transfer.
    const uint32_t count = build_.fifoCountInBytes ? static_cast<uint32_t>(fifo_.size()) : 0;
    uint32_t records = 0;
    if (!build_.fifoCountInBytes) {
        // Records of the current layout: the size of one record follows register 35.
        const uint8_t c = regs_[kFifoEn];
        uint32_t size = 0;
        if (c & 0x08) size += 6;
        if (build_.olderRecord) {
            if (c & 0x18) size += 2;
            if (c & 0x10) size += 6;
        } else {
            if (c & 0x80) size += 2;
            if (c & 0x40) size += 2;
            if (c & 0x20) size += 2;
            if (c & 0x10) size += 2;
        }
        records = size ? static_cast<uint32_t>(fifo_.size()) / size : 0;
    }
    const uint32_t shown = build_.fifoCountInBytes ? count : records;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t r = isPort(reg) ? reg : static_cast<uint8_t>(reg + i);
        if (r == kFifoCountH) {
            out[i] = static_cast<uint8_t>(shown >> 8);
        } else if (r == kFifoCountL) {
            out[i] = static_cast<uint8_t>(shown);
        } else {
            out[i] = readOne(r);
        }
    }
    record(false, reg, out, n);
    return true;
}

bool Imu6Chip::write(uint8_t reg, const uint8_t* data, uint32_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    if (faulted(true, reg)) return false;
    record(true, reg, data, n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t r = isPort(reg) ? reg : static_cast<uint8_t>(reg + i);
        const bool asleepNow = (regs_[kPwrMgmt1] & kSleepBit) != 0;
        if (build_.writesNeedAwake && asleepNow && !awakeSafe(r)) {
            violations_.push_back("write of register " + std::to_string(r) + " while asleep");
        }
        writeOne(r, data[i]);
    }
    dumpRegisters();
    return true;
}

void Imu6Chip::dumpRegisters() {
    if (registersPath_.empty()) return;
    if (FILE* f = std::fopen(registersPath_.c_str(), "w")) {
        for (int r = 0; r < 256; ++r) std::fprintf(f, "%02x%c", regs_[r], (r % 16 == 15) ? '\n' : ' ');
        std::fclose(f);
    }
}

void Imu6Chip::failRegister(int reg) {
    std::lock_guard<std::mutex> guard(lock_);
    failRegister_ = reg;
}

void Imu6Chip::failTransfer(uint64_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    failAt_ = n == 0 ? 0 : transfers_ + n;
}

void Imu6Chip::failWrites(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    failWrites_ = on;
}

void Imu6Chip::failReads(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    failReads_ = on;
}

void Imu6Chip::setResetNeverCompletes(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_.resetNeverCompletes = on;
}

void Imu6Chip::setWhoami(uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    whoami_ = value;
}

bool Imu6Chip::motion(uint8_t axes) {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    if (!armed() || !awakeLocked() || !accelOnLocked()) return false;
    if (axes & 1) regs_[kIntStatus] |= 0x80;
    if (axes & 2) regs_[kIntStatus] |= 0x40;
    if (axes & 4) regs_[kIntStatus] |= 0x20;
    return (axes & 7) != 0;
}

uint8_t Imu6Chip::reg(uint8_t r) {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    return r == kWhoami ? whoami_ : regs_[r];
}

void Imu6Chip::setReg(uint8_t r, uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    regs_[r] = value;
}

std::vector<Transfer> Imu6Chip::trace() {
    std::lock_guard<std::mutex> guard(lock_);
    return trace_;
}

void Imu6Chip::clearTrace() {
    std::lock_guard<std::mutex> guard(lock_);
    trace_.clear();
}

std::vector<std::string> Imu6Chip::violations() {
    std::lock_guard<std::mutex> guard(lock_);
    return violations_;
}

uint32_t Imu6Chip::fifoBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    return static_cast<uint32_t>(fifo_.size());
}

uint32_t Imu6Chip::underflows() {
    std::lock_guard<std::mutex> guard(lock_);
    return underflows_;
}

bool Imu6Chip::asleep() {
    std::lock_guard<std::mutex> guard(lock_);
    return !awakeLocked();
}

bool Imu6Chip::accelSampling() {
    std::lock_guard<std::mutex> guard(lock_);
    return awakeLocked() && accelOnLocked();
}

bool Imu6Chip::gyroSampling() {
    std::lock_guard<std::mutex> guard(lock_);
    return awakeLocked() && (regs_[kPwrMgmt2] & 0x07) != 0x07;
}

bool Imu6Chip::accelCycle() {
    std::lock_guard<std::mutex> guard(lock_);
    return (regs_[kPwrMgmt1] & 0x20) != 0;
}

bool Imu6Chip::gyroCycle() {
    std::lock_guard<std::mutex> guard(lock_);
    return (regs_[30] & 0x80) != 0;
}

uint64_t Imu6Chip::samples() {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    return samples_;
}

void Imu6Chip::setOutputFiles(const std::string& tracePath, const std::string& registersPath) {
    std::lock_guard<std::mutex> guard(lock_);
    tracePath_ = tracePath;
    registersPath_ = registersPath;
    dumpRegisters();
}

std::unique_ptr<Imu6Chip> makeChip(const std::vector<std::string>& words) {
    if (words.empty()) throw std::invalid_argument("imu6: expected a chip build");
    const ChipBuild* build = chipBuild(words[0]);
    if (build == nullptr) throw std::invalid_argument("imu6: unknown chip build '" + words[0] + "'");
    ChipSettings settings;
    int whoami = -1;
    std::string trace, regs;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        const size_t eq = w.find('=');
        const std::string key = w.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
        if (key == "resetnever" && eq == std::string::npos) {
            settings.resetNeverCompletes = true;
        } else if (eq == std::string::npos || value.empty()) {
            throw std::invalid_argument("imu6: bad setting '" + w + "'");
        } else if (key == "whoami") {
            const unsigned long v = parseNumber(value);
            if (v > 0xFF) throw std::invalid_argument("imu6: whoami above 0xFF");
            whoami = static_cast<int>(v);
        } else if (key == "resetreads") {
            settings.resetBusyReads = static_cast<int>(parseNumber(value));
        } else if (key == "motion") {
            settings.motionEveryMs = static_cast<uint32_t>(parseNumber(value));
        } else if (key == "maxtransfer") {
            settings.maxTransfer = static_cast<uint32_t>(parseNumber(value));
        } else if (key == "trace") {
            trace = value;
        } else if (key == "regs") {
            regs = value;
        } else {
            throw std::invalid_argument("imu6: unknown setting '" + key + "'");
        }
    }
    auto chip = std::make_unique<Imu6Chip>(*build, settings);
    if (whoami >= 0) chip->setWhoami(static_cast<uint8_t>(whoami));
    if (!trace.empty() || !regs.empty()) chip->setOutputFiles(trace, regs);
    return chip;
}

}  // namespace imu6sim
