/*
 * Implements the UART adapters. The base class makes register access and line settings no-ops.
 * WinUartAdapter stores its settings and applies them at each open through the COM-port helpers.
 * Ft232UartAdapter hands its config to the FT232 library at open. SmartUartAdapter picks one of
 * the two once and forwards every call to it. Settings therefore reach the line only at the next
 * open, and failures leave as OpenExcept, ConfigExcept or TransportExcept.
 */
#include "adapters/uart/uart_transport.h"

#include "platform/os.h"
#include "device/qel_msg.h"

namespace {

constexpr uint32_t kOpenSettleMs = 500;
constexpr uint32_t kCloseSettleMs = 100;
// Reads return at once with what has arrived; writes may take 1 ms a byte plus 32 ms.
constexpr CommTimeouts kStreamTimeouts = {COMPORT_MAXDWORD, 0, 0, 1, 32};
// Used for both the read and the write time-out of the FT232R.
constexpr int kFt232TimeoutMs = 100;

constexpr uint32_t kFt232Baud = 2000000;
constexpr uint32_t kFt232LatencyMs = 1;
constexpr uint32_t kFt232UsbInSize = 65536;

}  // namespace

void UartHostAdapter::readReg(uint8_t, uint8_t*, uint32_t) {}

void UartHostAdapter::writeReg(uint8_t, const uint8_t*, uint32_t) {}

void UartHostAdapter::setBaudRate(int) {}

void UartHostAdapter::setFlowControl(int) {}

// ---------------------------------------------------------------------------------------------

WinUartAdapter::WinUartAdapter(const std::string& port) : config_(new WinUartPortConfig()) {
    // The naming rule is applied once here, and open uses the stored path.
    config_->port = comport_device_path(port);
}

WinUartAdapter::~WinUartAdapter() {
    // Closes directly instead of through close(), so destruction skips the 100 ms wait.
    if (handle_ != COMPORT_INVALID_HANDLE) comport_close(handle_);
}

bool WinUartAdapter::isOpen() const { return handle_ != COMPORT_INVALID_HANDLE; }

void WinUartAdapter::open() {
    close();
    qel_msg(QEL_MSG_LEVEL_DEBUG, "WinUartAdapter::open(): Opening %s %d 8N1 %s",
            config_->port.c_str(), config_->baud, comport_flow_control_name(config_->flow));
    comport_handle handle = comport_open(config_->port.c_str(), config_->baud, COMPORT_PARITY_NONE,
                                         static_cast<uint8_t>(config_->flow));
    if (handle == COMPORT_INVALID_HANDLE) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "WinUartAdapter::open(): cannot open port %s",
                config_->port.c_str());
        throw OpenExcept();
    }
    // Stored before the time-out steps, which may throw ConfigExcept. The port then stays held,
    // and isOpen stays true until close or the destructor releases it.
    handle_ = handle;
    os_sleep_ms(kOpenSettleMs);
    comport_purge(handle);
    CommTimeouts timeouts;
    if (comport_get_timeouts(handle, &timeouts) != 0) throw ConfigExcept();
    // The fetched values are replaced whole, so the get only has to succeed.
    timeouts = kStreamTimeouts;
    if (comport_set_timeouts(handle, &timeouts) != 0) throw ConfigExcept();
}

void WinUartAdapter::close() {
    if (handle_ == COMPORT_INVALID_HANDLE) return;
    comport_close(handle_);
    handle_ = COMPORT_INVALID_HANDLE;
    // Reopening an open adapter therefore costs at least 100 ms here plus the 500 ms settle in
    // open.
    os_sleep_ms(kCloseSettleMs);
}

int WinUartAdapter::read(uint8_t* buf, int n) {
    const int got = comport_read(handle_, buf, n);
    // 0 is a normal result when nothing has arrived; only a negative count throws.
    if (got < 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "WinUartAdapter::open(): error while reading %d bytes", n);
        throw TransportExcept();
    }
    return got;
}

int WinUartAdapter::write(const uint8_t* buf, int n) {
    // A short count (the write time-out ran out, for example while the board holds CTS off) means
    // the tail of the frame is lost: reported as the error it is.
    if (comport_write(handle_, buf, n) != n) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "WinUartAdapter::open(): error while writting %d bytes", n);
        throw TransportExcept();
    }
    return n;
}

void WinUartAdapter::setBaudRate(int baud) { config_->baud = baud; }

void WinUartAdapter::setFlowControl(int mode) {
    // DTR/DSR and any other value keep the previous mode, with no error.
    if (mode == UART_FLOW_NONE || mode == UART_FLOW_XON_XOFF || mode == UART_FLOW_RTS_CTS) {
        config_->flow = mode;
    }
}

// ---------------------------------------------------------------------------------------------

Ft232UartAdapter::Ft232UartAdapter(const std::string& port)
    : ft_(new FT232Adapter()), config_(new Ft232PortConfig()) {
    config_->port = port;
    config_->baud = kFt232Baud;
    config_->latencyMs = kFt232LatencyMs;
    config_->usbInSize = kFt232UsbInSize;
}

Ft232UartAdapter::~Ft232UartAdapter() = default;

void Ft232UartAdapter::open() {
    if (ft_->open(*config_) != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Ft232UartAdapter: cannot open port %s", config_->port.c_str());
        throw OpenExcept();
    }
    // Short-circuit: setRts is not called when setting the time-outs fails.
    if (ft_->setTimeouts(kFt232TimeoutMs, kFt232TimeoutMs) != 0 || ft_->setRts() != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "WinUartAdapter: error while configuring port %s",
                config_->port.c_str());
        throw ConfigExcept();
    }
}

void Ft232UartAdapter::close() { ft_->close(); }

int Ft232UartAdapter::read(uint8_t* buf, int n) {
    // The request is clipped to what is queued. With n 64, 10 waiting reads 10 and 200 waiting
    // reads 64.
    const int waiting = ft_->getQueueStatus();
    if (waiting < 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "WinUartAdapter: error while reading %d bytes", n);
        throw TransportExcept();
    }
    if (waiting == 0) return 0;
    return ft_->read(buf, n < waiting ? n : waiting);
}

int Ft232UartAdapter::write(const uint8_t* buf, int n) {
    const int written = ft_->write(buf, n);
    // Unlike WinUartAdapter, a short count is returned as it is; only a negative one throws.
    if (written < 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "WinUartAdapter: error while writting %d bytes", n);
        throw TransportExcept();
    }
    return written;
}

void Ft232UartAdapter::setBaudRate(int baud) { config_->baud = static_cast<uint32_t>(baud); }

void Ft232UartAdapter::setFlowControl(int mode) {
    switch (mode) {
    case UART_FLOW_NONE: config_->flow = FT_FLOW_NONE; break;
    case UART_FLOW_XON_XOFF: config_->flow = FT_FLOW_XON_XOFF; break;
    case UART_FLOW_RTS_CTS: config_->flow = FT_FLOW_RTS_CTS; break;
    case UART_FLOW_DTR_DSR: config_->flow = FT_FLOW_DTR_DSR; break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------

SmartUartAdapter::SmartUartAdapter(const std::string& requestedPort) {
    // An empty name becomes the library's FT232R port. Any name the library does not report as
    // available, such as a tty name, gets the serial-port adapter.
    const std::string port = requestedPort.empty() ? FT232Adapter::getFt232Port() : requestedPort;
    if (FT232Adapter::isFt232Available(port)) {
        inner_.reset(new Ft232UartAdapter(port));
    } else {
        inner_.reset(new WinUartAdapter(port));
    }
}

SmartUartAdapter::~SmartUartAdapter() = default;

void SmartUartAdapter::open() { inner_->open(); }

void SmartUartAdapter::close() { inner_->close(); }

int SmartUartAdapter::read(uint8_t* buf, int n) { return inner_->read(buf, n); }

int SmartUartAdapter::write(const uint8_t* buf, int n) { return inner_->write(buf, n); }

void SmartUartAdapter::setBaudRate(int baud) { inner_->setBaudRate(baud); }

void SmartUartAdapter::setFlowControl(int mode) { inner_->setFlowControl(mode); }
