#pragma once
// The device contract's byte streams (device/byte_stream.h) over the serial adapters: a
// UartHostAdapter (a SmartUartAdapter for the firmware boards: an FT232R or a serial port), and a
// serial port opened directly (SerialImpl) for the wrappers that open their board's port
// themselves, with the lookup of the USB serial board when no port is named.
#include <memory>
#include <string>

#include "adapters/uart/serial_impl.h"
#include "adapters/uart/uart_transport.h"
#include "device/byte_stream.h"

// A UartHostAdapter as a byte stream. open sets the flow control and opens the adapter; the
// adapter's exceptions (OpenExcept, ConfigExcept, TransportExcept) pass through every call.
class UartAdapterStream : public ByteStream {
public:
    // portName: the name the adapter was made for, as given (may be empty).
    UartAdapterStream(std::unique_ptr<UartHostAdapter> adapter, const std::string& portName);
    ~UartAdapterStream() override;

    // Always BYTE_STREAM_OPENED when it returns.
    int open(int flowMode) override;
    // Closes the adapter, also one whose open threw half-way.
    void close() override;
    bool isOpen() const override { return open_; }
    std::string portName() const override { return portName_; }
    int write(const uint8_t* bytes, uint32_t length) override;

    UartHostAdapter& adapter() { return *adapter_; }

protected:
    int readAvailable(uint8_t* buffer, uint32_t n) override;

private:
    std::unique_ptr<UartHostAdapter> adapter_;
    std::string portName_;
    bool open_ = false;
};

// How a direct port finds the USB serial board when no port is named.
typedef std::string (*UsbSerialPortLookup)();

// A serial port opened directly through SerialImpl at a fixed baud rate. An empty port name is
// replaced by the lookup's at the first open (BYTE_STREAM_NO_PORT when it finds nothing). A failed
// read answers -1, a short write 0 (with SerialImpl's message); nothing throws.
class DirectPortStream : public ByteStream {
public:
    static constexpr int kBaud = 2000000;

    // name: leads SerialImpl's messages ("SerialImplQmt45x79", "SerialImplQmt45273").
    DirectPortStream(const char* name, const std::string& port, UsbSerialPortLookup lookup = findUsbSerialPort,
                     int baud = kBaud);

    int open(int flowMode) override;
    void close() override { serial_.close(); }
    bool isOpen() const override { return serial_.isOpen(); }
    std::string portName() const override { return port_; }
    int write(const uint8_t* bytes, uint32_t length) override { return serial_.write(bytes, length); }

    SerialImpl& serial() { return serial_; }

protected:
    int readAvailable(uint8_t* buffer, uint32_t n) override { return serial_.read(buffer, n); }

private:
    SerialImpl serial_;
    std::string port_;
    UsbSerialPortLookup lookup_;
    int baud_;
};

// The DeviceTransports entries: a firmware board's link (a UartAdapterStream over a
// SmartUartAdapter for the port) and a direct port; nothing is opened.
std::unique_ptr<ByteStream> makeBoardLink(const std::string& port);
std::unique_ptr<ByteStream> makeDirectPort(const std::string& port, const char* name);
