#pragma once
// The SerifHal of an adapter: the two register functions the chip drivers call, with the adapter
// as their context. No exception ever leaves them: any failure becomes -1.
#include <cstdint>

#include "device/serif_hal.h"

class HostAdapter;

// Fills out from the adapter: serif_read_reg/serif_write_reg, the adapter's transfer sizes, its bus
// kind (I2C and SPI pass through, anything else becomes SERIF_TYPE_OTHER) and the adapter as context.
void serif_init(HostAdapter* adapter, SerifHal* out);

// Bus kind of SerifHal for an answer of HostAdapter::serifType().
uint32_t serif_type_of(int busKind);

// readReg/writeReg on the HostAdapter that context points to; 0, or -1 when anything was thrown
// (or when there is no adapter).
int serif_read_reg(void* context, uint8_t reg, uint8_t* buffer, uint32_t length);
int serif_write_reg(void* context, uint8_t reg, const uint8_t* buffer, uint32_t length);

// operation(*adapter) with every exception kept from the caller: 0, or -1 when anything was
// thrown or when adapter is null.
template <typename Operation>
int serif_guarded_call(HostAdapter* adapter, Operation operation) {
    if (adapter == nullptr) {
        return -1;
    }
    try {
        operation(*adapter);
        return 0;
    } catch (...) {
        return -1;
    }
}
