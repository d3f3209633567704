// The hub's debug trace ring: a 256-byte ring in hub SRAM with the hub's write index and the
// host's read index beside it.
#include "device/errors.h"
#include "targets/shub/qmt15xxx.h"

namespace {

constexpr uint32_t kTraceLevel = 0x20009EFD;
constexpr uint32_t kTraceIndices = 0x20009EFE;  // write index, then read index
constexpr uint32_t kTraceReadIndex = 0x20009EFF;
constexpr uint32_t kTraceRing = 0x20009F00;
constexpr uint32_t kRingSize = 256;

}  // namespace

int qel_qmt15xxx_set_trace_level(qel_qmt15xxx_state* s, uint8_t level) {
    return qel_qmt15xxx_write_mem(s, kTraceLevel, &level, 1);
}

int qel_qmt15xxx_read_trace(qel_qmt15xxx_state* s, void (*sink)(void* user, uint8_t byte), void* user) {
    uint8_t idx[2];
    int rc = qel_qmt15xxx_read_mem(s, kTraceIndices, idx, 2);
    if (rc != 0) return rc;
    const uint8_t w = idx[0];
    const uint8_t r = idx[1];
    if (w == r) return 0;
    uint8_t bytes[kRingSize];
    uint32_t n = 0;
    if (r < w) {
        n = static_cast<uint32_t>(w - r);
        rc = qel_qmt15xxx_read_mem(s, kTraceRing + r, bytes, n);
    } else {
        const uint32_t tail = kRingSize - r;
        rc = qel_qmt15xxx_read_mem(s, kTraceRing + r, bytes, tail);
        if (rc == 0 && w > 0) rc = qel_qmt15xxx_read_mem(s, kTraceRing, bytes + tail, w);
        n = tail + w;
    }
    if (rc != 0) return rc;
    rc = qel_qmt15xxx_write_mem(s, kTraceReadIndex, &w, 1);
    if (rc != 0) return rc;
    if (sink != nullptr) {
        for (uint32_t i = 0; i < n; ++i) sink(user, bytes[i]);
    }
    return 0;
}
