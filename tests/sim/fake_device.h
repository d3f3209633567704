#pragma once
// A scriptable device object for tests: a routine table whose slots record every call with its
// arguments and return scripted results. Any slot can be made null (the device kind "does not
// offer" the routine). Events queued with queueEvent are delivered through the device's listener
// by the next poll or flush_sensor call, on the calling thread.
//
//   FakeDevice fake({FakeDevice::FLUSH_SENSOR});      // flush_sensor is a null slot
//   fake.script(FakeDevice::ENABLE_SENSOR, {-3, 0});  // first call fails, then succeeds
//   fake.onCall(FakeDevice::POLL, [](const FakeDevice::Call&) -> int { throw std::runtime_error("x"); });
//   SomeClient client(&fake.device);                  // the Device header is fake.device
//
// Thread-safe: routines may run on a poller thread while the test inspects the calls.
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "device/device.h"

namespace qelsim {

class FakeDevice {
public:
    // Slot numbers of DeviceRoutines, in table order.
    enum Slot : int {
        WHOAMI = 0,
        RESET,
        SETUP,
        CLEANUP,
        LOAD,
        POLL,
        SELF_TEST,
        GET_FW_VERSION,
        PING_SENSOR,
        SET_RUNNING_STATE,
        ENABLE_SENSOR,
        SET_SENSOR_PERIOD,
        SET_SENSOR_TIMEOUT,
        FLUSH_SENSOR,
        SET_SENSOR_BIAS,
        GET_SENSOR_BIAS,
        SET_MOUNTING_MATRIX,
        GET_SENSOR_DATA,
        SET_SENSOR_CONFIG,
        GET_SENSOR_CONFIG,
        WRITE_MEMS_REGISTER,
        READ_MEMS_REGISTER,
        SLOT_COUNT
    };
    static const char* slotName(Slot slot);  // "whoami", "reset", ...

    // One recorded call.
    struct Call {
        Slot slot;
        int sensor = 0;          // the sensor argument (0 for routines without one)
        std::vector<long long> args;  // the other scalar arguments in order (what, verify, force;
                                      // state; enable; period; timeout; type, length; reg, length)
        std::vector<uint8_t> data;    // bytes behind an input pointer (image, config value,
                                      // register data, bias or matrix floats)
        bool nullData = false;        // the input pointer was null
        // The floats of a bias (3) or matrix (9) argument.
        std::vector<float> floats() const;
    };

    // Everything not in nullSlots is present.
    explicit FakeDevice(std::initializer_list<Slot> nullSlots = {});
    ~FakeDevice() = default;
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    // The Device header: instance = this object, vt = this object's own table.
    Device device;

    void setNull(Slot slot, bool isNull = true);
    // Results returned by the slot, one per call in order; once used up, the default (0).
    void script(Slot slot, std::initializer_list<int> results);
    void setDefaultResult(Slot slot, int result);
    // Replaces the scripted result: called with the recorded call (after the out values were
    // written); may throw, block, or inspect anything. An empty function removes the hook.
    void onCall(Slot slot, std::function<int(const Call&)> hook);

    // Values written to the out arguments.
    void setWhoami(uint8_t id);
    void setFwVersion(const FwVersion& version);
    void setBias(const float bias[3]);
    void setConfigAnswer(std::vector<uint8_t> bytes);    // copied into get_sensor_config's buffer
    void setRegisterAnswer(std::vector<uint8_t> bytes);  // copied into read_mems_register's buffer
    void setSensorData(const SensorEvent& event);        // returned by get_sensor_data

    // Delivered (then forgotten) by the next poll or flush_sensor call.
    void queueEvent(const SensorEvent& event);

    std::vector<Call> calls() const;
    std::vector<Call> callsTo(Slot slot) const;
    size_t count(Slot slot) const;
    void clearCalls();

private:
    struct Access;  // the routine functions of the table
    // Copies a set answer (at most length bytes) into an out buffer; records a null buffer.
    void answer(Call& call, const std::vector<uint8_t>& bytes, void* out, size_t length);
    int finish(const Call& call);
    void deliverQueued();

    DeviceRoutines table_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::deque<int> scripted_[SLOT_COUNT];
    int defaults_[SLOT_COUNT] = {};
    std::function<int(const Call&)> hooks_[SLOT_COUNT];
    uint8_t whoami_ = 0;
    FwVersion fw_{};
    float bias_[3] = {0, 0, 0};
    std::vector<uint8_t> configAnswer_;
    std::vector<uint8_t> registerAnswer_;
    SensorEvent data_{};
    std::vector<SensorEvent> queued_;
};

}  // namespace qelsim
