#pragma once
// Finds the serial port of a USB serial board (a USB CDC-ACM device) when none was named.
#include <string>

// Environment setting that names the port to use instead of the first CDC-ACM device; its value
// follows the port naming rule (a bare name gets "/dev/" in front).
constexpr const char* kUsbSerialPortVariable = "QEL_USB_SERIAL_PORT";

// The device path of the first USB CDC-ACM serial device (the lowest ttyACM number) listed in the
// tty class folder of sysfs, or "" when there is none. sysTtyDir is normally "/sys/class/tty".
std::string findUsbSerialPortIn(const std::string& sysTtyDir);

// Sets port to the QEL_USB_SERIAL_PORT setting when it is given, else to the first USB CDC-ACM
// device listed in sysTtyDir, and answers true; false (port untouched) when there is neither.
bool findUsbSerialComPortIn(const std::string& sysTtyDir, std::string& port);
// The same on the system's own tty class folder.
bool findUsbSerialComPort(std::string& port);
