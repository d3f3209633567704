#pragma once
// A Total Phase Aardvark on the chip's I2C bus. As master it reads a register with a write of the
// register followed by a read (repeated start) and writes with one write of the register and the
// data. As I2C slave (only for the i2cslave adapter, through which a sensor hub sends data to the
// PC) a read returns what the hub sent: the count in the first byte, the bytes after it.
#include <cstdint>
#include <memory>
#include <string>

#include "adapters/core/host_adapter.h"
#include "adapters/core/host_adapter_client.h"

class AardvarkI2cAdapter : public HostAdapter {
public:
    static constexpr int kDefaultBitrateKhz = 400;
    static constexpr int kDefaultAddress = 0x6B;
    static constexpr uint32_t kMaxTransferSize = 4096;  // data bytes of one read or write

    // slaveModeAllowed: the adapter serves the i2cslave option and may act as I2C slave when
    // slaveMode is set; otherwise it always works as master.
    explicit AardvarkI2cAdapter(bool slaveModeAllowed = false);
    ~AardvarkI2cAdapter() override;  // closes

    int serifType() const override;
    void open() override;
    void close() override;
    // Master: the register's bytes. Slave: the register is ignored; buf[0] = count received (0 when
    // nothing waits or the receive failed), the bytes from buf[1], so buf holds len + 1 bytes.
    void readReg(uint8_t reg, uint8_t* buf, uint32_t len) override;
    void writeReg(uint8_t reg, const uint8_t* buf, uint32_t len) override;
    uint32_t maxReadSize() const override;
    uint32_t maxWriteSize() const override;
    // "clock", "speed", "clock_speed": bit rate in kHz (decimal); "addr": chip address, "slavemode":
    // nonzero for slave (decimal, 0x hexadecimal or leading-0 octal). A value that does not parse
    // leaves the setting and answers false.
    bool setOption(const std::string& key, const std::string& value) override;

    int handle() const { return handle_; }
    int bitrateKhz() const { return bitrateKhz_; }
    void setBitrateKhz(int khz) { bitrateKhz_ = khz; }
    int address() const { return address_; }
    void setAddress(int address) { address_ = address; }
    int slaveMode() const { return slaveMode_; }
    void setSlaveMode(int slaveMode) { slaveMode_ = slaveMode; }
    bool slaveModeAllowed() const { return slaveModeAllowed_; }
    // True when the adapter works as I2C slave.
    bool actsAsSlave() const { return slaveMode_ != 0 && slaveModeAllowed_; }

private:
    // One master transfer at the chip address: write nOut bytes, read nIn bytes (both: repeated
    // start). 0 or -1.
    int i2cTransfer(const uint8_t* out, uint16_t nOut, uint8_t* in, uint16_t nIn);
    void slaveReceive(uint8_t* buf, uint32_t len);
    void checkLength(const char* what, uint32_t len) const;

    int handle_ = 0;
    int bitrateKhz_ = kDefaultBitrateKhz;
    int address_ = kDefaultAddress;
    int slaveMode_ = 0;
    bool slaveModeAllowed_ = false;
    std::unique_ptr<uint8_t[]> writeBuffer_;  // register byte + kMaxTransferSize data bytes
};

class HostAdapterClientAardvark : public HostAdapterClient {
public:
    // i2cSlave: the client of the i2cslave option, whose adapter may act as I2C slave.
    explicit HostAdapterClientAardvark(bool i2cSlave = false);
    const char* name() const override;
    AardvarkI2cAdapter& aardvark();
};
