#pragma once
// FTDI FT232R USB-serial chips driven through the D2XX library instead of the kernel's serial
// driver. Linux has no COM numbers, so an FT232R is named by its USB serial number (the text the
// D2XX device list shows, for example A50285BI): a port name equal to the serial number of a free
// FT232R selects that chip.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapters/ftdi/ftdi_binding.h"

// Line settings of an FT232R.
struct Ft232PortConfig {
    std::string port;          // serial number of the chip
    uint32_t baud = 9600;      // 183..3000000
    uint32_t wordLength = 8;   // data bits
    uint32_t stopBits = 0;     // 0 one, 2 two
    uint32_t parity = 0;       // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int flow = 0;              // 0 none, 0x100 RTS/CTS, 0x200 DTR/DSR, 0x400 XON/XOFF
    uint8_t xonChar = 0;
    uint8_t xoffChar = 0;
    uint32_t latencyMs = 16;
    uint32_t usbOutSize = 0;
    uint32_t usbInSize = 4096;  // a multiple of 64 in 64..65536
};

// D2XX flow-control codes.
constexpr int FT_FLOW_NONE = 0;
constexpr int FT_FLOW_RTS_CTS = 0x100;
constexpr int FT_FLOW_DTR_DSR = 0x200;
constexpr int FT_FLOW_XON_XOFF = 0x400;

// Names used in log lines; "" for a value without one.
const char* ftDeviceTypeName(uint32_t type);
const char* ftParityName(uint32_t parity);
const char* ftStopBitsName(uint32_t stopBits);
const char* ftFlowControlName(int flow);

// Logs each node at level 5: flags with their text, type name, id, serial number, description.
void ftLogDetectedDevices(const std::vector<FtDeviceNode>& devices);

class FT232AdapterImpl;

class FT232Adapter {
public:
    FT232Adapter();
    // Resets and closes an open chip.
    ~FT232Adapter();
    FT232Adapter(const FT232Adapter&) = delete;
    FT232Adapter& operator=(const FT232Adapter&) = delete;

    // Appends every FT232R that no process has open; 0, or -1 when the D2XX library is missing or
    // the device list cannot be made.
    static int findAllFt232r(std::vector<FtDeviceNode>& out);
    // The node whose serial number equals port, or null.
    static const FtDeviceNode* getInterfaceByComPort(const std::vector<FtDeviceNode>& devices,
                                                     const std::string& port);
    // The port name (serial number) of the single free FT232R; "" when there is none or several.
    static std::string getFt232Port();
    // True when a free FT232R has that port name.
    static bool isFt232Available(const std::string& port);

    // Finds the chip of config.port and opens it with the settings; 0 or -1.
    int open(const Ft232PortConfig& config);
    int openAndConfigure(const FtDeviceNode& node, const Ft232PortConfig& config);
    // Resets and closes the chip: 0 (also when nothing was open), or -1 when closing failed (the
    // handle then stays).
    int close();
    bool isOpen() const;

    // Bytes read / written by the library, or -1.
    int read(uint8_t* buf, int n);
    int write(const uint8_t* buf, int n);
    // Bytes waiting in the receive queue, or -1.
    int getQueueStatus();
    int setTimeouts(int readMs, int writeMs);
    int setRts();

private:
    std::unique_ptr<FT232AdapterImpl> impl_;
};
