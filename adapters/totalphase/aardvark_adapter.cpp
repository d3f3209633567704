/*
 * Drives a single Total Phase Aardvark through the c_aa_ entry points of totalphase_binding.
 * setOption only stores the bit rate, chip address and slave mode, and open reads them. open then
 * requires exactly one free device, configures it and sets the bit rate. After that it either arms
 * slave mode with a fixed reply or powers the target and drives the GPIO outputs. readReg and
 * writeReg first check the length, then go through i2cTransfer as master, or through slaveReceive
 * when actsAsSlave(). close undoes the power and GPIO setup and zeroes handle_, which also keeps a
 * repeated close from doing anything.
 */
#include "adapters/totalphase/aardvark_adapter.h"

#include <Poco/NumberParser.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "adapters/totalphase/totalphase_binding.h"
#include "device/qel_msg.h"

using namespace totalphase;

namespace {

// open requires c_aa_configure to answer this same value back.
constexpr int kConfigGpioI2c = 2;        // GPIO on the free pins, I2C on the others
constexpr uint8_t kPullupsOn = 0x03;     // both I2C pull-ups
constexpr uint8_t kTargetPowerOn = 0x03; // both target power pins
constexpr uint8_t kTargetPowerOff = 0x00;
// Used both as the direction mask and as the output value, so the two lines become outputs and go
// high; close clears the value first and then the direction.
constexpr uint8_t kGpioOutputs = 0x30;   // the two output lines, driven high
// Only the master path waits after powering the target; slave mode leaves the power off and does
// not sleep.
constexpr uint32_t kPowerSettleMs = 100;
constexpr int kI2cFlags = 0;
constexpr int kSlaveResponseLength = 26;  // "A" to "Z"
// slaveReceive caps a receive here because buf[0] reports the count: a read with len 300 asks for
// 255 bytes.
constexpr uint32_t kMaxSlaveCount = 255;  // what the count byte can tell

// Decimal, 0x hexadecimal or leading-0 octal, the whole text.
bool parsePrefixedInt(const std::string& text, int& value) {
    // Needed because strtol on "" consumes nothing, so end points at the terminator and the check
    // below would accept it as 0.
    if (text.empty()) {
        return false;
    }
    // strtol sets errno only on failure (ERANGE on overflow), so a stale value must be cleared
    // first.
    errno = 0;
    char* end = nullptr;
    // Base 0 picks the base from the prefix: "0x6B" gives 107, "010" gives 8, and "107" gives 107.
    const long parsed = std::strtol(text.c_str(), &end, 0);
    // Trailing text such as "12abc" is rejected. The range check matters where long is wider than
    // int. On failure value is not written.
    if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

// The buffer holds the register byte plus up to kMaxTransferSize data bytes, so writeReg never
// allocates.
AardvarkI2cAdapter::AardvarkI2cAdapter(bool slaveModeAllowed)
    : slaveModeAllowed_(slaveModeAllowed), writeBuffer_(new uint8_t[kMaxTransferSize + 1]) {}

// Because close returns at once when handle_ <= 0, destroying an adapter that was never opened
// does nothing.
AardvarkI2cAdapter::~AardvarkI2cAdapter() { close(); }

int AardvarkI2cAdapter::serifType() const { return BUS_I2C; }

uint32_t AardvarkI2cAdapter::maxReadSize() const { return kMaxTransferSize; }

uint32_t AardvarkI2cAdapter::maxWriteSize() const { return kMaxTransferSize; }

bool AardvarkI2cAdapter::setOption(const std::string& key, const std::string& value) {
    if (key == "clock" || key == "speed" || key == "clock_speed") {
        return Poco::NumberParser::tryParse(value, bitrateKhz_);
    }
    if (key == "addr") {
        return parsePrefixedInt(value, address_);
    }
    if (key == "slavemode") {
        return parsePrefixedInt(value, slaveMode_);
    }
    return false;
}

void AardvarkI2cAdapter::open() {
    uint16_t port = 0;
    // Only one port slot is filled, but the count answered can be larger; the check for more than
    // one device relies on that.
    const int count = c_aa_find_devices(1, &port);
    if (count < 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Aardvark device cannot be found (error = %d '%s')", count,
                c_aa_status_string(count));
        throw NotFoundExcept();
    }
    if (count == 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "No Aardvark device connected");
        throw NotFoundExcept();
    }
    if (count > 1) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "More than one Aardvark device connected (%d)", count);
        throw NotFoundExcept();
    }
    // A device already in use is reported as OpenExcept, not NotFoundExcept.
    if (port & kPortInUse) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Connected Aardvark device is not free");
        throw OpenExcept();
    }

    // Zero or a negative answer is an error code, which is passed to c_aa_status_string for the
    // log.
    const int handle = c_aa_open(port);
    if (handle <= 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to open Aardvark device (error = %d '%s')", handle,
                c_aa_status_string(handle));
        throw OpenExcept();
    }
    // handle_ is stored before any configuration, so a later throw still leaves close (and the
    // destructor) able to release the device.
    handle_ = handle;

    // The library answers the configuration it set; anything else is a failure.
    const int configured = c_aa_configure(handle_, kConfigGpioI2c);
    if (configured != kConfigGpioI2c) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to configure Aardvark device (error %d '%s')", configured,
                c_aa_status_string(configured));
        throw Except();
    }

    // Any answer other than bitrateKhz_ itself fails the open, whether it is a negative error code
    // or a different rate.
    const int bitrate = c_aa_i2c_bitrate(handle_, bitrateKhz_);
    if (bitrate != bitrateKhz_) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to set  Aardvark device I2C clock speed @ %d (error %d '%s')",
                bitrateKhz_, bitrate, c_aa_status_string(bitrate));
        throw Except();
    }

    // This only warns: with slave mode not allowed, slaveMode_ is ignored and the master setup
    // below runs.
    if (slaveMode_ != 0 && !slaveModeAllowed_) {
        qel_msg(QEL_MSG_LEVEL_WARNING, "Aardvark slave mode is only used for the i2cslave adapter: working as I2C master");
    }

    // The slave path checks none of its return codes, enables no pull-ups or GPIO, and listens at
    // the low byte of address_ (0x6B by default).
    if (actsAsSlave()) {
        static const uint8_t response[kSlaveResponseLength] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I',
                                                               'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R',
                                                               'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z'};
        c_aa_target_power(handle_, kTargetPowerOff);
        c_aa_i2c_slave_set_response(handle_, kSlaveResponseLength, response);
        c_aa_i2c_slave_enable(handle_, static_cast<uint8_t>(address_ & 0xFF), 0, 0);
        return;
    }

    // The pull-up and power setters answer the mask they applied, so they are compared with the
    // request, while the GPIO calls answer 0 on success.
    int rc = c_aa_i2c_pullup(handle_, kPullupsOn);
    if (rc != kPullupsOn) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to enable I2C pull for Aardvark device (error %d '%s')", rc,
                c_aa_status_string(rc));
        throw Except();
    }
    rc = c_aa_target_power(handle_, kTargetPowerOn);
    if (rc != kTargetPowerOn) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to enable target power (error %d '%s')", rc, c_aa_status_string(rc));
        throw Except();
    }
    rc = c_aa_gpio_direction(handle_, kGpioOutputs);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to configure gpio for Aardvark device (error %d '%s')", rc,
                c_aa_status_string(rc));
        throw Except();
    }
    rc = c_aa_gpio_set(handle_, kGpioOutputs);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to set gpio for Aardvark device (error %d '%s')", rc,
                c_aa_status_string(rc));
        throw Except();
    }
    c_aa_sleep_ms(kPowerSettleMs);
}

// Every step is attempted even when an earlier one fails, and each failure is only logged;
// c_aa_close counts as success only when it answers 1.
void AardvarkI2cAdapter::close() {
    if (handle_ <= 0) {
        return;
    }
    int rc = c_aa_gpio_set(handle_, 0);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to set gpio for Aardvark device (error %d '%s')", rc,
                c_aa_status_string(rc));
    }
    rc = c_aa_gpio_direction(handle_, 0);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to configure gpio for Aardvark device (error %d '%s')", rc,
                c_aa_status_string(rc));
    }
    rc = c_aa_target_power(handle_, kTargetPowerOff);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to disable target power for Aardvark device (error %d '%s')", rc,
                c_aa_status_string(rc));
    }
    rc = c_aa_close(handle_);
    if (rc != 1) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to close Aardvark device (error %d '%s')", rc, c_aa_status_string(rc));
    }
    handle_ = 0;
}

int AardvarkI2cAdapter::i2cTransfer(const uint8_t* out, uint16_t nOut, uint8_t* in, uint16_t nIn) {
    const uint16_t chip = static_cast<uint16_t>(address_);
    uint16_t written = 0;
    uint16_t read = 0;
    int status;
    // Both directions give one write-read with repeated start; readReg with len 0 takes the
    // write-only branch and sends just the register byte. With nothing in either direction, 0 is
    // returned without touching the bus.
    if (nOut > 0 && nIn > 0) {
        status = c_aa_i2c_write_read(handle_, chip, kI2cFlags, nOut, out, &written, nIn, in, &read);
    } else if (nOut > 0) {
        status = c_aa_i2c_write_ext(handle_, chip, kI2cFlags, nOut, out, &written);
    } else if (nIn > 0) {
        status = c_aa_i2c_read_ext(handle_, chip, kI2cFlags, nIn, in, &read);
    } else {
        return 0;
    }
    if (status == 0) {
        return 0;
    }
    // On failure the partial counts are logged too: a 3-byte write whose written comes back 1 logs
    // "Wrote 1 byte(s) instead of 3".
    qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to perform I2C request (error = %d):", status);
    if (written != nOut) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Wrote %d byte(s) instead of %d", written, nOut);
    }
    if (read != nIn) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Read %d byte(s) instead of %d", read, nIn);
    }
    return -1;
}

// The check runs before any bus traffic; exactly kMaxTransferSize (4096) bytes still passes.
void AardvarkI2cAdapter::checkLength(const char* what, uint32_t len) const {
    if (len > kMaxTransferSize) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Aardvark %s of %u bytes is longer than the %u the adapter takes", what, len,
                kMaxTransferSize);
        throw TransportExcept();
    }
}

void AardvarkI2cAdapter::readReg(uint8_t reg, uint8_t* buf, uint32_t len) {
    checkLength("read", len);
    // Slave reads are also held to 4096 by the check above, though slaveReceive itself caps them
    // at 255.
    if (actsAsSlave()) {
        slaveReceive(buf, len);
        return;
    }
    if (i2cTransfer(&reg, 1, buf, static_cast<uint16_t>(len)) != 0) {
        throw TransportExcept();
    }
}

void AardvarkI2cAdapter::slaveReceive(uint8_t* buf, uint32_t len) {
    // buf[0] is zeroed first so that every early return below reports a count of 0.
    buf[0] = 0;
    // A timeout of 0 only polls, so when nothing has arrived the read returns at once with count
    // 0.
    const int waiting = c_aa_async_poll(handle_, 0);
    if (waiting == 0) {
        return;
    }
    if (waiting < 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Aardvark slave poll failed (error %d '%s')", waiting,
                c_aa_status_string(waiting));
        return;
    }
    const uint32_t wanted = len < kMaxSlaveCount ? len : kMaxSlaveCount;
    // A local copy is passed so that whatever the call stores there leaves address_ unchanged.
    uint8_t address = static_cast<uint8_t>(address_ & 0xFF);
    const int received = c_aa_i2c_slave_read(handle_, &address, static_cast<uint16_t>(wanted), buf + 1);
    // A count larger than wanted is treated as failure too, so buf[0] never claims more than was
    // asked for.
    if (received < 0 || static_cast<uint32_t>(received) > wanted) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Aardvark slave read failed (error %d '%s'): nothing received", received,
                c_aa_status_string(received));
        return;
    }
    buf[0] = static_cast<uint8_t>(received);
}

void AardvarkI2cAdapter::writeReg(uint8_t reg, const uint8_t* buf, uint32_t len) {
    checkLength("write", len);
    uint8_t* const out = writeBuffer_.get();
    out[0] = reg;
    // Skipping the copy when len is 0 lets buf be null; the transfer then carries only the
    // register byte.
    if (len) {
        std::memcpy(out + 1, buf, len);
    }
    // len + 1 is at most 4097, so it fits the uint16_t count.
    if (i2cTransfer(out, static_cast<uint16_t>(len + 1), nullptr, 0) != 0) {
        throw TransportExcept();
    }
}

HostAdapterClientAardvark::HostAdapterClientAardvark(bool i2cSlave)
    : HostAdapterClient(std::make_unique<AardvarkI2cAdapter>(i2cSlave)) {}

const char* HostAdapterClientAardvark::name() const { return "Aardvark"; }

// The cast holds because the constructor always hands the client an AardvarkI2cAdapter.
AardvarkI2cAdapter& HostAdapterClientAardvark::aardvark() { return static_cast<AardvarkI2cAdapter&>(*adapter()); }
