/*
 * Puts two serial transports behind ByteStream. UartAdapterStream forwards each call to the
 * UartHostAdapter it owns and keeps its own open flag. DirectPortStream owns a SerialImpl; at an
 * open with no port named, it asks the lookup function for one and keeps the answer. Flow-mode
 * numbers pass through untouched, which the static_asserts below hold in place. The two factories
 * only construct.
 */
#include "adapters/uart/uart_streams.h"

// The stream's flow modes are handed to the adapters and the COM-port helpers as they are.
constexpr bool sameFlow(int stream, int other) { return stream == other; }
static_assert(sameFlow(BYTE_STREAM_FLOW_NONE, UART_FLOW_NONE) && sameFlow(BYTE_STREAM_FLOW_XON_XOFF, UART_FLOW_XON_XOFF) &&
                  sameFlow(BYTE_STREAM_FLOW_RTS_CTS, UART_FLOW_RTS_CTS) &&
                  sameFlow(BYTE_STREAM_FLOW_DTR_DSR, UART_FLOW_DTR_DSR),
              "byte-stream and UART flow modes");
// The COM-port check stops at RTS/CTS, so DTR/DSR is compared with the UART mode only.
static_assert(sameFlow(BYTE_STREAM_FLOW_NONE, COMPORT_FLOW_NONE) &&
                  sameFlow(BYTE_STREAM_FLOW_XON_XOFF, COMPORT_FLOW_XON_XOFF) &&
                  sameFlow(BYTE_STREAM_FLOW_RTS_CTS, COMPORT_FLOW_RTS_CTS),
              "byte-stream and COM-port flow modes");

UartAdapterStream::UartAdapterStream(std::unique_ptr<UartHostAdapter> adapter, const std::string& portName)
    : adapter_(std::move(adapter)), portName_(portName) {}

UartAdapterStream::~UartAdapterStream() = default;

int UartAdapterStream::open(int flowMode) {
    if (open_) {
        close();
    }
    // The flow mode goes in before open because both adapters read their stored settings when they
    // open.
    adapter_->setFlowControl(flowMode);
    adapter_->open();
    // Set only after open returns, so an open that throws leaves the stream reported as closed.
    open_ = true;
    return BYTE_STREAM_OPENED;
}

void UartAdapterStream::close() {
    // Cleared before the adapter is called, so the stream reports closed even if the adapter's
    // close throws.
    open_ = false;
    adapter_->close();
}

int UartAdapterStream::write(const uint8_t* bytes, uint32_t length) {
    return adapter_->write(bytes, static_cast<int>(length));
}

int UartAdapterStream::readAvailable(uint8_t* buffer, uint32_t n) {
    return adapter_->read(buffer, static_cast<int>(n));
}

// ---------------------------------------------------------------------------------------------

DirectPortStream::DirectPortStream(const char* name, const std::string& port, UsbSerialPortLookup lookup, int baud)
    : serial_(name), port_(port), lookup_(lookup), baud_(baud) {}

int DirectPortStream::open(int flowMode) {
    if (port_.empty()) {
        // The found name is stored, so later opens skip the lookup and portName reports it. A null
        // lookup turns an empty name into BYTE_STREAM_NO_PORT.
        port_ = lookup_ != nullptr ? lookup_() : std::string();
        if (port_.empty()) {
            return BYTE_STREAM_NO_PORT;
        }
    }
    // SerialImpl closes a handle it still holds before opening again.
    return serial_.open(baud_, port_, flowMode) == 0 ? BYTE_STREAM_OPENED : BYTE_STREAM_CANNOT_OPEN;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<ByteStream> makeBoardLink(const std::string& port) {
    // The choice between FT232R and tty is made here, in SmartUartAdapter's constructor, not at
    // open.
    return std::make_unique<UartAdapterStream>(std::make_unique<SmartUartAdapter>(port), port);
}

std::unique_ptr<ByteStream> makeDirectPort(const std::string& port, const char* name) {
    return std::make_unique<DirectPortStream>(name, port);
}
