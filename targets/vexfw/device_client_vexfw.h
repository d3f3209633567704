#pragma once
// Device clients of the common motion-driver firmware (targets commonksd, ksdwrapqmt75xxx and
// rvk): the serial port behind a SmartUartAdapter, the two buffers the device works in, set-up
// with the handshake re-open, and the firmware's own configuration keys.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/device_client.h"
#include "targets/vexfw/device_vexfw.h"

class UartHostAdapter;

// The serial record's callbacks over a client's port (client: a DeviceClientCommonKsd): the
// port's read and write, whose counts they return; port errors are thrown through.
int smart_uart_serial_read(uint8_t* buffer, uint32_t size, void* client);
int smart_uart_serial_write(const uint8_t* buffer, uint32_t length, void* client);

class DeviceClientCommonKsd : public DeviceClient {
public:
    // port: the target option "port" (empty: the single free FT232R's port).
    explicit DeviceClientCommonKsd(const std::string& port);
    // The same on a port object of the caller's (tests).
    explicit DeviceClientCommonKsd(std::unique_ptr<UartHostAdapter> port);
    ~DeviceClientCommonKsd() override;

    void setup() override;
    void cleanup() override;
    // Sends the block in order as inject packets of at most 512 bytes; the first one the
    // firmware refuses (or that fails) stops it and throws "Fail to inject data".
    void injectData(const uint8_t* data, int length) override;
    int getFifoSize(uint16_t* out) override;
    bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override;
    bool getSensorConfig(int sensor, const std::string& key, std::string& out) override;

    static constexpr uint32_t kBufferSize = 131072;
    int state() const { return state_; }
    UartHostAdapter& port() { return *port_; }

private:
    void closePort();

    VexFwDevice device_;
    std::string portName_;
    std::unique_ptr<UartHostAdapter> port_;
    std::vector<uint8_t> rxBuffer_;
    std::vector<uint8_t> txBuffer_;
    int state_ = 0;  // 0 built, 1 set up, 2 cleaned up, 3 destroyed
};

// The deprecated target name "rvk": the same client.
class DeviceClientRvk : public DeviceClientCommonKsd {
public:
    using DeviceClientCommonKsd::DeviceClientCommonKsd;
};
