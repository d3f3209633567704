/*
 * Every HostAdapter member is a no-op: reads leave the buffer untouched, both size limits are 0,
 * and setOption declines every key.
 */
#include "adapters/core/dummy_adapter.h"

int DummyAdapter::serifType() const { return BUS_NONE; }

void DummyAdapter::open() {}

void DummyAdapter::close() {}

void DummyAdapter::readReg(uint8_t /*reg*/, uint8_t* /*buf*/, uint32_t /*len*/) {}

void DummyAdapter::writeReg(uint8_t /*reg*/, const uint8_t* /*buf*/, uint32_t /*len*/) {}

uint32_t DummyAdapter::maxReadSize() const { return 0; }

uint32_t DummyAdapter::maxWriteSize() const { return 0; }

bool DummyAdapter::setOption(const std::string& /*key*/, const std::string& /*value*/) {
    return false;
}
