// Motion-processor image of the 6-axis chips that have a processor memory: memory access through
// registers 109-111, write with read-back verification, program start, the registers saved and
// restored around the load, and the liveness check of the loaded program.
#include "device/errors.h"
#include "device/platform.h"
#include "targets/imu6/imu6_regs.h"
#include "targets/imu6/imu6_zpu_check.h"
#include "targets/imu6/qel_imu6.h"

using namespace imu6_reg;
using namespace imu6_zpu;

namespace {

constexpr uint32_t kPiece = 16;
constexpr uint32_t kRunMs = 10;

// Registers 107, 106, 25 and 108 as found before the load.
struct ZpuSave {
    uint8_t pwr1, user, div, pwr2;
};

// Each piece of at most 16 bytes, shortened to end at a bank end.
template <typename Piece>
int in_bank_pieces(uint32_t address, uint32_t size, Piece&& piece) {
    for (uint32_t done = 0; done < size;) {
        const uint32_t at = address + done;
        uint32_t n = size - done < kPiece ? size - done : kPiece;
        const uint32_t to_bank_end = kBankSize - (at % kBankSize);
        if (n > to_bank_end) n = to_bank_end;
        const int rc = piece(static_cast<uint16_t>(at), done, n);
        if (rc != 0) return rc;
        done += n;
    }
    return 0;
}

// Bank register and pieces through the address and data ports.
template <typename Transfer>
int access(qel_imu6* s, uint16_t address, uint32_t length, Transfer&& transfer) {
    const uint8_t bank = static_cast<uint8_t>(address >> 8);
    if (bank != s->zpu_bank) {
        const int rc = qel_imu6_serif_write(s, MEM_BANK, &bank, 1);
        if (rc != 0) return rc;
        s->zpu_bank = bank;
    }
    uint8_t low = static_cast<uint8_t>(address);
    for (uint32_t offset = 0; offset < length; offset += kPiece) {
        const uint32_t n = length - offset < kPiece ? length - offset : kPiece;
        int rc = qel_imu6_serif_write(s, MEM_ADDR, &low, 1);
        if (rc == 0) rc = transfer(offset, n);
        if (rc != 0) return rc;
        low = static_cast<uint8_t>(low + n);
    }
    return 0;
}

int read_u8(qel_imu6* s, uint8_t reg, uint8_t* out) { return qel_imu6_read_reg(s, reg, 1, out); }

int save(qel_imu6* s, ZpuSave* area) {
    int rc = read_u8(s, PWR_MGMT_1, &area->pwr1);
    rc |= qel_imu6_write_reg_byte(s, PWR_MGMT_1, static_cast<uint8_t>(area->pwr1 & ~PWR1_SLEEP));
    rc |= read_u8(s, USER_CTRL, &area->user);
    rc |= read_u8(s, SMPLRT_DIV, &area->div);
    rc |= read_u8(s, PWR_MGMT_2, &area->pwr2);
    return rc;
}

// Puts the saved registers back, and the power caches with them: the wake inside the load left
// them saying "awake".
int restore(qel_imu6* s, const ZpuSave& area) {
    int rc = qel_imu6_write_u8(s, PWR_MGMT_2, PWR2_ALL_OFF);
    rc |= qel_imu6_write_u8(s, USER_CTRL, area.user);
    rc |= qel_imu6_write_u8(s, SMPLRT_DIV, area.div);
    rc |= qel_imu6_write_u8(s, PWR_MGMT_1, area.pwr1);
    rc |= qel_imu6_write_u8(s, PWR_MGMT_2, area.pwr2);
    s->pwr_mgmt_1 = area.pwr1;
    s->pwr_mgmt_2 = area.pwr2;
    if (area.pwr1 & PWR1_SLEEP) {
        s->power_flags = static_cast<uint8_t>(s->power_flags & ~IMU6_PF_AWAKE);
    } else {
        s->power_flags |= IMU6_PF_AWAKE;
    }
    return rc;
}

// Steps 2 to 5 of the load: save, wake with the low-power FIFO bits set, image, program start.
int write_image(qel_imu6* s, ZpuSave* area, const uint8_t* image, uint32_t size) {
    int rc = save(s, area);
    rc |= qel_imu6_update_bits(s, PWR_MGMT_1, PWR1_SLEEP, 0);
    rc |= qel_imu6_update_bits(s, PWR_MGMT_2, 0, 0xC0);
    rc |= qel_imu6_zpu3_write_mem(s, image, size, kImageAddress);
    uint8_t start[2];
    qel_write_u16_be(kProgramStart, start);
    rc |= qel_imu6_write(s, PRGM_START_H, 2, start);
    return rc;
}

// Starts the program for 10 ms with every axis on and compares its answer; bit 0 when it differs.
int liveness(qel_imu6* s, uint16_t random15) {
    uint8_t word[4];
    const uint32_t check = imu6_zpu_check_word(random15);
    qel_write_u32_be(check, word);
    int rc = qel_imu6_zpu_write(s, kCheckWordAddress, 4, word);
    rc |= qel_imu6_write_u8(s, SMPLRT_DIV, 4);
    rc |= qel_imu6_update_bits(s, USER_CTRL, 0, USER_DMP_RUN);
    rc |= qel_imu6_update_bits(s, PWR_MGMT_2, PWR2_ALL_OFF, 0);
    qel_sleep_ms(kRunMs);
    rc |= qel_imu6_update_bits(s, USER_CTRL, USER_DMP_RUN, 0);
    uint8_t answer[4] = {};
    const int read = qel_imu6_zpu_read(s, kAnswerAddress, 4, answer);
    if (read != 0) return rc | read | 1;
    if (qel_read_u32_be(answer) != imu6_zpu_answer(check)) rc |= 1;
    return rc;
}

}  // namespace

int qel_imu6_zpu_write(qel_imu6* s, uint16_t address, uint32_t length, const uint8_t* data) {
    if (data == nullptr) return QEL_ERROR_UNSPECIFIED;
    if ((s->power_flags & IMU6_PF_AWAKE) == 0) {
        qel_imu6_set_chip_power(s, IMU6_POWER_SLEEP, 1);
    }
    return access(s, address, length, [&](uint32_t offset, uint32_t n) {
        return qel_imu6_serif_write(s, MEM_DATA, data + offset, n);
    });
}

int qel_imu6_zpu_read(qel_imu6* s, uint16_t address, uint32_t length, uint8_t* data) {
    if (data == nullptr) return QEL_ERROR_UNSPECIFIED;
    if (s->build->zpu_read_wakes && (s->power_flags & IMU6_PF_AWAKE) == 0) {
        qel_imu6_set_chip_power(s, IMU6_POWER_SLEEP, 1);
    }
    return access(s, address, length, [&](uint32_t offset, uint32_t n) {
        return qel_imu6_serif_read(s, MEM_DATA, data + offset, n);
    });
}

int qel_imu6_zpu3_write_mem(qel_imu6* s, const uint8_t* image, uint32_t size, uint16_t address) {
    if (s->chip_flags & IMU6_CF_IMAGE_LOADED) return 0;
    int rc = in_bank_pieces(address, size, [&](uint16_t at, uint32_t offset, uint32_t n) {
        return qel_imu6_zpu_write(s, at, n, image + offset);
    });
    if (rc != 0) return rc;
    // A failed read counts as a difference: a stale buffer must not pass for the image.
    return in_bank_pieces(address, size, [&](uint16_t at, uint32_t offset, uint32_t n) {
        uint8_t back[kPiece];
        if (qel_imu6_zpu_read(s, at, n, back) != 0) return int{QEL_ERROR_UNSPECIFIED};
        for (uint32_t i = 0; i < n; ++i) {
            if (back[i] != image[offset + i]) return int{QEL_ERROR_UNSPECIFIED};
        }
        return 0;
    });
}

int qel_imu6_zpu3_load(qel_imu6* s, const uint8_t* image, uint32_t size) {
    const Imu6Build& b = *s->build;
    if (b.zpu_memory == 0) return QEL_ERROR_NOT_IMPLEMENTED;
    uint16_t random15 = 0;
    if (b.zpu_liveness) {
        s->check_rng = s->check_seed_set ? s->check_seed : static_cast<uint32_t>(qel_get_time_us() / 1000000u);
        random15 = imu6_zpu_draw(s->check_rng);
    }
    if (s->chip_flags & IMU6_CF_IMAGE_LOADED) return 0;
    if (image == nullptr) return QEL_ERROR_UNSPECIFIED;
    // Refused before anything is written: the image must fit from its address to the memory end.
    if (size > b.zpu_memory - kImageAddress) return QEL_ERROR_WRONG_SIZE;
    ZpuSave area{};
    int rc = 0;
    if (b.zpu_liveness) rc |= qel_imu6_soft_reset(s);
    rc |= write_image(s, &area, image, size);
    if (rc == 0 && b.zpu_liveness) {
        rc |= liveness(s, random15);
    }
    rc |= restore(s, area);
    // Loaded only once verified (and answering, where the build checks it): a failed load is
    // tried again by the next one.
    if (rc == 0) s->chip_flags |= IMU6_CF_IMAGE_LOADED;
    return rc;
}

void qel_imu6_set_check_seed(qel_imu6* s, uint32_t seed) {
    s->check_seed = seed;
    s->check_seed_set = 1;
}
