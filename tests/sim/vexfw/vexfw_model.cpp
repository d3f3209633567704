/*
 * Simulates the firmware's serial protocol for tests. receive() pushes host bytes one at a time
 * through a sync-and-length state machine. Each complete frame is logged in the transcript,
 * checked against kEids, and dispatched by handleCommand. Replies go through answer(), which
 * applies the knobs, then send() frames them into writes_. Delayed replies wait in pending_.
 * tick() drains the injection FIFO and flushes pushed packets, due pending entries and periodic
 * sensor samples in that order. takeWrites() hands writes_ to the caller, one vector per write.
 */
#include "vexfw_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qelsim {

namespace {

// Bytes after the EID: the command, and its answer.
struct EidLengths {
    uint8_t eid;
    int command;
    int answer;
};
// Lookup is by linear scan, and an EID not listed gives -1 from both length functions. For
// example, 0x1B needs a sensor byte plus a u32, so its command is 5 bytes and handleCommand reads
// the period at p + 1.
const EidLengths kEids[] = {
    {0x00, 0, 16}, {0x10, 0, 1},  {0x11, 0, 1},  {0x12, 0, 1},  {0x13, 0, 1},   {0x15, 1, 1},
    {0x16, 0, 16}, {0x17, 1, 1},  {0x19, 1, 1},  {0x1A, 1, 1},  {0x1B, 5, 1},   {0x1C, 5, 1},
    {0x1D, 1, 1},  {0x1E, 8, 1},  {0x1F, 2, 9},  {0x20, 38, 1}, {0x21, 1, 71},  {0x22, 2, 1},
    {0x23, 67, 1}, {0x24, 2, 68}, {0x25, 3, 1},  {0x26, 2, 2},  {0x27, 514, 1},
};

// Bytes after the EID of a sensor-data packet, types 0..69 (0: invalid here, the firmware never
// sends it unasked).
const int kDataLength[70] = {
    -1, 13, 13, 13, 13, 10, 10, 8, 8, 13, 13, 17, -1, 8, 19, 15, 19, 10, 10, 14,
    17, 10, 10, 10, 10, 10, 11, -1, 10, 15, 20, 12, 12, 12, 12, 10, 22, -1, -1, 11,
    16, 31, 10, 50, 14, 22, 14, 10, 10, 71, 71, 71, 71, 71, 71, 71, 71, 11, 10, 34,
    8, 8, -1, -1, 15, 15, 12, 10, 10, 11,
};

// The first packet byte of every answer. wrongGroupOnce substitutes 0x45 for one answer.
constexpr uint8_t kAnswerHeader = 0x43;
// The first packet byte of every unsolicited packet: sensor samples, flush markers, the type-67
// event and the 0x31 extra.
constexpr uint8_t kAsyncHeader = 0x83;

// Writes x little-endian at at and at + 1 with no bounds check, so callers size the vector first.
// For example, 0x07D0 is written as D0 07.
void putU16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void putU32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
// Little-endian signed 16-bit read. For example, the bytes 00 F0 give 0xF000, which is -4096.
int16_t getI16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Converts a real value to fixed point with q fraction bits, rounding and then clamping to the
// int16 range. For example, 1.5 at Q4 gives 24, while 3000 at Q4 gives 48000 and clamps to 32767.
int16_t toSample(double value, uint8_t q) {
    const double scaled = std::round(value * std::ldexp(1.0, q));
    return static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, scaled)));
}

}  // namespace

int VexFwModel::commandLength(uint8_t eid) {
    for (const EidLengths& e : kEids) {
        if (e.eid == eid) return e.command;
    }
    return -1;
}

int VexFwModel::answerLength(uint8_t eid) {
    for (const EidLengths& e : kEids) {
        if (e.eid == eid) return e.answer;
    }
    return -1;
}

// Types 70 and above fall outside kDataLength and are invalid, like the -1 entries in the table.
int VexFwModel::sensorDataLength(uint8_t type) {
    return type < 70 ? kDataLength[type] : -1;
}

// Builds 55 AA, the packet length little-endian, then the packet. For example, the 2-byte packet
// 43 10 becomes 55 AA 02 00 43 10. Lengths above 65535 lose their high bits.
std::vector<uint8_t> VexFwModel::frameOf(const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> f{0x55, 0xAA, static_cast<uint8_t>(packet.size()), static_cast<uint8_t>(packet.size() >> 8)};
    f.insert(f.end(), packet.begin(), packet.end());
    return f;
}

// Full-scale range -> Q format of the two wrappers that follow the range.
struct FsrQ {
    int32_t value;
    uint8_t q;
};
// setFullScale accepts only the four ranges in a table. For example, an accelerometer range of 8
// on the qmt45273 sets accelQ to 12, and any other value is refused.
const FsrQ k45273Accel[] = {{4, 13}, {8, 12}, {16, 11}, {30, 10}};
const FsrQ k45273Gyro[] = {{500, 6}, {1000, 5}, {2000, 4}, {4000, 3}};
const FsrQ k45x79Accel[] = {{2, 14}, {4, 13}, {8, 12}, {16, 11}};
const FsrQ k45x79Gyro[] = {{250, 7}, {500, 6}, {1000, 5}, {2000, 4}};

VexFwModel::VexFwModel(const VexFwKnobs& knobs) : knobs_(knobs) {
    if (knobs_.personality == VexFwPersonality::Qmt15xxx) {
        // The hub's start-up ranges and bandwidths, as u16.
        sensors_[32].settings[129] = {4, 0};
        sensors_[33].settings[129] = {0xD0, 0x07};
        sensors_[32].settings[130] = {218, 0};
        sensors_[33].settings[130] = {176, 0};
    }
    // Only the ranges are set here. The matching Q formats come from knobsFor(), so knobs built by
    // hand keep their own accelQ and gyroQ.
    if (knobs_.personality == VexFwPersonality::Qmt45273) {
        accelFsr_ = 30;
        gyroFsr_ = 4000;
    } else if (knobs_.personality == VexFwPersonality::Qmt45x79) {
        accelFsr_ = 4;
        gyroFsr_ = 2000;
    }
}

VexFwKnobs VexFwModel::knobsFor(VexFwPersonality personality) {
    VexFwKnobs k;
    k.personality = personality;
    if (personality == VexFwPersonality::Qmt45273) {
        k.accelQ = 10;
        k.gyroQ = 3;
    } else if (personality == VexFwPersonality::Qmt45x79) {
        k.accelQ = 13;
        k.gyroQ = 4;
    }
    return k;
}

// The hub wrapper keeps its range and bandwidth settings (129, 130) per chip: the accelerometer
// answers for sensors 1 and 32, the gyroscope for 4, 16 and 33.
uint8_t VexFwModel::settingOwner(uint8_t sensor, uint8_t setting) const {
    // For every other personality or setting, the sensor keeps its own store. On the hub, sensors
    // 4, 16 and 33 share one store for 129 and 130, so a write through 4 reads back through 16.
    if (knobs_.personality != VexFwPersonality::Qmt15xxx || (setting != 129 && setting != 130)) return sensor;
    if (sensor == 1 || sensor == 32) return 32;
    if (sensor == 4 || sensor == 16 || sensor == 33) return 33;
    return sensor;
}

bool VexFwModel::tracksFullScale() const {
    return knobs_.personality == VexFwPersonality::Qmt45273 || knobs_.personality == VexFwPersonality::Qmt45x79;
}

// Runs the sensor at the range when the firmware has a Q format for it; false otherwise.
bool VexFwModel::setFullScale(uint8_t sensor, int32_t value) {
    // Any personality other than Qmt45273 uses the 45x79 tables. Callers reach this only when
    // tracksFullScale() is true.
    const bool is273 = knobs_.personality == VexFwPersonality::Qmt45273;
    const FsrQ* table = nullptr;
    if (sensor == 1) table = is273 ? k45273Accel : k45x79Accel;
    if (sensor == 4) table = is273 ? k45273Gyro : k45x79Gyro;
    if (table == nullptr) return false;
    for (int i = 0; i < 4; ++i) {
        if (table[i].value != value) continue;
        if (sensor == 1) {
            knobs_.accelQ = table[i].q;
            accelFsr_ = value;
        } else {
            knobs_.gyroQ = table[i].q;
            gyroFsr_ = value;
        }
        return true;
    }
    return false;
}

// Stays 0 for sensors other than 1 and 4, and for personalities whose constructor left the ranges
// unset.
int32_t VexFwModel::fullScale(uint8_t sensor) const {
    return sensor == 1 ? accelFsr_ : sensor == 4 ? gyroFsr_ : 0;
}

// Bytes are parsed one at a time, so a frame split across reads, or several frames in one read,
// parse the same way.
void VexFwModel::receive(const uint8_t* bytes, size_t n, uint64_t nowUs) {
    for (size_t i = 0; i < n; ++i) {
        onHostByte(bytes[i], nowUs);
    }
}

// States: 0 waits for 0x55, 1 expects 0xAA, 2 and 3 take the length low then high, and 4 collects
// the payload.
void VexFwModel::onHostByte(uint8_t byte, uint64_t nowUs) {
    switch (rxState_) {
    case 0:
        if (byte == 0x55) {
            rxRaw_.assign(1, byte);
            rxState_ = 1;
        } else {
            // Every stray byte adds its own violation, so a 10-byte garbage run between frames
            // records 10.
            violations_.push_back("stray host byte " + std::to_string(byte));
        }
        return;
    case 1:
        rxRaw_.push_back(byte);
        // A wrong second byte drops back to state 0 without retrying that byte as a first sync
        // byte.
        rxState_ = byte == 0xAA ? 2 : 0;
        if (rxState_ == 0) violations_.push_back("bad second sync byte");
        return;
    case 2:
        rxRaw_.push_back(byte);
        rxLength_ = byte;
        rxState_ = 3;
        return;
    case 3:
        rxRaw_.push_back(byte);
        rxLength_ = static_cast<uint16_t>(rxLength_ | (byte << 8));
        rxPayload_.clear();
        rxState_ = 4;
        // A zero-length frame completes at once with an empty payload, and onHostFrame then
        // records it as lacking a command header.
        if (rxLength_ == 0) {
            rxState_ = 0;
            onHostFrame(nowUs);
        }
        return;
    default:
        rxRaw_.push_back(byte);
        rxPayload_.push_back(byte);
        if (rxPayload_.size() == rxLength_) {
            rxState_ = 0;
            onHostFrame(nowUs);
        }
        return;
    }
}

void VexFwModel::onHostFrame(uint64_t nowUs) {
    // The raw frame is logged and counted before validation, so malformed frames still appear in
    // the transcript and in hostFrameCount().
    transcript_.push_back({true, nowUs, rxRaw_});
    ++hostFrames_;
    if (rxPayload_.size() < 2 || rxPayload_[0] != 0x03) {
        violations_.push_back("host frame without a command header");
        return;
    }
    const uint8_t eid = rxPayload_[1];
    const int length = commandLength(eid);
    // The payload must be exactly the header byte 03, the EID and the command length. For example,
    // a 0x1B frame must carry 7 payload bytes.
    if (length < 0 || rxPayload_.size() != static_cast<size_t>(length) + 2) {
        char text[96];
        std::snprintf(text, sizeof text, "command 0x%02X in a frame of %zu bytes", eid, rxPayload_.size());
        violations_.push_back(text);
        return;
    }
    // p points just past the EID, at the command's own bytes.
    handleCommand(eid, rxPayload_.data() + 2, nowUs);
}

uint8_t VexFwModel::qOf(uint8_t type) const {
    switch (type) {
    // Accelerometer and gyroscope types follow the knobs, which setFullScale can change. Types not
    // listed return 0, so their sample's unit value is 1.
    case 1: case 9: case 10: return knobs_.accelQ;
    case 4: case 16: return knobs_.gyroQ;
    case 2: case 14: return 4;
    case 3: return 6;
    case 7: case 13: return 8;
    case 11: case 15: case 20: case 29: case 64: case 65: return 14;
    default: return 0;
    }
}

uint32_t VexFwModel::firmwareClock(uint64_t nowUs) const {
    // The cast wraps modulo 2^32. For example, clockStartUs 0xFFFFFF00 at nowUs 0x200 gives 0x100.
    return static_cast<uint32_t>(knobs_.clockStartUs + nowUs);
}

std::vector<uint8_t> VexFwModel::sampleBlock(uint8_t type, uint8_t status, uint64_t nowUs) {
    const int len = sensorDataLength(type);
    // The block is at least 6 bytes, enough for status, type and the 4-byte clock, even for types
    // with length -1.
    std::vector<uint8_t> b(static_cast<size_t>(len < 6 ? 6 : len), 0);
    b[0] = status;
    b[1] = type;
    putU32(b, 2, firmwareClock(nowUs));
    Sensor& s = sensors_[type];
    // Each sample takes the current sequence and advances it, including samples built for flush
    // markers and 0x21 answers.
    const uint32_t n = s.sequence++;
    switch (type) {
    case 1: case 9: case 10: case 2: case 3: case 4:
        // x counts the samples (in the sample's last bits), y is 0, z one unit.
        putU16(b, 6, static_cast<uint16_t>(n & 0xFF));
        putU16(b, 8, 0);
        putU16(b, 10, static_cast<uint16_t>(1u << qOf(type)));
        b[12] = 3;
        break;
    case 11: case 20: case 15: case 29: case 64: case 65:
        for (int i = 0; i < 4; ++i) putU16(b, 6 + 2 * i, static_cast<uint16_t>(knobs_.quaternionQ14[i]));
        b[type == 11 || type == 20 ? 16 : 14] = 3;  // the accuracy; 11 and 20 carry a heading error first
        break;
    case 19:
        // Type 19 carries a count starting at 1 and a second copy of the clock.
        putU32(b, 6, n + 1);
        putU32(b, 10, firmwareClock(nowUs));
        break;
    default:
        if (type >= 49 && type <= 56) {
            // Types 49 to 56 get byte 4 and then the sequence number as a u32 at offset 7.
            b[6] = 4;
            putU32(b, 7, n);
        }
        break;
    }
    // Kept so a later 0x21 answers with the most recent block instead of a new sample.
    s.lastBlock = b;
    return b;
}

void VexFwModel::send(const std::vector<uint8_t>& packet, uint64_t nowUs) {
    std::vector<uint8_t> frame = frameOf(packet);
    // The transcript holds the clean frame, without the garbage prefix or any split into writes.
    transcript_.push_back({false, nowUs, frame});
    if (!knobs_.garbage.empty()) {
        frame.insert(frame.begin(), knobs_.garbage.begin(), knobs_.garbage.end());
    }
    // fragment takes precedence over coalesce. coalesce appends to the last queued write, even one
    // made by pushRaw or by an earlier tick that has not been taken yet.
    if (knobs_.fragment) {
        for (uint8_t byte : frame) writes_.push_back({byte});
    } else if (knobs_.coalesce && !writes_.empty()) {
        writes_.back().insert(writes_.back().end(), frame.begin(), frame.end());
    } else {
        writes_.push_back(frame);
    }
}

void VexFwModel::answer(uint8_t eid, std::vector<uint8_t> body, uint64_t nowUs, uint32_t extraDelayUs) {
    // A silenced EID returns before the one-shot knobs are read, so wrongGroupOnce and async31Once
    // stay armed for the next answered command.
    if (knobs_.silentEids.count(eid)) return;
    const int length = answerLength(eid);
    // The body is padded with zeros or cut to the answer length. A shortAnswer entry then resizes
    // it again, and a larger value pads with zeros.
    body.resize(static_cast<size_t>(length), 0);
    auto shortened = knobs_.shortAnswer.find(eid);
    if (shortened != knobs_.shortAnswer.end()) body.resize(static_cast<size_t>(shortened->second));
    std::vector<uint8_t> packet{knobs_.wrongGroupOnce ? uint8_t{0x45} : kAnswerHeader, eid};
    knobs_.wrongGroupOnce = false;
    packet.insert(packet.end(), body.begin(), body.end());
    if (knobs_.async31Once) {
        knobs_.async31Once = false;
        // The extra 0x31 frame goes out at once, even when the answer itself is held back.
        send({kAsyncHeader, 0x31, 0x00, 0x01}, nowUs);
    }
    auto delay = knobs_.delayUs.find(eid);
    const uint32_t held = extraDelayUs + (delay != knobs_.delayUs.end() ? delay->second : 0);
    // A held answer waits in pending_ as an unframed packet until a tick at or after nowUs + held,
    // when send() frames it.
    if (held > 0) {
        pending_.push_back({nowUs + held, packet});
        return;
    }
    send(packet, nowUs);
}

void VexFwModel::handleCommand(uint8_t eid, const uint8_t* p, uint64_t nowUs) {
    // Only commands with a payload read p[0]. For the others p is never dereferenced here.
    const uint8_t sensor = commandLength(eid) > 0 ? p[0] : 0;  // commands without payload have no sensor
    switch (eid) {
    case 0x10:
        answer(eid, {knobs_.whoami}, nowUs);
        return;
    case 0x11:
        // 0x11 stops every sensor and also empties the injection FIFO. 0x13 below stops sensors
        // but leaves the FIFO alone.
        for (auto& entry : sensors_) entry.second.started = false;
        fifoFill_ = 0;
        answer(eid, {0}, nowUs);
        return;
    case 0x12:
        answer(eid, {static_cast<uint8_t>(knobs_.setupStatus)}, nowUs);
        return;
    case 0x13:
        for (auto& entry : sensors_) entry.second.started = false;
        answer(eid, {0}, nowUs);
        return;
    case 0x16:
        if (knobs_.personality == VexFwPersonality::Qmt15xxx) {
            std::vector<uint8_t> binary(16, 0);
            // Bytes 0 to 2 hold the version, 3 to 10 the suffix cut to 8, and 11 to 14 the CRC
            // little-endian. Byte 15 stays 0.
            std::memcpy(binary.data(), knobs_.binaryVersion, 3);
            std::memcpy(binary.data() + 3, knobs_.binarySuffix.data(), std::min<size_t>(8, knobs_.binarySuffix.size()));
            for (int i = 0; i < 4; ++i) binary[11 + i] = static_cast<uint8_t>(knobs_.versionCrc >> (8 * i));
            answer(eid, binary, nowUs);
            return;
        }
        [[fallthrough]];  // the text form
    case 0x00: {
        std::vector<uint8_t> text(16, 0);
        // At most 15 characters are copied, so byte 15 is always 0.
        std::memcpy(text.data(), knobs_.version.data(), std::min<size_t>(15, knobs_.version.size()));
        answer(eid, text, nowUs);
        return;
    }
    case 0x15: {
        auto status = knobs_.selfTestStatus.find(sensor);
        auto delay = knobs_.selfTestDelayUs.find(sensor);
        answer(eid, {static_cast<uint8_t>(status == knobs_.selfTestStatus.end() ? 0 : status->second)}, nowUs,
               delay == knobs_.selfTestDelayUs.end() ? 0 : delay->second);
        return;
    }
    case 0x1E: case 0x20:
        answer(eid, {0}, nowUs);
        return;
    case 0x17:
        // Status 0 for a sensor type with a data length, otherwise -1 sent as 0xFF.
        answer(eid, {static_cast<uint8_t>(sensorDataLength(sensor) > 0 ? 0 : -1)}, nowUs);
        return;
    case 0x19: {
        Sensor& s = sensors_[sensor];
        s.started = true;
        // The first sample falls one period after the start, which is 20000 µs unless 0x1B or a
        // custom command changed it.
        s.nextUs = nowUs + s.periodUs;
        answer(eid, {0}, nowUs);
        return;
    }
    case 0x1A:
        sensors_[sensor].started = false;
        answer(eid, {0}, nowUs);
        return;
    case 0x1B:
        // The 100 µs floor keeps tick()'s catch-up loop from running without end on a zero period.
        sensors_[sensor].periodUs = std::max<uint32_t>(getU32(p + 1), 100);
        answer(eid, {0}, nowUs);
        return;
    case 0x1C:
        sensors_[sensor].timeoutUs = getU32(p + 1);
        answer(eid, {0}, nowUs);
        return;
    case 0x1D: {
        std::vector<uint8_t> marker{kAsyncHeader, 0x30};
        if (sensorDataLength(sensor) > 0) {
            const std::vector<uint8_t> block = sampleBlock(sensor, 2, nowUs);
            marker.insert(marker.end(), block.begin(), block.end());
        }
        // A sensor type without data leaves the marker at two bytes, so only the answer goes out.
        // Otherwise the marker carries a status-2 sample before or after the answer, according to
        // the knob.
        if (knobs_.flushMarkerFirst && marker.size() > 2) send(marker, nowUs);
        answer(eid, {0}, nowUs);
        if (!knobs_.flushMarkerFirst && marker.size() > 2) send(marker, nowUs);
        return;
    }
    case 0x1F:
        answer(eid, {0, sensor, p[1]}, nowUs);
        return;
    case 0x21: {
        std::vector<uint8_t> body{0};
        if (sensorDataLength(sensor) <= 0) {
            answer(eid, {static_cast<uint8_t>(-1)}, nowUs);
            return;
        }
        Sensor& s = sensors_[sensor];
        // A fresh status-3 sample is taken only when none exists yet, and it becomes lastBlock.
        // Padding to 70 plus the leading status byte makes exactly the 71-byte answer.
        std::vector<uint8_t> block = s.lastBlock.empty() ? sampleBlock(sensor, 3, nowUs) : s.lastBlock;
        block.resize(70, 0);  // the answer carries 70 bytes of block
        body.insert(body.end(), block.begin(), block.end());
        answer(eid, body, nowUs);
        return;
    }
    case 0x22: {
        const uint8_t parameter = p[1];
        // Free space is the FIFO size minus the fill rounded up. For example, size 512 and fill
        // 100.2 give 411, which is 0x019B, so parameter 5 answers 9B and parameter 6 answers 01.
        // Other parameters answer 0.
        const uint16_t free = static_cast<uint16_t>(knobs_.fifoSize - static_cast<uint16_t>(std::ceil(fifoFill_)));
        uint8_t value = 0;
        if (parameter == 4) value = knobs_.handshake;
        if (parameter == 5) value = static_cast<uint8_t>(free);
        if (parameter == 6) value = static_cast<uint8_t>(free >> 8);
        answer(eid, {value}, nowUs);
        return;
    }
    case 0x23: {
        // On Pellix, sensor-0 settings 4 to 8 are taken as custom commands ahead of
        // refuseSettings, and they are never stored as settings.
        if (knobs_.personality == VexFwPersonality::Pellix && handleCustomCommand(p, nowUs)) {
            answer(eid, {static_cast<uint8_t>(knobs_.customStatus)}, nowUs);
            return;
        }
        auto refused = knobs_.refuseSettings.find(p[1]);
        // A refused setting is answered with its status and not stored.
        if (refused != knobs_.refuseSettings.end()) {
            answer(eid, {static_cast<uint8_t>(refused->second)}, nowUs);
            return;
        }
        Sensor& s = sensors_[settingOwner(sensor, p[1])];
        const uint8_t setting = p[1];
        const uint8_t length = p[2];
        auto forced = knobs_.settingStatus.find(setting);
        // A forced status overrides every outcome, including the -11 refusals. The setting is
        // still stored or applied as usual.
        auto reply = [&](int8_t status) {
            answer(eid, {static_cast<uint8_t>(forced != knobs_.settingStatus.end() ? forced->second : status)}, nowUs);
        };
        if (setting == 3) {
            for (int i = 0; i < 3; ++i) {
                // The bias is stored in real units using the Q format at write time. Readback uses
                // the Q format then in force, so raw 512 written at Q11 is 0.25 and reads back as
                // 256 at Q10.
                s.bias[i] = std::ldexp(static_cast<double>(getI16(p + 3 + 2 * i)), -qOf(sensor));
            }
            s.biasSet = true;
        } else if (setting == 5 && tracksFullScale() && (sensor == 1 || sensor == 4)) {
            const int32_t value = static_cast<int32_t>(getU32(p + 3));
            // The range needs exactly 4 data bytes and a value listed in the table, or it is
            // answered -11. It is tracked by setFullScale and not kept in the settings map.
            reply(length == 4 && setFullScale(sensor, value) ? 0 : -11);
            return;
        } else {
            // The 0x23 command is 67 bytes: sensor, setting, length and up to 64 data bytes. The
            // cap keeps the copy inside it.
            if (length > 64) {
                reply(-11);
                return;
            }
            s.settings[setting] = std::vector<uint8_t>(p + 3, p + 3 + length);
        }
        reply(0);
        return;
    }
    case 0x24: {
        Sensor& s = sensors_[settingOwner(sensor, p[1])];
        const uint8_t setting = p[1];
        // The body is status, setting, then the data length. An unknown setting answers length 0,
        // and answer() zero-pads the body to its full length.
        std::vector<uint8_t> body{0, setting, 0};
        if (setting == 5 && tracksFullScale() && (sensor == 1 || sensor == 4)) {
            // The range in as many bytes as this firmware answers with, little-endian.
            const uint32_t value = static_cast<uint32_t>(fullScale(sensor));
            body[2] = static_cast<uint8_t>(knobs_.fsrAnswerBytes);
            // For example, 4000 with fsrAnswerBytes 2 is sent as A0 0F.
            for (int i = 0; i < knobs_.fsrAnswerBytes; ++i) body.push_back(static_cast<uint8_t>(value >> (8 * i)));
        } else if (setting == 3) {
            if (s.biasSet) {
                // A type byte and three i16 in that type's Q format: 7 bytes, said to be 12.
                body[2] = 12;
                body.push_back(sensor);
                for (int i = 0; i < 3; ++i) {
                    const uint16_t v = static_cast<uint16_t>(toSample(s.bias[i], qOf(sensor)));
                    body.push_back(static_cast<uint8_t>(v));
                    body.push_back(static_cast<uint8_t>(v >> 8));
                }
            }
        } else {
            auto stored = s.settings.find(setting);
            if (stored != s.settings.end()) {
                body[2] = static_cast<uint8_t>(stored->second.size());
                body.insert(body.end(), stored->second.begin(), stored->second.end());
            }
        }
        answer(eid, body, nowUs);
        return;
    }
    case 0x25:
        // regs has 256 entries, so any register byte indexes it.
        sensors_[sensor].regs[p[1]] = p[2];
        answer(eid, {0}, nowUs);
        return;
    case 0x26:
        answer(eid, {0, sensors_[sensor].regs[p[1]]}, nowUs);
        return;
    case 0x27: {
        // Draining first makes the free space reflect the time elapsed since the last tick or
        // injection.
        drain(nowUs);
        const uint16_t length = static_cast<uint16_t>(p[0] | (p[1] << 8));
        // The index counts every 0x27 packet, refused ones included, so refuseInjectBlocks matches
        // the host's send order.
        const int index = injectIndex_++;
        const double free = knobs_.fifoSize - fifoFill_;
        if (length > 512 || length > free || knobs_.refuseInjectBlocks.count(index)) {
            answer(eid, {static_cast<uint8_t>(-1)}, nowUs);
            return;
        }
        injected_.emplace_back(p + 2, p + 2 + length);
        // Fill rises by the block length and falls in drain(). At 100000 bytes/s, 1 ms removes 100
        // bytes.
        fifoFill_ += length;
        answer(eid, {0}, nowUs);
        return;
    }
    default:
        answer(eid, {static_cast<uint8_t>(-2)}, nowUs);
        return;
    }
}

std::vector<uint8_t> VexFwModel::firmwareTypePacket(int32_t value, uint64_t nowUs) const {
    // Bytes after the header: 0x30, status 0 and type 67, then the firmware clock and the value,
    // 12 bytes in all.
    std::vector<uint8_t> packet{kAsyncHeader, 0x30, 0x00, 67};
    packet.resize(12, 0);
    putU32(packet, 4, firmwareClock(nowUs));
    putU32(packet, 8, static_cast<uint32_t>(value));
    return packet;
}

bool VexFwModel::handleCustomCommand(const uint8_t* p, uint64_t nowUs) {
    const uint8_t id = p[1];
    // p[0] is the sensor and p[1] the setting. p[2] is the length byte, so the data starts at p +
    // 3. Id 7 is accepted with no effect beyond the answer.
    if (p[0] != 0 || id < 4 || id > 8) return false;
    const uint8_t* data = p + 3;
    switch (id) {
    case 4: {
        Sensor& s = sensors_[static_cast<uint8_t>(getU32(data))];
        const uint32_t periodMs = getU32(data + 4);
        // A period of 0 keeps the sensor's current period. Milliseconds are converted to
        // microseconds.
        if (periodMs != 0) s.periodUs = periodMs * 1000u;
        s.started = true;
        s.nextUs = nowUs + s.periodUs;
        break;
    }
    case 5:
        sensors_[static_cast<uint8_t>(getU32(data))].started = false;
        break;
    case 6: {
        const uint32_t periodMs = getU32(data);
        for (auto& entry : sensors_) {
            // Only sensors already started take the new period.
            if (entry.second.started && periodMs != 0) entry.second.periodUs = periodMs * 1000u;
        }
        break;
    }
    case 8:
        if (!knobs_.firmwareInfoSilent) {
            // The event is queued as a pending packet, so it goes out at the first tick at or
            // after the delay.
            pending_.push_back({nowUs + knobs_.firmwareInfoDelayUs, firmwareTypePacket(knobs_.firmwareType, nowUs)});
        }
        break;
    default:
        break;
    }
    // True for every id from 4 to 8, so the 0x23 answer carries customStatus.
    return true;
}

void VexFwModel::pushFirmwareType(int32_t value) {
    pushedTypes_.push_back(value);
}

void VexFwModel::pushPacket(const std::vector<uint8_t>& packet) {
    pushed_.push_back(packet);
}

void VexFwModel::pushRaw(const std::vector<uint8_t>& bytes) {
    writes_.push_back(bytes);
}

std::vector<VexFwCustomCommand> VexFwModel::customCommands() const {
    std::vector<VexFwCustomCommand> out;
    for (const std::vector<uint8_t>& packet : hostPackets()) {
        if (packet.size() < 5 || packet[1] != 0x23 || packet[2] != 0 || packet[3] < 4 || packet[3] > 8) continue;
        // Packet bytes 2 to 4 are the sensor, setting and length. The data is cut to the bytes
        // actually present in case the stated length runs past the packet.
        const size_t length = std::min<size_t>(packet[4], packet.size() - 5);
        out.push_back({packet[3], std::vector<uint8_t>(packet.begin() + 5, packet.begin() + 5 + length)});
    }
    return out;
}

void VexFwModel::drain(uint64_t nowUs) {
    if (nowUs > lastDrainUs_) {
        // Removes elapsed time multiplied by the rate, never going below zero. The first call
        // measures from time 0.
        fifoFill_ = std::max(0.0, fifoFill_ - (nowUs - lastDrainUs_) * 1e-6 * knobs_.drainBytesPerSecond);
    }
    lastDrainUs_ = nowUs;
}

void VexFwModel::tick(uint64_t nowUs) {
    // Order within a tick: FIFO drain, pushed firmware types, pushed packets, due pending answers,
    // then samples. Pushed types therefore precede pushed packets whatever order they were pushed
    // in.
    drain(nowUs);
    for (int32_t value : pushedTypes_) send(firmwareTypePacket(value, nowUs), nowUs);
    pushedTypes_.clear();
    for (const std::vector<uint8_t>& packet : pushed_) send(packet, nowUs);
    pushed_.clear();
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->dueUs <= nowUs) {
            send(it->frame, nowUs);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& entry : sensors_) {
        Sensor& s = entry.second;
        // A late tick catches up with several samples. Each sample's clock uses its scheduled
        // nextUs, while its transcript time is nowUs.
        while (s.started && s.nextUs <= nowUs) {
            std::vector<uint8_t> packet{kAsyncHeader, 0x30};
            const std::vector<uint8_t> block = sampleBlock(entry.first, 0, s.nextUs);
            packet.insert(packet.end(), block.begin(), block.end());
            send(packet, nowUs);
            ++asyncSent_;
            s.nextUs += s.periodUs;
        }
    }
}

std::vector<std::vector<uint8_t>> VexFwModel::takeWrites() {
    std::vector<std::vector<uint8_t>> out;
    // The swap leaves writes_ empty for the next round.
    out.swap(writes_);
    return out;
}

std::vector<VexFwFrame> VexFwModel::transcript() const {
    return transcript_;
}

std::string VexFwModel::transcriptText() const {
    std::string text;
    for (const VexFwFrame& f : transcript_) {
        char head[48];
        // Each line starts with the time right-aligned in 10 columns, then > for host frames or <
        // for board frames.
        std::snprintf(head, sizeof head, "%10llu %s", static_cast<unsigned long long>(f.timeUs), f.fromHost ? ">" : "<");
        text += head;
        for (uint8_t b : f.bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", b);
            text += hex;
        }
        text += "\n";
    }
    return text;
}

std::vector<std::vector<uint8_t>> VexFwModel::hostPackets() const {
    std::vector<std::vector<uint8_t>> out;
    for (const VexFwFrame& f : transcript_) {
        // Drops the 4-byte sync and length header, leaving header byte, EID and command bytes.
        if (f.fromHost && f.bytes.size() >= 4) out.emplace_back(f.bytes.begin() + 4, f.bytes.end());
    }
    return out;
}

std::vector<uint8_t> VexFwModel::injectedBytes() const {
    std::vector<uint8_t> all;
    for (const auto& block : injected_) all.insert(all.end(), block.begin(), block.end());
    return all;
}

uint8_t VexFwModel::reg(uint8_t sensor, uint8_t r) const {
    auto it = sensors_.find(sensor);
    // An unknown sensor reads as 0 without creating an entry. setReg creates one.
    return it == sensors_.end() ? 0 : it->second.regs[r];
}

void VexFwModel::setReg(uint8_t sensor, uint8_t r, uint8_t value) {
    sensors_[sensor].regs[r] = value;
}

}  // namespace qelsim
