// VexProtocol: framing events, packet decoding and its refusals, the command encoder, the Q
// conversions and the sensor-data layouts, against hand-written golden bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vex_wire.h"

using vextest::frame;
using vextest::MessageLog;
using vextest::Receiver;

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Framing

TEST(VexTransport, ResponseFrameGivesSizeBytesEndAndTheStatusRecord) {
    MessageLog log;
    Receiver rx;
    // Two sync bytes, the size 3 as little-endian 0x03 0x00, then three packet bytes; the
    // transport reports the size, one event per packet byte and an end event that repeats the
    // size.
    rx.feed(Bytes{0x55, 0xAA, 0x03, 0x00, 0x43, 0x10, 0x05});
    const std::vector<std::pair<int, int>> expected = {
        {VEXPRO_TRANSPORT_EVENT_PKT_SIZE, 3}, {VEXPRO_TRANSPORT_EVENT_PKT_BYTE, 0x43},
        {VEXPRO_TRANSPORT_EVENT_PKT_BYTE, 0x10}, {VEXPRO_TRANSPORT_EVENT_PKT_BYTE, 0x05},
        {VEXPRO_TRANSPORT_EVENT_PKT_END, 3}};
    ASSERT_EQ(expected.size(), rx.events.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, rx.events[i].kind) << i;
        EXPECT_EQ(expected[i].second, rx.events[i].value) << i;
    }
    // The byte 0x43 makes the packet a response, 0x10 is its EID and the single status byte 0x05
    // lands in word 1 of the record.
    ASSERT_EQ(1u, rx.packets.size());
    EXPECT_EQ(VEXPRO_PACKET_RESP, rx.packets[0].kind);
    EXPECT_EQ(0x10, rx.packets[0].eid);
    EXPECT_EQ(5u, rx.packets[0].record.word[1]);
}

TEST(VexTransport, RxByteResultsFollowTheState) {
    VexProTransportUart t;
    VexProTransportUart_init(&t, nullptr, nullptr);  // a null callback drops the events
    const Bytes bytes{0x55, 0xAA, 0x02, 0x00, 0x43, 0x10, 0x77};
    // The sync bytes and the size low byte return 0, and the size high byte and both packet bytes
    // return 1. 0x77 arrives after the two-byte frame has ended, where a SYNC0 byte is expected,
    // and returns -1.
    const std::vector<int> results{0, 0, 0, 1, 1, 1, -1};
    for (size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(results[i], VexProTransportUart_rxByte(&t, bytes[i])) << i;
    }
}

TEST(VexTransport, EmptyFrameEndsAtOnceAndGivesTheCodecNothing) {
    Receiver rx;
    // A size of zero: the end event follows the size event at once, with no packet byte between
    // them.
    rx.feed(Bytes{0x55, 0xAA, 0x00, 0x00});
    ASSERT_EQ(2u, rx.events.size());
    EXPECT_EQ(VEXPRO_TRANSPORT_EVENT_PKT_SIZE, rx.events[0].kind);
    EXPECT_EQ(0, rx.events[0].value);
    EXPECT_EQ(VEXPRO_TRANSPORT_EVENT_PKT_END, rx.events[1].kind);
    EXPECT_EQ(0, rx.events[1].value);
    EXPECT_TRUE(rx.packets.empty());
    // Right after the two size bytes the transport is in state 0 again, without waiting for any
    // packet byte.
    EXPECT_EQ(0, rx.transport.state);
}

TEST(VexTransport, StrayBytesGiveOneErrorEachAndTheNextFrameStillDecodes) {
    MessageLog log;
    Receiver rx;
    // 0x12 where SYNC0 is expected gives the first error and is dropped ahead of the good frame.
    Bytes stream{0x12};
    const Bytes good = frame({0x43, 0x10, 0x45});
    stream.insert(stream.end(), good.begin(), good.end());
    // A right SYNC0 with a wrong SYNC1 gives the second error; the following 0x55 must still be
    // taken as a fresh SYNC0, or the second good frame would be lost.
    stream.push_back(0x55);
    stream.push_back(0x13);  // SYNC1 wrong
    stream.insert(stream.end(), good.begin(), good.end());
    rx.feed(stream);
    int errors = 0;
    for (const auto& e : rx.events) {
        // A bool adds as 0 or 1, so this counts the error events whose value is -1.
        errors += e.kind == VEXPRO_TRANSPORT_EVENT_ERROR && e.value == -1;
    }
    EXPECT_EQ(2, errors);
    EXPECT_TRUE(log.contains("VexProTransportUart: unexpected SYNC0 byte 12 recevied"));
    EXPECT_TRUE(log.contains("VexProTransportUart: unexpected SYNC1 byte 13 recevied"));
    ASSERT_EQ(2u, rx.packets.size());
    // The second packet comes from the frame after the bad sync pair, so its status shows the
    // transport found the frame again.
    EXPECT_EQ(0x45u, rx.packets[1].record.word[1]);
}

TEST(VexTransport, TxPacketEmitsTheWholeFrame) {
    std::vector<vextest::TransportEvent> events;
    VexProTransportUart t;
    // The lambda has no captures, so the event list reaches it through the context pointer given
    // as the last argument.
    VexProTransportUart_init(
        &t, [](int kind, int value, void* c) { static_cast<std::vector<vextest::TransportEvent>*>(c)->push_back({kind, value}); },
        &events);
    const uint8_t packet[] = {0x03, 0x10};
    EXPECT_EQ(0, VexProTransportUart_txPacket(&t, packet, 2));
    ASSERT_EQ(8u, events.size());
    EXPECT_EQ(VEXPRO_TRANSPORT_EVENT_TX_START, events[0].kind);
    // Six is the frame length: two sync bytes, two size bytes and the two packet bytes.
    EXPECT_EQ(6, events[0].value);
    const int bytes[] = {0x55, 0xAA, 0x02, 0x00, 0x03, 0x10};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(VEXPRO_TRANSPORT_EVENT_TX_BYTE, events[1 + i].kind);
        EXPECT_EQ(bytes[i], events[1 + i].value);
    }
    EXPECT_EQ(VEXPRO_TRANSPORT_EVENT_TX_END, events[7].kind);
}

// The same stream fed one byte at a time and in random pieces decodes to the same packets.
TEST(VexTransport, RandomSplitsDecodeTheSamePackets) {
    Bytes stream;
    // An async packet of sensor type 1 with status, time stamp, three samples and accuracy. Twenty
    // copies alternate with one-byte-status responses numbered by i, giving 40 packets of two
    // kinds and two sizes.
    const Bytes async = frame({0x83, 0x30, 0x00, 0x01, 1, 2, 3, 4, 0x00, 0x08, 0x00, 0x00, 0x00, 0xF8, 0x03});
    for (int i = 0; i < 20; ++i) {
        stream.insert(stream.end(), async.begin(), async.end());
        const Bytes resp = frame({0x43, 0x22, static_cast<uint8_t>(i)});
        stream.insert(stream.end(), resp.begin(), resp.end());
    }
    Receiver whole;
    whole.feed(stream);
    ASSERT_EQ(40u, whole.packets.size());
    // A fixed seed makes the splits the same on every run.
    std::mt19937 rng(7);
    for (int round = 0; round < 10; ++round) {
        Receiver split;
        size_t pos = 0;
        while (pos < stream.size()) {
            // Pieces of 1 to 40 bytes, cut short at the end of the stream. Both frames here are
            // shorter than 40 bytes (19 and 7), so a piece can hold whole frames, end inside a
            // header or end inside a payload.
            const size_t n = std::min<size_t>(stream.size() - pos, 1 + rng() % 40);
            split.feed(stream.data() + pos, n);
            pos += n;
        }
        ASSERT_EQ(whole.packets.size(), split.packets.size());
        for (size_t i = 0; i < whole.packets.size(); ++i) {
            // Comparing the whole record catches any field that depends on how the bytes were
            // split.
            EXPECT_EQ(0, std::memcmp(&whole.packets[i].record, &split.packets[i].record, sizeof(VexPacketRecord)));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Packet decoding: refusals and their messages

struct RejectCase {
    const char* name;
    Bytes stream;
    // Handed to the Receiver; only the two cases that expect a frame-size message set it.
    bool checkFrameSize;
    int result;            // the codec's error result
    std::vector<std::string> messages;
    size_t packetsAfter;   // packets decoded from the stream (a good frame follows the bad one)
};

class VexRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(VexRejects, DropsThePacketWithItsMessageAndResynchronises) {
    const RejectCase& c = GetParam();
    MessageLog log;
    Receiver rx(c.checkFrameSize);
    Bytes stream = c.stream;
    // A good response with EID 0x11 follows each bad frame, so a last packet with EID 0x11 shows
    // the bad one was dropped and decoding went on.
    const Bytes good = frame({0x43, 0x11, 0x00});
    stream.insert(stream.end(), good.begin(), good.end());
    rx.feed(stream);
    ASSERT_FALSE(rx.codecResults.empty());
    // Only the first codec result is checked; later results belong to the good frame.
    EXPECT_EQ(c.result, rx.codecResults.front());
    for (const std::string& m : c.messages) {
        EXPECT_TRUE(log.contains(m)) << m;
    }
    ASSERT_EQ(c.packetsAfter, rx.packets.size());
    EXPECT_EQ(0x11, rx.packets.back().eid);
}

// Zero-fills the packet to n bytes to reach the fixed lengths the codec checks, such as 69, 70 and
// 73; a longer packet would be cut to n.
Bytes padded(Bytes packet, size_t n) {
    packet.resize(n, 0);
    return packet;
}

// Each stream holds one bad frame, and packetsAfter is 1 because only the appended good frame
// decodes. Results -1 and -5 are the two codes the codec gives for these refusals. In the
// frame-size cases, a get-data response is padded to 10 bytes where 73 are required. A status
// response carries only its two header bytes where 70 are required.
INSTANTIATE_TEST_SUITE_P(
    Frames, VexRejects,
    ::testing::Values(
        RejectCase{"GroupFive", frame({0x45, 0x10, 0x00}), false, -1, {"VexProtocol: Invalid group ID"}, 1},
        RejectCase{"AsyncEid31", frame({0x83, 0x31, 0x00, 0x01}), false, -5,
                   {"VexProtocol: returned payload is -1", "VexProtocol: Unknown frame"}, 1},
        RejectCase{"InvalidEid14", frame({0x43, 0x14, 0x00}), false, -5, {"VexProtocol: Unknown frame"}, 1},
        RejectCase{"CmdEid18", frame({0x03, 0x18}), false, -5, {"VexProtocol: Unknown frame"}, 1},
        RejectCase{"SensorType12", frame({0x83, 0x30, 0x00, 12, 0, 0, 0, 0}), false, -5,
                   {"VexProtocol: Unknown frame"}, 1},
        RejectCase{"SensorType0", frame({0x83, 0x30, 0x00, 0x00}), false, -1,
                   {"VexProtocol: Unexpected packet received."}, 1},
        RejectCase{"GetDataInTenByteFrame", frame(padded({0x43, 0x21, 0x00}, 10)), true, -5,
                   {"VexProtocol: Frame size error. size=10B (expected 73B)"}, 1},
        RejectCase{"ShortStatusResponse", frame({0x43, 0x24}), true, -5,
                   {"VexProtocol: Frame size error. size=2B (expected 70B)"}, 1},
        RejectCase{"GetConfigLength65", frame(padded({0x43, 0x24, 0x00, 0x07, 65}, 70)), false, -1,
                   {"VexProtocol: Unexpected packet received."}, 1},
        RejectCase{"CustomLength65", frame(padded({0x83, 0x30, 0x00, 49, 0, 0, 0, 0, 65}, 73)), false, -1,
                   {"VexProtocol: Unexpected packet received."}, 1},
        RejectCase{"PacketTypeC0", frame({0xC3, 0x10}), false, -5, {"VexProtocol: Unknown frame"}, 1},
        RejectCase{"SetConfigCmdLength65", frame(padded({0x03, 0x23, 1, 7, 65}, 69)), false, -1,
                   {"VexProtocol: Unexpected packet received."}, 1}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

TEST(VexCodec, NegativeStatusIsSignExtended) {
    Receiver rx;
    rx.feed(frame({0x43, 0x19, 0xF5}));
    ASSERT_EQ(1u, rx.packets.size());
    // The status byte 0xF5 is read as a signed byte, -11, and widened, so the word holds the
    // 32-bit pattern of -11.
    EXPECT_EQ(-11, static_cast<int32_t>(rx.packets[0].record.word[1]));
}

TEST(VexCodec, VersionAnswerFillsBytesFourToEighteen) {
    Receiver rx;
    Bytes packet{0x43, 0x16};
    const std::string text = "1.2.3-sim";
    for (size_t i = 0; i < 16; ++i) {
        // Sixteen answer bytes: the nine text bytes, then zeros, then 0x7F at index 15. A copy of
        // all sixteen would therefore show as 0x7F in record byte 19.
        packet.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : (i == 15 ? 0x7F : 0));
    }
    rx.feed(frame(packet));
    ASSERT_EQ(1u, rx.packets.size());
    const uint8_t* b = VexPacketRecord_bytes(&rx.packets[0].record);
    EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(b + 4)));
    EXPECT_EQ(0, b[19]);  // byte 15 of the answer is ignored
    // The text starts at byte 4, in word 1, so word 0 stays zero.
    EXPECT_EQ(0u, rx.packets[0].record.word[0]);
}

TEST(VexCodec, GetSensorValuesGivesQ16InTheSensorsFormat) {
    Receiver rx;
    rx.feed(frame({0x43, 0x1F, 0x00, 0x01, 0x07, 0x00, 0x08, 0x00, 0xF8, 0x00, 0x04}));
    ASSERT_EQ(1u, rx.packets.size());
    const auto& w = rx.packets[0].record.word;
    EXPECT_EQ(1u, w[0]);
    EXPECT_EQ(7u, w[2]);
    // Type 1 defaults to Q11. So in Q16 the sample 0x0800 (2048) becomes 0x10000, 0xF800 (-2048)
    // becomes -65536 and 0x0400 (1024) becomes 0x8000.
    EXPECT_EQ(0x00010000u, w[4]);
    EXPECT_EQ(-65536, static_cast<int32_t>(w[5]));
    EXPECT_EQ(0x00008000u, w[6]);
}

TEST(VexCodec, GetConfigBiasIsDecodedWithTheTypesQ) {
    Receiver rx;
    Bytes packet{0x43, 0x24, 0x0C, 0x03, 0x0C, 0x01, 0x00, 0x04, 0x00, 0xFE, 0x00, 0x08};
    rx.feed(frame(padded(packet, 70)));
    ASSERT_EQ(1u, rx.packets.size());
    const auto& w = rx.packets[0].record.word;
    // Status 12 goes to word 1, the bytes 3 and 12 to words 2 and 3, and the 0x01 after them to
    // word 0. The three samples 0x0400, 0xFE00 and 0x0800 at Q11, the default Q of type 1, give
    // 32768, -16384 and 65536.
    EXPECT_EQ(12u, w[1]);
    EXPECT_EQ(1u, w[0]);
    EXPECT_EQ(3u, w[2]);
    EXPECT_EQ(12u, w[3]);
    EXPECT_EQ(32768, static_cast<int32_t>(w[4]));
    EXPECT_EQ(-16384, static_cast<int32_t>(w[5]));
    EXPECT_EQ(65536, static_cast<int32_t>(w[6]));
}

TEST(VexCodec, GetConfigRawBytesFromWordFour) {
    Receiver rx;
    Bytes packet{0x43, 0x24, 0x00, 0x8A, 0x04, 0xDE, 0xAD, 0xBE, 0xEF};
    rx.feed(frame(padded(packet, 70)));
    ASSERT_EQ(1u, rx.packets.size());
    const uint8_t* b = VexPacketRecord_bytes(&rx.packets[0].record);
    // With 0x8A in word 2, the four bytes after the length 4 are kept as they arrive from record
    // byte 16. They are not turned into samples as in the bias case.
    EXPECT_EQ(0x8Au, rx.packets[0].record.word[2]);
    EXPECT_EQ(4u, rx.packets[0].record.word[3]);
    EXPECT_EQ(Bytes({0xDE, 0xAD, 0xBE, 0xEF, 0x00}), Bytes(b + 16, b + 21));
}

TEST(VexCodec, ReadRegisterValueInWordTwo) {
    Receiver rx;
    rx.feed(frame({0x43, 0x26, 0x00, 0x9C}));
    ASSERT_EQ(1u, rx.packets.size());
    // The register value is the byte after the status.
    EXPECT_EQ(0x9Cu, rx.packets[0].record.word[2]);
}

TEST(VexCodec, GetSensorDataBlockDecodesFromWordTwo) {
    // The size check is on, so the get-data response must be padded to its 73 bytes.
    Receiver rx(true);
    // After EID 0x21 and status 0 come: status bits 3, type 1, and the time stamp 0x10 0x20 0x30
    // 0x40 read low byte first. Then the samples 0x0800, 0x0000 and 0xF800 at Q11, and accuracy 2.
    Bytes packet{0x43, 0x21, 0x00, 0x03, 0x01, 0x10, 0x20, 0x30, 0x40, 0x00, 0x08, 0x00, 0x00, 0x00, 0xF8, 0x02};
    rx.feed(frame(padded(packet, 73)));
    ASSERT_EQ(1u, rx.packets.size());
    const auto& w = rx.packets[0].record.word;
    EXPECT_EQ(1u, w[0]);           // sensor type
    EXPECT_EQ(0u, w[1]);           // answer status
    EXPECT_EQ(3u, w[2]);           // status bits
    EXPECT_EQ(0x40302010u, w[3]);  // time stamp
    EXPECT_EQ(2u, w[4]);           // accuracy
    EXPECT_EQ(0x00010000u, w[5]);
    EXPECT_EQ(0u, w[6]);
    EXPECT_EQ(-65536, static_cast<int32_t>(w[7]));
}

// A custom sensor's answer block carries its length byte and 63 data bytes.
TEST(VexCodec, GetSensorDataOfACustomSensorKeepsTheBytesItCarries) {
    Receiver rx;
    Bytes packet{0x43, 0x21, 0x00, 0x00, 50, 1, 0, 0, 0, 64};
    for (int i = 0; i < 63; ++i) {
        packet.push_back(static_cast<uint8_t>(i + 1));
    }
    // Ten bytes come before the data: the first byte, EID, status, block status, type, four
    // time-stamp bytes and length. That leaves 63 of the 73 for data, so data[63] reads 0 though
    // the length byte says 64.
    ASSERT_EQ(73u, packet.size());
    rx.feed(frame(packet));
    ASSERT_EQ(1u, rx.packets.size());
    const auto& w = rx.packets[0].record.word;
    EXPECT_EQ(50u, w[0]);
    EXPECT_EQ(64u, w[4]);  // the length byte as accuracy
    const uint8_t* data = VexPacketRecord_bytes(&rx.packets[0].record) + 20;
    EXPECT_EQ(1, data[0]);
    EXPECT_EQ(63, data[62]);
    EXPECT_EQ(0, data[63]);
}

TEST(VexCodec, CommandsAreReadBack) {
    Receiver rx;
    // Sensor 1 with 20000 sent as the little-endian bytes 0x20 0x4E 0x00 0x00.
    rx.feed(frame({0x03, 0x1B, 0x01, 0x20, 0x4E, 0x00, 0x00}));
    // Sensor 2 with the 16-bit value 0x9C75, low byte first.
    rx.feed(frame({0x03, 0x25, 0x02, 0x75, 0x9C}));
    Bytes inject{0x03, 0x27, 0x05, 0x00, 1, 2, 3, 4, 5};
    // Inject with length 5 in bytes two and three, padded to 516, the inject length the encoder
    // produces.
    rx.feed(frame(padded(inject, 516)));
    ASSERT_EQ(3u, rx.packets.size());
    EXPECT_EQ(VEXPRO_PACKET_CMD, rx.packets[0].kind);
    EXPECT_EQ(1u, rx.packets[0].record.word[0]);
    EXPECT_EQ(20000u, rx.packets[0].record.word[1]);
    EXPECT_EQ(2u, rx.packets[1].record.word[0]);
    EXPECT_EQ(0x9C75u, rx.packets[1].record.word[1]);
    // Word 1 of the inject record holds the length 5.
    EXPECT_EQ(5u, rx.packets[2].record.word[1]);
}

TEST(VexCodec, OverlongPayloadIsBoundedAtTheStore) {
    MessageLog log;
    VexProtocol codec;
    VexProtocol_init(&codec, nullptr, nullptr);
    // The fields are set by hand to place the codec inside a command packet with EID 0x27
    // expecting 700 bytes. That is more than its store holds, and no frame needs to be sent.
    codec.state = 2;
    codec.type = VEXPRO_PKT_TYPE_CMD;
    codec.eid = 0x27;
    codec.expected = 700;
    // 699 bytes, one short of the expected 700, so the packet never completes and only the
    // full-store path runs; each byte still returns 0.
    for (int i = 0; i < 699; ++i) {
        EXPECT_EQ(0, VexProtocol_processPktByte(&codec, 0xAB));
    }
    EXPECT_TRUE(log.contains("VexProtocol: internal buffer size full"));
    // The count still reaches 699: bytes beyond the store are still counted.
    EXPECT_EQ(699, codec.count);
}

// ---------------------------------------------------------------------------------------------
// Command encoder

struct EncodeCase {
    uint8_t eid;
    uint32_t sensor;
    uint32_t arg;
    Bytes expected;  // the first bytes of the packet
    // The packet length the encoder must report; bytes from the end of expected up to here must be
    // zero.
    size_t total;
};

class VexEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(VexEncode, WritesTheTabledBytesAndTotal) {
    const EncodeCase& c = GetParam();
    VexProtocol codec;
    VexProtocol_init(&codec, nullptr, nullptr);
    VexCommandArgs args{};
    args.sensor = c.sensor;
    args.arg = c.arg;
    uint8_t out[600];
    // The 0xEE fill shows which bytes the encoder wrote: zero padding inside the packet, untouched
    // bytes past it.
    std::memset(out, 0xEE, sizeof out);
    // 0xFFFF matches no total in the table, so a length left unwritten fails the check.
    uint16_t length = 0xFFFF;
    ASSERT_EQ(0, encode_command(&codec, c.eid, &args, out, sizeof out, &length));
    EXPECT_EQ(c.total, length);
    EXPECT_EQ(c.expected, Bytes(out, out + c.expected.size()));
    for (size_t i = c.expected.size(); i < c.total; ++i) {
        EXPECT_EQ(0, out[i]) << i;
    }
    EXPECT_EQ(0xEE, out[c.total]);  // nothing written past the packet
}

// Totals by shape: 2 for a bare command, 3 with a sensor byte and 4 with a byte argument. 0x25
// takes 5 for its 16-bit value, a 32-bit argument takes 7, and 0x20 takes 40 for nine 32-bit words
// after four header bytes. 0x23 takes 69, 0x27 takes 516, and 0x1E takes 10 though only four are
// non-zero. Sensor 0x101 writes only its low byte 0x01.
INSTANTIATE_TEST_SUITE_P(
    Eids, VexEncode,
    ::testing::Values(
        EncodeCase{0x00, 0, 0, {0x03, 0x00}, 2}, EncodeCase{0x10, 0, 0, {0x03, 0x10}, 2},
        EncodeCase{0x11, 0, 0, {0x03, 0x11}, 2}, EncodeCase{0x12, 0, 0, {0x03, 0x12}, 2},
        EncodeCase{0x13, 0, 0, {0x03, 0x13}, 2}, EncodeCase{0x16, 0, 0, {0x03, 0x16}, 2},
        EncodeCase{0x15, 1, 0, {0x03, 0x15, 0x01}, 3}, EncodeCase{0x17, 4, 0, {0x03, 0x17, 0x04}, 3},
        EncodeCase{0x19, 1, 0, {0x03, 0x19, 0x01}, 3}, EncodeCase{0x1A, 1, 0, {0x03, 0x1A, 0x01}, 3},
        EncodeCase{0x1D, 0x101, 0, {0x03, 0x1D, 0x01}, 3}, EncodeCase{0x21, 2, 0, {0x03, 0x21, 0x02}, 3},
        EncodeCase{0x1B, 1, 20000, {0x03, 0x1B, 0x01, 0x20, 0x4E, 0x00, 0x00}, 7},
        EncodeCase{0x1C, 1, 0x12345678, {0x03, 0x1C, 0x01, 0x78, 0x56, 0x34, 0x12}, 7},
        EncodeCase{0x1E, 1, 9, {0x03, 0x1E, 0x01, 0x09}, 10},
        EncodeCase{0x1F, 1, 9, {0x03, 0x1F, 0x01, 0x09}, 4}, EncodeCase{0x22, 0, 4, {0x03, 0x22, 0x00, 0x04}, 4},
        EncodeCase{0x24, 1, 3, {0x03, 0x24, 0x01, 0x03}, 4}, EncodeCase{0x26, 1, 0x4B, {0x03, 0x26, 0x01, 0x4B}, 4},
        EncodeCase{0x20, 1, 2, {0x03, 0x20, 0x01, 0x02}, 40},
        EncodeCase{0x23, 1, 7, {0x03, 0x23, 0x01, 0x07, 0x00}, 69},
        EncodeCase{0x25, 1, 0x9C75, {0x03, 0x25, 0x01, 0x75, 0x9C}, 5},
        EncodeCase{0x27, 0, 0, {0x03, 0x27, 0x00, 0x00}, 516}));

TEST(VexEncodeValues, BiasSettingInTheSensorsQ) {
    VexProtocol codec;
    VexProtocol_init(&codec, nullptr, nullptr);
    VexCommandArgs args{};
    args.sensor = 1;
    args.arg = 3;
    args.len = 12;
    // Values go in as Q16 and leave at type 1's Q11, each low byte first after the length 12:
    // 32768 becomes 0x0400, -16384 becomes 0xFE00 and 65536 becomes 0x0800.
    VexCommandArgs_setValue(&args, 0, 32768);
    VexCommandArgs_setValue(&args, 1, -16384);
    VexCommandArgs_setValue(&args, 2, 65536);
    uint8_t out[69];
    uint16_t length = 0;
    ASSERT_EQ(0, encode_command(&codec, 0x23, &args, out, sizeof out, &length));
    ASSERT_EQ(69, length);
    EXPECT_EQ(Bytes({0x03, 0x23, 0x01, 0x03, 0x0C, 0x00, 0x04, 0x00, 0xFE, 0x00, 0x08}), Bytes(out, out + 11));
    EXPECT_EQ(Bytes(58, 0), Bytes(out + 11, out + 69));
}

TEST(VexEncodeValues, RawSettingAndNineWordsAndInjectData) {
    VexProtocol codec;
    VexProtocol_init(&codec, nullptr, nullptr);
    VexCommandArgs args{};
    args.sensor = 1;
    args.arg = 0x8A;
    args.len = 64;
    for (int i = 0; i < 64; ++i) {
        args.values[i] = static_cast<uint8_t>(i + 1);
    }
    uint8_t out[516];
    uint16_t length = 0;
    ASSERT_EQ(0, encode_command(&codec, 0x23, &args, out, sizeof out, &length));
    // With argument 0x8A and length 64 the values go out as raw bytes: the length at byte 4, then
    // values[0] to values[63] in bytes 5 to 68.
    EXPECT_EQ(64, out[4]);
    EXPECT_EQ(1, out[5]);
    EXPECT_EQ(64, out[68]);

    // The same values array now holds nine 32-bit words, sent low byte first from byte 4; the
    // ninth, 0x0102030C, fills bytes 36 to 39.
    for (int i = 0; i < 9; ++i) {
        VexCommandArgs_setValue(&args, i, 0x01020304 + i);
    }
    ASSERT_EQ(0, encode_command(&codec, 0x20, &args, out, sizeof out, &length));
    EXPECT_EQ(Bytes({0x04, 0x03, 0x02, 0x01}), Bytes(out + 4, out + 8));
    EXPECT_EQ(Bytes({0x0C, 0x03, 0x02, 0x01}), Bytes(out + 36, out + 40));

    Bytes data(512);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    // Length 512 goes out as 0x00 0x02 in bytes 2 and 3, and all 512 data bytes follow.
    args.arg = 512;
    args.data = data.data();
    ASSERT_EQ(0, encode_command(&codec, 0x27, &args, out, sizeof out, &length));
    EXPECT_EQ(516, length);
    EXPECT_EQ(Bytes({0x03, 0x27, 0x00, 0x02}), Bytes(out, out + 4));
    EXPECT_EQ(data, Bytes(out + 4, out + 516));
}

struct RefusalCase {
    const char* name;
    uint8_t eid;
    uint32_t arg;
    uint32_t len;
    // Chooses between a 600-byte data block and a null data pointer.
    bool withData;
    // The capacity given to the encoder; the test buffer is 8 bytes longer, so a write past the
    // capacity would show.
    size_t bufferSize;
    const char* message;
};

class VexEncodeRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(VexEncodeRefusals, FailWithTheirMessageAndWriteNothing) {
    const RefusalCase& c = GetParam();
    MessageLog log;
    VexProtocol codec;
    VexProtocol_init(&codec, nullptr, nullptr);
    Bytes data(600, 0x5A);
    VexCommandArgs args{};
    args.sensor = 1;
    args.arg = c.arg;
    args.len = c.len;
    args.data = c.withData ? data.data() : nullptr;
    Bytes out(c.bufferSize + 8, 0xEE);
    // 77 is not a valid length, so seeing 0 afterwards shows the encoder clears the length on
    // refusal.
    uint16_t length = 77;
    EXPECT_EQ(-1, encode_command(&codec, c.eid, &args, out.data(), c.bufferSize, &length));
    EXPECT_EQ(0, length);
    EXPECT_TRUE(log.contains(c.message)) << c.message;
    // The buffer still holds only 0xEE, so each refusal happens before any byte is written.
    EXPECT_EQ(Bytes(out.size(), 0xEE), out);
}

// One kind of refusal is a bad argument: unknown EIDs 0x14, 0x18 and 0x30, 65 raw bytes, or an
// inject over 512 bytes or without data. The other is a buffer one byte below the packet length:
// 68 for 69, 1 for 2, 6 for 7. An inject of 4 bytes is still refused in 128 bytes, matching the
// 516-byte total the encoder reports for inject.
INSTANTIATE_TEST_SUITE_P(
    Cases, VexEncodeRefusals,
    ::testing::Values(
        RefusalCase{"Eid14", 0x14, 0, 0, false, 600, "VexProtocol: Unexpected argument for encode_command()"},
        RefusalCase{"Eid18", 0x18, 0, 0, false, 600, "VexProtocol: Unexpected argument for encode_command()"},
        RefusalCase{"Eid30", 0x30, 0, 0, false, 600, "VexProtocol: Unexpected argument for encode_command()"},
        RefusalCase{"SetConfig65RawBytes", 0x23, 7, 65, false, 600,
                    "VexProtocol: Unexpected argument for encode_command()"},
        RefusalCase{"Inject513", 0x27, 513, 0, true, 600, "VexProtocol: Unexpected argument for encode_command()"},
        RefusalCase{"InjectWithoutData", 0x27, 4, 0, false, 600,
                    "VexProtocol: Unexpected argument for encode_command()"},
        RefusalCase{"SetConfigIn68Bytes", 0x23, 7, 1, false, 68, "VexProtocol: output buffer size too small"},
        RefusalCase{"ShortInjectIn128Bytes", 0x27, 4, 0, true, 128, "VexProtocol: output buffer size too small"},
        RefusalCase{"WhoamiInOneByte", 0x10, 0, 0, false, 1, "VexProtocol: output buffer size too small"},
        RefusalCase{"PeriodInSixBytes", 0x1B, 0, 0, false, 6, "VexProtocol: output buffer size too small"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Q formats

TEST(VexQ, SamplesToQ16AndBack) {
    // A Q below 16 shifts left by 16 minus Q: 0x0800 at Q11 shifted by 5 and 16 at Q4 shifted by
    // 12 both reach 0x10000.
    EXPECT_EQ(0x00010000, VexProtocol_q16FromSample(0x0800, 11));
    EXPECT_EQ(0x00010000, VexProtocol_q16FromSample(16, 4));
    EXPECT_EQ(-65536 * 32768, VexProtocol_q16FromSample(-32768, 0));  // no undefined shift
    // A Q above 16 shifts right: -8 at Q18 shifted right by 2 is -2.
    EXPECT_EQ(-2, VexProtocol_q16FromSample(-8, 18));
    EXPECT_EQ(0x0800, VexProtocol_sampleFromQ16(0x00010000, 11));
    // Back the other way, -16384 shifted right by 5 is -512.
    EXPECT_EQ(-512, VexProtocol_sampleFromQ16(-16384, 11));
    EXPECT_EQ(0, VexProtocol_sampleFromQ16(0x00100000, 12));  // 16 g at Q12 wraps, as the wire does
}

TEST(VexQ, FormatsByTypeAndTheTwoVariableOnes) {
    VexProtocol codec;
    VexProtocol_init(&codec, nullptr, nullptr);
    // Types with no default here, such as 19, 31 and 0, give Q 0.
    const std::vector<std::pair<uint32_t, int>> table = {
        {1, 11}, {9, 11}, {10, 11}, {4, 4}, {16, 4}, {2, 4}, {14, 4}, {3, 6}, {7, 8}, {13, 8},
        {11, 14}, {15, 14}, {20, 14}, {29, 14}, {64, 14}, {65, 14}, {19, 0}, {31, 0}, {0, 0}};
    for (const auto& row : table) {
        EXPECT_EQ(row.second, VexProtocol_getSensorQ(row.first, &codec)) << row.first;
    }
    // Only types 1 and 4 accept a new Q. After the calls, type 10 follows type 1's Q and type 16
    // follows type 4's.
    EXPECT_EQ(0, VexProtocol_setSensorQ(&codec, 1, 12));
    EXPECT_EQ(0, VexProtocol_setSensorQ(&codec, 4, 5));
    EXPECT_EQ(-1, VexProtocol_setSensorQ(&codec, 9, 3));
    EXPECT_EQ(12, VexProtocol_getSensorQ(10, &codec));
    EXPECT_EQ(5, VexProtocol_getSensorQ(16, &codec));
}

struct FsrCase {
    // Selects the Qmt45x79 call, which also hands back the ranges, rather than the Qmt45273 one.
    bool x79;
    int sensor;
    int32_t value;
    int result;
    int accelQ;
    int gyroQ;
};

class VexApplyFsr : public ::testing::TestWithParam<FsrCase> {};

TEST_P(VexApplyFsr, SetsTheQOfTheRange) {
    const FsrCase& c = GetParam();
    VexProtocol codec;
    VexProtocol_init(&codec, nullptr, nullptr);
    // The start Qs differ per device, so each case shows whether the call moved them.
    codec.accelQ = c.x79 ? 13 : 10;
    codec.gyroQ = c.x79 ? 4 : 3;
    int32_t accelFsr = 4, gyroFsr = 2000;
    const int rc = c.x79 ? DeviceKsdWrapperQmt45x79_apply_fsr(&codec, c.sensor, c.value, &accelFsr, &gyroFsr)
                         : DeviceKsdWrapperQmt45273_apply_fsr(&codec, c.sensor, c.value);
    EXPECT_EQ(c.result, rc);
    EXPECT_EQ(c.accelQ, codec.accelQ);
    EXPECT_EQ(c.gyroQ, codec.gyroQ);
    if (c.x79 && c.sensor == 1) {
        EXPECT_EQ(c.value, accelFsr);  // kept, valid or not
    }
    if (c.x79 && c.sensor == 4) {
        EXPECT_EQ(c.value, gyroFsr);
    }
}

// On the Qmt45x79, accelerometer ranges 2, 8 and 16 give Q 14, 12 and 11, and gyro ranges 250 and
// 1000 give 7 and 5. Range 30 and sensor 2 are refused and leave the Qs alone. On the Qmt45273,
// ranges 30 and 4000 are accepted and leave the start Qs 10 and 3 as they are. There, 4 gives 13
// and 500 gives 6, while 2 and 250 are refused.
INSTANTIATE_TEST_SUITE_P(
    Ranges, VexApplyFsr,
    ::testing::Values(FsrCase{true, 1, 2, 0, 14, 4}, FsrCase{true, 1, 8, 0, 12, 4}, FsrCase{true, 1, 16, 0, 11, 4},
                      FsrCase{true, 1, 30, -1, 13, 4}, FsrCase{true, 4, 250, 0, 13, 7},
                      FsrCase{true, 4, 1000, 0, 13, 5}, FsrCase{true, 2, 8, -1, 13, 4},
                      FsrCase{false, 1, 30, 0, 10, 3}, FsrCase{false, 1, 4, 0, 13, 3},
                      FsrCase{false, 1, 2, -1, 10, 3}, FsrCase{false, 4, 4000, 0, 10, 3},
                      FsrCase{false, 4, 500, 0, 10, 6}, FsrCase{false, 4, 250, -1, 10, 3}));

// After a full-scale range of 8 g on the Qmt45x79, 0x1000 is one g.
TEST(VexApplyFsr, EightGMakesSample0x1000OneG) {
    VexProtocol codec;
    VexProtocol_init(&codec, nullptr, nullptr);
    codec.accelQ = 13;
    // Null range outputs are accepted, and the call moves accelQ from 13 to 12.
    DeviceKsdWrapperQmt45x79_apply_fsr(&codec, 1, 8, nullptr, nullptr);
    // Status 0, type 1, time stamp 0, then the first sample 0x1000, low byte first; at Q12 it
    // shifts left by 4 to 0x10000.
    const uint8_t block[13] = {0, 1, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 3};
    VexSensorData data;
    ASSERT_EQ(0, VexProtocol_decodeSensorData(VEXPRO_PACKET_ASYNC, block, &codec, 13, &data));
    EXPECT_EQ(0x00010000u, data.d[0]);
}

}  // namespace
