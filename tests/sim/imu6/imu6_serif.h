#pragma once
// The chip model in-process behind a SerifHal (driver unit tests). Thin: the chip's transfer
// interface does the work. The simulated bus masters reach it through imu6_chip_model.h.
#include <cstdint>

#include "device/serif_hal.h"
#include "sim/imu6/imu6_chip.h"

namespace imu6sim {

// A SerifHal over the chip, with settable maximum sizes and bus type. A refused transfer
// answers -1, as an adapter's does.
class ChipSerif {
public:
    explicit ChipSerif(Imu6Chip& chip, uint32_t maxRead = 4096, uint32_t maxWrite = 4096,
                       uint32_t serifType = SERIF_TYPE_I2C)
        : hal_{&ChipSerif::readReg, &ChipSerif::writeReg, maxRead, maxWrite, serifType, &chip} {}

    const SerifHal* hal() const { return &hal_; }
    SerifHal& edit() { return hal_; }

private:
    static int readReg(void* context, uint8_t reg, uint8_t* buffer, uint32_t length) {
        return static_cast<Imu6Chip*>(context)->read(reg, buffer, length) ? 0 : -1;
    }
    static int writeReg(void* context, uint8_t reg, const uint8_t* buffer, uint32_t length) {
        return static_cast<Imu6Chip*>(context)->write(reg, buffer, length) ? 0 : -1;
    }

    SerifHal hal_;
};

// A SerifHal over the chip's second interface (the OIS port).
class ChipSecondarySerif {
public:
    explicit ChipSecondarySerif(Imu6Chip& chip, uint32_t serifType = SERIF_TYPE_SPI)
        : hal_{&ChipSecondarySerif::readReg, &ChipSecondarySerif::writeReg, 4096, 4096, serifType, &chip} {}

    const SerifHal* hal() const { return &hal_; }

private:
    static int readReg(void* context, uint8_t reg, uint8_t* buffer, uint32_t length) {
        return static_cast<Imu6Chip*>(context)->auxRead(reg, buffer, length) ? 0 : -1;
    }
    static int writeReg(void* context, uint8_t reg, const uint8_t* buffer, uint32_t length) {
        return static_cast<Imu6Chip*>(context)->auxWrite(reg, buffer, length) ? 0 : -1;
    }

    SerifHal hal_;
};

}  // namespace imu6sim
