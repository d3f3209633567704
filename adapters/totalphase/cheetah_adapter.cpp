/*
 * Drives a Total Phase Cheetah as SPI master in mode 3 through the c_ch_ entry points of
 * totalphase_binding. open picks the device matching uid_, or the first one listed when uid_ is 0.
 * It then configures the device, sets the bit rate and powers the target. readReg and writeReg
 * build one frame in buffer_: a command byte, which is the register with kReadFlag for reads,
 * followed by data or zero bytes. spiTransfer queues that frame between select and output-enable
 * edges and shifts it, and the received bytes overwrite buffer_ in place, which is where readReg
 * copies them from. listCheetahAdapters reports each listed device without opening it.
 */
#include "adapters/totalphase/cheetah_adapter.h"

#include <Poco/NumberParser.h>

#include <cstdio>
#include <cstring>

#include "adapters/totalphase/totalphase_binding.h"
#include "device/qel_msg.h"

using namespace totalphase;

namespace {

// Up to this many ports and UIDs are fetched; the count answered may be larger, but later devices
// cannot be matched or listed.
constexpr int kMaxDevices = 16;
// ORed into the register for reads: register 0x12 is sent as 0x92.
constexpr uint8_t kReadFlag = 0x80;
// SPI mode 3 (clock idle high, data set up on the leading edge and sampled on the trailing one),
// most significant bit first, select active low.
constexpr int kSpiClockIdleHigh = 1;
constexpr int kSpiSampleOnTrailingEdge = 1;
constexpr int kSpiBitorderMsb = 0;
constexpr uint8_t kSsActiveLow = 0;
constexpr uint8_t kTargetPowerOn = 1;
constexpr uint8_t kTargetPowerOff = 0;
constexpr uint32_t kPowerSettleMs = 100;

struct FoundCheetahs {
    // A count of 20 gives listed() 16, and a negative count makes listed() negative, so loops over
    // it run zero times.
    int count = 0;  // as answered: negative on error, may exceed kMaxDevices
    uint16_t ports[kMaxDevices] = {};
    uint32_t uids[kMaxDevices] = {};
    int listed() const { return count < kMaxDevices ? count : kMaxDevices; }
};

FoundCheetahs findCheetahs() {
    FoundCheetahs found;
    found.count = c_ch_find_devices_ext(kMaxDevices, found.ports, kMaxDevices, found.uids);
    return found;
}

// A queue call answering anything but 0 is logged; true when it succeeded.
bool queued(const char* call, int rc) {
    // A failed step is logged with its call name, and spiTransfer's || chains stop queueing at the
    // first failure.
    if (rc == 0) {
        return true;
    }
    qel_msg(QEL_MSG_LEVEL_ERROR, "%s failed with error = %d '%s')", call, rc, c_ch_status_string(rc));
    return false;
}

}  // namespace

// The buffer holds the command byte plus kMaxTransferSize data bytes.
CheetahAdapter::CheetahAdapter() : buffer_(new uint8_t[kMaxTransferSize + 1]) {}

CheetahAdapter::~CheetahAdapter() { close(); }

int CheetahAdapter::serifType() const { return BUS_SPI; }

uint32_t CheetahAdapter::maxReadSize() const { return kMaxTransferSize; }

uint32_t CheetahAdapter::maxWriteSize() const { return kMaxTransferSize; }

bool CheetahAdapter::setOption(const std::string& key, const std::string& value) {
    if (key == "clock" || key == "speed" || key == "clock_speed") {
        return Poco::NumberParser::tryParse(value, speedKhz_);
    }
    // uid_ changes only when the text parses as unsigned decimal; the value 0 means "take the
    // first device".
    if (key == "uid") {
        unsigned uid = 0;
        if (!Poco::NumberParser::tryParseUnsigned(value, uid)) {
            return false;
        }
        uid_ = uid;
        return true;
    }
    return false;
}

void CheetahAdapter::open() {
    const FoundCheetahs found = findCheetahs();
    if (found.count < 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Cheetah device cannot be found (error = %d '%s')", found.count,
                c_ch_status_string(found.count));
        throw NotFoundExcept();
    }
    if (found.count == 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "No Cheetah device connected");
        throw NotFoundExcept();
    }

    // With uid_ 0 the first listed port is used without comparing UIDs.
    int index = 0;
    if (uid_ != 0) {
        index = -1;
        for (int i = 0; i < found.listed(); ++i) {
            if (found.uids[i] == uid_) {
                index = i;
                break;
            }
        }
        if (index < 0) {
            qel_msg(QEL_MSG_LEVEL_ERROR, "Cheetah device with UID %u not found", uid_);
            throw NotFoundExcept();
        }
    }
    const uint16_t port = found.ports[index];
    if (port & kPortInUse) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Cheetah device is not free");
        throw OpenExcept();
    }

    const int handle = c_ch_open(port);
    if (handle <= 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to open Cheetah device (error = %d '%s')", handle,
                c_ch_status_string(handle));
        throw OpenExcept();
    }
    // handle_ is stored before configuration, so a throw below still leaves close able to power
    // down and release the device.
    handle_ = handle;

    // This call answers 0 on success, unlike the bit-rate and power calls, which answer the value
    // they set.
    const int configured =
        c_ch_spi_configure(handle_, kSpiClockIdleHigh, kSpiSampleOnTrailingEdge, kSpiBitorderMsb, kSsActiveLow);
    if (configured != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to configure Cheetah device (error %d '%s')", configured,
                c_ch_status_string(configured));
        throw OpenExcept();
    }

    qel_msg(QEL_MSG_LEVEL_DEBUG, "Setting SPI speed to %d kHz for Cheetah device...", speedKhz_);
    const int bitrate = c_ch_spi_bitrate(handle_, speedKhz_);
    // Any answer other than speedKhz_ fails the open, including a negative error code.
    if (bitrate != speedKhz_) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to set Cheetah device SPI clock speed @ %d (error %d '%s')", speedKhz_,
                bitrate, c_ch_status_string(bitrate));
        throw OpenExcept();
    }

    const int power = c_ch_target_power(handle_, kTargetPowerOn);
    if (power != kTargetPowerOn) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to enable target power from Cheetah device (error %d '%s')", power,
                c_ch_status_string(power));
        throw OpenExcept();
    }
    c_ch_sleep_ms(kPowerSettleMs);
}

// Power-off and close failures are only logged, and handle_ is zeroed either way, so a second
// close does nothing.
void CheetahAdapter::close() {
    if (handle_ <= 0) {
        return;
    }
    const int power = c_ch_target_power(handle_, kTargetPowerOff);
    if (power != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to disable target power for Cheetah device (error %d '%s')", power,
                c_ch_status_string(power));
    }
    const int closed = c_ch_close(handle_);
    if (closed != 1) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Fail to close Cheetah device (error %d '%s')", closed,
                c_ch_status_string(closed));
    }
    handle_ = 0;
}

// The queue runs: clear, output enable, assert select, the len frame bytes, release select, output
// disable. One batch shift then plays it and writes the bytes clocked in over buffer_. Callers
// always pass at least 1.
int CheetahAdapter::spiTransfer(uint32_t len) {
    if (!queued("ch_spi_queue_clear", c_ch_spi_queue_clear(handle_)) ||
        !queued("ch_spi_queue_oe", c_ch_spi_queue_oe(handle_, 1)) ||
        !queued("ch_spi_queue_ss", c_ch_spi_queue_ss(handle_, 1))) {
        return -1;
    }

    uint8_t* const buffer = buffer_.get();
    // The command byte is queued on its own, so a frame of length 1 (readReg with len 0) needs no
    // array call.
    int rc = c_ch_spi_queue_byte(handle_, 1, buffer[0]);
    if (rc != 1) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Cannot push %d bytes to Cheetah queue (error = %d '%s')", 1, rc,
                c_ch_status_string(rc));
        return -1;
    }
    if (len >= 2) {
        const int rest = static_cast<int>(len - 1);
        rc = c_ch_spi_queue_array(handle_, rest, buffer + 1);
        if (rc != rest) {
            qel_msg(QEL_MSG_LEVEL_ERROR, "Cannot push %d bytes to Cheetah queue (error = %d '%s')", rest, rc,
                    c_ch_status_string(rc));
            return -1;
        }
    }

    if (!queued("ch_spi_queue_ss", c_ch_spi_queue_ss(handle_, 0)) ||
        !queued("ch_spi_queue_oe", c_ch_spi_queue_oe(handle_, 0))) {
        return -1;
    }

    // The answer must equal len; anything shorter or negative returns -1 before the caller copies
    // out.
    const int shifted = c_ch_spi_batch_shift(handle_, static_cast<int>(len), buffer);
    if (shifted != static_cast<int>(len)) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Error shifting Cheetah queue. Returned %d (expected %d)", shifted,
                static_cast<int>(len));
        return -1;
    }
    return 0;
}

void CheetahAdapter::readReg(uint8_t reg, uint8_t* buf, uint32_t len) {
    if (len > kMaxTransferSize) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Cheetah read of %u bytes is longer than the %u the adapter takes", len,
                kMaxTransferSize);
        throw TransportExcept();
    }
    uint8_t* const buffer = buffer_.get();
    // Register 0x05 with len 2 becomes the frame 85 00 00; 3 bytes are shifted, and bytes 1 and 2
    // of the reply go to buf.
    buffer[0] = reg | kReadFlag;
    // The zero bytes are what go out while the reply is clocked in; with len 0 nothing is set.
    std::memset(buffer + 1, 0, len);
    if (spiTransfer(len + 1) != 0) {
        throw TransportExcept();
    }
    if (len) {
        std::memcpy(buf, buffer + 1, len);
    }
}

void CheetahAdapter::writeReg(uint8_t reg, const uint8_t* buf, uint32_t len) {
    if (len > kMaxTransferSize) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Cheetah write of %u bytes is longer than the %u the adapter takes", len,
                kMaxTransferSize);
        throw TransportExcept();
    }
    uint8_t* const buffer = buffer_.get();
    // Writes send the register without kReadFlag, and the bytes shifted back are ignored.
    buffer[0] = reg;
    if (len) {
        std::memcpy(buffer + 1, buf, len);
    }
    if (spiTransfer(len + 1) != 0) {
        throw TransportExcept();
    }
}

HostAdapterClientCheetah::HostAdapterClientCheetah() : HostAdapterClient(std::make_unique<CheetahAdapter>()) {}

const char* HostAdapterClientCheetah::name() const { return "Cheetah"; }

// The cast holds because the constructor always hands the client a CheetahAdapter.
CheetahAdapter& HostAdapterClientCheetah::cheetah() { return static_cast<CheetahAdapter&>(*adapter()); }

// Lines are appended to out, never cleared first, and a failed search adds none. A free device on
// port 0 with UID 1234 gives "0,1234,FREE".
void listCheetahAdapters(std::vector<std::string>& out) {
    const FoundCheetahs found = findCheetahs();
    for (int i = 0; i < found.listed(); ++i) {
        const uint16_t port = found.ports[i];
        char line[48];
        // The in-use bit is cleared from the port number, and BUSY or FREE reports it instead.
        std::snprintf(line, sizeof line, "%u,%u,%s", static_cast<unsigned>(port & ~kPortInUse & 0xFFFF),
                      static_cast<unsigned>(found.uids[i]), (port & kPortInUse) ? "BUSY" : "FREE");
        out.emplace_back(line);
    }
}
