#pragma once
// Register-level driver of the packet-protocol sensor hubs (routine layer): banked registers,
// the LP_EN low-power switch with its nesting rule, power states, the memory window, the four
// hardware FIFOs with their host mirrors, and the command exchange built on the packet codec.
// Every function returns 0 (or a count) or a negative error code; the owning device client
// serialises all calls under its device lock.
#include <cstdint>

#include "device/serif_hal.h"
#include "targets/shub/qmt15xxx_pkt.h"

enum : uint32_t {
    QEL_QMT15XXX_VARIANT_QMT1521X = 0,
    QEL_QMT15XXX_VARIANT_QMT15205 = 1,
};

// Registers (bank 0 unless said).
enum : uint8_t {
    QEL_QMT15XXX_REG_WHOAMI = 0,
    QEL_QMT15XXX_REG_M0_CTRL = 2,          // bit 3 start (bit 0 too on SPI)
    QEL_QMT15XXX_REG_POWER = 6,            // bits 0/4 sleep, bit 2 LP_EN, bit 7 soft reset
    QEL_QMT15XXX_REG_STATUS0 = 25,
    QEL_QMT15XXX_REG_STATUS1 = 32,
    QEL_QMT15XXX_REG_STATUS2 = 33,
    QEL_QMT15XXX_REG_HOST_SIGNAL = 38,     // bank 1: bit 7 command written, bit 6 watchdog
    QEL_QMT15XXX_REG_MEM_ADDR = 112,       // 4 bytes big-endian
    QEL_QMT15XXX_REG_MEM_DATA = 116,
    QEL_QMT15XXX_REG_FIFO_SEL = 117,
    QEL_QMT15XXX_REG_FIFO_COUNT = 118,     // 2 bytes big-endian, packets
    QEL_QMT15XXX_REG_FIFO_DATA = 120,
    QEL_QMT15XXX_REG_BANK = 127,
    QEL_QMT15XXX_REG_M0_DEBUG = 253,
    QEL_QMT15XXX_REG_FIFO_SIZE_BASE = 0xD7,  // minus the FIFO number
    QEL_QMT15XXX_REG_FIFO_WM_BASE = 0xDF,
    QEL_QMT15XXX_REG_FIFO_PKT_BASE = 0xE7,
};

enum : uint8_t {
    QEL_QMT15XXX_POWER_SLEEP0 = 0x01,
    QEL_QMT15XXX_POWER_LP_EN = 0x04,
    QEL_QMT15XXX_POWER_SLEEP4 = 0x10,
    QEL_QMT15XXX_POWER_SOFT_RESET = 0x80,
    QEL_QMT15XXX_SIGNAL_COMMAND = 0x80,
    QEL_QMT15XXX_SIGNAL_WATCHDOG = 0x40,
};

// Command codes.
enum : uint8_t {
    QEL_QMT15XXX_CMD_DISABLE = 0,
    QEL_QMT15XXX_CMD_ENABLE = 1,
    QEL_QMT15XXX_CMD_SET_RUNNING_STATE = 2,
    QEL_QMT15XXX_CMD_SET_TIMEOUT = 3,
    QEL_QMT15XXX_CMD_FLUSH = 4,
    QEL_QMT15XXX_CMD_SET_PERIOD = 5,
    QEL_QMT15XXX_CMD_GET_MOUNTING_MATRIX = 7,
    QEL_QMT15XXX_CMD_SET_BIAS = 8,
    QEL_QMT15XXX_CMD_GET_BIAS = 9,
    QEL_QMT15XXX_CMD_SET_MOUNTING_MATRIX = 10,
    QEL_QMT15XXX_CMD_GET_FW_INFO = 11,
    QEL_QMT15XXX_CMD_GET_SENSOR_DATA = 12,
    QEL_QMT15XXX_CMD_GET_CLOCK_RATE = 13,
    QEL_QMT15XXX_CMD_PING = 14,
    QEL_QMT15XXX_CMD_RESET_SENSOR = 15,
    QEL_QMT15XXX_CMD_LOAD = 16,
    QEL_QMT15XXX_CMD_SET_CONFIG = 17,
    QEL_QMT15XXX_CMD_GET_CONFIG = 18,
};

// Data-frame status 3: the answer of command 12.
constexpr uint8_t QEL_QMT15XXX_STATUS_ANSWER = 3;
// Hub sensor number under which raw FIFO 3 packets are delivered.
constexpr uint8_t QEL_QMT15XXX_RAW_SENSOR = 40;
constexpr uint16_t QEL_QMT15XXX_RAW_PACKET = 6;

struct qel_qmt15xxx_serif {
    void* context;
    int (*read_reg)(void* context, uint8_t reg, uint8_t* buffer, uint32_t length);
    int (*write_reg)(void* context, uint8_t reg, const uint8_t* buffer, uint32_t length);
    uint32_t max_read_size;
    uint32_t max_write_size;
    uint32_t is_spi;  // 1 when the SerifHal bus type is SPI
};

// The driver's copy of an adapter's SerifHal.
qel_qmt15xxx_serif qel_qmt15xxx_serif_from_hal(const SerifHal& hal);

struct qel_qmt15xxx_fifo {
    uint8_t id;
    uint8_t pkt_size_code;
    uint8_t pkt_size;
    uint8_t size_code;
    uint16_t size;
    uint8_t wm_code;
    uint16_t wm;
    uint8_t* mirror;
    uint32_t mirror_size;
    uint32_t fill;
};

typedef void (*qel_qmt15xxx_data_cb)(void* owner, uint8_t id, uint32_t ticks, uint8_t status,
                                     uint8_t accuracy, const uint8_t* payload, uint16_t length);

constexpr uint16_t QEL_QMT15XXX_RESP_SIZE = 68;

// What the driver last selected on the chip: the bank byte (register 127) and the FIFO (register
// 117); 0xFF when not known. Two driver states that drive one chip must share one record, or one
// of them goes on believing in a selection the other changed.
struct qel_qmt15xxx_select_cache {
    uint8_t bank;
    uint8_t fifo;
};

struct qel_qmt15xxx_state {
    qel_qmt15xxx_serif serif;
    qel_qmt15xxx_serif serif2;
    uint8_t serif2_present;
    uint32_t variant;
    uint8_t custom_pkt_counts[32];
    uint8_t status_mask;
    uint8_t no_lp;
    qel_qmt15xxx_select_cache own_select;
    qel_qmt15xxx_select_cache* select;  // &own_select, or the record of the state it shares with
    uint8_t lp_inhibit_count;
    uint8_t lp_saved;
    qel_qmt15xxx_fifo fifos[4];
    uint8_t* buffer;
    uint32_t buffer_size;
    qel_qmt15xxx_data_cb data_cb;
    void* data_cb_owner;
    // Answer area.
    uint8_t resp_sensor;
    uint8_t resp_command;
    uint32_t resp_ready;
    uint8_t resp[QEL_QMT15XXX_RESP_SIZE];
    uint16_t resp_length;
};

// ---- registers, power, memory ----

void qel_qmt15xxx_init(qel_qmt15xxx_state* s, const qel_qmt15xxx_serif* serif, uint32_t variant,
                       uint8_t* buffer, uint32_t buffer_size, uint8_t status_mask,
                       qel_qmt15xxx_data_cb data_cb, void* data_cb_owner);
// Makes s use the selection record of other (both then drive the same chip). The states must not
// move afterwards.
void qel_qmt15xxx_share_select_cache(qel_qmt15xxx_state* s, qel_qmt15xxx_state* other);
int qel_qmt15xxx_read_reg(qel_qmt15xxx_state* s, uint8_t bank, uint8_t reg, uint8_t* buf, uint32_t length);
int qel_qmt15xxx_write_reg(qel_qmt15xxx_state* s, uint8_t bank, uint8_t reg, const uint8_t* buf,
                           uint32_t length);
int qel_qmt15xxx_set_reg_bits(qel_qmt15xxx_state* s, uint8_t bank, uint8_t reg, uint8_t bits);
int qel_qmt15xxx_clear_reg_bits(qel_qmt15xxx_state* s, uint8_t bank, uint8_t reg, uint8_t bits);
int qel_qmt15xxx_read_whoami(qel_qmt15xxx_state* s, uint8_t* out);
void qel_qmt15xxx_clear_lp_state(qel_qmt15xxx_state* s);
int qel_qmt15xxx_inhibit_lp_en(qel_qmt15xxx_state* s, int inhibit);
int qel_qmt15xxx_set_lp_en(qel_qmt15xxx_state* s, int on);
int qel_qmt15xxx_sleep(qel_qmt15xxx_state* s);
int qel_qmt15xxx_wake(qel_qmt15xxx_state* s);
// Also forgets the FIFO selection: the chip is not known to keep register 117 across a reset.
int qel_qmt15xxx_soft_reset(qel_qmt15xxx_state* s);
int qel_qmt15xxx_start_m0(qel_qmt15xxx_state* s, int debug);
int qel_qmt15xxx_read_mem(qel_qmt15xxx_state* s, uint32_t address, uint8_t* buf, uint32_t length);
int qel_qmt15xxx_write_mem(qel_qmt15xxx_state* s, uint32_t address, const uint8_t* buf, uint32_t length);
// Streams length bytes through a window register of bank 0 (116 memory, 120 FIFO data) in chunks
// of the bus's largest transfer; -5 when that is 0 and there is something to move.
int qel_qmt15xxx_read_window(qel_qmt15xxx_state* s, uint8_t reg, uint8_t* buf, uint32_t length);
int qel_qmt15xxx_write_window(qel_qmt15xxx_state* s, uint8_t reg, const uint8_t* buf, uint32_t length);

// ---- FIFOs ----

int qel_qmt15xxx_fifo_get_config(qel_qmt15xxx_state* s, uint8_t fifo);
int qel_qmt15xxx_config_fifos(qel_qmt15xxx_state* s);
int qel_qmt15xxx_fifo_get_count(qel_qmt15xxx_state* s, uint8_t fifo, uint16_t* count);
int qel_qmt15xxx_fifo_set_wm(qel_qmt15xxx_state* s, uint8_t fifo, uint8_t code);
int qel_qmt15xxx_fifo_read(qel_qmt15xxx_state* s, uint8_t fifo, uint8_t* buf, uint32_t length);
int qel_qmt15xxx_fifo_write(qel_qmt15xxx_state* s, uint8_t fifo, const uint8_t* buf, uint32_t length);
int qel_qmt15xxx_get_status(qel_qmt15xxx_state* s, uint8_t mask, uint8_t* status);
int qel_qmt15xxx_process_fifos(qel_qmt15xxx_state* s, uint8_t status);
int qel_qmt15xxx_fifo_poll(qel_qmt15xxx_state* s, uint8_t fifo);
// Reads exactly one 6-byte raw packet from the FIFO without asking its count (from an empty FIFO
// the packet holds whatever the data window gives) and delivers the whole packets of the mirror.
int qel_qmt15xxx_fifo_poll_raw(qel_qmt15xxx_state* s, uint8_t fifo);
int qel_qmt15xxx_poll_secondary(qel_qmt15xxx_state* s);
// Parses n mirror bytes; returns how many bytes at the end must stay for the next poll.
uint32_t qel_qmt15xxx_parse_fifo(qel_qmt15xxx_state* s, const uint8_t* data, uint32_t n);
// Delivers whole 6-byte raw packets; returns the remainder kept.
uint32_t qel_qmt15xxx_parse_raw_packets(qel_qmt15xxx_state* s, const uint8_t* data, uint32_t n);
void qel_qmt15xxx_set_secondary_serif(qel_qmt15xxx_state* s, const qel_qmt15xxx_serif* serif2);

// ---- commands ----

int qel_qmt15xxx_signal_hub(qel_qmt15xxx_state* s, uint8_t bits);
int qel_qmt15xxx_write_command(qel_qmt15xxx_state* s, const uint8_t* packets, uint16_t length);
int qel_qmt15xxx_send_command(qel_qmt15xxx_state* s, uint8_t sensor_id, uint8_t command,
                              const void* payload, uint16_t length);
int qel_qmt15xxx_send_command_wait(qel_qmt15xxx_state* s, uint8_t sensor_id, uint8_t command, int wait,
                                   int timeout_ms, const void* payload, uint16_t length);
int qel_qmt15xxx_send_load_command(qel_qmt15xxx_state* s, uint8_t who, uint8_t what, uint32_t size);

int qel_qmt15xxx_enable_sensor(qel_qmt15xxx_state* s, uint8_t id, int enable);
int qel_qmt15xxx_set_running_state(qel_qmt15xxx_state* s, int running);
int qel_qmt15xxx_set_sensor_period(qel_qmt15xxx_state* s, uint8_t id, uint32_t period);
int qel_qmt15xxx_set_sensor_timeout(qel_qmt15xxx_state* s, uint8_t id, uint32_t timeout);
int qel_qmt15xxx_flush_sensor(qel_qmt15xxx_state* s, uint8_t id);
int qel_qmt15xxx_set_sensor_bias(qel_qmt15xxx_state* s, uint8_t id, const float bias[3]);
int qel_qmt15xxx_get_sensor_bias(qel_qmt15xxx_state* s, uint8_t id, float bias[3]);
int qel_qmt15xxx_set_mounting_matrix(qel_qmt15xxx_state* s, uint8_t id, const float matrix[9]);
int qel_qmt15xxx_get_fw_info(qel_qmt15xxx_state* s, uint8_t* major, uint8_t* minor, uint8_t* patch,
                             char suffix[9], uint32_t* crc);
int qel_qmt15xxx_get_sensor_data(qel_qmt15xxx_state* s, uint8_t id, uint32_t* ticks, uint8_t* payload,
                                 uint16_t* length);
int qel_qmt15xxx_get_clock_rate(qel_qmt15xxx_state* s, uint32_t* ns_per_tick);
int qel_qmt15xxx_ping_sensor(qel_qmt15xxx_state* s, uint8_t id, uint8_t* present);
int qel_qmt15xxx_reset_sensor(qel_qmt15xxx_state* s, uint8_t id);
int qel_qmt15xxx_set_sensor_config(qel_qmt15xxx_state* s, uint8_t id, uint8_t type, const uint8_t* data,
                                   uint8_t n);
// Returns the answer's data length (header byte 3); copies at most buffer_length bytes and never
// more than the answer carries.
int qel_qmt15xxx_get_sensor_config(qel_qmt15xxx_state* s, uint8_t id, uint8_t type, uint8_t* out,
                                   uint8_t buffer_length);
int qel_qmt15xxx_write_sensor_reg(qel_qmt15xxx_state* s, uint8_t id, uint16_t reg, const uint8_t* data,
                                  uint8_t n);
int qel_qmt15xxx_read_sensor_reg(qel_qmt15xxx_state* s, uint8_t id, uint16_t reg, uint8_t* out, uint8_t n);

// value * 2^16 (2^30), halves away from zero; return 12 (36), the bytes of the result. A value
// whose fixed form does not fit an int32, or NaN, makes the result -11.
int qel_qmt15xxx_floats_to_q16(const float in[3], int32_t out[3]);
int qel_qmt15xxx_floats_to_q30(const float in[9], int32_t out[9]);
void qel_qmt15xxx_unpack_fw_info(const uint8_t in[15], uint8_t* major, uint8_t* minor, uint8_t* patch,
                                 char suffix[9], uint32_t* crc);

// ---- trace ring ----

// Writes the hub's trace level byte (0: trace off).
int qel_qmt15xxx_set_trace_level(qel_qmt15xxx_state* s, uint8_t level);
// Drains the trace ring: the bytes between the host's read index and the hub's write index go to
// the sink in order, after the new read index was written back. A memory failure is returned
// before the sink sees anything.
int qel_qmt15xxx_read_trace(qel_qmt15xxx_state* s, void (*sink)(void* user, uint8_t byte), void* user);

// ---- images and flash ----

constexpr uint32_t QEL_QMT15XXX_FLASH_SIZE = 65536;
constexpr uint32_t QEL_QMT15XXX_SRAM_STAGING_SIZE = 65536;
constexpr uint32_t QEL_QMT15XXX_SRAM_BASE = 0x20000000;

// Flash firmware: soft reset and wake; unless force, compare first (identical: 0, the hub left
// awake); program; with verify, compare again (-1 when different); soft reset. An image over
// 64 KiB gives -5 before the hub is touched.
int qel_qmt15xxx_load_flash(qel_qmt15xxx_state* s, const uint8_t* image, uint32_t size, uint8_t verify,
                            uint8_t force);
// Extended firmware at the start of SRAM, with an optional compare.
int qel_qmt15xxx_load_sram(qel_qmt15xxx_state* s, const uint8_t* image, uint32_t size, uint8_t verify);
// Motion-processor image (who 1 ZPU3, 2 ZPU4) at the address the firmware answers, then the
// firmware's integrity check.
int qel_qmt15xxx_load_zpu(qel_qmt15xxx_state* s, uint8_t who, const uint8_t* image, uint32_t size);
// Stages the image in SRAM, mass-erases the flash and copies by DMA channel 1.
int qel_qmt15xxx_flash_image(qel_qmt15xxx_state* s, const uint8_t* image, uint32_t size);
// Mass erase (the page only appears in the message); LP_EN is inhibited around it on every path.
int qel_qmt15xxx_flash_erase(qel_qmt15xxx_state* s, uint8_t page);
int qel_qmt15xxx_dma_transfer(qel_qmt15xxx_state* s, uint8_t channel, uint32_t source, uint32_t destination,
                              uint32_t size);
// Waits 100 ms, then reads hub memory at offset; with window the flash read window is open
// around the read.
int qel_qmt15xxx_flash_read(qel_qmt15xxx_state* s, uint32_t offset, uint8_t* buf, uint32_t length, int window);
// 0 equal, 1 different, negative on a read failure; chunks as large as the work buffer.
int qel_qmt15xxx_compare_flash(qel_qmt15xxx_state* s, const uint8_t* image, uint32_t size);
int qel_qmt15xxx_compare_mem(qel_qmt15xxx_state* s, uint32_t address, const uint8_t* image, uint32_t size);
// The whole flash into buf (64 KiB).
int qel_qmt15xxx_dump_flash(qel_qmt15xxx_state* s, uint8_t* buf);

// ---- oscillator and the embedded IMU (qmt15205) ----

// The 32768 Hz counter, read inverted from the hub.
int qel_qmt15xxx_read_osc_counter(qel_qmt15xxx_state* s, uint32_t* out);
// IMU registers through the hub's access script: a write of at most 16 bytes (more: -5, nothing
// touched) makes every step and is -1 only when switching the script engine off failed; a read in
// rounds of at most 16 bytes, each starting at `reg`, is -1 when a step of a round failed.
int qel_qmt15xxx_write_mems_reg(qel_qmt15xxx_state* s, uint8_t reg, const uint8_t* data, int n);
int qel_qmt15xxx_read_mems_reg(qel_qmt15xxx_state* s, uint8_t reg, uint8_t* out, int n);
// Mean of 200 FIFO records times 1000 (st_bits 0: normal, 0xE0: self-test mode); -1 with zeroed
// outputs on an access failure or when the IMU gives too few records.
int qel_qmt15xxx_measure_bias(qel_qmt15xxx_state* s, uint8_t st_bits, int32_t accel[3], int32_t gyro[3]);
// Factory criteria: 0 pass, -1 fail.
int qel_qmt15xxx_check_accel_self_test(qel_qmt15xxx_state* s, const int32_t regular[3], const int32_t self_test[3]);
int qel_qmt15xxx_check_gyro_self_test(qel_qmt15xxx_state* s, const int32_t regular[3], const int32_t self_test[3]);
// Stops the M0, measures in both modes and applies both criteria; 0 pass, -1 otherwise.
int qel_qmt15xxx_run_self_test(qel_qmt15xxx_state* s);

// Bounds of the exchange.
constexpr int QEL_QMT15XXX_ANSWER_TIMEOUT_MS = 1000;
constexpr int QEL_QMT15XXX_LOAD_CHECK_TIMEOUT_MS = 2000;
constexpr uint8_t QEL_QMT15XXX_CONFIG_DATA_MAX = 60;
