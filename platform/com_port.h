#pragma once
// Serial (COM) port helpers shared by the UART-to-SPI bridge, the COM-port UART adapter and the
// serial ports of the firmware devices: open with fixed line settings, close, read, write with
// per-handle time-outs, purge, flow-control names and a hex dump for log lines.
// They never log and never throw: failures are return values.
//
// The port is a tty device. A time-out record with the classic COM-port meaning is kept with each
// handle and honoured by comport_read and comport_write:
//   read, interval MAXDWORD, multiplier 0, constant 0: return at once with what has arrived
//     (possibly nothing);
//   read, interval MAXDWORD, multiplier MAXDWORD, constant k (0 < k < MAXDWORD): bytes waiting
//     are returned at once; otherwise wait up to k ms and return as soon as a byte arrives;
//   read, any other values: a total limit of multiplier x n + constant ms (no total limit when
//     both are 0) and, once a byte has arrived, a limit of interval ms between two arrivals
//     (0: none); the read also ends when n bytes are in;
//   write: a total limit of multiplier x n + constant ms (no limit when both are 0).
#include <cstdint>
#include <string>

// When this environment setting names a file at comport_open, the handle counts its reads and
// comport_close appends one line for it to that file:
//   comport_read <device path> calls=C empty=E failed=F bytes=B minimum=M open_ms=T
// C read calls, E of them returning nothing, F failing, B bytes in all; M the fewest calls that
// could have fetched the same bytes: a drain (the reads of one go, each after a read that filled
// its buffer) needs ceil(bytes of the drain / size of its first read). A pseudo-terminal keeps no
// call log, so this is how a benchmark sees how often a transport reads. Counting costs a few
// additions a read; the file is written only at close.
constexpr const char* kComPortReadStatsVariable = "QEL_COMPORT_READ_STATS";

struct ComPort;                    // an open port: descriptor and its time-outs
typedef ComPort* comport_handle;
constexpr comport_handle COMPORT_INVALID_HANDLE = nullptr;

constexpr uint32_t COMPORT_MAXDWORD = 0xFFFFFFFFu;

// Flow-control modes of comport_open.
enum ComPortFlow : int {
    COMPORT_FLOW_NONE = 0,
    COMPORT_FLOW_XON_XOFF = 1,
    COMPORT_FLOW_RTS_CTS = 2,
};

// Parity values of comport_open.
enum ComPortParity : uint8_t {
    COMPORT_PARITY_NONE = 0,
    COMPORT_PARITY_ODD = 1,
    COMPORT_PARITY_EVEN = 2,
    COMPORT_PARITY_MARK = 3,
    COMPORT_PARITY_SPACE = 4,
};

struct CommTimeouts {
    uint32_t readInterval;    // ms between two received bytes
    uint32_t readMultiplier;  // ms per byte asked for
    uint32_t readConstant;    // ms per read call
    uint32_t writeMultiplier; // ms per byte written
    uint32_t writeConstant;   // ms per write call
};

// Device path of a port name: a name holding "/" is a path used as given; a bare name
// (ttyACM0) gets "/dev/" in front. The empty name gives "/dev/", which opens nothing.
std::string comport_device_path(const std::string& name);

// Opens the port exclusively (a second open of the same port fails) in raw mode with 8 data bits,
// one stop bit, the given parity and baud rate. Flow mode 2 switches RTS/CTS handshake on and
// XON/XOFF off; any other mode switches RTS/CTS off (a port left in hardware flow by its last
// user would hold every write back without a peer driving CTS) and leaves XON/XOFF as the port
// has it. Time-outs start as
// read interval 1000, read multiplier 10, read constant 1000, write multiplier 10, write constant
// 1000 ms. Both directions are purged and DTR is raised. Returns COMPORT_INVALID_HANDLE when the
// port cannot be opened or the line settings are refused (an unsupported baud rate or parity).
comport_handle comport_open(const char* name, int baud, uint8_t parity, uint8_t flowMode);
// 0, or -1 when closing fails; the handle is released either way. An invalid handle gives -1.
int comport_close(comport_handle handle);
// Writes n bytes within the write time-outs and waits (bounded by the same time-out) until they
// have left the output queue. Returns the count written (short after a time-out), or -1.
int comport_write(comport_handle handle, const void* buf, int n);
// Reads up to n bytes under the read time-outs. Returns the count (0 when the time-outs expired
// with nothing received), or -1 on a port failure (for example the device is gone).
int comport_read(comport_handle handle, void* buf, int n);
// Drops whatever waits in both directions; 0, or -1.
int comport_purge(comport_handle handle);
int comport_get_timeouts(comport_handle handle, CommTimeouts* out);
int comport_set_timeouts(comport_handle handle, const CommTimeouts* timeouts);

// "None", "Xon_Xoff" or "RTS_CTS"; "" for any other mode.
const char* comport_flow_control_name(int mode);

// Writes "0x%02x " for each byte into dst, with a line end after every perLine bytes and after an
// incomplete last line. perLine 0 or less puts all bytes on one line. The text never exceeds
// dstSize bytes with its terminating zero (what does not fit is cut). Returns dst.
char* comport_hex_dump(const uint8_t* data, uint32_t len, int perLine, char* dst, int dstSize);
