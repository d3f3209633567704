#pragma once
// Device object of the packet-protocol sensor hubs (routine layer): the 22-routine device
// interface on top of the hub driver, the hub-number <-> host sensor-type maps and the decoding
// of hub data frames into SensorEvents. Variant 0: the qmt1521x parts; variant 1: qmt15205.
#include <cstdint>

#include "device/device.h"
#include "device/serif_hal.h"
#include "targets/shub/qmt15xxx.h"

typedef int (*DeviceQmt15xxxCustomDecoder)(uint8_t n, uint8_t acc, const uint8_t* payload, uint16_t length,
                                           SensorEvent* event);

struct DeviceQmt15xxx {
    Device device;  // instance = this object, vt = the hub routine table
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
    uint32_t qvarm_lp_inhibit;  // variant 1: SENSOR_QVARM enabled, holding an LP_EN inhibition
    uint32_t raw_fifo;          // variant 1: SENSOR_HIGH_RATE_GYRO enabled (raw FIFO 3)
    DeviceQmt15xxxCustomDecoder decode_custom;
    FwVersion fw_version;
};

constexpr uint8_t QEL_QMT15XXX_NO_SENSOR = 0xFF;

// The hub routine table.
extern const DeviceRoutines kDeviceQmt15xxxRoutines;

// Slot 4: what 0 flash, 1 SRAM, 2 ZPU3, 3 ZPU4 image; anything else -11. After a ZPU4 load on
// qmt15205 the hub is asked whether the high-rate gyro is there (it then must not sleep).
int DeviceQmt15xxx_load(void* instance, int what, const uint8_t* image, uint32_t size, uint8_t verify,
                        uint8_t force);
// The 64 KiB flash into buf.
int DeviceQmt15xxx_dump_flash(DeviceQmt15xxx* d, uint8_t* buf);
// Slot 6: sensor 0 the oscillator check; 1, 4, 32, 33 on qmt15205 the embedded IMU's self test;
// anything else -2.
int DeviceQmt15xxx_self_test(void* instance, int sensor);
// 0 when the counter advances 31131..34405 counts in one second, else -1 (or a read error).
int DeviceQmt15xxx_check_oscillator(DeviceQmt15xxx* d);
// 0 when the firmware answers the watchdog request within 1000 ms; else the hub is reset and
// the result is -16 (or the reset's failure).
int DeviceQmt15xxx_check_watchdog(DeviceQmt15xxx* d);

void DeviceQmt15xxx_init_qmt1521x(DeviceQmt15xxx* d, const SerifHal* serif, const DeviceListener* listener,
                                  uint8_t* buffer, uint32_t buffer_size, uint8_t m0_debug);
void DeviceQmt15xxx_init_qmt15205(DeviceQmt15xxx* d, const SerifHal* serif, const DeviceListener* listener,
                                  uint8_t* buffer, uint32_t buffer_size, uint8_t m0_debug);
void DeviceQmt15xxx_init_common(const SerifHal* serif, uint32_t variant, DeviceQmt15xxx* d, uint8_t* buffer,
                                uint32_t buffer_size, uint8_t m0_debug);

void DeviceQmt15xxx_set_trace(DeviceQmt15xxx* d, uint8_t level, void (*sink)(void* user, uint8_t byte), void* user);
void DeviceQmt15xxx_set_debugger_hook(DeviceQmt15xxx* d, void (*hook)(void* user), void* user);
void DeviceQmt15xxx_set_secondary_serif(DeviceQmt15xxx* d, const SerifHal* serif2);

// Hub number for a host sensor value (bit 31 = wake-up -> bit 7), or QEL_QMT15XXX_NO_SENSOR.
uint8_t DeviceQmt15xxx_hub_sensor(const DeviceQmt15xxx* d, int sensor);

// ---- maps and decoding ----

// Installs the variant's hub numbers 32..63, their packet counts and its custom decoder.
void DeviceQmt15xxx_install_variant(DeviceQmt15xxx* d);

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
