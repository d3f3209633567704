/*
 * Simulates a six-axis chip: 256 registers, a bank-1 copy, a byte FIFO with per-record lengths,
 * fault injection, transfer tracing and running totals. Every public entry takes lock_, and most
 * call advance first. advance turns elapsed clock time into samples at the rate set by register 25
 * and into motion interrupts. Each sample is measured from the World settings, then optionally
 * packed into a FIFO record, kept, and written to a file. Bus reads and writes pass through
 * faulted and then go byte by byte through readOne and writeOne, and makeChip builds a chip from
 * "key=value" words.
 */
#include "sim/imu6/imu6_chip.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace imu6sim {

namespace {

// Registers with a behaviour of their own.
constexpr uint8_t kSmplrtDiv = 25;
constexpr uint8_t kGyroConfig = 27;
constexpr uint8_t kAccelConfig = 28;
constexpr uint8_t kFifoEn = 35;
constexpr uint8_t kIntEnable = 56;
constexpr uint8_t kIntStatus = 58;
constexpr uint8_t kIntelCtrl = 105;
constexpr uint8_t kUserCtrl = 106;
constexpr uint8_t kPwrMgmt1 = 107;
constexpr uint8_t kPwrMgmt2 = 108;
constexpr uint8_t kMemPort = 111;
constexpr uint8_t kFifoCountH = 114;
constexpr uint8_t kFifoCountL = 115;
constexpr uint8_t kFifoData = 116;
constexpr uint8_t kWhoami = 117;
constexpr uint8_t kAccelCodes = 13;        // 13-15
constexpr uint8_t kGyroCodesOlder = 80;    // 80-82 on the two older chips
constexpr uint8_t kGyroCodesNewer = 0;     // 0-2 on the others
constexpr uint8_t kAccelOffsets[3] = {119, 122, 125};

constexpr uint8_t kResetBit = 0x80;
constexpr uint8_t kSleepBit = 0x40;


// Registers that a write may reach while the sleep bit is set without a violation being noted, on
// builds with writesNeedAwake; 107 is among them so the host can wake the chip.
bool awakeSafe(uint8_t reg) {
    switch (reg) {
        case 25: case 29: case 30: case 55: case 56: case 107: case 108: case 114: case 115: case 116:
            return true;
        default:
            return false;
    }
}

// A burst on either of these addresses repeats the same register for every byte instead of walking
// forward.
bool isPort(uint8_t reg) { return reg == kMemPort || reg == kFifoData; }

// High byte first: -2 (0xFFFE) yields 0xFF and then 0xFE.
void putBe16(std::vector<uint8_t>& out, int16_t v) {
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Base 0 accepts decimal, 0x-prefixed hex and leading-zero octal; trailing text such as "12ms"
// throws instead of being ignored, and stoul itself throws on empty or non-numeric text.
unsigned long parseNumber(const std::string& text) {
    size_t used = 0;
    const unsigned long v = std::stoul(text, &used, 0);
    if (used != text.size()) throw std::invalid_argument("bad number '" + text + "'");
    return v;
}

long parseSigned(const std::string& text) {
    size_t used = 0;
    const long v = std::stol(text, &used, 0);
    if (used != text.size()) throw std::invalid_argument("bad number '" + text + "'");
    return v;
}

double parseReal(const std::string& text) {
    size_t used = 0;
    const double v = std::stod(text, &used);
    if (used != text.size()) throw std::invalid_argument("bad number '" + text + "'");
    return v;
}

// "a,b,c" as three values.
std::vector<std::string> triple(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Empty fields are kept, so "1,,2" passes the count check here and fails later when the
        // empty string is parsed.
        out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (out.size() != 3) throw std::invalid_argument("expected three values in '" + text + "'");
    return out;
}

int16_t saturate16(double v) {
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    // Values inside the range are truncated toward zero: 1.9 becomes 1 and -1.9 becomes -1.
    return static_cast<int16_t>(v);
}

// Wall time is used only to stamp lines in the sample file; the model itself runs on now().
uint64_t wallClockUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Chips that write their totals when the process exits (the simulated libraries never destroy
// their chips).
std::vector<Imu6Chip*>& totalsAtExit() {
    // Allocated on first use and never deleted, so the list and its lock still exist when
    // writeTotalsAtExit runs at exit, whatever order statics are destroyed in.
    static std::vector<Imu6Chip*>* chips = new std::vector<Imu6Chip*>();
    return *chips;
}

std::mutex& totalsAtExitLock() {
    static std::mutex* m = new std::mutex();
    return *m;
}

void writeTotalsAtExit() {
    // Takes the list lock and then each chip's own lock inside writeTotals; setTotalsFile releases
    // its chip lock before taking this one, so the two never wait on each other in opposite order.
    std::lock_guard<std::mutex> guard(totalsAtExitLock());
    for (Imu6Chip* chip : totalsAtExit()) chip->writeTotals();
}

// Like triple, but parses each item as a signed long and requires exactly count items; an empty
// item makes stol throw.
std::vector<long> parseList(const std::string& text, size_t count) {
    std::vector<long> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t used = 0;
        out.push_back(std::stol(item, &used, 0));
        if (used != item.size()) throw std::invalid_argument("bad number '" + item + "'");
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (out.size() != count) throw std::invalid_argument("expected " + std::to_string(count) + " values in '" + text + "'");
    return out;
}

void putTriple(int16_t out[3], const std::string& text) {
    const std::vector<long> v = parseList(text, 3);
    for (int i = 0; i < 3; ++i) {
        if (v[i] < INT16_MIN || v[i] > INT16_MAX) throw std::invalid_argument("value out of 16 bits in '" + text + "'");
        out[i] = static_cast<int16_t>(v[i]);
    }
}

uint8_t byteOf(long v) {
    if (v < 0 || v > 0xFF) throw std::invalid_argument("byte value out of range");
    return static_cast<uint8_t>(v);
}

// Words of the extras and the memory; false for a key it does not know.
bool applyExtrasWord(ChipSettings& s, const std::string& key, const std::string& value) {
    if (key == "compass") {
        if (value == "absent") {
            s.compass.present = false;
        } else if (value == "ak09911" || value == "ak09912") {
            s.compass.present = true;
            // A bare model word selects device 5 or 4; only the device-4 model also replaces the
            // self-test response, while device 5 keeps whatever selfTest already holds.
            s.compass.device = value == "ak09911" ? 5 : 4;
            if (value == "ak09912") {
                const int16_t st[3] = {60, -60, -900};
                for (int i = 0; i < 3; ++i) s.compass.selfTest[i] = st[i];
            }
        } else {
            throw std::invalid_argument("imu6: unknown compass '" + value + "'");
        }
    } else if (key == "compassaddr") {
        // The address is only limited to one byte here.
        s.compass.address = byteOf(static_cast<long>(parseNumber(value)));
    } else if (key == "compassid") {
        const std::vector<long> id = parseList(value, 2);
        s.compass.company = byteOf(id[0]);
        s.compass.device = byteOf(id[1]);
    } else if (key == "compassfield") {
        putTriple(s.compass.field, value);
    } else if (key == "compassst") {
        putTriple(s.compass.selfTest, value);
    } else if (key == "asa") {
        const std::vector<long> a = parseList(value, 3);
        for (int i = 0; i < 3; ++i) s.compass.asa[i] = byteOf(a[i]);
    } else if (key == "ois") {
        putTriple(s.ois, value);
    } else if (key == "fsync") {
        s.fsyncEveryMs = static_cast<uint32_t>(parseNumber(value));
    } else if (key == "banks") {
        s.memoryBanks = static_cast<uint32_t>(parseNumber(value));
    } else if (key == "corrupt") {
        s.corruptAddress = static_cast<int>(parseNumber(value));
    } else {
        // Unknown keys return false so makeChip can go on to try its own keys.
        return false;
    }
    return true;
}

}  // namespace

// A function-local table: the simulated vendor library builds chips from its configuration while
// it is loaded, before the statics of this file may be initialised.
const std::vector<ChipBuild>& chipBuilds() {
    static const std::vector<ChipBuild> builds = {
        {"qmt45254", 0x71, 0x41, false, true, false},
        {"qmt45251", 0x73, 0x41, false, true, false},
        {"qmt450xx", 0x98, 0x40, true, false, true, false, true},
        {"qat45295", 0x12, 0x40, true, false, true},
        {"qmt45258", 0x19, 0x40, true, false, true},
        {"qmt45253", 0x68, 0x40, true, false, false, false, true},
        {"qmt45235", 0x20, 0x41, true, false, false, true, false},
    };
    return builds;
}

// Returns a pointer into the function-local table, which lives for the whole process; an unknown
// name gives nullptr.
const ChipBuild* chipBuild(const std::string& name) {
    for (const ChipBuild& b : chipBuilds()) {
        if (name == b.name) return &b;
    }
    return nullptr;
}

Imu6Chip::Imu6Chip(const ChipBuild& build, ChipSettings settings, Clock clock)
    : build_(build), settings_(settings), clock_(std::move(clock)), whoami_(build.whoami) {
    noiseState_ = settings_.world.seed;
    // resetRegisters arms resetBusy_ with the configured busy reads; clearing it afterwards makes
    // a newly built chip read as settled, while a reset written by the host stays busy for that
    // many reads of 107.
    resetRegisters();
    resetBusy_ = 0;  // powered up and settled
    // All time marks start at construction, so the first advance makes no samples for time before
    // the chip existed.
    lastSampleUs_ = lastMotionUs_ = lastMasterUs_ = lastFsyncUs_ = now();
    configureExtras();
}

Imu6Chip::~Imu6Chip() {
    {
        std::lock_guard<std::mutex> guard(totalsAtExitLock());
        auto& chips = totalsAtExit();
        for (size_t i = 0; i < chips.size(); ++i) {
            // Unregisters the chip under the list lock, so the exit handler does not reach a
            // destroyed chip.
            if (chips[i] == this) chips.erase(chips.begin() + static_cast<long>(i));
        }
    }
    if (sampleFile_ != nullptr) std::fclose(sampleFile_);
}

uint64_t Imu6Chip::now() const {
    // An injected clock takes precedence; otherwise microseconds of the steady clock, which never
    // goes back.
    if (clock_) return clock_();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Zeroes every register, puts the build's reset value into 107, and reloads the world's per-axis
// codes (at 80-82 or 0-2, by build). It also writes each 16-bit accel offset big-endian into the
// pairs 119/120, 122/123 and 125/126. Bank 1 and the FIFO are cleared, and resetBusy_ is rearmed.
void Imu6Chip::resetRegisters() {
    for (uint8_t& r : regs_) r = 0;
    regs_[kPwrMgmt1] = build_.resetValue;
    recordLengths_.clear();
    const World& w = settings_.world;
    const uint8_t gyroCodes = build_.olderRecord ? kGyroCodesOlder : kGyroCodesNewer;
    for (int i = 0; i < 3; ++i) {
        regs_[kAccelCodes + i] = w.accelCodes[i];
        regs_[gyroCodes + i] = w.gyroCodes[i];
        regs_[kAccelOffsets[i]] = static_cast<uint8_t>(static_cast<uint16_t>(w.accelOffsets[i]) >> 8);
        regs_[kAccelOffsets[i] + 1] = static_cast<uint8_t>(w.accelOffsets[i]);
    }
    for (uint8_t& r : bank1_) r = 0;
    fifo_.clear();
    resetBusy_ = settings_.resetBusyReads;
}

// Awake needs both the sleep and reset bits of 107 clear and no busy reads left.
bool Imu6Chip::awakeLocked() const { return (regs_[kPwrMgmt1] & (kSleepBit | kResetBit)) == 0 && resetBusy_ == 0; }
// The accelerometer counts as on unless all of bits 3-5 of 108 are set; anyAxisOn needs any of
// bits 0-5 clear, and the gyro elsewhere uses bits 0-2.
bool Imu6Chip::accelOnLocked() const { return (regs_[kPwrMgmt2] & 0x38) != 0x38; }
bool Imu6Chip::anyAxisOnLocked() const { return (regs_[kPwrMgmt2] & 0x3F) != 0x3F; }

bool Imu6Chip::armed() const {
    // Armed needs both top bits of 105 and the top three bits of 56 set.
    return (regs_[kIntelCtrl] & 0xC0) == 0xC0 && (regs_[kIntEnable] & 0xE0) == 0xE0;
}

void Imu6Chip::advance() {
    const uint64_t t = now();
    tickFsync(t);
    // Asleep or with every axis off, time passes without samples, and the marks jump to now so
    // that waking up does not emit a backlog.
    if (!awakeLocked() || !anyAxisOnLocked()) {
        tickMasterAlone(t);
        lastSampleUs_ = t;
        lastMotionUs_ = t;
        return;
    }
    if (t < lastSampleUs_) lastSampleUs_ = t;  // a clock that went back makes no samples
    if (t < lastMotionUs_) lastMotionUs_ = t;
    // The period is (1 + divider) ms in microseconds: divider 9 gives 10000 us. Each whole period
    // elapsed yields one sample stamped at its own due time, so a 25 ms gap gives two samples and
    // leaves 5 ms pending.
    const uint64_t period = (1u + regs_[kSmplrtDiv]) * 1000u;
    while (t - lastSampleUs_ >= period) {
        lastSampleUs_ += period;
        sampleOnce(lastSampleUs_);
    }
    lastMasterUs_ = t;
    if (settings_.motionEveryMs != 0) {
        const uint64_t every = uint64_t{settings_.motionEveryMs} * 1000;
        // The mark advances even while disarmed, so missed periods are not replayed once the chip
        // is armed; each due period sets status bits 5-7.
        while (t - lastMotionUs_ >= every) {
            lastMotionUs_ += every;
            if (armed() && accelOnLocked()) regs_[kIntStatus] |= 0xE0;
        }
    }
}

int16_t Imu6Chip::noise() {
    const uint16_t amplitude = settings_.world.noise;
    // Zero amplitude returns without stepping the state, so the sequence only moves while noise is
    // on.
    if (amplitude == 0) return 0;
    // xorshift32: the same seed gives the same sequence on every run.
    uint32_t x = noiseState_ != 0 ? noiseState_ : 1;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noiseState_ = x;
    // Gives a value in [-amplitude, +amplitude]: amplitude 3 takes x mod 7, giving 0..6, and
    // subtracts 3.
    return static_cast<int16_t>(static_cast<int32_t>(x % (2u * amplitude + 1)) - amplitude);
}

// The gyro range as a divider of the 250 dps scale: codes 0-3 in bits 3-4 of 27 (250 to 2000 dps);
// the chip with the extras has its code in bits 2-4, where 5, 6 and 7 are 31.25, 62.5 and 125 dps.
double Imu6Chip::gyroRangeDivider() const {
    // The older layout uses bits 3-4: code 2 gives divider 4, that is 1000 dps.
    if (!build_.extras) return double(1 << ((regs_[kGyroConfig] >> 3) & 3));
    const int code = (regs_[kGyroConfig] >> 2) & 7;
    if (code <= 3) return double(1 << code);
    if (code == 4) return 1.0;  // no range of its own: the 250 dps scale
    // Codes 5-7 give 1/8, 1/4 and 1/2, so the counts per dps grow as the range narrows.
    return 1.0 / double(1 << (8 - code));
}

Sample Imu6Chip::measure(uint64_t atUs) {
    const World& w = settings_.world;
    Sample s{};
    s.timeUs = atUs;
    const int accelFs = (regs_[kAccelConfig] >> 3) & 3;
    const double gyroDiv = gyroRangeDivider();
    // Accel full-scale code 2 gives 16384 / 4 = 4096 counts per g, so gravity 1.0 reads 4096 plus
    // a quarter of bias and noise; bias, noise and self-test response are all given at the finest
    // range and divided by the range.
    const double lsbPerG = 16384.0 / (1 << accelFs);
    // About 131.07 counts per dps at divider 1: a rate of 10 dps gives 1310 after truncation.
    const double lsbPerDps = 32768.0 / 250.0 / gyroDiv;
    const bool accelOn = accelOnLocked();
    const bool gyroOn = (regs_[kPwrMgmt2] & 0x07) != 0x07;
    // Noise is drawn for both sensors on every axis even when one is off, so the sequence for a
    // seed does not depend on power settings.
    for (int i = 0; i < 3; ++i) {
        // x, y and z use bits 7, 6 and 5 of both config registers; a set bit adds that axis's
        // self-test response.
        const uint8_t stBit = static_cast<uint8_t>(0x80 >> i);  // bit 7 = x
        double a = w.gravity[i] * lsbPerG + (w.accelBias[i] + noise()) / double(1 << accelFs);
        if (regs_[kAccelConfig] & stBit) a += w.accelResponse[i] / double(1 << accelFs);
        double g = w.rate[i] * lsbPerDps + (w.gyroBias[i] + noise()) / gyroDiv;
        if (regs_[kGyroConfig] & stBit) g += w.gyroResponse[i] / gyroDiv;
        // A sensor that is off reads 0 on every axis.
        s.accel[i] = accelOn ? saturate16(a) : 0;
        s.gyro[i] = gyroOn ? saturate16(g) : 0;
    }
    s.temperature = w.temperature;
    return s;
}

void Imu6Chip::sampleOnce(uint64_t atUs) {
    ++samples_;
    ++totals_.samples;
    const Sample sample = measure(atUs);
    if (masterOnLocked()) masterCycle(false);
    // Every sample sets data ready (status bit 0), whether or not it reaches the FIFO.
    regs_[kIntStatus] |= 0x01;
    // A record is appended only when bit 6 of 106 enables the FIFO and register 35 selects some
    // content.
    if ((regs_[kUserCtrl] & 0x40) != 0 && regs_[kFifoEn] != 0) appendRecord(sample);
    if (keepSamples_ != 0) {
        // Keeps at most keepSamples_ samples, dropping the oldest first.
        if (kept_.size() == keepSamples_) kept_.erase(kept_.begin());
        kept_.push_back(sample);
    }
    if (sampleFile_ != nullptr) {
        // Back-dates the wall time by how long ago the sample was due, because catch-up samples in
        // advance are measured after their due time.
        const uint64_t wall = wallClockUs() - (now() - atUs);
        std::fprintf(sampleFile_, "%llu %d %d %d %d %d %d %d\n", static_cast<unsigned long long>(wall),
                     sample.accel[0], sample.accel[1], sample.accel[2], sample.temperature, sample.gyro[0],
                     sample.gyro[1], sample.gyro[2]);
        std::fflush(sampleFile_);
    }
}

// Must agree byte for byte with appendRecord for the same content byte. On the older layout, 0x08
// gives 6 + 2 = 8 bytes, because temperature is added when either bit 3 or bit 4 is set, and 0x18
// gives 14. On the newer one, 0x88 gives 8 plus the compass part.
uint32_t Imu6Chip::recordSizeLocked() const {
    const uint8_t c = regs_[kFifoEn];
    uint32_t size = 0;
    if (c & 0x08) size += 6;
    if (build_.olderRecord) {
        if (c & 0x18) size += 2;
        if (c & 0x10) size += 6;
    } else {
        if (c & 0x80) size += 2;
        if (c & 0x40) size += 2;
        if (c & 0x20) size += 2;
        if (c & 0x10) size += 2;
        size += compassPartSize();
    }
    return size;
}

void Imu6Chip::appendRecord(const Sample& sample) {
    const uint8_t content = regs_[kFifoEn];
    std::vector<uint8_t> rec;
    if (content & 0x08) for (int16_t v : sample.accel) putBe16(rec, v);
    if (build_.olderRecord) {
        if (content & 0x18) putBe16(rec, sample.temperature);
        if (content & 0x10) for (int16_t v : sample.gyro) putBe16(rec, v);
    } else {
        if (content & 0x80) putBe16(rec, sample.temperature);
        if (content & 0x40) putBe16(rec, sample.gyro[0]);
        if (content & 0x20) putBe16(rec, sample.gyro[1]);
        if (content & 0x10) putBe16(rec, sample.gyro[2]);
        appendCompassPart(rec);
    }
    // Capacity is checked against the whole record, so the FIFO never holds a partial record; a
    // dropped record still counts as a sample.
    if (fifo_.size() + rec.size() > settings_.fifoCapacity) {
        regs_[kIntStatus] |= 0x11;  // overflow, with data ready: the new record is dropped
        ++totals_.overflows;
        return;
    }
    ++totals_.records;
    fifo_.insert(fifo_.end(), rec.begin(), rec.end());
    // Per-record lengths back the count in records and let readOne tell when a record has been
    // fully drained.
    recordLengths_.push_back(static_cast<uint32_t>(rec.size()));
}

// Counts every attempted transfer and then checks, in order, the one-shot number from
// failTransfer, a register failing both ways, a register failing reads only, and the blanket read
// or write switch.
bool Imu6Chip::faulted(bool isWrite, uint8_t reg) {
    ++transfers_;
    if (failAt_ != 0 && transfers_ == failAt_) return true;
    if (failRegister_ >= 0 && failRegister_ == reg) return true;
    if (!isWrite && failReadRegister_ >= 0 && failReadRegister_ == reg) return true;
    return isWrite ? failWrites_ : failReads_;
}

void Imu6Chip::record(bool isWrite, uint8_t reg, const uint8_t* data, uint32_t n) {
    Transfer t{isWrite, reg, std::vector<uint8_t>(data, data + n), now()};
    // An oversized transfer is noted as a violation but still goes ahead.
    if (n > settings_.maxTransfer) {
        violations_.push_back(std::string(isWrite ? "write" : "read") + " of " + std::to_string(n) +
                              " bytes at register " + std::to_string(reg) + " above the maximum of " +
                              std::to_string(settings_.maxTransfer));
    }
    if (!tracePath_.empty()) {
        // The trace file is opened for append and closed for each transfer, so each line is on
        // disk once the transfer returns.
        if (FILE* f = std::fopen(tracePath_.c_str(), "a")) {
            std::fprintf(f, "%llu %c 0x%02x", static_cast<unsigned long long>(t.timeUs), isWrite ? 'W' : 'R', reg);
            for (uint8_t b : t.bytes) std::fprintf(f, " %02x", b);
            std::fprintf(f, "\n");
            std::fclose(f);
        }
    }
    trace_.push_back(std::move(t));
}

uint8_t Imu6Chip::readOne(uint8_t reg) {
    if (inBank1(reg)) return bank1_[reg];
    // On the extras build, register 66 clears on read, like the status register.
    if (build_.extras && reg == 66) {
        const uint8_t v = regs_[66];
        regs_[66] = 0;
        return v;
    }
    if (build_.memory && reg == kMemPort) return memoryRead();
    switch (reg) {
        case kPwrMgmt1:
            // While busy, each read of 107 reports only the reset bit and counts resetBusy_ down;
            // with resetNeverCompletes the bit stays set however many reads follow.
            if (settings_.resetNeverCompletes || resetBusy_ > 0) {
                if (resetBusy_ > 0) --resetBusy_;
                return kResetBit;
            }
            return regs_[kPwrMgmt1];
        case kIntStatus: {
            const uint8_t v = regs_[kIntStatus];
            regs_[kIntStatus] = 0;
            return v;
        }
        case kFifoData:
            if (fifo_.empty()) {
                ++underflows_;
                ++totals_.underflows;
                // An empty FIFO reads 0xFF and counts an underflow instead of failing the
                // transfer.
                return 0xFF;
            } else {
                const uint8_t v = fifo_.front();
                fifo_.pop_front();
                // The read that takes a record's last byte drops its length entry, so the count in
                // records falls only once a record is fully read.
                if (!recordLengths_.empty() && --recordLengths_.front() == 0) recordLengths_.pop_front();
                return v;
            }
        case kWhoami: return whoami_;
        default: return regs_[reg];
    }
}

void Imu6Chip::writeOne(uint8_t reg, uint8_t value) {
    if (inBank1(reg)) {
        if (reg == kPwrMgmt1) {
            // The byte is still stored in bank 1; only the violation is noted.
            violations_.push_back("write of register 107 while bank 1 is selected");
        }
        bank1_[reg] = value;
        return;
    }
    if (build_.memory && reg == kMemPort) {
        memoryWrite(value);
        return;
    }
    switch (reg) {
        case kPwrMgmt1:
            if (value & kResetBit) {
                // A reset bit wipes everything, and the written value is not stored, so 107 ends
                // at the build's reset value.
                resetRegisters();
                return;
            }
            regs_[reg] = value;
            return;
        case kUserCtrl: {
            // Bit 2 resets the FIFO and its record lengths, and it is never stored.
            if (value & 0x04) {
                fifo_.clear();
                recordLengths_.clear();
            }
            const uint8_t before = regs_[reg];
            regs_[reg] = static_cast<uint8_t>(value & ~0x04);
            // Only a 0-to-1 change of bit 5 while awake runs a master cycle, and of bit 7 runs the
            // program, so rewriting the same value triggers nothing.
            if (build_.extras && (before & 0x20) == 0 && (value & 0x20) != 0 && awakeLocked()) masterCycle(true);
            if (build_.memory && (before & 0x80) == 0 && (value & 0x80) != 0) runProgram();
            return;
        }
        case kIntStatus:
        case kFifoCountH:
        case kFifoCountL:
        case kWhoami:
            return;  // read-only
        case kFifoData:
            return;  // the host does not feed the FIFO
        default:
            regs_[reg] = value;
    }
}

bool Imu6Chip::read(uint8_t reg, uint8_t* out, uint32_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    BusTime busTime(totals_);
    advance();
    // A faulted transfer still advances time and counts in transfers_, but it touches no register,
    // totals or trace.
    if (faulted(false, reg)) return false;
    ++totals_.reads;
    totals_.readBytes += n;
    if (reg == kIntStatus) {
        ++totals_.statusReads;
        const uint64_t t = now();
        // The first status read only stamps the time; the gap is measured from each later one, and
        // a clock that did not move forward records nothing.
        if (lastStatusReadUs_ != 0 && t > lastStatusReadUs_) {
            totals_.maxStatusGapUs = std::max(totals_.maxStatusGapUs, t - lastStatusReadUs_);
        }
        lastStatusReadUs_ = t;
    }
    if (reg == kFifoCountH) ++totals_.countReads;
    if (reg == kFifoData) {
        ++totals_.fifoReads;
        totals_.fifoBytes += n;
    }
    // The FIFO count is one snapshot per transfer, in the build's unit: bytes, or the records
    // as they were written (a record partly read still counts).
    const uint32_t shown = static_cast<uint32_t>(build_.fifoCountInBytes ? fifo_.size() : recordLengths_.size());
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t r = isPort(reg) ? reg : static_cast<uint8_t>(reg + i);
        if (r == kFifoCountH) {
            out[i] = static_cast<uint8_t>(shown >> 8);
        } else if (r == kFifoCountL) {
            out[i] = static_cast<uint8_t>(shown);
        } else {
            out[i] = readOne(r);
        }
    }
    record(false, reg, out, n);
    return true;
}

bool Imu6Chip::write(uint8_t reg, const uint8_t* data, uint32_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    BusTime busTime(totals_);
    advance();
    if (faulted(true, reg)) return false;
    ++totals_.writes;
    totals_.writeBytes += n;
    // Recorded before the bytes are applied, so the trace keeps the data as sent.
    record(true, reg, data, n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t r = isPort(reg) ? reg : static_cast<uint8_t>(reg + i);
        // Checked per byte against the current 107, so in one burst any bytes after one that
        // clears the sleep bit are no longer flagged.
        const bool asleepNow = (regs_[kPwrMgmt1] & kSleepBit) != 0;
        if (build_.writesNeedAwake && asleepNow && !awakeSafe(r)) {
            violations_.push_back("write of register " + std::to_string(r) + " while asleep");
        }
        writeOne(r, data[i]);
    }
    // The register dump is refreshed after every successful write, and not after reads.
    dumpRegisters();
    return true;
}

void Imu6Chip::dumpRegisters() {
    if (registersPath_.empty()) return;
    if (FILE* f = std::fopen(registersPath_.c_str(), "w")) {
        for (int r = 0; r < 256; ++r) std::fprintf(f, "%02x%c", regs_[r], (r % 16 == 15) ? '\n' : ' ');
        std::fclose(f);
    }
}

void Imu6Chip::failRegister(int reg) {
    std::lock_guard<std::mutex> guard(lock_);
    failRegister_ = reg;
}

void Imu6Chip::failTransfer(uint64_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    // Counts from now: failTransfer(1) fails the very next transfer, and later ones pass again; 0
    // disarms.
    failAt_ = n == 0 ? 0 : transfers_ + n;
}

void Imu6Chip::failWrites(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    failWrites_ = on;
}

void Imu6Chip::failReadsOf(int reg) {
    std::lock_guard<std::mutex> guard(lock_);
    failReadRegister_ = reg;
}

void Imu6Chip::failReads(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    failReads_ = on;
}

void Imu6Chip::setResetNeverCompletes(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_.resetNeverCompletes = on;
}

void Imu6Chip::setWhoami(uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    whoami_ = value;
}

bool Imu6Chip::motion(uint8_t axes) {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    // Returns false and leaves the status untouched unless the chip is armed, awake and has its
    // accelerometer on.
    if (!armed() || !awakeLocked() || !accelOnLocked()) return false;
    if (axes & 1) regs_[kIntStatus] |= 0x80;
    if (axes & 2) regs_[kIntStatus] |= 0x40;
    if (axes & 4) regs_[kIntStatus] |= 0x20;
    // True when any of the three axis bits was asked for: x, y and z set status bits 7, 6 and 5.
    return (axes & 7) != 0;
}

void Imu6Chip::overflowNow() {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    // Sets the overflow and data-ready bits and counts an overflow without dropping anything from
    // the FIFO.
    regs_[kIntStatus] |= 0x11;
    ++totals_.overflows;
}

void Imu6Chip::setWorld(const World& world) {
    std::lock_guard<std::mutex> guard(lock_);
    advance();  // samples already due were measured in the old world
    settings_.world = world;
    // Reseeding makes the noise sequence restart from the new world's seed.
    noiseState_ = world.seed;
}

World Imu6Chip::world() {
    std::lock_guard<std::mutex> guard(lock_);
    return settings_.world;
}

void Imu6Chip::setFifoCapacity(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_.fifoCapacity = bytes;
}

void Imu6Chip::keepSamples(size_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    // Changing the limit discards the samples already kept; 0 stops keeping samples.
    keepSamples_ = n;
    kept_.clear();
}

std::vector<Sample> Imu6Chip::samplesKept() {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    return kept_;
}

Totals Imu6Chip::totals() {
    std::lock_guard<std::mutex> guard(lock_);
    return totals_;
}

uint32_t Imu6Chip::recordSize() {
    std::lock_guard<std::mutex> guard(lock_);
    return recordSizeLocked();
}

void Imu6Chip::setSampleFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (sampleFile_ != nullptr) std::fclose(sampleFile_);
    sampleFile_ = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
}

void Imu6Chip::setTotalsFile(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        totalsPath_ = path;
    }
    // The function-local static registers the exit handler once per process, however many chips
    // ask.
    static const bool registered = (std::atexit(writeTotalsAtExit), true);
    (void)registered;
    // Each call appends this chip to the exit list.
    std::lock_guard<std::mutex> guard(totalsAtExitLock());
    totalsAtExit().push_back(this);
}

void Imu6Chip::writeTotals() {
    std::lock_guard<std::mutex> guard(lock_);
    // A chip with no totals path writes nothing.
    if (totalsPath_.empty()) return;
    if (FILE* f = std::fopen(totalsPath_.c_str(), "w")) {
        const Totals& t = totals_;
        // model_us reports busNs in whole microseconds.
        std::fprintf(f,
                     "reads %llu\nwrites %llu\nread_bytes %llu\nwrite_bytes %llu\nstatus_reads %llu\n"
                     "count_reads %llu\nfifo_reads %llu\nfifo_bytes %llu\nsamples %llu\nrecords %llu\n"
                     "overflows %llu\nunderflows %llu\nmodel_us %llu\nmax_status_gap_us %llu\n",
                     static_cast<unsigned long long>(t.reads), static_cast<unsigned long long>(t.writes),
                     static_cast<unsigned long long>(t.readBytes), static_cast<unsigned long long>(t.writeBytes),
                     static_cast<unsigned long long>(t.statusReads), static_cast<unsigned long long>(t.countReads),
                     static_cast<unsigned long long>(t.fifoReads), static_cast<unsigned long long>(t.fifoBytes),
                     static_cast<unsigned long long>(t.samples), static_cast<unsigned long long>(t.records),
                     static_cast<unsigned long long>(t.overflows), static_cast<unsigned long long>(t.underflows),
                     static_cast<unsigned long long>(t.busNs / 1000),
                     static_cast<unsigned long long>(t.maxStatusGapUs));
        std::fclose(f);
    }
}

uint8_t Imu6Chip::reg(uint8_t r) {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    // Reads the raw value without readOne's side effects: the status is not cleared and the FIFO
    // is not popped.
    return r == kWhoami ? whoami_ : regs_[r];
}

void Imu6Chip::setReg(uint8_t r, uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    // Stores the raw byte without advance or writeOne's behaviour, so writing 107 here never
    // resets and no violation is noted.
    regs_[r] = value;
}

std::vector<Transfer> Imu6Chip::trace() {
    std::lock_guard<std::mutex> guard(lock_);
    return trace_;
}

void Imu6Chip::clearTrace() {
    std::lock_guard<std::mutex> guard(lock_);
    trace_.clear();
}

std::vector<std::string> Imu6Chip::violations() {
    std::lock_guard<std::mutex> guard(lock_);
    return violations_;
}

uint32_t Imu6Chip::fifoBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    return static_cast<uint32_t>(fifo_.size());
}

uint32_t Imu6Chip::underflows() {
    std::lock_guard<std::mutex> guard(lock_);
    return underflows_;
}

bool Imu6Chip::asleep() {
    std::lock_guard<std::mutex> guard(lock_);
    return !awakeLocked();
}

bool Imu6Chip::accelSampling() {
    std::lock_guard<std::mutex> guard(lock_);
    return awakeLocked() && accelOnLocked();
}

bool Imu6Chip::gyroSampling() {
    std::lock_guard<std::mutex> guard(lock_);
    return awakeLocked() && (regs_[kPwrMgmt2] & 0x07) != 0x07;
}

bool Imu6Chip::accelCycle() {
    std::lock_guard<std::mutex> guard(lock_);
    // Bit 5 of 107 as stored, whether or not the chip is awake.
    return (regs_[kPwrMgmt1] & 0x20) != 0;
}

bool Imu6Chip::gyroCycle() {
    std::lock_guard<std::mutex> guard(lock_);
    // Bit 7 of register 30 as stored.
    return (regs_[30] & 0x80) != 0;
}

uint64_t Imu6Chip::samples() {
    std::lock_guard<std::mutex> guard(lock_);
    advance();
    return samples_;
}

void Imu6Chip::setOutputFiles(const std::string& tracePath, const std::string& registersPath) {
    std::lock_guard<std::mutex> guard(lock_);
    tracePath_ = tracePath;
    registersPath_ = registersPath;
    // Writes the register dump at once, so the file exists before the first write.
    dumpRegisters();
}

// words[0] names the build; the rest are bare flags or key=value settings. A key=value is first
// offered to applyExtrasWord and, if unknown there, to the chip keys below. A bare word other than
// resetnever, compassnever and dead, or an empty value, throws.
std::unique_ptr<Imu6Chip> makeChip(const std::vector<std::string>& words) {
    if (words.empty()) throw std::invalid_argument("imu6: expected a chip build");
    const ChipBuild* build = chipBuild(words[0]);
    if (build == nullptr) throw std::invalid_argument("imu6: unknown chip build '" + words[0] + "'");
    ChipSettings settings;
    World& world = settings.world;
    int whoami = -1;
    int failReg = -1;
    std::string trace, regs, samples, totals;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        const size_t eq = w.find('=');
        const std::string key = w.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
        if (key == "resetnever" && eq == std::string::npos) {
            settings.resetNeverCompletes = true;
        } else if (eq == std::string::npos && (key == "compassnever" || key == "dead")) {
            (key == "dead" ? settings.programDead : settings.compass.neverReady) = true;
        } else if (eq != std::string::npos && !value.empty() && applyExtrasWord(settings, key, value)) {
            // a setting of the extras or the memory
        } else if (eq == std::string::npos || value.empty()) {
            throw std::invalid_argument("imu6: bad setting '" + w + "'");
        } else if (key == "whoami") {
            const unsigned long v = parseNumber(value);
            if (v > 0xFF) throw std::invalid_argument("imu6: whoami above 0xFF");
            whoami = static_cast<int>(v);
        } else if (key == "resetreads") {
            settings.resetBusyReads = static_cast<int>(parseNumber(value));
        } else if (key == "motion") {
            settings.motionEveryMs = static_cast<uint32_t>(parseNumber(value));
        } else if (key == "maxtransfer") {
            settings.maxTransfer = static_cast<uint32_t>(parseNumber(value));
        } else if (key == "trace") {
            trace = value;
        } else if (key == "regs") {
            regs = value;
        } else if (key == "samples") {
            samples = value;
        } else if (key == "totals") {
            totals = value;
        } else if (key == "fifo") {
            settings.fifoCapacity = static_cast<uint32_t>(parseNumber(value));
        } else if (key == "failreg") {
            const unsigned long v = parseNumber(value);
            if (v > 0xFF) throw std::invalid_argument("imu6: failreg above 0xFF");
            failReg = static_cast<int>(v);
        } else if (key == "gravity" || key == "rate") {
            const auto t = triple(value);
            // Gravity is in g and rate in degrees per second, as measure scales them.
            for (int k = 0; k < 3; ++k) (key == "gravity" ? world.gravity : world.rate)[k] = parseReal(t[k]);
        } else if (key == "temp") {
            const long v = parseSigned(value);
            if (v < -32768 || v > 32767) throw std::invalid_argument("imu6: temp outside 16 bits");
            world.temperature = static_cast<int16_t>(v);
        } else if (key == "noise") {
            world.noise = static_cast<uint16_t>(parseNumber(value));
        } else if (key == "seed") {
            world.seed = static_cast<uint32_t>(parseNumber(value));
        } else if (key == "accelcodes" || key == "gyrocodes") {
            const auto t = triple(value);
            for (int k = 0; k < 3; ++k) {
                const unsigned long v = parseNumber(t[k]);
                if (v > 0xFF) throw std::invalid_argument("imu6: a code is one byte");
                (key == "accelcodes" ? world.accelCodes : world.gyroCodes)[k] = static_cast<uint8_t>(v);
            }
        } else if (key == "accelst" || key == "gyrost") {
            const auto t = triple(value);
            for (int k = 0; k < 3; ++k) {
                (key == "accelst" ? world.accelResponse : world.gyroResponse)[k] =
                    static_cast<int32_t>(parseSigned(t[k]));
            }
        } else {
            throw std::invalid_argument("imu6: unknown setting '" + key + "'");
        }
    }
    // whoami, the output files, the totals file and failreg are applied after construction,
    // through the same locked setters a test would use.
    auto chip = std::make_unique<Imu6Chip>(*build, settings);
    if (whoami >= 0) chip->setWhoami(static_cast<uint8_t>(whoami));
    if (!trace.empty() || !regs.empty()) chip->setOutputFiles(trace, regs);
    if (!samples.empty()) chip->setSampleFile(samples);
    if (!totals.empty()) chip->setTotalsFile(totals);
    if (failReg >= 0) chip->failRegister(failReg);
    return chip;
}

}  // namespace imu6sim
