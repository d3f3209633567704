#pragma once
// The command half of the nanohub host protocol: the hub's versions, sensor configuration records,
// one event per read (with the hub's own log lines) and the split of a sensor event into 80-byte
// sample records. Every command is one request of the link layer between nanohub_wake_assert and
// nanohub_wake_release, with 10 retries and 10 us between them.
#include <cstdint>

#include "device/sensor_event.h"
#include "targets/chre/nanohub_link.h"

enum NanohubCommand : uint32_t {
    NANOHUB_CMD_GET_VERSIONS = 0x1000,
    NANOHUB_CMD_GET_APP_INFO = 0x1002,
    NANOHUB_CMD_UPLOAD_START = 0x1040,
    NANOHUB_CMD_UPLOAD_CHUNK = 0x1041,
    NANOHUB_CMD_EXCHANGE_FLAGS = 0x1080,
    NANOHUB_CMD_READ_EVENT = 0x1090,
    NANOHUB_CMD_WRITE_CONFIG = 0x1091,
};

enum NanohubConfigCommand : uint8_t {
    NANOHUB_CONFIG_DISABLE = 0,
    NANOHUB_CONFIG_ENABLE = 1,
    NANOHUB_CONFIG_FLUSH = 0x20,
};

constexpr uint32_t NANOHUB_EVENT_TYPE_CONFIG = 0x300;
constexpr uint32_t NANOHUB_EVENT_TYPE_LOG = 0x3B474F4C;  // "LOG;" in memory order
constexpr int NANOHUB_SENSOR_CONFIG_SIZE = 18;
constexpr int NANOHUB_RETRIES = 10;
constexpr int NANOHUB_RETRY_DELAY_US = 10;

// A configuration record (u32 0x300, u64 latency, u32 rate Hz in Q10, u8 CHRE type, u8 command,
// little-endian) in a 256-byte buffer whose last byte holds its length.
struct nanohub_sensor_config {
    uint8_t bytes[256];
};

// One entry of the hub's app list (16 bytes on the wire, little-endian).
struct nanohub_app_info {
    uint64_t appId;
    uint32_t version;
    uint32_t size;
};
static_assert(sizeof(nanohub_app_info) == 16, "an app-list entry is 16 bytes");

// Uploads: image type of a nanoapp, the most image bytes one chunk carries, and the bounds that
// keep a hub that never stops asking from holding the link (and the device lock) for ever.
constexpr uint8_t NANOHUB_IMAGE_TYPE_NANOAPP = 4;
constexpr uint32_t NANOHUB_UPLOAD_CHUNK_SIZE = 248;
constexpr int NANOHUB_UPLOAD_MAX_SENDS = 10;     // sends of one chunk (replies 1, 2 and unknown ones)
constexpr int NANOHUB_UPLOAD_MAX_RESTARTS = 3;   // starts again from offset 0 (reply 3)
constexpr uint64_t NANOHUB_UPLOAD_END_WAIT_US = 500000;
constexpr uint64_t NANOHUB_UPLOAD_WAKE_PULSE_US = 10000;
// A nanoapp image begins with these 13 characters.
constexpr char NANOHUB_APP_MAGIC[] = "GoogleNanoApp";
constexpr uint32_t NANOHUB_APP_MAGIC_SIZE = sizeof NANOHUB_APP_MAGIC - 1;

// Chunk replies of the hub.
enum NanohubChunkReply : uint8_t {
    NANOHUB_CHUNK_ACCEPTED = 0,
    NANOHUB_CHUNK_WAKE_AND_REPEAT = 1,
    NANOHUB_CHUNK_REPEAT = 2,
    NANOHUB_CHUNK_RESTART = 3,
    NANOHUB_CHUNK_FINISHED = 4,
    NANOHUB_CHUNK_FINISHED_TOO = 5,
};

// One event as read: 255 data bytes and their count.
struct nanohub_event {
    uint8_t data[255];
    uint8_t length;
};

// Sample record flags.
constexpr uint32_t NANOHUB_SAMPLE_VALID = 1;
constexpr uint32_t NANOHUB_SAMPLE_BIAS_CURRENT = 25;  // valid, bias current
constexpr uint32_t NANOHUB_SAMPLE_FLUSH = 2;          // a record made from the flush count

typedef void (*nanohub_sample_cb)(const SensorEvent* sample, void* context);

// "hw type: %04x hw ver: %04x bl ver: %04x os ver: %04x variant ver: %08x\n" from an answer of
// exactly 12 bytes, cut to capacity: characters written, or -1.
int nanohub_get_versions(nanohub_context* ctx, char* text, int capacity);

// The hub's apps, index 0 upwards, until an answer is not exactly 16 bytes (a NACK included) or
// capacity entries are stored: the number stored; -1 without a context or list;
// NANOHUB_ERR_ADAPTER when a request failed at the adapter (bus or line calls failed in its last
// attempt), NANOHUB_ERR_NO_ANSWER when a request got no packet back in any attempt.
int nanohub_get_app_list(nanohub_context* ctx, nanohub_app_info* list, int capacity);

// Uploads a nanoapp image: refused with "downloadApp: bad image!" (protocol log) and -1 unless it
// begins with NANOHUB_APP_MAGIC; else the result of nanohub_upload_app. flags is always 0.
int downloadApp(nanohub_context* ctx, const uint8_t* image, uint32_t size, int flags);
int nanohub_upload_app(nanohub_context* ctx, const uint8_t* image, uint32_t size);
// Start record {size, inverted image CRC, type}, then the image in chunks of at most 248 bytes as
// the hub's replies direct, then a 500 ms wait. 0 once the whole image went out or the hub said it
// is finished; -1 when the start was refused, a chunk request failed or brought back no reply
// byte, or a bound was exceeded (the wait is made in every case).
int nanohub_upload(const uint8_t* image, nanohub_context* ctx, uint32_t size, uint8_t type);

void nanohub_make_sensor_config(uint8_t chreType, uint8_t command, uint32_t rate, uint64_t latency,
                                nanohub_sensor_config* record);
void nanohub_make_flush(uint8_t chreType, nanohub_sensor_config* record);
// 18 when the hub accepted the record, 0 when it refused it, -1 on failure.
int nanohub_write_config(nanohub_context* ctx, const nanohub_sensor_config* record);

// One event: its byte count (0 = none, also for a hub log line, which is printed), -1 on failure,
// -2 for a null buffer. 0 clears bits 1 and 2 of hubState's first word and errorCount; a failure
// counts in errorCount.
int nanohub_read_event(nanohub_context* ctx, nanohub_event* event);

// Splits the first event of bytes[0..available) into sample records for the callback: bytes
// consumed, never more than available; 0 when the event type is not one the table knows (nothing
// consumed). An event shorter than its sample count says delivers its whole samples and is
// consumed; fewer than 4 bytes are consumed without a record.
int nanohub_parse_events(const uint8_t* bytes, int available, nanohub_sample_cb callback, void* context);
