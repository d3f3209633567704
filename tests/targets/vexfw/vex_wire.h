#pragma once
// Test harness for the VexProtocol layers: a receiver wired the way a firmware device wires the
// transport to the codec, and a recorder of qel_msg output.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "targets/vexfw/protocol.h"

namespace vextest {

struct Message {
    int level;
    std::string text;
};

// Installs a recording printer at level 5 for its lifetime.
class MessageLog {
public:
    MessageLog();
    ~MessageLog();
    const std::vector<Message>& all() const;
    bool contains(const std::string& text) const;
    void clear();
};

struct TransportEvent {
    int kind;
    int value;
};

struct Packet {
    int kind;
    uint8_t eid;
    VexPacketRecord record;
};

// Transport and codec in series. checkFrameSize: the codec gets each frame's size (the Common
// device's path); a codec error resets the transport as the devices do.
class Receiver {
public:
    explicit Receiver(bool checkFrameSize = false);
    void feed(const std::vector<uint8_t>& bytes);
    void feed(const uint8_t* bytes, size_t n);

    VexProTransportUart transport;
    VexProtocol codec;
    std::vector<TransportEvent> events;
    std::vector<Packet> packets;
    std::vector<int> codecResults;  // every non-zero result of processPktByte

private:
    static void onEvent(int kind, int value, void* cookie);
    static void onPacket(int kind, uint8_t eid, const VexPacketRecord* record, void* cookie);
    bool checkFrameSize_;
};

// 55 AA, u16 LE length, the packet.
std::vector<uint8_t> frame(const std::vector<uint8_t>& packet);

}  // namespace vextest
