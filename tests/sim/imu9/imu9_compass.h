#pragma once
// Magnetometers behind the 9-axis chip's I2C master, one model per compass id (32..37), written
// from the compass table: identity 0x48 at register 0, a control register with power-down (0),
// single measurement, self test and fuse-ROM values, status and little-endian data registers,
// and sensitivity bytes readable in fuse-ROM mode.
//
// A measurement started by a single-measurement or self-test write completes at the next master
// cycle (the chip calls cycle() before it serves its slaves): the status register then shows bit
// 0, the data hold the field (or the self-test values), and the control register is back at
// power-down. Reading the second status register, or starting another measurement, ends the
// measurement (bit 0 cleared).
//
// Id 37 also answers a 10-byte window at 0x03, defined here as: status, x, y, z (little-endian),
// second status, two bytes of padding; reading its second-status byte ends the measurement too.
#include <array>
#include <cstdint>

namespace imu9sim {

class CompassModel {
public:
    // id 32..37; any other id is refused with std::invalid_argument.
    explicit CompassModel(int id);

    int id() const { return id_; }
    // One byte at a register; false when the compass does not answer (never for a model).
    uint8_t readReg(uint8_t reg);
    void writeReg(uint8_t reg, uint8_t value);
    // A master cycle starts: a pending measurement completes (unless never ready).
    void cycle();

    // The field in the chip's frame as the motion processor calibrates a raw sample: the axis
    // signs of the model, 0.15 µT per count adjusted by the sensitivity byte, Q16.
    std::array<int32_t, 3> calibratedQ16(const std::array<int16_t, 3>& raw) const;
    // Raw counts of a field in µT along the chip's axes (the inverse, rounded).
    std::array<int16_t, 3> rawOfField(const std::array<double, 3>& microtesla) const;

    // ---- settings ----
    void setField(int16_t x, int16_t y, int16_t z) { field_ = {x, y, z}; }
    void setSelfTestValues(int16_t x, int16_t y, int16_t z) { selfTest_ = {x, y, z}; }
    void setSensitivity(uint8_t x, uint8_t y, uint8_t z) { sens_ = {x, y, z}; }
    void setIdentity(uint8_t value) { identity_ = value; }
    // A compass whose measurements never complete.
    void setNeverReady(bool on) { neverReady_ = on; }

    // ---- inspection ----
    uint8_t control() const { return control_; }
    uint8_t reg(uint8_t r) const { return regs_[r]; }
    int measurements() const { return measurements_; }

private:
    bool oldFamily() const { return id_ <= 34; }  // ids 32-34: control 0x0A, data from 3
    uint8_t controlReg() const { return oldFamily() ? 0x0A : 0x31; }
    uint8_t statusReg() const { return oldFamily() ? 0x02 : 0x10; }
    uint8_t dataReg() const { return oldFamily() ? 0x03 : 0x11; }
    uint8_t status2Reg() const { return oldFamily() ? 0x09 : 0x18; }
    uint8_t fuseValue() const { return oldFamily() ? 0x0F : 0x1F; }
    uint8_t sensReg() const { return oldFamily() ? 0x10 : 0x60; }
    uint8_t selfTestValue() const { return oldFamily() ? 0x08 : 0x10; }
    void endMeasurement();
    void storeData(const std::array<int16_t, 3>& v);

    int id_;
    uint8_t identity_ = 0x48;
    std::array<uint8_t, 256> regs_{};
    uint8_t control_ = 0;
    bool pending_ = false;
    bool pendingSelfTest_ = false;
    bool neverReady_ = false;
    int measurements_ = 0;
    std::array<int16_t, 3> field_{{200, -300, 400}};
    std::array<int16_t, 3> selfTest_{{10, -20, -500}};
    std::array<uint8_t, 3> sens_{{128, 128, 128}};
};

}  // namespace imu9sim
