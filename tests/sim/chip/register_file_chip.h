#pragma once
// The plainest chip model: 256 byte registers with auto-increment (wrapping after 0xFF), a log of
// the accesses, and nothing else.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "sim/chip/sim_chip.h"

class RegisterFileChip {
public:
    struct Access {
        bool write;
        uint8_t reg;
        uint32_t length;
    };

    RegisterFileChip() { std::memset(regs_, 0, sizeof regs_); }

    SimChip chip() { return SimChip{this, &RegisterFileChip::readThunk, &RegisterFileChip::writeThunk}; }

    void read(uint8_t reg, uint8_t* out, uint32_t n) {
        std::lock_guard<std::mutex> guard(lock_);
        for (uint32_t i = 0; i < n; ++i) out[i] = regs_[static_cast<uint8_t>(reg + i)];
        log_.push_back({false, reg, n});
    }
    void write(uint8_t reg, const uint8_t* data, uint32_t n) {
        std::lock_guard<std::mutex> guard(lock_);
        for (uint32_t i = 0; i < n; ++i) regs_[static_cast<uint8_t>(reg + i)] = data[i];
        log_.push_back({true, reg, n});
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
    static void readThunk(void* self, uint8_t reg, uint8_t* out, uint32_t n) {
        static_cast<RegisterFileChip*>(self)->read(reg, out, n);
    }
    static void writeThunk(void* self, uint8_t reg, const uint8_t* data, uint32_t n) {
        static_cast<RegisterFileChip*>(self)->write(reg, data, n);
    }

    std::mutex lock_;
    uint8_t regs_[256];
    std::vector<Access> log_;
};
