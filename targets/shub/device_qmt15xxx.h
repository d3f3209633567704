#pragma once
// Device object of the packet-protocol sensor hubs (routine layer): the 22-routine device
// interface on top of the hub driver, the hub-number <-> host sensor-type maps and the decoding
// of hub data frames into SensorEvents. What differs between the hub builds (the qmt1521x parts,
// qmt15205) is a DeviceQmt15xxxBuild record: the device never asks which hub it drives.
#include <cstdint>

#include "device/device.h"
#include "device/serif_hal.h"
#include "targets/shub/qmt15xxx.h"

typedef int (*DeviceQmt15xxxCustomDecoder)(uint8_t n, uint8_t acc, const uint8_t* payload, uint16_t length,
                                           SensorEvent* event);

// Host sensor type (QEL_QMT15XXX_NO_SENSOR: none) and packets per frame of a hub number 32..63.
struct DeviceQmt15xxxCustomRow {
    uint8_t type;
    uint8_t packets;
};

// One constant record per hub build.
struct DeviceQmt15xxxBuild {
    const char* name;                             // the build, for tests and traces
    uint32_t driver_variant;                      // QEL_QMT15XXX_VARIANT_* of the driver state
    uint8_t status_mask;                          // interrupt status bits that announce FIFO data
    const DeviceQmt15xxxCustomRow* custom_rows;   // hub numbers 32..63, 32 rows
    DeviceQmt15xxxCustomDecoder decode_custom;    // payloads of hub numbers 32..63
    bool setup_forbids_low_power;                 // the set-up keeps the hub out of low power
    bool low_power_sensors;                       // SENSOR_QVARM holds an LP_EN inhibition while
                                                  // enabled; SENSOR_HIGH_RATE_GYRO selects raw FIFO 3
    bool zpu4_probes_high_rate_gyro;              // a ZPU4 load asks for the high-rate gyro
    bool imu_self_test;                           // self test of the embedded IMU (1, 4, 32, 33)
    bool sensor21_flags;                          // hub number 21 carries two flag bytes after its value
};

extern const DeviceQmt15xxxBuild kDeviceQmt1521x;
extern const DeviceQmt15xxxBuild kDeviceQmt15205;

struct DeviceQmt15xxx {
    Device device;  // instance = this object, vt = the hub routine table
    const DeviceQmt15xxxBuild* build;
    qel_qmt15xxx_state drv;
    uint32_t m0_debug;
    uint32_t reset_done;
    uint32_t ns_per_tick;
    void (*debugger_hook)(void* user);
    void* debugger_hook_user;
    uint8_t sensor_map[64];  // host sensor type per hub number; 0xFF = none
    uint32_t trace_level;
    void (*trace_sink)(void* user, uint8_t byte);
    void* trace_user;
    uint32_t qvarm_lp_inhibit;  // SENSOR_QVARM enabled, holding an LP_EN inhibition (low_power_sensors)
    uint32_t raw_fifo;          // SENSOR_HIGH_RATE_GYRO enabled: raw FIFO 3 (low_power_sensors)
    FwVersion fw_version;
};

constexpr uint8_t QEL_QMT15XXX_NO_SENSOR = 0xFF;

// The hub routine table.
extern const DeviceRoutines kDeviceQmt15xxxRoutines;

// Slot 4: what 0 flash, 1 SRAM, 2 ZPU3, 3 ZPU4 image; anything else -11. After a ZPU4 load, on the
// builds that probe for it, the hub is asked whether the high-rate gyro is there (it then must not
// sleep).
int DeviceQmt15xxx_load(void* instance, int what, const uint8_t* image, uint32_t size, uint8_t verify,
                        uint8_t force);
// The 64 KiB flash into buf.
int DeviceQmt15xxx_dump_flash(DeviceQmt15xxx* d, uint8_t* buf);
// Slot 6: sensor 0 the oscillator check; 1, 4, 32, 33 the embedded IMU's self test on the builds
// that have it; anything else -2.
int DeviceQmt15xxx_self_test(void* instance, int sensor);
// 0 when the counter advances 31131..34405 counts in one second, else -1 (or a read error).
int DeviceQmt15xxx_check_oscillator(DeviceQmt15xxx* d);
// 0 when the firmware answers the watchdog request within 1000 ms; else the hub is reset and
// the result is -16 (or the reset's failure).
int DeviceQmt15xxx_check_watchdog(DeviceQmt15xxx* d);

// Zeroes the object and binds it to the build, the serial interface, the listener and the work
// buffer (not owned); hub numbers 0..25 and 31 map to themselves (31: SENSOR_BAC), 32..63 as the
// build's rows say. No bus traffic.
void DeviceQmt15xxx_init(DeviceQmt15xxx* d, const DeviceQmt15xxxBuild* build, const SerifHal* serif,
                         const DeviceListener* listener, uint8_t* buffer, uint32_t buffer_size, uint8_t m0_debug);

void DeviceQmt15xxx_set_trace(DeviceQmt15xxx* d, uint8_t level, void (*sink)(void* user, uint8_t byte), void* user);
void DeviceQmt15xxx_set_debugger_hook(DeviceQmt15xxx* d, void (*hook)(void* user), void* user);
void DeviceQmt15xxx_set_secondary_serif(DeviceQmt15xxx* d, const SerifHal* serif2);

// Hub number for a host sensor value (bit 31 = wake-up -> bit 7), or QEL_QMT15XXX_NO_SENSOR.
uint8_t DeviceQmt15xxx_hub_sensor(const DeviceQmt15xxx* d, int sensor);

// ---- maps and decoding ----

void DeviceQmt15xxx_unpack_q4(const uint8_t* payload, float out[3]);
void DeviceQmt15xxx_unpack_q4_bias(const uint8_t* payload, float out[3]);
void DeviceQmt15xxx_unpack_quaternion(const uint8_t* payload, float* x, float* y, float* z, float* w,
                                      float* accuracy);
int DeviceQmt15xxx_decode_sensor_data(uint8_t acc, uint8_t n, SensorEvent* event, const uint8_t* payload,
                                      const DeviceQmt15xxx* d);
int DeviceQmt15xxx_decode_custom_qmt1521x(uint8_t n, uint8_t acc, const uint8_t* payload, uint16_t length,
                                          SensorEvent* event);
int DeviceQmt15xxx_decode_custom_qmt15205(uint8_t n, uint8_t acc, const uint8_t* payload, uint16_t length,
                                          SensorEvent* event);
// 1 when the frame gives an event (written to *event), 0 when it is dropped.
int DeviceQmt15xxx_build_event(SensorEvent* event, const DeviceQmt15xxx* d, uint8_t id, uint32_t ticks,
                               uint8_t status, uint8_t acc, const uint8_t* payload, uint16_t length);
// The driver's data callback: builds the event and hands it to the listener.
void DeviceQmt15xxx_on_sensor_data(void* owner, uint8_t id, uint32_t ticks, uint8_t status, uint8_t acc,
                                   const uint8_t* payload, uint16_t length);
