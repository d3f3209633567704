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
    bool pollFailureIsError;       // a failed read in poll returns -3 (else 0)
};

extern const VexFwPolicy kVexFwPolicyCommon;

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
    uint8_t command[VEXFW_COMMAND_BUFFER_SIZE];
};

extern const DeviceRoutines DeviceCommonKsd_routines;

void DeviceCommonKsd_init(VexFwDevice* ctx, const DeviceListener* listener, const ksd_serial_if* serial,
                          void* cookie);

// Sends one command and waits up to timeout (ms or cycles, per policy) for the answer to that
// EID: 0 with responseStatus/responseData filled, -4 on time-out, -3 when a write fell short,
// the encoder's code when the command cannot be encoded.
int VexFwDevice_send_command(VexFwDevice* ctx, int sensor, uint8_t eid, VexCommandArgs* args, uint32_t timeout);

// Direct entries of the common firmware.
int DeviceCommonKsd_get_handshake_mode(void* instance);
int DeviceCommonKsd_inject_data(void* instance, const uint8_t* data, uint16_t length);
int DeviceCommonKsd_get_fifo_size(void* instance, uint16_t* out);
