#include "device/byte_stream.h"

#include "device/platform.h"

namespace {

constexpr uint32_t kRetryMs = 1;

}  // namespace

int ByteStream::read(uint8_t* buffer, uint32_t n, uint32_t timeoutMs) {
    int got = readAvailable(buffer, n);
    if (got != 0 || timeoutMs == 0 || n == 0) {
        return got;
    }
    // The clock may be a test's virtual one, advanced by the sleep hook: both come from the
    // routine layer's platform hooks.
    const uint64_t deadline = qel_get_time_us() + static_cast<uint64_t>(timeoutMs) * 1000;
    while (got == 0 && qel_get_time_us() < deadline) {
        qel_sleep_ms(kRetryMs);
        got = readAvailable(buffer, n);
    }
    return got;
}
