#pragma once
// A simulated chip behind a simulated bus adapter. The simulated Total Phase library hands every
// I2C transaction and every SPI chip-select frame to the model attached to the device (and the
// address, for I2C). A model of a register chip only implements readRegs/writeRegs; the default
// bus decoding below turns the bus traffic into register bursts the way the real chips do:
//
//   SPI: the first byte of a selection is bit 7 = read, bits 0-6 = register; the bytes that follow
//        are the data written, or clock out the data read. A frame split over several shifts
//        continues at the next register.
//   I2C: a write is [register, data...]; its first byte also sets the register pointer that a
//        following read (a write-read with a repeated start, or a plain read) starts at.
//
// A register model written once as a SimChip (sim/chip/sim_chip.h) plugs in through SimChipModel.
// Models with their own wire protocol (a hub's framed link, a chip with FIFO-pop registers read
// in pieces) override the bus-level functions instead.
//
// The library calls a model with its own lock held, one call at a time.
#include <cstdint>

#include "sim/chip/sim_chip.h"

namespace tpsim {

class ChipModel {
public:
    virtual ~ChipModel();

    // A burst of n registers starting at reg. false: the chip refuses (I2C data NACK; on SPI the
    // bytes read then come back as 0xFF).
    virtual bool readRegs(uint8_t reg, uint8_t* out, uint32_t n) = 0;
    virtual bool writeRegs(uint8_t reg, const uint8_t* data, uint32_t n) = 0;

    // Chip select became active (true) or inactive (false).
    virtual void spiSelect(bool active);
    // Bytes shifted while selected: mosi from the host, miso to be filled by the chip (it holds
    // 0x00 on entry).
    virtual void spiShift(const uint8_t* mosi, uint8_t* miso, uint32_t n);

    // I2C master transactions addressed to this chip. false: NACK.
    virtual bool i2cWrite(const uint8_t* data, uint32_t n);
    virtual bool i2cRead(uint8_t* out, uint32_t n);

    // An Aardvark of the same device table changed its GPIO lines (direction mask, output values).
    virtual void gpioChanged(uint8_t direction, uint8_t value);

private:
    // SPI decoding state of the current selection.
    uint32_t spiPos_ = 0;  // bytes shifted since the selection started
    uint8_t spiReg_ = 0;
    bool spiRead_ = false;
    // I2C register pointer.
    uint8_t i2cPointer_ = 0;
};

// Any chip of the shared SimChip form (the register models that the other simulated bridges
// serve too) on a Total Phase bus. It always acknowledges.
class SimChipModel : public ChipModel {
public:
    explicit SimChipModel(SimChip chip) : chip_(chip) {}
    bool readRegs(uint8_t reg, uint8_t* out, uint32_t n) override;
    bool writeRegs(uint8_t reg, const uint8_t* data, uint32_t n) override;

private:
    SimChip chip_;
};

}  // namespace tpsim
