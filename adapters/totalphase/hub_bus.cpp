/*
 * Opens and closes the hub's two adapters through the run-time library binding: an Aardvark whose
 * GPIO outputs drive the wake and reset lines, and a Cheetah that runs the SPI link. Each open
 * searches up to 16 devices, picks one port by unique id, opens it and configures it step by step,
 * closing the handle again if any step fails. The Aardvark record keeps a shadow of its output
 * bits, so setting or clearing one line rewrites the whole output byte without disturbing the
 * other line. SPI select and transfer each clear the device queue, queue their commands and shift
 * them in one batch. The two tables at the end wrap these functions in void-pointer form; release
 * closes a record and then frees it.
 */
#include "adapters/totalphase/hub_bus.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "adapters/totalphase/totalphase_binding.h"

using namespace totalphase;

namespace {

constexpr int kMaxDevices = 16;
constexpr int kAardvarkConfigGpioI2c = 2;  // the same check the Aardvark adapter makes
constexpr uint8_t kPullupBoth = 3;
constexpr uint8_t kAardvarkPowerBoth = 3;

void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One whole line, even while other threads write to standard error (the prompt beside a poll).
void error(const char* format, ...) {
    // The stream lock is held across the prefix, the message and the newline, so the three writes
    // come out as one line.
    flockfile(stderr);
    std::fprintf(stderr, "[%s] ", "QEL_MSG_LEVEL_ERROR");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    funlockfile(stderr);
}

// The port to open: the first device (uid 0) or the one with that unique id; -1 after its error.
int choosePort(const char* name, int found, const uint16_t* ports, const uint32_t* uids, uint32_t uid,
               const char* (*statusText)(int)) {
    // A negative count is a library status, such as -1 when the library could not be loaded, and
    // is passed to the library's status text.
    if (found < 0) {
        error("%s device cannot be found (error = %d '%s')", name, found, statusText(found));
        return -1;
    }
    if (found == 0) {
        error("No %s device connected", name);
        return -1;
    }
    // The search may report more devices than the 16 array slots hold, so only the first 16 are
    // compared.
    const int n = found < kMaxDevices ? found : kMaxDevices;
    // A uid of 0 takes the first slot without comparing ids; any other uid must match exactly, or
    // the open fails even when other devices are free.
    int index = uid == 0 ? 0 : -1;
    for (int i = 0; index < 0 && i < n; ++i) {
        if (uids[i] == uid) index = i;
    }
    if (index < 0) {
        error("%s device with UID %u not found", name, uid);
        return -1;
    }
    // Bit 15 of the port marks a device already in use. A port that passes this test has that bit
    // clear, so the value returned is the plain port number.
    if (ports[index] & kPortInUse) {
        error("%s device is not free", name);
        return -1;
    }
    return ports[index];
}

// The value is cast to uint8_t, so only the low eight bits reach the device. The shadow changes
// only after the device accepts the write, so after a failure it still holds the last value
// actually written.
int aaGpioWrite(hal_aardvark* aa, int value) {
    const int rc = c_aa_gpio_set(aa->handle, static_cast<uint8_t>(value));
    if (rc != 0) {
        error("aa_gpio_set(%d) failed with error = %d '%s')", value, rc, c_aa_status_string(rc));
        return -1;
    }
    aa->shadow = value;
    return 0;
}

bool queueOk(int rc, const char* what) {
    if (rc < 0) {
        error("%s failed with error = %d '%s')", what, rc, c_ch_status_string(rc));
        return false;
    }
    return true;
}

bool shiftOk(int rc, int expected) {
    if (rc != expected) {
        error("Error shifting Cheetah queue. Returned %d (expected %d)", rc, expected);
        return false;
    }
    return true;
}

}  // namespace

hal_aardvark* hal_aardvark_open(int address, int bitrateKhz, int powerTarget, uint32_t uid) {
    // calloc zeroes the record, so its handle reads as closed until the open succeeds.
    auto* aa = static_cast<hal_aardvark*>(std::calloc(1, sizeof(hal_aardvark)));
    if (aa == nullptr) {
        error("Out of memory...");
        return nullptr;
    }
    uint16_t ports[kMaxDevices] = {};
    uint32_t uids[kMaxDevices] = {};
    const int found = c_aa_find_devices_ext(kMaxDevices, ports, kMaxDevices, uids);
    const int port = choosePort("Aardvark", found, ports, uids, uid, c_aa_status_string);
    if (port < 0) {
        std::free(aa);
        return nullptr;
    }
    const int handle = c_aa_open(port);
    if (handle <= 0) {
        error("Fail to open Aardvark device (error = %d '%s')", handle, c_aa_status_string(handle));
        std::free(aa);
        return nullptr;
    }
    *aa = {handle, 0, address};
    // The else-if chain stops at the first failing step, and rc keeps that step's result for the
    // message. Each step reports success by echoing the value it was given, except the GPIO
    // direction, which answers 0.
    bool ok = false;
    int rc = c_aa_configure(handle, kAardvarkConfigGpioI2c);
    if (rc != kAardvarkConfigGpioI2c) {
        error("Fail to configure Aardvark device (error %d '%s')", rc, c_aa_status_string(rc));
    } else if ((rc = c_aa_gpio_direction(handle, CHRE_GPIO_DIRECTION)) != 0) {
        error("Fail to configure GPIO direction (error %d '%s')", rc, c_aa_status_string(rc));
    } else if ((rc = c_aa_i2c_bitrate(handle, bitrateKhz)) != bitrateKhz) {
        error("Fail to set Aardvark device I2C clock speed @ %d (error %d '%s')", bitrateKhz, rc,
              c_aa_status_string(rc));
    } else if ((rc = c_aa_i2c_pullup(handle, kPullupBoth)) != kPullupBoth) {
        error("Fail to enable I2C pull for Aardvark device (error %d '%s')", rc, c_aa_status_string(rc));
    } else if (powerTarget != 0 && (rc = c_aa_target_power(handle, kAardvarkPowerBoth)) != kAardvarkPowerBoth) {
        error("Fail to enable target power (error %d '%s')", rc, c_aa_status_string(rc));
    } else {
        ok = true;
    }
    if (!ok) {
        // The opened handle is closed again: left open, the port would be busy for a retried set-up.
        c_aa_close(handle);
        std::free(aa);
        return nullptr;
    }
    return aa;
}

void hal_aardvark_close(hal_aardvark* aa) {
    // After a close the handle is 0, so a second close returns here without touching the device.
    if (aa == nullptr || aa->handle <= 0) return;
    // The outputs are driven to 0 before the direction is set back to 0, and power is switched off
    // before the close. A failing step is logged, but the later steps still run.
    int rc = c_aa_gpio_set(aa->handle, 0);
    if (rc != 0) error("Fail to set gpio for Aardvark device (error %d '%s')", rc, c_aa_status_string(rc));
    rc = c_aa_gpio_direction(aa->handle, 0);
    if (rc != 0) error("Fail to configure gpio for Aardvark device (error %d '%s')", rc, c_aa_status_string(rc));
    rc = c_aa_target_power(aa->handle, 0);
    if (rc != 0) {
        error("Fail to disable target power for Aardvark device (error %d '%s')", rc, c_aa_status_string(rc));
    }
    rc = c_aa_close(aa->handle);
    if (rc != 1) error("Fail to close Aardvark device (error %d '%s')", rc, c_aa_status_string(rc));
    // The record is not freed here; releaseAardvarkLines frees it after this call.
    aa->handle = 0;
}

int hal_aardvark_gpio_set(hal_aardvark* aa, int bits) {
    if (aa == nullptr) return -1;
    // For example, with shadow 0x10 (wake high), setting 0x20 writes 0x30; clearing 0x10
    // afterwards writes 0x20.
    return aaGpioWrite(aa, aa->shadow | bits);
}

int hal_aardvark_gpio_clear(hal_aardvark* aa, int bits) {
    if (aa == nullptr) return -1;
    return aaGpioWrite(aa, aa->shadow & ~bits);
}

hal_cheetah* hal_cheetah_open(int bitrateKhz, int spiMode, int powerTarget, uint32_t uid) {
    auto* ch = static_cast<hal_cheetah*>(std::calloc(1, sizeof(hal_cheetah)));
    if (ch == nullptr) {
        error("Out of memory...");
        return nullptr;
    }
    uint16_t ports[kMaxDevices] = {};
    uint32_t uids[kMaxDevices] = {};
    const int found = c_ch_find_devices_ext(kMaxDevices, ports, kMaxDevices, uids);
    const int port = choosePort("Cheetah", found, ports, uids, uid, c_ch_status_string);
    if (port < 0) {
        std::free(ch);
        return nullptr;
    }
    const int handle = c_ch_open(port);
    if (handle <= 0) {
        error("Fail to open Cheetah device (error = %d '%s')", handle, c_ch_status_string(handle));
        std::free(ch);
        return nullptr;
    }
    ch->handle = handle;
    // spiMode maps to polarity and phase as follows: 0 gives 0/0, 1 gives 0/1, 2 gives 1/0 and 3
    // gives 1/1. Any other value gives 0/0.
    const int polarity = (spiMode == 2 || spiMode == 3) ? 1 : 0;
    const int phase = (spiMode == 1 || spiMode == 3) ? 1 : 0;
    bool ok = false;
    int rc = c_ch_spi_configure(handle, polarity, phase, 0, 0);
    if (rc != 0) {
        error("Fail to configure Cheetah device (error %d '%s')", rc, c_ch_status_string(rc));
    } else if ((rc = c_ch_spi_bitrate(handle, bitrateKhz)) != bitrateKhz) {
        error("Fail to set Cheetah device SPI clock speed @ %d (error %d '%s')", bitrateKhz, rc,
              c_ch_status_string(rc));
    } else if (powerTarget != 0 && (rc = c_ch_target_power(handle, 1)) != 1) {
        error("Fail to enable target power from Cheetah device (error %d '%s')", rc, c_ch_status_string(rc));
    } else {
        // The 100 ms wait runs only when power was switched on, and always before the record is
        // returned.
        if (powerTarget != 0) c_ch_sleep_ms(100);
        ok = true;
    }
    if (!ok) {
        // The opened handle is closed again: left open, the port would be busy for a retried set-up.
        c_ch_close(handle);
        std::free(ch);
        return nullptr;
    }
    return ch;
}

void hal_cheetah_close(hal_cheetah* ch) {
    if (ch == nullptr || ch->handle <= 0) return;
    int rc = c_ch_target_power(ch->handle, 0);
    if (rc != 0) {
        error("Fail to disable target power for Cheetah device (error %d '%s')", rc, c_ch_status_string(rc));
    }
    rc = c_ch_close(ch->handle);
    if (rc != 1) error("Fail to close Cheetah device (error %d '%s')", rc, c_ch_status_string(rc));
    ch->handle = 0;
}

// The order of steps differs by direction. Selecting enables the outputs before asserting select;
// deselecting releases select before disabling the outputs.
int hal_cheetah_select(hal_cheetah* ch, int on) {
    if (ch == nullptr) return -1;
    // queueOk treats any negative status as failure. Clearing the queue first means only the
    // commands queued below are shifted.
    if (!queueOk(c_ch_spi_queue_clear(ch->handle), "ch_spi_queue_clear")) return -1;
    if (on) {
        if (!queueOk(c_ch_spi_queue_oe(ch->handle, 1), "ch_spi_queue_oe")) return -1;
        if (!queueOk(c_ch_spi_queue_ss(ch->handle, 1), "ch_spi_queue_ss")) return -1;
    } else {
        if (!queueOk(c_ch_spi_queue_ss(ch->handle, 0), "ch_spi_queue_ss")) return -1;
        if (!queueOk(c_ch_spi_queue_oe(ch->handle, 0), "ch_spi_queue_oe")) return -1;
    }
    // A batch shift of 0 bytes runs the queued commands without moving data; any result other than
    // 0 is a failure.
    return shiftOk(c_ch_spi_batch_shift(ch->handle, 0, nullptr), 0) ? 0 : -1;
}

int hal_cheetah_transfer(hal_cheetah* ch, const uint8_t* tx, uint8_t* rx, int n) {
    if (ch == nullptr) return -1;
    if (!queueOk(c_ch_spi_queue_clear(ch->handle), "ch_spi_queue_clear")) return -1;
    // The select state is not queued here, so the bytes are clocked under whatever select
    // hal_cheetah_select last set.
    const int queued = c_ch_spi_queue_array(ch->handle, n, tx);
    if (queued != n) {
        error("Cannot push %d bytes to Cheetah queue (error = %d '%s')", n, queued, c_ch_status_string(queued));
        return -1;
    }
    // The shift is full duplex: rx receives n bytes, one for each byte sent from tx. On success
    // the function returns n.
    return shiftOk(c_ch_spi_batch_shift(ch->handle, n, rx), n) ? n : -1;
}

int DeviceChre_set_wake_line(void* aardvark, int level) {
    auto* aa = static_cast<hal_aardvark*>(aardvark);
    // A null record yields -1 from the gpio function without any device access.
    return level ? hal_aardvark_gpio_set(aa, CHRE_GPIO_WAKE) : hal_aardvark_gpio_clear(aa, CHRE_GPIO_WAKE);
}

int DeviceChre_set_reset_line(void* aardvark, int level) {
    auto* aa = static_cast<hal_aardvark*>(aardvark);
    return level ? hal_aardvark_gpio_set(aa, CHRE_GPIO_RESET) : hal_aardvark_gpio_clear(aa, CHRE_GPIO_RESET);
}

namespace {

// These wrappers only convert the record pointers to void* and back, so their signatures fit the
// contract's tables.
void* openCheetahLink(int bitrateKhz, int spiMode, int powerTarget, uint32_t uid) {
    return hal_cheetah_open(bitrateKhz, spiMode, powerTarget, uid);
}

void releaseCheetahLink(void* link) {
    auto* ch = static_cast<hal_cheetah*>(link);
    hal_cheetah_close(ch);
    // For a null link the close returns early and free(nullptr) does nothing.
    std::free(ch);
}

int cheetahSelect(void* link, int on) { return hal_cheetah_select(static_cast<hal_cheetah*>(link), on); }

int cheetahTransfer(void* link, const uint8_t* tx, uint8_t* rx, int n) {
    return hal_cheetah_transfer(static_cast<hal_cheetah*>(link), tx, rx, n);
}

void* openAardvarkLines(int i2cAddress, int i2cBitrateKhz, int powerTarget, uint32_t uid) {
    return hal_aardvark_open(i2cAddress, i2cBitrateKhz, powerTarget, uid);
}

void releaseAardvarkLines(void* lines) {
    auto* aa = static_cast<hal_aardvark*>(lines);
    hal_aardvark_close(aa);
    std::free(aa);
}

// Aggregate initialisation is positional, so the functions must follow the member order of
// SpiLinkHal and GpioLinesHal.
const SpiLinkHal kCheetahSpiLink = {openCheetahLink, releaseCheetahLink, cheetahSelect, cheetahTransfer};
const GpioLinesHal kAardvarkGpioLines = {openAardvarkLines, releaseAardvarkLines, DeviceChre_set_wake_line,
                                         DeviceChre_set_reset_line};

}  // namespace

// The tables have static storage, so the returned references stay valid for the whole run.
const SpiLinkHal& cheetahSpiLink() { return kCheetahSpiLink; }

const GpioLinesHal& aardvarkGpioLines() { return kAardvarkGpioLines; }
