#pragma once
// The serial port the qmt45x79 and qmt45273 wrapper clients open themselves, straight through the
// COM-port helpers: 2000000 baud, reads that return at once with what has arrived, writes that
// must send every byte. One class serves both; its name leads its messages.
#include <cstdint>
#include <string>

#include "platform/com_port.h"

class SerialImpl {
public:
    // name: "SerialImplQmt45x79" or "SerialImplQmt45273".
    explicit SerialImpl(const char* name);
    // Closes a handle still held (a port opened by a set-up that failed afterwards).
    ~SerialImpl();
    SerialImpl(const SerialImpl&) = delete;
    SerialImpl& operator=(const SerialImpl&) = delete;

    // Opens the port (a name with "/" is a path, a bare name gets "/dev/" in front), waits 500 ms,
    // purges it and sets its time-outs: reads return at once, writes get 1 ms a byte. 0, or -1
    // with a level-1 message when the port cannot be opened. A handle still held is closed first.
    int open(int baud, const std::string& port, int flowMode);
    // comport_read on the handle: the bytes waiting (0 when none), -1 on failure.
    int read(uint8_t* buffer, uint32_t size);
    // The length when every byte was written, else 0 with a level-1 message.
    int write(const uint8_t* bytes, uint32_t length);
    void close();
    bool isOpen() const { return handle_ != COMPORT_INVALID_HANDLE; }
    const char* name() const { return name_; }

private:
    const char* name_;
    comport_handle handle_ = COMPORT_INVALID_HANDLE;
};

// The port of the first USB serial board: the QEL_USB_SERIAL_PORT setting when given, else the
// first USB CDC-ACM device; "" when there is none. The choice is logged at level 3: the board is
// opened at 2000000 baud without any identity check.
std::string findUsbSerialPort();
