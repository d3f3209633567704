/*
 * Simulates a sensor hub chip on a register bus for tests. Each bus access is first mapped to a
 * bank and register, then served from two register banks, a memory window (flash, SRAM, DMA
 * control blocks, an oscillator counter), four byte FIFOs, or an IMU driven by small scripts in
 * memory. Host commands written into FIFO 0 as 14-byte packets are parsed by runCommands or by the
 * text firmware, and they change per-sensor Stream state. Answers come back as frames in FIFO 1,
 * or in the slave queue in secondary mode. update() runs before each successful access and emits
 * the periodic data frames that are due by the clock. Knobs inject faults, and protocol misuse is
 * recorded in violations_ instead of failing the access.
 */
#include "sim/shub/hub_chip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace hubsim {

namespace {

// The hub's own view of the packet protocol (kept apart from the host driver's codec so that a
// fault shared by both cannot hide).
constexpr uint8_t kHead = 0xEF;
constexpr uint8_t kFoot = 0xBE;
// Every packet is 14 bytes: head byte at 0 and foot byte at 13. A frame of count packets carries 6
// + 10 x (count - 1) payload bytes.
constexpr uint8_t kPkt = 14;

// Command packets by code 0..20 (17 and 18 carry 7; 6 and 10 carry 4; 8, 16 and 20 carry 2).
uint8_t commandPackets(uint8_t code) {
    // Codes above 20 give 0, which runCommands treats as an unknown command. For example, code 6
    // takes 4 packets, so 6 + 3 x 10 = 36 payload bytes.
    switch (code) {
    case 6: case 10: return 4;
    case 8: case 16: case 20: return 2;
    case 17: case 18: return 7;
    default: return code <= 20 ? 1 : 0;
    }
}

// Response packets by code (7: 4; 9, 11, 16: 2; 18: 7; 17 and 20 have no response).
uint8_t responsePackets(uint8_t code) {
    // A count of 0 makes answer() build an empty frame, so nothing reaches any FIFO.
    switch (code) {
    case 7: return 4;
    case 9: case 11: case 16: return 2;
    case 18: return 7;
    case 17: case 20: return 0;
    default: return code <= 20 ? 1 : 0;
    }
}

// Data packets by hub sensor number; custom numbers without a count, 26..30 and 64+ take 7.
uint8_t dataPackets(uint8_t sensor) {
    // Bit 7 is masked off first, so both forms of a sensor number get the same count. Every id
    // from 32 upward takes 7, and the ids below 32 not listed take 1.
    const uint8_t id = sensor & 0x7F;
    if (id == 11 || id == 14 || id == 15 || id == 16 || id == 20) return 2;
    if (id >= 26 && id <= 30) return 7;
    if (id >= 32) return 7;
    return 1;
}

// Little-endian: 0x11223344 is stored as 44 33 22 11.
void put32(uint32_t v, uint8_t* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Packets of one frame: byte 1 and the first packet's bytes 2..6 given; the payload spreads over
// bytes 7..12 of the first packet and 3..12 of each later one.
std::vector<uint8_t> framePackets(uint8_t byte1, const uint8_t head[5], uint8_t count,
                                  const std::vector<uint8_t>& payload) {
    // The buffer starts zeroed and at() yields 0 past the payload's end, so short payloads are
    // padded. In a later packet i, byte 3 + k holds payload byte 10i - 4 + k: packet 1 carries
    // bytes 6..15 and packet 2 carries bytes 16..25.
    std::vector<uint8_t> out(static_cast<size_t>(count) * kPkt, 0);
    auto at = [&](size_t k) -> uint8_t { return k < payload.size() ? payload[k] : 0; };
    for (uint8_t i = 0; i < count; ++i) {
        uint8_t* p = out.data() + i * kPkt;
        p[0] = kHead;
        p[13] = kFoot;
        p[1] = byte1;
        if (i == 0) {
            std::memcpy(p + 2, head, 5);
            for (int k = 0; k < 6; ++k) p[7 + k] = at(k);
        } else {
            // The packet index in byte 2 is what runCommands checks with (q[2] & 7) == i.
            p[2] = i;
            for (int k = 0; k < 10; ++k) p[3 + k] = at(10u * i - 4 + k);
        }
    }
    return out;
}

// Memory map used by readMemory, writeMemory and memory(). Flash sits at 0..kMemSize and SRAM at
// kSramBase with the same size. The DMA control blocks run from kDmaBase up to and including the
// done byte at kDmaDone, which is offset 0x100. The oscillator counter takes four bytes.
constexpr uint32_t kSramBase = 0x20000000;
constexpr uint32_t kMemSize = 0x10000;
constexpr uint32_t kDmaBase = 0x40002000;
constexpr uint32_t kDmaDone = 0x40002100;
constexpr uint32_t kOscCounter = 0x50020004;
// Bits of the flash config register: kFlashWindow lets window reads see flash, and kFlashIfrnDis
// must be set before a mass erase or a violation is recorded.
constexpr uint8_t kFlashCfg = 252;
constexpr uint8_t kFlashWindow = 0x10;
constexpr uint8_t kFlashIfrnDis = 0x02;
constexpr uint8_t kFlashErase = 124;
constexpr uint8_t kDmaStatus = 125;
// A script runs when kScriptRun is written with exactly 1 while kScriptCtrl bit 7 is set. Its
// results are then read from kScriptResult.
constexpr uint8_t kScriptCtrl = 160;
constexpr uint8_t kScriptRun = 4;
constexpr uint8_t kScriptPtr = 185;
constexpr uint8_t kScriptResult = 42;
constexpr size_t kImuFifoMax = 4096;

// Standard reflected CRC-32 with all-ones initial value and final inversion. 0u - (crc & 1) is all
// ones when the low bit is set, so the polynomial is XORed without a branch.
uint32_t crc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A multi-byte access to a stream register does not advance the register. A burst at 116 therefore
// moves n memory bytes, one at 120 moves n FIFO bytes, and one at kScriptResult gives n script
// bytes.
bool isStream(uint8_t bank, uint8_t reg) {
    return bank == 0 && (reg == 116 || reg == 120 || reg == kScriptResult);
}

void putBe16(int32_t v, std::deque<uint8_t>& out) {
    // The value saturates to the int16 range and is stored big-endian: 40000 gives 7F FF, and -1
    // gives FF FF.
    const int32_t c = std::max(-32768, std::min(32767, v));
    const uint16_t u = static_cast<uint16_t>(c);
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
}

}  // namespace

uint32_t trimValue(uint8_t code) {
    // Code 1 gives 2620 and code 2 gives floor(2620 x 1.01) = 2646. Each step raises the value by
    // about 1 %.
    return code == 0 ? 0 : static_cast<uint32_t>(std::floor(2620.0 * std::pow(1.01, code - 1)));
}

HubChip::HubChip(Knobs knobs, Clock clock) : knobs_(std::move(knobs)), clock_(std::move(clock)) {
    // Flash starts in the erased state 0xFF and SRAM starts zeroed. startUs_ is the origin that
    // oscCounter counts from.
    flash_.assign(kMemSize, 0xFF);
    sram_.assign(kMemSize, 0);
    startUs_ = now();
    for (const auto& [key, bytes] : knobs_.configs) setConfig(key.first, key.second, bytes);
    resetRegisters();
    imuReset();
}

// For each FIFO i in 0..3, register 0xD7 - i holds the capacity code that capacity() decodes. FIFO
// 0 gets the smaller code 0x3F and the others get 0x7F.
void HubChip::resetRegisters() {
    std::memset(regs_, 0, sizeof(regs_));
    regs_[0][0] = knobs_.whoami;
    for (uint8_t i = 0; i < 4; ++i) {
        regs_[0][0xE7 - i] = 13;
        regs_[0][0xD7 - i] = i == 0 ? 0x3F : 0x7F;
        regs_[0][0xDF - i] = 0x0F;
    }
    regs_[0][0xE7 - 1] = knobs_.fifo1PktCode;
    if (knobs_.textFirmware) {
        regs_[0][0xE7 - 1] = 0;     // 1-byte packets: the count is in bytes
        regs_[0][0xD7 - 1] = 0xFF;  // 4095 bytes
    }
}

// The first failAfter_ accesses pass, and then failCount_ accesses fail. For example, with
// failAfter_ 2 and failCount_ 1, only the third access fails. A failed access skips update,
// logging and all effects.
bool HubChip::failNow() {
    if (failCount_ == 0) return false;
    if (failAfter_ > 0) {
        --failAfter_;
        return false;
    }
    --failCount_;
    return true;
}

// In SPI mode, bit 1 of the bank byte supplies register bit 7. Bus register 0x10 with bank byte 2
// therefore reaches bank 0, register 0x90. In both modes, bit 0 of the bank byte picks the bank.
void HubChip::logicalAddress(uint8_t busReg, uint8_t* bank, uint8_t* reg) const {
    if (knobs_.spi) {
        *bank = bankByte_ & 1;
        *reg = static_cast<uint8_t>(busReg | ((bankByte_ & 2) ? 0x80 : 0));
    } else {
        *bank = bankByte_ & 1;
        *reg = busReg;
    }
}

void HubChip::checkStrict(uint8_t bank, uint8_t reg, bool write) {
    // This check only records the access. The access itself still goes ahead.
    if (!knobs_.strict || bank != 0 || (regs_[0][6] & 0x04) == 0) return;
    if (reg == 112 || reg == 116 || reg == 117 || reg == 118 || reg == 120) {
        char text[80];
        std::snprintf(text, sizeof(text), "%s of register %u while LP_EN is set", write ? "write" : "read", reg);
        violations_.push_back(text);
    }
}

bool HubChip::read(uint8_t busReg, uint8_t* out, uint32_t n) {
    if (failNow()) return false;
    update();
    uint8_t bank = 0, reg = 0;
    logicalAddress(busReg, &bank, &reg);
    checkStrict(bank, reg, false);
    // Each burst read of memory data is recorded by its start address and length.
    if (bank == 0 && reg == 116 && busReg != 127) memReads_.emplace_back(memAddr_, n);
    for (uint32_t i = 0; i < n; ++i) {
        // Bus register 127 returns the bank byte in any bank, without being decoded.
        out[i] = busReg == 127 ? bankByte_ : readOne(bank, reg);
        if (!isStream(bank, reg)) ++reg;
    }
    log_.push_back(BusEntry{bankByte_, busReg, false, std::vector<uint8_t>(out, out + n)});
    return true;
}

bool HubChip::write(uint8_t busReg, const uint8_t* data, uint32_t n) {
    if (failNow()) return false;
    update();
    // The entry is logged before the write takes effect, so a write to 127 is logged with the old
    // bank byte.
    log_.push_back(BusEntry{bankByte_, busReg, true, std::vector<uint8_t>(data, data + n)});
    if (busReg == 127) {
        // In a multi-byte write to 127, the last byte wins.
        if (n > 0) bankByte_ = data[n - 1];
        ++writeCounts_[127];
        return true;
    }
    uint8_t bank = 0, reg = 0;
    logicalAddress(busReg, &bank, &reg);
    checkStrict(bank, reg, true);
    // The count is kept only under the burst's first register.
    ++writeCounts_[static_cast<uint16_t>(bank << 8 | reg)];
    if (bank == 0 && reg == 116) memWrites_.emplace_back(memAddr_, std::vector<uint8_t>(data, data + n));
    for (uint32_t i = 0; i < n; ++i) {
        writeOne(bank, reg, data[i]);
        if (!isStream(bank, reg)) ++reg;
    }
    return true;
}

uint32_t HubChip::writeCount(uint8_t bank, uint8_t reg) const {
    // Register 127 is counted under one key whatever the bank, matching how write() counts it.
    auto it = writeCounts_.find(reg == 127 ? 127 : static_cast<uint16_t>(bank << 8 | reg));
    return it == writeCounts_.end() ? 0 : it->second;
}

uint32_t HubChip::capacity(uint8_t fifo) const {
    const uint8_t code = regs_[0][0xD7 - fifo];
    // capacity = 2^(code >> 5) x ((code & 31) + 1) x packet size - 1. Code 0x3F gives 64 packets
    // and 0x7F gives 256. Code 0xFF with 1-byte packets gives 4096 - 1 = 4095 bytes.
    return (1u << (code >> 5)) * ((code & 31u) + 1u) * pktSize(fifo) - 1u;
}

uint16_t HubChip::countReg(uint8_t fifo) const {
    // In secondary mode FIFO 3 holds raw 6-byte records, so its count is in those records. A FIFO
    // with 20 bytes there reads as 3, rounded down.
    const uint32_t unit = (fifo == 3 && secondary_) ? 6 : pktSize(fifo);
    uint32_t packets = static_cast<uint32_t>(fifos_[fifo].size()) / unit;
    // countLimit only caps what FIFOs 1..3 report. Their contents stay the same.
    if (fifo != 0 && knobs_.countLimit > 0) packets = std::min(packets, knobs_.countLimit);
    return static_cast<uint16_t>(std::min<uint32_t>(packets, 0xFFFF));
}

uint8_t HubChip::readOne(uint8_t bank, uint8_t reg) {
    if (bank == 1) return regs_[1][reg];
    // The low two bits of register 117 select the FIFO that registers 118..120 count and read.
    const uint8_t sel = regs_[0][117] & 3;
    switch (reg) {
    case 6:
        // Bit 7 reads as set for resetBusyReads reads after a soft reset. With resetStuck, it
        // stays set after any soft reset.
        if (resetReadsLeft_ > 0 || (softResets_ > 0 && knobs_.resetStuck)) {
            if (resetReadsLeft_ > 0) --resetReadsLeft_;
            return regs_[0][6] | 0x80;
        }
        return regs_[0][6];
    case 25:
        // Bit 1 is set while FIFO 1 holds bytes, and bit 3 while FIFO 3 does.
        return static_cast<uint8_t>((fifos_[1].empty() ? 0 : 0x02) | (fifos_[3].empty() ? 0 : 0x08));
    case 32: {
        const uint8_t v = regs_[0][32];
        // Bit 6, which the watchdog service sets, is cleared by reading. The value from before the
        // clear is returned.
        regs_[0][32] &= static_cast<uint8_t>(~0x40);
        return v;
    }
    case kScriptResult: {
        if (scriptResult_.empty()) return 0;
        const uint8_t b = scriptResult_.front();
        scriptResult_.pop_front();
        return b;
    }
    case kFlashErase:
        // With eraseStuck this path never clears the stored bit 7, so the erase looks busy
        // forever. Otherwise the first read after the busy reads clears it.
        if (eraseReadsLeft_ > 0 || (knobs_.eraseStuck && (regs_[0][kFlashErase] & 0x80))) {
            if (eraseReadsLeft_ > 0) --eraseReadsLeft_;
            return regs_[0][kFlashErase] | 0x80;
        }
        regs_[0][kFlashErase] &= 0x7F;
        return regs_[0][kFlashErase];
    case kDmaStatus:
        // dmaBusy_ only stays true when dmaStuck has made runDma return early.
        return static_cast<uint8_t>((regs_[0][kDmaStatus] & 0xFE) | (dmaBusy_ ? 0 : 1));
    case 116: {
        const uint8_t b = readMemory(memAddr_);
        ++memAddr_;
        return b;
    }
    case 118: return static_cast<uint8_t>(countReg(sel) >> 8);
    case 119: return static_cast<uint8_t>(countReg(sel));
    case 120: {
        // FIFO 0 is write-only for the host. Reading it, or reading an empty FIFO, returns 0 with
        // no violation.
        if (sel == 0 || fifos_[sel].empty()) return 0;
        const uint8_t b = fifos_[sel].front();
        fifos_[sel].pop_front();
        return b;
    }
    default:
        return regs_[0][reg];
    }
}

void HubChip::writeOne(uint8_t bank, uint8_t reg, uint8_t v) {
    if (bank == 1) {
        regs_[1][reg] = v;
        // Bit 7 drains FIFO 0 only while the M0 runs and drainFifo0 is set, and the bit is then
        // cleared as the acknowledgement. Text firmware consumes FIFO 0 on each data write
        // instead.
        if (reg == 38 && (v & 0x80) && !knobs_.textFirmware) {
            if (m0Running_ && knobs_.drainFifo0) {
                runCommands();
                regs_[1][38] &= 0x7F;
            }
        }
        // Every watchdog request is counted. The request is only served, by setting bank 0
        // register 32 bit 6, while the M0 runs and watchdogHung is off.
        if (reg == 38 && (v & 0x40)) {
            ++watchdogRequests_;
            if (m0Running_ && !knobs_.watchdogHung) {
                regs_[0][32] |= 0x40;
                regs_[1][38] &= static_cast<uint8_t>(~0x40);
            }
        }
        return;
    }
    switch (reg) {
    case 2: {
        regs_[0][2] = v;
        const bool wasRunning = m0Running_;
        m0Running_ = (v & 0x08) != 0;  // bit 3 runs the M0; clearing it halts the firmware
        // On the rising edge the text firmware starts and consumes any bytes already waiting in
        // FIFO 0.
        if (knobs_.textFirmware && m0Running_ && !wasRunning) {
            text_.start(now());
            runTextCommands();
        }
        return;
    }
    case 6:
        if (v & 0x80) {
            softReset();
        } else {
            regs_[0][6] = v;
        }
        return;
    case 112: case 113: case 114: case 115:
        regs_[0][reg] = v;
        // memAddr_ is rebuilt big-endian from all four registers on each write. Increments made by
        // data accesses are not written back. A later write to 115 alone therefore starts again
        // from the stored 112..114.
        memAddr_ = static_cast<uint32_t>(regs_[0][112]) << 24 | static_cast<uint32_t>(regs_[0][113]) << 16 |
                   static_cast<uint32_t>(regs_[0][114]) << 8 | regs_[0][115];
        return;
    case 116:
        writeMemory(memAddr_, v);
        ++memAddr_;
        return;
    case kScriptRun:
        regs_[0][kScriptRun] = v;
        // The script runs only if the value is exactly 1 and kScriptCtrl bit 7 is set.
        if (v == 1 && (regs_[0][kScriptCtrl] & 0x80)) runScript();
        return;
    case kFlashErase:
        regs_[0][kFlashErase] = v;
        if (v & 0x80) {
            // The erase still goes ahead after this violation is recorded.
            if ((regs_[0][kFlashCfg] & kFlashIfrnDis) == 0) violations_.push_back("mass erase without FLASH_IFRN_DIS");
            std::fill(flash_.begin(), flash_.end(), 0xFF);
            ++massErases_;
            flashEvents_.push_back("mass erase");
            eraseReadsLeft_ = knobs_.eraseBusyReads;
        }
        return;
    case 120: {
        const uint8_t sel = regs_[0][117] & 3;
        // Data writes are accepted only while FIFO 0 is selected. Any other selection drops the
        // byte.
        if (sel != 0) {
            violations_.push_back("write of FIFO data while FIFO " + std::to_string(sel) + " is selected");
            return;
        }
        // FIFO 0 refuses a byte once it holds capacity(0) bytes, so it keeps at most capacity -
        // 1... rather, it keeps up to capacity(0) bytes, one fewer than pushFifo's limit allows.
        if (fifos_[0].size() >= capacity(0)) {
            violations_.push_back("FIFO 0 overflow");
            return;
        }
        fifos_[0].push_back(v);
        if (knobs_.textFirmware) runTextCommands();
        return;
    }
    case 253:
        regs_[0][253] = v;
        // The debug flag is cleared only by a soft reset.
        if (v == 5) m0Debug_ = true;
        return;
    default:
        // Writes to 0xDC..0xDF are also logged per FIFO: 0xDF logs for FIFO 0 and 0xDC for FIFO 3.
        if (reg >= 0xDC && reg <= 0xDF) wmWrites_[0xDF - reg].push_back(v);
        regs_[0][reg] = v;
        return;
    }
}

void HubChip::softReset() {
    ++softResets_;
    // Register 117 is saved before resetRegisters zeroes it. It is restored unless
    // resetClearsSelect is set, in which case the bank byte returns to 0 instead. Flash, SRAM,
    // configs_ and the IMU are left as they are.
    const uint8_t select = regs_[0][117];
    resetRegisters();
    for (auto& f : fifos_) f.clear();
    streams_.clear();
    dmaBusy_ = false;
    eraseReadsLeft_ = 0;
    std::memset(dma_, 0, sizeof(dma_));
    scriptResult_.clear();
    m0Running_ = false;
    m0Debug_ = false;
    text_.reset();
    resetReadsLeft_ = knobs_.resetBusyReads;
    if (!knobs_.resetClearsSelect) {
        regs_[0][117] = select;
    } else {
        bankByte_ = 0;
    }
}

uint8_t HubChip::readMemory(uint32_t address) {
    // Flash reads as 0 unless the flash window bit is set.
    if (address < kMemSize) return (regs_[0][kFlashCfg] & kFlashWindow) ? flash_[address] : 0;
    if (address >= kDmaBase && address <= kDmaDone) return dma_[address - kDmaBase];
    if (address >= kOscCounter && address < kOscCounter + 4) {
        // The counter reads inverted and little-endian: kOscCounter + 1 gives bits 8..15 of
        // ~counter.
        return static_cast<uint8_t>(~oscCounter() >> (8 * (address - kOscCounter)));
    }
    return memory(address, 1)[0];
}

void HubChip::writeMemory(uint32_t address, uint8_t v) {
    // The window cannot write flash. Only DMA and setMemory change it.
    if (address < kMemSize) {
        violations_.push_back("memory-window write into flash");
        return;
    }
    const uint32_t zpuAt = zpuLoadAddress_ & 0x7FFFFFFFu;
    // Bytes written into the pending load image are marked, which the verify step of loadCommand
    // uses when no image is known.
    if (address >= zpuAt && address - zpuAt < zpuWritten_.size()) zpuWritten_[address - zpuAt] = true;
    if (address >= kDmaBase && address <= kDmaDone) {
        dma_[address - kDmaBase] = v;
        const uint32_t off = address - kDmaBase;
        // Writing offset 10 of a control block starts that channel. For example, 0x4000204A is
        // offset 74, and 74 % 32 = 10, so channel 2 starts.
        if (off < 0x100 && off % 32 == 10) runDma(static_cast<uint8_t>(off / 32));
        return;
    }
    setMemory(address, {v});
}

uint32_t HubChip::oscCounter() const {
    const uint64_t us = now() - startUs_;
    // For example, with oscHz 32768, 0.5 s after construction the counter reads oscStart + 16384.
    return static_cast<uint32_t>(knobs_.oscStart + us * knobs_.oscHz / 1000000u);
}

void HubChip::runDma(uint8_t channel) {
    const uint8_t* b = dma_ + 32 * channel;
    // Each control block is little-endian, with the source at 0, the destination at 4 and the
    // count at 12. Bytes 8..11 must hold fixed values, and the transfer still runs when they do
    // not.
    const uint32_t src = get32(b), dst = get32(b + 4), count = get32(b + 12);
    if (b[8] != 0x02 || b[9] != 0x80 || b[11] != 0x27 || b[10] != 0x06) {
        violations_.push_back("DMA started with an unexpected control block");
    }
    dmaBusy_ = true;
    if (knobs_.dmaStuck) return;
    // The checks run in 64-bit arithmetic, so a large count cannot wrap past the bounds. The
    // source must lie in SRAM and the destination in flash.
    if (src < kSramBase || src - kSramBase + uint64_t{count} > kMemSize || uint64_t{dst} + count > kMemSize) {
        violations_.push_back("DMA outside SRAM to flash");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t v = sram_[src - kSramBase + i];
            if (knobs_.dmaCorrupt && i == count / 2) v ^= 0x5A;
            // For example, 0xF0 programmed over 0x0F leaves 0x00, so a page must be erased first.
            flash_[dst + i] &= v;  // programming only clears bits
        }
    }
    // The event, the done bit and the status bit are still produced when the range check fails.
    flashEvents_.push_back("dma " + std::to_string(channel) + " " + std::to_string(count));
    dmaBusy_ = false;
    dma_[0x100] |= static_cast<uint8_t>(1u << channel);
    regs_[0][kDmaStatus] |= 1;
}

void HubChip::loadCommand(const std::vector<uint8_t>& p, std::vector<uint8_t>& a) {
    // p[1] is the subcommand and bytes 2..5 hold the little-endian size. Subcommand 1 starts a
    // load and answers the load address in a[2..5]. Subcommand 3 verifies the load.
    const uint32_t size = get32(p.data() + 2);
    if (p[1] == 1) {
        zpuLoadAddress_ = knobs_.zpuAddress;
        zpuLoadSize_ = size;
        zpuWritten_.assign(size, false);
        // A hub that keeps the image itself (bit 31) has it in place already.
        if ((zpuLoadAddress_ & 0x80000000u) && !knobs_.zpuImage.empty()) {
            setMemory(zpuLoadAddress_ & 0x7FFFFFFFu, knobs_.zpuImage);
        }
        put32(zpuLoadAddress_, a.data() + 2);
    } else if (p[1] == 3) {
        const uint32_t at = zpuLoadAddress_ & 0x7FFFFFFFu;
        const bool inPlace = (zpuLoadAddress_ & 0x80000000u) != 0;
        const std::vector<uint8_t>& expected = knobs_.zpuImage;
        // Without a knob image, n comes from the size given at load start.
        const uint32_t n = expected.empty() ? zpuLoadSize_ : static_cast<uint32_t>(expected.size());
        const std::vector<uint8_t> held = memory(at, n);
        bool good = false;
        if (!expected.empty()) {
            good = held == expected;
        } else {
            good = inPlace || std::all_of(zpuWritten_.begin(), zpuWritten_.end(), [](bool b) { return b; });
        }
        // Success answers 0. Failure answers the CRC-32 of the bytes actually held, and other
        // subcommands leave a[2..5] zero.
        put32(good ? 0 : crc32(held), a.data() + 2);
    }
}

// Scripts: 0x30, (n - 1) | 0x10 with the register and n data bytes then 0xB7 (write), or
// (n - 1) | 0x20 with the register, 0x80, 0xB7 (read).
void HubChip::runScript() {
    // The script address is composed from registers 185..187 exactly as written here, and 32 bytes
    // are read there from flash or SRAM.
    const uint32_t at = static_cast<uint32_t>(regs_[0][kScriptPtr]) << 24 |
                        static_cast<uint32_t>(regs_[0][kScriptPtr + 1]) << 8 | regs_[0][kScriptPtr + 2];
    const std::vector<uint8_t> sc = memory(at, 32);
    ++scriptsRun_;
    // The low nibble is n - 1, so a script moves 1..16 bytes. For example, 30 11 6B 00 01 B7
    // writes 0 to IMU register 107 and 1 to register 108.
    const uint8_t n = static_cast<uint8_t>((sc[1] & 0x0F) + 1);
    // Bits 4..5 must hold exactly one of 0x10 (write) and 0x20 (read).
    if (sc[0] != 0x30 || (sc[1] & 0x30) == 0 || (sc[1] & 0x30) == 0x30) {
        violations_.push_back("malformed IMU script");
        return;
    }
    uint8_t r = sc[2];
    if (sc[1] & 0x10) {
        if (sc[3u + n] != 0xB7) violations_.push_back("IMU write script without its end byte");
        imuWrites_.emplace_back(r, std::vector<uint8_t>(sc.begin() + 3, sc.begin() + 3 + n));
        for (uint8_t i = 0; i < n; ++i) {
            imuWrite(r, sc[3u + i]);
            // IMU register 116 is its FIFO data, so the script does not advance past it.
            if (r != 116) ++r;
        }
        return;
    }
    if (sc[3] != 0x80 || sc[4] != 0xB7) violations_.push_back("IMU read script without 0x80 0xB7");
    // A read script replaces the earlier result, which the host then streams out of kScriptResult.
    scriptResult_.clear();
    for (uint8_t i = 0; i < n; ++i) {
        scriptResult_.push_back(imuRead(r));
        if (r != 116) ++r;
    }
}

void HubChip::imuReset() {
    // Runs at construction and on an IMU reset write, but not on a soft reset. Gyro trim goes to
    // IMU registers 0..2 and accel trim to 13..15.
    std::memset(imu_, 0, sizeof(imu_));
    for (int i = 0; i < 3; ++i) {
        imu_[i] = knobs_.gyroTrim[i];
        imu_[13 + i] = knobs_.accelTrim[i];
    }
    imuFifo_.clear();
}

uint8_t HubChip::imuRead(uint8_t r) {
    switch (r) {
    // Registers 114 and 115 give the FIFO byte count, high byte first.
    case 114: return static_cast<uint8_t>(imuFifo_.size() >> 8);
    case 115: return static_cast<uint8_t>(imuFifo_.size());
    case 116: {
        if (imuFifo_.empty()) return 0;
        const uint8_t b = imuFifo_.front();
        imuFifo_.pop_front();
        return b;
    }
    default: return imu_[r];
    }
}

void HubChip::imuWrite(uint8_t r, uint8_t v) {
    // The reset write itself is not stored.
    if (r == 107 && (v & 0x80)) {
        imuReset();
        return;
    }
    if (r == 106 && (v & 0x04)) imuFifo_.clear();
    // A pulse needs 0 to be written while register 35 still holds 0x78, so the old value is tested
    // before it is stored.
    if (r == 35 && v == 0 && imu_[35] == 0x78) imuPulse();
    imu_[r] = v;
}

// The pulse on register 35 stands for the time in which the IMU stores its records (10 by default).
void HubChip::imuPulse() {
    // Nothing is recorded unless bit 6 of register 106 enables the FIFO.
    if (knobs_.imuFifoEmpty || (imu_[106] & 0x40) == 0) return;
    // 0xE0 in register 27 or 28 adds the knob shift to the gyro or accel values.
    const bool gyroSt = imu_[27] == 0xE0, accelSt = imu_[28] == 0xE0;
    // Each record is 12 bytes, accel x, y, z then gyro x, y, z as saturated big-endian int16.
    // Recording stops before a record would pass 4096 bytes.
    for (uint32_t k = 0; k < knobs_.imuRecordsPerPulse && imuFifo_.size() + 12 <= kImuFifoMax; ++k) {
        for (int i = 0; i < 3; ++i) putBe16(knobs_.accelBias[i] + (accelSt ? knobs_.accelShift[i] : 0), imuFifo_);
        for (int i = 0; i < 3; ++i) putBe16(knobs_.gyroBias[i] + (gyroSt ? knobs_.gyroShift[i] : 0), imuFifo_);
    }
}

std::vector<uint8_t> HubChip::memory(uint32_t address, uint32_t n) const {
    // Addresses outside flash and SRAM read as 0.
    std::vector<uint8_t> out(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = address + i;
        if (a < kMemSize) {
            out[i] = flash_[a];
        } else if (a >= kSramBase && a - kSramBase < kMemSize) {
            out[i] = sram_[a - kSramBase];
        }
    }
    return out;
}

// Unlike DMA, this overwrites flash bytes directly. Addresses outside both areas are dropped.
void HubChip::setMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        if (a < kMemSize) {
            flash_[a] = bytes[i];
        } else if (a >= kSramBase && a - kSramBase < kMemSize) {
            sram_[a - kSramBase] = bytes[i];
        }
    }
}

void HubChip::pushFifo(uint8_t fifo, const std::vector<uint8_t>& bytes) {
    fifo &= 3;
    // An oversized frame is dropped whole and never split. A frame that fills the FIFO exactly to
    // capacity is accepted.
    if (fifos_[fifo].size() + bytes.size() > capacity(fifo)) {
        violations_.push_back("FIFO " + std::to_string(fifo) + " overflow: frame lost");
        return;
    }
    fifos_[fifo].insert(fifos_[fifo].end(), bytes.begin(), bytes.end());
}

void HubChip::emitFrame(const std::vector<uint8_t>& packets, bool answer) {
    if (!secondary_ || answer) {
        pushFifo(1, packets);
        return;
    }
    // In secondary mode, data frames go to slave_ one packet per message, each prefixed by a 0
    // byte. A trailing partial packet is skipped. Answers always go to FIFO 1.
    for (size_t i = 0; i + kPkt <= packets.size(); i += kPkt) {
        std::vector<uint8_t> message(1, 0);
        message.insert(message.end(), packets.begin() + static_cast<long>(i),
                       packets.begin() + static_cast<long>(i + kPkt));
        slave_.push_back(std::move(message));
    }
}

void HubChip::queueDataFrame(uint8_t sensor, uint8_t status, uint8_t accuracy, uint32_t tick,
                             const std::vector<uint8_t>& payload) {
    // Accuracy goes in bits 3..4 and status in bits 5..6, so accuracy 3 with status 0 gives 0x18.
    // The tick follows little-endian.
    uint8_t head[5] = {static_cast<uint8_t>((accuracy & 3) << 3 | (status & 3) << 5)};
    put32(tick, head + 1);
    // The answer of a get-data command comes back the way every answer does.
    emitFrame(framePackets(sensor & 0xBF, head, dataPackets(sensor), payload), status == 3);
}

void HubChip::answer(uint8_t sensor, uint8_t code, const std::vector<uint8_t>& payload) {
    // answers_ counts every call, including dropped ones, so dropAnswerNumber N drops the Nth
    // answer. dropAnswers drops the next k answers after that.
    if (++answers_ == knobs_.dropAnswerNumber) return;
    if (knobs_.dropAnswers > 0) {
        --knobs_.dropAnswers;
        return;
    }
    if (knobs_.answerOtherSensor >= 0) sensor = static_cast<uint8_t>(knobs_.answerOtherSensor);
    const uint8_t head[5] = {0, code, 0, 0, 0};
    // Byte 1 carries the sensor with bit 6 set, and the code lands in packet byte 3.
    emitFrame(framePackets(static_cast<uint8_t>(sensor | 0x40), head, responsePackets(code), payload), true);
}

std::vector<uint8_t> HubChip::sample(uint8_t sensor, uint32_t index) const {
    const uint8_t packets = dataPackets(sensor);
    // The payload is deterministic, so tests can check it. It is made of 16-bit little-endian
    // words equal to (sensor & 0x3F) x 100 + index x 3 + word number. Sensor 1 at index 2 with one
    // packet gives 6 bytes: 106, 107, 108.
    std::vector<uint8_t> out(6u + 10u * (packets - 1u), 0);
    for (size_t k = 0; k + 1 < out.size(); k += 2) {
        const uint16_t v = static_cast<uint16_t>((sensor & 0x3F) * 100 + index * 3 + k / 2);
        out[k] = static_cast<uint8_t>(v);
        out[k + 1] = static_cast<uint8_t>(v >> 8);
    }
    return out;
}

bool HubChip::enabled(uint8_t sensor) const {
    // find() is used so that a query never creates a stream.
    auto it = streams_.find(sensor);
    return it != streams_.end() && it->second.on;
}

uint32_t HubChip::periodUs(uint8_t sensor) const {
    auto it = streams_.find(sensor);
    return it == streams_.end() ? 0 : it->second.periodUs;
}

void HubChip::runTextCommands() {
    // While the M0 is halted, bytes wait in FIFO 0 until it starts.
    if (!m0Running_) return;
    while (!fifos_[0].empty()) {
        const uint8_t b = fifos_[0].front();
        fifos_[0].pop_front();
        text_.onByte(b, now());
    }
}

void HubChip::update() {
    if (!m0Running_) return;
    const uint64_t t = now();
    if (knobs_.textFirmware) {
        // The text firmware keeps its own timing, so no data frames come from streams_.
        text_.update(t);
        return;
    }
    for (auto& [sensor, st] : streams_) {
        if (!st.on || st.periodUs == 0) continue;
        // A host that stopped polling for long gets the latest samples only, as a hub FIFO would.
        if (t > st.nextUs + 64ull * st.periodUs) st.nextUs = t - 64ull * st.periodUs;
        while (st.nextUs <= t) {
            // In secondary mode, sensor 40 puts 6 raw bytes into FIFO 3 instead of a frame.
            if ((sensor & 0x3F) == 40 && secondary_) {
                std::vector<uint8_t> raw = sample(sensor, st.samples);
                raw.resize(6);
                pushFifo(3, raw);
            } else {
                // The frame carries the tick of its scheduled time, not of now.
                queueDataFrame(sensor, 0, 3, ticks(st.nextUs), sample(sensor, st.samples));
            }
            ++st.samples;
            st.nextUs += st.periodUs;
        }
    }
}

void HubChip::runCommands() {
    auto& f0 = fifos_[0];
    while (f0.size() >= kPkt) {
        uint8_t p[kPkt];
        std::copy(f0.begin(), f0.begin() + kPkt, p);
        // The first packet needs head, foot, byte 1 bit 6 and a zero index. A bad packet is
        // dropped alone and parsing goes on.
        if (p[0] != kHead || p[13] != kFoot || (p[1] & 0x40) == 0 || (p[2] & 7) != 0) {
            violations_.push_back("FIFO 0: bad command packet dropped");
            f0.erase(f0.begin(), f0.begin() + kPkt);
            continue;
        }
        Command c{static_cast<uint8_t>(p[1] & 0xBF), p[3], {}};
        const uint8_t count = commandPackets(c.code);
        // An unknown code, or a command whose packets have not all arrived, flushes all of FIFO 0.
        // A command split across two drains is therefore lost.
        if (count == 0 || f0.size() < static_cast<size_t>(count) * kPkt) {
            violations_.push_back("FIFO 0: incomplete or unknown command " + std::to_string(c.code));
            f0.clear();
            return;
        }
        c.payload.assign(p + 7, p + 13);
        for (uint8_t i = 1; i < count; ++i) {
            const uint8_t* q = nullptr;
            uint8_t buf[kPkt];
            std::copy(f0.begin() + i * kPkt, f0.begin() + (i + 1) * kPkt, buf);
            q = buf;
            // A broken continuation is only recorded. Its bytes still join the payload.
            if (q[0] != kHead || q[13] != kFoot || (q[2] & 7) != i || (q[1] & 0xBF) != c.sensor) {
                violations_.push_back("FIFO 0: broken command continuation");
            }
            c.payload.insert(c.payload.end(), q + 3, q + 13);
        }
        f0.erase(f0.begin(), f0.begin() + count * kPkt);
        commands_.push_back(c);
        execute(c);
    }
}

void HubChip::trace(const std::string& text) {
    // Tracing runs only while the level byte is nonzero. The write index is a byte, so the ring is
    // 256 bytes and wraps, and the index is left just past the last character.
    constexpr uint32_t kLevel = 0x20009EFD - kSramBase;
    constexpr uint32_t kWrite = 0x20009EFE - kSramBase;
    constexpr uint32_t kRing = 0x20009F00 - kSramBase;
    if (sram_[kLevel] == 0) return;
    for (char ch : text) {
        uint8_t& w = sram_[kWrite];
        sram_[kRing + w] = static_cast<uint8_t>(ch);
        w = static_cast<uint8_t>(w + 1);
    }
}

void HubChip::execute(const Command& c) {
    const uint8_t s = c.sensor;
    trace("cmd " + std::to_string(c.code) + " id " + std::to_string(s) + "\n");
    const uint8_t* p = c.payload.data();
    // operator[] creates a default stream for any sensor that is sent a command.
    Stream& st = streams_[s];
    switch (c.code) {
    case 0:
        st.on = false;
        break;
    case 1:
        st.on = true;
        // The first sample comes one period later. A zero period makes update skip the stream.
        st.nextUs = now() + st.periodUs;
        break;
    case 2: case 3: case 10: case 15:
        break;
    case 4:
        queueDataFrame(s, 2, 0, ticks(now()), {});
        break;
    case 5: {
        const uint32_t v = get32(p);
        // Firmware major versions above 4 give the period in microseconds, and older ones give
        // milliseconds. For example, 20 with major 4 becomes 20000 µs.
        st.periodUs = knobs_.fwMajor > 4 ? v : v * 1000;
        st.nextUs = now() + st.periodUs;
        break;
    }
    case 8:
        for (int i = 0; i < 3; ++i) st.bias[i] = static_cast<int32_t>(get32(p + 4 * i));
        break;
    case 9: {
        std::vector<uint8_t> a(12);
        for (int i = 0; i < 3; ++i) put32(static_cast<uint32_t>(st.bias[i]), a.data() + 4 * i);
        answer(s, 9, a);
        break;
    }
    case 11: {
        // The answer layout is 3 version bytes, up to 8 suffix bytes zero-padded, and the CRC
        // little-endian at 11..14. That is 15 bytes, which fits the 2-packet answer of 16.
        std::vector<uint8_t> a(15, 0);
        a[0] = knobs_.fwMajor;
        a[1] = knobs_.fwMinor;
        a[2] = knobs_.fwPatch;
        for (size_t i = 0; i < 8 && i < knobs_.fwSuffix.size(); ++i) a[3 + i] = static_cast<uint8_t>(knobs_.fwSuffix[i]);
        put32(knobs_.fwCrc, a.data() + 11);
        answer(s, 11, a);
        break;
    }
    case 12:
        // This reply is counted against dropAnswers, but not against dropAnswerNumber or answers_.
        if (knobs_.dropAnswers > 0) {
            --knobs_.dropAnswers;
            break;
        }
        queueDataFrame(knobs_.answerOtherSensor >= 0 ? static_cast<uint8_t>(knobs_.answerOtherSensor) : s, 3, 0,
                       ticks(now()), sample(s, st.samples));
        break;
    case 13: {
        std::vector<uint8_t> a(4);
        put32(knobs_.nsPerTick, a.data());
        answer(s, 13, a);
        break;
    }
    case 14: {
        auto it = knobs_.pingAnswers.find(s);
        // Without a knob entry, ids below 64 answer 1, ignoring bit 7.
        answer(s, 14, {static_cast<uint8_t>(it != knobs_.pingAnswers.end() ? it->second : ((s & 0x7F) < 64 ? 1 : 0))});
        break;
    }
    case 16: {
        std::vector<uint8_t> a(6, 0);
        a[0] = p[0];
        a[1] = p[1];
        loadCommand(c.payload, a);
        answer(s, 16, a);
        break;
    }
    case 17: {
        // The stored length is capped at 62, and p + 4 + 62 stays within the 66 payload bytes of a
        // 7-packet command.
        const uint8_t n = std::min<uint8_t>(p[3], 62);
        configs_[{s, p[0], p[1], p[2]}] = std::vector<uint8_t>(p + 4, p + 4 + n);
        break;
    }
    case 18: {
        const auto it = configs_.find({s, p[0], p[1], p[2]});
        std::vector<uint8_t> data = it == configs_.end() ? std::vector<uint8_t>() : it->second;
        // The reply is cut to the requested length. A missing key answers length 0.
        if (data.size() > p[3]) data.resize(p[3]);
        std::vector<uint8_t> a(4 + data.size());
        a[0] = p[0];
        a[1] = p[1];
        a[2] = p[2];
        a[3] = static_cast<uint8_t>(data.size());
        std::copy(data.begin(), data.end(), a.begin() + 4);
        answer(s, 18, a);
        break;
    }
    default:
        // Codes with no case here, 6, 7, 19 and 20, end up as violations even though they parse.
        violations_.push_back("unknown command " + std::to_string(c.code));
        break;
    }
}

}  // namespace hubsim
