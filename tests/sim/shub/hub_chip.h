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
// sensors stream at their period, ticks = microseconds * 1000 / ns per tick. Bit 6 of bank-1
// register 38 is the watchdog request: the firmware answers with bit 6 of register 32, which a
// read of register 32 clears (so a stale answer never hides a hung hub).
//
// Memory: 64 KiB of flash from address 0, readable only while bit 4 of FLASH_CFG (252) opens the
// read window (0 otherwise); it is programmed by DMA only, and programming can only clear bits
// (AND), so a missing erase shows. A mass erase (bit 7 of 124) sets it to 0xFF; bit 7 reads back
// set for a few reads. 64 KiB of SRAM from 0x20000000. DMA channel blocks at 0x40002000 + 32 c
// run when their byte 10 is written: SRAM to flash, then bit c of 0x40002100 and bit 0 (idle) of
// register 125. The 32768 Hz oscillator counter at 0x50020004 reads inverted.
//
// Embedded 6-axis IMU: writing 1 to register 4 while bit 7 of register 160 is set runs the
// 32-byte access script whose address is in registers 185..187 (top byte, then the low 16 bits);
// a read script's result is served from register 42 as a stream.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/shub/hub_text_firmware.h"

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

    // Flash, erase and DMA.
    uint32_t eraseBusyReads = 3;     // reads of register 124 that still show bit 7 after an erase
    bool eraseStuck = false;         // bit 7 of register 124 never clears
    bool dmaStuck = false;           // a DMA never completes
    bool dmaCorrupt = false;         // a DMA programs one byte wrong (the middle byte of the copy)
    // Command 16: the address answered to `what` 1 (0: refused; bit 31 set: the image is already
    // in place at the address without bit 31). `what` 3 answers 0 when the bytes there equal the
    // expected image (zpuImage; when that is empty, every byte of the announced size must have
    // been written through the memory window since the request), else their CRC-32.
    uint32_t zpuAddress = 0x20008000;
    std::vector<uint8_t> zpuImage;

    // Oscillator counter: its value at time 0 and the counts per second.
    uint32_t oscStart = 0;
    uint32_t oscHz = 32768;

    bool watchdogHung = false;       // the firmware never answers the watchdog request

    // Embedded IMU: trim codes (gyroscope at 0..2, accelerometer at 13..15), the biases every
    // FIFO record carries (LSB), the shifts added while registers 27 (gyroscope) and 28
    // (accelerometer) hold 0xE0, and a FIFO that never fills.
    uint8_t gyroTrim[3] = {100, 100, 100};
    uint8_t accelTrim[3] = {100, 100, 100};
    int16_t accelBias[3] = {20, -30, 16384};
    int16_t gyroBias[3] = {5, -7, 11};
    int16_t accelShift[3] = {7016, 7016, 7016};  // the trim value of code 100
    int16_t gyroShift[3] = {7016, 7016, 7016};
    bool imuFifoEmpty = false;
    uint32_t imuRecordsPerPulse = 10;

    // Text firmware (see hub_text_firmware.h): FIFO 0 takes text commands, FIFO 1 (packet size 1,
    // 4095 bytes) carries text lines and 33-byte records. Lines or records split across host reads
    // come with countLimit (in this mode a count of bytes).
    bool textFirmware = false;
    uint8_t textSelfTestResult = 0;  // field 0 of the self-test record
    bool textNoInfo = false;         // "e i" gets its log line but no information record
    bool textBrokenLine = false;     // at M0 start, a text line whose 0xFF never comes

    // Configuration values stored at start, by hub sensor and configuration type (see setConfig).
    std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> configs;
};

// The factory trim value of a self-test code c (1..255): floor(2620 * 1.01^(c - 1)).
uint32_t trimValue(uint8_t code);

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
    void violation(const std::string& text) { violations_.push_back(text); }
    TextFirmware& text() { return text_; }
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

    // The value a configuration read (command 18) of this hub sensor and configuration type answers
    // (head bytes 1 and 2 zero), as a command 17 would have stored it.
    void setConfig(uint8_t sensor, uint8_t type, const std::vector<uint8_t>& bytes) {
        configs_[{sensor, type, 0, 0}] = bytes;
    }

    // Memory as the hub sees it (flash always readable here), and a back door to preset it
    // (flash included, bypassing the programming rules).
    std::vector<uint8_t> memory(uint32_t address, uint32_t n) const;
    void setMemory(uint32_t address, const std::vector<uint8_t>& bytes);
    const std::vector<uint8_t>& flash() const { return flash_; }
    uint32_t massErases() const { return massErases_; }
    // Flash events in order ("mass erase", "dma <channel> <count>"), for traces of whole runs.
    const std::vector<std::string>& flashEvents() const { return flashEvents_; }
    // Each burst written through the memory window: its start address and bytes.
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& memWrites() const { return memWrites_; }
    // Memory bursts read through the window: start address and length.
    const std::vector<std::pair<uint32_t, uint32_t>>& memReads() const { return memReads_; }
    uint32_t watchdogRequests() const { return watchdogRequests_; }
    // Embedded IMU registers, and the IMU registers each script wrote, in order.
    uint8_t imuReg(uint8_t r) const { return imu_[r]; }
    const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& imuWrites() const { return imuWrites_; }
    uint32_t scriptsRun() const { return scriptsRun_; }
    size_t imuFifoBytes() const { return imuFifo_.size(); }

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
    void runTextCommands();
    void execute(const Command& c);
    void answer(uint8_t sensor, uint8_t code, const std::vector<uint8_t>& payload);
    // Answers always go into FIFO 1; sensor data goes to the slave port while it is in use.
    void emitFrame(const std::vector<uint8_t>& packets, bool answer);
    std::vector<uint8_t> sample(uint8_t sensor, uint32_t index) const;
    uint64_t now() const { return clock_ ? clock_() : 0; }
    uint8_t readMemory(uint32_t address);
    void writeMemory(uint32_t address, uint8_t v);
    void runDma(uint8_t channel);
    void loadCommand(const std::vector<uint8_t>& p, std::vector<uint8_t>& answer);
    uint32_t oscCounter() const;
    void runScript();
    uint8_t imuRead(uint8_t r);
    void imuWrite(uint8_t r, uint8_t v);
    void imuReset();
    void imuPulse();
    uint32_t ticks(uint64_t us) const {
        return static_cast<uint32_t>(us * 1000 / (knobs_.nsPerTick ? knobs_.nsPerTick : 1));
    }

    Knobs knobs_;
    Clock clock_;
    TextFirmware text_{*this};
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
    uint64_t startUs_ = 0;
    uint32_t eraseReadsLeft_ = 0;
    uint32_t massErases_ = 0;
    std::vector<std::string> flashEvents_;
    bool dmaBusy_ = false;
    uint8_t dma_[0x101] = {};  // channel blocks 0x40002000.., completion byte at 0x100
    uint32_t burstStart_ = 0;   // address of the memory burst being written or read
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> memWrites_;
    std::vector<std::pair<uint32_t, uint32_t>> memReads_;
    uint32_t zpuLoadAddress_ = 0, zpuLoadSize_ = 0;
    std::vector<bool> zpuWritten_;  // bytes of the announced image written since the request
    uint32_t watchdogRequests_ = 0;
    uint8_t imu_[256] = {};
    std::deque<uint8_t> imuFifo_;
    std::deque<uint8_t> scriptResult_;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> imuWrites_;
    uint32_t scriptsRun_ = 0;
};

}  // namespace hubsim
