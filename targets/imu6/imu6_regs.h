#pragma once
// Register map of the 6-axis chip family as the driver uses it (bank 0, 7-bit bus register
// numbers) and the bits the driver sets or tests.
#include <cstdint>

namespace imu6_reg {

constexpr uint8_t GYRO_OFFSET_X = 19;    // 16-bit big-endian each: 19, 21, 23
constexpr uint8_t GYRO_OFFSET_Y = 21;
constexpr uint8_t GYRO_OFFSET_Z = 23;
constexpr uint8_t SMPLRT_DIV = 25;       // sample period = (1 + value) ms
constexpr uint8_t CONFIG = 26;           // bits 0-2 gyro filter, bits 3-5 FSYNC source
constexpr uint8_t GYRO_CONFIG = 27;      // bits 0-1 filter choice, 3-4 full scale, 5-7 self test
constexpr uint8_t ACCEL_CONFIG = 28;     // bits 3-4 full scale, 5-7 self test
constexpr uint8_t ACCEL_CONFIG2 = 29;    // bits 0-2 filter, bit 3 averaging off, 4-5 averaging
constexpr uint8_t LP_MODE_CFG = 30;      // bit 7 gyro cycle, bits 4-6 gyro averaging
constexpr uint8_t WOM_THR_X = 31;        // 31..34 wake-on-motion thresholds
constexpr uint8_t FIFO_EN = 35;          // FIFO content
constexpr uint8_t INT_ENABLE = 56;       // bit 0 data ready, bits 5-7 wake-on-motion
constexpr uint8_t INT_STATUS = 58;       // bit 0 data ready, 4 FIFO overflow, 5-7 motion z, y, x
constexpr uint8_t ACCEL_INTEL_CTRL = 105;  // bits 6-7 wake-on-motion logic
constexpr uint8_t USER_CTRL = 106;       // bit 6 FIFO on, 5 I2C master, 4 I2C off (SPI), 2 FIFO reset
constexpr uint8_t PWR_MGMT_1 = 107;      // bit 7 reset, 6 sleep, 5 accel cycle, 3 temp off, 0-2 clock
constexpr uint8_t PWR_MGMT_2 = 108;      // bits 0-2 gyro axes off, 3-5 accel axes off, 6-7 LP FIFO
constexpr uint8_t FIFO_COUNT_H = 114;    // 114-115 big-endian
constexpr uint8_t FIFO_R_W = 116;
constexpr uint8_t WHO_AM_I = 117;
constexpr uint8_t ACCEL_OFFSET_X = 119;  // 16-bit big-endian each, bit 0 reserved: 119, 122, 125
constexpr uint8_t ACCEL_OFFSET_Y = 122;
constexpr uint8_t ACCEL_OFFSET_Z = 125;

// The chip's extras (auxiliary I2C master, FSYNC, OIS) and the motion-processor memory.
constexpr uint8_t BANK1_FSYNC_CTRL = 13;  // bank 1: bit 6 set by the FSYNC configuration
constexpr uint8_t BANK1_FSYNC_MODE = 18;  // bank 1: bit 7 cleared by the FSYNC configuration
constexpr uint8_t SLV0_ADDR = 37;        // slave n: address (bit 7 read) 37 + 3n, register 38 + 3n,
constexpr uint8_t SLV1_ADDR = 40;        // control 39 + 3n (bit 7 enable, bits 0-3 length)
constexpr uint8_t SLV2_ADDR = 43;
constexpr uint8_t MST_CTRL_FSYNC = 46;   // bit 7 set by the FSYNC configuration
constexpr uint8_t SLV_DELAY_DIV = 52;    // delayed slaves run every (value + 1) samples
constexpr uint8_t FSYNC_STATUS = 66;     // bit 0: a pulse occurred (clears on read)
constexpr uint8_t EXT_SENS_DATA = 73;    // data the read slaves bring, slave 0 first
constexpr uint8_t FSYNC_VALUE = 95;      // 95-96 big-endian
constexpr uint8_t SLV0_DO = 99;          // data out of slaves 0, 1, 2: 99, 100, 101
constexpr uint8_t SLV_DELAY_CTRL = 103;  // bits 0-2: slaves 0-2 delayed
constexpr uint8_t OIS_GYRO_CONFIG = 104; // bits 5-7 OIS gyro full scale, bits 3-4 OIS rate
constexpr uint8_t OIS_ENABLE = 112;      // bit 1 OIS on
constexpr uint8_t BANK_SEL = 118;        // 0x20 bank 1, 0 bank 0
constexpr uint8_t OIS_GYRO_DATA = 8;     // second interface: OIS gyro x, y, z big-endian
constexpr uint8_t MEM_BANK = 109;
constexpr uint8_t MEM_ADDR = 110;        // advances per data byte
constexpr uint8_t MEM_DATA = 111;
constexpr uint8_t PRGM_START_H = 112;    // 112-113 big-endian
constexpr uint8_t USER_I2C_MST_EN = 0x20;
constexpr uint8_t USER_DMP_RUN = 0x80;

// Register 107.
constexpr uint8_t PWR1_RESET = 0x80;
constexpr uint8_t PWR1_SLEEP = 0x40;
constexpr uint8_t PWR1_CYCLE = 0x20;
constexpr uint8_t PWR1_TEMP_DIS = 0x08;
constexpr uint8_t PWR1_CLOCK_AUTO = 0x01;
// Register 108.
constexpr uint8_t PWR2_GYRO_OFF = 0x07;
constexpr uint8_t PWR2_ACCEL_OFF = 0x38;
constexpr uint8_t PWR2_ALL_OFF = 0x3F;
// Register 106.
constexpr uint8_t USER_FIFO_EN = 0x40;
constexpr uint8_t USER_I2C_IF_DIS = 0x10;
constexpr uint8_t USER_FIFO_RST = 0x04;
// Register 30.
constexpr uint8_t LP_GYRO_CYCLE = 0x80;
// Register 56.
constexpr uint8_t INT_DATA_READY = 0x01;
constexpr uint8_t INT_WOM = 0xE0;
// Register 58.
constexpr uint8_t STATUS_DATA_READY = 0x01;
constexpr uint8_t STATUS_FIFO_OVERFLOW = 0x10;
// Register 105.
constexpr uint8_t INTEL_WOM_ON = 0xC0;
constexpr uint8_t INTEL_WOM_EN = 0x80;

// Writes to these registers never need the chip awake.
constexpr bool is_awake_safe(uint8_t reg) {
    return reg == SMPLRT_DIV || reg == ACCEL_CONFIG2 || reg == LP_MODE_CFG || reg == 55 ||
           reg == INT_ENABLE || reg == PWR_MGMT_1 || reg == PWR_MGMT_2 || reg == FIFO_COUNT_H ||
           reg == FIFO_COUNT_H + 1 || reg == FIFO_R_W;
}

// Largest piece of a register transfer.
constexpr uint32_t MAX_PIECE = 16;

}  // namespace imu6_reg
