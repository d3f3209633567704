// Shared-library loading of the FTDI libraries through Poco::SharedLibrary (dlopen by file name:
// LD_LIBRARY_PATH, the program's run path, the loader cache and the system folders).
#include "adapters/ftdi/ftdi_binding.h"

#include <cstring>

#include <Poco/Exception.h>

namespace {

template <typename Function>
void resolve(Poco::SharedLibrary& library, Function& entry, const char* name) {
    entry = reinterpret_cast<Function>(library.getSymbol(name));
}

}  // namespace

std::string ftDeviceFlagsText(uint32_t flags) {
    std::string text = (flags & ftdi::FT_FLAGS_OPENED) ? "DEVICE_OPEN" : "DEVICE_CLOSED";
    text += ", ";
    text += (flags & ftdi::FT_FLAGS_HISPEED) ? "High-speed USB" : "Full-speed USB";
    return text;
}

Ftd2xxDriver::Ftd2xxDriver() : Poco::SharedLibrary(kLibraryFile) {
    resolve(*this, FT_OpenEx, "FT_OpenEx");
    resolve(*this, FT_Close, "FT_Close");
    resolve(*this, FT_ResetDevice, "FT_ResetDevice");
    resolve(*this, FT_CreateDeviceInfoList, "FT_CreateDeviceInfoList");
    resolve(*this, FT_GetDeviceInfoDetail, "FT_GetDeviceInfoDetail");
    resolve(*this, FT_GetComPortNumber, "FT_GetComPortNumber");
    resolve(*this, FT_Read, "FT_Read");
    resolve(*this, FT_Write, "FT_Write");
    resolve(*this, FT_SetLatencyTimer, "FT_SetLatencyTimer");
    resolve(*this, FT_SetBaudRate, "FT_SetBaudRate");
    resolve(*this, FT_SetDataCharacteristics, "FT_SetDataCharacteristics");
    resolve(*this, FT_SetTimeouts, "FT_SetTimeouts");
    resolve(*this, FT_SetFlowControl, "FT_SetFlowControl");
    resolve(*this, FT_SetUSBParameters, "FT_SetUSBParameters");
    resolve(*this, FT_SetRts, "FT_SetRts");
    resolve(*this, FT_ClrRts, "FT_ClrRts");
    resolve(*this, FT_GetQueueStatus, "FT_GetQueueStatus");
    resolve(*this, FT_GetLatencyTimer, "FT_GetLatencyTimer");
}

Ftd2xxDriver::~Ftd2xxDriver() = default;

// The wrappers are function statics: created once, under the compiler's guard, by the first call
// that succeeds (a constructor that throws leaves nothing behind, and the next call tries again);
// every later call, one per transfer, costs no lock. Their static destruction runs after main has
// returned, so after the application and its adapters are gone.
Ftd2xxDriver* Ftd2xxDriver::instance() {
    static Ftd2xxDriver wrapper;
    return &wrapper;
}

ftdi::FT_STATUS Ftd2xxDriver::forEachDeviceNode(
    const std::function<void(uint32_t index, const FtDeviceNode& node)>& visit) {
    ftdi::DWORD count = 0;
    const ftdi::FT_STATUS status = FT_CreateDeviceInfoList(&count);
    if (status != ftdi::FT_OK) return status;
    for (ftdi::DWORD i = 0; i < count; ++i) {
        FtDeviceNode node;
        std::memset(&node, 0, sizeof node);
        if (FT_GetDeviceInfoDetail(i, &node.flags, &node.type, &node.id, &node.locId,
                                   node.serialNumber, node.description,
                                   &node.ftHandle) != ftdi::FT_OK) {
            continue;
        }
        node.serialNumber[sizeof node.serialNumber - 1] = '\0';
        node.description[sizeof node.description - 1] = '\0';
        visit(static_cast<uint32_t>(i), node);
    }
    return status;
}

bool Ftd2xxDriver::isAvailable() {
    try {
        instance();
        return true;
    } catch (const Poco::LibraryLoadException&) {
        return false;
    }
}

Ft4222Driver::Ft4222Driver() : Poco::SharedLibrary(kLibraryFile) {
    resolve(*this, FT4222_SetClock, "FT4222_SetClock");
    resolve(*this, FT4222_GetClock, "FT4222_GetClock");
    resolve(*this, FT4222_SPIMaster_Init, "FT4222_SPIMaster_Init");
    resolve(*this, FT4222_GetMaxTransferSize, "FT4222_GetMaxTransferSize");
    resolve(*this, FT4222_UnInitialize, "FT4222_UnInitialize");
    resolve(*this, FT4222_SPIMaster_SingleReadWrite, "FT4222_SPIMaster_SingleReadWrite");
    resolve(*this, FT4222_SPIMaster_SingleWrite, "FT4222_SPIMaster_SingleWrite");
    resolve(*this, FT4222_GPIO_Init, "FT4222_GPIO_Init");
    resolve(*this, FT4222_GPIO_Write, "FT4222_GPIO_Write");
}

Ft4222Driver::~Ft4222Driver() = default;

Ft4222Driver* Ft4222Driver::instance() {
    static Ft4222Driver wrapper;
    return &wrapper;
}
