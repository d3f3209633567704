// Arbitrary FIFO 1 bytes of the text-protocol hub through its stream parser, record decoder and
// event builder, fed in pieces as successive reads would bring them (first byte: the piece size).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "targets/shub/device_quessel_ksd.h"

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
    constexpr uint32_t kMirror = 4096;
    static std::vector<uint8_t> buffer(kMirror);
    static DeviceQuesselKsd device;
    static uint8_t checksum = 0;
    const SerifHal serif{refuse, refuseWrite, 4096, 4096, SERIF_TYPE_I2C, nullptr};
    const DeviceListener listener{sink, &checksum};
    DeviceQuesselKsd_init(&device, &serif, &listener, buffer.data(), kMirror, 0);
    qel_qmt15xxx_fifo& f = device.hub.drv.fifos[1];
    f.mirror = buffer.data();
    f.mirror_size = kMirror;
    f.pkt_size = 1;
    device.wait_id = 48;
    const size_t piece = 1u + data[0];
    for (size_t at = 1; at < size;) {
        if (f.fill >= f.mirror_size) f.fill = 0;  // what a read does with a full mirror
        const size_t n = std::min({piece, size - at, static_cast<size_t>(f.mirror_size - f.fill)});
        std::memcpy(f.mirror + f.fill, data + at, n);
        const uint32_t total = f.fill + static_cast<uint32_t>(n);
        const uint32_t left = DeviceQuesselKsd_parse_stream(&device, total);
        if (left > total || f.fill != left) __builtin_trap();  // never keeps more than it had
        at += n;
    }
    return 0;
}
