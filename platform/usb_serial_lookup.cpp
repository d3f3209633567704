// USB serial lookup through sysfs: every CDC-ACM device shows up as /sys/class/tty/ttyACM<n>.
#include "platform/usb_serial_lookup.h"

#include <cstdlib>
#include <cstring>

#include <dirent.h>

#include "platform/com_port.h"

namespace {

constexpr const char kAcmPrefix[] = "ttyACM";

// The number of a "ttyACM<digits>" entry, or -1 for any other name.
long acmNumber(const char* name) {
    // sizeof counts the terminating zero, so the prefix is the 6 characters of "ttyACM".
    const size_t prefix = sizeof kAcmPrefix - 1;
    if (std::strncmp(name, kAcmPrefix, prefix) != 0) return -1;
    const char* digits = name + prefix;
    // Refuses "ttyACM" with no digits, and caps the digits at nine so strtol's result stays well
    // within long.
    if (*digits == '\0' || std::strlen(digits) > 9) return -1;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return -1;
    }
    return std::strtol(digits, nullptr, 10);
}

}  // namespace

std::string findUsbSerialPortIn(const std::string& sysTtyDir) {
    DIR* dir = opendir(sysTtyDir.c_str());
    if (dir == nullptr) return "";
    long best = -1;
    std::string bestName;
    while (const dirent* entry = readdir(dir)) {
        const long n = acmNumber(entry->d_name);
        // Picks by number, not by name or listing order: ttyACM10 and ttyACM2 give ttyACM2,
        // although "ttyACM10" sorts first as text and readdir follows no set order.
        if (n >= 0 && (best < 0 || n < best)) {
            best = n;
            bestName = entry->d_name;
        }
    }
    closedir(dir);
    // Only the entry name is kept, so the answer is the /dev path of that name, as /dev/ttyACM0.
    return best < 0 ? std::string() : "/dev/" + bestName;
}

bool findUsbSerialComPortIn(const std::string& sysTtyDir, std::string& port) {
    const char* chosen = std::getenv(kUsbSerialPortVariable);
    // An empty setting counts as unset and falls through to the sysfs scan.
    if (chosen != nullptr && *chosen != '\0') {
        port = comport_device_path(chosen);
        return true;
    }
    const std::string found = findUsbSerialPortIn(sysTtyDir);
    // port is written only on success, so a caller's previous value survives a failed lookup.
    if (found.empty()) return false;
    port = found;
    return true;
}

bool findUsbSerialComPort(std::string& port) {
    return findUsbSerialComPortIn("/sys/class/tty", port);
}
