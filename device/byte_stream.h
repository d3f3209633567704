#pragma once
// The byte stream a serial-firmware device is driven over (the motion-driver firmware boards):
// open with the flow control the firmware wants, read what has arrived (or wait for it a bounded
// time), write, close. The class layer's side of the contract; the streams themselves are the
// adapters' (a serial port or an FT232R, or a COM port opened directly).
//
// How a transport reports a port failure is its own: some answer a negative count, others throw
// (the exception passes through the device routine that was reading or writing to the
// DeviceClient operation that called it). Each implementation says which.
#include <cstdint>
#include <string>

// Flow-control modes of open.
enum ByteStreamFlow : int {
    BYTE_STREAM_FLOW_NONE = 0,
    BYTE_STREAM_FLOW_XON_XOFF = 1,
    BYTE_STREAM_FLOW_RTS_CTS = 2,
    BYTE_STREAM_FLOW_DTR_DSR = 3,  // not every transport has it
};

// Results of open.
enum ByteStreamOpen : int {
    BYTE_STREAM_OPENED = 0,
    BYTE_STREAM_CANNOT_OPEN = -1,  // the port is there but cannot be opened
    BYTE_STREAM_NO_PORT = -2,      // no port was named and none was found
};

class ByteStream {
public:
    ByteStream() = default;
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;
    virtual ~ByteStream() = default;

    // Opens the stream with a ByteStreamFlow mode; a stream already open is closed first, so a
    // second open applies the new mode. A ByteStreamOpen value.
    virtual int open(int flowMode) = 0;
    // Closes; nothing when not open.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The port the stream reaches, as named or as found by open (empty until then).
    virtual std::string portName() const = 0;

    // Up to n bytes into buffer. timeoutMs 0 returns at once with what has arrived (0 when
    // nothing has); a longer time-out waits that long at most for the first byte, trying again
    // every millisecond. The count, or the transport's negative answer at once.
    int read(uint8_t* buffer, uint32_t n, uint32_t timeoutMs = 0);
    // Sends the bytes; the count the transport reports.
    virtual int write(const uint8_t* bytes, uint32_t length) = 0;

protected:
    // One read that returns at once: the bytes already received (0..n), or a negative value.
    virtual int readAvailable(uint8_t* buffer, uint32_t n) = 0;
};
