#pragma once
// Firmware version as reported by a device's get_fw_version routine. The caller provides it.
#include <cstdint>

struct FwVersion {
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
    char suffix[16];  // NUL-terminated, printed right after the patch number; a device clears it first
    uint32_t crc;     // firmware checksum, 0 when the device reports none
};
