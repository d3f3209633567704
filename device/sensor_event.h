#pragma once
// The event record every device produces. Its layout is fixed to the byte: it is also the
// payload of one UDP datagram when events are forwarded.
#include <cstddef>
#include <cstdint>

// Value of SensorEvent::status.
enum SensorEventStatus : uint32_t {
    SENSOR_EVENT_DATA = 0,   // a sample
    SENSOR_EVENT_START = 1,  // first event after a sensor was started
    SENSOR_EVENT_FLUSH = 2,  // flush complete marker
    SENSOR_EVENT_POLL = 3,   // the event returned by get_sensor_data
};

// 80 bytes, little-endian, no padding. A producer zeroes the whole record before filling it.
// An event handed to a listener is valid only during the call: keep a copy of the 80 bytes.
struct SensorEvent {
    uint32_t sensor;     // bits 0-30: sensor type 0..69; bit 31: wake-up variant
    uint32_t status;     // a SensorEventStatus value (hubs may pass other values through)
    uint64_t timestamp;  // microseconds
    uint8_t data[64];    // payload, layout per sensor type
};

static_assert(sizeof(SensorEvent) == 80, "SensorEvent must be 80 bytes");
static_assert(offsetof(SensorEvent, sensor) == 0, "SensorEvent.sensor at offset 0");
static_assert(offsetof(SensorEvent, status) == 4, "SensorEvent.status at offset 4");
static_assert(offsetof(SensorEvent, timestamp) == 8, "SensorEvent.timestamp at offset 8");
static_assert(offsetof(SensorEvent, data) == 16, "SensorEvent.data at offset 16");

// The letter the event printers show for a status: 'D', 'S', 'F', 'P', '?' for any other value.
char qel_sensor_event_status_letter(uint32_t status);
