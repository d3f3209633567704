// Loading of the FTDI libraries by file name (the dynamic loader's search: LD_LIBRARY_PATH, the
// program's run path, the loader cache and the system folders).
#include "adapters/ftdi/ftdi_binding.h"

#include <cstring>

#include <Poco/Exception.h>

namespace {

void load(VendorLibrary& library, const char* file) {
    if (!library.load(file)) throw Poco::LibraryLoadException(library.error());
}

template <typename Function>
void resolve(VendorLibrary& library, Function& entry, const char* name) {
    void* address = library.symbol(name);
    if (address == nullptr) throw Poco::NotFoundException(name);
    entry = reinterpret_cast<Function>(address);
}

}  // namespace

std::string ftDeviceFlagsText(uint32_t flags) {
    std::string text = (flags & ftdi::FT_FLAGS_OPENED) ? "DEVICE_OPEN" : "DEVICE_CLOSED";
    text += ", ";
    text += (flags & ftdi::FT_FLAGS_HISPEED) ? "High-speed USB" : "Full-speed USB";
    return text;
}

Ftd2xxDriver::Ftd2xxDriver() {
    load(library_, kLibraryFile);
    resolve(library_, FT_OpenEx, "FT_OpenEx");
    resolve(library_, FT_Close, "FT_Close");
    resolve(library_, FT_ResetDevice, "FT_ResetDevice");
    resolve(library_, FT_CreateDeviceInfoList, "FT_CreateDeviceInfoList");
    resolve(library_, FT_GetDeviceInfoDetail, "FT_GetDeviceInfoDetail");
    resolve(library_, FT_GetComPortNumber, "FT_GetComPortNumber");
    resolve(library_, FT_Read, "FT_Read");
    resolve(library_, FT_Write, "FT_Write");
    resolve(library_, FT_SetLatencyTimer, "FT_SetLatencyTimer");
    resolve(library_, FT_SetBaudRate, "FT_SetBaudRate");
    resolve(library_, FT_SetDataCharacteristics, "FT_SetDataCharacteristics");
    resolve(library_, FT_SetTimeouts, "FT_SetTimeouts");
    resolve(library_, FT_SetFlowControl, "FT_SetFlowControl");
    resolve(library_, FT_SetUSBParameters, "FT_SetUSBParameters");
    resolve(library_, FT_SetRts, "FT_SetRts");
    resolve(library_, FT_ClrRts, "FT_ClrRts");
    resolve(library_, FT_GetQueueStatus, "FT_GetQueueStatus");
    resolve(library_, FT_GetLatencyTimer, "FT_GetLatencyTimer");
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

Ft4222Driver::Ft4222Driver() {
    load(library_, kLibraryFile);
    resolve(library_, FT4222_SetClock, "FT4222_SetClock");
    resolve(library_, FT4222_GetClock, "FT4222_GetClock");
    resolve(library_, FT4222_SPIMaster_Init, "FT4222_SPIMaster_Init");
    resolve(library_, FT4222_GetMaxTransferSize, "FT4222_GetMaxTransferSize");
    resolve(library_, FT4222_UnInitialize, "FT4222_UnInitialize");
    resolve(library_, FT4222_SPIMaster_SingleReadWrite, "FT4222_SPIMaster_SingleReadWrite");
    resolve(library_, FT4222_SPIMaster_SingleWrite, "FT4222_SPIMaster_SingleWrite");
    resolve(library_, FT4222_GPIO_Init, "FT4222_GPIO_Init");
    resolve(library_, FT4222_GPIO_Write, "FT4222_GPIO_Write");
}

Ft4222Driver::~Ft4222Driver() = default;

Ft4222Driver* Ft4222Driver::instance() {
    static Ft4222Driver wrapper;
    return &wrapper;
}
