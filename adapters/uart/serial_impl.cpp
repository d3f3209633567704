/*
 * Keeps one COM-port handle and prefixes each error message with the owner's name. open first
 * drops any handle still held, resolves the port name to a device path, opens it without parity,
 * lets it settle, purges it and sets the time-outs. read and write go straight to the COM-port
 * helpers. close leaves the handle invalid, so the destructor may call it again. findUsbSerialPort
 * logs the port it settles on.
 */
#include "adapters/uart/serial_impl.h"

#include "device/platform.h"
#include "device/qel_msg.h"
#include "platform/usb_serial_lookup.h"

namespace {

constexpr uint32_t kSettleMs = 500;

}  // namespace

SerialImpl::SerialImpl(const char* name) : name_(name) {}

SerialImpl::~SerialImpl() {
    close();
}

int SerialImpl::open(int baud, const std::string& port, int flowMode) {
    close();
    const std::string path = comport_device_path(port);
    handle_ = comport_open(path.c_str(), baud, COMPORT_PARITY_NONE, static_cast<uint8_t>(flowMode));
    if (handle_ == COMPORT_INVALID_HANDLE) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "%s::open() fail to open COM Port %s", name_, path.c_str());
        return -1;
    }
    qel_sleep_ms(kSettleMs);
    comport_purge(handle_);
    CommTimeouts timeouts;
    comport_get_timeouts(handle_, &timeouts);
    timeouts.readInterval = COMPORT_MAXDWORD;
    timeouts.readMultiplier = 0;
    timeouts.readConstant = 0;
    timeouts.writeMultiplier = 1;
    timeouts.writeConstant = 0;
    comport_set_timeouts(handle_, &timeouts);
    return 0;
}

int SerialImpl::read(uint8_t* buffer, uint32_t size) {
    return comport_read(handle_, buffer, static_cast<int>(size));
}

int SerialImpl::write(const uint8_t* bytes, uint32_t length) {
    const int written = comport_write(handle_, bytes, static_cast<int>(length));
    // Only a full write counts: 10 bytes asked and 6 sent returns 0, not 6, so the caller sees no
    // partial count.
    if (written == static_cast<int>(length)) {
        return written;
    }
    qel_msg(QEL_MSG_LEVEL_ERROR, "%s::serial_write() - ERROR len %d written %d", name_, static_cast<int>(length),
            written);
    return 0;
}

void SerialImpl::close() {
    if (handle_ != COMPORT_INVALID_HANDLE) {
        comport_close(handle_);
        handle_ = COMPORT_INVALID_HANDLE;
    }
}

std::string findUsbSerialPort() {
    std::string port;
    // An empty string is the only sign that no board was found, and nothing is logged then.
    if (!findUsbSerialComPort(port)) {
        return "";
    }
    qel_msg(QEL_MSG_LEVEL_INFO, "Using %s, the first USB serial board, as the board's COM port", port.c_str());
    return port;
}
