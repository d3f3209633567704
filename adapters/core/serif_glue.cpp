/*
 * Bridges HostAdapter to the C-style SerifHal: serif_init fills a record whose register functions
 * cast the context back to the adapter and run its throwing readReg/writeReg inside
 * serif_guarded_call, so any exception becomes -1.
 */
#include "adapters/core/serif_glue.h"

#include "adapters/core/host_adapter.h"

uint32_t serif_type_of(int busKind) {
    switch (busKind) {
    case HostAdapter::BUS_I2C:
        return SERIF_TYPE_I2C;
    case HostAdapter::BUS_SPI:
        return SERIF_TYPE_SPI;
    default:
        return SERIF_TYPE_OTHER;
    }
}

// The sizes are read once here, so a record filled before open holds whatever the adapter reports
// at that moment (0 for the FT4222 adapter).
void serif_init(HostAdapter* adapter, SerifHal* out) {
    const int busKind = adapter->serifType();
    const uint32_t maxWrite = adapter->maxWriteSize();
    const uint32_t maxRead = adapter->maxReadSize();
    out->read_reg = serif_read_reg;
    out->write_reg = serif_write_reg;
    out->max_read_size = maxRead;
    out->max_write_size = maxWrite;
    out->serif_type = serif_type_of(busKind);
    out->context = adapter;
}

int serif_read_reg(void* context, uint8_t reg, uint8_t* buffer, uint32_t length) {
    // The lambda's reference captures are used only while serif_guarded_call runs.
    return serif_guarded_call(static_cast<HostAdapter*>(context),
                              [&](HostAdapter& adapter) { adapter.readReg(reg, buffer, length); });
}

int serif_write_reg(void* context, uint8_t reg, const uint8_t* buffer, uint32_t length) {
    return serif_guarded_call(static_cast<HostAdapter*>(context),
                              [&](HostAdapter& adapter) { adapter.writeReg(reg, buffer, length); });
}
