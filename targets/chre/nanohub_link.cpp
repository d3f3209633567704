/*
 * Implements the nanohub link layer: packets made of a sync byte, sequence, reason, length, data
 * and CRC, sent and received over SPI or I2C through function pointers that nanohub_create
 * installs in the context. nanohub_request runs requestLoop, which builds a packet, writes it, and
 * reads an ACK and then a message through nanohub_read_response. It retries failed attempts and
 * waits out busy answers. Every adapter call passes through counted, so the context's busCalls and
 * lineCalls tallies let callers tell an adapter failure from a hub that stayed silent. Logging,
 * the clock and the delays are process-wide and are set through nanohub_set_log and
 * nanohub_set_clock.
 */
#include "targets/chre/nanohub_link.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <chrono>

namespace {

// ---- CRC ----

// Entry k: the CRC register contribution of the 4 bits k shifted out at the top.
constexpr uint32_t nibbleEntry(uint32_t k) {
    // The four bits of k are placed at the top and run through four bit steps of the polynomial,
    // most significant first. One table lookup then advances the register by four bits at once.
    uint32_t r = k << 28;
    for (int i = 0; i < 4; ++i) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    return r;
}
// The table is built at compile time, and its 16 entries cover every value of a nibble.
constexpr uint32_t kCrcTable[16] = {
    nibbleEntry(0),  nibbleEntry(1),  nibbleEntry(2),  nibbleEntry(3),
    nibbleEntry(4),  nibbleEntry(5),  nibbleEntry(6),  nibbleEntry(7),
    nibbleEntry(8),  nibbleEntry(9),  nibbleEntry(10), nibbleEntry(11),
    nibbleEntry(12), nibbleEntry(13), nibbleEntry(14), nibbleEntry(15),
};

uint32_t crcWord(uint32_t crc, uint32_t word) {
    crc ^= word;
    // The word is XORed into the register and then consumed in eight nibble steps, top nibble
    // first.
    for (int i = 0; i < 8; ++i) crc = (crc << 4) ^ kCrcTable[crc >> 28];
    return crc;
}

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void writeU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- log ----

std::atomic<int> g_logLevel{0};
std::atomic<nanohub_log_sink> g_logSink{nullptr};

// Without a sink set, messages go to stderr.
void defaultSink(const char* format, va_list args) { std::vfprintf(stderr, format, args); }

void vlogAt(int level, const char* format, va_list args) {
    // A message prints only when the set level is at least its own: 1 for nanohub_log and 2 for
    // nanohub_log_comms. The start level of 0 therefore prints nothing.
    if (g_logLevel.load() < level) return;
    nanohub_log_sink sink = g_logSink.load();
    (sink ? sink : defaultSink)(format, args);
}

// ---- clock ----

std::atomic<const nanohub_clock*> g_clock{nullptr};

uint64_t monotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return nanohub_timespec_to_ns(ts);
}

// An installed clock replaces CLOCK_MONOTONIC for every time reading and for delays.
uint64_t nowNs() {
    const nanohub_clock* c = g_clock.load();
    return c ? c->now_ns(c->user) : monotonicNs();
}

// ---- request ----

void dumpPacket(const uint8_t* p, int length) {
    // Each line shows 25 bytes, tagged with the packet length and its offset: a 60-byte packet
    // prints lines at offsets 0, 25 and 50.
    for (int off = 0; off < length; off += 25) {
        // Room for 25 bytes as "xx" plus a separator, and the terminator: 76 characters.
        char line[25 * 3 + 1];
        int pos = 0;
        for (int i = off; i < length && i < off + 25; ++i) {
            pos += std::snprintf(line + pos, sizeof line - pos, i == off ? "%02x" : " %02x", p[i]);
        }
        line[pos] = '\0';
        nanohub_log_comms("nanohub: %d: %d: %s\n", length, off, line);
    }
}

// The whole length a header announces: the fixed overhead plus the data length held in byte 9.
int packetLength(const uint8_t* p) { return NANOHUB_PACKET_OVERHEAD + p[9]; }

// An adapter call's result as it is, the call counted, a negative one (the adapter failed) as a
// failure too, with its time.
int counted(nanohub_context* ctx, nanohub_adapter_calls& calls, int result) {
    // Every call is counted in made, and a negative result also counts in failed and stamps
    // lastAdapterFailureUs. The adapter's result itself is returned unchanged.
    ++calls.made;
    if (result < 0) {
        ++calls.failed;
        ctx->lastAdapterFailureUs = nanohub_time_us();
    }
    return result;
}

int busCall(nanohub_context* ctx, int result) { return counted(ctx, ctx->busCalls, result); }

// read_ack / read_msg: one packet within the deadline.
int readPacket(nanohub_context* ctx, uint8_t* buffer, uint32_t budget, uint32_t deadlineMs,
               const char* name) {
    // The deadline is kept as 32-bit microseconds. The remaining time is computed as an unsigned
    // difference and cast to signed, so a wrap of the counter still gives the right sign.
    const uint32_t deadline = static_cast<uint32_t>(nanohub_time_us() + nanohub_ms_to_us(deadlineMs));
    // This snapshot lets a read that failed at the adapter end the wait at once, instead of
    // retrying until the deadline.
    const uint32_t failures = nanohub_adapter_failures(ctx);
    int r = 0;
    for (int attempt = 0;; ++attempt) {
        // The budget is passed through to the bus read: it is the transfer size for SPI and the
        // number of fill bytes allowed for I2C.
        r = ctx->read(ctx, buffer, NANOHUB_FRAME_SIZE, static_cast<int>(budget));
        if (r == 0) {
            nanohub_log_comms("nanohub: %s: %d: empty packet\n", name, attempt);
        } else if (r > 0 && r < NANOHUB_HEADER_SIZE) {
            nanohub_log_comms("nanohub: %s: %d: too small\n", name, attempt);
        } else if (r < 0 || r < packetLength(buffer)) {
            nanohub_log_comms("nanohub: %s: %d: too small length\n", name, attempt);
        } else {
            break;
        }
        // A bus that failed at the adapter answers nothing more before the deadline.
        if (nanohub_adapter_failures(ctx) != failures) return -1;
        const int32_t left = static_cast<int32_t>(deadline - static_cast<uint32_t>(nanohub_time_us()));
        if (left <= 0) return -1;
    }
    // A read longer than the length its header announces is rejected rather than trimmed.
    if (r > packetLength(buffer)) {
        nanohub_log_comms("nanohub: %s: %d: wrong length\n", name, r);
        return -1;
    }
    if (!nanohub_check_crc(buffer, static_cast<uint32_t>(r))) {
        nanohub_log_comms("nanohub: %s: %d: invalid crc\n", name, r);
        return -1;
    }
    // Only packets that pass the length and CRC checks are counted; nanohub_get_app_list relies on
    // this to tell a silent hub from a refusal.
    ++ctx->packetsReceived;
    return r;
}

int requestLoop(nanohub_context* ctx, uint32_t command, const void* data, uint8_t n, bool timed,
                void* answer, uint32_t capacity, int retries, int retryDelayUs) {
    ctx->lastAttemptAdapterFailures = 0;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(NANOHUB_ACK_READ_SIZE));
    if (buf == nullptr) return -1;
    // The buffer starts as 0xFF fill, the same byte the bus layers treat as no data.
    std::memset(buf, 0xFF, NANOHUB_ACK_READ_SIZE);
    // The sequence number is taken once per request, so every retry carries the same one.
    const uint32_t seq = static_cast<uint32_t>(ctx->sequence++);
    int busyInRow = 0;
    int result = -1;
    for (;;) {
        const uint32_t failures = nanohub_adapter_failures(ctx);
        const bool selected = ctx->select(ctx) >= 0;
        uint8_t timeBytes[8];
        const void* payload = data;
        uint8_t len = n;
        if (timed) {
            // The timed payload is rebuilt on each attempt, so a retry carries the current time
            // and the caller's data is ignored.
            const uint64_t ns = nanohub_timespec_to_ns(nanohub_clock_gettime());
            for (int i = 0; i < 8; ++i) timeBytes[i] = static_cast<uint8_t>(ns >> (8 * i));
            payload = timeBytes;
            len = 8;
        }
        const int size = nanohub_build_packet(buf, seq, command, payload, len);
        if (!selected || ctx->write(ctx, buf, size) != size) {
            result = -1;
        } else {
            result = nanohub_read_response(ctx, buf, seq);
            if (result >= 0) {
                const uint32_t dataLen = buf[9];
                // The answer copy is capped at capacity: a 16-byte answer into a 12-byte buffer
                // returns 12. A null answer returns 0 even when data came back.
                const uint32_t copied = dataLen < capacity ? dataLen : capacity;
                if (copied > 0 && answer != nullptr) std::memcpy(answer, buf + NANOHUB_HEADER_SIZE, copied);
                result = answer != nullptr ? static_cast<int>(copied) : 0;
            }
        }
        // A select, write or read that failed at the adapter fails the attempt, whatever the hub
        // answered, and the attempt is retried as one the hub failed: a glitch rides through on the
        // next attempt, an adapter that has gone fails them all.
        if (nanohub_adapter_failures(ctx) != failures) result = -1;
        // The wake line and the deselect come after the exchange: an answer that came stands
        // whatever they do. Sent again, the request would carry the same seq, which the hub takes
        // as a new request (a second flush, a chunk stored twice, an event answered and lost).
        nanohub_drive_line(ctx, &ctx->wake, 1);
        // After a busy answer, or a failed attempt while retries is not negative, the wake line is
        // dropped again. After a success it stays high until the caller's wake release.
        if (result == -2 || (result == -1 && retries >= 0)) nanohub_drive_line(ctx, &ctx->wake, 0);
        ctx->deselect(ctx);
        // This counts the adapter failures of this attempt alone, including the wake and deselect
        // calls just made.
        ctx->lastAttemptAdapterFailures = nanohub_adapter_failures(ctx) - failures;
        if (result == -1) {
            busyInRow = 0;
            // retries counts extra attempts: with 10, an eleventh failure ends the request with
            // -1.
            if (--retries < 0) break;
            nanohub_delay_us(static_cast<uint64_t>(retryDelayUs < 0 ? 0 : retryDelayUs));
        } else if (result == -2) {
            // Busy answers do not use up retries, but a failed attempt in between resets the run,
            // so only NANOHUB_MAX_BUSY busy answers in a row give up.
            if (++busyInRow >= NANOHUB_MAX_BUSY) {
                nanohub_log_comms("nanohub: request %08x seq %u: hub busy %d times in a row, giving up\n",
                                  command, seq, busyInRow);
                result = -1;
                break;
            }
            nanohub_delay_us(NANOHUB_BUSY_WAIT_US);
        } else {
            break;
        }
    }
    std::free(buf);
    return result;
}

// ---- SPI bus layer ----

void spiWait(uint64_t us) { nanohub_delay_us(us); }

int spiSelect(nanohub_context* ctx) {
    // Fixed waits around the select: 40 us before it and 30 us after.
    spiWait(40);
    const int rc = busCall(ctx, ctx->hal.spi_select(ctx->hal.bus_user, 1));
    spiWait(30);
    return rc;
}

void spiDeselect(nanohub_context* ctx) {
    busCall(ctx, ctx->hal.spi_select(ctx->hal.bus_user, 0));
    spiWait(60);
}

int spiWrite(nanohub_context* ctx, const uint8_t* bytes, int n) {
    // The transfer below overwrites rx, so any bytes kept from an earlier read are discarded.
    ctx->spiEnd = ctx->spiStart = 0;
    if (n < 0 || n > NANOHUB_FRAME_SIZE) return -1;
    std::memcpy(ctx->tx, bytes, static_cast<size_t>(n));
    // The frame is padded with 0xFF, so every write clocks a full NANOHUB_FRAME_SIZE bytes.
    std::memset(ctx->tx + n, 0xFF, static_cast<size_t>(NANOHUB_FRAME_SIZE - n));
    const int r = busCall(ctx, ctx->hal.spi_transfer(ctx->hal.bus_user, ctx->tx, ctx->rx, NANOHUB_FRAME_SIZE));
    // Success returns the caller's byte count n, not the frame size.
    return r == NANOHUB_FRAME_SIZE ? n : -1;
}

int firstNotFill(const uint8_t* p, int from, int to) {
    for (int i = from; i < to; ++i) {
        if (p[i] != 0xFF) return i;
    }
    return -1;
}

int spiRead(nanohub_context* ctx, uint8_t* dst, int capacity, int size) {
    if (capacity < NANOHUB_PACKET_OVERHEAD) return -1;
    int pending = 0;  // bytes of a partial packet already in dst
    int total = 0;    // its whole length, 0 while its length byte is not known
    int xfer = size;
    // Bytes kept from the last transfer, between spiStart and spiEnd, are searched first, skipping
    // fill.
    const int kept = firstNotFill(ctx->rx, ctx->spiStart, ctx->spiEnd);
    if (kept >= 0) {
        const int have = ctx->spiEnd - kept;
        if (have >= NANOHUB_HEADER_SIZE) {
            const int plen = packetLength(ctx->rx + kept);
            // A packet longer than capacity clears the kept bytes and fails.
            if (plen > capacity) {
                ctx->spiEnd = ctx->spiStart = 0;
                return -1;
            }
            // A whole packet already kept is returned without any transfer.
            if (have >= plen) {
                std::memcpy(dst, ctx->rx + kept, static_cast<size_t>(plen));
                ctx->spiEnd = ctx->spiStart = 0;
                return plen;
            }
            total = plen;
            // With a known length, only the missing bytes are clocked: plen 30 with 12 kept clocks
            // 18.
            xfer = plen - have;
        } else {
            // With the header incomplete, the rest of a frame is clocked so the length byte
            // arrives.
            xfer = NANOHUB_FRAME_SIZE - have;
        }
        const int room = have < capacity ? have : capacity;
        std::memcpy(dst, ctx->rx + kept, static_cast<size_t>(room));
        pending = room;
    }
    // The transfer never exceeds the SPI buffer.
    if (xfer > NANOHUB_SPI_BUFFER_SIZE) xfer = NANOHUB_SPI_BUFFER_SIZE;
    std::memset(ctx->tx, 0xFF, static_cast<size_t>(xfer));
    const int r = busCall(ctx, ctx->hal.spi_transfer(ctx->hal.bus_user, ctx->tx, ctx->rx, xfer));
    if (r != xfer) {
        ctx->spiEnd = ctx->spiStart = 0;
        if (r < 0) return r;
        // On a short transfer, an adapter error is returned as it is. Otherwise the partial length
        // is returned, or the announced total if known, or 0 if nothing was pending.
        return pending > 0 ? (total > 0 ? total : pending) : 0;
    }
    if (pending > 0) {
        const int room = capacity - pending;
        std::memcpy(dst + pending, ctx->rx, static_cast<size_t>(xfer < room ? xfer : room));
        ctx->spiEnd = ctx->spiStart = 0;
        if (total == 0) {
            // The length is taken once the header is complete in dst.
            total = packetLength(dst);
            if (total > capacity) return -1;
        }
        // Bytes past the completed packet stay kept: they start the hub's next packet, already sent.
        const int used = total - pending;
        // Example: 6 bytes pending, then length 30 known gives used 24, so rx[24..xfer) is kept
        // for the next read.
        if (used >= 0 && used < xfer) {
            ctx->spiStart = static_cast<uint16_t>(used);
            ctx->spiEnd = static_cast<uint16_t>(xfer);
        }
        return total;
    }
    // A transfer of nothing but fill means the hub sent nothing: 0, with nothing kept.
    const int j = firstNotFill(ctx->rx, 0, r);
    if (j < 0) {
        ctx->spiEnd = ctx->spiStart = 0;
        return 0;
    }
    ctx->spiEnd = static_cast<uint16_t>(r);
    ctx->spiStart = static_cast<uint16_t>(j);
    if (r - j >= NANOHUB_PACKET_OVERHEAD) {
        const int plen = packetLength(ctx->rx + j);
        if (plen > capacity) {
            ctx->spiEnd = ctx->spiStart = 0;
            return -1;
        }
        if (r - j >= plen) {
            std::memcpy(dst, ctx->rx + j, static_cast<size_t>(plen));
            // spiStart moves past the packet, so bytes that follow it stay for the next call.
            ctx->spiStart = static_cast<uint16_t>(j + plen);
            return plen;
        }
    }
    // A partial packet stays kept and returns 0. readPacket logs it as empty and calls again, and
    // that call resumes from the kept bytes.
    return 0;
}

// ---- I2C bus layer ----

int i2cSelect(nanohub_context*) { return 0; }
void i2cDeselect(nanohub_context*) {}

int i2cWrite(nanohub_context* ctx, const uint8_t* bytes, int n) {
    return busCall(ctx, ctx->hal.i2c_write(ctx->hal.bus_user, bytes, n));
}

// The "data: " trace line of master_recv: the first bytes held so far (23 at most), in hex.
void traceData(const uint8_t* bytes, int have) {
    constexpr int kShown = 23;
    // Two hex digits per byte, for at most 23 bytes, plus the terminator.
    char line[kShown * 2 + 1] = {};
    const int n = have < kShown ? have : kShown;
    for (int i = 0; i < n; ++i) std::snprintf(line + 2 * i, 3, "%02x", bytes[i]);
    nanohub_log_comms("data: %s\n", line);
}

// master_recv: 14 bytes, fill bytes dropped (one unit of budget each), then the rest of the packet.
int i2cRead(nanohub_context* ctx, uint8_t* dst, int capacity, int budget) {
    // The first read asks for the fixed overhead, NANOHUB_PACKET_OVERHEAD bytes.
    if (capacity < NANOHUB_PACKET_OVERHEAD) return -1;
    int have = 0;
    int want = NANOHUB_PACKET_OVERHEAD;
    bool lengthKnown = false;
    for (;;) {
        const int ask = want - have;
        const int got = busCall(ctx, ctx->hal.i2c_read(ctx->hal.bus_user, dst + have, ask));
        nanohub_log_comms("master_recv: read_len=%d, read_cnt=%d, read_total=%d\n", ask, got, have);
        if (got < ask) {
            // A short read returns the adapter's error, or else the bytes held so far.
            const int ret = got < 0 ? got : have + got;
            nanohub_log_comms("master_recv: ret=%d\n", ret);
            return ret;
        }
        have += got;
        traceData(dst, have);
        if (!lengthKnown) {
            int i = 0;
            while (i < have && dst[i] == 0xFF) ++i;
            if (i > 0) {
                nanohub_log_comms("i=%d, read_cnt - i = %d\n", i, have - i);
                budget -= i;
                std::memmove(dst, dst + i, static_cast<size_t>(have - i));
                have -= i;
                // Once the budget is spent on fill, the read ends as empty.
                if (budget <= 0) {
                    nanohub_log_comms("master_recv: ret=%d\n", 0);
                    return 0;
                }
                continue;
            }
            if (have >= NANOHUB_HEADER_SIZE) {
                lengthKnown = true;
                want = packetLength(dst);
                // The announced length becomes the target. A packet longer than capacity fails
                // before any more is read.
                if (want > capacity) return -1;
            }
        }
        if (lengthKnown && have >= want) {
            nanohub_log_comms("master_recv: ret=%d\n", have);
            return have;
        }
    }
}

}  // namespace

uint32_t nanohub_crc32(uint32_t crc, uint32_t length, const void* bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t i = 0;
    // Whole words are read little-endian. Tail bytes are packed into one final word padded with
    // zeros: length 6 gives one full word, then a word holding bytes 4 and 5 in its low bits.
    for (; i + 4 <= length; i += 4) crc = crcWord(crc, readU32(p + i));
    if (i < length) {
        uint32_t word = 0;
        for (uint32_t k = 0; i + k < length; ++k) word |= static_cast<uint32_t>(p[i + k]) << (8 * k);
        crc = crcWord(crc, word);
    }
    return crc;
}

int nanohub_check_crc(const uint8_t* p, uint32_t length) {
    // A buffer shorter than a packet's overhead cannot hold a CRC and fails the check.
    if (length < static_cast<uint32_t>(NANOHUB_PACKET_OVERHEAD)) return 0;
    // The CRC covers everything but the last 4 bytes, which must hold it little-endian.
    const uint32_t gen = nanohub_crc32(NANOHUB_CRC_INIT, length - 4, p);
    const uint32_t got = readU32(p + length - 4);
    if (gen == got) return 1;
    nanohub_log_comms("nanohub: gen crc: %08x, got crc: %08x\n", gen, got);
    nanohub_log_comms("nanohub: %02x [%02x %02x %02x %02x] [%02x %02x %02x %02x] [%02x] [%02x %02x %02x %02x\n",
                      p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13]);
    return 0;
}

int nanohub_build_packet(uint8_t* out, uint32_t seq, uint32_t reason, const void* data, uint8_t n) {
    // Layout: the sync byte, seq at 1, reason at 5 (both little-endian), the data length at 9,
    // then the data.
    out[0] = NANOHUB_SYNC;
    writeU32(out + 1, seq);
    writeU32(out + 5, reason);
    out[9] = n;
    if (n > 0) std::memcpy(out + NANOHUB_HEADER_SIZE, data, n);
    // The CRC covers the header and data and is written right after the data.
    writeU32(out + NANOHUB_HEADER_SIZE + n, nanohub_crc32(NANOHUB_CRC_INIT, NANOHUB_HEADER_SIZE + n, out));
    return NANOHUB_PACKET_OVERHEAD + n;
}

void nanohub_set_log(int level, nanohub_log_sink sink) {
    g_logLevel = level;
    g_logSink = sink;
}

int nanohub_get_log_level() { return g_logLevel.load(); }

void nanohub_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlogAt(1, format, args);
    va_end(args);
}

void nanohub_log_comms(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlogAt(2, format, args);
    va_end(args);
}

void nanohub_set_clock(const nanohub_clock* clock) { g_clock = clock; }

uint64_t nanohub_time_us() { return nowNs() / 1000; }

void nanohub_delay_us(uint64_t us) {
    // An installed clock does all waiting.
    if (const nanohub_clock* c = g_clock.load()) {
        c->wait_us(c->user, us);
        return;
    }
    // Waits of a millisecond or more sleep; shorter ones spin on CLOCK_MONOTONIC for precision.
    if (us >= 1000) {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        return;
    }
    const uint64_t until = monotonicNs() + us * 1000;
    while (monotonicNs() < until) {
    }
}

struct timespec nanohub_clock_gettime() {
    const uint64_t ns = nowNs();
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000ull);
    ts.tv_nsec = static_cast<long>(ns % 1000000000ull);
    return ts;
}

nanohub_context* nanohub_create(const nanohub_hal* hal, int busType) {
    // A null hal or an unknown bus type gives null.
    if (hal == nullptr || (busType != NANOHUB_BUS_I2C && busType != NANOHUB_BUS_SPI)) return nullptr;
    // calloc zeroes the counters, the kept SPI window, hubState and errorCount.
    auto* ctx = static_cast<nanohub_context*>(std::calloc(1, sizeof(nanohub_context)));
    if (ctx == nullptr) return nullptr;
    ctx->hal = *hal;
    // The wake and reset lines take their functions from the hal; a null function means the line
    // is not wired.
    ctx->wake = {hal->wake_user, hal->wake};
    ctx->reset = {hal->reset_user, hal->reset};
    if (busType == NANOHUB_BUS_SPI) {
        nanohub_spi_init(ctx);
    } else {
        nanohub_i2c_init(ctx);
    }
    return ctx;
}

void nanohub_destroy(nanohub_context* ctx) { std::free(ctx); }

void nanohub_spi_init(nanohub_context* ctx) {
    // SPI starts its sequence at 1 and I2C at 0; each bus installs its own read sizes for the ACK
    // and the message.
    ctx->sequence = 1;
    ctx->ackReadSize = NANOHUB_ACK_READ_SIZE;
    ctx->msgReadSize = NANOHUB_MSG_READ_SIZE;
    ctx->select = spiSelect;
    ctx->deselect = spiDeselect;
    ctx->write = spiWrite;
    ctx->read = spiRead;
    ctx->spiEnd = ctx->spiStart = 0;
}

void nanohub_i2c_init(nanohub_context* ctx) {
    ctx->sequence = 0;
    ctx->ackReadSize = 128;
    ctx->msgReadSize = 512;
    ctx->select = i2cSelect;
    ctx->deselect = i2cDeselect;
    ctx->write = i2cWrite;
    ctx->read = i2cRead;
}

int nanohub_request(nanohub_context* ctx, uint32_t command, const void* data, uint8_t n, void* answer,
                    uint32_t answerCapacity, int retries, int retryDelayUs) {
    return requestLoop(ctx, command, data, n, false, answer, answerCapacity, retries, retryDelayUs);
}

int nanohub_request_timed(nanohub_context* ctx, uint32_t command, void* answer, uint32_t answerCapacity,
                          int retries, int retryDelayUs) {
    return requestLoop(ctx, command, nullptr, 0, true, answer, answerCapacity, retries, retryDelayUs);
}

// The ACK is read within 10 ms and must carry the request's seq. A mismatched packet is dumped and
// fails.
int nanohub_read_response(nanohub_context* ctx, uint8_t* buffer, uint32_t seq) {
    int r = readPacket(ctx, buffer, ctx->ackReadSize, 10, "read_ack");
    if (r < 0) return -1;
    if (readU32(buffer + 1) != seq) {
        dumpPacket(buffer, r);
        return -1;
    }
    const uint32_t reason = readU32(buffer + 5);
    if (reason == NANOHUB_REASON_ACK) {
        // An ACK whose data length equals the size of hubState also refreshes hubState.
        if (buffer[9] == sizeof ctx->hubState) std::memcpy(ctx->hubState, buffer + NANOHUB_HEADER_SIZE, sizeof ctx->hubState);
        // After an ACK, the message read gets 70 ms and must carry the same seq. Its length is the
        // request's result.
        r = readPacket(ctx, buffer, ctx->msgReadSize, 70, "read_msg");
        if (r < 0) return -1;
        if (readU32(buffer + 1) != seq) {
            dumpPacket(buffer, r);
            return -1;
        }
        return r;
    }
    dumpPacket(buffer, r);
    if (reason == NANOHUB_REASON_NACK) return -1;
    if (reason == NANOHUB_REASON_BUSY) return -2;
    // An answer with any other reason is returned as the response itself.
    return r;
}

void nanohub_wake_assert(nanohub_context* ctx) {
    nanohub_drive_line(ctx, &ctx->wake, 1);
    // The wake line is given 200 us to settle before the request begins.
    nanohub_delay_us(200);
}

void nanohub_wake_release(nanohub_context* ctx) { nanohub_drive_line(ctx, &ctx->wake, 0); }

int nanohub_set_line(const nanohub_line* line, int level) {
    // An unwired line, or a null line, returns -1 without calling anything.
    if (line == nullptr || line->fn == nullptr) return -1;
    return line->fn(line->user, level);
}

int nanohub_drive_line(nanohub_context* ctx, const nanohub_line* line, int level) {
    const int rc = nanohub_set_line(line, level);
    // A line without a function is not wired, which is no failure of the adapter.
    return line != nullptr && line->fn != nullptr ? counted(ctx, ctx->lineCalls, rc) : rc;
}

// The reset sequence: wake low, reset low, clear errorCount, hold 100 us, release reset, then wait
// 800 ms. It always returns 0, whatever the line calls return.
int nanohub_reset(nanohub_context* ctx) {
    nanohub_drive_line(ctx, &ctx->wake, 0);
    nanohub_drive_line(ctx, &ctx->reset, 0);
    ctx->errorCount = 0;
    nanohub_delay_us(100);
    nanohub_drive_line(ctx, &ctx->reset, 1);
    nanohub_delay_us(nanohub_ms_to_us(800));
    return 0;
}
