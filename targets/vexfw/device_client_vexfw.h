#pragma once
// Device clients of the motion-driver firmware boards. Each owns the byte stream to its board
// (device/byte_stream.h, made by the host's transports), the two buffers its device works in and
// the device object, brings the firmware up in setup (handshake re-open, then the firmware's own
// set-up) and adds the firmware's configuration keys.
//
//  - On a board link (target option "port"; an FT232R or a tty, whose failures throw):
//    DeviceClientCommonKsd (commonksd, ksdwrapqmt75xxx), DeviceClientRvk (rvk),
//    DeviceClientKsdWrapQmt45xxx (ksdwrapper, ksdwrapqmt45xxx) and DeviceClientKsdWrapQmt15xxx
//    (ksdwrapqmt15xxx).
//  - On a port of their own opened directly at 2000000 baud, found on the USB when no port is
//    named: DeviceClientKsdWrapQmt45x79 and DeviceClientKsdWrapQmt45273.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/byte_stream.h"
#include "device/device_client.h"
#include "targets/vexfw/device_vexfw.h"

// The serial record's callbacks over a client's stream (client: a VexFwClient): a read that
// returns at once with what has arrived, and a write; each returns the stream's count, and the
// stream's exceptions pass through.
int vexfw_stream_read(uint8_t* buffer, uint32_t size, void* client);
int vexfw_stream_write(const uint8_t* buffer, uint32_t length, void* client);

// What every firmware client holds: the device object, its stream, the two buffers it works in,
// the state.
class VexFwClient : public DeviceClient {
public:
    int state() const { return state_; }
    ByteStream& port() { return *port_; }

protected:
    // Builds the device with init over a serial record of the stream's callbacks (cookie: this).
    VexFwClient(std::unique_ptr<ByteStream> port, VexFwDeviceInit init, uint32_t bufferSize);
    // For the subclass's destructor: its clean-up (a failure is logged), then state 3.
    void shutDown();

    VexFwDevice device_;
    int state_ = 0;  // 0 built, 1 set up, 2 cleaned up, 3 destroyed
    std::unique_ptr<ByteStream> port_;

private:
    std::vector<uint8_t> rxBuffer_;
    std::vector<uint8_t> txBuffer_;
};

// A firmware client on a board link: buffers of 131072 bytes, set-up and clean-up.
class VexFwUartClient : public VexFwClient {
public:
    ~VexFwUartClient() override;

    // Opens the port without flow control, re-opens it with RTS/CTS when the firmware asks for
    // it, then runs the firmware's set-up; any status but 0 closes the port and throws
    // setupFailure. The link's open failures are its exceptions.
    void setup() override;
    // The firmware's clean-up when set up; the port is closed in every case.
    void cleanup() override;

    static constexpr uint32_t kBufferSize = 131072;

protected:
    VexFwUartClient(std::unique_ptr<ByteStream> port, VexFwDeviceInit init, const char* setupFailure);

private:
    void openPort(int flowMode);

    const char* setupFailure_;
};

class DeviceClientCommonKsd : public VexFwUartClient {
public:
    // port: the board link of the target option "port".
    explicit DeviceClientCommonKsd(std::unique_ptr<ByteStream> port);

    // Sends the block in order as inject packets of at most 512 bytes; the first one the
    // firmware refuses (or that fails) stops it and throws "Fail to inject data".
    void injectData(const uint8_t* data, int length) override;
    int getFifoSize(uint16_t* out) override;
    bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override;
    bool getSensorConfig(int sensor, const std::string& key, std::string& out) override;
};

// The deprecated target name "rvk": the same client.
class DeviceClientRvk : public DeviceClientCommonKsd {
public:
    using DeviceClientCommonKsd::DeviceClientCommonKsd;
};

// The wrapper firmware of the IMU family. Keys are compared exactly (case included).
class DeviceClientKsdWrapQmt45xxx : public VexFwUartClient {
public:
    // How the device sends: waiting for each answer (quorix), or handing the packet to the port
    // and taking answers as the poll brings them (pellix: DeviceKsdWrapperQmt45xxx_initNoWait;
    // no bw/bandwidth keys).
    enum class Send { Wait, NoWait };

    explicit DeviceClientKsdWrapQmt45xxx(std::unique_ptr<ByteStream> port, Send send = Send::Wait);

    bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override;
    bool getSensorConfig(int sensor, const std::string& key, std::string& out) override;

private:
    Send send_;
};

// The wrapper firmware of the sensor hubs. Keys are compared exactly (case included).
class DeviceClientKsdWrapQmt15xxx : public VexFwUartClient {
public:
    explicit DeviceClientKsdWrapQmt15xxx(std::unique_ptr<ByteStream> port);

    bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override;
    bool getSensorConfig(int sensor, const std::string& key, std::string& out) override;
    // Runs the self test and, for the accelerometer and gyroscope (1, 4, 32, 33), the firmware's
    // set-up after it. A failed set-up throws with its own error text; otherwise the test
    // decides: 0 true, -1 false, another negative value throws, a positive value false.
    bool selfTest(int sensor) override;
    // prop, intg, deri of sensor 38: the value x 1000000 as int32 (types 133, 134, 135); another
    // key sends nothing and answers true. A value whose product does not fit an int32 answers
    // false; one that is not a number throws the conversion's exception.
    bool setSensorConfigQVARMPIDParameter(const std::string& key, const std::string& value);
};

// A wrapper client on a port it opens itself (buffers of 16384 bytes); the configuration keys of
// the qmt45x79 and qmt45273 wrappers.
class VexFwDirectPortClient : public VexFwClient {
public:
    ~VexFwDirectPortClient() override;

    // Opens the port without flow control ("Cannot find COM port" when no port is named and the
    // stream finds none, "Cannot open COM port" when it cannot be opened), re-opens it with
    // RTS/CTS when the firmware asks for it, then the firmware's set-up runs (any status but 0
    // throws; the port stays open until clean-up or destruction).
    void setup() override;
    // The firmware's clean-up and the port's close, when set up.
    void cleanup() override;
    bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override;
    bool getSensorConfig(int sensor, const std::string& key, std::string& out) override;

    static constexpr uint32_t kBufferSize = 16384;
    // The port as named or found.
    std::string portName() const { return port_->portName(); }

protected:
    VexFwDirectPortClient(std::unique_ptr<ByteStream> port, VexFwDeviceInit init);

private:
    void openPort(int flowMode);
};

// port: a direct port of the target option "port", whose messages are led by kPortName.
class DeviceClientKsdWrapQmt45x79 : public VexFwDirectPortClient {
public:
    static constexpr const char* kPortName = "SerialImplQmt45x79";
    explicit DeviceClientKsdWrapQmt45x79(std::unique_ptr<ByteStream> port);
};

class DeviceClientKsdWrapQmt45273 : public VexFwDirectPortClient {
public:
    static constexpr const char* kPortName = "SerialImplQmt45273";
    explicit DeviceClientKsdWrapQmt45273(std::unique_ptr<ByteStream> port);
};
