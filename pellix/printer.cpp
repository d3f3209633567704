#include "pellix/printer.h"

#include <cstring>

#include "console/event_output.h"
#include "device/platform.h"
#include "pellix/sensor_names.h"

namespace pellix {

const char* const kPrompt = "pellix> ";

namespace {

double floatAt(const uint8_t* d, int offset) {
    const uint32_t bits = qel_read_u32_le(d + offset);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return static_cast<double>(f);
}

}  // namespace

void PellixEventDataPrinter::appendDefault(const SensorEvent& event, EventText& text) {
    const uint32_t type = event.sensor & QEL_SENSOR_TYPE_MASK;
    const uint8_t* d = event.data;
    if (type == SENSOR_GAME_ROTATION_VECTOR) {
        text.add("%f %f %f %f %d", floatAt(d, 0), floatAt(d, 4), floatAt(d, 8), floatAt(d, 12), d[20]);
        return;
    }
    if (type == kSensorConfig) {
        const int32_t value = static_cast<int32_t>(qel_read_u32_le(d));
        text.add("%d", value);
        firmwareType.store(value, std::memory_order_relaxed);
        return;
    }
    if (type >= kSensorTypeCount) {
        // The bytes, as for every type the printer has no format for.
        SensorEvent raw = event;
        raw.sensor = QEL_SENSOR_TYPE_MASK;
        EventDataPrinter::appendDefault(raw, text);
        return;
    }
    EventDataPrinter::appendDefault(event, text);
}

bool FirmwareTypeLine::writeHeader(FILE* out, const SensorEvent& event) {
    if (event.sensor != kSensorConfig) return false;
    std::fputs("Firmware type = ", out);
    return true;
}

void FirmwareTypeLine::afterLine(FILE* out, const SensorEvent& event) {
    if (event.sensor != kSensorConfig) return;
    // On standard output the prompt follows the line in the same stream; with the events in a
    // file or pipe it goes to standard error, where the user sees it.
    FILE* promptOut = output_.isStandardOutput() ? out : stderr;
    std::fputs(kPrompt, promptOut);
    std::fflush(promptOut);
}

}  // namespace pellix
