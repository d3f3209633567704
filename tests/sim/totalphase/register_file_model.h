#pragma once
// The plainest chip on a Total Phase bus: the shared register file (256 registers with
// auto-increment, every access logged), reached through the default bus decoding.
#include "chip_model.h"
#include "sim/chip/register_file_chip.h"

namespace tpsim {

class RegisterFileModel : public ChipModel {
public:
    bool readRegs(uint8_t reg, uint8_t* out, uint32_t n) override {
        registers_.read(reg, out, n);
        return true;
    }
    bool writeRegs(uint8_t reg, const uint8_t* data, uint32_t n) override {
        registers_.write(reg, data, n);
        return true;
    }
    RegisterFileChip& registers() { return registers_; }

private:
    RegisterFileChip registers_;
};

}  // namespace tpsim
