#pragma once
// The bus a device drives by itself, beside SerifHal: a raw SPI link whose chip select the device
// holds across transfers, and the control lines of a board driven from GPIO pins. The CHRE hub
// takes both (its nanohub link over SPI, its wake and reset lines). Tables of plain functions,
// filled by the adapters; none of them throws. Each open reports its own failures and answers
// null; release closes what open returned (null accepted) and frees it.
#include <cstdint>

struct SpiLinkHal {
    // The first SPI master found (uid 0) or the one with that unique id, at bitrateKhz in SPI
    // mode 0..3, powering the target when powerTarget is nonzero; the link, or null.
    void* (*open)(int bitrateKhz, int spiMode, int powerTarget, uint32_t uid);
    void (*release)(void* link);
    // Selects (on 1) or releases (on 0) the chip; it stays so between transfers. 0 or -1.
    int (*select)(void* link, int on);
    // Full-duplex: n bytes out of tx while n bytes come into rx. n or -1.
    int (*transfer)(void* link, const uint8_t* tx, uint8_t* rx, int n);
};

struct GpioLinesHal {
    // The lines of the first adapter found (uid 0) or the one with that unique id; its I2C side
    // set to the address and bit rate, the target powered when powerTarget is nonzero; the lines,
    // or null.
    void* (*open)(int i2cAddress, int i2cBitrateKhz, int powerTarget, uint32_t uid);
    void (*release)(void* lines);
    // Drive the wake line or the reset line to a level (nonzero high), the others as they were.
    // 0 or -1.
    int (*wake)(void* lines, int level);
    int (*reset)(void* lines, int level);
};
