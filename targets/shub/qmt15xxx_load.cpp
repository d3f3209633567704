// Images and flash of the sensor hubs: the flash programmed through SRAM, a mass erase and the
// hub's DMA engine; the extended firmware in SRAM; the motion-processor images in memory the
// firmware hands out; compares and the flash dump through the flash read window.
#include <algorithm>

#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "targets/shub/qmt15xxx.h"
#include "targets/shub/qmt15xxx_lp_guard.h"

namespace {

// Register numbers and bit masks of bank 0. The mass-erase bit both starts the erase and is polled
// until the hub clears it again.
constexpr uint8_t kRegFlashErase = 124;
constexpr uint8_t kRegDmaStatus = 125;
constexpr uint8_t kRegFlashCfg = 252;
constexpr uint8_t kFlashEraseMass = 0x80;
constexpr uint8_t kFlashIfrnDis = 0x02;
constexpr uint8_t kFlashReadWindow = 0x10;
constexpr uint8_t kDmaIdle = 0x01;

// Each DMA channel has its own 32-byte register block starting here, so channel 1 lies at
// 0x40002020. The done register holds one bit per channel, taken as bit (channel & 7).
constexpr uint32_t kDmaBlock = 0x40002000;
constexpr uint32_t kDmaBlockSize = 32;
constexpr uint32_t kDmaDone = 0x40002100;
constexpr uint8_t kFlashDmaChannel = 1;
// Passed as the page, but flash_erase only logs the page argument; the sequence it runs is always
// the mass erase.
constexpr uint8_t kEraseAllPages = 255;

// The erase waits at most 10000 polls with 1 ms sleeps. The DMA done bit is polled every 10 ms for
// up to 5 s, and the idle bit every 10 ms for up to 10 s.
constexpr int kErasePolls = 10000;
constexpr uint32_t kErasePollMs = 1;
constexpr uint32_t kDmaPollMs = 10;
constexpr uint32_t kDmaTimeoutMs = 5000;
constexpr uint32_t kIdlePollMs = 10;
constexpr uint32_t kIdleTimeoutMs = 10000;
constexpr uint32_t kFlashReadWaitMs = 100;

// Sub-commands of the load command: 1 asks the firmware for a load address for the given size, 3
// asks for the integrity check result.
constexpr uint8_t kLoadAddress = 1;
constexpr uint8_t kLoadCheck = 3;
constexpr uint32_t kLoadedByHub = 0x80000000u;  // the hub holds the image already: nothing to write

// Polls a one-byte condition every `periodMs` until it holds; -4 once `timeoutMs` passed.
template <typename Read>
int pollUntil(uint32_t periodMs, uint32_t timeoutMs, Read read) {
    // The condition is read before the deadline is checked, so it is read at least once even with
    // a zero timeout. With period 10 and timeout 5000 there are 501 reads and 500 sleeps before
    // the timeout. `waited` counts only sleep time, not bus time. A read error is returned at
    // once.
    for (uint32_t waited = 0;; waited += periodMs) {
        bool done = false;
        const int rc = read(&done);
        if (rc != 0) return rc;
        if (done) return 0;
        if (waited >= timeoutMs) return QEL_ERROR_TIMEOUT;
        qel_sleep_ms(periodMs);
    }
}

// Serialises v little-endian and writes the four bytes through the memory window.
int writeLe32(qel_qmt15xxx_state* s, uint32_t address, uint32_t v) {
    uint8_t b[4];
    qel_write_u32_le(v, b);
    return qel_qmt15xxx_write_mem(s, address, b, 4);
}

// `done` is set even when the read fails, but pollUntil returns the error before looking at it.
int waitDmaIdle(qel_qmt15xxx_state* s) {
    return pollUntil(kIdlePollMs, kIdleTimeoutMs, [s](bool* done) {
        uint8_t v = 0;
        const int rc = qel_qmt15xxx_read_reg(s, 0, kRegDmaStatus, &v, 1);
        *done = (v & kDmaIdle) != 0;
        return rc;
    });
}

// Compares `image` with hub contents read by `read` (chunk, offset, length) in chunks as large as
// the work buffer.
template <typename Read>
int compareChunks(qel_qmt15xxx_state* s, const uint8_t* image, uint32_t size, Read read) {
    // A size of 0 compares equal without needing a buffer. A nonzero size with no work buffer is
    // refused.
    if (size > 0 && (s->buffer == nullptr || s->buffer_size == 0)) return QEL_ERROR_WRONG_SIZE;
    for (uint32_t offset = 0; offset < size;) {
        // For example, a 256-byte buffer and a 600-byte image give chunks of 256, 256 and 88
        // bytes.
        const uint32_t n = std::min(s->buffer_size, size - offset);
        std::fill(s->buffer, s->buffer + n, 0);
        const int rc = read(s->buffer, offset, n);
        if (rc != 0) return rc;
        // A difference gives 1. Callers take a negative result as an error, 0 as identical and 1
        // as a mismatch.
        if (!std::equal(s->buffer, s->buffer + n, image + offset)) return 1;
        offset += n;
    }
    return 0;
}

// The wake runs only if the soft reset succeeded.
int resetAndWake(qel_qmt15xxx_state* s) {
    const int rc = qel_qmt15xxx_soft_reset(s);
    return rc != 0 ? rc : qel_qmt15xxx_wake(s);
}

}  // namespace

// LP_EN stays inhibited from before the first register write until after the poll ends. Every
// return goes through release, so the nesting count drops again on each path.
int qel_qmt15xxx_flash_erase(qel_qmt15xxx_state* s, uint8_t page) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Attempting to erase FLASH page 0x%x...", page);
    Qmt15xxxLpInhibit inhibit(s);
    int rc = inhibit.result();
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_DEBUG, "Inhibiting LP_EN returned %d", rc);
        // release(rc) keeps a negative rc; otherwise it returns the result of the release itself.
        return inhibit.release(rc);
    }
    rc = qel_qmt15xxx_set_reg_bits(s, 0, kRegFlashCfg, kFlashIfrnDis);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_DEBUG, "Setting FLASH_IFRN_DIS in FLASH_CFG register returned %d", rc);
        return inhibit.release(rc);
    }
    rc = qel_qmt15xxx_set_reg_bits(s, 0, kRegFlashErase, kFlashEraseMass);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_DEBUG, "setting FLASH_ERASE_MASS bit in FLASH_ERASE returned %d", rc);
        return inhibit.release(rc);
    }
    // Stays a timeout unless the erase bit reads as clear within the poll budget.
    rc = QEL_ERROR_TIMEOUT;
    for (int i = 0; i < kErasePolls; ++i) {
        uint8_t v = 0;
        const int r = qel_qmt15xxx_read_reg(s, 0, kRegFlashErase, &v, 1);
        // A failed status read ends the wait at once, with the read error returned after
        // releasing.
        if (r != 0) return inhibit.release(r);
        if ((v & kFlashEraseMass) == 0) {
            rc = 0;
            break;
        }
        qel_sleep_ms(kErasePollMs);
    }
    if (rc != 0) qel_msg(QEL_MSG_LEVEL_DEBUG, "Timeout while waiting for MASS ERASE to complete");
    // Released with 0, so the release result stands alone. At the return a timeout still takes
    // precedence over it.
    const int released = inhibit.release(0);
    if (released != 0) qel_msg(QEL_MSG_LEVEL_DEBUG, "Restoring LP_EN returned %d", released);
    return rc != 0 ? rc : released;
}

// Programs the channel's block: source at offset 0, destination at 4, control at 8..9, mode at 11
// and size at 12..15. The start byte at offset 10 goes last. Then it polls the channel's bit in
// the done register. Any failed write stops the sequence before the start byte is written.
int qel_qmt15xxx_dma_transfer(qel_qmt15xxx_state* s, uint8_t channel, uint32_t source, uint32_t destination,
                              uint32_t size) {
    const uint32_t block = kDmaBlock + kDmaBlockSize * channel;
    uint8_t addresses[8];
    qel_write_u32_le(source, addresses);
    qel_write_u32_le(destination, addresses + 4);
    const uint8_t control[2] = {0x02, 0x80};
    const uint8_t mode = 0x27;
    const uint8_t start = 0x06;  // written last: it starts the transfer
    int rc = qel_qmt15xxx_write_mem(s, block, addresses, sizeof addresses);
    if (rc == 0) rc = writeLe32(s, block + 12, size);
    if (rc == 0) rc = qel_qmt15xxx_write_mem(s, block + 8, control, sizeof control);
    if (rc == 0) rc = qel_qmt15xxx_write_mem(s, block + 11, &mode, 1);
    if (rc == 0) rc = qel_qmt15xxx_write_mem(s, block + 10, &start, 1);
    if (rc != 0) return rc;
    // Channel 1 gives bit 0x02. Channel 9 would map to the same bit as channel 1.
    const uint8_t bit = static_cast<uint8_t>(1u << (channel & 7));
    return pollUntil(kDmaPollMs, kDmaTimeoutMs, [s, bit](bool* done) {
        uint8_t v = 0;
        const int r = qel_qmt15xxx_read_mem(s, kDmaDone, &v, 1);
        *done = (v & bit) != 0;
        return r;
    });
}

// The image must fit both the flash and the SRAM staging area. It is first staged at SRAM_BASE,
// then the flash is mass-erased. DMA channel 1 then copies size bytes from SRAM to flash address
// 0, and the function finally waits for the DMA idle bit. Each step runs only if the previous one
// returned 0, and the first error is logged and returned.
int qel_qmt15xxx_flash_image(qel_qmt15xxx_state* s, const uint8_t* image, uint32_t size) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Checking if image fits in memory (limits: %d < %d and < %d)...", size,
            QEL_QMT15XXX_FLASH_SIZE, QEL_QMT15XXX_SRAM_STAGING_SIZE);
    int rc = 0;
    if (size > QEL_QMT15XXX_FLASH_SIZE || size > QEL_QMT15XXX_SRAM_STAGING_SIZE) {
        rc = QEL_ERROR_WRONG_SIZE;
    } else {
        qel_msg(QEL_MSG_LEVEL_DEBUG, "Writing %lu bytes of image to SRAM @ 0x%x...", static_cast<unsigned long>(size),
                QEL_QMT15XXX_SRAM_BASE);
        rc = qel_qmt15xxx_write_mem(s, QEL_QMT15XXX_SRAM_BASE, image, size);
    }
    if (rc == 0) {
        qel_msg(QEL_MSG_LEVEL_DEBUG, "Mass erasing flash...");
        rc = qel_qmt15xxx_flash_erase(s, kEraseAllPages);
    }
    if (rc == 0) {
        qel_msg(QEL_MSG_LEVEL_DEBUG, "Iniating DMA transfer of %lu bytes from 0x%x to 0x%x...",
                static_cast<unsigned long>(size), QEL_QMT15XXX_SRAM_BASE, 0);
        rc = qel_qmt15xxx_dma_transfer(s, kFlashDmaChannel, QEL_QMT15XXX_SRAM_BASE, 0, size);
    }
    if (rc == 0) {
        qel_msg(QEL_MSG_LEVEL_DEBUG, "Waiting for IDLE bit to be set...");
        rc = waitDmaIdle(s);
    }
    if (rc != 0) qel_msg(QEL_MSG_LEVEL_DEBUG, "Error %d !", rc);
    return rc;
}

// A nonzero window sets the read-window bit in FLASH_CFG around a memory-window read at offset. If
// opening fails, nothing is read. A read error takes precedence over an error from closing.
int qel_qmt15xxx_flash_read(qel_qmt15xxx_state* s, uint32_t offset, uint8_t* buf, uint32_t length, int window) {
    int rc = window ? qel_qmt15xxx_set_reg_bits(s, 0, kRegFlashCfg, kFlashReadWindow) : 0;
    if (rc != 0) return rc;
    // This 100 ms wait also runs when window is 0.
    qel_sleep_ms(kFlashReadWaitMs);
    rc = qel_qmt15xxx_read_mem(s, offset, buf, length);
    if (window) {
        // The window is closed again whatever the read gave.
        const int closed = qel_qmt15xxx_clear_reg_bits(s, 0, kRegFlashCfg, kFlashReadWindow);
        if (rc == 0) rc = closed;
    }
    return rc;
}

// Every chunk opens the read window, waits 100 ms and closes it again. A 4096-byte image with a
// 256-byte work buffer therefore spends at least 1.6 s in those waits.
int qel_qmt15xxx_compare_flash(qel_qmt15xxx_state* s, const uint8_t* image, uint32_t size) {
    return compareChunks(s, image, size, [s](uint8_t* chunk, uint32_t offset, uint32_t n) {
        const int rc = qel_qmt15xxx_flash_read(s, offset, chunk, n, 1);
        if (rc != 0) qel_msg(QEL_MSG_LEVEL_ERROR, "Error %d reading %d bytes from FLASH at offset", rc, n);
        return rc;
    });
}

// Chunk n at `offset` is read from address + offset through the memory window, with no flash
// window involved.
int qel_qmt15xxx_compare_mem(qel_qmt15xxx_state* s, uint32_t address, const uint8_t* image, uint32_t size) {
    return compareChunks(s, image, size, [s, address](uint8_t* chunk, uint32_t offset, uint32_t n) {
        const int rc = qel_qmt15xxx_read_mem(s, address + offset, chunk, n);
        if (rc != 0) {
            qel_msg(QEL_MSG_LEVEL_ERROR, "Error %d reading %d bytes from memory address %d", rc, n, address + offset);
        }
        return rc;
    });
}

// Reset and wake come first. Unless forced, an identical flash ends the load with 0 and no reset
// afterwards. Otherwise the image is flashed, optionally verified, and the hub is soft-reset at
// the end.
int qel_qmt15xxx_load_flash(qel_qmt15xxx_state* s, const uint8_t* image, uint32_t size, uint8_t verify,
                            uint8_t force) {
    // Refused before the compare, which would otherwise read past the flash through the window.
    if (size > QEL_QMT15XXX_FLASH_SIZE) {
        qel_msg(QEL_MSG_LEVEL_INFO, "Error %d while flashing image.", QEL_ERROR_WRONG_SIZE);
        return QEL_ERROR_WRONG_SIZE;
    }
    int rc = resetAndWake(s);
    if (rc != 0) return rc;
    if (!force) {
        qel_msg(QEL_MSG_LEVEL_VERBOSE, "Comparing provided image to device's FLASH memory...");
        rc = qel_qmt15xxx_compare_flash(s, image, size);
        // Only a negative result aborts here. A mismatch (1) falls through to flashing.
        if (rc < 0) return rc;
        if (rc == 0) {
            qel_msg(QEL_MSG_LEVEL_INFO, "Provided image identical to device's FLASH memory. Ending load process.");
            return 0;
        }
    }
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Flashing image...");
    rc = qel_qmt15xxx_flash_image(s, image, size);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_INFO, "Error %d while flashing image.", rc);
        return rc;
    }
    if (verify) {
        qel_msg(QEL_MSG_LEVEL_VERBOSE, "Verifying image...");
        rc = qel_qmt15xxx_compare_flash(s, image, size);
        if (rc < 0) return rc;
        // After flashing, any remaining difference is reported as QEL_ERROR_UNSPECIFIED rather
        // than as 1.
        if (rc != 0) {
            qel_msg(QEL_MSG_LEVEL_ERROR, "Image verification failed");
            return QEL_ERROR_UNSPECIFIED;
        }
    }
    rc = qel_qmt15xxx_soft_reset(s);
    if (rc != 0) return rc;
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Flash complete.");
    return 0;
}

// Writes size bytes at SRAM_BASE after reset and wake. It optionally compares them back through
// the memory window and soft-resets the hub last.
int qel_qmt15xxx_load_sram(qel_qmt15xxx_state* s, const uint8_t* image, uint32_t size, uint8_t verify) {
    int rc = resetAndWake(s);
    if (rc != 0) return rc;
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Initiate loading ...");
    rc = qel_qmt15xxx_write_mem(s, QEL_QMT15XXX_SRAM_BASE, image, size);
    if (rc != 0) return rc;
    if (verify) {
        qel_msg(QEL_MSG_LEVEL_VERBOSE, "Verifying image...");
        rc = qel_qmt15xxx_compare_mem(s, QEL_QMT15XXX_SRAM_BASE, image, size);
        if (rc < 0) return rc;
        if (rc != 0) {
            qel_msg(QEL_MSG_LEVEL_ERROR, "Image verification failed");
            return QEL_ERROR_UNSPECIFIED;
        }
    }
    rc = qel_qmt15xxx_soft_reset(s);
    if (rc != 0) return rc;
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Extended FW binary successfully loaded into RAM @ address 0x%x ...",
            QEL_QMT15XXX_SRAM_BASE);
    return 0;
}

// Two round trips through the load command. The first, with the size, returns an address in
// response bytes 4..7 (little-endian). The image is written there unless the firmware flags it as
// already held. The second asks for the check value, which must be 0.
int qel_qmt15xxx_load_zpu(qel_qmt15xxx_state* s, uint8_t who, const uint8_t* image, uint32_t size) {
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Initiate loading...");
    int rc = qel_qmt15xxx_send_load_command(s, who, kLoadAddress, size);
    if (rc != 0) return rc;
    const uint32_t address = qel_read_u32_le(s->resp + 4);
    // An address of 0 means the firmware gave no memory for the image.
    if (address == 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Cannot load %u to memory", size);
        return QEL_ERROR_UNSPECIFIED;
    }
    // With the top bit clear, the image is written at the address exactly as returned.
    if ((address & kLoadedByHub) == 0) {
        qel_msg(QEL_MSG_LEVEL_VERBOSE, "Writing image to memory @ 0x%x...", address);
        rc = qel_qmt15xxx_write_mem(s, address, image, size);
        if (rc != 0) return rc;
    }
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Checking image integrity...");
    rc = qel_qmt15xxx_send_load_command(s, who, kLoadCheck, 0);
    if (rc != 0) return rc;
    const uint32_t check = qel_read_u32_le(s->resp + 4);
    if (check != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "CRC check does not match (got 0x%x vs 0x%x expected)", check, 0);
        return QEL_ERROR_UNSPECIFIED;
    }
    return 0;
}

// Reads the whole flash in one window opening. buf must hold QEL_QMT15XXX_FLASH_SIZE bytes, and
// the memory window splits the read by max_read_size.
int qel_qmt15xxx_dump_flash(qel_qmt15xxx_state* s, uint8_t* buf) {
    return qel_qmt15xxx_flash_read(s, 0, buf, QEL_QMT15XXX_FLASH_SIZE, 1);
}
