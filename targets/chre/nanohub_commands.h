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
