// The chip's I2C master with its compass, the self-test response and wake-on-motion.
#include <utility>

#include "imu9_chip.h"

namespace imu9sim {

namespace {

// Slave n uses four consecutive register ids starting at 387 + 4n, so slave 3 starts at 399 and
// the loop in masterCycle reads ids 387 to 402.
constexpr uint16_t kSlaveBase = 387;   // slave n: 387 + 4n address, +1 register, +2 control, +3 data out
constexpr uint8_t kExtData = 59;       // external sensor data, ids 59..82
constexpr uint8_t kExtLast = 82;
constexpr uint32_t kMaxCatchUp = 16;   // cycles run at once after a long gap (the state settles)

}  // namespace

// Choosing the build without a compass drops the compass model. Any other build attaches one at
// 0x0C with id 37 only if none is attached, so an earlier attachCompass survives a build change.
void Imu9Chip::setBuild(Build build) {
    build_ = build;
    if (build == Build::Qmt45273) {
        detachCompass();
    } else if (!compass_) {
        attachCompass(0x0C, 37);
    }
}

void Imu9Chip::attachCompass(uint8_t address, int id) {
    compass_ = std::make_unique<CompassModel>(id);
    compassAddress_ = address;
}

void Imu9Chip::detachCompass() {
    compass_.reset();
    compassAddress_ = 0;
}

// Acts only when bit 0x20 goes from clear to set: one cycle runs at once and the next is due one
// period later. The period is 1000000 << (low nibble of 384) divided by 1125 µs, so nibble 0 gives
// 888 µs and nibble 3 gives 7111 µs.
void Imu9Chip::masterSwitched(uint8_t before, uint8_t after) {
    if ((before & 0x20) != 0 || (after & 0x20) == 0) return;
    masterCycle();
    const uint64_t period = (uint64_t{1000000} << (reg(384) & 0x0F)) / 1125;
    nextCycleUs_ = now_ + period;
}

// Runs the cycles that fell due since the last call. Example: with a period of 888, the next cycle
// due at 1000 and now at 3000, due = 2000 / 888 + 1 = 3, and the next cycle is then due at 3664.
void Imu9Chip::masterCatchUp() {
    if ((state_->regs[0][3] & 0x20) == 0) return;
    const uint64_t period = (uint64_t{1000000} << (reg(384) & 0x0F)) / 1125;
    if (period == 0 || now_ < nextCycleUs_) return;
    const uint64_t due = (now_ - nextCycleUs_) / period + 1;
    // The schedule below still moves past every due period, so cycles above the cap are skipped,
    // not deferred.
    for (uint64_t i = 0; i < due && i < kMaxCatchUp; ++i) masterCycle();
    nextCycleUs_ += due * period;
}

// The compass first takes the world's field, when one is set, and advances. Then each enabled
// slave (control bit 0x80) is served in order: address bit 0x80 means a read, otherwise the
// data-out byte is written. Any address other than the compass's counts a nack.
void Imu9Chip::masterCycle() {
    ++masterCycles_;
    if (compass_ && world_.field) {
        const std::array<int16_t, 3> raw = compass_->rawOfField(*world_.field);
        compass_->setField(raw[0], raw[1], raw[2]);
    }
    if (compass_) compass_->cycle();
    // A slave with no device still uses up its length, so later slaves' bytes land where they
    // would if it had answered.
    uint8_t ext = kExtData;
    for (int n = 0; n < 4; ++n) {
        const uint16_t base = static_cast<uint16_t>(kSlaveBase + 4 * n);
        const uint8_t address = reg(base);
        const uint8_t first = reg(static_cast<uint16_t>(base + 1));
        const uint8_t control = reg(static_cast<uint16_t>(base + 2));
        if ((control & 0x80) == 0) continue;
        CompassModel* device = compass_ && (address & 0x7F) == compassAddress_ ? compass_.get() : nullptr;
        if ((address & 0x80) == 0) {
            if (device == nullptr) {
                ++masterNacks_;
            } else {
                device->writeReg(first, reg(static_cast<uint16_t>(base + 3)));
            }
            continue;
        }
        const uint8_t length = control & 0x0F;
        if (device == nullptr) {
            ++masterNacks_;
            ext = static_cast<uint8_t>(ext + length);
            continue;
        }
        uint8_t bytes[16];
        for (uint8_t i = 0; i < length; ++i) bytes[i] = device->readReg(static_cast<uint8_t>(first + i));
        // Bit 0x40 swaps bytes in pairs, and bit 0x10 starts the pairing at byte 1. Example: with
        // length 5 and bit 0x10 set, bytes 1 and 2 swap, then 3 and 4, and byte 0 stays put.
        if ((control & 0x40) != 0) {
            for (uint8_t i = (control & 0x10) != 0 ? 1 : 0; i + 1 < length; i = static_cast<uint8_t>(i + 2)) {
                std::swap(bytes[i], bytes[i + 1]);
            }
        }
        // Bytes that would go past register 82 are dropped.
        for (uint8_t i = 0; i < length && ext <= kExtLast; ++i, ++ext) state_->regs[0][ext] = bytes[i];
    }
}

bool Imu9Chip::compassSample(std::array<int16_t, 3>& raw) const {
    if ((reg(387) & 0x80) == 0 || reg(388) != 0x03 || reg(389) != 0xDA) return false;
    for (int i = 0; i < 3; ++i) {
        raw[static_cast<size_t>(i)] = static_cast<int16_t>((state_->regs[0][60 + 2 * i] << 8) |
                                                           state_->regs[0][61 + 2 * i]);
    }
    return true;
}

void Imu9Chip::setSelfTestBase(std::array<int16_t, 3> accel, std::array<int16_t, 3> gyro) {
    stAccelBase_ = accel;
    stGyroBase_ = gyro;
}

void Imu9Chip::setSelfTestDelta(std::array<int16_t, 3> accel, std::array<int16_t, 3> gyro) {
    stAccelDelta_ = accel;
    stGyroDelta_ = gyro;
}

// The codes are also mirrored into bank 1: the gyroscope's at ids 2 to 4 and the accelerometer's
// at 14 to 16.
void Imu9Chip::setFactoryCodes(std::array<uint8_t, 3> gyro, std::array<uint8_t, 3> accel) {
    gyroCodes_ = gyro;
    accelCodes_ = accel;
    for (int i = 0; i < 3; ++i) {
        state_->regs[1][2 + i] = gyro[static_cast<size_t>(i)];
        state_->regs[1][14 + i] = accel[static_cast<size_t>(i)];
    }
}

// A sample is taken when its first byte (45 or 51) is read; the other bytes read that sample.
uint8_t Imu9Chip::selfTestByte(uint8_t r) {
    const int sensor = r >= 51 ? 1 : 0;  // 0 accelerometer, 1 gyroscope
    const uint8_t first = sensor == 0 ? 45 : 51;
    // The noise alternates sign per sample of each sensor, and an axis whose excitation bit is set
    // adds its delta before clamping. Example: base 100, noise 5 and delta 30000 on the second
    // sample give 100 - 5 + 30000 = 30095.
    if (r == first) {
        const int32_t noise = (stSamples_[sensor]++ % 2 == 0) ? stNoise_ : -stNoise_;
        const auto& base = sensor == 0 ? stAccelBase_ : stGyroBase_;
        const auto& delta = sensor == 0 ? stAccelDelta_ : stGyroDelta_;
        const uint8_t excitation = sensor == 0 ? static_cast<uint8_t>(reg(277) >> 2) : static_cast<uint8_t>(reg(258) >> 3);
        for (int i = 0; i < 3; ++i) {
            int32_t v = base[static_cast<size_t>(i)] + noise;
            if ((excitation >> i) & 1) v += delta[static_cast<size_t>(i)];
            if (v > 32767) v = 32767;
            if (v < -32768) v = -32768;
            const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
            stLatch_[sensor][2 * i] = static_cast<uint8_t>(u >> 8);
            stLatch_[sensor][2 * i + 1] = static_cast<uint8_t>(u & 0xFF);
        }
    }
    // Id 46 gives the low byte of x and id 49 the high byte of z.
    return stLatch_[sensor][r - first];
}

// The status bit 0x08 is only ever set here; all three register conditions and the level must hold
// for it.
void Imu9Chip::motion(int level) {
    if (build_ != Build::Qmt45273) return;
    if ((reg(16) & 0x08) != 0 && reg(274) == 0x03 && level > reg(275)) state_->regs[0][25] |= 0x08;
}

void Imu9Chip::setPeriodicMotion(uint64_t periodUs, int level) {
    motionPeriodUs_ = periodUs;
    motionLevel_ = level;
    nextMotionUs_ = now_ + periodUs;
}

// After a long gap, at most one motion is raised, and the next is scheduled a full period from
// now.
void Imu9Chip::motionCatchUp() {
    if (motionPeriodUs_ == 0 || now_ < nextMotionUs_) return;
    motion(motionLevel_);
    nextMotionUs_ = now_ + motionPeriodUs_;
}

}  // namespace imu9sim
