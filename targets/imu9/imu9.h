#pragma once
// Routine layer of the 9-axis chips with an on-chip motion processor (qmt45279, qmt45379):
// banked register and processor-memory access, power control, image load, chip set-up, full
// scale, bias, power mode, mounting, output control and rates, the FIFO stream and its maths.
//
// Every operation takes the state first and answers 0 (or a positive count) or a negative
// QEL_ERROR_* code. Where several steps run, their codes are combined with bitwise OR: only
// "negative means failed" survives the combination (-3 | -5 is -1). The state fields take their
// new values even when a write failed. No locking: every call runs under the device lock.
#include <cstdint>

#include "device/serif_hal.h"

// The most bytes the chip's FIFO can announce: its count registers (112-113) hold 16 bits. A poll
// reads the whole backlog it finds before it dates any sample, so the buffer holds that much, and
// the rest of the longest packet (every part present) that the backlog may end in the middle of.
constexpr uint32_t QEL_IMU9_FIFO_SIZE = 0xFFFF;
constexpr uint32_t QEL_IMU9_PACKET_MAX = 114;
constexpr uint32_t QEL_IMU9_FIFO_BUFFER_SIZE = QEL_IMU9_FIFO_SIZE + QEL_IMU9_PACKET_MAX;

// The last packet decoded from the FIFO. Fields a packet does not carry keep their values.
struct qel_imu9_packet {
    int32_t quat6[3];          // Q30
    int32_t quat9[3];          // Q30
    int32_t quat9_accuracy;    // the packet's int16 << 16
    int32_t geomag[3];         // Q30
    int32_t geomag_accuracy;   // the packet's int16 << 16
    int16_t accel[3];
    int32_t accel_q15[3];      // accel << 15
    int16_t gyro[3];
    int16_t gyro_bias[3];
    int32_t compass[3];        // converted with the compass matrix, Q16
    int32_t compass_calib[3];  // Q16
    uint32_t step_count;
    int16_t accel_accuracy;
    int16_t gyro_accuracy;
    int16_t compass_accuracy;
    uint32_t activity;
    uint16_t activity_word;    // high byte: activities started, low byte: ended
    uint16_t pickup;
    uint16_t header;
    uint16_t header2;
    uint8_t valid;             // set once a packet has been decoded
};

// The FIFO byte buffer and the last packet decoded from it: one per device object, kept across
// set-ups (zeroed when the state is initialised).
struct qel_imu9_fifo_store {
    uint8_t buffer[QEL_IMU9_FIFO_BUFFER_SIZE];
    qel_imu9_packet last;
};

struct qel_imu9;

// The outputs of the accelerometer, gyroscope and 6-axis quaternion parts, which every build's
// packets can carry; a build's stream row gives the driver index of each.
enum qel_imu9_output {
    QEL_IMU9_OUT_ACCEL, QEL_IMU9_OUT_RAW_ACCEL, QEL_IMU9_OUT_GYRO, QEL_IMU9_OUT_RAW_GYRO, QEL_IMU9_OUT_GYRO_UNCAL,
    QEL_IMU9_OUT_GRV, QEL_IMU9_OUT_GRAVITY, QEL_IMU9_OUT_LINACC, QEL_IMU9_OUT_COUNT
};

// Where in time the samples a poll counted lie.
enum qel_imu9_span {
    // The FIFO's backlog, read whole: its newest sample is about now.
    QEL_IMU9_SPAN_TO_NOW,
    // The oldest samples of a backlog whose newer ones a FIFO reset dropped (a failed read): they
    // follow each output's last sample at the chip's pace, and end before now.
    QEL_IMU9_SPAN_HEAD
};

// How a build frames its FIFO and where the samples of its packets go: the one drain and delivery
// path (imu9_poll.cpp) serves every build through this row.
struct qel_imu9_stream {
    // Walks the buffered bytes: checks the framing of every packet whose header words are there
    // and counts the complete packets (*packets) and their samples into the counters, per
    // motion-processor id (9-axis builds) or per driver index (qmt45273); s->fifo_complete = the
    // bytes of the complete packets. A framing error resets the FIFO and answers not 0.
    int (*fifo_check)(struct qel_imu9* s, uint32_t fill, uint32_t* packets, uint32_t counters[]);
    // Dates the samples the counters hold: the timestamp step of every index they feed, each by
    // qel_imu9_stamp_index.
    void (*stamp)(struct qel_imu9* s, const uint32_t counters[], uint64_t now, qel_imu9_span span);
    // The periodic outputs' timestamps start again from now (a FIFO dropped whole).
    void (*restart_timestamps)(struct qel_imu9* s, uint64_t now);
    // 1 when the output of the driver index is enabled.
    int (*enabled)(const struct qel_imu9* s, int index);
    int8_t index[QEL_IMU9_OUT_COUNT];  // driver index of each output; -1: not an output of the build
    uint16_t gyro_dps;      // gyroscope full scale at code 0 (doubling per code)
    uint8_t accel_g_log2;   // accelerometer full scale at code 0 is 2^n g (doubling per code)
};

extern const qel_imu9_stream qel_imu9_stream_9axis;
extern const qel_imu9_stream qel_imu9_stream_45273;

// What differs between the builds served by this driver: one constant row per build.
struct qel_imu9_variant {
    const char* name;       // "Qmt45279", in the boot, sleep and reset texts
    const char* id_text;    // identification message of the client
    uint8_t compass;        // 1: the chip drives a compass through its I2C master
    uint8_t compass_all_ids;   // 1: compass ids 32..37 known; 0: id 37 only (type 3)
    uint16_t st_base;          // self-test response table: floor(st_base * 1.01^(code - 1))
    uint8_t initial_div;       // sample-rate dividers written by the chip set-up
    uint8_t event_rate_words;  // 1: the chip set-up clears the event-rate words 776/778
    // Full-scale ranges per code 0..3 and the accelerometer scale words 480 and 1268.
    const int32_t* accel_ranges;
    const int32_t* gyro_ranges;
    const uint32_t* accel_scale;
    const uint32_t* accel_scale_2;
    // Periods, limits and caches of the build's sensor control (construction and every set-up).
    void (*reset_defaults)(struct qel_imu9* s);
    const qel_imu9_stream* stream;
};

extern const qel_imu9_variant qel_imu9_qmt45279;
extern const qel_imu9_variant qel_imu9_qmt45379;
extern const qel_imu9_variant qel_imu9_qmt45273;

constexpr int QEL_IMU9_INDEX_COUNT = 21;   // driver sensor indices 0..19, 20 = unknown
constexpr int QEL_IMU9_INDEX_UNKNOWN = 20;
constexpr int QEL_IMU9_MP_ID_COUNT = 51;   // motion-processor sensor ids 0..50
constexpr uint8_t QEL_IMU9_BANK_UNKNOWN = 0x7E;
constexpr uint8_t QEL_IMU9_MEM_BANK_UNKNOWN = 0xFF;
constexpr uint16_t QEL_IMU9_NO_PERIOD = 0xFFFF;

// power_flags
constexpr uint8_t QEL_IMU9_AWAKE = 0x01;
constexpr uint8_t QEL_IMU9_LP_ENTERED = 0x02;
// chip_flags
constexpr uint8_t QEL_IMU9_LP_ALLOWED = 0x01;
constexpr uint8_t QEL_IMU9_IMAGE_LOADED = 0x02;

struct qel_imu9 {
    const qel_imu9_variant* variant;

    // Serial interface (a copy of the SerifHal given at initialisation).
    void* context;
    int (*read)(void* context, uint8_t reg, uint8_t* buffer, uint32_t length);
    int (*write)(void* context, uint8_t reg, const uint8_t* buffer, uint32_t length);
    uint32_t max_read;
    uint32_t max_write;
    uint8_t is_spi;

    // Power and cache block, cleared by every chip set-up.
    uint8_t power_flags;
    int32_t lp_mode;        // 1: duty-cycled (register 5 = 0x70), 0: low noise (0x40)
    uint8_t pwr_mgmt_1;
    uint8_t pwr_mgmt_2;
    uint8_t user_ctrl;
    uint8_t gyro_div;
    uint16_t accel_div;
    uint8_t gyro_fsr;
    uint8_t accel_fsr;
    uint8_t chip_flags;
    uint8_t serif_kind;     // 2 SPI, 1 otherwise
    uint8_t timebase_trim;  // register 168 as read once; 0 = not read yet

    // Compass (found by the compass set-up; state 2 = present).
    uint8_t compass_present;
    uint8_t compass_state;      // 0 none, 1 selected, 2 probed successfully
    uint8_t compass_addr;
    uint8_t compass_type;
    int32_t compass_id;         // 32..37, 0 = none
    uint8_t compass_running;    // 1 while the slave channels fetch compass data
    uint8_t compass_read_from_03;
    uint8_t compass_ctrl_reg;
    uint8_t compass_sens[3];
    const int16_t* compass_min; // the model's self-test limit rows (null until a probe passed)
    const int16_t* compass_max;
    uint16_t slave_regs[4][4];  // per slave: address, register, control, data-out register ids

    // Self test.
    uint8_t st_codes[6];        // factory codes: gyroscope x, y, z, accelerometer x, y, z
    uint8_t self_test_done;

    // Wake-on-motion (qmt45273).
    uint8_t wom_on;
    uint8_t wom_threshold;
    uint8_t wom_skip_first;     // 0xFF never armed, 1 skip the next event, 0 deliver

    // Mounting, axes and biases.
    int32_t mount_quat[4];  // w, x, y, z in Q30, applied to every output
    int8_t mount[9];
    int8_t compass_axes[9];
    int32_t accel_bias[3];
    int32_t gyro_bias[3];
    int32_t compass_bias[3];
    int32_t compass_c[9];       // Q30 matrix from raw compass counts to µT (zero: no compass)
    uint32_t gyro_scale_last;   // last value of word 304
    uint8_t gyro_scale_written; // 0 after every chip set-up: the image reload rewrote word 304

    // Output control.
    uint32_t enabled[2];        // bit i of word i / 32: motion-processor id i enabled (ids < 44)
    uint8_t bac_on;             // 1 while activity recognition (id 47) is enabled
    uint16_t pickup_on;         // 1024 while pick-up (id 46) is enabled
    uint8_t b2s_on;             // 32 while B2S (id 45) is enabled
    uint16_t out_ctl_1;
    uint16_t out_ctl_2;
    uint16_t smd_bits;
    uint16_t step_bits;
    uint8_t activity_or_tilt;
    uint8_t sleep_when_idle;
    uint8_t low_noise_forced;
    uint16_t own_period[QEL_IMU9_MP_ID_COUNT];  // requested period in ms per id
    uint16_t slot_accel;        // shared by ids 1 and 42
    uint16_t slot_gyro;         // shared by ids 16 and 43
    uint16_t slot_quat6;        // ids 9, 10, 15
    uint16_t slot_quat9;        // ids 3, 11
    uint16_t limit_min[QEL_IMU9_MP_ID_COUNT];
    uint16_t limit_max[QEL_IMU9_MP_ID_COUNT];
    uint16_t chip_div_accel;    // last sample-rate base written; 0 = none
    uint16_t chip_div_gyro;
    uint32_t compass_rate;      // I2C master cycles per second base (2^e)
    uint32_t effective_period[16];

    // Per driver index (sample bookkeeping of the FIFO path).
    uint8_t skip[QEL_IMU9_INDEX_COUNT];
    uint64_t last_ts[QEL_IMU9_INDEX_COUNT];
    uint64_t step_us[QEL_IMU9_INDEX_COUNT];
    uint64_t period_us[QEL_IMU9_INDEX_COUNT];
    uint64_t ts_floor[QEL_IMU9_INDEX_COUNT];    // last timestamp delivered per index (the back-dating floor)
    int32_t step_base;
    int32_t step_last;
    uint16_t gyro_acc_changed;
    int32_t gyro_acc;
    float accel_g[3];           // the last accelerometer converted, in g (linear acceleration uses it)
    uint32_t fifo_count;        // the last FIFO count read
    uint32_t fifo_room_cap;     // most bytes one read may take (the rest of a cut packet); 0 = what the count says
    uint32_t fifo_complete;     // bytes of the complete packets at the head of the buffer, as last checked
    uint8_t status_failures;    // polls in a row whose interrupt-status read failed (at most the limit)

    uint8_t lp_reentry;
    uint8_t batch_on;
    uint8_t bank_sel_cache;
    uint8_t cur_bank;
    uint8_t cur_mem_bank;

    qel_imu9_fifo_store fifo_store;
};

// ---- raw transfers, banked access, memory (imu9_access.cpp) ----
int qel_imu9_serif_read(qel_imu9* s, uint8_t reg, uint8_t* data, uint32_t length);
int qel_imu9_serif_write(qel_imu9* s, uint8_t reg, const uint8_t* data, uint32_t length);
int qel_imu9_whoami(qel_imu9* s, uint8_t* out);
int qel_imu9_set_bank(qel_imu9* s, uint8_t bank);
int qel_imu9_read_reg(qel_imu9* s, uint16_t id, uint32_t length, uint8_t* data);
int qel_imu9_write_reg(qel_imu9* s, uint16_t id, uint32_t length, const uint8_t* data);
int qel_imu9_write_reg_byte(qel_imu9* s, uint16_t id, uint8_t value);
int qel_imu9_write_reg_nowake(qel_imu9* s, uint16_t id, uint8_t value);
int qel_imu9_read_mem(qel_imu9* s, uint16_t address, uint32_t length, uint8_t* data);
int qel_imu9_write_mem(qel_imu9* s, uint16_t address, uint32_t length, const uint8_t* data);
// Big-endian words of 2 or 4 bytes.
int qel_imu9_write_word16(qel_imu9* s, uint16_t address, uint32_t value);
int qel_imu9_write_word32(qel_imu9* s, uint16_t address, uint32_t value);
// 1 when the register id needs no low-power exit (the low-power-safe sets, per batch mode).
int qel_imu9_is_lp_safe(const qel_imu9* s, uint16_t id);

// ---- power, reset, image, chip set-up (imu9_access.cpp) ----
// which 1: sleep control, 2: low-power control; any other value does nothing.
int qel_imu9_power_ctrl(qel_imu9* s, int which, int on);
int qel_imu9_wake_chip(qel_imu9* s);
void qel_imu9_lp_hold(qel_imu9* s);
int qel_imu9_lp_resume(qel_imu9* s);
void qel_imu9_sleep_100us(uint32_t n);
void qel_imu9_reset_bank_cache(qel_imu9* s);
// Register 6 = 0x80, 100 ms. The chip comes back asleep with both bank registers cleared, and
// the driver's power and bank caches say so.
int qel_imu9_soft_reset(qel_imu9* s);
int qel_imu9_zpu_write_verify(qel_imu9* s, const uint8_t* image, uint32_t length, uint16_t address);
int qel_imu9_zpu_load(qel_imu9* s, const uint8_t* image, uint32_t length);
// The chip set-up; any failure answers -1. An image that does not fit from address 144, or one
// given with no bytes (image not null, length 0), fails with a message before anything is sent;
// a null image loads nothing.
int qel_imu9_setup(qel_imu9* s, const uint8_t* image, uint32_t length);
int qel_imu9_init_chip(qel_imu9* s, uint8_t serif_kind, const uint8_t* image, uint32_t length);

// ---- full scale, bias, power mode, mounting (imu9_config.cpp) ----
int qel_imu9_set_fsr(qel_imu9* s, int index, const int32_t* value);
int qel_imu9_get_fsr(qel_imu9* s, int index, void* out);
// 1 when the value is a full-scale range of the index (or the index has no full scale: nothing to
// refuse), 0 when qel_imu9_set_fsr would refuse it.
int qel_imu9_fsr_valid(const qel_imu9* s, int index, int32_t value);
int qel_imu9_set_accel_fsr(qel_imu9* s, uint8_t code);
int qel_imu9_set_gyro_fsr(qel_imu9* s, uint8_t code);
int qel_imu9_set_gyro_scale(qel_imu9* s, uint8_t divider, uint8_t code);
// 0 on success (the values written are kept); -1 for an index without bias words; -11 when a
// scaled value does not fit 32 bits.
int qel_imu9_set_bias(qel_imu9* s, int index, const int32_t q16[3]);
// 12 on success.
int qel_imu9_get_bias(qel_imu9* s, int index, int32_t q16[3]);
int qel_imu9_set_power_mode(qel_imu9* s, int mode);
// -2 for an index of the build without a mounting matrix, -11 for an unknown index or a NaN.
int qel_imu9_set_mounting_matrix(qel_imu9* s, const float m[9], int index);
void qel_imu9_mounting_quat(qel_imu9* s, const int8_t mount[9]);
int qel_imu9_fsr_defaults(qel_imu9* s);
void qel_imu9_mounting_defaults(qel_imu9* s);

// ---- sensor control, output words, rates, batch (imu9_outputs.cpp) ----
// Motion-processor id of a driver index (44 for the unknown index), and the inverse (-1: none).
int qel_imu9_mp_id(int index);
int qel_imu9_index_of_mp_id(int id);
int qel_imu9_is_enabled(const qel_imu9* s, int id);
// Switches the output of a driver index. A disable, and an enable of a periodic output that was
// off, clear its last time: its next samples start a new series, dated back from now at its period.
int qel_imu9_enable(qel_imu9* s, int index, int enable);
int qel_imu9_set_period(qel_imu9* s, int index, uint32_t ms);
int qel_imu9_set_batch_timeout(qel_imu9* s, uint32_t timeout_ms);
int qel_imu9_enable_id(qel_imu9* s, int id, int enable);
int qel_imu9_update_outputs(qel_imu9* s, int id, int enable);
int qel_imu9_set_period_id(qel_imu9* s, int id, uint32_t ms);
int qel_imu9_update_rates(qel_imu9* s);
int qel_imu9_set_pwr_mgmt_2(qel_imu9* s, uint8_t needs);
int qel_imu9_write_rate(qel_imu9* s, int kind, uint16_t value);
int qel_imu9_set_compass_odr(qel_imu9* s, uint32_t base, uint32_t* rate);
int qel_imu9_batch_config(qel_imu9* s, uint32_t timeout_ms);
int qel_imu9_set_batch_mode(qel_imu9* s, int on);
int qel_imu9_sleep_if_idle(qel_imu9* s);
void qel_imu9_reset_defaults(qel_imu9* s);
// Sample-rate base of a group period: floor(1.125 x min(period, 200)); the accelerometer gain
// word (268) of a base.
uint32_t qel_imu9_sample_base(uint32_t period_ms);
uint32_t qel_imu9_accel_gain(uint32_t base);
// Pedometer-rate users and header2 users, from the enabled set.
int qel_imu9_event_users(const qel_imu9* s);
int qel_imu9_header2_users(const qel_imu9* s);

// ---- FIFO (imu9_fifo.cpp) ----
// Count reads in a row that bring no byte, after which a partial packet is dropped.
constexpr int QEL_IMU9_STALL_READS = 4;
// *error of qel_imu9_fifo_read_bytes for a count above the room (not a transfer's code).
constexpr int QEL_IMU9_FIFO_OVERRUN = 1;
// One read of FIFO bytes behind the buffered ones, then the build's framing check over all of
// them: *packets and the counters then hold every complete packet buffered. Not 0 after a
// failure, which it has handled: the buffer then holds only what may still be delivered, and
// *packets and the counters count it: after a failed piece the complete packets read before it,
// in this read or earlier ones (the packet it cut went with the FIFO reset); nothing after a count
// above the room or a framing error.
int qel_imu9_fifo_fill(qel_imu9* s, uint32_t* fill, uint32_t* packets, uint32_t counters[QEL_IMU9_MP_ID_COUNT]);
// Reads the FIFO count and then that many bytes, at most fifo_room_cap when it is set (the rest
// stays in the chip), and answers the bytes read. A count above the room resets the FIFO and
// reads nothing (*error = QEL_IMU9_FIFO_OVERRUN); a failed piece resets the FIFO and answers the
// bytes of the pieces read before it (*error = its code); a failed count read adds nothing.
uint32_t qel_imu9_fifo_read_bytes(qel_imu9* s, int* error, uint32_t room, uint8_t* destination);
// Reads length bytes of the FIFO port in pieces of at most 16 bytes (and the bus's maximum);
// *done = the bytes of the pieces read before a failed one (length when none failed).
int qel_imu9_fifo_read_chunks(qel_imu9* s, uint8_t* destination, uint32_t length, uint32_t* done);
int qel_imu9_fifo_reset(qel_imu9* s);
// Length of the packet at bytes (whose header words must be there), counting its parts into the
// counters when given; header and header2 are handed back (header2 0 when absent).
uint32_t qel_imu9_fifo_packet_size(uint32_t* counters, uint16_t* header, const uint8_t* bytes, uint16_t* header2);
// 1 when the header words break the framing rules.
int qel_imu9_fifo_bad_framing(uint16_t header, uint16_t header2);
// The 9-axis framing check: counts per motion-processor id, sets fifo_complete.
int qel_imu9_fifo_check(uint32_t bytes, qel_imu9* s, uint32_t* packets, uint32_t counters[QEL_IMU9_MP_ID_COUNT]);
// Decodes the packet at *offset into the last-packet record and moves *offset past it, handing
// back its header words; answers not 0, and decodes nothing, when the packet does not lie whole
// within the fill. The buffer is walked, not moved: it may hold a whole FIFO.
int qel_imu9_fifo_next_packet(qel_imu9* s, uint16_t* header, uint16_t* header2, uint32_t* offset, uint32_t fill);
// Decodes the parts after the header words (the record's header and header2 say which).
uint32_t qel_imu9_fifo_decode_packet(qel_imu9* s, qel_imu9_packet* record, const uint8_t* bytes);
// Every index fed by a periodic motion-processor id restarts its timestamps from now.
void qel_imu9_restart_timestamps(qel_imu9* s, uint64_t now);
// Dates the n samples (n > 0) of a poll for one driver index, every build's rule. With a last
// sample: a backlog read whole (QEL_IMU9_SPAN_TO_NOW) steps by (now - last) / n, so the samples end
// within n µs of now; the head of a backlog cut by a failed read (QEL_IMU9_SPAN_HEAD) keeps the
// step of the polls before (the period when none was measured), as long as its samples still end
// by now, and else steps by (now - last) / n. Without a last sample (a new series: after an enable
// or a disable) they are dated back from now at the index's period, but start no earlier than the
// last sample the index delivered (ts_floor), so that its series never goes back. n = 0: nothing.
void qel_imu9_stamp_index(qel_imu9* s, int index, uint32_t n, uint64_t now, qel_imu9_span span);
// Dates a poll's samples from their exact counts per motion-processor id, each index by
// qel_imu9_stamp_index. The event outputs' time is now.
void qel_imu9_fifo_stamp(qel_imu9* s, const uint32_t counters[QEL_IMU9_MP_ID_COUNT], uint64_t now,
                         qel_imu9_span span);
// The step counter of the processor (word 864).
int qel_imu9_get_step_count(qel_imu9* s, int32_t* count);
// Raw compass counts to Q16 µT with the compass matrix.
void qel_imu9_compass_convert(qel_imu9* s, const int16_t raw[3], int32_t out[3]);
// ---- compass through the chip's I2C master (imu9_compass.cpp) ----
// Selects the compass model of a type at a 7-bit address (state 1); any type the build does not
// know clears the compass (id 0, state 0). No bus traffic.
void qel_imu9_compass_setup(qel_imu9* s, int type, uint8_t address);
// Post-load set-up: slave channels, I2C master settings (385 = 0x10, 384 = 4), probe and matrix.
int qel_imu9_compass_init(qel_imu9* s);
int qel_imu9_compass_probe(qel_imu9* s);
int qel_imu9_compass_matrix(qel_imu9* s, const int8_t mount[9], const int8_t axes[9]);
int qel_imu9_compass_on(qel_imu9* s);
int qel_imu9_compass_off(qel_imu9* s);
int qel_imu9_has_compass(const qel_imu9* s);
int qel_imu9_compass_present(const qel_imu9* s);
// 0 pass, negative fail; -1 with no bus traffic unless a probe passed.
int qel_imu9_compass_self_test(qel_imu9* s);
int qel_imu9_slave_init(qel_imu9* s);
int qel_imu9_slave_read_setup(qel_imu9* s, int slave, uint8_t address, uint8_t reg, uint8_t control);
int qel_imu9_slave_write_setup(qel_imu9* s, int slave, uint8_t address, uint8_t reg, uint8_t value);
int qel_imu9_slave_disable(qel_imu9* s, int slave);
int qel_imu9_i2c_master_on(qel_imu9* s);
int qel_imu9_i2c_master_off(qel_imu9* s);
int qel_imu9_i2c_master_settings(qel_imu9* s);
int qel_imu9_slave_read(qel_imu9* s, int slave, uint8_t address, uint8_t reg, uint8_t length, uint8_t* out);
int qel_imu9_slave_write(qel_imu9* s, int slave, uint8_t address, uint8_t reg, uint8_t value);

// ---- self test (imu9_self_test.cpp) ----
constexpr int QEL_IMU9_ST_GYRO = 0x01;
constexpr int QEL_IMU9_ST_ACCEL = 0x02;
constexpr int QEL_IMU9_ST_COMPASS = 0x04;
// Result bits: 1 gyroscope, 2 accelerometer, 4 compass (builds with a compass only).
int qel_imu9_self_test(qel_imu9* s);
int qel_imu9_st_prepare(qel_imu9* s, uint8_t saved[16]);
int qel_imu9_st_restore(qel_imu9* s, const uint8_t saved[16]);
// sensor 0 accelerometer, 1 gyroscope.
int qel_imu9_st_average(qel_imu9* s, int sensor, int32_t off[3], int32_t on[3]);
int qel_imu9_st_sample(qel_imu9* s, int32_t sums[3], int* count, int sensor);
// 0 pass, 1 fail.
int qel_imu9_st_judge(uint16_t base, const uint8_t codes[3], int sensor, const int32_t off[3], const int32_t on[3]);
// Expected response of a code 1..255: floor(base * 1.01^(code - 1)); 0 for code 0.
uint16_t qel_imu9_st_entry(uint16_t base, uint8_t code);

// ---- poll (imu9_poll.cpp) ----
// Bytes still missing to complete the packet at offset in the buffer (at least 1).
uint32_t qel_imu9_fifo_missing(const qel_imu9* s, uint32_t offset, uint32_t fill);
typedef void (*qel_imu9_data_cb)(void* owner, int index, uint32_t ts_low, uint32_t ts_high,
                                 const void* values, const void* accuracy);
// status = register 24 << 8 | register 25 (a byte whose read failed reads 0); answers the second
// read's result.
int qel_imu9_get_int_status(qel_imu9* s, uint16_t* status);
// Polls in a row whose interrupt-status read failed after which a poll answers the failure. A bus
// glitch makes a poll or a few fail and passes; a chip or adapter that is gone fails every poll.
// Four lets three failed polls in a row ride through, and ends the run four polls after a loss
// (20 ms at the 5 ms polling period) with under 40 error lines, even on an idle chip whose every
// failed poll also fails its wake-up and sleep writes; one more poll would come near 50.
constexpr uint8_t QEL_IMU9_STATUS_FAILURE_LIMIT = 4;
// Counts a poll's interrupt-status read: 0 to go on (a good read, or a failed one below the
// limit), or the read's failure once QEL_IMU9_STATUS_FAILURE_LIMIT polls in a row failed.
int qel_imu9_status_outcome(qel_imu9* s, int rc);
// Drains the FIFO and hands every output of its packets to the callback, through the build's
// stream row. The poll reads the backlog the FIFO announces at its first count read whole, then
// only the bytes that complete a packet cut at its end (what came in after that count waits for
// the next poll, so a chip that keeps filling its FIFO cannot hold the poll and the device lock;
// a cut packet waited for QEL_IMU9_STALL_READS reads in a row that bring nothing is dropped with
// a FIFO reset). Only then are the samples dated, from each index's exact count in the backlog,
// and delivered in packet order. After a failed read the complete packets read before it, the
// oldest of the backlog, are dated on from each output's last sample at the step of the polls
// before (QEL_IMU9_SPAN_HEAD) and delivered the same way, and the periodic outputs' timestamps
// then start again from now.
void qel_imu9_fifo_drain(qel_imu9* s, void* owner, qel_imu9_data_cb callback, uint64_t now);
// Hands one sample of the index, stamped with its last_ts, to the callback.
void qel_imu9_emit(qel_imu9* s, void* owner, qel_imu9_data_cb callback, int index, const void* values,
                   const void* accuracy);
// One poll: the interrupt status, the FIFO drained into samples, the status events, then the
// idle sleep. Answers 0 (a failed status read goes on with the bits read, as a glitch), or the
// status read's failure once it failed QEL_IMU9_STATUS_FAILURE_LIMIT polls in a row (nothing
// else is done then); a failed FIFO read within the poll resets the FIFO and is not an answer.
// The accuracy handed with a sample points to an int32 (0..3), or to a float for the rotation
// vectors.
int qel_imu9_poll(qel_imu9* s, void* owner, qel_imu9_data_cb callback);

// ---- the qmt45273 build (imu9_45273.cpp) ----
// Driver indices 0..6 (raw accelerometer, raw gyroscope, gyroscope, uncalibrated gyroscope, game
// rotation vector, accelerometer, wake-on-motion) with internal codes 5, 6, 2, 4, 3, 1, 7; index
// 7 and code 8 for anything else.
constexpr int QEL_IMU9_45273_INDEX_COUNT = 8;
constexpr int QEL_IMU9_45273_WOM_INDEX = 6;
int qel_imu9_45273_code(int index);
int qel_imu9_45273_index_of_code(int code);
int qel_imu9_45273_is_enabled(const qel_imu9* s, int code);
int qel_imu9_45273_enable(qel_imu9* s, int index, int enable);
int qel_imu9_45273_set_period(qel_imu9* s, int index, uint32_t ms);
int qel_imu9_45273_update_rates(qel_imu9* s);
int qel_imu9_45273_wom_switch(qel_imu9* s, int on);
void qel_imu9_45273_reset_defaults(qel_imu9* s);
// One poll: wake-on-motion from the status (on every poll), then the FIFO's packets. Answers as
// the 9-axis poll does through a failed interrupt-status read.
int qel_imu9_45273_poll(qel_imu9* s, void* owner, qel_imu9_data_cb callback);
// Framing: header non-zero within 0xC848; header2, when header bit 0x0008 says it is there,
// non-zero within 0x2000. 1 when valid.
int qel_imu9_45273_frame_valid(uint16_t header, uint16_t header2);
// Packet length from the header words.
uint32_t qel_imu9_45273_packet_size(uint16_t header, uint16_t header2);

// Initialises the state for a build on a serial interface (no bus traffic).
void qel_imu9_init(qel_imu9* s, const qel_imu9_variant* variant, const SerifHal* serif);
