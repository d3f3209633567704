#pragma once
// The contract between the routine layer and the class layer: the device handle, its table of
// routines and the listener it delivers events to.
//
// Every routine returns int (0 or a positive count on success, a negative QEL_ERROR_* code on
// failure) and takes Device::instance first. A null slot means the device kind does not offer
// the routine: callers go through device_call(), which yields QEL_ERROR_NOT_IMPLEMENTED (-2)
// for it without calling anything.
#include <cstdint>
#include <utility>

#include "device/errors.h"
#include "device/fw_version.h"
#include "device/sensor_event.h"

// Where a device delivers its events. on_event runs on the thread of the routine that produced
// the event, with the device lock held; it must not wait for another thread that calls the device.
struct DeviceListener {
    void (*on_event)(const SensorEvent* event, void* context);
    void* context;  // passed back unchanged
};

struct DeviceRoutines;

// The device handle: the first member of every device object.
struct Device {
    void* instance;                  // the device object's state, first argument of every routine
    const DeviceRoutines* vt;        // the device kind's routine table
    const DeviceListener* listener;  // may be null: events are then dropped
};

// The 22 routines of a device kind, in this order. "sensor" is a sensor value (type plus
// wake-up bit) as in SensorEvent::sensor.
struct DeviceRoutines {
    int (*whoami)(void* instance, uint8_t* whoami);                          // 0
    int (*reset)(void* instance);                                            // 1
    int (*setup)(void* instance);                                            // 2
    int (*cleanup)(void* instance);                                          // 3
    // what: image kind (0 flash, 1 SRAM, 2 ZPU3 image, 3 ZPU4 image on the sensor hubs)
    int (*load)(void* instance, int what, const uint8_t* image, uint32_t size, uint8_t verify,
                uint8_t force);                                              // 4
    int (*poll)(void* instance);                                             // 5
    int (*self_test)(void* instance, int sensor);                            // 6
    int (*get_fw_version)(void* instance, FwVersion* version);               // 7
    int (*ping_sensor)(void* instance, int sensor);                          // 8: 0 when supported
    int (*set_running_state)(void* instance, uint8_t state);                 // 9: 1 run, 0 suspend
    int (*enable_sensor)(void* instance, int sensor, uint8_t enable);        // 10: 1 start, 0 stop
    int (*set_sensor_period)(void* instance, int sensor, uint32_t period_us);   // 11
    int (*set_sensor_timeout)(void* instance, int sensor, uint32_t timeout_ms); // 12
    int (*flush_sensor)(void* instance, int sensor);                         // 13
    int (*set_sensor_bias)(void* instance, int sensor, const float bias[3]); // 14
    int (*get_sensor_bias)(void* instance, int sensor, float bias[3]);       // 15
    int (*set_mounting_matrix)(void* instance, int sensor, const float matrix[9]);  // 16, row-major
    int (*get_sensor_data)(void* instance, int sensor, SensorEvent* event);  // 17
    int (*set_sensor_config)(void* instance, int sensor, int type, const void* value,
                             uint16_t length);                               // 18
    int (*get_sensor_config)(void* instance, int sensor, int type, void* value,
                             uint16_t length);                               // 19
    int (*write_mems_register)(void* instance, int sensor, uint16_t reg, const uint8_t* data,
                               uint16_t length);                             // 20
    int (*read_mems_register)(void* instance, int sensor, uint16_t reg, uint8_t* data,
                              uint16_t length);                              // 21
};

constexpr int QEL_DEVICE_ROUTINE_COUNT = 22;
static_assert(sizeof(DeviceRoutines) == QEL_DEVICE_ROUTINE_COUNT * sizeof(void (*)()),
              "DeviceRoutines holds exactly 22 function pointers");

// Configuration types of set_sensor_config/get_sensor_config used by the default keys of the
// class layer; devices define further types of their own.
enum DeviceConfigType : int {
    DEVICE_CONFIG_MOUNTING_MATRIX = 1,
    DEVICE_CONFIG_GAIN = 2,  // gain or soft-iron matrix
    DEVICE_CONFIG_FSR = 5,   // full-scale range
    DEVICE_CONFIG_RESET = 8,
    DEVICE_CONFIG_POWER_MODE = 9,
};

// Calls one routine of the device: device_call(dev, &DeviceRoutines::enable_sensor, sensor, 1).
// A null slot (or a device without a routine table) gives QEL_ERROR_NOT_IMPLEMENTED and calls
// nothing; otherwise the slot is called with the device's instance first.
template <typename Slot, typename... Args>
inline int device_call(const Device* device, Slot DeviceRoutines::*slot, Args&&... args) {
    if (device == nullptr || device->vt == nullptr || device->vt->*slot == nullptr) {
        return QEL_ERROR_NOT_IMPLEMENTED;
    }
    return (device->vt->*slot)(device->instance, std::forward<Args>(args)...);
}

// Delivers one event to the device's listener; does nothing when there is none.
inline void device_deliver_event(const Device* device, const SensorEvent* event) {
    if (device != nullptr && device->listener != nullptr && device->listener->on_event != nullptr) {
        device->listener->on_event(event, device->listener->context);
    }
}
