/*
 * Finds and drives FT232R chips through the D2XX library. The static finders list the free FT232R
 * nodes and match a port name against their serial numbers. open uses them and then
 * openAndConfigure, which opens the chip by serial number, applies each line setting in turn and
 * keeps the handle only when all of them succeeded. read, write and the other per-handle calls go
 * straight to the library on that handle and return -1 when nothing is open. The name helpers only
 * format log lines.
 */
#include "adapters/ftdi/ft232.h"

#include <cstring>

#include "platform/os.h"
#include "device/qel_msg.h"

namespace {

// Pause in milliseconds after a successful FT_Close, before close returns.
constexpr uint32_t kCloseSettleMs = 100;
// Pause in milliseconds after a successful configuration, before open returns.
constexpr uint32_t kOpenSettleMs = 500;
// Accepted baud range, checked just before FT_SetBaudRate is called.
constexpr uint32_t kMinBaud = 183;
constexpr uint32_t kMaxBaud = 3000000;
// The receive transfer size must be a multiple of this block and lie in kUsbBlock..kMaxUsbInSize:
// 4096 passes, 100 fails as not a multiple and 0 fails as below 64.
constexpr uint32_t kUsbBlock = 64;
constexpr uint32_t kMaxUsbInSize = 65536;

}  // namespace

// open calls this to log the free FT232R nodes it found, one block per node, before it picks one.
void ftLogDetectedDevices(const std::vector<FtDeviceNode>& devices) {
    for (size_t i = 0; i < devices.size(); ++i) {
        const FtDeviceNode& node = devices[i];
        qel_msg(QEL_MSG_LEVEL_DEBUG,
                "FT232Adapter detected device [%d]:\n   Flags= 0x%x (%s)\n   Type= %s\n   ID= 0x%x\n"
                "   SerialNumber= %s\n   Description= %s",
                static_cast<int>(i), node.flags, ftDeviceFlagsText(node.flags).c_str(),
                ftDeviceTypeName(node.type), node.id, node.serialNumber, node.description);
    }
}

const char* ftDeviceTypeName(uint32_t type) {
    static const char* const kNames[] = {"FT_BM",       "FT_AM",        "FT_100AX",   "FT_UNKNOWN",
                                         "FT_2232C",    "FT_232R",      "FT_2232H",   "FT_4232H",
                                         "FT_232H",     "FT_X_SERIES",  "FT_4222H_0", "FT_4222H_1_2",
                                         "FT_4222H_3",  "FT_4222_PROG"};
    // The type code indexes the table directly: 5 gives "FT_232R", and any code of 14 or more
    // gives "" instead of reading past the end.
    return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "";
}

const char* ftParityName(uint32_t parity) {
    static const char* const kNames[] = {"N", "O", "E", "M", "S"};
    return parity < sizeof kNames / sizeof kNames[0] ? kNames[parity] : "";
}

const char* ftStopBitsName(uint32_t stopBits) {
    // Follows the stop-bit codes of Ft232PortConfig, where 0 is one bit and 2 is two; 1 and any
    // other value print nothing.
    switch (stopBits) {
    case 0: return "1";
    case 2: return "2";
    default: return "";
    }
}

const char* ftFlowControlName(int flow) {
    switch (flow) {
    case FT_FLOW_NONE: return "None";
    case FT_FLOW_RTS_CTS: return "RTS_CTS";
    case FT_FLOW_DTR_DSR: return "DTR_DSR";
    case FT_FLOW_XON_XOFF: return "Xon_Xoff";
    default: return "";
    }
}

// Holds the D2XX handle; null means closed, and every per-handle method checks for that first.
class FT232AdapterImpl {
public:
    ftdi::FT_HANDLE handle = nullptr;
};

FT232Adapter::FT232Adapter() : impl_(new FT232AdapterImpl()) {}

FT232Adapter::~FT232Adapter() { close(); }

bool FT232Adapter::isOpen() const { return impl_->handle != nullptr; }

// Appends to out without clearing it, so entries already in the vector stay.
int FT232Adapter::findAllFt232r(std::vector<FtDeviceNode>& out) {
    if (!Ftd2xxDriver::isAvailable()) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "FT232Adapter::findAllFt232r(): Cannot load Ftd2xx module (library not available)");
        return -1;
    }
    const ftdi::FT_STATUS status =
        Ftd2xxDriver::instance()->forEachDeviceNode([&out](uint32_t, const FtDeviceNode& node) {
            // Only FT232R nodes that the library does not flag as opened are kept, so a chip
            // already open is never offered.
            if (node.type == ftdi::FT_DEVICE_232R && (node.flags & ftdi::FT_FLAGS_OPENED) == 0) {
                out.push_back(node);
            }
        });
    if (status != ftdi::FT_OK) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT232Adapter::findAllFt232r(): Cannot create device list");
        return -1;
    }
    return 0;
}

const FtDeviceNode* FT232Adapter::getInterfaceByComPort(const std::vector<FtDeviceNode>& devices,
                                                        const std::string& port) {
    // An empty port matches nothing, even a node whose serial number is empty. The result points
    // into devices and is valid only while that vector is unchanged.
    if (port.empty()) return nullptr;
    for (const FtDeviceNode& node : devices) {
        if (port == node.serialNumber) return &node;
    }
    return nullptr;
}

std::string FT232Adapter::getFt232Port() {
    std::vector<FtDeviceNode> devices;
    if (findAllFt232r(devices) != 0) return "";
    // Picks only when the choice is clear: no free chip gives "", one gives its serial number, and
    // two or more log the count and give "".
    if (devices.size() > 1) {
        qel_msg(QEL_MSG_LEVEL_DEBUG,
                "FT232Adapter::getFt232Port(): There are %d FT232R devices connected. Don't know "
                "which one to choose !",
                static_cast<int>(devices.size()));
        return "";
    }
    return devices.empty() ? std::string() : std::string(devices[0].serialNumber);
}

bool FT232Adapter::isFt232Available(const std::string& port) {
    std::vector<FtDeviceNode> devices;
    if (findAllFt232r(devices) != 0) return false;
    // An empty list and an unknown port both log at debug level and give false; a library failure
    // was already logged by findAllFt232r.
    if (devices.empty()) {
        qel_msg(QEL_MSG_LEVEL_DEBUG, "FT232Adapter::isFt232Available(): No FT232 available !");
        return false;
    }
    if (getInterfaceByComPort(devices, port) != nullptr) return true;
    qel_msg(QEL_MSG_LEVEL_DEBUG,
            "FT232Adapter::isFt232Available(): port %s was not assigned to any FT232 device !",
            port.c_str());
    return false;
}

int FT232Adapter::open(const Ft232PortConfig& config) {
    std::vector<FtDeviceNode> devices;
    // The chips are listed again on each open, so a chip plugged in or freed since an earlier call
    // is found.
    if (findAllFt232r(devices) != 0) return -1;
    ftLogDetectedDevices(devices);
    if (devices.empty()) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT232Adapter::open(): No FT232 available !");
        return -1;
    }
    const FtDeviceNode* node = getInterfaceByComPort(devices, config.port);
    if (node == nullptr) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "FT232Adapter::open(): None of the connected devices was assigned the requested "
                "COM port !");
        return -1;
    }
    return openAndConfigure(*node, config);
}

int FT232Adapter::openAndConfigure(const FtDeviceNode& node, const Ft232PortConfig& config) {
    // Closes any chip this object already holds before opening another, so it keeps a single
    // handle.
    close();

    qel_msg(QEL_MSG_LEVEL_DEBUG, "FT232Adapter::openAndConfigure(): Opening %s %d %d%s%s %s",
            config.port.c_str(), static_cast<int>(config.baud),
            static_cast<int>(config.wordLength), ftParityName(config.parity),
            ftStopBitsName(config.stopBits), ftFlowControlName(config.flow));

    Ftd2xxDriver* d2xx = Ftd2xxDriver::instance();
    ftdi::FT_HANDLE handle = nullptr;
    // Opened by serial number, the same text that open matched against config.port.
    if (d2xx->FT_OpenEx(const_cast<char*>(node.serialNumber), ftdi::FT_OPEN_BY_SERIAL_NUMBER,
                        &handle) != ftdi::FT_OK) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT232Adapter: Failed to open interface!");
        return -1;
    }

    // Each later step runs only while ok is still true, so the first failing step ends the
    // sequence and its message is the only one. Each range check sits just before the setting it
    // guards, so an out-of-range value never reaches the library.
    bool ok = d2xx->FT_ResetDevice(handle) == ftdi::FT_OK;
    if (ok && d2xx->FT_SetLatencyTimer(handle, static_cast<ftdi::UCHAR>(config.latencyMs)) !=
                  ftdi::FT_OK) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT232Adapter::openAndConfigure(): Failed to set latency timer");
        ok = false;
    }
    // Example: 9600 passes, while 100 or 4000000 fail here after the latency timer was already
    // set, and the handle is then closed.
    if (ok && (config.baud < kMinBaud || config.baud > kMaxBaud)) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT232Adapter::openAndConfigure(): %d baud rate is unsupported",
                static_cast<int>(config.baud));
        ok = false;
    }
    if (ok && d2xx->FT_SetBaudRate(handle, config.baud) != ftdi::FT_OK) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "FT232Adapter::openAndConfigure(): Failed to set baudrate at %d bps",
                static_cast<int>(config.baud));
        ok = false;
    }
    if (ok && d2xx->FT_SetDataCharacteristics(handle, static_cast<ftdi::UCHAR>(config.wordLength),
                                              static_cast<ftdi::UCHAR>(config.stopBits),
                                              static_cast<ftdi::UCHAR>(config.parity)) !=
                  ftdi::FT_OK) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "FT232Adapter::openAndConfigure(): Failed to set data characteristics");
        ok = false;
    }
    // Only usbInSize is range-checked; usbOutSize goes to the library as given.
    if (ok && (config.usbInSize < kUsbBlock || config.usbInSize > kMaxUsbInSize ||
               config.usbInSize % kUsbBlock != 0)) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "FT232Adapter::openAndConfigure(): %d bytes read buffer size is unsupported",
                static_cast<int>(config.usbInSize));
        ok = false;
    }
    if (ok && d2xx->FT_SetUSBParameters(handle, config.usbInSize, config.usbOutSize) !=
                  ftdi::FT_OK) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT232Adapter: Failed to set USB parameters");
        ok = false;
    }
    if (ok && d2xx->FT_SetFlowControl(handle, static_cast<ftdi::USHORT>(config.flow),
                                      config.xonChar, config.xoffChar) != ftdi::FT_OK) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT232Adapter::openAndConfigure(): Failed to set flow control ");
        ok = false;
    }
    // On any failure the newly opened handle is closed and impl_->handle stays null, so isOpen
    // reports false.
    if (!ok) {
        d2xx->FT_Close(handle);
        return -1;
    }
    // The handle is stored only after every setting succeeded, and the settle pause follows before
    // open returns 0.
    impl_->handle = handle;
    os_sleep_ms(kOpenSettleMs);
    return 0;
}

int FT232Adapter::close() {
    if (impl_->handle == nullptr) return 0;
    Ftd2xxDriver* d2xx = Ftd2xxDriver::instance();  // loaded: the handle came from it
    // The reset result is ignored; only a failed FT_Close is reported, and then the handle is kept
    // so close can be called again.
    d2xx->FT_ResetDevice(impl_->handle);
    if (d2xx->FT_Close(impl_->handle) != ftdi::FT_OK) return -1;
    impl_->handle = nullptr;
    os_sleep_ms(kCloseSettleMs);
    return 0;
}

int FT232Adapter::read(uint8_t* buf, int n) {
    // A negative n is refused before the cast to DWORD, where it would become a very large count.
    if (impl_->handle == nullptr || n < 0) return -1;
    ftdi::DWORD got = 0;
    if (Ftd2xxDriver::instance()->FT_Read(impl_->handle, buf, static_cast<ftdi::DWORD>(n), &got) !=
        ftdi::FT_OK) {
        return -1;
    }
    // The library's count is returned as it is, so a short read of fewer than n bytes is not an
    // error here; the caller must compare it with n.
    return static_cast<int>(got);
}

int FT232Adapter::write(const uint8_t* buf, int n) {
    if (impl_->handle == nullptr || n < 0) return -1;
    ftdi::DWORD written = 0;
    if (Ftd2xxDriver::instance()->FT_Write(impl_->handle, const_cast<uint8_t*>(buf),
                                           static_cast<ftdi::DWORD>(n), &written) != ftdi::FT_OK) {
        return -1;
    }
    // As with read, a short count is returned rather than -1.
    return static_cast<int>(written);
}

int FT232Adapter::getQueueStatus() {
    if (impl_->handle == nullptr) return -1;
    ftdi::DWORD waiting = 0;
    if (Ftd2xxDriver::instance()->FT_GetQueueStatus(impl_->handle, &waiting) != ftdi::FT_OK) {
        return -1;
    }
    // 0 means an empty queue, distinct from -1 for no handle or a library error.
    return static_cast<int>(waiting);
}

int FT232Adapter::setTimeouts(int readMs, int writeMs) {
    if (impl_->handle == nullptr) return -1;
    // Both timeouts are in milliseconds and go to the library unchanged; the result is 0 or -1
    // from its status.
    return Ftd2xxDriver::instance()->FT_SetTimeouts(impl_->handle, static_cast<ftdi::ULONG>(readMs),
                                                    static_cast<ftdi::ULONG>(writeMs)) ==
                   ftdi::FT_OK
               ? 0
               : -1;
}

int FT232Adapter::setRts() {
    if (impl_->handle == nullptr) return -1;
    return Ftd2xxDriver::instance()->FT_SetRts(impl_->handle) == ftdi::FT_OK ? 0 : -1;
}
