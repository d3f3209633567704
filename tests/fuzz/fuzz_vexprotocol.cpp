// Arbitrary bytes from a firmware board into the common firmware device: the frame reader, the
// packet decoder with its frame-size check, the sensor-data layouts, the answer handler and the
// event conversion, both while polling and while a command waits for its answer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/os.h"
#include "targets/vexfw/device_vexfw.h"

namespace {

struct Line {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int readLine(uint8_t* buffer, uint32_t size, void* cookie) {
    Line* line = static_cast<Line*>(cookie);
    if (line->pos >= line->size) return 0;
    // The first byte of each read sets how much of the input this read hands over.
    size_t n = 1 + line->data[line->pos] % 97;
    if (n > line->size - line->pos) n = line->size - line->pos;
    if (n > size) n = size;
    std::memcpy(buffer, line->data + line->pos, n);
    line->pos += n;
    return static_cast<int>(n);
}

int writeLine(const uint8_t*, uint32_t length, void*) {
    return static_cast<int>(length);
}

void noSleep(uint32_t) {}

void onEvent(const SensorEvent* event, void* context) {
    // Touch every byte so that a read past the record shows.
    uint8_t sum = 0;
    for (size_t i = 0; i < sizeof *event; ++i) sum ^= reinterpret_cast<const uint8_t*>(event)[i];
    *static_cast<uint8_t*>(context) ^= sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    os_set_sleep_hook(noSleep);
    Line line{data, size, 0};
    uint8_t rx[128];
    uint8_t tx[1024];
    uint8_t sink = 0;
    ksd_serial_if serial{readLine, rx, sizeof rx, writeLine, tx, sizeof tx};
    DeviceListener listener{onEvent, &sink};
    static VexFwDevice device;
    DeviceCommonKsd_init(&device, &listener, &serial, &line);
    // The common firmware's rules with fewer wait cycles, so a command the input does not answer
    // costs tens of reads instead of a thousand.
    static VexFwPolicy policy = [] {
        VexFwPolicy p = kVexFwPolicyCommon;
        p.cycleCost = 50;
        return p;
    }();
    device.policy = &policy;
    Device* handle = &device.header;
    // Half the input while polling, the rest as answers to commands that read it.
    while (line.pos < size / 2) {
        device_call(handle, &DeviceRoutines::poll);
    }
    uint8_t config[64];
    SensorEvent event;
    FwVersion version;
    float bias[3];
    uint8_t regs[4];
    device_call(handle, &DeviceRoutines::get_sensor_config, 1, 4, static_cast<void*>(config), uint16_t{64});
    device_call(handle, &DeviceRoutines::get_sensor_data, 1, &event);
    device_call(handle, &DeviceRoutines::get_fw_version, &version);
    device_call(handle, &DeviceRoutines::get_sensor_bias, 1, bias);
    device_call(handle, &DeviceRoutines::read_mems_register, 1, uint16_t{0x10}, regs, uint16_t{4});
    return 0;
}
