#pragma once
// Control interface of the simulated FTDI library (libfakeftdi.so, also reachable as
// libftd2xx.so and libft4222.so). It exports the D2XX and LibFT4222 entry points the adapters call
// and serves them from a table of nodes:
//   - FT4222 nodes ("FT4222", "FT4222 A", "FT4222 B"): SPI transfers on an opened "A" interface go
//     to a chip model (a register file of its own unless the test plugs one in);
//   - FT232R nodes (type 5): FT_Read, FT_Write and FT_GetQueueStatus work on a byte stream, a
//     descriptor the test hands over (one end of a socketpair, a pty, ...).
// Every call is written to a call log; faults are injected per entry point.
//
// A test process that links the library directly shares its state with the adapters' dlopen of
// the same file. A child process (quorix) reads its node table from the file named by the
// environment variable QEL_FAKE_FTDI_CONFIG, one line a node or fault:
//   node type=10 flags=2 serial=A1 com=-1 maxtransfer=512 desc=FT4222 A
//   node type=5 serial=FT01 com=7 stream=/dev/pts/4 desc=FT232R USB UART
//   fail FT_OpenEx 1 3
// (desc takes the rest of the line; stream is opened read-write when the table is read).
#include <stdint.h>

#include "sim/chip/chip_model.h"

#ifdef __cplusplus
extern "C" {
#endif

// Status values the simulation answers with.
enum {
    FAKE_FT_OK = 0,
    FAKE_FT_INVALID_HANDLE = 1,
    FAKE_FT_DEVICE_NOT_FOUND = 2,
    FAKE_FT_DEVICE_NOT_OPENED = 3,
    FAKE_FT_IO_ERROR = 4,
    FAKE_FT_INVALID_PARAMETER = 6,
};

// Forgets every node, handle, fault and log entry (open handles become invalid), and stops
// reading QEL_FAKE_FTDI_CONFIG.
void fake_ftdi_reset(void);
// Adds a node; returns its index. comPort -1 means no COM number.
int fake_ftdi_add_node(uint32_t type, uint32_t flags, const char* serial, const char* description,
                       int32_t comPort);
// Chip behind an FT4222 node's SPI master (not owned: it must outlive its use; null restores the
// node's own register file). Each SingleReadWrite/SingleWrite is one whole SPI transaction on it.
void fake_ftdi_set_spi_chip(int node, qelsim::ChipModel* chip);
// Largest transfer FT4222_GetMaxTransferSize answers for the node (default 512).
void fake_ftdi_set_max_transfer(int node, uint16_t size);
// Byte stream of an FT232R node; the library does not close it.
void fake_ftdi_set_stream_fd(int node, int fd);
// The node disappears: it leaves the device list and every call on its handles fails with
// FAKE_FT_IO_ERROR.
void fake_ftdi_unplug(int node);
// Clock code FT4222_GetClock answers from now on (-1: what FT4222_SetClock set).
void fake_ftdi_set_clock_answer(int code);
// SPI transfers report at most this many bytes transferred (0: no cap).
void fake_ftdi_set_transfer_cap(uint16_t cap);
// The next count calls of the named entry point return status without doing anything.
void fake_ftdi_fail(const char* function, int count, uint32_t status);

// The call log, one line a call, "Name(serial,arguments...)" ("Name(arguments)" for calls without
// a handle). The text stays valid until the next call of the library.
const char* fake_ftdi_call_log(void);
void fake_ftdi_clear_log(void);
// Number of handles open on the node.
int fake_ftdi_open_count(int node);

#ifdef __cplusplus
}
#endif
