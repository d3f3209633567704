// Arbitrary hub FIFO bytes through the mirror parser, the packet codec and the event decoders of
// both hub variants (first byte: variant, ns per tick and whether the bytes are raw FIFO 3 data).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "targets/shub/device_qmt15xxx.h"

namespace {

int refuse(void*, uint8_t, uint8_t*, uint32_t) { return -1; }
int refuseWrite(void*, uint8_t, const uint8_t*, uint32_t) { return -1; }

void sink(const SensorEvent* e, void* context) {
    // Touch the whole event so that an uninitialised byte shows under the sanitizers.
    uint8_t sum = 0;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(e);
    for (size_t i = 0; i < sizeof(*e); ++i) sum = static_cast<uint8_t>(sum + b[i]);
    *static_cast<uint8_t*>(context) ^= sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static std::vector<uint8_t> buffer(65536);
    static DeviceQmt15xxx device;
    static uint8_t checksum = 0;
    const SerifHal serif{refuse, refuseWrite, 4096, 4096, SERIF_TYPE_I2C, nullptr};
    const DeviceListener listener{sink, &checksum};
    if (data[0] & 1) {
        DeviceQmt15xxx_init(&device, &kDeviceQmt15205, &serif, &listener, buffer.data(), 65536, 0);
    } else {
        DeviceQmt15xxx_init(&device, &kDeviceQmt1521x, &serif, &listener, buffer.data(), 65536, 0);
    }
    device.ns_per_tick = 1u + (data[0] >> 2) * 1000u;
    const uint32_t n = static_cast<uint32_t>(size - 1 > 65536 ? 65536 : size - 1);
    uint32_t left = (data[0] & 2) ? qel_qmt15xxx_parse_raw_packets(&device.drv, data + 1, n)
                                  : qel_qmt15xxx_parse_fifo(&device.drv, data + 1, n);
    if (left > n) __builtin_trap();  // the parser may never keep more than it was given
    return 0;
}
