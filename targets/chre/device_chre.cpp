/*
 * Drives a CHRE sensor hub through the nanohub driver, over an SPI link and GPIO lines opened from
 * HAL tables, and exposes it as a device through a routine table. Init only stores the HALs. Setup
 * opens both adapters, allocates the event buffer and sensor table, creates the driver and resets
 * the hub; cleanup undoes all of it through closeAll. Each poll reads at most one event into the
 * buffer, parses whole events out of it, and delivers each through onSample after mapping its hub
 * sensor type to the host type. The sensor table holds the enable state, rate and latency the hub
 * last accepted.
 */
#include "targets/chre/device_chre.h"

#include <cstdlib>
#include <cstring>

#include "device/qel_msg.h"
#include "device/sensor_types.h"

// This fixed pairing of host types to hub type numbers is copied into each table entry by
// resetSensorTable. translate checks the same hub numbers to choose how much payload to copy.
const chre_sensor_pair chre_sensor_pairs[CHRE_SENSOR_COUNT] = {
    {SENSOR_ACCELEROMETER, 1}, {SENSOR_GYROSCOPE, 6}, {SENSOR_MAGNETOMETER, 8},
    {SENSOR_CUSTOM0, 64},      {SENSOR_CUSTOM1, 65},  {SENSOR_CUSTOM2, 66},
    {SENSOR_CUSTOM3, 67},      {SENSOR_CUSTOM4, 68},  {SENSOR_CUSTOM5, 69},
    {SENSOR_CUSTOM6, 70},      {SENSOR_CUSTOM7, 71},
};

namespace {

constexpr int kCheetahKhz = 1000;
constexpr int kAardvarkKhz = 400;
constexpr int kAardvarkAddress = 0x55;
// This byte size is used for both the malloc in setup and the memset in resetSensorTable.
constexpr uint32_t kSensorTableSize = CHRE_SENSOR_COUNT * sizeof(chre_sensor_entry);

// Slots follow the numbering in the comments; a null slot is a routine this hub does not provide.
const DeviceRoutines kChreRoutines = {
    nullptr,                        // 0 whoami
    DeviceChre_reset,               // 1
    DeviceChre_setup,               // 2
    DeviceChre_cleanup,             // 3
    nullptr,                        // 4 load
    DeviceChre_poll,                // 5
    nullptr,                        // 6 self_test
    nullptr,                        // 7 get_fw_version
    DeviceChre_ping_sensor,         // 8
    nullptr,                        // 9 set_running_state
    DeviceChre_enable_sensor,       // 10
    DeviceChre_set_sensor_period,   // 11
    DeviceChre_set_sensor_timeout,  // 12
    DeviceChre_flush_sensor,        // 13
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The instance pointer is the DeviceChre itself, set as the device's owner in DeviceChre_init.
DeviceChre* self(void* instance) { return static_cast<DeviceChre*>(instance); }

// The memset clears enabled and latency, so after a reset every sensor is off, with zero latency,
// at CHRE_DEFAULT_RATE.
void resetSensorTable(DeviceChre* chre) {
    std::memset(chre->sensors, 0, kSensorTableSize);
    for (int i = 0; i < CHRE_SENSOR_COUNT; ++i) {
        chre->sensors[i].hostType = chre_sensor_pairs[i].hostType;
        chre->sensors[i].chreType = chre_sensor_pairs[i].chreType;
        chre->sensors[i].rate = CHRE_DEFAULT_RATE;
    }
}

// Bits outside QEL_SENSOR_TYPE_MASK are ignored, so flagged forms of a type find the same entry.
// Returns null before setup or after cleanup, when no table exists.
chre_sensor_entry* findHost(DeviceChre* chre, int sensor) {
    if (chre->sensors == nullptr) return nullptr;
    const uint32_t type = static_cast<uint32_t>(sensor) & QEL_SENSOR_TYPE_MASK;
    for (int i = 0; i < CHRE_SENSOR_COUNT; ++i) {
        if (chre->sensors[i].hostType == type) return &chre->sensors[i];
    }
    return nullptr;
}

// There is no null check: the only caller is translate, reached from poll, which runs only while
// nanohub (and therefore the table) exists.
chre_sensor_entry* findChre(DeviceChre* chre, uint32_t chreType) {
    for (int i = 0; i < CHRE_SENSOR_COUNT; ++i) {
        if (chre->sensors[i].chreType == chreType) return &chre->sensors[i];
    }
    return nullptr;
}

// A record the hub refused (0) fails the routine like a failed request.
int sendConfig(DeviceChre* chre, const chre_sensor_entry& e, uint8_t command, uint32_t rate, uint64_t latency) {
    nanohub_sensor_config rec;
    nanohub_make_sensor_config(static_cast<uint8_t>(e.chreType), command, rate, latency, &rec);
    const int rc = nanohub_write_config(chre->nanohub, &rec);
    return rc > 0 ? rc : -1;
}

// This can run on a half-opened device: it releases whatever setup got to, calling release even
// for a handle whose open failed. It nulls every pointer so that setup can run again.
void closeAll(DeviceChre* chre) {
    if (chre->nanohub != nullptr) nanohub_destroy(chre->nanohub);
    chre->nanohub = nullptr;
    chre->linesHal->release(chre->lines);
    chre->linkHal->release(chre->link);
    std::free(chre->events);
    std::free(chre->sensors);
    chre->lines = nullptr;
    chre->link = nullptr;
    chre->events = nullptr;
    chre->sensors = nullptr;
    chre->fill = 0;
}

// Returns false and delivers nothing for an unknown hub type. A payload type outside both copy
// ranges gets the same result.
bool translate(DeviceChre* chre, const SensorEvent* sample, SensorEvent* event) {
    const chre_sensor_entry* e = findChre(chre, sample->sensor);
    if (e == nullptr) {
        qel_msg(QEL_MSG_LEVEL_WARNING, "ChreDevice: Unexpected event received!");
        return false;
    }
    std::memset(event, 0, sizeof *event);
    // Types 1, 6 and 8 copy only 12 bytes; the rest of event->data stays zero from the memset.
    if (e->chreType == 1 || e->chreType == 6 || e->chreType == 8) {
        std::memcpy(event->data, sample->data, 12);
    } else if (e->chreType >= 64 && e->chreType <= 71) {
        std::memcpy(event->data, sample->data, sizeof event->data);
    } else {
        qel_msg(QEL_MSG_LEVEL_WARNING, "ChreDevice: case missing in switch()");
        return false;
    }
    event->sensor = e->hostType;
    event->timestamp = sample->timestamp;
    // Bit 0 wins over bit 1. For example, status 3 gives DATA, 2 gives FLUSH, and 0 also gives
    // DATA.
    event->status = (sample->status & 1u)   ? SENSOR_EVENT_DATA
                    : (sample->status & 2u) ? SENSOR_EVENT_FLUSH
                                            : SENSOR_EVENT_DATA;
    return true;
}

// This is called by nanohub_parse_events with the DeviceChre that poll passed as context. An event
// that fails translation is dropped after translate's warning.
void onSample(const SensorEvent* sample, void* context) {
    DeviceChre* chre = self(context);
    SensorEvent event;
    if (translate(chre, sample, &event)) device_deliver_event(&chre->device, &event);
}

// Every call made to an adapter since `before` failed (and there was one).
bool allFailed(const nanohub_adapter_calls& before, const nanohub_adapter_calls& now) {
    // The unsigned subtraction survives counter wrap. For example, before.made 0xFFFFFFFF and
    // now.made 1 give made 2.
    const uint32_t made = now.made - before.made;
    return made != 0 && now.failed - before.failed == made;
}

// Counts a poll, unusable or not, towards the adapters' loss: true once it is one. An unusable
// poll met a failed call, whose time the link keeps.
bool countAdapterLoss(DeviceChre* chre, bool unusable) {
    // Any usable poll resets the count, so only an unbroken run of unusable polls can add up to a
    // loss.
    if (!unusable) {
        chre->failedPolls = 0;
        return false;
    }
    const uint64_t failedAt = chre->nanohub->lastAdapterFailureUs;
    if (chre->failedPolls == 0) chre->firstFailedPollUs = failedAt;
    // The count saturates at the limit instead of growing. Loss needs both the limit and
    // CHRE_ADAPTER_LOSS_US between the run's first failure and the latest one, so many quick
    // failures alone do not count. Once true, it stays true for every further unusable poll.
    if (chre->failedPolls < CHRE_ADAPTER_FAILURE_LIMIT) ++chre->failedPolls;
    return chre->failedPolls >= CHRE_ADAPTER_FAILURE_LIMIT && failedAt - chre->firstFailedPollUs >= CHRE_ADAPTER_LOSS_US;
}

}  // namespace

// The result is events per second times 1024, with integer division. For example, 5000 µs gives
// 200 × 1024 = 204800, and 3000 µs gives 333 × 1024 = 340992. A period of 0, or one above a
// second, gives 0 instead of dividing by zero.
uint32_t DeviceChre_rate_of_period(uint32_t period_us) {
    return period_us == 0 ? 0 : (1000000u / period_us) * 1024u;
}

void DeviceChre_init(DeviceChre* chre, const DeviceListener* listener, const SpiLinkHal* spi,
                     const GpioLinesHal* gpio) {
    // Zeroing leaves nanohub and the buffers null, so poll, reset and cleanup treat the device as
    // closed until setup succeeds.
    std::memset(chre, 0, sizeof *chre);
    chre->device = {chre, &kChreRoutines, listener};
    chre->linkHal = spi;
    chre->linesHal = gpio;
}

int DeviceChre_setup(void* instance) {
    DeviceChre* chre = self(instance);
    // Calling setup again first closes the earlier session completely.
    if (chre->nanohub != nullptr) DeviceChre_cleanup(chre);
    chre->link = chre->linkHal->open(kCheetahKhz, 0, 1, 0);
    chre->lines = chre->linesHal->open(kAardvarkAddress, kAardvarkKhz, 0, 0);
    if (chre->link == nullptr || chre->lines == nullptr) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "DeviceChre: Cannot initialize HAL");
        closeAll(chre);
        return -1;
    }
    chre->events = static_cast<uint8_t*>(std::malloc(CHRE_EVENT_BUFFER_SIZE));
    if (chre->events == nullptr) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "DeviceChre: Cannot allocate %d bytes", static_cast<int>(CHRE_EVENT_BUFFER_SIZE));
        closeAll(chre);
        return -1;
    }
    chre->sensors = static_cast<chre_sensor_entry*>(std::malloc(kSensorTableSize));
    if (chre->sensors == nullptr) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "DeviceChre: Cannot allocate %d bytes", static_cast<int>(kSensorTableSize));
        closeAll(chre);
        return -1;
    }
    const int level = qel_msg_get_level();
    // The message level maps onto the driver's log level: debug and above gives 2, info gives 1,
    // anything lower gives 0.
    nanohub_set_log(level >= QEL_MSG_LEVEL_DEBUG ? 2 : level >= QEL_MSG_LEVEL_INFO ? 1 : 0, nullptr);
    // Wake and reset act on the GPIO handle, while select and transfer act on the SPI handle.
    nanohub_hal hal{};
    hal.wake = chre->linesHal->wake;
    hal.wake_user = chre->lines;
    hal.reset = chre->linesHal->reset;
    hal.reset_user = chre->lines;
    hal.spi_select = chre->linkHal->select;
    hal.spi_transfer = chre->linkHal->transfer;
    hal.bus_user = chre->link;
    chre->nanohub = nanohub_create(&hal, NANOHUB_BUS_SPI);
    if (chre->nanohub == nullptr) {
        qel_msg(QEL_MSG_LEVEL_ERROR, "DeviceChre: Cannot initialize CHRE driver");
        closeAll(chre);
        return -1;
    }
    // A new session starts with an empty buffer and no failure count; the reset then restores the
    // sensor table to its defaults.
    chre->fill = 0;
    chre->failedPolls = 0;
    return DeviceChre_reset(chre);
}

int DeviceChre_reset(void* instance) {
    DeviceChre* chre = self(instance);
    // Before setup, or after cleanup, reset fails with -1.
    if (chre->nanohub == nullptr) return -1;
    nanohub_reset(chre->nanohub);
    resetSensorTable(chre);
    return 0;
}

int DeviceChre_cleanup(void* instance) {
    DeviceChre* chre = self(instance);
    // Cleanup on a closed device does nothing and returns 0. Otherwise the hub is reset before the
    // adapters are released.
    if (chre->nanohub == nullptr) return 0;
    DeviceChre_reset(chre);
    closeAll(chre);
    return 0;
}

int DeviceChre_poll(void* instance) {
    DeviceChre* chre = self(instance);
    // Polling a closed device reports success, not an error.
    if (chre->nanohub == nullptr) return 0;
    nanohub_context* hub = chre->nanohub;
    // The counters are copied before the read, so allFailed judges only the adapter calls made by
    // this one read.
    const nanohub_adapter_calls bus = hub->busCalls;
    const nanohub_adapter_calls lines = hub->lineCalls;
    nanohub_event ev;
    const int rc = nanohub_read_event(hub, &ev);
    // The hub's own failures (NACK, silence, a bad packet) are logged and the next poll tries
    // again; an adapter that could not be used counts towards its loss.
    const bool unusable = (rc < 0 && hub->lastAttemptAdapterFailures != 0) || allFailed(bus, hub->busCalls) ||
                          allFailed(lines, hub->lineCalls);
    // The result is QEL_ERROR_TRANSPORT only once loss is established. A failed read is otherwise
    // reported as 0, so polling continues.
    const int result = countAdapterLoss(chre, unusable) ? QEL_ERROR_TRANSPORT : 0;
    if (rc < 0) {
        if (result == 0) qel_msg(QEL_MSG_LEVEL_WARNING, "ChreDevice: Fail Reading event: rc=%d", rc);
        return result;
    }
    if (rc > 0) {
        // On overflow the whole buffer is discarded, including the new event, and parsing starts
        // again from the next read.
        if (chre->fill + static_cast<uint32_t>(rc) <= CHRE_EVENT_BUFFER_SIZE) {
            std::memcpy(chre->events + chre->fill, ev.data, static_cast<size_t>(rc));
            chre->fill += static_cast<uint32_t>(rc);
        } else {
            qel_msg(QEL_MSG_LEVEL_ERROR, "ChreDevice: BUFFER FULL! Loosing events...");
            chre->fill = 0;
        }
    }
    // The loop parses events off the front of the buffer until it is empty or the parser stops;
    // used is the number of bytes consumed.
    while (chre->fill > 0) {
        int used = nanohub_parse_events(chre->events, static_cast<int>(chre->fill), onSample, chre);
        if (used <= 0) {
            // An event the parser does not know would block every later one: it is dropped on
            // its own. Each read brings one event, so it is all that is left here.
            qel_msg(QEL_MSG_LEVEL_WARNING, "ChreDevice: dropping an event of unknown type 0x%08x (%u bytes)",
                    chre->fill >= 4 ? static_cast<unsigned>(chre->events[0] | chre->events[1] << 8 |
                                                            chre->events[2] << 16 |
                                                            static_cast<unsigned>(chre->events[3]) << 24)
                                    : 0u,
                    chre->fill);
            chre->fill = 0;
            break;
        }
        // Clamping used to fill keeps a parser that reports more bytes than it was given from
        // underflowing fill.
        const uint32_t consumed = static_cast<uint32_t>(used) < chre->fill ? static_cast<uint32_t>(used) : chre->fill;
        std::memmove(chre->events, chre->events + consumed, chre->fill - consumed);
        chre->fill -= consumed;
    }
    return result;
}

int DeviceChre_ping_sensor(void* instance, int sensor) {
    // Ping answers from the table only, without contacting the hub; before setup there is no
    // table, so it gives -1.
    return findHost(self(instance), sensor) != nullptr ? 0 : -1;
}

// The table holds what the hub was last told and accepted: an entry changes only once its
// record went through, so a refused command leaves it as it was, a retry sends again, and the
// period and timeout records carry the sensor's real state.
int DeviceChre_enable_sensor(void* instance, int sensor, uint8_t enable) {
    DeviceChre* chre = self(instance);
    chre_sensor_entry* e = findHost(chre, sensor);
    if (e == nullptr) return QEL_ERROR_INVALID_ARGUMENTS;
    const uint32_t wanted = enable ? 1u : 0u;
    if (e->enabled == wanted) return 0;  // already in the requested state: nothing to send
    const int rc = enable ? sendConfig(chre, *e, NANOHUB_CONFIG_ENABLE, e->rate, e->latency)
                          : sendConfig(chre, *e, NANOHUB_CONFIG_DISABLE, 0, 0);
    if (rc >= 0) e->enabled = wanted;
    return rc;
}

int DeviceChre_set_sensor_period(void* instance, int sensor, uint32_t period_us) {
    DeviceChre* chre = self(instance);
    chre_sensor_entry* e = findHost(chre, sensor);
    if (e == nullptr) return QEL_ERROR_INVALID_ARGUMENTS;
    // The command byte is the entry's stored enabled value, 0 or 1, so this record carries the
    // current enable state together with the new rate.
    const uint32_t rate = DeviceChre_rate_of_period(period_us);
    const int rc = sendConfig(chre, *e, static_cast<uint8_t>(e->enabled), rate, e->latency);
    if (rc >= 0) e->rate = rate;
    return rc;
}

int DeviceChre_set_sensor_timeout(void* instance, int sensor, uint32_t timeout) {
    DeviceChre* chre = self(instance);
    chre_sensor_entry* e = findHost(chre, sensor);
    if (e == nullptr) return QEL_ERROR_INVALID_ARGUMENTS;
    const int rc = sendConfig(chre, *e, static_cast<uint8_t>(e->enabled), e->rate, timeout);
    // The timeout is stored as the latency exactly as given, with no unit conversion.
    if (rc >= 0) e->latency = timeout;
    return rc;
}

// Flush leaves the table untouched and uses the same refusal rule as sendConfig: anything not
// positive becomes -1.
int DeviceChre_flush_sensor(void* instance, int sensor) {
    DeviceChre* chre = self(instance);
    chre_sensor_entry* e = findHost(chre, sensor);
    if (e == nullptr) return QEL_ERROR_INVALID_ARGUMENTS;
    nanohub_sensor_config rec;
    nanohub_make_flush(static_cast<uint8_t>(e->chreType), &rec);
    const int rc = nanohub_write_config(chre->nanohub, &rec);
    return rc > 0 ? rc : -1;
}

int DeviceChre_get_version(DeviceChre* chre, char* text, int capacity) {
    if (chre->nanohub == nullptr) return -1;
    return nanohub_get_versions(chre->nanohub, text, capacity);
}

// Only adapter failure and no answer are mapped to QEL codes; every other result passes through
// unchanged.
int DeviceChre_list_nanoapps(DeviceChre* chre, nanohub_app_info* list, int capacity) {
    if (chre->nanohub == nullptr) return -1;
    const int rc = nanohub_get_app_list(chre->nanohub, list, capacity);
    if (rc == NANOHUB_ERR_ADAPTER) return QEL_ERROR_TRANSPORT;
    if (rc == NANOHUB_ERR_NO_ANSWER) return QEL_ERROR_TIMEOUT;
    return rc;
}

int DeviceChre_load_nanoapp(DeviceChre* chre, const uint8_t* image, uint32_t size, int flags) {
    if (chre->nanohub == nullptr) return -1;
    // A failed download returns -1 and leaves the table as it was.
    if (downloadApp(chre->nanohub, image, size, flags) != 0) return -1;
    // The hub starts afresh with the new app: every sensor is off again, at its default rate.
    return DeviceChre_reset(chre);
}
