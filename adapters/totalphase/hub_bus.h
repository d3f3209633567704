#pragma once
// Bus access of the CHRE hub: a Cheetah carries the nanohub SPI link, an Aardvark drives the hub's
// wake (GPIO 0x10) and reset (GPIO 0x20) lines. Own open sequences on the Total Phase binding,
// independent of the HostAdapter classes; errors go straight to standard error as
// "[QEL_MSG_LEVEL_ERROR] <text>\n". Results: a record or null, 0 or -1, n or -1.
#include <cstdint>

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

// Line functions handed to the nanohub layer (user = the Aardvark record).
int DeviceChre_set_wake_line(void* aardvark, int level);
int DeviceChre_set_reset_line(void* aardvark, int level);
// Bus functions handed to the nanohub layer (user = the Cheetah record).
int DeviceChre_spi_select(void* cheetah, int on);
int DeviceChre_spi_transfer(void* cheetah, const uint8_t* tx, uint8_t* rx, int n);
