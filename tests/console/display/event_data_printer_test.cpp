// Payload text of sensor events: one row per family of built-in formats, the name tables, and
// user descriptors replacing the built-in format of a type.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/event_data_printer.h"
#include "device/sensor_types.h"

namespace {

// Builds a payload field by field (little-endian).
class Payload {
public:
    // Each setter copies the value's in-memory bytes at byte offset at and returns the Payload, so
    // calls can be chained.
    Payload& f32(int at, float v) { return put(at, &v, 4); }
    Payload& i32(int at, int32_t v) { return put(at, &v, 4); }
    Payload& u32(int at, uint32_t v) { return put(at, &v, 4); }
    Payload& u64(int at, uint64_t v) { return put(at, &v, 8); }
    Payload& i16(int at, int16_t v) { return put(at, &v, 2); }
    Payload& u8(int at, uint8_t v) { return put(at, &v, 1); }
    // The event is zeroed first and then given all 64 payload bytes, so any field a case never set
    // reads as 0.
    SensorEvent event(uint32_t sensor) const {
        SensorEvent e;
        std::memset(&e, 0, sizeof e);
        e.sensor = sensor;
        std::memcpy(e.data, data_, sizeof data_);
        return e;
    }

private:
    Payload& put(int at, const void* v, int n) {
        std::memcpy(data_ + at, v, static_cast<std::size_t>(n));
        return *this;
    }
    // The payload always starts at all zeros and is never resized.
    uint8_t data_[64] = {};
};

// What print() writes for the event.
std::string printed(EventDataPrinter& printer, const SensorEvent& e) {
    char* buf = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    printer.print(e, f);
    // fclose flushes the memory stream and sets buf and size, so the text is read only after this
    // call.
    std::fclose(f);
    std::string text(buf, size);
    // open_memstream allocates the buffer, and the caller must free it.
    std::free(buf);
    return text;
}

// hexDump builds the expected text for a hex-dumped payload: all 64 bytes as 0x%02x, each followed
// by a space.
std::string hexDump(uint8_t first) {
    std::string s;
    char piece[8];
    for (int i = 0; i < 64; ++i) {
        // The uint8_t cast wraps the count, so starting from 0xf0 the 17th byte is 0x00.
        std::snprintf(piece, sizeof piece, "0x%02x ", static_cast<uint8_t>(first + i));
        s += piece;
    }
    return s;
}

// countingBytes makes each byte one more than the last, wrapping past 0xff, so hexDump(first) is
// the matching text.
Payload countingBytes(uint8_t first) {
    Payload p;
    for (int i = 0; i < 64; ++i) p.u8(i, static_cast<uint8_t>(first + i));
    return p;
}

struct FormatCase {
    const char* name;
    uint32_t sensor;
    Payload payload;
    std::string text;
};

const FormatCase kFormats[] = {
    {"accelerometer", SENSOR_ACCELEROMETER,
     Payload().f32(0, 1.5f).f32(4, -2.25f).f32(8, 0.125f).u8(12, 9).u8(24, 3),
     "1.500000 -2.250000 0.125000 3"},
    {"wakeup_gyroscope_like_its_base", SENSOR_GYROSCOPE | QEL_SENSOR_WAKEUP_FLAG,
     Payload().f32(0, 1).f32(4, 2).f32(8, 3).u8(24, 2), "1.000000 2.000000 3.000000 2"},
    {"orientation_accuracy_at_12", SENSOR_ORIENTATION,
     Payload().f32(0, 10).f32(4, 20).f32(8, 30).u8(12, 7).u8(24, 1),
     "10.000000 20.000000 30.000000 7"},
    {"uncalibrated_six_floats", SENSOR_UNCAL_GYROSCOPE,
     Payload().f32(0, 1).f32(4, 2).f32(8, 3).f32(12, 4).f32(16, 5).f32(20, 6).u8(24, 200),
     "1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 200"},
    {"eis_signed_16_at_24", SENSOR_EIS, Payload().f32(20, -1).i16(24, -5),
     "0.000000 0.000000 0.000000 0.000000 0.000000 -1.000000 -5"},
    {"quaternion_with_accuracy", SENSOR_GAME_ROTATION_VECTOR,
     Payload().f32(0, 1).f32(4, 0.5f).f32(8, -0.5f).f32(12, 0.25f).f32(16, 0.1f).u8(20, 3),
     "1.000000 0.500000 -0.500000 0.250000 0.100000 3"},
    {"predicted_quaternion", SENSOR_PRED_QUAT_1, Payload().f32(0, 1).u8(20, 1),
     "1.000000 0.000000 0.000000 0.000000 0.000000 1"},
    {"light_unsigned", SENSOR_LIGHT, Payload().u32(0, 4000000000u), "4000000000"},
    {"pressure_signed", SENSOR_PRESSURE, Payload().i32(0, -7), "-7"},
    {"high_g_signed", SENSOR_HIGH_G, Payload().i32(0, 12), "12"},
    {"temperature_float", SENSOR_AMBIENT_TEMPERATURE, Payload().f32(0, 21.5f), "21.500000"},
    {"step_counter_64_bits", SENSOR_STEP_COUNTER, Payload().u64(0, (1ull << 40) + 5),
     "1099511627781"},
    {"heart_rate", SENSOR_HEART_RATE, Payload().f32(0, 72).u8(4, 200).u8(5, 3),
     "72.000000 200 3"},
    {"activity_end", SENSOR_BAC, Payload().i32(0, -3), "-3 - END   'RUNNING'"},
    {"activity_begin", SENSOR_BAC, Payload().i32(0, 2), "2 - BEGIN 'WALKING'"},
    {"activity_none", SENSOR_BAC, Payload(), "0 - UNKNOWN"},
    {"activity_unknown_code", SENSOR_BAC, Payload().i32(0, 9), "9 - BEGIN 'UNKNOWN'"},
    {"activity_extended", SENSOR_BAC_EXTENDED, Payload().i32(0, -7), "-7 - END   'STILL_STAND'"},
    {"pdr_scaled", SENSOR_PDR, Payload().u32(0, 49152), "1.500000 "},
    {"raw_counts", SENSOR_RAW_ACCELEROMETER, Payload().i32(0, -1).i32(4, 2).i32(8, -3),
     "-1 2 -3"},
    {"ois_counts", SENSOR_OIS_1, Payload().i32(0, 100).i32(4, 200).i32(8, 300), "100 200 300"},
    {"raw_temperature_twice", SENSOR_RAW_TEMPERATURE, Payload().i32(0, 291), "291 ( 0x000123 )"},
    {"raw_temperature_negative", SENSOR_RAW_TEMPERATURE, Payload().i32(0, -1),
     "-1 ( 0xffffffff )"},
    {"custom_pressure", SENSOR_CUSTOM_PRESSURE,
     Payload().i32(0, -4).f32(4, 1.5f).i32(8, 9).f32(12, 2), "-4 1.500000 9 2.000000 "},
    {"qvarm_bytes", SENSOR_QVARM, Payload().u8(0, 1).u8(1, 2).u8(2, 3).u8(3, 4).u8(4, 5).u8(5, 250),
     "1 2 3 4 5 250"},
    {"raw_ppg", SENSOR_RAW_PPG, Payload().u32(0, 123456).u8(4, 7), "123456 7"},
    {"hrv", SENSOR_HRV, Payload().u8(0, 9).i16(2, -1).i16(4, 2).i16(6, -3).i16(8, 4),
     "9 -1 2 -3 4"},
    {"sleep_analysis", SENSOR_SLEEP_ANALYSIS,
     Payload().u8(0, 2).u32(4, 100).i32(8, -5).i32(12, 6).u32(16, 7).u32(20, 8).u8(24, 90),
     "LIGHT timestamp 100 onset -5 latency 6 time in bed 7 total sleep time 8 efficiency 90"},
    {"sleep_state_unknown", SENSOR_SLEEP_ANALYSIS, Payload().u8(0, 4),
     "UNKNOWN timestamp 0 onset 0 latency 0 time in bed 0 total sleep time 0 efficiency 0"},
    {"activity_statistics", SENSOR_BAC_STATISTICS,
     Payload().u32(0, 0).u32(4, 1).u32(8, 2).u32(12, 3).u32(16, 4).u32(20, 5).u32(24, 6)
         .u32(28, 7).u32(32, 8).u32(36, 9).u32(40, 4294967295u).u32(44, 99),
     "0 1 2 3 4 5 6 7 8 9 4294967295"},
    {"floor_climb", SENSOR_FLOOR_CLIMB_COUNTER, Payload().u32(0, 3).u32(4, 4), "3 up, 4 dwn"},
    {"energy", SENSOR_ENERGY_EXPENDITURE,
     Payload().i32(0, 65536).i32(4, -16384).u32(8, 8).u32(12, 12),
     "inst 2.000000 kcal -0.500000 MET, cumul 8 kcal 12 MET"},
    {"distance", SENSOR_DISTANCE, Payload().u32(0, 5).u32(4, 6), "5 6"},
    {"wake_on_motion_axes", SENSOR_WOM, Payload().i32(0, 5), "0x05 X   Z"},
    {"wake_on_motion_all", SENSOR_WOM, Payload().i32(0, 0x17), "0x17 X Y Z"},
    {"data_encryption", SENSOR_DATA_ENCRYPTION,
     Payload().i32(0, 1).i32(4, -2).i32(8, 3).i32(12, -4).i32(16, 5).i32(20, -6).i32(24, 7),
     "1 -2 3 -4 5 -6 7"},
    {"fsync", SENSOR_FSYNC_EVENT, Payload().i16(0, -2), "-2 "},
    {"bac_steps_energy_distance", SENSOR_CUSTOM_BAC_SC_EE_DIST,
     Payload().i32(0, 1).u64(8, 1ull << 33).u32(16, 5).u32(20, 6),
     "BAC 1 - BEGIN 'IN_VEHICLE' STEPC 8589934592 EE 5 kcal DIST 6 m"},
    {"bac_steps_energy_distance_no_activity", SENSOR_CUSTOM_BAC_SC_EE_DIST, Payload().u32(20, 1),
     "BAC 0 - UNKNOWN STEPC 0 EE 0 kcal DIST 1 m"},
    {"hrm_logger", SENSOR_HRM_LOGGER,
     Payload().i32(0, 1).i32(4, 2).i32(8, 3).i32(12, 4).i32(16, 5).i32(20, -6).u32(24, 7)
         .f32(28, 0.5f).u8(32, 8).u8(33, 9).u8(34, 10).u8(35, 255),
     "1 2 3 4 5 -6 7 0.500000 8 9 10 255"},
    {"tap_double_on_y", SENSOR_TAP, Payload().u8(0, 0x13), "0x13 +   Y   double tap"},
    {"tap_single_on_x", SENSOR_TAP, Payload().u8(0, 0x08), "0x08 - X     single tap"},
    {"tap_both_on_z", SENSOR_TAP, Payload().u8(0, 0x1d), "0x1d +     Z single tap double tap"},
    {"tap_axis_code_3", SENSOR_TAP, Payload().u8(0, 0x06), "0x06 -      "},
    {"reserved_prints_nothing", SENSOR_RESERVED, Payload().u32(0, 1234), ""},
    {"custom_hex_dump", SENSOR_CUSTOM3, countingBytes(0xf0), hexDump(0xf0)},
    {"microphone_hex_dump", SENSOR_MIC, countingBytes(1), hexDump(1)},
    {"type_above_69_hex_dump", 100, countingBytes(0x10), hexDump(0x10)},
};

class BuiltInFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(BuiltInFormat, PrintsThePayload) {
    const FormatCase& c = GetParam();
    EventDataPrinter printer;
    // Each case builds a fresh printer, so no descriptor set by another test can change the
    // built-in format.
    EXPECT_EQ(printed(printer, c.payload.event(c.sensor)), c.text);
}

INSTANTIATE_TEST_SUITE_P(SensorFamilies, BuiltInFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BuiltInFormat, LongestFloatsAreNotCut) {
    const float big = 3.4e38f;
    // Each %f rendering of ±3.4e38 has 39 integer digits, so the line comes to about 290
    // characters. The expected text uses the same format, so only a cut-off line would differ.
    const SensorEvent e = Payload().f32(0, big).f32(4, -big).f32(8, big).f32(12, -big)
                              .f32(16, big).f32(20, -big).u8(24, 1)
                              .event(SENSOR_UNCAL_MAGNETOMETER);
    char expected[1024];
    std::snprintf(expected, sizeof expected, "%f %f %f %f %f %f %d", double(big), double(-big),
                  double(big), double(-big), double(big), double(-big), 1);
    EventDataPrinter printer;
    EXPECT_EQ(printed(printer, e), expected);
}

// The tables look names up by absolute value: −6 gives the same name as 6. Out-of-range codes give
// UNKNOWN, and so does INT_MIN, whose absolute value does not fit in an int.
TEST(NameTables, LookUpTheAbsoluteValue) {
    EXPECT_STREQ(activityName(1), "IN_VEHICLE");
    EXPECT_STREQ(activityName(-6), "STILL");
    EXPECT_STREQ(activityName(0), "UNKNOWN");
    EXPECT_STREQ(activityName(7), "UNKNOWN");
    EXPECT_STREQ(activityName(INT_MIN), "UNKNOWN");
    EXPECT_STREQ(activityNameExtended(4), "IN_VEHICLE_SIT");
    EXPECT_STREQ(activityNameExtended(-5), "IN_VEHICLE_STAND");
    EXPECT_STREQ(activityNameExtended(8), "UNKNOWN");
    EXPECT_STREQ(sleepStateName(0), "NOT DEFINE");
    EXPECT_STREQ(sleepStateName(-3), "DEEP");
    EXPECT_STREQ(sleepStateName(4), "UNKNOWN");
    EXPECT_STREQ(sleepStateName(INT_MIN), "UNKNOWN");
}

// --- descriptors set on a type ---

class PrinterDescriptors : public ::testing::Test {
protected:
    EventDataPrinter printer;
    // The fixture event is an accelerometer event with 1, 2, 3 as floats and accuracy 1 at byte
    // 24.
    const SensorEvent acc =
        Payload().f32(0, 1).f32(4, 2).f32(8, 3).u8(24, 1).event(SENSOR_ACCELEROMETER);
};

TEST_F(PrinterDescriptors, DescriptorReplacesBuiltInFormatForBaseAndWakeUp) {
    // 12 float bytes plus the 12 skipped bytes put the final u8 at byte 24. Every descriptor value
    // prints as a double followed by a space.
    ASSERT_TRUE(printer.setDescriptor(SENSOR_ACCELEROMETER, " f f f #u8[12] u8"));
    EXPECT_EQ(printed(printer, acc), "1.000000 2.000000 3.000000 1.000000 ");
    SensorEvent wacc = acc;
    // Setting the wake-up bit must still find the descriptor stored under the base type.
    wacc.sensor |= QEL_SENSOR_WAKEUP_FLAG;
    EXPECT_EQ(printed(printer, wacc), "1.000000 2.000000 3.000000 1.000000 ");
    // Other types keep their format.
    EXPECT_EQ(printed(printer, Payload().i32(0, -7).event(SENSOR_PRESSURE)), "-7");
}

TEST_F(PrinterDescriptors, DescriptorSetThroughWakeUpValueAppliesToBase) {
    ASSERT_TRUE(printer.setDescriptor(static_cast<int>(SENSOR_ACCELEROMETER | QEL_SENSOR_WAKEUP_FLAG),
                                      "s8"));
    // s8 reads byte 0 of 1.0f, whose little-endian bytes start with 0x00, so the value printed is
    // 0.
    EXPECT_EQ(printed(printer, acc), "0.000000 ");
}

TEST_F(PrinterDescriptors, EmptyTextRestoresBuiltInFormat) {
    ASSERT_TRUE(printer.setDescriptor(SENSOR_ACCELEROMETER, "u8"));
    // An empty text removes the descriptor, and the built-in format returns, with no trailing
    // space.
    ASSERT_TRUE(printer.setDescriptor(SENSOR_ACCELEROMETER, ""));
    EXPECT_EQ(printed(printer, acc), "1.000000 2.000000 3.000000 1");
    EXPECT_TRUE(printer.setDescriptor(SENSOR_GYROSCOPE, ""));  // nothing to remove
}

TEST_F(PrinterDescriptors, DescriptorWithoutValuePrintsNothing) {
    // The skip covers all 64 payload bytes, so the u8 after it never fits and nothing is printed.
    ASSERT_TRUE(printer.setDescriptor(SENSOR_ACCELEROMETER, "#u32[16] u8"));
    EXPECT_EQ(printed(printer, acc), "");
}

TEST_F(PrinterDescriptors, CharactersAndFixedPointPrintAsDoubles) {
    const SensorEvent e = Payload().u8(0, 'A').i16(1, 0x4000).u8(3, 2).event(SENSOR_CUSTOM0);
    // The i16 0x4000 read as s16q15 is 0.5. The one-byte u8be has nothing to reorder, so it prints
    // 2.
    ASSERT_TRUE(printer.setDescriptor(SENSOR_CUSTOM0, "char s16q15 u8be"));
    EXPECT_EQ(printed(printer, e), "0.000000 0.500000 2.000000 ");
}

TEST_F(PrinterDescriptors, FailedParseKeepsPreviousDescriptor) {
    ASSERT_TRUE(printer.setDescriptor(SENSOR_ACCELEROMETER, "u8[2]"));
    EXPECT_FALSE(printer.setDescriptor(SENSOR_ACCELEROMETER, "u8 xyz"));
    EXPECT_FALSE(printer.setDescriptor(SENSOR_ACCELEROMETER, "u65"));
    // The surviving u8[2] reads the first two bytes of 1.0f, which are both zero.
    EXPECT_EQ(printed(printer, acc), "0.000000 0.000000 ");
}

TEST_F(PrinterDescriptors, FailedParseOnPlainTypeKeepsBuiltInFormat) {
    EXPECT_FALSE(printer.setDescriptor(SENSOR_ACCELEROMETER, "xyz"));
    EXPECT_EQ(printed(printer, acc), "1.000000 2.000000 3.000000 1");
}

TEST_F(PrinterDescriptors, SensorMinusOneIsRefused) {
    // −1 is refused for both setting and removing a descriptor.
    EXPECT_FALSE(printer.setDescriptor(-1, "u8"));
    EXPECT_FALSE(printer.setDescriptor(-1, ""));
    // -1 with the wake-up bit cleared is type 0x7fffffff: nothing was set there.
    SensorEvent e = countingBytes(0).event(0x7fffffff);
    // Type 0x7fffffff has no built-in format, so the payload is hex-dumped. This proves no
    // descriptor landed there.
    EXPECT_EQ(printed(printer, e), hexDump(0));
}

}  // namespace
