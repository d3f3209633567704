/*
 * Stands in for a device driver by filling a DeviceRoutines table with static routines that record
 * each call and answer it from test-set state. Each routine builds a Call with its slot, sensor,
 * arguments and input bytes, copies any configured out-value (whoami, firmware version, bias,
 * sensor data, config or register bytes) into the caller's buffer, then passes the Call to finish.
 * finish logs the Call and picks the result: a hook if one is set, else the next scripted result
 * for that slot, else the slot's default. Poll and flush first hand the queued events to
 * device_deliver_event. Slots can be made null at construction or later, and all state is shared
 * under one mutex.
 */
#include "sim/fake_device.h"

#include <algorithm>
#include <cstring>

namespace qelsim {

namespace {

// Indexed by Slot value, so the entries follow the enum's order, and slotName reads them from
// here.
const char* const kSlotNames[FakeDevice::SLOT_COUNT] = {
    "whoami", "reset", "setup", "cleanup", "load", "poll", "self_test", "get_fw_version",
    "ping_sensor", "set_running_state", "enable_sensor", "set_sensor_period", "set_sensor_timeout",
    "flush_sensor", "set_sensor_bias", "get_sensor_bias", "set_mounting_matrix", "get_sensor_data",
    "set_sensor_config", "get_sensor_config", "write_mems_register", "read_mems_register",
};

// Records the n bytes behind an input pointer, or that the pointer was null.
void recordInput(FakeDevice::Call& c, const void* p, size_t n) {
    // A zero length with a non-null pointer is recorded as not null but with empty data.
    c.nullData = p == nullptr;
    if (p != nullptr && n > 0) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        c.data.assign(b, b + n);
    }
}

// Routines that take no sensor argument are recorded with sensor 0.
FakeDevice::Call makeCall(FakeDevice::Slot slot, int sensor = 0) {
    FakeDevice::Call c;
    c.slot = slot;
    c.sensor = sensor;
    return c;
}

}  // namespace

// The routines of the table: each records its call, writes the out values, then returns the
// hook's or the scripted result.
struct FakeDevice::Access {
    // The constructor stores `this` as the device's instance pointer, which is how these static
    // routines get back to their FakeDevice.
    static FakeDevice& self(void* instance) { return *static_cast<FakeDevice*>(instance); }

    static int whoami(void* inst, uint8_t* out) {
        FakeDevice& f = self(inst);
        Call c = makeCall(WHOAMI);
        c.nullData = out == nullptr;
        if (out != nullptr) {
            // The lock is limited to this block because finish takes mutex_ again, and std::mutex
            // is not recursive.
            std::lock_guard<std::mutex> lock(f.mutex_);
            *out = f.whoami_;
        }
        return f.finish(c);
    }
    static int reset(void* inst) { return self(inst).finish(makeCall(RESET)); }
    static int setup(void* inst) { return self(inst).finish(makeCall(SETUP)); }
    static int cleanup(void* inst) { return self(inst).finish(makeCall(CLEANUP)); }
    static int load(void* inst, int what, const uint8_t* image, uint32_t size, uint8_t verify,
                    uint8_t force) {
        Call c = makeCall(LOAD);
        // Arguments are kept in call order: what, size, verify, force.
        c.args = {what, size, verify, force};
        recordInput(c, image, size);
        return self(inst).finish(c);
    }
    static int poll(void* inst) {
        FakeDevice& f = self(inst);
        // Queued events go out before the call is recorded or its result chosen, so the listener
        // sees them even when the poll is scripted to fail.
        f.deliverQueued();
        return f.finish(makeCall(POLL));
    }
    static int selfTest(void* inst, int sensor) { return self(inst).finish(makeCall(SELF_TEST, sensor)); }
    static int getFwVersion(void* inst, FwVersion* out) {
        FakeDevice& f = self(inst);
        Call c = makeCall(GET_FW_VERSION);
        c.nullData = out == nullptr;
        if (out != nullptr) {
            std::lock_guard<std::mutex> lock(f.mutex_);
            *out = f.fw_;
        }
        return f.finish(c);
    }
    static int pingSensor(void* inst, int sensor) { return self(inst).finish(makeCall(PING_SENSOR, sensor)); }
    static int setRunningState(void* inst, uint8_t state) {
        Call c = makeCall(SET_RUNNING_STATE);
        c.args = {state};
        return self(inst).finish(c);
    }
    static int enableSensor(void* inst, int sensor, uint8_t enable) {
        Call c = makeCall(ENABLE_SENSOR, sensor);
        c.args = {enable};
        return self(inst).finish(c);
    }
    static int setSensorPeriod(void* inst, int sensor, uint32_t period) {
        Call c = makeCall(SET_SENSOR_PERIOD, sensor);
        c.args = {period};
        return self(inst).finish(c);
    }
    static int setSensorTimeout(void* inst, int sensor, uint32_t timeout) {
        Call c = makeCall(SET_SENSOR_TIMEOUT, sensor);
        c.args = {timeout};
        return self(inst).finish(c);
    }
    static int flushSensor(void* inst, int sensor) {
        FakeDevice& f = self(inst);
        // Like poll, a flush hands over every queued event before its own result is chosen.
        f.deliverQueued();
        return f.finish(makeCall(FLUSH_SENSOR, sensor));
    }
    static int setSensorBias(void* inst, int sensor, const float bias[3]) {
        Call c = makeCall(SET_SENSOR_BIAS, sensor);
        // The three floats are stored as raw bytes; Call::floats turns them back into values.
        recordInput(c, bias, 3 * sizeof(float));
        return self(inst).finish(c);
    }
    static int getSensorBias(void* inst, int sensor, float bias[3]) {
        FakeDevice& f = self(inst);
        Call c = makeCall(GET_SENSOR_BIAS, sensor);
        c.nullData = bias == nullptr;
        if (bias != nullptr) {
            std::lock_guard<std::mutex> lock(f.mutex_);
            std::copy(f.bias_, f.bias_ + 3, bias);
        }
        return f.finish(c);
    }
    static int setMountingMatrix(void* inst, int sensor, const float m[9]) {
        Call c = makeCall(SET_MOUNTING_MATRIX, sensor);
        recordInput(c, m, 9 * sizeof(float));
        return self(inst).finish(c);
    }
    static int getSensorData(void* inst, int sensor, SensorEvent* out) {
        FakeDevice& f = self(inst);
        Call c = makeCall(GET_SENSOR_DATA, sensor);
        c.nullData = out == nullptr;
        if (out != nullptr) {
            std::lock_guard<std::mutex> lock(f.mutex_);
            *out = f.data_;
        }
        return f.finish(c);
    }
    static int setSensorConfig(void* inst, int sensor, int type, const void* value, uint16_t length) {
        Call c = makeCall(SET_SENSOR_CONFIG, sensor);
        c.args = {type, length};
        // Exactly `length` bytes are recorded from `value`, as given by the caller.
        recordInput(c, value, length);
        return self(inst).finish(c);
    }
    static int getSensorConfig(void* inst, int sensor, int type, void* value, uint16_t length) {
        FakeDevice& f = self(inst);
        Call c = makeCall(GET_SENSOR_CONFIG, sensor);
        c.args = {type, length};
        // At most min(length, answer size) bytes are written; for example, length 8 with a 3-byte
        // answer writes 3 bytes and leaves the other 5 as they were.
        f.answer(c, f.configAnswer_, value, length);
        return f.finish(c);
    }
    static int writeMemsRegister(void* inst, int sensor, uint16_t reg, const uint8_t* data, uint16_t length) {
        Call c = makeCall(WRITE_MEMS_REGISTER, sensor);
        c.args = {reg, length};
        recordInput(c, data, length);
        return self(inst).finish(c);
    }
    static int readMemsRegister(void* inst, int sensor, uint16_t reg, uint8_t* data, uint16_t length) {
        FakeDevice& f = self(inst);
        Call c = makeCall(READ_MEMS_REGISTER, sensor);
        c.args = {reg, length};
        f.answer(c, f.registerAnswer_, data, length);
        return f.finish(c);
    }

    // A slot that is not present gets a null routine pointer. SLOT_COUNT is not a routine and
    // changes nothing.
    static void assign(DeviceRoutines& t, Slot slot, bool present) {
        switch (slot) {
        case WHOAMI: t.whoami = present ? whoami : nullptr; break;
        case RESET: t.reset = present ? reset : nullptr; break;
        case SETUP: t.setup = present ? setup : nullptr; break;
        case CLEANUP: t.cleanup = present ? cleanup : nullptr; break;
        case LOAD: t.load = present ? load : nullptr; break;
        case POLL: t.poll = present ? poll : nullptr; break;
        case SELF_TEST: t.self_test = present ? selfTest : nullptr; break;
        case GET_FW_VERSION: t.get_fw_version = present ? getFwVersion : nullptr; break;
        case PING_SENSOR: t.ping_sensor = present ? pingSensor : nullptr; break;
        case SET_RUNNING_STATE: t.set_running_state = present ? setRunningState : nullptr; break;
        case ENABLE_SENSOR: t.enable_sensor = present ? enableSensor : nullptr; break;
        case SET_SENSOR_PERIOD: t.set_sensor_period = present ? setSensorPeriod : nullptr; break;
        case SET_SENSOR_TIMEOUT: t.set_sensor_timeout = present ? setSensorTimeout : nullptr; break;
        case FLUSH_SENSOR: t.flush_sensor = present ? flushSensor : nullptr; break;
        case SET_SENSOR_BIAS: t.set_sensor_bias = present ? setSensorBias : nullptr; break;
        case GET_SENSOR_BIAS: t.get_sensor_bias = present ? getSensorBias : nullptr; break;
        case SET_MOUNTING_MATRIX: t.set_mounting_matrix = present ? setMountingMatrix : nullptr; break;
        case GET_SENSOR_DATA: t.get_sensor_data = present ? getSensorData : nullptr; break;
        case SET_SENSOR_CONFIG: t.set_sensor_config = present ? setSensorConfig : nullptr; break;
        case GET_SENSOR_CONFIG: t.get_sensor_config = present ? getSensorConfig : nullptr; break;
        case WRITE_MEMS_REGISTER: t.write_mems_register = present ? writeMemsRegister : nullptr; break;
        case READ_MEMS_REGISTER: t.read_mems_register = present ? readMemsRegister : nullptr; break;
        case SLOT_COUNT: break;
        }
    }
};

const char* FakeDevice::slotName(Slot slot) {
    // A value outside 0..SLOT_COUNT-1 yields an empty name instead of reading past the array.
    return slot >= 0 && slot < SLOT_COUNT ? kSlotNames[slot] : "";
}

std::vector<float> FakeDevice::Call::floats() const {
    // Trailing bytes that do not fill a whole float are dropped; for example, 13 bytes give 3
    // floats. memcpy copies the bytes without reinterpreting the byte buffer as floats.
    std::vector<float> out(data.size() / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), data.data(), out.size() * sizeof(float));
    return out;
}

FakeDevice::FakeDevice(std::initializer_list<Slot> nullSlots) : device{this, &table_, nullptr}, table_{} {
    // Every slot is filled first and the listed ones are then cleared, so naming a slot twice in
    // nullSlots has no further effect.
    for (int s = 0; s < SLOT_COUNT; ++s) {
        Access::assign(table_, static_cast<Slot>(s), true);
    }
    for (Slot s : nullSlots) {
        Access::assign(table_, s, false);
    }
}

void FakeDevice::setNull(Slot slot, bool isNull) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken under the lock so the table does not change while another thread is in a routine that
    // reads its own state.
    Access::assign(table_, slot, !isNull);
}

void FakeDevice::script(Slot slot, std::initializer_list<int> results) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Appends rather than replaces: two calls with {1} and {2} give 1, then 2, then the default.
    // Each call to the slot uses up one entry.
    scripted_[slot].insert(scripted_[slot].end(), results.begin(), results.end());
}

void FakeDevice::setDefaultResult(Slot slot, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Used only once the slot's scripted queue is empty.
    defaults_[slot] = result;
}

void FakeDevice::onCall(Slot slot, std::function<int(const Call&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces any earlier hook for the slot; an empty function turns hook answers off again.
    hooks_[slot] = std::move(hook);
}

void FakeDevice::setWhoami(uint8_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    whoami_ = id;
}

void FakeDevice::setFwVersion(const FwVersion& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    fw_ = version;
}

void FakeDevice::setBias(const float bias[3]) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy(bias, bias + 3, bias_);
}

void FakeDevice::setConfigAnswer(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    configAnswer_ = std::move(bytes);
}

void FakeDevice::setRegisterAnswer(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    registerAnswer_ = std::move(bytes);
}

void FakeDevice::setSensorData(const SensorEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_ = event;
}

void FakeDevice::queueEvent(const SensorEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Held until the next poll or flush routine delivers it.
    queued_.push_back(event);
}

std::vector<FakeDevice::Call> FakeDevice::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returned as a copy, so a test can read it while routines keep recording.
    return calls_;
}

std::vector<FakeDevice::Call> FakeDevice::callsTo(Slot slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out;
    for (const Call& c : calls_) {
        if (c.slot == slot) out.push_back(c);
    }
    return out;
}

size_t FakeDevice::count(Slot slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                             [slot](const Call& c) { return c.slot == slot; }));
}

void FakeDevice::clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void FakeDevice::answer(Call& call, const std::vector<uint8_t>& bytes, void* out, size_t length) {
    call.nullData = out == nullptr;
    if (out == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Reading `bytes` happens under the lock because the setters replace these vectors under the
    // same lock.
    const size_t n = std::min(length, bytes.size());
    if (n > 0) std::memcpy(out, bytes.data(), n);
}

int FakeDevice::finish(const Call& call) {
    std::function<int(const Call&)> hook;
    int result;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The call is logged before the hook runs, so it shows in calls() even while a hook
        // blocks.
        calls_.push_back(call);
        // The hook is copied out, so an onCall made while it runs does not affect this call.
        hook = hooks_[call.slot];
        std::deque<int>& queue = scripted_[call.slot];
        // A scripted entry is used up even when a hook answers in its place, so hooks and scripts
        // on one slot share the queue.
        if (!queue.empty()) {
            result = queue.front();
            queue.pop_front();
        } else {
            result = defaults_[call.slot];
        }
    }
    // Outside the lock: a hook may block or call back into this object.
    return hook ? hook(call) : result;
}

void FakeDevice::deliverQueued() {
    std::vector<SensorEvent> events;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping empties the queue in one step; events queued while these are being delivered
        // wait for the next poll or flush.
        events.swap(queued_);
    }
    for (const SensorEvent& ev : events) {
        // Delivered outside the lock, so a listener may call back into this object without
        // deadlock.
        device_deliver_event(&device, &ev);
    }
}

}  // namespace qelsim
