/*
 * Default bus decoding shared by chip models, turning bus traffic into register bursts. spiSelect
 * restarts the SPI frame. spiShift then reads the read flag and register from the frame's first
 * byte and turns every later shift into one readRegs or writeRegs call at the next register.
 * i2cWrite sets the register pointer from its first byte, and i2cRead carries on from that
 * pointer. A SimChipModel forwards bursts to its SimChip and acknowledges every one.
 */
#include "chip_model.h"

#include <cstring>

namespace tpsim {

namespace {
constexpr uint8_t kSpiReadFlag = 0x80;
constexpr uint8_t kSpiRegisterMask = 0x7F;
}  // namespace

ChipModel::~ChipModel() = default;

void ChipModel::spiSelect(bool /*active*/) { spiPos_ = 0; }

void ChipModel::spiShift(const uint8_t* mosi, uint8_t* miso, uint32_t n) {
    uint32_t i = 0;
    if (spiPos_ == 0 && n > 0) {
        spiRead_ = (mosi[0] & kSpiReadFlag) != 0;
        spiReg_ = mosi[0] & kSpiRegisterMask;
        i = 1;
        spiPos_ = 1;
    }
    const uint32_t count = n - i;
    if (count == 0) {
        return;
    }
    // spiPos_ counts the command byte too, so the offset is spiPos_ - 1. For example, command 0x85
    // arriving in a 4-byte shift and then a 2-byte shift reads registers 5-7, then 8-9. The sum
    // wraps at 8 bits.
    const uint8_t reg = static_cast<uint8_t>(spiReg_ + (spiPos_ - 1));
    if (spiRead_) {
        if (!readRegs(reg, miso + i, count)) {
            std::memset(miso + i, 0xFF, count);
        }
    } else {
        writeRegs(reg, mosi + i, count);
    }
    spiPos_ += count;
}

bool ChipModel::i2cWrite(const uint8_t* data, uint32_t n) {
    if (n == 0) {
        return true;
    }
    i2cPointer_ = data[0];
    if (n == 1) {
        return true;
    }
    const bool ack = writeRegs(i2cPointer_, data + 1, n - 1);
    i2cPointer_ = static_cast<uint8_t>(i2cPointer_ + (n - 1));
    return ack;
}

bool ChipModel::i2cRead(uint8_t* out, uint32_t n) {
    if (n == 0) {
        return true;
    }
    const bool ack = readRegs(i2cPointer_, out, n);
    i2cPointer_ = static_cast<uint8_t>(i2cPointer_ + n);
    return ack;
}

void ChipModel::gpioChanged(uint8_t /*direction*/, uint8_t /*value*/) {}

bool SimChipModel::readRegs(uint8_t reg, uint8_t* out, uint32_t n) {
    chip_.read(chip_.context, reg, out, n);
    return true;
}

bool SimChipModel::writeRegs(uint8_t reg, const uint8_t* data, uint32_t n) {
    chip_.write(chip_.context, reg, data, n);
    return true;
}

}  // namespace tpsim
