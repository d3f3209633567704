#pragma once
// The FT4222H as an SPI master (adapter names ft4222spi, ftdispi): interface "FT4222 A" carries
// SPI, interface "FT4222 B" (when the chip shows it) is claimed for GPIO. One register access is
// one SPI transaction: the register byte (bit 7 set for a read) followed by the data.
#include <cstdint>
#include <memory>
#include <string>

#include "adapters/core/host_adapter.h"
#include "adapters/core/host_adapter_client.h"

// Divider code 0..9 (divider 1, 2, 4, ... 512) of the SPI clock for the requested clock in kHz
// (0 means 4000) from the system clock code (0: 60 MHz, 1: 24 MHz, 2: 48 MHz, 3: 80 MHz): the first
// divider not below system clock / request, so the clock chosen may be above the request.
// Returns 0 for an unknown system clock code.
int computeSpiClockDivider(int requestedKhz, int systemClockCode);

class Ft4222SpiAdapterImpl;

class Ft4222SpiAdapter : public HostAdapter {
public:
    static constexpr int kDefaultSpeedKhz = 4000;
    // Transfer buffers; one byte of every transfer is the register.
    static constexpr uint32_t kTransferBufferSize = 2048;

    Ft4222SpiAdapter();
    ~Ft4222SpiAdapter() override;  // closes

    int serifType() const override { return BUS_SPI; }
    // NotFoundExcept: no D2XX library or no "FT4222 A" interface; OpenExcept: the chip cannot be
    // opened or configured. A missing LibFT4222 passes out as Poco::LibraryLoadException, before
    // anything was opened.
    void open() override;
    void close() override;
    void readReg(uint8_t reg, uint8_t* buf, uint32_t len) override;
    void writeReg(uint8_t reg, const uint8_t* buf, uint32_t len) override;
    // Both are the chip's largest transfer less the register byte; 0 until open.
    uint32_t maxReadSize() const override;
    uint32_t maxWriteSize() const override;
    // Keys "clock" and "speed": SPI clock in kHz, a decimal value of 0 or more.
    bool setOption(const std::string& key, const std::string& value) override;

    int speedKhz() const { return speedKhz_; }
    void setSpeedKhz(int khz) { speedKhz_ = khz; }

private:
    std::unique_ptr<Ft4222SpiAdapterImpl> impl_;
    int speedKhz_ = kDefaultSpeedKhz;
};

class HostAdapterClientFt4222Spi : public HostAdapterClient {
public:
    HostAdapterClientFt4222Spi();
    const char* name() const override;
    Ft4222SpiAdapter& ft4222();
};
