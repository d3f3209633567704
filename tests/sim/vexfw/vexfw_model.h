#pragma once
// Model of a board running the motion-driver firmware, as seen from the serial line: it takes the
// host's bytes, answers every command frame with its exact answer length and a signed status,
// streams sensor data for the started sensors, and keeps a transcript of every frame both ways.
// Its frame and packet code is its own (written from the protocol tables), so a fault shared
// with the host's codec does not hide.
//
// The model has no clock of its own: the caller passes the time (µs) to receive() and tick(),
// and takes the bytes to send with takeWrites(), one entry a write.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qelsim {

struct VexFwFrame {
    bool fromHost;
    uint64_t timeUs;
    std::vector<uint8_t> bytes;  // the whole frame, sync bytes included
};

// Which firmware the board runs. They share the protocol; they differ in the version answer,
// the Q formats samples start with and whether a full-scale setting (5) changes them.
enum class VexFwPersonality {
    Common,    // the common firmware (and the IMU-family wrapper): text version, Q 11/4
    Qmt45xxx,  // wrapper of the IMU family: as Common
    Qmt45273,  // wrapper of the qmt45273: no version, Q 10/3 (30 g, 4000 dps), setting 5 tracked
    Qmt45x79,  // wrapper of the qmt45279/qmt45379: no version, Q 13/4 (4 g, 2000 dps), setting 5 tracked
    Qmt15xxx,  // wrapper of the sensor hubs: binary version; range and bandwidth (129, 130) per chip
    // The IMU-family wrapper as pellix drives it: settings 4..8 of sensor 0 are custom commands
    // (4 start {i32 sensor, u32 ms}, 5 stop {i32 sensor}, 6 period of the started sensors {u32 ms},
    // 7 power mode {u32}, 8 information {u32 0}); 8 is followed by an ASYNC type-67 event carrying
    // the firmware type.
    Pellix,
};

struct VexFwKnobs {
    VexFwPersonality personality = VexFwPersonality::Common;
    uint8_t whoami = 0x45;
    std::string version = "1.2.3-sim";
    // The binary version of the hub wrapper: major, minor, patch, 8-byte suffix, CRC.
    uint8_t binaryVersion[3] = {2, 7, 1};
    std::string binarySuffix = "-hubsim";
    uint32_t versionCrc = 0xC0DE1234u;
    std::map<uint8_t, int8_t> selfTestStatus;    // by sensor; 0 when absent
    std::map<uint8_t, uint32_t> selfTestDelayUs; // by sensor
    int fsrAnswerBytes = 2;          // Qmt45273/Qmt45x79: bytes of the answer to setting 5 (1, 2 or 4)
    int8_t setupStatus = 0;
    uint8_t handshake = 0;           // parameter 4
    uint16_t fifoSize = 512;         // injection FIFO
    uint32_t drainBytesPerSecond = 100000;
    std::set<uint8_t> silentEids;    // commands never answered
    std::map<uint8_t, uint32_t> delayUs;      // answer held back
    std::map<uint8_t, int> shortAnswer;       // answer this many bytes after the EID instead
    std::set<int> refuseInjectBlocks;         // 0-based index of 0x27 packets answered -1
    std::map<uint8_t, int8_t> refuseSettings; // settings (0x23) answered with this status, not taken
    std::map<uint8_t, int8_t> settingStatus;  // settings (0x23) handled as usual, answered with this status
    bool wrongGroupOnce = false;     // the next answer carries header 0x45
    bool async31Once = false;        // an ASYNC EID 0x31 frame before the next answer
    std::vector<uint8_t> garbage;    // bytes written before every frame
    bool fragment = false;           // every frame in one-byte writes
    bool coalesce = false;           // everything due at a tick in one write
    bool flushMarkerFirst = false;   // the FLUSH marker before the flush answer
    uint32_t clockStartUs = 0;       // the firmware clock at time 0 (can start near 2^32)
    uint8_t accelQ = 11;
    uint8_t gyroQ = 4;
    // The quaternion (w, x, y, z; Q14) of the rotation-vector samples (types 11, 15, 20, 29, 64,
    // 65); the identity unless a test turns the board. Read at each sample.
    int16_t quaternionQ14[4] = {0x4000, 0, 0, 0};
    // Pellix: the firmware type the information event carries, its delay after command 8, or
    // no event at all; the status of the answers to custom commands.
    int32_t firmwareType = 1234;
    uint32_t firmwareInfoDelayUs = 0;
    bool firmwareInfoSilent = false;
    int8_t customStatus = 0;
};

// A custom command as the host sent it: its id (the setting) and its data bytes.
struct VexFwCustomCommand {
    uint8_t id;
    std::vector<uint8_t> data;
};

class VexFwModel {
public:
    explicit VexFwModel(const VexFwKnobs& knobs = VexFwKnobs());
    // Default knobs of a firmware: the Q formats it starts with.
    static VexFwKnobs knobsFor(VexFwPersonality personality);

    VexFwKnobs& knobs() { return knobs_; }

    // The host's bytes, in any pieces.
    void receive(const uint8_t* bytes, size_t n, uint64_t nowUs);
    // Sends what is due: held-back answers, sensor data, the FIFO drain.
    void tick(uint64_t nowUs);
    std::vector<std::vector<uint8_t>> takeWrites();

    // On demand, sent at the next tick: an ASYNC type-67 event carrying the value; any packet;
    // bytes as they are (no framing: garbage, a frame of any length).
    void pushFirmwareType(int32_t value);
    void pushPacket(const std::vector<uint8_t>& packet);
    void pushRaw(const std::vector<uint8_t>& bytes);

    // Observations.
    std::vector<VexFwFrame> transcript() const;
    std::string transcriptText() const;  // one line a frame: time, direction, hex
    std::vector<std::vector<uint8_t>> hostPackets() const;  // packets of the host's frames
    // The host's set_sensor_config packets of sensor 0 with settings 4..8, in order.
    std::vector<VexFwCustomCommand> customCommands() const;
    const std::vector<std::vector<uint8_t>>& injectedBlocks() const { return injected_; }
    std::vector<uint8_t> injectedBytes() const;
    uint16_t fifoFill() const { return static_cast<uint16_t>(fifoFill_); }
    std::vector<std::string> violations() const { return violations_; }
    bool sensorStarted(uint8_t sensor) const { return sensors_.count(sensor) && sensors_.at(sensor).started; }
    uint32_t sensorPeriod(uint8_t sensor) const { return sensors_.count(sensor) ? sensors_.at(sensor).periodUs : 0; }
    uint8_t reg(uint8_t sensor, uint8_t reg) const;
    // The full-scale range the firmware runs a sensor at (Qmt45273/Qmt45x79; 0 for the others).
    int32_t fullScale(uint8_t sensor) const;
    void setReg(uint8_t sensor, uint8_t reg, uint8_t value);
    uint64_t asyncFramesSent() const { return asyncSent_; }
    size_t hostFrameCount() const { return hostFrames_; }

    static int commandLength(uint8_t eid);   // bytes after the EID of a command; -1 invalid
    static int answerLength(uint8_t eid);    // bytes after the EID of its answer
    static int sensorDataLength(uint8_t type);  // bytes after the EID of sensor data; -1 invalid
    static std::vector<uint8_t> frameOf(const std::vector<uint8_t>& packet);

private:
    struct Sensor {
        bool started = false;
        uint32_t periodUs = 20000;
        uint32_t timeoutUs = 0;
        uint64_t nextUs = 0;
        uint32_t sequence = 0;
        std::vector<uint8_t> lastBlock;
        std::map<uint8_t, std::vector<uint8_t>> settings;  // setting -> data as stored
        std::vector<uint8_t> regs = std::vector<uint8_t>(256, 0);
        double bias[3] = {0, 0, 0};
        bool biasSet = false;
    };
    struct Pending {
        uint64_t dueUs;
        std::vector<uint8_t> frame;
    };

    void onHostByte(uint8_t byte, uint64_t nowUs);
    void onHostFrame(uint64_t nowUs);
    void handleCommand(uint8_t eid, const uint8_t* p, uint64_t nowUs);
    bool handleCustomCommand(const uint8_t* p, uint64_t nowUs);
    std::vector<uint8_t> firmwareTypePacket(int32_t value, uint64_t nowUs) const;
    void answer(uint8_t eid, std::vector<uint8_t> body, uint64_t nowUs, uint32_t extraDelayUs = 0);
    bool tracksFullScale() const;
    uint8_t settingOwner(uint8_t sensor, uint8_t setting) const;
    bool setFullScale(uint8_t sensor, int32_t value);
    void send(const std::vector<uint8_t>& packet, uint64_t nowUs);
    std::vector<uint8_t> sampleBlock(uint8_t type, uint8_t status, uint64_t nowUs);
    uint8_t qOf(uint8_t type) const;
    uint32_t firmwareClock(uint64_t nowUs) const;
    void drain(uint64_t nowUs);

    VexFwKnobs knobs_;
    // host frame parser
    int rxState_ = 0;
    uint16_t rxLength_ = 0;
    std::vector<uint8_t> rxPayload_;
    std::vector<uint8_t> rxRaw_;

    std::map<uint8_t, Sensor> sensors_;
    std::vector<Pending> pending_;
    std::vector<std::vector<uint8_t>> pushed_;  // pushPacket/pushFirmwareType, sent at the next tick
    std::vector<int32_t> pushedTypes_;
    std::vector<std::vector<uint8_t>> writes_;
    std::vector<VexFwFrame> transcript_;
    std::vector<std::vector<uint8_t>> injected_;
    std::vector<std::string> violations_;
    int injectIndex_ = 0;
    double fifoFill_ = 0;
    uint64_t lastDrainUs_ = 0;
    uint64_t asyncSent_ = 0;
    size_t hostFrames_ = 0;
    int32_t accelFsr_ = 0;
    int32_t gyroFsr_ = 0;
};

}  // namespace qelsim
