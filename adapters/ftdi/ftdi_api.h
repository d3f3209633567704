/*
 * Fixes the vendor's C types to exact-width integers so the function-pointer types below match the
 * libraries' entry points; Ftd2xxDriver and Ft4222Driver in ftdi_binding fill one pointer of each
 * type after loading the library. The handle that FT_OpenEx gives back is the same FT_HANDLE every
 * D2XX and FT4222 call then takes. The two libraries report status in different types, unsigned
 * FT_STATUS and signed FT4222_STATUS, and both use 0 for success.
 */
#pragma once
// The C interface of FTDI's D2XX library and LibFT4222 as this program calls them: the vendor's
// types, the few constants used, and one function-pointer type per entry point.
#include <cstdint>

namespace ftdi {

// The vendor's C types, as the libraries are called.
using FT_HANDLE = void*;
using FT_STATUS = uint32_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using UCHAR = uint8_t;
using USHORT = uint16_t;
using BOOL = int32_t;
using FT4222_STATUS = int32_t;

// Any other D2XX status is a failure: forEachDeviceNode returns at once when
// FT_CreateDeviceInfoList answers something else, and passes over an entry whose
// FT_GetDeviceInfoDetail does.
constexpr FT_STATUS FT_OK = 0;
// Kept apart from FT_OK because LibFT4222 answers the signed FT4222_STATUS, so its results are
// compared against this constant.
constexpr FT4222_STATUS FT4222_OK = 0;
// In D2XX this value of FT_OpenEx's flags makes its first argument a zero-terminated serial-number
// text, such as FtDeviceNode::serialNumber.
constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;

// Device type codes of the device list.
constexpr DWORD FT_DEVICE_232R = 5;
// Codes that FtDeviceNode::type is compared with; a device reporting any other code matches
// neither.
constexpr DWORD FT_DEVICE_4222H_0 = 10;

// Flag bits of the device list.
constexpr DWORD FT_FLAGS_OPENED = 1;
// ftDeviceFlagsText tests exactly these two bits: flags 3 gives "DEVICE_OPEN, High-speed USB", and
// flags 0 gives "DEVICE_CLOSED, Full-speed USB"; other bits are ignored.
constexpr DWORD FT_FLAGS_HISPEED = 2;

extern "C" {
using FT_OpenEx_t = FT_STATUS (*)(void* arg, DWORD flags, FT_HANDLE* handle);
using FT_Close_t = FT_STATUS (*)(FT_HANDLE handle);
using FT_ResetDevice_t = FT_STATUS (*)(FT_HANDLE handle);
using FT_CreateDeviceInfoList_t = FT_STATUS (*)(DWORD* count);
using FT_GetDeviceInfoDetail_t = FT_STATUS (*)(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                              DWORD* locId, void* serialNumber, void* description,
                                              FT_HANDLE* handle);
using FT_GetComPortNumber_t = FT_STATUS (*)(FT_HANDLE handle, LONG* comPortNumber);
using FT_Read_t = FT_STATUS (*)(FT_HANDLE handle, void* buffer, DWORD n, DWORD* got);
using FT_Write_t = FT_STATUS (*)(FT_HANDLE handle, void* buffer, DWORD n, DWORD* written);
using FT_SetLatencyTimer_t = FT_STATUS (*)(FT_HANDLE handle, UCHAR ms);
using FT_SetBaudRate_t = FT_STATUS (*)(FT_HANDLE handle, ULONG baud);
using FT_SetDataCharacteristics_t = FT_STATUS (*)(FT_HANDLE handle, UCHAR wordLength,
                                                 UCHAR stopBits, UCHAR parity);
using FT_SetTimeouts_t = FT_STATUS (*)(FT_HANDLE handle, ULONG readMs, ULONG writeMs);
using FT_SetFlowControl_t = FT_STATUS (*)(FT_HANDLE handle, USHORT flow, UCHAR xon, UCHAR xoff);
using FT_SetUSBParameters_t = FT_STATUS (*)(FT_HANDLE handle, ULONG inSize, ULONG outSize);
using FT_SetRts_t = FT_STATUS (*)(FT_HANDLE handle);
using FT_ClrRts_t = FT_STATUS (*)(FT_HANDLE handle);
using FT_GetQueueStatus_t = FT_STATUS (*)(FT_HANDLE handle, DWORD* rxBytes);
using FT_GetLatencyTimer_t = FT_STATUS (*)(FT_HANDLE handle, UCHAR* ms);

using FT4222_SetClock_t = FT4222_STATUS (*)(FT_HANDLE handle, int clock);
using FT4222_GetClock_t = FT4222_STATUS (*)(FT_HANDLE handle, int* clock);
using FT4222_SPIMaster_Init_t = FT4222_STATUS (*)(FT_HANDLE handle, int ioLine, int clockDivider,
                                                  int cpol, int cpha, uint8_t ssoMap);
using FT4222_GetMaxTransferSize_t = FT4222_STATUS (*)(FT_HANDLE handle, uint16_t* maxSize);
using FT4222_UnInitialize_t = FT4222_STATUS (*)(FT_HANDLE handle);
using FT4222_SPIMaster_SingleReadWrite_t = FT4222_STATUS (*)(FT_HANDLE handle, uint8_t* readBuffer,
                                                             uint8_t* writeBuffer, uint16_t n,
                                                             uint16_t* transferred, BOOL isEnd);
using FT4222_SPIMaster_SingleWrite_t = FT4222_STATUS (*)(FT_HANDLE handle, uint8_t* buffer,
                                                         uint16_t n, uint16_t* transferred,
                                                         BOOL isEnd);
using FT4222_GPIO_Init_t = FT4222_STATUS (*)(FT_HANDLE handle, int directions[4]);
using FT4222_GPIO_Write_t = FT4222_STATUS (*)(FT_HANDLE handle, int port, BOOL value);
}

}  // namespace ftdi
