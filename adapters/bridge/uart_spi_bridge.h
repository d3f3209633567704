#pragma once
// The UART-to-SPI bridge board (adapter names spibridge, arduino, nucleo): a microcontroller on a
// USB serial port acting as SPI master towards the sensor. Register reads and writes travel as
// frames over the serial port:
//   55 AA 55 AA | command | register | length (16 bits, low byte first) | data
// with the commands 2 (write register), 3 (read register) and 5 (read a register of the board
// itself); the board answers with the request's command | 0x80, echoing register and length, and
// carries the data of a read. At open the board's information block (version, transfer limits) is
// read at 2000000 baud, once more at 921600 when the board stays silent.
#include <cstdint>
#include <memory>
#include <string>

#include "adapters/core/host_adapter.h"
#include "adapters/core/host_adapter_client.h"

class UartSpiBridgeAdapterImpl;

class UartSpiBridgeAdapter : public HostAdapter {
public:
    // Hard limits of the transfer buffers: what the board reports is capped at these.
    static constexpr uint32_t kMaxReadCap = 4096;
    static constexpr uint32_t kMaxWriteCap = 48;

    UartSpiBridgeAdapter();
    ~UartSpiBridgeAdapter() override;  // closes the port when open

    int serifType() const override { return BUS_SPI; }
    // Finds the port when none was set, opens it, reads the board's information block.
    // NotFoundExcept: no port; OpenExcept: the port cannot be opened; TransportExcept: the board
    // does not answer at either baud rate.
    void open() override;
    void close() override;
    void readReg(uint8_t reg, uint8_t* buf, uint32_t len) override;
    void writeReg(uint8_t reg, const uint8_t* buf, uint32_t len) override;
    uint32_t maxReadSize() const override { return maxRead_; }
    uint32_t maxWriteSize() const override { return maxWrite_; }
    // Key "port" as setPort.
    bool setOption(const std::string& key, const std::string& value) override;

    // Serial port to use; a bare name gets "/dev/" in front (ttyACM0 is /dev/ttyACM0), a name
    // holding "/" is a path used as given. Empty: the USB serial lookup chooses at open.
    void setPort(const std::string& port);
    const std::string& port() const { return port_; }
    // Firmware version from the information block; zeros until open.
    const uint8_t* fwVersion() const { return fwVersion_; }

private:
    std::string port_;
    uint8_t fwVersion_[4] = {0, 0, 0, 0};
    uint32_t maxRead_ = 0;
    uint32_t maxWrite_ = 0;
    std::unique_ptr<UartSpiBridgeAdapterImpl> impl_;
};

class HostAdapterClientUartSpiBridge : public HostAdapterClient {
public:
    HostAdapterClientUartSpiBridge();
    const char* name() const override;
    UartSpiBridgeAdapter& bridge();
};
