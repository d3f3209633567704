#pragma once
// Our run-time binding to the Total Phase libraries: the Aardvark (aardvark.so, entries c_aa_*) and
// the Cheetah (cheetah.so, entries c_ch_*). Each library is loaded by the first call of one of its
// entries and all its entries are resolved then, once; later calls go straight through a table of
// function pointers. The file is found by the dynamic loader's normal search (LD_LIBRARY_PATH, the
// system's library folders), never in the current directory.
//
// When the library cannot be loaded every entry answers -1, when the library lacks an entry that
// entry answers -3, and the status texts of these two name the file and the reason or the missing
// entries. Every status text is a non-null, lasting string.
//
// Thread-safe: the first calls of several threads load the library once.
#include <cstdint>
#include <string>

namespace totalphase {

// Statuses the binding answers itself.
constexpr int kUnableToLoadLibrary = -1;
constexpr int kUnableToLoadFunction = -3;

// Bit 15 of a port number reported by the searches: the device is in use.
constexpr uint16_t kPortInUse = 0x8000;

extern const char* const kAardvarkLibraryFile;  // "aardvark.so"
extern const char* const kCheetahLibraryFile;   // "cheetah.so"

// --- Aardvark ---
int c_aa_find_devices(int num, uint16_t* ports);
int c_aa_find_devices_ext(int num, uint16_t* ports, int numIds, uint32_t* uniqueIds);
int c_aa_open(int port);
int c_aa_close(int handle);
int c_aa_configure(int handle, int config);
int c_aa_i2c_bitrate(int handle, int bitrateKhz);
int c_aa_i2c_pullup(int handle, uint8_t pullupMask);
int c_aa_target_power(int handle, uint8_t powerMask);
int c_aa_gpio_direction(int handle, uint8_t directionMask);
int c_aa_gpio_set(int handle, uint8_t value);
uint32_t c_aa_sleep_ms(uint32_t milliseconds);
int c_aa_i2c_write_ext(int handle, uint16_t slaveAddress, int flags, uint16_t numBytes, const uint8_t* data,
                       uint16_t* numWritten);
int c_aa_i2c_read_ext(int handle, uint16_t slaveAddress, int flags, uint16_t numBytes, uint8_t* data,
                      uint16_t* numRead);
int c_aa_i2c_write_read(int handle, uint16_t slaveAddress, int flags, uint16_t outNumBytes, const uint8_t* outData,
                        uint16_t* numWritten, uint16_t inNumBytes, uint8_t* inData, uint16_t* numRead);
int c_aa_async_poll(int handle, int timeoutMs);
int c_aa_i2c_slave_set_response(int handle, uint8_t numBytes, const uint8_t* data);
int c_aa_i2c_slave_enable(int handle, uint8_t address, uint16_t maxTxBytes, uint16_t maxRxBytes);
int c_aa_i2c_slave_read(int handle, uint8_t* address, uint16_t numBytes, uint8_t* data);
const char* c_aa_status_string(int status);

// --- Cheetah ---
int c_ch_find_devices_ext(int num, uint16_t* ports, int numIds, uint32_t* uniqueIds);
int c_ch_open(int port);
int c_ch_close(int handle);
int c_ch_spi_configure(int handle, int polarity, int phase, int bitorder, uint8_t ssPolarity);
int c_ch_spi_bitrate(int handle, int bitrateKhz);
int c_ch_target_power(int handle, uint8_t on);
uint32_t c_ch_sleep_ms(uint32_t milliseconds);
int c_ch_spi_queue_clear(int handle);
int c_ch_spi_queue_oe(int handle, uint8_t outputEnable);
int c_ch_spi_queue_ss(int handle, uint8_t active);
int c_ch_spi_queue_byte(int handle, int count, uint8_t value);
int c_ch_spi_queue_array(int handle, int numBytes, const uint8_t* data);
int c_ch_spi_batch_shift(int handle, int numBytes, uint8_t* data);
const char* c_ch_status_string(int status);

// Folder to load both libraries from, by absolute path, instead of the loader's search; an empty
// text restores the search. A relative folder is refused (the libraries then fail to load), so
// the current directory is never searched. Takes effect at the next entry call, which loads the
// libraries again; not to be called while entries are running on other threads. Tests use it to
// reach simulated libraries in-process (LD_LIBRARY_PATH is read only when a program starts).
void setLibraryDirectory(const std::string& directory);

}  // namespace totalphase
