#pragma once
// The one interface of a simulated chip, shared by every simulated bus master: the Total Phase
// library (tests/sim/totalphase: Aardvark I2C, Cheetah SPI), the UART-to-SPI bridge board on a
// pseudo-terminal (tests/sim/bridge) and the FTDI library's FT4222 SPI master (tests/sim/ftdi).
// Write a chip or firmware model once against it and every master can reach it.
//
// Two layers
// ----------
//   Register layer: readRegs / writeRegs, a burst of n registers starting at reg. A plain register
//   chip implements only these two; what a register does on access (auto-increment, a FIFO window
//   that pops, a clear-on-read status) is the model's business.
//
//   Bus layer: spiSelect / spiShift for SPI, i2cWrite / i2cRead for I2C: the bytes a master puts
//   on the wire. The defaults hand them to the model's BusDecoder, which turns them into register
//   bursts the way register chips decode them:
//     SPI: the first byte after the chip select goes active holds the read flag in bit 7 and the
//          register in bits 0-6; the bytes after it are the data written, or clock out the data
//          read (a read starts answering with the second byte; the first answers 0x00). A
//          selection split over several shifts continues at the next register.
//     I2C: a write is [register, data...]; its first byte also sets the register pointer that a
//          following read (a repeated start or a plain read) starts at. The pointer advances by
//          the bytes moved and wraps after 0xFF.
//   A model with its own wire protocol (a hub's framed link, a chip whose FIFO is read in pieces
//   with a register byte only at the start) overrides the bus layer instead.
//
// Failing transfers
// -----------------
// Every transfer answers a ChipXfer: how it ended and how many data bytes actually moved. A model
// fails one to prove a driver's error paths:
//   ChipXfer::ok(n)          all n bytes moved.
//   ChipXfer::nack(k)        the chip refused after k data bytes (I2C: the data byte k+1 is not
//                            acknowledged; a read stops there). On SPI, where nothing
//                            acknowledges, the bytes a refused read should have answered come
//                            back as 0xFF (the line floats high) and the shift itself completes.
//   ChipXfer::shortBy(k)     only k of the bytes moved (a short answer; a master reports the count
//                            it got, and its own status for a short transfer).
//   ChipXfer::timeout()      the chip stopped answering (clock stretched until the master gave up,
//                            no answer frame): the master reports its time-out or bus error.
// How each master reports these on its own API is written at the master.
//
// Threads
// -------
// A master calls a model with its own lock held, one call at a time. A model that a test also
// reaches directly (to preset registers or read its trace) locks its own state.
//
// Naming a model
// --------------
// tpsim::registerChipModel (sim/totalphase/tpsim.h) gives a model a name, so that an end-to-end
// run's config (QEL_TPSIM_CONFIG) attaches it by that name.
//
// Everything here is inline: the simulated vendor libraries and the tests that drive them each
// carry their own copy.
#include <cstdint>
#include <cstring>
#include <vector>

namespace qelsim {

// How one transfer ended, and how many data bytes moved.
struct ChipXfer {
    enum Status { Ok, Nack, Short, Timeout };
    Status status = Ok;
    uint32_t count = 0;

    static ChipXfer ok(uint32_t n) { return {Ok, n}; }
    static ChipXfer nack(uint32_t moved = 0) { return {Nack, moved}; }
    static ChipXfer shortBy(uint32_t moved) { return {Short, moved}; }
    static ChipXfer timeout(uint32_t moved = 0) { return {Timeout, moved}; }
    bool isOk() const { return status == Ok; }
};

class ChipModel;

// The register decoding of SPI selections and I2C transactions (see the top of this file), with
// the state it keeps between calls: the position in the current SPI selection and the I2C
// register pointer. One per chip.
class BusDecoder {
public:
    void spiSelect(bool active);
    ChipXfer spiShift(ChipModel& chip, const uint8_t* mosi, uint8_t* miso, uint32_t n);
    ChipXfer i2cWrite(ChipModel& chip, const uint8_t* data, uint32_t n);
    ChipXfer i2cRead(ChipModel& chip, uint8_t* out, uint32_t n);

private:
    uint32_t spiPos_ = 0;  // bytes shifted since the selection started
    uint8_t spiReg_ = 0;
    bool spiRead_ = false;
    uint8_t i2cPointer_ = 0;
};

class ChipModel {
public:
    virtual ~ChipModel() = default;

    // Register layer: a burst of n registers starting at reg.
    virtual ChipXfer readRegs(uint8_t reg, uint8_t* out, uint32_t n) = 0;
    virtual ChipXfer writeRegs(uint8_t reg, const uint8_t* data, uint32_t n) = 0;

    // Bus layer, SPI: the chip select became active (true) or inactive (false); bytes shifted
    // while selected (mosi from the master; miso, which holds 0x00 on entry, filled by the chip).
    virtual void spiSelect(bool active);
    virtual ChipXfer spiShift(const uint8_t* mosi, uint8_t* miso, uint32_t n);

    // Bus layer, I2C: master transactions addressed to this chip.
    virtual ChipXfer i2cWrite(const uint8_t* data, uint32_t n);
    virtual ChipXfer i2cRead(uint8_t* out, uint32_t n);

    // Side lines: the master's GPIO lines changed (direction mask, output values), e.g. the reset
    // and wake lines of a hub wired to an Aardvark of the same device table.
    virtual void gpioChanged(uint8_t direction, uint8_t value);

    // One whole SPI transaction as the masters that select per transfer run it (FT4222, bridge
    // board): select, shift the n bytes, deselect. miso may be null for a write-only transfer.
    ChipXfer spiTransaction(const uint8_t* mosi, uint8_t* miso, uint32_t n);

protected:
    BusDecoder& decoder() { return decoder_; }

private:
    BusDecoder decoder_;
};

// ---- inline definitions ----

namespace chip_detail {
constexpr uint8_t kSpiReadFlag = 0x80;
constexpr uint8_t kSpiRegisterMask = 0x7F;
}  // namespace chip_detail

inline void BusDecoder::spiSelect(bool /*active*/) { spiPos_ = 0; }

inline ChipXfer BusDecoder::spiShift(ChipModel& chip, const uint8_t* mosi, uint8_t* miso,
                                     uint32_t n) {
    uint32_t i = 0;
    if (spiPos_ == 0 && n > 0) {
        spiRead_ = (mosi[0] & chip_detail::kSpiReadFlag) != 0;
        spiReg_ = mosi[0] & chip_detail::kSpiRegisterMask;
        i = 1;
        spiPos_ = 1;
    }
    const uint32_t count = n - i;
    if (count == 0) return ChipXfer::ok(n);
    const uint8_t reg = static_cast<uint8_t>(spiReg_ + (spiPos_ - 1));
    ChipXfer xfer;
    if (spiRead_) {
        xfer = chip.readRegs(reg, miso + i, count);
        if (xfer.status == ChipXfer::Nack) {
            // Nothing drives the line after a refusal: the rest reads as 0xFF.
            const uint32_t moved = xfer.count < count ? xfer.count : count;
            std::memset(miso + i + moved, 0xFF, count - moved);
            xfer = ChipXfer::ok(count);
        }
    } else {
        xfer = chip.writeRegs(reg, mosi + i, count);
        if (xfer.status == ChipXfer::Nack) xfer = ChipXfer::ok(count);  // SPI has no acknowledge
    }
    const uint32_t moved = xfer.count < count ? xfer.count : count;
    spiPos_ += moved;
    return ChipXfer{xfer.status, i + moved};
}

inline ChipXfer BusDecoder::i2cWrite(ChipModel& chip, const uint8_t* data, uint32_t n) {
    if (n == 0) return ChipXfer::ok(0);
    i2cPointer_ = data[0];
    if (n == 1) return ChipXfer::ok(1);
    const ChipXfer xfer = chip.writeRegs(i2cPointer_, data + 1, n - 1);
    const uint32_t moved = xfer.count < n - 1 ? xfer.count : n - 1;
    i2cPointer_ = static_cast<uint8_t>(i2cPointer_ + (xfer.isOk() ? n - 1 : moved));
    return ChipXfer{xfer.status, xfer.isOk() ? n : 1 + moved};
}

inline ChipXfer BusDecoder::i2cRead(ChipModel& chip, uint8_t* out, uint32_t n) {
    if (n == 0) return ChipXfer::ok(0);
    const ChipXfer xfer = chip.readRegs(i2cPointer_, out, n);
    const uint32_t moved = xfer.count < n ? xfer.count : n;
    i2cPointer_ = static_cast<uint8_t>(i2cPointer_ + (xfer.isOk() ? n : moved));
    return ChipXfer{xfer.status, xfer.isOk() ? n : moved};
}

inline void ChipModel::spiSelect(bool active) { decoder_.spiSelect(active); }

inline ChipXfer ChipModel::spiShift(const uint8_t* mosi, uint8_t* miso, uint32_t n) {
    return decoder_.spiShift(*this, mosi, miso, n);
}

inline ChipXfer ChipModel::i2cWrite(const uint8_t* data, uint32_t n) {
    return decoder_.i2cWrite(*this, data, n);
}

inline ChipXfer ChipModel::i2cRead(uint8_t* out, uint32_t n) {
    return decoder_.i2cRead(*this, out, n);
}

inline void ChipModel::gpioChanged(uint8_t /*direction*/, uint8_t /*value*/) {}

inline ChipXfer ChipModel::spiTransaction(const uint8_t* mosi, uint8_t* miso, uint32_t n) {
    uint8_t scratch[64];
    std::vector<uint8_t> big;
    uint8_t* in = miso;
    if (in == nullptr) {
        if (n <= sizeof scratch) {
            in = scratch;
        } else {
            big.assign(n, 0);
            in = big.data();
        }
    }
    std::memset(in, 0, n);
    spiSelect(true);
    const ChipXfer xfer = spiShift(mosi, in, n);
    spiSelect(false);
    return xfer;
}

}  // namespace qelsim
