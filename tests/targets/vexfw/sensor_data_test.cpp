// Sensor-data layouts per type (decoded record), the length table, and the event each device
// makes of a record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/qel_msg.h"
#include "vex_wire.h"

using vextest::frame;
using vextest::MessageLog;
using vextest::Receiver;

namespace {

using Bytes = std::vector<uint8_t>;

// A block after the EID: status 1, the type, time stamp 0x04030201, then the data bytes.
Bytes block(uint8_t type, const Bytes& data) {
    Bytes b{0x01, type, 0x01, 0x02, 0x03, 0x04};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct LayoutCase {
    const char* name;
    Bytes payload;  // after the EID, exactly the table's length
    uint32_t timestamp;
    uint32_t accuracy;
    std::vector<uint32_t> d;  // d0.. (the rest must be zero)
};

class VexLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(VexLayouts, AsyncPacketDecodesToTheRecord) {
    const LayoutCase& c = GetParam();
    // payload[1] is the type byte. The frame-size check is on, so the payload must match the
    // table's length for that type exactly.
    ASSERT_EQ(VexProtocol_sensorDataLength(c.payload[1]), static_cast<int>(c.payload.size()));
    Bytes packet{0x83, 0x30};
    packet.insert(packet.end(), c.payload.begin(), c.payload.end());
    Receiver rx(true);
    rx.feed(frame(packet));
    ASSERT_EQ(1u, rx.packets.size());
    ASSERT_EQ(VEXPRO_PACKET_ASYNC, rx.packets[0].kind);
    VexSensorData data;
    // The record's words are read as a VexSensorData, so the decoder must place its result there
    // in that layout.
    std::memcpy(&data, rx.packets[0].record.word, sizeof data);
    EXPECT_EQ(c.payload[1], data.type);
    EXPECT_EQ(1u, data.status);
    EXPECT_EQ(c.timestamp, data.timestamp);
    EXPECT_EQ(c.accuracy, data.accuracy);
    // All 16 data words are checked, so a layout that writes past its listed values fails.
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(i < c.d.size() ? c.d[i] : 0u, data.d[i]) << "d" << i;
    }
}

constexpr uint32_t kTs = 0x04030201;

// Most 16-bit samples take the type's Q: 0x0800 at Q11 and 0x10 at Q4 both give 0x10000. RawAccel,
// Proximity and Type60 sign-extend 16-bit values without a shift, and 32-bit values are copied as
// they are. StepCounter, Smd, Bac, Type57, Type67 and Type69 end their data with a time stamp that
// replaces the block's. Type61 carries no time-stamp bytes, so its values follow the type directly
// and the time stamp is 0.
INSTANTIATE_TEST_SUITE_P(
    Types, VexLayouts,
    ::testing::Values(
        LayoutCase{"Accel", block(1, {0x00, 0x08, 0x00, 0x00, 0x00, 0xF8, 0x03}), kTs, 3,
                   {0x00010000, 0, 0xFFFF0000}},
        LayoutCase{"Gravity", block(9, {0x00, 0x04, 0, 0, 0, 0, 1}), kTs, 1, {0x8000, 0, 0}},
        LayoutCase{"Magnetometer", block(2, {0x10, 0x00, 0x20, 0x00, 0xF0, 0xFF, 2}), kTs, 2,
                   {0x10000, 0x20000, 0xFFFF0000}},
        LayoutCase{"Orientation", block(3, {0x40, 0x00, 0, 0, 0, 0, 0}), kTs, 0, {0x10000}},
        LayoutCase{"Gyro", block(4, {0x10, 0x00, 0, 0, 0, 0, 1}), kTs, 1, {0x10000}},
        LayoutCase{"Light", block(5, {0x78, 0x56, 0x34, 0x12}), kTs, 0, {0x12345678}},
        LayoutCase{"Temperature", block(7, {0x00, 0x01}), kTs, 0, {0x10000}},
        LayoutCase{"Proximity", block(8, {0xFE, 0xFF}), kTs, 0, {0xFFFFFFFE}},
        LayoutCase{"RotationVector", block(11, {0x00, 0x40, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 3}), kTs, 3,
                   {0x40000000, 0, 0, 0, 0x10000}},
        LayoutCase{"UncalMag", block(14, {0x10, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 2}), kTs, 2,
                   {0x10000, 0, 0, 0x20000, 0, 0}},
        LayoutCase{"GameRotation", block(15, {0x00, 0xC0, 0, 0, 0, 0, 0, 0x40, 1}), kTs, 1,
                   {0xC0000000, 0, 0, 0x40000000}},
        LayoutCase{"UncalGyro", block(16, {0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xFF, 3}), kTs, 3,
                   {0, 0x10000, 0, 0, 0, 0xFFFF0000}},
        LayoutCase{"Smd", block(17, {0xEF, 0xBE, 0xAD, 0xDE}), 0xDEADBEEF, 0, {}},
        LayoutCase{"StepCounter", block(19, {0x2A, 0, 0, 0, 0x88, 0x77, 0x66, 0x55}), 0x55667788, 0, {42}},
        LayoutCase{"HeartRate", block(21, {0x80, 0x00, 0xAB, 0xCD}), kTs, 0, {0x10000, 0xCDAB}},
        LayoutCase{"Bac", block(26, {0xFF, 0x44, 0x33, 0x22, 0x11}), 0x11223344, 0, {0xFF}},
        LayoutCase{"Type30", block(30, {0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}), kTs, 0,
                   {0x10000, 0, 0, 0, 0, 0, 0xFFFFFFFF}},
        LayoutCase{"RawAccel", block(31, {0x01, 0x80, 0xFF, 0x7F, 0xFF, 0xFF}), kTs, 0,
                   {0xFFFF8001, 0x7FFF, 0xFFFFFFFF}},
        LayoutCase{"Type36", block(36, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}), kTs, 0, {1, 2, 3, 4}},
        LayoutCase{"Type39", block(39, {9, 0, 0, 0, 0x77}), kTs, 0, {9, 0x77}},
        LayoutCase{"Type40", block(40, {0xA1, 0xA2, 1, 0, 2, 0, 3, 0, 4, 0}), kTs, 0,
                   {0x0001A2A1, 0x00030002, 0x0004}},
        LayoutCase{"Type41", block(41, {1, 2, 3, 4, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 0x5A}),
                   kTs, 0, {0x04030201, 5, 6, 7, 8, 9, 0x5A}},
        LayoutCase{"Type43", block(43, Bytes(44, 1)), kTs, 0,
                   std::vector<uint32_t>(11, 0x01010101)},
        LayoutCase{"Type44", block(44, {1, 0, 0, 0, 2, 0, 0, 0}), kTs, 0, {1, 2}},
        LayoutCase{"Type59", block(59, Bytes(28, 2)), kTs, 0, std::vector<uint32_t>(7, 0x02020202)},
        LayoutCase{"Custom64", [] {
                       // A length byte of 64 and 64 data bytes. The length becomes the accuracy,
                       // and d0 to d15 pack the bytes four at a time, low byte first.
                       Bytes data{64};
                       for (int i = 0; i < 64; ++i) data.push_back(static_cast<uint8_t>(i));
                       return block(49, data);
                   }(),
                   kTs, 64,
                   {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C, 0x13121110, 0x17161514, 0x1B1A1918,
                    0x1F1E1D1C, 0x23222120, 0x27262524, 0x2B2A2928, 0x2F2E2D2C, 0x33323130, 0x37363534,
                    0x3B3A3938, 0x3F3E3D3C}},
        LayoutCase{"Custom2Of64", [] {
                       // A length byte of 2, then 0xAA, 0xBB and 0xCC padding up to the fixed
                       // block; only the two counted bytes reach d0, as 0xBBAA.
                       Bytes data{2, 0xAA, 0xBB};
                       data.resize(65, 0xCC);
                       return block(56, data);
                   }(),
                   kTs, 2, {0xBBAA}},
        LayoutCase{"Type57", block(57, {0xFF, 1, 0, 0, 0}), 1, 0, {0xFF}},
        LayoutCase{"Type60", block(60, {0x00, 0x80}), kTs, 0, {0xFFFF8000}},
        LayoutCase{"Type61NoTime", Bytes{0x01, 61, 0x05, 0x00, 0xFB, 0xFF, 0x00, 0x01}, 0, 0,
                   {5, 0xFFFFFFFB, 0x100}},
        LayoutCase{"Type67", block(67, {5, 0, 0, 0}), 5, 0, {}},
        LayoutCase{"Type69", block(69, {0x80, 7, 0, 0, 0}), 7, 0, {0x80}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(VexLengths, InvalidTypesAndOthers) {
    // Types with no layout give -1.
    for (uint32_t t : {12u, 27u, 37u, 38u, 62u, 63u, 70u, 255u}) {
        EXPECT_EQ(-1, VexProtocol_sensorDataLength(t)) << t;
    }
    // Type 0 has a length of 2: status and type only.
    EXPECT_EQ(2, VexProtocol_sensorDataLength(0));
    EXPECT_EQ(71, VexProtocol_sensorDataLength(52));
    // 50 for type 43 is status, type, four time-stamp bytes and 44 data bytes, as in the Type43
    // layout case.
    EXPECT_EQ(50, VexProtocol_sensorDataLength(43));
}

TEST(VexLengths, DecoderNeedsTheWholeLayout) {
    VexProtocol codec;
    VexProtocol_init(&codec, nullptr, nullptr);
    // A type-1 block is 13 bytes: status, type, four time-stamp bytes, three 16-bit samples and
    // accuracy.
    const Bytes b = block(1, {0, 8, 0, 0, 0, 0, 3});
    VexSensorData data;
    // A length one short of the layout, or shorter still, is refused.
    EXPECT_EQ(-1, VexProtocol_decodeSensorData(VEXPRO_PACKET_ASYNC, b.data(), &codec, 12, &data));
    EXPECT_EQ(-1, VexProtocol_decodeSensorData(VEXPRO_PACKET_ASYNC, b.data(), &codec, 5, &data));
    EXPECT_EQ(0, VexProtocol_decodeSensorData(VEXPRO_PACKET_ASYNC, b.data(), &codec, 13, &data));
}

// ---------------------------------------------------------------------------------------------
// Events

float floatAt(const SensorEvent& e, size_t offset) {
    // memcpy reads the float from any byte offset without relying on the alignment of the event
    // data.
    float f;
    std::memcpy(&f, e.data + offset, sizeof f);
    return f;
}
int32_t i32At(const SensorEvent& e, size_t offset) {
    int32_t v;
    std::memcpy(&v, e.data + offset, sizeof v);
    return v;
}

VexSensorData decode(const Bytes& payload) {
    // A fresh codec per call, so every type uses its default Q.
    VexProtocol codec;
    VexProtocol_init(&codec, nullptr, nullptr);
    VexSensorData data;
    EXPECT_EQ(0, VexProtocol_decodeSensorData(VEXPRO_PACKET_ASYNC, payload.data(), &codec,
                                              static_cast<uint16_t>(payload.size()), &data));
    return data;
}

TEST(VexEvents, AccelerometerFrameIsOneZeroMinusOneG) {
    const VexSensorData r = decode(block(1, {0x00, 0x08, 0x00, 0x00, 0x00, 0xF8, 0x03}));
    SensorEvent e;
    DeviceCommonKsd_to_event(1, &e, r.status, &r);
    EXPECT_EQ(1u, e.sensor);
    EXPECT_EQ(1u, e.status);
    EXPECT_EQ(uint64_t{kTs}, e.timestamp);
    // The record's Q16 values become floats: 0x10000 is 1.0 and 0xFFFF0000 is -1.0.
    EXPECT_FLOAT_EQ(1.0f, floatAt(e, 0));
    EXPECT_FLOAT_EQ(0.0f, floatAt(e, 4));
    EXPECT_FLOAT_EQ(-1.0f, floatAt(e, 8));
    // The accuracy byte of this event sits at data offset 24.
    EXPECT_EQ(3, e.data[24]);
}

TEST(VexEvents, TimeStampIsZeroExtended) {
    Bytes b = block(1, {0, 0, 0, 0, 0, 0, 0});
    // Bytes 2 to 5 are the time stamp. All 0xFF gives the largest 32-bit value, which must stay
    // positive in the 64-bit field.
    b[2] = b[3] = b[4] = b[5] = 0xFF;
    const VexSensorData r = decode(b);
    SensorEvent e;
    DeviceCommonKsd_to_event(1, &e, 0, &r);
    EXPECT_EQ(uint64_t{0xFFFFFFFFu}, e.timestamp);
}

TEST(VexEvents, RotationVectorIsTheUnitQuaternion) {
    const VexSensorData r = decode(block(11, {0x00, 0x40, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 2}));
    SensorEvent e;
    DeviceCommonKsd_to_event(11, &e, 0, &r);
    // 0x4000 in the first quaternion slot gives 1.0.
    EXPECT_FLOAT_EQ(1.0f, floatAt(e, 0));
    EXPECT_FLOAT_EQ(0.0f, floatAt(e, 4));
    EXPECT_FLOAT_EQ(0.0f, floatAt(e, 8));
    EXPECT_FLOAT_EQ(0.0f, floatAt(e, 12));
    EXPECT_FLOAT_EQ(3.0f, floatAt(e, 16));  // 0x180 at Q7
    EXPECT_EQ(2, e.data[20]);
}

TEST(VexEvents, StepCounterIsAU64CountWithItsOwnTimeStamp) {
    const VexSensorData r = decode(block(19, {0x2A, 0, 0, 0, 0x10, 0, 0, 0}));
    SensorEvent e;
    DeviceCommonKsd_to_event(19, &e, 0, &r);
    uint64_t count;
    std::memcpy(&count, e.data, sizeof count);
    // The first four data bytes are the count 42, widened to 64 bits; the next four, 0x10, replace
    // the block's time stamp.
    EXPECT_EQ(42u, count);
    EXPECT_EQ(16u, e.timestamp);
}

TEST(VexEvents, ActivityTypesSignAndZeroExtend) {
    const VexSensorData r26 = decode(block(26, {0xFF, 0, 0, 0, 0}));
    const VexSensorData r57 = decode(block(57, {0xFF, 0, 0, 0, 0}));
    SensorEvent e26, e57;
    DeviceCommonKsd_to_event(26, &e26, 0, &r26);
    DeviceCommonKsd_to_event(57, &e57, 0, &r57);
    // Type 26 treats its byte as signed, so 0xFF is -1; type 57 treats it as unsigned, so it is
    // 255.
    EXPECT_EQ(-1, i32At(e26, 0));
    EXPECT_EQ(255, i32At(e57, 0));
}

TEST(VexEvents, CustomBlockOf64KeepsTheLengthByteAnd63Bytes) {
    MessageLog log;
    Bytes data{64};
    for (int i = 0; i < 64; ++i) data.push_back(static_cast<uint8_t>(0x80 + i));
    const VexSensorData r = decode(block(50, data));
    SensorEvent e;
    std::memset(&e, 0x5A, sizeof e);
    // The event is written into guard[0], so a write past its end would change the first byte of
    // guard[1] from 0x5A.
    SensorEvent guard[2];
    std::memset(guard, 0x5A, sizeof guard);
    DeviceCommonKsd_to_event(50, &guard[0], 0, &r);
    // The length 64 is stored as 63, and only 63 of the 64 bytes follow it, so the event data ends
    // at offset 63. A warning is the last message logged.
    EXPECT_EQ(63, guard[0].data[0]);
    EXPECT_EQ(0x80, guard[0].data[1]);
    EXPECT_EQ(0x80 + 62, guard[0].data[63]);
    EXPECT_EQ(0x5A, reinterpret_cast<uint8_t*>(&guard[1])[0]);  // nothing past the event
    EXPECT_FALSE(log.all().empty());
    EXPECT_EQ(QEL_MSG_LEVEL_WARNING, log.all().back().level);
}

TEST(VexEvents, Type36OnTheQmt45273HasZeroData) {
    const VexSensorData r = decode(block(36, {1, 0, 0, 0, 0, 1, 0, 0, 3, 0, 0, 0, 0, 2, 0, 0}));
    SensorEvent e;
    // The Qmt45273 call sets the sensor and time stamp but leaves all 64 data bytes zero, while
    // the common conversion below fills them.
    DeviceKsdWrapperQmt45273_to_event(36, &e, 0, &r);
    EXPECT_EQ(36u, e.sensor);
    EXPECT_EQ(SensorEvent{}.timestamp + kTs, e.timestamp);
    EXPECT_EQ(Bytes(64, 0), Bytes(e.data, e.data + 64));
    // The words 1, 256, 3 and 512 come out as int, float, int, float, so 512 gives 2.0 at offset
    // 12.
    DeviceCommonKsd_to_event(36, &e, 0, &r);
    EXPECT_EQ(1, i32At(e, 0));
    EXPECT_FLOAT_EQ(1.0f, floatAt(e, 4));  // 256 at f/8
    EXPECT_EQ(3, i32At(e, 8));
    EXPECT_FLOAT_EQ(2.0f, floatAt(e, 12));
}

// Which device converts which type, against the matrix of converted types.
struct MatrixRow {
    uint32_t type;
    const char* devices;  // one letter a device that converts: X 45xxx, F 15xxx, C common, N 45x79, T 45273
};

TEST(VexEvents, ConversionMatrixPerDevice) {
    // Types 0, 12 and 29 are converted by no device; 60 and 66 to 69 only by the common one.
    const MatrixRow rows[] = {
        {1, "XFCNT"}, {2, "XFCN"}, {3, "XFCN"}, {4, "XFCNT"}, {5, "XFC"}, {6, "XFC"}, {7, "XC"},
        {8, "XFC"}, {9, "XFCN"}, {10, "XFCN"}, {11, "XFCN"}, {13, "XFC"}, {14, "XFCN"}, {15, "XFCNT"},
        {16, "XFCNT"}, {17, "XFCN"}, {18, "XFCN"}, {19, "XFCN"}, {20, "XFCN"}, {21, "XFC"},
        {22, "XFCN"}, {23, "XFC"}, {24, "XFC"}, {25, "XFCN"}, {26, "XFCN"}, {28, "XFCN"}, {29, ""},
        {30, "XFC"}, {31, "XC"}, {32, "XFCNT"}, {33, "XFCNT"}, {34, "XFC"}, {35, "XFC"}, {36, "XC"},
        {39, "XFC"}, {40, "XFC"}, {41, "XFC"}, {42, "XFC"}, {43, "XFC"}, {44, "XFC"}, {45, "XFC"},
        {46, "XFC"}, {47, "XFC"}, {48, "XFC"}, {49, "XFC"}, {56, "XFC"}, {57, "XCNT"}, {58, "XFC"},
        {59, "XFC"}, {60, "C"}, {61, "FC"}, {64, "XC"}, {65, "XC"}, {66, "C"}, {67, "C"}, {68, "C"},
        {69, "C"}, {0, ""}, {12, ""}};
    // letters[i] names device index i, so index 0 is X and index 4 is T. A device is expected to
    // convert a type exactly when its letter appears in the row, so an empty row expects no
    // device.
    const char letters[] = "XFCNT";
    for (const MatrixRow& row : rows) {
        for (int device = 0; device < 5; ++device) {
            const bool expected = std::string(row.devices).find(letters[device]) != std::string::npos;
            EXPECT_EQ(expected, VexDevice_convertsType(device, row.type) == 1)
                << "type " << row.type << " device " << letters[device];
        }
    }
}

}  // namespace
