#pragma once
// The dummy device: a device object with no hardware behind it. It keeps one state slot per
// sensor type and wake-up variant and makes up events on a clock: a start marker, then samples
// spaced by the sensor's period (or batches once per batch timeout), with payloads that ramp,
// count or stay constant per sensor type.
#include <cstdint>

#include "device/device.h"
#include "device/sensor_types.h"

// State of one sensor (one type, one wake-up variant).
struct DummySensorSlot {
    int32_t enabled;       // 1 while started
    uint32_t period_us;    // sample period
    uint32_t timeout_ms;   // batch timeout; 0 = no batching
    uint64_t next_due_us;  // when the slot is next due; DEVICE_DUMMY_START_PENDING = start pending
    SensorEvent last;      // the last event made; each sample continues from it
};

// Time source of the dummy device: microseconds since the Unix epoch.
typedef uint64_t (*device_dummy_clock_t)(void);

// next_due_us of a slot whose start event has not been made yet.
constexpr uint64_t DEVICE_DUMMY_START_PENDING = ~static_cast<uint64_t>(0);

// Period a started slot gets when none was set (5 kHz), and the one set_sensor_period stores for 0.
constexpr uint32_t DEVICE_DUMMY_START_PERIOD_US = 200;
constexpr uint32_t DEVICE_DUMMY_ZERO_PERIOD_US = 200000;

// Most samples one slot makes in one wake-up (a poll, or the replay of a flush) beyond those it
// was due to emit by its due time (a whole batch, when it batches). A slot that has fallen
// further behind (polling paused for a long time) skips the older samples: its ramps go on from
// where they were and the timestamps jump to the most recent periods within that bound.
constexpr uint64_t DEVICE_DUMMY_MAX_BACKLOG = 4096;

// Most samples one slot makes in one wake-up in all, a batch included. Samples are made and
// handed to the listener with the device lock held, at some 10 ns each on the console, so a
// million keeps one wake-up within tens of milliseconds; a batch of a fast sensor over a long
// timeout (1 us batched for an hour: 3.6 billion samples) would otherwise hold the console for
// over a minute. A batch within the bound comes out whole; beyond it the oldest samples are
// skipped as for a slot that fell behind: the ramps go on and the timestamps jump to the most
// recent samples within the bound.
constexpr uint64_t DEVICE_DUMMY_MAX_WAKEUP = 1000000;
static_assert(DEVICE_DUMMY_MAX_BACKLOG + 1 < DEVICE_DUMMY_MAX_WAKEUP,
              "a wake-up must hold a late poll's samples and at least one of the batch");

// Most events one poll delivers, over all slots: what the event queue of the console takes at
// once. A poll that reaches it leaves the rest of the backlog where it is and the next poll
// begins with the slot after the one it stopped at, so that a host that cannot keep up with the
// sensors' rates still gets the device between two polls within a bounded time, and no slot is
// starved by the others.
constexpr uint32_t DEVICE_DUMMY_POLL_BUDGET = 4096;

// Identification byte answered by whoami.
constexpr uint8_t DEVICE_DUMMY_WHOAMI = 0x49;

struct device_dummy {
    Device header;  // instance = this object, vt = device_dummy_routines
    DummySensorSlot slots[2][QEL_SENSOR_TYPE_COUNT];  // [wake-up][type]
    float bias[3][3];             // accelerometer, magnetometer, gyroscope; shared by wake-up variants
    device_dummy_clock_t now_us;  // time source
    uint32_t poll_from;  // slot the next poll begins with (type * 2 + wake-up); 0 after a whole poll
};

// The routine table of the dummy device (slots 18 to 21 are null).
extern const DeviceRoutines device_dummy_routines;

// Zeroes the whole object (device must be the header of a device_dummy), then sets instance,
// the routine table, the listener and the time source.
void device_dummy_init(Device* device, const DeviceListener* listener, device_dummy_clock_t now_us);

// Advances the slot of `sensor` (a valid sensor value) to `now`. Returns 1 when the slot's last
// event holds a new event to deliver, 0 when nothing is due. Call again while it returns 1:
// a backlog comes out as consecutive samples spaced by the period.
int device_dummy_next_sample(device_dummy* dummy, uint32_t sensor, uint64_t now);

// Changes the payload of a sample (status SENSOR_EVENT_DATA) by the generator of its sensor type;
// events of any other status are left alone.
void device_dummy_generate(SensorEvent* event);

// The routines, also reachable through the table.
int device_dummy_whoami(void* instance, uint8_t* whoami);
int device_dummy_reset(void* instance);
int device_dummy_setup(void* instance);
int device_dummy_cleanup(void* instance);
int device_dummy_load(void* instance, int what, const uint8_t* image, uint32_t size, uint8_t verify,
                      uint8_t force);
int device_dummy_poll(void* instance);
int device_dummy_self_test(void* instance, int sensor);
int device_dummy_get_fw_version(void* instance, FwVersion* version);
int device_dummy_ping_sensor(void* instance, int sensor);
int device_dummy_set_running_state(void* instance, uint8_t state);
int device_dummy_enable_sensor(void* instance, int sensor, uint8_t enable);
int device_dummy_set_sensor_period(void* instance, int sensor, uint32_t period_us);
int device_dummy_set_sensor_timeout(void* instance, int sensor, uint32_t timeout_ms);
int device_dummy_flush_sensor(void* instance, int sensor);
int device_dummy_set_sensor_bias(void* instance, int sensor, const float bias[3]);
int device_dummy_get_sensor_bias(void* instance, int sensor, float bias[3]);
int device_dummy_set_mounting_matrix(void* instance, int sensor, const float matrix[9]);
int device_dummy_get_sensor_data(void* instance, int sensor, SensorEvent* event);
