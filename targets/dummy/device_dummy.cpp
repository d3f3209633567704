// The dummy device: routines, sample scheduling and payload generators.
#include "targets/dummy/device_dummy.h"

#include <cstring>

#include "device/qel_msg.h"

namespace {

device_dummy* self(void* instance) {
    return static_cast<device_dummy*>(instance);
}

uint32_t sensorType(int sensor) {
    return static_cast<uint32_t>(sensor) & QEL_SENSOR_TYPE_MASK;
}

bool isBadSensor(int sensor) {
    return sensorType(sensor) >= QEL_SENSOR_TYPE_COUNT;
}

// The slot of a valid sensor value.
DummySensorSlot& slotOf(device_dummy* dummy, uint32_t sensor) {
    const uint32_t wake = (sensor & QEL_SENSOR_WAKEUP_FLAG) != 0 ? 1 : 0;
    return dummy->slots[wake][sensor & QEL_SENSOR_TYPE_MASK];
}

// Row of the bias table for a sensor type, or -1 when the type has no bias.
int biasRow(int sensor) {
    switch (sensorType(sensor)) {
    case SENSOR_ACCELEROMETER: return 0;
    case SENSOR_MAGNETOMETER: return 1;
    case SENSOR_GYROSCOPE: return 2;
    default: return -1;
    }
}

// When a slot that has just made an event is next due: once per batch timeout when it batches,
// else once per period.
uint64_t nextDue(const DummySensorSlot& slot, uint64_t now) {
    if (slot.timeout_ms != 0) {
        return now + static_cast<uint64_t>(slot.timeout_ms) * 1000u;
    }
    return now + slot.period_us;
}

uint64_t ceilDiv(uint64_t a, uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// Where a slot whose last sample is at `from` (before `now`) resumes when it is not due for a
// batch: at most DEVICE_DUMMY_MAX_BACKLOG periods behind now, the older periods skipped.
uint64_t backlogStart(uint64_t from, uint64_t now, uint32_t period_us) {
    const uint64_t behind = (now - from) / period_us;
    if (behind > DEVICE_DUMMY_MAX_BACKLOG) {
        from += (behind - DEVICE_DUMMY_MAX_BACKLOG) * period_us;
    }
    return from;
}

void deliver(device_dummy* dummy, const SensorEvent* event) {
    device_deliver_event(&dummy->header, event);
}

// --- payload generators ---

float loadFloat(const uint8_t* data, int offset) {
    float v;
    std::memcpy(&v, data + offset, sizeof v);
    return v;
}

void storeFloat(uint8_t* data, int offset, float v) {
    std::memcpy(data + offset, &v, sizeof v);
}

// Adds the increment in double precision and stores the sum as float; a sum greater than the
// bound becomes the negative bound.
void rampFloat(uint8_t* data, int offset, float increment, float bound) {
    float v = static_cast<float>(static_cast<double>(loadFloat(data, offset)) +
                                 static_cast<double>(increment));
    if (v > bound) {
        v = -bound;
    }
    storeFloat(data, offset, v);
}

void addFloat(uint8_t* data, int offset, float increment) {
    storeFloat(data, offset, static_cast<float>(static_cast<double>(loadFloat(data, offset)) +
                                                static_cast<double>(increment)));
}

// Unsigned addition that wraps around at the width of T.
template <typename T>
void addUnsigned(uint8_t* data, int offset, T increment) {
    T v;
    std::memcpy(&v, data + offset, sizeof v);
    v += increment;
    std::memcpy(data + offset, &v, sizeof v);
}

void setI32(uint8_t* data, int offset, int32_t value) {
    std::memcpy(data + offset, &value, sizeof value);
}

// Accelerometer-like: x, y, z ramp by 0.1, 0.2, 0.3 within +-8; a counter byte at 24.
void generateAccel(uint8_t* data) {
    rampFloat(data, 0, 0.1f, 8.0f);
    rampFloat(data, 4, 0.2f, 8.0f);
    rampFloat(data, 8, 0.3f, 8.0f);
    data[24] = static_cast<uint8_t>(data[24] + 1);
}

// Magnetometer and gyroscope, calibrated and uncalibrated: two triples ramping by 0.5, 1.0, 1.5
// within +-bound; a counter byte at 24.
void generateTwoTriples(uint8_t* data, float bound) {
    rampFloat(data, 0, 0.5f, bound);
    rampFloat(data, 4, 1.0f, bound);
    rampFloat(data, 8, 1.5f, bound);
    rampFloat(data, 12, 0.5f, bound);
    rampFloat(data, 16, 1.0f, bound);
    rampFloat(data, 20, 1.5f, bound);
    data[24] = static_cast<uint8_t>(data[24] + 1);
}

// Orientation: three angles ramping by 0.5, 1.0, 1.5 within +-360; a counter byte at 12.
void generateOrientation(uint8_t* data) {
    rampFloat(data, 0, 0.5f, 360.0f);
    rampFloat(data, 4, 1.0f, 360.0f);
    rampFloat(data, 8, 1.5f, 360.0f);
    data[12] = static_cast<uint8_t>(data[12] + 1);
}

// Rotation vectors: a constant quaternion and a zero accuracy.
void generateQuaternion(uint8_t* data) {
    storeFloat(data, 0, 0.01f);
    storeFloat(data, 4, 0.02f);
    storeFloat(data, 8, 0.03f);
    storeFloat(data, 12, 0.04f);
    storeFloat(data, 16, 0.0f);
}

// Raw sensors: three int32 counts stepping by 100, 200, 300.
void generateRaw(uint8_t* data) {
    addUnsigned<uint32_t>(data, 0, 100);
    addUnsigned<uint32_t>(data, 4, 200);
    addUnsigned<uint32_t>(data, 8, 300);
}

// Every other type: each payload byte counts up.
void generateBytes(uint8_t* data) {
    for (int i = 0; i < 64; ++i) {
        data[i] = static_cast<uint8_t>(data[i] + 1);
    }
}

}  // namespace

void device_dummy_generate(SensorEvent* event) {
    if (event->status != SENSOR_EVENT_DATA) {
        return;
    }
    uint8_t* data = event->data;
    switch (event->sensor & QEL_SENSOR_TYPE_MASK) {
    case SENSOR_ACCELEROMETER:
    case SENSOR_GRAVITY:
    case SENSOR_LINEAR_ACCELERATION:
        generateAccel(data);
        break;
    case SENSOR_MAGNETOMETER:
    case SENSOR_UNCAL_MAGNETOMETER:
        generateTwoTriples(data, 60.0f);
        break;
    case SENSOR_GYROSCOPE:
    case SENSOR_UNCAL_GYROSCOPE:
        generateTwoTriples(data, 2000.0f);
        break;
    case SENSOR_ORIENTATION:
        generateOrientation(data);
        break;
    case SENSOR_ROTATION_VECTOR:
    case SENSOR_GAME_ROTATION_VECTOR:
    case SENSOR_GEOMAG_ROTATION_VECTOR:
        generateQuaternion(data);
        break;
    case SENSOR_SMD:
    case SENSOR_STEP_DETECTOR:
    case SENSOR_TILT_DETECTOR:
    case SENSOR_WAKE_GESTURE:
    case SENSOR_GLANCE_GESTURE:
    case SENSOR_PICK_UP_GESTURE:
        setI32(data, 0, 1);
        break;
    case SENSOR_STEP_COUNTER:
        addUnsigned<uint64_t>(data, 0, 1);
        break;
    case SENSOR_HEART_RATE:
        addFloat(data, 0, 1.0f);
        break;
    case SENSOR_RAW_ACCELEROMETER:
    case SENSOR_RAW_GYROSCOPE:
    case SENSOR_RAW_MAGNETOMETER:
        generateRaw(data);
        break;
    default:
        generateBytes(data);
        break;
    }
}

int device_dummy_next_sample(device_dummy* dummy, uint32_t sensor, uint64_t now) {
    DummySensorSlot& slot = slotOf(dummy, sensor);
    SensorEvent& last = slot.last;

    if (slot.next_due_us == DEVICE_DUMMY_START_PENDING) {
        std::memset(&last, 0, sizeof last);
        last.sensor = sensor;
        last.status = SENSOR_EVENT_START;
        last.timestamp = now;
        slot.next_due_us = nextDue(slot, now);
        return 1;
    }
    if (slot.next_due_us > now) {
        return 0;
    }

    // A slot that fell far behind replays only its most recent samples. A batch is not a
    // backlog: the samples it was due to emit by next_due_us come out whole, and only what lies
    // beyond them counts against the backlog bound. The whole wake-up, batch and late samples
    // together, has a bound as well: a batch too long for it loses its oldest samples.
    const uint64_t period = slot.period_us;
    const bool batchDue = slot.timeout_ms != 0 && last.timestamp < slot.next_due_us;
    if (period != 0 && last.timestamp < now && !batchDue) {
        last.timestamp = backlogStart(last.timestamp, now, period);
    } else if (period != 0 && batchDue && now - last.timestamp > DEVICE_DUMMY_MAX_WAKEUP * period) {
        // The rest of the batch, up to the first sample not before its due time, then the
        // samples a late wake-up adds beyond it. The late ones are far fewer than the bound, so
        // the skip stays within the batch and the rest of the batch comes out whole.
        const uint64_t batch = ceilDiv(slot.next_due_us - last.timestamp, period);
        const uint64_t batchEnd = last.timestamp + batch * period;
        const uint64_t late =
            batchEnd < now ? ceilDiv(now - backlogStart(batchEnd, now, period), period) : 0;
        if (batch + late > DEVICE_DUMMY_MAX_WAKEUP) {
            last.timestamp += (batch + late - DEVICE_DUMMY_MAX_WAKEUP) * period;
        }
    }

    last.sensor = sensor;
    last.timestamp += slot.period_us;
    last.status = SENSOR_EVENT_DATA;
    device_dummy_generate(&last);

    if (last.timestamp < now) {
        return 1;  // more of the backlog to come
    }
    slot.next_due_us = nextDue(slot, now);
    return 1;
}

void device_dummy_init(Device* device, const DeviceListener* listener, device_dummy_clock_t now_us) {
    device_dummy* dummy = reinterpret_cast<device_dummy*>(device);
    std::memset(static_cast<void*>(dummy), 0, sizeof *dummy);
    dummy->header.instance = dummy;
    dummy->header.vt = &device_dummy_routines;
    dummy->header.listener = listener;
    dummy->now_us = now_us;
}

int device_dummy_whoami(void*, uint8_t* whoami) {
    *whoami = DEVICE_DUMMY_WHOAMI;
    return 0;
}

int device_dummy_reset(void*) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::reset()");
    return 0;
}

int device_dummy_setup(void*) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::setup()");
    return 0;
}

int device_dummy_cleanup(void*) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::cleanup()");
    return 0;
}

int device_dummy_load(void*, int what, const uint8_t* image, uint32_t size, uint8_t verify,
                      uint8_t force) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::load(what=%d,image=%p,size=%u,verify=%d,force=%d)",
            what, static_cast<const void*>(image), size, verify, force);
    return 0;
}

int device_dummy_poll(void* instance) {
    device_dummy* dummy = self(instance);
    const uint64_t now = dummy->now_us();
    constexpr uint32_t kSlots = 2 * QEL_SENSOR_TYPE_COUNT;
    uint32_t delivered = 0;
    for (uint32_t k = 0; k < kSlots; ++k) {
        const uint32_t index = (dummy->poll_from + k) % kSlots;
        const uint32_t type = index / 2;
        const uint32_t wake = index % 2;
        DummySensorSlot& slot = dummy->slots[wake][type];
        const uint32_t sensor = type | (wake != 0 ? QEL_SENSOR_WAKEUP_FLAG : 0u);
        while (slot.enabled != 0 && delivered < DEVICE_DUMMY_POLL_BUDGET &&
               device_dummy_next_sample(dummy, sensor, now) != 0) {
            deliver(dummy, &slot.last);
            ++delivered;
        }
        if (delivered == DEVICE_DUMMY_POLL_BUDGET) {
            // The slot that used the budget up waits its next turn for the rest of its backlog:
            // starting with it again would let one slot that is far behind take every poll.
            dummy->poll_from = (index + 1) % kSlots;
            return 0;
        }
    }
    dummy->poll_from = 0;
    return 0;
}

int device_dummy_self_test(void*, int sensor) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::self_test(%s)", qel_sensor_name(sensor));
    return QEL_ERROR_NOT_IMPLEMENTED;
}

int device_dummy_get_fw_version(void*, FwVersion* version) {
    version->major = 6;
    version->minor = 6;
    version->patch = 6;
    version->suffix[0] = '\0';
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::get_fw_version()=%d.%d.%d", version->major,
            version->minor, version->patch);
    return 0;
}

int device_dummy_ping_sensor(void*, int sensor) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::ping_sensor(%s)", qel_sensor_name(sensor));
    return isBadSensor(sensor) ? QEL_ERROR_UNSPECIFIED : 0;
}

int device_dummy_set_running_state(void*, uint8_t state) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::set_running_state(%d)", state);
    return 0;
}

int device_dummy_enable_sensor(void* instance, int sensor, uint8_t enable) {
    if (enable != 0) {
        qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::start_sensor(%s)", qel_sensor_name(sensor));
        if (isBadSensor(sensor)) {
            return QEL_ERROR_UNSPECIFIED;
        }
        DummySensorSlot& slot = slotOf(self(instance), static_cast<uint32_t>(sensor));
        slot.enabled = 1;
        slot.next_due_us = DEVICE_DUMMY_START_PENDING;
        if (slot.period_us == 0) {
            slot.period_us = DEVICE_DUMMY_START_PERIOD_US;
        }
        return 0;
    }
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::stop_sensor(%s)", qel_sensor_name(sensor));
    if (isBadSensor(sensor)) {
        return QEL_ERROR_UNSPECIFIED;
    }
    slotOf(self(instance), static_cast<uint32_t>(sensor)).enabled = 0;
    return 0;
}

int device_dummy_set_sensor_period(void* instance, int sensor, uint32_t period_us) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::set_sensor_period(%s,%u)", qel_sensor_name(sensor), period_us);
    if (isBadSensor(sensor)) {
        return QEL_ERROR_UNSPECIFIED;
    }
    slotOf(self(instance), static_cast<uint32_t>(sensor)).period_us =
        period_us != 0 ? period_us : DEVICE_DUMMY_ZERO_PERIOD_US;
    return 0;
}

int device_dummy_set_sensor_timeout(void* instance, int sensor, uint32_t timeout_ms) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::set_sensor_timeout(%s,%u)", qel_sensor_name(sensor),
            timeout_ms);
    if (isBadSensor(sensor)) {
        return QEL_ERROR_UNSPECIFIED;
    }
    slotOf(self(instance), static_cast<uint32_t>(sensor)).timeout_ms = timeout_ms;
    return 0;
}

int device_dummy_flush_sensor(void* instance, int sensor) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::flush_sensor(%s)", qel_sensor_name(sensor));
    device_dummy* dummy = self(instance);
    const uint64_t now = dummy->now_us();
    if (isBadSensor(sensor)) {
        return QEL_ERROR_UNSPECIFIED;
    }
    const uint32_t value = static_cast<uint32_t>(sensor);
    DummySensorSlot& slot = slotOf(dummy, value);
    if (slot.enabled != 0) {
        // A pending start has nothing to replay: it only gives its start event now. A slot that
        // is late keeps its due time, which bounds its backlog.
        if (slot.next_due_us != DEVICE_DUMMY_START_PENDING && slot.next_due_us > now) {
            slot.next_due_us = now;
        }
        while (device_dummy_next_sample(dummy, value, now) != 0) {
            deliver(dummy, &slot.last);
        }
    }
    // The flush-complete marker repeats the last event; it names the flushed sensor also for a
    // slot that never ran (whose last event is still all zero).
    slot.last.sensor = value;
    slot.last.status = SENSOR_EVENT_FLUSH;
    deliver(dummy, &slot.last);
    return 0;
}

int device_dummy_set_sensor_bias(void* instance, int sensor, const float bias[3]) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::set_sensor_bias(%s,[%f %f %f])", qel_sensor_name(sensor),
            bias[0], bias[1], bias[2]);
    const int row = biasRow(sensor);
    if (row < 0) {
        return QEL_ERROR_UNSPECIFIED;
    }
    std::memcpy(self(instance)->bias[row], bias, sizeof(float) * 3);
    return 0;
}

int device_dummy_get_sensor_bias(void* instance, int sensor, float bias[3]) {
    const int row = biasRow(sensor);
    if (row < 0) {
        return QEL_ERROR_UNSPECIFIED;
    }
    std::memcpy(bias, self(instance)->bias[row], sizeof(float) * 3);
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::get_sensor_bias(%s)=[%f %f %f]", qel_sensor_name(sensor),
            bias[0], bias[1], bias[2]);
    return 0;
}

int device_dummy_set_mounting_matrix(void*, int sensor, const float m[9]) {
    qel_msg(QEL_MSG_LEVEL_DEBUG,
            "device_dummy::set_mounting_matrix(%s,[%f %f %f ; %f %f %f ; %f %f %f])", qel_sensor_name(sensor),
            m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    return 0;
}

int device_dummy_get_sensor_data(void* instance, int sensor, SensorEvent* event) {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "device_dummy::get_sensor_data(%s)", qel_sensor_name(sensor));
    if (isBadSensor(sensor)) {
        return QEL_ERROR_UNSPECIFIED;
    }
    *event = slotOf(self(instance), static_cast<uint32_t>(sensor)).last;
    event->sensor = static_cast<uint32_t>(sensor);
    event->status = SENSOR_EVENT_POLL;
    return 0;
}

const DeviceRoutines device_dummy_routines = {
    device_dummy_whoami,             // 0
    device_dummy_reset,              // 1
    device_dummy_setup,              // 2
    device_dummy_cleanup,            // 3
    device_dummy_load,               // 4
    device_dummy_poll,               // 5
    device_dummy_self_test,          // 6
    device_dummy_get_fw_version,     // 7
    device_dummy_ping_sensor,        // 8
    device_dummy_set_running_state,  // 9
    device_dummy_enable_sensor,      // 10
    device_dummy_set_sensor_period,  // 11
    device_dummy_set_sensor_timeout, // 12
    device_dummy_flush_sensor,       // 13
    device_dummy_set_sensor_bias,    // 14
    device_dummy_get_sensor_bias,    // 15
    device_dummy_set_mounting_matrix,  // 16
    device_dummy_get_sensor_data,    // 17
    nullptr,                         // 18 set_sensor_config
    nullptr,                         // 19 get_sensor_config
    nullptr,                         // 20 write_mems_register
    nullptr,                         // 21 read_mems_register
};
