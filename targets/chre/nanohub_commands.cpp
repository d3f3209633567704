/*
 * Builds and runs the nanohub commands on top of the link layer's nanohub_request. Each command
 * packs its arguments little-endian, holds the wake line for its request and decodes the answer.
 * An upload sends a start record, then a chunk loop steered by the hub's one-byte replies, with
 * exchangeFlags refreshing hubState when the hub asks for a wake. Event reads use the timed
 * request and turn empty answers and hub log lines into no event. nanohub_parse_events then walks
 * one event's bytes, using the EventKind table to size its samples and choose bias types, and
 * hands each sample record to a callback.
 */
#include "targets/chre/nanohub_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Little-endian decoders for hub answers; readU64 takes the low word from the first four bytes.
uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t readU64(const uint8_t* p) {
    return static_cast<uint64_t>(readU32(p)) | static_cast<uint64_t>(readU32(p + 4)) << 32;
}

uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Writes the n low bytes of v, least significant first, so writeLe(p, 0x1234, 2) stores 34 then
// 12.
void writeLe(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Event types the parser knows: [first, last] with the number of values per sample and the type a
// bias sample gets.
struct EventKind {
    uint32_t first;
    uint32_t last;
    int values;
    uint32_t biasType;
};

// The ranges do not overlap, so findKind's first match is the only match. A type in a gap, such as
// 0x202, has no kind, and its event is not parsed.
constexpr EventKind kEventKinds[] = {
    {0x201, 0x201, 3, 0}, {0x204, 0x204, 1, 0}, {0x206, 0x206, 3, 7}, {0x208, 0x208, 3, 9},
    {0x20A, 0x20D, 1, 0}, {0x20E, 0x20E, 3, 0}, {0x211, 0x215, 3, 0}, {0x216, 0x21A, 1, 0},
    {0x21B, 0x21B, 3, 0}, {0x21C, 0x21F, 1, 0}, {0x240, 0x247, 3, 0},
};

const EventKind* findKind(uint32_t type) {
    for (const EventKind& k : kEventKinds) {
        if (type >= k.first && type <= k.last) return &k;
    }
    return nullptr;
}

// The one-value type 29 and the bias type 0 make no record.
bool makesRecord(uint32_t sampleType) { return sampleType != 0 && sampleType != 29; }

// Holds the wake line for the lifetime of a block, so every exit from the request inside it
// releases the line. Copying is deleted so that one assert is never released twice.
class WakeScope {
public:
    explicit WakeScope(nanohub_context* ctx) : ctx_(ctx) { nanohub_wake_assert(ctx_); }
    ~WakeScope() { nanohub_wake_release(ctx_); }
    WakeScope(const WakeScope&) = delete;
    WakeScope& operator=(const WakeScope&) = delete;

private:
    nanohub_context* ctx_;
};

}  // namespace

int nanohub_get_versions(nanohub_context* ctx, char* text, int capacity) {
    // A null context, null text or capacity of zero or less returns -1 before any request is sent.
    if (ctx == nullptr || text == nullptr || capacity <= 0) return -1;
    uint8_t answer[16];
    int rc;
    {
        WakeScope wake(ctx);
        rc = nanohub_request(ctx, NANOHUB_CMD_GET_VERSIONS, nullptr, 0, answer, sizeof answer,
                             NANOHUB_RETRIES, NANOHUB_RETRY_DELAY_US);
    }
    // Only an answer of exactly 12 bytes is decoded: four u16 fields at offsets 0, 2, 4 and 6,
    // then a u32 at offset 8.
    if (rc != 12) return -1;
    const int n = std::snprintf(text, static_cast<size_t>(capacity),
                                "hw type: %04x hw ver: %04x bl ver: %04x os ver: %04x variant ver: %08x\n",
                                readU16(answer), readU16(answer + 2), readU16(answer + 4), readU16(answer + 6),
                                readU32(answer + 8));
    // snprintf reports the length the whole text would have had, so the result is clamped to what
    // actually fits: with capacity 20, a 70-character line returns 19.
    return n < capacity ? n : capacity - 1;
}

int nanohub_get_app_list(nanohub_context* ctx, nanohub_app_info* list, int capacity) {
    if (ctx == nullptr || list == nullptr) return -1;
    int count = 0;
    while (count < capacity) {
        uint8_t index[4];
        // The request's argument is the entry index, as a little-endian u32, counting up from 0.
        writeLe(index, static_cast<uint32_t>(count), 4);
        // Room for a whole answer, so that one longer than an entry is told from an entry.
        uint8_t answer[NANOHUB_MAX_DATA];
        // This snapshot of packetsReceived shows whether any packet passed its checks across all
        // attempts of this request.
        const uint32_t packets = ctx->packetsReceived;
        int rc;
        {
            WakeScope wake(ctx);
            rc = nanohub_request(ctx, NANOHUB_CMD_GET_APP_INFO, index, sizeof index, answer, sizeof answer,
                                 NANOHUB_RETRIES, NANOHUB_RETRY_DELAY_US);
        }
        // The hub's answer ends the list; a request that failed at the adapter, or to which the
        // hub sent nothing at all, says nothing about the list, which would otherwise look complete.
        if (rc < 0 && ctx->lastAttemptAdapterFailures != 0) return NANOHUB_ERR_ADAPTER;
        if (rc < 0 && ctx->packetsReceived == packets) return NANOHUB_ERR_NO_ANSWER;
        // An answer that is not exactly 16 bytes ends the list normally and returns the entries
        // found so far. This includes a NACK's -1 when a packet did come back.
        if (rc != static_cast<int>(sizeof(nanohub_app_info))) break;
        list[count].appId = readU64(answer);
        list[count].version = readU32(answer + 8);
        list[count].size = readU32(answer + 12);
        ++count;
    }
    return count;
}

int downloadApp(nanohub_context* ctx, const uint8_t* image, uint32_t size, int /*flags*/) {
    // A null image, one shorter than the magic, or one whose first bytes differ from it is refused
    // before any bus traffic.
    if (image == nullptr || size < NANOHUB_APP_MAGIC_SIZE ||
        std::memcmp(image, NANOHUB_APP_MAGIC, NANOHUB_APP_MAGIC_SIZE) != 0) {
        nanohub_log_comms("downloadApp: bad image!\n");
        return -1;
    }
    return nanohub_upload_app(ctx, image, size);
}

int nanohub_upload_app(nanohub_context* ctx, const uint8_t* image, uint32_t size) {
    // The image is sent as the nanoapp type through the general upload.
    return nanohub_upload(image, ctx, size, NANOHUB_IMAGE_TYPE_NANOAPP);
}

namespace {

// Reply 1: a pulse on the wake line, then the state exchange, whose 32-byte answer becomes
// hubState.
void exchangeFlags(nanohub_context* ctx) {
    nanohub_drive_line(ctx, &ctx->wake, 1);
    nanohub_delay_us(NANOHUB_UPLOAD_WAKE_PULSE_US);
    nanohub_drive_line(ctx, &ctx->wake, 0);
    uint8_t flags[32] = {};
    // The 32-byte request carries 8 in its first word and zeros after it. It retries with no delay
    // between attempts.
    writeLe(flags, 8, 4);
    uint8_t state[NANOHUB_MAX_DATA];
    const int rc = nanohub_request(ctx, NANOHUB_CMD_EXCHANGE_FLAGS, flags, sizeof flags, state, sizeof state,
                                   NANOHUB_RETRIES, 0);
    // hubState is replaced only by an answer of exactly its size. Any other answer, or a failure,
    // leaves the old state.
    if (rc == static_cast<int>(sizeof ctx->hubState)) std::memcpy(ctx->hubState, state, sizeof ctx->hubState);
}

// The chunks, from offset 0, as the hub's replies direct: 0 or -1.
int sendChunks(nanohub_context* ctx, const uint8_t* image, uint32_t size) {
    uint32_t offset = 0;
    // sends counts replies for the chunk at the current offset and is reset when that chunk is
    // accepted. restarts counts returns to offset 0 over the whole upload.
    int sends = 0;     // of the chunk at offset
    int restarts = 0;
    while (offset < size) {
        // The wake line is asserted for each chunk request and released at the end of each pass of
        // the loop.
        WakeScope wake(ctx);
        // The last chunk takes the remainder: a 600-byte image goes out as 248, 248 and 104 bytes.
        const uint32_t chunk = std::min(NANOHUB_UPLOAD_CHUNK_SIZE, size - offset);
        uint8_t request[4 + NANOHUB_UPLOAD_CHUNK_SIZE];
        writeLe(request, offset, 4);
        std::memcpy(request + 4, image + offset, chunk);
        uint8_t reply = 0;
        // The request length is 4 + at most 248 = 252, so it fits the uint8_t length.
        const int rc = nanohub_request(ctx, NANOHUB_CMD_UPLOAD_CHUNK, request, static_cast<uint8_t>(4 + chunk),
                                       &reply, 1, NANOHUB_RETRIES, NANOHUB_RETRY_DELAY_US);
        nanohub_log_comms("nanohub: ret=%d, chunk_reply=%d, offset=%d\n", rc, rc == 1 ? reply : -1,
                          static_cast<int>(offset));
        // A failed request, or an answer without exactly one reply byte, aborts the upload.
        if (rc != 1) return -1;
        ++sends;
        switch (reply) {
            case NANOHUB_CHUNK_ACCEPTED:
                offset += chunk;
                sends = 0;
                break;
            case NANOHUB_CHUNK_RESTART:
                // The fourth restart reply exceeds NANOHUB_UPLOAD_MAX_RESTARTS and fails the
                // upload.
                if (++restarts > NANOHUB_UPLOAD_MAX_RESTARTS) return -1;
                offset = 0;
                sends = 0;
                break;
            case NANOHUB_CHUNK_FINISHED:
            case NANOHUB_CHUNK_FINISHED_TOO:
                return 0;
            case NANOHUB_CHUNK_WAKE_AND_REPEAT:
                exchangeFlags(ctx);
                [[fallthrough]];
            default:  // 2 and any other value: the same chunk again
                // sends was incremented before the switch, so the tenth reply asking for the same
                // chunk gives sends 10 and ends the upload with -1.
                if (sends >= NANOHUB_UPLOAD_MAX_SENDS) return -1;
                break;
        }
    }
    // Reaching the end of the image with every chunk accepted counts as success, even if the hub
    // never replied finished.
    return 0;
}

}  // namespace

int nanohub_upload(const uint8_t* image, nanohub_context* ctx, uint32_t size, uint8_t type) {
    // A null image is accepted only with size 0.
    if (ctx == nullptr || (image == nullptr && size > 0)) return -1;
    uint8_t start[9];
    writeLe(start, size, 4);
    // The start record holds the size, the bitwise-inverted CRC of the whole image, and the type
    // in byte 8.
    writeLe(start + 4, ~nanohub_crc32(NANOHUB_CRC_INIT, size, image), 4);
    start[8] = type;
    uint8_t answer = 0;
    int rc;
    {
        WakeScope wake(ctx);
        rc = nanohub_request(ctx, NANOHUB_CMD_UPLOAD_START, start, sizeof start, &answer, 1, NANOHUB_RETRIES,
                             NANOHUB_RETRY_DELAY_US);
    }
    // Chunks are sent only after the start request returned exactly one byte with value 1. The end
    // wait below is made on every path.
    const int result = (rc == 1 && answer == 1) ? sendChunks(ctx, image, size) : -1;
    nanohub_delay_us(NANOHUB_UPLOAD_END_WAIT_US);
    return result;
}

void nanohub_make_sensor_config(uint8_t chreType, uint8_t command, uint32_t rate, uint64_t latency,
                                nanohub_sensor_config* record) {
    // The record is zeroed so unused bytes go out as zeros. Byte 255 stores the length that
    // nanohub_write_config sends.
    std::memset(record->bytes, 0, sizeof record->bytes);
    writeLe(record->bytes, NANOHUB_EVENT_TYPE_CONFIG, 4);
    writeLe(record->bytes + 4, latency, 8);
    writeLe(record->bytes + 12, rate, 4);
    record->bytes[16] = chreType;
    record->bytes[17] = command;
    record->bytes[255] = NANOHUB_SENSOR_CONFIG_SIZE;
}

void nanohub_make_flush(uint8_t chreType, nanohub_sensor_config* record) {
    nanohub_make_sensor_config(chreType, NANOHUB_CONFIG_FLUSH, 0, 0, record);
}

int nanohub_write_config(nanohub_context* ctx, const nanohub_sensor_config* record) {
    if (ctx == nullptr || record == nullptr) return -1;
    uint8_t answer = 0;
    int rc;
    {
        WakeScope wake(ctx);
        // Exactly bytes[255] bytes of the record are sent, which is 18 for records built by
        // nanohub_make_sensor_config.
        rc = nanohub_request(ctx, NANOHUB_CMD_WRITE_CONFIG, record->bytes, record->bytes[255], &answer, 1,
                             NANOHUB_RETRIES, NANOHUB_RETRY_DELAY_US);
    }
    if (rc != 1) return -1;
    // A non-zero reply byte means the hub accepted the record, and the sent length is returned.
    return answer != 0 ? record->bytes[255] : 0;
}

int nanohub_read_event(nanohub_context* ctx, nanohub_event* event) {
    // Only a null event is checked here; ctx goes straight to the wake and request calls.
    if (event == nullptr) return -2;
    nanohub_wake_assert(ctx);
    // The timed request carries the host's current time as its payload.
    int rc = nanohub_request_timed(ctx, NANOHUB_CMD_READ_EVENT, event->data, sizeof event->data,
                                   NANOHUB_RETRIES, 0);
    // Answers of 1 to 3 bytes cannot hold the 4-byte type word read below, so they count as no
    // event, just like an empty one.
    if (rc >= 0 && rc <= 3) rc = 0;
    if (rc == 0) {
        ctx->hubState[0] = static_cast<uint8_t>(ctx->hubState[0] & ~0x06u);
        ctx->errorCount = 0;
    } else if (rc < 0) {
        ++ctx->errorCount;
    } else if ((readU32(event->data) & 0x7FFFFFFFu) == NANOHUB_EVENT_TYPE_LOG) {
        char text[sizeof event->data + 1];
        // The log text starts after the first 5 bytes, so an answer of 5 bytes or less prints an
        // empty line. The buffer is one byte larger than data, so the terminator fits even after a
        // full 255-byte event.
        const int from = 5;
        const int n = rc > from ? rc - from : 0;
        std::memcpy(text, event->data + from, static_cast<size_t>(n));
        text[n] = '\0';
        nanohub_log("nanohub: %s", text);
        rc = 0;
    }
    // A failure stores length 0; only a real event keeps its byte count.
    event->length = static_cast<uint8_t>(rc > 0 ? rc : 0);
    nanohub_wake_release(ctx);
    return rc;
}

int nanohub_parse_events(const uint8_t* bytes, int available, nanohub_sample_cb callback, void* context) {
    // A null buffer or no bytes consumes nothing. Fewer than 4 bytes cannot hold a type, so they
    // are consumed without any record.
    if (bytes == nullptr || available <= 0) return 0;
    if (available < 4) return available;
    const uint32_t eventType = readU32(bytes);
    const EventKind* kind = findKind(eventType);
    if (kind == nullptr) return 0;
    // The sensor type is the event type minus 0x200: an event of type 0x206 makes records of
    // sensor 6.
    const uint32_t sensorType = eventType - 0x200;
    int consumed = 4;
    if (available < 16) {
        // An event too short for its sample header delivers no samples and consumes at most 8
        // bytes: 10 available consume 8, 6 consume 6.
        consumed = available < 8 ? available : 8;
    } else {
        uint64_t time = readU64(bytes + 4);
        // Byte 12 holds the sample count, byte 13 the flush count, and byte 14 the bias flags.
        const int count = bytes[12];
        const uint8_t bias = bytes[14];
        // A three-value sample takes 16 bytes and a one-value sample 8, counting each sample's
        // 4-byte lead. Two three-value samples consume 12 + 32 = 44 bytes.
        const int size = kind->values == 3 ? 16 : 8;
        consumed += 8;
        // Sample i lies at 12 + i * size; its first 4 bytes are the event's count/flush/bias
        // header for sample 0 (bytes 12..15) and a time delta for the others, its value follows.
        for (int i = 0; i < count; ++i) {
            const int at = 12 + i * size;
            if (at + size > available) {
                consumed = available;  // truncated: its whole samples are delivered
                break;
            }
            if (i > 0) {
                const uint32_t delta = readU32(bytes + at);
                // An odd delta is added as it is and an even one is scaled by 512: a delta of 0x11
                // adds 17, one of 0x10 adds 8192.
                time += (delta & 1u) ? delta : static_cast<uint64_t>(delta) * 512u;
            }
            // With bias bit 0x02 set, the sample at index bias >> 2 takes the kind's bias type:
            // bias 0x0A gives sample 2 type 7 in a 0x206 event.
            const uint32_t sampleType =
                ((bias & 0x02) && i == (bias >> 2)) ? kind->biasType : sensorType;
            consumed += size;
            if (!makesRecord(sampleType) || callback == nullptr) continue;
            SensorEvent record;
            std::memset(&record, 0, sizeof record);
            record.sensor = sampleType;
            record.status = (bias & 0x01) ? NANOHUB_SAMPLE_BIAS_CURRENT : NANOHUB_SAMPLE_VALID;
            // The record's timestamp is the running time divided by 1000.
            record.timestamp = time / 1000;
            std::memcpy(record.data, bytes + at + 4, static_cast<size_t>(size - 4));
            callback(&record, context);
        }
        // With no samples, the event's sample header bytes 12..15 are still consumed, so the event
        // takes 16 bytes.
        if (count == 0) consumed += 4;
        if (consumed > available) consumed = available;
    }
    // One flush record is made per count in byte 13, carrying only sensor and status. This runs
    // after the samples, even for an event cut short, as long as byte 13 was received.
    const int flushes = available > 13 ? bytes[13] : 0;
    for (int i = 0; i < flushes && callback != nullptr; ++i) {
        SensorEvent record;
        std::memset(&record, 0, sizeof record);
        record.sensor = sensorType;
        record.status = NANOHUB_SAMPLE_FLUSH;
        callback(&record, context);
    }
    return consumed;
}
