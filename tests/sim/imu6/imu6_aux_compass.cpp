/*
 * Models the compass's registers. configure resets the device state from the settings. A write of
 * the mode register stores the mode, and a single-measurement or self-test mode also bumps its
 * counter and loads the data at once. A burst read maps each address through readOne and clears
 * the ready flag if the burst touched the last data byte. The data registers are served from three
 * 16-bit values, low byte first.
 */
#include "sim/imu6/imu6_aux_compass.h"

namespace imu6sim {

namespace {

constexpr uint8_t kStatus = 0x10;
constexpr uint8_t kDataFirst = 0x11;
constexpr uint8_t kDataLast = 0x16;
constexpr uint8_t kControl1 = 0x30;
constexpr uint8_t kMode = 0x31;
constexpr uint8_t kAsa = 0x60;
constexpr uint8_t kModeSingle = 0x01;
constexpr uint8_t kModeSelfTest = 0x10;
constexpr uint8_t kModeFuse = 0x1F;

}  // namespace

void AuxCompass::configure(const CompassSettings& settings) {
    settings_ = settings;
    mode_ = 0;
    control1_ = 0;
    ready_ = false;
}

uint8_t AuxCompass::readOne(uint8_t reg) const {
    if (reg == 0x00) return settings_.company;
    if (reg == 0x01) return settings_.device;
    if (reg == kStatus) return ready_ ? 0x01 : 0x00;
    if (reg >= kDataFirst && reg <= kDataLast) {
        const uint16_t v = static_cast<uint16_t>(data_[(reg - kDataFirst) / 2]);
        // An even offset gives the low byte and an odd offset the high byte: 0x14 is offset 3, so
        // index 1 (y) and its high byte.
        return static_cast<uint8_t>((reg - kDataFirst) % 2 == 0 ? v : v >> 8);
    }
    if (reg == kControl1) return control1_;
    if (reg == kMode) return mode_;
    if (reg >= kAsa && reg < kAsa + 3) return mode_ == kModeFuse ? settings_.asa[reg - kAsa] : 0;
    return 0;
}

void AuxCompass::read(uint8_t reg, uint8_t* out, uint32_t n) {
    bool dataRead = false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t r = static_cast<uint8_t>(reg + i);
        out[i] = readOne(r);
        dataRead = dataRead || r == kDataLast;
    }
    // Ready is cleared only after the whole burst, so a burst from 0x10 through 0x16 still reports
    // ready in its first byte.
    if (dataRead) ready_ = false;
}

void AuxCompass::measure(const int16_t v[3]) {
    for (int i = 0; i < 3; ++i) data_[i] = v[i];
    ready_ = !settings_.neverReady;
    mode_ = 0;
}

void AuxCompass::write(uint8_t reg, uint8_t value) {
    if (reg == kControl1) {
        control1_ = value;
    } else if (reg == kMode) {
        mode_ = value;
        if (value == kModeSingle) {
            ++measurements_;
            measure(settings_.field);
        } else if (value == kModeSelfTest) {
            ++selfTests_;
            measure(settings_.selfTest);
        }
    }
}

}  // namespace imu6sim
