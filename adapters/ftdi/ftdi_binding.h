#pragma once
// Run-time binding to FTDI's vendor libraries: the D2XX library (device list, open and close, UART
// calls) and LibFT4222 (SPI master and GPIO of the FT4222H). Each library is loaded by its Linux
// file name through the normal dynamic-loader search (never from the current directory), once per
// process, and every entry point is resolved when it is loaded: one function pointer per entry.
#include <cstdint>
#include <functional>
#include <string>

#include "adapters/ftdi/ftdi_api.h"
#include "platform/shared_library.h"

// One enumerated FTDI interface, as the D2XX device list describes it.
struct FtDeviceNode {
    uint32_t flags;            // bit 0: opened by some process; bit 1: high-speed USB
    uint32_t type;             // device type code
    uint32_t id;
    uint32_t locId;
    char serialNumber[16];
    char description[64];
    ftdi::FT_HANDLE ftHandle;
};

// "DEVICE_OPEN" or "DEVICE_CLOSED", ", ", then "High-speed USB" or "Full-speed USB".
std::string ftDeviceFlagsText(uint32_t flags);

// The D2XX library ("libftd2xx.so").
class Ftd2xxDriver {
public:
    static constexpr const char* kLibraryFile = "libftd2xx.so";

    // The process-wide wrapper, created on the first call. When the library cannot be loaded
    // (Poco::LibraryLoadException) or lacks an entry (Poco::NotFoundException) the exception
    // passes to the caller and no wrapper is kept: the next call tries again.
    static Ftd2xxDriver* instance();
    // False when the library cannot be loaded; a library that lacks an entry throws.
    static bool isAvailable();

    ~Ftd2xxDriver();

    // Builds the device list and calls visit(index, node) for each entry the library describes,
    // its texts zero-terminated; an entry it cannot describe is passed over. Returns the status
    // of FT_CreateDeviceInfoList: nothing is visited unless it is FT_OK.
    ftdi::FT_STATUS forEachDeviceNode(
        const std::function<void(uint32_t index, const FtDeviceNode& node)>& visit);

    ftdi::FT_OpenEx_t FT_OpenEx;
    ftdi::FT_Close_t FT_Close;
    ftdi::FT_ResetDevice_t FT_ResetDevice;
    ftdi::FT_CreateDeviceInfoList_t FT_CreateDeviceInfoList;
    ftdi::FT_GetDeviceInfoDetail_t FT_GetDeviceInfoDetail;
    ftdi::FT_GetComPortNumber_t FT_GetComPortNumber;
    ftdi::FT_Read_t FT_Read;
    ftdi::FT_Write_t FT_Write;
    ftdi::FT_SetLatencyTimer_t FT_SetLatencyTimer;
    ftdi::FT_SetBaudRate_t FT_SetBaudRate;
    ftdi::FT_SetDataCharacteristics_t FT_SetDataCharacteristics;
    ftdi::FT_SetTimeouts_t FT_SetTimeouts;
    ftdi::FT_SetFlowControl_t FT_SetFlowControl;
    ftdi::FT_SetUSBParameters_t FT_SetUSBParameters;
    ftdi::FT_SetRts_t FT_SetRts;
    ftdi::FT_ClrRts_t FT_ClrRts;
    ftdi::FT_GetQueueStatus_t FT_GetQueueStatus;
    ftdi::FT_GetLatencyTimer_t FT_GetLatencyTimer;

private:
    Ftd2xxDriver();

    VendorLibrary library_;
};

// LibFT4222 ("libft4222.so"); the handles it takes come from Ftd2xxDriver::FT_OpenEx.
class Ft4222Driver {
public:
    static constexpr const char* kLibraryFile = "libft4222.so";

    // As Ftd2xxDriver::instance.
    static Ft4222Driver* instance();

    ~Ft4222Driver();

    ftdi::FT4222_SetClock_t FT4222_SetClock;
    ftdi::FT4222_GetClock_t FT4222_GetClock;
    ftdi::FT4222_SPIMaster_Init_t FT4222_SPIMaster_Init;
    ftdi::FT4222_GetMaxTransferSize_t FT4222_GetMaxTransferSize;
    ftdi::FT4222_UnInitialize_t FT4222_UnInitialize;
    ftdi::FT4222_SPIMaster_SingleReadWrite_t FT4222_SPIMaster_SingleReadWrite;
    ftdi::FT4222_SPIMaster_SingleWrite_t FT4222_SPIMaster_SingleWrite;
    ftdi::FT4222_GPIO_Init_t FT4222_GPIO_Init;
    ftdi::FT4222_GPIO_Write_t FT4222_GPIO_Write;

private:
    Ft4222Driver();

    VendorLibrary library_;
};
