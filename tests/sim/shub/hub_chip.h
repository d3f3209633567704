#pragma once
// HubSim: register-level model of the packet-protocol sensor hubs, written from the hub's register
// map and packet protocol. The core speaks one narrow transfer interface (register bursts as
// they appear on the bus, each of which can fail); thin adapters put it behind an in-process
// SerifHal and behind the simulated vendor libraries.
//
// Bus decoding: register 127 holds the bank byte. On I2C the bank is the bank byte and the
// register goes unchanged; on SPI the bank is bit 0 of the bank byte and bit 1 adds 128 to the
// register. Bursts auto-increment, except at the windows 116 (memory) and 120 (FIFO data).
//
// Firmware: once the M0 runs, setting bit 7 of bank-1 register 38 makes the hub drain FIFO 0 and
// execute the command frames found there; answers and sensor data go into FIFO 1. Enabled
// sensors stream at their period, ticks = microseconds * 1000 / ns per tick.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hubsim {

// One bus transfer as the host made it.
struct BusEntry {
    uint8_t bankByte;  // register 127 at the time of the transfer
    uint8_t reg;       // register as on the bus
    bool write;
    std::vector<uint8_t> bytes;
};

// A command frame the firmware executed.
struct Command {
    uint8_t sensor;  // byte 1 without bit 6
    uint8_t code;
    std::vector<uint8_t> payload;
};

struct Knobs {
    bool spi = false;
    uint8_t whoami = 0x5B;
    uint8_t fwMajor = 5, fwMinor = 0, fwPatch = 0;
    std::string fwSuffix = "-sim";   // up to 8 characters
    uint32_t fwCrc = 0xC0FFEE01;
    uint32_t nsPerTick = 30518;
    uint32_t resetBusyReads = 2;     // reads of register 6 that still show bit 7 after a soft reset
    bool resetStuck = false;         // bit 7 never clears
    bool resetClearsSelect = true;   // a soft reset sets 117 and 127 to 0
    bool strict = true;              // flag FIFO/memory accesses while LP_EN is set
    bool drainFifo0 = true;          // false: commands stay in FIFO 0
    uint32_t dropAnswers = 0;        // answers to drop (counted down)
    uint32_t dropAnswerNumber = 0;   // > 0: drop the answer of this number (1 = the first one)
    int answerOtherSensor = -1;      // >= 0: answers carry this sensor id instead
    uint32_t countLimit = 0;         // > 0: register 118 reports at most this many packets
    bool getDataLong = false;        // get-data answers carry 66 payload bytes
    uint8_t fifo1PktCode = 13;       // packet-size code of FIFO 1 (255 to test the refusal)
    std::map<uint8_t, uint8_t> pingAnswers;  // per sensor; others answer 1 when known
};

class HubChip {
public:
    using Clock = std::function<uint64_t()>;  // microseconds

    explicit HubChip(Knobs knobs = Knobs(), Clock clock = Clock());

    // The transfer interface: a burst at a bus register. false: the chip refuses (NACK).
    bool read(uint8_t busReg, uint8_t* out, uint32_t n);
    bool write(uint8_t busReg, const uint8_t* data, uint32_t n);

    // Makes the next `count` transfers fail (after `after` more succeed).
    void failTransfers(uint32_t after, uint32_t count) { failAfter_ = after; failCount_ = count; }

    Knobs& knobs() { return knobs_; }
    const std::vector<BusEntry>& busLog() const { return log_; }
    void clearLog() { log_.clear(); }
    uint32_t writeCount(uint8_t bank, uint8_t reg) const;
    const std::vector<std::string>& violations() const { return violations_; }
    const std::vector<Command>& commands() const { return commands_; }
    const std::vector<uint8_t>& wmWrites(uint8_t fifo) const { return wmWrites_[fifo & 3]; }

    uint8_t reg(uint8_t bank, uint8_t r) const { return regs_[bank & 1][r]; }
    void setReg(uint8_t bank, uint8_t r, uint8_t v) { regs_[bank & 1][r] = v; }
    bool m0Running() const { return m0Running_; }
    bool m0Debug() const { return m0Debug_; }
    uint32_t softResets() const { return softResets_; }

    // Raw bytes and frames queued into FIFO 1 (or 3) as the hub would.
    void pushFifo(uint8_t fifo, const std::vector<uint8_t>& bytes);
    void queueDataFrame(uint8_t sensor, uint8_t status, uint8_t accuracy, uint32_t ticks,
                        const std::vector<uint8_t>& payload);
    size_t fifoBytes(uint8_t fifo) const { return fifos_[fifo & 3].size(); }

    // Secondary interface: sensor data frames go to 15-byte slave messages instead of FIFO 1
    // (answers stay in FIFO 1), and hub sensor 40 streams 6-byte packets into raw FIFO 3.
    void setSecondary(bool on) { secondary_ = on; }
    std::deque<std::vector<uint8_t>>& slaveQueue() { return slave_; }

    std::vector<uint8_t> memory(uint32_t address, uint32_t n) const;
    void setMemory(uint32_t address, const std::vector<uint8_t>& bytes);

    // Writes text into the trace ring while the trace level byte is not 0 (every executed
    // command is traced this way).
    void trace(const std::string& text);

    // Streaming state.
    bool enabled(uint8_t sensor) const;
    uint32_t periodUs(uint8_t sensor) const;
    // Emits what is due at the current time (also done at every transfer).
    void update();

private:
    struct Stream {
        bool on = false;
        uint32_t periodUs = 0;
        uint64_t nextUs = 0;
        uint32_t samples = 0;
        int32_t bias[3] = {0, 0, 0};
    };

    bool failNow();
    void logicalAddress(uint8_t busReg, uint8_t* bank, uint8_t* reg) const;
    uint8_t readOne(uint8_t bank, uint8_t reg);
    void writeOne(uint8_t bank, uint8_t reg, uint8_t v);
    void checkStrict(uint8_t bank, uint8_t reg, bool write);
    void softReset();
    void resetRegisters();
    uint16_t pktSize(uint8_t fifo) const { return static_cast<uint16_t>(regs_[0][0xE7 - fifo] + 1); }
    uint32_t capacity(uint8_t fifo) const;
    uint16_t countReg(uint8_t fifo) const;
    void runCommands();
    void execute(const Command& c);
    void answer(uint8_t sensor, uint8_t code, const std::vector<uint8_t>& payload);
    // Answers always go into FIFO 1; sensor data goes to the slave port while it is in use.
    void emitFrame(const std::vector<uint8_t>& packets, bool answer);
    std::vector<uint8_t> sample(uint8_t sensor, uint32_t index) const;
    uint64_t now() const { return clock_ ? clock_() : 0; }
    uint32_t ticks(uint64_t us) const {
        return static_cast<uint32_t>(us * 1000 / (knobs_.nsPerTick ? knobs_.nsPerTick : 1));
    }

    Knobs knobs_;
    Clock clock_;
    uint8_t regs_[2][256] = {};
    uint8_t bankByte_ = 0;
    uint32_t resetReadsLeft_ = 0;
    bool m0Running_ = false;
    bool m0Debug_ = false;
    uint32_t softResets_ = 0;
    uint32_t failAfter_ = 0, failCount_ = 0;
    std::deque<uint8_t> fifos_[4];
    std::vector<uint8_t> flash_, sram_;
    uint32_t memAddr_ = 0;
    std::vector<BusEntry> log_;
    std::map<uint16_t, uint32_t> writeCounts_;
    std::vector<std::string> violations_;
    std::vector<Command> commands_;
    std::vector<uint8_t> wmWrites_[4];
    std::map<uint8_t, Stream> streams_;
    std::map<std::vector<uint8_t>, std::vector<uint8_t>> configs_;  // key: sensor + head bytes 0..2
    bool secondary_ = false;
    std::deque<std::vector<uint8_t>> slave_;
    uint32_t answers_ = 0;
};

}  // namespace hubsim
