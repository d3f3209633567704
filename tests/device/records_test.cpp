// Shared records of the routine interface: event layout, status letters, sensor-type names,
// error texts and the null-slot rule.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/errors.h"
#include "device/sensor_event.h"
#include "device/sensor_types.h"

TEST(SensorEventLayout, KnownEventSerialisesLittleEndianWithoutPadding) {
    SensorEvent ev;
    // memset clears every byte, including any padding, so the byte comparison below sees only the
    // field values.
    std::memset(&ev, 0, sizeof ev);
    ev.sensor = 0x80000020u;
    ev.status = SENSOR_EVENT_FLUSH;
    ev.timestamp = 0x0102030405060708ull;
    ev.data[0] = 0xAA;
    ev.data[63] = 0x55;

    uint8_t bytes[80];
    // Bytes 0-3 hold sensor (0x80000020 becomes 20 00 00 80), 4-7 hold status (FLUSH is 2 here),
    // 8-15 hold the timestamp in reversed byte order, and 16-79 hold data.
    std::memcpy(bytes, &ev, sizeof bytes);
    const uint8_t head[16] = {0x20, 0x00, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00,
                              0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(0, std::memcmp(bytes, head, sizeof head));
    EXPECT_EQ(0xAA, bytes[16]);
    EXPECT_EQ(0x55, bytes[79]);
    // 4 + 4 + 8 + 64 = 80, so there is no padding anywhere.
    EXPECT_EQ(80u, sizeof(SensorEvent));
}

TEST(SensorEventStatus, LetterPerStatus) {
    const struct {
        uint32_t status;
        char letter;
    } cases[] = {{0, 'D'}, {1, 'S'}, {2, 'F'}, {3, 'P'}, {4, '?'}, {0xFFFFFFFFu, '?'}, {0x80, '?'}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.letter, qel_sensor_event_status_letter(c.status)) << "status " << c.status;
    }
}

namespace {

// The expected name for each sensor type; the index is the type number, 0 to 69.
const char* const kExpectedNames[70] = {
    "SENSOR_RESERVED", "SENSOR_ACCELEROMETER", "SENSOR_MAGNETOMETER", "SENSOR_ORIENTATION",
    "SENSOR_GYROSCOPE", "SENSOR_LIGHT", "SENSOR_PRESSURE", "SENSOR_TEMPERATURE",
    "SENSOR_PROXIMITY", "SENSOR_GRAVITY", "SENSOR_LINEAR_ACCELERATION", "SENSOR_ROTATION_VECTOR",
    "SENSOR_HUMIDITY", "SENSOR_AMBIENT_TEMPERATURE", "SENSOR_UNCAL_MAGNETOMETER",
    "SENSOR_GAME_ROTATION_VECTOR", "SENSOR_UNCAL_GYROSCOPE", "SENSOR_SMD", "SENSOR_STEP_DETECTOR",
    "SENSOR_STEP_COUNTER", "SENSOR_GEOMAG_ROTATION_VECTOR", "SENSOR_HEART_RATE",
    "SENSOR_TILT_DETECTOR", "SENSOR_WAKE_GESTURE", "SENSOR_GLANCE_GESTURE",
    "SENSOR_PICK_UP_GESTURE", "SENSOR_BAC", "SENSOR_PDR", "SENSOR_B2S", "SENSOR_3AXIS",
    "SENSOR_EIS", "SENSOR_OIS_0", "SENSOR_RAW_ACCELEROMETER", "SENSOR_RAW_GYROSCOPE",
    "SENSOR_RAW_MAGNETOMETER", "SENSOR_RAW_TEMPERATURE", "SENSOR_CUSTOM_PRESSURE", "SENSOR_MIC",
    "SENSOR_QVARM", "SENSOR_RAW_PPG", "SENSOR_HRV", "SENSOR_SLEEP_ANALYSIS", "SENSOR_BAC_EXTENDED",
    "SENSOR_BAC_STATISTICS", "SENSOR_FLOOR_CLIMB_COUNTER", "SENSOR_ENERGY_EXPENDITURE",
    "SENSOR_DISTANCE", "SENSOR_SHAKE", "SENSOR_DOUBLE_TAP", "SENSOR_CUSTOM0", "SENSOR_CUSTOM1",
    "SENSOR_CUSTOM2", "SENSOR_CUSTOM3", "SENSOR_CUSTOM4", "SENSOR_CUSTOM5", "SENSOR_CUSTOM6",
    "SENSOR_CUSTOM7", "SENSOR_WOM", "SENSOR_SEDENTARY_REMIND", "SENSOR_DATA_ENCRYPTION",
    "SENSOR_FSYNC_EVENT", "SENSOR_HIGH_RATE_GYRO", "SENSOR_CUSTOM_BAC_SC_EE_DIST",
    "SENSOR_HRM_LOGGER", "SENSOR_PRED_QUAT_0", "SENSOR_PRED_QUAT_1", "SENSOR_OIS_1",
    "SENSOR_LOW_G", "SENSOR_HIGH_G", "SENSOR_TAP",
};

}  // namespace

TEST(SensorTypeNames, EveryTypeAndItsWakeUpForm) {
    for (uint32_t type = 0; type < 70; ++type) {
        const std::string name = kExpectedNames[type];
        EXPECT_EQ(name, qel_sensor_type_name(type)) << type;
        // Setting bit 31 appends "_WU" to the same name. sensorTypeNames holds the plain form at
        // [type][0] and the "_WU" form at [type][1].
        EXPECT_EQ(name + "_WU", qel_sensor_type_name(type | 0x80000000u)) << type;
        EXPECT_EQ(name, sensorTypeNames[type][0]) << type;
        EXPECT_EQ(name + "_WU", sensorTypeNames[type][1]) << type;
    }
}

TEST(SensorTypeNames, TypesFrom70GiveEmptyText) {
    // A type of 70 or above gives an empty string, never null. 0x80000046 is 70 with bit 31 set.
    // 0x40000001 has bit 30 set, which adds no "_WU" and is simply out of range.
    const uint32_t values[] = {70, 0x80000046u, 71, 1000, 0x7fffffffu, 0xffffffffu, 0x40000001u};
    for (uint32_t v : values) {
        const char* name = qel_sensor_type_name(v);
        ASSERT_NE(nullptr, name) << v;
        EXPECT_STREQ("", name) << v;
    }
}

TEST(SensorTypeNames, EnumeratorsMatchTheTable) {
    // The enumerators and QEL_SENSOR_WAKEUP_FLAG give the same names as the raw indexes used
    // above.
    EXPECT_STREQ("SENSOR_RAW_ACCELEROMETER_WU", qel_sensor_type_name(SENSOR_RAW_ACCELEROMETER | QEL_SENSOR_WAKEUP_FLAG));
    EXPECT_STREQ("SENSOR_DOUBLE_TAP_WU", qel_sensor_type_name(SENSOR_DOUBLE_TAP | QEL_SENSOR_WAKEUP_FLAG));
    EXPECT_STREQ("SENSOR_CUSTOM_BAC_SC_EE_DIST", qel_sensor_type_name(SENSOR_CUSTOM_BAC_SC_EE_DIST));
    EXPECT_STREQ("SENSOR_TAP", qel_sensor_type_name(SENSOR_TAP));
}

TEST(ErrorTexts, EveryCodeAndTheUnknownOnes) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Success"},
        {-1, "Unspecified error"},
        {-2, "Not implemented"},
        {-3, "Transport error"},
        {-4, "Timeout, action did not complete in time"},
        {-5, "Wrong size error"},
        {-6, "Operating system failure"},
        {-7, "Input/Output error"},
        {-8, "Unknown error"},
        {-9, "Bad allocation"},
        {-10, "Hardware error"},
        {-11, "Invalid arguments"},
        {-12, "Unexpected error"},
        {-13, "Invalid file format"},
        {-14, "Invalid file path"},
        {-15, "Unknown image type"},
        {-16, "Watchdog error"},
        {-17, "Unknown error"},
        {1, "Unknown error"},
        {INT_MIN, "Unknown error"},
        {INT_MAX, "Unknown error"},
    };
    // Codes 0 to -16 each have their own text. -17, positive codes and the int extremes fall back
    // to "Unknown error", the same text that -8 has. The result is never null.
    for (const auto& c : cases) {
        const char* text = qel_error_str(c.code);
        ASSERT_NE(nullptr, text) << c.code;
        EXPECT_STREQ(c.text, text) << c.code;
    }
}

// ---- the null-slot rule ----

namespace {

// Every routine records its slot number and returns 100 + slot.
std::vector<int> g_called;
// The instance pointer the last routine received, used to check that device_call passes on the
// Device's own instance.
void* g_instanceSeen = nullptr;

// Each slot gets its own instantiation, with that slot's argument types after the instance, so it
// converts to the pointer type of that DeviceRoutines field. N is the slot index.
template <int N, typename... A>
int recordSlot(void* instance, A...) {
    g_called.push_back(N);
    g_instanceSeen = instance;
    return 100 + N;
}

// The initializer is positional, so slot N is the Nth field of DeviceRoutines. callSlot and the
// null-slot test both depend on this order.
const DeviceRoutines kAllSlots = {
    recordSlot<0, uint8_t*>,
    recordSlot<1>,
    recordSlot<2>,
    recordSlot<3>,
    recordSlot<4, int, const uint8_t*, uint32_t, uint8_t, uint8_t>,
    recordSlot<5>,
    recordSlot<6, int>,
    recordSlot<7, FwVersion*>,
    recordSlot<8, int>,
    recordSlot<9, uint8_t>,
    recordSlot<10, int, uint8_t>,
    recordSlot<11, int, uint32_t>,
    recordSlot<12, int, uint32_t>,
    recordSlot<13, int>,
    recordSlot<14, int, const float*>,
    recordSlot<15, int, float*>,
    recordSlot<16, int, const float*>,
    recordSlot<17, int, SensorEvent*>,
    recordSlot<18, int, int, const void*, uint16_t>,
    recordSlot<19, int, int, void*, uint16_t>,
    recordSlot<20, int, uint16_t, const uint8_t*, uint16_t>,
    recordSlot<21, int, uint16_t, uint8_t*, uint16_t>,
};

// Calls slot n of the device through device_call with harmless arguments.
int callSlot(const Device& dev, int n) {
    // These locals give every routine valid pointers. The routines only record their slot, so the
    // values do not matter.
    uint8_t byte = 0;
    FwVersion fw{};
    float v[9] = {};
    SensorEvent ev{};
    uint8_t buf[4] = {};
    switch (n) {
    case 0: return device_call(&dev, &DeviceRoutines::whoami, &byte);
    case 1: return device_call(&dev, &DeviceRoutines::reset);
    case 2: return device_call(&dev, &DeviceRoutines::setup);
    case 3: return device_call(&dev, &DeviceRoutines::cleanup);
    case 4: return device_call(&dev, &DeviceRoutines::load, 0, buf, 4u, uint8_t{1}, uint8_t{0});
    case 5: return device_call(&dev, &DeviceRoutines::poll);
    case 6: return device_call(&dev, &DeviceRoutines::self_test, 1);
    case 7: return device_call(&dev, &DeviceRoutines::get_fw_version, &fw);
    case 8: return device_call(&dev, &DeviceRoutines::ping_sensor, 1);
    case 9: return device_call(&dev, &DeviceRoutines::set_running_state, uint8_t{1});
    case 10: return device_call(&dev, &DeviceRoutines::enable_sensor, 1, uint8_t{1});
    case 11: return device_call(&dev, &DeviceRoutines::set_sensor_period, 1, 20000u);
    case 12: return device_call(&dev, &DeviceRoutines::set_sensor_timeout, 1, 0u);
    case 13: return device_call(&dev, &DeviceRoutines::flush_sensor, 1);
    case 14: return device_call(&dev, &DeviceRoutines::set_sensor_bias, 1, v);
    case 15: return device_call(&dev, &DeviceRoutines::get_sensor_bias, 1, v);
    case 16: return device_call(&dev, &DeviceRoutines::set_mounting_matrix, 1, v);
    case 17: return device_call(&dev, &DeviceRoutines::get_sensor_data, 1, &ev);
    case 18: return device_call(&dev, &DeviceRoutines::set_sensor_config, 1, 5, buf, uint16_t{4});
    case 19: return device_call(&dev, &DeviceRoutines::get_sensor_config, 1, 9, buf, uint16_t{1});
    case 20: return device_call(&dev, &DeviceRoutines::write_mems_register, 1, uint16_t{0x10}, buf, uint16_t{1});
    case 21: return device_call(&dev, &DeviceRoutines::read_mems_register, 1, uint16_t{0x10}, buf, uint16_t{1});
    }
    // Reached only for an n outside 0..21.
    return 0;
}

}  // namespace

TEST(DeviceCall, EverySlotIsCalledWithTheInstanceInItsOrder) {
    int state = 0;
    // The Device is built as {instance, routines, listener}.
    const Device dev{&state, &kAllSlots, nullptr};
    for (int n = 0; n < QEL_DEVICE_ROUTINE_COUNT; ++n) {
        g_called.clear();
        g_instanceSeen = nullptr;
        // The return of 100 + n shows the routine's result comes back unchanged.
        EXPECT_EQ(100 + n, callSlot(dev, n)) << "slot " << n;
        EXPECT_EQ(std::vector<int>{n}, g_called) << "slot " << n;
        EXPECT_EQ(&state, g_instanceSeen) << "slot " << n;
    }
}

TEST(DeviceCall, NullSlotGivesNotImplementedAndCallsNothing) {
    for (int n = 0; n < QEL_DEVICE_ROUTINE_COUNT; ++n) {
        // The full table with slot n cleared.
        DeviceRoutines table = kAllSlots;
        // Treats the table as an array of function pointers so slot n can be cleared by index.
        // This depends on DeviceRoutines holding only same-sized function pointers in field order.
        void (**slots)() = reinterpret_cast<void (**)()>(&table);
        slots[n] = nullptr;
        const Device dev{nullptr, &table, nullptr};
        g_called.clear();
        // A null slot gives QEL_ERROR_NOT_IMPLEMENTED and no other slot is called in its place.
        EXPECT_EQ(QEL_ERROR_NOT_IMPLEMENTED, callSlot(dev, n)) << "slot " << n;
        EXPECT_TRUE(g_called.empty()) << "slot " << n;
    }
}

TEST(DeviceCall, DeviceWithoutTableGivesNotImplemented) {
    const Device dev{nullptr, nullptr, nullptr};
    EXPECT_EQ(QEL_ERROR_NOT_IMPLEMENTED, device_call(&dev, &DeviceRoutines::poll));
    // A device with no table and a null device pointer both give not implemented.
    EXPECT_EQ(QEL_ERROR_NOT_IMPLEMENTED, device_call(static_cast<const Device*>(nullptr), &DeviceRoutines::poll));
}

namespace {

struct Received {
    std::vector<SensorEvent> events;
};

// Copies the event, so the test keeps nothing that points into the caller's event.
void collect(const SensorEvent* ev, void* ctx) {
    static_cast<Received*>(ctx)->events.push_back(*ev);
}

}  // namespace

TEST(DeviceDeliverEvent, ReachesTheListenerWithItsContextOrIsDropped) {
    Received got;
    const DeviceListener listener{collect, &got};
    SensorEvent ev{};
    ev.sensor = 4;
    ev.timestamp = 77;

    Device withListener{nullptr, &kAllSlots, &listener};
    device_deliver_event(&withListener, &ev);
    ASSERT_EQ(1u, got.events.size());
    // The listener receives the same event bytes, through the context pointer it was registered
    // with.
    EXPECT_EQ(0, std::memcmp(&ev, &got.events[0], sizeof ev));

    Device without{nullptr, &kAllSlots, nullptr};
    // With no listener the event is dropped without error, and the count stays at 1.
    device_deliver_event(&without, &ev);
    EXPECT_EQ(1u, got.events.size());
}
