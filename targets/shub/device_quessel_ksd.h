#pragma once
// Device object of the text-protocol sensor hub (target quesselksd): a qmt15205 hub running the
// motion-driver firmware, which takes one-line text commands in FIFO 0 and answers in FIFO 1 with
// text log lines (0xFE, characters, 0xFF) between fixed 33-byte binary records. The hub's own
// driver and device object serve the registers, reset, identification and flash load; this
// object adds the text commands, the stream parser and the record decoding.
#include <cstdint>

#include "device/device.h"
#include "device/serif_hal.h"
#include "targets/shub/device_qmt15xxx.h"

// Text command numbers.
enum : uint8_t {
    QUESSEL_CMD_INFO = 0,      // "e i"
    QUESSEL_CMD_ENABLE = 1,    // "e <letter>"
    QUESSEL_CMD_DISABLE = 2,   // "d <letter>"
    QUESSEL_CMD_PERIOD = 3,    // "o <letter> <ms>"
    QUESSEL_CMD_TIMEOUT = 4,   // "b <ms>"
    QUESSEL_CMD_FLUSH = 5,     // "f"
    QUESSEL_CMD_SELF_TEST = 6, // "e T"
};

// Record ids of the two answers.
constexpr uint8_t QUESSEL_RECORD_SELF_TEST = 47;
constexpr uint8_t QUESSEL_RECORD_INFO = 48;
constexpr uint32_t QUESSEL_RECORD_SIZE = 33;
constexpr uint32_t QUESSEL_RECORD_FIELDS = 6;
constexpr uint8_t QUESSEL_LINE_START = 0xFE;
constexpr uint8_t QUESSEL_LINE_END = 0xFF;
constexpr uint32_t QUESSEL_LINE_MAX = 255;
constexpr uint32_t QUESSEL_INFO_WAIT_MS = 1000;
constexpr uint32_t QUESSEL_SELF_TEST_WAIT_MS = 10000;
constexpr uint32_t QUESSEL_WAIT_STEP_MS = 10;

struct DeviceQuesselKsd {
    Device device;       // instance = this object, vt = the text-hub routine table
    DeviceQmt15xxx hub;  // variant 1 on the same bus; its data callback is DeviceQuesselKsd_on_record
    // The record a wait is for (0: none), whether it came, and its fields as received.
    uint8_t wait_id;
    uint8_t wait_done;
    uint8_t wait_fields[4 * QUESSEL_RECORD_FIELDS];
};

// One letter per host sensor type 0..69; '0' the firmware does not support the type, NUL no letter.
extern const char quessel_sensor_letters[70];

struct QuesselRecordFormat {
    uint32_t id;
    const char* name;
    char format[12];  // 'f'/'i' a field with more to come, 'F'/'I' the last field
};
// The record formats, ended by the id 255.
extern const QuesselRecordFormat quessel_record_formats[];

struct QuesselSensorType {
    uint8_t id;
    uint8_t type;
};
// Host sensor type of the record ids that make events.
extern const QuesselSensorType quessel_sensor_types[];
extern const uint32_t quessel_sensor_type_count;

extern const DeviceRoutines kDeviceQuesselKsdRoutines;

void DeviceQuesselKsd_init(DeviceQuesselKsd* d, const SerifHal* serif, const DeviceListener* listener,
                           uint8_t* buffer, uint32_t buffer_size, uint8_t m0_debug);

// The letter of a sensor value; -11 for a wake-up value and for a type without a usable letter.
int DeviceQuesselKsd_sensor_letter(int sensor, uint8_t* letter);

// Writes one text command to FIFO 0 with LP_EN held off. An unknown command number writes nothing
// and gives -11.
int DeviceQuesselKsd_send_command(DeviceQuesselKsd* d, uint32_t value, uint8_t letter, uint8_t command);
int DeviceQuesselKsd_send_enable(DeviceQuesselKsd* d, uint8_t letter, int enable);
int DeviceQuesselKsd_send_period(DeviceQuesselKsd* d, uint8_t letter, uint32_t ms);
int DeviceQuesselKsd_send_timeout(DeviceQuesselKsd* d, uint32_t timeout_ms);
int DeviceQuesselKsd_send_flush(DeviceQuesselKsd* d);

// The information and self-test exchanges: send, then read FIFO 1 every 10 ms until the answer
// record comes (-4 after 1000 ms / 10000 ms). The self test gives 0 for a result byte of 0, -1
// for any other.
int DeviceQuesselKsd_get_info(DeviceQuesselKsd* d, FwVersion* info);
int DeviceQuesselKsd_run_self_test(DeviceQuesselKsd* d);

// Reads the configuration of FIFOs 0 and 1 and gives FIFO 1 the whole work buffer as its mirror.
int DeviceQuesselKsd_config_fifos(DeviceQuesselKsd* d);
// One poll of a FIFO: its count, the bytes (bounded by the mirror's room), then the parse.
int DeviceQuesselKsd_read_fifo(DeviceQuesselKsd* d, uint8_t fifo);
// Parses the mirror's `total` bytes: text lines are logged, records decoded; what cannot be parsed
// yet moves to the start of the mirror. Returns the bytes kept.
uint32_t DeviceQuesselKsd_parse_stream(DeviceQuesselKsd* d, uint32_t total);
// Decodes one 33-byte record into the answer area and hands its fields to the data callback.
void DeviceQuesselKsd_parse_record(DeviceQuesselKsd* d, const uint8_t* record);
// The data callback: a record's fields become events (owner is the DeviceQuesselKsd).
void DeviceQuesselKsd_on_record(void* owner, uint8_t id, uint32_t ticks, uint8_t status, uint8_t accuracy,
                                const uint8_t* fields, uint16_t length);
