/*
 * Runs the hub's text firmware for the chip model. Bytes taken from FIFO 0 collect in a pending
 * line until a carriage return arrives. run() then matches the whole line against the fixed
 * command forms: it either changes stream state or writes a record, and it echoes a log line.
 * update() turns each enabled stream into timed records built from sample(), paced by the stream's
 * period. All output goes through emit() into FIFO 1, so text lines and records sit there in the
 * order they were produced.
 */
#include "sim/shub/hub_text_firmware.h"

#include <cstdio>
#include <cstring>

#include "sim/shub/hub_chip.h"

namespace hubsim {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kInfoRecord = 48;
constexpr uint8_t kSelfTestRecord = 47;
// The check in onByte is size > 64, so a 64-byte command still runs and the 65th byte before a CR
// discards the line.
constexpr size_t kCommandMax = 64;  // a longer line without CR is garbage

// Record id the firmware streams for each sensor letter.
const std::map<char, uint8_t> kLetterRecords = {
    {'a', 1},  {'c', 2},  {'o', 3},  {'g', 4},  {'p', 6},  {'v', 9},  {'l', 10}, {'r', 11}, {'C', 14},
    {'R', 15}, {'G', 16}, {'m', 17}, {'S', 18}, {'s', 19}, {'w', 20}, {'t', 41}, {'P', 44}, {'b', 45},
};

}  // namespace

uint32_t TextFirmware::floatBits(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    return bits;
}

std::vector<uint8_t> TextFirmware::record(uint8_t id, uint64_t timeUs, const std::vector<uint32_t>& fields) {
    // Layout: byte 0 the id, bytes 1..8 the time (little-endian), and field k at bytes 9+4k. For
    // example, field 2 fills bytes 17..20. Fields past six are ignored, and fields not given stay
    // zero.
    std::vector<uint8_t> r(33, 0);
    r[0] = id;
    for (int i = 0; i < 8; ++i) r[1 + i] = static_cast<uint8_t>(timeUs >> (8 * i));
    for (size_t k = 0; k < fields.size() && k < 6; ++k) {
        for (int i = 0; i < 4; ++i) r[9 + 4 * k + i] = static_cast<uint8_t>(fields[k] >> (8 * i));
    }
    return r;
}

std::vector<uint8_t> TextFirmware::line(const std::string& text) {
    std::vector<uint8_t> l(text.size() + 2);
    // Text bytes between the 0xFE and the 0xFF are not escaped, so text holding either value would
    // end the line early for a reader.
    l.front() = 0xFE;
    std::memcpy(l.data() + 1, text.data(), text.size());
    l.back() = 0xFF;
    return l;
}

void TextFirmware::start(uint64_t) {
    emit(line("ksd firmware ready"));
    if (chip_.knobs().textBrokenLine) {
        // A line whose end never comes: everything after it stays behind it in the host mirror.
        const std::vector<uint8_t> open = line("ksd log line cut by a fault");
        emit(std::vector<uint8_t>(open.begin(), open.end() - 1));
    }
}

void TextFirmware::reset() {
    pending_.clear();
    streams_.clear();
    batchMs_ = 0;
}

void TextFirmware::emit(const std::vector<uint8_t>& bytes) { chip_.pushFifo(1, bytes); }

void TextFirmware::log(const std::string& text) {
    // After the broken line the firmware writes records only, so nothing ends that line.
    if (!chip_.knobs().textBrokenLine) emit(line(text));
}

void TextFirmware::onByte(uint8_t byte, uint64_t nowUs) {
    // A CR runs whatever is pending, even nothing. A lone CR runs "", which matches no form and is
    // recorded as a violation and as a command.
    if (byte != kCr) {
        pending_.push_back(static_cast<char>(byte));
        if (pending_.size() > kCommandMax) {
            chip_.violation("text command longer than " + std::to_string(kCommandMax) + " bytes");
            pending_.clear();
        }
        return;
    }
    const std::string command = pending_;
    pending_.clear();
    commands_.push_back(command);
    run(command, nowUs);
}

bool TextFirmware::streaming(char letter) const {
    const auto it = streams_.find(letter);
    return it != streams_.end() && it->second.on;
}

uint32_t TextFirmware::periodMs(char letter) const {
    const auto it = streams_.find(letter);
    return it == streams_.end() ? 0 : it->second.periodMs;
}

void TextFirmware::run(const std::string& command, uint64_t nowUs) {
    const Knobs& k = chip_.knobs();
    char letter = 0;
    unsigned value = 0;
    char extra = 0;
    if (command == "e i") {
        log("ksd: e i");
        if (k.textNoInfo) return;
        // Packs the version as major<<16 | minor<<8 | patch, so 5.0.0 gives 0x00050000.
        const uint32_t version = static_cast<uint32_t>(k.fwMajor) << 16 | static_cast<uint32_t>(k.fwMinor) << 8 |
                                 k.fwPatch;
        uint32_t suffix = 0;
        // Takes at most the first four suffix characters, the first one in the low byte.
        for (size_t i = 0; i < 4 && i < k.fwSuffix.size(); ++i) {
            suffix |= static_cast<uint32_t>(static_cast<uint8_t>(k.fwSuffix[i])) << (8 * i);
        }
        emit(record(kInfoRecord, nowUs, {version, suffix, k.fwCrc, 0, 0}));
        return;
    }
    if (command == "e T") {
        log("ksd: e T");
        emit(record(kSelfTestRecord, nowUs, {k.textSelfTestResult}));
        return;
    }
    if (command == "f") {
        log("ksd: flush");
        return;
    }
    // sscanf must fill only the number, so no character may follow it. The string comparison also
    // rejects forms sscanf accepts: "b 050" parses as 50 but differs from "b 50", so it falls
    // through to the violation.
    if (std::sscanf(command.c_str(), "b %u%c", &value, &extra) == 1 && command == "b " + std::to_string(value)) {
        batchMs_ = value;
        log("ksd: " + command);
        return;
    }
    // Both enable and disable keep the stream's period (20 ms until an "o" command) and its sample
    // count, and move the next record to one period after now.
    if (command.size() == 3 && (command[0] == 'e' || command[0] == 'd') && command[1] == ' ' &&
        kLetterRecords.count(command[2]) != 0) {
        Stream& st = streams_[command[2]];
        st.on = command[0] == 'e';
        st.nextUs = nowUs + static_cast<uint64_t>(st.periodMs) * 1000;
        log("ksd: " + command);
        return;
    }
    // Uses the same re-formatting check as "b". A period of 0 is refused. Setting a period does
    // not enable the stream.
    if (std::sscanf(command.c_str(), "o %c %u%c", &letter, &value, &extra) == 2 && kLetterRecords.count(letter) != 0 &&
        command == std::string("o ") + letter + " " + std::to_string(value) && value > 0) {
        Stream& st = streams_[letter];
        st.periodMs = value;
        st.nextUs = nowUs + static_cast<uint64_t>(value) * 1000;
        log("ksd: " + command);
        return;
    }
    chip_.violation("unknown text command '" + command + "'");
    log("ksd: unknown command");
}

std::vector<uint32_t> TextFirmware::sample(uint8_t id, uint32_t i) const {
    const auto f = [](float v) { return floatBits(v); };
    // The step wraps every 1024 samples, so the changing field repeats.
    const float step = static_cast<float>(i % 1024);
    switch (id) {
    case 1: return {f(0.25f * step), f(-0.5f), f(9.75f), 3};
    case 4: return {f(0.125f * step), f(1.5f), f(-2.0f), 3};
    case 2: return {f(10.0f + step), f(20.0f), f(30.0f), 2};
    case 3: case 9: case 10: return {f(step), f(1.0f), f(2.0f)};
    case 14: case 16: return {f(step), f(1.0f), f(2.0f), f(0.5f), f(0.25f), f(0.125f)};
    case 11: case 20: return {f(1.0f), f(0.0f), f(0.0f), f(0.0f), f(0.5f)};
    case 15: return {f(1.0f), f(0.0f), f(0.0f), f(0.0f)};
    // Field 0 here is an integer that rises by one per sample, not float bits.
    case 6: return {101325u + i, f(25.0f)};
    case 19: return {i + 1};
    case 45: return {0, 0x00000401};  // b4 = 0x01 (round 1), b5 = 0x04 (round 0)
    case 41: return {1, 0};
    default: return {1};
    }
}

void TextFirmware::update(uint64_t nowUs) {
    for (auto& [letter, st] : streams_) {
        if (!st.on || st.periodMs == 0) continue;
        const uint64_t period = static_cast<uint64_t>(st.periodMs) * 1000;
        // A host that stopped reading for long gets the latest records only.
        if (nowUs > st.nextUs + 64 * period) st.nextUs = nowUs - 64 * period;
        const uint8_t id = kLetterRecords.at(letter);
        // Each record carries its scheduled time, not nowUs. The loop ends with nextUs strictly
        // after now.
        while (st.nextUs <= nowUs) {
            emit(record(id, st.nextUs, sample(id, st.samples)));
            ++st.samples;
            st.nextUs += period;
        }
    }
}

}  // namespace hubsim
