#pragma once
// The motion-driver firmware devices (routine layer). Every routine sends one VexProtocol
// command over the serial record and waits for its answer, reading the stream itself; sensor
// data that arrives meanwhile is delivered to the listener from inside the wait, on the
// caller's thread. The variants differ only in their policy record (message prefix, poll
// period, time-outs, which answers they keep, which sensor types they convert) and their
// routine tables.
#include <cstdint>

#include "device/device.h"
#include "targets/vexfw/protocol.h"

// The serial line as the client provides it. serial_read_cb returns the bytes it put into
// rxBuffer (at most rxSize; 0 when none wait) or a negative count on failure; serialWrite
// returns the bytes written. Both may throw: the exception passes through the routine.
struct ksd_serial_if {
    int (*serial_read_cb)(uint8_t* buffer, uint32_t size, void* cookie);
    uint8_t* rxBuffer;
    uint32_t rxSize;
    int (*serialWrite)(const uint8_t* buffer, uint32_t length, void* cookie);
    uint8_t* txBuffer;
    uint32_t txSize;
};

// How a device reads the answer to VEXPRO_EID_GET_SENSOR_CONFIG.
enum VexFwConfigRead : int {
    VEXFW_CONFIG_EXACT = 0,  // the answer's length must be the caller's (common firmware)
    VEXFW_CONFIG_UP_TO = 1,  // at most the caller's length is copied, the count returned (wrappers)
};

// Which full-scale table a device follows when a setting of type 5 is sent.
enum VexFwFsrTracking : int {
    VEXFW_FSR_NONE = 0,
    VEXFW_FSR_QMT45273 = 1,
    VEXFW_FSR_QMT45X79 = 2,
};

// What makes one firmware device different from another.
struct VexFwPolicy {
    const char* prefix;            // in front of every message, e.g. "DeviceCommonKsd"
    const char* errorEventText;    // level-4 text of a transport ERROR event (%d: its value)
    int eventDevice;               // VexDeviceKind: the sensor types it converts
    uint32_t cycleSleepMs;         // sleep of one wait cycle
    uint32_t cycleCost;            // what one cycle takes from a time-out (ms, or 1 for cycles)
    bool checksFrameSize;          // the codec is told each frame's size
    uint8_t lastAnsweredEid;       // answers above it are not looked at
    uint32_t setupTimeout;
    uint32_t selfTestTimeout;
    uint32_t getConfigTimeout;
    bool keepsVersion;             // the 0x16 answer is taken (else ignored: the command times out)
    bool keepsSensorData;          // the 0x21 answer is taken
    int configRead;                // VexFwConfigRead
    bool matrixAsQ30;              // the mounting matrix as Q30 words (else IEEE-754 floats)
    int fsrTracking;               // VexFwFsrTracking
    bool checksBiasRange;          // set_sensor_bias refuses values beyond the full-scale ranges
    // A send hands the packet to the port and returns: nothing waits for the answer, which the
    // poll routine stores whenever it comes, and routines return the status of the most recent
    // answer received (0 until the first).
    bool noWait;
    const VexProtocolVariant* codecVariant;  // null: kVexProtocolQuorix
};

extern const VexFwPolicy kVexFwPolicyCommon;
extern const VexFwPolicy kVexFwPolicyQmt45xxx;
extern const VexFwPolicy kVexFwPolicyQmt45273;
extern const VexFwPolicy kVexFwPolicyQmt45x79;
extern const VexFwPolicy kVexFwPolicyQmt15xxx;
extern const VexFwPolicy kVexFwPolicyQmt45xxxNoWait;  // pellix's device

constexpr size_t VEXFW_COMMAND_BUFFER_SIZE = VEXPRO_INJECT_PACKET_SIZE;

struct VexFwDevice {
    Device header;  // instance = this object, vt = the routine table, listener
    const VexFwPolicy* policy;
    int (*serialWrite)(const uint8_t*, uint32_t, void*);
    int (*serialRead)(uint8_t*, uint32_t, void*);
    uint8_t* rxBuffer;
    uint32_t rxSize;
    uint8_t* txBuffer;
    uint32_t txSize;
    uint32_t txFill;
    bool txFailed;  // a write sent fewer bytes than asked during the current command
    void* cookie;
    VexProtocol codec;
    VexProTransportUart transport;
    int32_t responseStatus;
    uint8_t responseData[84];
    uint8_t versionText[16];  // the 0x16 answer, kept apart from status and data
    int responseReceived;
    uint8_t waitingEid;  // the EID of the command sent last; only its answer is taken
    int32_t accelFsr;    // Qmt45x79: full-scale ranges in g and dps (4 and 2000 at start)
    int32_t gyroFsr;
    // A full-scale range sent and not yet applied to the codec: applied when its answer comes,
    // whatever the status (samples after the answer decode in the new range), else when the
    // command ends without one; dropped only when its frame cannot be written.
    bool fsrPending;
    int fsrPendingSensor;
    int32_t fsrPendingValue;
    uint8_t command[VEXFW_COMMAND_BUFFER_SIZE];
};

extern const DeviceRoutines DeviceCommonKsd_routines;
extern const DeviceRoutines DeviceKsdWrapperQmt45xxx_routines;
extern const DeviceRoutines DeviceKsdWrapperQmt45273_routines;
extern const DeviceRoutines DeviceKsdWrapperQmt45x79_routines;
extern const DeviceRoutines DeviceKsdWrapperQmt15xxx_routines;

// Constructors: zero the context, wire transport and codec to it, copy the serial record.
void DeviceCommonKsd_init(VexFwDevice* ctx, const DeviceListener* listener, const ksd_serial_if* serial,
                          void* cookie);
void DeviceKsdWrapperQmt45xxx_init(VexFwDevice* ctx, const DeviceListener* listener, const ksd_serial_if* serial,
                                   void* cookie);
// The same device with kVexFwPolicyQmt45xxxNoWait and pellix's codec.
void DeviceKsdWrapperQmt45xxx_initNoWait(VexFwDevice* ctx, const DeviceListener* listener,
                                         const ksd_serial_if* serial, void* cookie);
// Starts at accelQ 10, gyroQ 3.
void DeviceKsdWrapperQmt45273_init(VexFwDevice* ctx, const DeviceListener* listener, const ksd_serial_if* serial,
                                   void* cookie);
// Starts at 4 g / 2000 dps: accelQ 13, gyroQ 4.
void DeviceKsdWrapperQmt45x79_init(VexFwDevice* ctx, const DeviceListener* listener, const ksd_serial_if* serial,
                                   void* cookie);
void DeviceKsdWrapperQmt15xxx_init(VexFwDevice* ctx, const DeviceListener* listener, const ksd_serial_if* serial,
                                   void* cookie);
typedef void (*VexFwDeviceInit)(VexFwDevice* ctx, const DeviceListener* listener, const ksd_serial_if* serial,
                                void* cookie);

// Sends one command and waits up to timeout (ms or cycles, per policy) for the answer to that
// EID: 0 with responseStatus/responseData filled, -4 on time-out, -3 when a write fell short,
// the encoder's code when the command cannot be encoded. A no-wait policy returns 0 once the
// packet is written, responseStatus untouched.
int VexFwDevice_send_command(VexFwDevice* ctx, int sensor, uint8_t eid, VexCommandArgs* args, uint32_t timeout);

// Parameter 4 of the firmware: 1 when it wants RTS/CTS flow control. Every device has it.
int VexFwDevice_get_handshake_mode(void* instance);
int DeviceCommonKsd_get_handshake_mode(void* instance);
int DeviceKsdWrapperQmt45xxx_get_handshake_mode(void* instance);
int DeviceKsdWrapperQmt45273_get_handshake_mode(void* instance);
int DeviceKsdWrapperQmt45x79_get_handshake_mode(void* instance);
int DeviceKsdWrapperQmt15xxx_get_handshake_mode(void* instance);

// Poll of the four wrapper devices (slot 5): one read, every byte to the transport; 0, or -3
// (QEL_ERROR_TRANSPORT) when the read fails (logged), as the common firmware's poll: a board that
// is gone is the poll's answer, so the poller's error path ends the run instead of a poll that
// fails quietly every period.
int DeviceKsdWrapper_poll(void* instance);

// Direct entries of the common firmware.
int DeviceCommonKsd_inject_data(void* instance, const uint8_t* data, uint16_t length);
int DeviceCommonKsd_get_fifo_size(void* instance, uint16_t* out);
