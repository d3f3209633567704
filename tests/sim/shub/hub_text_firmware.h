#pragma once
// The hub's text firmware (the motion-driver firmware built for the hub): it takes one-line ASCII
// commands from FIFO 0, each run when its carriage return arrives, and writes FIFO 1 as a stream
// of text lines (0xFE, characters, 0xFF) and 33-byte records (id, 8 bytes of time in
// microseconds, six little-endian 4-byte fields).
//
// Commands: "e i" (information record 48), "e <letter>" / "d <letter>" (start / stop a sensor),
// "o <letter> <ms>" (period), "b <ms>" (batch timeout), "f" (flush), "e T" (self-test record 47).
// Every command is echoed as a log line; anything else is a rule violation of the host.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hubsim {

class HubChip;

class TextFirmware {
public:
    explicit TextFirmware(HubChip& chip) : chip_(chip) {}

    // The M0 started running / was reset.
    void start(uint64_t nowUs);
    void reset();
    // One byte the firmware took from FIFO 0.
    void onByte(uint8_t byte, uint64_t nowUs);
    // Emits the records that are due.
    void update(uint64_t nowUs);

    // The commands run so far, without their carriage returns.
    const std::vector<std::string>& commands() const { return commands_; }
    bool streaming(char letter) const;
    uint32_t periodMs(char letter) const;
    uint32_t batchTimeoutMs() const { return batchMs_; }

    // A record as the firmware writes it (also used by tests to queue their own).
    static std::vector<uint8_t> record(uint8_t id, uint64_t timeUs, const std::vector<uint32_t>& fields);
    static std::vector<uint8_t> line(const std::string& text);
    static uint32_t floatBits(float v);

private:
    struct Stream {
        bool on = false;
        uint32_t periodMs = 20;
        uint64_t nextUs = 0;
        uint32_t samples = 0;
    };

    void run(const std::string& command, uint64_t nowUs);
    void emit(const std::vector<uint8_t>& bytes);
    void log(const std::string& text);
    std::vector<uint32_t> sample(uint8_t id, uint32_t index) const;

    HubChip& chip_;
    std::string pending_;
    std::vector<std::string> commands_;
    std::map<char, Stream> streams_;
    uint32_t batchMs_ = 0;
};

}  // namespace hubsim
