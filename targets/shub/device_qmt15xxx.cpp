// Device routines of the sensor hubs: constructors, sensor addressing, set-up, poll and the
// sensor commands.
#include "targets/shub/device_qmt15xxx.h"

#include <cstring>

#include "device/errors.h"
#include "device/qel_msg.h"
#include "device/sensor_types.h"

namespace {

// Sensor types of 70 and above get no hub number from DeviceQmt15xxx_hub_sensor.
constexpr uint32_t kFirstSensorLimit = 70;
// The FIFO index that poll reads directly while the raw FIFO is active and a secondary interface
// is present.
constexpr uint8_t kRawFifo = 3;
// set_sensor_config with this type resets the sensor instead of writing a configuration.
constexpr int kConfigResetType = 8;
// Types from 128 upward are class types: hub_type_of subtracts 128, so 130 is sent as 2 while 5
// stays 5.
constexpr int kClassConfigBase = 128;

// Recovers the hub object from the routine table's instance pointer, which DeviceQmt15xxx_init
// sets to the object itself.
DeviceQmt15xxx* self(void* instance) { return static_cast<DeviceQmt15xxx*>(instance); }

uint8_t hub_type_of(int type) { return static_cast<uint8_t>(type >= kClassConfigBase ? type - kClassConfigBase : type); }

// Clears the top bit, which DeviceQmt15xxx_hub_sensor carries over as bit 7 of the hub number.
// Example: 0x80000004 gives 4.
int sensor_type(int sensor) { return static_cast<int>(static_cast<uint32_t>(sensor) & 0x7FFFFFFFu); }

// Returns the driver's code; the identification byte comes back through out.
int whoami(void* instance, uint8_t* out) { return qel_qmt15xxx_read_whoami(&self(instance)->drv, out); }

// Low-power state is cleared before the soft reset. Only a successful reset clears the QVARM
// inhibition and raw-FIFO flags and marks reset_done, which lets setup skip its own reset.
int reset(void* instance) {
    DeviceQmt15xxx* d = self(instance);
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Reseting device...");
    qel_qmt15xxx_clear_lp_state(&d->drv);
    const int rc = qel_qmt15xxx_soft_reset(&d->drv);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Qmt15xxx soft reset returned %d", rc);
        return rc;
    }
    d->qvarm_lp_inhibit = 0;
    d->raw_fifo = 0;
    d->reset_done = 1;
    return 0;
}

// reset_done is cleared before the soft reset, so the next setup resets again even if this reset
// fails.
int cleanup(void* instance) {
    DeviceQmt15xxx* d = self(instance);
    d->reset_done = 0;
    return qel_qmt15xxx_soft_reset(&d->drv);
}

// v is cleared up front, so a failed read leaves no stale fields in it.
int get_fw_version(void* instance, FwVersion* v) {
    DeviceQmt15xxx* d = self(instance);
    char suffix[9] = {};
    std::memset(v, 0, sizeof(*v));
    const int rc = qel_qmt15xxx_get_fw_info(&d->drv, &v->major, &v->minor, &v->patch, suffix, &v->crc);
    if (rc != 0) return rc;
    std::memcpy(v->suffix, suffix, strnlen(suffix, 8));  // cut at the first NUL, the rest stays zero
    return 0;
}

// Steps 4 on of the set-up; any failure is reported by the caller.
int boot_steps(DeviceQmt15xxx* d) {
    // Steps run in this order: M0 start, sleep, trace level, debugger hook, FIFO configuration,
    // ping, clock rate, firmware version. The first nonzero code is returned at once.
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Starting M0 (debug=%s)", d->m0_debug ? "on" : "off");
    int rc = qel_qmt15xxx_start_m0(&d->drv, d->m0_debug ? 1 : 0);
    if (rc != 0) return rc;
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Putting Qmt15xxx in sleep mode...");
    rc = qel_qmt15xxx_sleep(&d->drv);
    if (rc != 0) return rc;
    rc = qel_qmt15xxx_set_trace_level(&d->drv, static_cast<uint8_t>(d->trace_level));
    if (rc != 0) return rc;
    // The hook runs after the trace level is set and before the FIFOs are configured.
    if (d->debugger_hook != nullptr) {
        qel_msg(QEL_MSG_LEVEL_VERBOSE, "Calling debugger hook...");
        d->debugger_hook(d->debugger_hook_user);
    }
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Retrieving FIFOs configuration...");
    rc = qel_qmt15xxx_config_fifos(&d->drv);
    if (rc != 0) return rc;
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Ping system to see if it is responding...");
    uint8_t present = 0;
    // Hub sensor 0 is pinged as the system check. A successful call that reports it absent becomes
    // QEL_ERROR_UNSPECIFIED.
    rc = qel_qmt15xxx_ping_sensor(&d->drv, 0, &present);
    if (rc != 0) return rc;
    if (present == 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "System not responding. Something went wrong.");
        return QEL_ERROR_UNSPECIFIED;
    }
    qel_msg(QEL_MSG_LEVEL_INFO, "System responded OK to ping");
    qel_msg(QEL_MSG_LEVEL_INFO, "Getting clock rate...");
    // Replaces the 1 that DeviceQmt15xxx_init left in ns_per_tick.
    rc = qel_qmt15xxx_get_clock_rate(&d->drv, &d->ns_per_tick);
    if (rc != 0) return rc;
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "System clock rate is %lu ns/tick", static_cast<unsigned long>(d->ns_per_tick));
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Reading firmware version...");
    // Stored in the object, because set_sensor_period reads its major number.
    rc = get_fw_version(d, &d->fw_version);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Error %d when reading firmware version", rc);
        return rc;
    }
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Firmware version: %d.%d.%d%s", d->fw_version.major, d->fw_version.minor,
            d->fw_version.patch, d->fw_version.suffix);
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "We're good to go !");
    return 0;
}

int setup(void* instance) {
    DeviceQmt15xxx* d = self(instance);
    qel_msg(QEL_MSG_LEVEL_INFO, "Booting up Qmt15xxx...");
    // After the client's setup has called the reset routine, reset_done is set and this reset is
    // skipped; cleanup clears the flag again.
    if (!d->reset_done) {
        const int rc = reset(d);
        if (rc != 0) return rc;
    }
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Reading WHOAMI...");
    uint8_t who = 0;
    int rc = qel_qmt15xxx_read_whoami(&d->drv, &who);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Error %d when reading WHOAMI value", rc);
        return rc;
    }
    // Unlike the client's check, 0x90 passes here; only 0 and 0xFF abort.
    if (who == 0 || who == 0xFF) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Unexpected WHOAMI value 0x%x. Aborting setup.", who);
        return QEL_ERROR_UNSPECIFIED;
    }
    qel_msg(QEL_MSG_LEVEL_INFO, "WHOAMI value: 0x%x", who);
    // no_lp is only ever set here, never cleared, so it stays set across later setups.
    if (d->build->setup_forbids_low_power) d->drv.no_lp = 1;
    rc = boot_steps(d);
    // A boot failure is both logged with its code and returned.
    if (rc != 0) qel_msg(QEL_MSG_LEVEL_ERROR, "Error %d while setting-up device.", rc);
    return rc;
}

int poll(void* instance) {
    DeviceQmt15xxx* d = self(instance);
    int rc = 0;
    // Trace bytes are read first, and only while a level is set. A trace failure returns before
    // the sensor FIFOs are touched.
    if (d->trace_level != 0) {
        rc = qel_qmt15xxx_read_trace(&d->drv, d->trace_sink, d->trace_user);
        if (rc != 0) return rc;
    }
    // Raw-FIFO mode needs both the flag set by enable_sensor and a secondary interface. Otherwise
    // the status register chooses which FIFOs to process, and a zero status processes none.
    if (d->raw_fifo && d->drv.serif2_present) {
        rc = qel_qmt15xxx_fifo_poll_raw(&d->drv, kRawFifo);
    } else {
        uint8_t status = 0;
        rc = qel_qmt15xxx_get_status(&d->drv, d->drv.status_mask, &status);
        if (rc == 0 && status != 0) rc = qel_qmt15xxx_process_fifos(&d->drv, status);
    }
    // The secondary interface is polled on every pass, whatever the FIFO result was; its own
    // return value is ignored.
    if (d->drv.serif2_present) qel_qmt15xxx_poll_secondary(&d->drv);
    return rc;
}

// The hub number of a sensor routine's sensor; QEL_QMT15XXX_NO_SENSOR makes the routine fail.
#define HUB_SENSOR_OR_FAIL(d, sensor, id)                                  \
    const uint8_t id = DeviceQmt15xxx_hub_sensor(d, sensor);               \
    if (id == QEL_QMT15XXX_NO_SENSOR) return QEL_ERROR_INVALID_ARGUMENTS

int ping_sensor(void* instance, int sensor) {
    DeviceQmt15xxx* d = self(instance);
    HUB_SENSOR_OR_FAIL(d, sensor, id);
    uint8_t present = 0;
    const int rc = qel_qmt15xxx_ping_sensor(&d->drv, id, &present);
    if (rc != 0) return rc;
    // A successful ping that reports the sensor absent becomes QEL_ERROR_UNSPECIFIED.
    return present ? 0 : QEL_ERROR_UNSPECIFIED;
}

int set_running_state(void* instance, uint8_t state) {
    return qel_qmt15xxx_set_running_state(&self(instance)->drv, state ? 1 : 0);
}

int enable_sensor(void* instance, int sensor, uint8_t enable) {
    DeviceQmt15xxx* d = self(instance);
    HUB_SENSOR_OR_FAIL(d, sensor, id);
    const uint32_t on = enable ? 1 : 0;
    const int type = sensor_type(sensor);
    // The low-power inhibition is toggled only when the requested state differs from the one held,
    // so repeated enables do not take it twice.
    if (d->build->low_power_sensors && type == SENSOR_QVARM && on != d->qvarm_lp_inhibit) {
        const int rc = qel_qmt15xxx_inhibit_lp_en(&d->drv, on ? 1 : 0);
        if (rc != 0 && on) {
            // The inhibition that could not be taken is not held: a retry takes it again.
            qel_qmt15xxx_inhibit_lp_en(&d->drv, 0);
            return rc;
        }
        d->qvarm_lp_inhibit = on;  // a release counts as done: its nesting level is gone
        if (rc != 0) return rc;
    }
    // The sensor itself is enabled only after the QVARM inhibition step has succeeded, or was not
    // needed.
    const int rc = qel_qmt15xxx_enable_sensor(&d->drv, id, on ? 1 : 0);
    // The poll reads the raw FIFO only once the hub was told to fill it, and goes on reading it
    // while the hub was not told to stop.
    if (rc == 0 && d->build->low_power_sensors && type == SENSOR_HIGH_RATE_GYRO) d->raw_fifo = on;
    return rc;
}

int set_sensor_period(void* instance, int sensor, uint32_t period_us) {
    DeviceQmt15xxx* d = self(instance);
    HUB_SENSOR_OR_FAIL(d, sensor, id);
    // Firmware major 5 and above takes microseconds; older firmware takes milliseconds. So 20000
    // us becomes 20, and anything below 1000 us becomes 0.
    const uint32_t period = d->fw_version.major > 4 ? period_us : period_us / 1000;
    return qel_qmt15xxx_set_sensor_period(&d->drv, id, period);
}

int set_sensor_timeout(void* instance, int sensor, uint32_t timeout_ms) {
    DeviceQmt15xxx* d = self(instance);
    HUB_SENSOR_OR_FAIL(d, sensor, id);
    return qel_qmt15xxx_set_sensor_timeout(&d->drv, id, timeout_ms);
}

int flush_sensor(void* instance, int sensor) {
    DeviceQmt15xxx* d = self(instance);
    HUB_SENSOR_OR_FAIL(d, sensor, id);
    return qel_qmt15xxx_flush_sensor(&d->drv, id);
}

int set_sensor_bias(void* instance, int sensor, const float bias[3]) {
    DeviceQmt15xxx* d = self(instance);
    HUB_SENSOR_OR_FAIL(d, sensor, id);
    return qel_qmt15xxx_set_sensor_bias(&d->drv, id, bias);
}

int get_sensor_bias(void* instance, int sensor, float bias[3]) {
    DeviceQmt15xxx* d = self(instance);
    HUB_SENSOR_OR_FAIL(d, sensor, id);
    return qel_qmt15xxx_get_sensor_bias(&d->drv, id, bias);
}

int set_mounting_matrix(void* instance, int sensor, const float matrix[9]) {
    DeviceQmt15xxx* d = self(instance);
    HUB_SENSOR_OR_FAIL(d, sensor, id);
    return qel_qmt15xxx_set_mounting_matrix(&d->drv, id, matrix);
}

int get_sensor_data(void* instance, int sensor, SensorEvent* event) {
    DeviceQmt15xxx* d = self(instance);
    HUB_SENSOR_OR_FAIL(d, sensor, id);
    uint32_t ticks = 0;
    uint8_t payload[64];
    uint16_t length = 0;
    const int rc = qel_qmt15xxx_get_sensor_data(&d->drv, id, &ticks, payload, &length);
    if (rc != 0) return rc;
    // The event is built for d->drv.resp_sensor rather than the requested id; a build failure
    // becomes QEL_ERROR_UNSPECIFIED.
    if (!DeviceQmt15xxx_build_event(event, d, d->drv.resp_sensor, ticks, SENSOR_EVENT_POLL, 0, payload, length)) {
        return QEL_ERROR_UNSPECIFIED;
    }
    return 0;
}

int set_sensor_config(void* instance, int sensor, int type, const void* value, uint16_t length) {
    DeviceQmt15xxx* d = self(instance);
    const uint8_t id = DeviceQmt15xxx_hub_sensor(d, sensor);
    // The reset type is checked before the length, so its value and length are never looked at.
    if (type == kConfigResetType) return qel_qmt15xxx_reset_sensor(&d->drv, id);
    // Lengths above QEL_QMT15XXX_CONFIG_DATA_MAX are refused before the cast to 8 bits could wrap
    // them.
    if (length > QEL_QMT15XXX_CONFIG_DATA_MAX) return QEL_ERROR_WRONG_SIZE;
    return qel_qmt15xxx_set_sensor_config(&d->drv, id, hub_type_of(type), static_cast<const uint8_t*>(value),
                                          static_cast<uint8_t>(length));
}

int get_sensor_config(void* instance, int sensor, int type, void* value, uint16_t length) {
    DeviceQmt15xxx* d = self(instance);
    const uint8_t id = DeviceQmt15xxx_hub_sensor(d, sensor);
    // The driver takes an 8-bit room size: 64 stays 64, and anything above 255 is capped at 255.
    const uint8_t room = static_cast<uint8_t>(length > 255 ? 255 : length);
    return qel_qmt15xxx_get_sensor_config(&d->drv, id, hub_type_of(type), static_cast<uint8_t*>(value), room);
}

int write_mems_register(void* instance, int sensor, uint16_t reg, const uint8_t* data, uint16_t length) {
    DeviceQmt15xxx* d = self(instance);
    // Same size limit as set_sensor_config, applied before the narrowing cast.
    if (length > QEL_QMT15XXX_CONFIG_DATA_MAX) return QEL_ERROR_WRONG_SIZE;
    return qel_qmt15xxx_write_sensor_reg(&d->drv, DeviceQmt15xxx_hub_sensor(d, sensor), reg, data,
                                         static_cast<uint8_t>(length));
}

int read_mems_register(void* instance, int sensor, uint16_t reg, uint8_t* data, uint16_t length) {
    DeviceQmt15xxx* d = self(instance);
    if (length > QEL_QMT15XXX_CONFIG_DATA_MAX) return QEL_ERROR_WRONG_SIZE;
    return qel_qmt15xxx_read_sensor_reg(&d->drv, DeviceQmt15xxx_hub_sensor(d, sensor), reg, data,
                                        static_cast<uint8_t>(length));
}

#undef HUB_SENSOR_OR_FAIL

}  // namespace

// Positional initialisation: each entry must sit in the place of its DeviceRoutines member, or
// device_call would run it for another command.
const DeviceRoutines kDeviceQmt15xxxRoutines = {
    whoami,                    // 0
    reset,                     // 1
    setup,                     // 2
    cleanup,                   // 3
    DeviceQmt15xxx_load,       // 4
    poll,                      // 5
    DeviceQmt15xxx_self_test,  // 6
    get_fw_version,            // 7
    ping_sensor,               // 8
    set_running_state,         // 9
    enable_sensor,             // 10
    set_sensor_period,         // 11
    set_sensor_timeout,        // 12
    flush_sensor,              // 13
    set_sensor_bias,           // 14
    get_sensor_bias,           // 15
    set_mounting_matrix,       // 16
    get_sensor_data,           // 17
    set_sensor_config,         // 18
    get_sensor_config,         // 19
    write_mems_register,       // 20
    read_mems_register,        // 21
};

// Scans sensor_map's 64 slots for the type and returns the first matching slot index, with bit 7
// set when the sensor's top bit is set. Types of 70 and above, and unmapped types, give
// QEL_QMT15XXX_NO_SENSOR. Example: a type found at slot 3 gives 3, or 0x83 for sensor 0x80000003.
uint8_t DeviceQmt15xxx_hub_sensor(const DeviceQmt15xxx* d, int sensor) {
    const uint32_t type = static_cast<uint32_t>(sensor) & 0x7FFFFFFFu;
    if (type >= kFirstSensorLimit) return QEL_QMT15XXX_NO_SENSOR;
    for (uint8_t i = 0; i < 64; ++i) {
        if (d->sensor_map[i] == type) {
            return static_cast<uint8_t>(i | ((static_cast<uint32_t>(sensor) & 0x80000000u) ? 0x80 : 0));
        }
    }
    return QEL_QMT15XXX_NO_SENSOR;
}

void DeviceQmt15xxx_init(DeviceQmt15xxx* d, const DeviceQmt15xxxBuild* build, const SerifHal* serif,
                         const DeviceListener* listener, uint8_t* buffer, uint32_t buffer_size, uint8_t m0_debug) {
    // Clears the whole object first, so the trace level, hook, reset_done and raw-FIFO flags all
    // start off.
    std::memset(d, 0, sizeof(*d));
    d->device.instance = d;
    d->device.vt = &kDeviceQmt15xxxRoutines;
    d->device.listener = listener;
    d->build = build;
    const qel_qmt15xxx_serif s = qel_qmt15xxx_serif_from_hal(*serif);
    qel_qmt15xxx_init(&d->drv, &s, build->driver_variant, buffer, buffer_size, build->status_mask,
                      DeviceQmt15xxx_on_sensor_data, d);
    // Stays 1 until setup reads the clock rate.
    d->ns_per_tick = 1;
    d->m0_debug = m0_debug;
    // Every slot starts unmapped. Slots 0 to 25 then map to the same type number, slot 31 to
    // SENSOR_BAC, and slots 32 to 63 take the build's custom row types.
    std::memset(d->sensor_map, QEL_QMT15XXX_NO_SENSOR, sizeof(d->sensor_map));
    for (uint8_t i = 0; i <= 25; ++i) d->sensor_map[i] = i;
    d->sensor_map[31] = SENSOR_BAC;
    for (uint8_t i = 0; i < 32; ++i) {
        d->sensor_map[32 + i] = build->custom_rows[i].type;
        // Each custom slot also records its row's packet count in the driver's custom_pkt_counts
        // table.
        qel_qmt15xxx_pkt_set_custom_count(static_cast<uint8_t>(32 + i), build->custom_rows[i].packets,
                                          d->drv.custom_pkt_counts);
    }
}

void DeviceQmt15xxx_set_trace(DeviceQmt15xxx* d, uint8_t level, void (*sink)(void* user, uint8_t byte), void* user) {
    // Without a sink the level is forced to 0, which turns off the trace read in poll.
    d->trace_level = sink != nullptr ? level : 0;
    d->trace_sink = sink;
    d->trace_user = user;
}

void DeviceQmt15xxx_set_debugger_hook(DeviceQmt15xxx* d, void (*hook)(void* user), void* user) {
    d->debugger_hook = hook;
    d->debugger_hook_user = user;
}

void DeviceQmt15xxx_set_secondary_serif(DeviceQmt15xxx* d, const SerifHal* serif2) {
    const qel_qmt15xxx_serif s = qel_qmt15xxx_serif_from_hal(*serif2);
    qel_qmt15xxx_set_secondary_serif(&d->drv, &s);
}
