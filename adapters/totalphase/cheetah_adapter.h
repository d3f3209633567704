#pragma once
// A Total Phase Cheetah as SPI master to the chip: mode 3 (clock idle high, sample on the trailing,
// rising edge), most significant bit first, active-low select. A register read sends the register with
// bit 7 set and clocks in the data; a write sends the register and the data, in one selection.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapters/core/host_adapter.h"
#include "adapters/core/host_adapter_client.h"

class CheetahAdapter : public HostAdapter {
public:
    static constexpr int kDefaultSpeedKhz = 4000;
    static constexpr uint32_t kMaxTransferSize = 65536;  // data bytes of one read or write

    CheetahAdapter();
    ~CheetahAdapter() override;  // closes

    int serifType() const override;
    void open() override;
    void close() override;
    void readReg(uint8_t reg, uint8_t* buf, uint32_t len) override;
    void writeReg(uint8_t reg, const uint8_t* buf, uint32_t len) override;
    uint32_t maxReadSize() const override;
    uint32_t maxWriteSize() const override;
    // "clock", "speed", "clock_speed": SPI clock in kHz; "uid": unique id of the Cheetah to use.
    // Decimal values; a value that does not parse leaves the setting and answers false.
    bool setOption(const std::string& key, const std::string& value) override;

    int handle() const { return handle_; }
    int speedKhz() const { return speedKhz_; }
    void setSpeedKhz(int khz) { speedKhz_ = khz; }
    // 0: the first Cheetah found.
    uint32_t uid() const { return uid_; }
    void setUid(uint32_t uid) { uid_ = uid; }

private:
    // Shifts len bytes of buffer_ out in one selection; the bytes received replace them. 0 or -1.
    int spiTransfer(uint32_t len);

    int handle_ = 0;
    int speedKhz_ = kDefaultSpeedKhz;
    uint32_t uid_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;  // register byte + kMaxTransferSize data bytes
};

class HostAdapterClientCheetah : public HostAdapterClient {
public:
    HostAdapterClientCheetah();
    const char* name() const override;
    CheetahAdapter& cheetah();
};

// One line "port,uid,FREE" or "port,uid,BUSY" per connected Cheetah (at most 16) appended to
// out; nothing when none is connected or the search fails.
void listCheetahAdapters(std::vector<std::string>& out);
