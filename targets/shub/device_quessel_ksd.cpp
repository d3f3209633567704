// The text-protocol hub: text commands into FIFO 0, the FIFO 1 stream of text lines and 33-byte
// records, and the records turned into events.
#include "targets/shub/device_quessel_ksd.h"

#include <cstdio>
#include <cstring>

#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "device/sensor_types.h"

// The literal fills indices 0 to 29; indices 30 to 69 are zero by aggregate initialisation, so
// DeviceQuesselKsd_sensor_letter refuses them at its NUL check. The index is the host sensor type.
const char quessel_sensor_letters[70] = "0acog0p00vlr00CRGmSsw0t00Pb000";

// Each format letter is one 4-byte field of the record, so the string's length is its field count:
// "fffI" gives four fields, 16 bytes. format_of stops at the id 255 row, and the index of a
// matching row becomes resp_sensor.
const QuesselRecordFormat quessel_record_formats[] = {
    {1, "accel", "fffI"},        {4, "gyro", "fffI"},          {16, "gyroraw", "fffffF"},
    {2, "mag", "fffI"},          {14, "magraw", "fffffF"},     {19, "stepcounter", "I"},
    {18, "stepdetect", "I"},     {6, "pressure", "iF"},        {15, "grv", "fffF"},
    {47, "selftest", "I"},       {20, "gmrv", "ffffF"},        {11, "rv", "ffffF"},
    {9, "gravity", "ffF"},       {10, "linearacc", "ffF"},     {3, "orientation", "ffF"},
    {17, "smd", "I"},            {45, "bac", "iI"},            {41, "tilt", "iI"},
    {44, "pickup", "I"},         {48, "info", "iiiiI"},        {255, nullptr, ""},
};

// Ids 47 and 48 have formats but no entry here, so the self-test and information records never map
// to a host type.
const QuesselSensorType quessel_sensor_types[] = {
    {1, SENSOR_ACCELEROMETER},          {2, SENSOR_MAGNETOMETER},
    {3, SENSOR_ORIENTATION},            {4, SENSOR_GYROSCOPE},
    {6, SENSOR_PRESSURE},               {9, SENSOR_GRAVITY},
    {10, SENSOR_LINEAR_ACCELERATION},   {11, SENSOR_ROTATION_VECTOR},
    {14, SENSOR_UNCAL_MAGNETOMETER},    {15, SENSOR_GAME_ROTATION_VECTOR},
    {16, SENSOR_UNCAL_GYROSCOPE},       {17, SENSOR_SMD},
    {18, SENSOR_STEP_DETECTOR},         {19, SENSOR_STEP_COUNTER},
    {20, SENSOR_GEOMAG_ROTATION_VECTOR}, {41, SENSOR_TILT_DETECTOR},
    {44, SENSOR_PICK_UP_GESTURE},       {45, SENSOR_BAC},
};
// Derived from the array size, so adding a row needs no other change.
const uint32_t quessel_sensor_type_count = sizeof(quessel_sensor_types) / sizeof(quessel_sensor_types[0]);

namespace {

constexpr uint8_t kCommandFifo = 0;
constexpr uint8_t kStreamFifo = 1;
constexpr uint8_t kNoLetter = 0;
constexpr char kUnsupported = '0';
constexpr size_t kCommandMax = 24;  // "o x 4294967295\r" and the terminating NUL fit

// Valid only for the instance pointer set in DeviceQuesselKsd_init, which is the object itself.
DeviceQuesselKsd* self(void* instance) { return static_cast<DeviceQuesselKsd*>(instance); }
qel_qmt15xxx_state* drv(DeviceQuesselKsd* d) { return &d->hub.drv; }

// The text of a command; 0 for an unknown command number.
int build_command(char* out, uint32_t value, uint8_t letter, uint8_t command) {
    // The return is snprintf's character count without the NUL, which is the number of bytes
    // written to FIFO 0: "e %c\r" with letter 'a' gives 4. Commands without a letter ignore letter
    // and value.
    switch (command) {
    case QUESSEL_CMD_INFO: return std::snprintf(out, kCommandMax, "e i\r");
    case QUESSEL_CMD_ENABLE: return std::snprintf(out, kCommandMax, "e %c\r", letter);
    case QUESSEL_CMD_DISABLE: return std::snprintf(out, kCommandMax, "d %c\r", letter);
    case QUESSEL_CMD_PERIOD: return std::snprintf(out, kCommandMax, "o %c %u\r", letter, value);
    case QUESSEL_CMD_TIMEOUT: return std::snprintf(out, kCommandMax, "b %u\r", value);
    case QUESSEL_CMD_FLUSH: return std::snprintf(out, kCommandMax, "f\r");
    case QUESSEL_CMD_SELF_TEST: return std::snprintf(out, kCommandMax, "e T\r");
    default: return 0;
    }
}

// A command with the senders' failure message.
int send_logged(DeviceQuesselKsd* d, uint32_t value, uint8_t letter, uint8_t command) {
    // The logged payload size is always 0; the return code is passed through unchanged.
    const int rc = DeviceQuesselKsd_send_command(d, value, letter, command);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Error %d while sending command '%d' (payload: %d bytes)", rc, command, 0);
    }
    return rc;
}

// Sends the command, then reads FIFO 1 every 10 ms until the record `id` came, at most limitMs.
int exchange(DeviceQuesselKsd* d, uint8_t command, uint8_t id, uint32_t limitMs) {
    // wait_id and wait_done are set before the command goes out, so an answer already present in
    // the first FIFO read is caught by DeviceQuesselKsd_on_record. The stream is read before each
    // timeout check: with a 1000 ms limit and 10 ms steps, reads happen at elapsed 0, 10, ...,
    // 1000, that is 101 reads, before QEL_ERROR_TIMEOUT.
    drv(d)->resp_ready = 0;
    d->wait_id = id;
    d->wait_done = 0;
    std::memset(d->wait_fields, 0, sizeof d->wait_fields);
    int rc = send_logged(d, 0, kNoLetter, command);
    for (uint32_t elapsed = 0; rc == 0 && !d->wait_done; elapsed += QUESSEL_WAIT_STEP_MS) {
        rc = DeviceQuesselKsd_read_fifo(d, kStreamFifo);
        if (rc != 0 || d->wait_done) break;
        if (elapsed >= limitMs) {
            rc = QEL_ERROR_TIMEOUT;
            break;
        }
        qel_sleep_ms(QUESSEL_WAIT_STEP_MS);
    }
    // Clearing the id stops later records of the same id from matching once this wait is over, on
    // success and failure alike.
    d->wait_id = 0;
    return rc;
}

// Linear scan up to the 255 sentinel; *row is written only on a match, so the caller's row keeps
// its value for an unknown id.
const QuesselRecordFormat* format_of(uint8_t id, uint8_t* row) {
    for (uint8_t r = 0; quessel_record_formats[r].id != 255; ++r) {
        if (quessel_record_formats[r].id == id) {
            *row = r;
            return &quessel_record_formats[r];
        }
    }
    return nullptr;
}

// -1 for any id not in the type table, including 47 and 48.
int host_type_of(uint8_t id) {
    for (uint32_t i = 0; i < quessel_sensor_type_count; ++i) {
        if (quessel_sensor_types[i].id == id) return quessel_sensor_types[i].type;
    }
    return -1;
}

// 1 + the number of the lowest set bit among bits 0-5; 0 when none is set.
int32_t activity_code(uint8_t b) {
    // Bits 6 and 7 are ignored: 0x0C gives 3 (bit 2), 0x40 gives 0.
    for (int bit = 0; bit < 6; ++bit) {
        if (b & (1u << bit)) return bit + 1;
    }
    return 0;
}

void deliver(DeviceQuesselKsd* d, SensorEvent* e) { device_deliver_event(&d->device, e); }

// Writes the value's bytes in host order into the first 4 data bytes; the rest of data keeps what
// base had.
void put_i32(SensorEvent* e, int32_t v) { std::memcpy(e->data, &v, 4); }

// The activity record: round 0 on b5 starts the events; rounds 1-5 on b4..b0 end at a zero byte.
void activity_events(DeviceQuesselKsd* d, const SensorEvent& base, const uint8_t* b) {
    // b points at the zero-padded field bytes. Example: b[5] = 0x02, b[4] = 0x01, b[3] = 0
    // delivers +2, then -1, then stops. With b[5] zero the loop still runs but delivers nothing.
    // Each event restarts from base, so no value carries into the next.
    SensorEvent e = base;
    const bool started = b[5] != 0;
    if (started) {
        put_i32(&e, activity_code(b[5]));
        deliver(d, &e);
    }
    for (int i = 4; i >= 0; --i) {
        if (b[i] == 0) return;
        if (started) {
            e = base;
            put_i32(&e, -activity_code(b[i]));
            deliver(d, &e);
        }
    }
}

// ---- routines ----

int whoami(void* instance, uint8_t* out) { return qel_qmt15xxx_read_whoami(drv(self(instance)), out); }

// Reset is the hub device's own routine, reached through its table; this object adds no steps of
// its own.
int reset(void* instance) { return device_call(&self(instance)->hub.device, &DeviceRoutines::reset); }

// Each step returns its failure and skips the rest, so a failed M0 start leaves the FIFO
// configuration unread.
int boot_steps(DeviceQuesselKsd* d) {
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Putting Qmt15xxx in sleep mode...");
    int rc = qel_qmt15xxx_sleep(drv(d));
    if (rc != 0) return rc;
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Starting M0 (debug=%s)", d->hub.m0_debug ? "on" : "off");
    rc = qel_qmt15xxx_start_m0(drv(d), d->hub.m0_debug ? 1 : 0);
    if (rc != 0) return rc;
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Retrieving FIFOs configuration...");
    rc = DeviceQuesselKsd_config_fifos(d);
    if (rc != 0) return rc;
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "We're good to go !");
    return 0;
}

// Order: reset, WHOAMI, then boot. A WHOAMI of 0 or 0xFF is refused as QEL_ERROR_UNSPECIFIED
// without booting.
int setup(void* instance) {
    DeviceQuesselKsd* d = self(instance);
    qel_msg(QEL_MSG_LEVEL_INFO, "Booting up Qmt15xxx...");
    // Passing d works because reset takes the instance as void* and casts it back.
    int rc = reset(d);
    if (rc != 0) return rc;
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Reading WHOAMI...");
    uint8_t who = 0;
    rc = qel_qmt15xxx_read_whoami(drv(d), &who);
    if (rc != 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Error %d when reading WHOAMI value", rc);
        return rc;
    }
    if (who == 0 || who == 0xFF) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Unexpected WHOAMI value 0x%x. Aborting setup.", who);
        return QEL_ERROR_UNSPECIFIED;
    }
    qel_msg(QEL_MSG_LEVEL_INFO, "WHOAMI value: 0x%x", who);
    rc = boot_steps(d);
    if (rc != 0) qel_msg(QEL_MSG_LEVEL_ERROR, "Error %d while setting-up device. ", rc);
    return rc;
}

// Whatever the kind asked for, this firmware takes its image into the flash.
int load(void* instance, int, const uint8_t* image, uint32_t size, uint8_t verify, uint8_t force) {
    // The kind argument is dropped and 0 passed in its place.
    return device_call(&self(instance)->hub.device, &DeviceRoutines::load, 0, image, size, verify, force);
}

// One read of FIFO 1; decoded records reach the listener through DeviceQuesselKsd_on_record during
// this call.
int poll(void* instance) { return DeviceQuesselKsd_read_fifo(self(instance), kStreamFifo); }

int self_test(void* instance, int) { return DeviceQuesselKsd_run_self_test(self(instance)); }

int get_fw_version(void* instance, FwVersion* v) { return DeviceQuesselKsd_get_info(self(instance), v); }

// These return QEL_ERROR_NOT_IMPLEMENTED whatever the arguments.
int not_supported_sensor(void*, int) { return QEL_ERROR_NOT_IMPLEMENTED; }
int not_supported_state(void*, uint8_t) { return QEL_ERROR_NOT_IMPLEMENTED; }
int not_supported_bias(void*, int, const float*) { return QEL_ERROR_NOT_IMPLEMENTED; }
int not_supported_get_bias(void*, int, float*) { return QEL_ERROR_NOT_IMPLEMENTED; }
int not_supported_data(void*, int, SensorEvent*) { return QEL_ERROR_NOT_IMPLEMENTED; }

// The letter lookup refuses wake-up and unsupported types before anything is sent.
int enable_sensor(void* instance, int sensor, uint8_t enable) {
    uint8_t letter = 0;
    const int rc = DeviceQuesselKsd_sensor_letter(sensor, &letter);
    if (rc != 0) return rc;
    return DeviceQuesselKsd_send_enable(self(instance), letter, enable);
}

int set_sensor_period(void* instance, int sensor, uint32_t period_us) {
    uint8_t letter = 0;
    const int rc = DeviceQuesselKsd_sensor_letter(sensor, &letter);
    if (rc != 0) return rc;
    // Microseconds become milliseconds by truncating division: 66667 us sends 66, and anything
    // under 1000 us sends 0.
    return DeviceQuesselKsd_send_period(self(instance), letter, period_us / 1000);
}

int set_sensor_timeout(void* instance, int sensor, uint32_t timeout_ms) {
    uint8_t letter = 0;
    const int rc = DeviceQuesselKsd_sensor_letter(sensor, &letter);
    if (rc != 0) return rc;
    // The letter only validates the sensor; the timeout command carries no letter, so the text
    // sent names no sensor.
    return DeviceQuesselKsd_send_timeout(self(instance), timeout_ms);
}

int flush_sensor(void* instance, int sensor) {
    uint8_t letter = 0;
    const int rc = DeviceQuesselKsd_sensor_letter(sensor, &letter);
    if (rc != 0) return rc;
    // As for the timeout, the flush command carries no letter.
    return DeviceQuesselKsd_send_flush(self(instance));
}

}  // namespace

// Slots 8, 9 and 14-17 are not supported (-2); 18-21 are not offered (null). Reset also serves
// as the clean-up.
const DeviceRoutines kDeviceQuesselKsdRoutines = {
    whoami,                  // 0
    reset,                   // 1
    setup,                   // 2
    reset,                   // 3
    load,                    // 4
    poll,                    // 5
    self_test,               // 6
    get_fw_version,          // 7
    not_supported_sensor,    // 8
    not_supported_state,     // 9
    enable_sensor,           // 10
    set_sensor_period,       // 11
    set_sensor_timeout,      // 12
    flush_sensor,            // 13
    not_supported_bias,      // 14
    not_supported_get_bias,  // 15
    not_supported_bias,      // 16
    not_supported_data,      // 17
    nullptr,                 // 18 set_sensor_config
    nullptr,                 // 19 get_sensor_config
    nullptr,                 // 20 write_mems_register
    nullptr,                 // 21 read_mems_register
};

// The zeroing clears the wait state and every field DeviceQmt15xxx_init does not set. data_cb and
// its owner are written after that init, so they stand whatever it put there; parse_record calls
// them for each decoded record.
void DeviceQuesselKsd_init(DeviceQuesselKsd* d, const SerifHal* serif, const DeviceListener* listener,
                           uint8_t* buffer, uint32_t buffer_size, uint8_t m0_debug) {
    std::memset(d, 0, sizeof(*d));
    d->device.instance = d;
    d->device.vt = &kDeviceQuesselKsdRoutines;
    d->device.listener = listener;
    DeviceQmt15xxx_init(&d->hub, &kDeviceQmt15205, serif, listener, buffer, buffer_size, m0_debug);
    d->hub.drv.data_cb = DeviceQuesselKsd_on_record;
    d->hub.drv.data_cb_owner = d;
}

// The sensor value is cast to unsigned, so a negative one becomes large; without the wake-up flag
// it then fails the bound check.
int DeviceQuesselKsd_sensor_letter(int sensor, uint8_t* letter) {
    const uint32_t value = static_cast<uint32_t>(sensor);
    if (value & QEL_SENSOR_WAKEUP_FLAG) return QEL_ERROR_INVALID_ARGUMENTS;
    // Types 30..69 have no letter and 70 on are beyond the table: what the firmware makes of them
    // is not known, so they are refused like the unsupported ones.
    if (value >= sizeof quessel_sensor_letters) return QEL_ERROR_INVALID_ARGUMENTS;
    const char c = quessel_sensor_letters[value];
    if (c == kUnsupported || c == '\0') return QEL_ERROR_INVALID_ARGUMENTS;
    *letter = static_cast<uint8_t>(c);
    return 0;
}

int DeviceQuesselKsd_send_command(DeviceQuesselKsd* d, uint32_t value, uint8_t letter, uint8_t command) {
    // LP_EN is switched off around the FIFO write and back on after; a failed build returns before
    // any bus access.
    char text[kCommandMax];
    const int n = build_command(text, value, letter, command);
    if (n <= 0) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Error while sending command '%d'", command);
        return QEL_ERROR_INVALID_ARGUMENTS;
    }
    qel_qmt15xxx_state* s = drv(d);
    int rc = qel_qmt15xxx_set_lp_en(s, 0);
    if (rc != 0) return rc;
    rc = qel_qmt15xxx_fifo_write(s, kCommandFifo, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(n));
    if (rc != 0) return rc;
    rc = qel_qmt15xxx_set_lp_en(s, 1);
    // Positive results of set_lp_en count as success.
    return rc < 0 ? rc : 0;
}

int DeviceQuesselKsd_send_enable(DeviceQuesselKsd* d, uint8_t letter, int enable) {
    return send_logged(d, 0, letter, enable ? QUESSEL_CMD_ENABLE : QUESSEL_CMD_DISABLE);
}

int DeviceQuesselKsd_send_period(DeviceQuesselKsd* d, uint8_t letter, uint32_t ms) {
    return send_logged(d, ms, letter, QUESSEL_CMD_PERIOD);
}

int DeviceQuesselKsd_send_timeout(DeviceQuesselKsd* d, uint32_t timeout_ms) {
    return send_logged(d, timeout_ms, kNoLetter, QUESSEL_CMD_TIMEOUT);
}

int DeviceQuesselKsd_send_flush(DeviceQuesselKsd* d) { return send_logged(d, 0, kNoLetter, QUESSEL_CMD_FLUSH); }

// Layout of the answer fields: bytes 0, 1, 2 are patch, minor, major; byte 3 is unused here; bytes
// 4 to 7 a suffix of up to 4 characters, cut at the first NUL; bytes 8 to 11 the CRC,
// little-endian. The memset leaves everything not copied at zero.
int DeviceQuesselKsd_get_info(DeviceQuesselKsd* d, FwVersion* info) {
    const int rc = exchange(d, QUESSEL_CMD_INFO, QUESSEL_RECORD_INFO, QUESSEL_INFO_WAIT_MS);
    if (rc != 0) return rc;
    const uint8_t* f = d->wait_fields;
    std::memset(info, 0, sizeof(*info));
    info->major = f[2];
    info->minor = f[1];
    info->patch = f[0];
    std::memcpy(info->suffix, f + 4, strnlen(reinterpret_cast<const char*>(f + 4), 4));
    info->crc = qel_read_u32_le(f + 8);
    return 0;
}

int DeviceQuesselKsd_run_self_test(DeviceQuesselKsd* d) {
    // Waits up to QUESSEL_SELF_TEST_WAIT_MS for the self-test record.
    const int rc = exchange(d, QUESSEL_CMD_SELF_TEST, QUESSEL_RECORD_SELF_TEST, QUESSEL_SELF_TEST_WAIT_MS);
    if (rc != 0) return rc;
    const uint8_t result = d->wait_fields[0];
    qel_msg(QEL_MSG_LEVEL_INFO, "SelfTest result is %d", result);
    // The firmware's statuses count 0 as success: any other result is a failed test (-1), never OK.
    return result == 0 ? 0 : QEL_ERROR_UNSPECIFIED;
}

// All four FIFO records are zeroed first, so only FIFO 1 gets a mirror, and only when both
// configuration reads succeed; DeviceQuesselKsd_read_fifo refuses any FIFO without one.
int DeviceQuesselKsd_config_fifos(DeviceQuesselKsd* d) {
    qel_qmt15xxx_state* s = drv(d);
    std::memset(s->fifos, 0, sizeof(s->fifos));
    int rc = qel_qmt15xxx_fifo_get_config(s, kCommandFifo);
    if (rc == 0) rc = qel_qmt15xxx_fifo_get_config(s, kStreamFifo);
    if (rc != 0) return rc;
    // The whole work buffer becomes the mirror, so bytes carried between polls share it with newly
    // read ones.
    s->fifos[kStreamFifo].mirror = s->buffer;
    s->fifos[kStreamFifo].mirror_size = s->buffer_size;
    return 0;
}

// Whatever fifo is given, the parse below always works on FIFO 1's mirror.
int DeviceQuesselKsd_read_fifo(DeviceQuesselKsd* d, uint8_t fifo) {
    qel_qmt15xxx_state* s = drv(d);
    if (fifo >= 4 || s->fifos[fifo].mirror == nullptr) return QEL_ERROR_INVALID_ARGUMENTS;
    qel_qmt15xxx_fifo* f = &s->fifos[fifo];
    // With fill equal to mirror_size, room would be 0 and nothing more could be read.
    if (f->fill >= f->mirror_size) {
        // Only a text line whose end never came can fill the mirror without the parser moving on:
        // drop it, or the stream would stall for good.
        qel_msg(QEL_MSG_LEVEL_WARNING, "Text line without end filled the FIFO mirror: %u bytes dropped",
                static_cast<unsigned>(f->fill));
        std::memset(f->mirror, 0, f->mirror_size);
        f->fill = 0;
    }
    int rc = qel_qmt15xxx_set_lp_en(s, 0);
    if (rc != 0) return rc;
    uint16_t count = 0;
    rc = qel_qmt15xxx_fifo_get_count(s, fifo, &count);
    if (rc == 0 && count != 0) {
        // The count is in packets: with pkt_size 16, count 10 means 160 bytes; if only 100 bytes
        // of room remain, 100 are read and the rest waits for the next poll.
        uint32_t n = static_cast<uint32_t>(count) * f->pkt_size;
        const uint32_t room = f->mirror_size - f->fill;
        if (n > room) n = room;
        rc = qel_qmt15xxx_fifo_read(s, fifo, f->mirror + f->fill, n);
        // Parsing spans the carried-over bytes and the new ones together, and sets fill to what is
        // left.
        if (rc == 0) DeviceQuesselKsd_parse_stream(d, f->fill + n);
    }
    // On any failure the carried bytes are dropped and LP_EN is turned back on with its result
    // ignored, so the first error is the one returned.
    if (rc != 0) {
        f->fill = 0;
        qel_qmt15xxx_set_lp_en(s, 1);
        return rc;
    }
    rc = qel_qmt15xxx_set_lp_en(s, 1);
    return rc < 0 ? rc : 0;
}

// Bytes are taken as a text line when they start with 0xFE and as a 33-byte record otherwise.
// Example: total 70 with a record at 0 and a 5-byte line at 33 to 37 leaves 32 bytes, too few for
// a record, so 32 are kept.
uint32_t DeviceQuesselKsd_parse_stream(DeviceQuesselKsd* d, uint32_t total) {
    qel_qmt15xxx_fifo* f = &drv(d)->fifos[kStreamFifo];
    uint8_t* m = f->mirror;
    uint32_t p = 0;
    while (p < total) {
        if (m[p] == QUESSEL_LINE_START) {
            // The search starts after the start byte; with p at the last byte the length is 0 and
            // the line waits for more data.
            const void* end = std::memchr(m + p + 1, QUESSEL_LINE_END, total - p - 1);
            if (end == nullptr) break;
            const uint32_t q = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - m);
            char line[QUESSEL_LINE_MAX + 1];
            uint32_t kept = 0;
            // NUL bytes inside a line are skipped and text past 255 characters is cut, but p still
            // moves past the whole line.
            for (uint32_t i = p + 1; i < q && kept < QUESSEL_LINE_MAX; ++i) {
                if (m[i] != 0) line[kept++] = static_cast<char>(m[i]);
            }
            line[kept] = '\0';
            qel_msg(QEL_MSG_LEVEL_VERBOSE, "%s", line);
            p = q + 1;
            continue;
        }
        if (total - p < QUESSEL_RECORD_SIZE) break;
        // A record with an unknown id is passed over silently, still consuming its 33 bytes.
        DeviceQuesselKsd_parse_record(d, m + p);
        p += QUESSEL_RECORD_SIZE;
    }
    const uint32_t left = total - p;
    // Kept bytes move to the start and the p bytes behind them are zeroed, so the mirror past fill
    // holds zeros.
    if (p > 0) {
        std::memmove(m, m + p, left);
        std::memset(m + left, 0, total - left);
    }
    f->fill = left;
    return left;
}

// Record layout: byte 0 id, bytes 1 to 4 time little-endian, fields of 4 bytes from byte 9, at
// most six, ending at byte 32. Fields land in resp from byte 4, the time in bytes 0 to 3. Example
// "fffI": the fourth field is the last, resp_length is 9 + 16 = 25 and the callback gets the 16
// field bytes. A format character other than f, i, F or I, or no last field within six, ends the
// decode with no callback.
void DeviceQuesselKsd_parse_record(DeviceQuesselKsd* d, const uint8_t* record) {
    uint8_t row = 0;
    const QuesselRecordFormat* format = format_of(record[0], &row);
    if (format == nullptr) return;
    qel_qmt15xxx_state* s = drv(d);
    const uint32_t time = qel_read_u32_le(record + 1);
    uint32_t fields = 0;
    for (size_t i = 0; i < sizeof format->format && fields < QUESSEL_RECORD_FIELDS; ++i) {
        const char c = format->format[i];
        const bool more = c == 'f' || c == 'i';
        const bool last = c == 'F' || c == 'I';
        if (!more && !last) return;
        std::memcpy(s->resp + 4 + 4 * fields, record + 9 + 4 * fields, 4);
        ++fields;
        if (last) {
            qel_write_u32_le(time, s->resp);
            s->resp_sensor = row;
            s->resp_length = static_cast<uint16_t>(9 + 4 * fields);
            s->resp_ready = 1;
            if (s->data_cb != nullptr) {
                // Status and accuracy are always passed as 0.
                s->data_cb(s->data_cb_owner, record[0], time, 0, 0, s->resp + 4, s->resp_length);
            }
            return;
        }
    }
}

// A length of 25 gives 16 carried bytes; w is zero beyond them, so the fixed offsets read below
// give 0 for fields a record lacks.
void DeviceQuesselKsd_on_record(void* owner, uint8_t id, uint32_t ticks, uint8_t, uint8_t, const uint8_t* fields,
                                uint16_t length) {
    DeviceQuesselKsd* d = static_cast<DeviceQuesselKsd*>(owner);
    // The fields the record carried: resp_length counts 9 bytes of header beyond them.
    uint32_t carried = length > 9 ? length - 9u : 0u;
    if (carried > sizeof d->wait_fields) carried = sizeof d->wait_fields;
    uint8_t w[4 * QUESSEL_RECORD_FIELDS] = {};
    std::memcpy(w, fields, carried);
    // The first answer record ends the wait; a later one in the same read changes nothing.
    if (d->wait_id != 0 && id == d->wait_id && !d->wait_done) {
        std::memcpy(d->wait_fields, w, sizeof w);
        d->wait_done = 1;
    }
    if (id == QUESSEL_RECORD_SELF_TEST || id == QUESSEL_RECORD_INFO) return;
    const int type = host_type_of(id);
    if (type < 0) {
        qel_msg(QEL_MSG_LEVEL_WARNING, "Unexpected data frame received for sensor id %d. Ignored.", id);
        return;
    }
    SensorEvent e;
    std::memset(&e, 0, sizeof e);
    e.sensor = static_cast<uint32_t>(type);
    e.timestamp = ticks;
    e.status = SENSOR_EVENT_DATA;
    const float zero = 0.0f;
    switch (id) {
    case 1:
        std::memcpy(e.data, w, 12);
        // Takes the first byte of the fourth field.
        e.data[24] = w[12];
        break;
    case 9: case 10: case 3:
        std::memcpy(e.data, w, 12);
        break;
    case 2: case 4:
        std::memcpy(e.data, w, 12);
        // Bytes 12 to 23 get explicit zero floats.
        for (int i = 0; i < 3; ++i) std::memcpy(e.data + 12 + 4 * i, &zero, 4);
        e.data[24] = w[12];
        break;
    case 14: case 16:
        std::memcpy(e.data, w, 24);
        break;
    case 11: case 20:
        std::memcpy(e.data, w, 16);
        // Takes the first byte of the fifth field.
        e.data[16] = w[16];
        break;
    case 15:
        std::memcpy(e.data, w, 16);
        break;
    case 6:
        std::memcpy(e.data, w, 4);
        break;
    case 19: {
        // The 32-bit count is widened to 64 bits and stored in host order.
        const uint64_t steps = qel_read_u32_le(w);
        std::memcpy(e.data, &steps, 8);
        break;
    }
    case 17: case 18: case 41: case 44: {
        // These event-only sensors always carry the value 1.
        const uint32_t one = 1;
        std::memcpy(e.data, &one, 4);
        break;
    }
    case 45:
        // The activity record delivers its own events, so it returns before the common delivery.
        activity_events(d, e, w);
        return;
    default:
        return;
    }
    deliver(d, &e);
}
