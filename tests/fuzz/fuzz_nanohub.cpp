// libFuzzer target: arbitrary bytes as what a CHRE hub sends on the nanohub link (the SPI frame
// reader with its kept bytes, the acknowledge and message reads, the event read) and as hub events
// for the event parser, consumed the way the CHRE device consumes its event buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "targets/chre/nanohub_commands.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

Feed g_feed;
uint64_t g_ns;

uint64_t now(void*) { return g_ns += 4000000; }  // every look at the clock moves it 4 ms
void wait(void*, uint64_t us) { g_ns += us * 1000; }
int line(void*, int) { return 0; }
int select(void*, int) { return 0; }

// MISO from the input; once it has run out the bus fails.
int transfer(void*, const uint8_t*, uint8_t* rx, int n) {
    if (g_feed.pos >= g_feed.size) return -1;
    for (int i = 0; i < n; ++i) rx[i] = g_feed.pos < g_feed.size ? g_feed.data[g_feed.pos++] : 0xFF;
    return n;
}

void sample(const SensorEvent* s, void* sum) { *static_cast<uint64_t*>(sum) += s->timestamp + s->sensor; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nanohub_clock clock{now, wait, nullptr};
    nanohub_set_clock(&clock);
    g_feed = {data, size, 0};

    nanohub_hal hal{};
    hal.wake = line;
    hal.reset = line;
    hal.spi_select = select;
    hal.spi_transfer = transfer;
    nanohub_context* ctx = nanohub_create(&hal, NANOHUB_BUS_SPI);
    if (ctx == nullptr) return 0;
    while (g_feed.pos < g_feed.size) {
        nanohub_event ev;
        const int n = nanohub_read_event(ctx, &ev);
        if (n > 0) {
            uint64_t sum = 0;
            int left = n;
            const uint8_t* p = ev.data;
            while (left > 0) {
                const int used = nanohub_parse_events(p, left, sample, &sum);
                if (used <= 0) break;
                if (used > left) __builtin_trap();  // never consumes more than it was given
                p += used;
                left -= used;
            }
        }
    }
    nanohub_destroy(ctx);

    // The input as an event buffer of its own.
    uint64_t sum = 0;
    const uint8_t* p = data;
    int left = static_cast<int>(size > 131072 ? 131072 : size);
    while (left > 0) {
        const int used = nanohub_parse_events(p, left, sample, &sum);
        if (used <= 0) break;
        if (used > left) __builtin_trap();
        p += used;
        left -= used;
    }
    nanohub_set_clock(nullptr);
    return 0;
}
