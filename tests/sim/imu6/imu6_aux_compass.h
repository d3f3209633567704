#pragma once
// Model of the auxiliary compass that hangs on the 6-axis chip's I2C master (two models of one
// maker: identity 0x48 with 5 or 4). Written from the compass's register description:
//   0x00-0x01  identity (company 0x48, device 5 or 4; both settable to wrong values)
//   0x10       status: bit 0 data ready
//   0x11-0x16  x, y, z little-endian; 0x17-0x18 two more bytes (0 here)
//   0x30       control 1 (stored)
//   0x31       mode: 0x00 power down, 0x01 single measurement, 0x10 self test, 0x1F fuse access
//   0x60-0x62  sensitivity adjustment, readable in fuse mode only (0 otherwise)
// A measurement (single or self test) completes at once: the data and the ready bit are set and
// the mode falls back to power down. A read that reaches 0x16 (the last data byte) clears ready.
#include <cstdint>

namespace imu6sim {

struct CompassSettings {
    bool present = false;
    uint8_t address = 0x0C;     // 7-bit address on the auxiliary bus
    uint8_t company = 0x48;
    uint8_t device = 5;          // 5 or 4
    bool neverReady = false;     // measurements never set the ready bit
    int16_t field[3] = {120, -80, 310};     // what a single measurement reads
    int16_t selfTest[3] = {6, -6, -150};    // what a self-test measurement reads
    uint8_t asa[3] = {128, 128, 128};
};

class AuxCompass {
public:
    void configure(const CompassSettings& settings);
    const CompassSettings& settings() const { return settings_; }

    bool answers(uint8_t address) const { return settings_.present && address == settings_.address; }
    // A burst read of n registers from reg.
    void read(uint8_t reg, uint8_t* out, uint32_t n);
    void write(uint8_t reg, uint8_t value);

    uint8_t mode() const { return mode_; }
    uint32_t measurements() const { return measurements_; }
    uint32_t selfTests() const { return selfTests_; }

private:
    uint8_t readOne(uint8_t reg) const;
    void measure(const int16_t v[3]);

    CompassSettings settings_;
    uint8_t mode_ = 0;
    uint8_t control1_ = 0;
    bool ready_ = false;
    int16_t data_[3] = {};
    uint32_t measurements_ = 0;
    uint32_t selfTests_ = 0;
};

}  // namespace imu6sim
