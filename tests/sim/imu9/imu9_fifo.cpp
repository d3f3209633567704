// The chip's FIFO as the motion processor fills it: script mode (bytes and packets queued by a
// test), the count register with its faults, the packet interrupt with batch mode's threshold, and
// the packet generator that reports the scripted world at the rates the chip is set to.
#include <algorithm>
#include <cmath>

#include "imu9_chip.h"

namespace imu9sim {

namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;
constexpr double kQ30 = 1073741824.0;

int16_t toInt16(double v) {
    // Rounds to the nearest integer, then saturates, so 40000.4 becomes 32767.
    const double r = std::lround(v);
    return static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, r)));
}

int32_t toQ30(double v) {
    // The range is symmetric: -1.0 saturates to -2147483647, not -2^31, while +1.0 becomes 2^30
    // and fits.
    const double r = std::llround(v * kQ30);
    return static_cast<int32_t>(std::max(-2147483647.0, std::min(2147483647.0, r)));
}

}  // namespace

void Imu9Chip::queue(const std::vector<uint8_t>& bytes, uint8_t parts) {
    // Only as many bytes as the capacity leaves room for are stored. For example, with 4 bytes of
    // room a 10-byte packet keeps 4 bytes, counts one dropped packet and has its parts cleared, so
    // partsQueued never counts a cut packet.
    const size_t room = capacity_ > fifo_.size() ? capacity_ - fifo_.size() : 0;
    const size_t n = std::min(room, bytes.size());
    fifo_.insert(fifo_.end(), bytes.begin(), bytes.begin() + static_cast<long>(n));
    if (n < bytes.size()) {
        ++state_->packetsDropped;
        parts = 0;
    }
    for (int kind = 0; kind < kPartKinds; ++kind) {
        if ((parts >> kind & 1) != 0) ++state_->partsQueued[kind];
    }
    // Each record holds a packet's byte count and parts, so dequeue can count parts when the
    // packet's last byte is read. Empty records are never added.
    if (n != 0) queued_.push_back({n, parts});
}

void Imu9Chip::dequeue(size_t n) {
    // Bytes are taken from the oldest records first. For example, with records of 6 and 10 bytes,
    // dequeue(8) finishes the first, counts its parts, and leaves 8 bytes in the second.
    while (n > 0 && !queued_.empty()) {
        Queued& front = queued_.front();
        const size_t taken = std::min(n, front.left);
        front.left -= taken;
        n -= taken;
        if (front.left != 0) return;
        for (int kind = 0; kind < kPartKinds; ++kind) {
            if ((front.parts >> kind & 1) != 0) ++state_->partsRead[kind];
        }
        queued_.pop_front();
    }
}

void Imu9Chip::emptyFifo() {
    fifo_.clear();
    queued_.clear();
    // The batch counter is reset too, so packets counted before emptying do not count toward the
    // next interrupt.
    batchPending_ = 0;
}

// Raw bytes get no parts, no packetsQueued count and no interrupt.
void Imu9Chip::pushFifo(const std::vector<uint8_t>& bytes) { queue(bytes); }

void Imu9Chip::raisePacketInterrupt() {
    if (batchMode()) {
        // The interrupt waits for the threshold's number of packets.
        const uint32_t threshold = std::max<uint32_t>(word32(316), 1);
        if (++batchPending_ < threshold) return;
        batchPending_ = 0;
    }
    state_->regs[0][24] |= 0x01;
}

void Imu9Chip::pushPacket(const Packet& packet) {
    const uint8_t parts = static_cast<uint8_t>((packet.accel ? 1u << kAccelPart : 0u) |
                                               (packet.gyro ? 1u << kGyroPart : 0u) |
                                               (packet.quat6 ? 1u << kQuat6Part : 0u));
    queue(packet.bytes(), parts);
    ++state_->packetsQueued;
    raisePacketInterrupt();
}

// This is a one-shot cap: the next fifoCount returns at most k, then splitCount_ goes back to -1.
void Imu9Chip::splitNextCountRead(uint16_t k) { splitCount_ = k; }

uint16_t Imu9Chip::fifoCount() {
    // countExcess_ is added on top of the stored bytes, and the total saturates at 0xFFFF.
    size_t visible = fifo_.size() + countExcess_;
    if (splitCount_ >= 0) {
        visible = std::min(visible, static_cast<size_t>(splitCount_));
        splitCount_ = -1;
    }
    return static_cast<uint16_t>(std::min<size_t>(visible, 0xFFFF));
}

void Imu9Chip::setGenerator(bool on) {
    generator_ = on;
    // Groups are reset to units 0, so generate() starts their ticks after now instead of replaying
    // past time.
    accel_ = Group{};
    gyro_ = Group{};
    compassGroup_ = Group{};
    generate();  // groups already switched on tick from now
}

bool Imu9Chip::due(Group& group, int output, uint16_t rateWord) {
    // The output fires on every (word + 1)-th tick of its group: word 0 fires every tick, word 1
    // every second tick.
    if (++group.counts[output] < static_cast<uint32_t>(word16(rateWord)) + 1) return false;
    group.counts[output] = 0;
    return true;
}

void Imu9Chip::applyScript(uint64_t upTo, Packet& packet) {
    const uint16_t out1 = word16(64);
    const uint16_t out2 = word16(66);
    for (auto it = script_.begin(); it != script_.end();) {
        // Events later than upTo stay queued. Every other event is applied once and erased, even
        // when its packet output is off.
        if (it->timeUs > upTo) {
            ++it;
            continue;
        }
        switch (it->kind) {
        case ScriptedEvent::Activity:
            if ((out2 & 0x0080) != 0) packet.activity = ActivityPart{static_cast<uint16_t>(it->value), 0};
            break;
        case ScriptedEvent::PickUp:
            if ((out2 & 0x0400) != 0) packet.pickup = static_cast<uint16_t>(it->value);
            break;
        case ScriptedEvent::Steps: {
            const uint32_t count = word32(864) + it->value;
            setWord32(864, count);
            // Steps always add to word 864 and set bit 0x04 of register 24. Only the packet's step
            // count depends on the output bit.
            state_->regs[0][24] |= 0x04;
            if ((out1 & 0x0010) != 0) packet.stepCount = count;
            break;
        }
        case ScriptedEvent::Smd: state_->regs[0][24] |= 0x02; break;
        case ScriptedEvent::B2s: state_->regs[0][24] |= 0x20; break;
        }
        it = script_.erase(it);
    }
}

Packet Imu9Chip::packetAt(uint64_t timeUs, bool accelTick, bool gyroTick, bool compassTick) {
    const uint16_t out1 = word16(64);
    const uint16_t out2 = word16(66);
    const int accelCode = (reg(276) >> 1) & 3;
    const int gyroCode = (reg(257) >> 1) & 3;
    // qmt45273's ranges start one step higher: 4 g and 500 dps at code 0.
    const int rangeStep = build_ == Build::Qmt45273 ? 1 : 0;
    // For example, code 0 gives 16384 LSB per g and code 1 gives 8192. On Qmt45273 code 0 already
    // gives 8192.
    const double lsbPerG = std::ldexp(1.0, 14 - accelCode - rangeStep);
    // Code 0 gives 32768 / 250 = 131.072 LSB per dps.
    const double lsbPerDps = 32768.0 / (250.0 * std::ldexp(1.0, gyroCode + rangeStep));
    // The orientation as the processor reports it: Q30 x, y, z with w >= 0.
    const auto& o = world_.orientation;
    // q and -q are the same orientation, so flipping by the sign of w makes w non-negative. Only
    // x, y and z are then reported.
    const double sign = o[0] < 0 ? -1.0 : 1.0;
    const std::array<int32_t, 3> quat{toQ30(sign * o[1]), toQ30(sign * o[2]), toQ30(sign * o[3])};
    const bool compassAccuracy = (out2 & 0x1000) != 0;

    Packet p;
    if (accelTick) {
        if ((out1 & 0x8000) != 0 && due(accel_, 0, 190)) {
            p.accel = std::array<int16_t, 3>{toInt16(world_.gravity[0] * lsbPerG), toInt16(world_.gravity[1] * lsbPerG),
                                             toInt16(world_.gravity[2] * lsbPerG)};
            if ((out2 & 0x4000) != 0) p.accelAccuracy = world_.accelAccuracy;
        }
        if ((out1 & 0x0100) != 0 && due(accel_, 1, 160)) {
            p.geomag = QuatPart{quat, world_.headingAccuracy};
            if (compassAccuracy) p.compassAccuracy = world_.compassAccuracy;
        }
    }
    if (gyroTick) {
        if ((out1 & 0x4000) != 0 && due(gyro_, 0, 186)) {
            std::array<int16_t, 6> g{};
            for (int i = 0; i < 3; ++i) {
                g[i] = toInt16((world_.rate[i] + world_.gyroBias[i]) * lsbPerDps);
                // The bias part is stored at 32 times the rate scale.
                g[3 + i] = toInt16(world_.gyroBias[i] * lsbPerDps * 32);
            }
            p.gyro = g;
            if ((out2 & 0x2000) != 0) p.gyroAccuracy = world_.gyroAccuracy;
        }
        if ((out1 & 0x0800) != 0 && due(gyro_, 1, 172)) p.quat6 = quat;
        if ((out1 & 0x0400) != 0 && due(gyro_, 2, 168)) {
            p.quat9 = QuatPart{quat, world_.headingAccuracy};
            if (compassAccuracy) p.compassAccuracy = world_.compassAccuracy;
        }
    }
    std::array<int16_t, 3> raw{};
    // Compass parts need an attached compass and a sample that compassSample provides.
    if (compassTick && compass_ && compassSample(raw)) {
        if ((out1 & 0x2000) != 0 && due(compassGroup_, 0, 182)) p.compass = raw;
        if ((out1 & 0x0020) != 0 && due(compassGroup_, 1, 180)) p.compassCalib = compass_->calibratedQ16(raw);
        if ((p.compass || p.compassCalib) && compassAccuracy) p.compassAccuracy = world_.compassAccuracy;
    }
    // The script is applied after the sensor parts, so scripted events travel in this tick's
    // packet.
    applyScript(timeUs, p);
    if (build_ == Build::Qmt45273) {
        // This build's processor only reports accelerometer, gyroscope with its accuracy and the
        // 6-axis quaternion: header bits within 0xC848, header2 within 0x2000.
        Packet q;
        // Everything else, including script fields and accelerometer accuracy, is dropped for this
        // build.
        q.accel = p.accel;
        q.gyro = p.gyro;
        q.gyroAccuracy = p.gyroAccuracy;
        q.quat6 = p.quat6;
        return q;
    }
    return p;
}

// The time in ns of the group's k-th tick, k * units / 1125 s. For example, units 1 and k 1 give
// 888888 ns.
uint64_t Imu9Chip::Group::next() const { return k * units * kNsPerSecond / 1125; }

void Imu9Chip::generate() {
    // A stall stops all further packets, because stalled_ is never cleared here.
    if (!generator_ || stalled_) return;
    const bool running = processorRunning();
    const uint8_t pwr2 = reg(7);
    const uint64_t nowNs = now_ * 1000;
    auto track = [&](Group& g, bool on, uint64_t units) {
        if (!on) {
            g = Group{};
        } else if (g.units != units) {
            // Switched on, or a new divider: the first tick after now.
            g.units = units;
            // For example, now at 1000000 ns with units 1 gives k = 1 + 1 = 2, a tick at 1777777
            // ns, which is the first after now.
            g.k = nowNs * 1125 / (units * kNsPerSecond) + 1;
        }
    };
    std::array<int16_t, 3> sample{};
    // The compass ticks with the I2C master's cycles: 2^e base periods.
    track(accel_, running && (pwr2 & 0x38) == 0, static_cast<uint64_t>(reg(272) << 8 | reg(273)) + 1);
    track(gyro_, running && (pwr2 & 0x07) == 0, static_cast<uint64_t>(reg(256)) + 1);
    track(compassGroup_, running && (reg(3) & 0x20) != 0 && compassSample(sample), uint64_t{1} << (reg(384) & 0x0F));
    for (;;) {
        // Each pass takes the earliest pending tick. All groups due at that same time share one
        // packet, until no tick is at or before now.
        uint64_t t = UINT64_MAX;
        if (accel_.units != 0) t = accel_.next();
        if (gyro_.units != 0) t = std::min(t, gyro_.next());
        if (compassGroup_.units != 0) t = std::min(t, compassGroup_.next());
        if (t > nowNs) break;
        const bool accelTick = accel_.units != 0 && accel_.next() == t;
        const bool gyroTick = gyro_.units != 0 && gyro_.next() == t;
        const bool compassTick = compassGroup_.units != 0 && compassGroup_.next() == t;
        Packet p = packetAt(t / 1000, accelTick, gyroTick, compassTick);
        if (accelTick) ++accel_.k;
        if (gyroTick) ++gyro_.k;
        if (compassTick) ++compassGroup_.k;
        // The group counters have already advanced, so an empty packet skips only the queue and
        // the hook.
        if (p.header() == 0) continue;
        if (packetHook_) packetHook_(t, p);
        if (t / 1000 >= stallAt_) {
            // The processor stops in the middle of this packet.
            const std::vector<uint8_t> bytes = p.bytes();
            // Half the packet's bytes are queued without parts, yet the packet is counted and the
            // interrupt raised as for a whole one.
            queue(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
            ++state_->packetsQueued;
            raisePacketInterrupt();
            stalled_ = true;
            return;
        }
        pushPacket(p);
    }
}

}  // namespace imu9sim
