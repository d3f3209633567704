#pragma once
// Control side of the simulated Total Phase library. The library is built once as
// libqel_tpsim.so and reached under the vendor's file names aardvark.so and cheetah.so (links to
// that one object, so both names share one state, as the CHRE link needs: Cheetah SPI and
// Aardvark GPIO lines of the same hub). A test that links libqel_tpsim.so and points the loader at
// the directory of the links talks to the same instance the program under test loads.
//
// What it simulates:
//   - a device table: Aardvarks and Cheetahs with port, unique id, a busy flag (in use by another
//     program) and bit 15 of the port for devices this process opened;
//   - the open/close lifecycle with handles, configuration, bit rates (answered as the device
//     supports them), target power, pull-ups and GPIO lines;
//   - Aardvark I2C master transfers to chip models by 7-bit address, the I2C slave mode with a
//     queue of messages the test pushes, Cheetah SPI queues shifted through the chip model;
//   - a call log of every entry with its arguments;
//   - faults: open failure, NACK, short transfer, a bit rate the device cannot do, unplug, and any
//     entry's result replaced for its next calls. "Library missing" is a directory without the links.
//
// Child processes (a real quorix) are configured with a file named by QEL_TPSIM_CONFIG, read when
// the library loads; in-process tests use the functions below, or the same lines through
// applyConfigLine. Config lines ('#' starts a comment; numbers are decimal or 0x-hex):
//   aardvark <port> <uid> [busy]          add a device
//   cheetah <port> <uid> [busy]
//   chip aardvark <port> <addr> <model> [args]   attach a new chip model (registered name: regfile, imu9)
//   chip cheetah <port> <model>
//   reg aardvark <port> <addr> <reg> <value>   preset a register of a register-file chip
//   reg cheetah <port> <reg> <value>
//   openfail aardvark|cheetah <port>      open answers "unable to open"
//   maxbitrate aardvark|cheetah <port> <khz>   fastest rate the device can do
//   nack <port> [count]                   the next I2C transfers of that Aardvark are NACKed
//   short aardvark|cheetah <port> <bytes> [count]   the next transfers move only <bytes>
//   unplug aardvark|cheetah <port> [after <calls>]  now, or after that many calls on its handle
//   outage aardvark|cheetah <port> <ms> [every <ms>]   calls on its handle answer a communication
//                                         error for that many milliseconds from now, then work
//                                         again; with every, the outage comes back at that period
//   inject <entry> <result> [count [after <calls>]]   the entry answers <result> without doing
//                                         anything, for its next <count> calls once <calls> of them
//                                         went through (e.g. one failed shift mid-stream)
//   inject <entry> <result> every <ms> ms   the first call in each <ms> milliseconds from now on
//                                         answers <result>, for as long as the library runs
//   slave <port> <hex bytes...>           a message for the Aardvark's I2C slave
//   log <path>                            append the call log to this file (instead of memory)
//   log off                               no call log at all
//   sleep real|skip                       whether *_sleep_ms really sleeps (default skip)
//   stats <path>                          write the totals (see Totals) to this file at exit
//   arm <path>                            lines put in this file later (rename it into place) are
//                                         applied at the next entry call, then the file is removed:
//                                         a fault armed while the program runs (e.g. "unplug cheetah 0")
//   arm off                               no more
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/chip/chip_model.h"

namespace tpsim {

using qelsim::ChipModel;
using qelsim::ChipXfer;

enum class Kind { Aardvark, Cheetah };

// Status codes the simulated library answers (the vendor's numbering).
enum Status : int {
    STATUS_OK = 0,
    STATUS_UNABLE_TO_LOAD_LIBRARY = -1,
    STATUS_UNABLE_TO_LOAD_DRIVER = -2,
    STATUS_UNABLE_TO_LOAD_FUNCTION = -3,
    STATUS_INCOMPATIBLE_LIBRARY = -4,
    STATUS_INCOMPATIBLE_DEVICE = -5,
    STATUS_COMMUNICATION_ERROR = -6,
    STATUS_UNABLE_TO_OPEN = -7,
    STATUS_UNABLE_TO_CLOSE = -8,
    STATUS_INVALID_HANDLE = -9,
    STATUS_CONFIG_ERROR = -10,
    STATUS_I2C_DROPPED_EXCESS_BYTES = -107,
};

// I2C transfer status (positive, 0 = done). A write-read answers write | read << 8.
enum I2cStatus : int {
    I2C_OK = 0,
    I2C_BUS_ERROR = 1,
    I2C_SLA_NACK = 3,
    I2C_DATA_NACK = 4,
};

constexpr uint16_t kPortInUse = 0x8000;

// What an open sets on a device (each open starts again from these values).
struct DeviceSettings {
    int configuration = -1;   // Aardvark c_aa_configure value
    int bitrateKhz = 0;
    uint8_t pullup = 0;
    uint8_t power = 0;
    uint8_t gpioDirection = 0;
    uint8_t gpioValue = 0;
    bool slaveEnabled = false;
    uint8_t slaveAddress = 0;
    std::vector<uint8_t> slaveResponse;
    int spiPolarity = -1, spiPhase = -1, spiBitorder = -1, spiSsPolarity = -1;
    bool spiSelected = false;
};

// What a device looks like now (for assertions).
struct DeviceState : DeviceSettings {
    bool exists = false;
    bool plugged = false;
    bool busy = false;        // in use by another program
    int handle = 0;           // > 0 while this process has it open
    uint32_t uid = 0;
    size_t slaveQueued = 0;
};

// Back to an empty table: no devices, chips, faults or queued messages; the call log emptied and
// logging on; handles restart at 1. Chip models attached by tests are released.
void reset();

void addDevice(Kind kind, uint16_t port, uint32_t uid, bool busy = false);
// The device disappears from the searches; calls on its handle answer a communication error.
void unplug(Kind kind, uint16_t port);
// It comes back, closed and free.
void plug(Kind kind, uint16_t port);
// Calls on its handle answer a communication error for this long from now (the link drops out and
// comes back: the handle stays open and works again afterwards).
// With a period, the outage starts again every period from now, for good.
void outage(Kind kind, uint16_t port, std::chrono::microseconds length,
            std::chrono::microseconds every = std::chrono::microseconds(0));
void setOpenFails(Kind kind, uint16_t port, bool fails);
// Fastest bit rate the device does; a faster request is answered with this one.
void setMaxBitrate(Kind kind, uint16_t port, int khz);
// The next count I2C transfers to this Aardvark are NACKed by the addressed chip.
void nackNext(uint16_t port, int count = 1);
// The next count transfers of the device move only `bytes` bytes.
void shortNext(Kind kind, uint16_t port, uint32_t bytes, int count = 1);
// The next count calls of the entry (e.g. "c_aa_configure"), after the next `after` calls went
// through as usual, answer result and do nothing else.
void injectResult(const std::string& entry, int result, int count = 1, long after = 0);
// The first call of the entry in each period from now on answers result and does nothing else.
void injectEveryPeriod(const std::string& entry, int result, std::chrono::microseconds period);

void attachI2cChip(uint16_t port, uint8_t address, std::shared_ptr<ChipModel> chip);
void attachSpiChip(uint16_t port, std::shared_ptr<ChipModel> chip);
// The chip model of a device (null when none), e.g. to look at a register file a config created.
std::shared_ptr<ChipModel> i2cChip(uint16_t port, uint8_t address);
std::shared_ptr<ChipModel> spiChip(uint16_t port);

// Queues a message that the I2C slave of this Aardvark receives.
void pushSlaveMessage(uint16_t port, const std::vector<uint8_t>& bytes);

DeviceState deviceState(Kind kind, uint16_t port);

// Call log: one line per entry call, e.g. "c_ch_spi_queue_byte(1,1,0x90)".
std::vector<std::string> callLog();
void clearCallLog();
void setCallLogEnabled(bool enabled);

// What the library has done since it was loaded (or since reset()): vendor entry calls, bus
// transfers among them (Aardvark I2C writes, reads and write-reads, Cheetah batch shifts) and the
// time the entries spent inside the library and its chip models (monotonic clock, real sleeps
// excluded): the library's own cost in the process that loads it.
struct Totals {
    uint64_t calls = 0;
    uint64_t transfers = 0;
    uint64_t entryNs = 0;
};
Totals totals();
// Writes the totals as "calls N", "transfers N" and "entry_us N" lines; false (with the reason)
// when the file cannot be written. A "stats <path>" line has this done at exit (or unload).
bool writeTotals(const std::string& path, std::string& error);

// Chip models by name for config files; "regfile" (qelsim::RegisterFileChip, all registers 0) is built
// in. Later models register themselves here.
using ChipFactory = std::function<std::shared_ptr<ChipModel>(const std::vector<std::string>& args)>;
void registerChipModel(const std::string& name, ChipFactory factory);

// One config line as described above; false (with the reason in error) when it is not understood.
bool applyConfigLine(const std::string& line, std::string& error);
// Every line of the file; false at the first bad line (error names file and line).
bool applyConfigFile(const std::string& path, std::string& error);

}  // namespace tpsim
