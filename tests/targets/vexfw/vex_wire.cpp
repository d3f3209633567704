/*
 * Backs the harness declared in vex_wire.h. A qel_msg printer fills one process-wide message list.
 * The Receiver pushes bytes one at a time through the UART transport, passes the transport's
 * events to the codec and collects what both report. frame builds wire frames. Every MessageLog
 * shares that one list, so building a second log clears the first log's messages.
 */
#include "vex_wire.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "device/qel_msg.h"

namespace vextest {

namespace {

std::vector<Message> g_messages;

// Formats into a 512-byte buffer, so vsnprintf cuts longer messages short, and stores the text
// with its level.
int recordMessage(int level, const char* format, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    g_messages.push_back({level, buf});
    return 0;
}

}  // namespace

MessageLog::MessageLog() {
    g_messages.clear();
    qel_msg_setup(QEL_MSG_LEVEL_DEBUG, recordMessage);
}

MessageLog::~MessageLog() {
    qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr);
}

const std::vector<Message>& MessageLog::all() const {
    return g_messages;
}

// Matches whole messages only, not substrings.
bool MessageLog::contains(const std::string& text) const {
    for (const Message& m : g_messages) {
        if (m.text == text) {
            return true;
        }
    }
    return false;
}

void MessageLog::clear() {
    g_messages.clear();
}

// The transport and the codec keep this pointer as their cookie, so a Receiver must stay at the
// address it was built at.
Receiver::Receiver(bool checkFrameSize) : checkFrameSize_(checkFrameSize) {
    VexProTransportUart_init(&transport, onEvent, this);
    VexProtocol_init(&codec, onPacket, this);
}

void Receiver::feed(const std::vector<uint8_t>& bytes) {
    feed(bytes.data(), bytes.size());
}

void Receiver::feed(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        VexProTransportUart_rxByte(&transport, bytes[i]);
    }
}

void Receiver::onEvent(int kind, int value, void* cookie) {
    auto* self = static_cast<Receiver*>(cookie);
    self->events.push_back({kind, value});
    // The frame size reaches the codec only when checkFrameSize is set; otherwise the codec sees
    // payload bytes alone.
    if (kind == VEXPRO_TRANSPORT_EVENT_PKT_SIZE && self->checkFrameSize_) {
        VexProtocol_setFrameSize(&self->codec, static_cast<uint16_t>(value));
    } else if (kind == VEXPRO_TRANSPORT_EVENT_PKT_BYTE) {
        const int rc = VexProtocol_processPktByte(&self->codec, static_cast<uint8_t>(value));
        if (rc != 0) {
            self->codecResults.push_back(rc);
        }
        // After a negative result the transport is reset, so it looks for the start of a new frame
        // instead of feeding the rest of the bad one.
        if (rc < 0) {
            VexProTransportUart_reset(&self->transport);
        }
    }
}

void Receiver::onPacket(int kind, uint8_t eid, const VexPacketRecord* record, void* cookie) {
    auto* self = static_cast<Receiver*>(cookie);
    Packet p{kind, eid, *record};
    self->packets.push_back(p);
}

// For example, the packet 43 10 45 becomes 55 AA 03 00 43 10 45.
std::vector<uint8_t> frame(const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> out(packet.size() + 4);
    out[0] = 0x55;
    out[1] = 0xAA;
    out[2] = static_cast<uint8_t>(packet.size() & 0xFF);
    out[3] = static_cast<uint8_t>(packet.size() >> 8);
    std::copy(packet.begin(), packet.end(), out.begin() + 4);
    return out;
}

}  // namespace vextest
