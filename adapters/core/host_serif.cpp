/*
 * Holds one process-wide adapter pointer and context-free register functions that look it up at
 * each call and run through serif_guarded_call. A missing adapter or any exception therefore gives
 * -1. host_serif_from_current packs these functions with the current adapter's sizes and bus kind.
 */
#include "adapters/core/host_serif.h"

#include "adapters/core/host_adapter.h"
#include "adapters/core/serif_glue.h"

namespace {

// Written only by the adapter clients' constructors and destructors on the main thread.
HostAdapter* currentHostAdapter = nullptr;

}  // namespace

HostAdapter* getCurrentHostAdapter() { return currentHostAdapter; }

void setCurrentHostAdapter(HostAdapter* adapter) { currentHostAdapter = adapter; }

int host_serif_open() {
    return serif_guarded_call(currentHostAdapter, [](HostAdapter& adapter) { adapter.open(); });
}

int host_serif_close() {
    return serif_guarded_call(currentHostAdapter, [](HostAdapter& adapter) { adapter.close(); });
}

int host_serif_read_reg(uint8_t reg, uint8_t* buf, uint32_t len) {
    return serif_read_reg(currentHostAdapter, reg, buf, len);
}

int host_serif_write_reg(uint8_t reg, const uint8_t* buf, uint32_t len) {
    return serif_write_reg(currentHostAdapter, reg, buf, len);
}

// The function pointers follow whichever adapter is current when they are called, but the sizes
// and bus kind are copied now, so a record built earlier keeps the sizes of the adapter that was
// current then.
HostSerifHal host_serif_from_current() {
    HostSerifHal record{host_serif_open, host_serif_close, host_serif_read_reg,
                        host_serif_write_reg, nullptr, 0, 0, 0};
    HostAdapter* adapter = currentHostAdapter;
    if (adapter != nullptr) {
        record.max_read_size = adapter->maxReadSize();
        record.max_write_size = adapter->maxWriteSize();
        record.serif_type = serif_type_of(adapter->serifType());
    }
    return record;
}
