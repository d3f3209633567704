// Packet codec against hand-written byte vectors (never against the hub model's own codec).
#include <gtest/gtest.h>

#include <vector>

#include "targets/shub/qmt15xxx_pkt.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Thirty-two zero entries, meaning that no custom counts are set.
const uint8_t kNoCustom[32] = {};

// Encodes until the result is no longer MORE and stores the final result in *last. BAD_COUNT stops
// the loop before anything is appended, and every other packet must fill exactly PACKET_SIZE
// bytes.
Bytes encodeAll(qel_qmt15xxx_frame& f, const uint8_t* custom, int* last) {
    Bytes out;
    int rc = QEL_QMT15XXX_PKT_MORE;
    while (rc == QEL_QMT15XXX_PKT_MORE) {
        uint8_t p[PACKET_SIZE];
        uint16_t written = 0;
        rc = qel_qmt15xxx_pkt_encode(&f, p, &written, custom);
        if (rc == QEL_QMT15XXX_PKT_BAD_COUNT) break;
        EXPECT_EQ(written, PACKET_SIZE);
        out.insert(out.end(), p, p + PACKET_SIZE);
    }
    *last = rc;
    return out;
}

// A local copy of the fixture helper, because this file does not include the fixture.
Bytes packet(uint8_t b1, uint8_t b2, std::vector<uint8_t> body10) {
    Bytes p{0xEF, b1, b2};
    body10.resize(10, 0);
    p.insert(p.end(), body10.begin(), body10.end());
    p.push_back(0xBE);
    return p;
}

TEST(ShubPkt, Command18With64BytesIsSevenPacketsWithTailAtOffset56) {
    uint8_t payload[66];
    for (int i = 0; i < 66; ++i) payload[i] = static_cast<uint8_t>(0xA0 + i);
    qel_qmt15xxx_frame f;
    qel_qmt15xxx_pkt_init_command(&f, 0x85, 18, payload, 64);
    int last = 0;
    const Bytes out = encodeAll(f, kNoCustom, &last);
    EXPECT_EQ(last, 0);
    // Seven 14-byte packets make 98 bytes. The first carries the 4-byte code and 6 payload bytes;
    // the other six carry 10 each, covering payload bytes 6 to 65.
    ASSERT_EQ(out.size(), 98u);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[14 * i + 0], 0xEF);
        EXPECT_EQ(out[14 * i + 13], 0xBE);
        // Bit 6 of byte 1 marks a command packet, and byte 2 is the packet index.
        EXPECT_EQ(out[14 * i + 1], 0x85 | 0x40);
        EXPECT_EQ(out[14 * i + 2], i);
    }
    EXPECT_EQ(Bytes(out.begin() + 3, out.begin() + 7), (Bytes{18, 0, 0, 0}));
    EXPECT_EQ(Bytes(out.begin() + 7, out.begin() + 13), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    // The last packet carries payload bytes 56..65: the 8 given ones and two the frame held (0).
    EXPECT_EQ(Bytes(out.begin() + 6 * 14 + 3, out.begin() + 6 * 14 + 13),
              (Bytes{0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0, 0}));
    // After the last packet the index is back at 0, ready for the next frame.
    EXPECT_EQ(f.packet_index, 0);
}

TEST(ShubPkt, DataFrameHeaderCarriesAccuracyStatusAndTicks) {
    qel_qmt15xxx_frame f{};
    f.kind = QEL_QMT15XXX_FRAME_DATA;
    f.sensor_id = 0x81;
    f.code = 2;
    f.accuracy = 3;
    f.timestamp = 0x11223344;
    for (int i = 0; i < 6; ++i) f.payload[i] = static_cast<uint8_t>(i + 1);
    int last = 0;
    const Bytes out = encodeAll(f, kNoCustom, &last);
    EXPECT_EQ(last, 0);
    // Byte 2 packs accuracy at bit 3 and code at bit 5: 3<<3 | 2<<5 is 0x58. The ticks follow in
    // little-endian order.
    EXPECT_EQ(out, (Bytes{0xEF, 0x81, 3 << 3 | 2 << 5, 0x44, 0x33, 0x22, 0x11, 1, 2, 3, 4, 5, 6, 0xBE}));
}

struct CountCase {
    const char* name;
    uint8_t id;
    uint8_t custom;  // count stored for the id when it is custom
    uint8_t expected;
};

class ShubDataCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ShubDataCount, FollowsTheRule) {
    const CountCase& c = GetParam();
    uint8_t custom[32] = {};
    // A custom count can be stored only for ids whose low 7 bits fall in 32..63, and the setter
    // returns that masked index.
    if ((c.id & 0x7F) >= 32 && (c.id & 0x7F) < 64 && c.custom != 0) {
        EXPECT_EQ(qel_qmt15xxx_pkt_set_custom_count(c.id, c.custom, custom), c.id & 0x7F);
    }
    EXPECT_EQ(qel_qmt15xxx_pkt_get_data_count(c.id, custom), c.expected);
}

// Bit 7 is ignored by the lookup: 11 and 0x8B both give 2. An unset custom entry, a zero table
// entry and id 64 all give 7.
INSTANTIATE_TEST_SUITE_P(
    Table, ShubDataCount,
    ::testing::Values(CountCase{"accel", 1, 0, 1}, CountCase{"rv", 11, 0, 2}, CountCase{"wakeup_rv", 0x80 | 11, 0, 2},
                      CountCase{"gyro_uncal", 16, 0, 2}, CountCase{"id20", 20, 0, 2},
                      CountCase{"id27_zero_entry", 27, 0, 7}, CountCase{"id31", 31, 0, 1},
                      CountCase{"custom_unset", 40, 0, 7}, CountCase{"custom_set", 40, 3, 3},
                      CountCase{"custom_wakeup", 0x80 | 63, 2, 2}, CountCase{"no_entry", 64, 0, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShubPkt, ResponseCodesWithoutResponseFramesAreRejected) {
    for (uint8_t code : {17, 20, 21, 200}) {
        SCOPED_TRACE(static_cast<int>(code));
        qel_qmt15xxx_frame f{};
        f.kind = QEL_QMT15XXX_FRAME_DATA;
        const Bytes p = packet(0x45, 0, {code});
        // Decoding fails on the first packet, and the frame index stays at 0.
        EXPECT_EQ(qel_qmt15xxx_pkt_decode(&f, p.data(), 14, kNoCustom), QEL_QMT15XXX_PKT_BAD_COUNT);
        EXPECT_EQ(f.packet_index, 0);
    }
}

TEST(ShubPkt, ShortInputResetsTheFrame) {
    qel_qmt15xxx_frame f{};
    f.kind = QEL_QMT15XXX_FRAME_DATA;
    const Bytes first = packet(0x0B, 0, {});  // id 11: two packets
    ASSERT_EQ(qel_qmt15xxx_pkt_decode(&f, first.data(), 14, kNoCustom), QEL_QMT15XXX_PKT_MORE);
    // A 13-byte input is rejected and also drops the frame already in progress.
    EXPECT_EQ(qel_qmt15xxx_pkt_decode(&f, first.data(), 13, kNoCustom), QEL_QMT15XXX_PKT_BAD_COUNT);
    EXPECT_EQ(f.packet_index, 0);
}

TEST(ShubPkt, DecodesADataFrameAcrossPackets) {
    qel_qmt15xxx_frame f{};
    f.kind = QEL_QMT15XXX_FRAME_DATA;
    // 2<<3 | 1<<5 decodes as accuracy 2 and code 1. The payload is 6 bytes from this packet and 10
    // from the next, 16 in all.
    const Bytes p0 = {0xEF, 0x8B, 2 << 3 | 1 << 5, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 0xBE};
    const Bytes p1 = packet(0x8B, 1, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    ASSERT_EQ(qel_qmt15xxx_pkt_decode(&f, p0.data(), 14, kNoCustom), QEL_QMT15XXX_PKT_MORE);
    ASSERT_EQ(qel_qmt15xxx_pkt_decode(&f, p1.data(), 14, kNoCustom), 0);
    EXPECT_EQ(f.kind, QEL_QMT15XXX_FRAME_DATA);
    EXPECT_EQ(f.sensor_id, 0x8B);  // wake-up bit kept, bit 6 never set
    EXPECT_EQ(f.accuracy, 2);
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.timestamp, 0x12345678u);
    EXPECT_EQ(f.length, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f.payload[i], i + 1) << i;
}

TEST(ShubPkt, ResponseSensorIdLosesBitSixKeepsBitSeven) {
    qel_qmt15xxx_frame f{};
    f.kind = QEL_QMT15XXX_FRAME_DATA;
    // Bit 6 of 0xC1 makes this a response, and the decoded sensor id keeps only 0x81.
    const Bytes p = packet(0xC1, 0, {14, 0, 0, 0, 1});
    ASSERT_EQ(qel_qmt15xxx_pkt_decode(&f, p.data(), 14, kNoCustom), 0);
    EXPECT_EQ(f.kind, QEL_QMT15XXX_FRAME_RESPONSE);
    EXPECT_EQ(f.sensor_id, 0x81);
    EXPECT_EQ(f.code, 14);
    EXPECT_EQ(f.payload[0], 1);
}

TEST(ShubPkt, WrongIndexIsASequenceErrorAndStaysOneAsAFirstPacket) {
    qel_qmt15xxx_frame f{};
    f.kind = QEL_QMT15XXX_FRAME_DATA;
    const Bytes p0 = packet(27, 0, {});
    const Bytes wrong = packet(27, 2, {});
    ASSERT_EQ(qel_qmt15xxx_pkt_decode(&f, p0.data(), 14, kNoCustom), QEL_QMT15XXX_PKT_MORE);
    EXPECT_EQ(qel_qmt15xxx_pkt_decode(&f, wrong.data(), 14, kNoCustom), QEL_QMT15XXX_PKT_SEQUENCE);
    EXPECT_EQ(f.packet_index, 0);
    // After the reset, index 2 cannot start a frame either, so the same packet fails again.
    EXPECT_EQ(qel_qmt15xxx_pkt_decode(&f, wrong.data(), 14, kNoCustom), QEL_QMT15XXX_PKT_SEQUENCE);
}

TEST(ShubPkt, DataPacketInsideAResponseFrameIsASequenceError) {
    qel_qmt15xxx_frame f{};
    f.kind = QEL_QMT15XXX_FRAME_DATA;
    const Bytes r0 = packet(0x45, 0, {9});  // response to command 9: two packets
    const Bytes d1 = packet(0x05, 1, {});
    ASSERT_EQ(qel_qmt15xxx_pkt_decode(&f, r0.data(), 14, kNoCustom), QEL_QMT15XXX_PKT_MORE);
    // The second packet has bit 6 clear, so it cannot continue the response frame.
    EXPECT_EQ(qel_qmt15xxx_pkt_decode(&f, d1.data(), 14, kNoCustom), QEL_QMT15XXX_PKT_SEQUENCE);
}

TEST(ShubPkt, CommandDecoderRefusesADataPacketAndReadsCommands) {
    qel_qmt15xxx_frame f{};
    f.kind = QEL_QMT15XXX_FRAME_COMMAND;
    const Bytes data = packet(0x05, 0, {});
    EXPECT_EQ(qel_qmt15xxx_pkt_decode(&f, data.data(), 14, kNoCustom), QEL_QMT15XXX_PKT_SEQUENCE);
    const Bytes c0 = packet(0x45, 0, {8, 0, 0, 0, 1, 2, 3, 4, 5, 6});
    const Bytes c1 = packet(0x45, 1, {7, 8, 9, 10, 11, 12, 0, 0, 0, 0});
    ASSERT_EQ(qel_qmt15xxx_pkt_decode(&f, c0.data(), 14, kNoCustom), QEL_QMT15XXX_PKT_MORE);
    // Twelve payload bytes: 6 after the 4-byte code in the first packet, then the first 6 of the
    // second.
    ASSERT_EQ(qel_qmt15xxx_pkt_decode(&f, c1.data(), 14, kNoCustom), 0);
    EXPECT_EQ(f.code, 8);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(f.payload[i], i + 1);
}

TEST(ShubPkt, EncodingACodeWithoutCountFails) {
    qel_qmt15xxx_frame f;
    qel_qmt15xxx_pkt_init_command(&f, 0, 21, nullptr, 0);
    uint8_t p[14];
    uint16_t written = 77;
    EXPECT_EQ(qel_qmt15xxx_pkt_encode(&f, p, &written, kNoCustom), QEL_QMT15XXX_PKT_BAD_COUNT);
    // On failure nothing is written, so the sentinel 77 is left unchanged.
    EXPECT_EQ(written, 77);
    EXPECT_EQ(f.packet_index, 0);
}

}  // namespace
