#pragma once
// Byte-stream adapters for the firmware boards: raw non-blocking reads and writes plus the line
// settings. WinUartAdapter works a serial port (tty), Ft232UartAdapter an FT232R through D2XX, and
// SmartUartAdapter picks one of them for a port name and forwards every call to it. They have no
// register access.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/com_port.h"
#include "adapters/ftdi/ft232.h"
#include "adapters/core/host_adapter.h"

// Flow-control modes of setFlowControl.
enum UartFlow : int {
    UART_FLOW_NONE = 0,
    UART_FLOW_XON_XOFF = 1,
    UART_FLOW_RTS_CTS = 2,
    UART_FLOW_DTR_DSR = 3,  // FT232R only
};

class UartHostAdapter : public HostAdapter {
public:
    int serifType() const override { return BUS_UART; }
    void readReg(uint8_t reg, uint8_t* buf, uint32_t len) override;    // does nothing
    void writeReg(uint8_t reg, const uint8_t* buf, uint32_t len) override;  // does nothing
    uint32_t maxReadSize() const override { return 0; }
    uint32_t maxWriteSize() const override { return 0; }

    // Returns at once with the bytes already received, 0..n; throws TransportExcept on a port
    // error.
    virtual int read(uint8_t* buf, int n) = 0;
    // Sends n bytes and returns the count; throws TransportExcept on a port error.
    virtual int write(const uint8_t* buf, int n) = 0;
    // Settings for the next open.
    virtual void setBaudRate(int baud);
    virtual void setFlowControl(int mode);
};

struct WinUartPortConfig {
    std::string port;  // device path
    int baud = 2000000;
    int flow = UART_FLOW_NONE;
};

// A serial port. The port name follows the naming rule: a bare name gets "/dev/" in front, a name
// holding "/" is a path used as given.
class WinUartAdapter : public UartHostAdapter {
public:
    explicit WinUartAdapter(const std::string& port);
    ~WinUartAdapter() override;  // releases a port its owner left open

    // Closes (a second open applies new settings), opens at 8N1, waits 500 ms, purges, and makes
    // reads return at once. OpenExcept: the port cannot be opened; ConfigExcept: the time-outs
    // cannot be set.
    void open() override;
    // Closes and waits 100 ms; nothing when not open.
    void close() override;
    int read(uint8_t* buf, int n) override;
    // A write that cannot send every byte is a TransportExcept.
    int write(const uint8_t* buf, int n) override;
    void setBaudRate(int baud) override;
    // Modes 0, 1 and 2; any other mode is ignored.
    void setFlowControl(int mode) override;

    const WinUartPortConfig& config() const { return *config_; }
    bool isOpen() const;

private:
    comport_handle handle_ = COMPORT_INVALID_HANDLE;
    std::unique_ptr<WinUartPortConfig> config_;
};

// An FT232R; the port name is the chip's serial number.
class Ft232UartAdapter : public UartHostAdapter {
public:
    explicit Ft232UartAdapter(const std::string& port);
    ~Ft232UartAdapter() override;

    // OpenExcept: the chip cannot be found or set up; ConfigExcept: time-outs or RTS refused.
    void open() override;
    void close() override;
    // Reads no more than the bytes waiting; -1 (no exception) when the library's read fails.
    int read(uint8_t* buf, int n) override;
    // The bytes the library wrote.
    int write(const uint8_t* buf, int n) override;
    void setBaudRate(int baud) override;
    // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 DTR/DSR; any other mode is ignored.
    void setFlowControl(int mode) override;

    const Ft232PortConfig& config() const { return *config_; }

private:
    std::unique_ptr<FT232Adapter> ft_;
    std::unique_ptr<Ft232PortConfig> config_;
};

// Chooses once, at construction: an empty port means the single free FT232R's port; a port that
// names a free FT232R gives a Ft232UartAdapter, anything else a WinUartAdapter.
class SmartUartAdapter : public UartHostAdapter {
public:
    explicit SmartUartAdapter(const std::string& port);
    ~SmartUartAdapter() override;

    void open() override;
    void close() override;
    int read(uint8_t* buf, int n) override;
    int write(const uint8_t* buf, int n) override;
    void setBaudRate(int baud) override;
    void setFlowControl(int mode) override;

    UartHostAdapter& inner() { return *inner_; }

private:
    std::unique_ptr<UartHostAdapter> inner_;
};
