#pragma once
// VexProtocol: the serial protocol of the boards that run the motion-driver firmware, in two
// layers that know nothing of each other.
//
//  - VexProTransportUart cuts the received byte stream into frames (55 AA, u16 LE length,
//    payload) and wraps an outgoing packet into one frame; it reports everything through one
//    event callback and buffers nothing.
//  - VexProtocol is fed the payload bytes one by one, recognises packets (header byte, EID,
//    payload whose length follows from the header, the EID and for sensor data the sensor
//    type), decodes them into a VexPacketRecord and hands it to a packet callback;
//    encode_command turns a command into the bytes of one packet.
//
// Both are routine-layer modules: a context owned by the caller, no global state, int results,
// messages through qel_msg. Every length comes from the tables below, never from the frame
// alone, and the payload store is bounded.
#include <cstddef>
#include <cstdint>

#include "device/sensor_event.h"

// ---------------------------------------------------------------------------------------------
// Framing layer

enum VexProTransportEvent : int {
    VEXPRO_TRANSPORT_EVENT_ERROR = 0,     // value -1: a byte that is not the expected sync byte
    VEXPRO_TRANSPORT_EVENT_PKT_SIZE = 1,  // value: the frame's payload length
    VEXPRO_TRANSPORT_EVENT_PKT_BYTE = 2,  // value: one payload byte
    VEXPRO_TRANSPORT_EVENT_PKT_END = 3,   // value: payload bytes received
    VEXPRO_TRANSPORT_EVENT_TX_START = 4,  // value: size of the frame about to be emitted
    VEXPRO_TRANSPORT_EVENT_TX_BYTE = 5,   // value: one byte of the outgoing frame
    VEXPRO_TRANSPORT_EVENT_TX_END = 6,    // value: meaningless
};

typedef void (*VexProTransportEventCb)(int kind, int value, void* cookie);

constexpr uint8_t VEXPRO_SYNC0 = 0x55;
constexpr uint8_t VEXPRO_SYNC1 = 0xAA;
constexpr size_t VEXPRO_FRAME_HEADER_SIZE = 4;

struct VexProTransportUart {
    VexProTransportEventCb callback;  // null: events are dropped
    void* cookie;
    int state;  // 0 wait SYNC0, 1 wait SYNC1, 2 length low, 3 length high, 4 payload
    uint16_t length;
    uint16_t count;
};

void VexProTransportUart_init(VexProTransportUart* ctx, VexProTransportEventCb callback, void* cookie);
// Abandons a frame in progress.
void VexProTransportUart_reset(VexProTransportUart* ctx);
// 0 while no frame is open, 1 for the length's high byte and each payload byte, -1 for a wrong
// sync byte (after an ERROR event).
int VexProTransportUart_rxByte(VexProTransportUart* ctx, uint8_t byte);
// Emits one frame as TX_START, TX_BYTE..., TX_END; 0.
int VexProTransportUart_txPacket(VexProTransportUart* ctx, const uint8_t* bytes, uint16_t n);

// ---------------------------------------------------------------------------------------------
// Packets

enum VexProPacketType : uint8_t {
    VEXPRO_PKT_TYPE_CMD = 0x00,
    VEXPRO_PKT_TYPE_RESP = 0x40,
    VEXPRO_PKT_TYPE_ASYNC = 0x80,
    VEXPRO_PKT_TYPE_UNUSED = 0xC0,
};
constexpr uint8_t VEXPRO_GROUP = 3;

// Kinds handed to the packet callback.
enum VexProPacketKind : int {
    VEXPRO_PACKET_CMD = 0,
    VEXPRO_PACKET_RESP = 1,
    VEXPRO_PACKET_ASYNC = 2,
};

enum VexProEid : uint8_t {
    VEXPRO_EID_VERSION_TEXT = 0x00,  // understood, sent by no device
    VEXPRO_EID_WHOAMI = 0x10,
    VEXPRO_EID_RESET = 0x11,
    VEXPRO_EID_SETUP = 0x12,
    VEXPRO_EID_CLEANUP = 0x13,
    VEXPRO_EID_SELF_TEST = 0x15,
    VEXPRO_EID_GET_FW_VERSION = 0x16,
    VEXPRO_EID_PING_SENSOR = 0x17,
    VEXPRO_EID_START_SENSOR = 0x19,
    VEXPRO_EID_STOP_SENSOR = 0x1A,
    VEXPRO_EID_SET_SENSOR_PERIOD = 0x1B,
    VEXPRO_EID_SET_SENSOR_TIMEOUT = 0x1C,
    VEXPRO_EID_FLUSH_SENSOR = 0x1D,
    VEXPRO_EID_SET_SENSOR_VALUES = 0x1E,  // understood, sent by no device
    VEXPRO_EID_GET_SENSOR_VALUES = 0x1F,  // understood, sent by no device
    VEXPRO_EID_SET_SENSOR_WORDS = 0x20,   // understood, sent by no device
    VEXPRO_EID_GET_SENSOR_DATA = 0x21,
    VEXPRO_EID_GET_PARAMETER = 0x22,
    VEXPRO_EID_SET_SENSOR_CONFIG = 0x23,
    VEXPRO_EID_GET_SENSOR_CONFIG = 0x24,
    VEXPRO_EID_WRITE_MEMS_REGISTER = 0x25,
    VEXPRO_EID_READ_MEMS_REGISTER = 0x26,
    VEXPRO_EID_INJECT_DATA = 0x27,
    VEXPRO_EID_SENSOR_DATA = 0x30,
};

// Lengths after the EID of a CMD and of its RESP; -1 for an invalid EID (0x14, 0x18, 0x30 and
// every EID not in the table).
int VexProtocol_cmdLength(uint8_t eid);
int VexProtocol_respLength(uint8_t eid);
// Total packet size encode_command writes for the EID (header and EID included); -1 when invalid.
int VexProtocol_encodedSize(uint8_t eid);

constexpr size_t VEXPRO_PAYLOAD_SIZE = 641;
constexpr uint16_t VEXPRO_SIZE_UNKNOWN = 0xFFFF;
constexpr int VEXPRO_SETTING_BIAS = 3;
constexpr uint32_t VEXPRO_SETTING_DATA_MAX = 64;
constexpr uint32_t VEXPRO_INJECT_DATA_MAX = 512;
constexpr size_t VEXPRO_INJECT_PACKET_SIZE = 516;
constexpr size_t VEXPRO_SET_CONFIG_PACKET_SIZE = 69;
constexpr size_t VEXPRO_GET_DATA_BLOCK_SIZE = 70;  // the block after the status of a 0x21 answer

// A decoded sensor-data block (the ASYNC EID 0x30 payload and the block of a 0x21 answer).
struct VexSensorData {
    uint32_t type;
    uint32_t status;     // bits 1..0 of the block's status byte
    uint32_t timestamp;  // the firmware's u32 clock
    uint32_t accuracy;   // for the custom types 49..56: the block's length byte L
    uint32_t d[16];
};
static_assert(sizeof(VexSensorData) == 80, "VexSensorData is 20 words");

// The record handed to the packet callback: 33 words, zero before decoding. Word n is word[n].
//  ASYNC (0x30): a VexSensorData in words 0..19.
//  RESP: word 1 the status byte sign-extended, except 0x00/0x16 whose 15 answer bytes fill bytes
//        4..18 (byte 19 zero). 0x1F: word 0 sensor, word 2 the byte, words 4..6 Q16 values.
//        0x21 with status 0: word 0 sensor type, words 2.. status bits, time stamp, accuracy,
//        d0..d15. 0x24: word 2 setting, word 3 length; setting 3: word 0 the type byte, words
//        4..6 Q16; else the raw bytes from word 4. 0x26: byte 0 of word 2 the value.
//  CMD: word 0 sensor, word 1 arg, word 2 len, words 3..18 the values (0x27: length only).
struct VexPacketRecord {
    uint32_t word[33];
};
static_assert(sizeof(VexPacketRecord) == 132, "VexPacketRecord is 132 bytes");

inline uint8_t* VexPacketRecord_bytes(VexPacketRecord* record) {
    return reinterpret_cast<uint8_t*>(record->word);
}
inline const uint8_t* VexPacketRecord_bytes(const VexPacketRecord* record) {
    return reinterpret_cast<const uint8_t*>(record->word);
}

// The sensor as the firmware knows it: the low byte of the host's sensor value, the only part that
// goes on the wire. A wake-up variant (bit 31) is thus its sensor to the firmware, and the host
// decides everything that depends on the sensor (Q formats, ranges, keys) by this byte.
inline uint8_t VexProtocol_wireSensor(uint32_t sensor) {
    return static_cast<uint8_t>(sensor & 0xFFu);
}

// What encode_command reads.
struct VexCommandArgs {
    uint32_t sensor;  // its low byte is sent (VexProtocol_wireSensor)
    uint32_t arg;     // period/timeout, setting, parameter, register | value << 8, inject length
    uint32_t len;     // the setting's data length
    uint8_t values[64];        // three Q16 int32 (setting 3, 0x1E), nine u32 (0x20), raw bytes
    const uint8_t* data;       // 0x27: the data to inject (arg bytes)
};

// Host-order int32 access to VexCommandArgs::values.
void VexCommandArgs_setValue(VexCommandArgs* args, int index, int32_t value);
int32_t VexCommandArgs_value(const VexCommandArgs* args, int index);

typedef void (*VexProtocolPacketCb)(int kind, uint8_t eid, const VexPacketRecord* record, void* cookie);

// What the codec of one program knows: the EIDs it takes (both directions), the sensor types of
// ASYNC data, what type 67 is, and how many payload bytes it stores.
struct VexProtocolVariant {
    uint8_t lastEid;            // the highest command/answer EID known (0x27 or 0x26)
    uint32_t asyncTypeCount;    // ASYNC sensor types 0..count-1 (70 or 68)
    bool configEvent;           // type 67 is the firmware-information event: d0 = the u32 at 6,
                                // time stamp at 2 (else the time stamp is the u32 at 6)
    uint16_t payloadSize;       // payload bytes stored; the rest are dropped with a message
};
extern const VexProtocolVariant kVexProtocolQuorix;  // 0x27, 70 types, 641 bytes
extern const VexProtocolVariant kVexProtocolPellix;  // 0x26, 68 types, type 67 config, 256 bytes

struct VexProtocol {
    VexProtocolPacketCb callback;  // null: packets are decoded and dropped
    void* cookie;
    const VexProtocolVariant* variant;  // kVexProtocolQuorix after init
    int state;           // 0 expect header, 1 expect EID, 2 collect payload
    uint16_t frameSize;  // payload length of the current frame; 0xFFFF: no check
    uint8_t type;
    uint8_t group;
    uint8_t eid;
    uint16_t expected;   // bytes expected after the EID; 0xFFFF: unknown
    uint16_t count;      // bytes received after the EID
    uint8_t payload[VEXPRO_PAYLOAD_SIZE];
    uint8_t accelQ;
    uint8_t gyroQ;
};

void VexProtocol_init(VexProtocol* ctx, VexProtocolPacketCb callback, void* cookie);
void VexProtocol_setFrameSize(VexProtocol* ctx, uint16_t size);
void VexProtocol_setVariant(VexProtocol* ctx, const VexProtocolVariant* variant);
// 0 packet not complete, 1 a packet was decoded and delivered, negative: the packet is dropped
// and the codec waits for a new header byte.
int VexProtocol_processPktByte(VexProtocol* ctx, uint8_t byte);
// Writes one command packet. 0, or -1 for an EID that is no command, an argument that does not
// fit the packet (setting data over 64 bytes, inject data over 512 or without data) or a buffer
// shorter than the packet. *length is 0 on failure.
int encode_command(VexProtocol* ctx, uint8_t eid, const VexCommandArgs* args, uint8_t* out,
                   size_t outSize, uint16_t* length);

// ---------------------------------------------------------------------------------------------
// Sensor data

// Bytes after the EID of an ASYNC sensor-data packet of the type; -1 for an invalid type
// (12, 27, 37, 38, 62, 63 and above 69).
int VexProtocol_sensorDataLength(uint32_t type);
// The Q format (fraction bits) of a sensor type's 16-bit samples.
uint8_t VexProtocol_getSensorQ(uint32_t type, const VexProtocol* ctx);
// Sets accelQ (type 1) or gyroQ (type 4); -1 for any other type.
int VexProtocol_setSensorQ(VexProtocol* ctx, uint32_t type, uint8_t q);
// A 16-bit sample with q fraction bits as Q16, and back (truncated to 16 bits). q <= 16.
int32_t VexProtocol_q16FromSample(int16_t sample, uint8_t q);
int16_t VexProtocol_sampleFromQ16(int32_t value, uint8_t q);
// Decodes a sensor-data block (kind 2 ASYNC, kind 1 the block of a 0x21 answer) of count
// bytes into *out; -1 for an invalid type, a custom length above 64, or fewer bytes than the
// layout needs. A 0x21 block is 70 bytes: a custom block keeps at most 63 of its data bytes.
int VexProtocol_decodeSensorData(int kind, const uint8_t* payload, const VexProtocol* ctx,
                                 uint16_t count, VexSensorData* out);

// The firmware devices, each with its own set of converted sensor types.
enum VexDeviceKind : int {
    VEX_DEVICE_QMT45XXX = 0,
    VEX_DEVICE_QMT15XXX = 1,
    VEX_DEVICE_COMMON = 2,
    VEX_DEVICE_QMT45X79 = 3,
    VEX_DEVICE_QMT45273 = 4,
    // The no-wait variant of the IMU-family wrapper: as QMT45XXX, except that type 7 gives zero
    // data and type 67 (the firmware information) d0 as int32 at 0.
    VEX_DEVICE_QMT45XXX_NOWAIT = 5,
};
// 1 when the device converts the type's data into its event.
int VexDevice_convertsType(int device, uint32_t type);
// Fills one event from a decoded record (status, time stamp, accuracy, d0..d15 as in
// VexSensorData from its status on). Types the device does not convert give zero data.
void VexDevice_toEvent(int device, uint32_t type, SensorEvent* event, uint32_t status,
                       const VexSensorData* record);
void DeviceKsdWrapperQmt45xxx_to_event(uint32_t type, SensorEvent* event, uint32_t status, const VexSensorData* record);
void DeviceKsdWrapperQmt15xxx_to_event(uint32_t type, SensorEvent* event, uint32_t status, const VexSensorData* record);
void DeviceCommonKsd_to_event(uint32_t type, SensorEvent* event, uint32_t status, const VexSensorData* record);
void DeviceKsdWrapperQmt45x79_to_event(uint32_t type, SensorEvent* event, uint32_t status, const VexSensorData* record);
void DeviceKsdWrapperQmt45273_to_event(uint32_t type, SensorEvent* event, uint32_t status, const VexSensorData* record);

// Sets the codec's accelQ (sensor 1, value in g) or gyroQ (sensor 4, value in dps) for a
// full-scale range; -1 (Q unchanged) for a value without a Q format or another sensor. The sensor
// is matched by its wire byte, so a wake-up variant sets its sensor's range. The Qmt45x79 also
// keeps the value, valid or not, in *storedFsr when it is not null.
int DeviceKsdWrapperQmt45273_apply_fsr(VexProtocol* codec, int sensor, int32_t value);
int DeviceKsdWrapperQmt45x79_apply_fsr(VexProtocol* codec, int sensor, int32_t value,
                                       int32_t* storedAccelFsr, int32_t* storedGyroFsr);
