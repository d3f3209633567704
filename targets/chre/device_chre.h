#pragma once
// The CHRE context hub as a device of the routine layer: sensors configured with nanohub
// configuration records, one event read per poll, the hub's samples turned into SensorEvents.
// It opens its own bus at set-up through the contract's tables (device/spi_gpio_hal.h): an SPI
// link to the hub and the hub's wake and reset lines.
#include <cstdint>

#include "device/device.h"
#include "device/spi_gpio_hal.h"
#include "targets/chre/nanohub_commands.h"

constexpr int CHRE_SENSOR_COUNT = 11;
constexpr uint32_t CHRE_EVENT_BUFFER_SIZE = 131072;
constexpr uint32_t CHRE_DEFAULT_RATE = 204800;  // 200 Hz in Q10
constexpr int CHRE_VERSION_TEXT_SIZE = 256;
// When the hub's adapters are lost. A poll counts against them when an adapter could not be used
// in it: its event read failed at the adapter after its retries, or every call of one adapter
// failed in it (the Cheetah's select, transfers and deselect, or the Aardvark's lines). A failed
// call that a retry mended, or one beside calls of the same adapter that went through, is a glitch
// and counts nothing. Such polls in a row are a loss once there are CHRE_ADAPTER_FAILURE_LIMIT of
// them and CHRE_ADAPTER_LOSS_US lie between the last failed call of the first and that of the
// last: a count of polls alone is a time at one polling period only, a time alone is one failed
// poll at long periods. So at any polling period a loss ends the run after two polls or
// CHRE_ADAPTER_LOSS_US, whichever is longer, and never sooner: at 15 ms polls and longer the
// second poll after the loss ends it (within 2 s of it at 1 s polls), at 5 ms polls the fourth or
// fifth, at polling period 0 the first one whose calls fail 15 ms after the first one's. An outage
// of either or both adapters of up to 10 ms rides through at every period, since every call it
// fails lies within it, however long the polls around it take. An adapter that keeps failing but
// works again within that time keeps the run going, with its reports.
constexpr uint8_t CHRE_ADAPTER_FAILURE_LIMIT = 2;
constexpr uint64_t CHRE_ADAPTER_LOSS_US = 15000;

struct chre_sensor_entry {
    uint32_t hostType;
    uint32_t chreType;
    uint32_t enabled;
    uint32_t rate;     // Hz in Q10
    uint64_t latency;  // the set_sensor_timeout value, passed on unchanged
};
static_assert(sizeof(chre_sensor_entry) == 24, "a sensor table entry is 24 bytes");

struct chre_sensor_pair {
    uint32_t hostType;
    uint32_t chreType;
};
extern const chre_sensor_pair chre_sensor_pairs[CHRE_SENSOR_COUNT];

struct DeviceChre {
    Device device;
    void* lines;  // the control lines (the Aardvark record); null while not set up
    void* link;   // the SPI link (the Cheetah record); null while not set up
    nanohub_context* nanohub;  // null while not set up
    chre_sensor_entry* sensors;
    uint8_t* events;
    uint32_t fill;
    const SpiLinkHal* linkHal;
    const GpioLinesHal* linesHal;
    uint8_t failedPolls;         // polls in a row in which an adapter could not be used (at most the limit)
    uint64_t firstFailedPollUs;  // when the first of them last met a failed call, on the link's clock
};

// The hub's bus is reached through spi and gpio (not owned; they outlive the object).
void DeviceChre_init(DeviceChre* chre, const DeviceListener* listener, const SpiLinkHal* spi,
                     const GpioLinesHal* gpio);

int DeviceChre_reset(void* instance);
int DeviceChre_setup(void* instance);
int DeviceChre_cleanup(void* instance);
// One event read, its samples delivered: 0 (also when the hub had nothing or failed to answer,
// which is logged), or QEL_ERROR_TRANSPORT once the adapters are lost (above). The samples the
// last of those polls read are still handed to the listener, but the run ends on the error at
// once, as on any poll error, before they can be displayed.
int DeviceChre_poll(void* instance);
int DeviceChre_ping_sensor(void* instance, int sensor);
int DeviceChre_enable_sensor(void* instance, int sensor, uint8_t enable);
int DeviceChre_set_sensor_period(void* instance, int sensor, uint32_t period_us);
int DeviceChre_set_sensor_timeout(void* instance, int sensor, uint32_t timeout);
int DeviceChre_flush_sensor(void* instance, int sensor);

// The hub's version text, or -1 without a context.
int DeviceChre_get_version(DeviceChre* chre, char* text, int capacity);

// The hub's loaded apps (at most capacity): the number listed; -1 without a context;
// QEL_ERROR_TRANSPORT when a request failed at the adapter after its retries, QEL_ERROR_TIMEOUT
// when the hub sent nothing back.
int DeviceChre_list_nanoapps(DeviceChre* chre, nanohub_app_info* list, int capacity);
// Uploads a nanoapp image (flags 0), then resets the hub and the sensor table: 0, or -1 without a
// context or when the image is refused or its upload fails.
int DeviceChre_load_nanoapp(DeviceChre* chre, const uint8_t* image, uint32_t size, int flags);

// Rate in Q10 for a period: (1000000 / period) * 1024, 0 for a period of 0.
uint32_t DeviceChre_rate_of_period(uint32_t period_us);
