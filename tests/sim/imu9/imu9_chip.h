#pragma once
// Model of the 9-axis chips with an on-chip motion processor (qmt45279, qmt45379), written from
// their register map: 4 banks of 128 registers with reset values, the bank-select register seen
// in every bank, the FIFO port 114 and the memory port 125 (address 124 advancing modulo 256 in
// the bank of register 126), 64 KiB of processor memory, the program-valid flag, power states,
// a strict mode that lists rule violations, a transfer log and faults.
//
// Its own face is a narrow bus interface: read or write n bytes starting at a bus register, 0 or
// -1 (the chip or the bus failed). Thin adapters put it behind a SerifHal (in-process tests) and
// behind a qelsim::ChipModel (sim/chip/chip_model.h: the simulated bus masters).
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device/serif_hal.h"
#include "imu9_packet.h"
#include "imu9_compass.h"

namespace imu9sim {

// Everything an end-to-end run may want to read back: plain bytes, so that it can live in a
// file mapped into memory and be read by the test after the program under test exited.
struct Imu9State {
    char magic[8];            // "IMU9SIM1"
    uint8_t regs[4][128];     // register 127 of every bank reads bankSel
    uint8_t bankSel;
    uint8_t programValid;
    uint8_t everRan;          // the processor ran at some point
    uint8_t reserved;
    uint32_t transfers;       // bus transfers (reads and writes)
    uint32_t memBankWrites;   // writes of register 126
    uint32_t resets;          // reset-bit writes
    uint32_t violations;      // strict-mode violations
    uint32_t transfersAtFirstSleep;  // transfers up to the first sleep with a program loaded
    uint32_t packetsQueued;   // packets the processor put in the FIFO (whole or cut by overflow)
    uint32_t packetsDropped;  // packets cut or lost because the FIFO was full
    uint32_t fifoResets;      // writes of register 104 with bit 0 set
    uint32_t fifoBytesRead;   // bytes read from the FIFO port
    uint32_t statusReads;     // reads starting at register 24
    uint32_t transfersAtFirstStatus;  // transfers before the first of them (the set-up's)
    uint32_t countReads;      // reads of the FIFO count
    uint32_t countsNonZero;   // ... that reported bytes
    uint32_t fifoReads;       // reads of the FIFO port
    uint32_t lpExits;         // writes of register 6 that leave low power
    // The counters above as they stood after the last status or FIFO data read: the polls'
    // window, without the clean-up at the end of a run.
    struct {
        uint32_t transfers, statusReads, countReads, countsNonZero, fifoReads, fifoBytesRead, lpExits;
    } atLastPoll;
    // Parts of the packets the processor queued whole, by PartKind, and of those the host then
    // read out whole (every byte of the packet through the FIFO port). A packet cut by a full FIFO
    // counts in neither; one a FIFO reset dropped before the host read all of it in the first only.
    uint32_t partsQueued[3];
    uint32_t partsRead[3];
    uint8_t mem[65536];
};

// The parts every build's packets can carry, as Imu9State counts them.
enum PartKind { kAccelPart, kGyroPart, kQuat6Part, kPartKinds };

// The scripted world the packet generator reports: physical values the chip scales with the
// full-scale codes it holds, and the accuracies it attaches.
struct World {
    std::array<double, 3> gravity{0, 0, 1};      // g
    std::array<double, 3> rate{0, 0, 0};         // dps, as calibrated
    std::array<double, 3> gyroBias{0, 0, 0};     // dps, added to the raw gyroscope
    std::array<double, 4> orientation{1, 0, 0, 0};  // w, x, y, z
    uint16_t accelAccuracy = 3;
    uint16_t gyroAccuracy = 3;
    uint16_t compassAccuracy = 3;
    int16_t headingAccuracy = 0;  // the accuracy word of the 9-axis and geomagnetic quaternions
    // Magnetic field in µT along the chip's axes; when set, the compass measures it.
    std::optional<std::array<double, 3>> field;
};

// Something that happens once, at a time on the chip's clock.
struct ScriptedEvent {
    enum Kind { Activity, PickUp, Steps, Smd, B2s };
    uint64_t timeUs;
    Kind kind;
    uint32_t value;  // Activity: the word (started << 8 | ended); PickUp: the word; Steps: count
};

struct Transfer {
    bool write;
    uint8_t bank;
    uint8_t reg;               // bus register as sent
    std::vector<uint8_t> bytes;
    uint64_t timeUs;
    bool failed;
    uint16_t id() const { return static_cast<uint16_t>(bank * 128 + (reg & 0x7F)); }
};

class Imu9Chip {
public:
    static constexpr uint8_t kDefaultWhoami = 0xEA;

    // state: external storage (a mapped dump file), or null for storage of the chip's own.
    explicit Imu9Chip(Imu9State* state = nullptr);
    Imu9Chip(const Imu9Chip&) = delete;
    Imu9Chip& operator=(const Imu9Chip&) = delete;

    // ---- the bus ----
    int read(uint8_t reg, uint8_t* out, uint32_t n);
    int write(uint8_t reg, const uint8_t* data, uint32_t n);
    // Largest transfers the host may make and whether the bus is SPI (strict-mode checks).
    void setBus(bool spi, uint32_t maxRead, uint32_t maxWrite);

    // ---- configuration ----
    void setWhoami(uint8_t value);
    void setTrim(uint8_t value);
    void setStatus(uint8_t r24, uint8_t r25);
    void setStepCount(int32_t count);
    void setLogEnabled(bool on) { logEnabled_ = on; }
    void setWord16(uint16_t address, uint16_t value);
    void setWord32(uint16_t address, uint32_t value);

    // ---- FIFO, script mode: the test queues bytes and packets itself ----
    // Appends what fits in the capacity; the rest of the bytes is dropped.
    void pushFifo(const std::vector<uint8_t>& bytes);
    // Queues a packet as the processor does: register 24 bit 0, held in batch mode until the
    // threshold of word 316 is reached.
    void pushPacket(const Packet& packet);
    // The next FIFO count read reports at most k bytes; the others show at the following read.
    void splitNextCountRead(uint16_t k);
    void setFifoCapacity(size_t bytes) { capacity_ = bytes; }
    size_t fifoSize() const { return fifo_.size(); }

    // ---- FIFO faults ----
    // Every count read reports this many bytes more than the FIFO holds (read as zeros).
    void setCountExcess(uint16_t extra) { countExcess_ = extra; }
    // Called before every FIFO count read (a processor that keeps filling the FIFO).
    void setBeforeCountRead(std::function<void()> hook) { beforeCountRead_ = std::move(hook); }
    // A reset through register 104 leaves the FIFO as it is.
    void setFifoResetIgnored(bool on) { resetIgnored_ = on; }

    // ---- packet generator (outputs from the world at the rates the chip is set to) ----
    void setGenerator(bool on);
    World& world() { return world_; }
    void script(const ScriptedEvent& event) { script_.push_back(event); }
    // From this time on the processor stops after putting half a packet in the FIFO.
    void stallAt(uint64_t timeUs) { stallAt_ = timeUs; }
    // Makes the packets due up to now (also done at every status or count read).
    void generate();
    // Called with every packet the generator makes, before it is queued, and the time of its
    // sample on the chip's clock (ns): an observer may mark the packet (number it) and note when
    // the chip made it.
    void setPacketHook(std::function<void(uint64_t timeNs, Packet& packet)> hook) { packetHook_ = std::move(hook); }

    // ---- faults (a failed transfer answers -1 and changes nothing) ----
    void failTransfer(uint32_t n);                 // the n-th transfer from now (1 = the next)
    void failRegister(uint8_t bank, uint8_t reg);  // every access starting at it
    void failAfter(uint64_t timeUs);               // everything from that time on
    void failSpan(uint64_t timeUs, uint32_t count);  // the count transfers from that time on (a glitch)
    void failAccess(uint8_t bank, uint8_t reg, uint32_t nth);  // the nth access from now starting at it
    void corruptReadback(uint16_t address, uint8_t xorMask);
    void clearFaults();

    // ---- virtual clock ----
    void advance(uint64_t us) { now_ += us; }
    uint64_t now() const { return now_; }

    // ---- inspection (no bus traffic, not logged) ----
    uint8_t reg(uint16_t id) const;
    void setReg(uint16_t id, uint8_t value);
    uint16_t word16(uint16_t address) const;
    uint32_t word32(uint16_t address) const;
    uint8_t memByte(uint16_t address) const { return state_->mem[address]; }
    bool processorRunning() const;
    bool asleep() const { return (reg(6) & 0x40) != 0; }
    bool lowPower() const { return (reg(6) & 0x20) != 0; }
    bool batchMode() const { return (word16(66) & 0x0100) != 0; }
    const Imu9State& state() const { return *state_; }
    const std::vector<Transfer>& log() const { return log_; }
    void clearLog() { log_.clear(); }
    const std::vector<std::string>& violations() const { return violations_; }
    void clearViolations() { violations_.clear(); }
    // A rule broken on the bus that only a bus front end can see.
    void violation(const std::string& text);
    void setNow(uint64_t us) { now_ = us; }

    // ---- builds ----
    // qmt45279 and qmt45379 carry a compass of id 37 at 0x0C; qmt45273 has none and raises
    // wake-on-motion (register 25 bit 3) on motion above its threshold.
    enum class Build { Qmt45279, Qmt45379, Qmt45273 };
    void setBuild(Build build);
    Build build() const { return build_; }

    // ---- I2C master (imu9_master.cpp) ----
    // Slaves 0..3 at ids 387 + 4n (address, bit 7 = read), 388 + 4n (register), 389 + 4n (control:
    // bit 7 enable, bit 6 byte swap, bit 4 pairs start at the second byte, bits 0-3 length) and
    // 390 + 4n (data out). A cycle runs when register 3 bit 5 rises and then every 2^e / 1125 s
    // (e = id 384) while it stays set; reads land in the external data from id 59 in slave order,
    // writes go to the compass; a slave at an address nobody answers is not acknowledged and its
    // bytes of the external data stay as they were.
    void attachCompass(uint8_t address, int id);
    void detachCompass();
    CompassModel* compass() { return compass_.get(); }
    uint8_t compassAddress() const { return compassAddress_; }
    uint32_t masterCycles() const { return masterCycles_; }
    uint32_t masterNacks() const { return masterNacks_; }
    // The compass sample the processor sees: slave 0 reading the 10-byte window at 0x03 with the
    // pairs swapped from the second byte gives big-endian x, y, z at ids 60-65. False when slave 0
    // does not fetch such a window.
    bool compassSample(std::array<int16_t, 3>& raw) const;

    // ---- self-test response (imu9_master.cpp) ----
    // Ids 45-50 (accelerometer) and 51-56 (gyroscope) read base + noise, the noise alternating
    // +n and -n from one sample to the next; an axis's delta is added while its excitation bit is
    // set (id 258 bits 3-5 for the gyroscope, id 277 bits 2-4 for the accelerometer).
    void setSelfTestBase(std::array<int16_t, 3> accel, std::array<int16_t, 3> gyro);
    void setSelfTestDelta(std::array<int16_t, 3> accel, std::array<int16_t, 3> gyro);
    void setSelfTestNoise(int16_t amplitude) { stNoise_ = amplitude; }
    // Factory self-test codes (ids 130-132 gyroscope, 142-144 accelerometer), kept over resets.
    void setFactoryCodes(std::array<uint8_t, 3> gyro, std::array<uint8_t, 3> accel);

    // ---- wake-on-motion (qmt45273) ----
    // Motion of a level: sets register 25 bit 3 when id 16 bit 3 is set, id 274 = 0x03 and the
    // level exceeds id 275 (256 exceeds every threshold).
    void motion(int level);
    // Motion of a level every periodUs of the clock (0 = none), checked at every transfer.
    void setPeriodicMotion(uint64_t periodUs, int level);

private:
    // A sensor group ticks on the chip's 1125 Hz base clock, every `units` base periods: tick k
    // is at k * units / 1125 s, so groups at the same or related rates tick together.
    struct Group {
        uint64_t units = 0;       // divider + 1; 0 = not running
        uint64_t k = 0;           // index of the next tick
        uint32_t counts[4] = {};  // ticks since each output's last emission
        uint64_t next() const;    // ns
    };
    void masterCatchUp();
    void masterCycle();
    void masterSwitched(uint8_t before, uint8_t after);
    uint8_t selfTestByte(uint8_t reg);
    void motionCatchUp();

    void powerOnReset();
    uint16_t fifoCount();
    // Queues what fits of a packet's bytes (parts: a bit per PartKind, 0 for raw bytes).
    void queue(const std::vector<uint8_t>& bytes, uint8_t parts = 0);
    // The host read n bytes of the FIFO port.
    void dequeue(size_t n);
    void emptyFifo();
    void raisePacketInterrupt();
    Packet packetAt(uint64_t timeUs, bool accelTick, bool gyroTick, bool compassTick);
    bool due(Group& group, int output, uint16_t rateWord);
    void applyScript(uint64_t upTo, Packet& packet);
    bool faulted(uint8_t bank, uint8_t reg);
    void record(bool write, uint8_t reg, const uint8_t* bytes, uint32_t n, bool failed);
    bool lpSafe(uint8_t bank, uint8_t reg, bool write) const;
    void checkAccess(uint8_t bank, uint8_t reg, bool write);
    uint8_t readOne(uint8_t bank, uint8_t reg);
    void writeOne(uint8_t bank, uint8_t reg, uint8_t value);
    void memoryPort(bool write, uint8_t* inout, uint32_t n);
    uint8_t bank() const { return static_cast<uint8_t>((state_->bankSel >> 4) & 3); }

    Imu9State own_{};
    Imu9State* state_;
    std::deque<uint8_t> fifo_;
    // The FIFO's content as it was queued, oldest first: the bytes of each still unread, and the
    // parts (a bit per PartKind) of a packet queued whole.
    struct Queued {
        size_t left;
        uint8_t parts;
    };
    std::deque<Queued> queued_;
    size_t capacity_ = 4096;
    int splitCount_ = -1;
    uint16_t countExcess_ = 0;
    bool resetIgnored_ = false;
    std::function<void()> beforeCountRead_;
    std::function<void(uint64_t, Packet&)> packetHook_;
    uint32_t batchPending_ = 0;  // packets queued since the last interrupt in batch mode
    bool generator_ = false;
    World world_;
    std::vector<ScriptedEvent> script_;
    uint64_t stallAt_ = UINT64_MAX;
    bool stalled_ = false;
    Group accel_;
    Group gyro_;
    Group compassGroup_;  // ticks with the I2C master's cycles while it fetches the compass
    uint8_t latchedCount_[2] = {};
    uint8_t whoami_ = kDefaultWhoami;
    uint8_t trim_ = 0;
    bool spi_ = false;
    uint32_t maxRead_ = 0xFFFFFFFF;
    uint32_t maxWrite_ = 0xFFFFFFFF;
    uint64_t now_ = 0;
    bool logEnabled_ = true;
    std::vector<Transfer> log_;
    std::vector<std::string> violations_;
    std::set<uint32_t> failAt_;      // absolute transfer numbers
    std::set<std::pair<uint8_t, uint8_t>> failRegs_;
    std::vector<std::pair<std::pair<uint8_t, uint8_t>, uint32_t>> failNth_;  // (bank, reg), accesses left
    uint64_t failAfter_ = UINT64_MAX;
    std::vector<std::pair<uint64_t, uint32_t>> failSpans_;  // (from, transfers left)
    std::vector<std::pair<uint16_t, uint8_t>> corrupt_;

    Build build_ = Build::Qmt45279;
    std::unique_ptr<CompassModel> compass_;
    uint8_t compassAddress_ = 0;
    uint64_t nextCycleUs_ = 0;
    uint32_t masterCycles_ = 0;
    uint32_t masterNacks_ = 0;
    std::array<int16_t, 3> stAccelBase_{{0, 0, 8192}};
    std::array<int16_t, 3> stGyroBase_{{0, 0, 0}};
    std::array<int16_t, 3> stAccelDelta_{{2620, 2620, 2620}};
    std::array<int16_t, 3> stGyroDelta_{{2620, 2620, 2620}};
    int16_t stNoise_ = 3;
    uint32_t stSamples_[2] = {0, 0};
    uint8_t stLatch_[2][6] = {};
    std::array<uint8_t, 3> gyroCodes_{{1, 1, 1}};
    std::array<uint8_t, 3> accelCodes_{{1, 1, 1}};
    uint64_t motionPeriodUs_ = 0;
    uint64_t nextMotionUs_ = 0;
    int motionLevel_ = 0;
};

// A SerifHal over the chip (bus type SERIF_TYPE_I2C or SERIF_TYPE_SPI); also tells the chip the
// bus and its maxima. On SPI a write whose register has bit 7 set is a read on the wire: the
// chip records it as a violation and writes nothing.
// Reads a state file written by a chip of an end-to-end run; false (with the reason) when it is
// missing or not such a file.
bool readStateFile(const std::string& path, Imu9State& out, std::string& error);

SerifHal serifFor(Imu9Chip& chip, uint32_t serifType, uint32_t maxRead = 16, uint32_t maxWrite = 16);

}  // namespace imu9sim
