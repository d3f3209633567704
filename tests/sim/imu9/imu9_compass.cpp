/*
 * Models a compass behind the chip's I2C master. readReg and writeReg serve the master's slaves,
 * and cycle() completes a measurement that a control write started. A control write arms pending_
 * (and pendingSelfTest_ for self test). The next cycle() stores the field or self-test values
 * little-endian, sets status bit 0 and puts control back at 0. Reading the second status, or
 * starting another measurement, clears bit 0. Register addresses and mode values follow the family
 * helpers, and id 37 adds its 0x03 window.
 */
#include "imu9_compass.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace imu9sim {

CompassModel::CompassModel(int id) : id_(id) {
    // Any id outside 32..37 throws here, so every other member can rely on the family helpers' two
    // cases.
    if (id < 32 || id > 37) throw std::invalid_argument("no compass model for id " + std::to_string(id));
}

uint8_t CompassModel::readReg(uint8_t reg) {
    // Register 0 and the control register are checked first, so they never fall into the
    // sensitivity range, the window or regs_.
    if (reg == 0) return identity_;
    if (reg == controlReg()) return control_;
    const bool fuse = control_ == fuseValue();
    if (id_ != 37 && reg >= sensReg() && reg < sensReg() + 3) {
        // The control value must equal the fuse-ROM value exactly. For example, on id 33 control
        // 0x0F reveals the bytes, while any other value returns 0.
        return fuse ? sens_[reg - sensReg()] : 0;
    }
    if (id_ == 37 && reg >= 0x03 && reg <= 0x0C) {
        // The window: status, x, y, z, second status, padding.
        if (reg == 0x03) return regs_[statusReg()];
        // Window bytes 0x04..0x09 map to dataReg() + 0..5; for example 0x05 reads 0x12, since id
        // 37 uses data from 0x11.
        if (reg <= 0x09) return regs_[dataReg() + (reg - 0x04)];
        if (reg == 0x0A) {
            // The second status is read before endMeasurement clears status bit 0, so this read
            // still returns the status as it was.
            const uint8_t v = regs_[status2Reg()];
            endMeasurement();
            return v;
        }
        return 0;
    }
    const uint8_t v = regs_[reg];
    if (reg == status2Reg()) endMeasurement();
    return v;
}

void CompassModel::writeReg(uint8_t reg, uint8_t value) {
    if (reg == controlReg()) {
        control_ = value;
        // The family with ids up to 34 compares only the low nibble, so 0x11 starts a single
        // measurement there. control_ still keeps the full value, and readReg's fuse check uses
        // the full byte.
        const uint8_t mode = oldFamily() ? static_cast<uint8_t>(value & 0x0F) : value;
        pending_ = mode == 0x01 || mode == selfTestValue();
        pendingSelfTest_ = mode == selfTestValue();
        if (pending_) endMeasurement();  // a new measurement starts: the old data are stale
        return;
    }
    regs_[reg] = value;
}

void CompassModel::cycle() {
    // When the compass is never ready, pending_ stays set. If setNeverReady(false) follows, the
    // measurement completes at the next cycle.
    if (!pending_ || neverReady_) return;
    pending_ = false;
    ++measurements_;
    storeData(pendingSelfTest_ ? selfTest_ : field_);
    regs_[statusReg()] |= 0x01;
    control_ = 0;  // back to power-down after one measurement
}

namespace {

// Axis signs of the compass ids in the chip's package (ids 35 and 37 are turned).
std::array<int, 3> signsOf(int id) {
    if (id == 35) return {{-1, -1, 1}};
    if (id == 37) return {{1, -1, -1}};
    return {{1, 1, 1}};
}

}  // namespace

std::array<int32_t, 3> CompassModel::calibratedQ16(const std::array<int16_t, 3>& raw) const {
    const std::array<int, 3> sign = signsOf(id_);
    std::array<int32_t, 3> out{};
    for (size_t i = 0; i < 3; ++i) {
        // raw counts times 0.15 µT scaled by (sens + 128) / 256, then Q16. For example raw 100
        // with sens 128 gives 15 µT, which is 983040.
        const double ut = sign[i] * raw[i] * 0.15 * (sens_[i] + 128) / 256.0;
        out[i] = static_cast<int32_t>(std::lround(ut * 65536.0));
    }
    return out;
}

std::array<int16_t, 3> CompassModel::rawOfField(const std::array<double, 3>& microtesla) const {
    const std::array<int, 3> sign = signsOf(id_);
    std::array<int16_t, 3> out{};
    for (size_t i = 0; i < 3; ++i) {
        const double counts = sign[i] * microtesla[i] / (0.15 * (sens_[i] + 128) / 256.0);
        // This is the inverse of calibratedQ16: 15 µT with sens 128 gives 100 counts. Results
        // beyond int16 saturate at -32768 and 32767.
        out[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::round(counts))));
    }
    return out;
}

// Only status bit 0 is cleared; the other status bits are kept.
void CompassModel::endMeasurement() { regs_[statusReg()] &= static_cast<uint8_t>(~0x01); }

void CompassModel::storeData(const std::array<int16_t, 3>& v) {
    for (int i = 0; i < 3; ++i) {
        // Negative values go through uint16_t, so -2 is stored as FE then FF.
        const auto u = static_cast<uint16_t>(v[static_cast<size_t>(i)]);
        regs_[static_cast<uint8_t>(dataReg() + 2 * i)] = static_cast<uint8_t>(u & 0xFF);
        regs_[static_cast<uint8_t>(dataReg() + 2 * i + 1)] = static_cast<uint8_t>(u >> 8);
    }
}

}  // namespace imu9sim
