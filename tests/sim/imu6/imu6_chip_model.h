#pragma once
// The chip model on the common chip-model interface, so that every simulated bus master reaches
// it: the Total Phase library (Aardvark I2C, Cheetah SPI), the UART-to-SPI bridge board and the
// FT4222 master. The chip's own transfer interface does the work; a transfer it refuses is a NACK
// (on SPI a refused read answers 0xFF bytes and a refused write is lost).
#include <cstdint>
#include <memory>

#include "sim/chip/chip_model.h"
#include "sim/imu6/imu6_chip.h"

namespace imu6sim {

class Imu6ChipModel : public qelsim::ChipModel {
public:
    // Over a chip the caller keeps (it must outlive this model).
    explicit Imu6ChipModel(Imu6Chip& chip) : chip_(&chip) {}
    // Over a chip of its own.
    explicit Imu6ChipModel(std::unique_ptr<Imu6Chip> chip) : owned_(std::move(chip)), chip_(owned_.get()) {}
    // Over a chip it shares with other models (the same chip on two buses).
    explicit Imu6ChipModel(std::shared_ptr<Imu6Chip> chip) : shared_(std::move(chip)), chip_(shared_.get()) {}

    qelsim::ChipXfer readRegs(uint8_t reg, uint8_t* out, uint32_t n) override {
        return chip_->read(reg, out, n) ? qelsim::ChipXfer::ok(n) : qelsim::ChipXfer::nack();
    }
    qelsim::ChipXfer writeRegs(uint8_t reg, const uint8_t* data, uint32_t n) override {
        return chip_->write(reg, data, n) ? qelsim::ChipXfer::ok(n) : qelsim::ChipXfer::nack();
    }

    Imu6Chip& chip() { return *chip_; }

private:
    std::unique_ptr<Imu6Chip> owned_;
    std::shared_ptr<Imu6Chip> shared_;
    Imu6Chip* chip_;
};

// The chip's second interface (the OIS port) on the chip-model interface: a refused transfer is
// a NACK, as on the first.
class Imu6SecondaryModel : public qelsim::ChipModel {
public:
    explicit Imu6SecondaryModel(std::shared_ptr<Imu6Chip> chip) : chip_(std::move(chip)) {}

    qelsim::ChipXfer readRegs(uint8_t reg, uint8_t* out, uint32_t n) override {
        return chip_->auxRead(reg, out, n) ? qelsim::ChipXfer::ok(n) : qelsim::ChipXfer::nack();
    }
    qelsim::ChipXfer writeRegs(uint8_t reg, const uint8_t* data, uint32_t n) override {
        return chip_->auxWrite(reg, data, n) ? qelsim::ChipXfer::ok(n) : qelsim::ChipXfer::nack();
    }

private:
    std::shared_ptr<Imu6Chip> chip_;
};

}  // namespace imu6sim
