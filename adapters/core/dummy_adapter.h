#pragma once
// The adapter that does nothing: no bus, no transfer sizes, every operation succeeds untouched.
#include "adapters/core/host_adapter.h"

class DummyAdapter : public HostAdapter {
public:
    int serifType() const override;
    void open() override;
    void close() override;
    void readReg(uint8_t reg, uint8_t* buf, uint32_t len) override;
    void writeReg(uint8_t reg, const uint8_t* buf, uint32_t len) override;
    uint32_t maxReadSize() const override;
    uint32_t maxWriteSize() const override;
    bool setOption(const std::string& key, const std::string& value) override;
};
