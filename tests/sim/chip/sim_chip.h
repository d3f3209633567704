#pragma once
// The chip a simulated bridge talks to, as a plain C record so that it can cross the boundary of a
// simulated vendor library: read and write n bytes starting at a register. What a register does
// (auto-increment, FIFO pop) is the model's business.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SimChip {
    void* context;
    void (*read)(void* context, uint8_t reg, uint8_t* out, uint32_t n);
    void (*write)(void* context, uint8_t reg, const uint8_t* data, uint32_t n);
} SimChip;

#ifdef __cplusplus
}

// One SPI transaction against a chip: the first byte shifted out carries the register in bits 0-6
// and the read flag in bit 7; the bytes after it are written (write) or clocked in (read).
// miso[0] answers 0; miso may be null for a write-only transaction.
inline void simChipSpiTransfer(const SimChip& chip, const uint8_t* mosi, uint8_t* miso,
                               uint32_t n) {
    if (n == 0) return;
    const uint8_t reg = mosi[0] & 0x7F;
    const bool isRead = (mosi[0] & 0x80) != 0;
    if (miso != nullptr) miso[0] = 0;
    if (n == 1) return;
    if (isRead) {
        if (miso != nullptr) chip.read(chip.context, reg, miso + 1, n - 1);
    } else {
        chip.write(chip.context, reg, mosi + 1, n - 1);
    }
}
#endif
