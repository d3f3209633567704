#pragma once
// The process-wide current adapter and the context-free access record built on it. The current
// adapter is the one of the adapter client constructed last; deleting any client clears it.
#include <cstdint>

class HostAdapter;

struct HostSerifHal {
    int (*open)();
    int (*close)();
    int (*read_reg)(uint8_t reg, uint8_t* buf, uint32_t len);
    int (*write_reg)(uint8_t reg, const uint8_t* buf, uint32_t len);
    void* reserved;           // always null
    uint32_t max_read_size;
    uint32_t max_write_size;
    uint32_t serif_type;      // coded as SerifHal::serif_type
};

// Null when no adapter client exists, or after a client was deleted.
HostAdapter* getCurrentHostAdapter();
void setCurrentHostAdapter(HostAdapter* adapter);

// The HostAdapter operation on the current adapter; 0, or -1 when anything was thrown or when
// there is no current adapter.
int host_serif_open();
int host_serif_close();
int host_serif_read_reg(uint8_t reg, uint8_t* buf, uint32_t len);
int host_serif_write_reg(uint8_t reg, const uint8_t* buf, uint32_t len);

// The record over the current adapter: the four functions above, and the current adapter's sizes
// and bus kind (0 each when there is no current adapter).
HostSerifHal host_serif_from_current();
