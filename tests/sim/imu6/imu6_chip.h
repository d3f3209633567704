#pragma once
// Model of a 6-axis chip, written from the chip's register description, not from a driver. Its
// core speaks a narrow transfer interface (a register burst read or written, which can fail);
// thin adapters put it behind a SerifHal (imu6_serif.h) or on the common chip-model interface
// that the simulated bus masters serve (imu6_chip_model.h).
//
// What it models:
//   - the register file with its reset values; a write of 107 bit 7 resets every register, and
//     107 then reads 0x80 a settable number of times before the build's reset value;
//   - bursts auto-increment the register, except on the port registers 111 and 116;
//   - sleep (107 bit 6), accel cycle (107 bit 5), gyro cycle (30 bit 7), axes on/off (108);
//   - a sample engine: while awake with an axis on, a sample every (1 + reg 25) ms of the model's
//     clock sets 58 bit 0 and, with 106 bit 6 set and 35 non-zero, appends one record to the FIFO
//     (count in 114-115 as bytes or records, per build; data popped from 116; 106 bit 2 clears it);
//   - wake-on-motion: motion() raises 58 bits 7/6/5 only while it is armed (105 bits 6-7 and 56
//     bits 5-7) and the accel samples (awake, accel axes on); 58 clears on read;
//   - a transaction trace (direction, register, bytes, time) and a list of rule violations (a
//     write outside the awake-safe set while asleep on the builds that need the chip awake, a
//     transfer above the configured maximum);
//   - faults: fail one register, the n-th transfer or a direction; a reset that never completes.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace imu6sim {

// What differs between the chip builds, as the chip shows it.
struct ChipBuild {
    const char* name;
    uint8_t whoami;          // chosen by this project: distinct, never 0x00 or 0xFF
    uint8_t resetValue;      // register 107 once a reset is done
    bool writesNeedAwake;    // registers outside the awake-safe set are written awake only
    bool olderRecord;        // record layout of the two older chips
    bool fifoCountInBytes;   // registers 114-115 count bytes (else records)
};

// The build of that name, or null.
const ChipBuild* chipBuild(const std::string& name);
const std::vector<ChipBuild>& chipBuilds();

struct Transfer {
    bool write;
    uint8_t reg;
    std::vector<uint8_t> bytes;
    uint64_t timeUs;
};

struct ChipSettings {
    int resetBusyReads = 2;       // 107 reads 0x80 this many times after a reset
    bool resetNeverCompletes = false;
    uint32_t maxTransfer = 4096;  // a longer transfer is a violation
    uint32_t fifoCapacity = 1024;
    uint32_t motionEveryMs = 0;   // scripted motion on all axes every n ms (0: none)
};

class Imu6Chip {
public:
    using Clock = std::function<uint64_t()>;  // microseconds

    // A chip of the build, freshly reset, on the steady clock unless one is given.
    explicit Imu6Chip(const ChipBuild& build, ChipSettings settings = {}, Clock clock = nullptr);

    // The transfer interface: false when a fault refuses the transfer (nothing happens then).
    bool read(uint8_t reg, uint8_t* out, uint32_t n);
    bool write(uint8_t reg, const uint8_t* data, uint32_t n);

    // ---- faults ----
    void failRegister(int reg);        // transfers starting at reg fail (-1: none)
    void failTransfer(uint64_t n);     // the n-th transfer from now on (1 = the next) fails
    void failWrites(bool on);
    void failReads(bool on);
    void setResetNeverCompletes(bool on);
    void setWhoami(uint8_t value);

    // ---- hooks ----
    // Motion on the axes (bit 0 x, 1 y, 2 z); true when it raised the status bits.
    bool motion(uint8_t axes);

    // ---- inspection (no trace entry) ----
    uint8_t reg(uint8_t r);
    void setReg(uint8_t r, uint8_t value);
    std::vector<Transfer> trace();
    void clearTrace();
    std::vector<std::string> violations();
    uint32_t fifoBytes();
    uint32_t underflows();
    bool asleep();
    bool accelSampling();
    bool gyroSampling();
    bool accelCycle();  // 107 bit 5
    bool gyroCycle();   // 30 bit 7
    uint64_t samples();
    const ChipBuild& build() const { return build_; }

    // Trace lines ("<time us> R|W 0x<reg> <bytes>") go to this file as they happen, and the
    // whole register file after every write to the second one (empty: not written).
    void setOutputFiles(const std::string& tracePath, const std::string& registersPath);

private:
    uint64_t now() const;
    void resetRegisters();
    void advance();
    void sampleOnce();
    void appendRecord();
    bool faulted(bool isWrite, uint8_t reg);
    void record(bool isWrite, uint8_t reg, const uint8_t* data, uint32_t n);
    uint8_t readOne(uint8_t reg);
    void writeOne(uint8_t reg, uint8_t value);
    bool armed() const;
    bool awakeLocked() const;
    bool accelOnLocked() const;
    bool anyAxisOnLocked() const;
    void dumpRegisters();

    const ChipBuild build_;
    ChipSettings settings_;
    Clock clock_;
    std::mutex lock_;
    uint8_t regs_[256] = {};
    uint8_t whoami_;
    int resetBusy_ = 0;
    std::vector<uint8_t> fifo_;
    uint32_t underflows_ = 0;
    uint64_t lastSampleUs_ = 0;
    uint64_t lastMotionUs_ = 0;
    uint64_t samples_ = 0;
    uint64_t transfers_ = 0;
    int failRegister_ = -1;
    uint64_t failAt_ = 0;
    bool failWrites_ = false;
    bool failReads_ = false;
    std::vector<Transfer> trace_;
    std::vector<std::string> violations_;
    std::string tracePath_;
    std::string registersPath_;
};

// Builds a chip from words such as {"qmt45254", "whoami=0x5a", "resetreads=3", "resetnever",
// "motion=50", "maxtransfer=16", "trace=<path>", "regs=<path>"}. Throws std::invalid_argument
// for an unknown build or word.
std::unique_ptr<Imu6Chip> makeChip(const std::vector<std::string>& words);

}  // namespace imu6sim
