// The vendor entry points of the simulated Aardvark and Cheetah libraries (c_aa_*, c_ch_*), with the
// signatures and results the real libraries have.
#include <chrono>
#include <cstring>
#include <thread>

#include "tpsim_state.h"

#define TPSIM_ENTRY extern "C" __attribute__((visibility("default")))

using namespace tpsim;
using namespace tpsim::detail;

namespace {

// Highest port number openDevice accepts. A port outside 0..kMaxPorts answers
// STATUS_UNABLE_TO_OPEN before the device table is searched.
constexpr int kMaxPorts = 0x7FFF;
// The status the I2C transfers answer while the configuration lacks the I2C bit; statusText turns
// it into "I2C not enabled".
constexpr int kI2cNotEnabled = -200;
// The bit of Device::configuration that i2cWrite and i2cRead require. Configurations 2 and 3 have
// it (2 & 0x02 = 2, 3 & 0x02 = 2); 0 and 1 do not.
constexpr int kConfigI2cBit = 0x02;
// Keeps the low seven bits of an address, so 0xD0 and 0x50 reach the same chip and the same slave
// address.
constexpr uint8_t kI2cAddressMask = 0x7F;

// True when a result was injected for the entry and its calls to let through are used up;
// consumes one of its calls.
bool injected(const char* entry, int& result) {
    auto& injections = state().injections;
    // Fast path: with no injection pending, the map lookup is skipped.
    if (injections.empty()) {
        return false;
    }
    const auto it = injections.find(entry);
    if (it == injections.end()) {
        return false;
    }
    Injection& injection = it->second;
    // A periodic injection is never erased and ignores skip and remaining. The first call at or
    // after `next` answers the result and moves `next` one period past now, not past the old
    // `next`. Example: with a 100 ms period, a call 30 ms late answers and sets next to now + 100
    // ms, so late calls cause no burst.
    if (injection.period.count() > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now < injection.next) return false;
        injection.next = now + injection.period;
        result = injection.result;
        return true;
    }
    // Skip is used up before any result is answered. With skip 2 and remaining 1, calls one and
    // two go through, and call three answers the result and erases the injection.
    if (injection.skip > 0) {
        --injection.skip;
        return false;
    }
    result = injection.result;
    // Pre-decrement: a remaining of 0 or 1 both answer exactly once before the injection is
    // erased.
    if (--injection.remaining <= 0) {
        injections.erase(it);
    }
    return true;
}

// The device open under this handle, or null with the status to answer.
Device* byHandle(Kind kind, int handle, int& status) {
    // Open handles are always above 0, because closeDevice sets 0 and the counter starts at 1. A
    // handle of 0 or below answers STATUS_INVALID_HANDLE.
    if (handle > 0) {
        for (Device& d : state().devices) {
            if (d.kind != kind || d.handle != handle) {
                continue;
            }
            // Counts down lookups on this device. With 2, calls one and two pass. Call three sees
            // 0, unplugs the device and fails. The value then sits at -1, so it never fires again.
            if (d.plugged && d.unplugAfterCalls >= 0 && d.unplugAfterCalls-- == 0) {
                d.plugged = false;
            }
            // An unplugged device or one in an outage keeps its handle. Calls on it answer a
            // communication error, not an invalid handle, until the device is usable again.
            if (!d.plugged || d.inOutage(std::chrono::steady_clock::now())) {
                status = STATUS_COMMUNICATION_ERROR;
                return nullptr;
            }
            return &d;
        }
    }
    status = STATUS_INVALID_HANDLE;
    return nullptr;
}

// The result injected for the entry when one is pending, else what body answers.
template <typename Body>
int unlessInjected(const char* entry, Body&& body) {
    int result = 0;
    return injected(entry, result) ? result : body();
}

// The same for an entry on an open device: body runs on the device open under the handle, or
// the entry answers the status of a bad handle.
template <typename Body>
int onDevice(const char* entry, Kind kind, int handle, Body&& body) {
    // The injection is checked before the handle lookup. An injected result is therefore answered
    // even for a bad handle, and that call does not count down unplugAfterCalls.
    return unlessInjected(entry, [&]() -> int {
        int status = 0;
        Device* d = byHandle(kind, handle, status);
        return d ? body(*d) : status;
    });
}

// A bit rate above 0 is taken, capped at the device's highest; the rate in use is answered.
int setBitrate(Device& d, int khz) {
    // A rate of 0 or below changes nothing and only reads the rate in use. Example: with a highest
    // rate of 800, a request of 1000 sets and answers 800.
    if (khz > 0) {
        d.bitrateKhz = khz < d.maxBitrateKhz ? khz : d.maxBitrateKhz;
    }
    return d.bitrateKhz;
}

// The sleep entries: logged under the lock, slept (when real sleeps are on) without it.
uint32_t sleepMs(const char* entry, uint32_t ms) {
    EntryLock held;
    logCall("%s(%u)", entry, ms);
    const bool real = state().realSleep;
    // Unlocked before sleeping so that other threads' entries are not held up. EntryLock::unlock
    // adds the held time to totals.entryNs, so the sleep is also left out of that total.
    held.unlock();
    if (real) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    // Answers the requested milliseconds whether or not a real sleep was taken.
    return ms;
}

// Counts every plugged device of the kind, even past num or nids, so the answer can exceed the
// arrays' sizes. Only the first num ports and nids ids are written, and a null array is skipped.
int findDevices(Kind kind, int num, uint16_t* ports, int nids, uint32_t* ids) {
    int count = 0;
    for (const Device& d : state().devices) {
        if (d.kind != kind || !d.plugged) {
            continue;
        }
        if (ports && count < num) {
            // A device that is open or marked busy is listed with kPortInUse set in its port.
            ports[count] = static_cast<uint16_t>(d.port | ((d.busy || d.handle > 0) ? kPortInUse : 0));
        }
        if (ids && count < nids) {
            ids[count] = d.uid;
        }
        ++count;
    }
    return count;
}

int openDevice(Kind kind, int port) {
    if (port < 0 || port > kMaxPorts) {
        return STATUS_UNABLE_TO_OPEN;
    }
    Device* d = findDevice(kind, static_cast<uint16_t>(port));
    // A device already open, marked busy or set to fail opening refuses a second open.
    if (!d || !d->plugged || d->busy || d->handle > 0 || d->openFails) {
        return STATUS_UNABLE_TO_OPEN;
    }
    // Only identity, the bitrate limit, pending faults, the slave queue and the chip models carry
    // over. Every other field, including outage times, takes the value a default-constructed
    // Device has, so each open starts from default settings.
    Device fresh;
    fresh.kind = d->kind;
    fresh.port = d->port;
    fresh.uid = d->uid;
    fresh.maxBitrateKhz = d->maxBitrateKhz;
    fresh.unplugAfterCalls = d->unplugAfterCalls;
    fresh.nackCount = d->nackCount;
    fresh.shortCount = d->shortCount;
    fresh.shortBytes = d->shortBytes;
    fresh.slaveQueue = std::move(d->slaveQueue);
    fresh.i2cChips = std::move(d->i2cChips);
    fresh.spiChip = std::move(d->spiChip);
    *d = std::move(fresh);
    // Both kinds draw from one counter, so an Aardvark handle and a Cheetah handle never share a
    // number.
    d->handle = state().nextHandle++;
    return d->handle;
}

// Only the handle, slave enable and slave select are cleared. Other settings stay until the next
// open rebuilds the device.
int closeDevice(Kind kind, int handle) {
    for (Device& d : state().devices) {
        if (d.kind == kind && handle > 0 && d.handle == handle) {
            d.handle = 0;
            d.slaveEnabled = false;
            d.spiSelected = false;
            return 1;
        }
    }
    return STATUS_INVALID_HANDLE;
}

// How many of n bytes the next transfer moves; n unless a short transfer is pending.
uint32_t transferLimit(Device& d, uint32_t n, bool& isShort) {
    isShort = false;
    // Each transfer uses up one short fault even when it is not short. With shortCount 1 and
    // shortBytes 4, a 10-byte transfer moves 4 and is short; a 3-byte one moves 3, is not short,
    // and still uses up the fault.
    if (d.shortCount > 0) {
        --d.shortCount;
        if (d.shortBytes < n) {
            isShort = true;
            return d.shortBytes;
        }
    }
    return n;
}

// The chip is looked up before the NACK fault, so an address with no chip NACKs without using up
// nackCount.
ChipModel* addressedChip(Device& d, uint16_t address) {
    const auto it = d.i2cChips.find(static_cast<uint8_t>(address & kI2cAddressMask));
    if (it == d.i2cChips.end()) {
        return nullptr;
    }
    if (d.nackCount > 0) {
        --d.nackCount;
        return nullptr;
    }
    return it->second.get();
}

int i2cWrite(Device& d, uint16_t address, uint16_t n, const uint8_t* data, uint16_t& moved) {
    moved = 0;
    // A negative configuration counts as I2C not enabled, whatever its bits.
    if (!(d.configuration >= 0 && (d.configuration & kConfigI2cBit))) {
        return kI2cNotEnabled;
    }
    ChipModel* chip = addressedChip(d, address);
    if (!chip) {
        return I2C_SLA_NACK;
    }
    bool isShort = false;
    const uint32_t count = transferLimit(d, n, isShort);
    const ChipXfer xfer = chip->i2cWrite(data, count);
    if (!xfer.isOk()) {
        // A refused or short write ends at the byte not acknowledged; a chip that stops answering
        // leaves the bus in error.
        moved = static_cast<uint16_t>(xfer.count < count ? xfer.count : count);
        return xfer.status == ChipXfer::Timeout ? I2C_BUS_ERROR : I2C_DATA_NACK;
    }
    moved = static_cast<uint16_t>(count);
    // A short transfer from transferLimit reports a data NACK, with moved set to the short count,
    // as if the chip stopped acknowledging there.
    return isShort ? I2C_DATA_NACK : I2C_OK;
}

int i2cRead(Device& d, uint16_t address, uint16_t n, uint8_t* out, uint16_t& moved) {
    moved = 0;
    if (!(d.configuration >= 0 && (d.configuration & kConfigI2cBit))) {
        return kI2cNotEnabled;
    }
    ChipModel* chip = addressedChip(d, address);
    if (!chip) {
        return I2C_SLA_NACK;
    }
    bool isShort = false;
    const uint32_t count = transferLimit(d, n, isShort);
    const ChipXfer xfer = chip->i2cRead(out, count);
    if (!xfer.isOk()) {
        // The bytes before the failure were read; the master reports a bus error.
        moved = static_cast<uint16_t>(xfer.count < count ? xfer.count : count);
        return I2C_BUS_ERROR;
    }
    moved = static_cast<uint16_t>(count);
    // A short read is reported as a bus error, with moved holding the bytes read.
    return isShort ? I2C_BUS_ERROR : I2C_OK;
}

// Any status without a case answers null, and the status-string entries pass that on.
const char* statusText(int status) {
    switch (status) {
        case STATUS_OK: return "ok";
        case STATUS_UNABLE_TO_LOAD_LIBRARY: return "unable to load library";
        case STATUS_UNABLE_TO_LOAD_DRIVER: return "unable to load USB driver";
        case STATUS_UNABLE_TO_LOAD_FUNCTION: return "unable to load binding function";
        case STATUS_INCOMPATIBLE_LIBRARY: return "incompatible library version";
        case STATUS_INCOMPATIBLE_DEVICE: return "incompatible device version";
        case STATUS_COMMUNICATION_ERROR: return "communication error";
        case STATUS_UNABLE_TO_OPEN: return "unable to open device";
        case STATUS_UNABLE_TO_CLOSE: return "unable to close device";
        case STATUS_INVALID_HANDLE: return "invalid device handle";
        case STATUS_CONFIG_ERROR: return "configuration error";
        case STATUS_I2C_DROPPED_EXCESS_BYTES: return "I2C slave dropped excess bytes";
        case kI2cNotEnabled: return "I2C not enabled";
        default: return nullptr;
    }
}

// Ops hold an offset and length into the device's shared byte buffer. The offset is the buffer
// size before the append, so the bytes of successive ops lie back to back in queue order.
void appendQueue(Device& d, QueueOp::Type type, uint8_t flag, const uint8_t* bytes, uint32_t n) {
    QueueOp op;
    op.type = type;
    op.flag = flag;
    op.offset = d.queueBytes.size();
    op.length = n;
    if (n) {
        d.queueBytes.insert(d.queueBytes.end(), bytes, bytes + n);
    }
    d.queue.push_back(op);
}

// The entries both libraries have, the same but for the device kind; each logs its call and
// answers an injected result in place of its own.
int findDevicesExtEntry(const char* entry, Kind kind, int num, uint16_t* ports, int nids,
                        uint32_t* ids) {
    EntryLock held;
    logCall("%s(%d,%d)", entry, num, nids);
    // The lock is taken before the injection check, so injected calls are logged and counted like
    // the rest.
    return unlessInjected(entry, [&] { return findDevices(kind, num, ports, nids, ids); });
}

int openEntry(const char* entry, Kind kind, int port) {
    EntryLock held;
    logCall("%s(%d)", entry, port);
    return unlessInjected(entry, [&] { return openDevice(kind, port); });
}

// An injected result does not keep the device open: it is closed all the same.
int closeEntry(const char* entry, Kind kind, int handle) {
    EntryLock held;
    logCall("%s(%d)", entry, handle);
    int result = 0;
    if (injected(entry, result)) {
        // The injected result is what the caller sees, but the handle is released all the same.
        closeDevice(kind, handle);
        return result;
    }
    return closeDevice(kind, handle);
}

}  // namespace

// --- Aardvark -------------------------------------------------------------------------------

TPSIM_ENTRY int c_aa_find_devices(int num, uint16_t* ports) {
    EntryLock held;
    logCall("c_aa_find_devices(%d)", num);
    // The same search without unique ids: nids is 0 and ids is null, so only ports are filled.
    return unlessInjected("c_aa_find_devices", [&] { return findDevices(Kind::Aardvark, num, ports, 0, nullptr); });
}

TPSIM_ENTRY int c_aa_find_devices_ext(int num, uint16_t* ports, int nids, uint32_t* ids) {
    return findDevicesExtEntry("c_aa_find_devices_ext", Kind::Aardvark, num, ports, nids, ids);
}

TPSIM_ENTRY int c_aa_open(int port) { return openEntry("c_aa_open", Kind::Aardvark, port); }

TPSIM_ENTRY int c_aa_close(int handle) { return closeEntry("c_aa_close", Kind::Aardvark, handle); }

#ifndef TPSIM_WITHOUT_CONFIGURE
TPSIM_ENTRY int c_aa_configure(int handle, int config) {
    EntryLock held;
    logCall("c_aa_configure(%d,%d)", handle, config);
    return onDevice("c_aa_configure", Kind::Aardvark, handle, [&](Device& d) -> int {
        // Only configurations 0..3 are taken; anything else leaves the configuration as it was.
        if (config < 0 || config > 3) {
            return STATUS_CONFIG_ERROR;
        }
        d.configuration = config;
        return config;
    });
}
#endif

TPSIM_ENTRY int c_aa_i2c_bitrate(int handle, int khz) {
    EntryLock held;
    logCall("c_aa_i2c_bitrate(%d,%d)", handle, khz);
    return onDevice("c_aa_i2c_bitrate", Kind::Aardvark, handle, [&](Device& d) { return setBitrate(d, khz); });
}

TPSIM_ENTRY int c_aa_i2c_pullup(int handle, uint8_t mask) {
    EntryLock held;
    logCall("c_aa_i2c_pullup(%d,%u)", handle, mask);
    return onDevice("c_aa_i2c_pullup", Kind::Aardvark, handle, [&](Device& d) -> int {
        // Only the low two bits are kept, so a mask of 0xFF sets and answers 3.
        d.pullup = mask & 0x03;
        return d.pullup;
    });
}

TPSIM_ENTRY int c_aa_target_power(int handle, uint8_t mask) {
    EntryLock held;
    logCall("c_aa_target_power(%d,%u)", handle, mask);
    return onDevice("c_aa_target_power", Kind::Aardvark, handle, [&](Device& d) -> int {
        d.power = mask & 0x03;
        return d.power;
    });
}

TPSIM_ENTRY int c_aa_gpio_direction(int handle, uint8_t mask) {
    EntryLock held;
    logCall("c_aa_gpio_direction(%d,0x%02x)", handle, mask);
    return onDevice("c_aa_gpio_direction", Kind::Aardvark, handle, [&](Device& d) {
        d.gpioDirection = mask;
        notifyGpio(d);
        return 0;
    });
}

TPSIM_ENTRY int c_aa_gpio_set(int handle, uint8_t value) {
    EntryLock held;
    logCall("c_aa_gpio_set(%d,0x%02x)", handle, value);
    return onDevice("c_aa_gpio_set", Kind::Aardvark, handle, [&](Device& d) {
        d.gpioValue = value;
        notifyGpio(d);
        return 0;
    });
}

TPSIM_ENTRY uint32_t c_aa_sleep_ms(uint32_t ms) { return sleepMs("c_aa_sleep_ms", ms); }

TPSIM_ENTRY int c_aa_i2c_write_ext(int handle, uint16_t address, int flags, uint16_t n, const uint8_t* data,
                                   uint16_t* written) {
    EntryLock held;
    // Counted before the injection and handle checks, so failed and injected calls add to the
    // transfers as well.
    ++state().totals.transfers;
    // The hex dump of the data is built only when some log will take it.
    if (logging()) {
        logCall("c_aa_i2c_write_ext(%d,0x%02x,%d,%u,%s)", handle, address, flags, n, hexBytes(data, n).c_str());
    }
    uint16_t moved = 0;
    const int result = onDevice("c_aa_i2c_write_ext", Kind::Aardvark, handle,
                                [&](Device& d) { return i2cWrite(d, address, n, data, moved); });
    // Written even when the call failed, with 0 if it was injected or the handle was bad.
    if (written) {
        *written = moved;
    }
    return result;
}

TPSIM_ENTRY int c_aa_i2c_read_ext(int handle, uint16_t address, int flags, uint16_t n, uint8_t* data,
                                  uint16_t* nread) {
    EntryLock held;
    ++state().totals.transfers;
    logCall("c_aa_i2c_read_ext(%d,0x%02x,%d,%u)", handle, address, flags, n);
    uint16_t moved = 0;
    const int result = onDevice("c_aa_i2c_read_ext", Kind::Aardvark, handle,
                                [&](Device& d) { return i2cRead(d, address, n, data, moved); });
    if (nread) {
        *nread = moved;
    }
    return result;
}

TPSIM_ENTRY int c_aa_i2c_write_read(int handle, uint16_t address, int flags, uint16_t nOut, const uint8_t* out,
                                    uint16_t* written, uint16_t nIn, uint8_t* in, uint16_t* nread) {
    EntryLock held;
    ++state().totals.transfers;
    if (logging()) {
        logCall("c_aa_i2c_write_read(%d,0x%02x,%d,%u,%s,%u)", handle, address, flags, nOut,
                hexBytes(out, nOut).c_str(), nIn);
    }
    uint16_t movedOut = 0;
    uint16_t movedIn = 0;
    // A failed write answers its own status, skips the read and leaves nread at 0. A non-negative
    // read status is moved up one byte, so a read status of 3 answers 0x300; a negative one is
    // passed on unshifted.
    const int result = onDevice("c_aa_i2c_write_read", Kind::Aardvark, handle, [&](Device& d) {
        const int writeStatus = i2cWrite(d, address, nOut, out, movedOut);
        if (writeStatus != I2C_OK) {
            return writeStatus;
        }
        const int readStatus = i2cRead(d, address, nIn, in, movedIn);
        return readStatus < 0 ? readStatus : readStatus << 8;
    });
    if (written) {
        *written = movedOut;
    }
    if (nread) {
        *nread = movedIn;
    }
    return result;
}

TPSIM_ENTRY int c_aa_async_poll(int handle, int timeout) {
    EntryLock held;
    logCall("c_aa_async_poll(%d,%d)", handle, timeout);
    return onDevice("c_aa_async_poll", Kind::Aardvark, handle, [&](Device& d) {
        // Does not wait for the timeout. It answers 1 at once when slave mode is on and a message
        // is queued, else 0.
        constexpr int kAsyncI2cRead = 1;
        return d.slaveEnabled && !d.slaveQueue.empty() ? kAsyncI2cRead : 0;
    });
}

TPSIM_ENTRY int c_aa_i2c_slave_set_response(int handle, uint8_t n, const uint8_t* data) {
    EntryLock held;
    if (logging()) logCall("c_aa_i2c_slave_set_response(%d,%u,%s)", handle, n, hexBytes(data, n).c_str());
    return onDevice("c_aa_i2c_slave_set_response", Kind::Aardvark, handle, [&](Device& d) -> int {
        // At most 255 bytes, since n is a uint8_t.
        d.slaveResponse.assign(data, data + n);
        return n;
    });
}

TPSIM_ENTRY int c_aa_i2c_slave_enable(int handle, uint8_t address, uint16_t maxTx, uint16_t maxRx) {
    EntryLock held;
    logCall("c_aa_i2c_slave_enable(%d,0x%02x,%u,%u)", handle, address, maxTx, maxRx);
    return onDevice("c_aa_i2c_slave_enable", Kind::Aardvark, handle, [&](Device& d) {
        d.slaveEnabled = true;
        // maxTx and maxRx are only logged. Slave mode keeps just the masked address.
        d.slaveAddress = address & kI2cAddressMask;
        return 0;
    });
}

TPSIM_ENTRY int c_aa_i2c_slave_read(int handle, uint8_t* address, uint16_t n, uint8_t* data) {
    EntryLock held;
    logCall("c_aa_i2c_slave_read(%d,%u)", handle, n);
    return onDevice("c_aa_i2c_slave_read", Kind::Aardvark, handle, [&](Device& d) -> int {
        // Answers 0 bytes when slave mode is off or nothing is queued.
        if (!d.slaveEnabled || d.slaveQueue.empty()) {
            return 0;
        }
        // The message leaves the queue even when n is too small for it. A 10-byte message read
        // with n 4 copies 4 bytes, answers STATUS_I2C_DROPPED_EXCESS_BYTES and loses the other 6.
        const std::vector<uint8_t> message = std::move(d.slaveQueue.front());
        d.slaveQueue.pop_front();
        if (address) {
            *address = d.slaveAddress;
        }
        const size_t count = message.size() < n ? message.size() : n;
        if (count) {
            std::memcpy(data, message.data(), count);
        }
        if (message.size() > n) {
            return STATUS_I2C_DROPPED_EXCESS_BYTES;
        }
        return static_cast<int>(count);
    });
}

TPSIM_ENTRY const char* c_aa_status_string(int status) { return statusText(status); }

// --- Cheetah --------------------------------------------------------------------------------

TPSIM_ENTRY int c_ch_find_devices_ext(int num, uint16_t* ports, int nids, uint32_t* ids) {
    return findDevicesExtEntry("c_ch_find_devices_ext", Kind::Cheetah, num, ports, nids, ids);
}

TPSIM_ENTRY int c_ch_open(int port) { return openEntry("c_ch_open", Kind::Cheetah, port); }

TPSIM_ENTRY int c_ch_close(int handle) { return closeEntry("c_ch_close", Kind::Cheetah, handle); }

#ifndef TPSIM_WITHOUT_CONFIGURE
TPSIM_ENTRY int c_ch_spi_configure(int handle, int polarity, int phase, int bitorder, uint8_t ssPolarity) {
    EntryLock held;
    logCall("c_ch_spi_configure(%d,%d,%d,%d,%u)", handle, polarity, phase, bitorder, ssPolarity);
    return onDevice("c_ch_spi_configure", Kind::Cheetah, handle, [&](Device& d) {
        d.spiPolarity = polarity;
        d.spiPhase = phase;
        d.spiBitorder = bitorder;
        d.spiSsPolarity = ssPolarity;
        return 0;
    });
}
#endif

TPSIM_ENTRY int c_ch_spi_bitrate(int handle, int khz) {
    EntryLock held;
    logCall("c_ch_spi_bitrate(%d,%d)", handle, khz);
    return onDevice("c_ch_spi_bitrate", Kind::Cheetah, handle, [&](Device& d) { return setBitrate(d, khz); });
}

TPSIM_ENTRY int c_ch_target_power(int handle, uint8_t on) {
    EntryLock held;
    logCall("c_ch_target_power(%d,%u)", handle, on);
    return onDevice("c_ch_target_power", Kind::Cheetah, handle, [&](Device& d) -> int {
        // Any nonzero value turns power on, and power is stored and answered as 1.
        d.power = on ? 1 : 0;
        return d.power;
    });
}

TPSIM_ENTRY uint32_t c_ch_sleep_ms(uint32_t ms) { return sleepMs("c_ch_sleep_ms", ms); }

TPSIM_ENTRY int c_ch_spi_queue_clear(int handle) {
    EntryLock held;
    logCall("c_ch_spi_queue_clear(%d)", handle);
    return onDevice("c_ch_spi_queue_clear", Kind::Cheetah, handle, [&](Device& d) {
        // Both are cleared together because queued ops hold offsets into queueBytes.
        d.queue.clear();
        d.queueBytes.clear();
        return 0;
    });
}

TPSIM_ENTRY int c_ch_spi_queue_oe(int handle, uint8_t oe) {
    EntryLock held;
    logCall("c_ch_spi_queue_oe(%d,%u)", handle, oe);
    return onDevice("c_ch_spi_queue_oe", Kind::Cheetah, handle, [&](Device& d) {
        // Any nonzero oe is stored as flag 1.
        appendQueue(d, QueueOp::OutputEnable, oe ? 1 : 0, nullptr, 0);
        return 0;
    });
}

TPSIM_ENTRY int c_ch_spi_queue_ss(int handle, uint8_t active) {
    EntryLock held;
    logCall("c_ch_spi_queue_ss(%d,%u)", handle, active);
    return onDevice("c_ch_spi_queue_ss", Kind::Cheetah, handle, [&](Device& d) {
        appendQueue(d, QueueOp::SlaveSelect, active ? 1 : 0, nullptr, 0);
        return 0;
    });
}

TPSIM_ENTRY int c_ch_spi_queue_byte(int handle, int count, uint8_t value) {
    EntryLock held;
    logCall("c_ch_spi_queue_byte(%d,%d,0x%02x)", handle, count, value);
    return onDevice("c_ch_spi_queue_byte", Kind::Cheetah, handle, [&](Device& d) {
        if (count <= 0) {
            return 0;
        }
        // An op with no bytes is appended first, so its offset is the buffer size. Its length is
        // then set to count, and count copies of value are inserted at that offset.
        appendQueue(d, QueueOp::Bytes, 0, nullptr, 0);
        d.queue.back().length = static_cast<uint32_t>(count);
        d.queueBytes.insert(d.queueBytes.end(), static_cast<size_t>(count), value);
        return count;
    });
}

TPSIM_ENTRY int c_ch_spi_queue_array(int handle, int n, const uint8_t* data) {
    EntryLock held;
    // A negative n logs an empty dump.
    if (logging()) logCall("c_ch_spi_queue_array(%d,%d,%s)", handle, n, hexBytes(data, n > 0 ? n : 0).c_str());
    return onDevice("c_ch_spi_queue_array", Kind::Cheetah, handle, [&](Device& d) {
        // Nothing is queued for a non-positive count or null data, and 0 is answered.
        if (n <= 0 || !data) {
            return 0;
        }
        appendQueue(d, QueueOp::Bytes, 0, data, static_cast<uint32_t>(n));
        return n;
    });
}

TPSIM_ENTRY int c_ch_spi_batch_shift(int handle, int n, uint8_t* data) {
    EntryLock held;
    ++state().totals.transfers;
    logCall("c_ch_spi_batch_shift(%d,%d)", handle, n);
    return onDevice("c_ch_spi_batch_shift", Kind::Cheetah, handle, [&](Device& d) {
        bool isShort = false;
        // The limit is every queued byte, unless a short fault cuts it. miso is refilled with that
        // many zeros. The queue is not cleared, so a second shift replays it.
        const uint32_t limit = transferLimit(d, static_cast<uint32_t>(d.queueBytes.size()), isShort);
        d.miso.assign(limit, 0);
        uint32_t shifted = 0;
        bool stalled = false;  // a chip answered short or stopped answering: the shift ends there
        ChipModel* chip = d.spiChip.get();
        for (const QueueOp& op : d.queue) {
            if (stalled) break;
            switch (op.type) {
                case QueueOp::OutputEnable:
                    d.outputEnabled = op.flag != 0;
                    break;
                case QueueOp::SlaveSelect:
                    // The chip only hears changes of slave select; queuing the same state twice
                    // calls spiSelect once.
                    if ((op.flag != 0) != d.spiSelected) {
                        d.spiSelected = op.flag != 0;
                        if (chip) {
                            chip->spiSelect(d.spiSelected);
                        }
                    }
                    break;
                case QueueOp::Bytes: {
                    // Bytes past the limit are dropped. Example: limit 4 with two 3-byte ops
                    // shifts 3 and then 1. Later byte ops shift nothing, while output-enable and
                    // select ops still apply.
                    const uint32_t count = op.length < limit - shifted ? op.length : limit - shifted;
                    if (count == 0) {
                        break;
                    }
                    uint8_t* miso = d.miso.data() + shifted;
                    // Without a chip, or while unselected or with outputs off, every byte reads
                    // back as 0xFF.
                    if (chip && d.spiSelected && d.outputEnabled) {
                        const ChipXfer xfer = chip->spiShift(d.queueBytes.data() + op.offset, miso, count);
                        if (!xfer.isOk()) {
                            // The bytes the chip took before failing are counted, and stalled
                            // stops every later op, slave-select changes included.
                            shifted += xfer.count < count ? xfer.count : count;
                            stalled = true;
                            break;
                        }
                    } else {
                        std::memset(miso, 0xFF, count);
                    }
                    shifted += count;
                    break;
                }
            }
        }
        // At most n bytes are copied out, but the answer is the full shifted count and can exceed
        // n.
        if (data && n > 0) {
            std::memcpy(data, d.miso.data(), shifted < static_cast<uint32_t>(n) ? shifted : static_cast<uint32_t>(n));
        }
        return static_cast<int>(shifted);
    });
}

// Both libraries share statusText, so Cheetah answers the same strings, "I2C not enabled" among
// them.
TPSIM_ENTRY const char* c_ch_status_string(int status) { return statusText(status); }
