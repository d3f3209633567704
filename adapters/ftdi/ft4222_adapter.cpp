/*
 * Drives an FT4222H as SPI master. Ft4222SpiAdapter is the HostAdapter face: it keeps only the
 * requested clock and forwards everything to Ft4222SpiAdapterImpl, which owns the handles of
 * interfaces A and B, the device list and the transfer buffers. open must come first: it releases
 * earlier handles, lists the FT4222 interfaces, opens A for SPI and B for GPIO, sets and checks
 * the system clock, starts the SPI master with a divider from computeSpiClockDivider and records
 * the largest data length. Each register access then builds one transaction in txBuffer and
 * requires the whole length to go through.
 */
#include "adapters/ftdi/ft4222_adapter.h"

#include <cstring>
#include <vector>

#include <Poco/NumberParser.h>

#include "adapters/ftdi/ftdi_binding.h"
#include "device/qel_msg.h"

namespace {

constexpr int kSystemClockCode = 0;  // 60 MHz
constexpr int kSingleIoLine = 1;
constexpr int kClockIdleHigh = 1;
constexpr int kTrailingEdge = 1;
constexpr uint8_t kSlaveSelect0 = 1;
constexpr ftdi::BOOL kEndTransaction = 1;
// Set on the register byte of every read: reg 0x12 goes out as 0x92, and a register already above
// 0x7f is sent unchanged.
constexpr uint8_t kReadFlag = 0x80;

constexpr const char* kInterfaceA = "FT4222 A";
constexpr const char* kInterfaceB = "FT4222 B";

// An exact, case-sensitive match on the three descriptions. A node described only as "FT4222" is
// listed but never opened, since openAndConfigure looks only for interface A.
bool isFt4222Description(const char* description) {
    return std::strcmp(description, "FT4222") == 0 || std::strcmp(description, kInterfaceA) == 0 ||
           std::strcmp(description, kInterfaceB) == 0;
}

}  // namespace

int computeSpiClockDivider(int requestedKhz, int systemClockCode) {
    // System clock in kHz, indexed by the system clock code.
    static const int kSystemClockKhz[] = {60000, 24000, 48000, 80000};
    if (systemClockCode < 0 || systemClockCode > 3) return 0;
    const int systemKhz = kSystemClockKhz[systemClockCode];
    // 0 selects the default. This comes after the code check, so an unknown code returns 0 without
    // looking at requestedKhz.
    if (requestedKhz == 0) requestedKhz = Ft4222SpiAdapter::kDefaultSpeedKhz;
    qel_msg(QEL_MSG_LEVEL_DEBUG, "FT4222: system clock is: %d kHz", systemKhz);
    qel_msg(QEL_MSG_LEVEL_DEBUG, "FT4222: requested SPI clock is: %d kHz", requestedKhz);
    // Integer division rounds the ratio down, so the chosen clock can exceed the request: 7000 kHz
    // from 60000 gives ratio 8, code 3, divider 8 and 7500 kHz, while 4000 kHz gives ratio 15,
    // code 4, divider 16 and 3750 kHz.
    const int ratio = systemKhz / requestedKhz;
    // Stays 9 (divider 512) when even 512 is below the ratio: 10 kHz from 60000 gives ratio 6000
    // and about 117 kHz. A request above the system clock gives ratio 0 and code 0.
    int code = 9;
    for (int c = 0; c <= 9; ++c) {
        if ((1 << c) >= ratio) {
            code = c;
            break;
        }
    }
    const int divider = 1 << code;
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "FT4222: set SPI clock divider to %d (%d kHz)", divider,
            systemKhz / divider);
    return code;
}

class Ft4222SpiAdapterImpl {
public:
    ~Ft4222SpiAdapterImpl() { close(); }

    void open(int speedKhz);
    void close();
    void readReg(uint8_t reg, uint8_t* out, uint32_t len);
    void writeReg(uint8_t reg, const uint8_t* data, uint32_t len);
    // The largest data length of one access, set by a successful open and checked by readReg and
    // writeReg.
    uint32_t maxTransfer = 0;

private:
    int findDevices();
    const FtDeviceNode* findDeviceByDescription(const char* text) const;
    int openAndConfigure(int speedKhz);
    void releaseInterfaces();

    ftdi::FT_HANDLE handleA = nullptr;
    ftdi::FT_HANDLE handleB = nullptr;
    std::vector<FtDeviceNode> devices;
    // Byte 0 of a transaction is the register and the data follows, so one access carries at most
    // kTransferBufferSize bytes in all.
    uint8_t txBuffer[Ft4222SpiAdapter::kTransferBufferSize];
    uint8_t rxBuffer[Ft4222SpiAdapter::kTransferBufferSize];
};

int Ft4222SpiAdapterImpl::findDevices() {
    if (!Ftd2xxDriver::isAvailable()) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT4222: Cannot load Ftd2xx module (library not available)");
        return -1;
    }
    devices.clear();  // the chips attached now, not those of an earlier open
    const ftdi::FT_STATUS status = Ftd2xxDriver::instance()->forEachDeviceNode(
        [this](uint32_t i, const FtDeviceNode& node) {
            qel_msg(QEL_MSG_LEVEL_DEBUG,
                    "FT4222 detected device [%d]:\n   Flags= 0x%x (%s)\n   Type= 0x%x\n"
                    "   ID= 0x%x\n   LocId= 0x%x\n   SerialNumber= %s\n   Description= %s\n"
                    "   ftHandle= 0x%lx",
                    static_cast<int>(i), node.flags, ftDeviceFlagsText(node.flags).c_str(),
                    node.type, node.id, node.locId, node.serialNumber, node.description,
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(node.ftHandle)));
            // Every node is logged, but only FT4222 interfaces are kept for the lookups by
            // description.
            if (isFt4222Description(node.description)) devices.push_back(node);
        });
    if (status != ftdi::FT_OK) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT4222: Cannot create device list (error code %d)",
                static_cast<int>(status));
        return -1;
    }
    return 0;
}

const FtDeviceNode* Ft4222SpiAdapterImpl::findDeviceByDescription(const char* text) const {
    for (const FtDeviceNode& node : devices) {
        // When several chips show the same description, the first one listed is used.
        if (std::strcmp(node.description, text) == 0) return &node;
    }
    return nullptr;
}

// A, which carries the SPI master, is uninitialised in LibFT4222 before its handle closes; B only
// has its handle closed. Each handle is nulled, so a repeated call does nothing.
void Ft4222SpiAdapterImpl::releaseInterfaces() {
    if (handleA != nullptr) {
        Ft4222Driver::instance()->FT4222_UnInitialize(handleA);
        Ftd2xxDriver::instance()->FT_Close(handleA);
        handleA = nullptr;
    }
    if (handleB != nullptr) {
        Ftd2xxDriver::instance()->FT_Close(handleB);
        handleB = nullptr;
    }
}

int Ft4222SpiAdapterImpl::openAndConfigure(int speedKhz) {
    const FtDeviceNode* nodeA = findDeviceByDescription(kInterfaceA);
    if (nodeA == nullptr) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT4222: No device found!");
        // Thrown before any handle is opened, so there is nothing to release.
        throw HostAdapter::NotFoundExcept();
    }
    // Load LibFT4222 before anything is opened: when it is missing the exception leaves nothing
    // behind.
    Ft4222Driver* ft4222 = Ft4222Driver::instance();
    Ftd2xxDriver* d2xx = Ftd2xxDriver::instance();

    if (d2xx->FT_OpenEx(const_cast<char*>(nodeA->serialNumber), ftdi::FT_OPEN_BY_SERIAL_NUMBER,
                        &handleA) != ftdi::FT_OK) {
        // Reset so that releaseInterfaces never closes a handle that failed to open.
        handleA = nullptr;
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT4222: Fail to open 'FT4222 A' interface!");
        return -1;
    }

    bool ok = true;
    handleB = nullptr;
    // B is optional: without it only A is used, but when B is listed and cannot be opened or
    // configured, the whole open fails.
    if (const FtDeviceNode* nodeB = findDeviceByDescription(kInterfaceB)) {
        if (d2xx->FT_OpenEx(const_cast<char*>(nodeB->serialNumber),
                            ftdi::FT_OPEN_BY_SERIAL_NUMBER, &handleB) != ftdi::FT_OK) {
            handleB = nullptr;
            qel_msg(QEL_MSG_LEVEL_ERROR, "FT4222: Fail to open 'FT4222 B' interface!");
            ok = false;
        } else {
            int directions[4] = {1, 1, 1, 0};
            if (ft4222->FT4222_GPIO_Init(handleB, directions) != ftdi::FT4222_OK) {
                qel_msg(QEL_MSG_LEVEL_ERROR, "FT4222: Fail to configure GPIO");
                ok = false;
            }
        }
    }

    // The clock is set and then read back. A different value also fails the open, because the
    // divider below is computed for kSystemClockCode.
    if (ok && ft4222->FT4222_SetClock(handleA, kSystemClockCode) != ftdi::FT4222_OK) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT4222: Fail to set system clock!");
        ok = false;
    }
    if (ok) {
        int clock = -1;
        if (ft4222->FT4222_GetClock(handleA, &clock) != ftdi::FT4222_OK) {
            qel_msg(QEL_MSG_LEVEL_ERROR, "FT4222: Fail to retrieve system clock!");
            ok = false;
        } else if (clock != kSystemClockCode) {
            qel_msg(QEL_MSG_LEVEL_DEBUG, "FT4222: unexpected system clock value: %d (!= %d)", clock,
                    kSystemClockCode);
            ok = false;
        }
    }
    // speedKhz is the wrapper's value at the moment open was called.
    if (ok && ft4222->FT4222_SPIMaster_Init(handleA, kSingleIoLine,
                                            computeSpiClockDivider(speedKhz, kSystemClockCode),
                                            kClockIdleHigh, kTrailingEdge,
                                            kSlaveSelect0) != ftdi::FT4222_OK) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT4222: Fail to configure device!");
        ok = false;
    }
    if (ok) {
        uint16_t size = 0;
        const bool got = ft4222->FT4222_GetMaxTransferSize(handleA, &size) == ftdi::FT4222_OK;
        if (got) qel_msg(QEL_MSG_LEVEL_VERBOSE, "FT4222: Max transfer size is: %d (-1)", size);
        // A size of 0 leaves no room for even the register byte.
        if (!got || size == 0) {
            qel_msg(QEL_MSG_LEVEL_ERROR, "FT4222: Fail to retrieve max transfer size value!");
            ok = false;
        } else {
            // The chip's size is capped at the buffer length: a reported 4096 becomes 2048, which
            // gives maxTransfer 2047.
            if (size > Ft4222SpiAdapter::kTransferBufferSize) {
                size = Ft4222SpiAdapter::kTransferBufferSize;
                qel_msg(QEL_MSG_LEVEL_WARNING,
                        "FT4222: HW max transfer size is above SW limit. %d (-1) will be used "
                        "instead.",
                        size);
            }
            // One byte is kept for the register, so a size of 1 leaves 0 data bytes per access.
            maxTransfer = static_cast<uint32_t>(size) - 1;
        }
    }
    if (ok) return 0;
    // Every failure after A opened ends here: both handles are released, and open turns the -1
    // into OpenExcept.
    releaseInterfaces();
    return -1;
}

void Ft4222SpiAdapterImpl::open(int speedKhz) {
    releaseInterfaces();  // a second open gives up the interfaces of the first
    if (findDevices() != 0) throw HostAdapter::NotFoundExcept();
    // Reached when the library works but no FT4222 interface is attached.
    if (devices.empty()) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "FT4222: No device found!");
        throw HostAdapter::NotFoundExcept();
    }
    if (openAndConfigure(speedKhz) != 0) throw HostAdapter::OpenExcept();
}

void Ft4222SpiAdapterImpl::close() {
    try {
        releaseInterfaces();
    } catch (...) {
        // closing never throws; the interfaces are forgotten either way
        handleA = nullptr;
        handleB = nullptr;
    }
}

void Ft4222SpiAdapterImpl::writeReg(uint8_t reg, const uint8_t* data, uint32_t len) {
    const uint32_t n = len + 1;
    // Checking len against maxTransfer also keeps n within the buffers and the 16-bit count: at a
    // cap of 2047, n is 2048. Before open, maxTransfer is 0 and handleA is null, so every call
    // throws.
    if (handleA == nullptr || len > maxTransfer) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "FT4222: write_reg() - %d bytes to reg %x exceed the transfer limit of %d",
                static_cast<int>(len), reg, static_cast<int>(maxTransfer));
        throw HostAdapter::TransportExcept();
    }
    txBuffer[0] = reg;
    // With len 0, data is never read and only the register byte is sent.
    if (len > 0) std::memcpy(txBuffer + 1, data, len);
    uint16_t transferred = 0;
    const ftdi::FT4222_STATUS status = Ft4222Driver::instance()->FT4222_SPIMaster_SingleWrite(
        handleA, txBuffer, static_cast<uint16_t>(n), &transferred, kEndTransaction);
    // A short transfer fails just like a bad status.
    if (status != ftdi::FT4222_OK || transferred != n) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "FT4222: write_reg() = %d - fail to write %d bytes to reg %x (transferred: %d/%d)",
                status, static_cast<int>(len), reg, transferred, static_cast<int>(n));
        throw HostAdapter::TransportExcept();
    }
}

void Ft4222SpiAdapterImpl::readReg(uint8_t reg, uint8_t* out, uint32_t len) {
    const uint32_t n = len + 1;
    if (handleA == nullptr || len > maxTransfer) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "FT4222: read_reg() - %d bytes from reg %x exceed the transfer limit of %d",
                static_cast<int>(len), reg, static_cast<int>(maxTransfer));
        throw HostAdapter::TransportExcept();
    }
    txBuffer[0] = static_cast<uint8_t>(reg | kReadFlag);
    // The bytes clocked out after the register are zeros; only the bytes clocked back in during
    // them are kept.
    std::memset(txBuffer + 1, 0, len);
    uint16_t transferred = 0;
    const ftdi::FT4222_STATUS status = Ft4222Driver::instance()->FT4222_SPIMaster_SingleReadWrite(
        handleA, rxBuffer, txBuffer, static_cast<uint16_t>(n), &transferred, kEndTransaction);
    if (status != ftdi::FT4222_OK || transferred != n) {
        qel_msg(QEL_MSG_LEVEL_ERROR,
                "FT4222: read_reg() = %d - fail to read %d bytes from reg %x (transferred: %d/%d)",
                status, static_cast<int>(len), reg, transferred, static_cast<int>(n));
        throw HostAdapter::TransportExcept();
    }
    // rxBuffer[0] was received while the register byte went out and is skipped; the data starts at
    // rxBuffer + 1.
    if (len > 0) std::memcpy(out, rxBuffer + 1, len);
}

// ---------------------------------------------------------------------------------------------

Ft4222SpiAdapter::Ft4222SpiAdapter() : impl_(new Ft4222SpiAdapterImpl()) {}

Ft4222SpiAdapter::~Ft4222SpiAdapter() = default;

// The speed is read only here, so a setOption or setSpeedKhz after open takes effect at the next
// open.
void Ft4222SpiAdapter::open() { impl_->open(speedKhz_); }

void Ft4222SpiAdapter::close() { impl_->close(); }

void Ft4222SpiAdapter::readReg(uint8_t reg, uint8_t* buf, uint32_t len) {
    impl_->readReg(reg, buf, len);
}

void Ft4222SpiAdapter::writeReg(uint8_t reg, const uint8_t* buf, uint32_t len) {
    impl_->writeReg(reg, buf, len);
}

uint32_t Ft4222SpiAdapter::maxReadSize() const { return impl_->maxTransfer; }

uint32_t Ft4222SpiAdapter::maxWriteSize() const { return impl_->maxTransfer; }

bool Ft4222SpiAdapter::setOption(const std::string& key, const std::string& value) {
    if (key != "clock" && key != "speed") return false;
    int khz = 0;
    // A negative clock would select the fastest divider: refused, the speed stays.
    if (!Poco::NumberParser::tryParse(value, khz) || khz < 0) return false;
    // Examples: "8000" stores 8000; "0" is stored and later means the 4000 kHz default; "abc" or
    // "-5" returns false and keeps the old speed.
    speedKhz_ = khz;
    return true;
}

HostAdapterClientFt4222Spi::HostAdapterClientFt4222Spi()
    : HostAdapterClient(std::make_unique<Ft4222SpiAdapter>()) {}

const char* HostAdapterClientFt4222Spi::name() const { return "FT4222 SPI"; }

Ft4222SpiAdapter& HostAdapterClientFt4222Spi::ft4222() {
    // The cast relies on adapter() returning the object passed to the base in the constructor,
    // which for this client is always an Ft4222SpiAdapter.
    return *static_cast<Ft4222SpiAdapter*>(adapter());
}
