#pragma once
// The plainest chip model: 256 byte registers with auto-increment (wrapping after 0xFF), a log of
// the accesses, and nothing else. It always acknowledges; every simulated bus master can serve it.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "sim/chip/chip_model.h"

namespace qelsim {

class RegisterFileChip : public ChipModel {
public:
    struct Access {
        bool write;
        uint8_t reg;
        uint32_t length;
    };

    RegisterFileChip() { std::memset(regs_, 0, sizeof regs_); }

    ChipXfer readRegs(uint8_t reg, uint8_t* out, uint32_t n) override {
        std::lock_guard<std::mutex> guard(lock_);
        for (uint32_t i = 0; i < n; ++i) out[i] = regs_[static_cast<uint8_t>(reg + i)];
        log_.push_back({false, reg, n});
        return ChipXfer::ok(n);
    }
    ChipXfer writeRegs(uint8_t reg, const uint8_t* data, uint32_t n) override {
        std::lock_guard<std::mutex> guard(lock_);
        for (uint32_t i = 0; i < n; ++i) regs_[static_cast<uint8_t>(reg + i)] = data[i];
        log_.push_back({true, reg, n});
        return ChipXfer::ok(n);
    }

    // Direct access for tests (not logged).
    uint8_t get(uint8_t reg) {
        std::lock_guard<std::mutex> guard(lock_);
        return regs_[reg];
    }
    void set(uint8_t reg, uint8_t value) {
        std::lock_guard<std::mutex> guard(lock_);
        regs_[reg] = value;
    }
    std::vector<Access> accesses() {
        std::lock_guard<std::mutex> guard(lock_);
        return log_;
    }

private:
    std::mutex lock_;
    uint8_t regs_[256];
    std::vector<Access> log_;
};

// A register file whose next accesses fail as queued: each queued ChipXfer answers one
// readRegs/writeRegs (its data bytes before the failure still move); then it behaves again.
class FailingRegisterFileChip : public RegisterFileChip {
public:
    void failNext(ChipXfer xfer) {
        std::lock_guard<std::mutex> guard(failLock_);
        failures_.push_back(xfer);
    }
    ChipXfer readRegs(uint8_t reg, uint8_t* out, uint32_t n) override {
        ChipXfer failure;
        if (!nextFailure(failure)) return RegisterFileChip::readRegs(reg, out, n);
        RegisterFileChip::readRegs(reg, out, failure.count < n ? failure.count : n);
        return failure;
    }
    ChipXfer writeRegs(uint8_t reg, const uint8_t* data, uint32_t n) override {
        ChipXfer failure;
        if (!nextFailure(failure)) return RegisterFileChip::writeRegs(reg, data, n);
        RegisterFileChip::writeRegs(reg, data, failure.count < n ? failure.count : n);
        return failure;
    }

private:
    bool nextFailure(ChipXfer& failure) {
        std::lock_guard<std::mutex> guard(failLock_);
        if (failures_.empty()) return false;
        failure = failures_.front();
        failures_.erase(failures_.begin());
        return true;
    }
    std::mutex failLock_;
    std::vector<ChipXfer> failures_;
};

}  // namespace qelsim
