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
//     in the build's layout (count in 114-115 as bytes or records, per build; data popped from
//     116, an empty FIFO giving 0xFF and counting an underflow; 106 bit 2 clears it). A record
//     that does not fit sets the overflow bit 4 of 58 together with bit 0 and is dropped. Samples
//     are made when the clock is looked at (every transfer), for all the instants passed since;
//   - a programmable world: gravity (g), angular rate (dps), raw temperature and a small bias,
//     with seeded noise, scaled by the full-scale codes of 27 and 28; a sensor whose axes are
//     all off in 108 reads 0;
//   - the factory self-test codes (accel 13-15; gyro 80-82 on the two older chips, 0-2 on the
//     others), factory accel offsets at 119-126 (restored by a reset), and a self-test response
//     added per axis while the self-test bits of 27 (gyro) and 28 (accel) are set, bit 7 = x;
//   - wake-on-motion: motion() raises 58 bits 7/6/5 only while it is armed (105 bits 6-7 and 56
//     bits 5-7) and the accel samples (awake, accel axes on); 58 clears on read;
//   - a transaction trace (direction, register, bytes, time) and a list of rule violations (a
//     write outside the awake-safe set while asleep on the builds that need the chip awake, a
//     transfer above the configured maximum);
//   - faults: fail one register, the n-th transfer or a direction; a reset that never completes.
//   - on the build with the extras (imu6_chip_extras.cpp): the I2C master with slaves 0-2 (37-45,
//     data out 99-101, delay 52 and 103, external data from 73) and an auxiliary compass on it;
//     register bank 1 through 118 (its own file; a write of 107 there is a violation); FSYNC
//     pulses (66 bit 0, value in 95-96); the OIS gyro on the second interface (8-13, gated by 112
//     bit 1);
//   - on the builds with a motion-processor memory: banks of 256 bytes through 109, 110 (advancing
//     per data byte) and 111, program start 112-113, and a program run by 106 bit 7 that, when
//     alive, answers the check word at 1124 with its transform at 1120.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/imu6/imu6_aux_compass.h"

namespace imu6sim {

// What differs between the chip builds, as the chip shows it.
struct ChipBuild {
    const char* name;
    uint8_t whoami;          // chosen by this project: distinct, never 0x00 or 0xFF
    uint8_t resetValue;      // register 107 once a reset is done
    bool writesNeedAwake;    // registers outside the awake-safe set are written awake only
    bool olderRecord;        // record layout of the two older chips
    bool fifoCountInBytes;   // registers 114-115 count bytes (else records)
    bool extras = false;     // I2C master and compass, bank 1, FSYNC, OIS port
    bool memory = false;     // motion-processor memory and program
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

// What the sensors measure, and how the chip answers its self test.
struct World {
    double gravity[3] = {0.0, 0.0, 1.0};  // g
    double rate[3] = {0.0, 0.0, 0.0};     // dps
    int16_t temperature = 0x0F00;          // raw
    int16_t accelBias[3] = {12, -8, 6};   // LSB at full scale code 0
    int16_t gyroBias[3] = {20, -14, 9};   // LSB at full scale code 0, below 2620
    uint16_t noise = 3;                    // each value gets a uniform draw in [-noise, noise]
    uint32_t seed = 1;
    // Self test: factory codes and the response added while the self-test bits are set (LSB at
    // full scale code 0). The defaults pass: accel response = table[code], gyro above half of it.
    uint8_t accelCodes[3] = {10, 10, 10};
    uint8_t gyroCodes[3] = {10, 10, 10};
    int32_t accelResponse[3] = {2865, 2865, 2865};
    int32_t gyroResponse[3] = {2865, 2865, 2865};
    // Factory accel offsets (even), 16-bit big-endian at 119, 122, 125.
    int16_t accelOffsets[3] = {0x0A2C, -0x0C4A, 0x1C40};
};

struct ChipSettings {
    int resetBusyReads = 2;       // 107 reads 0x80 this many times after a reset
    bool resetNeverCompletes = false;
    uint32_t maxTransfer = 4096;  // a longer transfer is a violation
    uint32_t fifoCapacity = 1024;
    uint32_t motionEveryMs = 0;   // scripted motion on all axes every n ms (0: none)
    World world;
    CompassSettings compass;      // the auxiliary compass (build with the extras)
    int16_t ois[3] = {100, -50, 25};  // OIS gyro x, y, z
    uint32_t fsyncEveryMs = 0;    // scripted FSYNC pulses every n ms (0: none)
    uint32_t memoryBanks = 16;    // banks of 256 bytes
    bool programDead = false;     // a started program never answers
    int corruptAddress = -1;      // memory reads of this address come back with bit 0 flipped
};

// One sample as the chip measured it, at its time on the model's clock.
struct Sample {
    uint64_t timeUs;
    int16_t accel[3];
    int16_t temperature;
    int16_t gyro[3];
};

// Bus transactions the chip has served.
struct Totals {
    uint64_t reads = 0, writes = 0, readBytes = 0, writeBytes = 0;
    uint64_t statusReads = 0, countReads = 0, fifoReads = 0, fifoBytes = 0;
    uint64_t samples = 0, records = 0, overflows = 0, underflows = 0;
    // Time spent inside the bus entry points (read, write, auxRead), on the monotonic clock: the
    // model's own cost within the process that loads it (its calls never block, so this is CPU
    // time; a per-call thread CPU clock would cost more than the calls it measures).
    uint64_t busNs = 0;
    // Longest time between two reads of the interrupt status (a poller held up for longer than
    // the FIFO lasts loses records).
    uint64_t maxStatusGapUs = 0;
};

class Imu6Chip {
public:
    using Clock = std::function<uint64_t()>;  // microseconds

    // A chip of the build, freshly reset, on the steady clock unless one is given.
    explicit Imu6Chip(const ChipBuild& build, ChipSettings settings = {}, Clock clock = nullptr);
    ~Imu6Chip();
    Imu6Chip(const Imu6Chip&) = delete;
    Imu6Chip& operator=(const Imu6Chip&) = delete;

    // The transfer interface: false when a fault refuses the transfer (nothing happens then).
    bool read(uint8_t reg, uint8_t* out, uint32_t n);
    bool write(uint8_t reg, const uint8_t* data, uint32_t n);

    // ---- faults ----
    void failRegister(int reg);        // transfers starting at reg fail (-1: none)
    void failTransfer(uint64_t n);     // the n-th transfer from now on (1 = the next) fails
    void failWrites(bool on);
    void failReads(bool on);
    void failReadsOf(int reg);        // reads starting at reg fail (-1: none)
    void setResetNeverCompletes(bool on);
    void setWhoami(uint8_t value);

    // ---- hooks ----
    // Motion on the axes (bit 0 x, 1 y, 2 z); true when it raised the status bits.
    bool motion(uint8_t axes);
    // Overflow now: 58 bits 4 and 0 set, as when a record did not fit.
    void overflowNow();
    // The world from now on (the noise sequence restarts from its seed).
    void setWorld(const World& world);
    World world();
    void setFifoCapacity(uint32_t bytes);
    // Samples are kept (up to the newest n) for tests to compare with what the driver reports.
    void keepSamples(size_t n);
    std::vector<Sample> samplesKept();
    // An FSYNC pulse carrying the value; true when the chip latched it (FSYNC source set in 26).
    bool fsync(uint16_t value);

    // ---- the second interface (OIS port): false when refused ----
    bool auxRead(uint8_t reg, uint8_t* out, uint32_t n);
    bool auxWrite(uint8_t reg, const uint8_t* data, uint32_t n);
    void failSecondary(bool on);
    uint64_t auxReads();

    // ---- the extras, inspected ----
    AuxCompass compass();                 // a copy of the compass as it is now
    uint64_t masterCycles();
    uint8_t bank1(uint8_t r);
    void setBank1(uint8_t r, uint8_t value);
    std::vector<uint8_t> memory(uint32_t address, uint32_t n);
    void setMemory(uint32_t address, const std::vector<uint8_t>& bytes);
    uint64_t programRuns();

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
    Totals totals();
    const ChipBuild& build() const { return build_; }
    // Record size of the current content register 35, in the build's layout.
    uint32_t recordSize();

    // Trace lines ("<time us> R|W 0x<reg> <bytes>") go to this file as they happen, and the
    // whole register file after every write to the second one (empty: not written).
    void setOutputFiles(const std::string& tracePath, const std::string& registersPath);
    // Every sample goes to this file as "<wall-clock us> ax ay az temp gx gy gz" (the model's
    // time carried over to the wall clock), and the totals to the second one at exit.
    void setSampleFile(const std::string& path);
    void setTotalsFile(const std::string& path);
    void writeTotals();

private:
    uint64_t now() const;
    void resetRegisters();
    void advance();
    void sampleOnce(uint64_t atUs);
    Sample measure(uint64_t atUs);
    int16_t noise();
    void appendRecord(const Sample& sample);
    uint32_t recordSizeLocked() const;
    bool faulted(bool isWrite, uint8_t reg);
    void record(bool isWrite, uint8_t reg, const uint8_t* data, uint32_t n);
    class BusTime;
    uint8_t readOne(uint8_t reg);
    void writeOne(uint8_t reg, uint8_t value);
    bool armed() const;
    bool awakeLocked() const;
    bool accelOnLocked() const;
    bool anyAxisOnLocked() const;
    void dumpRegisters();
    // The extras (imu6_chip_extras.cpp).
    void configureExtras();
    bool inBank1(uint8_t reg) const;
    double gyroRangeDivider() const;  // the access goes to bank 1's file
    bool masterOnLocked() const;
    void tickMasterAlone(uint64_t t);
    void masterCycle(bool rising);
    void tickFsync(uint64_t t);
    uint8_t compassPartSize() const;
    void appendCompassPart(std::vector<uint8_t>& rec) const;
    uint8_t memoryRead();
    void memoryWrite(uint8_t value);
    void runProgram();

    const ChipBuild build_;
    ChipSettings settings_;
    Clock clock_;
    std::mutex lock_;
    uint8_t regs_[256] = {};
    uint8_t whoami_;
    int resetBusy_ = 0;
    std::deque<uint8_t> fifo_;
    std::deque<uint32_t> recordLengths_;  // bytes left of each record in the FIFO
    uint32_t underflows_ = 0;
    uint64_t lastSampleUs_ = 0;
    uint64_t lastMotionUs_ = 0;
    uint64_t samples_ = 0;
    uint64_t transfers_ = 0;
    uint64_t lastStatusReadUs_ = 0;  // 0: none yet
    uint32_t noiseState_ = 1;
    Totals totals_;
    size_t keepSamples_ = 0;
    std::vector<Sample> kept_;
    std::FILE* sampleFile_ = nullptr;
    std::string totalsPath_;
    int failRegister_ = -1;
    int failReadRegister_ = -1;
    uint64_t failAt_ = 0;
    bool failWrites_ = false;
    bool failReads_ = false;
    std::vector<Transfer> trace_;
    std::vector<std::string> violations_;
    std::string tracePath_;
    std::string registersPath_;
    // The extras.
    AuxCompass compass_;
    uint8_t bank1_[256] = {};
    uint64_t lastMasterUs_ = 0;
    uint64_t masterCycles_ = 0;
    uint64_t delayCount_ = 0;
    uint64_t lastFsyncUs_ = 0;
    uint16_t fsyncCount_ = 0;
    bool failSecondary_ = false;
    uint64_t auxReads_ = 0;
    std::vector<uint8_t> memory_;
    uint64_t programRuns_ = 0;
};

// Adds the time of one bus call to totals_.busNs; declared after the chip's lock is taken, so
// that it ends before the lock is released.
class Imu6Chip::BusTime {
public:
    explicit BusTime(Totals& totals) : totals_(totals), start_(std::chrono::steady_clock::now()) {}
    ~BusTime() {
        const auto spent = std::chrono::steady_clock::now() - start_;
        totals_.busNs += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
    }
    BusTime(const BusTime&) = delete;
    BusTime& operator=(const BusTime&) = delete;

private:
    Totals& totals_;
    const std::chrono::steady_clock::time_point start_;
};

// Builds a chip from words such as {"qmt45254", "whoami=0x5a", "resetreads=3", "resetnever",
// "motion=50", "maxtransfer=16", "trace=<path>", "regs=<path>", "fifo=512", "failreg=0x72",
// "gravity=0,1,0", "rate=10,0,-5", "temp=-32768", "noise=0", "seed=7", "accelcodes=10,10,10",
// "gyrocodes=0,5,5", "accelst=2865,2865,2865", "gyrost=100,100,100", "samples=<path>",
// "totals=<path>"}; for the extras "compass=ak09911" (or ak09912, or absent), "compassaddr=0x0c",
// "compassid=0x48,0x05" (the identity it shows), "compassnever", "compassfield=x,y,z",
// "compassst=x,y,z", "asa=a,b,c", "ois=x,y,z", "fsync=<ms>"; for the memory "banks=<n>", "dead",
// "corrupt=<address>". Throws std::invalid_argument for an unknown build or word.
std::unique_ptr<Imu6Chip> makeChip(const std::vector<std::string>& words);

}  // namespace imu6sim
