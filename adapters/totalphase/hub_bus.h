#pragma once
// Bus access of the CHRE hub over the Total Phase adapters: a Cheetah carries the nanohub SPI
// link, an Aardvark drives the hub's wake (GPIO 0x10) and reset (GPIO 0x20) lines. These are the
// device contract's SpiLinkHal and GpioLinesHal (device/spi_gpio_hal.h) for the hub.
//
// The hub's open sequences are not those of CheetahAdapter and AardvarkI2cAdapter: other SPI mode
// and clock, the four GPIO outputs 0x3C, the choice by unique id, and errors written straight to
// standard error as "[QEL_MSG_LEVEL_ERROR] <text>\n" rather than through qel_msg. Both sit here,
// on the one library binding. Results: a record or null, 0 or -1, n or -1.
#include <cstdint>

#include "device/spi_gpio_hal.h"

constexpr int CHRE_GPIO_WAKE = 0x10;
constexpr int CHRE_GPIO_RESET = 0x20;
constexpr int CHRE_GPIO_DIRECTION = 0x3C;

struct hal_aardvark {
    int handle;   // <= 0: closed
    int shadow;   // GPIO output bits last written
    int address;  // I2C address given at open (not used afterwards)
};

struct hal_cheetah {
    int handle;  // <= 0: closed
};

// uid 0: the first device found.
hal_aardvark* hal_aardvark_open(int address, int bitrateKhz, int powerTarget, uint32_t uid);
void hal_aardvark_close(hal_aardvark* aa);
int hal_aardvark_gpio_set(hal_aardvark* aa, int bits);
int hal_aardvark_gpio_clear(hal_aardvark* aa, int bits);

hal_cheetah* hal_cheetah_open(int bitrateKhz, int spiMode, int powerTarget, uint32_t uid);
void hal_cheetah_close(hal_cheetah* ch);
// Chip select stays as set between transfers.
int hal_cheetah_select(hal_cheetah* ch, int on);
int hal_cheetah_transfer(hal_cheetah* ch, const uint8_t* tx, uint8_t* rx, int n);

// The hub's line functions on an Aardvark record: hal_aardvark_gpio_set of the line's bit for a
// nonzero level, else hal_aardvark_gpio_clear.
int DeviceChre_set_wake_line(void* aardvark, int level);
int DeviceChre_set_reset_line(void* aardvark, int level);

// The contract's tables over the functions above: the Cheetah as the hub's SPI link (select and
// transfer of its record), the Aardvark as its control lines (the two line functions). release
// closes the record and frees it.
const SpiLinkHal& cheetahSpiLink();
const GpioLinesHal& aardvarkGpioLines();
