#pragma once
// Host side of the nanohub link of a CHRE context hub: packets with their CRC-32, one request with
// the hub's acknowledge and its retries, the wake and reset lines, the SPI bus framing (0xFF fill,
// 269-byte writes, reads that find a packet in the fill and keep what follows it), the I2C framing,
// the time functions and the protocol's own log.
//
// Routine layer: plain records and functions, int results (negative = failure), no exceptions. One
// thread at a time per context (the CHRE device calls it under the device lock).
#include <cstdarg>
#include <cstdint>
#include <ctime>

// Packet: sync, seq (u32), reason (u32), length n (u8), n data bytes, CRC-32 of bytes 0..9+n.
// Multi-byte fields little-endian.
constexpr uint8_t NANOHUB_SYNC = 0x31;
constexpr int NANOHUB_HEADER_SIZE = 10;      // sync .. length byte
constexpr int NANOHUB_PACKET_OVERHEAD = 14;  // header and CRC
constexpr int NANOHUB_MAX_DATA = 255;
constexpr int NANOHUB_FRAME_SIZE = NANOHUB_PACKET_OVERHEAD + NANOHUB_MAX_DATA;  // 269
constexpr int NANOHUB_ACK_READ_SIZE = 272;
constexpr int NANOHUB_MSG_READ_SIZE = 512;
constexpr int NANOHUB_SPI_BUFFER_SIZE = 512;
constexpr uint32_t NANOHUB_CRC_INIT = 0xFFFFFFFFu;

// Reason of an answer; any other value is a direct answer (the acknowledge carries the data).
enum NanohubReason : uint32_t {
    NANOHUB_REASON_ACK = 0,
    NANOHUB_REASON_NACK = 1,
    NANOHUB_REASON_BUSY = 2,
};

enum NanohubBus : int {
    NANOHUB_BUS_I2C = 1,
    NANOHUB_BUS_SPI = 2,
};

// A request gives up after this many BUSY answers in a row: the hub would otherwise hold the
// caller (and the device lock) for as long as it stays busy.
constexpr int NANOHUB_MAX_BUSY = 25;
constexpr uint32_t NANOHUB_BUSY_WAIT_US = 200000;

// The packet as it lies on the wire (packed; data holds the CRC right after the n data bytes).
struct __attribute__((packed)) nanohub_packet {
    uint8_t sync;
    uint32_t seq;
    uint32_t reason;
    uint8_t len;
    uint8_t data[NANOHUB_MAX_DATA + 4];
};
static_assert(sizeof(nanohub_packet) == NANOHUB_FRAME_SIZE, "nanohub_packet is one 269-byte frame");

// CRC-32, polynomial 0x04C11DB7, MSB first, no reflection, no final XOR, over little-endian 32-bit
// words; 1-3 trailing bytes form one word with zero high bytes.
uint32_t nanohub_crc32(uint32_t crc, uint32_t length, const void* bytes);
// 1 when the CRC a received packet of `length` bytes carries matches its bytes; else logs both
// CRCs and the packet head, 0.
int nanohub_check_crc(const uint8_t* packet, uint32_t length);
// Builds {sync, seq, reason, n, data, CRC} at out (room for 14 + n bytes); returns 14 + n.
int nanohub_build_packet(uint8_t* out, uint32_t seq, uint32_t reason, const void* data, uint8_t n);

// Line function: drives one control line of the hub; its result is passed back.
typedef int (*nanohub_line_fn)(void* user, int level);

// What the CHRE device hands to nanohub_create: the two line functions with their user values and
// the bus functions of one bus type with the bus user value.
//   SPI: select(user, on) and a full-duplex transfer(user, tx, rx, n) -> n or negative.
//   I2C: write(user, bytes, n) and read(user, buffer, n) -> count.
struct nanohub_hal {
    nanohub_line_fn wake;
    void* wake_user;
    nanohub_line_fn reset;
    void* reset_user;
    int (*spi_select)(void* user, int on);
    int (*spi_transfer)(void* user, const uint8_t* tx, uint8_t* rx, int n);
    int (*i2c_write)(void* user, const uint8_t* bytes, int n);
    int (*i2c_read)(void* user, uint8_t* buffer, int n);
    void* bus_user;
};

struct nanohub_line {
    void* user;
    nanohub_line_fn fn;
};

// Calls made to one adapter, and those of them that failed at the adapter.
struct nanohub_adapter_calls {
    uint32_t made;
    uint32_t failed;
};

struct nanohub_context {
    int32_t sequence;      // of the next request: 1 for SPI, 0 for I2C at creation
    uint32_t ackReadSize;  // SPI: bytes clocked per acknowledge read; I2C: fill budget
    uint32_t msgReadSize;
    int (*select)(nanohub_context* ctx);
    void (*deselect)(nanohub_context* ctx);
    int (*write)(nanohub_context* ctx, const uint8_t* bytes, int n);
    // -> packet length, 0 (nothing complete yet) or a negative bus result
    int (*read)(nanohub_context* ctx, uint8_t* dst, int capacity, int size);
    nanohub_hal hal;
    // SPI: kept received bytes rx[start..end) between reads
    uint16_t spiEnd;
    uint16_t spiStart;
    uint8_t tx[NANOHUB_SPI_BUFFER_SIZE];
    uint8_t rx[NANOHUB_SPI_BUFFER_SIZE];
    uint8_t hubState[32];
    int32_t errorCount;
    nanohub_line wake;
    nanohub_line reset;
    // For the context's life, per adapter: the bus calls (a select or deselect, a transfer, an I2C
    // read or write) and the line calls (wake and reset), each with those that failed at the
    // adapter (answered negative); and whole packets with a good CRC that came back from the hub.
    // The request loop compares the failures across an attempt, a command the packets across its
    // request to tell a hub that sent nothing at all from one that answered, and the device the
    // calls across a poll to tell an adapter that could not be used from a glitch beside calls of
    // the same adapter that went through.
    nanohub_adapter_calls busCalls;
    nanohub_adapter_calls lineCalls;
    uint64_t lastAdapterFailureUs;  // when a bus or line call last failed at the adapter
    uint32_t packetsReceived;
    // Bus and line calls that failed at the adapter in the last attempt of the latest request. A
    // request that failed with such calls in its last attempt failed at the adapter; one whose last
    // attempt failed without them failed at the hub (NACK, BUSY, silence, a bad packet).
    uint32_t lastAttemptAdapterFailures;
};

// Bus and line calls that failed at the adapter, for the context's life.
inline uint32_t nanohub_adapter_failures(const nanohub_context* ctx) {
    return ctx->busCalls.failed + ctx->lineCalls.failed;
}

// Results a command gives beyond -1 when it tells its failures apart.
constexpr int NANOHUB_ERR_NO_ANSWER = -3;  // no packet came back in any attempt
constexpr int NANOHUB_ERR_ADAPTER = -4;    // the request failed at the adapter (its last attempt)

// ---- log ----
// Level 0 off, 1 the hub's own log lines, 2 also the protocol traces. The sink receives printf
// formats; null restores the default (standard error).
typedef void (*nanohub_log_sink)(const char* format, va_list args);
void nanohub_set_log(int level, nanohub_log_sink sink);
int nanohub_get_log_level();
void nanohub_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void nanohub_log_comms(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- time ----
// The one clock seam: a time source in ns and a wait. Unit tests install a simulated clock whose
// wait advances it; null restores the monotonic clock, where waits below 1 ms spin and longer
// waits sleep.
struct nanohub_clock {
    uint64_t (*now_ns)(void* user);
    void (*wait_us)(void* user, uint64_t us);
    void* user;
};
void nanohub_set_clock(const nanohub_clock* clock);
uint64_t nanohub_time_us();
inline uint64_t nanohub_ms_to_us(uint64_t ms) { return ms * 1000; }
void nanohub_delay_us(uint64_t us);
struct timespec nanohub_clock_gettime();
inline uint64_t nanohub_timespec_to_ns(const struct timespec& ts) {
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// ---- context ----
// Null for a null record, a bus type other than 1 and 2, or no memory.
nanohub_context* nanohub_create(const nanohub_hal* hal, int busType);
void nanohub_destroy(nanohub_context* ctx);

// One request: answer bytes copied (0 when the answer has no data; cut to answerCapacity), or -1
// once the retries are used up (retries 10: at most 11 attempts). BUSY answers wait 200 ms and
// do not use retries, up to NANOHUB_MAX_BUSY in a row. An attempt whose select, write or read
// failed at the adapter is a failed attempt, whatever the hub answered, and uses a retry as the
// hub's failures do: a failed select skips its write and read, and a failed transfer ends its
// read at once, so that an adapter that has gone costs each attempt a few calls and no deadline.
// The wake line and the deselect after the exchange fail nothing: an answer that came is the
// request's answer, and the request is not sent again (the hub would take it as a new one); their
// failures still count in the adapter failures. lastAttemptAdapterFailures tells a request that failed
// at the adapter from one the hub failed.
int nanohub_request(nanohub_context* ctx, uint32_t command, const void* data, uint8_t n, void* answer,
                    uint32_t answerCapacity, int retries, int retryDelayUs);
// The same with the host time (ns, 8 bytes) as data, taken afresh in every attempt.
int nanohub_request_timed(nanohub_context* ctx, uint32_t command, void* answer, uint32_t answerCapacity,
                          int retries, int retryDelayUs);
// Reads the answer to the request seq into buffer (room for 269 bytes): packet length, -1, or -2
// for BUSY.
int nanohub_read_response(nanohub_context* ctx, uint8_t* buffer, uint32_t seq);

void nanohub_wake_assert(nanohub_context* ctx);
void nanohub_wake_release(nanohub_context* ctx);
// The line function's result, or -1 when the record or its function is missing.
int nanohub_set_line(const nanohub_line* line, int level);
// nanohub_set_line on one of the context's lines, counted in lineCalls (a line without a
// function is not wired: neither a call nor a failure).
int nanohub_drive_line(nanohub_context* ctx, const nanohub_line* line, int level);
int nanohub_reset(nanohub_context* ctx);

// Bus layers (nanohub_create picks one); exposed for the tests of their framing.
void nanohub_spi_init(nanohub_context* ctx);
void nanohub_i2c_init(nanohub_context* ctx);
