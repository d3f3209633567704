#pragma once
// Register ids and motion-processor words of the 9-axis chips (qmt45279, qmt45379).
//
// A register id is bank * 128 + register: the bank goes to bits 4-5 of the bank-select register,
// the register is the 7-bit bus address. A motion-processor address is 16 bits: the high byte is
// the memory bank (register 126), the low byte the start address (register 124); the data go
// through register 125. Every multi-byte word is big-endian.
#include <cstdint>

namespace imu9 {

// ---- bank 0 ----
constexpr uint16_t REG_WHOAMI = 0;
constexpr uint16_t REG_USER_CTRL = 3;       // bit 7 processor, 6 FIFO, 5 I2C master, 4 SPI only
constexpr uint16_t REG_LP_CONFIG = 5;       // 0x70 duty-cycled, 0x40 low noise
constexpr uint16_t REG_PWR_MGMT_1 = 6;      // bit 7 reset, 6 sleep, 5 low power
constexpr uint16_t REG_PWR_MGMT_2 = 7;      // bits 3-5 accelerometer off, 0-2 gyroscope off
constexpr uint16_t REG_INT_ENABLE = 16;
constexpr uint16_t REG_INT_ENABLE_2 = 18;
constexpr uint16_t REG_INT_STATUS = 24;
constexpr uint16_t REG_INT_STATUS_1 = 25;
constexpr uint16_t REG_ACCEL_DATA = 45;     // 6 bytes, big-endian x, y, z
constexpr uint16_t REG_GYRO_DATA = 51;      // 6 bytes
constexpr uint16_t REG_EXT_SENS_DATA = 59;  // external sensor data (I2C master reads), up to 82
constexpr uint16_t REG_SETUP_38 = 38;
constexpr uint16_t REG_SETUP_102 = 102;
constexpr uint16_t REG_SETUP_103 = 103;
constexpr uint16_t REG_FIFO_RESET = 104;
constexpr uint16_t REG_FIFO_COUNT = 112;    // 2 bytes
constexpr uint16_t REG_FIFO_DATA = 114;
constexpr uint16_t REG_SETUP_117 = 117;
constexpr uint16_t REG_SETUP_118 = 118;
constexpr uint16_t REG_MEM_START = 124;
constexpr uint16_t REG_MEM_DATA = 125;
constexpr uint16_t REG_MEM_BANK = 126;
constexpr uint16_t REG_BANK_SEL = 127;      // bits 4-5, seen in every bank

// ---- bank 1 ----
constexpr uint16_t REG_ST_CODE_GYRO = 130;  // 3 bytes: factory self-test codes x, y, z
constexpr uint16_t REG_ST_CODE_ACCEL = 142; // 3 bytes
constexpr uint16_t REG_TIMEBASE_TRIM = 168;

// ---- bank 2 ----
constexpr uint16_t REG_GYRO_DIV = 256;
constexpr uint16_t REG_GYRO_CONFIG = 257;   // full-scale code in bits 1-2
constexpr uint16_t REG_GYRO_CONFIG_2 = 258;
constexpr uint16_t REG_ACCEL_DIV = 272;     // 2 bytes
constexpr uint16_t REG_ACCEL_CONFIG = 276;  // full-scale code in bits 1-2
constexpr uint16_t REG_ACCEL_CONFIG_2 = 277;
constexpr uint16_t REG_PROGRAM_START = 336; // 2 bytes

// ---- bank 3 ----
constexpr uint16_t REG_I2C_MASTER_ODR = 384;  // rate exponent
constexpr uint16_t REG_I2C_MASTER_CTRL = 385;
// Slave n = 0..3: address (bit 7 = read) at 387 + 4n, register, control, data out.
constexpr uint16_t REG_I2C_SLAVE0_ADDR = 387;

constexpr uint8_t PWR1_RESET = 0x80;
constexpr uint8_t PWR1_SLEEP = 0x40;
constexpr uint8_t PWR1_LP_EN = 0x20;
constexpr uint8_t PWR2_ALL_OFF = 0x7F;
constexpr uint8_t PWR2_ALL_ON = 0x47;
constexpr uint8_t USER_CTRL_DMP_EN = 0x80;
constexpr uint8_t USER_CTRL_FIFO_EN = 0x40;
constexpr uint8_t USER_CTRL_SPI_ONLY = 0x10;

constexpr uint16_t PROGRAM_START = 4096;
constexpr uint16_t IMAGE_ADDRESS = 144;
// The largest image that fits from IMAGE_ADDRESS to the end of the 64 KiB memory.
constexpr uint32_t IMAGE_MAX_SIZE = 65536 - IMAGE_ADDRESS;

// ---- motion-processor words ----
constexpr uint16_t W_OUT_CTL_1 = 64;
constexpr uint16_t W_OUT_CTL_2 = 66;
constexpr uint16_t W_DATA_INT_CTL = 76;
constexpr uint16_t W_MOTION_EVENT_CTL = 78;
constexpr uint16_t W_SENSORS_NEEDED = 138;
constexpr uint16_t W_COMPASS_MATRIX = 368;  // 9 x 4 bytes (K = mount transposed times C)
constexpr uint16_t W_RATE_GEOMAG = 160;
constexpr uint16_t W_RATE_QUAT9 = 168;
constexpr uint16_t W_RATE_QUAT6 = 172;
constexpr uint16_t W_RATE_CPASS_CALIB = 180;
constexpr uint16_t W_RATE_CPASS_RAW = 182;
constexpr uint16_t W_RATE_GYRO_CALIB = 184;
constexpr uint16_t W_RATE_GYRO = 186;
constexpr uint16_t W_RATE_ACCEL = 190;
constexpr uint16_t W_ACCEL_GAIN = 268;
constexpr uint16_t W_FEATURE_272 = 272;
constexpr uint16_t W_GYRO_SCALE = 304;
constexpr uint16_t W_BATCH_THRESHOLD = 316;
constexpr uint16_t W_BATCH_REFERENCE = 350;
constexpr uint16_t W_BATCH_432 = 432;
constexpr uint16_t W_ACCEL_SCALE = 480;
constexpr uint16_t W_SETUP_510 = 510;
constexpr uint16_t W_B2S_RATE = 776;
constexpr uint16_t W_PEDOMETER_RATE = 778;
constexpr uint16_t W_STEP_COUNT = 864;
constexpr uint16_t W_ACCEL_SCALE_2 = 1268;
constexpr uint16_t W_ACCEL_FILTER_A = 1456;
constexpr uint16_t W_ACCEL_FILTER_B = 1472;
constexpr uint16_t W_ACCEL_FILTER_FLAG = 1508;
constexpr uint16_t W_ACCEL_BIAS = 1764;     // 3 x 4 bytes
constexpr uint16_t W_COMPASS_BIAS = 2020;   // 3 x 4 bytes
constexpr uint16_t W_GYRO_BIAS = 2228;      // 3 x 4 bytes
constexpr uint16_t W_MOUNT_MATRIX = 3328;   // 9 x 4 bytes

}  // namespace imu9
